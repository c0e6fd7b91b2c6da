// The accounts fetch against the CQG simulator over a loopback websocket: the request the server
// reads, the report beside a CQG Ping (the Pong reaches the server, the accounts still come), and
// a server that closes with a reason.
#include <gtest/gtest.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>
#include <memory>
#include <string>
#include <vector>

#include "adapters/cqg/services/session/cqg_accounts.hpp"
#include "adapters/cqg/webapi/testing/frames.hpp"
#include "cqg_sim.hpp"
#include "infra/transport/beast_ws_sink.hpp"
#include "ozmira_shared/async/async.hpp"
#include "ozmira_shared/error/error_handler.hpp"

namespace {

namespace asio = boost::asio;
namespace async = ozmira_shared::async;
namespace beast_ws = boost::beast::websocket;
namespace session = tessaro::adapters::cqg::services::session;
namespace sink_ns = tessaro::infra::transport::bounded_sink;
namespace webapi = tessaro::adapters::cqg::webapi;
namespace sim = ozmira_sim::cqg;
using tcp = asio::ip::tcp;
using CqsWs = beast_ws::stream<tcp::socket>;
using tessaro::Err;
using tessaro::Result;

// The read half over a Beast stream. Beast answers websocket pings itself, so no ping frame is
// ever yielded here.
class CqsBeastReader final : public session::CqgWsReader {
public:
    // Borrows the stream, which must outlive the reader; cqs_fetch_from declares the stream first
    // for that reason.
    explicit CqsBeastReader(CqsWs& stream) : stream_(stream) {}
    asio::awaitable<Result<std::optional<sink_ns::WsFrame>, std::string>> read_frame() override {
        // A fresh buffer for each call: async_read appends a whole message to it, so a reused one
        // would still hold the previous message's bytes.
        boost::beast::flat_buffer buffer;
        // as_tuple hands the error back as a value instead of throwing, so the branches below can
        // tell a close, an end and a failure apart.
        auto [ec, size] = co_await stream_.async_read(buffer, asio::as_tuple(asio::use_awaitable));
        using Kind = sink_ns::WsFrame::Kind;
        // Beast reports the peer's close frame as an error of the read. It is turned back into a
        // close frame with the reason as payload, empty if the peer gave none.
        if (ec == beast_ws::error::closed) {
            co_return std::optional<sink_ns::WsFrame>(
                sink_ns::WsFrame{Kind::close, std::string(stream_.reason().reason.c_str())});
        }
        // The TCP stream ended without a close frame: an empty optional stands for the end of the
        // stream, not for an error.
        if (ec == asio::error::eof) co_return std::optional<sink_ns::WsFrame>();
        if (ec) co_return Err(ec.message());
        co_return std::optional<sink_ns::WsFrame>(sink_ns::WsFrame{
            stream_.got_binary() ? Kind::binary : Kind::text,
            std::string(static_cast<const char*>(buffer.data().data()), buffer.size())});
    }

private:
    CqsWs& stream_;
};

class CqsWallClock final : public async::WallClock {
public:
    // Stands 50 ms after the ping_utc_time that cqs_accounts_with_ping sends, and never moves.
    std::uint64_t now_unix_ms() const override { return 1'798'545'600'000; }
};

webapi::ServerMsg cqs_accounts_with_ping() {
    webapi::ServerMsg m;
    webapi::InformationReport& report = m.information_reports.emplace_back();
    // The fetch asks with request id 1 and takes the report of the same id; under another id it
    // would go on waiting.
    report.id = 1;
    webapi::Account account;
    account.account_id = 42;
    // The spaces are deliberate: the test expects "ACC-1", so the number has to be trimmed on its
    // way through.
    account.brokerage_account_number = " ACC-1 ";
    webapi::SalesSeries series;
    series.accounts.push_back(account);
    report.accounts_report.emplace().brokerages.emplace_back().sales_series.push_back(series);
    webapi::Ping& ping = m.ping.emplace();
    ping.token = "t";
    ping.ping_utc_time = 1'798'545'599'950;
    return m;
}

// Runs one whole fetch on a runtime of its own and blocks until it is over. Stream, sink, reader
// and clock live in the coroutine's frame, so the references the fetch holds stay valid while it
// is suspended.
Result<session::CqgAccountsFetch> cqs_fetch_from(const sim::CqgSim& server) {
    async::Runtime rt;
    auto ran =
        rt.block_on(async::co_invoke([&]() -> asio::awaitable<Result<session::CqgAccountsFetch>> {
            CqsWs stream(co_await asio::this_coro::executor);
            co_await stream.next_layer().async_connect(
                tcp::endpoint(asio::ip::address_v4::loopback(), server.port()),
                asio::use_awaitable);
            co_await stream.async_handshake("127.0.0.1", "/", asio::use_awaitable);
            // Beast sends text messages unless told otherwise, and the requests are binary
            // protobuf.
            stream.binary(true);
            sink_ns::BeastWsSink<tcp::socket> sink(stream);
            CqsBeastReader reader(stream);
            CqsWallClock clock;
            co_return co_await session::fetch_cqg_accounts("cqg-1", "trader", reader, sink, clock);
        }));
    // The outer result tells whether the coroutine ran to its end, the inner one what the fetch
    // gave. A failed run is folded into the inner error type, so callers check one result.
    if (!ran) return Err(ozmira_shared::error::api_error_from_code("IN0001"));
    return std::move(*ran);
}

// The simulator serves TLS by default, while the client above speaks over a bare TCP socket.
sim::SimOptions cqs_plain() {
    sim::SimOptions options;
    options.tls = false;
    return options;
}

TEST(CqgAccountsSim, TheReportBesideAPingArrivesAndThePongReachesTheServer) {
    sim::SimRule rule;
    rule.kind = sim::SimClientKind::information_request;
    rule.request_id = 1;
    rule.answers.push_back({sim::SimSend{cqs_accounts_with_ping()}});
    sim::CqgSim server(sim::SimScenario{{sim::SimConnectionScript{{rule}, {}}}}, cqs_plain());
    auto fetched = cqs_fetch_from(server);
    ASSERT_TRUE(fetched) << fetched.error().error_msg;
    EXPECT_EQ(fetched->account_numbers, (std::vector<std::string>{"ACC-1"}));
    EXPECT_EQ(fetched->entries, (std::vector<session::CqgAccountEntry>{{"ACC-1", 42, false}}));
    // The fetch may return before the server has read the Pong. Without this wait the frame list
    // could still hold the request alone, and frames[1] would be out of range.
    ASSERT_TRUE(server.wait_for_client_frames(2));
    const auto frames = server.client_frames();
    ASSERT_TRUE(frames[0].message.has_value());
    // Compares the raw bytes as well as the decoding, so a change in how the request is encoded
    // shows here.
    EXPECT_EQ(frames[0].bytes,
              (std::vector<std::byte>{std::byte{0x0a}, std::byte{0x06}, std::byte{0x08},
                                      std::byte{0x01}, std::byte{0x1a}, std::byte{0x02},
                                      std::byte{0x08}, std::byte{0x00}}));
    ASSERT_TRUE(frames[1].message.has_value());
    ASSERT_TRUE(frames[1].message->pong);
    // The Pong has to carry back both the token and the time stamp of the Ping it answers.
    EXPECT_EQ(frames[1].message->pong->token, "t");
    EXPECT_EQ(frames[1].message->pong->ping_utc_time, 1'798'545'599'950);
}

TEST(CqgAccountsSim, AServerClosingWithAReasonEndsTheFetchWithIt) {
    sim::SimRule rule;
    rule.kind = sim::SimClientKind::information_request;
    rule.answers.push_back({sim::SimClose{1008, "account locked"}});
    sim::CqgSim server(sim::SimScenario{{sim::SimConnectionScript{{rule}, {}}}}, cqs_plain());
    auto fetched = cqs_fetch_from(server);
    ASSERT_FALSE(fetched);
    // The key names the stage that was cut short, and the message is the server's reason as
    // CqsBeastReader passed it on in the close frame.
    EXPECT_EQ(fetched.error().error_key, "AU0110.accountsWebsocketClosed");
    EXPECT_EQ(fetched.error().error_msg, "account locked");
}

}  // namespace
