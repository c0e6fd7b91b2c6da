// The handler's own cost per server message: handle_cqg_server_msg on a decoded message of ten
// quotes with publishers that do nothing, beside decode_cqg_server_msg of the same frame (the
// work every message costs anyway). And the keepalive answer: send_cqg_pong to a loopback peer
// that reads everything, beside a bare Beast write of the same Pong bytes on the same stream.
// Rounds interleave the two sides of each pair, so a drift of the machine's speed falls on both.
//
// Prints p50 and p99 in microseconds and the ratio of the p50s.
// Goals: dispatch at most 10% of the decode; the Pong at most 2x the bare write.
#include <algorithm>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "adapters/cqg/api/connection/server_msg.hpp"
#include "adapters/cqg/webapi/testing/frames.hpp"
#include "infra/transport/beast_ws_sink.hpp"
#include "ozmira_shared/async/async.hpp"

namespace {

namespace asio = boost::asio;
namespace async = ozmira_shared::async;
namespace connection = tessaro::adapters::cqg::api::connection;
namespace webapi = tessaro::adapters::cqg::webapi;
namespace sink_ns = tessaro::infra::transport::bounded_sink;
using tcp = asio::ip::tcp;
using Ws = boost::beast::websocket::stream<tcp::socket>;
using Clock = std::chrono::steady_clock;

struct Samples {
    std::vector<double> ns;
    // Sorts in place, so the order of measurement is lost, then takes the sample at the
    // rounded-down rank without interpolating. With 20,000 samples p99 is 0.99 x 19,999 =
    // 19,799.01, hence index 19,799. Needs at least one sample.
    double percentile(double p) {
        std::sort(ns.begin(), ns.end());
        return ns[static_cast<std::size_t>(p * static_cast<double>(ns.size() - 1))];
    }
};

double since(Clock::time_point start) {
    return std::chrono::duration<double, std::nano>(Clock::now() - start).count();
}

// Takes the samples by mutable reference because percentile sorts them. Values come in as
// nanoseconds and are printed as microseconds; the ratio needs no scaling, so 400 ns against 8,000
// ns prints 0.05.
void report(const char* name, Samples& ours, const char* peer_name, Samples& peer) {
    const double ours_p50 = ours.percentile(0.5);
    const double peer_p50 = peer.percentile(0.5);
    std::printf("%s: %zu samples each\n", name, ours.ns.size());
    std::printf("  %-22s p50 %9.3f us  p99 %9.3f us\n", "ours", ours_p50 / 1000.0,
                ours.percentile(0.99) / 1000.0);
    std::printf("  %-22s p50 %9.3f us  p99 %9.3f us  ours/this %.2f\n", peer_name,
                peer_p50 / 1000.0, peer.percentile(0.99) / 1000.0, ours_p50 / peer_p50);
}

// One update for one contract, the same on every call. Types cycle 0, 1, 2, which gives four
// quotes of type 0 and three each of types 1 and 2, while prices run from 512,375 to 512,384 and
// volumes from 12 to 21.
webapi::ServerMsg ten_quotes() {
    webapi::ServerMsg m;
    webapi::RealTimeMarketData& u = m.real_time_market_data.emplace_back();
    u.contract_id = 1042;
    for (int i = 0; i < 10; ++i) {
        webapi::Quote& q = u.quotes.emplace_back();
        q.type = static_cast<std::uint32_t>(i % 3);
        q.quote_utc_time = 1'767'000'000'000 + i;
        q.scaled_price = 512'375 + i;
        q.scaled_volume = 12U + static_cast<std::uint64_t>(i);
        q.volume.emplace().significand = 12 + i;
    }
    return m;
}

// Never written to: the measured messages carry no Ping.
class UnusedSink final : public sink_ns::WsSink {
protected:
    // Returns an error, so a send that should not happen is not reported as a success.
    asio::awaitable<tessaro::Result<void, std::string>> do_send(sink_ns::WsFrame) override {
        co_return tessaro::Err(std::string("unused"));
    }
    void do_close() override {}
};

// Encodes the frame once, then in each pass times a decode and the handling of that very result.
// The message has to be decoded anew each time because the handler consumes it.
asio::awaitable<void> run_dispatch(int rounds, int repeats) {
    std::vector<std::byte> frame;
    if (!webapi::encode_cqg_server_msg(ten_quotes(), frame)) std::abort();
    async::SteadyClock steady;
    tessaro::state::accounts::account_state::AccountStateStore store(steady);
    tessaro::state::accounts::cqg_account_feed::CqgAccountFeed feed;
    connection::NoCqgServerMsgPublishers publishers;
    UnusedSink sink;
    // One context serves all passes, so whatever the handler records in the feed and the store
    // carries over from one message to the next.
    connection::CqgServerMsgContext context{
        "cqg-main", "ann", sink, async::SystemWallClock::instance(), "p", "d", "o", "f",
        publishers, feed,  store};
    Samples dispatch;
    Samples decode;
    // Keeps the decoded result in use, so the decode cannot be dropped as dead code. Each pass
    // adds the one update in the frame: 40 rounds of 500 make 20,000.
    std::size_t sink_value = 0;
    for (int r = 0; r < rounds; ++r) {
        for (int i = 0; i < repeats; ++i) {
            const auto start = Clock::now();
            auto decoded = webapi::decode_cqg_server_msg(frame);
            decode.ns.push_back(since(start));
            sink_value += decoded->real_time_market_data.size();
            // Done between the two timed parts, so this move is charged to neither the decode nor
            // the dispatch.
            connection::CqgDecodedServerMsg message = std::move(*decoded);
            const auto handled_at = Clock::now();
            auto handled = co_await connection::handle_cqg_server_msg(std::move(message), context);
            dispatch.ns.push_back(since(handled_at));
            // Checked after the sample is taken, to keep the check out of the measured time.
            if (!handled) std::abort();
        }
    }
    if (sink_value == 0) std::abort();
    report("dispatch of a 10-quote message", dispatch, "decode of its frame", decode);
}

// Sets up both ends of a websocket in this process, then times blocks of pongs and blocks of bare
// writes on the client's stream. Its steps depend on their order: TCP connect, websocket
// handshake, reader, and only then the writes.
asio::awaitable<void> run_pong(int rounds, int repeats) {
    auto executor = co_await asio::this_coro::executor;
    // Port 0 lets the system pick a free port; the client reads the choice back from
    // local_endpoint.
    tcp::acceptor acceptor(executor, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
    tcp::socket client_socket(executor);
    // Spawned rather than awaited: awaiting the accept here would never reach the connect that
    // completes it.
    auto accepted = async::spawn(executor, acceptor.async_accept(asio::use_awaitable));
    co_await client_socket.async_connect(acceptor.local_endpoint(), asio::use_awaitable);
    auto server_socket = co_await accepted.join();
    Ws client(std::move(client_socket));
    Ws server(std::move(*server_socket));
    // The same holds for the handshake: the client waits for the server's reply, so the server's
    // half must run as a task beside it.
    auto server_accept = async::spawn(executor, server.async_accept(asio::use_awaitable));
    co_await client.async_handshake("127.0.0.1", "/", asio::use_awaitable);
    (void)co_await server_accept.join();
    // The peer reads everything, as a server does.
    auto reader = async::spawn(executor, async::co_invoke([&server]() -> asio::awaitable<void> {
                                   // Without a reader the socket buffers would fill up and the
                                   // writes would end up waiting for room instead of showing their
                                   // own cost. The lambda holds `server` by reference, so this
                                   // task must not outlive it.
                                   boost::beast::flat_buffer buffer;
                                   for (;;) {
                                       // as_tuple hands the error over as a value, so the end of
                                       // the connection leaves the loop without an exception.
                                       auto [ec, n] = co_await server.async_read(
                                           buffer, asio::as_tuple(asio::use_awaitable));
                                       if (ec) co_return;
                                       // Drops the message just read; otherwise the buffer would
                                       // grow with every pong.
                                       buffer.consume(n);
                                   }
                               }));
    // Writes to the same stream as the bare side. Beast allows one outstanding write per stream,
    // which holds here because each send is awaited before the next begins.
    sink_ns::BeastWsSink<tcp::socket> sink(client);
    const auto& wall = async::SystemWallClock::instance();
    webapi::ClientMsg bare_message;
    webapi::Pong& pong = bare_message.pong.emplace();
    pong.token = "keepalive-token";
    pong.ping_utc_time = 1'798'545'600'000;
    pong.pong_utc_time = 1'798'545'600'040;
    std::vector<std::byte> bytes;
    // Encoded once before the loop, so the bare side pays for the write alone.
    if (!webapi::encode_cqg_client_msg(bare_message, bytes)) std::abort();
    const std::string payload(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    client.binary(true);
    Samples ours;
    Samples bare;
    for (int r = 0; r < rounds; ++r) {
        for (int i = 0; i < repeats; ++i) {
            // Made anew for each send, outside the timed part, because the ping is moved into the
            // call.
            webapi::Ping ping;
            ping.token = "keepalive-token";
            ping.ping_utc_time = 1'798'545'600'000;
            const auto start = Clock::now();
            auto sent = co_await connection::send_cqg_pong(std::move(ping), sink, wall);
            ours.ns.push_back(since(start));
            if (!sent) std::abort();
        }
        // The sides alternate in blocks of 200, not call by call; 40 rounds give 8,000 samples
        // each.
        for (int i = 0; i < repeats; ++i) {
            const auto start = Clock::now();
            co_await client.async_write(asio::buffer(payload), asio::use_awaitable);
            bare.ns.push_back(since(start));
        }
    }
    report("pong to a loopback peer", ours, "bare Beast write", bare);
    // The reader loops until a read fails, so it is stopped here, while the stream it reads still
    // exists.
    reader.abort();
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 40;
    // "dispatch" or "pong" runs that pair alone (for a profiler); both by default.
    const std::string only = argc > 2 ? argv[2] : "";
    // With one worker thread, both ends of the pong's connection take turns on it.
    async::Runtime rt({.worker_threads = 1, .blocking_threads = 1});
    // Naming one pair makes the other's condition true at once, so the skipped pair counts as a
    // success for the exit code. Any other word runs both.
    const bool dispatched = only == "pong" || rt.block_on(run_dispatch(rounds, 500));
    const bool ponged = only == "dispatch" || rt.block_on(run_pong(rounds, 200));
    return dispatched && ponged ? 0 : 1;
}
