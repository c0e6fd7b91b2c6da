/*
 * Reads one JSON frame into a price, order-book or trade-order record with simdjson On-Demand.
 * load keeps a padded copy of the text; each read overload then parses it from the start, lets
 * sj_result check the envelope, and pulls members by name through the sj_ helpers. On-Demand moves
 * a single cursor over the text, so a nested value is used up before the next lookup on its
 * parent. The helpers return false on failure, and the && chains stop at the first one, so a
 * record is only meaningful after true: fields read before the failure have already been written.
 */
#include "simdjson_peer.hpp"

#include <simdjson.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vkm_bench {

namespace od = simdjson::ondemand;
namespace md = tessaro::adapters::vkm::dtos::marketdata;
namespace ord = tessaro::adapters::vkm::dtos::orders::trade_order_dto;

// Both parts last across reads: the parser keeps its buffers for the next frame, and text must
// stay unchanged while a document is read from it. One parser serves one document at a time, so
// reads on the same peer must not overlap.
struct SimdjsonPeer::Impl {
    od::parser parser;
    simdjson::padded_string text;
};

namespace {

// The member `name`, or nothing when it is missing or null. False on any other failure.
bool sj_lookup(od::object& o, std::string_view name, od::value& out, bool& present) {
    auto field = o[name];
    // Only this error means absent. Any other lookup error falls through to get below and comes
    // back as false.
    if (field.error() == simdjson::NO_SUCH_FIELD) {
        present = false;
        return true;
    }
    if (field.get(out)) return false;
    bool null = false;
    if (out.is_null().get(null)) return false;
    present = !null;
    return true;
}

bool sj_get(od::value& v, std::uint64_t& out) {
    return !v.get_uint64().get(out);
}
bool sj_get(od::value& v, std::int32_t& out) {
    std::int64_t x = 0;
    // Read at 64 bits first so that the range can be checked before narrowing: 2147483648 is
    // refused rather than wrapped to a negative number.
    if (v.get_int64().get(x) || x < INT32_MIN || x > INT32_MAX) return false;
    out = static_cast<std::int32_t>(x);
    return true;
}
bool sj_get(od::value& v, double& out) {
    return !v.get_double().get(out) && std::isfinite(out);
}
bool sj_get(od::value& v, bool& out) {
    return !v.get_bool().get(out);
}
bool sj_get(od::value& v, std::string& out) {
    std::string_view s;
    if (v.get_string().get(s)) return false;
    // The view points into the parser's string buffer, which the next parse reuses, so the record
    // takes its own copy.
    out.assign(s);
    return true;
}
bool sj_get(od::value& v, std::vector<std::string>& out) {
    od::array a;
    if (v.get_array().get(a)) return false;
    out.clear();
    for (auto element : a) {
        std::string_view s;
        if (element.get_string().get(s)) return false;
        // Empty strings are dropped, not refused: ["a","","b"] gives two entries. A null or a
        // number among the elements fails the whole list.
        if (!s.empty()) out.emplace_back(s);
    }
    return true;
}

// A price sent as a number or as a text holding one; a blank text reads as absent.
bool sj_price(od::value& v, std::optional<double>& out) {
    od::json_type type;
    if (v.type().get(type)) return false;
    // Asking for the type does not consume the value, so it can still be read as a number here or
    // as a string below. A boolean, array or object fails at get_string.
    if (type == od::json_type::number) return sj_get(v, out.emplace());
    std::string_view s;
    if (v.get_string().get(s)) return false;
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    if (s.empty()) {
        out.reset();
        return true;
    }
    double x = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), x);
    // The whole trimmed text must be the number: " 12.5 " gives 12.5, while "12.5x" stops at the x
    // and is refused. from_chars also accepts "inf" and "nan", hence the finite check.
    if (ec != std::errc() || end != s.data() + s.size() || !std::isfinite(x)) return false;
    out = x;
    return true;
}

// Missing and null both clear out, so a value from an earlier read into the same record does not
// survive. The sj_get overload is picked by T; a new overload has to be declared above these
// templates, because its argument types would not lead argument-dependent lookup to this
// namespace.
template <class T>
bool sj_optional(od::object& o, std::string_view name, std::optional<T>& out) {
    od::value v;
    bool present = false;
    if (!sj_lookup(o, name, v, present)) return false;
    if (!present) {
        out.reset();
        return true;
    }
    return sj_get(v, out.emplace());
}

// A member that keeps its default when missing or null.
template <class T>
bool sj_defaulted(od::object& o, std::string_view name, T& out) {
    // The default is whatever out holds on entry. A record used for a second frame therefore keeps
    // the first frame's value where the member is absent, unlike with sj_optional.
    od::value v;
    bool present = false;
    if (!sj_lookup(o, name, v, present)) return false;
    return !present || sj_get(v, out);
}

// Skips the null test of sj_lookup: a missing member fails at the lookup, and a null fails in
// sj_get as the wrong type.
template <class T>
bool sj_required(od::object& o, std::string_view name, T& out) {
    od::value v;
    if (o[name].get(v)) return false;
    return sj_get(v, out);
}

// Same absent handling as sj_optional, but the value goes through sj_price, so a blank text also
// ends as no value.
bool sj_price_member(od::object& o, std::string_view name, std::optional<double>& out) {
    od::value v;
    bool present = false;
    if (!sj_lookup(o, name, v, present)) return false;
    if (!present) {
        out.reset();
        return true;
    }
    return sj_price(v, out);
}

// With lenient_price, "p" may be a number or a text holding one; without it, {"p":"12.5"} fails.
// Either member may be missing or null.
template <class Level>
bool sj_level(od::value& v, Level& out, bool lenient_price) {
    od::object o;
    if (v.get_object().get(o)) return false;
    if (!sj_optional(o, "v", out.v)) return false;
    return lenient_price ? sj_price_member(o, "p", out.p) : sj_optional(o, "p", out.p);
}

bool sj_level_member(od::object& o, std::string_view name,
                     std::optional<md::market_data_price_dto::VkmPriceLevel>& out) {
    od::value v;
    bool present = false;
    if (!sj_lookup(o, name, v, present)) return false;
    if (!present) {
        out.reset();
        return true;
    }
    // The level is created before it is filled, so an empty object {} gives a present level with
    // no values in it, which differs from a missing or null member.
    return sj_level(v, out.emplace(), true);
}

// A missing list reads as empty, but null is refused, because get_array runs without the null test
// that sj_lookup makes.
bool sj_levels(od::object& o, std::string_view name,
               std::vector<md::market_data_dom_dto::VkmDomLevel>& out) {
    out.clear();
    auto field = o[name];
    if (field.error() == simdjson::NO_SUCH_FIELD) return true;
    od::array a;
    if (field.get_array().get(a)) return false;
    for (auto element : a) {
        od::value v;
        if (element.get(v)) return false;
        // The entry is added first and filled in place, which spares a copy; on failure the partly
        // filled entry stays at the end of the list.
        if (!sj_level(v, out.emplace_back(), false)) return false;
    }
    return true;
}

// The accepted frame's `result` object: "type" as expected and "response_code" 0. The document
// is the caller's: every value read from it lives only as long as it does.
bool sj_result(od::parser& parser, simdjson::padded_string& text, std::string_view type,
               od::document& doc, od::object& result) {
    // Starts again from the beginning of the text, so one load can serve many reads. It also ends
    // the use of any document taken earlier from this parser.
    if (parser.iterate(text).get(doc)) return false;
    od::object message;
    if (doc.get_object().get(message)) return false;
    std::string_view t;
    if (message["type"].get_string().get(t) || t != type) return false;
    std::int64_t code = 0;
    if (message["response_code"].get_int64().get(code) || code != 0) return false;
    // Looked up last because the caller goes on reading inside this object, and the cursor must
    // not be moved back to the envelope meanwhile.
    return !message["result"].get_object().get(result);
}

}  // namespace

SimdjsonPeer::SimdjsonPeer() : impl_(std::make_unique<Impl>()) {}
// Defined here, where Impl is complete; unique_ptr could not delete it from the header, which only
// declares it.
SimdjsonPeer::~SimdjsonPeer() = default;

void SimdjsonPeer::load(std::string_view text) {
    // Copies the text with the spare bytes that simdjson may read past its end, so the caller's
    // buffer need not outlive this call.
    impl_->text = simdjson::padded_string(text);
}

bool SimdjsonPeer::read(md::market_data_price_dto::VkmMarketDataPrice& p) {
    od::document doc;
    od::object o;
    if (!sj_result(impl_->parser, impl_->text, "MarketDataPrice", doc, o)) return false;
    // Only contract_id must be there. Levels and limits accept a price as text; the members read
    // by sj_optional must have exactly the JSON type of their field.
    return sj_required(o, "contract_id", p.contract_id) &&
           sj_optional(o, "instrument_status_value", p.instrument_status_value) &&
           sj_level_member(o, "last", p.last) && sj_level_member(o, "bid", p.bid) &&
           sj_level_member(o, "offer", p.offer) && sj_price_member(o, "limit_up", p.limit_up) &&
           sj_price_member(o, "limit_down", p.limit_down) && sj_optional(o, "o", p.o) &&
           sj_optional(o, "c", p.c) && sj_optional(o, "h", p.h) && sj_optional(o, "l", p.l) &&
           sj_optional(o, "prev_sett", p.prev_sett) && sj_optional(o, "sett", p.sett) &&
           sj_optional(o, "vol", p.vol) && sj_optional(o, "timestamp", p.timestamp) &&
           sj_optional(o, "tradeday", p.tradeday) &&
           sj_optional(o, "open_interest", p.open_interest);
}

bool SimdjsonPeer::read(md::market_data_dom_dto::VkmMarketDataDomPrice& d) {
    od::document doc;
    od::object o;
    if (!sj_result(impl_->parser, impl_->text, "MarketDataDOMPrice", doc, o)) return false;
    // Both lists are cleared before they are filled, so levels from an earlier read are not kept.
    return sj_required(o, "contract_id", d.contract_id) && sj_levels(o, "bid_dom", d.bid_dom) &&
           sj_levels(o, "offer_dom", d.offer_dom) &&
           sj_optional(o, "last_incremental_price_id", d.last_incremental_price_id) &&
           sj_optional(o, "incremental_price_id", d.incremental_price_id);
}

bool SimdjsonPeer::read(ord::VkmTradeOrder& t) {
    od::document doc;
    od::object o;
    if (!sj_result(impl_->parser, impl_->text, "pbOrderInfo", doc, o)) return false;
    // Pass a fresh record, since sj_defaulted leaves absent members as they were. An order whose
    // client_order_id is present but empty is refused as well.
    return sj_defaulted(o, "api_id", t.api_id) && sj_defaulted(o, "user_id", t.user_id) &&
           sj_defaulted(o, "trader_account", t.trader_account) &&
           sj_required(o, "exchange_name", t.exchange_name) &&
           sj_required(o, "contract_name", t.contract_name) &&
           sj_required(o, "contract_date", t.contract_date) &&
           sj_required(o, "order_id", t.order_id) &&
           sj_required(o, "order_status", t.order_status) &&
           sj_required(o, "order_type", t.order_type) &&
           sj_required(o, "order_side", t.order_side) && sj_required(o, "lots", t.lots) &&
           sj_defaulted(o, "amount_filled", t.amount_filled) &&
           sj_defaulted(o, "price_1", t.price_1) && sj_optional(o, "price_2", t.price_2) &&
           sj_defaulted(o, "average_price", t.average_price) &&
           sj_defaulted(o, "non_exec_reason", t.non_exec_reason) &&
           sj_optional(o, "process_status", t.process_status) &&
           sj_defaulted(o, "process_status_child_client_order_ids",
                        t.process_status_child_client_order_ids) &&
           sj_defaulted(o, "process_status_reason", t.process_status_reason) &&
           sj_defaulted(o, "process_status_updated_time", t.process_status_updated_time) &&
           sj_defaulted(o, "last_updated_time", t.last_updated_time) &&
           sj_defaulted(o, "submit_time", t.submit_time) &&
           sj_required(o, "client_order_id", t.client_order_id) && !t.client_order_id.empty() &&
           sj_defaulted(o, "original_order_id", t.original_order_id) &&
           sj_defaulted(o, "good_till_date", t.good_till_date) &&
           sj_defaulted(o, "open_close", t.open_close) &&
           sj_defaulted(o, "hedge_flag", t.hedge_flag) && sj_defaulted(o, "idb", t.idb) &&
           sj_defaulted(o, "c_book", t.c_book) && sj_defaulted(o, "c_strategy", t.c_strategy) &&
           sj_optional(o, "fok_fak", t.fok_fak) && sj_defaulted(o, "min_volume", t.min_volume) &&
           sj_defaulted(o, "trade_date", t.trade_date) &&
           sj_defaulted(o, "is_fixed_price", t.is_fixed_price) &&
           sj_defaulted(o, "remarks", t.remarks) &&
           sj_defaulted(o, "order_reference", t.order_reference) &&
           sj_optional(o, "broker_contract_symbol", t.broker_contract_symbol) &&
           sj_optional(o, "exchange_update_time", t.exchange_update_time) &&
           sj_optional(o, "insert_time", t.insert_time) &&
           sj_defaulted(o, "related_order", t.related_order) &&
           sj_defaulted(o, "related_order_id", t.related_order_id) &&
           sj_defaulted(o, "auto_close_price", t.auto_close_price) &&
           sj_defaulted(o, "auto_cancel_time", t.auto_cancel_time) &&
           sj_defaulted(o, "upstream_open_close", t.upstream_open_close) &&
           sj_defaulted(o, "original_user_id", t.original_user_id) &&
           sj_defaulted(o, "prev_client_order_id", t.prev_client_order_id) &&
           sj_defaulted(o, "twap_start_time_utc", t.twap_start_time_utc);
}

}  // namespace vkm_bench
