// A signed-in application with broker connection records, a real NATS server, the program's
// listener sets and account registry, a fill store, and an operation journal whose commands the
// test reads instead of a writer thread. A publisher sends on a connection's subjects as its
// worker would.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "../common/registry_accounts.hpp"
#include "../event_intake/intake_support.hpp"
#include "ozmira_shared/async/queue.hpp"
#include "ozmira_shared/codec/api.hpp"
#include "ozmira_shared/nats/subject.hpp"
#include "state/broker_connection_state/listener_registrations.hpp"
#include "state/orders_state/order_operation_state.hpp"
#include "state/trades_state/trade_fill_state.hpp"
#include "state/trading_account_state/account_registry_state.hpp"

namespace ozmira_halvo::test_support {

using state::broker_connection_state::ListenerKind;
using state::orders_state::JournalCommand;

// What the connection services need beside the driver tests' application: the listener sets, the
// account registry, and an operation journal whose commands the test reads.
struct ConnectionExtras {
    ConnectionExtras(TestApp& test, BrokerApp& broker)
        : records(broker.records),
          accounts(std::make_shared<state::trading_account_state::TradingAccountState>(
              broker.lifecycle->transition_gate())) {
        auto [sender, receiver] =
            ozmira_shared::async::unbounded<state::orders_state::JournalRequest>();
        journal->commands = std::move(sender);
        journal_commands.emplace(std::move(receiver));
        test.app.manage(journal);
        test.app.manage(registrations);
        test.app.manage(accounts);
    }

    // The journal commands queued so far.
    std::vector<JournalCommand> drain_journal() {
        std::vector<JournalCommand> found;
        while (auto request = journal_commands->try_recv())
            found.push_back(std::move(request->command));
        return found;
    }
    // Reads the queued commands until one of type `C` comes; none when the deadline passes first.
    template <class C>
    std::optional<C> wait_journal(std::chrono::milliseconds limit = std::chrono::seconds(20)) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        for (;;) {
            for (auto& command : drain_journal())
                if (auto* found = std::get_if<C>(&command)) return std::move(*found);
            if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }

    // Whether any of the six sets holds the key.
    bool holds_key(const std::string& key) const {
        for (std::size_t kind = 0; kind < state::broker_connection_state::kListenerKinds; ++kind)
            if (registrations->contains(static_cast<ListenerKind>(kind), key)) return true;
        return false;
    }
    // How many listener tasks the connection has registered.
    std::size_t listener_count(const std::string& id) {
        auto tasks = records->take_listeners(id);
        const auto n = tasks.size();
        for (auto& task : tasks) records->register_listeners(id, std::move(task));
        return n;
    }
    std::vector<std::string> registry_accounts(const std::string& id) const {
        return ozmira_halvo::test_support::registry_connection_accounts(*accounts, id);
    }

    std::shared_ptr<state::broker_connection_state::BrokerConnectionState> records;
    std::shared_ptr<state::orders_state::OrderOperationState> journal =
        std::make_shared<state::orders_state::OrderOperationState>();
    std::optional<ozmira_shared::async::Receiver<state::orders_state::JournalRequest>>
        journal_commands;
    std::shared_ptr<state::broker_connection_state::ListenerRegistrations> registrations =
        std::make_shared<state::broker_connection_state::ListenerRegistrations>();
    std::shared_ptr<state::trading_account_state::TradingAccountState> accounts;
};

// The subject of one of a connection's streams.
inline std::string connection_subject(
    TessaroKind kind, const std::string& id,
    ozmira_shared::Result<std::string> (*build)(const ozmira_shared::nats::BrokerSubjectScope&)) {
    auto scope = ozmira_shared::nats::broker_subject_scope(
        "broker", domain::broker_connection_dm::tessaro_kind_name(kind), id);
    return *build(*scope);
}

// A connected VKM connection whose fake worker runs (so that the route checks have a worker to
// compare targets with), and the extras.
struct ListenerApp : IntakeApp, ConnectionExtras {
    ListenerApp() : ConnectionExtras(test, broker) {}

    template <class T>
    void publish_to(const std::string& to, const T& record) {
        ASSERT_TRUE(publisher->publish(to, *ozmira_shared::codec::write_text(record)));
        ASSERT_TRUE(publisher->flush(std::chrono::seconds(5)));
    }
    domain::broker_connection_dm::BrokerConnectionRecord record() const {
        return *broker.records->get(id);
    }
};

// The driver tests' application, signed in, and the extras.
struct RuntimeApp : DriverApp, ConnectionExtras {
    RuntimeApp() : ConnectionExtras(test, broker) {
        if (ready()) session_key = broker.sign_in("alice", "token-1");
    }
    std::string session_key;
};

}  // namespace ozmira_halvo::test_support
