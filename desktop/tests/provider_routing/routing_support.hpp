// An application for provider routing: the market-data caches with a recorder in place of the web
// views, the session and the broker connections, the provider and monitor states, on a runtime
// whose wall clock only the test moves (and may set back).
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "../market_data_caches/caches_support.hpp"
#include "market_data_cache_states.hpp"
#include "state/auth_state/session_state.hpp"
#include "state/broker_connection_state/broker_connection_state.hpp"
#include "state/metadata_state/product_market_data_state.hpp"
#include "state/monitoring/monitor_state.hpp"
#include "test_app.hpp"

namespace ozmira_halvo::test_support {

namespace routing_mds = state::metadata_state;
namespace routing_np = ozmira_shared::nats::nats_payload;

inline constexpr std::uint64_t kRoutingStartMs = 1'760'000'000'000;

struct RoutingClock {
    std::shared_ptr<ozmira_shared::async::VirtualClock> steady =
        std::make_shared<ozmira_shared::async::VirtualClock>();
    std::shared_ptr<ozmira_shared::async::VirtualWallClock> wall =
        std::make_shared<ozmira_shared::async::VirtualWallClock>(steady, kRoutingStartMs);
    ozmira_shared::async::RuntimeOptions options() const {
        return {.worker_threads = 2, .blocking_threads = 1, .clock = steady, .wall_clock = wall};
    }
};

struct RoutingApp {
    RoutingApp() {
        app().manage(providers);
        app().manage(monitor);
        manage_provider_routing_states(app());
    }

    platform::shell::AppHandle& app() { return caches.test.app; }

    // A connection that counts for a scope: credentials ready, enabled, connected.
    void connect(const std::string& id, domain::broker_connection_dm::TessaroKind kind =
                                            domain::broker_connection_dm::TessaroKind::vkm) {
        domain::broker_connection_dm::BrokerConnectionRecord record;
        record.connection_id = id;
        record.adapter_kind = kind;
        record.broker_username = "trader";
        record.enabled = true;
        record.credentials_ready = true;
        record.status = domain::broker_connection_dm::BrokerConnectionStatus::connected;
        broker.records->upsert(record);
    }
    void set_status(const std::string& id, domain::broker_connection_dm::BrokerConnectionStatus s) {
        auto record = broker.records->get(id);
        ASSERT_TRUE(record);
        record->status = s;
        broker.records->upsert(*record);
    }

    // Installs `symbols` as fed by the native contract `native` of `connection` for `user`.
    void route(const std::string& user, bool depth, const std::string& connection,
               const std::string& native, const std::set<std::string>& symbols) {
        routing_mds::ProviderRouteIndex index =
            providers->with_read([&](const auto& t) { return t.route(depth).index; });
        index[{"vkm", connection, native}] = symbols;
        const auto revision = routing_mds::product_market_data_current_revision(*providers);
        ASSERT_TRUE(routing_mds::product_market_data_install_route(*providers, user, revision,
                                                                   depth, std::move(index), {}));
    }

    void want_prices(const std::vector<std::string>& keys) {
        CachesApp::want(*caches.price_subscriptions, keys);
    }
    void want_depth(const std::vector<std::string>& keys) {
        CachesApp::want(*caches.depth_subscriptions, keys);
    }

    std::vector<std::pair<std::string, std::string>> pushes() {
        return caches.recorder->snapshot();
    }

    RoutingClock clock;
    CachesApp caches{clock.options()};
    BrokerApp broker{caches.test};
    std::shared_ptr<routing_mds::ProductMarketDataState> providers =
        std::make_shared<routing_mds::ProductMarketDataState>();
    std::shared_ptr<state::monitoring::MonitorState> monitor =
        std::make_shared<state::monitoring::MonitorState>();
};

inline routing_np::MarketDataPriceEnvelope routing_price(std::string contract, double last) {
    routing_np::MarketDataPriceEnvelope e;
    e.price.contract_id = std::move(contract);
    e.price.last_price = last;
    e.price.last_price_available = true;
    return e;
}

inline routing_np::MarketDataDomPrice routing_depth(std::string contract, double bid) {
    routing_np::MarketDataDomPrice d;
    d.contract_id = std::move(contract);
    d.bid_dom = {{5, bid}};
    d.offer_dom = {{5, bid + 1}};
    return d;
}

// A pushed tick's contract id and receive stamp (0 when it has none).
struct PushedTick {
    std::string contract_id;
    std::uint64_t stamp = 0;
    double last = 0;
};

// Reads the first "contract_id", "backend_received_ms" and "last_price" of a push; the tests'
// contract ids need no JSON escapes.
inline PushedTick read_pushed_tick(const std::string& json) {
    PushedTick out;
    std::smatch m;
    if (std::regex_search(json, m, std::regex(R"re("contract_id":"([^"]*)")re")))
        out.contract_id = m[1];
    if (std::regex_search(json, m, std::regex(R"re("backend_received_ms":([0-9]+))re")))
        out.stamp = std::stoull(m[1]);
    if (std::regex_search(json, m, std::regex(R"re("last_price":([-0-9.eE+]+))re")))
        out.last = std::stod(m[1]);
    return out;
}

}  // namespace ozmira_halvo::test_support
