// The dock layout cache and the active workspace's "dockview.json": what a persist writes (the
// open windows' stored and cached layouts merged key by key, everything kept when no window is
// open, nothing when nothing is cached, nothing after a reading error), what hydration installs
// (under the opened workspace, by key, every token withdrawn), and the lines both log. Real files
// in a temporary folder.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "../../../components/ozmira-shared/tests/utils/child_capture.hpp"
#include "dock_layout_app.hpp"
#include "ozmira_shared/utils/logging.hpp"
#include "services/general_services/dockview_manager.hpp"

namespace ozmira_halvo::dock_layout_test {
namespace {

namespace pdto = infra::persistence::dtos;
namespace gs = services::general_services;
using state::general_state::WindowLayouts;
using state::general_state::WorkspaceLayouts;

// Window label -> its layouts as a JSON object text.
using WindowTexts = std::map<std::string, std::string>;

// Turns a JSON object text into one map entry per top-level key. A text that is not an object only
// records a failure and gives an empty map, so a mistyped literal does not stop the test at this
// point.
WindowLayouts layouts_of(const std::string& json) {
    auto value = ozmira_shared::codec::parse_value(json);
    EXPECT_TRUE(value && value->is_object()) << json;
    WindowLayouts out;
    if (value && value->is_object())
        for (auto& [key, layout] : value->as_object()) out.emplace(key, std::move(layout));
    return out;
}

// Each label's text becomes that window's whole set of layouts. A label with "{}" still gets an
// entry, which is different from having no entry at all.
WorkspaceLayouts workspace_of(const WindowTexts& windows) {
    WorkspaceLayouts out;
    for (const auto& [label, json] : windows) out.emplace(label, layouts_of(json));
    return out;
}

// A stored file of `workspace_id` with the windows, each stored under `label` unless `labels`
// names another for it.
std::string dock_file_text(const std::string& workspace_id, const WindowTexts& windows,
                           const std::map<std::string, std::string>& labels = {}) {
    // A window's name is stored twice: as the map key and inside its layout. `labels` changes only
    // the inner one. For example, windows {"popup-3"} with labels {{"popup-3", "popup-4"}} gives
    // an entry keyed "popup-3" whose own label reads "popup-4".
    pdto::AllWindowsDockviewLayoutFile record;
    record.workspace_id = workspace_id;
    for (const auto& [label, json] : windows) {
        const auto named = labels.find(label);
        record.dockview_layouts.emplace(
            label,
            pdto::DockviewLayout{named == labels.end() ? label : named->second, layouts_of(json)});
    }
    // The current time goes into the text, so two calls with equal arguments may differ in bytes.
    // A test that compares bytes has to keep the text it wrote and not build it a second time.
    record.timestamps = pdto::Timestamps::now();
    return *infra::persistence::pretty_json(record);
}

// The reverse of building a record: the layouts are written as text again, so whole files compare
// as plain maps. Expected literals must therefore be spelled exactly as the codec writes them,
// with no spaces and the keys in its order.
WindowTexts texts_of(const std::map<std::string, pdto::DockviewLayout>& windows) {
    WindowTexts out;
    for (const auto& [label, window] : windows) {
        // This also covers the case stored as {"main", "renamed"}: after a persist the inner label
        // must match the key again.
        EXPECT_EQ(window.label, label) << "a window is stored under its own label";
        out.emplace(label, *ozmira_shared::codec::write_text(window.layouts));
    }
    return out;
}

// Puts layouts straight into the cache without the save commands, so no token is begun. The
// workspace's entry is replaced as a whole, not merged. The write lock is released on return,
// which the later reads through `try_read` depend on. The assertion leaves only this helper, not
// the calling test.
void fill_cache(DockLayoutApp& test, const std::string& workspace_id, const WindowTexts& windows) {
    auto cache = test.dockview->cache().try_write();
    ASSERT_TRUE(cache);
    (*cache)->layouts[workspace_id] = workspace_of(windows);
}

// One row of the persist table. `cached` and `written` describe Classic alone; the file is put on
// disk before the persist runs.
struct PersistCase {
    const char* name;
    WindowTexts cached;
    // The file's text before ("" for none).
    std::string stored;
    // Handed to the persist directly, so the rows can name windows the shell never opened. An
    // empty list means "keep everything", not "drop everything".
    std::vector<std::string> open_windows;
    // The error code, or "" for success.
    std::string error;
    // The file's windows afterwards; none: the file as it was.
    std::optional<WindowTexts> written;
};

TEST(DockLayoutFiles, PersistCases) {
    const WindowTexts file_main_popup9 = {{"main", R"({"k1":"A","k2":"B"})"},
                                          {"popup-9", R"({"k1":"C"})"}};
    // The first row traced: main has k1=A, k2=B on file and k2=B2, k3=D in the cache, so k1 comes
    // from the file, the cache wins k2, and k3 is added. popup-9 (stored) and popup-7 (cached) are
    // not open and drop out. popup-1 is open but has layouts in neither place, so it gets no
    // entry.
    const std::vector<PersistCase> cases = {
        {"open windows get their stored and cached keys; closed and unknown windows go",
         {{"main", R"({"k2":"B2","k3":"D"})"}, {"popup-7", R"({"k1":"E"})"}},
         dock_file_text("Classic", file_main_popup9),
         {"main", "popup-1"},
         "",
         WindowTexts{{"main", R"({"k1":"A","k2":"B2","k3":"D"})"}}},
        {"an open window the cache does not know keeps its stored layouts",
         {{"popup-7", R"({"k1":"E"})"}},
         dock_file_text("Classic", file_main_popup9, {{"main", "renamed"}}),
         {"main", "popup-7"},
         "",
         WindowTexts{{"main", R"({"k1":"A","k2":"B"})"}, {"popup-7", R"({"k1":"E"})"}}},
        {"no window open: every stored window stays and every cached one is merged in",
         {{"main", R"({"k2":"B2"})"}, {"popup-7", R"({"k1":"E"})"}},
         dock_file_text("Classic", file_main_popup9),
         {},
         "",
         WindowTexts{{"main", R"({"k1":"A","k2":"B2"})"},
                     {"popup-7", R"({"k1":"E"})"},
                     {"popup-9", R"({"k1":"C"})"}}},
        {"nothing cached: the file is left as it is",
         {},
         dock_file_text("Classic", file_main_popup9),
         {"main"},
         "",
         std::nullopt},
        {"no file yet: made for the active workspace",
         {{"main", R"({"k1":"A"})"}},
         "",
         {"main"},
         "",
         WindowTexts{{"main", R"({"k1":"A"})"}}},
        {"a file copied from another workspace takes the folder's id",
         {{"main", R"({"k1":"A2"})"}},
         dock_file_text("Copied", file_main_popup9),
         {"main"},
         "",
         WindowTexts{{"main", R"({"k1":"A2","k2":"B"})"}}},
        {"a damaged file without a backup: its error, nothing written",
         {{"main", R"({"k1":"A"})"}},
         R"({"workspace_id":)",
         {"main"},
         "PV0004",
         std::nullopt},
    };
    // As a task, and from a thread that may block (the shut-down's window cache step).
    for (const bool blocking : {false, true}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (blocking ? ", blocking" : ", as a task"));
            // Built anew for each row and mode, so neither the folder nor the cache carries
            // anything over from the row before.
            DockLayoutApp test;
            fill_cache(test, "Classic", c.cached);
            // Another workspace's layouts never reach this one's file.
            fill_cache(test, "Desk", {{"main", R"({"k1":"desk"})"}});
            // No workspace is made active here, so the rows count on Classic being the active one
            // from the start.
            const auto path = test.dockview_file();
            if (!c.stored.empty()) put_dock_file(path, c.stored);

            ozmira_shared::Result<void> result;
            if (blocking) {
                result = gs::DockviewManager::persist_blocking(test.app, c.open_windows);
            } else {
                auto ran = test.runtime.block_on(
                    gs::DockviewManager::persist_for_windows(test.app, c.open_windows));
                // The outer value says whether the task ran to its end, the inner one how the
                // persist went. The outer one must be checked before it is dereferenced.
                ASSERT_TRUE(ran);
                result = std::move(*ran);
            }
            if (c.error.empty()) {
                // The streamed message is evaluated only when the check fails, so `error()` is not
                // called on a success.
                EXPECT_TRUE(result) << result.error().error_code;
            } else {
                ASSERT_FALSE(result);
                EXPECT_EQ(result.error().error_code, c.error);
            }
            if (!c.written) {
                EXPECT_EQ(dock_file_bytes(path), c.stored);
                // An absent file reads as "" too, so the byte comparison alone cannot tell it from
                // an empty file that was created.
                if (c.stored.empty()) {
                    EXPECT_FALSE(std::filesystem::exists(path));
                }
            } else {
                // Read back as a record, because the timestamps make the bytes unpredictable.
                const auto record = stored_dock_file(path);
                ASSERT_TRUE(record);
                EXPECT_EQ(texts_of(record->dockview_layouts), *c.written);
                // Holds for the row whose file said "Copied" as well: the active workspace decides
                // the id, not the stored text.
                EXPECT_EQ(record->workspace_id, "Classic");
            }
            // A persist never changes the cache.
            for (const auto& [label, json] : c.cached)
                EXPECT_EQ(test.cached(label), *ozmira_shared::codec::write_text(layouts_of(json)));
        }
    }
}

TEST(DockLayoutFiles, PersistTakesTheShellsOpenWindowsAndRewritesTheSameLayouts) {
    DockLayoutApp test;
    // Only "main" is open in the shell, from the fixture's constructor. popup-1 is cached without
    // a window, so its absence from the file shows that the shell's list was used.
    fill_cache(test, "Classic", {{"main", R"({"k1":"A"})"}, {"popup-1", R"({"k1":"B"})"}});
    const auto persisted = [&] {
        const auto result = test.runtime.block_on(gs::DockviewManager::persist(test.app));
        EXPECT_TRUE(result && *result);
        auto record = stored_dock_file(test.dockview_file());
        EXPECT_TRUE(record);
        // The lambda returns a value, so a fatal assertion cannot be used in it. After a failed
        // check an empty record goes back and the comparisons below fail as well.
        return record.value_or(pdto::AllWindowsDockviewLayoutFile{});
    };
    const auto first = persisted();
    EXPECT_EQ(texts_of(first.dockview_layouts), (WindowTexts{{"main", R"({"k1":"A"})"}}));
    const auto second = persisted();
    // The second persist merges the same cache over the file the first one wrote, and that must
    // change no layout.
    EXPECT_EQ(second.dockview_layouts, first.dockview_layouts);
    // Not strictly greater, since both persists may get the same time.
    EXPECT_GE(second.timestamps.create_time, first.timestamps.create_time);
}

TEST(DockLayoutFiles, HydrationReplacesTheOpenedWorkspaceAndWithdrawsEveryToken) {
    DockLayoutApp test;
    test.open("popup-1");
    // popup-1 and the key k1 are missing from the record below. Seeing both vanish shows that
    // hydration replaces the workspace and does not merge into it.
    fill_cache(test, "Classic", {{"main", R"({"k1":"old"})"}, {"popup-1", R"({"k2":"old"})"}});
    fill_cache(test, "Desk", {{"main", R"({"k1":"desk"})"}});
    // Kept for the late save further down; it has to be begun before the hydration to be out of
    // date afterwards.
    const auto begun = test.token("main");
    ASSERT_FALSE(test.token("popup-1").empty());

    // The record names another workspace and stores one window under another label.
    auto record = *ozmira_shared::codec::read_text<pdto::AllWindowsDockviewLayoutFile>(
        dock_file_text("Elsewhere", {{"main", R"({"k9":"file"})"}, {"popup-3", R"({"k1":[1]})"}},
                       {{"popup-3", "popup-4"}}));
    // The argument "Classic" picks the workspace, although the record says "Elsewhere".
    ASSERT_TRUE(test.runtime.block_on(gs::hydrate_dockview_cache(test.app, "Classic", record)));

    EXPECT_EQ(test.cached("main"), R"({"k9":"file"})");
    EXPECT_EQ(test.cached("popup-1"), "absent");
    // The map key wins over the inner label: the layouts land under popup-3 and nothing appears
    // under popup-4.
    EXPECT_EQ(test.cached("popup-3"), R"({"k1":[1]})");
    EXPECT_EQ(test.cached("popup-4"), "absent");
    EXPECT_EQ(test.cached("main", "Elsewhere"), "absent");
    EXPECT_EQ(test.cached("main", "Desk"), R"({"k1":"desk"})");
    EXPECT_FALSE(test.held_token("main"));
    // This token goes too, although the record does not mention popup-1.
    EXPECT_FALSE(test.held_token("popup-1"));

    // A save begun before the hydration is refused; the next one lands.
    EXPECT_EQ(test.save("main", R"({"k1":"late"})", begun),
              (CommandAnswer{
                  false, *ozmira_shared::codec::write_text(gs::dockview_save_expired_error())}));
    // A token begun after the hydration is accepted, and the save merges by key: k9 from the file
    // stays beside the new k1.
    EXPECT_EQ(test.save("main", R"({"k1":"new"})", test.token("main")),
              (CommandAnswer{true, kDockOk}));
    EXPECT_EQ(test.cached("main"), R"({"k1":"new","k9":"file"})");
}

TEST(DockLayoutFiles, TheActiveWorkspacesFileIsInstalledWhenThereIsOne) {
    // The three blocks share this app and must stay in order: the first needs the folder without a
    // file, and the last overwrites the damaged one.
    DockLayoutApp test;
    test.workspace->set_active("Desk", "Desk");
    fill_cache(test, "Desk", {{"main", R"({"k1":"cached"})"}});
    const auto load = [&] {
        auto loaded = test.runtime.block_on(gs::load_workspace_dockview_layouts(test.app));
        EXPECT_TRUE(loaded);
        // The inner result has three outcomes: false when there is no file, true when one was
        // installed, an error when it cannot be read. The fallback serves only a task that did not
        // run, which the check above has already reported.
        return loaded.value_or(ozmira_shared::Result<bool>(false));
    };
    {
        SCOPED_TRACE("no file: the cache as it was");
        const auto loaded = load();
        ASSERT_TRUE(loaded);
        EXPECT_FALSE(*loaded);
        EXPECT_EQ(test.cached("main", "Desk"), R"({"k1":"cached"})");
    }
    {
        SCOPED_TRACE("a damaged file: its error, the cache as it was");
        put_dock_file(test.dockview_file("Desk"), "[1,");
        const auto loaded = load();
        ASSERT_FALSE(loaded);
        EXPECT_EQ(loaded.error().error_code, "PV0004");
        EXPECT_EQ(test.cached("main", "Desk"), R"({"k1":"cached"})");
    }
    {
        SCOPED_TRACE("a file: installed under the active workspace");
        put_dock_file(test.dockview_file("Desk"),
                      dock_file_text("Classic", {{"popup-1", R"({"k1":"file"})"}}));
        const auto loaded = load();
        ASSERT_TRUE(loaded);
        EXPECT_TRUE(*loaded);
        EXPECT_EQ(test.cached("main", "Desk"), "absent");
        EXPECT_EQ(test.cached("popup-1", "Desk"), R"({"k1":"file"})");
        // The file names Classic, yet its layouts went to Desk, the active workspace.
        EXPECT_EQ(test.cached("popup-1", "Classic"), "absent");
    }
}

TEST(DockLayoutFiles, ASignInKeepsNothingOfTheUserBefore) {
    struct SignIn {
        const char* name;
        std::string file;  // "" for none
        WindowTexts classic_after;
        // Also stands for "a file was installed", which is how the token check below uses it.
        bool desk_kept;
    };
    const std::vector<SignIn> sign_ins = {
        {"no file: every workspace's layouts go", "", {}, false},
        {"a damaged file: the same, and the file stays", "[1,", {}, false},
        {"a file: the workspace's layouts are the file's",
         dock_file_text("Classic", {{"main", R"({"k1":"mine"})"}}),
         {{"main", R"({"k1":"mine"})"}},
         true},
    };
    for (const auto& sign_in : sign_ins) {
        SCOPED_TRACE(sign_in.name);
        DockLayoutApp test;
        fill_cache(test, "Classic", {{"main", R"({"k1":"before"})"}, {"popup-1", "{}"}});
        fill_cache(test, "Desk", {{"main", R"({"k1":"before"})"}});
        const auto token = test.token("main");
        if (!sign_in.file.empty()) put_dock_file(test.dockview_file(), sign_in.file);
        ASSERT_TRUE(test.runtime.block_on(gs::open_dockview_layouts_at_sign_in(test.app)));
        auto cache = test.dockview->cache().try_read();
        ASSERT_TRUE(cache);
        const auto classic = (*cache)->layouts.find("Classic");
        WindowTexts after;
        // A missing Classic entry and one without windows both leave `after` empty, so either
        // satisfies the rows that expect nothing.
        if (classic != (*cache)->layouts.end())
            for (const auto& [label, layouts] : classic->second)
                after.emplace(label, *ozmira_shared::codec::write_text(layouts));
        EXPECT_EQ(after, sign_in.classic_after);
        EXPECT_EQ((*cache)->layouts.contains("Desk"), sign_in.desk_kept);
        // Only an installed file withdraws the tokens.
        EXPECT_EQ((*cache)->save_tokens.contains("main"), !sign_in.desk_kept) << token;
        // An absent file reads as "", the same as the row's text, so one comparison covers all
        // three rows, including the damaged file that must stay untouched.
        EXPECT_EQ(dock_file_bytes(test.dockview_file()), sign_in.file);
    }
}

TEST(DockLayoutFiles, LogLines) {
    ozmira_test::ChildOptions options;
    options.env = {{"NO_COLOR", "1"}, {"RUST_LOG", "info"}};
    // The child reports through its exit code: 2 to 6 tell which step failed, 0 means all went
    // through.
    const auto child = ozmira_test::run_in_child(
        [] {
            // Declared before the app, so it is destroyed after it.
            auto guard = ozmira_shared::utils::logging::init_logging("info");
            DockLayoutApp test;
            const auto persist = [&](std::vector<std::string> open) {
                return test.runtime
                    .block_on(gs::DockviewManager::persist_for_windows(test.app, std::move(open)))
                    .value()
                    .has_value();
            };
            // With nothing cached yet the persist succeeds and logs only the "Cache empty" line.
            if (!persist({"main"})) return 2;
            // Desk is not active, so the save is answered like a success but dropped with a log
            // line. `save` always names Classic, hence the direct `update`. The token "1" was not
            // begun by this window, and the answer does not depend on it.
            if (test.update("main",
                            R"({"label":"main","workspaceId":"Desk","dockviewLayouts":{"k":1}})",
                            R"("1")")
                    .json != R"({"result":null})")
                return 3;
            if (test.save("main", R"({"k":1})", test.token("main")).json != R"({"result":null})")
                return 4;
            // The empty list logs "{}" and still persists the cached main. The second call lists
            // two windows, but popup-1 has no layouts, so the count logged is 1 both times.
            if (!persist({}) || !persist({"main", "popup-1"})) return 5;
            auto record = *ozmira_shared::codec::read_text<pdto::AllWindowsDockviewLayoutFile>(
                dock_file_text("Copied", {{"main", "{}"}, {"popup-1", "{}"}}));
            if (!test.runtime.block_on(gs::hydrate_dockview_cache(test.app, "Classic", record)))
                return 6;
            test.runtime.shutdown();
            return 0;
        },
        options);
    ASSERT_EQ(child.exit_code, 0) << child.out << child.err;
    const std::string log = child.out + child.err;
    // The whole list is compared in order, so an extra tagged line fails as surely as a missing
    // one. The accepted save logs none.
    EXPECT_EQ(ozmira_test::log_lines_with(log, "[DockviewCache]"),
              (std::vector<std::string>{
                  "INFO [DockviewCache] 💽 Cache empty — skipping flush.",
                  std::string("INFO [DockviewCache] ignored stale layout update for window ") +
                      "'main' from workspace 'Desk' while 'Classic' is active",
                  "INFO [DockviewCache] 🪟 Live windows detected: {}",
                  std::string("INFO [DockviewCache] ✅ Persisted workspace 'Classic' with 1 ") +
                      "windows (fine-grained key merge).",
                  R"(INFO [DockviewCache] 🪟 Live windows detected: {"main", "popup-1"})",
                  std::string("INFO [DockviewCache] ✅ Persisted workspace 'Classic' with 1 ") +
                      "windows (fine-grained key merge).",
                  std::string("WARN [DockviewCache] Dock layout file of 'Classic' names ") +
                      "workspace 'Copied'; installing it as 'Classic'.",
                  std::string("INFO [DockviewCache] hydrated from file for workspace ") +
                      R"('Classic', windows: ["main", "popup-1"])",
              }))
        << log;
}

}  // namespace
}  // namespace ozmira_halvo::dock_layout_test
