/*
 * Turns an order update into an audit event whose id depends only on the update itself, then hands
 * it to the audit trail. The event builder trims the identifiers, picks a status word and a time
 * stamp, and adds a content hash. For that hash the order's fields are written one after another
 * into a byte stream, which then goes through SipHash. Field order, byte encoding and id layout
 * together decide whether two updates count as the same one, so a change to any of them gives
 * known updates new ids.
 */
#include "services/orders_services/order_update_audit.hpp"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "ozmira_shared/domain/orders/operation_errors.hpp"
#include "ozmira_shared/utils/white_space.hpp"
#include "services/orders_services/order_audit_persistence.hpp"

namespace ozmira_halvo::services::orders_services {
namespace {
namespace np = ozmira_shared::nats::nats_payload;
using ozmira_shared::utils::white_space::trim_white_space;

// The byte stream the content hash reads.
class UpdateHashStream {
public:
    void text(std::string_view value) {
        // The end byte keeps neighbouring texts apart: "ab" then "c" gives ab FF c FF, while "a"
        // then "bc" gives a FF bc FF. 0xFF does not occur in valid UTF-8, so such text cannot
        // imitate the end mark.
        bytes_.insert(bytes_.end(), value.begin(), value.end());
        bytes_.push_back(0xFF);
    }
    void word(std::uint64_t value) {
        // Shifting writes the low byte first on every machine, so the hash does not depend on the
        // host's byte order. The value 1 becomes 01 followed by seven 00 bytes.
        for (int i = 0; i < 8; ++i) bytes_.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    }
    void int32(std::int32_t value) {
        // Made unsigned first so that the shifts work on the plain bit pattern; -1 becomes four FF
        // bytes.
        const auto bits = static_cast<std::uint32_t>(value);
        for (int i = 0; i < 4; ++i) bytes_.push_back(static_cast<std::uint8_t>(bits >> (8 * i)));
    }
    // Hashes the exact bits with no rounding, so 0.0 and -0.0 count as different content although
    // they compare equal.
    void number(double value) { word(std::bit_cast<std::uint64_t>(value)); }

    template <class T, class Encode>
    void optional(const std::optional<T>& value, Encode encode) {
        // The presence word separates a missing value from a zero one: a missing int32 is eight 00
        // bytes, a present 0 is 01, seven 00 bytes and then four more.
        word(value ? 1 : 0);
        if (value) encode(*value);
    }
    void optional_text(const std::optional<std::string>& value) {
        optional(value, [this](const std::string& v) { text(v); });
    }
    void optional_int32(const std::optional<std::int32_t>& value) {
        optional(value, [this](std::int32_t v) { int32(v); });
    }
    void optional_number(const std::optional<double>& value) {
        optional(value, [this](double v) { number(v); });
    }

    const std::vector<std::uint8_t>& bytes() const { return bytes_; }

private:
    std::vector<std::uint8_t> bytes_;
};

std::uint64_t siphash13_zero_key(const std::vector<std::uint8_t>& bytes) {
    struct MacFree {
        void operator()(EVP_MAC* m) const { EVP_MAC_free(m); }
        void operator()(EVP_MAC_CTX* c) const { EVP_MAC_CTX_free(c); }
    };
    // Fetched once: the algorithm object is immutable and shared between threads.
    static const std::unique_ptr<EVP_MAC, MacFree> mac(EVP_MAC_fetch(nullptr, "SIPHASH", nullptr));
    // A failed fetch leaves the context null, which the check below turns into the abort.
    std::unique_ptr<EVP_MAC_CTX, MacFree> ctx(mac ? EVP_MAC_CTX_new(mac.get()) : nullptr);
    std::array<unsigned char, 16> key{};
    // OpenSSL's SipHash defaults to 2 and 4 rounds and a 16-byte result, so all three settings
    // must be passed to get the 1-3 variant with 8 bytes. The parameter array holds pointers to
    // these variables, so they have to outlive the init call.
    std::size_t size = 8;
    unsigned int c_rounds = 1;
    unsigned int d_rounds = 3;
    const OSSL_PARAM params[] = {OSSL_PARAM_construct_size_t(OSSL_MAC_PARAM_SIZE, &size),
                                 OSSL_PARAM_construct_uint(OSSL_MAC_PARAM_C_ROUNDS, &c_rounds),
                                 OSSL_PARAM_construct_uint(OSSL_MAC_PARAM_D_ROUNDS, &d_rounds),
                                 OSSL_PARAM_construct_end()};
    std::array<unsigned char, 8> out{};
    std::size_t written = 0;
    // The steps run in this order and stop at the first failure; a result of any length other than
    // 8 bytes is refused as well.
    if (!ctx || EVP_MAC_init(ctx.get(), key.data(), key.size(), params) != 1 ||
        EVP_MAC_update(ctx.get(), bytes.data(), bytes.size()) != 1 ||
        EVP_MAC_final(ctx.get(), out.data(), &written, out.size()) != 1 || written != out.size()) {
        // Only an OpenSSL without SipHash or out of memory gets here; an audit id built from a
        // made-up hash would merge distinct updates, so stop instead.
        std::fputs("SipHash unavailable in OpenSSL\n", stderr);
        std::abort();
    }
    std::uint64_t value = 0;
    // Joins the bytes low byte first: 01 02 followed by zeros gives 0x0201.
    for (std::size_t i = 0; i < out.size(); ++i) value |= std::uint64_t{out[i]} << (8 * i);
    return value;
}

// Blank text counts as missing, so "  " gives no value and " A1 " gives "A1".
std::optional<std::string> trimmed_text(const std::optional<std::string>& value) {
    if (!value) return std::nullopt;
    auto t = trim_white_space(*value);
    if (t.empty()) return std::nullopt;
    return std::string(t);
}

// The whole text must be a number: "101.25" is accepted, while "101.25x", "+1" and an empty text
// are not. from_chars ignores the locale and can also read "inf" and "nan", which the finite check
// turns away.
std::optional<double> decimal_of(std::string_view text) {
    double value = 0;
    const auto* end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, value);
    if (ec != std::errc{} || ptr != end || !std::isfinite(value)) return std::nullopt;
    return value;
}

// An error with an unknown outcome outranks the status. With any other error the order's own
// status is still used, and "updated" stands in when there is none.
std::string update_status_word(const np::Order& order) {
    if (order.error && ozmira_shared::domain::orders::has_unknown_outcome(*order.error))
        return "unresolved";
    if (order.status) return std::string(np::wire_name(*order.status));
    return "updated";
}

std::string update_watermark(const np::Order& order) {
    // Held as an optional string of its own, so that the list below has one pointer type
    // throughout.
    const std::optional<std::string> exchange = order.exchange_update_time;
    for (const auto* stamp : {&order.last_updated_time, &order.submit_time, &exchange,
                              &order.insert_time, &order.timestamp}) {
        // The first stamp that is not blank wins, in the order listed; a later one is used only
        // when those before it are missing or blank.
        if (auto t = trimmed_text(*stamp)) return *t;
    }
    return "no-watermark";
}

}  // namespace

std::string_view audit_side_text(np::CanonicalOrderSide side) {
    return side == np::CanonicalOrderSide::sell ? "sell" : "buy";
}

// An order type with an empty wire name gives no value, so it hashes the same as an order without
// a type.
std::optional<std::string> audit_order_type_text(np::OrderType order_type) {
    auto name = np::wire_name(order_type);
    if (name.empty()) return std::nullopt;
    return std::string(name);
}

// Fields go in untrimmed and prices as the text received, so "101.0" and "101.00" in price1 give
// different hashes. Adding, removing or reordering a call here changes the hash of every order.
std::uint64_t order_update_content_hash(const np::Order& order) {
    UpdateHashStream s;
    s.optional_text(order.connection_id);
    s.text(order.contract_id);
    s.optional_text(order.trader_account);
    s.optional_text(order.side ? std::optional<std::string>(audit_side_text(*order.side))
                               : std::nullopt);
    s.optional_text(order.order_type ? audit_order_type_text(*order.order_type) : std::nullopt);
    s.optional_int32(order.lots);
    s.optional_number(order.qty);
    s.optional_int32(order.amount_filled);
    s.optional_int32(order.remaining_qty);
    s.optional_text(order.price1);
    s.optional_text(order.price2);
    s.optional_number(order.price);
    s.optional_number(order.average_price);
    s.optional_int32(order.status_code);
    s.optional_text(order.non_exec_reason);
    if (const auto& error = order.error) {
        s.text(error->error_code);
        s.optional_text(error->error_key);
        s.text(error->error_msg);
        s.optional_text(error->error_action);
        for (const auto& field : error->error_fields) {
            s.text(field.key);
            s.text(field.value);
        }
    }
    return siphash13_zero_key(s.bytes());
}

dtos::orders_dtos::OrderAuditEventInput order_update_audit_event(
    const np::Order& order, const std::optional<std::string>& adapter_kind, std::uint64_t now_ms) {
    const auto order_id = trimmed_text(order.order_id);
    const auto client_order_id = trimmed_text(order.client_order_id);
    const auto status = update_status_word(order);

    // Sixteen hex digits and the closing null. Zero padding keeps the width fixed: 0x2a prints as
    // fourteen zeros and then 2a.
    char hash[17];
    std::snprintf(hash, sizeof hash, "%016llx",
                  static_cast<unsigned long long>(order_update_content_hash(order)));

    dtos::orders_dtos::OrderAuditEventInput event;
    event.connection_id = order.connection_id;
    // Order 77 with no client id, status or stamp gives
    // "order-update:77:no-client-order-id:updated:no-watermark:content-" and the hash. now_ms is
    // kept out of the id, as otherwise a repeated update would get a new one.
    event.audit_id = "order-update:" + order_id.value_or("no-order-id") + ":" +
                     client_order_id.value_or("no-client-order-id") + ":" + status + ":" +
                     update_watermark(order) + ":content-" + hash;
    event.timestamp_ms = now_ms;
    event.action = "update";
    event.status = status;
    event.source = "tessaro";
    event.event_category = "order";
    event.actor_user_id = trimmed_text(order.user_id);
    if (!event.actor_user_id) event.actor_user_id = trimmed_text(order.original_user_id);
    event.entry_point = "tessaro";
    event.request_channel = "websocket_order_update";
    event.account = trimmed_text(order.trader_account);
    event.router = trimmed_text(adapter_kind);
    // The adapter kind comes first; the order's API id fills in only when that is blank, and not
    // if it starts with an underscore.
    if (!event.router) {
        auto api = trimmed_text(order.api_id);
        if (api && !api->starts_with('_')) event.router = std::move(api);
    }
    event.order_id = order_id;
    event.client_order_id = client_order_id;
    event.original_order_id = trimmed_text(order.original_order_id);
    event.related_order_id = trimmed_text(order.related_order_id);
    event.symbol = trimmed_text(order.contract_id);
    if (order.side) event.side = std::string(audit_side_text(*order.side));
    if (order.order_type) event.order_type = audit_order_type_text(*order.order_type);
    // The quantity comes from lots; order.qty enters only the hash.
    if (order.lots) event.qty = static_cast<double>(*order.lots);
    // A price1 of "101.25" is used as 101.25; blank or unreadable text falls back to order.price,
    // which may itself be missing.
    std::optional<double> price1;
    if (auto text = trimmed_text(order.price1)) price1 = decimal_of(*text);
    event.price = price1 ? price1 : order.price;
    if (order.error) {
        event.error_code = order.error->error_code;
        event.error_key = order.error->error_key;
        event.error = order.error;
    }
    event.message = trimmed_text(order.non_exec_reason);
    // The client's id is preferred, then the order id; with neither, the event has no correlation
    // id.
    event.correlation_id = client_order_id ? client_order_id : order_id;
    return event;
}

void append_order_update_audit(const platform::shell::AppHandle& app, const np::Order& order,
                               const std::optional<std::string>& adapter_kind) {
    (void)emit_order_audit_appended(
        app,
        order_update_audit_event(order, adapter_kind, app.runtime().wall_clock().now_unix_ms()));
}

}  // namespace ozmira_halvo::services::orders_services
