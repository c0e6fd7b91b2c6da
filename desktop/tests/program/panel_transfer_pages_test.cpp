// A panel moved between two windows whose pages run the real front end's bridge in headless
// Chromium, attached through the headless shell, with the back end's command frame, window-event
// handler and panel moves in the test process. Each page scripts its side of the move through
// `dockview_transfer` and "dockview:panel-transfer": the source answers the requests it is sent,
// the target prepares with the source's ticket and commits. A source closed while it exports fails
// the waiting prepare as certain.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "paged_windows.hpp"

using namespace ozmira_desktop_test;
using namespace std::chrono_literals;

namespace {

// The source's side: listens first, then registers; claims every request it is sent and answers
// it (its export, or the removal), unless `window.__holdExport` is set. What it was asked is kept
// in `window.__moves`, in the order asked; how its claims and replies were answered in
// `window.__answers`. The two are apart because the removal can be asked before the export's reply
// has come back to the page: the commit only waits for the back end to have the reply.
constexpr const char* kSourcePage = R"(async (shell, transfer) => {
    window.__moves = []
    window.__answers = []
    shell.listen('dockview:panel-transfer', async (message) => {
        const request = message.payload
        const stage = request.panel ? 'remove' : 'export'
        window.__moves.push('asked ' + stage)
        if (stage === 'export' && window.__holdExport) return
        const claim = await transfer({ action: 'claim', requestId: request.requestId })
        const panel = request.panel ? null : {
            definition: { id: request.panelId, params: { title: 'Chart' } },
            state: { columns: 3 },
            children: {},
        }
        const reply = await transfer({
            action: 'reply', requestId: request.requestId, ok: true, uncertain: false, panel })
        window.__answers.push(stage + ' ' + claim.status + ' ' + reply.status)
    })
    const registered = await transfer({ action: 'register', workspaceId: 'Classic', layoutKey: 'dock' })
    window.__holdExport = false
    return { status: registered.status, token: registered.token }
})";

constexpr const char* kReadMoves = R"(async () => ({
    moves: window.__moves.join(', '),
    answers: [...window.__answers].sort().join(', '),
}))";

std::string ticket_json(const std::string& source, const std::string& token,
                        const std::string& panel_id) {
    return "{ token: '" + token + "', windowLabel: '" + source +
           "', workspaceId: 'Classic', panelId: '" + panel_id +
           "', issuedAt: Date.now(), uiGeneration: 1 }";
}

}  // namespace

TEST(PanelTransferPages, APanelMovesBetweenTwoPagesAndAClosedSourceFailsItsExport) {
    OZMIRA_REQUIRE_FRONT_END_AND_CHROMIUM(browser);
    PagedWindows pages({"A", "B", "C"});
    ASSERT_EQ(pages.failure(), "");
    const auto registered = [&](const std::string& label) {
        auto answer = pages.in_page(label, kSourcePage);
        EXPECT_TRUE(answer) << (answer ? "" : answer.error());
        return answer ? (*answer)["token"] : std::string();
    };
    const auto source_token = registered("A");
    ASSERT_FALSE(source_token.empty());
    const auto target_token = registered("B");
    ASSERT_FALSE(target_token.empty());

    {
        SCOPED_TRACE("a panel moved from A to B");
        auto moved = pages.in_page(
            "B", R"(async (shell, transfer) => {
            const prepared = await transfer({ action: 'prepare', ticket: )" +
                     ticket_json("A", source_token, "panel_0b6a2f43-8a55-4e2f-9d6e-3a0f5a6c1d27") +
                     R"( })
            const committed = await transfer({ action: 'commit', transferId: prepared.transferId })
            return {
                prepared: prepared.status + ' ' + prepared.panelId + ' ' + prepared.writeRevision,
                panel: JSON.stringify(prepared.panel),
                committed: committed.status,
            }
        })");
        ASSERT_TRUE(moved) << moved.error();
        EXPECT_EQ(
            *moved,
            (std::map<std::string, std::string>{
                {"prepared", "prepared panel_0b6a2f43-8a55-4e2f-9d6e-3a0f5a6c1d27 1"},
                {"panel", R"({"definition":{"id":"panel_0b6a2f43-8a55-4e2f-9d6e-3a0f5a6c1d27",)"
                          R"("params":{"title":"Chart"}},"state":{"columns":3},"children":{}})"},
                {"committed", "completed"},
            }));
        // The removal's reply is answered after the commit's outcome, and the export's reply can
        // reach the page after that: wait for both.
        ASSERT_TRUE(eventually(
            [&] {
                auto seen = pages.in_page("A", kReadMoves);
                return seen && (*seen)["answers"].find("remove accepted") != std::string::npos &&
                       (*seen)["answers"].find("export accepted") != std::string::npos;
            },
            30s));
        auto seen = pages.in_page("A", kReadMoves);
        ASSERT_TRUE(seen) << seen.error();
        EXPECT_EQ((*seen)["moves"], "asked export, asked remove");
        EXPECT_EQ((*seen)["answers"], "export accepted completed, remove accepted committed");
        auto untouched =
            pages.in_page("B", R"(async () => ({ moves: window.__moves.join(', ') }))");
        ASSERT_TRUE(untouched) << untouched.error();
        EXPECT_EQ((*untouched)["moves"], "") << "the target is never asked";
    }

    {
        SCOPED_TRACE("the source closed while it exports");
        const auto closing_token = registered("C");
        ASSERT_FALSE(closing_token.empty());
        auto held = pages.in_page("C", R"(async () => { window.__holdExport = true; return {} })");
        ASSERT_TRUE(held) << held.error();
        auto started = pages.in_page("B", R"(async (shell, transfer) => {
            window.__pending = transfer({ action: 'prepare', ticket: )" +
                                              ticket_json("C", closing_token, "chart") + R"( })
            return {}
        })");
        ASSERT_TRUE(started) << started.error();
        ASSERT_TRUE(eventually(
            [&] {
                auto seen = pages.in_page("C", kReadMoves);
                return seen && (*seen)["moves"] == "asked export";
            },
            30s));
        ASSERT_TRUE(pages.shell().destroy("C"));
        auto failed = pages.in_page("B", R"(async () => {
            const answer = await window.__pending
            return { status: answer.status, uncertain: String(answer.uncertain) }
        })");
        ASSERT_TRUE(failed) << failed.error();
        EXPECT_EQ(*failed, (std::map<std::string, std::string>{{"status", "failed"},
                                                               {"uncertain", "false"}}));
        auto tables = pages.transfers()->lock();
        EXPECT_FALSE(tables->registrations.contains("C"));
    }
}
