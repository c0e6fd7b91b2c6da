/*
 * Passes a page's depth requests to the depth service and turns the results into what the page
 * receives. Acquire answers a generation as text, while reconcile and release share
 * `source_command_answer` with the price commands, so success and failure look alike in both
 * domains. The snapshot bypasses the service and reads the book state straight from the app
 * handle.
 */
#include "api/marketdata_api/marketdata_dom_price_api.hpp"

#include "api/marketdata_api/marketdata_price_api.hpp"
#include "services/marketdata_services/marketdata_dom_price_service.hpp"
#include "state/broker_state/market_data_dom_book_state.hpp"

namespace ozmira_halvo::api::marketdata_api {

namespace dto_ns = dtos::marketdata_dtos;
namespace mds = services::marketdata_services;
using ozmira_shared::Err;
using ozmira_shared::Result;

Result<std::string> md_dom_acquire_source(const platform::shell::AppHandle& app,
                                          dto_ns::MarketDataSourceIdDto dto) {
    auto generation = mds::market_data_acquire_dom_source(app, dto);
    // The service's error is passed on unchanged; on success a generation of 12 is answered as
    // "12".
    if (!generation) return Err(std::move(generation).error());
    return std::to_string(*generation);
}

Result<std::string> md_dom_reconcile_source(const platform::shell::AppHandle& app,
                                            dto_ns::MarketDataSourceReconcileDto dto) {
    return source_command_answer(mds::reconcile_dom_source(app, dto));
}

Result<std::string> md_dom_release_source(const platform::shell::AppHandle& app,
                                          dto_ns::MarketDataSourceReleaseDto dto) {
    return source_command_answer(mds::release_dom_source(app, dto));
}

// There is no `Result` here: a missing book is an empty optional, not a failure.
std::optional<ozmira_shared::nats::nats_payload::MarketDataDomPrice> md_dom_snapshot(
    const platform::shell::AppHandle& app, std::string contract_id) {
    return app.state<state::broker_state::MarketDataDomBookState>()->dom_book_snapshot(contract_id);
}

}  // namespace ozmira_halvo::api::marketdata_api
