/*
 * Reads order book prices and product lists from JSON text with simdjson On-Demand. load keeps a
 * padded copy of the text, and each read parses that copy again from its start, so one load serves
 * many reads. The three reads open the document and hand its parts to the sj_ helpers, which write
 * straight into the caller's object; after a failed read that object may be partly filled. Parser
 * and text are shared by all reads of one peer, so two reads must not overlap.
 */
#include <simdjson.h>

#include <cstdint>
#include <string>

#include "metadata_peers.hpp"

namespace bench {

namespace od = simdjson::ondemand;

struct SimdjsonMetadataPeer::Impl {
    // Kept between reads so that its buffers are reused. It serves one document at a time: the
    // next iterate invalidates values and string views from the last one.
    od::parser parser;
    simdjson::padded_string text;
};

namespace {

bool sj_text(od::value v, std::string& out) {
    std::string_view s;
    // get returns an error code, and success is 0, so a true condition means failure. The view
    // points into the parser's buffer, which is why the text is copied out.
    if (v.get_string().get(s)) return false;
    out.assign(s);
    return true;
}

// The stamps by name; absent and null leave a stamp unset.
bool sj_stamps(od::object o, np::PipelineTimestamps& out) {
    // One pass over the members, in whatever order they come. Only stamps found with a value are
    // written, so the caller has to clear out first. If a key is repeated, the last value that is
    // not null stays.
    for (auto field : o) {
        std::string_view key;
        if (field.unescaped_key().get(key)) return false;
        od::value v;
        if (field.value().get(v)) return false;
        bool null = false;
        if (v.is_null().get(null)) return false;
        if (null) continue;
        std::optional<std::uint64_t>* stamp = nullptr;
        if (key == "vkm_received_ms")
            stamp = &out.vkm_received_ms;
        else if (key == "sent_to_nats_ms")
            stamp = &out.sent_to_nats_ms;
        else if (key == "backend_received_ms")
            stamp = &out.backend_received_ms;
        else if (key == "chart_timestamp_ms")
            stamp = &out.chart_timestamp_ms;
        else if (key == "chart_sequence")
            stamp = &out.chart_sequence;
        else if (key == "compute_started_ms")
            stamp = &out.compute_started_ms;
        else if (key == "compute_finished_ms")
            stamp = &out.compute_finished_ms;
        else if (key == "backend_emitted_ms")
            stamp = &out.backend_emitted_ms;
        else if (key == "frontend_received_ms")
            stamp = &out.frontend_received_ms;
        else if (key == "frontend_rendered_ms")
            stamp = &out.frontend_rendered_ms;
        // An unknown key is passed over without checking the type of its value.
        if (!stamp) continue;
        std::uint64_t u = 0;
        // A negative number, a fraction or a string fails the whole read here.
        if (v.get_uint64().get(u)) return false;
        *stamp = u;
    }
    return true;
}

bool sj_levels(od::value v, std::vector<np::MarketDataDomLevel>& out) {
    od::array a;
    if (v.get_array().get(a)) return false;
    // Drops the old levels but keeps the vector's capacity for the next read.
    out.clear();
    for (auto element : a) {
        od::object o;
        if (element.get_object().get(o)) return false;
        auto& level = out.emplace_back();
        // The numbers are parsed directly into the new element, so a failure leaves a partly
        // filled level at the end of out.
        if (o["v"].get_uint64().get(level.v) || o["p"].get_double().get(level.p)) return false;
    }
    return true;
}

// Asks for the members in alphabetical order. A text in that order is read straight through; any
// other order also works, because the lookup wraps round to the start of the object.
bool sj_product(od::object o, np::Product& p) {
    std::int64_t type = 0;
    if (o["contract_multiplier"].get_double().get(p.contract_multiplier) ||
        !sj_text(o["exchange_name"], p.exchange_name) ||
        o["gtc_enabled"].get_bool().get(p.gtc_enabled))
        return false;
    auto style = o["option_type"];
    // A missing option_type and a null one both clear the member. Any other lookup error goes to
    // the else branch, where style.get reports it.
    if (style.error() == simdjson::NO_SUCH_FIELD) {
        p.option_type.reset();
    } else {
        od::value v;
        bool null = false;
        if (style.get(v) || v.is_null().get(null)) return false;
        if (null) {
            p.option_type.reset();
        } else {
            std::string_view s;
            if (v.get_string().get(s)) return false;
            if (s == "euro")
                p.option_type = np::OptionStyle::euro;
            else if (s == "ame")
                p.option_type = np::OptionStyle::ame;
            else if (s == "ber")
                p.option_type = np::OptionStyle::ber;
            else
                return false;
        }
    }
    // product_type is read as 64 bits and then checked, so 2147483648 fails where a bare cast
    // would change its value. The comparisons run only after get_int64 has set type.
    if (!sj_text(o["product_name"], p.product_name) || o["product_type"].get_int64().get(type) ||
        type < INT32_MIN || type > INT32_MAX || o["tick_size"].get_double().get(p.tick_size) ||
        !sj_text(o["underlying_product_name"], p.underlying_product_name))
        return false;
    p.product_type = static_cast<std::int32_t>(type);
    return true;
}

}  // namespace

SimdjsonMetadataPeer::SimdjsonMetadataPeer() : impl_(std::make_unique<Impl>()) {}
SimdjsonMetadataPeer::~SimdjsonMetadataPeer() = default;

void SimdjsonMetadataPeer::load(std::string_view text) {
    // padded_string copies the text and adds the spare bytes that simdjson may read past the end,
    // so the caller's buffer is not needed afterwards.
    impl_->text = simdjson::padded_string(text);
}

bool SimdjsonMetadataPeer::read(np::MarketDataDomPrice& out) {
    od::document doc;
    if (impl_->parser.iterate(impl_->text).get(doc)) return false;
    od::object o;
    if (doc.get_object().get(o)) return false;
    if (!sj_text(o["contract_id"], out.contract_id)) return false;
    // sj_stamps writes only the stamps it finds; without this reset a reused out would keep stamps
    // from an earlier read.
    out.latency = {};
    auto latency = o["latency"];
    // latency may be missing, but when present it has to be an object: null makes the read fail.
    if (latency.error() != simdjson::NO_SUCH_FIELD) {
        od::object stamps;
        if (latency.get_object().get(stamps) || !sj_stamps(stamps, out.latency)) return false;
    }
    return sj_levels(o["bid_dom"], out.bid_dom) && sj_levels(o["offer_dom"], out.offer_dom) &&
           !o["last_incremental_price_id"].get_uint64().get(out.last_incremental_price_id) &&
           !o["incremental_price_id"].get_uint64().get(out.incremental_price_id);
}

namespace {

bool sj_products(od::array a, std::vector<np::Product>& out) {
    out.clear();
    for (auto element : a) {
        od::object o;
        // emplace_back runs only once the element has proved to be an object, so a number in the
        // array adds no empty product.
        if (element.get_object().get(o) || !sj_product(o, out.emplace_back())) return false;
    }
    return true;
}

}  // namespace

bool SimdjsonMetadataPeer::read(std::vector<np::Product>& out) {
    od::document doc;
    if (impl_->parser.iterate(impl_->text).get(doc)) return false;
    od::array a;
    if (doc.get_array().get(a)) return false;
    return sj_products(a, out);
}

bool SimdjsonMetadataPeer::read_ack(std::vector<np::Product>& out) {
    od::document doc;
    if (impl_->parser.iterate(impl_->text).get(doc)) return false;
    od::object o;
    if (doc.get_object().get(o)) return false;
    bool ok = false;
    // Stops on an unreadable ok and on ok = false alike, before out is touched; only a positive
    // answer has its data read.
    if (o["ok"].get_bool().get(ok) || !ok) return false;
    od::array a;
    if (o["data"].get_array().get(a)) return false;
    return sj_products(a, out);
}

}  // namespace bench
