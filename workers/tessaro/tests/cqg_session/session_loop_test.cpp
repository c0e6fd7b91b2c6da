// The CQG session runtime loop over a frame queue of the test's own (what the socket's reader
// delivers) and a recording write half: whether it serves at all (activation), what its frame
// steps log and hand on, its fairness between frames, the keepalive and the two lanes in virtual
// time, and commands sent from other threads while the runtime is replaced.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "../support/log_capture.hpp"
#include "adapters/cqg/api/connection/runtime_task.hpp"
#include "adapters/cqg/services/session/cqg_session_loop.hpp"
#include "adapters/cqg/webapi/testing/frames.hpp"
#include "ozmira_shared/async/async.hpp"
#include "ozmira_shared/testing/fresh_process.hpp"
#include "state/accounts/account_state.hpp"
#include "state/accounts/cqg_account_feed.hpp"

namespace {

namespace asio = boost::asio;
namespace async = ozmira_shared::async;
namespace session = tessaro::adapters::cqg::services::session;
namespace connection = tessaro::adapters::cqg::api::connection;
namespace webapi = tessaro::adapters::cqg::webapi;
namespace sink_ns = tessaro::infra::transport::bounded_sink;
namespace runtime_state = tessaro::adapters::cqg::state::session;
using sink_ns::WsFrame;
using tessaro::Result;
using namespace std::chrono_literals;

// What the runtime did, in order: "ping" for a websocket ping written, "frame" for a decoded
// message handed to the market-data step (the handler's last). Read by the test's task while the
// runtime writes it.
class CslLog {
public:
    void push(std::string what) {
        std::lock_guard lock(mutex_);
        entries_.push_back(std::move(what));
    }
    std::vector<std::string> entries() const {
        std::lock_guard lock(mutex_);
        return entries_;
    }
    std::size_t count(std::string_view what) const {
        std::lock_guard lock(mutex_);
        return static_cast<std::size_t>(std::count(entries_.begin(), entries_.end(), what));
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> entries_;
};
using CslEntries = std::vector<std::string>;

class CslSink final : public sink_ns::WsSink {
public:
    explicit CslSink(CslLog& log) : log_(log) {}

protected:
    asio::awaitable<Result<void, std::string>> do_send(WsFrame frame) override {
        log_.push(frame.kind == WsFrame::Kind::ping ? "ping" : "write");
        co_return tessaro::Ok;
    }
    void do_close() override {}

private:
    CslLog& log_;
};

class CslPublishers final : public connection::CqgServerMsgPublishers {
public:
    explicit CslPublishers(CslLog& log) : log_(log) {}
    // Called with the frame's number (from 1) after it is logged.
    std::function<void(std::size_t)> on_frame;
    std::atomic<std::size_t> frames{0};

    void log_order_snapshot_progress(const connection::CqgServerMsgContext&,
                                     const std::vector<webapi::OrderStatus>&,
                                     const std::vector<webapi::TradeSnapshotCompletion>&) override {
    }
    asio::awaitable<void> publish_order_events(
        const connection::CqgServerMsgContext&, const std::vector<webapi::OrderStatus>&,
        const std::vector<webapi::OrderRequestReject>&) override {
        co_return;
    }
    asio::awaitable<void> publish_trade_fills(const connection::CqgServerMsgContext&,
                                              const std::vector<webapi::OrderStatus>&) override {
        co_return;
    }
    asio::awaitable<void> publish_market_data(const connection::CqgServerMsgContext&,
                                              const webapi::ServerMsg&) override {
        log_.push("frame");
        const std::size_t number = frames.fetch_add(1) + 1;
        if (on_frame) on_frame(number);
        co_return;
    }

private:
    CslLog& log_;
};

class CslWallClock final : public async::WallClock {
public:
    std::uint64_t now_unix_ms() const override { return 1'798'545'600'000; }
};

WsFrame csl_binary(const webapi::ServerMsg& message) {
    std::vector<std::byte> bytes;
    EXPECT_TRUE(webapi::encode_cqg_server_msg(message, bytes));
    return WsFrame{WsFrame::Kind::binary,
                   std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size())};
}

// A message that carries something, so that it is not empty on the wire.
webapi::ServerMsg csl_user_message() {
    webapi::ServerMsg m;
    m.user_messages.emplace_back().text = "hello";
    return m;
}

// The parts of one runtime; the runtime itself is started by `start`.
struct CslRuntime {
    explicit CslRuntime(const asio::any_io_executor& executor) : context(executor) {}

    session::CqgSessionContext context;
    CslLog log;
    CslSink sink{log};
    CslPublishers publishers{log};
    CslWallClock wall;
    async::SteadyClock steady;
    tessaro::state::accounts::account_state::AccountStateStore store{steady};
    tessaro::state::accounts::cqg_account_feed::CqgAccountFeed feed;
    std::pair<async::Sender<session::CqgSessionRead>, async::Receiver<session::CqgSessionRead>>
        frames = async::bounded<session::CqgSessionRead>(64);
    std::pair<session::CqgLaneSender, async::Receiver<session::CqgSessionBusEntry>> first =
        async::bounded<session::CqgSessionBusEntry>(session::kCqgLaneCapacity);
    std::pair<session::CqgLaneSender, async::Receiver<session::CqgSessionBusEntry>> second =
        async::bounded<session::CqgSessionBusEntry>(session::kCqgLaneCapacity);
    std::uint64_t generation = 0;
    async::TaskHandle<void> task;

    session::CqgSessionLaunch make_launch(session::CqgRuntimeStateReceiver state_rx,
                                          std::uint64_t gen) {
        return session::CqgSessionLaunch{.connection = nullptr,
                                         .username = "ann",
                                         .broker_instance = "cqg-1",
                                         .base_time_ms = std::nullopt,
                                         .account_entries = {{"ACC-7", 7, true}},
                                         .state_rx = std::move(state_rx),
                                         .generation = gen,
                                         .first_lane = std::move(first.second),
                                         .second_lane = std::move(second.second),
                                         .account_summary_subscription_id = 0,
                                         .context = &context,
                                         .clock = &wall,
                                         .publishers = &publishers,
                                         .account_feed = &feed,
                                         .account_store = &store,
                                         .nats = std::nullopt,
                                         .subject_scope = std::nullopt};
    }

    // Spawns the runtime under `state_rx` (not registered anywhere).
    asio::awaitable<void> spawn_unregistered(session::CqgRuntimeStateReceiver state_rx) {
        // Named first: g++ 12 copies a temporary argument of a coroutine byte by byte.
        session::CqgSessionLaunch launch = make_launch(std::move(state_rx), 1);
        const session::CqgSessionIo io{frames.second, sink};
        asio::awaitable<void> loop = session::run_cqg_session_loop_over(std::move(launch), io);
        task = async::spawn(co_await asio::this_coro::executor, std::move(loop));
    }

    // Prepares, spawns and activates the runtime as the connect flow does.
    asio::awaitable<std::optional<std::string>> start() {
        auto prepared = co_await session::prepare_cqg_runtime(context, first.first, second.first);
        if (!prepared) co_return prepared.error();
        auto guard = session::take_cqg_runtime_owner_guard(*prepared);
        if (!guard) co_return guard.error();
        generation = prepared->generation;
        // Named first: g++ 12 copies a temporary argument of a coroutine byte by byte.
        session::CqgSessionLaunch launch = make_launch(std::move(prepared->state_rx), generation);
        const session::CqgSessionIo io{frames.second, sink};
        asio::awaitable<void> loop = session::run_cqg_session_loop_over(std::move(launch), io);
        asio::awaitable<void> body =
            connection::cqg_session_runtime_task(std::move(loop), std::move(prepared->exit_tx));
        task = async::spawn(co_await asio::this_coro::executor, std::move(body));
        auto activated = co_await session::activate_cqg_runtime(context, *guard, task);
        if (!activated) co_return activated.error();
        co_return std::nullopt;
    }

    // Stops the runtime and waits for its end.
    asio::awaitable<bool> stop() {
        co_return co_await session::stop_cqg_runtime_generation(context, generation);
    }

    std::string account_states() {
        std::string out;
        for (const auto& record : store.lock_account_state().snapshot_account_store().records) {
            if (!out.empty()) out += ' ';
            using Status = ozmira_shared::domain::accounts::AccountDataStatus;
            out += record.account_id +
                   (record.status == Status::disconnected ? ":disconnected" : ":other");
        }
        return out;
    }
};

// Lets the other tasks of a single-threaded runtime run until `done` holds; false when it still
// does not after 10 s of real time.
asio::awaitable<bool> csl_until(const std::function<bool()>& done) {
    const auto until = std::chrono::steady_clock::now() + 10s;
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) co_return false;
        co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
    }
    co_return true;
}

// What a run over a started runtime ended with: the body's failure (none when it passed) and the
// lines logged at INFO meanwhile.
struct CslLoggedRun {
    std::optional<std::string> outcome = "not run";
    std::string lines;
};
using CslBody = std::function<asio::awaitable<std::optional<std::string>>(CslRuntime&)>;

// Starts a runtime as the connect flow does, on a runtime of its own, and runs `body` over it.
CslLoggedRun csl_run_logged(const CslBody& body) {
    CslLoggedRun run;
    run.lines = tessaro_test::capture_log_lines("info", [&] {
        async::Runtime rt;
        auto ran =
            rt.block_on(async::co_invoke([&]() -> asio::awaitable<std::optional<std::string>> {
                CslRuntime runtime(co_await asio::this_coro::executor);
                if (auto failed = co_await runtime.start()) co_return failed;
                co_return co_await body(runtime);
            }));
        run.outcome = ran ? *ran : std::optional<std::string>("runtime failed");
    });
    return run;
}

struct CslActivationRow {
    std::string name;
    // Ends the runtime's wait for activation; true when it also activated it.
    std::function<bool(std::optional<session::CqgRuntimeStateSender>&)> decide;
};

TEST(CqgSessionLoop, OnlyAnActivatedRuntimeServesAndLeavesATrace) {
    const std::vector<CslActivationRow> rows = {
        {"stopped before it was active",
         [](auto& state) {
             runtime_state::mark_cqg_runtime_stopped(*state);
             return false;
         }},
        {"its state sender gone",
         [](auto& state) {
             state.reset();
             return false;
         }},
        {"activated, then stopped",
         [](auto& state) {
             (void)runtime_state::mark_cqg_runtime_active(*state);
             return true;
         }},
    };
    for (const CslActivationRow& row : rows) {
        SCOPED_TRACE(row.name);
        ozmira_shared::testing::in_fresh_process([&row] {
            std::optional<std::string> outcome = "not run";
            bool activated = false;
            std::size_t pings = 0;
            std::string accounts;
            const std::string lines = tessaro_test::capture_log_lines("info", [&] {
                async::Runtime rt;
                auto ran = rt.block_on(
                    async::co_invoke([&]() -> asio::awaitable<std::optional<std::string>> {
                        CslRuntime runtime(co_await asio::this_coro::executor);
                        std::optional<session::CqgRuntimeStateSender> state(
                            session::CqgRuntimeStateSender::create());
                        co_await runtime.spawn_unregistered(state->subscribe());
                        activated = row.decide(state);
                        if (activated) {
                            // It pings at once; then it is replaced.
                            const auto until = std::chrono::steady_clock::now() + 30s;
                            while (runtime.log.count("ping") == 0) {
                                if (std::chrono::steady_clock::now() > until) co_return "no ping";
                                co_await async::sleep_for(1ms);
                            }
                            runtime_state::mark_cqg_runtime_stopped(*state);
                        }
                        auto joined = co_await runtime.task.join_for(30s);
                        if (!joined) co_return "the runtime did not end";
                        pings = runtime.log.count("ping");
                        accounts = runtime.account_states();
                        co_return std::nullopt;
                    }));
                outcome = ran ? *ran : std::optional<std::string>("runtime failed");
            });
            EXPECT_EQ(outcome, std::nullopt);
            const bool replaced = lines.find(
                                      "CQG session replaced broker_instance=cqg-1 "
                                      "username=\"ann\"") != std::string::npos;
            EXPECT_EQ(replaced, activated) << lines;
            EXPECT_EQ(pings > 0, activated);
            // Registered at activation and marked at the end; never touched otherwise.
            EXPECT_EQ(accounts, activated ? "ACC-7:disconnected" : "");
            if (!activated) {
                EXPECT_EQ(lines.find("broker_instance=cqg-1"), std::string::npos) << lines;
            }
        });
    }
}

struct CslReplacementRow {
    std::string name;
    bool command_under_way;  // a product list waiting for CQG's answer when the runtime stops
};

// A replacement ends a command where it stands: what the command wrote stays written, its reply
// channel closes without an answer and the runtime ends. Between commands the runtime ends as
// replaced, with no command to cancel.
TEST(CqgSessionLoop, AReplacementEndsACommandWhereItStands) {
    const std::vector<CslReplacementRow> rows = {
        {"a command under way", true},
        {"no command under way", false},
    };
    for (const CslReplacementRow& row : rows) {
        SCOPED_TRACE(row.name);
        ozmira_shared::testing::in_fresh_process([&row] {
            std::size_t writes = 0;
            const auto [outcome, lines] = csl_run_logged(
                [&](CslRuntime& runtime) -> asio::awaitable<std::optional<std::string>> {
                    const auto until = std::chrono::steady_clock::now() + 30s;
                    while (runtime.log.count("ping") == 0) {
                        if (std::chrono::steady_clock::now() > until) co_return "no ping";
                        co_await async::sleep_for(1ms);
                    }
                    auto [reply_tx, reply_rx] = async::oneshot<
                        Result<std::vector<ozmira_shared::nats::nats_payload::Product>>>();
                    if (row.command_under_way) {
                        session::CqgSessionBusEntry entry{
                            session::CqgProductListCommand{std::move(reply_tx), {"ZN"}},
                            runtime.generation};
                        if (!runtime.first.first.try_send(std::move(entry))) co_return "lane full";
                        while (runtime.log.count("write") == 0) {
                            if (std::chrono::steady_clock::now() > until)
                                co_return "no request written";
                            co_await async::sleep_for(1ms);
                        }
                    }
                    if (!co_await runtime.stop()) co_return "did not stop";
                    if (row.command_under_way) {
                        auto answer = co_await async::timeout(30s, reply_rx.recv());
                        if (!answer) co_return "the reply channel hangs";
                        if (*answer) co_return "the command was answered";
                    }
                    writes = runtime.log.count("write");
                    co_return std::nullopt;
                });
            EXPECT_EQ(outcome, std::nullopt);
            EXPECT_EQ(writes, row.command_under_way ? 1U : 0U);
            const bool cancelled =
                lines.find("CQG in-flight session command cancelled during replacement") !=
                std::string::npos;
            const bool replaced = lines.find("CQG session replaced") != std::string::npos;
            EXPECT_EQ(cancelled, row.command_under_way) << lines;
            EXPECT_EQ(replaced, !row.command_under_way) << lines;
        });
    }
}

struct CslFrameRow {
    std::string name;
    WsFrame frame;
    bool handed_on;                        // reaches the handler's market-data step
    std::vector<std::string> wanted_line;  // what one line holds, all of it; empty: no line
    std::string unwanted;                  // what no line may hold
};

TEST(CqgSessionLoop, EachFrameIsLoggedAsItDeservesAndTheLoopReadsOn) {
    webapi::ServerMsg two_reports;
    for (std::uint32_t id : {11U, 12U}) {
        auto& report = two_reports.information_reports.emplace_back();
        report.id = id;
        report.contract_metadata_report.emplace().contract_metadata.emplace().contract_id = id;
    }
    webapi::ServerMsg accounts_only;
    accounts_only.information_reports.emplace_back().id = 3;
    accounts_only.information_reports.back().accounts_report.emplace();
    const std::vector<CslFrameRow> rows = {
        {"undecodable",
         WsFrame{WsFrame::Kind::binary, std::string("\xff\xff\xff", 3)},
         false,
         {"WARN", "CQG session loop failed to process server frame", "AU0108"},
         "contract metadata information reports received"},
        {"two contract metadata reports",
         csl_binary(two_reports),
         true,
         {"INFO", "CQG contract metadata information reports received",
          "contract_metadata_reports=2", "11, 12"},
         "failed to process server frame"},
        {"reports without contract metadata",
         csl_binary(accounts_only),
         true,
         {},
         "contract metadata information reports received"},
        {"text",
         WsFrame{WsFrame::Kind::text, "{\"x\":1}"},
         false,
         {},
         "failed to process server frame"},
    };
    for (const CslFrameRow& row : rows) {
        SCOPED_TRACE(row.name);
        ozmira_shared::testing::in_fresh_process([&row] {
            std::size_t handed_on = 0;
            const auto [outcome, lines] = csl_run_logged(
                [&](CslRuntime& runtime) -> asio::awaitable<std::optional<std::string>> {
                    // The row's frame, then one that must still be handled.
                    (void)runtime.frames.first.try_send(row.frame);
                    (void)runtime.frames.first.try_send(csl_binary(csl_user_message()));
                    const std::size_t wanted = row.handed_on ? 2 : 1;
                    const auto until = std::chrono::steady_clock::now() + 30s;
                    while (runtime.publishers.frames.load() < wanted) {
                        if (std::chrono::steady_clock::now() > until) co_return "not read on";
                        co_await async::sleep_for(1ms);
                    }
                    // A close frame ends it once both are through.
                    (void)runtime.frames.first.try_send(WsFrame{WsFrame::Kind::close, {}});
                    auto joined = co_await runtime.task.join_for(30s);
                    if (!joined) co_return "the runtime did not end";
                    handed_on = runtime.publishers.frames.load();
                    co_return std::nullopt;
                });
            EXPECT_EQ(outcome, std::nullopt);
            EXPECT_EQ(handed_on, row.handed_on ? 2U : 1U);
            EXPECT_NE(lines.find("CQG keepalive loop closed broker_instance=cqg-1 username=\"ann\" "
                                 "detail=peer closed CQG websocket"),
                      std::string::npos)
                << lines;
            EXPECT_EQ(lines.find(row.unwanted), std::string::npos) << lines;
            if (row.wanted_line.empty()) return;
            std::size_t found = 0;
            for (std::size_t at = lines.find(row.wanted_line[1]); at != std::string::npos;
                 at = lines.find(row.wanted_line[1], at + 1)) {
                const std::size_t begin = lines.rfind('\n', at) + 1;
                const std::string line = lines.substr(begin, lines.find('\n', at) - begin);
                bool all = true;
                for (const std::string& part : row.wanted_line)
                    all = all && line.find(part) != std::string::npos;
                if (all) ++found;
            }
            EXPECT_EQ(found, 1U) << lines;
        });
    }
}

// A single-threaded runtime on a virtual clock that moves only when the test moves it.
struct CslVirtualRun {
    std::shared_ptr<async::VirtualClock> clock = std::make_shared<async::VirtualClock>();
    async::Runtime rt{async::RuntimeOptions{0, 1, clock, {}}};
};

TEST(CqgSessionLoopFairness, AFullBurstOfFramesGivesTheDuePingTheNextRound) {
    CslVirtualRun run;
    auto ran = run.rt.block_on(async::co_invoke([&]() -> asio::awaitable<CslEntries> {
        CslRuntime runtime(co_await asio::this_coro::executor);
        if (auto failed = co_await runtime.start()) co_return CslEntries{*failed};
        // The first ping is due at once; nothing else is there yet.
        if (!co_await csl_until([&] { return runtime.log.count("ping") == 1; }))
            co_return CslEntries{"no first ping"};
        // While the 33rd of 40 queued frames is handled, the next ping falls due.
        runtime.publishers.on_frame = [&](std::size_t number) {
            if (number == 33) run.clock->advance(session::kCqgKeepaliveInterval);
        };
        for (int i = 0; i < 40; ++i)
            (void)runtime.frames.first.try_send(csl_binary(csl_user_message()));
        if (!co_await csl_until([&] { return runtime.publishers.frames.load() == 40; }))
            co_return CslEntries{"frames not served"};
        if (!co_await runtime.stop()) co_return CslEntries{"did not stop"};
        co_return runtime.log.entries();
    }));
    ASSERT_TRUE(ran);
    CslEntries wanted{"ping"};
    for (int i = 0; i < 33; ++i) wanted.emplace_back("frame");
    wanted.emplace_back("ping");
    for (int i = 0; i < 7; ++i) wanted.emplace_back("frame");
    EXPECT_EQ(*ran, wanted);
}

// A subscription change that needs no write: its answer is all it does.
session::CqgSessionBusEntry csl_command(async::OneshotReceiver<Result<void>>& reply,
                                        std::uint64_t generation) {
    auto [reply_tx, reply_rx] = async::oneshot<Result<void>>();
    reply = std::move(reply_rx);
    return session::CqgSessionBusEntry{session::CqgMarketDataCommand{{std::move(reply_tx), {}, {}}},
                                       generation};
}

struct CslLaneRow {
    std::string name;
    bool first_lane;
    // The frame by whose handling the command must have been answered.
    std::size_t answered_by;
};

TEST(CqgSessionLoopFairness, ACommandIsServedAmidAFloodOfFrames) {
    const std::vector<CslLaneRow> rows = {
        // The first lane is drained before anything else that is ready (the frame the wait woke
        // for may come first).
        {"first lane", true, 2},
        // Once 32 frames in a row are served, the second lane comes before the next frame.
        {"second lane", false, 33},
    };
    for (const CslLaneRow& row : rows) {
        SCOPED_TRACE(row.name);
        CslVirtualRun run;
        auto ran = run.rt.block_on(async::co_invoke([&]() -> asio::awaitable<std::string> {
            CslRuntime runtime(co_await asio::this_coro::executor);
            if (auto failed = co_await runtime.start()) co_return *failed;
            if (!co_await csl_until([&] { return runtime.log.count("ping") == 1; }))
                co_return "no first ping";
            async::OneshotReceiver<Result<void>> reply = async::oneshot<Result<void>>().second;
            bool in_time = false;
            runtime.publishers.on_frame = [&](std::size_t number) {
                if (number == row.answered_by) in_time = static_cast<bool>(reply.try_recv());
            };
            for (int i = 0; i < 40; ++i)
                (void)runtime.frames.first.try_send(csl_binary(csl_user_message()));
            auto command = csl_command(reply, runtime.generation);
            auto& lane = row.first_lane ? runtime.first.first : runtime.second.first;
            if (!lane.try_send(std::move(command))) co_return "lane full";
            if (!co_await csl_until([&] { return runtime.publishers.frames.load() == 40; }))
                co_return "frames not served";
            if (!co_await runtime.stop()) co_return "did not stop";
            co_return in_time ? "" : "not answered by then";
        }));
        ASSERT_TRUE(ran);
        EXPECT_EQ(*ran, "");
    }
}

// Two tasks send commands while a third replaces the runtime: every reply channel either gets
// its answer or closes, none hangs.
TEST(CqgSessionLoopConcurrency, CommandsDuringAReplacementAllGetAnAnswerOrAClosedChannel) {
    async::Runtime rt;
    auto ran = rt.block_on(async::co_invoke([&]() -> asio::awaitable<std::string> {
        CslRuntime runtime(co_await asio::this_coro::executor);
        if (auto failed = co_await runtime.start()) co_return *failed;
        auto handles = co_await session::current_cqg_session_handles(runtime.context);
        if (!handles) co_return "no session";
        std::atomic<std::size_t> settled{0};
        std::atomic<std::size_t> hung{0};
        auto sender = [&](session::CqgLaneSender lane) -> asio::awaitable<void> {
            for (int i = 0; i < 50; ++i) {
                async::OneshotReceiver<Result<void>> reply = async::oneshot<Result<void>>().second;
                auto command = csl_command(reply, handles->generation);
                (void)co_await lane.send(std::move(command));  // handed back when closed
                auto answer = co_await async::timeout(30s, reply.recv());
                if (answer)
                    settled.fetch_add(1);
                else
                    hung.fetch_add(1);
            }
        };
        auto a = async::spawn(rt.make_strand(),
                              async::co_invoke([&] { return sender(handles->second_lane); }));
        auto b = async::spawn(rt.make_strand(),
                              async::co_invoke([&] { return sender(handles->second_lane); }));
        // Replaced while the senders are under way.
        const auto until = std::chrono::steady_clock::now() + 30s;
        while (settled.load() == 0) {
            if (std::chrono::steady_clock::now() > until) co_return "no command served";
            co_await async::sleep_for(1ms);
        }
        if (!co_await runtime.stop()) co_return "did not stop";
        (void)co_await a.join_for(60s);
        (void)co_await b.join_for(60s);
        if (hung.load() != 0) co_return std::to_string(hung.load()) + " replies hung";
        if (settled.load() != 100) co_return "settled " + std::to_string(settled.load());
        co_return "";
    }));
    ASSERT_TRUE(ran);
    EXPECT_EQ(*ran, "");
}

}  // namespace
