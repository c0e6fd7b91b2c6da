// The back end's depth snapshots ("MarketDataDOMPrice") as the canonical depth event on the
// worker's `mktdata-dom.price.evt` subject, handed to the publisher in arrival order. The first
// ten depth messages of the worker's life are logged, whatever their contracts.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "adapters/vkm/api/marketdata/market_data.hpp"
#include "adapters/vkm/dtos/marketdata/market_data_dom_dto.hpp"
#include "ozmira_shared/nats/nats_payload/market_depth.hpp"

namespace tessaro::adapters::vkm::api::marketdata::market_data_dom {

using market_data::PublishEvent;
using ozmira_shared::nats::nats_payload::MarketDataDomPrice;

// The depth messages decoded so far in this worker (never reset); one per worker, kept by the
// worker context.
struct VkmDomSnapshotCounter {
    std::atomic<std::uint64_t> decoded{0};
};

struct VkmMarketDataDomContext {
    PublishEvent publish;
    std::string subject;  // the worker's mktdata-dom.price.evt subject
    std::shared_ptr<VkmDomSnapshotCounter> snapshots = std::make_shared<VkmDomSnapshotCounter>();
};

// One "MarketDataDOMPrice" message. The decoder's VKM0002 (nothing counted or published) or
// VKM0003 for an event that cannot be written; a failed hand-over is logged ("failed to publish
// VKM market data DOM tick") and is not an error.
Result<void, ozmira_shared::error::ApiError> handle_vkm_market_data_dom(
    const VkmMarketDataDomContext& context, const ozmira_shared::codec::Value& message);
// The same for a websocket frame (the snapshot read from its own text when it holds one).
Result<void, ozmira_shared::error::ApiError> handle_vkm_market_data_dom(
    const VkmMarketDataDomContext& context, dtos::decoding::vkm_frame::VkmFrame& frame);

// Levels kept in order, none dropped, merged or sorted; a missing volume or price is 0, missing
// identifiers 0.
MarketDataDomPrice map_vkm_market_data_dom(
    dtos::marketdata::market_data_dom_dto::VkmMarketDataDomPrice dom);

}  // namespace tessaro::adapters::vkm::api::marketdata::market_data_dom
