// A worker's depth ticks on their way to the page: each is applied to its contract's book while
// some source wants the contract's depth, and the whole book is pushed on "trade:md:dom".
#pragma once

#include <string_view>

#include "ozmira_shared/nats/nats_payload/market_depth.hpp"
#include "platform/shell/app_handle.hpp"

namespace ozmira_halvo::services::marketdata_services {

// Stamps the tick's `backend_received_ms`, then, when the depth subscriptions want its contract,
// applies it and pushes the contract's whole book. A tick nobody wants is dropped, and the
// contract's book with it.
void apply_dom_tick(const platform::shell::AppHandle& app,
                    ozmira_shared::nats::nats_payload::MarketDataDomPrice tick);

// One depth tick of a worker session: while a session is signed in, the own catalogue's contracts
// that this connection serves depth for get it first; then the tick itself goes on under the
// worker's contract id (`apply_dom_tick`).
void apply_adapter_dom_tick(const platform::shell::AppHandle& app, std::string_view adapter_kind,
                            std::string_view connection_id,
                            ozmira_shared::nats::nats_payload::MarketDataDomPrice tick);

}  // namespace ozmira_halvo::services::marketdata_services
