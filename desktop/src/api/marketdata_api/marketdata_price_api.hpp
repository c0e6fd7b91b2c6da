// The price commands a page calls: "md_acquire_source" (argument "dto", a source identity)
// answers the source's new generation as decimal text; "md_reconcile_source" (the source's whole
// wanted set at a generation and revision) and "md_release_source" answer "success", a stale
// generation or revision included. The snapshots a panel opens with: "md_price_decimals_snapshot"
// (contract id to decimals, for the contracts whose decimals are known),
// "md_chart_history_snapshot" ("contractId"; it starts charting the contract) and
// "md_chart_bar_snapshot" ("contractId", "interval"; it never starts charting). Blank ids answer
// empty lists; ids are trimmed.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "dtos/marketdata_dtos/marketdata_dto.hpp"
#include "ozmira_shared/result.hpp"
#include "platform/shell/app_handle.hpp"

namespace ozmira_halvo::api::marketdata_api {

// What a reconcile or release command of either domain answers: "success" once its part is
// done, else the failure.
ozmira_shared::Result<std::string> source_command_answer(ozmira_shared::Result<void> done);

ozmira_shared::Result<std::string> md_acquire_source(
    const platform::shell::AppHandle& app, dtos::marketdata_dtos::MarketDataSourceIdDto dto);
ozmira_shared::Result<std::string> md_reconcile_source(
    const platform::shell::AppHandle& app, dtos::marketdata_dtos::MarketDataSourceReconcileDto dto);
ozmira_shared::Result<std::string> md_release_source(
    const platform::shell::AppHandle& app, dtos::marketdata_dtos::MarketDataSourceReleaseDto dto);

std::map<std::string, std::uint8_t> md_price_decimals_snapshot(
    const platform::shell::AppHandle& app);
std::vector<dtos::marketdata_dtos::MarketDataChartHistoryPointDto> md_chart_history_snapshot(
    const platform::shell::AppHandle& app, std::string contract_id);
std::vector<dtos::marketdata_dtos::MarketDataChartBarDto> md_chart_bar_snapshot(
    const platform::shell::AppHandle& app, std::string contract_id,
    dtos::marketdata_dtos::MarketDataChartBarIntervalDto interval);

}  // namespace ozmira_halvo::api::marketdata_api
