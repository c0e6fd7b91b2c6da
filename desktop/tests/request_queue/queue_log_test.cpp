// The queue's log lines, read from a child process (the logging facility is installed once per
// process): the two warnings with their fields, and the error of a keyed handler that threw.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>

#include "../common/virtual_time.hpp"
#include "infra/runtime/keyed_request_owner.hpp"
#include "infra/runtime/serial_request_owner.hpp"
#include "ozmira_shared/error/error_handler.hpp"
#include "ozmira_shared/utils/logging.hpp"

namespace ozmira_halvo::infra::runtime {
namespace {

using namespace std::chrono_literals;
using ozmira_shared::Result;
using test_support::Journal;
using test_support::ManualExecutor;
using test_support::VirtualRuntime;
namespace async = ozmira_shared::async;
namespace asio = boost::asio;

// Runs `scenario` in virtual time with logging installed on standard error (where the death-test
// child's output is matched), then ends the child.
template <class Scenario>
[[noreturn]] void log_in_child(Scenario scenario) {
    ::dup2(STDERR_FILENO, STDOUT_FILENO);
    ::setenv("NO_COLOR", "1", 1);
    ::unsetenv("RUST_LOG");
    {
        auto guard = ozmira_shared::utils::logging::init_logging("info");
        VirtualRuntime vt;
        auto done = vt.rt.block_on(
            async::co_invoke([&]() -> asio::awaitable<void> { co_await scenario(vt); }));
        if (!done) std::_Exit(2);
    }
    std::_Exit(0);
}

// A 5-second caller refused at admission, a 120-second caller that hears nothing: one warning
// each, with the queue's name, the stage and the deadline in whole milliseconds.
TEST(RequestQueueLogDeathTest, AdmissionAndReplyWarnings) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        log_in_child([](VirtualRuntime& vt) -> asio::awaitable<void> {
            auto executor = std::make_shared<ManualExecutor>();
            auto channel = bounded_request_queue<int, Result<int>>("adapter_market_data", 1);
            auto& queue = channel.first;
            auto ex = co_await asio::this_coro::executor;
            SerialQueueOptions<Result<int>> options{
                [](const async::JoinError&) -> Result<int> { return -1; }, executor};
            auto handler = [](int&, int n) -> Result<int> { return n; };
            async::spawn(ex, run_serial_request_queue<int, Result<int>>(std::move(channel.second),
                                                                        0, handler, options))
                .detach();
            auto first = async::spawn(ex, queue.request_reply(1, 120s));  // runs, never answered
            co_await executor->wait_for_jobs(1);
            auto second = async::spawn(ex, queue.request_reply(2, 120s));  // fills the channel
            auto refused = co_await queue.request_reply(3, 5s);
            if (refused || refused.error() != RequestQueueError::Busy) std::_Exit(3);
            auto lost = co_await first.join();
            if (!lost || *lost || lost->error() != RequestQueueError::ReplyTimedOut) std::_Exit(4);
            (void)vt;
            second.abort();
        }),
        ::testing::ExitedWithCode(0),
        "WARN Request queue admission timed out queue=adapter_market_data stage=admission "
        "timeout_ms=5000"
        ".*WARN Request queue outcome unknown; refresh required queue=adapter_market_data "
        "stage=reply "
        "timeout_ms=120000");
}

TEST(RequestQueueLogDeathTest, KeyedHandlerFailure) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        log_in_child([](VirtualRuntime&) -> asio::awaitable<void> {
            auto channel = bounded_request_queue<int, Result<int>>("adapter_connections", 4);
            auto& queue = channel.first;
            auto ex = co_await asio::this_coro::executor;
            auto handler = [](int, int) -> asio::awaitable<Result<int>> {
                throw std::runtime_error("listener map broken");
                co_return 0;
            };
            auto failed = [](std::string_view) -> Result<int> { return -1; };
            async::spawn(
                ex, run_bounded_request_queue<int, Result<int>>(
                        "adapter_connections", std::move(channel.second), 4, 0,
                        [](const int&) -> RequestKeys { return std::vector<std::string>{"c1"}; },
                        handler, failed))
                .detach();
            auto answer = co_await queue.request_reply(1, 5s);
            if (!answer || !*answer || **answer != -1) std::_Exit(3);
        }),
        ::testing::ExitedWithCode(0),
        "ERROR Request queue handler failed; outcome unknown queue=adapter_connections "
        "error=listener map broken");
}

}  // namespace
}  // namespace ozmira_halvo::infra::runtime
