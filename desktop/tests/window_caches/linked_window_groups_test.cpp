// The operations on one workspace's linked window record: custom group numbers, group changes,
// membership and the patch of a group's shared selection, with the renames and known strategy
// contract keys that a committed contract list leaves behind.
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "cache_app.hpp"
#include "services/window_services/linked_window_state_manager.hpp"

namespace ozmira_halvo::services::window_services {
namespace {

// The ceiling for both the custom group numbers and the versions, which are held at it instead of
// wrapping to 0.
constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

// Label and colour are the same throughout, since the tests using this look at ids alone.
std::vector<LinkedWindowGroupMetadata> groups_with(const std::vector<std::string>& ids) {
    std::vector<LinkedWindowGroupMetadata> groups;
    for (const auto& id : ids) groups.push_back({id, "label", "#fff"});
    return groups;
}

// Keeps the list's order, so the comparisons below check the order of the groups as well as their
// presence.
std::vector<std::string> ids_of(const std::vector<LinkedWindowGroupMetadata>& groups) {
    std::vector<std::string> ids;
    for (const auto& group : groups) ids.push_back(group.group_id);
    return ids;
}

// The next number is one above the highest found after "group-custom-", so 10 and 4 give 11. A
// single plus and leading zeros are accepted. The 4 is what a list without any readable number
// gives, not a lower limit: "group-custom-0" gives 1.
TEST(LinkedWindowGroups, NextCustomGroupNumber) {
    const struct {
        std::vector<std::string> ids;
        std::uint64_t next;
    } cases[] = {
        {{}, 4},
        {{"group-a", "group-b", "group-c"}, 4},
        {{"group-custom-10", "group-custom-4"}, 11},
        {{"group-custom-+7"}, 8},
        {{"group-custom-007"}, 8},
        {{"group-custom-0"}, 1},
        {{"group-custom-x", "group-custom-", "group-custom-+", "group-custom--", "group-custom--3",
          "group-custom-+-3", "group-custom-3a", "group-custom- 3", "Group-Custom-9"},
         4},
        {{"group-custom-18446744073709551616", "group-custom-5"}, 6},  // the overflow is ignored
        {{"group-custom-18446744073709551615"}, kMax},                 // the largest stays
    };
    for (const auto& c : cases) {
        EXPECT_EQ(next_custom_group_seq(groups_with(c.ids)), c.next)
            << ::testing::PrintToString(c.ids);
    }
}

TEST(LinkedWindowGroups, CustomGroupsAreNumberedOnceAndTheBuiltInsStandForAnEmptyList) {
    WorkspaceLinkedState record;
    const auto builtins = linked_group_list(record);
    // ASSERT, because the elements are indexed right after and a shorter list must end the test
    // first.
    ASSERT_EQ(builtins.size(), 3u);
    EXPECT_EQ(builtins[0], (LinkedWindowGroupMetadata{"group-a", "Group A",
                                                      "var(--app-window-link-group-a-color)"}));
    EXPECT_EQ(builtins[2], (LinkedWindowGroupMetadata{"group-c", "Group C",
                                                      "var(--app-window-link-group-c-color)"}));
    EXPECT_TRUE(record.groups.empty()) << "reading keeps the list empty";

    // The first creation puts the built-in groups into the record's list and adds the new one
    // behind them, as the ids compared further down show.
    EXPECT_EQ(create_custom_linked_group(record, "Futures", "#f00").group_id, "group-custom-4");
    EXPECT_EQ(create_custom_linked_group(record, "Futures", "#0f0").group_id, "group-custom-5")
        << "labels need not differ";
    EXPECT_TRUE(remove_linked_group(record, "group-custom-5"));
    EXPECT_EQ(create_custom_linked_group(record, "Options", "#00f").group_id, "group-custom-6")
        << "a deleted group's number is not given out again";
    EXPECT_EQ(ids_of(record.groups),
              (std::vector<std::string>{"group-a", "group-b", "group-c", "group-custom-4",
                                        "group-custom-6"}));

    // A built-in group renamed and deleted like any other; an unknown one changes nothing.
    EXPECT_EQ(update_linked_group_metadata(record, "group-b", "Rates", "#123"),
              (LinkedWindowGroupMetadata{"group-b", "Rates", "#123"}));
    EXPECT_EQ(update_linked_group_metadata(record, "GROUP-B", "x", "y"), std::nullopt)
        << "ids are compared with case";
    EXPECT_FALSE(remove_linked_group(record, "group-x"));
    EXPECT_TRUE(remove_linked_group(record, "group-a"));
    // Once the list has entries the built-in groups no longer stand in for it, so a deleted one
    // stays deleted.
    EXPECT_FALSE(linked_group_exists(record, "group-a"));

    // The first change to an empty list starts from the built-in groups.
    WorkspaceLinkedState fresh;
    // Removal succeeds on a list that is still empty because the three built-ins are written into
    // it first. Otherwise group-c would not be found, and the other two would not remain.
    EXPECT_TRUE(remove_linked_group(fresh, "group-c"));
    EXPECT_EQ(ids_of(fresh.groups), (std::vector<std::string>{"group-a", "group-b"}));
}

TEST(LinkedWindowGroups, InstallingForgetsMembersAndRenames) {
    WorkspaceLinkedState record;
    (void)join_linked_group_body(record, "group-a", "main");
    record.strategy_key_aliases = {{"A", "B"}};
    // Set above what the list installed below would give: its highest id is 5, which asks for 6,
    // and the larger 9 has to win.
    record.sequence = 9;
    // Replaces the group states as a whole. Members and renames belong to the state before the
    // load and go with it.
    install_linked_group_states(record, {{"group-b", {"group-b", 3, "ES", std::nullopt, "main"}}});
    EXPECT_TRUE(record.members.empty());
    EXPECT_TRUE(record.strategy_key_aliases.empty());
    EXPECT_EQ(record.group_states.size(), 1u);
    install_linked_group_list(record, groups_with({"group-b", "group-custom-5"}));
    EXPECT_EQ(ids_of(record.groups), (std::vector<std::string>{"group-b", "group-custom-5"}));
    EXPECT_EQ(record.sequence, 9u) << "the sequence never decreases";

    WorkspaceLinkedState empty;
    // An empty stored list is installed as the three built-in groups, so the record then holds
    // them itself, with 4 as the next number.
    install_linked_group_list(empty, std::vector<LinkedWindowGroupMetadata>{});
    EXPECT_EQ(ids_of(empty.groups), (std::vector<std::string>{"group-a", "group-b", "group-c"}));
    EXPECT_EQ(empty.sequence, 4u);
}

TEST(LinkedWindowGroups, Membership) {
    WorkspaceLinkedState record;
    // Joining an unknown group is refused before anything is stored, so no empty member set is
    // left under its id.
    EXPECT_EQ(join_linked_group_body(record, "group-x", "main"), std::nullopt);
    EXPECT_TRUE(record.members.empty());
    const auto joined = join_linked_group_body(record, "group-a", "main");
    ASSERT_TRUE(joined);
    // A group that nobody has patched reports version 0 and no selection, so a joining window gets
    // a complete snapshot either way.
    EXPECT_EQ(*joined, (LinkedWindowStateSnapshotDto{"group-a", 0, std::nullopt, std::nullopt,
                                                     std::nullopt}));
    (void)join_linked_group_body(record, "group-a", "main");
    (void)join_linked_group_body(record, "group-a", "chart");
    (void)join_linked_group_body(record, "group-b", "chart");
    EXPECT_EQ(record.members.at("group-a"), (std::set<std::string>{"chart", "main"}));
    EXPECT_EQ(record.members.at("group-b"), (std::set<std::string>{"chart"}))
        << "a window may be in several groups";
    // Leaving without having joined, or leaving an unknown group, does nothing; the two calls must
    // not disturb the sets checked above.
    leave_linked_group_body(record, "group-a", "never-joined");
    leave_linked_group_body(record, "group-x", "main");
    leave_linked_group_body(record, "group-b", "chart");
    EXPECT_FALSE(record.members.contains("group-b")) << "the last member takes the set along";
    // Deleting a group takes its members along, though "chart" and "main" never left it.
    EXPECT_TRUE(remove_linked_group(record, "group-a"));
    EXPECT_TRUE(record.members.empty());
}

using Member = ozmira_desktop_test::PatchMember;
using ozmira_desktop_test::patch_text;
// An absent member leaves its field as it was, and a null one clears it. A text sets the field
// after trimming, and clears it if nothing remains.
const Member kAbsent = Member::absent();
const Member kNull = Member::clear();

// One patch and the full state expected after it. The version is the total reached, not the
// increase, so a step inserted into a table shifts the numbers of those after it.
struct PatchStep {
    const char* name;
    Member instrument;
    Member account;
    // Expected afterwards.
    bool changed;
    std::uint64_t version;
    std::optional<std::string> instrument_after;
    std::optional<std::string> account_after;
    std::optional<std::string> author;
};

// Runs `steps` from "w1" on group-a of `record`, checking each.
void run_steps(WorkspaceLinkedState& record, const std::vector<PatchStep>& steps) {
    // The steps share one record, and each starts from the state the one before left behind.
    for (const auto& step : steps) {
        const auto outcome = apply_linked_window_patch(
            record, "group-a", "w1", LinkedWindowStatePatchDto{step.instrument, step.account});
        // A failure here returns from this helper only; the calling test carries on with its next
        // statement.
        ASSERT_TRUE(outcome) << step.name;
        EXPECT_EQ(outcome->changed, step.changed) << step.name;
        // Compares the whole snapshot, so a field the patch should have left alone is checked too.
        EXPECT_EQ(outcome->snapshot,
                  (LinkedWindowStateSnapshotDto{"group-a", step.version, step.instrument_after,
                                                step.account_after, step.author}))
            << step.name;
    }
}

TEST(LinkedWindowGroups, PatchesOfTheSharedSelection) {
    const std::optional<std::string> none;
    const std::optional<std::string> w1 = "w1";
    WorkspaceLinkedState record;
    // A patch that changes something raises the version by one, however many fields it touches:
    // "CL" and "A" together go from 5 to 6. Texts are compared after trimming and with case, so
    // "ESZ5" again keeps version 1 while "esz5" makes it 2.
    run_steps(
        record,
        {
            {"empty patch", kAbsent, kAbsent, false, 0, none, none, none},
            {"instrument trimmed", patch_text("  ESZ5 "), kAbsent, true, 1, "ESZ5", none, w1},
            {"same again", patch_text("ESZ5"), kAbsent, false, 1, "ESZ5", none, w1},
            {"other letter case", patch_text("esz5"), kAbsent, true, 2, "esz5", none, w1},
            {"account trimmed", kAbsent, patch_text(" ACC-1\t"), true, 3, "esz5", "ACC-1", w1},
            {"blank account clears", kAbsent, patch_text("  "), true, 4, "esz5", none, w1},
            {"null instrument clears", kNull, kAbsent, true, 5, none, none, w1},
            {"both at once, one version", patch_text("CL"), patch_text("A"), true, 6, "CL", "A",
             w1},
            {"blank instrument clears", patch_text(" "), kNull, true, 7, none, none, w1},
        });
    // An unknown group gives no outcome at all, unlike a patch without effect, which gives one
    // with `changed` false.
    EXPECT_EQ(apply_linked_window_patch(record, "group-x", "w1", {patch_text("ES"), kAbsent}),
              std::nullopt);
    EXPECT_EQ(apply_linked_window_patch(record, "Group-A", "w1", {patch_text("ES"), kAbsent}),
              std::nullopt);
}

TEST(LinkedWindowGroups, PatchesFollowRenamesAndDropUnknownContracts) {
    const std::optional<std::string> none;
    const std::optional<std::string> w1 = "w1";
    {
        WorkspaceLinkedState record;
        // "a" matches A without regard to case and is followed through B to C. The result is not
        // the contract the window sent, so no author is recorded.
        record.strategy_key_aliases = {{"A", "B"}, {"B", "C"}};
        run_steps(record, {{"a chain", patch_text("a"), kAbsent, true, 1, "C", none, none}});
    }
    {
        WorkspaceLinkedState record;
        // Following the renames has to end although they lead back to the start. The result is A,
        // just what was sent, so the window stays the author.
        record.strategy_key_aliases = {{"A", "B"}, {"B", "A"}};
        run_steps(record, {{"a cycle", patch_text("A"), kAbsent, true, 1, "A", none, w1}});
    }
    {
        WorkspaceLinkedState record;
        // Without regard to case this rename points to itself. The new spelling is stored, and
        // since nothing but case differs, the window is still named as author.
        record.strategy_key_aliases = {{"ES", "es"}};
        run_steps(record, {{"renamed in letter case only", patch_text("ES"), kAbsent, true, 1, "es",
                            none, w1}});
    }
    {
        WorkspaceLinkedState record;
        run_steps(record, {{"any contract before the keys are known", patch_text("STRATEGY\\Y\\1"),
                            kAbsent, true, 1, "STRATEGY\\Y\\1", none, w1}});
        // Until this set exists no key is checked, so the step above could store a contract that
        // is not in it. From here on the unknown one is dropped.
        record.known_strategy_keys = std::set<std::string>{"STRATEGY\\X\\1"};
        // A known key matches without regard to case but is stored as sent. An unknown one acts as
        // a clear without an author, so repeating it changes nothing and the version stays 3.
        // "STRATEGYX" has no backslash after the prefix and is not checked as a contract.
        run_steps(record, {
                              {"known, other case", patch_text("strategy\\x\\1"), kAbsent, true, 2,
                               "strategy\\x\\1", none, w1},
                              {"unknown drops the instrument", patch_text("STRATEGY\\Y\\1"),
                               kAbsent, true, 3, none, none, none},
                              {"unknown again: nothing changes", patch_text("STRATEGY\\Y\\1"),
                               kAbsent, false, 3, none, none, none},
                              {"no contract key is checked", patch_text("STRATEGYX"), kAbsent, true,
                               4, "STRATEGYX", none, w1},
                          });
    }
}

TEST(LinkedWindowGroups, TheVersionStopsAtItsLargestValue) {
    WorkspaceLinkedState record;
    // Starts one below the ceiling, so the first step reaches it and the second would pass it.
    record.group_states["group-a"] = {"group-a", kMax - 1, std::nullopt, std::nullopt,
                                      std::nullopt};
    // The second step changes the instrument and reports `changed`, yet its version equals the one
    // before. At the ceiling, the version alone no longer tells that something changed.
    run_steps(
        record,
        {
            {"to the largest", patch_text("ES"), kAbsent, true, kMax, "ES", std::nullopt, "w1"},
            {"held there", patch_text("NQ"), kAbsent, true, kMax, "NQ", std::nullopt, "w1"},
        });
}

TEST(LinkedWindowGroups, APatchNamesTheGroupsMembers) {
    WorkspaceLinkedState record;
    (void)join_linked_group_body(record, "group-a", "main");
    (void)join_linked_group_body(record, "group-a", "chart");
    (void)join_linked_group_body(record, "group-b", "other");
    const auto outcome =
        apply_linked_window_patch(record, "group-a", "main", {patch_text("ES"), kAbsent});
    ASSERT_TRUE(outcome);
    // The sender is among the members named, and "other", which is only in group-b, is not. The
    // order is the member set's, not that of joining.
    EXPECT_EQ(outcome->members, (std::vector<std::string>{"chart", "main"}));
    // Patching needs no membership: the patch of group-c takes effect with nobody in it and simply
    // names no windows.
    EXPECT_EQ(
        apply_linked_window_patch(record, "group-c", "main", {patch_text("ES"), kAbsent})->members,
        std::vector<std::string>{});
}

TEST(LinkedWindowGroups, RequiredTexts) {
    const struct {
        const char* sent;
        std::optional<std::string> kept;
    } cases[] = {{"group-a", "group-a"},
                 {"  main \n", "main"},
                 {"", std::nullopt},
                 {" \t\xE3\x80\x80", std::nullopt}};
    // The text comes back trimmed, or as an error if nothing remains. The last case shows that
    // trimming goes beyond ASCII white space.
    for (const auto& c : cases) {
        const auto checked = window_api_error(c.sent, "Window label is required");
        if (c.kept) {
            EXPECT_EQ(checked.value(), *c.kept);
            // An accepted text has no error to look at, so the checks below are for the refused
            // ones.
            continue;
        }
        ASSERT_FALSE(checked) << c.sent;
        EXPECT_EQ(checked.error().error_code, "WN0001");
        EXPECT_EQ(checked.error().error_msg, "Window label is required");
        EXPECT_EQ(checked.error().error_key, std::nullopt);
        EXPECT_TRUE(checked.error().error_fields.empty());
    }
}

}  // namespace
}  // namespace ozmira_halvo::services::window_services
