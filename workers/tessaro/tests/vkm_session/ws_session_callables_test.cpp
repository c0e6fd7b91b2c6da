// The session's callables: the authentication frame's bytes, the classifiers' exact codes, and the
// connection-status step's effect on the session gate and the accounts.
#include "adapters/vkm/services/session/ws_session_callables.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "ozmira_shared/error/error_handler.hpp"
#include "ozmira_shared/testing/nats_test_server.hpp"

namespace {
namespace ws = tessaro::adapters::vkm::services::session::ws;
namespace accounts = tessaro::state::accounts::account_state;
using ozmira_shared::error::api_error_from_code;
using ozmira_shared::nats::nats_payload::ConnectionReasonCode;
using ozmira_shared::nats::nats_payload::ConnectionStatus;
using tessaro::adapters::vkm::state::ws_session_state::VkmWsSessionState;

// The token state is handed to the builder and the returned text is matched whole, so an extra
// member, a changed order or added white space fails the test.
TEST(VkmWsAuthFrame, FourMembersInOrderAFreshGuidEachTime) {
    const struct {
        const char* token;
        const char* written;
    } rows[] = {
        {"jwt-abc", "jwt-abc"},
        {"", ""},
        {"a\"b\\c", "a\\\"b\\\\c"},
    };
    // Group 1 takes a version 4 guid in lower-case hex: the third block starts with 4, the fourth
    // with 8, 9, a or b. Group 2 is greedy and runs to the final quote and brace, so an escaped
    // quote inside the token does not cut it short.
    const std::regex shape(
        R"re(\{"data":null,"event":"session:authenticate","request_guid":")re"
        R"re(([0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}))re"
        R"re(","token":"(.*)"\})re");
    std::set<std::string> guids;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.token);
        ws::VkmWsTokenState token(row.token);
        // Two frames come from one token state, which shows that the guid belongs to the frame and
        // not to the token.
        for (int i = 0; i < 2; ++i) {
            const std::string frame = ws::build_vkm_ws_auth_message(token);
            std::smatch match;
            ASSERT_TRUE(std::regex_match(frame, match, shape)) << frame;
            // The token is compared as it stands in the JSON text, still escaped: the five
            // characters a"b\c must appear as the seven characters a\"b\\c. An empty token is
            // still written, as an empty string.
            EXPECT_EQ(match[2].str(), row.written);
            guids.insert(match[1].str());
        }
    }
    // Three tokens with two frames each give six guids; a repeated one would collapse in the set
    // and lower the count.
    EXPECT_EQ(guids.size(), 6u);
}

// A refused authentication asks for a new token, unless its code ends the session; the same codes
// in other errors (a refused command, a handler's failure) ask for nothing.
TEST(VkmWsClassifiers, ARefusedAuthenticationAsksForANewToken) {
    // For codes such as AU0001 and USER0042 the message decides: it must begin with the
    // authentication prefix. The last row has the prefix in mid-sentence and asks for nothing.
    // AU0110 and SOCKET0010 stay fatal even with the prefix, so the ending codes win over the
    // re-login.
    const struct {
        const char* code;
        const char* message;
        bool relogin;
        bool fatal;
    } rows[] = {
        {"AU0001", "VKM websocket auth failed: invalid token", true, false},
        {"USER0042", "VKM websocket auth failed: ", true, false},
        {"SOCKET0009", "VKM websocket auth failed: expired", true, false},
        {"AU0110", "VKM websocket auth failed: Unknown error", false, true},
        {"SOCKET0010", "VKM websocket auth failed: session refused", false, true},
        {"AU0001", "invalid token", false, false},
        {"AU0001", "order refused. VKM websocket auth failed: ", false, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.code) + " " + row.message);
        ozmira_shared::error::ApiError error = api_error_from_code(row.code);
        // Set after the error is built from its code, so the classifiers judge the row's text and
        // not one that came with the code.
        error.error_msg = row.message;
        EXPECT_EQ(ws::is_vkm_ws_relogin_error(error), row.relogin);
        EXPECT_EQ(ws::is_vkm_ws_fatal_error(error), row.fatal);
    }
}

// No row sets a message, so here the code alone must decide. Case counts, and so does the full
// length: SOCKET00090 begins with SOCKET0009 and still asks for nothing.
TEST(VkmWsClassifiers, ExactCodesOnly) {
    const struct {
        const char* code;
        bool relogin;
        bool fatal;
    } rows[] = {
        {"SOCKET0009", true, false}, {"SOCKET0010", false, true},  {"SOCKET0003", false, true},
        {"SOCKET0005", false, true}, {"AU0110", false, true},      {"socket0009", false, false},
        {"au0110", false, false},    {"SOCKET0019", false, false}, {"SOCKET00090", false, false},
        {"VKM0002", false, false},   {"", false, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.code);
        // The error is built from a code that is neither kind, then only its code is replaced;
        // this way the empty and misspelt codes never pass through the lookup.
        ozmira_shared::error::ApiError error = api_error_from_code("VKM0002");
        error.error_code = row.code;
        EXPECT_EQ(ws::is_vkm_ws_relogin_error(error), row.relogin);
        EXPECT_EQ(ws::is_vkm_ws_fatal_error(error), row.fatal);
    }
}

TEST(VkmWsStatusStep, WithdrawsAuthenticationAndMarksOnlyItsOwnAccounts) {
    struct Row {
        const char* name;
        ConnectionStatus status;
        std::optional<ConnectionReasonCode> reason;
        // When true, the store is reset a second time after the session took its tag, so the tag
        // no longer names the store's current contents.
        bool other_session_owns_the_store;
        bool want_authenticated;
        bool want_disconnected;
    };
    const Row rows[] = {
        {"connected touches nothing", ConnectionStatus::connected, std::nullopt, false, true,
         false},
        {"reconnecting", ConnectionStatus::reconnecting, ConnectionReasonCode::peer_closed, false,
         false, true},
        {"failed", ConnectionStatus::failed, ConnectionReasonCode::auth_failed, false, false, true},
        {"another session's store", ConnectionStatus::reconnecting,
         ConnectionReasonCode::receive_error, true, false, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        VkmWsSessionState session;
        // Authenticated beforehand, so that a false reading afterwards can only be the step's
        // doing.
        session.authenticate();
        accounts::AccountStateStore store(ozmira_shared::async::SteadyClock::instance());
        ozmira_shared::domain::accounts::AccountRecord record;
        record.account_id = "A1";
        record.status = ozmira_shared::domain::accounts::AccountDataStatus::ready;
        // The reset returns the tag under which these accounts were stored; the step later
        // presents it to show that they are its own.
        const std::uint64_t tag = store.lock_account_state().reset_account_store({record});
        // The same record goes in again under a newer reset. The step must then leave the account
        // ready, yet still withdraw the session's own authentication.
        if (row.other_session_owns_the_store)
            store.lock_account_state().reset_account_store({record});
        std::vector<std::pair<ConnectionStatus, std::optional<ConnectionReasonCode>>> forwarded;
        // The step works on the session and store through pointers and on the list by reference,
        // so all three must outlive it. The tag is supplied by a function rather than as a value.
        ws::VkmWsStatusStep step{
            &session, &store, [tag] { return tag; },
            [&](ConnectionStatus status, std::optional<ConnectionReasonCode> reason) {
                forwarded.emplace_back(status, reason);
            }};
        ws::apply_vkm_ws_status(step, row.status, row.reason);

        EXPECT_EQ(session.read().authenticated, row.want_authenticated);
        const auto snapshot = store.lock_account_state().snapshot_account_store();
        ASSERT_EQ(snapshot.records.size(), 1u);
        EXPECT_EQ(snapshot.records[0].status ==
                      ozmira_shared::domain::accounts::AccountDataStatus::disconnected,
                  row.want_disconnected);
        // The status is passed on exactly once with its reason unchanged, even when it touches
        // nothing or the accounts belong to another session.
        ASSERT_EQ(forwarded.size(), 1u);
        EXPECT_EQ(forwarded[0].first, row.status);
        EXPECT_EQ(forwarded[0].second, row.reason);
    }
}

}  // namespace

namespace {
using namespace std::chrono_literals;
namespace async = ozmira_shared::async;

// A router error reaches the session's error subject on a real server, in its shared form.
TEST(VkmWsRouterError, PublishedOnTheErrorSubject) {
    auto server = ozmira_shared::testing::NatsTestServer::start();
    ASSERT_TRUE(server) << server.error();
    auto client =
        ozmira_shared::nats::nats_client::NatsClient::connect((*server)->client_settings());
    ASSERT_TRUE(client) << client.error().text;
    const std::string subject = "broker.vkm.desk-1.sys.error.evt";
    auto subscription = client->subscribe(subject);
    ASSERT_TRUE(subscription);
    // Core NATS keeps no messages for late subscribers, so the subscription is flushed to the
    // server before the error is queued.
    ASSERT_TRUE(client->flush(5s));

    async::Runtime rt({.worker_threads = 2, .blocking_threads = 1});
    ozmira_shared::error::ApiError error;
    error.error_code = "SOCKET0011";
    error.error_msg = "boom";
    error.error_action = "RETRY";
    error.error_fields.push_back({"detail", "x"});
    // Nothing is returned to wait on here, so the test learns of the publication only by receiving
    // it within the 10 s below.
    ws::queue_vkm_ws_router_error({rt.executor(), *client, subject}, error);

    auto message = rt.block_on(async::timeout(10s, subscription->next()));
    ASSERT_TRUE(message && *message && **message);
    // Compared as exact text, which fixes the member names and their order. The error's key was
    // left unset, and no member appears for it.
    EXPECT_EQ((**message)->payload,
              R"({"errorCode":"SOCKET0011","errorMsg":"boom","errorAction":"RETRY",)"
              R"("errorFields":[{"key":"detail","value":"x"}]})");
}

}  // namespace
