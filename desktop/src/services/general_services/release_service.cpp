#include "services/general_services/release_service.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "infra/general/minisign.hpp"
#include "ozmira_shared/codec/api.hpp"
#include "ozmira_shared/codec/codec.hpp"
#include "ozmira_shared/utils/utf8_lossy.hpp"
#include "platform/shell/shell.hpp"
#include "services/general_services/release_policy.hpp"

OZMIRA_CODEC_INSTANTIATE(ozmira_halvo::services::general_services::UpdateFeedPlatform);
OZMIRA_CODEC_INSTANTIATE(ozmira_halvo::services::general_services::UpdateFeedDocument);

namespace ozmira_halvo::services::general_services {

namespace codec = ozmira_shared::codec;
using infra::general::ReleaseHttpClient;
using infra::general::ReleaseHttpOptions;
using ozmira_shared::Err;

namespace {

// A version read for ordering: 64-bit core numbers, pre-release and build identifiers.
struct OrderedVersion {
    std::uint64_t core[3] = {};
    std::vector<std::string> prerelease;
    std::vector<std::string> build;
};

std::vector<std::string> split_dots(std::string_view text) {
    std::vector<std::string> parts;
    for (;;) {
        const auto dot = text.find('.');
        parts.emplace_back(text.substr(0, dot));
        if (dot == std::string_view::npos) return parts;
        text.remove_prefix(dot + 1);
    }
}

bool digits_only(std::string_view text) {
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The offered text has passed the generation rule, so its shape is right; the running version is
// the program's own.
std::optional<OrderedVersion> read_ordered(std::string_view text) {
    OrderedVersion version;
    std::string_view rest = text;
    if (const auto plus = rest.find('+'); plus != std::string_view::npos) {
        version.build = split_dots(rest.substr(plus + 1));
        rest = rest.substr(0, plus);
    }
    if (const auto dash = rest.find('-'); dash != std::string_view::npos) {
        version.prerelease = split_dots(rest.substr(dash + 1));
        rest = rest.substr(0, dash);
    }
    const auto core = split_dots(rest);
    if (core.size() != 3) return std::nullopt;
    for (std::size_t i = 0; i < 3; ++i) {
        if (!digits_only(core[i])) return std::nullopt;
        std::uint64_t value = 0;
        for (const char c : core[i]) {
            const auto digit = static_cast<std::uint64_t>(c - '0');
            if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
            value = value * 10 + digit;
        }
        version.core[i] = value;
    }
    return version;
}

// Numeric identifiers by value (any size), below alphanumeric ones, which compare as texts.
int compare_identifier(const std::string& left, const std::string& right) {
    const bool left_numeric = digits_only(left);
    const bool right_numeric = digits_only(right);
    if (left_numeric && right_numeric) {
        const auto l = left.substr(std::min(left.find_first_not_of('0'), left.size()));
        const auto r = right.substr(std::min(right.find_first_not_of('0'), right.size()));
        if (l.size() != r.size()) return l.size() < r.size() ? -1 : 1;
        if (l != r) return l < r ? -1 : 1;
        return left.size() == right.size() ? 0 : (left.size() < right.size() ? -1 : 1);
    }
    if (left_numeric != right_numeric) return left_numeric ? -1 : 1;
    return left == right ? 0 : (left < right ? -1 : 1);
}

int compare_identifiers(const std::vector<std::string>& left,
                        const std::vector<std::string>& right) {
    for (std::size_t i = 0; i < std::min(left.size(), right.size()); ++i) {
        if (const int order = compare_identifier(left[i], right[i]); order != 0) return order;
    }
    if (left.size() == right.size()) return 0;
    return left.size() < right.size() ? -1 : 1;
}

int compare_versions(const OrderedVersion& left, const OrderedVersion& right) {
    for (std::size_t i = 0; i < 3; ++i) {
        if (left.core[i] != right.core[i]) return left.core[i] < right.core[i] ? -1 : 1;
    }
    if (left.prerelease.empty() != right.prerelease.empty())
        return left.prerelease.empty() ? 1 : -1;
    if (const int order = compare_identifiers(left.prerelease, right.prerelease); order != 0)
        return order;
    if (left.build.empty() != right.build.empty()) return left.build.empty() ? -1 : 1;
    return compare_identifiers(left.build, right.build);
}

bool read_digits(std::string_view text, std::size_t at, std::size_t count, int& out) {
    if (at + count > text.size()) return false;
    out = 0;
    for (std::size_t i = at; i < at + count; ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
        out = out * 10 + (text[i] - '0');
    }
    return true;
}

std::string two(int value) {
    char buffer[8];
    std::snprintf(buffer, sizeof buffer, "%02d", value);
    return buffer;
}

}  // namespace

ozmira_shared::Result<int, std::string> compare_release_versions(std::string_view left,
                                                                 std::string_view right) {
    const auto l = read_ordered(left);
    if (!l) return Err("invalid semantic version: " + std::string(left));
    const auto r = read_ordered(right);
    if (!r) return Err("invalid semantic version: " + std::string(right));
    return compare_versions(*l, *r);
}

bool is_offered_update_version(std::string_view running, std::string_view offered) {
    if (!is_release_version_compatible(offered)) return false;
    const auto offer = read_ordered(offered);
    const auto current = read_ordered(running);
    if (!offer) return false;
    // A running version that does not read is older than any release of the generation.
    if (!current) return true;
    return compare_versions(*offer, *current) > 0;
}

std::chrono::milliseconds update_check_timeout(std::uint64_t timeout_ms) {
    return std::chrono::milliseconds(
        std::clamp<std::uint64_t>(timeout_ms, 1, kMaxUpdateCheckTimeoutMs));
}

std::optional<std::string> rfc3339_utc(std::string_view text) {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    if (text.size() < 20 || !read_digits(text, 0, 4, year) || text[4] != '-' ||
        !read_digits(text, 5, 2, month) || text[7] != '-' || !read_digits(text, 8, 2, day) ||
        (text[10] != 'T' && text[10] != 't' && text[10] != ' ') ||
        !read_digits(text, 11, 2, hour) || text[13] != ':' || !read_digits(text, 14, 2, minute) ||
        text[16] != ':' || !read_digits(text, 17, 2, second)) {
        return std::nullopt;
    }
    std::size_t at = 19;
    std::string fraction;
    if (at < text.size() && text[at] == '.') {
        ++at;
        while (at < text.size() && text[at] >= '0' && text[at] <= '9') fraction += text[at++];
        if (fraction.empty() || fraction.size() > 9) return std::nullopt;
    }
    int offset_minutes = 0;
    if (at < text.size() && (text[at] == 'Z' || text[at] == 'z')) {
        ++at;
    } else if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
        int oh = 0, om = 0;
        if (!read_digits(text, at + 1, 2, oh) || at + 3 >= text.size() || text[at + 3] != ':' ||
            !read_digits(text, at + 4, 2, om) || oh > 23 || om > 59) {
            return std::nullopt;
        }
        offset_minutes = (text[at] == '+' ? 1 : -1) * (oh * 60 + om);
        at += 6;
    } else {
        return std::nullopt;
    }
    if (at != text.size()) return std::nullopt;
    using namespace std::chrono;
    const year_month_day date{std::chrono::year(year),
                              std::chrono::month(static_cast<unsigned>(month)),
                              std::chrono::day(static_cast<unsigned>(day))};
    if (!date.ok() || hour > 23 || minute > 59 || second > 60) return std::nullopt;
    const auto local =
        sys_days(date) + hours(hour) + minutes(minute) + seconds(std::min(second, 59));
    const auto utc = local - minutes(offset_minutes);
    const auto days = floor<std::chrono::days>(utc);
    const year_month_day utc_date{days};
    if (!utc_date.ok() || static_cast<int>(utc_date.year()) < 0 ||
        static_cast<int>(utc_date.year()) > 9999) {
        return std::nullopt;
    }
    const hh_mm_ss clock{utc - days};
    while (!fraction.empty() && fraction.back() == '0') fraction.pop_back();
    char year_text[8];
    std::snprintf(year_text, sizeof year_text, "%04d", static_cast<int>(utc_date.year()));
    std::string out = std::string(year_text) + "-" +
                      two(static_cast<int>(static_cast<unsigned>(utc_date.month()))) + "-" +
                      two(static_cast<int>(static_cast<unsigned>(utc_date.day()))) + "T" +
                      two(static_cast<int>(clock.hours().count())) + ":" +
                      two(static_cast<int>(clock.minutes().count())) + ":" +
                      two(static_cast<int>(clock.seconds().count()));
    if (!fraction.empty()) out += "." + fraction;
    return out + "+00:00";
}

ReleaseHttpOptions release_client_options(const platform::shell::AppHandle& app) {
    if (const auto options = app.try_state<ReleaseHttpOptions>()) return *options;
    return {};
}

ozmira_shared::Result<ReleaseHttpClient> new_release_manifest_client(ReleaseHttpOptions options) {
    auto client =
        ReleaseHttpClient::create({.total_timeout = kReleaseManifestTimeout}, std::move(options));
    if (!client)
        return Err(
            release_fetch_error("failed to create release manifest client: " + client.error()));
    return std::move(*client);
}

boost::asio::awaitable<ozmira_shared::Result<std::optional<SignedUpdateMetadata>>>
check_signed_update_with(const lib::app_context::AppConfiguration& configuration,
                         std::string running_version, std::uint64_t timeout_ms,
                         ReleaseHttpOptions options, platform::shell::ResourceTable& resources) {
    auto feed = read_trusted_update_feed(configuration);
    if (!feed) co_return Err(std::move(feed).error());
    const auto timeout = update_check_timeout(timeout_ms);
    auto client = ReleaseHttpClient::create({.total_timeout = timeout}, options);
    if (!client) co_return Err(release_fetch_error(client.error()));
    auto response = co_await client->get(feed->feed);
    if (!response)
        co_return Err(release_fetch_error("failed to fetch the update feed: " + response.error()));
    // No content: nothing is offered.
    if (response->status == 204) co_return std::nullopt;
    if (response->status < 200 || response->status > 299) {
        co_return Err(
            release_fetch_error("the update feed returned HTTP " + response->status_text));
    }
    auto document = codec::read_text<UpdateFeedDocument>(response->body);
    if (!document)
        co_return Err(release_fetch_error("invalid update feed: " + document.error().text()));
    if (!is_offered_update_version(running_version, document->version)) co_return std::nullopt;
    const auto platform = document->platforms.find(std::string(kUpdatePlatformKey));
    if (platform == document->platforms.end()) {
        co_return Err(release_fetch_error("the platform `" + std::string(kUpdatePlatformKey) +
                                          "` was not found in the response `platforms` object"));
    }
    // Each refusal names its step; the page tells the user by the key alone.
    const std::string product = configuration.identity.product_name;
    auto installer = infra::general::parse_release_url(platform->second.url);
    if (!installer) {
        co_return Err(
            generation_blocked_error("invalid update installer URL: " + installer.error()));
    }
    if (auto refused = release_url_refusal(feed->feed, *installer, product, document->version,
                                           kInstallerNameSuffix)) {
        co_return Err(generation_blocked_error("untrusted update installer URL " +
                                               installer->serialized() + ": " + *refused));
    }
    const auto expected = installer_file_name(product, document->version, kInstallerNameSuffix);
    auto signature = infra::general::decode_release_signature(platform->second.signature);
    if (!signature) {
        co_return Err(generation_blocked_error("invalid update signature: " + signature.error()));
    }
    if (!infra::general::signature_names_file(*signature, expected)) {
        co_return Err(generation_blocked_error("update signature does not name " + expected));
    }
    SignedUpdateMetadata metadata;
    metadata.current_version = running_version;
    metadata.version = document->version;
    if (document->pub_date) metadata.date = rfc3339_utc(*document->pub_date);
    metadata.body = document->notes;
    auto offered = std::make_shared<OfferedUpdate>();
    offered->current_version = running_version;
    offered->version = document->version;
    offered->product = product;
    offered->download_url = installer->serialized();
    offered->signature = platform->second.signature;
    offered->pubkey = feed->settings.pubkey;
    offered->client_options = std::move(options);
    metadata.rid = static_cast<std::uint32_t>(resources.add(std::move(offered)));
    co_return metadata;
}

boost::asio::awaitable<ozmira_shared::Result<std::optional<SignedUpdateMetadata>>>
check_signed_update(platform::shell::AppHandle app, std::uint64_t timeout_ms) {
    co_return co_await check_signed_update_with(
        app.context().config, app.context().package.version.text(), timeout_ms,
        release_client_options(app), app.shell().resources());
}

boost::asio::awaitable<ozmira_shared::Result<std::string>> fetch_release_manifest_text(
    std::string url, ReleaseHttpOptions options) {
    auto validated = validate_release_manifest_url(url);
    if (!validated) co_return Err(std::move(validated).error());
    auto client = new_release_manifest_client(std::move(options));
    if (!client) co_return Err(std::move(client).error());
    auto response = co_await client->get(*validated);
    if (!response) {
        co_return Err(release_fetch_error("failed to fetch release manifest " + url + ": " +
                                          response.error()));
    }
    // The body is read before the status is looked at: an error page is part of the message.
    auto body = ozmira_shared::utils::text::to_utf8_lossy(response->body);
    if (response->status < 200 || response->status > 299) {
        co_return Err(release_fetch_error("release manifest " + url + " returned HTTP " +
                                          response->status_text + ": " + body));
    }
    co_return body;
}

boost::asio::awaitable<ozmira_shared::Result<std::string>> fetch_release_json_with(
    std::string url, ReleaseHttpOptions options) {
    auto result = co_await fetch_release_manifest_text(std::move(url), std::move(options));
    if (!result) co_return Err(normalize_release_error(std::move(result).error()));
    co_return std::move(*result);
}

boost::asio::awaitable<ozmira_shared::Result<std::string>> fetch_release_json(
    platform::shell::AppHandle app, std::string url) {
    co_return co_await fetch_release_json_with(std::move(url), release_client_options(app));
}

}  // namespace ozmira_halvo::services::general_services
