// The scheduler's own turns in virtual time with a scripted operation: requests that pile up
// before it runs, what ends it (and with it the attempt it is running), and an attempt that
// throws.
#include <gtest/gtest.h>

#include "coordinator_support.hpp"

namespace ozmira_halvo::test_support::coordinator_tests {
namespace {

namespace asio = boost::asio;
using mds::MarketDataServiceDomain;
using mds::request_market_data_reconcile;

constexpr auto kSchedulerPrice = MarketDataServiceDomain::Price;

TEST(MarketDataScheduler, RequestsMadeBeforeItFirstRunsMakeOneAttempt) {
    CoordinatorApp f;
    auto price = f.start(kSchedulerPrice);
    // The runtime has no threads: the scheduler has not taken a turn yet.
    f.want(kSchedulerPrice, {"A"});
    EXPECT_TRUE(request_market_data_reconcile(*price));
    EXPECT_TRUE(request_market_data_reconcile(*price));
    ASSERT_TRUE(run_scenario(f.vt, [&](asio::any_io_executor) -> asio::awaitable<void> {
        CO_EXPECT(co_await f.script->journal.wait_for("end 1"));
        co_await async::sleep_for(10min);
    }));
    EXPECT_EQ(f.script->calls.size(), 1u);
    EXPECT_FALSE(mdst::market_data_has_pending(*f.prices));
}

// What an attempt that is running sees of each: the scheduler ends and drops it (its action goes
// back, so the change stays pending), or it carries on.
TEST(MarketDataScheduler, EndsOnItsStopOrOnceEverySenderOfOneKindIsGone) {
    enum class Do { stop_true, stop_false, drop_stop_watch, drop_request_sender };
    struct Case {
        std::string name;
        Do what;
        bool ends;
    };
    const std::vector<Case> cases = {
        {"the stop set", Do::stop_true, true},
        {"the stop watch gone", Do::drop_stop_watch, true},
        {"every request sender gone", Do::drop_request_sender, true},
        {"a stop that stays false", Do::stop_false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CoordinatorApp f;
        f.script->answers = {Answer::hold};
        std::optional<mds::MarketDataCoordinatorHandle> handle(
            mds::start_marketdata_coordinator(f.app, kSchedulerPrice, scripted(f.script, f.vt)));
        ASSERT_TRUE(run_scenario(f.vt, [&](asio::any_io_executor) -> asio::awaitable<void> {
            f.want(kSchedulerPrice, {"A"});
            EXPECT_TRUE(handle->kick.try_send(std::monostate{}));
            CO_EXPECT(co_await f.script->journal.wait_for("call 1"));
            switch (c.what) {
                case Do::stop_true:
                    handle->stop.send(true);
                    break;
                case Do::stop_false:
                    handle->stop.send(false);
                    break;
                case Do::drop_stop_watch: {
                    auto gone = std::move(handle->stop);
                    break;
                }
                case Do::drop_request_sender: {
                    auto gone = std::move(handle->kick);
                    break;
                }
            }
            if (c.ends) {
                CO_EXPECT(co_await f.script->journal.wait_for("dropped 1"));
                EXPECT_TRUE(mdst::market_data_has_pending(*f.prices));
                if (c.what != Do::drop_request_sender) {
                    // The scheduler lets go of its receiver as it finishes, just after the drop.
                    const auto closed = [&] {
                        auto sent = handle->kick.try_send(std::monostate{});
                        return !sent && !sent.error().is_full();
                    };
                    for (int turn = 0; turn < 100 && !closed(); ++turn)
                        co_await async::sleep_for(1ms);
                    EXPECT_TRUE(closed());
                }
                co_return;
            }
            co_await async::sleep_for(1s);  // within the attempt's 5 s
            f.script->release.notify_one();
            CO_EXPECT(co_await f.script->journal.wait_for("end 1"));
            EXPECT_FALSE(mdst::market_data_has_pending(*f.prices));
            EXPECT_TRUE(handle->kick.try_send(std::monostate{}));
        }));
        EXPECT_EQ(f.script->journal.count("end 1"), c.ends ? 0u : 1u);
    }
}

TEST(MarketDataScheduler, AnAttemptThatThrowsFailsAndIsRetriedAfterTheBackOff) {
    CoordinatorApp f;
    f.script->answers = {Answer::throw_error};
    auto price = f.start(kSchedulerPrice);
    ASSERT_TRUE(run_scenario(f.vt, [&](asio::any_io_executor) -> asio::awaitable<void> {
        f.want(kSchedulerPrice, {"A"});
        EXPECT_TRUE(request_market_data_reconcile(*price));
        CO_EXPECT(co_await f.script->journal.wait_for("end 2"));
    }));
    ASSERT_EQ(f.script->calls.size(), 2u);
    EXPECT_EQ(f.script->calls[1].at - f.script->calls[0].at, 500ms);
    EXPECT_EQ(f.script->journal.count("dropped 1"), 1u);
    EXPECT_FALSE(mdst::market_data_has_pending(*f.prices));
    EXPECT_TRUE(request_market_data_reconcile(*price));
}

}  // namespace
}  // namespace ozmira_halvo::test_support::coordinator_tests
