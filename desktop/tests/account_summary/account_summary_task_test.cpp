// The collection task in virtual time: a cycle at every 500 ms from its start, a tick that falls
// due during a slow cycle skipped rather than made up, and the end once the program is ending.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "account_summary_rig.hpp"
#include "virtual_time.hpp"

namespace ozmira_halvo::account_summary_test {
namespace {

using namespace std::chrono_literals;
using services::trading_account_services::account_summary_collect_task;

TEST(AccountSummaryTask, TicksEveryHalfSecondSkipsWhatASlowCycleMissedAndEndsAtTheExit) {
    test_support::VirtualRuntime vt;
    auto core = std::make_shared<platform::shell::AppCore>();
    core->runtime = &vt.rt;
    platform::shell::AppHandle app{core};
    {
        SummaryStates states{app, vt.rt.executor()};
        states.sign_in();
        states.add_connection("t1", TessaroKind::tt, {"T0"});
        // Every push changes the registry, so every cycle has a table to push: the pushes show
        // when the cycles ran. The first cycle takes 700 ms.
        std::vector<long long> at;
        states.pushes->after_push = [&] {
            at.push_back(vt.now().count());
            if (at.size() == 1) vt.clock->advance(700ms);
            if (at.size() == 4) {
                EXPECT_TRUE(states.lifecycle->enter_terminal_if_idle());
            }
            states.list("t1", TessaroKind::tt, {"T" + std::to_string(at.size())});
        };
        long long ended_at = -1;
        EXPECT_TRUE(test_support::run_scenario(
            vt, [&](boost::asio::any_io_executor ex) -> boost::asio::awaitable<void> {
                auto task = ozmira_shared::async::spawn(ex, account_summary_collect_task(app));
                auto ended = co_await task.join_for(1h);
                CO_EXPECT(static_cast<bool>(ended));
                ended_at = vt.now().count();
            }));
        EXPECT_EQ(at, (std::vector<long long>{0, 1000, 1500, 2000}))
            << "the tick at 500 ms fell due during the first cycle";
        EXPECT_EQ(ended_at, 2500) << "the task ends at the first tick of the ending program";
        states.pushes->after_push = nullptr;
    }
    vt.rt.shutdown();
    core->states.clear();
}

}  // namespace
}  // namespace ozmira_halvo::account_summary_test
