#include "adapters/cqg/services/session/cqg_logon.hpp"

#include <chrono>
#include <utility>

#include "ozmira_shared/error/error_handler.hpp"
#include "ozmira_shared/utils/logging.hpp"
#include "ozmira_shared/utils/text.hpp"
#include "ozmira_shared/utils/white_space.hpp"

namespace tessaro::adapters::cqg::services::session {

namespace {

namespace logging = ozmira_shared::utils::logging;
using ozmira_shared::error::api_error_from_code;

constexpr std::string_view kSessionServiceTarget =
    "tessaro::adapters::cqg::services::session::cqg_session_service";

// The AccountSummaryStatus figures the account feed tracks, in the order they are asked for.
constexpr std::uint32_t kCqgAccountSummaryFields[] = {4, 6, 7, 8, 9, 13, 15, 16, 17};

bool all_port_digits(std::string_view text) {
    for (const char c : text) {
        if (c < '0' || c > '9') return false;
    }
    return true;
}

// Where a port is written into the host part of a websocket URL: the end of the host part (the
// text after "://" up to the first "/"), or npos when the host part already ends in ":<digits>"
// (nothing after the colon counts too). Colons inside "[...]" belong to an IPv6 address.
std::size_t port_insert_position(std::string_view url, std::size_t authority_start) {
    const std::size_t slash = url.find('/', authority_start);
    const std::size_t authority_end = slash == std::string_view::npos ? url.size() : slash;
    std::string_view authority = url.substr(authority_start, authority_end - authority_start);
    if (const std::size_t bracket = authority.rfind(']'); bracket != std::string_view::npos) {
        authority.remove_prefix(bracket + 1);
    }
    const std::size_t colon = authority.rfind(':');
    if (colon != std::string_view::npos && all_port_digits(authority.substr(colon + 1))) {
        return std::string_view::npos;
    }
    return authority_end;
}

// A reader of fixed-width date and time fields.
class CqgTimeText {
public:
    explicit CqgTimeText(std::string_view text) : text_(text) {}

    bool number(std::size_t width, int& out) {
        if (text_.size() - at_ < width) return false;
        int value = 0;
        for (std::size_t i = 0; i < width; ++i) {
            const char c = text_[at_ + i];
            if (c < '0' || c > '9') return false;
            value = value * 10 + (c - '0');
        }
        at_ += width;
        out = value;
        return true;
    }
    bool literal(char c) { return one_of(c, c); }
    bool one_of(char a, char b) {
        if (at_ == text_.size() || (text_[at_] != a && text_[at_] != b)) return false;
        ++at_;
        return true;
    }
    [[nodiscard]] bool at_end() const { return at_ == text_.size(); }
    [[nodiscard]] char peek() const { return at_ == text_.size() ? '\0' : text_[at_]; }

private:
    std::string_view text_;
    std::size_t at_ = 0;
};

// Seconds since the epoch of a calendar date and time of day read as UTC; false when the date is
// not in the calendar or the time of day is out of range.
bool cqg_civil_seconds(int year, int month, int day, int hour, int minute, int second,
                       std::int64_t& out) {
    const std::chrono::year_month_day date{std::chrono::year{year},
                                           std::chrono::month{static_cast<unsigned>(month)},
                                           std::chrono::day{static_cast<unsigned>(day)}};
    if (!date.ok() || hour > 23 || minute > 59 || second > 59) return false;
    const std::int64_t days = std::chrono::sys_days{date}.time_since_epoch().count();
    out = days * 86'400 + std::int64_t{hour} * 3'600 + std::int64_t{minute} * 60 + second;
    return true;
}

// "YYYY-MM-DD", the separator, "HH:MM:SS".
bool read_cqg_date_time(CqgTimeText& text, bool rfc3339, std::int64_t& seconds) {
    int year = 0;
    int month = 0;
    int day = 0;
    int hour = 0;
    int minute = 0;
    int second = 0;
    const bool read = text.number(4, year) && text.literal('-') && text.number(2, month) &&
                      text.literal('-') && text.number(2, day) &&
                      (rfc3339 ? text.one_of('T', 't') : text.literal('T')) &&
                      text.number(2, hour) && text.literal(':') && text.number(2, minute) &&
                      text.literal(':') && text.number(2, second);
    return read && cqg_civil_seconds(year, month, day, hour, minute, second, seconds);
}

// Whole milliseconds of seconds plus a fraction in nanoseconds (0 to 999,999,999), cut towards
// zero as a count of nanoseconds would be.
std::int64_t whole_cqg_milliseconds(std::int64_t seconds, std::int64_t nanoseconds) {
    const std::int64_t floor_ms = seconds * 1'000 + nanoseconds / 1'000'000;
    const bool below_a_millisecond = nanoseconds % 1'000'000 != 0;
    return floor_ms < 0 && below_a_millisecond ? floor_ms + 1 : floor_ms;
}

std::optional<std::int64_t> parse_cqg_rfc3339(std::string_view input) {
    CqgTimeText text(input);
    std::int64_t seconds = 0;
    if (!read_cqg_date_time(text, true, seconds)) return std::nullopt;
    std::int64_t nanoseconds = 0;
    if (text.literal('.')) {
        int digits = 0;
        int digit = 0;
        while (text.peek() >= '0' && text.peek() <= '9') {
            (void)text.number(1, digit);
            if (digits < 9) nanoseconds = nanoseconds * 10 + digit;
            ++digits;
        }
        if (digits == 0) return std::nullopt;
        for (int i = digits; i < 9; ++i) nanoseconds *= 10;
    }
    if (text.one_of('Z', 'z')) {
        if (!text.at_end()) return std::nullopt;
        return whole_cqg_milliseconds(seconds, nanoseconds);
    }
    const char sign = text.peek();
    int offset_hours = 0;
    int offset_minutes = 0;
    if (!(text.one_of('+', '-') && text.number(2, offset_hours) && text.literal(':') &&
          text.number(2, offset_minutes) && text.at_end()) ||
        offset_hours > 23 || offset_minutes > 59) {
        return std::nullopt;
    }
    const std::int64_t offset =
        std::int64_t{offset_hours} * 3'600 + std::int64_t{offset_minutes} * 60;
    seconds += sign == '+' ? -offset : offset;
    return whole_cqg_milliseconds(seconds, nanoseconds);
}

std::optional<std::int64_t> parse_cqg_naive_utc(std::string_view input) {
    CqgTimeText text(input);
    std::int64_t seconds = 0;
    if (!read_cqg_date_time(text, false, seconds) || !text.at_end()) return std::nullopt;
    return seconds * 1'000;
}

ApiError cqg_logon_wait_error(std::string_view message, std::string_view key) {
    return api_error_from_code("AU0110").with_message(message).with_key(key);
}

}  // namespace

std::string build_cqg_websocket_url(const NetworkEndpoint& endpoint) {
    std::string_view host = ozmira_shared::utils::white_space::trim_white_space(endpoint.ip);
    while (!host.empty() && host.back() == '/') host.remove_suffix(1);
    const std::string port =
        endpoint.port == 0 ? std::string() : ":" + std::to_string(endpoint.port);
    std::size_t authority_start = std::string_view::npos;
    if (host.starts_with("ws://")) {
        authority_start = 5;
    } else if (host.starts_with("wss://")) {
        authority_start = 6;
    }
    if (authority_start == std::string_view::npos) return "wss://" + std::string(host) + port;
    std::string url(host);
    const std::size_t insert_at = port_insert_position(host, authority_start);
    if (insert_at != std::string_view::npos) url.insert(insert_at, port);
    return url;
}

Result<void> check_cqg_credentials(const AuthLoginRequest& request) {
    using ozmira_shared::utils::white_space::trim_white_space;
    if (trim_white_space(request.username).empty()) {
        return Err(api_error_from_code("US0001")
                       .with_message("Username is required")
                       .with_key("US0001.usernameRequired")
                       .with_field("user_id", ""));
    }
    if (trim_white_space(request.password).empty()) {
        return Err(api_error_from_code("US0002")
                       .with_message("Password is required")
                       .with_key("US0002.passwordRequired"));
    }
    return Ok;
}

webapi::ClientMsg build_cqg_logon(const AuthLoginRequest& request) {
    webapi::ClientMsg message;
    webapi::Logon& logon = message.logon.emplace();
    logon.user_name = request.username;
    logon.password = request.password;
    logon.client_name = "Ozmira";
    logon.client_vendor = "Ozmira";
    logon.client_version = kCqgClientVersion;
    logon.field_7 = true;
    logon.protocol_version_minor = kCqgProtocolVersionMinor;
    logon.protocol_version_major = kCqgProtocolVersionMajor;
    return message;
}

webapi::TradeSubscription build_cqg_orders_subscription(std::uint32_t request_id,
                                                        const std::vector<CqgAccountEntry>& entries,
                                                        std::string_view broker_instance) {
    webapi::TradeSubscription subscription;
    subscription.id = request_id;
    subscription.subscription_scopes = {kCqgOrdersScope};
    subscription.field_3 = 1;
    for (const CqgAccountEntry& entry : entries) {
        if (entry.account_id >= 0) {
            subscription.account_ids.push_back(static_cast<std::uint32_t>(entry.account_id));
            continue;
        }
        if (logging::log_enabled(logging::Level::Warn, kSessionServiceTarget)) {
            const logging::LogField fields[] = {{"broker_instance", std::string(broker_instance)},
                                                {"account_id", std::to_string(entry.account_id)}};
            logging::log_event(logging::Level::Warn, kSessionServiceTarget,
                               "CQG account left out of the trade subscription", fields);
        }
    }
    subscription.subscribe = true;
    subscription.field_9 = false;
    return subscription;
}

webapi::TradeSubscription build_cqg_account_summary_subscription(
    std::uint32_t request_id, const std::vector<CqgAccountEntry>& entries) {
    webapi::TradeSubscription subscription;
    subscription.id = request_id;
    subscription.subscription_scopes = {kCqgAccountSummaryScope};
    subscription.field_3 = 1;
    for (const CqgAccountEntry& entry : entries) {
        if (entry.cleared_by_statements && entry.account_id >= 0) {
            subscription.account_ids.push_back(static_cast<std::uint32_t>(entry.account_id));
        }
    }
    subscription.subscribe = true;
    subscription.account_summary_parameters.emplace().requested_fields.assign(
        std::begin(kCqgAccountSummaryFields), std::end(kCqgAccountSummaryFields));
    return subscription;
}

std::optional<std::int64_t> parse_cqg_base_time(std::string_view text) {
    if (auto instant = parse_cqg_rfc3339(text)) return instant;
    return parse_cqg_naive_utc(text);
}

ApiError cqg_logon_failed() {
    return cqg_logon_wait_error("CQG logon failed", "AU0110.logonFailed");
}

ApiError cqg_logon_result_missing() {
    return cqg_logon_wait_error("CQG WebAPI closed before returning a logon result",
                                "AU0110.logonResultMissing");
}

std::string cqg_server_text(std::string_view text) {
    std::string out;
    ozmira_shared::utils::text::append_outside_text_escaped(out, text);
    return out;
}

ApiError cqg_logon_websocket_closed(std::string message) {
    return api_error_from_code("AU0110")
        .with_message(std::move(message))
        .with_key("AU0110.logonWebsocketClosed");
}

}  // namespace tessaro::adapters::cqg::services::session
