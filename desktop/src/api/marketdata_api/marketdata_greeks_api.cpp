/*
 * Runs the Greeks commands in two steps: obtain a revision for the source, then hand it to the
 * service together with the work. Nothing is kept here between calls, as every call takes its own
 * revision. `succeeded` turns the service's empty success into the text a page receives.
 */
#include "api/marketdata_api/marketdata_greeks_api.hpp"

#include "services/marketdata_services/marketdata_greeks_service.hpp"

namespace ozmira_halvo::api::marketdata_api {

namespace md = state::marketdata_state;
namespace mds = services::marketdata_services;

namespace {

// What the three commands answer when every step succeeded.
ozmira_shared::Result<std::string> succeeded(ozmira_shared::Result<void> done) {
    // The error is moved out whole, so the page sees the failing step's own code.
    if (!done) return ozmira_shared::Err(std::move(done).error());
    return std::string("success");
}

}  // namespace

ozmira_shared::Result<std::string> md_greeks_subscribe_symbols(
    const platform::shell::AppHandle& app, dtos::marketdata_dtos::MarketDataSubRequestDto dto) {
    auto lease = md::market_data_source_revision(app, dto.source);
    if (!lease) return ozmira_shared::Err(std::move(lease).error());
    return succeeded(mds::greeks_subscribe_symbols(app, dto.source, *lease, dto.symbols));
}

ozmira_shared::Result<std::string> md_greeks_unsubscribe_symbols(
    const platform::shell::AppHandle& app, dtos::marketdata_dtos::MarketDataSubRequestDto dto) {
    // A removal needs a new revision too: an older subscribe of this source still under way then
    // fails instead of adding the symbols back.
    auto lease = md::market_data_source_revision(app, dto.source);
    if (!lease) return ozmira_shared::Err(std::move(lease).error());
    return succeeded(mds::greeks_unsubscribe_symbols(app, dto.source, *lease, dto.symbols));
}

ozmira_shared::Result<std::string> md_greeks_set_visibility(
    const platform::shell::AppHandle& app, dtos::marketdata_dtos::MarketDataSourceIdDto dto,
    bool visible) {
    // Here `dto` is itself the source identity, not a request that holds one in `dto.source`.
    auto lease = md::market_data_source_revision(app, dto);
    if (!lease) return ozmira_shared::Err(std::move(lease).error());
    return succeeded(mds::greeks_set_visibility(app, dto, *lease, visible));
}

}  // namespace ozmira_halvo::api::marketdata_api
