/*
 * Turns one depth message into the canonical depth event and hands it on as text. Both public
 * overloads run the same template, and the overloads of `decode_dom` pick the decoder, so all
 * later steps are shared. These go in a fixed order: count, log the early ones, map, stamp the
 * times, write, publish. The counter reached through the context is the only state this code
 * changes between messages.
 */
#include "adapters/vkm/api/marketdata/market_data_dom.hpp"

#include <vector>

#include "adapters/vkm/dtos/decoding/payload_decoding.hpp"
#include "infra/time/unix_time.hpp"
#include "ozmira_shared/codec/api.hpp"
#include "ozmira_shared/error/error_handler.hpp"
#include "ozmira_shared/utils/logging.hpp"

namespace tessaro::adapters::vkm::api::marketdata::market_data_dom {

namespace {

namespace codec = ozmira_shared::codec;
namespace logging = ozmira_shared::utils::logging;
using dtos::marketdata::market_data_dom_dto::VkmDomLevel;
using ozmira_shared::nats::nats_payload::MarketDataDomLevel;

constexpr std::string_view kMarketDataDomLog =
    "tessaro::adapters::vkm::api::marketdata::market_data_dom";
constexpr std::uint64_t kEarlyDomSnapshotsLogged = 10;

// The braces fill each level by position, `v` first and then `p`, so their order must follow the
// fields of `MarketDataDomLevel`. A level with no `v` and a `p` of 101.5 becomes {0, 101.5}.
std::vector<MarketDataDomLevel> canonical_dom_levels(std::vector<VkmDomLevel>& levels) {
    std::vector<MarketDataDomLevel> out;
    out.reserve(levels.size());
    for (const VkmDomLevel& level : levels)
        out.push_back({level.v.value_or(0), level.p.value_or(0.0)});
    return out;
}

// Keeps a missing identifier apart from a real 0 in the log: 42 gives "Some(42)", an absent one
// "None".
std::string dom_optional_id_text(const std::optional<std::uint64_t>& id) {
    return id ? "Some(" + std::to_string(*id) + ")" : std::string("None");
}

}  // namespace

MarketDataDomPrice map_vkm_market_data_dom(
    dtos::marketdata::market_data_dom_dto::VkmMarketDataDomPrice dom) {
    MarketDataDomPrice out;
    out.contract_id = std::move(dom.contract_id);
    out.bid_dom = canonical_dom_levels(dom.bid_dom);
    out.offer_dom = canonical_dom_levels(dom.offer_dom);
    // From here on an absent identifier and a 0 look the same, which is why the early log line
    // reads the decoded message and not this event.
    out.last_incremental_price_id = dom.last_incremental_price_id.value_or(0);
    out.incremental_price_id = dom.incremental_price_id.value_or(0);
    return out;
}

namespace {

// The decoding entry point of each kind of message.
auto decode_dom(const ozmira_shared::codec::Value& message) {
    return dtos::decoding::payload_decoding::decode_vkm_market_data_dom(message, "VKM0002");
}
auto decode_dom(dtos::decoding::vkm_frame::VkmFrame& frame) {
    return dtos::decoding::payload_decoding::decode_vkm_frame_market_data_dom(frame, "VKM0002");
}

// One message, parsed or a frame.
template <class Message>
Result<void, ozmira_shared::error::ApiError> handle_dom_message(
    const VkmMarketDataDomContext& context, Message& message) {
    auto decoded = decode_dom(message);
    if (!decoded) return Err(std::move(decoded).error());
    // `fetch_add` returns the count before this message, so concurrent messages each get their own
    // number; relaxed order is enough because no other data depends on it. The tenth message sees
    // 9 and is logged as index 10, the eleventh sees 10 and is not.
    const std::uint64_t before = context.snapshots->decoded.fetch_add(1, std::memory_order_relaxed);
    if (before < kEarlyDomSnapshotsLogged &&
        logging::log_enabled(logging::Level::Info, kMarketDataDomLog)) {
        // Must be built before the mapping below, which moves the decoded message away.
        const std::vector<logging::LogField> fields{
            {"snapshot_index", std::to_string(before + 1)},
            {"contract_id", decoded->contract_id},
            {"last_incremental_price_id", dom_optional_id_text(decoded->last_incremental_price_id)},
            {"incremental_price_id", dom_optional_id_text(decoded->incremental_price_id)}};
        logging::log_event(logging::Level::Info, kMarketDataDomLog,
                           "VKM DOM: early snapshot received", fields);
    }
    MarketDataDomPrice dom = map_vkm_market_data_dom(std::move(*decoded));
    // Fills the receipt time only when the event has none, and does so after decoding.
    if (!dom.latency.vkm_received_ms)
        dom.latency.vkm_received_ms = ::tessaro::infra::time::now_unix_ms();
    // Part of the written text, so it is taken before writing and covers neither the writing nor
    // the hand-over.
    dom.latency.sent_to_nats_ms = ::tessaro::infra::time::now_unix_ms();
    std::string written;
    // A starting capacity, not a limit: a deeper book makes the string grow.
    written.reserve(128);
    if (auto ok = codec::write_text(written, dom); !ok)
        return Err(
            ozmira_shared::error::api_error_from_code("VKM0003").with_message(ok.error().text()));
    if (auto published = context.publish(context.subject, written); !published) {
        if (logging::log_enabled(logging::Level::Warn, kMarketDataDomLog)) {
            const std::vector<logging::LogField> fields{{"error", published.error()}};
            logging::log_event(logging::Level::Warn, kMarketDataDomLog,
                               "failed to publish VKM market data DOM tick", fields);
        }
    }
    return Ok;
}

}  // namespace

Result<void, ozmira_shared::error::ApiError> handle_vkm_market_data_dom(
    const VkmMarketDataDomContext& context, const ozmira_shared::codec::Value& message) {
    return handle_dom_message(context, message);
}

Result<void, ozmira_shared::error::ApiError> handle_vkm_market_data_dom(
    const VkmMarketDataDomContext& context, dtos::decoding::vkm_frame::VkmFrame& frame) {
    return handle_dom_message(context, frame);
}

}  // namespace tessaro::adapters::vkm::api::marketdata::market_data_dom
