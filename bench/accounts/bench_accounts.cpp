// One account summary cycle beside its bare peer in the same run. Run by hand:
// build/<dir>/bench/accounts/bench_accounts
//
// - SummaryCycle: run_account_summary_cycle over 20 connected connections of 50 accounts each, a
//   real nats-server and 20 fake workers answering at once with a 50-record snapshot: the start
//   under the gate, the 20 requests at once, the decoding, the rows and the apply (the table is
//   unchanged after the first cycle, so nothing is pushed: the steady state).
// - BareRequests20: the C client on a connection of its own sends the same 20 empty requests at
//   once (one reply subscription, 20 publishes, one flush) and takes the 20 replies.
// Goal: the cycle within 1.5x of the bare requests (p50 of each reported as counters, us).
#include <benchmark/benchmark.h>
#include <nats/nats.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "adapters/worker_supervisor.hpp"
#include "fake_worker.hpp"
#include "outbound_events/app_event_bus.hpp"
#include "ozmira_shared/async/runtime.hpp"
#include "ozmira_shared/nats/nats_client.hpp"
#include "ozmira_shared/testing/nats_test_server.hpp"
#include "platform/shell/app_handle.hpp"
#include "services/application_services/app_lifecycle_coordinator.hpp"
#include "services/broker_connection_services/adapter_connection_coordinator.hpp"
#include "services/trading_account_services/account_summary_service.hpp"
#include "state/auth_state/session_state.hpp"
#include "state/broker_connection_state/adapter_connection_state.hpp"
#include "state/broker_connection_state/broker_connection_state.hpp"
#include "state/trading_account_state/account_registry_state.hpp"
#include "state/trading_account_state/account_summary_state.hpp"

namespace {

namespace svc = ozmira_halvo::services::trading_account_services;
namespace st = ozmira_halvo::state;
using ozmira_halvo::infra::adapters::BrokerWorkerSupervisor;
using ozmira_halvo::infra::adapters::TessaroKind;

// Both counts shape the replies, the registered accounts and the final table check, which expects
// 20 * 50 = 1000 rows.
constexpr int kConnections = 20;
constexpr int kAccountsEach = 50;

// The process id keeps the ids of two runs on one machine apart: process 4242 gives connection 7
// the id "acct-bench-4242-7".
std::string bench_connection(int i) {
    return "acct-bench-" + std::to_string(::getpid()) + "-" + std::to_string(i);
}

// Builds the JSON snapshot one fake worker sends back. Connection 3 gets accounts "C3-0" to
// "C3-49", the same ids the constructor registers for it, so the two places must change together.
// The values are constants, which is what leaves the table unchanged from the second cycle on.
std::string bench_reply(int connection) {
    std::string text = R"({"session_id":"s","records":[)";
    for (int a = 0; a < kAccountsEach; ++a) {
        if (a > 0) text += ",";
        text += R"({"account_id":"C)" + std::to_string(connection) + "-" + std::to_string(a) +
                R"(","currency":"USD","values":{"balance":1000.5,"equity":990.25,"cash":10.0,)"
                R"("used_margin":5.5,"unrealized_pl":-2.25,"commission":0.5},"status":"ready",)"
                R"("received_at_ms":1700000000000.0,"removed":false})";
    }
    return text + "]}";
}

// Everything both benchmarks need, built once. The constructor returns early when a step fails and
// leaves `ready` false; the object still counts as constructed, so the destructor runs and has to
// cope with members that were never filled.
struct AccountsBench {
    AccountsBench() {
        // A plain pointer to a member of this struct: the core does not own the runtime, so the
        // runtime has to outlive it.
        core->runtime = &runtime;
        auto started = ozmira_shared::testing::NatsTestServer::start();
        if (!started) return;
        server = std::move(*started);
        app.manage(ozmira_shared::nats::nats_client::NatsConnectionManager::new_disconnected(
            server->client_settings()));
        app.manage(lifecycle);
        app.manage(session);
        app.manage(records);
        app.manage(ozmira_halvo::services::broker_connection_services::new_adapter_connection_queue(
            runtime.executor(),
            {std::make_shared<
                 ozmira_halvo::services::broker_connection_services::NoConnectionServices>(),
             std::make_shared<
                 ozmira_halvo::services::broker_connection_services::AdapterListenerRegistry>()}));
        app.manage(accounts);
        app.manage(summary);
        // The sink drops each event, so nothing beyond the bus itself is measured if one is sent.
        app.manage(std::make_shared<ozmira_halvo::outbound_events::AppEventBus>(
            [](const std::optional<std::string>&, std::string_view, std::string_view) {}));
        (void)session->try_begin({"bench", "bench-token", {}});

        supervisor = std::make_shared<BrokerWorkerSupervisor>(
            ozmira_halvo::infra::adapters::BrokerWorkerSupervisorOptions{
                workers.program_folders()});
        for (int i = 0; i < kConnections; ++i) {
            const auto id = bench_connection(i);
            ozmira_halvo::test_support::FakeWorkerScript script;
            script.quiet = true;
            // The reply text is built here, once, so that composing 50 records is not part of a
            // timed round.
            script.rules.push_back(
                {"account.snapshot.req", {ozmira_halvo::test_support::reply_step(bench_reply(i))}});
            workers.script("vkm", id, script);
            // Workers started before a failure here are left to the destructor.
            if (!supervisor->spawn_worker(TessaroKind::vkm, id,
                                          {server->url(), server->password()}))
                return;
            // The record is written as connected straight into the state, without a request to the
            // connection queue.
            ozmira_halvo::domain::broker_connection_dm::BrokerConnectionRecord record;
            record.connection_id = id;
            record.adapter_kind = TessaroKind::vkm;
            record.display_name = "Bench " + std::to_string(i);
            record.broker_username = "trader";
            record.enabled = true;
            record.status =
                ozmira_halvo::domain::broker_connection_dm::BrokerConnectionStatus::connected;
            records->upsert(record);
            // These ids have to match those in `bench_reply(i)`.
            std::vector<std::string> ids;
            for (int a = 0; a < kAccountsEach; ++a)
                ids.push_back("C" + std::to_string(i) + "-" + std::to_string(a));
            accounts->trading_account_replace_all(
                {st::trading_account_state::AccountOwnerKey::Source::session, TessaroKind::vkm, id,
                 "trader"},
                ids);
            // One subject per connection, in the same order; `bare_round` sends one request for
            // each entry.
            subjects.push_back("broker.vkm." + id + ".account.snapshot.req");
        }
        // The order matters: `workers_answer` sends over the connection that `connect_bare` opens,
        // and is not called if that failed.
        ready = connect_bare() && workers_answer();
    }
    // Takes things down from the outside in: the bare subscription before its connection, then the
    // supervisor, then the runtime, and the managed states after the runtime has shut down. The
    // server and the worker folder are members, so they are still there while this body runs.
    ~AccountsBench() {
        if (bare_inbox != nullptr) natsSubscription_Destroy(bare_inbox);
        if (bare != nullptr) {
            natsConnection_Close(bare);
            natsConnection_Destroy(bare);
        }
        supervisor.reset();
        runtime.shutdown();
        core->states.clear();
    }

    // Opens the peer's own connection with the server's local user. The client library copies the
    // options while connecting, so they are destroyed on success and failure alike. If only the
    // subscription fails, `bare` stays open and the destructor closes it.
    bool connect_bare() {
        natsOptions* options = nullptr;
        natsOptions_Create(&options);
        natsOptions_SetURL(options, server->url().c_str());
        natsOptions_SetUserInfo(
            options, std::string(ozmira_shared::nats::nats_client::kLocalNatsUser).c_str(),
            server->password().c_str());
        // Without this the client may leave a publish in its buffer for its flusher thread, and
        // that wait would count against the bare round.
        natsOptions_SetSendAsap(options, true);
        // The wildcard lets one subscription collect the replies to "_BARE.acct.0" up to
        // "_BARE.acct.19".
        const bool ok = natsConnection_Connect(&bare, options) == NATS_OK &&
                        natsConnection_SubscribeSync(&bare_inbox, bare, "_BARE.acct.>") == NATS_OK;
        natsOptions_Destroy(options);
        return ok;
    }

    // The 20 requests at once through the bare client; the replies' total size.
    std::size_t bare_round() {
        // All requests go out before the first reply is read, so the workers answer side by side;
        // waiting after each publish would measure 20 round trips in a row.
        for (std::size_t i = 0; i < subjects.size(); ++i) {
            const std::string reply = "_BARE.acct." + std::to_string(i);
            if (natsConnection_PublishRequest(bare, subjects[i].c_str(), reply.c_str(), nullptr,
                                              0) != NATS_OK)
                return 0;
        }
        std::size_t bytes = 0;
        for (std::size_t i = 0; i < subjects.size(); ++i) {
            natsMsg* message = nullptr;
            // The 2 s limit applies to each reply, not to the round. Replies are taken in whatever
            // order they arrive and only counted, and 0 is the result for a failed round.
            if (natsSubscription_NextMsg(&message, bare_inbox, 2'000) != NATS_OK) return 0;
            bytes += static_cast<std::size_t>(natsMsg_GetDataLength(message));
            natsMsg_Destroy(message);
        }
        return bytes;
    }

    // Every worker has subscribed once a bare round comes back whole.
    bool workers_answer() {
        // The 20 ms pauses alone give the workers 1,500 * 20 ms = 30 s to start.
        for (int attempt = 0; attempt < 1'500; ++attempt) {
            if (bare_round() > 0) return true;
            // A round cut short leaves late replies behind: drop them before the next.
            natsMsg* late = nullptr;
            // Stops once 50 ms pass without a message. As `bare_round` only counts replies, a
            // leftover one would stand in for a worker that has not answered yet.
            while (natsSubscription_NextMsg(&late, bare_inbox, 50) == NATS_OK)
                natsMsg_Destroy(late);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }

    // Declared first so that it is destroyed last, after the members that use it.
    ozmira_shared::async::Runtime runtime{{.worker_threads = 2, .blocking_threads = 2}};
    std::shared_ptr<ozmira_halvo::platform::shell::AppCore> core =
        std::make_shared<ozmira_halvo::platform::shell::AppCore>();
    ozmira_halvo::platform::shell::AppHandle app{core};
    std::shared_ptr<ozmira_halvo::services::application_services::AppLifecycleCoordinator>
        lifecycle = std::make_shared<
            ozmira_halvo::services::application_services::AppLifecycleCoordinator>();
    // This state and the three below share the gate of `lifecycle`, which must therefore be
    // declared before them.
    std::shared_ptr<st::auth_state::SessionState> session =
        std::make_shared<st::auth_state::SessionState>(lifecycle->transition_gate());
    std::shared_ptr<st::broker_connection_state::BrokerConnectionState> records =
        std::make_shared<st::broker_connection_state::BrokerConnectionState>(
            lifecycle->transition_gate());
    std::shared_ptr<st::trading_account_state::TradingAccountState> accounts =
        std::make_shared<st::trading_account_state::TradingAccountState>(
            lifecycle->transition_gate());
    std::shared_ptr<st::trading_account_state::AccountSummaryState> summary =
        std::make_shared<st::trading_account_state::AccountSummaryState>(
            lifecycle->transition_gate());
    std::unique_ptr<ozmira_shared::testing::NatsTestServer> server;
    ozmira_halvo::test_support::FakeWorkerFolder workers;
    std::shared_ptr<BrokerWorkerSupervisor> supervisor;
    std::vector<std::string> subjects;
    natsConnection* bare = nullptr;
    natsSubscription* bare_inbox = nullptr;
    bool ready = false;
};

// The static is built on the first call and shared by both benchmarks, so they run against the
// same server and workers, and the library's repeated calls to a benchmark function do not start
// them again.
AccountsBench& accounts_bench() {
    static AccountsBench bench;
    return bench;
}

// Sorts the samples in place and reads by position: 200 samples give index 100 for the p50 and 198
// for the p99, a single sample gives index 0 for both.
void report_p50(benchmark::State& state, std::vector<double>& micros) {
    if (micros.empty()) return;
    std::sort(micros.begin(), micros.end());
    state.counters["p50_us"] = micros[micros.size() / 2];
    state.counters["p99_us"] = micros[std::min(micros.size() - 1, micros.size() * 99 / 100)];
}

void BM_SummaryCycle(benchmark::State& state) {
    auto& bench = accounts_bench();
    if (!bench.ready) {
        state.SkipWithError("no nats-server or fake workers");
        return;
    }
    // Lives across the iterations, so the cycles share one record of failing connections.
    svc::FailingAccountConnections failing;
    std::vector<double> micros;
    for (auto _ : state) {
        // Timed by hand as well, because the library reports a mean and the percentiles need each
        // sample.
        const auto start = std::chrono::steady_clock::now();
        auto ran = bench.runtime.block_on(svc::run_account_summary_cycle(bench.app, failing));
        micros.push_back(
            std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start)
                .count());
        // A cycle can return a result and still have noted a failing connection; either one ends
        // the run.
        if (!ran || !failing.empty()) {
            state.SkipWithError("a worker did not answer");
            break;
        }
    }
    // Checks that the answers really reached the table, which the cycle's result alone does not
    // show.
    const auto rows = bench.summary->snapshot().rows.size();
    if (rows != static_cast<std::size_t>(kConnections * kAccountsEach))
        state.SkipWithError("the table is not whole");
    state.counters["rows"] = static_cast<double>(rows);
    report_p50(state, micros);
}

void BM_BareRequests20(benchmark::State& state) {
    auto& bench = accounts_bench();
    if (!bench.ready) {
        state.SkipWithError("no nats-server or fake workers");
        return;
    }
    std::vector<double> micros;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const auto bytes = bench.bare_round();
        micros.push_back(
            std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start)
                .count());
        // Checked after the sample is taken, so the check is outside the measured time.
        if (bytes == 0) {
            state.SkipWithError("a bare request failed");
            break;
        }
    }
    report_p50(state, micros);
}

// Wall time is used because much of the work happens on other threads and in other processes,
// which the benchmark thread's CPU time would miss. Two seconds at least give the percentiles more
// samples.
BENCHMARK(BM_SummaryCycle)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_BareRequests20)->UseRealTime()->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
