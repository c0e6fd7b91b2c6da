// The account summary's application for its tests: the lifecycle, the session (signed in), the
// connection records and their revisions, the account registry and the summary on one transition
// gate, and an event bus that records every summary push and can refuse or hold one.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "outbound_events/app_event_bus.hpp"
#include "ozmira_shared/codec/api.hpp"
#include "platform/shell/app_handle.hpp"
#include "services/application_services/app_lifecycle_coordinator.hpp"
#include "services/broker_connection_services/adapter_connection_coordinator.hpp"
#include "services/trading_account_services/account_summary_service.hpp"
#include "state/auth_state/session_state.hpp"
#include "state/broker_connection_state/adapter_connection_state.hpp"
#include "state/broker_connection_state/broker_connection_state.hpp"
#include "state/trading_account_state/account_registry_state.hpp"
#include "state/trading_account_state/account_summary_state.hpp"

namespace ozmira_halvo::account_summary_test {

using domain::broker_connection_dm::TessaroKind;
using ozmira_shared::dtos::accounts::AccountSummarySnapshot;
using state::trading_account_state::AccountOwnerKey;

// Every "account-summary-update" the windows were sent, in order. A refused push is not recorded;
// a held one waits in the sink (on the pushing thread) until released.
class SummaryPushes {
public:
    // Stands in for the windows: an empty result means the push was taken, an error that it was
    // refused. Events of another topic are accepted and leave no trace. The order is refusal,
    // hold, decoding, so a refused push neither waits nor shows up in `holding_`.
    outbound_events::AppEventBus::EmitResult on_event(std::string_view topic,
                                                      std::string_view json) {
        if (topic != "trade:accounts") return {};
        std::unique_lock lock(mutex_);
        if (refuse_ > 0) {
            --refuse_;
            return ozmira_shared::Err(std::string("the windows are gone"));
        }
        // Counted and announced before the wait, since `wait_held` looks for a count above zero. A
        // push that is not held goes through the same count without giving up the mutex, so no
        // other thread sees it as held.
        ++holding_;
        changed_.notify_all();
        // The wait gives up the mutex, which lets `hold(false)`, `wait_held` and `pushed` run
        // while the push is stopped here.
        changed_.wait(lock, [&] { return !hold_; });
        --holding_;
        auto value = ozmira_shared::codec::parse_value(json);
        EXPECT_TRUE(value) << json;
        // The summary lies under `snapshot` in the event. It is decoded back into its type so that
        // tests compare rows and revisions rather than text; if that fails, the EXPECT reports it
        // and nothing is recorded.
        const auto* snapshot = value ? value->find("snapshot") : nullptr;
        EXPECT_NE(snapshot, nullptr) << json;
        if (snapshot != nullptr) {
            auto read = ozmira_shared::codec::read_text<AccountSummarySnapshot>(
                ozmira_shared::codec::value_text(*snapshot));
            EXPECT_TRUE(read) << json;
            if (read) pushed_.push_back(std::move(*read));
        }
        changed_.notify_all();
        // Copied under the lock and called without it, so the callback may use this object again,
        // for example `pushed()`, without locking the same mutex twice.
        auto after = after_push;
        lock.unlock();
        if (after) after();
        return {};
    }

    // Runs on the pushing thread after each recorded push (set before the pushes start).
    std::function<void()> after_push;

    // Sets the number of refusals still to come rather than adding to it: after `refuse_next(2)`
    // and one refused push, `refuse_next(1)` leaves one, not two.
    void refuse_next(int count) {
        std::lock_guard lock(mutex_);
        refuse_ = count;
    }
    // With `true`, pushes that arrive from now on stop in the sink. With `false`, the notification
    // wakes the waiting ones, which see the flag cleared and go on to be recorded.
    void hold(bool on) {
        std::lock_guard lock(mutex_);
        hold_ = on;
        changed_.notify_all();
    }
    // Whether a push waits in the sink within `limit`.
    bool wait_held(std::chrono::milliseconds limit = std::chrono::seconds(30)) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, limit, [&] { return holding_ > 0; });
    }
    // Hands out a copy, so a test can go through the pushes while another thread is still adding
    // to them.
    std::vector<AccountSummarySnapshot> pushed() const {
        std::lock_guard lock(mutex_);
        return pushed_;
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<AccountSummarySnapshot> pushed_;
    int refuse_ = 0;
    bool hold_ = false;
    // Pushes that have arrived and have not yet passed the hold.
    int holding_ = 0;
};

// The states are registered with the application, where the services find them through the handle,
// and also kept here for the tests to change directly. Members are initialised in the order they
// are declared: `lifecycle` comes first because it supplies `gate`, and the session, records,
// accounts and summary are all built on that one gate.
struct SummaryStates {
    SummaryStates(platform::shell::AppHandle handle, const boost::asio::any_io_executor& executor)
        : app(std::move(handle)) {
        app.manage(lifecycle);
        app.manage(session);
        app.manage(records);
        // Made in the body because it needs the executor, which the member initialisers cannot
        // see; it has to exist before it is registered below.
        revisions = services::broker_connection_services::new_adapter_connection_queue(
            executor,
            {std::make_shared<services::broker_connection_services::NoConnectionServices>(),
             std::make_shared<services::broker_connection_services::AdapterListenerRegistry>()});
        app.manage(revisions);
        app.manage(accounts);
        app.manage(summary);
        // The lambda captures the shared pointer by value, so the sink lives as long as the bus,
        // even if the bus outlives this struct. The first argument of an event is ignored.
        app.manage(std::make_shared<outbound_events::AppEventBus>(
            [pushes = pushes](const std::optional<std::string>&, std::string_view event,
                              std::string_view json) { return pushes->on_event(event, json); }));
    }

    // The EXPECT reports a sign-in that the session refuses. A test that signs in a second time
    // ends the first session beforehand and may pass another token.
    void sign_in(const std::string& token = "app-token") {
        EXPECT_TRUE(session->try_begin({"alice", token, {}}));
    }

    // A connection record (enabled and connected unless said otherwise) whose broker user
    // "trader" lists `ids` in the registry.
    void add_connection(const std::string& id, TessaroKind kind, std::vector<std::string> ids,
                        bool connected = true, const std::string& name = "") {
        domain::broker_connection_dm::BrokerConnectionRecord record;
        record.connection_id = id;
        record.adapter_kind = kind;
        record.display_name = name.empty() ? id : name;
        record.broker_username = "trader";
        // One flag decides both fields: `connected = false` gives a disabled record that is merely
        // configured, and its accounts then appear as "disconnected" in the table.
        record.enabled = connected;
        record.status = connected
                            ? domain::broker_connection_dm::BrokerConnectionStatus::connected
                            : domain::broker_connection_dm::BrokerConnectionStatus::configured;
        records->upsert(record);
        list(id, kind, std::move(ids));
    }
    // Replaces the whole list of one owner: after {"T1"}, a call with {"T1", "T2"} leaves two
    // accounts. The kind and id are part of the owner key, so a later call must repeat those of
    // `add_connection` to reach the same list.
    void list(const std::string& id, TessaroKind kind, std::vector<std::string> ids) {
        accounts->trading_account_replace_all(
            {AccountOwnerKey::Source::session, kind, id, "trader"}, ids);
    }

    platform::shell::AppHandle app;
    std::shared_ptr<services::application_services::AppLifecycleCoordinator> lifecycle =
        std::make_shared<services::application_services::AppLifecycleCoordinator>();
    std::shared_ptr<state::TransitionGate> gate = lifecycle->transition_gate();
    std::shared_ptr<state::auth_state::SessionState> session =
        std::make_shared<state::auth_state::SessionState>(gate);
    std::shared_ptr<state::broker_connection_state::BrokerConnectionState> records =
        std::make_shared<state::broker_connection_state::BrokerConnectionState>(gate);
    std::shared_ptr<state::broker_connection_state::AdapterConnectionState> revisions;
    std::shared_ptr<state::trading_account_state::TradingAccountState> accounts =
        std::make_shared<state::trading_account_state::TradingAccountState>(gate);
    std::shared_ptr<state::trading_account_state::AccountSummaryState> summary =
        std::make_shared<state::trading_account_state::AccountSummaryState>(gate);
    std::shared_ptr<SummaryPushes> pushes = std::make_shared<SummaryPushes>();
    // Carried from one cycle to the next, which is how a streak of failures is told from a new
    // one.
    services::trading_account_services::FailingAccountConnections failing;
};

// A table's rows as "<connection> <account> <currency or -> <status> <balance or ->", the
// connection id replaced by its label in `labels` (ids are unique per run).
inline std::vector<std::string> row_lines(
    const AccountSummarySnapshot& snapshot,
    const std::vector<std::pair<std::string, std::string>>& labels = {}) {
    std::vector<std::string> lines;
    for (const auto& row : snapshot.rows) {
        std::string connection = row.connection_id;
        for (const auto& [id, label] : labels)
            if (id == connection) connection = label;
        const auto& a = row.account;
        std::string balance = "-";
        // The cast drops the fraction, so 7.9 is shown as 7; an account without a balance keeps
        // the "-".
        if (a.values.balance) balance = std::to_string(static_cast<long long>(*a.values.balance));
        lines.push_back(connection + " " + a.account_id + " " + a.currency.value_or("-") + " " +
                        std::string(ozmira_shared::codec::wire_name_of(a.status)) + " " + balance);
    }
    return lines;
}

// A worker's reply record: `balance` ready in `currency` (none: no currency).
inline std::string account_record_json(const std::string& account,
                                       std::optional<std::string> currency, double balance,
                                       bool removed = false) {
    // The text is joined without escaping, so the account and currency must not hold quotes or
    // backslashes. `std::to_string` writes six decimals: a balance of 100 becomes 100.000000,
    // which reads back as the same number.
    return R"({"account_id":")" + account + R"(","currency":)" +
           (currency ? "\"" + *currency + "\"" : std::string("null")) + R"(,"values":{"balance":)" +
           std::to_string(balance) +
           R"(},"status":"ready","received_at_ms":1700000000000.0,"removed":)" +
           (removed ? "true" : "false") + "}";
}
// Takes records already written as JSON and puts a comma before each one but the first; an empty
// list gives an empty `records` array.
inline std::string account_reply_json(const std::vector<std::string>& records) {
    std::string text = R"({"session_id":"s1","records":[)";
    for (std::size_t i = 0; i < records.size(); ++i) text += (i ? "," : "") + records[i];
    return text + "]}";
}

}  // namespace ozmira_halvo::account_summary_test
