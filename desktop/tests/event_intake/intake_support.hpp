// A signed-in application with one VKM connection whose (fake) worker runs, a real NATS server, a
// recorder in place of the web views, and a publisher that sends on the worker's subjects as the
// worker does. The session listener under test subscribes through the application's own client.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "../adapter_drivers/driver_support.hpp"
#include "adapters/vkm/driver.hpp"
#include "market_data_cache_states.hpp"
#include "outbound_events/app_event_bus.hpp"
#include "outbound_events/broker_session_listener.hpp"
#include "ozmira_shared/codec/api.hpp"
#include "ozmira_shared/codec/value.hpp"
#include "platform/shell/page_messages.hpp"
#include "services/marketdata_services/greeks_work_queue.hpp"
#include "state/auth_state/session_state.hpp"
#include "state/broker_state/broker_metadata_state.hpp"
#include "state/broker_state/contract_metadata_state.hpp"
#include "state/broker_state/market_data_dom_book_state.hpp"
#include "state/broker_state/market_data_price_cache.hpp"
#include "state/marketdata_state/market_data_dom_state.hpp"
#include "state/marketdata_state/market_data_greeks_state.hpp"
#include "state/orders_state/order_state.hpp"
#include "state/trades_state/trade_fill_state.hpp"
#include "state/trades_state/trader_position_state.hpp"

namespace ozmira_halvo::test_support {

// What reached the web views: (topic, JSON text), in order. Refuses a topic the shell would, and
// the topics a test names in `refused` (a window that cannot take the push), recording nothing.
struct PushRecorder {
    std::mutex mutex;
    std::vector<std::pair<std::string, std::string>> pushes;
    std::vector<std::string> refused;

    std::shared_ptr<outbound_events::AppEventBus> bus(std::shared_ptr<PushRecorder> self) {
        return std::make_shared<outbound_events::AppEventBus>(
            [self](const std::optional<std::string>&, std::string_view event,
                   std::string_view json) -> outbound_events::AppEventBus::EmitResult {
                if (auto named = platform::shell::check_event_name(event); !named) return named;
                std::lock_guard lock(self->mutex);
                for (const auto& topic : self->refused)
                    if (topic == event) return ozmira_shared::Err(std::string("window gone"));
                self->pushes.emplace_back(std::string(event), std::string(json));
                return {};
            });
    }
    std::vector<std::pair<std::string, std::string>> snapshot() {
        std::lock_guard lock(mutex);
        return pushes;
    }
    // One member of a push, at any depth of its JSON: `name` holding exactly `value`; with no
    // name, the push's whole value (a null payload, a bare string). A push is matched by what it
    // says, never by a piece of its text: a fill id "T1" is also a piece of a publication time
    // such as "2026-01-05T10:00:00+08:00".
    struct Member {
        std::string name;
        ozmira_shared::codec::Value value;
    };
    // The pushes on `topic` holding `member`, once at least `count` are there (or the deadline
    // passed: then what there is).
    std::vector<std::string> wait_for(const std::string& topic, const Member& member,
                                      std::size_t count = 1,
                                      std::chrono::milliseconds limit = std::chrono::seconds(20)) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        for (;;) {
            auto found = matching(topic, member);
            if (found.size() >= count || std::chrono::steady_clock::now() >= deadline) return found;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    std::size_t count(const std::string& topic, const Member& member) {
        return matching(topic, member).size();
    }
    // Every push on `topic`, whatever it holds.
    std::size_t count(const std::string& topic) {
        std::size_t n = 0;
        for (const auto& [t, json] : snapshot()) n += t == topic ? 1 : 0;
        return n;
    }

private:
    static bool holds(const ozmira_shared::codec::Value& tree, const Member& member) {
        if (tree.is_array()) {
            for (const auto& item : tree.as_array())
                if (holds(item, member)) return true;
        } else if (tree.is_object()) {
            for (const auto& [name, value] : tree.as_object())
                if ((name == member.name && value == member.value) || holds(value, member))
                    return true;
        }
        return false;
    }
    std::vector<std::string> matching(const std::string& topic, const Member& member) {
        std::vector<std::string> found;
        for (const auto& [t, json] : snapshot()) {
            if (t != topic) continue;
            const auto tree = ozmira_shared::codec::parse_value(json);
            if (!tree) continue;
            if (member.name.empty() ? *tree == member.value : holds(*tree, member))
                found.push_back(json);
        }
        return found;
    }
};

// Polls `condition` until it holds or the deadline passes.
inline bool eventually(const std::function<bool()>& condition,
                       std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

struct IntakeApp : DriverApp {
    IntakeApp() : IntakeApp(std::nullopt) {}
    // With the fake worker following `script`.
    explicit IntakeApp(const std::optional<FakeWorkerScript>& script) {
        if (!ready()) return;
        if (script) workers.script("vkm", id, *script);
        session_key = broker.sign_in("alice", "token-1");
        revision = broker.add_connection(id, TessaroKind::vkm);
        configure(id, "vkm");
        test.app.manage(recorder->bus(recorder));
        test.app.manage(orders);
        test.app.manage(fills);
        test.app.manage(positions);
        test.app.manage(depth);
        test.app.manage(books);
        test.app.manage(prices);
        test.app.manage(contracts);
        test.app.manage(products);
        // The sign-in chose this connection as the metadata source.
        products->broker_metadata_set_selected_identity(
            state::broker_state::RouteIdentity{id, "vkm"});
        test.app.manage(greeks);
        test.app.manage(greeks_queue);
        manage_provider_routing_states(test.app);
        auto worker = test.block_on(infra::adapters::vkm::vkm_ensure_worker(test.app, id));
        EXPECT_TRUE(worker) << worker.error().error_msg;
        target = supervisor->find_worker("vkm", id);
        EXPECT_TRUE(target);
        auto client =
            ozmira_shared::nats::nats_client::NatsClient::connect(server->client_settings());
        EXPECT_TRUE(client);
        if (client) publisher.emplace(std::move(*client));
    }

    outbound_events::BrokerSessionRoute route() const {
        outbound_events::BrokerSessionRoute r;
        r.connection_id = id;
        r.adapter_kind = "vkm";
        r.session_key = session_key;
        if (auto owner = state::auth_state::operation_owner_profile(test.app))
            r.owner_profile = *owner;
        r.adapter_revision = revision;
        r.expected_worker = std::make_shared<domain::broker_connection_dm::ExpectedWorker>(
            domain::broker_connection_dm::ExpectedWorker{target});
        return r;
    }
    outbound_events::BrokerSessionSubjects subjects() const {
        return *outbound_events::broker_session_subjects("vkm", id);
    }
    ozmira_shared::Result<void> start(outbound_events::BrokerSessionListenerSet& set,
                                      std::string kind = "vkm") {
        return start_with(set, subjects(), std::move(kind));
    }
    ozmira_shared::Result<void> start_with(outbound_events::BrokerSessionListenerSet& set,
                                           outbound_events::BrokerSessionSubjects with_subjects,
                                           std::string kind = "vkm") {
        return test.block_on(outbound_events::start_broker_session_listener(
            test.app, std::move(kind), std::move(with_subjects), route(), ws_status, set));
    }
    void stop(outbound_events::BrokerSessionListenerSet& set) {
        test.block_on(outbound_events::stop_broker_session_listener(set));
    }

    void publish(outbound_events::SessionStream stream, const std::string& body) {
        const auto all = subjects();
        ASSERT_TRUE(publisher->publish(all[static_cast<std::size_t>(stream)], body));
        ASSERT_TRUE(publisher->flush(std::chrono::seconds(5)));
    }
    template <class T>
    void publish_record(outbound_events::SessionStream stream, const T& record) {
        publish(stream, *ozmira_shared::codec::write_text(record));
    }

    // The subjects the application's client holds on the server now (its monitoring endpoint).
    std::vector<std::string> server_subscriptions() const {
        std::vector<std::string> found;
        auto answer =
            ozmira_shared::testing::http_get(server->endpoints().monitoring_port, "/connz?subs=1");
        if (!answer) return found;
        for (const auto& subject : subjects()) {
            for (std::size_t at = answer->find('"' + subject + '"'); at != std::string::npos;
                 at = answer->find('"' + subject + '"', at + 1))
                found.push_back(subject);
        }
        return found;
    }

    std::string id = unique_id("intake");
    std::string session_key;
    std::uint64_t revision = 0;
    std::optional<ozmira_shared::nats::nats_payload::AuthDisconnectRequest> target;
    std::shared_ptr<PushRecorder> recorder = std::make_shared<PushRecorder>();
    std::shared_ptr<state::orders_state::OrderState> orders =
        std::make_shared<state::orders_state::OrderState>();
    std::shared_ptr<state::trades_state::TradeFillState> fills =
        std::make_shared<state::trades_state::TradeFillState>();
    std::shared_ptr<state::trades_state::TraderPositionState> positions =
        std::make_shared<state::trades_state::TraderPositionState>();
    std::shared_ptr<state::marketdata_state::BrokerWsStatusState> ws_status =
        std::make_shared<state::marketdata_state::BrokerWsStatusState>();
    // Depth ticks reach the page for the contracts these subscriptions want.
    std::shared_ptr<state::marketdata_state::MarketDataDomSubState> depth =
        std::make_shared<state::marketdata_state::MarketDataDomSubState>();
    std::shared_ptr<state::broker_state::MarketDataDomBookState> books =
        std::make_shared<state::broker_state::MarketDataDomBookState>();
    // Prices go through the price cache (tick sizes from the contract metadata) to the page, and
    // to the Greeks work queue for the contracts these subscriptions want.
    std::shared_ptr<state::broker_state::MarketDataPriceCache> prices =
        std::make_shared<state::broker_state::MarketDataPriceCache>();
    std::shared_ptr<state::broker_state::ContractMetadataState> contracts =
        std::make_shared<state::broker_state::ContractMetadataState>();
    std::shared_ptr<state::broker_state::BrokerMetadataState> products =
        std::make_shared<state::broker_state::BrokerMetadataState>();
    std::shared_ptr<state::marketdata_state::MarketDataGreeksSubState> greeks =
        std::make_shared<state::marketdata_state::MarketDataGreeksSubState>();
    std::shared_ptr<services::marketdata_services::GreeksWorkQueueState> greeks_queue =
        std::make_shared<services::marketdata_services::GreeksWorkQueueState>(
            services::marketdata_services::GreeksWorkQueueConfig{});
    std::optional<ozmira_shared::nats::nats_client::NatsClient> publisher;
    std::optional<std::uint64_t> logout_token;
};

}  // namespace ozmira_halvo::test_support
