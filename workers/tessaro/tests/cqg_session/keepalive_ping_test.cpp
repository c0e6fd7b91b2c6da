// The CQG keepalive against a real nats-server: the ping's 8-byte send time, which pongs publish
// ping statistics (and exactly what), and the final connection status, also when the server has
// stopped reading.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "adapters/cqg/api/connection/ping.hpp"
#include "ozmira_shared/async/async.hpp"
#include "ozmira_shared/testing/nats_test_server.hpp"

namespace {

namespace asio = boost::asio;
namespace async = ozmira_shared::async;
namespace connection = tessaro::adapters::cqg::api::connection;
namespace sink_ns = tessaro::infra::transport::bounded_sink;
using ozmira_shared::nats::nats_client::NatsClient;
using ozmira_shared::nats::nats_client::NatsSubscription;
using namespace std::chrono_literals;

// Checks the keepalive at two levels: the ping's bytes with a recording sink, and the published
// records with a real server. Fixed clocks replace the system time, so a round trip is an exact
// difference between two chosen instants. The fixture gives each NATS test its own server, client
// and subject scope; the tests subscribe and flush before they publish.
class CkpClock final : public async::WallClock {
public:
    explicit CkpClock(std::uint64_t now) : now_(now) {}
    std::uint64_t now_unix_ms() const override { return now_; }

private:
    std::uint64_t now_;
};

// Keeps each frame it is given, so a test can read the ping's payload back and use it as the pong.
class CkpSink final : public sink_ns::WsSink {
public:
    std::vector<sink_ns::WsFrame> frames;

protected:
    asio::awaitable<tessaro::Result<void, std::string>> do_send(sink_ns::WsFrame frame) override {
        frames.push_back(std::move(frame));
        co_return tessaro::Ok;
    }
    void do_close() override {}
};

TEST(CqgKeepalivePing, APingCarriesItsSendTimeInEightBigEndianBytes) {
    // Eight different byte values show the order: the highest byte, 01, comes first.
    EXPECT_EQ(connection::cqg_keepalive_payload(0x0102030405060708ULL),
              std::string("\x01\x02\x03\x04\x05\x06\x07\x08", 8));
    CkpSink sink;
    const CkpClock clock(1'798'545'600'000);
    async::Runtime rt;
    auto sent = rt.block_on(connection::send_cqg_keepalive_ping(sink, clock));
    ASSERT_TRUE(sent && *sent);
    ASSERT_EQ(sink.frames.size(), 1U);
    EXPECT_EQ(sink.frames[0].kind, sink_ns::WsFrame::Kind::ping);
    const CkpClock later(1'798'545'600'015);
    // The ping was stamped at ...000 and the later clock reads ...015, so decoding the echoed
    // payload gives 15 ms.
    EXPECT_EQ(connection::cqg_pong_rtt_ms(sink.frames[0].payload, later), 15U);
}

// Setup runs in SetUp, a void function, so its ASSERT checks can stop a test before its body uses
// a missing server or client.
class CqgKeepaliveNats : public ::testing::Test {
protected:
    void SetUp() override {
        auto started = ozmira_shared::testing::NatsTestServer::start();
        ASSERT_TRUE(started) << started.error();
        server = std::move(*started);
        auto client = NatsClient::connect(server->client_settings());
        ASSERT_TRUE(client) << client.error().text;
        nats.emplace(std::move(*client));
        auto scoped = ozmira_shared::nats::broker_subject_scope("ozmira", "cqg", "ckp");
        ASSERT_TRUE(scoped);
        scope.emplace(std::move(*scoped));
    }

    // The next payload on a subscription; "(none)" after 30 s of quiet.
    std::string next_on(NatsSubscription& subscription) {
        auto message = watcher.block_on(async::timeout(30s, subscription.next()));
        if (!(message && *message && **message)) return "(none)";
        return (**message)->payload;
    }

    async::Runtime watcher;
    std::unique_ptr<ozmira_shared::testing::NatsTestServer> server;
    std::optional<NatsClient> nats;
    std::optional<ozmira_shared::nats::BrokerSubjectScope> scope;
};

TEST_F(CqgKeepaliveNats, OnlyAPongEchoingOneOfOurPingsPublishesItsRoundTrip) {
    const auto subject = ozmira_shared::nats::sys_ping_evt_subject(*scope);
    ASSERT_TRUE(subject);
    auto stats = nats->subscribe(*subject);
    ASSERT_TRUE(stats);
    ASSERT_TRUE(nats->flush(10s));
    const std::uint64_t now = 1'798'545'600'000;
    const CkpClock clock(now);
    // Stamped 15 ms before the clock's time, which gives the rtt_ms of 15 expected below.
    const std::string echo = connection::cqg_keepalive_payload(now - 15);
    struct Row {
        std::string name;
        std::string payload;
        bool with_subject;
    };
    // Four rows spoil the payload by its length, its top bit or its time; now + 1 would make an
    // unsigned now minus sent wrap to a huge value. The last row has a valid echo and lacks only
    // the subject.
    const std::vector<Row> silent = {
        {"7 bytes", echo.substr(1), true},
        {"9 bytes", echo + '\0', true},
        {"top bit set", connection::cqg_keepalive_payload(0x8000000000000001ULL), true},
        {"sent in the future", connection::cqg_keepalive_payload(now + 1), true},
        {"no subject", echo, false},
    };
    for (const auto& row : silent) {
        connection::measure_cqg_pong(
            row.payload,
            row.with_subject ? std::optional<std::string_view>(*subject) : std::nullopt, *nats,
            clock);
    }
    // Published in order by one client: anything the rows above had sent would come first.
    connection::measure_cqg_pong(echo, *subject, *nats, clock);
    // The same echo is measured twice and both are published: a pong is judged by its payload
    // alone, with no memory of earlier ones.
    connection::measure_cqg_pong(echo, *subject, *nats, clock);
    EXPECT_EQ(next_on(*stats), R"({"rtt_ms":15,"missed_pongs":0})");
    EXPECT_EQ(next_on(*stats), R"({"rtt_ms":15,"missed_pongs":0})");
}

TEST_F(CqgKeepaliveNats, TheFinalStatusIsDisconnectedAndNeverHoldsTheEnd) {
    const auto subject = ozmira_shared::nats::sys_conn_evt_subject(*scope);
    ASSERT_TRUE(subject);
    auto statuses = nats->subscribe(*subject);
    ASSERT_TRUE(statuses);
    ASSERT_TRUE(nats->flush(10s));
    async::Runtime rt;
    // Without a worker route (no generation) the record holds the status alone.
    ASSERT_TRUE(rt.block_on(connection::publish_cqg_final_connection_status(*scope, *nats)));
    EXPECT_EQ(next_on(*statuses), R"({"status":"disconnected"})");

    // A server that has stopped reading: the publication ends anyway.
    ASSERT_EQ(::kill(static_cast<pid_t>(server->pid()), SIGSTOP), 0);
    auto ended = rt.block_on(
        async::timeout(30s, connection::publish_cqg_final_connection_status(*scope, *nats)));
    ::kill(static_cast<pid_t>(server->pid()), SIGCONT);
    // The server is resumed before this check, so a failure here cannot leave it frozen for the
    // fixture's teardown.
    ASSERT_TRUE(ended);
    // The inner result tells whether the publication ended within the 30 s limit instead of being
    // cut off by it.
    EXPECT_TRUE(*ended);
}

}  // namespace
