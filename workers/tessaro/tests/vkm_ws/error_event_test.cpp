// Websocket errors as events: each one reaches the session's error subject on a real nats-server
// as the error's own text form, with its code, message, action, key and fields unchanged, and the
// caller's context label stays out of the payload.
#include <gtest/gtest.h>

#include "adapters/vkm/services/session/ws_frames.hpp"
#include "ozmira_shared/async/async.hpp"
#include "ozmira_shared/codec/api.hpp"
#include "ozmira_shared/error/error_handler.hpp"
#include "ozmira_shared/testing/nats_test_server.hpp"

namespace {

namespace async = ozmira_shared::async;
namespace frames = tessaro::adapters::vkm::services::session::ws_frames;
using ozmira_shared::error::ApiError;
using ozmira_shared::nats::nats_client::NatsClient;
using namespace std::chrono_literals;

// Sends three errors through a NATS server started for the test and reads them back from the
// session's error subject. The events are published by tasks on the runtime while the test thread
// takes them from its subscription, collects them by error code and only then compares them with
// the originals, both as values and as text.
TEST(VkmWsErrorEvent, EachErrorArrivesOnTheSubjectAsItsTextForm) {
    auto server = ozmira_shared::testing::NatsTestServer::start();
    ASSERT_TRUE(server) << server.error();
    auto client = NatsClient::connect((*server)->client_settings());
    ASSERT_TRUE(client) << client.error().text;
    const std::string subject = "broker.vkm.ev.sys.error.evt";
    auto subscription = client->subscribe(subject);
    ASSERT_TRUE(subscription);
    // The subscription has to be known to the server before the first event goes out: plain NATS
    // keeps no messages for later subscribers, and an early event would be lost.
    ASSERT_TRUE(client->flush(10s));
    async::Runtime rt({.worker_threads = 2, .blocking_threads = 1});

    struct Case {
        const char* name;
        ApiError error;
    };
    // The codes must differ from case to case, since the received errors are told apart by code
    // alone.
    const Case cases[] = {
        {"catalogue error with a field",
         ozmira_shared::error::api_error_from_code("WS0001").with_field("detail",
                                                                        "connect timed out")},
        {"back end error with its key", ozmira_shared::error::api_error_from_code("SOCKET0010")
                                            .with_message("kicked")
                                            .with_key("SOCKET0010.kicked")},
        {"error without action or key",
         ozmira_shared::error::api_error_from_code("DV0005").with_message("unsupported")},
    };
    for (const auto& c : cases)
        frames::spawn_vkm_ws_error_event(rt.executor(), *client, subject, c.error, "ws client run");

    // Each from a task of its own: they may arrive in any order.
    std::map<std::string, ApiError> received;
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        // The time limit applies to each event separately and turns a lost one into a failure
        // instead of a hang.
        auto message = rt.block_on(async::timeout(30s, subscription->next()));
        ASSERT_TRUE(message && *message && **message) << "event " << i << " missing";
        auto read = ozmira_shared::codec::read_text<ApiError>((**message)->payload);
        ASSERT_TRUE(read) << (**message)->payload;
        // Searches the raw payload, so the label is found wherever it might stand.
        EXPECT_EQ((**message)->payload.find("ws client run"), std::string::npos);
        // A second event with the same code would not replace the first. It would use up one of
        // the three receives, and the lookup below would then miss another case.
        received.emplace(read->error_code, *read);
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto found = received.find(c.error.error_code);
        ASSERT_NE(found, received.end());
        EXPECT_EQ(found->second, c.error);
        EXPECT_EQ(ozmira_shared::codec::write_text(found->second).value(),
                  ozmira_shared::codec::write_text(c.error).value());
    }
    rt.shutdown();
}

}  // namespace
