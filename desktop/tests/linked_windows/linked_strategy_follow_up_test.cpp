// The linked window groups following committed strategy contract lists: the revision gate, groups
// kept, cleared and moved by renames, the aliases that let old keys reach the newest one, and the
// whole follow-up over the real linked-window state under its lock.
#include "services/window_services/linked_strategy_follow_up.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ozmira_shared/async/runtime.hpp"
#include "state/general_state/linked_window_state.hpp"

namespace ozmira_halvo::services::window_services {
namespace {

using dtos::events_dtos::StrategyContractRename;
using infra::persistence::dtos::LinkedWindowGroupState;
using state::general_state::WorkspaceLinkedState;

// Starts at version 3 with an account and a window label filled in, so a test can tell one step (3
// to 4), an emptied label and a kept account from an untouched group.
LinkedWindowGroupState selecting(const std::string& group, std::optional<std::string> instrument) {
    return {.group_id = group,
            .version = 3,
            .selected_instrument = std::move(instrument),
            .selected_account = "ACC-1",
            .updated_by_window_label = "chart"};
}

// A record with a group per selection: "g0", "g1", ...
WorkspaceLinkedState record_selecting(const std::vector<std::optional<std::string>>& selections) {
    WorkspaceLinkedState record;
    for (std::size_t i = 0; i < selections.size(); ++i) {
        const auto id = "g" + std::to_string(i);
        // The map key and the group_id inside the state are the same text, so the ids in the
        // reported updates can be matched to the entries here.
        record.group_states[id] = selecting(id, selections[i]);
    }
    return record;
}

std::vector<std::string> changed_groups(const std::vector<LinkedGroupStrategyUpdate>& updates) {
    std::vector<std::string> ids;
    for (const auto& update : updates)
        ids.push_back(update.state.group_id + "=" +
                      update.state.selected_instrument.value_or("<none>"));
    return ids;
}

using Ids = std::vector<std::string>;

// Revision 7 is applied first with an empty list, which clears g0 and leaves 7 as the newest
// revision seen. The loop then offers 7 again and the older 6.
TEST(LinkedStrategyFollowUp, AnOlderOrRepeatedRevisionChangesNothing) {
    auto record = record_selecting({"STRATEGY\\A\\B"});
    EXPECT_EQ(changed_groups(reconcile_linked_strategy_state(record, 7, {}, std::nullopt)),
              Ids{"g0=<none>"});
    const auto after_seven = record;
    for (const std::uint64_t revision : {7, 6}) {
        SCOPED_TRACE(revision);
        // Puts back a strategy key that the next call both renames and leaves out of its list. If
        // the call got past the revision gate, g0 would have to change, either to the new key or
        // to none.
        record.group_states["g0"].selected_instrument = "STRATEGY\\GONE\\1";
        auto expected = after_seven;
        expected.group_states["g0"].selected_instrument = "STRATEGY\\GONE\\1";
        EXPECT_TRUE(reconcile_linked_strategy_state(
                        record, revision, {}, StrategyContractRename{"STRATEGY\\GONE\\1", "X"})
                        .empty());
        // Comparing whole records also shows that the stored revision, the known keys and the
        // aliases were left alone, not just the selection.
        EXPECT_EQ(record, expected);
    }
}

TEST(LinkedStrategyFollowUp, SelectionsAreKeptWhileListedAndClearedWhenGone) {
    auto record = record_selecting({"strategy\\a\\B", "ES", std::nullopt, " STRATEGY\\A\\B"});
    EXPECT_EQ(changed_groups(
                  reconcile_linked_strategy_state(record, 1, {"STRATEGY\\A\\B"}, std::nullopt)),
              Ids{"g3=<none>"})
        << "g0 is listed (in another case); g3 is a strategy key too, but looked up as stored, "
           "untrimmed, it is not listed";

    // Revision 2 no longer lists A\B, so g0 is cleared now. g3 lost its selection at revision 1
    // and is not reported a second time.
    const auto updates =
        reconcile_linked_strategy_state(record, 2, {"STRATEGY\\C\\D"}, std::nullopt);
    EXPECT_EQ(changed_groups(updates), Ids{"g0=<none>"})
        << "the ordinary instrument and the empty selection are never touched";
    // One change takes the version from 3 to 4. The window label is emptied, since the change came
    // from a contract list and not from a window.
    const auto& cleared = record.group_states["g0"];
    EXPECT_EQ(cleared.version, 4u);
    EXPECT_EQ(cleared.updated_by_window_label, std::nullopt);
    EXPECT_EQ(cleared.selected_account, "ACC-1") << "the account stays";
    EXPECT_EQ(record.group_states["g1"].selected_instrument, "ES");
    EXPECT_EQ(record.group_states["g1"].version, 3u);
    // The known keys are replaced by the newest list rather than added to: A\B from revision 1 is
    // gone.
    EXPECT_EQ(record.known_strategy_keys, (std::set<std::string>{"STRATEGY\\C\\D"}));
}

// g0 holds its key in lower case and the rename brings the old key with blanks around it. They
// still match, and the alias is stored trimmed. g1 is listed in the first three revisions, so it
// stays out of the updates until the last step.
TEST(LinkedStrategyFollowUp, RenamesMoveGroupsAndChainsCollapse) {
    auto record = record_selecting({"strategy\\a\\b", "STRATEGY\\X\\1"});
    auto updates = reconcile_linked_strategy_state(
        record, 1, {"STRATEGY\\C\\B", "STRATEGY\\X\\1"},
        StrategyContractRename{" STRATEGY\\A\\B ", "STRATEGY\\C\\B"});
    EXPECT_EQ(changed_groups(updates), Ids{"g0=STRATEGY\\C\\B"});
    EXPECT_EQ(record.group_states["g0"].version, 4u);
    EXPECT_EQ(record.group_states["g0"].updated_by_window_label, std::nullopt);
    EXPECT_EQ(record.strategy_key_aliases,
              (std::map<std::string, std::string>{{"STRATEGY\\A\\B", "STRATEGY\\C\\B"}}));

    // The second rename starts from the key the first one ended at, giving the chain A\B to C\B to
    // D\B.
    updates =
        reconcile_linked_strategy_state(record, 2, {"STRATEGY\\D\\B", "STRATEGY\\X\\1"},
                                        StrategyContractRename{"STRATEGY\\C\\B", "STRATEGY\\D\\B"});
    EXPECT_EQ(changed_groups(updates), Ids{"g0=STRATEGY\\D\\B"});
    // Both old keys point straight at D\B, so a window still holding either one gets to the
    // current key in one lookup, with no walk through C\B.
    EXPECT_EQ(record.strategy_key_aliases,
              (std::map<std::string, std::string>{{"STRATEGY\\A\\B", "STRATEGY\\D\\B"},
                                                  {"STRATEGY\\C\\B", "STRATEGY\\D\\B"}}))
        << "the first alias re-pointed at the newest key";

    // A contract A\B exists again: its alias goes; the other alias's target is still listed.
    (void)reconcile_linked_strategy_state(
        record, 3, {"STRATEGY\\A\\B", "STRATEGY\\D\\B", "STRATEGY\\X\\1"}, std::nullopt);
    EXPECT_EQ(record.strategy_key_aliases,
              (std::map<std::string, std::string>{{"STRATEGY\\C\\B", "STRATEGY\\D\\B"}}));
    // An empty list: every alias goes, every strategy selection is cleared.
    updates = reconcile_linked_strategy_state(record, 4, {}, std::nullopt);
    EXPECT_TRUE(record.strategy_key_aliases.empty());
    // g1 had kept X\1 through every earlier revision; it goes here because the empty list no
    // longer names it.
    EXPECT_EQ(changed_groups(updates), (Ids{"g0=<none>", "g1=<none>"}));
}

// The pairs are two keys that are equal once case is ignored, a blank old key and an empty new
// key. For each of them no group, version or alias may change.
TEST(LinkedStrategyFollowUp, ARenameOfCaseAloneOrWithoutKeysDoesNothing) {
    for (const auto& [old_key, new_key] :
         std::vector<std::pair<std::string, std::string>>{{"strategy\\a\\b", "STRATEGY\\A\\B"},
                                                          {"  ", "STRATEGY\\A\\B"},
                                                          {"STRATEGY\\A\\B", ""}}) {
        SCOPED_TRACE(old_key + " -> " + new_key);
        auto record = record_selecting({"strategy\\a\\b"});
        // Calls the rename step by itself, without a list or a revision, so neither the gate nor
        // the clearing of unlisted keys can affect the result.
        EXPECT_TRUE(apply_strategy_rename_to_linked_groups(record, old_key, new_key).empty());
        EXPECT_TRUE(record.strategy_key_aliases.empty());
        EXPECT_EQ(record.group_states["g0"].version, 3u);
    }
}

TEST(LinkedStrategyFollowUp, OverTheLinkedWindowStateOnlyTheChangedGroupsAreReported) {
    ozmira_shared::async::Runtime runtime{{.worker_threads = 1, .blocking_threads = 1}};
    state::general_state::LinkedWindowState linked;
    auto done =
        runtime.block_on([&]() -> boost::asio::awaitable<std::vector<LinkedGroupStrategyUpdate>> {
            // The write guard is a local of the coroutine, so the lock is held from filling the
            // records until the follow-up has returned its updates.
            auto workspaces = co_await linked.workspaces().write();
            auto& desk = (*workspaces)["desk"];
            desk.group_states["red"] = selecting("red", "STRATEGY\\OLD\\1");
            desk.group_states["blue"] = selecting("blue", "ES");
            // Inserted as orders, chart; the update below hands the members back in alphabetical
            // order.
            desk.members["red"] = {"orders", "chart"};
            (*workspaces)["other"].group_states["red"] = selecting("red", "STRATEGY\\OLD\\1");
            co_return apply_strategy_contracts_to_linked_groups(
                *workspaces, "desk", 5, {"STRATEGY\\NEW\\1"},
                StrategyContractRename{"STRATEGY\\OLD\\1", "STRATEGY\\NEW\\1"});
        }());
    ASSERT_TRUE(done);
    // Two workspaces have a group "red" on the renamed key, but the call names "desk", so one
    // update comes back. "blue" holds an ordinary instrument and is not reported.
    ASSERT_EQ(done->size(), 1u);
    EXPECT_EQ((*done)[0].state.selected_instrument, "STRATEGY\\NEW\\1");
    EXPECT_EQ((*done)[0].members, (Ids{"chart", "orders"}));

    // The first coroutine has ended and released its write guard, so this read can be granted. It
    // checks the state that was stored, not the updates that were returned.
    auto after = runtime.block_on([&]() -> boost::asio::awaitable<int> {
        auto workspaces = co_await linked.workspaces().read();
        EXPECT_EQ(workspaces->at("other").group_states.at("red").selected_instrument,
                  "STRATEGY\\OLD\\1")
            << "another workspace is not the active one's";
        EXPECT_EQ(workspaces->at("desk").group_states.at("blue").version, 3u);
        EXPECT_EQ(workspaces->at("desk").strategy_revision, 5u);
        // A workspace without a record gets one.
        (void)workspaces;
        co_return 0;
    }());
    ASSERT_TRUE(after);
    // The follow-up works on the map itself and takes no lock of its own, so a plain local map
    // will do here; with shared state the caller has to hold the write guard.
    std::map<std::string, WorkspaceLinkedState> fresh;
    EXPECT_TRUE(
        apply_strategy_contracts_to_linked_groups(fresh, "new", 1, {}, std::nullopt).empty());
    EXPECT_EQ(fresh.at("new").strategy_revision, 1u) << "created, then filled by the list";
}

}  // namespace
}  // namespace ozmira_halvo::services::window_services
