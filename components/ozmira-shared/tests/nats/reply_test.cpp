// Answering a request, enveloped or bare, against a real nats-server.
#include "ozmira_shared/nats/reply.hpp"

#include <gtest/gtest.h>

#include "ozmira_shared/async/runtime.hpp"
#include "ozmira_shared/async/select.hpp"
#include "ozmira_shared/codec/codec.hpp"
#include "ozmira_shared/error/error_handler.hpp"
#include "ozmira_shared/testing/nats_test_server.hpp"
#include "ozmira_shared/testing/os_random_refusal.hpp"

namespace ozmira_shared::nats {
namespace {

using namespace std::chrono_literals;
using nats_client::NatsClient;

// Gives each test its own running server and a connected client. A failed ASSERT in SetUp makes
// GoogleTest skip the test body, so the tests use server and client without checking them.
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
        // The flush makes sure the server has handled the subscription before anything is sent.
        // Core NATS does not keep messages for late subscribers, so a reply published earlier
        // could be lost.
        EXPECT_TRUE(client->flush(5s));
        EXPECT_TRUE(send(inbox));
        auto message = runtime.block_on(subscription->next());
        // Both layers must hold a value: the result of the wait and the message inside it.
        // Otherwise an empty string is returned, which fails the caller's comparison or parse.
        return message && *message ? (*message)->payload : std::string();
    }

    async::Runtime runtime;
    // Members are destroyed in reverse order, so the client goes before the server it is connected
    // to, and the runtime goes last.
    std::unique_ptr<testing::NatsTestServer> server;
    std::optional<NatsClient> client;
};

TEST_F(ReplyTest, AnEnvelopedReplyCarriesTheAcknowledgementFirstAndAFreshRequestId) {
    // The same acknowledgement is sent twice, so a difference in request_id can come only from the
    // envelope built for each reply.
    const auto send = [&](const std::string& subject) {
        return reply::reply_with_payload(*client, subject, NatsAck<EmptyData>::success({}),
                                         "NT0003");
    };
    const std::string first = round_trip(send);
    const std::string second = round_trip(send);
    auto a = codec::read_text<NatsEnvelope<EmptyData>>(first);
    auto b = codec::read_text<NatsEnvelope<EmptyData>>(second);
    ASSERT_TRUE(a) << first;
    ASSERT_TRUE(b) << second;
    // The raw text is compared because parsing would hide the order of the keys; the prefix ends
    // where the varying timestamp begins.
    EXPECT_EQ(first.rfind(R"({"payload":{"ok":true,"data":null},"timestamp":")", 0), 0u) << first;
    EXPECT_NE(first.find(R"(","version":"1"})"), std::string::npos) << first;
    // Unset optional members are left out altogether, not written as null.
    EXPECT_EQ(first.find("correlation_id"), std::string::npos);
    EXPECT_EQ(first.find("meta"), std::string::npos);
    EXPECT_NE(a->request_id, b->request_id);
}

TEST_F(ReplyTest, ABareReplyIsTheAcknowledgementAlone) {
    // The error is built from its code alone, so {worker} and {detail} stay as literal
    // placeholders and errorFields is an empty array.
    EXPECT_EQ(
        round_trip([&](const std::string& subject) {
            return reply::publish_request_payload(
                *client, subject, NatsAck<EmptyData>::failure(error::api_error_from_code("BW0001")),
                "BW0001");
        }),
        R"({"ok":false,"error":{"errorCode":"BW0001","errorMsg":"Failed to launch broker worker {worker}: {detail}",)"
        R"("errorAction":"CONTACT_SUPPORT","errorKey":"BW0001","errorFields":[]}})");
}

TEST_F(ReplyTest, AReplyTheClientRefusesIsTheCallersErrorWithTheClientsText) {
    // Over the local server's maximum payload (32 MB).
    const std::string too_big(std::size_t{33} * 1024 * 1024, 'x');
    // Nobody subscribes to this inbox, since the send is expected to fail: 33 * 1024 * 1024 bytes
    // is already over the limit before the envelope is added.
    auto sent = reply::reply_with_payload(*client, client->new_inbox(),
                                          NatsAck<std::string>::success(too_big), "ST0002");
    ASSERT_FALSE(sent);
    EXPECT_EQ(sent.error().error_code, "ST0002");
    ASSERT_EQ(sent.error().error_fields.size(), 1u);
    EXPECT_EQ(sent.error().error_fields[0].key, "detail");
    EXPECT_FALSE(sent.error().error_fields[0].value.empty());
}

// Without the system's random source there is no request id: the reply fails with the caller's
// code and nothing goes out.
TEST(ReplyWithoutRandomSource, TheReplyFailsWithTheCallersCodeAndSendsNothing) {
    if (testing::kThreadSanitizer)
        GTEST_SKIP() << "the child connects, which starts threads after a fork";
    auto started = testing::NatsTestServer::start();
    ASSERT_TRUE(started) << started.error();
    const auto settings = (*started)->client_settings();
    // Refusing random numbers would affect the rest of the process, so it is done in a child. Each
    // failed check there returns its own number, and the parent needs only to compare the result
    // with 0.
    const int code = testing::run_in_forked_child([&] {
        auto client = NatsClient::connect(settings);
        if (!client) return 10;
        const std::string inbox = client->new_inbox();
        auto subscription = client->subscribe(inbox);
        if (!subscription || !client->flush(5s)) return 11;
        // The refusal comes after connecting, making the inbox and subscribing, so that those
        // steps still have a working random source and only the reply meets the failure.
        if (!testing::refuse_os_random()) return 12;
        auto sent =
            reply::reply_with_payload(*client, inbox, NatsAck<EmptyData>::success({}), "OR0001");
        if (sent) return 13;
        if (sent.error().error_code != "OR0001") return 14;
        if (sent.error().error_fields.empty() ||
            sent.error().error_fields[0].value.find("random source") == std::string::npos)
            return 15;
        // Anything published before this flush would have arrived by now.
        if (!client->flush(5s)) return 16;
        async::Runtime runtime;
        auto waited = runtime.block_on(async::timeout(200ms, subscription->next()));
        // The outer value tells whether the wait itself produced a result, the inner one whether
        // next() finished within 200 ms. Success is therefore an outer value with an empty inner
        // one, and the two failures get separate numbers.
        if (!waited) return 18;
        if (*waited)
            return 17;  // a message came (or the subscription ended): only a time-out is right
        return 0;
    });
    EXPECT_EQ(code, 0) << "see the numbered checks in the child";
}

}  // namespace
}  // namespace ozmira_shared::nats
