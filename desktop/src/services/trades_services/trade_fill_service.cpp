#include "services/trades_services/trade_fill_service.hpp"

#include <array>
#include <set>
#include <string_view>
#include <utility>

#include "dtos/broker_connection_dtos/adapter_management_dto.hpp"
#include "outbound_events/app_event_bus.hpp"
#include "ozmira_shared/codec/api.hpp"
#include "ozmira_shared/utils/logging.hpp"
#include "state/trades_state/trade_fill_identity.hpp"
#include "state/trades_state/trader_position_state.hpp"

namespace ozmira_halvo::services::trades_services {

namespace {

namespace logging = ozmira_shared::utils::logging;
namespace np = ozmira_shared::nats::nats_payload;
using state::trades_state::TradeFillIngest;

constexpr const char* kTradeFillServiceLog =
    "ozmira_halvo::services::trades_services::trade_fill_service";

std::string fill_log_text(const std::optional<std::string>& text) {
    return text ? *text : std::string("None");
}

std::string fill_log_number(const std::optional<double>& number) {
    return number ? fmt::format("{}", *number) : std::string("None");
}

void log_fill_outcome(std::string_view message,
                      const state::trades_state::TradeFillWithSeq& entry) {
    if (!logging::log_enabled(logging::Level::Debug, kTradeFillServiceLog)) return;
    const std::array<logging::LogField, 5> fields{{
        {"seq", std::to_string(entry.seq)},
        {"fill_id", fill_log_text(entry.fill.fill_id)},
        {"broker_fill_id", fill_log_text(entry.fill.broker_fill_id)},
        {"broker_order_id", fill_log_text(entry.fill.broker_order_id)},
        {"contract_id", entry.fill.contract_id},
    }};
    logging::log_event(logging::Level::Debug, kTradeFillServiceLog, message, fields);
}

}  // namespace

TradeFillIngest ingest_trade_fill(const platform::shell::AppHandle& app, np::TradeFill fill) {
    if (logging::log_enabled(logging::Level::Trace, kTradeFillServiceLog)) {
        const std::array<logging::LogField, 6> fields{{
            {"fill_id", fill_log_text(fill.fill_id)},
            {"broker_fill_id", fill_log_text(fill.broker_fill_id)},
            {"broker_order_id", fill_log_text(fill.broker_order_id)},
            {"contract_id", fill.contract_id},
            {"price", fill_log_number(fill.price)},
            {"qty", std::to_string(fill.qty)},
        }};
        logging::log_event(logging::Level::Trace, kTradeFillServiceLog,
                           "TradeFillService ingest received fill", fields);
    }
    // Without an id a fill cannot be told from another equal one: each delivery is a fill.
    if (logging::log_enabled(logging::Level::Debug, kTradeFillServiceLog) &&
        !state::trades_state::trade_fill_identity_key(fill))
        OZ_LOG_DEBUG(kTradeFillServiceLog,
                     "TradeFillService ingest keeps a fill without identity as a new fill "
                     "(contract_id={}, broker_fill_id={})",
                     fill.contract_id, fill_log_text(fill.broker_fill_id));

    auto store = app.try_state<state::trades_state::TradeFillState>();
    if (!store) return {};
    auto outcome = state::trades_state::trade_fill_state_ingest(*store, std::move(fill));
    switch (outcome.kind) {
        case TradeFillIngest::Kind::new_fill:
            log_fill_outcome("TradeFillService ingest appended fill", *outcome.fill);
            break;
        case TradeFillIngest::Kind::normalization:
            log_fill_outcome("TradeFillService ingest normalized fill", *outcome.fill);
            break;
        case TradeFillIngest::Kind::ignored:
        case TradeFillIngest::Kind::error:
            OZ_LOG_TRACE(kTradeFillServiceLog, "TradeFillService ingest ignored fill");
            break;
    }
    return outcome;
}

void clear_connection_fills_and_positions(const platform::shell::AppHandle& app,
                                          const std::string& connection_id) {
    if (auto fills = app.try_state<state::trades_state::TradeFillState>())
        state::trades_state::trade_fill_state_clear_connection(*fills, connection_id);
    if (auto positions = app.try_state<state::trades_state::TraderPositionState>())
        (void)state::trades_state::trader_positions_remove_for_owner(*positions, connection_id);
    const auto payload = ozmira_shared::codec::write_text(connection_id);
    if (payload)
        outbound_events::emit_app_event(
            app, dtos::broker_connection_dtos::adapter_trade_records_cleared_event, *payload);
}

void clear_all_fills_and_positions(const platform::shell::AppHandle& app) {
    std::set<std::string> connections;
    if (auto fills = app.try_state<state::trades_state::TradeFillState>())
        for (auto& id : fills->connections_with_fills()) connections.insert(std::move(id));
    if (auto positions = app.try_state<state::trades_state::TraderPositionState>())
        for (auto& id : positions->connections_with_positions()) connections.insert(std::move(id));
    for (const auto& id : connections) clear_connection_fills_and_positions(app, id);
}

}  // namespace ozmira_halvo::services::trades_services
