// The fixture of the request tests: a real nats-server, the VKM simulator on a loopback port
// (trusted on first use into a private cache folder), and one branch call whose answer is read
// back from the reply subject.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "adapters/vkm/api/request_support.hpp"
#include "ozmira_shared/async/async.hpp"
#include "ozmira_shared/codec/api.hpp"
#include "ozmira_shared/error/api_error.hpp"
#include "ozmira_shared/platform/private_folder.hpp"
#include "ozmira_shared/testing/nats_test_server.hpp"
#include "vkm_sim.hpp"

namespace vkm_metadata_test {

namespace codec = ozmira_shared::codec;
using ozmira_shared::error::ApiError;
using tessaro::adapters::vkm::api::request_support::BranchResult;
using tessaro::adapters::vkm::api::request_support::NatsClient;
using tessaro::adapters::vkm::api::request_support::NatsMessage;
using tessaro::adapters::vkm::api::request_support::VkmRestRequestContext;

// The acknowledgement a branch published: `ok`, and `data` or `error`.
struct Answer {
    // Stays false when `call` gives up early, so a lost answer can't pass for an accepted request.
    bool ok = false;
    codec::Value data;
    ApiError error;
};

// GoogleTest builds a new fixture object for each test, so a test starts with its own simulator,
// server and cache folder. Checks such as `sim.requests().empty()` rely on this: nothing from an
// earlier test is in the log.
class VkmRequestTest : public ::testing::Test {
protected:
    // A failed ASSERT here leaves `client_` empty. GoogleTest then skips the test body, which
    // would dereference it, but still runs TearDown.
    void SetUp() override {
        // The folder must exist and the variable must be set before the first REST call of the
        // test. The variable belongs to the whole process, which is why TearDown removes it again.
        root_ =
            ozmira_shared::platform::private_folder::make_private_temp_folder("vkm-meta-").value();
        ::setenv("OZMIRA_VKM_TLS_CERT_CACHE_DIR", (root_ / "cache").c_str(), 1);
        auto server = ozmira_shared::testing::NatsTestServer::start();
        ASSERT_TRUE(server) << server.error();
        server_ = std::move(*server);
        // The client's settings come from the running server, so the server has to be started
        // first.
        auto client = NatsClient::connect(server_->client_settings());
        ASSERT_TRUE(client) << client.error().text;
        client_ = *client;
    }
    void TearDown() override {
        ::unsetenv("OZMIRA_VKM_TLS_CERT_CACHE_DIR");
        // The simulator, the server and the client are still alive at this point; they are
        // destroyed with the fixture object, after TearDown.
        std::filesystem::remove_all(root_);
    }

    // Needs a completed SetUp, since `client_` is dereferenced without a check. The result is an
    // independent value, so a test can replace its endpoint or deadline without touching later
    // calls.
    VkmRestRequestContext context() {
        VkmRestRequestContext context{*client_};
        // The port is copied into the closure, so the callback holds no reference to the fixture.
        const std::uint16_t port = sim.port();
        context.trade_endpoint = [port] {
            return std::optional(
                ozmira_shared::nats::nats_payload::NetworkEndpoint{"127.0.0.1", port});
        };
        return context;
    }

    // Runs `branch` with a message on a fresh reply subject and reads the one answer.
    template <class Branch>
    Answer call(Branch branch, std::string payload, VkmRestRequestContext ctx) {
        // The subscription must be in place before the branch runs: core NATS doesn't keep a
        // message for a subscriber that comes later, and the answer would be lost.
        const std::string inbox = client_->new_inbox();
        auto subscription = client_->subscribe(inbox);
        // EXPECT and not ASSERT, because the ASSERT macros return without a value and this
        // function returns an Answer.
        EXPECT_TRUE(subscription);
        NatsMessage message{"broker.vkm.c1.request", inbox, std::move(payload)};
        // Two results are nested here: the outer one is the runtime's, the inner one the branch's
        // own. The inner one must be a success even when the request is refused, since a refusal
        // travels in the acknowledgement.
        auto ended = rt.block_on(branch(std::move(ctx), std::move(message)));
        EXPECT_TRUE(ended);
        if (ended) {
            EXPECT_TRUE(*ended) << ended->error();
        }
        // The wait is bounded to 20 seconds, so a branch that publishes nothing fails the test and
        // doesn't hang it.
        auto next = subscription->next();
        auto received =
            rt.block_on(ozmira_shared::async::timeout(std::chrono::seconds(20), std::move(next)));
        Answer answer;
        // The layers are tested from the outside in: the runtime, the timeout, then the
        // subscription. The order matters, as a layer may be dereferenced only once the one around
        // it is known to hold a value.
        if (!received || !*received || !**received) {
            ADD_FAILURE() << "no answer";
            return answer;
        }
        auto envelope = codec::parse_value((***received).payload);
        EXPECT_TRUE(envelope);
        // The acknowledgement sits under `payload` in the envelope; an unreadable envelope and a
        // missing `payload` end in the same failure.
        const codec::Value* ack = envelope ? envelope->find("payload") : nullptr;
        if (!ack) {
            ADD_FAILURE() << "no acknowledgement in " << (***received).payload;
            return answer;
        }
        // A missing `ok`, or one that is not a boolean such as "true" in quotes, counts as false.
        answer.ok = ack->find("ok") && ack->find("ok")->is_bool() && ack->find("ok")->as_bool();
        if (const codec::Value* data = ack->find("data")) answer.data = *data;
        if (const codec::Value* error = ack->find("error")) {
            auto read = codec::read_value<ApiError>(*error);
            EXPECT_TRUE(read);
            if (read) answer.error = *read;
        }
        return answer;
    }

    template <class Branch>
    Answer call(Branch branch, std::string payload) {
        return call(branch, std::move(payload), context());
    }

    // Runs `branch` with a message that has no reply subject: it must end at once with success.
    template <class Branch>
    void call_without_reply(Branch branch, std::string payload) {
        // The empty second member is the missing reply subject.
        NatsMessage message{"broker.vkm.c1.request", "", std::move(payload)};
        auto ended = rt.block_on(branch(context(), std::move(message)));
        ASSERT_TRUE(ended);
        EXPECT_TRUE(*ended);
    }

    // A scripted reply of the back end with the given body.
    static ozmira_sim::vkm::SimReply body(std::string text, int status = 200) {
        ozmira_sim::vkm::SimReply reply;
        reply.status = status;
        reply.body = std::move(text);
        return reply;
    }

    // Members are destroyed in reverse order, so the client goes before the server it is connected
    // to, and the runtime goes last.
    ozmira_shared::async::Runtime rt{{.worker_threads = 2, .blocking_threads = 1}};
    ozmira_sim::vkm::VkmSim sim;
    std::filesystem::path root_;
    std::unique_ptr<ozmira_shared::testing::NatsTestServer> server_;
    std::optional<NatsClient> client_;
};

// Returns the first match. The marker text keeps a missing field apart from one whose value is
// empty.
inline std::string field_of(const ApiError& error, std::string_view key) {
    for (const auto& f : error.error_fields)
        if (f.key == key) return f.value;
    return "<absent>";
}

// Keeps the order of the fields and any duplicates, so a comparison with "max,validation_field"
// checks the order too. No fields give an empty string.
inline std::string field_keys(const ApiError& error) {
    std::string out;
    for (const auto& f : error.error_fields) {
        if (!out.empty()) out.push_back(',');
        out.append(f.key);
    }
    return out;
}

// A failing reply of the back end and the error it must be answered with.
struct FailureRow {
    const char* name;
    ozmira_sim::vkm::SimReply reply;
    const char* code;
    const char* message;  // exact, or the start of it when `prefix`
    // Without a value, the answer must carry no error key at all.
    std::optional<std::string> key;
    bool prefix = false;
};

// The rows every REST-backed metadata request shares: transport, status, body and envelope.
inline std::vector<FailureRow> shared_failure_rows() {
    ozmira_sim::vkm::SimReply reset;
    reset.reset = true;
    // The fixture's `body` is a protected member and can't be called from a free function.
    auto reply = [](std::string text, int status = 200) {
        ozmira_sim::vkm::SimReply r;
        r.status = status;
        r.body = std::move(text);
        return r;
    };
    // A `response_code` that is missing, text or fractional is treated as a rejection, and absent
    // texts become "unknown", "VKM request rejected" and "n/a". With MD9, "no" and "wait" present,
    // the message is "VKM REST error MD9: no (action: wait)".
    return {
        {"connection reset", reset, "HT0001", "VKM request failed: ", std::nullopt, true},
        {"status 503", reply("busy", 503), "HT0002",
         "Request failed with status 503 Service Unavailable: busy", std::nullopt},
        {"body is not JSON", reply("<html>"), "HT0003", "HTTP response parse error: ", "HT0003",
         true},
        {"no response_code", reply(R"({"result":[]})"), "VKM0001",
         "VKM REST error unknown: VKM request rejected (action: n/a)", "VKM0001"},
        {"response_code as text", reply(R"({"response_code":"0","result":[]})"), "VKM0001",
         "VKM REST error unknown: VKM request rejected (action: n/a)", "VKM0001"},
        {"fractional response_code", reply(R"({"response_code":0.5,"result":[]})"), "VKM0001",
         "VKM REST error unknown: VKM request rejected (action: n/a)", "VKM0001"},
        {"rejected",
         reply(
             R"({"response_code":7,"error_code":"MD9","error_message":"no","action_message":"wait"})"),
         "VKM0001", "VKM REST error MD9: no (action: wait)", "VKM0001"},
    };
}

inline void expect_failure(const Answer& answer, const FailureRow& row) {
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.error.error_code, row.code);
    // Searching backwards from position 0 can match only at the very start, so a result of 0 means
    // the message begins with the expected text.
    if (row.prefix)
        EXPECT_EQ(answer.error.error_msg.rfind(row.message, 0), 0U) << answer.error.error_msg;
    else
        EXPECT_EQ(answer.error.error_msg, row.message);
    EXPECT_EQ(answer.error.error_key, row.key);
}

}  // namespace vkm_metadata_test
