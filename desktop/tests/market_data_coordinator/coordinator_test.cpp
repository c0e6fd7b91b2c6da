// The market-data coordinators in virtual time with a scripted service operation: what starts an
// attempt and what does not, one attempt at a time, the retry back-off with its warning, the
// attempt deadline, the depth books kept to the wanted contracts, and the end of the scheduler.
#include <gtest/gtest.h>

#include <regex>

#include "child_capture.hpp"
#include "coordinator_support.hpp"
#include "ozmira_shared/nats/nats_payload/market_depth.hpp"
#include "ozmira_shared/utils/logging.hpp"
#include "test_app.hpp"

namespace ozmira_halvo::test_support::coordinator_tests {
namespace {

namespace asio = boost::asio;
using mds::MarketDataServiceDomain;
using mds::request_market_data_reconcile;
using CoordinatorSymbols = std::vector<std::string>;

// The domain given to `start` and to `want` must agree: price and depth have separate subscription
// states, so a set wanted in one never reaches the coordinator of the other.
constexpr auto kPrice = MarketDataServiceDomain::Price;
constexpr auto kDom = MarketDataServiceDomain::Dom;

// Every wait here is virtual, so minutes pass without real delay and an attempt that should not
// have started has ample time to show up in `calls`.
TEST(MarketDataCoordinator, StartsAnAttemptOnlyForARequestAndContactsNoWorkerWithNothingToDo) {
    CoordinatorApp f;
    auto price = f.start(kPrice);
    ASSERT_TRUE(run_scenario(f.vt, [&](asio::any_io_executor) -> asio::awaitable<void> {
        // A new engine has never told the workers anything: the first attempt sends the empty set.
        EXPECT_TRUE(request_market_data_reconcile(*price));
        CO_EXPECT(co_await f.script->journal.wait_for("end 1"));
        // Now nothing is to do: the attempt ends at once without the operation.
        EXPECT_TRUE(request_market_data_reconcile(*price));
        // The accepted request leaves no trace in the journal, so the proof is a count that is
        // still 1 after a minute.
        co_await async::sleep_for(1min);
        EXPECT_EQ(f.script->calls.size(), 1u);

        // A change alone starts nothing (the slot stayed empty); the request then starts at once.
        f.want(kPrice, {"CU2501", "AL2502"});
        co_await async::sleep_for(10min);
        EXPECT_EQ(f.script->calls.size(), 1u);
        EXPECT_TRUE(request_market_data_reconcile(*price));
        CO_EXPECT(co_await f.script->journal.wait_for("end 2"));
        co_await async::sleep_for(10min);
        EXPECT_EQ(f.script->calls.size(), 2u);
        // A plain check with co_return, because the ASSERT macros of GoogleTest expand to a return
        // statement, which a coroutine cannot contain. It keeps the indexing below in range.
        if (f.script->calls.size() != 2) co_return;
        EXPECT_EQ(f.script->calls[0].symbols, CoordinatorSymbols{});
        // Wanted as CU2501, AL2502 but sent in sorted order, so the expected list is not the order
        // of the `want` call.
        EXPECT_EQ(f.script->calls[1].symbols, (CoordinatorSymbols{"AL2502", "CU2501"}));
        EXPECT_FALSE(f.script->calls[1].depth);
        // The sum of the two waits before the second request, 1 min and 10 min: neither the
        // scripted operation nor the scheduler adds virtual time of its own.
        EXPECT_EQ(f.script->calls[1].at, 11min);
        EXPECT_FALSE(mdst::market_data_has_pending(*f.prices));
    }));
}

// An attempt names, of what it sends, the symbols a worker may hold already: those of a failed
// attempt, and every wanted one after the caches were dropped; a new symbol is never among them.
TEST(MarketDataCoordinator, AnAttemptNamesTheSymbolsWhoseUpstreamStateIsUncertain) {
    CoordinatorApp f;
    auto price = f.start(kPrice);
    // Calls 1 and 2 use these up; from call 3 on the script answers `otherwise`, which is succeed.
    f.script->answers = {Answer::succeed, Answer::fail};
    ASSERT_TRUE(run_scenario(f.vt, [&](asio::any_io_executor) -> asio::awaitable<void> {
        EXPECT_TRUE(request_market_data_reconcile(*price));
        CO_EXPECT(co_await f.script->journal.wait_for("end 1"));
        f.want(kPrice, {"A"});
        EXPECT_TRUE(request_market_data_reconcile(*price));
        // Call 2 fails and its retry is call 3, so waiting for "end 2" would go on before A had
        // been accepted.
        CO_EXPECT(co_await f.script->journal.wait_for("end 3"));  // failed, then retried
        f.want(kPrice, {"A", "B"});
        EXPECT_TRUE(request_market_data_reconcile(*price));
        CO_EXPECT(co_await f.script->journal.wait_for("end 4"));
        // Makes the upstream state of every wanted symbol uncertain without changing the wanted
        // set, so call 5 sends the same A and B as call 4 but now names both as resent.
        mdst::market_data_invalidate(*f.prices);
        EXPECT_TRUE(request_market_data_reconcile(*price));
        CO_EXPECT(co_await f.script->journal.wait_for("end 5"));
        if (f.script->calls.size() != 5) co_return;
        // By call: 1 sends the empty set; 2 sends A for the first time; 3 repeats A after the
        // failure, so A is named; 4 adds B with A already confirmed, so neither is named; 5
        // follows the invalidation, so both are.
        const std::vector<CoordinatorSymbols> resent{{}, {}, {"A"}, {}, {"A", "B"}};
        for (std::size_t i = 0; i < resent.size(); ++i)
            EXPECT_EQ(f.script->calls[i].resent, resent[i]) << "call " << i + 1;
        EXPECT_EQ(f.script->calls[4].symbols, (CoordinatorSymbols{"A", "B"}));
    }));
}

// The first attempt is held open so that a change and ten requests fall inside it. They must
// collapse into one follow-up, which reads the wanted set when it starts and not when it was asked
// for.
TEST(MarketDataCoordinator, RequestsDuringAnAttemptMakeExactlyOneMoreAfterIt) {
    CoordinatorApp f;
    auto price = f.start(kPrice);
    f.script->answers = {Answer::hold};
    ASSERT_TRUE(run_scenario(f.vt, [&](asio::any_io_executor) -> asio::awaitable<void> {
        f.want(kPrice, {"A"});
        EXPECT_TRUE(request_market_data_reconcile(*price));
        // Waits for the start, not the end: the held call cannot end before `release` is notified
        // further down.
        CO_EXPECT(co_await f.script->journal.wait_for("call 1"));
        f.want(kPrice, {"A", "B"});
        for (int i = 0; i < 10; ++i) EXPECT_TRUE(request_market_data_reconcile(*price));
        co_await async::sleep_for(1s);          // within the attempt's 5 s
        EXPECT_EQ(f.script->calls.size(), 1u);  // the held attempt is still the only one
        f.script->release.notify_one();
        CO_EXPECT(co_await f.script->journal.wait_for("end 2"));
        // Long enough for a third attempt to appear if any of the ten requests had been queued
        // separately.
        co_await async::sleep_for(10min);
        // The order matters as much as the count: "call 2" after "end 1" shows that the attempts
        // did not overlap.
        EXPECT_EQ(f.script->journal.events(),
                  (std::vector<std::string>{"call 1", "end 1", "call 2", "end 2"}));
        if (f.script->calls.size() == 2) {
            EXPECT_EQ(f.script->calls[1].symbols, (CoordinatorSymbols{"A", "B"}));
        }
        EXPECT_FALSE(mdst::market_data_has_pending(*f.prices));
    }));
}

// The retries of an attempt that keeps failing, with the warning of each, in a child of its own
// (logging is installed once per process).
TEST(MarketDataCoordinator, FailedAttemptsAreRetriedWithAGrowingBackOffAndLogged) {
    ozmira_test::ChildOptions options;
    // The parent matches the log as plain text, so the level must let warnings through and colour
    // codes must not split the words.
    options.env = {{"RUST_LOG", "info"}, {"NO_COLOR", "1"}};
    const auto child = ozmira_test::run_in_child(
        [] {
            auto guard = ozmira_shared::utils::logging::init_logging("info");
            CoordinatorApp f;
            f.script->otherwise = Answer::fail;
            auto price = f.start(kPrice);
            // A scenario that did not complete becomes exit code 2, which the parent reports
            // together with the child's output.
            const bool ran =
                run_scenario(f.vt, [&](asio::any_io_executor) -> asio::awaitable<void> {
                    f.want(kPrice, {"A"});
                    (void)request_market_data_reconcile(*price);
                    (void)co_await f.script->journal.wait_for("call 10");
                });
            // The parent cannot see the child's objects, so the virtual start times travel to it
            // as printed lines.
            for (const auto& call : f.script->calls)
                std::printf("call @%lld\n", static_cast<long long>(call.at.count()));
            return ran ? 0 : 2;
        },
        options);
    ASSERT_EQ(child.exit_code, 0) << child.out << child.err;
    // Both streams are searched as one text, so it does not matter which of them carries the log.
    const std::string output = child.out + child.err;

    std::vector<long long> starts;
    const std::regex call(R"(call @(\d+))");
    for (std::sregex_iterator it(output.begin(), output.end(), call), end; it != end; ++it)
        starts.push_back(std::stoll((*it)[1]));
    // Running sums of the delays: 0, then 500, 500 + 1000 = 1500, 1500 + 2000 = 3500, and so on up
    // to 31500. From there each step is 30000.
    EXPECT_EQ(starts, (std::vector<long long>{0, 500, 1500, 3500, 7500, 15500, 31500, 61500, 91500,
                                              121500}));

    struct Warning {
        long long attempt, delay_ms;
    };
    std::vector<Warning> warnings;
    // The message, its field order and the error key are all part of the match, so rewording the
    // log line breaks this test. The [^\n]* keeps a match within one line.
    const std::regex warn(
        R"(WARN market-data service reconciliation failed; desired snapshot remains pending service=halvo domain=Price attempt=(\d+) delay_ms=(\d+) error=ApiError \{[^\n]*error_key: Some\("MD2003.scripted"\))");
    for (std::sregex_iterator it(output.begin(), output.end(), warn), end; it != end; ++it)
        warnings.push_back({std::stoll((*it)[1]), std::stoll((*it)[2])});
    // The delay doubles from 500 ms with each failure; after 16000 the next would be 32000, which
    // is cut to 30000 and stays there.
    const std::vector<std::pair<long long, long long>> expected = {
        {1, 500}, {2, 1000}, {3, 2000}, {4, 4000}, {5, 8000}, {6, 16000}, {7, 30000}, {8, 30000}};
    // The scenario ends when call 10 starts, after nine failures, so there may be more warnings
    // than the eight compared. A shorter list stops here, before it is indexed.
    ASSERT_GE(warnings.size(), expected.size()) << output;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(warnings[i].attempt, expected[i].first) << i;
        EXPECT_EQ(warnings[i].delay_ms, expected[i].second) << i;
    }
}

TEST(MarketDataCoordinator, AGreaterDesiredRevisionEndsTheBackOffAndAnEqualOneKeepsIt) {
    CoordinatorApp f;
    f.script->otherwise = Answer::fail;
    auto price = f.start(kPrice);
    ASSERT_TRUE(run_scenario(f.vt, [&](asio::any_io_executor) -> asio::awaitable<void> {
        f.want(kPrice, {"A"});
        EXPECT_TRUE(request_market_data_reconcile(*price));
        // Five failures (0, 0.5, 1.5, 3.5, 7.5 s): the sixth is due 16 s after the fifth.
        CO_EXPECT(co_await f.script->journal.wait_for("end 5"));
        co_await async::sleep_for(1s);
        EXPECT_TRUE(request_market_data_reconcile(*price));  // nothing changed
        co_await async::sleep_for(1s);
        // It is now 9.5 s. The fifth call failed at 7.5 s with a delay of 8 s, so the sixth is due
        // at 15.5 s and the unchanged request has not brought it forward.
        EXPECT_EQ(f.script->calls.size(), 5u);

        f.want(kPrice, {"A", "B"});
        EXPECT_TRUE(request_market_data_reconcile(*price));
        CO_EXPECT(co_await f.script->journal.wait_for("end 7"));
        if (f.script->calls.size() < 7) co_return;
        EXPECT_EQ(f.script->calls[5].at, 9500ms);   // at once
        // The first delay again, 9500 + 500. Had the count gone on, the sixth failure would have
        // meant a wait of 16 s and a call at 25.5 s.
        EXPECT_EQ(f.script->calls[6].at, 10000ms);  // the count started again
        EXPECT_EQ(f.script->calls[5].symbols, (CoordinatorSymbols{"A", "B"}));
    }));
}

// Timeline: call 1 fails at 0, call 2 starts at 0.5 s and is held, the wanted set changes
// meanwhile, call 2 fails at 2.5 s, call 3 follows in the same instant and call 4 half a second
// later.
TEST(MarketDataCoordinator, AFailedAttemptWhoseWantedSetMovedOnIsRetriedAtOnce) {
    CoordinatorApp f;
    f.script->answers = {Answer::fail, Answer::hold_then_fail};
    f.script->otherwise = Answer::fail;
    auto price = f.start(kPrice);
    ASSERT_TRUE(run_scenario(f.vt, [&](asio::any_io_executor) -> asio::awaitable<void> {
        f.want(kPrice, {"A"});
        EXPECT_TRUE(request_market_data_reconcile(*price));
        CO_EXPECT(co_await f.script->journal.wait_for("call 2"));  // the retry after 0.5 s, held
        f.want(kPrice, {"B"});  // no request: the failure itself sees the change
        // Must stay below the 5 s deadline of the attempt, or the held call would be dropped
        // instead of failing as scripted.
        co_await async::sleep_for(2s);
        f.script->release.notify_one();
        CO_EXPECT(co_await f.script->journal.wait_for("call 4"));
        if (f.script->calls.size() < 4) co_return;
        EXPECT_EQ(f.script->calls[1].at, 500ms);
        EXPECT_EQ(f.script->calls[2].at, 2500ms);  // at once after the held one failed...
        EXPECT_EQ(f.script->calls[3].at, 3000ms);  // ...with its count back at 0
        EXPECT_EQ(f.script->calls[2].symbols, (CoordinatorSymbols{"B"}));
    }));
}

// The attempt's deadline: the longest acknowledgement wait of the configured instances plus 2 s,
// at least 5 s. An operation still running then is dropped and its changes stay pending.
TEST(MarketDataCoordinator, AnAttemptTimesOutAfterTheLongestProviderWaitOfTheConfiguration) {
    struct Case {
        std::string name;
        std::vector<domain::config_dm::AdapterInstanceConfig> instances;
        std::chrono::milliseconds deadline;
    };
    // A ctp instance raises the deadline to 97 s, a wait of 95 s plus the 2 s; the other sets fall
    // back to the 5 s floor. The type is matched in any case but as a whole word, so "ctpx" does
    // not count as ctp.
    const std::vector<Case> cases = {
        {"vkm and cqg", {instance("v", "vkm"), instance("c", "cqg")}, 5s},
        {"nothing configured", {}, 5s},
        {"a ctp instance", {instance("v", "vkm"), instance("t", "ctp")}, 97s},
        {"ctp in capitals", {instance("t", "CTP")}, 97s},
        {"an unknown type", {instance("x", "ctpx")}, 5s},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh application per case starts its clock at zero, so the time read at the end is
        // the deadline itself.
        CoordinatorApp f(c.instances);
        f.script->otherwise = Answer::hold;
        f.want(kPrice, {"A"});
        std::optional<mds::ReconcileAttemptOutcome> outcome;
        ASSERT_TRUE(run_scenario(f.vt, [&](asio::any_io_executor) -> asio::awaitable<void> {
            // The task is awaited directly, without a scheduler, so no retry follows and its
            // outcome can be examined. The revision {1, 1} and attempt number 3 are handed in to
            // check that they come back unchanged.
            outcome = co_await mds::marketdata_reconcile_task(
                mds::ScheduledAttempt{mds::DesiredRevision{1, 1}, {}, 3}, f.app, kPrice,
                scripted(f.script, f.vt));
        }));
        ASSERT_TRUE(outcome);
        EXPECT_EQ(f.vt.now(), c.deadline);
        ASSERT_FALSE(outcome->result);
        EXPECT_EQ(outcome->result.error().error_code, "MD2003");
        EXPECT_EQ(outcome->result.error().error_msg,
                  "market-data service reconciliation timed out");
        EXPECT_EQ(outcome->result.error().error_key, "MD2003.sourceReconcileTimeout");
        EXPECT_EQ(outcome->attempt, 3u);
        EXPECT_EQ(outcome->revision, (std::optional<mds::DesiredRevision>{{1, 1}}));
        // The attempt had taken up the change to A; after the timeout it must count as pending
        // again, or no later attempt would send it.
        EXPECT_TRUE(mdst::market_data_has_pending(*f.prices));
        EXPECT_EQ(f.script->journal.count("end 1"), 0u);  // dropped, never answered
    }
}

// The tie case: the operation's 5 s sleep and the 5 s deadline fall due at the same virtual
// instant, and the completed operation must win.
TEST(MarketDataCoordinator, AnOperationThatEndsExactlyAtTheDeadlineHasFinished) {
    CoordinatorApp f;  // vkm only: 5 s
    f.script->otherwise = Answer::finish_after_5s;
    f.want(kPrice, {"A"});
    std::optional<mds::ReconcileAttemptOutcome> outcome;
    ASSERT_TRUE(run_scenario(f.vt, [&](asio::any_io_executor) -> asio::awaitable<void> {
        outcome = co_await mds::marketdata_reconcile_task(mds::ScheduledAttempt{}, f.app, kPrice,
                                                          scripted(f.script, f.vt));
    }));
    ASSERT_TRUE(outcome);
    EXPECT_EQ(f.vt.now(), 5s);
    // Two levels are checked: here that the attempt returned no error, and next the boolean value
    // it carries.
    ASSERT_TRUE(outcome->result) << outcome->result.error().error_key.value_or("");
    EXPECT_TRUE(*outcome->result);  // the engine recognised the completed action
    EXPECT_FALSE(mdst::market_data_has_pending(*f.prices));
}

TEST(MarketDataCoordinator, TheDepthAttemptSendsTheDepthSetAndKeepsOnlyItsBooks) {
    CoordinatorApp f;
    auto depth = f.start(kDom);
    const auto book = [](std::string contract) {
        ozmira_shared::nats::nats_payload::MarketDataDomPrice tick;
        tick.contract_id = std::move(contract);
        tick.bid_dom = {{10, 1.0}};
        return tick;
    };
    // Both books exist before the attempt, so the loss of AL2502 afterwards is the work of the
    // attempt and not of a book that was never there.
    f.books->dom_book_apply(book("CU2501"));
    f.books->dom_book_apply(book("AL2502"));
    ASSERT_TRUE(run_scenario(f.vt, [&](asio::any_io_executor) -> asio::awaitable<void> {
        f.want(kDom, {"CU2501"});
        EXPECT_TRUE(request_market_data_reconcile(*depth));
        CO_EXPECT(co_await f.script->journal.wait_for("end 1"));
    }));
    ASSERT_EQ(f.script->calls.size(), 1u);
    EXPECT_TRUE(f.script->calls[0].depth);
    EXPECT_EQ(f.script->calls[0].symbols, (CoordinatorSymbols{"CU2501"}));
    EXPECT_TRUE(f.books->dom_book_snapshot("CU2501"));
    EXPECT_FALSE(f.books->dom_book_snapshot("AL2502"));
}

TEST(MarketDataCoordinator, AStoppedSchedulerRefusesRequestsOnceItHasSeenTheStop) {
    CoordinatorApp f;
    f.script->answers = {Answer::hold};
    auto price = f.start(kPrice);
    ASSERT_TRUE(run_scenario(f.vt, [&](asio::any_io_executor) -> asio::awaitable<void> {
        f.want(kPrice, {"A"});
        EXPECT_TRUE(request_market_data_reconcile(*price));
        CO_EXPECT(co_await f.script->journal.wait_for("call 1"));
        // No co_await stands between this and the next request, so on this single-threaded runtime
        // the scheduler cannot have noticed the stop yet.
        price->request_shutdown();
        // The scheduler has not run since: the request is still taken.
        EXPECT_TRUE(request_market_data_reconcile(*price));
        // Suspending here gives the scheduler its turn to see the stop; from then on requests are
        // refused.
        co_await async::sleep_for(1ms);
        // Asked twice to show that the refusal lasts and is not used up by the first caller.
        for (int i = 0; i < 2; ++i) {
            auto refused = request_market_data_reconcile(*price);
            EXPECT_FALSE(refused);
            if (refused) continue;
            EXPECT_EQ(refused.error().error_code, "MD2003");
            EXPECT_EQ(refused.error().error_msg, "market-data service coordinator is unavailable");
            EXPECT_EQ(refused.error().error_key, "MD2003.sourceCoordinatorUnavailable");
        }
    }));
    // The running attempt went with the scheduler; its changes stay wanted.
    EXPECT_EQ(f.script->journal.count("end 1"), 0u);
    EXPECT_TRUE(mdst::market_data_has_pending(*f.prices));
}

TEST(MarketDataCoordinator, RequestAllAsksThePriceCoordinatorThenTheDepthOne) {
    CoordinatorApp f;
    auto price = f.start(kPrice);
    // `start` creates the depth coordinator as this derived type and returns it as the base, so
    // the downcast is valid. It gives the two coordinators distinct types when they are handed to
    // the application.
    auto depth = std::static_pointer_cast<mds::MarketDataDomServiceCoordinator>(f.start(kDom));
    f.app.manage(price);
    f.app.manage(depth);
    ASSERT_TRUE(run_scenario(f.vt, [&](asio::any_io_executor) -> asio::awaitable<void> {
        f.want(kPrice, {"A"});
        f.want(kDom, {"B"});
        EXPECT_TRUE(mds::request_all_market_data_reconcile(f.app));
        // Two attempts with a start and an end each make four journal entries, whichever domain
        // runs first.
        CO_EXPECT(co_await f.script->journal.wait_for_count(4));
        // Only the depth coordinator is stopped. The price one can still take its request, yet the
        // combined call must report the refusal.
        depth->request_shutdown();
        co_await async::sleep_for(1ms);
        auto refused = mds::request_all_market_data_reconcile(f.app);
        EXPECT_FALSE(refused);
        if (!refused) {
            EXPECT_EQ(refused.error().error_key, "MD2003.sourceCoordinatorUnavailable");
        }
    }));
    ASSERT_EQ(f.script->calls.size(), 2u);
    // One call for each domain, without fixing which came first.
    EXPECT_NE(f.script->calls[0].depth, f.script->calls[1].depth);
}

}  // namespace
}  // namespace ozmira_halvo::test_support::coordinator_tests
