// The window shell cache over real files: the snapshot as cached, the file a persist writes (the
// active workspace only, excluded windows never, destroyed ones still), an empty persist that
// leaves the earlier file, a switch back and forth, a copied folder's file and a damaged one.
#include <gtest/gtest.h>

#include <utility>

#include "cache_app.hpp"
#include "infra/persistence/persistence.hpp"
#include "services/window_services/window_shell_manager.hpp"

namespace ozmira_halvo::services::window_services {
namespace {

using dtos::window_dtos::WindowShellSnapshotDto;
using ozmira_desktop_test::CacheApp;
using ozmira_desktop_test::file_bytes;
using ozmira_desktop_test::put_file;
namespace pdtos = infra::persistence::dtos;
using Shells = state::general_state::ShellSnapshots;

// Both flags are fixed here, so snapshots built with it differ only in menu and group; a test that
// needs another flag sets it on the result.
WindowShellSnapshotDto shell(std::optional<std::string> menu, std::optional<std::string> group) {
    return {.active_menu = std::move(menu),
            .collapsed = false,
            .show_sidebar = true,
            .linked_group_id = std::move(group)};
}

// Replaces the whole entry of `id`, or creates it. The write guard lives until the coroutine ends,
// so a caller that has awaited this can read or persist at once. `id` is a reference, which is
// sound because callers await the call within the same expression.
boost::asio::awaitable<void> put_cache(CacheApp& f, const std::string& id, Shells shells) {
    auto cache = co_await f.shells->cache().write();
    (*cache)[id] = std::move(shells);
}

// Hands out a copy, so nothing refers into the cache once the read guard is gone. `nullopt` means
// that the workspace has no entry, which is not the same as an entry without windows.
boost::asio::awaitable<std::optional<Shells>> cached(CacheApp& f, const std::string& id) {
    auto cache = co_await f.shells->cache().read();
    auto found = cache->find(id);
    if (found == cache->end()) co_return std::nullopt;
    co_return found->second;
}

std::optional<pdtos::AllWindowsWindowShellLayoutFile> shell_file(
    const std::filesystem::path& path) {
    return ozmira_desktop_test::stored<pdtos::AllWindowsWindowShellLayoutFile>(path);
}

TEST(WindowShellCache, LinkedGroupIdsAreTrimmedAndBlankOnesDropped) {
    // Only the ends are trimmed: "group custom" keeps its inner space. In the third case each hex
    // escape stops at the `g`, as that is no hex digit; a name starting with a to f would be
    // swallowed by the escape before it.
    const struct {
        std::optional<std::string> sent;
        std::optional<std::string> cached;
    } cases[] = {
        {"group-a", "group-a"},
        {"  group-b\t", "group-b"},
        {"\xC2\xA0group-c\xE3\x80\x80", "group-c"},  // no-break and ideographic spaces
        {"group custom", "group custom"},
        {"   ", std::nullopt},
        {"", std::nullopt},
        {std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        // The blanks around the menu key are there to show that the trimming touches the group id
        // alone.
        auto sent = shell(" menu ", c.sent);
        // Set against the helper's false, so a normalization that reset the flag would be noticed.
        sent.collapsed = true;
        const auto normal = normalize_shell_snapshot(sent);
        EXPECT_EQ(normal.linked_group_id, c.cached) << c.sent.value_or("<none>");
        EXPECT_EQ(normal.active_menu, " menu ") << "the menu key is taken as sent";
        EXPECT_TRUE(normal.collapsed);
        EXPECT_TRUE(normal.show_sidebar);
    }
}

TEST(WindowShellCache, PersistWritesTheActiveWorkspaceWithoutExcludedWindows) {
    CacheApp f;
    f.workspace->set_active("Desk", "Desk");
    // "popup" was cached while persistent, then opened again outside the workspace; "closed" is a
    // destroyed window whose snapshot is still cached.
    f.registry->set_workspace_persisted("popup", false);
    // Three windows are cached and one is excluded, so two layouts are expected in the file.
    const Shells desk{{"main", shell("dashboard", "group-a")},
                      {"popup", shell("orders", std::nullopt)},
                      {"closed", shell(std::nullopt, std::nullopt)}};
    const Shells other{{"main", shell("other", std::nullopt)}};
    // Inside these coroutines the checks are EXPECT only: a fatal ASSERT does a plain `return`,
    // which a coroutine may not contain.
    ASSERT_TRUE(f.run([&]() -> boost::asio::awaitable<void> {
        co_await put_cache(f, "Desk", desk);
        co_await put_cache(f, "Other", other);
        auto written = co_await WindowShellManager::persist(f.app);
        EXPECT_TRUE(written) << (written ? "" : written.error().error_msg);
        auto kept = co_await cached(f, "Desk");
        // The count of three includes "popup": the exclusion applies to what is written, not to
        // what is held.
        EXPECT_TRUE(kept && kept->size() == 3) << "the cache is never changed by a persist";
    }));
    // The shut-down's write, from a thread that blocks, writes the same.
    const auto text_of_persist = file_bytes(f.shell_file("Desk"));
    // With the first file gone, the text read next can only come from the blocking write;
    // otherwise a write that did nothing would pass on the earlier file.
    std::filesystem::remove(f.shell_file("Desk"));
    ASSERT_TRUE(WindowShellManager::persist_blocking(f.app));
    const auto text_of_blocking = file_bytes(f.shell_file("Desk"));
    // The comparison stops at "timestamps", because the two writes happen at different times. It
    // relies on that key coming after the layouts in the file; if it came first, hardly anything
    // would be compared.
    EXPECT_EQ(text_of_blocking.substr(0, text_of_blocking.find("timestamps")),
              text_of_persist.substr(0, text_of_persist.find("timestamps")));

    const auto file = shell_file(f.shell_file("Desk"));
    ASSERT_TRUE(file);
    EXPECT_EQ(file->workspace_id, "Desk");
    ASSERT_EQ(file->window_shell_layouts.size(), 2u);
    // The inner values are menu, collapsed, sidebar and group in that order; `false, true` are the
    // fixed flags of `shell`. The label stands both as the map's key and inside the layout.
    EXPECT_EQ(file->window_shell_layouts.at("main"),
              (pdtos::WindowShellLayout{"main", {"dashboard", false, true, "group-a"}}));
    EXPECT_EQ(file->window_shell_layouts.at("closed").label, "closed");
    EXPECT_FALSE(std::filesystem::exists(f.folder("Other"))) << "only the active workspace";
    const auto text = file_bytes(f.shell_file("Desk"));
    // The snapshot of "closed" has neither menu nor group, and both must appear as explicit nulls.
    // The raw text is searched because a parsed optional need not tell a null from a key that was
    // left out.
    EXPECT_NE(text.find(R"("activeMenu": null)"), std::string::npos) << text;
    EXPECT_NE(text.find(R"("linkedGroupId": null)"), std::string::npos) << text;
}

TEST(WindowShellCache, NothingToWriteLeavesTheEarlierFile) {
    // One compact line with an old creation time and no layouts, so a rewrite would show up in the
    // byte comparison below.
    const std::string earlier =
        R"({"workspace_id":"Desk","window_shell_layouts":{},"timestamps":{"create_time":"2024-05-01T08:00:00Z"}})";
    const struct {
        const char* name;
        Shells cached;
    } cases[] = {
        {"nothing cached", {}},
        {"only excluded windows", {{"popup", shell("orders", std::nullopt)}}},
    };
    for (const auto& c : cases) {
        CacheApp f;
        f.workspace->set_active("Desk", "Desk");
        f.registry->set_workspace_persisted("popup", false);
        put_file(f.shell_file("Desk"), earlier);
        // Another workspace's snapshots are not this one's.
        const Shells other{{"main", shell("other", std::nullopt)}};
        ASSERT_TRUE(f.run([&]() -> boost::asio::awaitable<void> {
            co_await put_cache(f, "Desk", c.cached);
            co_await put_cache(f, "Other", other);
            // Having nothing to write counts as success, not as an error.
            const bool written = static_cast<bool>(co_await WindowShellManager::persist(f.app));
            EXPECT_TRUE(written) << c.name;
        }));
        EXPECT_EQ(file_bytes(f.shell_file("Desk")), earlier) << c.name;
    }
}

TEST(WindowShellCache, ASwitchBackAndForthHoldsWhatTheFileHolds) {
    CacheApp f;
    f.workspace->set_active("A", "A");
    f.registry->set_workspace_persisted("popup", false);
    // The steps of a switch from `from` to `to`: the left workspace written, the cache emptied,
    // the next one installed from its file.
    auto switch_to = [&](std::string to) -> boost::asio::awaitable<void> {
        // The persist has to come first: it writes the active workspace from the cache, so after
        // the clear, or after `set_active`, the left workspace's windows would no longer reach
        // their file.
        const bool written = static_cast<bool>(co_await WindowShellManager::persist(f.app));
        EXPECT_TRUE(written);
        {
            // The inner scope releases the write guard before the install, which fills this same
            // cache.
            auto cache = co_await f.shells->cache().write();
            cache->clear();
        }
        f.workspace->set_active(to, to);
        const bool installed = static_cast<bool>(co_await install_workspace_window_shells(f.app));
        EXPECT_TRUE(installed);
    };
    const Shells first{{"main", shell("dashboard", "group-a")},
                       {"popup", shell("orders", std::nullopt)}};
    const Shells second{{"main", shell("positions", std::nullopt)}};
    const Shells written_back{{"main", shell("dashboard", "group-a")}};
    ASSERT_TRUE(f.run([&]() -> boost::asio::awaitable<void> {
        co_await put_cache(f, "A", first);
        // A's file receives "main" alone, as "popup" is excluded. B has no file yet, so its
        // install succeeds and leaves no entry.
        co_await switch_to("B");
        const auto b = co_await cached(f, "B");
        const auto a = co_await cached(f, "A");
        EXPECT_EQ(b, std::nullopt) << "B has no file";
        EXPECT_EQ(a, std::nullopt);
        co_await put_cache(f, "B", second);
        // B's "positions" is written on the way out, and A comes back from its file with one
        // window where two had been cached.
        co_await switch_to("A");
        const auto back = co_await cached(f, "A");
        const auto left = co_await cached(f, "B");
        EXPECT_EQ(back, written_back) << "the excluded popup was never written, so it is gone";
        EXPECT_EQ(left, std::nullopt);
    }));
    EXPECT_EQ(shell_file(f.shell_file("B"))->window_shell_layouts.at("main").snapshot.active_menu,
              "positions");
}

TEST(WindowShellCache, ACopiedFolderInstallsUnderItsOwnId) {
    CacheApp f;
    f.workspace->set_active("Copy", "Copy");
    // The folder says "Copy" while the file inside says "Original"; the active workspace's id has
    // to win, both in the cache and in the next write.
    put_file(f.shell_file("Copy"),
             R"({"workspace_id": "Original",
                 "window_shell_layouts": {"main": {"label": "main", "snapshot": {
                     "activeMenu": "orders", "collapsed": true, "showSidebar": false,
                     "linkedGroupId": "group-b"}}},
                 "timestamps": {"create_time": "2024-05-01T08:00:00Z"}})");
    // Both flags are the opposite of what `shell` gives, so a match shows that they were read from
    // the file.
    const WindowShellSnapshotDto from_file{"orders", true, false, "group-b"};
    ASSERT_TRUE(f.run([&]() -> boost::asio::awaitable<void> {
        const bool installed = static_cast<bool>(co_await install_workspace_window_shells(f.app));
        EXPECT_TRUE(installed);
        const auto copy = co_await cached(f, "Copy");
        EXPECT_TRUE(copy && copy->at("main") == from_file);
        const auto original = co_await cached(f, "Original");
        EXPECT_EQ(original, std::nullopt);
        // Writing back replaces the foreign id in the file, and no folder is made for "Original".
        const bool written = static_cast<bool>(co_await WindowShellManager::persist(f.app));
        EXPECT_TRUE(written);
    }));
    EXPECT_EQ(shell_file(f.shell_file("Copy"))->workspace_id, "Copy");
    EXPECT_FALSE(std::filesystem::exists(f.folder("Original")));
}

TEST(WindowShellCache, ADamagedFileIsAnErrorAndInstallsNothing) {
    CacheApp f;
    f.workspace->set_active("Desk", "Desk");
    // The JSON breaks off after the colon, so it cannot be parsed.
    put_file(f.shell_file("Desk"), R"({"workspace_id":"Desk","window_shell_layouts":)");
    // Cached before the install, to show that a failed one leaves the existing entry as it was
    // instead of emptying it.
    const Shells held{{"main", shell("dashboard", std::nullopt)}};
    ASSERT_TRUE(f.run([&]() -> boost::asio::awaitable<void> {
        co_await put_cache(f, "Desk", held);
        auto installed = co_await install_workspace_window_shells(f.app);
        EXPECT_FALSE(installed);
        // EXPECT_FALSE does not stop the test, and `error()` may be read only when there is an
        // error.
        if (!installed) {
            EXPECT_TRUE(installed.error().error_code.starts_with("PV"));
        }
        const auto kept = co_await cached(f, "Desk");
        EXPECT_EQ(kept, held);
    }));
}

}  // namespace
}  // namespace ozmira_halvo::services::window_services
