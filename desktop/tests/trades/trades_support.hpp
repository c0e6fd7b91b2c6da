// What the fill and position tests share: fills and position rows built from the few members a
// case names, and an application whose pushes to the windows are recorded.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "../common/test_app.hpp"
#include "outbound_events/app_event_bus.hpp"
#include "ozmira_shared/nats/nats_payload/positions.hpp"
#include "ozmira_shared/nats/nats_payload/trade_fill.hpp"
#include "state/trades_state/trade_fill_state.hpp"
#include "state/trades_state/trader_position_state.hpp"

namespace ozmira_halvo::test_support {

// A keyed fill of connection c1, account ACC1, contract cu 2603 at 101.5, quantity 1.
inline ozmira_shared::nats::nats_payload::TradeFill keyed_fill(std::string fill_id = "42") {
    ozmira_shared::nats::nats_payload::TradeFill fill;
    fill.connection_id = "c1";
    fill.trader_account = "ACC1";
    fill.fill_id = std::move(fill_id);
    fill.contract_id = "SHFE\\cu\\2603";
    fill.qty = 1;
    fill.price = 101.5;
    return fill;
}

inline ozmira_shared::nats::nats_payload::TradeFill on_connection(
    std::string connection, ozmira_shared::nats::nats_payload::TradeFill fill) {
    fill.connection_id = std::move(connection);
    return fill;
}

// A position row of `account` in `contract`.
inline ozmira_shared::nats::nats_payload::TraderAccountPosition position_row(
    std::string account, std::string contract, std::int64_t buys = 1) {
    ozmira_shared::nats::nats_payload::TraderAccountPosition r;
    r.trader_account = std::move(account);
    r.exchange_name = "SHFE";
    r.contract_name = std::move(contract);
    r.contract_date = "2603";
    r.buys = buys;
    r.trade_day = "2026-12-19";
    return r;
}

// An application with the two stores registered and every push to the windows recorded as
// "<event> <json>".
struct TradesApp {
    TradesApp() {
        test.app.manage(fills);
        test.app.manage(positions);
        test.app.manage(std::make_shared<outbound_events::AppEventBus>(
            [this](const std::optional<std::string>&, std::string_view event,
                   std::string_view json) -> outbound_events::AppEventBus::EmitResult {
                std::lock_guard lock(mutex);
                pushes.push_back(std::string(event) + " " + std::string(json));
                return {};
            }));
    }
    std::vector<std::string> pushed() {
        std::lock_guard lock(mutex);
        return pushes;
    }

    std::shared_ptr<state::trades_state::TradeFillState> fills =
        std::make_shared<state::trades_state::TradeFillState>();
    std::shared_ptr<state::trades_state::TraderPositionState> positions =
        std::make_shared<state::trades_state::TraderPositionState>();
    std::mutex mutex;
    std::vector<std::string> pushes;
    TestApp test;
};

}  // namespace ozmira_halvo::test_support
