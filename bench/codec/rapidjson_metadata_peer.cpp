/*
 * Parses a depth update or a product list into a RapidJSON document and copies the wanted members
 * into the shared records. Both read methods go through rj_read, which empties the peer's two
 * allocators, parses the text and hands the root to a lambda while the document is still alive.
 * The lambda looks members up by name and passes them to small typed readers that take a null
 * pointer for a missing member and answer false. The allocators are shared by the reads of one
 * peer, so two reads on the same peer must not overlap. After a false result the output may be
 * partly filled.
 */
#include <rapidjson/document.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "metadata_peers.hpp"

namespace bench {

using RjMetadataDocument =
    rapidjson::GenericDocument<rapidjson::UTF8<>, rapidjson::MemoryPoolAllocator<>,
                               rapidjson::MemoryPoolAllocator<>>;

// Both of the document's allocators on the peer's own chunks, emptied before each read (the
// product list needs some megabytes of values: the pool grows once, then keeps its chunks).
struct RapidjsonMetadataPeer::Impl {
    // The number is the pool's chunk size in bytes, here 1 MiB. Parsed values and copied strings
    // come from this pool, while the one below serves the parser's working stack.
    rapidjson::MemoryPoolAllocator<> value_allocator{1 << 20};
    rapidjson::MemoryPoolAllocator<> parse_allocator{64 * 1024};
};

namespace {

using RjValue = rapidjson::Value;

// o must be an object, which callers check first. The name is wrapped without a copy, and null
// stands for a member that is not there. When a name is repeated, the first one found counts.
const RjValue* rj_member(const RjValue& o, const char* name) {
    const auto it = o.FindMember(rapidjson::StringRef(name, std::strlen(name)));
    return it == o.MemberEnd() ? nullptr : &it->value;
}

bool rj_text(const RjValue* v, std::string& out) {
    if (!v || !v->IsString()) return false;
    out.assign(v->GetString(), v->GetStringLength());
    return true;
}
// GetDouble also converts integers, so a price sent as 100 reads as 100.0.
bool rj_float(const RjValue* v, double& out) {
    if (!v || !v->IsNumber()) return false;
    out = v->GetDouble();
    return true;
}
bool rj_u64(const RjValue* v, std::uint64_t& out) {
    // IsUint64 holds for any non-negative integer that fits, small ones included, so a single test
    // is enough. -1 and 5.0 are refused.
    if (!v || !v->IsUint64()) return false;
    out = v->GetUint64();
    return true;
}

// Clears only after the array test, so a missing list leaves the old levels in place, whereas a
// bad element leaves the new ones read up to it.
bool rj_levels(const RjValue* v, std::vector<np::MarketDataDomLevel>& out) {
    if (!v || !v->IsArray()) return false;
    out.clear();
    out.reserve(v->Size());
    for (const auto& element : v->GetArray()) {
        if (!element.IsObject()) return false;
        auto& level = out.emplace_back();
        if (!rj_u64(rj_member(element, "v"), level.v) ||
            !rj_float(rj_member(element, "p"), level.p))
            return false;
    }
    return true;
}

bool rj_stamps(const RjValue& o, np::PipelineTimestamps& out) {
    // Member pointers let one loop look up, check and store the ten stamps by the same rule.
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
        const RjValue* v = rj_member(o, name);
        // Missing and null both empty the optional, so a reused record carries no stamp over from
        // an earlier message.
        if (!v || v->IsNull()) {
            (out.*member).reset();
            continue;
        }
        std::uint64_t u = 0;
        if (!rj_u64(v, u)) return false;
        out.*member = u;
    }
    return true;
}

bool rj_product(const RjValue& o, np::Product& p) {
    if (!o.IsObject()) return false;
    const RjValue* gtc = rj_member(o, "gtc_enabled");
    const RjValue* type = rj_member(o, "product_type");
    // The pointers gtc and type are tested for null before they are used. IsInt also checks the
    // 32-bit range, so 2147483648 is refused here and GetInt below has a value it can return.
    if (!rj_float(rj_member(o, "contract_multiplier"), p.contract_multiplier) ||
        !rj_text(rj_member(o, "exchange_name"), p.exchange_name) || !gtc || !gtc->IsBool() ||
        !rj_text(rj_member(o, "product_name"), p.product_name) || !type || !type->IsInt() ||
        !rj_float(rj_member(o, "tick_size"), p.tick_size) ||
        !rj_text(rj_member(o, "underlying_product_name"), p.underlying_product_name))
        return false;
    p.gtc_enabled = gtc->GetBool();
    p.product_type = type->GetInt();
    const RjValue* style = rj_member(o, "option_type");
    // The style may be missing or null, but a string outside the three names, or another type,
    // fails the product.
    if (!style || style->IsNull()) {
        p.option_type.reset();
        return true;
    }
    if (!style->IsString()) return false;
    // A view into the document's memory, which is enough for the comparisons; only the enumerator
    // is kept.
    const std::string_view s(style->GetString(), style->GetStringLength());
    if (s == "euro")
        p.option_type = np::OptionStyle::euro;
    else if (s == "ame")
        p.option_type = np::OptionStyle::ame;
    else if (s == "ber")
        p.option_type = np::OptionStyle::ber;
    else
        return false;
    return true;
}

// read is called with the root and its result is returned. It must copy what it wants to keep,
// because the document ends with this call and the next one empties the pools.
template <class Read>
bool rj_read(RapidjsonMetadataPeer::Impl& impl, std::string_view text, Read read) {
    // Emptied before the new document is built on them. Clearing later would take the memory from
    // under values still in use.
    impl.value_allocator.Clear();
    impl.parse_allocator.Clear();
    // The document borrows both allocators and does not free them. The middle argument is the
    // starting capacity of the parse stack in bytes.
    RjMetadataDocument document(&impl.value_allocator, 64 * 1024, &impl.parse_allocator);
    // Passing the length means the text needs no terminating NUL.
    document.Parse(text.data(), text.size());
    if (document.HasParseError()) return false;
    return read(static_cast<const RjValue&>(document));
}

}  // namespace

RapidjsonMetadataPeer::RapidjsonMetadataPeer() : impl_(std::make_unique<Impl>()) {}
// Defined here because unique_ptr needs the complete Impl to delete it, and the header only
// declares that type.
RapidjsonMetadataPeer::~RapidjsonMetadataPeer() = default;

bool RapidjsonMetadataPeer::read(std::string_view text, np::MarketDataDomPrice& out) {
    return rj_read(*impl_, text, [&](const RjValue& o) {
        if (!o.IsObject() || !rj_text(rj_member(o, "contract_id"), out.contract_id)) return false;
        // Cleared first, so a message without a latency member ends with the defaults; one that
        // has it must hold an object, and null fails.
        out.latency = {};
        if (const RjValue* latency = rj_member(o, "latency")) {
            if (!latency->IsObject() || !rj_stamps(*latency, out.latency)) return false;
        }
        return rj_levels(rj_member(o, "bid_dom"), out.bid_dom) &&
               rj_levels(rj_member(o, "offer_dom"), out.offer_dom) &&
               rj_u64(rj_member(o, "last_incremental_price_id"), out.last_incremental_price_id) &&
               rj_u64(rj_member(o, "incremental_price_id"), out.incremental_price_id);
    });
}

bool RapidjsonMetadataPeer::read(std::string_view text, std::vector<np::Product>& out) {
    return rj_read(*impl_, text, [&](const RjValue& a) {
        if (!a.IsArray()) return false;
        out.clear();
        out.reserve(a.Size());
        for (const auto& element : a.GetArray())
            if (!rj_product(element, out.emplace_back())) return false;
        return true;
    });
}

}  // namespace bench
