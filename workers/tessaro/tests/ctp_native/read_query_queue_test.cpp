// The read query queue at chosen instants: ids, the in-flight limit, pacing, retries, deadlines.
#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <string>

#include "adapters/ctp/state/queries/query_queue.hpp"

namespace tessaro::adapters::ctp::state::queries {
// Sets the counter directly, so the test of exhausted ids can begin just below the 32-bit limit
// instead of handing out some two billion ids.
struct CtpReadQueryQueueTestAccess {
    static void set_last_request_id(CtpReadQueryQueue& queue, std::int32_t id) {
        queue.last_request_id_ = id;
    }
};
}  // namespace tessaro::adapters::ctp::state::queries

namespace {
using namespace tessaro::adapters::ctp::state::queries;
using namespace std::chrono_literals;

// The tests pass each instant in by hand as an offset from this one, so pacing and deadlines are
// checked to the millisecond without sleeping.
const CtpQueryInstant kQueueStart = CtpQueryInstant{} + 1000h;

template <class T>
std::string queue_key(const tessaro::Result<T>& result) {
    // Success gives an empty string, so tables can list "" for steps that must not fail. An error
    // is expected to carry a key, because it is dereferenced unchecked.
    return result ? "" : *result.error().error_key;
}

TEST(CtpReadQueryQueue, AnAbandonedQueryInFlightIsSettledByTheEndOfItsAnswer) {
    CtpReadQueryQueue queue(kQueueStart);
    const auto sent = *queue.admit(CtpReadQueryKind::Orders, kQueueStart);
    ASSERT_TRUE(*queue.pop(kQueueStart));
    EXPECT_FALSE(*queue.settle_abandoned(sent, true, kQueueStart)) << "its caller still waits";
    // The false return means that the query was not removed, but the call still has an effect: it
    // marks the query in flight as abandoned, and only from then on does settle_abandoned accept
    // its answers.
    EXPECT_FALSE(queue.withdraw(sent));
    ASSERT_TRUE(queue.in_flight());
    EXPECT_TRUE(queue.in_flight()->abandoned);
    EXPECT_FALSE(*queue.settle_abandoned(sent + 1, true, kQueueStart)) << "another request";
    // True means that the row belonged to the abandoned query and was consumed. The slot is freed
    // only by the call whose second argument marks the end of the answer.
    EXPECT_TRUE(*queue.settle_abandoned(sent, false, kQueueStart));
    EXPECT_TRUE(queue.in_flight()) << "a row in between keeps it";
    // One second inside the 15 s deadline, so the late end frees the slot and leaves the queue
    // healthy.
    EXPECT_TRUE(*queue.settle_abandoned(sent, true, kQueueStart + 14s));
    EXPECT_FALSE(queue.in_flight());
    EXPECT_FALSE(queue.failed());

    // No end before its deadline: the queue retires as for any query.
    CtpReadQueryQueue silent(kQueueStart);
    const auto lost = *silent.admit(CtpReadQueryKind::Orders, kQueueStart);
    ASSERT_TRUE(*silent.pop(kQueueStart));
    EXPECT_FALSE(silent.withdraw(lost));
    // The deadline itself already counts as late: at exactly 15 s even the final row is refused,
    // and the whole queue fails with it.
    EXPECT_EQ(queue_key(silent.settle_abandoned(lost, true, kQueueStart + 15s)),
              "CT0001.queryTimeout");
    EXPECT_TRUE(silent.failed());
}

TEST(CtpReadQueryQueue, HandsOutIdsFrom101AndHoldsAtMostSixteen) {
    CtpReadQueryQueue queue(kQueueStart);
    EXPECT_EQ(*queue.admit(CtpReadQueryKind::Investor, kQueueStart), 101);
    // A bare id is refused while a query waits, although the queue is far from full.
    EXPECT_EQ(queue_key(queue.reserve_request_id(kQueueStart)), "CT0001.requestInFlightLimit")
        << "a query is queued";
    // Fifteen more after the first make sixteen, with ids 102 to 116. The refused seventeenth uses
    // up no id, so the last one stays at 116.
    for (int i = 1; i < 16; ++i) ASSERT_TRUE(queue.admit(CtpReadQueryKind::Orders, kQueueStart));
    EXPECT_EQ(queue_key(queue.admit(CtpReadQueryKind::Orders, kQueueStart)),
              "CT0001.requestInFlightLimit")
        << "the seventeenth";
    EXPECT_EQ(queue.last_request_id(), 116);

    // With one in flight, fifteen more can be queued.
    CtpReadQueryQueue busy(kQueueStart);
    // The limit covers the query in flight and the queued ones together: 1 + 15 = 16, and the next
    // is refused.
    ASSERT_TRUE(busy.admit(CtpReadQueryKind::Depth, kQueueStart));
    ASSERT_TRUE(*busy.pop(kQueueStart));
    for (int i = 0; i < 15; ++i) ASSERT_TRUE(busy.admit(CtpReadQueryKind::Trades, kQueueStart));
    EXPECT_FALSE(busy.admit(CtpReadQueryKind::Trades, kQueueStart));

    CtpReadQueryQueue idle(kQueueStart);
    // Reserved ids and admitted queries draw on the same counter, so the query that follows 101
    // gets 102.
    EXPECT_EQ(*idle.reserve_request_id(kQueueStart), 101);
    EXPECT_EQ(*idle.admit(CtpReadQueryKind::Investor, kQueueStart), 102) << "never reused";
}

TEST(CtpReadQueryQueue, AQueryNotSentIsWithdrawnTheOneInFlightIsNot) {
    CtpReadQueryQueue queue(kQueueStart);
    const auto first = *queue.admit(CtpReadQueryKind::Investor, kQueueStart);
    const auto second = *queue.admit(CtpReadQueryKind::TradingAccount, kQueueStart);
    const auto third = *queue.admit(CtpReadQueryKind::InvestorPosition, kQueueStart);
    ASSERT_TRUE(*queue.pop(kQueueStart));
    EXPECT_FALSE(queue.withdraw(first)) << "in flight: the broker may still answer it";
    // Taken out from between the query in flight and the third one, which keeps its place and is
    // the next to be dispatched.
    EXPECT_TRUE(queue.withdraw(second));
    EXPECT_FALSE(queue.withdraw(second)) << "once";
    EXPECT_FALSE(queue.withdraw(999));
    ASSERT_EQ(queue.queued().size(), 1u);
    // Frees the slot without an answer. The pop below still comes a full second after the first,
    // because clearing the slot does not lift the pacing.
    queue.clear_in_flight();
    const auto next = *queue.pop(kQueueStart + 1s);
    ASSERT_TRUE(next);
    EXPECT_EQ(next->request_id, third);
    EXPECT_EQ(next->kind, CtpReadQueryKind::InvestorPosition);

    // A query put back after a throttled send was not carried out: it may go too.
    ASSERT_TRUE(queue.map_request_code(third, -3, kQueueStart + 1s));
    EXPECT_TRUE(queue.withdraw(third));
    EXPECT_TRUE(queue.queued().empty());
    EXPECT_FALSE(queue.in_flight());
    EXPECT_FALSE(queue.failed());
}

TEST(CtpReadQueryQueue, DispatchesOneAtATimeASecondApart) {
    CtpReadQueryQueue queue(kQueueStart);
    const auto first = *queue.admit(CtpReadQueryKind::Investor, kQueueStart);
    const auto second = *queue.admit(CtpReadQueryKind::TradingAccount, kQueueStart);
    // pop returns a result holding an optional: the first dereference takes the result, the second
    // the dispatch. An empty optional means that nothing may be sent now, which is not an error.
    EXPECT_EQ(**queue.pop(kQueueStart), (CtpReadDispatch{first, CtpReadQueryKind::Investor}));
    // Two seconds are more than the pacing asks for, so only the occupied slot can hold the second
    // query back.
    EXPECT_FALSE(*queue.pop(kQueueStart + 2s)) << "the first is still in flight";
    // The second argument marks the last answer and the third an error. The answer comes at 300
    // ms, yet the next dispatch is due at 1 s and not at 1.3 s, since the pacing runs from
    // dispatch to dispatch.
    ASSERT_TRUE(*queue.finish(first, true, false, kQueueStart + 300ms));
    EXPECT_FALSE(*queue.pop(kQueueStart + 999ms)) << "within the second";
    EXPECT_EQ(**queue.pop(kQueueStart + 1s),
              (CtpReadDispatch{second, CtpReadQueryKind::TradingAccount}));
    EXPECT_EQ(queue.next_dispatch_at(), kQueueStart + 2s);
    // An answer with an unknown id returns false without an error and must leave the slot to the
    // query that owns it.
    EXPECT_FALSE(*queue.finish(999, true, false, kQueueStart + 1s)) << "a foreign answer";
    ASSERT_TRUE(queue.in_flight());
    EXPECT_EQ(queue.in_flight()->request_id, second);
}

TEST(CtpReadQueryQueue, RetriesALoadRefusalTwiceKeepingItsDeadline) {
    struct Case {
        std::int32_t code;
        const char* third_refusal;
    };
    // Both codes take the same retry path and differ only in the key reported when the retries are
    // used up.
    for (const Case& c :
         {Case{-3, "CT0001.requestRateLimit"}, Case{-2, "CT0001.requestInFlightLimit"}}) {
        CtpReadQueryQueue queue(kQueueStart);
        const auto id = *queue.admit(CtpReadQueryKind::Investor, kQueueStart);
        CtpQueryInstant now = kQueueStart;
        // Dispatches fall at 0, 1 and 2 s. The first two refusals put the query back with retries
        // at 1 and then 2; the third drops it and reports the error to its caller.
        for (int attempt = 1; attempt <= 3; ++attempt) {
            auto dispatch = queue.pop(now);
            ASSERT_TRUE(dispatch && *dispatch) << c.code << " attempt " << attempt;
            EXPECT_EQ((*dispatch)->request_id, id);
            auto mapped = queue.map_request_code(id, c.code, now);
            if (attempt < 3) {
                EXPECT_TRUE(mapped) << c.code;
                ASSERT_EQ(queue.queued().size(), 1u);
                EXPECT_EQ(queue.queued().front().retries, attempt);
                // The deadline still counts from admission, so repeated refusals cannot keep a
                // query alive beyond its 15 s.
                EXPECT_EQ(queue.queued().front().deadline, kQueueStart + 15s);
                EXPECT_FALSE(*queue.pop(now + 999ms)) << "paced";
            } else {
                EXPECT_EQ(queue_key(mapped), c.third_refusal);
            }
            now += 1s;
        }
        EXPECT_FALSE(queue.failed()) << "the queue stays healthy";
        EXPECT_TRUE(queue.queued().empty());
        EXPECT_FALSE(queue.in_flight());
    }
}

TEST(CtpReadQueryQueue, OtherReturnCodesAndErrorAnswers) {
    struct Case {
        const char* name;
        std::function<tessaro::Result<void>(CtpReadQueryQueue&, std::int32_t)> step;
        const char* key;
        bool failed;
    };
    // finish returns a value that the table does not need. This drops it and passes an error on,
    // so that calls to finish and map_request_code fit the same step type.
    const auto as_void = [](auto result) -> tessaro::Result<void> {
        if (!result) return tessaro::Err(std::move(result).error());
        return tessaro::Ok;
    };
    // The cases separate failures that end one query from those that end the queue. Code -4 or an
    // error in the last answer finishes just that query, while a lost connection or an error
    // before the end of the answer fails the queue for good. Codes for another id have no effect.
    const Case cases[] = {
        {"accepted", [](auto& q, auto id) { return q.map_request_code(id, 0, kQueueStart); }, "",
         false},
        {"another id's code",
         [](auto& q, auto id) { return q.map_request_code(id + 1, -1, kQueueStart); }, "", false},
        {"disconnected", [](auto& q, auto id) { return q.map_request_code(id, -1, kQueueStart); },
         "CT0001.requestDisconnected", true},
        {"another failure",
         [](auto& q, auto id) { return q.map_request_code(id, -4, kQueueStart); },
         "CT0001.nativeFailure", false},
        {"an error as the last answer",
         [&](auto& q, auto id) { return as_void(q.finish(id, true, true, kQueueStart)); },
         "CT0001.queryFailed", false},
        {"an error inside the answer",
         [&](auto& q, auto id) { return as_void(q.finish(id, false, true, kQueueStart)); },
         "CT0001.queryFailed", true},
        {"a middle answer",
         [&](auto& q, auto id) { return as_void(q.finish(id, false, false, kQueueStart)); }, "",
         false},
    };
    for (const Case& c : cases) {
        CtpReadQueryQueue queue(kQueueStart);
        const auto id = *queue.admit(CtpReadQueryKind::Orders, kQueueStart);
        // Return codes and answers apply to the query in flight, so it has to be dispatched before
        // the step runs.
        ASSERT_TRUE(*queue.pop(kQueueStart));
        EXPECT_EQ(queue_key(c.step(queue, id)), c.key) << c.name;
        EXPECT_EQ(queue.failed(), c.failed) << c.name;
        if (c.failed) {
            // A failed queue answers with fixed keys, whatever made it fail: pop reports a timeout
            // even after a disconnect, and admit reports the in-flight limit.
            EXPECT_EQ(queue_key(queue.pop(kQueueStart)), "CT0001.queryTimeout") << c.name;
            EXPECT_EQ(queue_key(queue.admit(CtpReadQueryKind::Orders, kQueueStart)),
                      "CT0001.requestInFlightLimit")
                << c.name << ": admission to a failed queue";
        }
    }
}

TEST(CtpReadQueryQueue, TheOldestQueuedQueryTimesOutALongQueryInFlight) {
    CtpReadQueryQueue queue(kQueueStart);
    const auto instruments = *queue.admit(CtpReadQueryKind::Instruments, kQueueStart);
    ASSERT_TRUE(*queue.pop(kQueueStart));
    EXPECT_TRUE(queue.check_deadlines(kQueueStart + 15s)) << "90 s of its own";
    // Admitted at 1 s with a limit of 15 s, so it is due at 16 s. It cannot be sent while the
    // instruments query holds the slot, but its time runs all the same: 15.999 s passes and 16 s
    // fails the queue.
    ASSERT_TRUE(queue.admit(CtpReadQueryKind::TradingAccount, kQueueStart + 1s));
    EXPECT_TRUE(queue.check_deadlines(kQueueStart + 15s + 999ms));
    EXPECT_EQ(queue_key(queue.check_deadlines(kQueueStart + 16s)), "CT0001.queryTimeout");
    EXPECT_TRUE(queue.failed());
    // The instant passed here lies before both deadlines, so the error comes from the stored
    // failure and not from a new comparison of times.
    EXPECT_EQ(queue_key(queue.reserve_request_id(kQueueStart)), "CT0001.queryTimeout")
        << "every later call fails the same way";
    EXPECT_EQ(queue_key(queue.finish(instruments, true, false, kQueueStart)),
              "CT0001.queryTimeout");

    CtpReadQueryQueue alone(kQueueStart);
    ASSERT_TRUE(alone.admit(CtpReadQueryKind::Instruments, kQueueStart));
    ASSERT_TRUE(*alone.pop(kQueueStart));
    // With nothing queued behind it, the instruments query has its full 90 s, and again the
    // deadline itself is too late.
    EXPECT_TRUE(alone.check_deadlines(kQueueStart + 89s));
    EXPECT_FALSE(alone.check_deadlines(kQueueStart + 90s));
}

TEST(CtpReadQueryQueue, IdsRunOutWithoutChangingTheQueue) {
    CtpReadQueryQueue queue(kQueueStart);
    // One below the maximum leaves exactly one id to hand out, and the maximum itself is still a
    // valid id.
    CtpReadQueryQueueTestAccess::set_last_request_id(queue,
                                                     std::numeric_limits<std::int32_t>::max() - 1);
    EXPECT_EQ(*queue.reserve_request_id(kQueueStart), std::numeric_limits<std::int32_t>::max());
    // Another increment would overflow the signed 32-bit counter, so both ways of getting an id
    // refuse first. The counter stays at the maximum, no query is queued, and the queue is not
    // marked as failed.
    EXPECT_EQ(queue_key(queue.reserve_request_id(kQueueStart)), "CT0001.nativeFailure");
    EXPECT_EQ(queue_key(queue.admit(CtpReadQueryKind::Investor, kQueueStart)),
              "CT0001.nativeFailure");
    EXPECT_TRUE(queue.queued().empty());
    EXPECT_FALSE(queue.failed());
    EXPECT_EQ(queue.last_request_id(), std::numeric_limits<std::int32_t>::max());
}

}  // namespace
