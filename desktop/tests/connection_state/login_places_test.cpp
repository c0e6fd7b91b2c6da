// The login places in virtual time: three logins run, sixteen wait at most 30 s in arrival order,
// a request that stops being current leaves within one 50 ms check, and no place is lost to a
// refusal, a holder that fails or a waiter that gives up.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "ozmira_shared/async/select.hpp"
#include "services/application_services/adapter_login_slot.hpp"
#include "state/broker_connection_state/adapter_login_state.hpp"
#include "test_app.hpp"
#include "virtual_time.hpp"

namespace ozmira_halvo::state::broker_connection_state {
namespace {

namespace asio = boost::asio;
namespace async = ozmira_shared::async;
using namespace std::chrono_literals;
using test_support::Journal;
using test_support::VirtualRuntime;

// A login that takes a place and records "<name> <outcome> @<virtual ms>", then holds the place
// until `release` is notified (or for ever, when it is never notified).
struct Login {
    std::string name;
    std::shared_ptr<bool> current = std::make_shared<bool>(true);
    std::shared_ptr<async::Notify> release = std::make_shared<async::Notify>();
};

void start_login(asio::any_io_executor ex, AdapterLoginState& places, const Login& login,
                 std::shared_ptr<Journal> journal, const VirtualRuntime& vt) {
    async::spawn(
        ex, async::co_invoke([&places, login, journal, &vt]() -> asio::awaitable<void> {
            std::function<bool()> current = [flag = login.current] { return *flag; };
            auto place = co_await places.take_login_place(std::move(current));
            const auto outcome = place ? std::string("running") : *place.error().error_key;
            journal->add(login.name + " " + outcome + " @" + std::to_string(vt.now().count()));
            if (!place) co_return;
            co_await login.release->notified();
        }))
        .detach();
}

TEST(LoginPlaces, ThreeRunSixteenWaitAndTheNextIsBusyAtOnce) {
    AdapterLoginState places;
    auto journal = std::make_shared<Journal>();
    std::vector<Login> logins;
    VirtualRuntime vt;
    ASSERT_TRUE(run_scenario(vt, [&](asio::any_io_executor ex) -> asio::awaitable<void> {
        // One login a millisecond: l0..l2 run, l3..l18 wait, l19 finds every waiting place taken.
        for (int i = 0; i < 20; ++i) {
            logins.push_back({"l" + std::to_string(i)});
            start_login(ex, places, logins.back(), journal, vt);
            co_await async::sleep_for(1ms);
        }
        for (int i = 0; i < 3; ++i)
            EXPECT_TRUE(
                journal->contains("l" + std::to_string(i) + " running @" + std::to_string(i)));
        EXPECT_TRUE(journal->contains("l19 AM0001.busy @19"));
        EXPECT_EQ(journal->events().size(), 4U);
        EXPECT_EQ(places.waiting_places().available_permits(), 0U);
        EXPECT_EQ(places.running_places().waiters(), 16U);

        // One place frees: the first waiter runs at once, and its waiting place is free again.
        co_await async::sleep_for(10s);
        logins[1].release->notify_one();
        CO_EXPECT(co_await journal->wait_for("l3 running @10020"));
        EXPECT_EQ(places.waiting_places().available_permits(), 1U);

        // The others wait out their 30 s, and leave every waiting place free.
        CO_EXPECT(co_await journal->wait_for("l18 AM0001.busy @30018"));
        for (int i = 4; i < 19; ++i)
            EXPECT_TRUE(journal->contains("l" + std::to_string(i) + " AM0001.busy @" +
                                          std::to_string(30000 + i)));
        EXPECT_EQ(places.waiting_places().available_permits(), kWaitingLoginPlaces);
        EXPECT_EQ(places.running_places().available_permits(), 0U);
        for (int i : {0, 2, 3}) logins[i].release->notify_one();
        co_await async::sleep_for(1ms);
        EXPECT_EQ(places.running_places().available_permits(), kRunningLoginPlaces);
    }));
}

TEST(LoginPlaces, WaitersRunInArrivalOrder) {
    AdapterLoginState places;
    auto journal = std::make_shared<Journal>();
    std::vector<Login> logins;
    VirtualRuntime vt;
    ASSERT_TRUE(run_scenario(vt, [&](asio::any_io_executor ex) -> asio::awaitable<void> {
        for (int i = 0; i < 6; ++i) {
            logins.push_back({"l" + std::to_string(i)});
            start_login(ex, places, logins.back(), journal, vt);
            co_await async::sleep_for(1ms);
        }
        for (int i = 0; i < 3; ++i) {
            co_await async::sleep_for(1s);
            logins[2 - i].release->notify_one();  // the running ones end in reverse order
        }
        CO_EXPECT(co_await journal->wait_for_count(6));
        std::vector<std::string> order;
        for (const auto& e : journal->events()) order.push_back(e.substr(0, e.find(" @")));
        EXPECT_EQ(order, (std::vector<std::string>{"l0 running", "l1 running", "l2 running",
                                                   "l3 running", "l4 running", "l5 running"}));
        for (int i = 3; i < 6; ++i) logins[i].release->notify_one();
    }));
}

// A request whose session ends or whose revision moves on while it waits leaves within one check;
// one that is stale before it asks takes nothing at all.
TEST(LoginPlaces, AStaleRequestLeavesWithinOneCheckAndTakesNothing) {
    AdapterLoginState places;
    auto journal = std::make_shared<Journal>();
    std::vector<Login> logins;
    VirtualRuntime vt;
    ASSERT_TRUE(run_scenario(vt, [&](asio::any_io_executor ex) -> asio::awaitable<void> {
        for (int i = 0; i < 4; ++i) {
            logins.push_back({"l" + std::to_string(i)});
            start_login(ex, places, logins.back(), journal, vt);
        }
        co_await async::sleep_for(1234ms);
        *logins[3].current = false;
        CO_EXPECT(co_await journal->wait_for("l3 AM0001.staleEdit @1250"));
        EXPECT_EQ(places.waiting_places().available_permits(), kWaitingLoginPlaces);
        EXPECT_EQ(places.running_places().waiters(), 0U);

        Login late{"late"};
        *late.current = false;
        start_login(ex, places, late, journal, vt);
        CO_EXPECT(co_await journal->wait_for("late AM0001.staleEdit @1250"));
        EXPECT_EQ(places.waiting_places().available_permits(), kWaitingLoginPlaces);

        // Stale at the moment it gets its running place: the place goes on to nobody else's loss.
        Login unlucky{"unlucky"};
        start_login(ex, places, unlucky, journal, vt);
        co_await async::sleep_for(10ms);
        *unlucky.current = false;
        logins[0].release->notify_one();
        CO_EXPECT(co_await journal->wait_for("unlucky AM0001.staleEdit @1260"));
        EXPECT_EQ(places.running_places().available_permits(), 1U);
        EXPECT_EQ(places.waiting_places().available_permits(), kWaitingLoginPlaces);
        for (int i : {1, 2}) logins[i].release->notify_one();
    }));
}

// A place held by a login that fails (its task ends by an exception or is aborted) comes back, and
// a caller that stops waiting for a place takes none.
TEST(LoginPlaces, PlacesOfFailedHoldersAndGivenUpWaitersComeBack) {
    AdapterLoginState places;
    VirtualRuntime vt;
    ASSERT_TRUE(run_scenario(vt, [&](asio::any_io_executor ex) -> asio::awaitable<void> {
        const std::function<bool()> always = [] { return true; };
        auto thrower = async::spawn(ex, async::co_invoke([&]() -> asio::awaitable<void> {
                                        auto place = co_await places.take_login_place(always);
                                        if (place) throw std::runtime_error("the login failed");
                                    }));
        auto aborted = async::spawn(ex, async::co_invoke([&]() -> asio::awaitable<void> {
                                        auto place = co_await places.take_login_place(always);
                                        co_await async::sleep_for(1h);
                                    }));
        auto held = co_await places.take_login_place(always);
        CO_EXPECT(static_cast<bool>(held));
        auto failed = co_await thrower.join();
        EXPECT_TRUE(!failed && failed.error().is_panic());
        co_await async::sleep_for(1ms);
        aborted.abort();
        (void)co_await aborted.join();
        EXPECT_EQ(places.running_places().available_permits(), 2U);

        auto given_up = co_await async::timeout(10s, places.take_login_place(always));
        CO_EXPECT(static_cast<bool>(given_up));
        auto a = places.running_places().try_acquire();
        CO_EXPECT(static_cast<bool>(a));
        auto waiting = co_await async::timeout(5s, places.take_login_place(always));
        EXPECT_FALSE(waiting) << "no place could be had within 5 s";
        EXPECT_EQ(places.waiting_places().available_permits(), kWaitingLoginPlaces);
        EXPECT_EQ(places.running_places().waiters(), 0U);
        held->release();
        EXPECT_EQ(places.running_places().available_permits(), 1U);
    }));
}

// Through the application: the request is current while its session is the signed-in one and its
// adapter revision the connection's newest.
TEST(LoginPlaces, TheApplicationsSlotChecksTheSessionAndTheAdapterRevision) {
    auto clock = std::make_shared<async::VirtualClock>();
    clock->set_auto_advance(true);
    test_support::TestApp test({.worker_threads = 0, .blocking_threads = 1, .clock = clock});
    test_support::BrokerApp broker(test);
    test.app.manage(std::make_shared<AdapterLoginState>());
    const auto identity = broker.sign_in();
    const auto token = broker.add_connection("c1", domain::broker_connection_dm::TessaroKind::vkm);
    EXPECT_TRUE(
        services::application_services::adapter_revision_matches(test.app, "c1", identity, token));

    auto slot = test.block_on(services::application_services::acquire_adapter_login_slot(
        test.app, "c1", identity, token));
    EXPECT_TRUE(slot);
    slot = test.block_on(services::application_services::acquire_adapter_login_slot(
        test.app, "c1", identity, token + 1));
    ASSERT_FALSE(slot);
    EXPECT_EQ(slot.error().error_key, "AM0001.staleEdit");

    (void)broker.revisions->begin_adapter_revision("c1");
    EXPECT_FALSE(
        services::application_services::adapter_revision_matches(test.app, "c1", identity, token));

    // Every running place taken: a connect waits, and the sign-out ends its wait at the next
    // 50 ms check.
    const auto next = *broker.revisions->current_adapter_revision("c1");
    auto places = test.app.state<AdapterLoginState>();
    std::vector<SemaphorePermit> running;
    for (std::size_t i = 0; i < kRunningLoginPlaces; ++i)
        running.push_back(std::move(*places->running_places().try_acquire()));
    const auto outcome = test.block_on(async::co_invoke([&]() -> asio::awaitable<std::string> {
        auto start = clock->now();
        auto waiter = async::spawn(co_await asio::this_coro::executor,
                                   services::application_services::acquire_adapter_login_slot(
                                       test.app, "c1", identity, next));
        co_await async::sleep_for(1234ms);
        broker.session->end_for_logout();
        auto place = co_await waiter.join();
        if (!place || *place) co_return "the wait did not end refused";
        const auto waited =
            std::chrono::duration_cast<std::chrono::milliseconds>(clock->now() - start);
        co_return *place->error().error_key + " @" + std::to_string(waited.count());
    }));
    EXPECT_EQ(outcome, "AM0001.staleEdit @1250");
    EXPECT_EQ(places->waiting_places().available_permits(), kWaitingLoginPlaces);
    EXPECT_FALSE(
        services::application_services::adapter_revision_matches(test.app, "c1", identity, next));
}

}  // namespace
}  // namespace ozmira_halvo::state::broker_connection_state
