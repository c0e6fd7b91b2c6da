// Boost.JSON's implementation is compiled once, in boost_json_peer.cpp.
#include <boost/json.hpp>
#include <cstdint>
#include <string>
#include <vector>

#include "metadata_peers.hpp"

namespace bench::boost_json_metadata_peer {

namespace json = boost::json;

namespace {

// Takes the pointer from if_contains as it is: a missing member arrives as null and gives the same
// false as a value that is not a string. out is written only on success.
bool bj_text(const json::value* v, std::string& out) {
    const auto* s = v ? v->if_string() : nullptr;
    if (!s) return false;
    // Copies the characters, because the parsed tree they belong to is gone once read returns. The
    // explicit size keeps a text with an embedded NUL whole.
    out.assign(s->data(), s->size());
    return true;
}
bool bj_float(const json::value* v, double& out) {
    // The kind is tested first because this form of to_number reports a value that is no number by
    // throwing. Integers pass as well, so 1 reads as 1.0.
    if (!v || !v->is_number()) return false;
    out = v->to_number<double>();
    return true;
}
// Boost.JSON's parser stores an integer as int64 when it fits and as uint64 only above that range,
// so both kinds have to be tried: 5 arrives as int64, 9223372036854775808 as uint64.
bool bj_u64(const json::value* v, std::uint64_t& out) {
    if (!v) return false;
    if (const auto* u = v->if_uint64()) {
        out = *u;
        return true;
    }
    // The sign test must come before the cast, which would turn -1 into 18446744073709551615. A
    // number written as 5.0 is held as a double and is refused below.
    if (const auto* i = v->if_int64(); i && *i >= 0) {
        out = static_cast<std::uint64_t>(*i);
        return true;
    }
    return false;
}

// An empty array gives an empty list and true; a missing or null one gives false. On a bad element
// out keeps the levels read before it and the one being filled.
bool bj_levels(const json::value* v, std::vector<np::MarketDataDomLevel>& out) {
    const auto* a = v ? v->if_array() : nullptr;
    if (!a) return false;
    out.clear();
    out.reserve(a->size());
    for (const auto& element : *a) {
        const auto* o = element.if_object();
        if (!o) return false;
        auto& level = out.emplace_back();
        if (!bj_u64(o->if_contains("v"), level.v) || !bj_float(o->if_contains("p"), level.p))
            return false;
    }
    return true;
}

bool bj_stamps(const json::object& o, np::PipelineTimestamps& out) {
    // Pairs a wire name with a pointer to the member it fills, so one loop applies the same rule
    // to the ten stamps.
    const std::pair<const char*, std::optional<std::uint64_t> np::PipelineTimestamps::*> stamps[] =
        {{"vkm_received_ms", &np::PipelineTimestamps::vkm_received_ms},
         {"sent_to_nats_ms", &np::PipelineTimestamps::sent_to_nats_ms},
         {"backend_received_ms", &np::PipelineTimestamps::backend_received_ms},
         {"chart_timestamp_ms", &np::PipelineTimestamps::chart_timestamp_ms},
         {"chart_sequence", &np::PipelineTimestamps::chart_sequence},
         {"compute_started_ms", &np::PipelineTimestamps::compute_started_ms},
         {"compute_finished_ms", &np::PipelineTimestamps::compute_finished_ms},
         {"backend_emitted_ms", &np::PipelineTimestamps::backend_emitted_ms},
         {"frontend_received_ms", &np::PipelineTimestamps::frontend_received_ms},
         {"frontend_rendered_ms", &np::PipelineTimestamps::frontend_rendered_ms}};
    for (const auto& [name, member] : stamps) {
        const json::value* v = o.if_contains(name);
        // Resetting matters when out is reused: a stamp left from an earlier message would
        // otherwise look like part of this one.
        if (!v || v->is_null()) {
            (out.*member).reset();
            continue;
        }
        // Read through a local, so the optional is assigned only once the number has been
        // accepted.
        std::uint64_t u = 0;
        if (!bj_u64(v, u)) return false;
        out.*member = u;
    }
    return true;
}

// Fills p while it checks, so false can leave some members already changed.
bool bj_product(const json::value& v, np::Product& p) {
    const auto* o = v.if_object();
    if (!o) return false;
    const json::value* gtc = o->if_contains("gtc_enabled");
    const json::value* type = o->if_contains("product_type");
    const auto* type_value = type ? type->if_int64() : nullptr;
    // Evaluation stops at the first failure, and the null tests on gtc and type_value stand before
    // their uses. The range test guards the later cast: 2147483647 is accepted, 2147483648
    // refused.
    if (!bj_float(o->if_contains("contract_multiplier"), p.contract_multiplier) ||
        !bj_text(o->if_contains("exchange_name"), p.exchange_name) || !gtc || !gtc->is_bool() ||
        !bj_text(o->if_contains("product_name"), p.product_name) || !type_value ||
        *type_value < INT32_MIN || *type_value > INT32_MAX ||
        !bj_float(o->if_contains("tick_size"), p.tick_size) ||
        !bj_text(o->if_contains("underlying_product_name"), p.underlying_product_name))
        return false;
    p.gtc_enabled = gtc->get_bool();
    p.product_type = static_cast<std::int32_t>(*type_value);
    const json::value* style = o->if_contains("option_type");
    // A missing style and a null one both mean that the product has none; any other value must be
    // one of the three names below, matched with case.
    if (!style || style->is_null()) {
        p.option_type.reset();
        return true;
    }
    const auto* s = style->if_string();
    if (!s) return false;
    if (*s == "euro")
        p.option_type = np::OptionStyle::euro;
    else if (*s == "ame")
        p.option_type = np::OptionStyle::ame;
    else if (*s == "ber")
        p.option_type = np::OptionStyle::ber;
    else
        return false;
    return true;
}

}  // namespace

bool read(std::string_view text, np::MarketDataDomPrice& out) {
    json::error_code ec;
    const json::value v = json::parse(text, ec);
    // A parse error is folded into the null pointer, so the next line handles bad text and a root
    // that is not an object together.
    const auto* o = ec ? nullptr : v.if_object();
    if (!o || !bj_text(o->if_contains("contract_id"), out.contract_id)) return false;
    // Cleared before the lookup, so a message without latency ends with the defaults and not the
    // previous read's stamps. A latency that is present must be an object; null is refused.
    out.latency = {};
    if (const json::value* latency = o->if_contains("latency")) {
        const auto* stamps = latency->if_object();
        if (!stamps || !bj_stamps(*stamps, out.latency)) return false;
    }
    return bj_levels(o->if_contains("bid_dom"), out.bid_dom) &&
           bj_levels(o->if_contains("offer_dom"), out.offer_dom) &&
           bj_u64(o->if_contains("last_incremental_price_id"), out.last_incremental_price_id) &&
           bj_u64(o->if_contains("incremental_price_id"), out.incremental_price_id);
}

bool read(std::string_view text, std::vector<np::Product>& out) {
    json::error_code ec;
    const json::value v = json::parse(text, ec);
    const auto* a = ec ? nullptr : v.if_array();
    if (!a) return false;
    out.clear();
    out.reserve(a->size());
    // The element is appended before it is read, so after a failure the last entry is the
    // incomplete one.
    for (const auto& element : *a)
        if (!bj_product(element, out.emplace_back())) return false;
    return true;
}

}  // namespace bench::boost_json_metadata_peer
