// The collection against a real nats-server and two fake workers: every connected worker's rows
// in one table, a silent or broken worker's accounts as "error" placeholders without holding the
// other back, a change of the registry during a cycle, and what is pushed to the windows: only a
// changed table, again after a failed push, and an empty one after a logout.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "account_summary_rig.hpp"
#include "adapters/worker_supervisor.hpp"
#include "fake_worker.hpp"
#include "ozmira_shared/nats/nats_client.hpp"
#include "ozmira_shared/testing/nats_test_server.hpp"
#include "test_app.hpp"

namespace ozmira_halvo::account_summary_test {
namespace {

using infra::adapters::BrokerWorkerSupervisor;
using infra::adapters::BrokerWorkerSupervisorOptions;
using services::trading_account_services::run_account_summary_cycle;
using test_support::FakeWorkerStep;

// Runs collection cycles against workers whose answers are scripted step by step, one step per
// snapshot request. The fixture starts a NATS server, hands it to the application and starts the
// workers through the supervisor; `start` brings up one worker and then registers its connection.
// A test calls `cycle` and looks at three things: the tables pushed to the recording sink, the
// streaks kept in `states.failing` and the requests the workers wrote down. One test takes a cycle
// apart into begin, collect and emit to place a registry change between them.
constexpr const char* kSnapshotSubject = "account.snapshot.req";

struct SummaryWorkers : ::testing::Test {
    // Ids of this test alone: a VKM start clears every other worker of its kind and id.
    const std::string a = test_support::unique_id("summary-a");
    const std::string b = test_support::unique_id("summary-b");

    // The order matters: the server must run before the application gets it, and the session is
    // signed in last. Without a nats-server program the test is skipped rather than failed, and
    // its body does not run.
    void SetUp() override {
        if (ozmira_shared::testing::nats_server_program().empty())
            GTEST_SKIP() << "nats-server is not installed";
        auto started = ozmira_shared::testing::NatsTestServer::start();
        ASSERT_TRUE(started) << started.error();
        server = std::move(*started);
        test.manage_nats(*server);
        supervisor = std::make_shared<BrokerWorkerSupervisor>(
            BrokerWorkerSupervisorOptions{workers.program_folders()});
        states.sign_in();
    }
    // Lets go of the supervisor while the server and the program folder still exist. It also runs
    // after a skipped set-up, where the pointer is empty and the reset does nothing.
    void TearDown() override { supervisor.reset(); }

    // Starts the connection's worker with its answers to the account snapshot request and waits
    // until it answers; the connection lists `ids`.
    void start(const std::string& id, std::vector<FakeWorkerStep> steps,
               std::vector<std::string> ids) {
        // Script, worker, readiness, then the connection record: a cycle run after `start` thus
        // meets a worker that already answers, and its first request takes the first scripted
        // step.
        test_support::FakeWorkerScript script;
        script.rules.push_back(test_support::rule(kSnapshotSubject, std::move(steps)));
        workers.script("vkm", id, script);
        ASSERT_TRUE(
            supervisor->spawn_worker(TessaroKind::vkm, id, {server->url(), server->password()}));
        ASSERT_TRUE(answers(id)) << id << " never answered";
        states.add_connection(id, TessaroKind::vkm, std::move(ids));
    }
    // Asks the worker's ready subject over a connection of its own, waiting up to 200 ms per try
    // and 30 seconds in total. A reply marked `no_responders` comes from the server while nobody
    // listens on the subject yet, so it does not count as an answer.
    bool answers(const std::string& id) {
        auto client =
            ozmira_shared::nats::nats_client::NatsClient::connect(server->client_settings());
        if (!client) return false;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < deadline) {
            auto reply = test.block_on(client->request("broker.vkm." + id + ".sys.ready.req", "",
                                                       std::chrono::milliseconds(200)));
            if (reply && !reply->no_responders) return true;
        }
        return false;
    }
    // Counted from what the worker recorded, not from what the application believes it sent.
    std::size_t snapshot_requests(const std::string& id) const {
        return workers.requests("vkm", id, kSnapshotSubject).size();
    }

    // Blocks until the cycle has ended, its push included, so a test can look at the sink right
    // afterwards. The same `failing` goes into each call; with a fresh one, no streak would last
    // beyond a cycle.
    void cycle() { test.block_on(run_account_summary_cycle(test.app, states.failing)); }
    std::vector<std::string> lines(const AccountSummarySnapshot& snapshot) const {
        return row_lines(snapshot, {{a, "A"}, {b, "B"}});
    }
    // The placeholder line makes a comparison fail with readable text when no push was recorded,
    // where `back()` on an empty vector would be undefined behaviour.
    std::vector<std::string> last_push() const {
        auto pushed = states.pushes->pushed();
        return pushed.empty() ? std::vector<std::string>{"(nothing pushed)"} : lines(pushed.back());
    }
    bool failing(const std::string& id) const { return states.failing.contains({"vkm", id}); }

    // Members are destroyed in reverse order, so the supervisor and the server go before the
    // states, and the application goes after them.
    test_support::TestApp test;
    SummaryStates states{test.app, test.runtime.executor()};
    std::unique_ptr<ozmira_shared::testing::NatsTestServer> server;
    test_support::FakeWorkerFolder workers;
    std::shared_ptr<BrokerWorkerSupervisor> supervisor;
};

// A's two accounts carry a currency. B1 has none, its reply says `null`, and its row therefore
// shows "-" in that place.
const std::string kReplyA = account_reply_json(
    {account_record_json("A1", "USD", 100), account_record_json("A2", "EUR", 200)});
const std::string kReplyB = account_reply_json({account_record_json("B1", {}, 7)});

// B's rows as its reply gives them.
std::vector<ozmira_shared::dtos::accounts::AccountRow> build_b_rows(
    const state::trading_account_state::AccountContextEntry& target) {
    // Decoded from the same constant B's worker sends, so rows put together by hand match the ones
    // a cycle would gather.
    auto reply =
        ozmira_shared::codec::read_text<ozmira_shared::dtos::accounts::AdapterAccountSnapshot>(
            kReplyB);
    return services::trading_account_services::build_connection_account_rows(target, *reply, false);
}

// B's four steps meet the four cycles: silent, silent, 7, silent. The table changes in the first,
// third and fourth, which makes three pushes out of four cycles. A has a single step and goes on
// answering with it.
TEST_F(SummaryWorkers, EveryWorkersRowsAndASilentWorkersPlaceholdersWarnedOncePerStreak) {
    start(a, {test_support::reply_step(kReplyA)}, {"A1", "A2"});
    start(b,
          {test_support::silent_step(), test_support::silent_step(),
           test_support::reply_step(kReplyB), test_support::silent_step()},
          {"B1"});

    cycle();
    const std::vector<std::string> b_silent = {"A A1 USD ready 100", "A A2 EUR ready 200",
                                               "B B1 - error -"};
    EXPECT_EQ(last_push(), b_silent) << "A's rows arrive although B says nothing";
    EXPECT_TRUE(failing(b));
    EXPECT_FALSE(failing(a));

    cycle();
    EXPECT_EQ(states.pushes->pushed().size(), 1U) << "an unchanged table is not pushed again";
    EXPECT_TRUE(failing(b)) << "the same streak: no second warning";

    cycle();
    EXPECT_EQ(last_push(), (std::vector<std::string>{"A A1 USD ready 100", "A A2 EUR ready 200",
                                                     "B B1 - ready 7"}));
    EXPECT_FALSE(failing(b)) << "the streak ended";

    cycle();
    EXPECT_EQ(last_push(), b_silent) << "the old figures are not kept";
    EXPECT_TRUE(failing(b)) << "a new streak, warned again";

    const auto pushed = states.pushes->pushed();
    ASSERT_EQ(pushed.size(), 3U);
    EXPECT_LT(pushed[0].revision, pushed[1].revision);
    EXPECT_LT(pushed[1].revision, pushed[2].revision);
    // A silent worker may record its last request after the cycle gave up on it.
    for (const auto& id : {a, b})
        EXPECT_TRUE(
            workers.wait_for("vkm", id, [&](const auto&) { return snapshot_requests(id) >= 4; }));
    EXPECT_EQ(snapshot_requests(a), 4U) << "one request per connection and cycle";
    EXPECT_EQ(snapshot_requests(b), 4U);
    for (const auto& request : workers.requests("vkm", a, kSnapshotSubject))
        EXPECT_EQ(request.payload, "") << "the request carries nothing";
}

// Takes one cycle per entry of the table below. White space after the value is harmless, while
// further text, an envelope or a failed acknowledgement turns both accounts into placeholders, as
// if the worker had said nothing.
TEST_F(SummaryWorkers, AnUnreadableReplyOrNoWorkerGivesErrorPlaceholders) {
    struct Reply {
        const char* what;
        std::string text;
        bool readable;
    };
    const std::vector<Reply> replies = {
        {"text after the value", kReplyA + " x", false},
        {"an acknowledgement that failed", R"({"ok":false,"error":null})", false},
        {"not JSON", "accounts: none", false},
        {"white space after the value", kReplyA + " \r\n\t", true},
        {"an envelope around the snapshot", R"({"ok":true,"data":)" + kReplyA + "}", false},
        {"the bare snapshot", kReplyA, true},
    };
    std::vector<FakeWorkerStep> steps;
    // The script is built from the same list the loop goes through, so the n-th cycle meets the
    // n-th reply.
    for (const auto& reply : replies) steps.push_back(test_support::reply_step(reply.text));
    start(a, steps, {"A1", "A2"});
    for (const auto& reply : replies) {
        cycle();
        // Read from the state, not from the last push: the first three replies give the same
        // placeholder table, and an unchanged table is not pushed again.
        const auto rows = lines(states.summary->snapshot());
        if (reply.readable) {
            EXPECT_EQ(rows, (std::vector<std::string>{"A A1 USD ready 100", "A A2 EUR ready 200"}))
                << reply.what;
        } else {
            EXPECT_EQ(rows, (std::vector<std::string>{"A A1 - error -", "A A2 - error -"}))
                << reply.what;
        }
        EXPECT_EQ(failing(a), !reply.readable) << reply.what;
    }

    // A connection that is connected but has no worker: nobody answers.
    states.add_connection(b, TessaroKind::vkm, {"B1"});
    // A's script is used up by now; its last step, the bare snapshot, is repeated, so A stays
    // ready next to B's placeholder.
    cycle();
    EXPECT_EQ(last_push(), (std::vector<std::string>{"A A1 USD ready 100", "A A2 EUR ready 200",
                                                     "B B1 - error -"}));
    EXPECT_TRUE(failing(b));
}

// A's three replies serve the full cycle, the one that is overtaken and the one after it.
TEST_F(SummaryWorkers, ARegistryChangeDuringTheRequestsDropsThatCycle) {
    start(a,
          {test_support::reply_step(kReplyA), test_support::reply_step(kReplyA, 300),
           test_support::reply_step(kReplyA)},
          {"A1", "A2"});
    start(b, {test_support::reply_step(kReplyB)}, {"B1"});
    cycle();
    ASSERT_EQ(states.pushes->pushed().size(), 1U);

    // The cycle in its steps, so that the change falls between the start and the apply whatever
    // the machine's pace: A's request is on its way when a connection logs in and B's go.
    namespace svc = services::trading_account_services;
    // What this returns, the mutation count, the context and the revision, describes the registry
    // as the cycle found it and is handed to `emit_account_summary` further down.
    auto begun = svc::begin_account_summary_cycle(*states.summary, test.app);
    // Entry 0 is A and entry 1 is B; the steps below rely on that order.
    ASSERT_EQ(begun.context.entries.size(), 2U);
    auto asking = test.runtime.spawn(
        svc::collect_connection_account_rows(test.app, begun.context.entries[0]));
    // Waits for A's second recorded request, because the first one came from the full cycle above.
    // From then on the cycle is surely between its start and its end.
    ASSERT_TRUE(workers.wait_for("vkm", a, [](const auto& records) {
        std::size_t n = 0;
        for (const auto& r : records) n += r.subject.ends_with(kSnapshotSubject) ? 1 : 0;
        return n >= 2;
    })) << "the cycle never asked";
    // One connection comes and one goes, so there are two as before: comparing the number of
    // connections would not reveal the change.
    states.add_connection("late", TessaroKind::tt, {"T1"});
    states.accounts->trading_account_remove_connection(b);
    auto a_rows = test.block_on(asking.join());
    ASSERT_TRUE(a_rows);
    auto rows = a_rows->rows;
    for (auto& row : build_b_rows(begun.context.entries[1])) rows.push_back(std::move(row));
    // The rows are complete and readable for the old context, so it is the registry change alone
    // that makes this return false.
    EXPECT_FALSE(svc::emit_account_summary(*states.summary, begun.mutation_count, begun.context,
                                           begun.revision, rows, test.app));
    EXPECT_EQ(states.pushes->pushed().size(), 1U) << "the overtaken cycle pushed";

    cycle();
    EXPECT_EQ(last_push(), (std::vector<std::string>{"late T1 - unsupported -",
                                                     "A A1 USD ready 100", "A A2 EUR ready 200"}))
        << "no row of the removed connection, the new one's placeholders";
}

TEST_F(SummaryWorkers, AFailedPushIsPushedAgainAndALogoutPushesAnEmptyTable) {
    start(a, {test_support::reply_step(kReplyA)}, {"A1", "A2"});
    states.pushes->refuse_next(1);
    cycle();
    EXPECT_TRUE(states.pushes->pushed().empty());
    EXPECT_TRUE(states.summary->emit_pending());
    // The refused table stays in the state under its revision, marked as pending. Sending the same
    // rows again takes a new revision, one higher.
    const auto refused = states.summary->snapshot().revision;

    cycle();
    ASSERT_EQ(states.pushes->pushed().size(), 1U) << "the same rows, pushed again";
    EXPECT_EQ(states.pushes->pushed().back().revision, refused + 1);
    EXPECT_EQ(last_push(), (std::vector<std::string>{"A A1 USD ready 100", "A A2 EUR ready 200"}));
    EXPECT_FALSE(states.summary->emit_pending());

    ASSERT_TRUE(states.lifecycle->begin_logout());
    cycle();
    ASSERT_EQ(states.pushes->pushed().size(), 2U);
    EXPECT_TRUE(states.pushes->pushed().back().rows.empty());
    EXPECT_GT(states.pushes->pushed().back().revision, refused + 1);
    cycle();
    EXPECT_EQ(states.pushes->pushed().size(), 2U) << "the empty table is pushed once";
    // The two requests belong to the refused cycle and the repeated one; the two cycles after
    // `begin_logout` add none.
    EXPECT_EQ(snapshot_requests(a), 2U) << "nothing is asked once the logout began";
}

}  // namespace
}  // namespace ozmira_halvo::account_summary_test
