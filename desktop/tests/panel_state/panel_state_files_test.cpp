// The panel state cache and the active workspace's "panels.json": what a persist writes (the open
// windows' panels over the stored ones, the whole cache with no window open, nothing when there is
// nothing to write), what a load puts in the cache, what a closed window's clean-up takes out, and
// the lines each of them logs. Real files in a temporary folder.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "../../../components/ozmira-shared/tests/utils/child_capture.hpp"
#include "infra/persistence/persistence.hpp"
#include "ozmira_shared/utils/logging.hpp"
#include "panel_state_app.hpp"
#include "services/general_services/panel_state_manager.hpp"

namespace ozmira_halvo::panel_state_test {
namespace {

namespace pdto = infra::persistence::dtos;
namespace gs = services::general_services;
using state::general_state::PanelSnapshotMap;

// Panel `id` of window `label`, marked with `tag` (its UI part's type), under "<label>::<id>".
std::pair<std::string, pdto::PanelSnapshot> panel(const std::string& label, const std::string& id,
                                                  const std::string& tag) {
    // The id doubles as the component name, the dockview key stays empty and the data part is
    // unset, so two panels with the same label and id differ in their tag alone.
    return {label + "::" + id,
            pdto::PanelSnapshot{label, "", id, id, {pdto::PanelUiState{tag, {}, {}}, {}}}};
}

// Each key with its tag.
std::map<std::string, std::string> tags(const PanelSnapshotMap& map) {
    // An ordered map makes the comparison independent of the cache's own order. With the tags
    // "cache" and "stored", the result shows which side each entry came from; a panel without a UI
    // part gives "".
    std::map<std::string, std::string> out;
    for (const auto& [key, snapshot] : map)
        out[key] = snapshot.panel_state.ui ? snapshot.panel_state.ui->type : "";
    return out;
}

std::string bytes_of(const std::filesystem::path& path) {
    // A missing file also reads as "", because a stream that failed to open yields no characters.
    // Callers that care about the difference must ask whether the file exists.
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void put_file(const std::filesystem::path& path, std::string_view text) {
    std::filesystem::create_directories(path.parent_path());
    // The stream is a temporary, so it is flushed and closed at the end of this statement and the
    // code under test finds the whole text.
    std::ofstream(path, std::ios::binary) << text;
}

std::string stored_file(const std::string& workspace_id, const PanelSnapshotMap& panels) {
    // The workspace id inside the file is free to differ from the folder it is put in, which the
    // "Copied" and "Elsewhere" cases use.
    pdto::PanelsStateFile record{workspace_id, panels, pdto::Timestamps::now()};
    return *infra::persistence::pretty_json(record);
}

// Replaces the workspace's snapshots but adds to its tombstones. Indexing creates both entries
// even for empty arguments, so "nothing cached" means an empty entry here, not a missing one.
void fill(PanelStateApp& test, const std::string& workspace_id, PanelSnapshotMap panels,
          std::vector<std::string> tombstones = {}) {
    // The guard is released on return, before the code under test needs the cache. A failed ASSERT
    // leaves only this helper; the calling test goes on.
    auto tables = test.cache->tables().try_write();
    ASSERT_TRUE(tables);
    (*tables)->snapshots[workspace_id] = std::move(panels);
    (*tables)->tombstones[workspace_id].insert(tombstones.begin(), tombstones.end());
}

struct PersistCase {
    const char* name;
    // Goes into the cache of "Classic", the workspace that is active in a fresh app.
    PanelSnapshotMap cached;
    // The file's text before ("" for no file).
    std::string stored;
    // Window labels. An empty list selects the whole cache, while a list that matches no cached
    // panel, such as "Z" alone, writes nothing.
    std::vector<std::string> open_windows;
    // The error code, or "" for success.
    std::string error;
    // The file afterwards: its panels by tag and its workspace id; none: the file as it was.
    std::optional<std::map<std::string, std::string>> written;
    // Differs from the default just where an existing file names another workspace: the persist
    // keeps the id it finds there.
    std::string written_workspace = "Classic";
};

TEST(PanelStateFiles, PersistCases) {
    // In the first case window A is open and B is closed. A::1 changes from "stored" to "cache"
    // and A::2 is added, while B::1 keeps its stored version and the cached B::2 is not written.
    const std::vector<PersistCase> cases = {
        {"open windows replace their own stored panels; a closed window's stay as stored",
         {panel("A", "1", "cache"), panel("A", "2", "cache"), panel("B", "1", "cache"),
          panel("B", "2", "cache")},
         stored_file("Copied", {panel("A", "1", "stored"), panel("B", "1", "stored"),
                                panel("C", "1", "stored")}),
         {"A", "Z"},
         "",
         std::map<std::string, std::string>{
             {"A::1", "cache"}, {"A::2", "cache"}, {"B::1", "stored"}},
         "Copied"},
        {"no window open: the whole cache and nothing else",
         {panel("A", "1", "cache"), panel("B", "1", "cache")},
         stored_file("Classic", {panel("A", "1", "stored"), panel("C", "1", "stored")}),
         {},
         "",
         std::map<std::string, std::string>{{"A::1", "cache"}, {"B::1", "cache"}}},
        {"windows open, none of them cached: nothing written",
         {panel("A", "1", "cache")},
         stored_file("Classic", {panel("A", "1", "stored")}),
         {"Z"},
         "",
         std::nullopt},
        {"nothing cached: nothing written",
         {},
         stored_file("Classic", {panel("A", "1", "stored")}),
         {},
         "",
         std::nullopt},
        {"no file yet: made for the active workspace",
         {panel("A", "1", "cache")},
         "",
         {"A"},
         "",
         std::map<std::string, std::string>{{"A::1", "cache"}}},
        {"a damaged file without a backup: its error, nothing written",
         {panel("A", "1", "cache")},
         "{\"workspace_id\":",
         {"A"},
         "PV0004",
         std::nullopt},
    };
    // As a task, and from a thread that may block (the shut-down's window cache step).
    for (const bool blocking : {false, true}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (blocking ? ", blocking" : ", as a task"));
            // A new app for every case and mode brings its own temporary folder and cache, so no
            // file written by one run is found by the next.
            PanelStateApp test;
            fill(test, "Classic", c.cached, {"A::gone"});
            // Another workspace's panels are never written to this one's file.
            fill(test, "Desk", {panel("A", "9", "desk")});
            const auto path = test.workspace_folder() / "panels.json";
            // An empty text stands for no file at all, not for a file of zero length.
            if (!c.stored.empty()) put_file(path, c.stored);

            ozmira_shared::Result<void> result;
            if (blocking) {
                // Called directly on the test's thread, without block_on, so there is one result
                // to look at instead of two.
                result = gs::PanelStateManager::persist_blocking(test.app, c.open_windows);
            } else {
                // Two results are nested: the outer tells whether the task ran, the inner is the
                // persist's own. The outer has to be checked before it is dereferenced.
                auto ran = test.runtime.block_on(
                    gs::PanelStateManager::persist_for_windows(test.app, c.open_windows));
                ASSERT_TRUE(ran);
                result = std::move(*ran);
            }
            if (c.error.empty()) {
                EXPECT_TRUE(result) << result.error().error_code;
            } else {
                ASSERT_FALSE(result);
                EXPECT_EQ(result.error().error_code, c.error);
            }
            if (!c.written) {
                // Compares raw bytes since the damaged file could not be parsed for a comparison.
                EXPECT_EQ(bytes_of(path), c.stored);
                if (c.stored.empty()) {
                    // For a case without a file the byte check passes for an empty file too, so
                    // this one makes sure that none was created.
                    EXPECT_FALSE(std::filesystem::exists(path));
                }
            } else {
                auto record = infra::persistence::load_json_or_backup<pdto::PanelsStateFile>(path);
                // The load can succeed without finding a file, hence the second check before the
                // record is read.
                ASSERT_TRUE(record && *record);
                EXPECT_EQ(tags((*record)->panel_snapshots), *c.written);
                EXPECT_EQ((*record)->workspace_id, c.written_workspace);
            }
            // The cache is never changed by a persist.
            EXPECT_EQ(test.stored("A::1"),
                      c.cached.contains("A::1")
                          ? *ozmira_shared::codec::write_text(c.cached.at("A::1"))
                          : "absent");
            // The tombstone belongs to the workspace being persisted, so this shows that writing
            // the file does not use up its tombstones.
            EXPECT_EQ(test.stored("A::gone"), "tombstoned");
        }
    }
}

// Covers the variant that is given no list. Only A is built in the shell, so B::1 must be missing
// from the file; had the list arrived empty, the whole cache including B::1 would have been
// written.
TEST(PanelStateFiles, PersistTakesTheShellsOpenWindows) {
    PanelStateApp test;
    platform::shell::WindowSpec spec;
    spec.label = "A";
    ASSERT_TRUE(test.shell().build_window(spec));
    fill(test, "Classic", {panel("A", "1", "cache"), panel("B", "1", "cache")});
    const auto result = test.runtime.block_on(gs::PanelStateManager::persist(test.app));
    ASSERT_TRUE(result && *result);
    auto record = infra::persistence::load_json_or_backup<pdto::PanelsStateFile>(
        test.workspace_folder() / "panels.json");
    ASSERT_TRUE(record && *record);
    EXPECT_EQ(tags((*record)->panel_snapshots),
              (std::map<std::string, std::string>{{"A::1", "cache"}}));
}

TEST(PanelStateFiles, LoadReplacesTheActiveWorkspacesEntries) {
    const auto path_of = [](PanelStateApp& test) {
        return test.workspace_folder() / "panels.json";
    };
    {
        SCOPED_TRACE("a file replaces the entries, it does not merge");
        PanelStateApp test;
        fill(test, "Classic", {panel("A", "1", "cache"), panel("X", "1", "cache")}, {"A::t"});
        put_file(path_of(test),
                 stored_file("Elsewhere", {panel("A", "1", "stored"), panel("B", "1", "stored")}));
        const auto loaded = test.runtime.block_on(gs::load_workspace_panel_state(test.app));
        // Three layers are checked in turn: the task ran, the load succeeded, and a file was
        // found.
        ASSERT_TRUE(loaded && *loaded && **loaded);
        // The returned record keeps the id written in the file, yet its panels go under the active
        // workspace: stored() looks in "Classic" and finds B::1 there.
        EXPECT_EQ((**loaded)->workspace_id, "Elsewhere");
        EXPECT_EQ(tags((**loaded)->panel_snapshots),
                  (std::map<std::string, std::string>{{"A::1", "stored"}, {"B::1", "stored"}}));
        EXPECT_EQ(test.stored("X::1"), "absent");
        // The old tombstones go with the old snapshots; otherwise this would read "tombstoned".
        EXPECT_EQ(test.stored("A::t"), "absent");
        EXPECT_EQ(test.stored("B::1"),
                  *ozmira_shared::codec::write_text(panel("B", "1", "stored").second));
    }
    {
        SCOPED_TRACE("no file: the workspace is left without entries, others untouched");
        PanelStateApp test;
        fill(test, "Classic", {panel("A", "1", "cache")}, {"A::t"});
        fill(test, "Desk", {panel("A", "1", "desk")}, {"A::d"});
        const auto loaded = test.runtime.block_on(gs::load_workspace_panel_state(test.app));
        ASSERT_TRUE(loaded && *loaded);
        // A missing file is a success with an empty value, unlike the damaged file below, which is
        // an error.
        EXPECT_FALSE(**loaded);
        auto tables = test.cache->tables().try_read();
        ASSERT_TRUE(tables);
        // The entry itself must be gone, not merely empty. Closing a window behaves differently
        // and leaves empty entries.
        EXPECT_FALSE((*tables)->snapshots.contains("Classic"));
        EXPECT_FALSE((*tables)->tombstones.contains("Classic"));
        EXPECT_EQ(tags((*tables)->snapshots.at("Desk")),
                  (std::map<std::string, std::string>{{"A::1", "desk"}}));
        EXPECT_TRUE((*tables)->tombstones.at("Desk").contains("A::d"));
    }
    {
        SCOPED_TRACE("a damaged file without a backup: its error, the cache as it was");
        PanelStateApp test;
        fill(test, "Classic", {panel("A", "1", "cache")}, {"A::t"});
        put_file(path_of(test), "[1,");
        const auto loaded = test.runtime.block_on(gs::load_workspace_panel_state(test.app));
        ASSERT_TRUE(loaded);
        ASSERT_FALSE(*loaded);
        // The arrow reaches through the outer result, so this is the error of the load and not of
        // the task.
        EXPECT_EQ(loaded->error().error_code, "PV0004");
        EXPECT_EQ(test.stored("A::1"),
                  *ozmira_shared::codec::write_text(panel("A", "1", "cache").second));
        EXPECT_EQ(test.stored("A::t"), "tombstoned");
    }
}

TEST(PanelStateFiles, ClosingAWindowTakesOnlyItsOwnShare) {
    PanelStateApp test;
    // The labels are chosen to trip a plain prefix match: "popup-10" and "popup-1x" both begin
    // with "popup-1" but belong to others. The tombstones that go are the bare label and those
    // where a colon follows it, in the "::" form as well as the ":dock:" form.
    fill(test, "Classic",
         {panel("popup-1", "a", "x"), panel("popup-10", "b", "x"), panel("main", "c", "x")},
         {"popup-1", "popup-1::t", "popup-1:dock:u", "popup-10::t", "popup-1x"});
    // The same window label under a workspace that is not active must keep its panel and
    // tombstone.
    fill(test, "Desk", {panel("popup-1", "a", "desk")}, {"popup-1::d"});
    ASSERT_TRUE(test.runtime.block_on(gs::clear_window_panel_state(test.app, "popup-1")));
    auto tables = test.cache->tables().try_read();
    ASSERT_TRUE(tables);
    EXPECT_EQ(tags((*tables)->snapshots.at("Classic")),
              (std::map<std::string, std::string>{{"main::c", "x"}, {"popup-10::b", "x"}}));
    EXPECT_EQ((*tables)->tombstones.at("Classic"),
              (std::unordered_set<std::string>{"popup-10::t", "popup-1x"}));
    EXPECT_EQ(tags((*tables)->snapshots.at("Desk")),
              (std::map<std::string, std::string>{{"popup-1::a", "desk"}}));
    EXPECT_TRUE((*tables)->tombstones.at("Desk").contains("popup-1::d"));
}

TEST(PanelStateFiles, ClosingAWindowOfAnEmptyWorkspaceLeavesEmptyEntries) {
    PanelStateApp test;
    ASSERT_TRUE(test.runtime.block_on(gs::clear_window_panel_state(test.app, "popup-1")));
    auto tables = test.cache->tables().try_read();
    ASSERT_TRUE(tables);
    // at() throws for a missing key, so this checks that the clean-up created the entry as well as
    // that it is empty.
    EXPECT_TRUE((*tables)->snapshots.at("Classic").empty());
    EXPECT_TRUE((*tables)->tombstones.at("Classic").empty());
}

TEST(PanelStateFiles, LogLines) {
    // Runs in a child process so that the logger and these environment settings do not leak into
    // the other tests, and the output can be captured whole.
    ozmira_test::ChildOptions options;
    options.env = {{"NO_COLOR", "1"},
                   {"RUST_LOG",
                    "info,ozmira_halvo::services::general_services::panel_state_manager=debug,"
                    "ozmira_halvo::api::general_api::panel_state_api=debug"}};
    const auto child = ozmira_test::run_in_child(
        [] {
            // Declared before the app, so it is destroyed after it and logging stays up for the
            // app's whole life.
            auto guard = ozmira_shared::utils::logging::init_logging("info");
            PanelStateApp test;
            // value() throws if the task did not run; has_value() then reports the persist's own
            // success.
            auto persist = [&](std::vector<std::string> open) {
                return test.runtime
                    .block_on(gs::PanelStateManager::persist_for_windows(test.app, open))
                    .value()
                    .has_value();
            };
            // Has to come first, while the cache is still empty, to get the "Cache empty" line.
            // Each step returns a different exit code, which names the one that failed.
            if (!persist({})) return 2;
            // "Desk" is not the active workspace, so the update is ignored. The page still gets
            // the plain success answer, and the log line is what tells the two apart.
            if (test.ui(R"({"label":"A","workspaceId":"Desk","panelId":"1","uiState":{"type":"t"}})")
                    .json != R"({"result":null})")
                return 3;
            if (test.data(R"({"label":"A","workspaceId":"Desk","panelId":"1","dataState":{}})")
                    .json != R"({"result":null})")
                return 4;
            // The first update to reach the cache. Its two rows give the "(2 rows)" line, and the
            // account text is there for the last check to search for.
            if (test.data(R"({"label":"A","workspaceId":"Classic","panelId":"1",)"
                          R"("dataState":{"rows":[{"account":"secret-7"},2]}})")
                    .json != R"({"result":null})")
                return 5;
            // One snapshot is cached by now. "Z" matches nothing and skips, the empty list writes
            // the full cache, and "A" writes its own panel. All three count as success, and ||
            // keeps them in the order the log expects.
            if (!persist({"Z"}) || !persist({}) || !persist({"A"})) return 6;
            // The first pass clears the one snapshot, the second finds nothing and logs the debug
            // line instead.
            for (int twice = 0; twice < 2; ++twice)
                if (!test.runtime.block_on(gs::clear_window_panel_state(test.app, "A"))) return 7;
            test.runtime.shutdown();
            return 0;
        },
        options);
    ASSERT_EQ(child.exit_code, 0) << child.out << child.err;
    const std::string log = child.out + child.err;
    // The filter takes the lines of both the cache and the API. Comparing the whole list means an
    // extra, missing or reordered line fails the test, so a new log line under this prefix must be
    // added here.
    EXPECT_EQ(
        ozmira_test::log_lines_with(log, "[PanelState"),
        (std::vector<std::string>{
            "INFO [PanelStateCache] 💽 Cache empty — skipping flush.",
            std::string("INFO [PanelStateCache] ignored stale UI update for panel '1' ") +
                "from workspace 'Desk' while 'Classic' is active",
            std::string("INFO [PanelStateCache] ignored stale data update for panel '1' ") +
                "from workspace 'Desk' while 'Classic' is active",
            "DEBUG [PanelStateAPI] Updated panel data state in cache: A::1 (0 rows)",
            "DEBUG [PanelStateAPI] Updated panel data state in cache: A::1 (2 rows)",
            std::string("INFO [PanelStateCache] ⚠️ No live windows matched cached panel ") +
                "state — skipping persist.",
            std::string("INFO [PanelStateCache] 🧯 No live windows detected during ") +
                "persist — writing full cache (1 snapshots).",
            "INFO [PanelStateCache] 💾 Panels state persisted for workspace Classic",
            "INFO [PanelStateCache] 💾 Panels state persisted for workspace Classic",
            std::string("INFO [PanelStateCache] 🧹 Cleared 1 panel snapshots and 0 ") +
                "tombstones for window 'A'",
            "DEBUG [PanelStateCache] No cached panel snapshots found for window 'A'",
        }))
        << log;
    // No row of a panel reaches the output.
    EXPECT_EQ(log.find("secret-7"), std::string::npos);
}

}  // namespace
}  // namespace ozmira_halvo::panel_state_test
