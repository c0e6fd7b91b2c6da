// The shared selection of a linked window group through its commands, over open windows and real
// files: what a group reads before any change, patches and their versions, who is told, leaving,
// and one write 150 ms after a burst (virtual time).
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "linked_desk_calls.hpp"

namespace ozmira_desktop_test {
namespace {

namespace pdtos = ozmira_halvo::infra::persistence::dtos;
using namespace std::chrono_literals;
using Kinds = std::vector<std::string>;

// The account member is left default-constructed, which an update takes as not sent: the stored
// account stays. That differs from PatchText::clear(), which removes the value.
wd::LinkedWindowStatePatchDto patch_instrument(std::string text) {
    return {PatchText::set(std::move(text)), {}};
}
// Takes the whole member rather than a text, so the caller picks how it is set. The instrument is
// left unsent, so these steps cannot disturb it.
wd::LinkedWindowStatePatchDto patch_account(PatchText member) {
    return {{}, std::move(member)};
}

TEST(LinkedStateCommands, AGroupNeverWritten) {
    LinkedDesk desk;
    DeskCalls call{desk};
    auto fresh = call.get(" group-b ");
    ASSERT_TRUE(fresh);
    // The members are group id, version, instrument, account and the label of the last writer.
    // Version 0 with three empty members stands for a group without state, and the blanks around
    // the asked id are gone from the answer.
    EXPECT_EQ(*fresh, (wd::LinkedWindowStateSnapshotDto{"group-b", 0, std::nullopt, std::nullopt,
                                                        std::nullopt}));
    EXPECT_FALSE(call.has_record("Classic")) << "reading creates no record";

    // The calls answer different types, so each result is mapped to void, which lets one table
    // hold them all. The error code and message pass through that mapping unchanged and are what
    // the loop compares.
    const struct {
        const char* name;
        std::function<DeskResult<void>(DeskCalls&)> call;
        const char* code;
        const char* message;
    } refused[] = {
        {"get, unknown group", [](DeskCalls& c) { return c.get("group-x").map([](auto&&) {}); },
         "WN0002", "Linked group was not found"},
        {"get, blank group", [](DeskCalls& c) { return c.get(" ").map([](auto&&) {}); }, "WN0001",
         "Linked group id is required"},
        {"join, unknown group",
         [](DeskCalls& c) { return c.join("group-x", "main").map([](auto&&) {}); }, "WN0002",
         "Linked group was not found"},
        {"join, blank window",
         [](DeskCalls& c) { return c.join("group-a", "  ").map([](auto&&) {}); }, "WN0001",
         "Window label is required"},
        {"join, both blank: the group first",
         [](DeskCalls& c) { return c.join("", "").map([](auto&&) {}); }, "WN0001",
         "Linked group id is required"},
        {"leave, blank window", [](DeskCalls& c) { return c.leave("group-a", ""); }, "WN0001",
         "Window label is required"},
        {"update, unknown group",
         [](DeskCalls& c) {
             // The patch itself would be accepted, so the refusal can come from the group id
             // alone.
             return c.patch("group-x", "main", patch_instrument("ES")).map([](auto&&) {});
         },
         "WN0002", "Linked group was not found"},
        {"update, blank window",
         [](DeskCalls& c) {
             return c.patch("group-a", "", patch_instrument("ES")).map([](auto&&) {});
         },
         "WN0001", "Window label is required"},
    };
    for (const auto& c : refused) {
        auto answer = c.call(call);
        ASSERT_FALSE(answer) << c.name;
        EXPECT_EQ(answer.error().error_code, c.code) << c.name;
        EXPECT_EQ(answer.error().error_msg, c.message) << c.name;
    }
}

// The steps share one desk and must run in this order, since each answer builds on the state
// before it. The version moves 0, 1, 1, 2, 2, 3, 4: it rises when a stored value really changes,
// not once per call.
TEST(LinkedStateCommands, PatchesAndTheirVersions) {
    LinkedDesk desk;
    DeskCalls call{desk};
    const struct {
        const char* name;
        wd::LinkedWindowStatePatchDto patch;
        wd::LinkedWindowStateSnapshotDto answer;
    } steps[] = {
        {"nothing on a group without state", {}, {"group-a", 0, {}, {}, {}}},
        {"an instrument, trimmed", patch_instrument("  ESZ5 "), {"group-a", 1, "ESZ5", {}, "main"}},
        {"the same again", patch_instrument("ESZ5"), {"group-a", 1, "ESZ5", {}, "main"}},
        {"only the account",
         patch_account(PatchText::set("ACC-1")),
         {"group-a", 2, "ESZ5", "ACC-1", "main"}},
        {"no account member", patch_instrument("ESZ5"), {"group-a", 2, "ESZ5", "ACC-1", "main"}},
        {"a blank account clears it",
         patch_account(PatchText::set("   ")),
         {"group-a", 3, "ESZ5", {}, "main"}},
        {"null clears the instrument", {PatchText::clear(), {}}, {"group-a", 4, {}, {}, "main"}},
    };
    for (const auto& step : steps) {
        // The label is sent with blanks around it, while the answers carry "main" trimmed.
        auto answer = call.patch("group-a", " main ", step.patch);
        // An assertion rather than an expectation: a failed step would leave the later ones
        // comparing against the wrong starting state.
        ASSERT_TRUE(answer) << step.name;
        EXPECT_EQ(*answer, step.answer) << step.name;
    }
    EXPECT_EQ(call.get("group-a")->version, 4u);
}

TEST(LinkedStateCommands, OnlyTheGroupsOpenMembersAreToldOfAChange) {
    LinkedDesk desk({"main", "chart", "orders", "depth"});
    DeskCalls call{desk};
    ASSERT_TRUE(call.join("group-a", "chart"));
    // If the second join added another membership, the patch below would reach chart twice and its
    // list of kinds would hold two entries.
    ASSERT_TRUE(call.join("group-a", "chart")) << "a member joins once";
    ASSERT_TRUE(call.join("group-a", "depth"));
    ASSERT_TRUE(call.join("group-b", "orders"));
    // The window is destroyed without leaving the group first, so the patch has to succeed
    // although one of the windows that joined is no longer open.
    ASSERT_TRUE(desk.test.shell->destroy("depth"));

    ASSERT_TRUE(call.patch("group-a", "main", patch_instrument("NQ")));
    EXPECT_EQ(desk.kinds("chart"), Kinds{"linked-window-state-updated"});
    EXPECT_EQ(desk.kinds("main"), Kinds{}) << "the writer need not be a member";
    EXPECT_EQ(desk.kinds("orders"), Kinds{}) << "another group's member";
    // The fragment stops after the instrument, so the test fixes the group, the version and the
    // new value but not the members that follow them.
    EXPECT_NE(desk.last_event("chart").find(
                  R"("state":{"groupId":"group-a","version":1,"selectedInstrument":"NQ",)"),
              std::string::npos)
        << desk.last_event("chart");

    // An unchanged selection tells nobody and writes nothing.
    call.settle();
    // The first settle lets the write pending from the NQ change finish. Removing the file after
    // that makes its absence below meaningful; removed earlier, it would be put back by that
    // pending write.
    std::filesystem::remove(desk.linked_file("Classic"));
    ASSERT_TRUE(call.patch("group-a", "main", patch_instrument("NQ")));
    call.settle();
    EXPECT_EQ(desk.kinds("chart").size(), 1u);
    EXPECT_FALSE(std::filesystem::exists(desk.linked_file("Classic")));

    // Leaving: twice, an unknown group, a window that never joined; none is told any more.
    for (auto [group, window] : {std::pair{"group-a", "chart"}, std::pair{"group-a", "chart"},
                                 std::pair{"group-x", "chart"}, std::pair{"group-b", "main"}})
        EXPECT_TRUE(call.leave(group, window)) << group << " " << window;
    // ES differs from the stored NQ, so this is a real change that would be announced. Chart's
    // count staying at 1 therefore comes from its leaving, not from an unchanged selection.
    ASSERT_TRUE(call.patch("group-a", "main", patch_instrument("ES")));
    EXPECT_EQ(desk.kinds("chart").size(), 1u);
}

// On the virtual clock the changes fall at 0, 50 and 100 ms and the loop ends at 150 ms. The
// single write is due at 250 ms, counted from the third change.
TEST(LinkedStateCommands, ABurstIsWrittenOnce150msAfterItsLastChange) {
    LinkedDesk desk;
    auto& app = desk.test.app;
    const auto file = desk.linked_file("Classic");
    desk.run_void([&]() -> boost::asio::awaitable<void> {
        for (const char* text : {"ES", "NQ", "CL"}) {
            wd::UpdateLinkedWindowStateReq req{"group-c", "main", patch_instrument(text)};
            auto changed = co_await wa::update_linked_window_state(app, std::move(req));
            EXPECT_TRUE(changed);
            co_await ozmira_shared::async::sleep_for(50ms);
        }
        // 50 ms after the third change; then 149 ms after it: none of the three writes ran.
        EXPECT_FALSE(std::filesystem::exists(file));
        // This reaches 249 ms. Had the earlier changes kept their own delays, writes at 150 and
        // 200 ms would already have made the file.
        co_await ozmira_shared::async::sleep_for(99ms);
        EXPECT_FALSE(std::filesystem::exists(file));
        // Now 251 ms, just past the due time.
        co_await ozmira_shared::async::sleep_for(2ms);
        EXPECT_TRUE(std::filesystem::exists(file));
    });
    auto stored =
        ozmira_halvo::infra::persistence::load_json_or_backup<pdtos::LinkedWindowStateFile>(file);
    ASSERT_TRUE(stored && *stored);
    // The one write carries the last value, yet the version is 3, because versions count changes
    // and not writes.
    EXPECT_EQ((*stored)->groups.at("group-c").selected_instrument, "CL");
    EXPECT_EQ((*stored)->groups.at("group-c").version, 3u);
}

}  // namespace
}  // namespace ozmira_desktop_test
