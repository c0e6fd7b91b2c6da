// The keyed owner in virtual time: which requests run together, which wait, in what order; the
// bound on what the owner holds; callers that give up; a handler that throws; the owner's end.
#include <gtest/gtest.h>

#include <map>
#include <stdexcept>

#include "../common/virtual_time.hpp"
#include "infra/runtime/keyed_request_owner.hpp"
#include "ozmira_shared/error/error_handler.hpp"

namespace ozmira_halvo::infra::runtime {
namespace {

using namespace std::chrono_literals;
using ozmira_shared::Err;
using ozmira_shared::Result;
using test_support::Journal;
using test_support::VirtualRuntime;
namespace async = ozmira_shared::async;
namespace asio = boost::asio;

struct Keyed {
    std::string name;
    RequestKeys keys;  // none: exclusive
    bool fail = false;
    // Fails with Asio's operation_aborted that nobody asked for (an I/O object closed under it).
    bool aborted_by_nobody = false;
};
using Reply = Result<std::string>;
using KeyedQueue = BoundedRequestQueue<Keyed, Reply>;

RequestKeys keys(std::initializer_list<const char*> list) {
    std::vector<std::string> out;
    for (const char* k : list) out.emplace_back(k);
    return out;
}
const RequestKeys exclusive = std::nullopt;

// The handlers' shared context: they record "start"/"end" and wait at a gate the scenario opens.
struct Probe {
    std::shared_ptr<Journal> journal = std::make_shared<Journal>();
    std::map<std::string, std::shared_ptr<async::Notify>> gates;

    std::shared_ptr<async::Notify> gate(const std::string& name) {
        auto& g = gates[name];
        if (!g) g = std::make_shared<async::Notify>();
        return g;
    }
    void release(const std::string& name) { gate(name)->notify_one(); }
};

struct KeyedScenario {
    explicit KeyedScenario(std::size_t capacity = 16, std::size_t channel = 16)
        : capacity(capacity) {
        auto [q, rx] = bounded_request_queue<Keyed, Reply>("adapter_connections", channel);
        queue.emplace(std::move(q));
        receiver = std::move(rx);
    }

    std::size_t capacity;
    VirtualRuntime vt;
    std::shared_ptr<Probe> probe = std::make_shared<Probe>();
    std::optional<KeyedQueue> queue;
    async::Receiver<QueuedRequest<Keyed, Reply>> receiver;
    async::TaskHandle<void> owner;

    Journal& journal() { return *probe->journal; }

    void start_owner(asio::any_io_executor ex) {
        auto key_of = [probe = probe](const Keyed& r) {
            probe->journal->add("arrive " + r.name);
            return r.keys;
        };
        auto handler = [](std::shared_ptr<Probe> probe, Keyed r) -> asio::awaitable<Reply> {
            probe->journal->add("start " + r.name);
            auto gate = probe->gate(r.name);
            co_await gate->notified();
            probe->journal->add("end " + r.name);
            if (r.fail) throw std::runtime_error("listener map broken");
            if (r.aborted_by_nobody)
                throw boost::system::system_error(boost::asio::error::operation_aborted);
            co_return "done " + r.name;
        };
        auto failed = [](std::string_view) -> Reply {
            return Err(ozmira_shared::error::api_error_from_code("AM0001").with_key(
                "AM0001.outcomeUnknown"));
        };
        owner = async::spawn(
            ex, run_bounded_request_queue<Keyed, Reply>("adapter_connections", std::move(receiver),
                                                        capacity, probe, key_of, handler, failed));
    }

    void call(asio::any_io_executor ex, Keyed r, async::Clock::duration timeout = 120s) {
        test_support::spawn_caller(ex, *queue, r, r.name, timeout, probe->journal, vt);
    }

    // Index of an event in the journal, or -1.
    int at(const std::string& event) {
        const auto& e = journal().events();
        for (std::size_t i = 0; i < e.size(); ++i)
            if (e[i] == event) return static_cast<int>(i);
        return -1;
    }

    void run(const std::function<asio::awaitable<void>(asio::any_io_executor)>& body) {
        ASSERT_TRUE(test_support::run_scenario(vt, body));
    }
};

TEST(RequestKeysConflict, Rule) {
    struct Row {
        RequestKeys a, b;
        bool conflict;
    };
    const Row rows[] = {
        {keys({"A"}), keys({"A"}), true},
        {keys({"A"}), keys({"B"}), false},
        {keys({"A", "B"}), keys({"C", "B"}), true},
        {keys({"A"}), keys({"a"}), false},
        {keys({}), keys({"A"}), false},
        {keys({}), keys({}), false},
        {exclusive, keys({}), true},
        {exclusive, keys({"A"}), true},
        {exclusive, exclusive, true},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(request_keys_conflict(row.a, row.b), row.conflict);
        EXPECT_EQ(request_keys_conflict(row.b, row.a), row.conflict);
    }
}

// {A}, {A}, {B}: the first and the third run at once; the second starts after the first ended.
TEST(KeyedRequestQueue, SharedKeysRunInArrivalOrderDisjointKeysTogether) {
    KeyedScenario s;
    s.run([&](auto ex) -> asio::awaitable<void> {
        s.start_owner(ex);
        s.call(ex, {"a", keys({"A"})});
        s.call(ex, {"b", keys({"A"})});
        s.call(ex, {"c", keys({"B"})});
        CO_EXPECT(co_await s.journal().wait_for("start c"));
        CO_EXPECT(co_await s.journal().wait_for("start a"));
        EXPECT_EQ(s.at("start b"), -1);
        s.probe->release("a");
        CO_EXPECT(co_await s.journal().wait_for("start b"));
        s.probe->release("b");
        s.probe->release("c");
        CO_EXPECT(co_await s.journal().wait_for("reply b done b @0"));
        CO_EXPECT(co_await s.journal().wait_for("reply c done c @0"));
    });
    EXPECT_LT(s.at("end a"), s.at("start b"));
}

// An exclusive request waits for {A}; {B} arriving after it waits too, although {B} does not
// conflict with {A}, and starts only once the exclusive request has finished.
TEST(KeyedRequestQueue, ExclusiveRequestRunsAloneAndHoldsBackLaterOnes) {
    KeyedScenario s;
    s.run([&](auto ex) -> asio::awaitable<void> {
        s.start_owner(ex);
        s.call(ex, {"a", keys({"A"})});
        CO_EXPECT(co_await s.journal().wait_for("start a"));
        s.call(ex, {"x", exclusive});
        s.call(ex, {"b", keys({"B"})});
        CO_EXPECT(co_await s.journal().wait_for("arrive b"));
        EXPECT_EQ(s.at("start x"), -1);
        EXPECT_EQ(s.at("start b"), -1);
        s.probe->release("a");
        CO_EXPECT(co_await s.journal().wait_for("start x"));
        EXPECT_EQ(s.at("start b"), -1);
        s.probe->release("x");
        CO_EXPECT(co_await s.journal().wait_for("start b"));
        s.probe->release("b");
        CO_EXPECT(co_await s.journal().wait_for("reply b done b @0"));
    });
    EXPECT_LT(s.at("end a"), s.at("start x"));
    EXPECT_LT(s.at("end x"), s.at("start b"));
}

// An empty key set runs beside a keyed request, never beside an exclusive one.
TEST(KeyedRequestQueue, EmptyKeySetConflictsOnlyWithExclusive) {
    KeyedScenario s;
    s.run([&](auto ex) -> asio::awaitable<void> {
        s.start_owner(ex);
        s.call(ex, {"a", keys({"A"})});
        s.call(ex, {"e", keys({})});
        CO_EXPECT(co_await s.journal().wait_for("start e"));
        CO_EXPECT(co_await s.journal().wait_for("start a"));
        s.probe->release("a");
        s.probe->release("e");
        CO_EXPECT(co_await s.journal().wait_for("reply e done e @0"));
        s.call(ex, {"x", exclusive});
        CO_EXPECT(co_await s.journal().wait_for("start x"));
        s.call(ex, {"f", keys({})});
        CO_EXPECT(co_await s.journal().wait_for("arrive f"));
        EXPECT_EQ(s.at("start f"), -1);
        s.probe->release("x");
        CO_EXPECT(co_await s.journal().wait_for("start f"));
        s.probe->release("f");
        CO_EXPECT(co_await s.journal().wait_for("reply f done f @0"));
    });
}

// Capacity 16: with 16 requests held (one running, fifteen waiting on its key) the owner takes
// nothing more; 16 further callers fill the channel; the 33rd waits for admission and is refused
// when its deadline passes. Once the running request ends, the owner takes one more.
TEST(KeyedRequestQueue, CapacityBoundsWhatTheOwnerHoldsAndTheChannel) {
    KeyedScenario s(16, 16);
    s.run([&](auto ex) -> asio::awaitable<void> {
        s.start_owner(ex);
        for (int i = 1; i <= 32; ++i) s.call(ex, {"r" + std::to_string(i), keys({"A"})});
        s.call(ex, {"late", keys({"B"})}, 5s);
        CO_EXPECT(co_await s.journal().wait_for("reply late Busy @5000"));
        EXPECT_NE(s.at("arrive r16"), -1);
        EXPECT_EQ(s.at("arrive r17"), -1) << "the owner holds at most 16";
        EXPECT_EQ(s.at("start r2"), -1);
        s.probe->release("r1");
        CO_EXPECT(co_await s.journal().wait_for("arrive r17"));
        CO_EXPECT(co_await s.journal().wait_for("start r2"));
    });
    EXPECT_EQ(s.at("arrive late"), -1);
}

// A waiting request whose caller gave up is removed at the next scan without running; the key
// goes to the next request.
TEST(KeyedRequestQueue, WaitingRequestOfAGoneCallerIsRemovedUnrun) {
    KeyedScenario s;
    s.run([&](auto ex) -> asio::awaitable<void> {
        s.start_owner(ex);
        s.call(ex, {"a", keys({"A"})});
        CO_EXPECT(co_await s.journal().wait_for("start a"));
        s.call(ex, {"b", keys({"A"})}, 5s);
        s.call(ex, {"c", keys({"A"})}, 120s);
        CO_EXPECT(co_await s.journal().wait_for("reply b ReplyTimedOut @5000"));
        s.probe->release("a");
        CO_EXPECT(co_await s.journal().wait_for("start c"));
        s.probe->release("c");
        CO_EXPECT(co_await s.journal().wait_for("reply c done c @5000"));
    });
    EXPECT_EQ(s.at("start b"), -1);
}

// A running request whose reply deadline passes still completes and frees its key; its caller
// heard ReplyTimedOut when the deadline passed.
TEST(KeyedRequestQueue, RunningRequestPastItsReplyDeadlineCompletes) {
    KeyedScenario s;
    s.run([&](auto ex) -> asio::awaitable<void> {
        s.start_owner(ex);
        s.call(ex, {"a", keys({"A"})}, 5s);
        s.call(ex, {"b", keys({"A"})}, 120s);
        CO_EXPECT(co_await s.journal().wait_for("reply a ReplyTimedOut @5000"));
        EXPECT_EQ(s.at("start b"), -1);
        s.probe->release("a");
        CO_EXPECT(co_await s.journal().wait_for("end a"));
        CO_EXPECT(co_await s.journal().wait_for("start b"));
        s.probe->release("b");
        CO_EXPECT(co_await s.journal().wait_for("reply b done b @5000"));
    });
}

// A handler that throws: its caller is answered outcome-unknown, its key is freed, and the
// owner and the other requests carry on.
TEST(KeyedRequestQueue, HandlerThatThrowsIsAnsweredOutcomeUnknown) {
    KeyedScenario s;
    s.run([&](auto ex) -> asio::awaitable<void> {
        s.start_owner(ex);
        s.call(ex, {"a", keys({"A"}), true});
        s.call(ex, {"b", keys({"A"})});
        s.call(ex, {"c", keys({"C"})});
        CO_EXPECT(co_await s.journal().wait_for("start c"));
        s.probe->release("a");
        CO_EXPECT(co_await s.journal().wait_for("reply a AM0001.outcomeUnknown @0"));
        CO_EXPECT(co_await s.journal().wait_for("start b"));
        s.probe->release("b");
        s.probe->release("c");
        CO_EXPECT(co_await s.journal().wait_for("reply b done b @0"));
        CO_EXPECT(co_await s.journal().wait_for("reply c done c @0"));
    });
}

// A handler that fails with operation_aborted while its task was not ended is a failed handler
// like any other: its caller is answered outcome-unknown (not left with a dropped reply), and the
// next request of its key runs.
TEST(KeyedRequestQueue, HandlerAbortedByNobodyIsAnsweredOutcomeUnknown) {
    KeyedScenario s;
    s.run([&](auto ex) -> asio::awaitable<void> {
        s.start_owner(ex);
        s.call(ex, {"a", keys({"A"}), false, true});
        s.call(ex, {"b", keys({"A"})});
        CO_EXPECT(co_await s.journal().wait_for("start a"));
        s.probe->release("a");
        CO_EXPECT(co_await s.journal().wait_for("reply a AM0001.outcomeUnknown @0"));
        CO_EXPECT(co_await s.journal().wait_for("start b"));
        s.probe->release("b");
        CO_EXPECT(co_await s.journal().wait_for("reply b done b @0"));
    });
}

TEST(KeyedRequestQueue, CapacityZeroEndsTheOwnerCallersAreRefused) {
    KeyedScenario s(0, 4);
    s.run([&](auto ex) -> asio::awaitable<void> {
        s.start_owner(ex);
        auto ended = co_await s.owner.join_for(1s);
        EXPECT_TRUE(ended);
        s.call(ex, {"a", keys({"A"})});
        CO_EXPECT(co_await s.journal().wait_for("reply a Unavailable @0"));
    });
}

// Every handle gone: the owner still runs what it holds and what the channel holds, then ends.
TEST(KeyedRequestQueue, OwnerFinishesHeldRequestsOnceEveryHandleIsGone) {
    KeyedScenario s;
    s.run([&](auto ex) -> asio::awaitable<void> {
        s.start_owner(ex);
        auto q = *s.queue;
        s.queue.reset();
        std::vector<async::OneshotReceiver<Reply>> replies;
        for (const char* name : {"a", "b", "x"}) {
            auto slot = co_await q.admit_request_with_timeout(1s);
            EXPECT_TRUE(slot);
            replies.push_back(
                std::move(*slot).send({name, std::string(name) == "x" ? exclusive : keys({"A"})}));
        }
        q = KeyedQueue("adapter_connections", {});
        for (const char* name : {"a", "b", "x"}) {
            CO_EXPECT(co_await s.journal().wait_for(std::string("start ") + name));
            s.probe->release(name);
        }
        for (auto& r : replies) {
            auto answer = co_await r.recv();
            EXPECT_TRUE(answer && *answer);
        }
        auto ended = co_await s.owner.join_for(1h);
        EXPECT_TRUE(ended) << "the owner ended by itself";
    });
}

// The program's shut-down ends the owner with a request running, one waiting and one in the
// channel: the running handler is ended with it, every caller hears ReplyDropped, and a later
// caller is refused at once.
TEST(KeyedRequestQueue, OwnerEndedWithRequestsHeld) {
    KeyedScenario s(2, 4);
    s.run([&](auto ex) -> asio::awaitable<void> {
        s.start_owner(ex);
        s.call(ex, {"a", keys({"A"})});
        s.call(ex, {"b", keys({"A"})});
        s.call(ex, {"c", keys({"A"})});
        CO_EXPECT(co_await s.journal().wait_for("arrive b"));
        s.owner.abort();
        auto joined = co_await s.owner.join();
        EXPECT_TRUE(!joined && joined.error().is_aborted());
        for (const char* name : {"a", "b", "c"})
            CO_EXPECT(
                co_await s.journal().wait_for(std::string("reply ") + name + " ReplyDropped @0"));
        s.call(ex, {"d", keys({"D"})});
        CO_EXPECT(co_await s.journal().wait_for("reply d Unavailable @0"));
    });
    EXPECT_EQ(s.at("end a"), -1) << "the running handler ended with the owner";
}

}  // namespace
}  // namespace ozmira_halvo::infra::runtime
