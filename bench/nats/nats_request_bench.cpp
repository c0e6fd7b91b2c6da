// Round trip of one request and its reply through a local nats-server on loopback, measured
// three ways in the same run:
//   ProjectClient/sequential  - NatsClient::request awaited in a task, one request at a time
//   ProjectClient/pipelined   - 16 requests in flight on the one connection (throughput)
//   CClientBlocking           - the C library's natsConnection_Request on a connection of its own
// The responder answers from its own connection with the payload it got. Latency counters:
// median and p99 of the single round trips, in microseconds.
#include <benchmark/benchmark.h>
#include <nats/nats.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <vector>

#include "ozmira_shared/async/runtime.hpp"
#include "ozmira_shared/nats/nats_client.hpp"
#include "ozmira_shared/testing/fake_responder.hpp"
#include "ozmira_shared/testing/nats_test_server.hpp"

namespace {

using namespace ozmira_shared;
namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;

// The responder subscribes to this subject and all three benchmarks request on it, so the two
// sides must keep using the same one.
constexpr const char* kSubject = "bench.echo";
const std::string kPayload(64, 'x');

// One server and one responder serve every benchmark in the process. Members are destroyed in
// reverse order, so the responder goes before the server it is connected to; keep the server
// declared first.
struct Fixture {
    std::unique_ptr<testing::NatsTestServer> server;
    std::unique_ptr<testing::FakeResponder> responder;

    static Fixture& get() {
        // Built on the first call only, so later benchmarks reuse the running server and its
        // start-up stays out of their loops. A failed start ends the whole process with status 1.
        static Fixture fixture = [] {
            Fixture f;
            auto server = testing::NatsTestServer::start();
            if (!server) {
                std::fprintf(stderr, "cannot start nats-server: %s\n", server.error().c_str());
                std::exit(1);
            }
            // Stored before the responder starts, because the responder's URL and password are
            // read through f.server.
            f.server = std::move(*server);
            auto responder = testing::FakeResponder::start(
                f.server->url(), f.server->password(), kSubject,
                [](const std::string& payload) { return testing::FakeReply{payload}; });
            if (!responder) {
                std::fprintf(stderr, "cannot start the responder: %s\n", responder.error().c_str());
                std::exit(1);
            }
            f.responder = std::move(*responder);
            return f;
        }();
        return fixture;
    }
};

void report_latencies(benchmark::State& state, std::vector<double>& micros) {
    // With no samples, size() - 1 would wrap around and the indexing below would read past the
    // empty vector.
    if (micros.empty()) return;
    // Sorts the caller's vector in place, so the order in which the samples were taken is lost.
    std::sort(micros.begin(), micros.end());
    state.counters["median_us"] = micros[micros.size() / 2];
    // Nearest sample, without interpolation: 1,000 samples give index 990, 10 give index 9, a
    // single one index 0.
    state.counters["p99_us"] = micros[std::min(micros.size() - 1, micros.size() * 99 / 100)];
}

void ProjectClientSequential(benchmark::State& state) {
    auto& fixture = Fixture::get();
    async::Runtime runtime;
    auto client = nats::nats_client::NatsClient::connect(fixture.server->client_settings());
    if (!client) {
        state.SkipWithError(client.error().text.c_str());
        return;
    }
    std::vector<double> micros;
    // Room for 1,048,576 samples up front, so that growing the vector does not disturb the timed
    // loop until that many are taken.
    micros.reserve(1 << 20);
    bool failed = false;
    // The benchmark loop runs inside one task, so each iteration is exactly one awaited request.
    auto done =
        runtime.block_on([](benchmark::State& state, nats::nats_client::NatsClient client,
                            std::vector<double>& micros, bool& failed) -> asio::awaitable<void> {
            for (auto _ : state) {
                const auto start = Clock::now();
                auto reply = co_await client.request(kSubject, kPayload);
                // Recorded before the reply is checked, so a failed request leaves a sample too.
                micros.push_back(
                    std::chrono::duration<double, std::micro>(Clock::now() - start).count());
                if (!reply) {
                    failed = true;
                    break;
                }
            }
        }(state, *client, micros, failed));
    // An empty result means the task itself did not finish properly; the flag means that it ran
    // but a request got no reply.
    if (!done || failed) state.SkipWithError("request failed");
    state.SetItemsProcessed(static_cast<int64_t>(micros.size()));
    report_latencies(state, micros);
}

void ProjectClientPipelined(benchmark::State& state) {
    auto& fixture = Fixture::get();
    async::Runtime runtime;
    auto client = nats::nats_client::NatsClient::connect(fixture.server->client_settings());
    if (!client) {
        state.SkipWithError(client.error().text.c_str());
        return;
    }
    constexpr int kInFlight = 16;
    std::int64_t requests = 0;
    for (auto _ : state) {
        // One iteration: kInFlight requests started together, all awaited.
        auto ok =
            runtime.block_on([](nats::nats_client::NatsClient client) -> asio::awaitable<bool> {
                std::vector<async::TaskHandle<bool>> tasks;
                auto executor = co_await asio::this_coro::executor;
                // All requests are spawned before the first is joined; joining inside this loop
                // would turn the batch into a sequential run.
                for (int i = 0; i < kInFlight; ++i) {
                    // The client comes in as a parameter, which the coroutine frame keeps. A
                    // capture would live in the temporary lambda, gone after this statement while
                    // the task may still be running.
                    tasks.push_back(async::spawn(
                        executor, [](nats::nats_client::NatsClient c) -> asio::awaitable<bool> {
                            auto r = co_await c.request(kSubject, kPayload);
                            co_return static_cast<bool>(r);
                        }(client)));
                }
                bool all = true;
                for (auto& t : tasks) {
                    // Joined before the flag is tested, so every task is awaited even after one
                    // has failed. The result has two layers: whether the join worked, then whether
                    // the request did.
                    auto r = co_await t.join();
                    all = all && r && *r;
                }
                co_return all;
            }(*client));
        if (!ok || !*ok) {
            state.SkipWithError("request failed");
            break;
        }
        // Counts requests of successful batches only: 3 iterations make 48 items, which keeps
        // items per second comparable with the one-at-a-time benchmarks.
        requests += kInFlight;
    }
    state.SetItemsProcessed(requests);
}

void CClientBlocking(benchmark::State& state) {
    auto& fixture = Fixture::get();
    natsOptions* options = nullptr;
    natsOptions_Create(&options);
    natsOptions_SetURL(options, fixture.server->url().c_str());
    natsOptions_SetUserInfo(options, std::string(nats::nats_client::kLocalNatsUser).c_str(),
                            fixture.server->password().c_str());
    natsOptions_SetSendAsap(options, true);  // as the project's client does
    natsConnection* conn = nullptr;
    if (natsConnection_Connect(&conn, options) != NATS_OK) {
        natsOptions_Destroy(options);
        state.SkipWithError("connect failed");
        return;
    }
    std::vector<double> micros;
    micros.reserve(1 << 20);
    for (auto _ : state) {
        natsMsg* reply = nullptr;
        const auto start = Clock::now();
        // The last argument is the timeout in milliseconds, so a lost reply ends the run after 10
        // seconds instead of hanging it.
        const natsStatus s = natsConnection_Request(&reply, conn, kSubject, kPayload.data(),
                                                    static_cast<int>(kPayload.size()), 10'000);
        micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
        if (s != NATS_OK) {
            state.SkipWithError("request failed");
            break;
        }
        // The caller owns the reply and must free it on each pass. This falls outside the latency
        // sample but inside the iteration time that the library reports.
        natsMsg_Destroy(reply);
    }
    state.SetItemsProcessed(static_cast<int64_t>(micros.size()));
    report_latencies(state, micros);
    // Also reached after a failed request, since the loop is left by break and not by return.
    natsConnection_Close(conn);
    natsConnection_Destroy(conn);
    natsOptions_Destroy(options);
}

// Wall-clock time is what counts here: a round trip is mostly waiting and work on other threads,
// which the CPU time of the benchmark thread would miss. Each benchmark runs for at least two
// seconds.
BENCHMARK(ProjectClientSequential)->UseRealTime()->MinTime(2.0);
BENCHMARK(ProjectClientPipelined)->UseRealTime()->MinTime(2.0);
BENCHMARK(CClientBlocking)->UseRealTime()->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
