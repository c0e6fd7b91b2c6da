// A worker's depth ticks on their way to the page: each is applied to its contract's book while
// some source wants the contract's depth, and the whole book is pushed on "trade:md:dom".
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "ozmira_shared/nats/nats_payload/market_depth.hpp"
#include "platform/shell/app_handle.hpp"

namespace ozmira_halvo::services::marketdata_services {

// Stamps the tick's `backend_received_ms` with `received_ms` (the wall clock when none is given),
// then, when the depth subscriptions want its contract, applies it and pushes the contract's whole
// book. A tick nobody wants is dropped, and the contract's book with it.
void apply_dom_tick(const platform::shell::AppHandle& app,
                    ozmira_shared::nats::nats_payload::MarketDataDomPrice tick,
                    std::optional<std::uint64_t> received_ms = std::nullopt);

// One depth tick of a worker session: while a session is signed in, the symbols this connection
// serves depth for along the depth route get it first (`product_market_data_apply_dom`), and the
// provider publication is drained; then the tick itself goes on under the worker's contract id
// (`apply_dom_tick`) with the same stamp.
void apply_adapter_dom_tick(const platform::shell::AppHandle& app, std::string_view adapter_kind,
                            std::string_view connection_id,
                            ozmira_shared::nats::nats_payload::MarketDataDomPrice tick);

}  // namespace ozmira_halvo::services::marketdata_services
