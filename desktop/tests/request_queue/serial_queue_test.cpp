// The serial owner and the caller's side of a queue, in virtual time: one request at a time in
// arrival order, refusal when full, a caller that gives up while its job runs or before it starts,
// failed jobs, an owner that goes away.
#include <gtest/gtest.h>

#include <stdexcept>

#include "../common/virtual_time.hpp"
#include "infra/runtime/serial_request_owner.hpp"
#include "ozmira_shared/error/error_handler.hpp"
#include "state/auth_state/session_state.hpp"

namespace ozmira_halvo::infra::runtime {
namespace {

using namespace std::chrono_literals;
using ozmira_shared::Err;
using ozmira_shared::Result;
using test_support::Journal;
using test_support::ManualExecutor;
using test_support::VirtualRuntime;
namespace async = ozmira_shared::async;
namespace asio = boost::asio;

struct Job {
    std::string name;
    bool fail = false;
};
using Reply = Result<std::string>;
using SerialQueue = BoundedRequestQueue<Job, Reply>;

// Everything one scenario shares: the journal, the executor, the queue and the owner.
struct SerialScenario {
    explicit SerialScenario(std::size_t capacity) {
        auto [q, rx] = bounded_request_queue<Job, Reply>("adapter_market_data", capacity);
        queue.emplace(std::move(q));
        receiver = std::move(rx);
    }

    VirtualRuntime vt;
    std::shared_ptr<Journal> journal = std::make_shared<Journal>();
    std::shared_ptr<ManualExecutor> executor = std::make_shared<ManualExecutor>();
    std::optional<SerialQueue> queue;
    async::Receiver<QueuedRequest<Job, Reply>> receiver;
    async::TaskHandle<void> owner;

    void start_owner(asio::any_io_executor ex) {
        auto handler = [](std::shared_ptr<Journal>& journal, Job job) -> Reply {
            journal->add("run " + job.name);
            if (job.fail) throw std::runtime_error("disk gone");
            return "done " + job.name;
        };
        SerialQueueOptions<Reply> options{
            [j = journal](const async::JoinError& e) -> Reply {
                j->add(std::string("task failed: ") + (e.is_aborted() ? "dropped" : e.detail));
                return Err(ozmira_shared::error::api_error_from_code("PC0001").with_key(
                    "PC0001.outcomeUnknown"));
            },
            executor};
        owner = async::spawn(ex, run_serial_request_queue<Job, Reply>(std::move(receiver), journal,
                                                                      handler, options));
    }

    void call(asio::any_io_executor ex, Job job, async::Clock::duration timeout,
              bool with_deadline = true) {
        test_support::spawn_caller(ex, *queue, job, job.name, timeout, journal, vt, with_deadline);
    }

    void run(const std::function<asio::awaitable<void>(asio::any_io_executor)>& body) {
        ASSERT_TRUE(test_support::run_scenario(vt, body));
    }
};

TEST(SerialRequestQueue, OneRequestAtATimeInArrivalOrder) {
    SerialScenario s(8);
    s.run([&](auto ex) -> asio::awaitable<void> {
        s.start_owner(ex);
        for (const char* name : {"a", "b", "c"}) s.call(ex, {name}, 120s);
        for (const char* name : {"a", "b", "c"}) {
            CO_EXPECT(co_await s.executor->wait_for_jobs(1));
            EXPECT_EQ(s.executor->pending(), 1u) << "the next request waits for the running one";
            s.executor->run_next();
            CO_EXPECT(co_await s.journal->wait_for(std::string("reply ") + name + " done " + name +
                                                   " @0"));
        }
    });
    EXPECT_EQ(s.journal->events(),
              (std::vector<std::string>{"run a", "reply a done a @0", "run b", "reply b done b @0",
                                        "run c", "reply c done c @0"}));
}

// The owner runs a; b and c fill the channel of two; d parks for admission with 5 s, e with 120 s.
// d is refused at 5 s; when a finishes, the owner takes b, and the freed slot goes to e.
TEST(SerialRequestQueue, FullChannelRefusesWhenTheAdmissionDeadlinePasses) {
    SerialScenario s(2);
    s.run([&](auto ex) -> asio::awaitable<void> {
        s.start_owner(ex);
        s.call(ex, {"a"}, 120s);
        CO_EXPECT(co_await s.executor->wait_for_jobs(1));
        s.call(ex, {"b"}, 120s);
        s.call(ex, {"c"}, 120s);
        s.call(ex, {"d"}, 5s);
        s.call(ex, {"e"}, 120s);
        CO_EXPECT(co_await s.journal->wait_for("reply d Busy @5000"));
        s.executor->run_next();
        for (int job = 0; job < 3; ++job) {  // b, c, e
            CO_EXPECT(co_await s.executor->wait_for_jobs(1));
            s.executor->run_next();
        }
        CO_EXPECT(co_await s.journal->wait_for("reply e done e @5000"));
    });
    EXPECT_FALSE(s.journal->contains("run d"));
}

// The reply deadline passes while the job runs: the caller hears ReplyTimedOut at once; the job
// still runs to its end and its answer is dropped; the next request is served as usual.
TEST(SerialRequestQueue, CallerGivesUpWhileItsJobRuns) {
    SerialScenario s(8);
    s.run([&](auto ex) -> asio::awaitable<void> {
        s.start_owner(ex);
        s.call(ex, {"a"}, 5s);
        CO_EXPECT(co_await s.executor->wait_for_jobs(1));
        CO_EXPECT(co_await s.journal->wait_for("reply a ReplyTimedOut @5000"));
        s.executor->run_next();
        s.call(ex, {"b"}, 5s);
        CO_EXPECT(co_await s.executor->wait_for_jobs(1));
        s.executor->run_next();
        CO_EXPECT(co_await s.journal->wait_for("reply b done b @5000"));
    });
    EXPECT_TRUE(s.journal->contains("run a")) << "a request is never withdrawn once it runs";
}

// b's caller gives up while b still waits in the channel: the owner drops b unrun.
TEST(SerialRequestQueue, RequestWhoseCallerGaveUpBeforeItStartedNeverRuns) {
    SerialScenario s(8);
    s.run([&](auto ex) -> asio::awaitable<void> {
        s.start_owner(ex);
        s.call(ex, {"a"}, 120s);
        CO_EXPECT(co_await s.executor->wait_for_jobs(1));
        s.call(ex, {"b"}, 5s);
        CO_EXPECT(co_await s.journal->wait_for("reply b ReplyTimedOut @5000"));
        s.executor->run_next();
        s.call(ex, {"c"}, 120s);
        CO_EXPECT(co_await s.executor->wait_for_jobs(1));
        s.executor->run_next();
        CO_EXPECT(co_await s.journal->wait_for("reply c done c @5000"));
    });
    EXPECT_FALSE(s.journal->contains("run b"));
}

// A job that throws, and one the executor drops unrun, are answered with the queue's own
// outcome-unknown error; the owner serves the next request.
TEST(SerialRequestQueue, FailedJobsAreAnsweredOutcomeUnknown) {
    SerialScenario s(8);
    s.run([&](auto ex) -> asio::awaitable<void> {
        s.start_owner(ex);
        s.call(ex, {"a", true}, 120s);
        s.call(ex, {"b"}, 120s);
        s.call(ex, {"c"}, 120s);
        CO_EXPECT(co_await s.executor->wait_for_jobs(1));
        s.executor->run_next();
        CO_EXPECT(co_await s.executor->wait_for_jobs(1));
        s.executor->drop_next();
        CO_EXPECT(co_await s.executor->wait_for_jobs(1));
        s.executor->run_next();
        CO_EXPECT(co_await s.journal->wait_for("reply c done c @0"));
    });
    EXPECT_TRUE(s.journal->contains("task failed: disk gone"));
    EXPECT_TRUE(s.journal->contains("reply a PC0001.outcomeUnknown @0"));
    EXPECT_TRUE(s.journal->contains("task failed: dropped"));
    EXPECT_TRUE(s.journal->contains("reply b PC0001.outcomeUnknown @0"));
}

// The owner ends (the program's shut-down aborts it) with a running job and requests in the
// channel: their callers hear ReplyDropped; a later caller is refused at once as Unavailable.
TEST(SerialRequestQueue, OwnerGoneDropsHeldRequestsAndRefusesLaterOnes) {
    SerialScenario s(8);
    s.run([&](auto ex) -> asio::awaitable<void> {
        s.start_owner(ex);
        s.call(ex, {"a"}, 120s);
        s.call(ex, {"b"}, 120s);
        s.call(ex, {"c"}, 120s);
        CO_EXPECT(co_await s.executor->wait_for_jobs(1));
        s.owner.abort();
        auto joined = co_await s.owner.join();
        EXPECT_TRUE(!joined && joined.error().is_aborted());
        for (const char* name : {"a", "b", "c"})
            CO_EXPECT(
                co_await s.journal->wait_for(std::string("reply ") + name + " ReplyDropped @0"));
        s.call(ex, {"d"}, 120s);
        CO_EXPECT(co_await s.journal->wait_for("reply d Unavailable @0"));
    });
}

// With every handle gone the channel closes: the owner serves what the channel still holds, then
// ends by itself.
TEST(SerialRequestQueue, OwnerEndsOnceEveryHandleIsGone) {
    SerialScenario s(8);
    s.run([&](auto ex) -> asio::awaitable<void> {
        s.start_owner(ex);
        auto q = *s.queue;
        s.queue.reset();
        auto slot = co_await q.admit_request_with_timeout(1s);
        EXPECT_TRUE(slot);
        auto reply = std::move(*slot).send({"last"});
        q = SerialQueue("adapter_market_data", {});  // the last handle goes
        CO_EXPECT(co_await s.executor->wait_for_jobs(1));
        s.executor->run_next();
        auto answer = co_await reply.recv();
        EXPECT_TRUE(answer && *answer && **answer == "done last");
        auto ended = co_await s.owner.join_for(1h);
        EXPECT_TRUE(ended) << "the owner ended by itself";
    });
}

// Admission took 4 s (until a slot freed), then the reply wait runs 5 s from admission:
// ReplyTimedOut at 9 s. Without a reply deadline the caller waits as long as the job takes.
TEST(SerialRequestQueue, ReplyDeadlineCountsFromAdmission) {
    SerialScenario s(1);
    s.run([&](auto ex) -> asio::awaitable<void> {
        s.start_owner(ex);
        s.call(ex, {"a"}, 120s);
        CO_EXPECT(co_await s.executor->wait_for_jobs(1));
        s.call(ex, {"b"}, 120s);
        s.call(ex, {"c"}, 5s);
        co_await s.vt.clock->sleep_for(4s);
        s.executor->run_next();  // a ends; the owner takes b; c gets the freed slot at 4 s
        CO_EXPECT(co_await s.journal->wait_for("reply c ReplyTimedOut @9000"));
        s.executor->run_next();  // b ends; the owner drops c, whose caller gave up
        CO_EXPECT(co_await s.journal->wait_for("reply b done b @9000"));
        s.call(ex, {"d"}, 5s, /*with_deadline=*/false);
        CO_EXPECT(co_await s.executor->wait_for_jobs(1));
        co_await s.vt.clock->sleep_for(1h);
        EXPECT_FALSE(s.journal->contains("reply d"));
        s.executor->run_next();
        CO_EXPECT(co_await s.journal->wait_for("reply d done d @3609000"));
    });
    EXPECT_FALSE(s.journal->contains("run c"));
}

TEST(RequestQueueErrors, AdapterManagementMapping) {
    struct Row {
        RequestQueueError error;
        const char* key;
    };
    for (const auto& row : {Row{RequestQueueError::Busy, "AM0001.busy"},
                            Row{RequestQueueError::Unavailable, "AM0001.busy"},
                            Row{RequestQueueError::ReplyTimedOut, "AM0001.outcomeUnknown"},
                            Row{RequestQueueError::ReplyDropped, "AM0001.outcomeUnknown"}}) {
        const auto e = request_queue_error_to_api_error(row.error);
        EXPECT_EQ(e.error_code, "AM0001");
        EXPECT_EQ(e.error_msg, "Adapter management operation failed");
        EXPECT_EQ(e.error_key, row.key);
        EXPECT_TRUE(e.error_fields.empty());
    }
}

TEST(CurrentSessionUser, BlankNamesAreNoSessionOtherNamesAsStored) {
    auto gate = std::make_shared<state::TransitionGate>();
    struct Row {
        std::optional<std::string> username;
        std::optional<std::string> expected;  // none: "US0002"
    };
    const Row rows[] = {
        {std::nullopt, std::nullopt}, {"   ", std::nullopt}, {"\u3000\t", std::nullopt},
        {" alice ", " alice "},       {"bob", "bob"},
    };
    for (const auto& row : rows) {
        state::auth_state::SessionState session(gate);
        if (row.username) {
            ASSERT_TRUE(session.try_begin({*row.username, "tok", {}}));
        }
        auto user = current_session_user(session);
        if (row.expected) {
            ASSERT_TRUE(user);
            EXPECT_EQ(*user, *row.expected);
        } else {
            ASSERT_FALSE(user);
            EXPECT_EQ(user.error().error_code, "US0002");
            EXPECT_EQ(user.error().error_key, "US0002");
        }
    }
}

}  // namespace
}  // namespace ozmira_halvo::infra::runtime
