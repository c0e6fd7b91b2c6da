// The whole CQG login (TLS connect and upgrade, logon, accounts, trade subscriptions, the
// runtime's preparation and activation) to LoginSuccess against the in-process CQG simulator on
// loopback wss, beside a bare Beast TLS connect, verified handshake and websocket upgrade to the
// same server. Logins and bare connects alternate; after each login its runtime is stopped
// (untimed).
//
// Prints p50 and p99 in microseconds and the ratio of the p50s. Goal: at most 2x.
#include <openssl/ssl.h>
#include <stdlib.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "adapters/cqg/services/session/cqg_connect.hpp"
#include "batch_samples.hpp"
#include "cqg_sim.hpp"
#include "ozmira_shared/async/async.hpp"
#include "state/accounts/cqg_account_feed.hpp"

namespace {

namespace asio = boost::asio;
namespace async = ozmira_shared::async;
namespace session = tessaro::adapters::cqg::services::session;
namespace sim = ozmira_sim::cqg;
namespace webapi = tessaro::adapters::cqg::webapi;
using Clock = std::chrono::steady_clock;

// Three accounts, so the account part of each login has several entries to work through rather
// than one.
sim::SimScenario login_scenario() {
    return sim::logon_scenario("tok",
                               {{10, "ACC-0", true}, {11, "ACC-1", true}, {12, "ACC-2", true}});
}

// A bare TLS websocket client: connect, verified handshake for "localhost", upgrade, then drop.
asio::awaitable<bool> bare_connect(std::uint16_t port) {
    auto executor = co_await asio::this_coro::executor;
    // Built anew on every call, so the bare time includes loading the authority file, and no TLS
    // session carries over from an earlier round to shorten the handshake.
    asio::ssl::context context(asio::ssl::context::tls_client);
    context.set_default_verify_paths();
    context.set_verify_mode(asio::ssl::verify_peer);
    boost::beast::websocket::stream<asio::ssl::stream<asio::ip::tcp::socket>> ws(executor, context);
    // Makes each step hand back its error code as a value instead of throwing, so a failed step
    // ends in co_return false.
    auto token = asio::as_tuple(asio::use_awaitable);
    auto [connect_error] = co_await boost::beast::get_lowest_layer(ws).async_connect(
        asio::ip::tcp::endpoint(asio::ip::address_v4::loopback(), port), token);
    if (connect_error) co_return false;
    // Both names must be set before the handshake. The first is only sent to the server; the
    // second makes verify_peer also match the certificate's name, where otherwise the chain alone
    // would be checked.
    SSL_set_tlsext_host_name(ws.next_layer().native_handle(), "localhost");
    SSL_set1_host(ws.next_layer().native_handle(), "localhost");
    auto [handshake_error] =
        co_await ws.next_layer().async_handshake(asio::ssl::stream_base::client, token);
    if (handshake_error) co_return false;
    auto [upgrade_error] =
        co_await ws.async_handshake("localhost:" + std::to_string(port), "/", token);
    // The stream is destroyed on return, before the caller resumes, so closing the socket counts
    // in the bare time; no websocket close is exchanged.
    co_return !upgrade_error;
}

class BenchWallClock final : public async::WallClock {
public:
    std::uint64_t now_unix_ms() const override {
        return async::SystemWallClock::instance().now_unix_ms();
    }
};

// Yields the exit code: 0 after all rounds, or 1 at the first failed connect or login, in which
// case no figures are printed.
asio::awaitable<int> run(int logins, const sim::CqgSim& server) {
    auto executor = co_await asio::this_coro::executor;
    // One context, store and feed serve every login in the loop, so each round must leave the
    // context without a running runtime for the next.
    session::CqgSessionContext context(executor);
    BenchWallClock clock;
    async::SteadyClock steady;
    tessaro::state::accounts::account_state::AccountStateStore store{steady};
    tessaro::state::accounts::cqg_account_feed::CqgAccountFeed feed;
    tessaro::adapters::cqg::api::connection::NoCqgServerMsgPublishers publishers;
    const session::CqgConnectServices services{context, clock,   publishers, feed,
                                               store,   nullptr, nullptr};
    session::AuthLoginRequest request;
    request.username = "bench";
    request.password = "secret";
    const session::NetworkEndpoint endpoint{server.url(), 0};

    bench_support::Samples ours;
    bench_support::Samples bare;
    // Five rounds come on top of the requested count: with 50 logins the loop runs 55 times and
    // keeps 50 samples of each kind.
    for (int i = 0; i < logins + 5; ++i) {
        const auto bare_start = Clock::now();
        if (!co_await bare_connect(server.port())) {
            std::fprintf(stderr, "bare connect failed\n");
            co_return 1;
        }
        // Held back until the login has succeeded and the warm-up check has passed, so both sample
        // sets get one entry per kept round.
        const double bare_ns =
            std::chrono::duration<double, std::nano>(Clock::now() - bare_start).count();
        const auto start = Clock::now();
        auto login = co_await session::connect_cqg_session(services, request, endpoint, "bench");
        // Read before the result is checked and before the runtime is stopped, so neither adds to
        // the login time.
        const double ns = std::chrono::duration<double, std::nano>(Clock::now() - start).count();
        if (!login) {
            std::fprintf(stderr, "login failed: %s\n", login.error().error_msg.c_str());
            co_return 1;
        }
        // The stop is awaited here, ahead of the next bare connect, and names the generation this
        // lookup returned; with no current handles there is nothing to stop.
        if (auto current = co_await session::current_cqg_session_handles(context))
            co_await session::stop_cqg_runtime_generation(context, current->generation);
        if (i < 5) continue;  // warm-up
        ours.ns.push_back(ns);
        bare.ns.push_back(bare_ns);
    }
    // Samples are in nanoseconds: a median of 850,000 prints as 850.0 us.
    const double ours_p50 = ours.percentile(0.5) / 1000;
    const double bare_p50 = bare.percentile(0.5) / 1000;
    std::printf("login to LoginSuccess:      p50 %8.1f us  p99 %8.1f us\n", ours_p50,
                ours.percentile(0.99) / 1000);
    std::printf("bare TLS connect + upgrade: p50 %8.1f us  p99 %8.1f us\n", bare_p50,
                bare.percentile(0.99) / 1000);
    // For example, 1,200 us against 600 us prints 2.00x. The goal is only printed; a higher ratio
    // still exits with 0.
    std::printf("ratio of p50s: %.2fx (goal <= 2x)\n", ours_p50 / bare_p50);
    co_return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const int logins = argc > 1 ? std::atoi(argv[1]) : 50;
    sim::CqgSim server(login_scenario());
    // The client trusts the simulator's test authority through the default verify paths.
    const auto folder =
        std::filesystem::temp_directory_path() / ("bench-cqg-login-" + std::to_string(::getpid()));
    // The process id in the name keeps concurrent runs from sharing a folder.
    std::filesystem::create_directories(folder);
    // The temporary stream closes at the end of this statement, so the file is complete before any
    // client context loads it.
    std::ofstream(folder / "authority.pem") << server.certificates().authority.pem;
    ::setenv("SSL_CERT_FILE", (folder / "authority.pem").c_str(), 1);
    async::Runtime rt;
    auto code = rt.block_on(run(logins, server));
    // Only after the run, since every bare connect reads the authority file again.
    std::filesystem::remove_all(folder);
    // An empty result from block_on also exits with 1.
    return code ? *code : 1;
}
