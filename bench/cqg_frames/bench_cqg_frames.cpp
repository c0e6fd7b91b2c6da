// A CQG market-data frame of 20 entries (20 resolved contracts, each with its best bid and ask and
// a depth level on either side) from the CQG simulator's websocket on loopback, read by the
// worker's websocket client and taken through the session's frame steps (decode, the session's
// caches, the server-message handler, the session's market-data publishers: 20 price and 20 depth
// records) to nats-server, frames paced at a fixed rate (5,000/s unless told).
//
// Same run, the floor: a bare Beast websocket read of the same frames, each followed by the C
// client publishing the 40 payloads the worker published for one frame, on the same server. The
// rounds alternate the two, so a drift of the machine's speed falls on both alike.
//
// A frame's time runs from the completion of its read to the last publication handed to the NATS
// client. Also counted per frame: the exceptions thrown and the wake-ups (voluntary context
// switches) of this process's threads other than the simulator's and the pacer's.
//
// Prints p50 and p99 in microseconds for both and the ratios. Goals: within 2x of the floor; no
// exception; at most 1.5 wake-ups per frame.
#include <nats/nats.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "adapters/cqg/services/session/cqg_session_loop.hpp"
#include "bare_nats_client.hpp"
#include "batch_samples.hpp"
#include "cqg_sim.hpp"
#include "infra/transport/ws_client.hpp"
#include "local_c_client.hpp"
#include "ozmira_shared/async/async.hpp"
#include "ozmira_shared/nats/nats_client.hpp"
#include "ozmira_shared/testing/nats_test_server.hpp"
#include "process_counters.hpp"
#include "state/accounts/account_state.hpp"
#include "state/accounts/cqg_account_feed.hpp"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace async = ozmira_shared::async;
namespace session = tessaro::adapters::cqg::services::session;
namespace webapi = tessaro::adapters::cqg::webapi;
namespace sim = ozmira_sim::cqg;
using ozmira_shared::testing::NatsTestServer;
using Clock = std::chrono::steady_clock;

// Sets the size of a frame and of the capture in main alike: each entry gives one price and one
// depth message, so one frame makes 2 x 20 = 40 payloads.
constexpr std::uint32_t kEntries = 20;
// Ids run from 1001 to 1020. market_frame and resolved_caches both count from here and must agree,
// or a frame would name contracts the caches do not hold.
constexpr std::uint32_t kFirstContract = 1001;

// Exits without unwinding the stack, so no destructor of a local runs: a failure inside a read
// loop does not wait for the pacer to push its remaining frames.
[[noreturn]] void fail(const std::string& what) {
    std::fprintf(stderr, "bench_cqg_frames: %s\n", what.c_str());
    std::exit(1);
}

// The kernel's thread id, the kind of key the thread-switch maps use; a std::thread::id could not
// be looked up in them.
long this_thread_id() {
    return static_cast<long>(::syscall(SYS_gettid));
}

// The session's base time, as a logon result gives it; quote times count from it.
constexpr std::int64_t kBaseTimeMs = 1'798'545'600'000;

// The volume goes in twice, as the scaled integer and as the significand of the decimal field, so
// both forms agree whichever one is read.
webapi::Quote quote(std::uint32_t type, std::int64_t price, std::int64_t volume,
                    std::int64_t time_ms) {
    webapi::Quote q;
    q.type = type;
    q.quote_utc_time = time_ms;
    q.scaled_price = price;
    q.scaled_volume = static_cast<std::uint64_t>(volume);
    q.volume.emplace().significand = volume;
    return q;
}

// One update per contract: best bid and ask, a depth level each side.
webapi::ServerMsg market_frame(std::int64_t step) {
    webapi::ServerMsg m;
    for (std::uint32_t i = 0; i < kEntries; ++i) {
        webapi::RealTimeMarketData& data = m.real_time_market_data.emplace_back();
        data.contract_id = kFirstContract + i;
        // The price cycles through seven values, so a frame's prices always differ from those of
        // the frame before. At step 9 it is 20000 + 2 = 20002: the quotes of types 1 and 3 carry
        // 20002, those of types 2 and 4 carry 20003.
        const std::int64_t price = 20000 + (step % 7);
        data.quotes = {quote(1, price, 3, step), quote(2, price + 1, 4, step),
                       quote(3, price, 3, step), quote(4, price + 1, 4, step)};
    }
    return m;
}

// Stands in for contract resolution: every id that market_frame uses is entered beforehand. For i
// = 3 that is id 1004 with the names "CME\E3\202603" and "F.US.E3H26".
session::CqgSessionCaches resolved_caches() {
    session::CqgSessionCaches caches;
    for (std::uint32_t i = 0; i < kEntries; ++i) {
        const std::uint32_t id = kFirstContract + i;
        caches.contracts.contracts_by_id[id] = {"CME\\E" + std::to_string(i) + "\\202603",
                                                "F.US.E" + std::to_string(i) + "H26",
                                                "",
                                                0.25,
                                                0.25,
                                                id,
                                                2};
    }
    return caches;
}

// The caller owns the connection; main destroys it after the last round.
natsConnection* connect_c_client(const ozmira_shared::testing::NatsTestServer& server) {
    return bench_support::connect_local_c_client(server, "bench_cqg_frames");
}

// Pushes `frames` frames to every open connection of the simulator, one per `spacing`.
class Pacer {
public:
    // The thread keeps a reference to the simulator, which must outlive this object. The
    // constructor returns only once the thread has stored its id, so tid() is never 0 for a caller
    // that wants to leave this thread out of the count.
    Pacer(sim::CqgSim& server, int frames, std::chrono::nanoseconds spacing) {
        thread_ = std::thread([this, &server, frames, spacing] {
            tid_.store(this_thread_id());
            auto due = Clock::now();
            for (int i = 0; i < frames; ++i) {
                // Deadlines are absolute, so a late push does not shift the later ones. At 200 us
                // spacing, if frame 3 (due at 600 us) leaves at 1,100 us, frames 4 and 5 (due at
                // 800 and 1,000) follow at once and frame 6 waits for 1,200.
                std::this_thread::sleep_until(due);
                server.push({{sim::SimSend{market_frame(i)}}});
                due += spacing;
            }
        });
        while (tid_.load() == 0) std::this_thread::yield();
    }
    // Blocks until all the frames have been pushed, so no push from one phase can reach the
    // connection of the next.
    ~Pacer() { thread_.join(); }
    long tid() const { return tid_.load(); }

private:
    // Declared before the thread, and 0 means "not started yet", which no running thread has as
    // its id.
    std::atomic<long> tid_{0};
    std::thread thread_;
};

// One phase's result: a time for each frame, but wake-ups and exceptions as totals for the whole
// phase, which main sums over the rounds.
struct Phase {
    std::vector<double> ns;
    std::uint64_t wakeups = 0;
    std::uint64_t thrown = 0;
};

// The voluntary switches of the threads not in `skip`, between two readings.
std::uint64_t switches_outside(const std::map<long, ozmira_bench::ThreadSwitches>& before,
                               const std::map<long, ozmira_bench::ThreadSwitches>& after,
                               const std::vector<long>& skip) {
    std::uint64_t sum = 0;
    // Walks the later reading, so a thread that started in between counts from zero and one that
    // has gone is left out. With {10: 5} before and {10: 9, 11: 3} after, the sum is 4 + 3 = 7. An
    // id in `skip` that no longer appears does no harm.
    for (const auto& [tid, now] : after) {
        if (std::find(skip.begin(), skip.end(), tid) != skip.end()) continue;
        const auto was = before.find(tid);
        sum += now.voluntary - (was == before.end() ? 0 : was->second.voluntary);
    }
    return sum;
}

// Refers to objects that main owns and must keep alive. A copy is cheap and shares the same client
// and simulator, which the capture in main uses to run with a different frame count. `one_frame`
// has to be filled before run_floor, which publishes whatever it holds.
struct Bench {
    NatsTestServer& nats_server;
    ozmira_shared::nats::nats_client::NatsClient& client;
    natsConnection* c_client;
    sim::CqgSim& server;
    std::vector<long> sim_threads;
    const ozmira_shared::nats::BrokerSubjectScope& scope;
    int frames;
    std::chrono::nanoseconds spacing;
    std::vector<std::pair<std::string, std::string>> one_frame;  // (subject, payload) published

    // Opens its own connection, reads exactly as many frames as the pacer pushes and times the
    // frame steps alone. Caches, publishers, feed and store are new in each call, so every round
    // starts from the same state.
    Phase run_worker() {
        Phase phase;
        phase.ns.reserve(static_cast<std::size_t>(frames));
        async::Runtime rt{async::RuntimeOptions{0, 1, {}, {}}};
        auto ran = rt.block_on(async::co_invoke([&]() -> asio::awaitable<void> {
            auto opened =
                co_await tessaro::infra::transport::ws_client::connect_ws_client(server.url());
            if (!opened) fail("worker connect: " + opened.error());
            auto& connection = **opened;
            session::CqgSessionCaches caches = resolved_caches();
            const session::CqgSessionSubjects subjects = session::build_cqg_session_subjects(scope);
            async::SteadyClock steady;
            tessaro::state::accounts::account_state::AccountStateStore store{steady};
            tessaro::state::accounts::cqg_account_feed::CqgAccountFeed feed;
            session::CqgSessionPublishers publishers;
            session::CqgSessionRecord record{connection.sink(),
                                             "cqg-bench",
                                             "bench",
                                             kBaseTimeMs,
                                             async::SystemWallClock::instance(),
                                             &client,
                                             subjects,
                                             caches,
                                             publishers,
                                             feed,
                                             store};
            // The pacer pushes only to connections that are open. Without this wait the first
            // frames could go to nobody, and the loop below would then wait for frames that never
            // come.
            if (!server.wait_for_open_connections(1)) fail("no worker connection");
            // Read after connecting and before the pacer starts, so the connection's setup is not
            // charged to the frames.
            const auto before = ozmira_bench::read_thread_switches();
            const std::uint64_t thrown_before = ozmira_thrown_count();
            {
                Pacer pacer(server, frames, spacing);
                for (int i = 0; i < frames; ++i) {
                    auto read = co_await connection.read_frame();
                    // Covers both a failed read and one that ended without a frame; either would
                    // leave fewer samples than `frames`.
                    if (!read || !*read) fail("worker read ended");
                    // The clock starts once the read has completed, so neither the pacing gap nor
                    // the time a frame spent queued behind a slower one enters its sample.
                    const auto start = Clock::now();
                    co_await session::run_cqg_frame_steps(record, (*read)->payload);
                    phase.ns.push_back(
                        std::chrono::duration<double, std::nano>(Clock::now() - start).count());
                }
                // Taken while the pacer is still in scope, so that its id can join the simulator's
                // threads in the skip list.
                const auto after = ozmira_bench::read_thread_switches();
                std::vector<long> skip = sim_threads;
                skip.push_back(pacer.tid());
                phase.wakeups = switches_outside(before, after, skip);
            }
            phase.thrown = ozmira_thrown_count() - thrown_before;
            // Lets the simulator's count of open connections fall to zero, which is awaited below.
            // A connection left over would also receive the frames pushed in the next phase.
            connection.sink().close();
        }));
        if (!ran) fail("worker runtime failed");
        if (!server.wait_for_open_connections(0)) fail("worker connection still open");
        return phase;
    }

    // Mirrors run_worker in pacing, readings and connection waits, so that the two differ only in
    // the reader and in the work inside the timed part.
    Phase run_floor() {
        Phase phase;
        phase.ns.reserve(static_cast<std::size_t>(frames));
        // Never run: every call below is blocking, and the resolver and the socket need the
        // context only for construction.
        asio::io_context io;
        asio::ip::tcp::resolver resolver(io);
        beast::websocket::stream<asio::ip::tcp::socket> ws(io);
        asio::connect(ws.next_layer(),
                      resolver.resolve("127.0.0.1", std::to_string(server.port())));
        ws.handshake("127.0.0.1:" + std::to_string(server.port()), "/");
        if (!server.wait_for_open_connections(1)) fail("no floor connection");
        beast::flat_buffer buffer;
        const auto before = ozmira_bench::read_thread_switches();
        const std::uint64_t thrown_before = ozmira_thrown_count();
        {
            Pacer pacer(server, frames, spacing);
            for (int i = 0; i < frames; ++i) {
                // A Beast read appends to the buffer, so without this it would grow by one frame
                // each time round; clearing keeps the memory already allocated.
                buffer.clear();
                ws.read(buffer);
                const auto start = Clock::now();
                // The payloads are the ones captured from the worker's first frame, the same for
                // each frame here. Nothing is flushed inside the timed part, so the sample ends
                // when the last payload has been handed to the client library.
                for (const auto& [subject, payload] : one_frame) {
                    natsConnection_Publish(c_client, subject.c_str(), payload.data(),
                                           static_cast<int>(payload.size()));
                }
                phase.ns.push_back(
                    std::chrono::duration<double, std::nano>(Clock::now() - start).count());
            }
            const auto after = ozmira_bench::read_thread_switches();
            std::vector<long> skip = sim_threads;
            skip.push_back(pacer.tid());
            phase.wakeups = switches_outside(before, after, skip);
        }
        phase.thrown = ozmira_thrown_count() - thrown_before;
        beast::error_code ignored;
        // Closes the TCP socket directly, with no websocket closing handshake; the wait below
        // confirms that the simulator has dropped the connection.
        ws.next_layer().close(ignored);
        if (!server.wait_for_open_connections(0)) fail("floor connection still open");
        return phase;
    }
};

}  // namespace

int main(int argc, char** argv) {
    const int rate = argc > 1 ? std::atoi(argv[1]) : 5000;
    const int frames = argc > 2 ? std::atoi(argv[2]) : 5000;
    const int rounds = argc > 3 ? std::atoi(argv[3]) : 5;
    // atoi gives 0 for text that is not a number, so such an argument is refused here too. It also
    // keeps the rate from being a zero divisor below.
    if (rate <= 0 || frames <= 0 || rounds <= 0)
        fail("usage: [frames_per_second] [frames] [rounds]");

    auto started = NatsTestServer::start();
    if (!started) fail("nats-server: " + started.error());
    NatsTestServer& nats_server = **started;
    auto client =
        ozmira_shared::nats::nats_client::NatsClient::connect(nats_server.client_settings());
    if (!client) fail("client: " + client.error().text);
    natsConnection* c_client = connect_c_client(nats_server);
    auto scope = ozmira_shared::nats::broker_subject_scope("ozmira", "cqg", "bench");
    if (!scope) fail("scope");

    // The simulator's threads are found by difference: those present after its construction but
    // not before. The NATS clients must therefore be connected earlier, or their threads would be
    // taken for the simulator's and left out of the wake-ups.
    const auto before_sim = ozmira_bench::read_thread_switches();
    sim::SimOptions options;
    // The floor's reader is a plain TCP websocket, so the simulator must not expect TLS.
    options.tls = false;
    sim::CqgSim server(sim::SimScenario{}, options);
    std::vector<long> sim_threads;
    for (const auto& [tid, counts] : ozmira_bench::read_thread_switches())
        if (!before_sim.contains(tid)) sim_threads.push_back(tid);

    // Spacing is in whole nanoseconds: 5,000 frames a second gives 1,000,000,000 / 5,000 = 200,000
    // ns.
    Bench bench{nats_server, *client, c_client, server,
                sim_threads, *scope,  frames,   std::chrono::nanoseconds(1'000'000'000LL / rate),
                {}};

    // What the worker publishes for one frame, captured once: the floor publishes the same.
    {
        const auto price = ozmira_shared::nats::mktdata_price_evt_subject(*scope);
        const auto dom = ozmira_shared::nats::mktdata_dom_price_evt_subject(*scope);
        auto prices = client->subscribe(*price);
        auto depth = client->subscribe(*dom);
        // The flush makes sure the server knows both subscriptions before the worker publishes;
        // otherwise the single frame's messages could be missed.
        if (!prices || !depth || !client->flush(std::chrono::seconds(10))) fail("subscribe");
        // A copy with one frame, so that the measured run's frame count stays as it was.
        Bench once = bench;
        once.frames = 1;
        (void)once.run_worker();
        async::Runtime watcher;
        // Takes the 20 price messages first and then the 20 depth messages, which is the order in
        // which the floor will publish them.
        for (auto* sub : {&*prices, &*depth}) {
            for (std::uint32_t i = 0; i < kEntries; ++i) {
                auto message =
                    watcher.block_on(async::timeout(std::chrono::seconds(10), sub->next()));
                // A timeout or an ended subscription stops the run: a short capture would give the
                // floor less to publish and distort the ratio.
                if (!(message && *message && **message)) fail("no capture");
                bench.one_frame.emplace_back((**message)->subject, (**message)->payload);
            }
        }
    }

    // Samples of all rounds are pooled before the percentiles are taken, so by default p50 and p99
    // each rest on 5,000 x 5 = 25,000 frames, not on an average of rounds.
    bench_support::Samples worker;
    bench_support::Samples floor;
    std::uint64_t worker_wakeups = 0, floor_wakeups = 0, worker_thrown = 0, floor_thrown = 0;
    for (int round = 0; round < rounds; ++round) {
        Phase w = bench.run_worker();
        Phase f = bench.run_floor();
        worker.ns.insert(worker.ns.end(), w.ns.begin(), w.ns.end());
        floor.ns.insert(floor.ns.end(), f.ns.begin(), f.ns.end());
        worker_wakeups += w.wakeups;
        floor_wakeups += f.wakeups;
        worker_thrown += w.thrown;
        floor_thrown += f.thrown;
    }
    // The product is formed in double, so large arguments cannot overflow an int. With 25,000
    // frames, 30,000 wake-ups would print as 1.20 a frame.
    const double total = static_cast<double>(frames) * rounds;
    // Samples are in nanoseconds; dividing by 1,000 gives the microseconds printed.
    const double wp50 = worker.percentile(0.50) / 1000.0, wp99 = worker.percentile(0.99) / 1000.0;
    const double fp50 = floor.percentile(0.50) / 1000.0, fp99 = floor.percentile(0.99) / 1000.0;
    std::printf("%d frames/s, %d frames x %d rounds, %u entries a frame (%s)\n", rate, frames,
                rounds, kEntries, ozmira_bench::machine_load().c_str());
    std::printf(
        "frame steps to NATS:    p50 %8.2f us  p99 %8.2f us  wake-ups/frame %.2f  exceptions "
        "%llu\n",
        wp50, wp99, static_cast<double>(worker_wakeups) / total,
        static_cast<unsigned long long>(worker_thrown));
    std::printf(
        "Beast read + C publish: p50 %8.2f us  p99 %8.2f us  wake-ups/frame %.2f  exceptions "
        "%llu\n",
        fp50, fp99, static_cast<double>(floor_wakeups) / total,
        static_cast<unsigned long long>(floor_thrown));
    // The goals are only printed: a run that misses them still returns 0, so a caller has to read
    // the figures. Exceptions above are totals over all rounds, while wake-ups are per frame.
    std::printf(
        "ratio: p50 %.2fx  p99 %.2fx (goal: within 2x; no exception; at most 1.5 wake-ups a "
        "frame)\n",
        wp50 / fp50, wp99 / fp99);
    natsConnection_Destroy(c_client);
    return 0;
}
