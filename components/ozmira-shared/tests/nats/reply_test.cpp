// Answering a request, enveloped or bare, against a real nats-server.
#include "ozmira_shared/nats/reply.hpp"

#include <gtest/gtest.h>

#include "ozmira_shared/async/runtime.hpp"
#include "ozmira_shared/error/error_handler.hpp"
#include "ozmira_shared/testing/nats_test_server.hpp"

namespace ozmira_shared::nats {
namespace {

using namespace std::chrono_literals;
using nats_client::NatsClient;

class ReplyTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto started = testing::NatsTestServer::start();
        ASSERT_TRUE(started) << started.error();
        server = std::move(*started);
        auto connected = NatsClient::connect(server->client_settings());
        ASSERT_TRUE(connected) << connected.error().text;
        client.emplace(std::move(*connected));
    }

    // Publishes through `send` to a fresh inbox and returns what arrives there.
    template <class Send>
    std::string round_trip(Send send) {
        const std::string inbox = client->new_inbox();
        auto subscription = client->subscribe(inbox);
        EXPECT_TRUE(subscription);
        EXPECT_TRUE(client->flush(5s));
        EXPECT_TRUE(send(inbox));
        auto message = runtime.block_on(subscription->next());
        return message && *message ? (*message)->payload : std::string();
    }

    async::Runtime runtime;
    std::unique_ptr<testing::NatsTestServer> server;
    std::optional<NatsClient> client;
};

TEST_F(ReplyTest, AnEnvelopedReplyCarriesTheAcknowledgementFirstAndAFreshRequestId) {
    const auto send = [&](const std::string& subject) {
        return reply::reply_with_payload(*client, subject, NatsAck<EmptyData>::success({}), "NT0003");
    };
    const std::string first = round_trip(send);
    const std::string second = round_trip(send);
    auto a = codec::read_text<NatsEnvelope<EmptyData>>(first);
    auto b = codec::read_text<NatsEnvelope<EmptyData>>(second);
    ASSERT_TRUE(a) << first;
    ASSERT_TRUE(b) << second;
    EXPECT_EQ(first.rfind(R"({"payload":{"ok":true,"data":null},"timestamp":")", 0), 0u) << first;
    EXPECT_NE(first.find(R"(","version":"1"})"), std::string::npos) << first;
    EXPECT_EQ(first.find("correlation_id"), std::string::npos);
    EXPECT_EQ(first.find("meta"), std::string::npos);
    EXPECT_NE(a->request_id, b->request_id);
}

TEST_F(ReplyTest, ABareReplyIsTheAcknowledgementAlone) {
    EXPECT_EQ(round_trip([&](const std::string& subject) {
                  return reply::publish_request_payload(
                      *client, subject, NatsAck<EmptyData>::failure(error::api_error_from_code("BW0001")), "BW0001");
              }),
              R"({"ok":false,"error":{"errorCode":"BW0001","errorMsg":"Failed to launch broker worker {worker}: {detail}",)"
              R"("errorAction":"CONTACT_SUPPORT","errorKey":"BW0001","errorFields":[]}})");
}

TEST_F(ReplyTest, AReplyTheClientRefusesIsTheCallersErrorWithTheClientsText) {
    // Over the local server's maximum payload (32 MB).
    const std::string too_big(33 * 1024 * 1024, 'x');
    auto sent = reply::reply_with_payload(*client, client->new_inbox(), NatsAck<std::string>::success(too_big), "ST0002");
    ASSERT_FALSE(sent);
    EXPECT_EQ(sent.error().error_code, "ST0002");
    ASSERT_EQ(sent.error().error_fields.size(), 1u);
    EXPECT_EQ(sent.error().error_fields[0].key, "detail");
    EXPECT_FALSE(sent.error().error_fields[0].value.empty());
}

}  // namespace
}  // namespace ozmira_shared::nats
