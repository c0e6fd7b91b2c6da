// The account snapshot reply against a real nats-server, with the store on a clock of the test's.
#include "api/accounts/snapshot_api.hpp"

#include <gtest/gtest.h>

#include "../support/worker_harness.hpp"
#include "ozmira_shared/codec/api.hpp"
#include "ozmira_shared/dtos/accounts/account_snapshot_dto.hpp"

namespace {
using namespace tessaro_test;
using namespace tessaro::state::accounts::account_state;
namespace codec = ozmira_shared::codec;
namespace async = ozmira_shared::async;

constexpr const char* kSubject = "broker.cqg.acc.account.snapshot.req";

class SnapshotApi : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(nats.ready());
        auto client = NatsClient::connect(nats.server().client_settings());
        ASSERT_TRUE(client);
        auto subscription = client->subscribe(kSubject);
        ASSERT_TRUE(subscription);
        // Waits until the server has handled the subscription; without it the first request could
        // arrive before anyone listens on the subject.
        ASSERT_TRUE(client->flush(10s));
        responder = runtime.spawn(tessaro::api::accounts::snapshot_api::serve_account_snapshot(
            *client, kSubject, std::move(*subscription), store));
    }

    // Sends an empty request and decodes the reply. Nothing comes back when no reply arrives
    // within ten seconds or when it does not decode; the latter also fails the test.
    std::optional<AdapterAccountSnapshot> ask() {
        auto reply = nats.request(kSubject, "", 10s);
        if (!reply) return std::nullopt;
        auto snapshot = codec::read_text<AdapterAccountSnapshot>(*reply);
        EXPECT_TRUE(snapshot) << *reply;
        // Searching backwards from position 0 can match only at the start, so this checks that the
        // raw text begins with the session id field.
        EXPECT_EQ(reply->rfind(R"({"session_id":)", 0), 0u)
            << "bare: no acknowledgement, no envelope";
        if (!snapshot) return std::nullopt;
        return std::move(*snapshot);
    }

    // Members are destroyed in reverse order: the responder's handle and the runtime go first,
    // then the store they answer from, then the clock that the store refers to.
    NatsFixture nats;
    async::VirtualClock clock;
    AccountStateStore store{clock};
    async::Runtime runtime;
    async::TaskHandle<void> responder;
};

TEST_F(SnapshotApi, AnswersWithTheStoreAsItStands) {
    auto before = ask();
    ASSERT_TRUE(before);
    EXPECT_EQ(before->session_id, "");
    EXPECT_TRUE(before->records.empty());

    AccountRecord waiting;
    waiting.account_id = "A1";
    waiting.status = AccountDataStatus::waiting;
    std::string session;
    {
        // The scope gives the store back before the next request, which the responder answers from
        // that same store.
        auto guard = store.lock_account_state();
        guard.reset_account_store({waiting});
        session = guard.session_id();
    }
    auto after = ask();
    ASSERT_TRUE(after);
    EXPECT_EQ(after->session_id, session);
    ASSERT_EQ(after->records.size(), 1u);
    EXPECT_EQ(after->records[0].status, AccountDataStatus::waiting);
}

TEST_F(SnapshotApi, AccountsStillWaitingThirtySecondsAfterTheResetAreErrors) {
    AccountRecord waiting;
    waiting.account_id = "A1";
    waiting.status = AccountDataStatus::waiting;
    store.lock_account_state().reset_account_store({waiting});
    // The limit includes its last second: 29 seconds after the reset the account is still waiting,
    // and one more second makes it an error.
    clock.advance(29s);
    EXPECT_EQ(ask()->records.at(0).status, AccountDataStatus::waiting);
    clock.advance(1s);
    EXPECT_EQ(ask()->records.at(0).status, AccountDataStatus::error);
    auto guard = store.lock_account_state();
    EXPECT_EQ(guard.snapshot_account_store().records.at(0).status, AccountDataStatus::error)
        << "kept in the store";
}

TEST_F(SnapshotApi, ARequestWithoutAReplySubjectIsIgnored) {
    // A plain publish carries no reply subject. The request after it shows that the responder's
    // loop has outlived the message.
    ASSERT_TRUE(nats.client().publish(kSubject, "note"));
    EXPECT_TRUE(ask()) << "still serving";
}

}  // namespace
