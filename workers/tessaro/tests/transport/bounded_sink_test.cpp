// Bounded websocket writes on a real websocket over loopback TCP, whose peer stops reading.
#include "infra/transport/bounded_sink.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/websocket.hpp>

#include "infra/transport/beast_ws_sink.hpp"
#include "infra/transport/priority_command_bus.hpp"
#include "ozmira_shared/async/async.hpp"

namespace {
using namespace std::chrono_literals;
using namespace tessaro::infra::transport::bounded_sink;
namespace asio = boost::asio;
namespace async = ozmira_shared::async;
namespace beast_ws = boost::beast::websocket;
using tcp = asio::ip::tcp;
using Ws = beast_ws::stream<tcp::socket>;

// A connected websocket pair. The server side reads only when a test asks it to.
struct WsPair {
    // Held by pointer, so moving the pair out of connect_pair leaves both streams at their
    // addresses and references to them stay valid.
    std::unique_ptr<Ws> client;
    std::unique_ptr<Ws> server;
};

// One coroutine sets up both ends. Each accept runs as a task of its own, because the client's
// step finishes only when the server's step runs alongside it.
asio::awaitable<WsPair> connect_pair() {
    auto executor = co_await asio::this_coro::executor;
    // Port 0 lets the kernel pick a free port; local_endpoint() below tells the client which one
    // it got.
    tcp::acceptor acceptor(executor, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
    // Small buffers on both ends: a peer that stops reading fills them quickly.
    acceptor.set_option(asio::socket_base::receive_buffer_size(4096));
    // Opened by hand, because a send buffer size can only be set on an open socket and should be
    // in place before the connection is made.
    tcp::socket client_socket(executor);
    client_socket.open(tcp::v4());
    client_socket.set_option(asio::socket_base::send_buffer_size(4096));
    auto accepted = async::spawn(executor, acceptor.async_accept(asio::use_awaitable));
    co_await client_socket.async_connect(acceptor.local_endpoint(), asio::use_awaitable);
    auto server_socket = co_await accepted.join();
    WsPair pair{std::make_unique<Ws>(std::move(client_socket)),
                std::make_unique<Ws>(std::move(*server_socket))};
    Ws& server = *pair.server;
    auto server_accept = async::spawn(executor, server.async_accept(asio::use_awaitable));
    // The handshake ends only after the server has answered the upgrade request. Awaiting the
    // server's accept first, in this coroutine, would wait forever for a request not yet sent.
    co_await pair.client->async_handshake("127.0.0.1", "/", asio::use_awaitable);
    (void)co_await server_accept.join();
    co_return pair;
}

// Fills the client's send path with raw bytes until the kernel takes no more (the peer never
// reads them; the stream is stuck for every later write).
void fill(Ws& client) {
    // Writing to the descriptor goes beneath the websocket layer: the client stream knows nothing
    // of these bytes, and they form no valid frames. After this the connection serves only for
    // writes that are meant to get stuck.
    const int fd = client.next_layer().native_handle();
    const std::string junk(4096, 'j');
    for (;;) {
        // MSG_DONTWAIT makes send fail once the buffers are full, where a blocking call would hang
        // the test. A partial send counts as progress and the loop goes on. It ends because nobody
        // reads the other end.
        if (::send(fd, junk.data(), junk.size(), MSG_DONTWAIT) < 0) break;
    }
}

WsFrame binary(std::size_t size) {
    return WsFrame{WsFrame::Kind::binary, std::string(size, 'x')};
}

TEST(BoundedSink, AFrameIsWrittenWhenThePeerReads) {
    async::Runtime rt;
    auto outcome = rt.block_on(async::co_invoke([]() -> asio::awaitable<std::string> {
        WsPair pair = co_await connect_pair();
        BeastWsSink<tcp::socket> sink(*pair.client);
        // Arguments of a coroutine are made in statements of their own: g++ 12 copies a braced
        // temporary into the callee's frame bytewise.
        WsFrame hello{WsFrame::Kind::text, "hello"};
        // The five bytes fit into the socket buffers, so the write can finish before the server's
        // read below has started.
        auto written = co_await write_ws_frame_bounded(sink, std::move(hello), 2s, "WS0002");
        EXPECT_TRUE(written);
        EXPECT_FALSE(sink.is_closed());
        boost::beast::flat_buffer buffer;
        co_await pair.server->async_read(buffer, asio::use_awaitable);
        co_return std::string(static_cast<const char*>(buffer.data().data()), buffer.size());
    }));
    ASSERT_TRUE(outcome);
    EXPECT_EQ(*outcome, "hello");
}

TEST(BoundedSink, AStuckWriteFailsAtItsDeadlineAndTheStreamIsClosedForLaterWrites) {
    async::Runtime rt;
    auto outcome = rt.block_on(async::co_invoke([]() -> asio::awaitable<void> {
        WsPair pair = co_await connect_pair();
        // Filled only after the handshake, which needs a working connection in both directions.
        fill(*pair.client);
        BeastWsSink<tcp::socket> sink(*pair.client);
        WsFrame big = binary(65536);
        auto timed_out = co_await write_ws_frame_bounded(sink, std::move(big), 500ms, "WS0002");
        EXPECT_FALSE(timed_out);
        // The ASSERT macros leave with a plain return, which a coroutine cannot contain. Hence an
        // EXPECT followed by a check before the error is touched.
        if (!timed_out) {
            EXPECT_EQ(timed_out.error().error_code, "WS0002");
            EXPECT_EQ(timed_out.error().error_msg, "broker websocket write timed out after 500 ms");
            EXPECT_FALSE(timed_out.error().error_key);
            EXPECT_TRUE(timed_out.error().error_fields.empty());
            EXPECT_EQ(timed_out.error().error_action, "RETRY");
        }
        // Part of the frame may already have gone out when the deadline passes. Another frame
        // after it would be read as the rest of the first, so the stream has to be closed.
        EXPECT_TRUE(sink.is_closed());
        WsFrame small = binary(10);
        // The error must begin with "write failed" and not "write timed out": the closed stream
        // refuses the frame, rather than a second deadline of 30 s running out.
        auto later = co_await write_ws_frame_bounded(sink, std::move(small), 30s, "WS0002");
        EXPECT_FALSE(later);
        if (!later) {
            EXPECT_EQ(later.error().error_msg.rfind("broker websocket write failed: ", 0), 0u);
        }
    }));
    EXPECT_TRUE(outcome);
}

TEST(BoundedSink, AShutdownAbandonsAStuckWriteAtOnce) {
    async::Runtime rt;
    auto outcome = rt.block_on(async::co_invoke([&rt]() -> asio::awaitable<void> {
        WsPair pair = co_await connect_pair();
        fill(*pair.client);
        BeastWsSink<tcp::socket> sink(*pair.client);
        async::Watch<bool> shutdown(false);
        auto receiver = shutdown.subscribe();
        auto executor = co_await asio::this_coro::executor;
        WsFrame big = binary(65536);
        // The deadline of 60 s lies far beyond the 20 s allowed for the join, so a writer that
        // ends in time was ended by the shutdown and not by its own deadline.
        auto writer = async::spawn(
            executor, write_ws_frame_or_shutdown(sink, std::move(big), 60s, "WS0002", receiver));
        // Gives the writer time to start and get stuck, so that the shutdown meets a write already
        // under way.
        co_await async::sleep_for(200ms);
        shutdown.send(true);
        auto done = co_await writer.join_for(20s);
        EXPECT_TRUE(done);
        if (done) {
            // Three layers are unwrapped in turn: the join, the write's result and its outcome. A
            // shutdown is a successful result with the value Cancelled, not an error.
            EXPECT_TRUE(*done);
            if (*done) {
                EXPECT_EQ(**done, WriteOutcome::Cancelled);
            }
        }
        EXPECT_TRUE(sink.is_closed());
        (void)rt;
    }));
    EXPECT_TRUE(outcome);
}

// The writer's task is aborted while its write is stuck: the task ends long before the write's
// deadline, as an aborted task, and the half-written stream is closed.
TEST(BoundedSink, AnAbortedWriterEndsAtOnceAndClosesTheStream) {
    async::Runtime rt;
    auto outcome = rt.block_on(async::co_invoke([]() -> asio::awaitable<void> {
        WsPair pair = co_await connect_pair();
        fill(*pair.client);
        BeastWsSink<tcp::socket> sink(*pair.client);
        auto executor = co_await asio::this_coro::executor;
        WsFrame big = binary(65536);
        auto writer =
            async::spawn(executor, write_ws_frame_bounded(sink, std::move(big), 60s, "WS0002"));
        co_await async::sleep_for(200ms);
        writer.abort();
        auto done = co_await writer.join_for(20s);
        // Here the join itself fails, unlike after a shutdown, where the task ends normally and
        // returns Cancelled.
        EXPECT_FALSE(done);
        if (!done) {
            EXPECT_TRUE(done.error().is_aborted()) << to_string(done.error().kind);
        }
        EXPECT_TRUE(sink.is_closed());
    }));
    EXPECT_TRUE(outcome);
}

TEST(BoundedSink, DeadlinesAreReportedInWholeMilliseconds) {
    EXPECT_EQ(deadline_ms(1500ms), 1500u);
    // Fractions are cut off, not rounded: 900 microseconds give 0, not 1.
    EXPECT_EQ(deadline_ms(std::chrono::microseconds(900)), 0u);
    EXPECT_EQ(deadline_ms(2s), 2000u);
    EXPECT_EQ(cqg_write_deadline(CqgWriteClass::critical), 5s);
    EXPECT_EQ(cqg_write_deadline(CqgWriteClass::control), 2s);
    EXPECT_EQ(cqg_write_deadline(CqgWriteClass::keepalive), 1s);
}

TEST(PriorityCommandBus, EachLaneHoldsItsCapacity) {
    auto bus = tessaro::infra::transport::priority_command_bus::new_priority_command_bus<int>(2, 1);
    EXPECT_TRUE(bus.lane0_sender.try_send(1));
    // Lane 0 has room for two, so the third send fails as full at once instead of waiting. Lane 1
    // still takes its one item afterwards: the lanes do not share their capacity.
    EXPECT_TRUE(bus.lane0_sender.try_send(2));
    auto full = bus.lane0_sender.try_send(3);
    ASSERT_FALSE(full);
    EXPECT_TRUE(full.error().is_full());
    EXPECT_TRUE(bus.lane1_sender.try_send(9));
    EXPECT_FALSE(bus.lane1_sender.try_send(10));
    // Items leave in the order they were sent: 1 comes out before 2, and the refused 3 was never
    // queued.
    EXPECT_EQ(*bus.lane0_receiver.try_recv(), 1);
    EXPECT_EQ(*bus.lane1_receiver.try_recv(), 9);
}

}  // namespace
