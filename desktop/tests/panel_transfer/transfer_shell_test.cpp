// `dockview_transfer` over the real shell (scripted backend): windows A (the source) and B (the
// target) registered through the command, A's page answering the requests it is sent from a thread
// of its own while B's command waits. The request reaches A alone; a ticket of another workspace
// or of a window that is not open never touches the moves; a request A's page cannot take, or A
// closed while it exports, fails the move with the right uncertainty.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "../window_manager/window_app.hpp"
#include "api/window_api/panel_transfer_api.hpp"
#include "ozmira_shared/codec/api.hpp"
#include "services/window_services/panel_transfer_service.hpp"
#include "transfer_bench.hpp"

namespace ozmira_halvo::panel_transfer_test {
namespace {

using namespace std::chrono_literals;
using test_support::holds_within;
using test_support::WindowApp;

constexpr const char* kWorkspace = "Classic";

struct ShellDesk {
    WindowApp test;

    ShellDesk() {
        for (const char* label : {"A", "B"}) {
            platform::shell::WindowSpec spec;
            spec.label = label;
            EXPECT_TRUE(test.shell->build_window(std::move(spec)));
        }
    }

    dto::PanelTransferResult send(const std::string& window, dto::PanelTransferCommand command) {
        auto run = api::window_api::dockview_transfer(test.app, {window}, std::move(command));
        auto answer = test.runtime.block_on(std::move(run));
        EXPECT_TRUE(answer);
        return answer ? std::move(*answer) : dto::PanelTransferResult(dto::PanelTransferFailed{});
    }
    std::string token(const std::string& window) {
        auto answer = send(window, dto::PanelTransferRegister{kWorkspace, "dock-" + window});
        return std::get<dto::PanelTransferRegistered>(answer).token;
    }

    // The panel move requests the window's page was handed, in order.
    std::vector<dto::PanelTransferRequest> requests_to(const std::string& label) const {
        std::vector<dto::PanelTransferRequest> out;
        const auto window = test.backend->window(label);
        if (!window) return out;
        for (const auto& text : window->delivered) {
            auto message = ozmira_shared::codec::parse_value(text);
            if (!message || !message->is_object()) continue;
            const auto* event = message->find("event");
            const auto* payload = message->find("payload");
            if (event == nullptr || !event->is_string() || payload == nullptr ||
                event->as_string() != services::window_services::kPanelTransferEvent)
                continue;
            auto request = ozmira_shared::codec::read_value<dto::PanelTransferRequest>(*payload);
            EXPECT_TRUE(request) << text;
            if (request) out.push_back(std::move(*request));
        }
        return out;
    }

    std::string stage() const {
        auto tables = test.transfers->lock();
        if (tables->transfers.size() != 1) return std::to_string(tables->transfers.size());
        return stage_text(tables->transfers.begin()->second.stage);
    }
};

// What A's page does with the request of a stage.
enum class Page { Answers, CannotTake, ClosesItsWindow };

struct ShellCase {
    const char* name;
    std::function<void(dto::PanelTransferTicket&)> ticket;
    Page on_export;
    Page on_removal;
    const char* prepare_answer;
    const char* commit_answer;  // "" when no commit is sent
    const char* stage_after;    // of the one transfer, or how many there are
    std::size_t requests_to_a;
};

TEST(PanelTransferShell, TheCommandAsksTheSourceWindowAloneAndFailsWhatItCannotDeliver) {
    const ShellCase cases[] = {
        {"a move goes through", [](auto&) {}, Page::Answers, Page::Answers, "prepared", "completed",
         "Committed", 2},
        {"a ticket of another workspace", [](auto& t) { t.workspace_id = "Desk"; }, Page::Answers,
         Page::Answers, "failed(certain)", "", "0", 0},
        {"a ticket of a window that is not open", [](auto& t) { t.window_label = "C"; },
         Page::Answers, Page::Answers, "failed(certain)", "", "0", 0},
        {"the export request the page cannot take", [](auto&) {}, Page::CannotTake, Page::Answers,
         "failed(certain)", "", "Failed", 0},
        // The window's record went with it.
        {"the source closed while it exports", [](auto&) {}, Page::ClosesItsWindow, Page::Answers,
         "failed(certain)", "", "Failed", 0},
        {"the removal request the page cannot take", [](auto&) {}, Page::Answers, Page::CannotTake,
         "prepared", "failed(uncertain)", "FailedUncertain", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ShellDesk desk;
        const auto source_token = desk.token("A");
        (void)desk.token("B");

        // A's page: claims and answers each request it is handed, or closes its window; it
        // stops waiting once the command it would answer has been answered without it.
        std::atomic<bool> answered = false;
        const auto page = [&](std::size_t nth, Page how) {
            answered = false;
            return std::thread([&desk, &answered, nth, how] {
                if (how == Page::CannotTake) return;
                const auto handed = [&] { return desk.requests_to("A").size() > nth; };
                (void)holds_within([&] { return handed() || answered; }, 30s);
                if (!handed()) return;
                const auto request = desk.requests_to("A")[nth];
                if (how == Page::ClosesItsWindow) {
                    EXPECT_TRUE(desk.test.shell->destroy("A"));
                    return;
                }
                EXPECT_EQ(result_text(desk.send("A", dto::PanelTransferClaim{request.request_id})),
                          "accepted");
                std::optional<dto::TransferredPanelDto> panel;
                if (!request.panel) panel = panel_for(request.panel_id);
                (void)desk.send("A", dto::PanelTransferReply{request.request_id, true, false,
                                                             std::move(panel)});
            });
        };

        auto& wall = ozmira_shared::async::wall_clock_of(desk.test.runtime.executor());
        dto::PanelTransferTicket ticket{
            source_token, "A", kWorkspace, kMovedId, static_cast<double>(wall.now_unix_ms()), 1};
        c.ticket(ticket);
        if (c.on_export == Page::CannotTake) desk.test.backend->fail("deliver", "A", "no page");
        auto exporter = page(0, c.on_export);
        const auto prepared = desk.send("B", dto::PanelTransferPrepare{ticket, std::nullopt});
        answered = true;
        exporter.join();
        std::string prepare_answer = result_text(prepared);
        if (prepare_answer.starts_with("prepared")) prepare_answer = "prepared";
        EXPECT_EQ(prepare_answer, c.prepare_answer);

        std::string commit_answer;
        if (const auto* p = std::get_if<dto::PanelTransferPrepared>(&prepared)) {
            if (c.on_removal == Page::CannotTake)
                desk.test.backend->fail("deliver", "A", "no page");
            auto remover = page(1, c.on_removal);
            commit_answer = result_text(desk.send("B", dto::PanelTransferCommit{p->transfer_id}));
            answered = true;
            remover.join();
        }
        EXPECT_EQ(commit_answer, c.commit_answer);
        EXPECT_EQ(desk.stage(), c.stage_after);
        EXPECT_EQ(desk.requests_to("A").size(), c.requests_to_a);
        EXPECT_TRUE(desk.requests_to("B").empty());
    }
}

}  // namespace
}  // namespace ozmira_halvo::panel_transfer_test
