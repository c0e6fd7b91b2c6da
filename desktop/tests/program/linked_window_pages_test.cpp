// Linked windows between two pages of the real front end in headless Chromium (the back end's
// command frame in the test process, paged_windows.hpp): both pages' window shells come up and
// ask for their shell and the group list; a group created in one reaches the other's list; both
// join it; a choice in one reaches the other; its deletion tells both, unlinks both windows'
// shells, and the workspace's linked window file has the group gone 150 ms later.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include "infra/persistence/dtos/linked_window_state_file.hpp"
#include "infra/persistence/persistence.hpp"
#include "paged_windows.hpp"

using namespace ozmira_desktop_test;
using namespace std::chrono_literals;

namespace {

// Records every linked window event the page receives in `window.__linked`, as "kind detail".
constexpr const char* kListenLinked = R"(async (shell) => {
    window.__linked = []
    shell.listen('frontend:linked-window-state', (message) => {
        const event = message.payload
        const detail = event.kind === 'linked-window-groups-changed'
            ? event.groups.groups.map((group) => group.label).join('|')
            : event.kind === 'linked-window-group-deleted'
            ? event.group_id
            : event.state.groupId + ' ' + event.state.version + ' ' + event.state.selectedInstrument
        window.__linked.push(event.kind + ' ' + detail)
    })
    const shellReady = document.querySelector('[data-test="window-shell"]')?.dataset.ready
    return { shell: String(shellReady) }
})";

constexpr const char* kReadLinked = R"(async () => ({ linked: window.__linked.join('; ') }))";

}  // namespace

TEST(LinkedWindowPages, AGroupIsSharedBetweenTwoPagesUntilItIsDeleted) {
    OZMIRA_REQUIRE_FRONT_END_AND_CHROMIUM(browser);
    PagedWindows pages({"A", "B"});
    ASSERT_EQ(pages.failure(), "");

    for (const char* label : {"A", "B"}) {
        // The window shell is restored once its shell state and the group list were answered.
        ASSERT_TRUE(eventually(
            [&] {
                auto ready = pages.in_page(label, R"(async () => ({
                    ready: String(document.querySelector('[data-test="window-shell"]')
                        ?.dataset.ready),
                    control: String(!!document.querySelector('[data-test="link-group-control"]')),
                }))");
                return ready && (*ready)["ready"] == "true" && (*ready)["control"] == "true";
            },
            60s))
            << label;
        auto listening = pages.in_page(label, kListenLinked);
        ASSERT_TRUE(listening) << listening.error();
    }
    const auto linked_of = [&](const std::string& label) {
        auto seen = pages.in_page(label, kReadLinked);
        return seen ? (*seen)["linked"] : "(" + seen.error() + ")";
    };

    auto created = pages.in_page("A", R"(async (shell, transfer, invoke) => {
        const group = await invoke('create_linked_window_group',
                                   { req: { label: '  Spreads ', color: null } })
        return { id: group.groupId, label: group.label, color: group.color }
    })");
    ASSERT_TRUE(created) << created.error();
    EXPECT_EQ(*created, (std::map<std::string, std::string>{
                            {"id", "group-custom-4"}, {"label", "Spreads"}, {"color", "#38bdf8"}}));
    ASSERT_TRUE(eventually([&] { return !linked_of("B").empty(); }, 30s));
    EXPECT_EQ(linked_of("B"), "linked-window-groups-changed Group A|Group B|Group C|Spreads");

    for (const char* label : {"A", "B"}) {
        auto joined = pages.in_page(label, std::string(R"(async (shell, transfer, invoke) => {
            const state = await invoke('join_linked_window_state_group',
                { req: { groupId: 'group-custom-4', windowLabel: ')") +
                                               label + R"(' } })
            await invoke('update_window_shell_state', { req: { windowLabel: ')" +
                                               label +
                                               R"(', workspaceId: 'Classic', snapshot: {
                activeMenu: null, collapsed: true, showSidebar: false,
                linkedGroupId: 'group-custom-4' } } })
            return { version: String(state.version) }
        })");
        ASSERT_TRUE(joined) << joined.error();
        EXPECT_EQ((*joined)["version"], "0") << label;
    }

    auto chosen = pages.in_page("A", R"(async (shell, transfer, invoke) => {
        const state = await invoke('update_linked_window_state', { req: {
            groupId: 'group-custom-4', windowLabel: 'A', patch: { selectedInstrument: ' ESZ5 ' } } })
        return { version: String(state.version), instrument: state.selectedInstrument }
    })");
    ASSERT_TRUE(chosen) << chosen.error();
    EXPECT_EQ(*chosen,
              (std::map<std::string, std::string>{{"version", "1"}, {"instrument", "ESZ5"}}));
    ASSERT_TRUE(eventually(
        [&] {
            return linked_of("B").find("linked-window-state-updated group-custom-4 1 ESZ5") !=
                   std::string::npos;
        },
        30s))
        << linked_of("B");

    auto deleted = pages.in_page("B", R"(async (shell, transfer, invoke) => {
        await invoke('delete_linked_window_group', { req: { groupId: 'group-custom-4' } })
        const a = await invoke('get_current_window_shell_state', { req: { windowLabel: 'A' } })
        const b = await invoke('get_current_window_shell_state', { req: { windowLabel: 'B' } })
        return { a: String(a.linkedGroupId), b: String(b.linkedGroupId) }
    })");
    ASSERT_TRUE(deleted) << deleted.error();
    EXPECT_EQ(*deleted, (std::map<std::string, std::string>{{"a", "null"}, {"b", "null"}}));
    for (const char* label : {"A", "B"}) {
        ASSERT_TRUE(eventually(
            [&] {
                return linked_of(label).ends_with(
                    "linked-window-group-deleted group-custom-4; "
                    "linked-window-groups-changed Group A|Group B|Group C");
            },
            30s))
            << label << ": " << linked_of(label);
    }
    // Each member was told of the choice once, the writer too (its page drops its own change).
    for (const char* label : {"A", "B"}) {
        const auto seen = linked_of(label);
        const auto first = seen.find("linked-window-state-updated");
        EXPECT_NE(first, std::string::npos) << label;
        EXPECT_EQ(seen.find("linked-window-state-updated", first + 1), std::string::npos) << label;
    }

    // The delayed write: the group gone from the workspace's file.
    const auto file = pages.workspace_folder("Classic") / "linked_window_state.json";
    ASSERT_TRUE(eventually(
        [&] {
            auto read = ozmira_halvo::infra::persistence::load_json_or_backup<
                ozmira_halvo::infra::persistence::dtos::LinkedWindowStateFile>(file);
            return read && *read && (*read)->link_groups.size() == 3 &&
                   !(*read)->groups.contains("group-custom-4");
        },
        30s));
    EXPECT_TRUE(std::filesystem::exists(pages.workspace_folder("Classic") / "window_shell.json"))
        << "the unlinked shells written";
}
