// One `dockview_transfer` command from its lock to its answer, in virtual time: the request goes
// to the source window only, the wait is bounded by 15 seconds, and a request the page did not
// take or an answer that never came fails the move with the right uncertainty; a refused move
// leaves a warning that says why.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "../../../components/ozmira-shared/tests/utils/child_capture.hpp"
#include "ozmira_shared/async/clock.hpp"
#include "ozmira_shared/async/notify.hpp"
#include "ozmira_shared/async/runtime.hpp"
#include "ozmira_shared/async/select.hpp"
#include "ozmira_shared/codec/api.hpp"
#include "ozmira_shared/utils/logging.hpp"
#include "services/window_services/panel_transfer_service.hpp"
#include "transfer_bench.hpp"

namespace ozmira_halvo::panel_transfer_test {
namespace {

namespace async = ozmira_shared::async;
using namespace std::chrono_literals;

// When the tickets below were issued, by the windows' clocks and the back end's.
constexpr std::uint64_t kTicketWall = 1'700'000'000'000;
using services::window_services::run_panel_transfer;

// A runtime without threads whose clock jumps to the next deadline whenever every task is idle,
// with a wall clock that moves with it.
struct VirtualClocks {
    VirtualClocks() { clock->set_auto_advance(true); }
    std::chrono::milliseconds now() const {
        return std::chrono::duration_cast<std::chrono::milliseconds>(clock->now() - start);
    }
    bool run(
        const std::function<boost::asio::awaitable<void>(boost::asio::any_io_executor)>& body) {
        return static_cast<bool>(
            rt.block_on(async::co_invoke([&]() -> boost::asio::awaitable<void> {
                co_await body(co_await boost::asio::this_coro::executor);
            })));
    }

    std::shared_ptr<async::VirtualClock> clock = std::make_shared<async::VirtualClock>();
    async::Clock::time_point start = clock->now();
    async::Runtime rt{
        {.worker_threads = 0,
         .blocking_threads = 1,
         .clock = clock,
         .wall_clock = std::make_shared<async::VirtualWallClock>(clock, kTicketWall)}};
};

// The windows' pages as the command reaches them: every request in the order it was sent, and
// whether a page takes the next one.
struct Pages {
    struct Sent {
        std::string label;
        dto::PanelTransferRequest request;
    };
    std::vector<Sent> sent;
    std::function<bool(const dto::PanelTransferRequest&)> takes = [](const auto&) { return true; };
    async::Notify arrived;

    services::window_services::PanelTransferEmit emit() {
        return [this](const std::string& label, std::string json) -> boost::asio::awaitable<bool> {
            auto request = ozmira_shared::codec::read_text<dto::PanelTransferRequest>(json);
            EXPECT_TRUE(request) << json;
            if (!request || !takes(*request)) co_return false;
            sent.push_back({label, std::move(*request)});
            arrived.notify_one();
            co_return true;
        };
    }

    // The next request sent, within an hour of virtual time.
    boost::asio::awaitable<std::optional<Sent>> next(std::size_t seen) {
        while (sent.size() <= seen) {
            const auto woke = co_await async::timeout(1h, arrived.notified());
            if (!woke) co_return std::nullopt;
        }
        co_return sent[seen];
    }
};

// How the source window answers the request of a stage.
enum class Source { Answers, Silent, Refuses };

struct Scenario {
    VirtualClocks vt;
    ws::PanelTransferState state;
    Pages pages;

    boost::asio::awaitable<dto::PanelTransferResult> send(std::string window,
                                                          dto::PanelTransferCommand command) {
        auto emit = pages.emit();
        auto answer =
            co_await run_panel_transfer(state, window, kDesk, std::move(command), std::move(emit));
        co_return answer;
    }
    boost::asio::awaitable<std::string> token(std::string window) {
        dto::PanelTransferCommand command = dto::PanelTransferRegister{kDesk, "dock-" + window};
        auto answer = co_await send(window, std::move(command));
        co_return std::get<dto::PanelTransferRegistered>(answer).token;
    }

    // The source window's page: claims the request it was sent and, after three seconds,
    // answers it (the export of the panel asked for, or its removal).
    boost::asio::awaitable<void> source_page(std::size_t seen, Source how) {
        auto sent = co_await pages.next(seen);
        if (!sent || how == Source::Silent) co_return;
        const auto& request = sent->request;
        dto::PanelTransferCommand claim = dto::PanelTransferClaim{request.request_id};
        const auto claimed = co_await send(sent->label, std::move(claim));
        EXPECT_EQ(result_text(claimed), "accepted");
        co_await async::sleep_for(3s);
        std::optional<dto::TransferredPanelDto> panel;
        if (!request.panel) panel = panel_for(request.panel_id);
        dto::PanelTransferCommand reply = dto::PanelTransferReply{
            request.request_id, how == Source::Answers, false, std::move(panel)};
        (void)co_await send(sent->label, std::move(reply));
    }

    std::string stage(const std::string& transfer_id) {
        auto tables = state.lock();
        auto found = tables->transfers.find(transfer_id);
        return found == tables->transfers.end() ? "none" : stage_text(found->second.stage);
    }
};

struct StageCase {
    const char* name;
    // The export, then the removal; a stage not reached is not looked at.
    Source exporter;
    bool export_taken;
    Source remover;
    bool removal_taken;
    const char* prepare_answer;
    const char* commit_answer;  // "" when no commit is sent
    const char* stage_after;
    std::chrono::seconds elapsed;
};

TEST(PanelTransferCommand, WaitsForTheSourceAtMostFifteenSecondsAStage) {
    const StageCase cases[] = {
        {"the move goes through", Source::Answers, true, Source::Answers, true, "prepared M rev 1",
         "completed", "Committed", 6s},
        {"the export request is not taken", Source::Answers, false, Source::Answers, true,
         "failed(certain)", "", "Failed", 0s},
        {"the source never exports", Source::Silent, true, Source::Answers, true, "failed(certain)",
         "", "Failed", 15s},
        {"the source refuses the export", Source::Refuses, true, Source::Answers, true,
         "failed(certain)", "", "Failed", 3s},
        {"the removal request is not taken", Source::Answers, true, Source::Answers, false,
         "prepared M rev 1", "failed(uncertain)", "FailedUncertain", 3s},
        // The source may still be removing its copy: the transfer is left waiting for it.
        {"the source never removes", Source::Answers, true, Source::Silent, true,
         "prepared M rev 1", "failed(uncertain)", "AwaitingRemoval", 18s},
        {"the source refuses the removal for certain", Source::Answers, true, Source::Refuses, true,
         "prepared M rev 1", "failed(certain)", "Failed", 6s},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Scenario s;
        std::string prepare_answer, commit_answer, transfer_id;
        const bool ran =
            s.vt.run([&](boost::asio::any_io_executor ex) -> boost::asio::awaitable<void> {
                const auto source_token = co_await s.token("A");
                (void)co_await s.token("B");
                s.pages.takes = [&](const dto::PanelTransferRequest& request) {
                    return request.panel ? c.removal_taken : c.export_taken;
                };
                // A page that was not sent its request has nothing to answer.
                async::TaskHandle<void> exporter, remover;
                if (c.export_taken) exporter = async::spawn(ex, s.source_page(0, c.exporter));
                const auto start = s.vt.now();
                dto::PanelTransferCommand prepare = dto::PanelTransferPrepare{
                    {source_token, "A", kDesk, kMovedId, static_cast<double>(kTicketWall), 1},
                    std::nullopt};
                auto prepared = co_await s.send("B", std::move(prepare));
                prepare_answer = result_text(prepared);
                if (const auto* p = std::get_if<dto::PanelTransferPrepared>(&prepared)) {
                    transfer_id = p->transfer_id;
                    if (c.removal_taken) remover = async::spawn(ex, s.source_page(1, c.remover));
                    dto::PanelTransferCommand commit = dto::PanelTransferCommit{transfer_id};
                    const auto committed = co_await s.send("B", std::move(commit));
                    commit_answer = result_text(committed);
                    if (remover) (void)co_await remover.join();
                } else {
                    auto tables = s.state.lock();
                    if (!tables->transfers.empty()) transfer_id = tables->transfers.begin()->first;
                }
                if (exporter) (void)co_await exporter.join();
                EXPECT_EQ(s.vt.now() - start, c.elapsed);
            });
        ASSERT_TRUE(ran);
        if (prepare_answer.starts_with("prepared")) prepare_answer = "prepared M rev 1";
        EXPECT_EQ(prepare_answer, c.prepare_answer);
        EXPECT_EQ(commit_answer, c.commit_answer);
        EXPECT_EQ(s.stage(transfer_id), c.stage_after);
        // Each request went to the source window alone.
        for (const auto& sent : s.pages.sent) EXPECT_EQ(sent.label, "A");
        EXPECT_TRUE(s.state.lock()->pending_outcomes.empty());
    }
}

// Read from a child process: the logging facility is installed once per process.
TEST(PanelTransferCommand, ARefusedMoveIsLoggedWithTheActionTheWindowAndWhy) {
    ozmira_test::ChildOptions options;
    options.env = {{"NO_COLOR", "1"}, {"RUST_LOG", "warn"}};
    const auto child = ozmira_test::run_in_child(
        [] {
            auto guard = ozmira_shared::utils::logging::init_logging("warn");
            Scenario s;
            std::vector<std::string> answers;
            const bool ran = s.vt.run([&](boost::asio::any_io_executor)
                                          -> boost::asio::awaitable<void> {
                const auto source_token = co_await s.token("A");
                for (const char* page : {"dashboard", "orders"}) {
                    dto::PanelTransferCommand command = dto::PanelTransferRegister{kDesk, page};
                    answers.push_back(result_text(co_await s.send("main", std::move(command))));
                }
                const dto::PanelTransferTicket ticket{
                    source_token, "A", kDesk, kMovedId, static_cast<double>(kTicketWall), 1};
                // Main holds two pages and names none for the panel to land in.
                dto::PanelTransferCommand prepare = dto::PanelTransferPrepare{ticket, std::nullopt};
                answers.push_back(result_text(co_await s.send("main", std::move(prepare))));
                dto::PanelTransferCommand commit = dto::PanelTransferCommit{"no-such-transfer"};
                answers.push_back(result_text(co_await s.send("A", std::move(commit))));
                // The giving window's page does not take the request.
                s.pages.takes = [](const auto&) { return false; };
                dto::PanelTransferCommand declined = dto::PanelTransferPrepare{ticket, "orders"};
                answers.push_back(result_text(co_await s.send("main", std::move(declined))));
            });
            return ran && answers == std::vector<std::string>{"registered", "registered",
                                                              "failed(certain)",
                                                              "failed(uncertain)",
                                                              "failed(certain)"}
                       ? 0
                       : 2;
        },
        options);
    ASSERT_EQ(child.exit_code, 0) << child.out << child.err;
    const std::string log = child.out + child.err;
    EXPECT_EQ(ozmira_test::log_lines_with(log, "Panel transfer refused"),
              (std::vector<std::string>{
                  "WARN Panel transfer refused action=prepare window=main reason=the receiving "
                  "dock is not registered",
                  "WARN Panel transfer refused action=commit window=A reason=no such transfer",
                  "WARN Panel transfer refused action=prepare window=main reason=the giving "
                  "window did not take the request"}))
        << log;
}

}  // namespace
}  // namespace ozmira_halvo::panel_transfer_test
