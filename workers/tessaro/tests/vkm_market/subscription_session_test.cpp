// The market-data subscription session in virtual time, with senders and a replay that record
// what they are asked and answer as scripted: differences per owner and kind, the replay after an
// authentication with its backoff, the queue's limit and shutdown in every state.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "adapters/vkm/services/marketdata/vkm_subscription_session.hpp"
#include "ozmira_shared/platform/private_folder.hpp"
#include "ozmira_shared/testing/fresh_process.hpp"
#include "ozmira_shared/utils/logging.hpp"
#include "vkm_market_support.hpp"

namespace {
using namespace vkm_market_test;
using namespace std::chrono_literals;
namespace asio = boost::asio;
using Ids = std::vector<std::string>;

// A session on a runtime without threads whose clock jumps whenever every task waits.
class MdSessionVirtual : public ::testing::Test {
protected:
    MdSessionVirtual() {
        clock->set_auto_advance(true);
        handle = md_session::start_vkm_subscription_session(rt.executor(), fake_replay_of(script));
    }
    ~MdSessionVirtual() override {
        (void)rt.block_on(md_session::shutdown_vkm_subscription_session(handle));
    }

    Result<void> reconcile(bool dom, SubscriptionOwner owner, Ids symbols) {
        auto queued = queue_reconcile(handle, script, dom, owner, std::move(symbols));
        if (!queued) return Err(std::move(queued).error());
        auto answered = rt.block_on(async::timeout(1h, session_answer(std::move(*queued))));
        EXPECT_TRUE(answered && *answered);
        if (!(answered && *answered)) return Err(md_session::vkm_subscription_unavailable_error());
        return std::move(**answered);
    }
    bool wait_calls(std::size_t n) {
        auto waited = rt.block_on(async::timeout(1h, script->wait_calls(n)));
        return waited && *waited && **waited;
    }

    std::shared_ptr<async::VirtualClock> clock = std::make_shared<async::VirtualClock>();
    async::Runtime rt{{.worker_threads = 0, .blocking_threads = 1, .clock = clock}};
    std::shared_ptr<FakeScript> script = std::make_shared<FakeScript>(*clock);
    md_session::VkmSubscriptionSessionHandle handle;
};

constexpr auto kHalvo = SubscriptionOwner::halvo;
constexpr auto kSpreader = SubscriptionOwner::spreader;

// Each step is one owner's whole wanted set; the sender is asked for the differences of the union
// of both owners' sets against what was written before.
TEST_F(MdSessionVirtual, SendsOnlyTheDifferencesOfBothOwnersSets) {
    struct Step {
        const char* name;
        bool dom;
        SubscriptionOwner owner;
        Ids symbols;
        Ids subscribe;
        Ids unsubscribe;
    } const steps[] = {
        {"first set, trimmed, blanks dropped",
         false,
         kHalvo,
         {" B ", "A", "", "\t"},
         {"A", "B"},
         {}},
        {"the same set again", false, kHalvo, {"A", "B"}, {}, {}},
        {"the other owner shares B", false, kSpreader, {"B", "C"}, {"C"}, {}},
        {"halvo drops everything; B stays for the spreader", false, kHalvo, {}, {}, {"A"}},
        {"depth is a registry of its own", true, kHalvo, {"B"}, {"B"}, {}},
        {"the spreader drops everything", false, kSpreader, {}, {}, {"B", "C"}},
        {"an empty set of an owner with none", false, kSpreader, {}, {}, {}},
    };
    std::size_t made = 0;
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        ASSERT_TRUE(reconcile(step.dom, step.owner, step.symbols));
        const auto calls = script->calls();
        ASSERT_EQ(calls.size(), ++made);
        EXPECT_EQ(calls.back().kind, step.dom ? "dom" : "price");
        EXPECT_EQ(calls.back().first, step.subscribe);
        EXPECT_EQ(calls.back().second, step.unsubscribe);
    }
}

// A failed write leaves the applied set as it was: the requester hears the error unchanged, and
// the next request of that kind tries the same differences again.
TEST_F(MdSessionVirtual, AFailedChangeIsAnsweredAndTriedAgain) {
    script->fail_next(1, "websocket command deadline expired before acknowledgement");
    auto failed = reconcile(false, kHalvo, {"A"});
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().error_code, "MD1002");
    EXPECT_EQ(failed.error().error_msg,
              "websocket command deadline expired before acknowledgement");
    ASSERT_TRUE(reconcile(false, kSpreader, {"Z"}));
    const auto calls = script->calls();
    ASSERT_EQ(calls.size(), 2U);
    EXPECT_EQ(calls[1].first, (Ids{"A", "Z"}));
}

// After an authentication the whole standing set goes out, sorted and once per symbol, 200 ms
// later; failures are retried after 500 ms doubling to 30 s, always with the lists taken when the
// replay began, while the requests queued behind it wait. Logging is installed once per process:
// the scenario runs in a process of its own whose log goes to a file.
TEST(MdSessionReplay, RetriesWithBackoffAndLogsEachFailure) {
    ozmira_shared::testing::in_fresh_process([] {
        const auto root =
            ozmira_shared::platform::private_folder::make_private_temp_folder("vkm-market-log-")
                .value();
        ::unsetenv("RUST_LOG");
        ::setenv("NO_COLOR", "1", 1);
        const auto log_path = root / "log.txt";
        const int log_fd = ::open(log_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ASSERT_GE(log_fd, 0);
        ASSERT_GE(::dup2(log_fd, STDOUT_FILENO), 0);
        std::ostringstream report;
        {
            auto guard = ozmira_shared::utils::logging::init_logging("info");
            auto clock = std::make_shared<async::VirtualClock>();
            clock->set_auto_advance(true);
            async::Runtime rt({.worker_threads = 0, .blocking_threads = 1, .clock = clock});
            auto script = std::make_shared<FakeScript>(*clock);
            auto handle =
                md_session::start_vkm_subscription_session(rt.executor(), fake_replay_of(script));
            auto answer = [&](bool dom, SubscriptionOwner owner, Ids symbols) {
                auto queued = queue_reconcile(handle, script, dom, owner, std::move(symbols));
                if (!queued) return false;
                auto got = rt.block_on(session_answer(std::move(*queued)));
                return got && *got;
            };
            ASSERT_TRUE(answer(false, kHalvo, {"B", "A"}));
            ASSERT_TRUE(answer(false, kSpreader, {"A", "C"}));
            ASSERT_TRUE(answer(true, kHalvo, {"D"}));
            script->fail_next(8);
            const auto authenticated = clock->now();
            ASSERT_TRUE(md_session::send_vkm_subscription_command(handle));
            // Two attempts in, a request arrives: it waits for the replay.
            ASSERT_TRUE(rt.block_on(script->wait_calls(5)).value());
            auto late = queue_reconcile(handle, script, false, kHalvo, {"A", "B", "X"});
            ASSERT_TRUE(late);
            auto late_answer = rt.block_on(session_answer(std::move(*late)));
            ASSERT_TRUE(late_answer && *late_answer);
            for (const auto& call : script->calls()) {
                if (call.kind == "replay") {
                    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        call.at - authenticated);
                    report << "replay@" << ms.count();
                    for (const auto& id : call.first) report << " " << id;
                    report << " |";
                    for (const auto& id : call.second) report << " " << id;
                    report << "\n";
                } else if (call.kind == "price" && !call.first.empty() && call.first[0] == "X") {
                    report << "after " << call.first.size() << " " << call.second.size() << "\n";
                }
            }
            (void)rt.block_on(md_session::shutdown_vkm_subscription_session(handle));
        }
        // Settle 200 ms, then waits of 500, 1000, ... 16000 and 30000 twice (cumulative times).
        EXPECT_EQ(report.str(),
                  "replay@200 A B C | D\n"
                  "replay@700 A B C | D\n"
                  "replay@1700 A B C | D\n"
                  "replay@3700 A B C | D\n"
                  "replay@7700 A B C | D\n"
                  "replay@15700 A B C | D\n"
                  "replay@31700 A B C | D\n"
                  "replay@61700 A B C | D\n"
                  "replay@91700 A B C | D\n"
                  "after 1 0\n");
        std::ifstream in(log_path);
        std::stringstream whole;
        whole << in.rdbuf();
        const std::string log = whole.str();
        const std::pair<int, int> warned[] = {{1, 500},  {2, 1000},  {3, 2000},  {4, 4000},
                                              {5, 8000}, {6, 16000}, {7, 30000}, {8, 30000}};
        std::size_t at = 0;
        for (const auto& [attempt, delay] : warned) {
            const std::string line =
                "WARN VKM subscription replay failed; retrying serialized snapshot attempt=" +
                std::to_string(attempt) + " delay_ms=" + std::to_string(delay) +
                " error=[MD1002] socket write failed";
            at = log.find(line, at);
            ASSERT_NE(at, std::string::npos) << line << "\n" << log;
        }
        EXPECT_EQ(log.find("attempt=9"), std::string::npos) << log;
        std::filesystem::remove_all(root);
    });
}

// Authentications while a replay is under way ask for one more replay, however many they are.
TEST_F(MdSessionVirtual, AuthenticationsDuringAReplayQueueOneMore) {
    ASSERT_TRUE(reconcile(false, kHalvo, {"A"}));
    script->hold(true);
    ASSERT_TRUE(md_session::send_vkm_subscription_command(handle));
    ASSERT_TRUE(wait_calls(2));  // the replay is being written
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(md_session::send_vkm_subscription_command(handle));
    script->hold(false);
    script->release();
    // A request queued after the three runs after the one further replay.
    ASSERT_TRUE(reconcile(false, kHalvo, {"A", "B"}));
    const auto calls = script->calls();
    ASSERT_EQ(calls.size(), 4U);
    EXPECT_EQ(calls[1].kind, "replay");
    EXPECT_EQ(calls[2].kind, "replay");
    EXPECT_EQ(calls[2].first, (Ids{"A"}));
    EXPECT_EQ(calls[3].kind, "price");
    EXPECT_EQ(calls[3].first, (Ids{"B"}));  // the replay's write counts as applied
}

// 128 commands wait behind a replay; the 129th request is refused at once, a replay request still
// succeeds and is queued once there is room, and the waiting ones are carried out in order.
TEST_F(MdSessionVirtual, TheQueueHolds128Commands) {
    script->hold(true);
    ASSERT_TRUE(md_session::send_vkm_subscription_command(handle));
    ASSERT_TRUE(wait_calls(1));
    script->hold(false);
    std::vector<async::OneshotReceiver<Result<void>>> waiting;
    for (std::size_t i = 0; i < md_session::kSessionQueueCapacity; ++i) {
        auto queued =
            queue_reconcile(handle, script, i % 2 == 1, kHalvo, {"S" + std::to_string(i)});
        ASSERT_TRUE(queued) << i;
        waiting.push_back(std::move(*queued));
    }
    auto refused = queue_reconcile(handle, script, false, kSpreader, {"late"});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().error_code, "MD1002");
    EXPECT_EQ(refused.error().error_msg, "VKM subscription session queue is full");
    EXPECT_FALSE(refused.error().error_key);
    ASSERT_TRUE(md_session::send_vkm_subscription_command(handle));

    script->release();
    for (auto& answer : waiting) {
        auto got = rt.block_on(session_answer(std::move(answer)));
        ASSERT_TRUE(got && *got);
    }
    ASSERT_TRUE(wait_calls(1 + md_session::kSessionQueueCapacity + 1));
    const auto calls = script->calls();
    for (std::size_t i = 0; i < md_session::kSessionQueueCapacity; ++i) {
        const auto& call = calls[1 + i];
        ASSERT_EQ(call.kind, i % 2 == 1 ? "dom" : "price") << i;
        ASSERT_EQ(call.first, Ids{"S" + std::to_string(i)}) << i;
    }
    EXPECT_EQ(calls.back().kind, "replay");
}

// Shutdown in each state of the session: a requester whose changes were being written hears
// "shutting down", the requests queued behind hear "unavailable", the stopped signal becomes true,
// and from then on every request and replay is refused as unavailable. On worker threads, with
// the clock moved by hand, so that each state is reached for certain before shutdown.
TEST(MdSessionShutdown, StopsFromEveryState) {
    enum class State { idle, reconciling, settling, attempting, waiting };
    const struct Case {
        const char* name;
        State state;
    } cases[] = {{"idle", State::idle},
                 {"reconciling", State::reconciling},
                 {"replay settling", State::settling},
                 {"replay attempting", State::attempting},
                 {"replay waiting to retry", State::waiting}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto clock = std::make_shared<async::VirtualClock>();
        async::Runtime rt({.worker_threads = 2, .blocking_threads = 1, .clock = clock});
        auto script = std::make_shared<FakeScript>(*clock);
        auto handle =
            md_session::start_vkm_subscription_session(rt.executor(), fake_replay_of(script));
        std::optional<async::OneshotReceiver<Result<void>>> in_flight;
        switch (c.state) {
            case State::idle:
                break;
            case State::reconciling: {
                script->hold(true);
                auto queued = queue_reconcile(handle, script, false, kHalvo, {"A"});
                ASSERT_TRUE(queued);
                in_flight = std::move(*queued);
                ASSERT_TRUE(script->wait_calls_blocking(1));
                break;
            }
            case State::settling:
                ASSERT_TRUE(md_session::send_vkm_subscription_command(handle));
                ASSERT_TRUE(clock->wait_for_sleepers(1));
                break;
            case State::attempting:
                script->hold(true);
                ASSERT_TRUE(md_session::send_vkm_subscription_command(handle));
                ASSERT_TRUE(clock->wait_for_sleepers(1));
                clock->advance(200ms);
                ASSERT_TRUE(script->wait_calls_blocking(1));
                break;
            case State::waiting:
                script->fail_next(1);
                ASSERT_TRUE(md_session::send_vkm_subscription_command(handle));
                ASSERT_TRUE(clock->wait_for_sleepers(1));
                clock->advance(200ms);
                ASSERT_TRUE(script->wait_calls_blocking(1));
                ASSERT_TRUE(clock->wait_for_sleepers(1));  // the 500 ms before the next attempt
                break;
        }
        std::optional<async::OneshotReceiver<Result<void>>> queued_behind;
        if (c.state != State::idle) {
            auto queued = queue_reconcile(handle, script, true, kSpreader, {"B"});
            ASSERT_TRUE(queued);
            queued_behind = std::move(*queued);
        }
        ASSERT_FALSE(stopped(handle));
        ASSERT_TRUE(rt.block_on(md_session::shutdown_vkm_subscription_session(handle)));
        EXPECT_TRUE(stopped(handle));
        if (in_flight) {
            auto got = rt.block_on(session_answer(std::move(*in_flight)));
            ASSERT_TRUE(got);
            ASSERT_FALSE(*got);
            EXPECT_EQ(got->error().error_msg, "VKM subscription session is shutting down");
        }
        if (queued_behind) {
            auto got = rt.block_on(session_answer(std::move(*queued_behind)));
            ASSERT_TRUE(got);
            ASSERT_FALSE(*got);
            EXPECT_EQ(got->error().error_msg, "VKM subscription session is unavailable");
        }
        auto refused = queue_reconcile(handle, script, false, kHalvo, {"C"});
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().error_msg, "VKM subscription session is unavailable");
        auto replay = md_session::send_vkm_subscription_command(handle);
        ASSERT_FALSE(replay);
        EXPECT_EQ(replay.error().error_code, "MD1002");
        EXPECT_EQ(replay.error().error_msg, "VKM subscription session is unavailable");
        EXPECT_FALSE(handle.replay_pending->load());
        // Nothing more was asked of the senders after shutdown.
        const std::size_t asked = c.state == State::idle || c.state == State::settling ? 0 : 1;
        EXPECT_EQ(script->calls().size(), asked);
    }
}

// A handle of no session refuses everything and its shutdown returns at once.
TEST(MdSessionShutdown, AHandleOfNoSessionIsUnavailable) {
    md_session::VkmSubscriptionSessionHandle none;
    auto clock = std::make_shared<async::VirtualClock>();
    async::Runtime rt({.worker_threads = 0, .blocking_threads = 1, .clock = clock});
    auto script = std::make_shared<FakeScript>(*clock);
    auto refused = queue_reconcile(none, script, false, kHalvo, {"A"});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().error_msg, "VKM subscription session is unavailable");
    auto replay = md_session::send_vkm_subscription_command(none);
    ASSERT_FALSE(replay);
    EXPECT_EQ(replay.error().error_msg, "VKM subscription session is unavailable");
    EXPECT_TRUE(rt.block_on(md_session::shutdown_vkm_subscription_session(none)));
}

}  // namespace
