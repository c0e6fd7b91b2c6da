// The linked window file over real folders: a burst of changes written once, 150 ms after its
// last change (virtual time), into the workspace that changed even after a switch; the immediate
// write and its read back; a loaded file's numbers, a copied folder's file and a damaged one; the
// strategy contract hook; patches from several threads racing the delayed writes.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <utility>

#include "../../../components/ozmira-shared/tests/utils/child_capture.hpp"
#include "../window_manager/window_app.hpp"
#include "bootstrap/strategy_subscribers.hpp"
#include "cache_app.hpp"
#include "infra/persistence/persistence.hpp"
#include "ozmira_shared/utils/logging.hpp"
#include "services/window_services/window_shell_manager.hpp"

namespace ozmira_halvo::services::window_services {
namespace {

using namespace std::chrono_literals;
using ozmira_desktop_test::CacheApp;
using ozmira_desktop_test::file_bytes;
using ozmira_desktop_test::put_file;
namespace async = ozmira_shared::async;
namespace pdtos = infra::persistence::dtos;

using ozmira_desktop_test::patch_text;

// Reads the record, whereas the member of the same name on `CacheApp` builds the path to it. An
// empty result covers a file that is absent as well as one that cannot be read, so callers test
// the optional before they look inside.
std::optional<pdtos::LinkedWindowStateFile> linked_file(const std::filesystem::path& path) {
    return ozmira_desktop_test::stored<pdtos::LinkedWindowStateFile>(path);
}

// A patch from `window` to a group of workspace `id`, then the delayed write, as the command
// does it.
boost::asio::awaitable<void> patch(CacheApp& f, const std::string& id, const std::string& group,
                                   const std::string& window, std::string instrument) {
    // Stays false when the patch is refused (unknown group) or alters nothing, and then no delayed
    // write is asked for.
    bool changed = false;
    {
        // The guard belongs to this inner block, so the record is unlocked again before the write
        // is scheduled below.
        auto workspaces = co_await f.linked->workspaces().write();
        const LinkedWindowStatePatchDto sent{patch_text(std::move(instrument)), {}};
        // `operator[]` makes an empty record on a workspace's first patch. An empty group list
        // stands for the built-in groups, so "group-a" is accepted without any file having been
        // installed.
        auto outcome = apply_linked_window_patch((*workspaces)[id], group, window, sent);
        changed = outcome && outcome->changed;
    }
    // Gives the workspace its next generation and starts the delay again. A delayed write whose
    // generation is no longer the current one gives way, which is how a burst ends in a single
    // write.
    if (changed) f.manager->bump_persist_generation(f.app, id);
}

// Timeline in virtual time: changes at 0 and 100 ms, a look at 249 ms, another at 251 ms. The
// first change's delay would end at 150 ms and the second's at 250 ms.
TEST(LinkedWindowFile, ABurstIsWrittenOnce150msAfterItsLastChange) {
    CacheApp f;
    ASSERT_TRUE(f.run([&]() -> boost::asio::awaitable<void> {
        co_await patch(f, "Desk", "group-a", "main", "ES");
        co_await async::sleep_for(100ms);
        co_await patch(f, "Desk", "group-a", "main", "NQ");
        co_await async::sleep_for(149ms);
        // At 249 ms the first delay is long over and the second has 1 ms left, so a file here
        // would mean that the first change was still written on its own.
        EXPECT_FALSE(std::filesystem::exists(f.linked_file("Desk")))
            << "the first change's write gave way to the second's";
        co_await async::sleep_for(2ms);
        // Version 2 shows that both patches are in the one file. The checks inside the scenarios
        // use EXPECT with a test of `file` in front, because a failing ASSERT returns with a plain
        // `return`, which a coroutine cannot contain.
        const auto file = linked_file(f.linked_file("Desk"));
        EXPECT_TRUE(file && file->groups.at("group-a").version == 2 &&
                    file->groups.at("group-a").selected_instrument == "NQ");
        // Generations count from 1 for each workspace: two changes to "Desk" make 2 the current
        // one and 1 outdated, while "Other", which never changed, has not reached 1.
        EXPECT_TRUE(f.manager->is_current_persist_generation("Desk", 2));
        EXPECT_FALSE(f.manager->is_current_persist_generation("Desk", 1));
        EXPECT_FALSE(f.manager->is_current_persist_generation("Other", 1));
    }));
}

TEST(LinkedWindowFile, AWriteAfterASwitchGoesToTheWorkspaceThatChanged) {
    CacheApp f;
    f.workspace->set_active("A", "A");
    ASSERT_TRUE(f.run([&]() -> boost::asio::awaitable<void> {
        // The change is made while A is active, and its write is still waiting when B becomes
        // active on the next line. The workspace id given with the change decides the folder, not
        // the one active when the delay ends.
        co_await patch(f, "A", "group-b", "main", "CL");
        f.workspace->set_active("B", "B");
        co_await patch(f, "B", "group-c", "main", "GC");
        // No virtual time passes between the two patches, so one sleep just beyond 150 ms covers
        // both writes. Generations are kept by workspace, so B's change does not cancel A's write.
        co_await async::sleep_for(151ms);
    }));
    const auto a = linked_file(f.linked_file("A"));
    const auto b = linked_file(f.linked_file("B"));
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->workspace_id, "A");
    EXPECT_EQ(a->groups.at("group-b").selected_instrument, "CL");
    EXPECT_FALSE(a->groups.contains("group-c"));
    EXPECT_EQ(b->groups.at("group-c").selected_instrument, "GC");
    EXPECT_FALSE(b->groups.contains("group-b"));
}

TEST(LinkedWindowFile, TheImmediateWriteReadsBackWithoutMembers) {
    CacheApp f;
    f.workspace->set_active("Desk", "Desk");
    WorkspaceLinkedState installed;
    ASSERT_TRUE(f.run([&]() -> boost::asio::awaitable<void> {
        // Nothing held for the workspace (never loaded, or dropped by a switch): no file, so
        // the built-in groups never replace what one holds.
        const bool unheld = static_cast<bool>(co_await f.manager->persist(f.app));
        EXPECT_TRUE(unheld);
        EXPECT_FALSE(std::filesystem::exists(f.linked_file("Desk")));
        // A record that never changed its list: the built-in groups and the first custom number.
        {
            // Taking the record by key is enough to create it. The guard ends with this block,
            // before `persist` is awaited and has to read the same records.
            auto workspaces = co_await f.linked->workspaces().write();
            (void)(*workspaces)["Desk"];
        }
        const bool first = static_cast<bool>(co_await f.manager->persist(f.app));
        EXPECT_TRUE(first);
        const auto empty = linked_file(f.linked_file("Desk"));
        // The built-in ids carry no custom number, so the next one is 4. `groups` holds the shared
        // selections, not the list, and is empty because nothing has been patched yet.
        EXPECT_TRUE(empty && empty->link_groups == pdtos::default_link_groups() &&
                    empty->next_custom_group_seq == 4 && empty->groups.empty() &&
                    empty->schema_version == 1 && empty->workspace_id == "Desk");
        {
            auto workspaces = co_await f.linked->workspaces().write();
            // The reference points into the guarded map and is used only while the guard lives.
            // The three calls make "group-custom-4" (the next number becomes 5), add a member, and
            // raise the group's version from 0 to 1; the checks after the scenario look for these
            // numbers.
            auto& record = (*workspaces)["Desk"];
            (void)create_custom_linked_group(record, "Spreads", "#38bdf8");
            (void)join_linked_group_body(record, "group-custom-4", "main");
            (void)apply_linked_window_patch(record, "group-custom-4", "main",
                                            {patch_text("ES"), patch_text("ACC")});
        }
        const bool second = static_cast<bool>(co_await f.manager->persist(f.app));
        EXPECT_TRUE(second);

        // As a switch back to the workspace does it: every record dropped, the file installed.
        co_await reset_linked_window_state(f.app);
        // Installs the active workspace's file into the emptied state, so whatever is found
        // afterwards came from the disk and not from the record built above.
        const bool loaded = static_cast<bool>(co_await install_workspace_linked_windows(f.app));
        EXPECT_TRUE(loaded);
        auto workspaces = co_await f.linked->workspaces().read();
        // Copied out because the read guard ends with the scenario and the checks follow it. The
        // `contains` test keeps `at` from throwing when nothing was installed; `installed` then
        // stays empty and the checks below report it.
        if (workspaces->contains("Desk")) installed = workspaces->at("Desk");
    }));
    EXPECT_EQ(installed.groups.back(),
              (LinkedWindowGroupMetadata{"group-custom-4", "Spreads", "#38bdf8"}));
    EXPECT_EQ(installed.group_states.at("group-custom-4"),
              (LinkedWindowGroupState{"group-custom-4", 1, "ES", "ACC", "main"}));
    // One above the number of "group-custom-4", so the next group created after a reload does not
    // take an id already in use.
    EXPECT_EQ(installed.sequence, 5u);

    // The shut-down's write, from a thread that blocks, writes the same.
    const auto text_of_persist = file_bytes(f.linked_file("Desk"));
    // With the file gone, the text read next can only come from the blocking write.
    std::filesystem::remove(f.linked_file("Desk"));
    ASSERT_TRUE(f.manager->persist_blocking(f.app));
    const auto text_of_blocking = file_bytes(f.linked_file("Desk"));
    // The two writes may carry different times, so the texts are compared only up to the first
    // "timestamps". Everything before that must match byte for byte.
    EXPECT_EQ(text_of_blocking.substr(0, text_of_blocking.find("timestamps")),
              text_of_persist.substr(0, text_of_persist.find("timestamps")));
    EXPECT_TRUE(installed.members.empty()) << "members are never stored";
    // Searches the raw text and not the decoded record, so the word would be found at whatever
    // depth it was written.
    EXPECT_EQ(file_bytes(f.linked_file("Desk")).find("members"), std::string::npos);
}

TEST(LinkedWindowFile, LoadedFiles) {
    // A file as it looks after its folder was copied: it still names "Original". Its stored next
    // number, 3, is also behind its own list, which already holds "group-custom-10".
    const std::string copied =
        R"({"schemaVersion": 1, "workspaceId": "Original",
            "linkGroups": [{"groupId": "group-a", "label": "Group A", "color": "#111"},
                           {"groupId": "group-custom-10", "label": "Ten", "color": "#222"}],
            "nextCustomGroupSeq": 3,
            "groups": {"group-a": {"groupId": "group-a", "version": 7, "selectedInstrument": "ES",
                                   "selectedAccount": null, "updatedByWindowLabel": "main"}},
            "timestamps": {"create_time": "2024-05-01T08:00:00Z"}})";
    CacheApp f;
    f.workspace->set_active("Copy", "Copy");
    put_file(f.linked_file("Copy"), copied);
    // The text breaks off after a key and no backup lies beside it, so nothing can be read in its
    // place and the load has to fail.
    put_file(f.linked_file("Broken"), R"({"schemaVersion":1,"workspaceId":)");
    ASSERT_TRUE(f.run([&]() -> boost::asio::awaitable<void> {
        const bool installed = static_cast<bool>(co_await install_workspace_linked_windows(f.app));
        EXPECT_TRUE(installed);
        {
            auto workspaces = co_await f.linked->workspaces().write();
            EXPECT_FALSE(workspaces->contains("Original")) << "the folder names the workspace";
            auto& record = (*workspaces)["Copy"];
            // The version goes on from the stored 7 and does not start again at 0.
            EXPECT_EQ(record.group_states.at("group-a").version, 7u);
            // The list outweighs the stored number: the highest custom id is 10, so the next is 11
            // and not 3. Numbering from 3 would reach "group-custom-10" a second time.
            EXPECT_EQ(create_custom_linked_group(record, "n", "c").group_id, "group-custom-11");
        }
        const bool written = static_cast<bool>(co_await f.manager->persist(f.app));
        EXPECT_TRUE(written);

        f.workspace->set_active("Broken", "Broken");
        // The result is kept whole, not reduced to a bool as elsewhere, because its error code is
        // looked at below. That look is guarded, since a failed EXPECT does not stop the scenario.
        const auto broken = co_await install_workspace_linked_windows(f.app);
        EXPECT_FALSE(broken);
        if (!broken) {
            EXPECT_TRUE(broken.error().error_code.starts_with("PV"));
        }
        {
            auto workspaces = co_await f.linked->workspaces().read();
            // A failed load leaves no record behind. As `persist` writes no file for a workspace
            // without a record, the damaged file is not replaced by built-in groups.
            EXPECT_FALSE(workspaces->contains("Broken"));
        }

        // No file: nothing installed, no error.
        f.workspace->set_active("Missing", "Missing");
        const bool missing = static_cast<bool>(co_await install_workspace_linked_windows(f.app));
        EXPECT_TRUE(missing);
    }));
    // The write above stored the folder's name in place of "Original", and no folder was made for
    // the old name.
    EXPECT_EQ(linked_file(f.linked_file("Copy"))->workspace_id, "Copy");
    EXPECT_FALSE(std::filesystem::exists(f.folder("Original")));
}

// The logging facility is installed once per process: the warnings are read from a child's.
TEST(LinkedWindowFile, BothFilesOfACopiedFolderAreWarnedOf) {
    ozmira_test::ChildOptions options;
    options.env = {{"NO_COLOR", "1"}, {"RUST_LOG", "info"}};
    // The child reports through its exit code: 0 only if the scenario ran to its end and both
    // installs succeeded. The messages come back through its captured output.
    const auto child = ozmira_test::run_in_child(
        [] {
            auto guard = ozmira_shared::utils::logging::init_logging("info");
            CacheApp f;
            f.workspace->set_active("Copy", "Copy");
            put_file(f.linked_file("Copy"),
                     R"({"schemaVersion":1,"workspaceId":"Original","groups":{},)"
                     R"("timestamps":{"create_time":"2024-05-01T08:00:00Z"}})");
            put_file(f.shell_file("Copy"),
                     R"({"workspace_id":"Original","window_shell_layouts":{},)"
                     R"("timestamps":{"create_time":"2024-05-01T08:00:00Z"}})");
            bool installed = false;
            const bool ran = f.run([&]() -> boost::asio::awaitable<void> {
                // Both results are taken before they are combined. Awaiting inside `linked &&
                // shells` would skip the second install after a failure of the first, and its
                // warning would be missing.
                const bool linked =
                    static_cast<bool>(co_await install_workspace_linked_windows(f.app));
                const bool shells =
                    static_cast<bool>(co_await install_workspace_window_shells(f.app));
                installed = linked && shells;
            });
            return ran && installed ? 0 : 1;
        },
        options);
    ASSERT_EQ(child.exit_code, 0) << child.out << child.err;
    const std::string log = child.out + child.err;
    for (const std::string message :
         {"[LinkedWindowState] Linked window file of 'Copy' names workspace 'Original'; "
          "installing it as 'Copy'.",
          "[WindowShellCache] Window shell file of 'Copy' names workspace 'Original'; "
          "installing it as 'Copy'."}) {
        const auto at = log.find(message);
        ASSERT_NE(at, std::string::npos) << message << "\n" << log;
        // Cuts out what stands before the message on its own line, where the level is. In "x\nWARN
        // msg" the message is at 7 and the newline at 1, so the head is the 5 characters from 2,
        // "WARN ". Without an earlier newline the head starts at 0. Other lines' levels are thus
        // not mistaken for this one's.
        const auto line_start = log.rfind('\n', at);
        const std::string head =
            log.substr(line_start == std::string::npos ? 0 : line_start + 1,
                       at - (line_start == std::string::npos ? 0 : line_start + 1));
        EXPECT_NE(head.find("WARN"), std::string::npos) << head;
    }
}

TEST(LinkedWindowFile, ACommittedRenameRePointsTheGroupsThatFollowedIt) {
    CacheApp f;
    f.workspace->set_active("Desk", "Desk");
    const auto subscribers = bootstrap::strategy_contract_subscribers(f.app);
    const std::string old_key = "STRATEGY\\Spread\\1";
    const std::string new_key = "STRATEGY\\Spread\\2";
    const std::string kept_key = "STRATEGY\\Other\\1";
    const std::string other_key = "STRATEGY\\X\\1";
    const std::string desk = "Desk";
    // Version 1 comes from the window's patch and 2 from the rename. No window made the second
    // change, so no label is given as its author.
    const LinkedWindowGroupState renamed{"group-a", 2, new_key, std::nullopt, std::nullopt};
    ASSERT_TRUE(f.run([&]() -> boost::asio::awaitable<void> {
        EXPECT_EQ(subscribers->active_workspace(), std::optional<std::string>("Desk"));
        {
            // Two groups to tell apart: group-a with two windows follows the key about to be
            // renamed, group-b with one window follows a key that stays in the list.
            auto workspaces = co_await f.linked->workspaces().write();
            auto& record = (*workspaces)["Desk"];
            (void)join_linked_group_body(record, "group-a", "main");
            (void)join_linked_group_body(record, "group-a", "chart");
            (void)join_linked_group_body(record, "group-b", "main");
            (void)apply_linked_window_patch(record, "group-a", "main", {patch_text(old_key), {}});
            (void)apply_linked_window_patch(record, "group-b", "main", {patch_text(kept_key), {}});
        }
        const std::vector<std::string> listed{new_key, kept_key};
        const std::optional<dtos::events_dtos::StrategyContractRename> rename =
            dtos::events_dtos::StrategyContractRename{old_key, new_key};
        const auto updates =
            co_await subscribers->reconcile_linked_windows(desk, 5, listed, rename);
        EXPECT_EQ(updates.size(), 2u) << "one update for each window of the one group";
        for (const auto& update : updates) {
            EXPECT_EQ(update.state, renamed) << update.window_label;
        }
        // Members are kept in an ordered set, so "chart" comes before "main" although "main"
        // joined first.
        EXPECT_TRUE(updates.size() == 2 && updates[0].window_label == "chart" &&
                    updates[1].window_label == "main");
        subscribers->bump_persist_generation(desk);

        // The same revision, 5, with an empty list and another rename. Were it applied, the
        // selections would change and updates would come back, so an empty answer shows that it
        // was skipped.
        const std::vector<std::string> none_listed;
        const std::optional<dtos::events_dtos::StrategyContractRename> later =
            dtos::events_dtos::StrategyContractRename{new_key, other_key};
        const auto again =
            co_await subscribers->reconcile_linked_windows(desk, 5, none_listed, later);
        EXPECT_TRUE(again.empty()) << "a revision is applied once";

        co_await async::sleep_for(151ms);
        const auto file = linked_file(f.linked_file("Desk"));
        EXPECT_TRUE(file && file->groups.at("group-a").selected_instrument == new_key &&
                    file->groups.at("group-b").version == 1);

        // A window still sending the old key is re-pointed too.
        auto workspaces = co_await f.linked->workspaces().write();
        // The sent key differs from the old one in letter case, yet the remembered rename still
        // applies. The stored value is then not what "chart" sent, so the author is left empty.
        const auto late = apply_linked_window_patch((*workspaces)["Desk"], "group-b", "chart",
                                                    {patch_text("strategy\\spread\\1"), {}});
        EXPECT_TRUE(late && late->snapshot.selected_instrument == new_key &&
                    !late->snapshot.updated_by_window_label);
    }));

    // A later list without the contract clears it.
    ASSERT_TRUE(f.run([&]() -> boost::asio::awaitable<void> {
        // This second scenario goes on with the same records: both groups now hold the new key,
        // group-b through the late patch above. Revision 6 lists neither that key nor a rename for
        // it.
        const std::vector<std::string> listed{kept_key};
        const std::optional<dtos::events_dtos::StrategyContractRename> no_rename;
        const auto cleared =
            co_await subscribers->reconcile_linked_windows(desk, 6, listed, no_rename);
        // 2 + 1 = 3. "chart" patched group-b without joining it, so it is not counted there.
        EXPECT_EQ(cleared.size(), 3u) << "group-a's two windows and group-b's one";
        auto workspaces = co_await f.linked->workspaces().read();
        EXPECT_FALSE(workspaces->at("Desk").group_states.at("group-a").selected_instrument);
        EXPECT_TRUE(workspaces->at("Desk").strategy_key_aliases.empty())
            << "a rename whose key is gone is forgotten";
    }));
}

// A delayed write that has read the record but not yet written it waits for the blocking thread
// while the record changes and the shut-down's immediate write stores the change: the delayed write
// of the older record is dropped instead of landing last.
TEST(LinkedWindowFile, ADelayedWriteUnderWayNeverLandsAfterAnImmediateOne) {
    auto clock = std::make_shared<async::VirtualClock>();
    // A single blocking thread turns the file jobs into a queue whose order the test controls. The
    // virtual clock stands still until it is advanced, so the delayed write cannot start early.
    async::Runtime runtime({.worker_threads = 1, .blocking_threads = 1, .clock = clock});
    CacheApp f(&runtime);
    f.workspace->set_active("Desk", "Desk");
    // Gives "none" for a missing file, a missing group and an empty selection alike, so a failed
    // comparison still prints something readable.
    const auto selected = [&] {
        const auto file = linked_file(f.linked_file("Desk"));
        if (!file || !file->groups.contains("group-a")) return std::string("none");
        return file->groups.at("group-a").selected_instrument.value_or("none");
    };
    ASSERT_TRUE(runtime.block_on(patch(f, "Desk", "group-a", "main", "ES")));

    // The one blocking thread held, so the file writes queued for it wait.
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> holding{false};
    auto blocker = runtime.spawn(async::co_invoke([&]() -> boost::asio::awaitable<void> {
        (void)co_await async::spawn_blocking([&] {
            holding = true;
            released.wait();
        });
    }));
    // Without this wait the delayed write's job could reach the thread before the blocker and
    // finish at once, and the overlap under test would not occur.
    ASSERT_TRUE(test_support::holds_within([&] { return holding.load(); }, 30s));

    // The delayed write wakes and asks for the record, then reads it (ES) once let in.
    {
        // Holding the records while the clock moves stops the woken write at the lock. One waiter
        // proves that it has arrived; leaving the block lets it read the record as it is now, with
        // ES.
        auto held = f.linked->workspaces().try_write();
        ASSERT_TRUE(held);
        clock->advance(kLinkedWindowFlushDelay);
        ASSERT_TRUE(
            test_support::holds_within([&] { return f.linked->workspaces().waiters() == 1; }, 30s));
    }
    // Once it has read: the change (NQ) and the shut-down's immediate write of it.
    bool changed = false;
    ASSERT_TRUE(test_support::holds_within(
        [&] {
            // Fails while the records are in use, and the poll then tries again. Returning true
            // after the patch matters: another round would send NQ again and set `changed` to
            // false.
            auto guard = f.linked->workspaces().try_write();
            if (!guard) return false;
            const LinkedWindowStatePatchDto sent{patch_text("NQ"), {}};
            // The test schedules no delayed write for this change, so what holds the older write
            // back has to come from the immediate write and not from a newer change.
            auto outcome = apply_linked_window_patch((**guard)["Desk"], "group-a", "main", sent);
            changed = outcome && outcome->changed;
            return true;
        },
        30s));
    ASSERT_TRUE(changed);
    // Runs on the test's own thread, so it completes although the runtime's one blocking thread is
    // still held.
    ASSERT_TRUE(f.manager->persist_blocking(f.app));
    EXPECT_EQ(selected(), "NQ");

    // The delayed write gets the thread; the job queued after it ends after it.
    release.set_value();
    ASSERT_TRUE(runtime.block_on(blocker.join()));
    ASSERT_TRUE(runtime.block_on(async::co_invoke(
        []() -> boost::asio::awaitable<void> { (void)co_await async::spawn_blocking([] {}); })));
    EXPECT_EQ(selected(), "NQ") << "the older record was written over the newer one";
    // `f` is declared after the runtime and destroyed before it, so the runtime is stopped here,
    // while what its tasks refer to still exists.
    runtime.shutdown();
}

TEST(LinkedWindowFile, PatchesFromSeveralThreadsRaceTheDelayedAndTheShutDownWrites) {
    async::Runtime runtime({.worker_threads = 2, .blocking_threads = 1});
    CacheApp f(&runtime);
    constexpr int kTasks = 4;
    constexpr int kPatches = 25;
    std::vector<async::TaskHandle<void>> tasks;
    for (int t = 0; t < kTasks; ++t) {
        tasks.push_back(runtime.spawn(async::co_invoke([&f, t]() -> boost::asio::awaitable<void> {
            for (int i = 0; i < kPatches; ++i) {
                // Window and instrument carry the task's number, and the instrument the step's
                // too, such as "w2" with "I2-7". No two patches send the same text, so each one
                // changes the record and raises the version by one.
                co_await patch(f, "Desk", "group-a", "w" + std::to_string(t),
                               "I" + std::to_string(t) + "-" + std::to_string(i));
                // Pauses after steps 0, 5, 10, 15 and 20, for 40 to 70 ms depending on the task.
                // All are shorter than the 150 ms delay, so new changes keep arriving while a
                // write is pending.
                if (i % 5 == 0) co_await async::sleep_for(std::chrono::milliseconds(40 + t * 10));
            }
        })));
    }
    // The shut-down's blocking write from a thread of its own, meanwhile.
    f.workspace->set_active("Desk", "Desk");
    // The active workspace is set before this thread starts because the blocking write takes its
    // workspace from there. It succeeds even if no patch has made the record yet.
    std::thread shutdown_writes([&f] {
        for (int i = 0; i < 10; ++i) EXPECT_TRUE(f.manager->persist_blocking(f.app));
    });
    // EXPECT and not ASSERT: an early return would destroy `shutdown_writes` unjoined, which ends
    // the process.
    for (auto& task : tasks) EXPECT_TRUE(runtime.block_on(task.join()));
    shutdown_writes.join();
    // 4 tasks of 25 patches give version 100. A lost patch, or an older record written last, would
    // leave a lower number in the file.
    const std::uint64_t expected = std::uint64_t{kTasks} * kPatches;
    // The last delayed write is due 150 ms after the last patch, so the file is polled and not
    // read once.
    EXPECT_TRUE(test_support::holds_within(
        [&] {
            const auto file = linked_file(f.linked_file("Desk"));
            return file && file->groups.contains("group-a") &&
                   file->groups.at("group-a").version == expected;
        },
        30s))
        << file_bytes(f.linked_file("Desk"));
    runtime.shutdown();
}

}  // namespace
}  // namespace ozmira_halvo::services::window_services
