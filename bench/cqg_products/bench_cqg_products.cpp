// A CQG product preload of 20 roots with 1,000 products each (two reports a root) from the CQG
// simulator's websocket on loopback, read by the worker's websocket client, through the session's
// handling of every message, the products recorded and published in batches of 100 to
// nats-server; timed from the category list request to the final batch handed to the NATS client.
//
// Same run, the floor: a bare Beast websocket client sending the same 21 requests one after
// another and reading the simulator's same reports, without decoding them. The rounds alternate
// the two, so a drift of the machine's speed falls on both alike.
//
// Prints the median and the slowest run in milliseconds for both and the ratio of the medians.
// Goal: within 1.5x of the floor.
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "adapters/cqg/services/metadata/products.hpp"
#include "adapters/cqg/webapi/codec.hpp"
#include "batch_samples.hpp"
#include "cqg_sim.hpp"
#include "infra/transport/ws_client.hpp"
#include "ozmira_shared/async/async.hpp"
#include "ozmira_shared/async/select.hpp"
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
namespace metadata = tessaro::adapters::cqg::services::metadata;
namespace webapi = tessaro::adapters::cqg::webapi;
namespace sim = ozmira_sim::cqg;
using ozmira_shared::testing::NatsTestServer;
using Clock = std::chrono::steady_clock;

constexpr int kRoots = 20;
constexpr int kProductsPerRoot = 1000;
// Used on both sides of the exchange: the simulator splits each root's products into this many
// reports, and the floor reads this many messages after each list request. If the two disagreed,
// the floor would wait for a report that never comes or leave one to be counted as the next
// answer.
constexpr std::size_t kReportsPerRoot = 2;

[[noreturn]] void fail(const std::string& what) {
    std::fprintf(stderr, "bench_cqg_products: %s\n", what.c_str());
    std::exit(1);
}

// The one source of a root's identity. Root 3 is "C3" as the category id, "category:C3" as the
// tree key and "C3" in the list request, so a change here keeps all three in step.
std::string root_id(int root) {
    return "C" + std::to_string(root);
}

// Builds what the simulator serves: one "categories" node listing the 20 roots, and one node a
// root holding its 1,000 symbols.
sim::SimSymbolTree product_tree() {
    sim::SimSymbolTree tree;
    // This reference is still used after more keys are added below, so the tree's container must
    // keep references to its elements valid across insertions.
    sim::SimSymbolNode& categories = tree["categories"];
    for (int root = 0; root < kRoots; ++root) {
        webapi::SymbolCategory& category = categories.categories.emplace_back();
        category.id = root_id(root);
        category.name = "EX" + std::to_string(root);
        category.exchange_id = root + 1;
        category.can_filter = true;
        sim::SimSymbolNode& node = tree["category:" + root_id(root)];
        node.reports = kReportsPerRoot;
        for (int i = 0; i < kProductsPerRoot; ++i) {
            webapi::Symbol& symbol = node.symbols.emplace_back();
            symbol.id = root_id(root) + "-" + std::to_string(i);
            // Names count down while ids count up: in root 0, "C0-0" is P1000 and "C0-999" is P1.
            // Products therefore do not arrive in name order.
            symbol.name = "P" + std::to_string(kProductsPerRoot - i);
            symbol.product_metadata.emplace();
        }
    }
    return tree;
}

// A wall clock that stands still, so nothing derived from the time of day differs between rounds.
class BenchClock final : public async::WallClock {
public:
    std::uint64_t now_unix_ms() const override { return 1'798'545'600'000; }
};

std::string encoded(const webapi::ClientMsg& message) {
    std::vector<std::byte> bytes;
    if (!webapi::encode_cqg_client_msg(message, bytes)) fail("encode");
    // The length is passed explicitly because the encoded bytes may contain zeros, which would end
    // a plain C string early.
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// The preload's 21 requests as they go out.
std::vector<std::string> preload_requests() {
    std::vector<std::string> out;
    webapi::ClientMsg categories;
    webapi::InformationRequest& first = categories.information_requests.emplace_back();
    // Ids run from 100 for the category list to 120 for the last root. The worker's id counter in
    // run_worker starts at 100 too.
    first.id = 100;
    first.symbol_category_list_request.emplace().field_2 = 3;
    out.push_back(encoded(categories));
    for (int root = 0; root < kRoots; ++root) {
        webapi::ClientMsg list;
        webapi::InformationRequest& request = list.information_requests.emplace_back();
        request.id = 101 + static_cast<std::uint32_t>(root);
        webapi::SymbolListRequest& symbols = request.symbol_list_request.emplace();
        symbols.field_1 = {root_id(root)};
        symbols.field_2 = 1;
        out.push_back(encoded(list));
    }
    return out;
}

// Runs either side once against the same simulator. The three references belong to main, which
// must keep their objects alive longer than this one; the requests are encoded once and reused by
// each floor run.
struct Bench {
    ozmira_shared::nats::nats_client::NatsClient& client;
    sim::CqgSim& server;
    const ozmira_shared::nats::BrokerSubjectScope& scope;
    std::vector<std::string> requests;

    // Returns the milliseconds of the preload alone: connecting and building the session record
    // happen before the clock starts. Runtime, caches and account store are made anew in each
    // call, so no round finds the products of the round before.
    double run_worker() {
        double ms = 0;
        async::Runtime rt{async::RuntimeOptions{0, 1, {}, {}}};
        auto ran = rt.block_on(async::co_invoke([&]() -> asio::awaitable<void> {
            const std::string url = server.url();
            auto opened = co_await tessaro::infra::transport::ws_client::connect_ws_client(url);
            if (!opened) fail("worker connect: " + opened.error());
            // Only a reference: the connection stays owned by `opened`, which lives in this
            // coroutine's frame until the pump and the load are done.
            auto& link = **opened;
            session::CqgSessionCaches caches;
            const session::CqgSessionSubjects subjects = session::build_cqg_session_subjects(scope);
            BenchClock wall;
            async::SteadyClock steady;
            tessaro::state::accounts::account_state::AccountStateStore store{steady};
            tessaro::state::accounts::cqg_account_feed::CqgAccountFeed feed;
            session::CqgSessionPublishers publishers;
            session::CqgSessionRecord record{link.sink(), "cqg-bench", "bench",  std::nullopt,
                                             wall,        &client,     subjects, caches,
                                             publishers,  feed,        store};
            std::atomic<std::uint32_t> ids{100};
            // Joins the two coroutines below: the pump fills it from the websocket and the load
            // session takes the reads from the other end.
            auto channel = async::bounded<session::CqgSessionRead>(64);
            // Forwards every read, including the failed or empty one that ends the stream, so the
            // load learns of the end instead of waiting. The sender is taken by value so that the
            // pump's own frame owns it.
            const auto pump =
                [&link](async::Sender<session::CqgSessionRead> tx) -> asio::awaitable<void> {
                for (;;) {
                    session::CqgSessionRead read = co_await link.read_frame();
                    // Worked out before the send, because `read` is moved from on the next line.
                    const bool last = !read || !*read;
                    auto sent = co_await tx.send(std::move(read));
                    if (!sent || last) co_return;
                }
            };
            const auto work = [&]() -> asio::awaitable<void> {
                metadata::contracts::CqgContractLoadSession load{record, channel.second, ids};
                const auto start = Clock::now();
                auto loaded = co_await metadata::preload_cqg_products(
                    load, caches.product_categories, {}, std::chrono::seconds(10));
                ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
                if (!loaded) fail("preload: " + loaded.error().error_msg);
                // Expects 20 x 1000 = 20,000 products. A partial load would finish sooner and make
                // the time look better than it is.
                if (loaded->size() != static_cast<std::size_t>(kRoots * kProductsPerRoot))
                    fail("preload: " + std::to_string(loaded->size()) + " products");
            };
            // Asio awaitables start only when awaited, so these two lines run nothing yet. Both
            // lambdas are named locals because their captures live in the closure, which must
            // outlast the coroutine made from it.
            auto pumped = pump(std::move(channel.first));
            auto worked = work();
            // Waiting for both would hang after a finished load: the pump returns only on a failed
            // or final read or a failed send, and the connection is closed only on the line after
            // this.
            co_await async::select(std::move(pumped), std::move(worked));
            link.sink().close();
        }));
        if (!ran) fail("worker runtime failed");
        // The simulator must see this connection end before the next run starts, or the two runs
        // would overlap on it.
        if (!server.wait_for_open_connections(0)) fail("worker connection still open");
        return ms;
    }

    // Blocking calls on one thread, with connect and handshake outside the timed part. Each
    // request goes out only after all answers to the one before have been read.
    double run_floor() {
        asio::io_context io;
        asio::ip::tcp::resolver resolver(io);
        beast::websocket::stream<asio::ip::tcp::socket> ws(io);
        // 64 x 2^20 = 67,108,864 bytes. Beast fails a read whose message exceeds the limit, and
        // its default is lower.
        ws.read_message_max(64U << 20U);
        asio::connect(ws.next_layer(),
                      resolver.resolve("127.0.0.1", std::to_string(server.port())));
        ws.handshake("127.0.0.1:" + std::to_string(server.port()), "/");
        // Beast sends text frames unless told otherwise, and these requests are encoded bytes
        // rather than text.
        ws.binary(true);
        beast::flat_buffer buffer;
        const auto start = Clock::now();
        for (std::size_t i = 0; i < requests.size(); ++i) {
            ws.write(asio::buffer(requests[i]));
            // The category list is answered by one report and each root by two, so a run reads 1 +
            // 20 x 2 = 41 messages.
            const std::size_t answers = i == 0 ? 1 : kReportsPerRoot;
            for (std::size_t read = 0; read < answers; ++read) {
                // Beast appends to the buffer, so without this it would grow to hold all reports
                // of the run.
                buffer.clear();
                ws.read(buffer);
            }
        }
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        beast::error_code ignored;
        // Closes the TCP socket directly, with no websocket close handshake. The error code
        // overload keeps a failed close from throwing; the time has already been taken.
        ws.next_layer().close(ignored);
        if (!server.wait_for_open_connections(0)) fail("floor connection still open");
        return ms;
    }
};

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 9;
    // atoi gives 0 for text that is not a number, so such an argument ends here as well.
    if (rounds <= 0) fail("usage: [rounds]");
    auto started = NatsTestServer::start();
    if (!started) fail("nats-server: " + started.error());
    auto client =
        ozmira_shared::nats::nats_client::NatsClient::connect((*started)->client_settings());
    if (!client) fail("client: " + client.error().text);
    auto scope = ozmira_shared::nats::broker_subject_scope("ozmira", "cqg", "bench");
    if (!scope) fail("scope");
    sim::SimOptions options;
    // The floor connects with a bare TCP socket, so the simulator has to listen without TLS.
    options.tls = false;
    sim::CqgSim server(sim::SimScenario{{sim::SimConnectionScript{{}, {}, product_tree()}}},
                       options);
    Bench bench{*client, server, *scope, preload_requests()};
    (void)bench.run_worker();  // warm-up: the tree's messages encoded, the caches grown once
    (void)bench.run_floor();
    // Both runs return milliseconds and these lists keep them unscaled, whatever the field's name
    // says, which is why the printing below does not divide.
    bench_support::Samples worker;
    bench_support::Samples floor;
    for (int round = 0; round < rounds; ++round) {
        worker.ns.push_back(bench.run_worker());
        floor.ns.push_back(bench.run_floor());
    }
    const double w50 = worker.percentile(0.5), wmax = worker.percentile(1.0);
    const double f50 = floor.percentile(0.5), fmax = floor.percentile(1.0);
    std::printf("%d roots x %d products, %d rounds (%s)\n", kRoots, kProductsPerRoot, rounds,
                ozmira_bench::machine_load().c_str());
    std::printf("preload to final batch:      median %8.2f ms  slowest %8.2f ms\n", w50, wmax);
    std::printf("Beast reader, same reports:  median %8.2f ms  slowest %8.2f ms\n", f50, fmax);
    // With medians of 30 ms and 20 ms this prints 1.50x, just at the goal.
    std::printf("ratio: median %.2fx (goal: within 1.5x)\n", w50 / f50);
    return 0;
}
