// The depth commands a page calls: "md_dom_acquire_source", "md_dom_reconcile_source" and
// "md_dom_release_source", answered as the price commands are, over the depth subscriptions; and
// "md_dom_snapshot" ("contractId", looked up exactly as given): the contract's book, bids from the
// highest price down and offers from the lowest up, or null when it has none.
#pragma once

#include <optional>
#include <string>

#include "dtos/marketdata_dtos/marketdata_dto.hpp"
#include "ozmira_shared/nats/nats_payload/market_depth.hpp"
#include "ozmira_shared/result.hpp"
#include "platform/shell/app_handle.hpp"

namespace ozmira_halvo::api::marketdata_api {

ozmira_shared::Result<std::string> md_dom_acquire_source(
    const platform::shell::AppHandle& app, dtos::marketdata_dtos::MarketDataSourceIdDto dto);
ozmira_shared::Result<std::string> md_dom_reconcile_source(
    const platform::shell::AppHandle& app, dtos::marketdata_dtos::MarketDataSourceReconcileDto dto);
ozmira_shared::Result<std::string> md_dom_release_source(
    const platform::shell::AppHandle& app, dtos::marketdata_dtos::MarketDataSourceReleaseDto dto);

std::optional<ozmira_shared::nats::nats_payload::MarketDataDomPrice> md_dom_snapshot(
    const platform::shell::AppHandle& app, std::string contract_id);

}  // namespace ozmira_halvo::api::marketdata_api
