// The linked window group commands over open windows and real files: the built-in groups, custom
// numbers, the checks of required texts, the last group kept, a deletion unlinking the cached
// shells of its workspace only, the events each window receives, and a deletion whose shells'
// file cannot be written still telling every window.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "infra/persistence/dtos/window_shell_layout_file.hpp"
#include "linked_desk_calls.hpp"

namespace ozmira_desktop_test {
namespace {

namespace pdtos = ozmira_halvo::infra::persistence::dtos;
using Ids = std::vector<std::string>;
using Kinds = std::vector<std::string>;

// Checks the group commands from three sides: the answer of the call, the events handed to the
// windows and the files on disk. The list answers a change at once while its file follows after
// the write delay, so tests settle before reading it; the shells' file is read straight after the
// deletion that rewrites it. The helper below gives an empty optional both when the read fails and
// when it finds no file, so callers assert on it first.
std::optional<pdtos::LinkedWindowStateFile> desk_linked_file(const LinkedDesk& desk,
                                                             const std::string& id) {
    auto read = ozmira_halvo::infra::persistence::load_json_or_backup<pdtos::LinkedWindowStateFile>(
        desk.linked_file(id));
    return read ? *read : std::nullopt;
}

// Everything but the group is fixed, so comparing whole snapshots shows that a deletion changed
// the link and nothing else.
wd::WindowShellSnapshotDto shell_in(std::optional<std::string> group) {
    return {.active_menu = "orders",
            .collapsed = false,
            .show_sidebar = true,
            .linked_group_id = std::move(group)};
}

TEST(LinkedGroupCommands, TheBuiltInGroupsStandInUntilTheListChanges) {
    LinkedDesk desk;
    DeskCalls call{desk};
    // Nothing has been stored on this fresh desk, so the three groups come from the built-in list.
    EXPECT_EQ(group_ids(call.list()), (Ids{"group-a", "group-b", "group-c"}));
    EXPECT_EQ(call.list().groups[1],
              (wd::LinkedWindowGroupMetadataDto{"group-b", "Group B",
                                                "var(--app-window-link-group-b-color)"}));
    EXPECT_FALSE(call.has_record("Classic")) << "listing creates no record";

    // Relabelling a built-in group keeps the other two in their places.
    auto relabelled = call.update("group-a", "Rates", "#123456");
    ASSERT_TRUE(relabelled);
    EXPECT_EQ(*relabelled, (wd::LinkedWindowGroupMetadataDto{"group-a", "Rates", "#123456"}));
    const auto list = call.list();
    EXPECT_EQ(group_ids(list), (Ids{"group-a", "group-b", "group-c"}));
    EXPECT_EQ(list.groups[2].label, "Group C");
    call.settle();
    const auto file = desk_linked_file(desk, "Classic");
    ASSERT_TRUE(file);
    // One group was changed, yet all three are stored: the first change turns the built-in list
    // into the workspace's own.
    EXPECT_EQ(file->link_groups.size(), 3u);
    EXPECT_EQ(file->link_groups[0].label, "Rates");
}

TEST(LinkedGroupCommands, CreatedGroups) {
    LinkedDesk desk;
    DeskCalls call{desk};
    // The cases share one desk, so their order decides the numbers, which start at 4 after the
    // three built-in groups. Labels and colours are trimmed, a missing or blank colour becomes
    // #38bdf8, and the label Options used twice gives two groups.
    const struct {
        std::string label;
        std::optional<std::string> color;
        wd::LinkedWindowGroupMetadataDto created;
    } cases[] = {
        {"  Futures ", std::nullopt, {"group-custom-4", "Futures", "#38bdf8"}},
        {"Options", "   ", {"group-custom-5", "Options", "#38bdf8"}},
        {"Options", " #dc2626 ", {"group-custom-6", "Options", "#dc2626"}},
        {"Var",
         "var(--app-window-link-group-a-color)",
         {"group-custom-7", "Var", "var(--app-window-link-group-a-color)"}},
    };
    for (const auto& c : cases) {
        auto created = call.create(c.label, c.color);
        ASSERT_TRUE(created) << c.label;
        EXPECT_EQ(*created, c.created);
    }
    EXPECT_EQ(group_ids(call.list()), (Ids{"group-a", "group-b", "group-c", "group-custom-4",
                                           "group-custom-5", "group-custom-6", "group-custom-7"}));
    // The highest number deleted is not given out again.
    ASSERT_TRUE(call.remove("group-custom-7"));
    // The highest number still in the list is 6, which would give 7; the answer 8 shows that the
    // workspace's counter decides and that a deletion does not turn it back.
    EXPECT_EQ(call.create("Next")->group_id, "group-custom-8");

    // Each window heard each change once, the list whole.
    for (const char* label : {"main", "chart", "orders"}) {
        auto kinds = desk.kinds(label);
        EXPECT_EQ(kinds.size(), 7u) << label;  // five creates, one delete's two events
        EXPECT_EQ(kinds.back(), "linked-window-groups-changed") << label;
    }
    // Matches the raw event text, so it depends on groupId being written directly before label.
    EXPECT_NE(desk.last_event("chart").find(R"({"groupId":"group-custom-8","label":"Next",)"),
              std::string::npos)
        << desk.last_event("chart");

    // One write of the burst, with the workspace's own counter.
    call.settle();
    const auto file = desk_linked_file(desk, "Classic");
    ASSERT_TRUE(file);
    EXPECT_EQ(file->link_groups.back().group_id, "group-custom-8");
    // The counter holds the next number to give out, one past the 8 just used.
    EXPECT_EQ(file->next_custom_group_seq, 9u);
}

TEST(LinkedGroupCommands, TheNextNumberFollowsTheHighestStoredOne) {
    LinkedDesk desk;
    DeskCalls call{desk};
    // Writes the state directly, to store ids that the create command would not produce. The write
    // guard is released when the coroutine ends, before create needs the same state.
    desk.run_void([&]() -> boost::asio::awaitable<void> {
        auto workspaces = co_await desk.linked->workspaces().write();
        auto& record = (*workspaces)["Classic"];
        // The ids count as 9, 12 (the plus sign is accepted) and no number at all. The highest is
        // 12, so the next is 13, although the stored sequence below says 5.
        record.groups = {{"group-custom-9", "Nine", "#fff"},
                         {"group-custom-+12", "Twelve", "#fff"},
                         {"group-custom-x", "Not a number", "#fff"}};
        record.sequence = 5;
    });
    EXPECT_EQ(call.create("Next")->group_id, "group-custom-13");
}

TEST(LinkedGroupCommands, RefusedRequests) {
    // Each lambda maps its success value away, so commands with different answers fit one function
    // type. A blank required text gives WN0001 and an unknown id WN0002; ids are compared with
    // their case.
    const struct {
        const char* name;
        std::function<DeskResult<void>(DeskCalls&)> call;
        const char* code;
        const char* message;
    } cases[] = {
        {"create, blank label", [](DeskCalls& c) { return c.create(" \t").map([](auto&&) {}); },
         "WN0001", "Linked group label is required"},
        {"update, both blank: the id first",
         [](DeskCalls& c) { return c.update(" ", "").map([](auto&&) {}); }, "WN0001",
         "Linked group id is required"},
        {"update, blank label",
         [](DeskCalls& c) { return c.update("group-a", " ").map([](auto&&) {}); }, "WN0001",
         "Linked group label is required"},
        {"update, the id in upper case",
         [](DeskCalls& c) { return c.update("GROUP-A", "Rates").map([](auto&&) {}); }, "WN0002",
         "Linked group was not found"},
        {"delete, blank id", [](DeskCalls& c) { return c.remove(""); }, "WN0001",
         "Linked group id is required"},
        {"delete, unknown id", [](DeskCalls& c) { return c.remove("group-x"); }, "WN0002",
         "Linked group was not found"},
    };
    for (const auto& c : cases) {
        // A new desk for each case, so an event or a file found below can come from that case
        // alone.
        LinkedDesk desk;
        DeskCalls call{desk};
        auto refused = c.call(call);
        ASSERT_FALSE(refused) << c.name;
        EXPECT_EQ(refused.error().error_code, c.code) << c.name;
        EXPECT_EQ(refused.error().error_msg, c.message) << c.name;
        EXPECT_EQ(refused.error().error_key, std::nullopt) << c.name;
        // Without this wait a missing file could just mean that a write was still pending.
        call.settle();
        EXPECT_EQ(desk.kinds("main"), Kinds{}) << c.name << ": nobody is told";
        EXPECT_FALSE(std::filesystem::exists(desk.linked_file("Classic"))) << c.name;
    }
    // An id with blanks around it is the id.
    LinkedDesk desk;
    DeskCalls call{desk};
    EXPECT_TRUE(call.update("  group-b ", "Rates"));
}

TEST(LinkedGroupCommands, TheLastGroupStays) {
    LinkedDesk desk;
    DeskCalls call{desk};
    // Two of the three built-in groups go, which leaves group-b alone.
    ASSERT_TRUE(call.remove("group-a"));
    ASSERT_TRUE(call.remove("group-c"));
    // The unknown group-x is refused with WN0003 and not with WN0002, so the count of groups is
    // checked before the id is looked up.
    for (const char* id : {"group-b", "group-x"}) {
        auto refused = call.remove(id);
        ASSERT_FALSE(refused) << id;
        EXPECT_EQ(refused.error().error_code, "WN0003") << id;
        EXPECT_EQ(refused.error().error_msg, "At least one linked group is required") << id;
    }
    EXPECT_EQ(group_ids(call.list()), Ids{"group-b"});
}

TEST(LinkedGroupCommands, ADeletionUnlinksTheShellsOfItsWorkspaceAndTellsEveryWindowOnce) {
    LinkedDesk desk;
    DeskCalls call{desk};
    // The two windows follow different groups, so chart shows that a deletion leaves other links
    // alone.
    call.put_shell("main", "Classic", shell_in("group-b"));
    call.put_shell("chart", "Classic", shell_in("group-a"));
    desk.run_void([&]() -> boost::asio::awaitable<void> {
        // Uses the same window label and group as in Classic, so the workspace is all that tells
        // the two shells apart.
        auto cache = co_await desk.shells->cache().write();
        (*cache)["Other"]["main"] = shell_in("group-b");
    });
    ASSERT_TRUE(call.join("group-b", "main"));
    // Gives group-b a stored selection, so that its absence from the file at the end means
    // something.
    ASSERT_TRUE(call.patch("group-b", "main", {PatchText::set("ES"), {}}));

    ASSERT_TRUE(call.remove("group-b"));
    for (const char* label : {"main", "chart", "orders"}) {
        auto kinds = desk.kinds(label);
        // Guards the step back by two from the end. Just the last two events are compared, because
        // the join and the patch may have delivered others before.
        ASSERT_GE(kinds.size(), 2u) << label;
        EXPECT_EQ(Kinds(kinds.end() - 2, kinds.end()),
                  (Kinds{"linked-window-group-deleted", "linked-window-groups-changed"}))
            << label;
    }
    EXPECT_EQ(call.shell("main"), shell_in(std::nullopt));
    EXPECT_EQ(call.shell("chart"), shell_in("group-a"));
    const auto other = desk.run<std::optional<wd::WindowShellSnapshotDto>>(
        [&]() -> boost::asio::awaitable<std::optional<wd::WindowShellSnapshotDto>> {
            auto cache = co_await desk.shells->cache().read();
            co_return cache->at("Other").at("main");
        });
    EXPECT_EQ(other, shell_in("group-b")) << "another workspace's shells are its own";
    // Read without settling: the deletion has written this file by the time it returns.
    const auto shells = ozmira_halvo::infra::persistence::load_json_or_backup<
        pdtos::AllWindowsWindowShellLayoutFile>(desk.shell_file("Classic"));
    // Two checks in one: the load did not fail, and it found a file.
    ASSERT_TRUE(shells && *shells);
    EXPECT_EQ((*shells)->window_shell_layouts.at("main").snapshot.linked_group_id, std::nullopt);

    // The group's selection went with it: a new group of that name would start afresh.
    call.settle();
    const auto file = desk_linked_file(desk, "Classic");
    ASSERT_TRUE(file);
    EXPECT_FALSE(file->groups.contains("group-b"));

    // No shell followed group-c: the shells' file is not written again.
    std::filesystem::remove(desk.shell_file("Classic"));
    // The removed file serves as a marker, since any rewrite would bring it back. Groups a and c
    // are left at this point, so the rule about the last group does not refuse the deletion.
    ASSERT_TRUE(call.remove("group-c"));
    EXPECT_FALSE(std::filesystem::exists(desk.shell_file("Classic")));
}

TEST(LinkedGroupCommands, AShellsFileThatCannotBeWrittenStillTellsEveryWindow) {
    LinkedDesk desk;
    DeskCalls call{desk};
    // This fills the cache and must not have created the file yet, or the folder could not be made
    // at that path.
    call.put_shell("main", "Classic", shell_in("group-a"));
    // A folder where the file belongs: the replacement of the file fails, also for root.
    std::filesystem::create_directories(desk.shell_file("Classic") / "in-the-way");

    auto refused = call.remove("group-a");
    ASSERT_FALSE(refused);
    // The caller gets the persistence error although the group is gone: the deletion is not rolled
    // back, as the events and the list below show.
    EXPECT_TRUE(refused.error().error_code.starts_with("PV")) << refused.error().error_code;
    for (const char* label : {"main", "chart", "orders"})
        EXPECT_EQ(desk.kinds(label),
                  (Kinds{"linked-window-group-deleted", "linked-window-groups-changed"}))
            << label;
    EXPECT_EQ(group_ids(call.list()), (Ids{"group-b", "group-c"}));
    call.settle();
    // The blocked path is that of the shells' file alone, so the delayed write of the linked
    // window file beside it still goes through.
    const auto file = desk_linked_file(desk, "Classic");
    ASSERT_TRUE(file) << "the group is deleted on disk too";
    EXPECT_EQ(file->link_groups.size(), 2u);
}

}  // namespace
}  // namespace ozmira_desktop_test
