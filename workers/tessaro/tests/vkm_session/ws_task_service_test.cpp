// The websocket task service with session bodies of the test's own: one session at a time, the new
// one prepared while the old runs, the queue of one, and each deadline in virtual time; then the
// login's hand-over to it, up to the `LoginSuccess` the started login sends back.
#include "adapters/vkm/services/session/ws_task_service.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "adapters/vkm/api/session/login.hpp"
#include "ozmira_shared/error/error_handler.hpp"
#include "ozmira_shared/platform/private_folder.hpp"
#include "ozmira_shared/testing/fresh_process.hpp"
#include "ozmira_shared/utils/logging.hpp"

namespace {
namespace asio = boost::asio;
namespace async = ozmira_shared::async;
using namespace std::chrono_literals;
using namespace tessaro::adapters::vkm::services::session::ws_task_service;
using ozmira_shared::Err;
using ozmira_shared::error::api_error_from_code;

// What happened, in order, across every task.
class Journal {
public:
    void add(std::string event) {
        std::lock_guard lock(mutex_);
        events_.push_back(std::move(event));
    }
    std::vector<std::string> events() const {
        std::lock_guard lock(mutex_);
        return events_;
    }
    bool has(const std::string& event) const {
        const auto all = events();
        return std::find(all.begin(), all.end(), event) != all.end();
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> events_;
};

// Notes its end, however the session ends.
struct SessionEnd {
    Journal* journal;
    std::string name;
    ~SessionEnd() { journal->add("stopped " + name); }
};

asio::awaitable<void> waiting_session(Journal* journal, std::string name) {
    SessionEnd end{journal, name};
    for (;;) co_await async::sleep_for(1h);
}

class JournalStart final : public VkmWsStart {
public:
    JournalStart(Journal& journal, std::string name, asio::any_io_executor executor)
        : journal_(journal), name_(std::move(name)), executor_(std::move(executor)) {}
    async::TaskHandle<void> start() override {
        journal_.add("started " + name_);
        return async::spawn(executor_, waiting_session(&journal_, name_));
    }

private:
    Journal& journal_;
    std::string name_;
    asio::any_io_executor executor_;
};

VkmWsPrepare prepared(Journal* journal, std::string name) {
    journal->add("prepared " + name);
    auto executor = co_await asio::this_coro::executor;
    VkmWsStartPtr start = std::make_unique<JournalStart>(*journal, name, executor);
    co_return start;
}

VkmWsPrepare prepared_after(Journal* journal, std::string name, async::OneshotReceiver<bool> gate) {
    journal->add("preparing " + name);
    (void)co_await gate.recv();
    co_return co_await prepared(journal, std::move(name));
}

VkmWsPrepare failing(Journal* journal) {
    journal->add("prepared failing");
    co_return Err(api_error_from_code("US0002"));
}

VkmWsPrepare slow(Journal* journal, std::chrono::seconds how_long) {
    co_await async::sleep_for(how_long);
    co_return co_await prepared(journal, "slow");
}

class VkmWsTaskServiceTest : public ::testing::Test {
protected:
    VkmWsTaskServiceTest() { clock->set_auto_advance(true); }

    // Lets every task run until all wait on the clock (time moves only then).
    static asio::awaitable<void> settle() { co_await async::sleep_for(1ms); }

    Journal journal;  // outlives the runtime, whose shutdown ends the sessions
    std::shared_ptr<async::VirtualClock> clock = std::make_shared<async::VirtualClock>();
    async::Runtime rt{{.worker_threads = 0, .clock = clock}};
    VkmWsTaskService service;
};

TEST_F(VkmWsTaskServiceTest, OneWaitsWhileAnotherPreparesAThirdIsRefused) {
    rt.block_on([&]() -> asio::awaitable<void> {
          auto ex = co_await asio::this_coro::executor;
          auto gate = async::oneshot<bool>();
          auto first = async::spawn(ex, service.replace_vkm_ws_task(prepared_after(
                                            &journal, "one", std::move(gate.second))));
          co_await settle();
          auto second = async::spawn(ex, service.replace_vkm_ws_task(prepared(&journal, "two")));
          co_await settle();
          // The supervisor prepares the first and the second waits in the queue: no room.
          auto third = co_await service.replace_vkm_ws_task(prepared(&journal, "three"));
          if (third) {
              ADD_FAILURE() << "admitted";
              co_return;
          }
          EXPECT_EQ(third.error().error_code, "VKM0002");
          EXPECT_EQ(third.error().error_key, std::optional<std::string>("VKM0002"));

          (void)std::move(gate.first).send(true);
          auto one = co_await first.join();
          auto two = co_await second.join();
          EXPECT_TRUE(one && *one);
          EXPECT_TRUE(two && *two);
      }())
        .value();
    // The first session starts with no stop step; the second is prepared while the first runs,
    // and starts only once the first has ended. The third was never prepared.
    EXPECT_EQ(journal.events(),
              (std::vector<std::string>{"preparing one", "prepared one", "started one",
                                        "prepared two", "stopped one", "started two"}));
}

TEST_F(VkmWsTaskServiceTest, AFailedOrLatePreparationLeavesTheRunningSession) {
    rt.block_on([&]() -> asio::awaitable<void> {
          auto started = co_await service.replace_vkm_ws_task(prepared(&journal, "one"));
          EXPECT_TRUE(started);

          auto failed = co_await service.replace_vkm_ws_task(failing(&journal));
          if (failed) {
              ADD_FAILURE() << "succeeded";
              co_return;
          }
          EXPECT_EQ(failed.error().error_code, "US0002");  // the preparation's own error

          // Past 90 s: refused at the prepare deadline, before the requester's own 96 s.
          const auto before = clock->now();
          auto late = co_await service.replace_vkm_ws_task(slow(&journal, 100s));
          if (late) {
              ADD_FAILURE() << "succeeded";
              co_return;
          }
          EXPECT_EQ(late.error().error_code, "VKM0002");
          EXPECT_EQ(clock->now() - before, 90s);
          // Within 90 s it goes through.
          auto within = co_await service.replace_vkm_ws_task(slow(&journal, 80s));
          EXPECT_TRUE(within);
      }())
        .value();
    EXPECT_EQ(journal.events(),
              (std::vector<std::string>{"prepared one", "started one", "prepared failing",
                                        "prepared slow", "stopped one", "started slow"}));
}

TEST_F(VkmWsTaskServiceTest, ARequesterGoneBeforeTheStartStartsNothing) {
    rt.block_on([&]() -> asio::awaitable<void> {
          auto ex = co_await asio::this_coro::executor;
          auto started = co_await service.replace_vkm_ws_task(prepared(&journal, "one"));
          EXPECT_TRUE(started);
          auto gate = async::oneshot<bool>();
          auto gone = async::spawn(ex, service.replace_vkm_ws_task(prepared_after(
                                           &journal, "two", std::move(gate.second))));
          co_await settle();
          gone.abort();  // the requester stops waiting while the login is prepared
          (void)co_await gone.join();
          (void)std::move(gate.first).send(true);
          co_await settle();
          // The supervisor is still there for the next login.
          auto next = co_await service.replace_vkm_ws_task(prepared(&journal, "three"));
          EXPECT_TRUE(next);
      }())
        .value();
    EXPECT_FALSE(journal.has("started two"));
    EXPECT_EQ(journal.events(), (std::vector<std::string>{
                                    "prepared one", "started one", "preparing two", "prepared two",
                                    "prepared three", "stopped one", "started three"}));
}

TEST_F(VkmWsTaskServiceTest, TheWorkerStoppingEndsTheSessionAndRefusesLaterLogins) {
    rt.block_on([&]() -> asio::awaitable<void> {
          auto started = co_await service.replace_vkm_ws_task(prepared(&journal, "one"));
          EXPECT_TRUE(started);
          co_await service.stop();
          EXPECT_TRUE(journal.has("stopped one"));
          auto later = co_await service.replace_vkm_ws_task(prepared(&journal, "two"));
          EXPECT_FALSE(later);
          EXPECT_EQ(later ? std::string() : later.error().error_code, "VKM0002");
      }())
        .value();
    EXPECT_FALSE(journal.has("prepared two"));
}

// A session that ignores its stop (its unwinding holds the thread until the test lets go) outlives
// the retire deadline: that replacement fails, the one queued behind it finds its owner gone, and
// the service refuses every later login. Real threads: the stuck session holds one of them.
class StopIgnored {
public:
    void hold() {
        std::unique_lock lock(mutex_);
        held_ = true;
        changed_.notify_all();
        changed_.wait(lock, [&] { return released_; });
    }
    bool wait_held() {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, 30s, [&] { return held_; });
    }
    bool is_held() {
        std::lock_guard lock(mutex_);
        return held_;
    }
    void release() {
        std::lock_guard lock(mutex_);
        released_ = true;
        changed_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool held_ = false;
    bool released_ = false;
};

struct HoldOnUnwind {
    StopIgnored* stop;
    ~HoldOnUnwind() { stop->hold(); }
};

asio::awaitable<void> stop_ignoring_session(StopIgnored* stop) {
    HoldOnUnwind guard{stop};
    for (;;) co_await async::sleep_for(1h);
}

class StopIgnoringStart final : public VkmWsStart {
public:
    StopIgnoringStart(asio::any_io_executor ex, StopIgnored* stop)
        : ex_(std::move(ex)), stop_(stop) {}
    async::TaskHandle<void> start() override {
        return async::spawn(ex_, stop_ignoring_session(stop_));
    }

private:
    asio::any_io_executor ex_;
    StopIgnored* stop_;
};

VkmWsPrepare stop_ignoring(StopIgnored* stop) {
    auto ex = co_await asio::this_coro::executor;
    VkmWsStartPtr start = std::make_unique<StopIgnoringStart>(ex, stop);
    co_return start;
}

TEST(VkmWsTaskServiceRetire, AStuckSessionEndsTheService) {
    Journal journal;
    StopIgnored stop;
    std::vector<std::string> outcome;
    {
        async::Runtime rt({.worker_threads = 2, .blocking_threads = 1});
        VkmWsTaskService service({.retire = 200ms});
        auto ran = rt.block_on([&]() -> asio::awaitable<void> {
            auto ex = co_await asio::this_coro::executor;
            auto first = co_await service.replace_vkm_ws_task(stop_ignoring(&stop));
            outcome.push_back(first ? "ok" : first.error().error_code);
            auto gate = async::oneshot<bool>();
            auto second = async::spawn(ex, service.replace_vkm_ws_task(prepared_after(
                                               &journal, "two", std::move(gate.second))));
            // Queue a third behind the second once the supervisor prepares the second.
            const auto give_up = std::chrono::steady_clock::now() + 30s;
            while (!journal.has("preparing two") && std::chrono::steady_clock::now() < give_up)
                co_await async::sleep_for(1ms);
            auto third = async::spawn(ex, service.replace_vkm_ws_task(prepared(&journal, "three")));
            (void)std::move(gate.first).send(true);
            auto two = co_await second.join();
            auto three = co_await third.join();
            outcome.push_back(two && !*two ? (*two).error().error_code : "unexpected");
            outcome.push_back(three && !*three ? (*three).error().error_code : "unexpected");
            auto later = co_await service.replace_vkm_ws_task(prepared(&journal, "four"));
            outcome.push_back(later ? "ok" : later.error().error_code);
        }());
        EXPECT_TRUE(ran);
        EXPECT_TRUE(stop.wait_held());
        stop.release();
    }
    EXPECT_EQ(outcome, (std::vector<std::string>{"ok", "VKM0002", "VKM0002", "VKM0002"}));
    EXPECT_FALSE(journal.has("started two"));
    EXPECT_FALSE(journal.has("prepared three"));
    EXPECT_FALSE(journal.has("prepared four"));
}

// The requester gives up while the old session is being stopped: the old session ends, and no new
// one starts.
TEST(VkmWsTaskServiceRetire, ARequesterGoneWhileTheOldSessionStopsStartsNothing) {
    Journal journal;
    StopIgnored stop;
    std::vector<std::string> outcome;
    {
        async::Runtime rt({.worker_threads = 2, .blocking_threads = 1});
        VkmWsTaskService service({.retire = 60s});
        auto ran = rt.block_on([&]() -> asio::awaitable<void> {
            auto ex = co_await asio::this_coro::executor;
            auto first = co_await service.replace_vkm_ws_task(stop_ignoring(&stop));
            outcome.push_back(first ? "ok" : first.error().error_code);
            auto second = async::spawn(ex, service.replace_vkm_ws_task(prepared(&journal, "two")));
            // The supervisor stops the first session, whose end is held up.
            const auto give_up = std::chrono::steady_clock::now() + 30s;
            while (!stop.is_held() && std::chrono::steady_clock::now() < give_up)
                co_await async::sleep_for(1ms);
            second.abort();
            (void)co_await second.join();
            stop.release();
            auto third = co_await service.replace_vkm_ws_task(prepared(&journal, "three"));
            outcome.push_back(third ? "ok" : third.error().error_code);
        }());
        EXPECT_TRUE(ran);
        stop.release();
    }
    EXPECT_EQ(outcome, (std::vector<std::string>{"ok", "ok"}));
    EXPECT_EQ(journal.events(), (std::vector<std::string>{"prepared two", "prepared three",
                                                          "started three", "stopped three"}));
}

// A login's session start that hands its `LoginSuccess` (the token: its name) back, or drops
// the sending end unsent.
class HandingOverStart final : public VkmWsStart {
public:
    HandingOverStart(Journal& journal, std::string name, asio::any_io_executor executor,
                     async::OneshotSender<ozmira_shared::nats::nats_payload::LoginSuccess> handed,
                     bool hands_over)
        : journal_(journal),
          name_(std::move(name)),
          executor_(std::move(executor)),
          handed_(std::move(handed)),
          hands_over_(hands_over) {}
    async::TaskHandle<void> start() override {
        journal_.add("started " + name_);
        auto session = async::spawn(executor_, waiting_session(&journal_, name_));
        auto handed = std::move(handed_);
        if (hands_over_) {
            ozmira_shared::nats::nats_payload::LoginSuccess success;
            success.token = name_;
            (void)std::move(handed).send(std::move(success));
        }
        return session;
    }

private:
    Journal& journal_;
    std::string name_;
    asio::any_io_executor executor_;
    async::OneshotSender<ozmira_shared::nats::nats_payload::LoginSuccess> handed_;
    bool hands_over_;
};

VkmWsPrepare handing_over_after(
    Journal* journal, std::string name, std::chrono::seconds how_long,
    async::OneshotSender<ozmira_shared::nats::nats_payload::LoginSuccess> handed, bool hands_over) {
    journal->add("preparing " + name);
    co_await async::sleep_for(how_long);
    journal->add("prepared " + name);
    auto executor = co_await asio::this_coro::executor;
    VkmWsStartPtr start =
        std::make_unique<HandingOverStart>(*journal, name, executor, std::move(handed), hands_over);
    co_return start;
}

// One login handed over after another whose preparation holds the service for `ahead` (none: no
// login ahead); the outcome (the token, or the error code), when it came, and what happened.
struct HandOverRun {
    std::string outcome;
    std::chrono::nanoseconds after{};
    std::vector<std::string> events;
};

HandOverRun hand_over_in_virtual_time(std::optional<std::chrono::seconds> ahead,
                                      std::chrono::seconds prepare, bool hands_over) {
    namespace login = tessaro::adapters::vkm::api::session::login;
    using ozmira_shared::nats::nats_payload::LoginSuccess;
    Journal journal;  // outlives the runtime, whose shutdown ends the sessions
    HandOverRun run;
    auto clock = std::make_shared<async::VirtualClock>();
    clock->set_auto_advance(true);
    async::Runtime rt({.worker_threads = 0, .clock = clock});
    VkmWsTaskService service;
    auto ran = rt.block_on([&]() -> asio::awaitable<void> {
        auto ex = co_await asio::this_coro::executor;
        std::optional<async::TaskHandle<ozmira_shared::Result<LoginSuccess>>> first;
        if (ahead) {
            auto handed = async::oneshot<LoginSuccess>();
            auto prepare_first =
                handing_over_after(&journal, "one", *ahead, std::move(handed.first), true);
            first.emplace(
                async::spawn(ex, login::hand_over_vkm_login(service, std::move(prepare_first),
                                                            std::move(handed.second))));
            co_await async::sleep_for(1ms);  // the first is being prepared
        }
        auto handed = async::oneshot<LoginSuccess>();
        auto prepare_second =
            handing_over_after(&journal, "two", prepare, std::move(handed.first), hands_over);
        const auto handed_at = clock->now();
        auto second = co_await login::hand_over_vkm_login(service, std::move(prepare_second),
                                                          std::move(handed.second));
        run.after = clock->now() - handed_at;
        run.outcome = second ? second->token : second.error().error_code;
        if (first) {
            auto one = co_await first->join();
            EXPECT_TRUE(one && *one && (*one)->token == "one");
        }
        // Long enough for whatever the service still does with the login.
        co_await async::sleep_for(300s);
    }());
    EXPECT_TRUE(ran);
    run.events = journal.events();
    return run;
}

// The hand-over's own stages, each with its log line: the requester gives up 96 s after handing
// over (here it waited 80 s behind another login, and its own preparation takes 30 s more; the
// service then finds it gone and starts nothing), and a started login that hands back no
// `LoginSuccess` fails the request although its session runs. Logging is installed once per
// process: the scenario runs in a process of its own whose log goes to a file.
TEST(VkmLoginHandOver, TheReplyDeadlineAndAMissingLoginSuccessFailWithTheirStages) {
    ozmira_shared::testing::in_fresh_process([] {
        const auto root =
            ozmira_shared::platform::private_folder::make_private_temp_folder("vkm-hand-over-")
                .value();
        ::unsetenv("RUST_LOG");
        ::setenv("NO_COLOR", "1", 1);
        const auto log_path = root / "log.txt";
        const int log_fd = ::open(log_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ASSERT_GE(log_fd, 0);
        ASSERT_GE(::dup2(log_fd, STDOUT_FILENO), 0);
        ::close(log_fd);

        struct Case {
            const char* name;
            std::optional<std::chrono::seconds> ahead;
            std::chrono::seconds prepare;
            bool hands_over;
            const char* outcome;
            std::chrono::seconds after;
            std::vector<std::string> events;
        };
        const Case cases[] = {
            {"handed over",
             std::nullopt,
             5s,
             true,
             "two",
             5s,
             {"preparing two", "prepared two", "started two"}},
            {"no login success",
             std::nullopt,
             5s,
             false,
             "VKM0002",
             5s,
             {"preparing two", "prepared two", "started two"}},
            {"past the reply deadline",
             80s,
             30s,
             true,
             "VKM0002",
             96s,
             {"preparing one", "prepared one", "started one", "preparing two", "prepared two"}},
        };
        {
            auto guard = ozmira_shared::utils::logging::init_logging("info");
            for (const Case& c : cases) {
                SCOPED_TRACE(c.name);
                const HandOverRun run = hand_over_in_virtual_time(c.ahead, c.prepare, c.hands_over);
                EXPECT_EQ(run.outcome, c.outcome);
                EXPECT_EQ(run.after, c.after);
                EXPECT_EQ(run.events, c.events);
            }
        }
        std::ifstream in(log_path);
        std::vector<std::string> stages;
        for (std::string line; std::getline(in, line);) {
            const auto at = line.find("no replacement admitted stage=");
            if (at != std::string::npos) stages.push_back(line.substr(line.rfind('=') + 1));
        }
        EXPECT_EQ(stages, (std::vector<std::string>{"publication", "reply_deadline"}));
        std::filesystem::remove_all(root);
    });
}

}  // namespace
