// The CQG server-message handler over a real websocket on loopback TCP: the order of its steps,
// the Pong the server reads back byte for byte, a decode error that touches nothing, a Pong that
// cannot be written (the peer stops reading) while the message's market data still goes out, the
// round-trip rule, and the session runtime task's exit signal.
#include "adapters/cqg/api/connection/server_msg.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <array>
#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "../support/cqg_recording_publishers.hpp"
#include "../support/log_capture.hpp"
#include "adapters/cqg/api/connection/runtime_task.hpp"
#include "infra/transport/beast_ws_sink.hpp"
#include "ozmira_shared/async/async.hpp"
#include "ozmira_shared/error/error_handler.hpp"
#include "ozmira_shared/testing/fresh_process.hpp"

namespace {

using namespace std::chrono_literals;
namespace asio = boost::asio;
namespace async = ozmira_shared::async;
namespace beast_ws = boost::beast::websocket;
namespace connection = tessaro::adapters::cqg::api::connection;
namespace webapi = tessaro::adapters::cqg::webapi;
namespace sink_ns = tessaro::infra::transport::bounded_sink;
namespace feed_ns = tessaro::state::accounts::cqg_account_feed;
using tcp = asio::ip::tcp;
using CqgWs = beast_ws::stream<tcp::socket>;

constexpr std::uint64_t kWallStart = 1'798'545'600'000;  // 2026-12-29T12:00:00Z

// The streams live on the heap so that moving the pair leaves their addresses alone: the sinks are
// built on a reference to the client stream, which therefore has to outlive them.
struct CqgWsPair {
    std::unique_ptr<CqgWs> client;
    std::unique_ptr<CqgWs> server;
};

// Connects both ends on one executor. The server's half of the websocket handshake runs as its own
// task, because the client's handshake waits for the server's reply: awaiting one half before
// starting the other would hang.
asio::awaitable<CqgWsPair> connect_cqg_ws_pair() {
    auto executor = co_await asio::this_coro::executor;
    // Port 0 lets the kernel choose a free port, which local_endpoint reports to the client below.
    tcp::acceptor acceptor(executor, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
    // Small buffers on both sides let stop_cqg_peer_reading fill the path after little data. The
    // receive size is set on the listening socket before the accept, so that the accepted socket
    // starts with it.
    acceptor.set_option(asio::socket_base::receive_buffer_size(4096));
    tcp::socket client_socket(executor);
    // Opened by hand because the buffer option needs an existing socket, and it is to hold before
    // the connection is made.
    client_socket.open(tcp::v4());
    client_socket.set_option(asio::socket_base::send_buffer_size(4096));
    auto accepted = async::spawn(executor, acceptor.async_accept(asio::use_awaitable));
    co_await client_socket.async_connect(acceptor.local_endpoint(), asio::use_awaitable);
    auto server_socket = co_await accepted.join();
    CqgWsPair pair{std::make_unique<CqgWs>(std::move(client_socket)),
                   std::make_unique<CqgWs>(std::move(*server_socket))};
    CqgWs& server = *pair.server;
    auto server_accept = async::spawn(executor, server.async_accept(asio::use_awaitable));
    co_await pair.client->async_handshake("127.0.0.1", "/", asio::use_awaitable);
    (void)co_await server_accept.join();
    co_return pair;
}

// Fills the client's send path until the kernel takes no more: the peer never reads.
void stop_cqg_peer_reading(CqgWs& client) {
    // Writes to the raw descriptor, past the websocket layer. The bytes are no valid frames, so
    // the stream cannot be used for messages afterwards.
    const int fd = client.next_layer().native_handle();
    const std::string junk(4096, 'j');
    // MSG_DONTWAIT makes a full buffer return -1 instead of blocking, which ends the loop. A
    // partial send returns a count and the loop goes on until not one more byte fits.
    while (::send(fd, junk.data(), junk.size(), MSG_DONTWAIT) >= 0) {
    }
}

// The session's sink, each write noted among the publishers' calls.
class NotingCqgSink final : public sink_ns::WsSink {
public:
    // Keeps references to the stream and to the list, so both have to outlive the sink.
    NotingCqgSink(CqgWs& stream, std::vector<std::string>& calls) : inner_(stream), calls_(calls) {}

protected:
    asio::awaitable<tessaro::Result<void, std::string>> do_send(sink_ns::WsFrame frame) override {
        // Noted before the write starts, so a write that stalls or fails has its entry too: the
        // stuck Pong is still counted among the five calls.
        calls_.push_back("write " + std::to_string(frame.payload.size()));
        auto sent = co_await inner_.send(std::move(frame));
        co_return sent;
    }
    void do_close() override { inner_.close(); }

private:
    sink_ns::BeastWsSink<tcp::socket> inner_;
    std::vector<std::string>& calls_;
};

// A wall clock that counts its readings.
class CountingWallClock final : public async::WallClock {
public:
    explicit CountingWallClock(std::uint64_t now) : now_(now) {}
    std::uint64_t now_unix_ms() const override {
        // Counted in a const method, hence the mutable counter. It is atomic because a handler may
        // run on a worker thread while the test's own thread holds the clock.
        ++reads;
        return now_;
    }
    mutable std::atomic<int> reads{0};

private:
    std::uint64_t now_;
};

// The bytes of a signed protobuf varint as spaced hex. Zigzag moves the sign to bit 0 (0 to 0, -1
// to 1, 1 to 2, -5 to 9), then seven bits go out at a time, lowest first. For example 150 becomes
// 300, whose low seven bits 2C get the continuation bit, giving AC, and the rest is 2: "AC 02".
std::string cqg_zigzag_hex(std::int64_t value) {
    // The right shift yields all ones for a negative value and zero otherwise. The left shift
    // works on the unsigned value so that no signed overflow can occur.
    auto v = (static_cast<std::uint64_t>(value) << 1U) ^ static_cast<std::uint64_t>(value >> 63);
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string out;
    // The test stands at the end so that zero still gives its one byte, "00".
    do {
        const auto b = static_cast<unsigned>((v & 0x7FU) | (v >= 0x80 ? 0x80U : 0U));
        if (!out.empty()) out.push_back(' ');
        out.push_back(kDigits[b >> 4U]);
        out.push_back(kDigits[b & 0xFU]);
        v >>= 7U;
    } while (v != 0);
    return out;
}

// Spaces the digits as cqg_zigzag_hex does, so an expected frame can be put together from literal
// text and its results.
std::string cqg_hex_of_text(std::string_view bytes) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string out;
    for (const char c : bytes) {
        if (!out.empty()) out.push_back(' ');
        // Without the cast to unsigned, a byte of 0x80 or more could be negative and index outside
        // the digits.
        out.push_back(kDigits[static_cast<unsigned char>(c) >> 4U]);
        out.push_back(kDigits[static_cast<unsigned char>(c) & 0xFU]);
    }
    return out;
}

// Reads one whole message, however many frames carry it. A flat buffer keeps it in one contiguous
// piece, so a single pointer and a size cover it.
asio::awaitable<std::string> read_cqg_frame(CqgWs& server) {
    boost::beast::flat_buffer buffer;
    co_await server.async_read(buffer, asio::use_awaitable);
    co_return std::string(static_cast<const char*>(buffer.data().data()), buffer.size());
}

// One handler call's surroundings: the account feed and store of the test, the recording
// publishers, and the context over a given sink.
struct CqgHandlerBench {
    // Declared before the store, which is built from it: members are initialised in the order of
    // their declaration.
    async::SteadyClock steady;
    tessaro::state::accounts::account_state::AccountStateStore store{steady};
    feed_ns::CqgAccountFeed feed;
    tessaro_test::RecordingCqgPublishers publishers;

    // The context works on the bench's own publishers, feed and store, and the tests read the
    // recorded calls from the bench afterwards, so the bench has to outlive it.
    connection::CqgServerMsgContext context(sink_ns::WsSink& sink, const async::WallClock& clock) {
        return connection::CqgServerMsgContext{"cqg-main",  "ann",       sink,        clock,
                                               "p.subject", "d.subject", "o.subject", "f.subject",
                                               publishers,  feed,        store};
    }
};

// A message with a bit of everything: statuses (one a snapshot), a reject, an account summary, a
// snapshot completion, market data and a Ping, plus the fields the handler leaves alone.
webapi::ServerMsg cqg_full_message(std::int64_t ping_time) {
    // Subscription 7 and account 5 are the ids the ordering test resets its feed with, so there
    // the summary finds its account and changes the store. The two statuses beside one reject and
    // one completion give the uneven 2/1 counts, which would show swapped lists.
    webapi::ServerMsg m;
    m.order_statuses.emplace_back().is_snapshot = true;
    m.order_statuses.emplace_back();
    m.order_request_rejects.emplace_back().request_id = 9;
    webapi::AccountSummaryStatus& summary = m.account_summary_statuses.emplace_back();
    summary.subscription_ids = {7};
    summary.account_id = 5;
    summary.currency = "USD";
    summary.current_balance = 1000.0;
    m.trade_snapshot_completions.push_back({7, {4}});
    m.real_time_market_data.emplace_back().contract_id = 3;
    m.market_data_subscription_statuses.emplace_back().contract_id = 3;
    m.logon_result.emplace();
    m.user_messages.emplace_back();
    m.pong.emplace();
    webapi::Ping& ping = m.ping.emplace();
    ping.token = "tk";
    ping.ping_utc_time = ping_time;
    return m;
}

TEST(CqgServerMsg, StepsRunInOrderAndThePongCarriesThePing) {
    async::Runtime rt;
    auto outcome = rt.block_on(async::co_invoke([]() -> asio::awaitable<void> {
        CqgWsPair pair = co_await connect_cqg_ws_pair();
        CqgHandlerBench bench;
        // The sink and the publishers add to the same list, so writes and publications come out in
        // one common order.
        NotingCqgSink sink(*pair.client, bench.publishers.calls);
        CountingWallClock clock(kWallStart);
        connection::CqgServerMsgContext context = bench.context(sink, clock);
        (void)bench.feed.reset_cqg_account_feed(bench.store, 7, {{"ACC", 5, true}});
        // Taken after the feed was reset, so a difference from it can come only from the message
        // itself.
        const auto before = bench.store.lock_account_state().snapshot_account_store();
        // Its answer ends up in the publishers' entries, not in the sink's write entry. The change
        // from "untouched" at the fills to "applied" at the market data places the account figures
        // between those two steps.
        bench.publishers.probe = [&] {
            const bool changed =
                bench.store.lock_account_state().snapshot_account_store() != before;
            return std::string(changed ? "accounts applied" : "accounts untouched");
        };

        // Stamped 40 ms before the clock's fixed time, so the round trip can be worked out and
        // costs a clock reading.
        connection::CqgDecodedServerMsg full = cqg_full_message(kWallStart - 40);
        auto handled = co_await connection::handle_cqg_server_msg(std::move(full), context);
        EXPECT_TRUE(handled);
        const std::string pong = co_await read_cqg_frame(*pair.server);
        // E2 06 is the tag of field 108 (108 * 8 + 2 = 866) and 12 the body's length in hex, 18
        // bytes: 4 for the token "tk", then twice 7, a tag and a six-byte timestamp each.
        EXPECT_EQ(cqg_hex_of_text(pong), "E2 06 12 0A 02 74 6B 10 " +
                                             cqg_zigzag_hex(kWallStart - 40) + " 18 " +
                                             cqg_zigzag_hex(kWallStart));
        EXPECT_EQ(bench.publishers.calls,
                  (std::vector<std::string>{
                      "snapshot 2/1 accounts untouched", "orders 2/1 accounts untouched",
                      "fills 2 accounts untouched", "write " + std::to_string(pong.size()),
                      "market 1/1 accounts applied"}));
        EXPECT_EQ(clock.reads, 2) << "once for the round trip, once for the pong";

        // Only a Ping, without token and with a negative stamp: every step still runs, on empty
        // lists; the stamp is echoed and the clock read only for the pong.
        bench.publishers.calls.clear();
        // With no probe the entries carry their counts alone.
        bench.publishers.probe = nullptr;
        webapi::ServerMsg ping_only;
        ping_only.ping.emplace().ping_utc_time = -5;
        connection::CqgDecodedServerMsg decoded = std::move(ping_only);
        auto handled_ping = co_await connection::handle_cqg_server_msg(std::move(decoded), context);
        EXPECT_TRUE(handled_ping);
        const std::string bare = co_await read_cqg_frame(*pair.server);
        // The stamp -5 is zigzag 9, so its field is 10 09. With the 7 bytes of the pong time the
        // body has 9 bytes.
        EXPECT_EQ(cqg_hex_of_text(bare), "E2 06 09 10 09 18 " + cqg_zigzag_hex(kWallStart))
            << "no token field";
        EXPECT_EQ(bench.publishers.calls,
                  (std::vector<std::string>{"snapshot 0/0", "orders 0/0", "fills 0",
                                            "write " + std::to_string(bare.size()), "market 0/0"}));
        // The count runs on from the first message: two readings there and one here, since a
        // negative stamp is turned down before the clock is asked.
        EXPECT_EQ(clock.reads, 3);

        // A frame that failed to decode: its error back unchanged, nothing called or written.
        bench.publishers.calls.clear();
        // The extra field makes the comparison below cover more than the code.
        const auto error =
            ozmira_shared::error::api_error_from_code("AU0108").with_field("detail", "bad");
        connection::CqgDecodedServerMsg failed = tessaro::Err(error);
        auto refused = co_await connection::handle_cqg_server_msg(std::move(failed), context);
        EXPECT_FALSE(refused);
        // The fatal gtest macros return from the function, which a coroutine does not allow. So
        // the check is a non-fatal one, and this condition keeps error() from being called on a
        // success.
        if (!refused) {
            EXPECT_EQ(refused.error(), error);
        }
        EXPECT_TRUE(bench.publishers.calls.empty());
        EXPECT_EQ(clock.reads, 3);
    }));
    EXPECT_TRUE(outcome);
}

// The Pong is encoded into room for ordinary tokens; longer ones (the server's to choose) still go
// out whole, byte for byte what the encoder makes of the same reply.
TEST(CqgServerMsg, APongOfEveryTokenLengthGoesOutWhole) {
    async::Runtime rt;
    auto outcome = rt.block_on(async::co_invoke([]() -> asio::awaitable<void> {
        CqgWsPair pair = co_await connect_cqg_ws_pair();
        sink_ns::BeastWsSink<tcp::socket> sink(*pair.client);
        CountingWallClock clock(kWallStart);
        // The lengths lie on both sides of the points where a length prefix grows to two bytes:
        // the token's own at 128, and the body's between 100 and 120, as 2 + 100 + 14 = 116 still
        // fits one byte and 2 + 120 + 14 = 136 does not.
        for (const std::size_t length :
             std::array<std::size_t, 8>{0, 1, 100, 120, 127, 128, 300, 3000}) {
            webapi::Ping ping;
            ping.token = std::string(length, 't');
            ping.ping_utc_time = static_cast<std::int64_t>(kWallStart) - 7;
            // Built and encoded before the send, because the ping is moved away there.
            webapi::ClientMsg expected;
            webapi::Pong& pong = expected.pong.emplace();
            pong.token = ping.token;
            pong.ping_utc_time = ping.ping_utc_time;
            pong.pong_utc_time = static_cast<std::int64_t>(kWallStart);
            std::vector<std::byte> bytes;
            EXPECT_TRUE(webapi::encode_cqg_client_msg(expected, bytes));
            auto sent = co_await connection::send_cqg_pong(std::move(ping), sink, clock);
            EXPECT_TRUE(sent) << length;
            // The read begins after the send has ended, so a frame has to fit the small socket
            // buffers; a much longer token would stall here.
            const std::string frame = co_await read_cqg_frame(*pair.server);
            EXPECT_EQ(frame, std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size()))
                << "token of " << length << " bytes";
        }
    }));
    EXPECT_TRUE(outcome);
}

// The peer stops reading: the Pong's write times out after its 1 s (virtual), the orders, fills
// and account figures of the message are in, its market data still goes out, and the error is the
// write's.
TEST(CqgServerMsg, AStuckPongStillLetsTheMarketDataOut) {
    auto clock = std::make_shared<async::VirtualClock>();
    // Worker threads run the handler while the test's own thread moves the clock.
    async::Runtime rt({.worker_threads = 2, .clock = clock});
    CqgHandlerBench bench;
    CountingWallClock wall(kWallStart);
    // The pair and the sink live outside the coroutine, so that they are still there to be looked
    // at and released after the handler has ended.
    std::unique_ptr<CqgWsPair> pair;
    std::unique_ptr<NotingCqgSink> sink;
    auto handler = rt.spawn(async::co_invoke([&]() -> asio::awaitable<tessaro::Result<void>> {
        pair = std::make_unique<CqgWsPair>(co_await connect_cqg_ws_pair());
        // The path has to be full before the handler starts, or the short Pong would still fit and
        // no timeout would occur.
        stop_cqg_peer_reading(*pair->client);
        sink = std::make_unique<NotingCqgSink>(*pair->client, bench.publishers.calls);
        connection::CqgServerMsgContext context = bench.context(*sink, wall);
        connection::CqgDecodedServerMsg message = cqg_full_message(kWallStart);
        auto handled = co_await connection::handle_cqg_server_msg(std::move(message), context);
        co_return handled;
    }));
    // The clock may move only once the write's timer is registered. Advanced earlier, the second
    // would be over before the deadline was computed, and the write would wait on a clock nobody
    // moves again.
    ASSERT_TRUE(clock->wait_for_sleepers(1));
    clock->advance(1s);
    auto joined = rt.block_on(handler.join());
    // Three results lie inside one another: the runtime's, the join's and the handler's own. The
    // first two have to hold before the third is read.
    ASSERT_TRUE(joined);
    ASSERT_TRUE(*joined);
    const tessaro::Result<void>& handled = **joined;
    ASSERT_FALSE(handled);
    EXPECT_EQ(handled.error().error_code, "WS0002");
    EXPECT_EQ(handled.error().error_msg, "broker websocket write timed out after 1000 ms");
    // Snapshot, orders, fills, write, market: the size is checked first because the entries are
    // then read by index. Entry 4 shows that the failed write did not end the handling.
    ASSERT_EQ(bench.publishers.calls.size(), 5U);
    EXPECT_EQ(bench.publishers.calls[1], "orders 2/1");
    EXPECT_EQ(bench.publishers.calls[4], "market 1/1");
    // The timed-out write leaves the sink closed, not ready for another try.
    EXPECT_TRUE(sink->is_closed());
    // The sockets go on the runtime that owns them.
    auto released = rt.block_on(async::co_invoke([&]() -> asio::awaitable<void> {
        // The sink goes first, as it refers to the stream the pair owns.
        sink.reset();
        pair.reset();
        co_return;
    }));
    EXPECT_TRUE(released);
}

// One keepalive line per Pong sent, with the round trip only when it is known.
TEST(CqgServerMsg, EachPongSentWritesOneKeepaliveLine) {
    ozmira_shared::testing::in_fresh_process([] {
        const std::string log = tessaro_test::capture_log_lines("info", [] {
            async::Runtime rt;
            auto outcome = rt.block_on(async::co_invoke([]() -> asio::awaitable<void> {
                CqgWsPair pair = co_await connect_cqg_ws_pair();
                CqgHandlerBench bench;
                NotingCqgSink sink(*pair.client, bench.publishers.calls);
                CountingWallClock clock(kWallStart);
                connection::CqgServerMsgContext context = bench.context(sink, clock);
                // The first stamp gives a round trip of 40 ms. The second, zero, counts as
                // unknown, so its line has no rtt_ms at all.
                for (const std::int64_t stamp :
                     {static_cast<std::int64_t>(kWallStart) - 40, std::int64_t{0}}) {
                    webapi::ServerMsg ping_only;
                    ping_only.ping.emplace().ping_utc_time = stamp;
                    connection::CqgDecodedServerMsg decoded = std::move(ping_only);
                    auto handled =
                        co_await connection::handle_cqg_server_msg(std::move(decoded), context);
                    EXPECT_TRUE(handled);
                }
            }));
            EXPECT_TRUE(outcome);
        });
        EXPECT_NE(log.find("CQG keepalive ping received; pong sent broker_instance=cqg-main "
                           "username=\"ann\" rtt_ms=40\n"),
                  std::string::npos)
            << log;
        // The line break straight after the username keeps this search from matching the first
        // line, which goes on with rtt_ms there.
        EXPECT_NE(log.find("CQG keepalive ping received; pong sent broker_instance=cqg-main "
                           "username=\"ann\"\n"),
                  std::string::npos)
            << log;
    });
}

TEST(CqgServerMsg, RoundTripNeedsAStampAtOrBeforeTheClock) {
    struct Case {
        std::int64_t stamp;
        std::optional<std::int64_t> rtt;
        int reads;
    };
    constexpr auto kNow = static_cast<std::int64_t>(kWallStart);
    // A stamp of zero or less is refused without reading the clock. A stamp 1 ms ahead takes a
    // reading and still has no round trip, while one equal to the clock gives 0, not nothing.
    const Case cases[] = {
        {0, std::nullopt, 0},
        {-1, std::nullopt, 0},
        {kNow + 1, std::nullopt, 1},
        {kNow, std::int64_t{0}, 1},
        {kNow - 250, std::int64_t{250}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stamp);
        // A new clock for each case, so that the readings count from zero.
        CountingWallClock clock(kWallStart);
        EXPECT_EQ(connection::cqg_ping_rtt_ms(c.stamp, clock), c.rtt);
        EXPECT_EQ(clock.reads, c.reads);
    }
}

// Long enough that within the test only cancellation can end it.
asio::awaitable<void> cqg_loop_that_waits() {
    co_await async::sleep_for(24h);
}

asio::awaitable<void> cqg_loop_that_ends() {
    co_return;
}

TEST(CqgSessionRuntimeTask, TheExitSignalCompletesWhenTheTaskEndsOrIsCancelled) {
    async::Runtime rt;
    auto outcome = rt.block_on(async::co_invoke([]() -> asio::awaitable<void> {
        auto executor = co_await asio::this_coro::executor;
        {
            auto exit = async::oneshot<std::monostate>();
            auto& exit_rx = exit.second;
            auto loop = cqg_loop_that_waits();
            // The exit sender moves into the task together with the loop, so its life is tied to
            // the task's and the receiver learns of the end however it comes about.
            auto task = async::spawn(executor, connection::cqg_session_runtime_task(
                                                   std::move(loop), std::move(exit.first)));
            // Empty, not closed: the signal is still pending before the abort.
            EXPECT_EQ(exit_rx.try_recv().error(), async::TryRecvError::Empty);
            task.abort();
            auto ended = co_await async::timeout(30s, exit_rx.recv());
            // The timeout's own result is checked: recv finished within 30 s, whether with a value
            // or because the sender was gone.
            EXPECT_TRUE(ended) << "the exit signal completed";
            auto joined = co_await task.join();
            EXPECT_FALSE(joined);
        }
        {
            auto exit = async::oneshot<std::monostate>();
            auto& exit_rx = exit.second;
            auto loop = cqg_loop_that_ends();
            auto task = async::spawn(executor, connection::cqg_session_runtime_task(
                                                   std::move(loop), std::move(exit.first)));
            // Joined first here, so the signal is shown to be there still for a receiver that asks
            // after the task's end.
            auto joined = co_await task.join();
            EXPECT_TRUE(joined);
            auto ended = co_await async::timeout(30s, exit_rx.recv());
            EXPECT_TRUE(ended);
        }
    }));
    EXPECT_TRUE(outcome);
}

}  // namespace
