// The settings as the windows see them, pages of the real front end in headless Chromium over the
// headless shell (the command frame in this process): a change made from a page is answered with
// the next revision; a window opened after it is handed the changed settings with that revision
// before its page's scripts run, and shows them (its theme's class, its scale on the root
// element); the shut-down then writes "settings.json" once, with the change, and marks the window
// state written so that the exit sequence does not write it again. And the Login header's theme
// switch and language menu.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "infra/persistence/app_paths.hpp"
#include "paged_windows.hpp"
#include "platform/credential_store/memory_credential_backend.hpp"
#include "services/settings_services/settings_commit_coordinator.hpp"
#include "services/window_services/window_shutdown.hpp"
#include "state/workspace_state/workspace_meta_state.hpp"

using namespace ozmira_desktop_test;
using namespace std::chrono_literals;

namespace {

namespace ws = ozmira_halvo::services::window_services;
using ozmira_halvo::services::settings_services::SettingsCommitCoordinator;
using Texts = std::map<std::string, std::string>;

// What the page of a window opened by the window factory was handed in its settings script, and
// what its global holds now.
constexpr const char* kReadHandedSettings = R"(async () => {
    const marker = 'window.__APP_SETTINGS__ = Object.freeze('
    const script = [...document.querySelectorAll('script')]
        .map((s) => s.textContent).find((text) => text.includes(marker))
    const from = script.indexOf(marker) + marker.length
    const handed = JSON.parse(script.slice(from, script.indexOf(');', from)))
    return {
        handedRevision: String(handed.settingsRevision),
        handedUiScale: String(handed.uiScale),
        revision: String(window.__APP_SETTINGS__?.settingsRevision),
        uiScale: String(window.__APP_SETTINGS__?.uiScale),
        classes: document.documentElement.className,
        dataTheme: String(document.documentElement.dataset.appTheme),
        scaleOnRoot: document.documentElement.style.getPropertyValue('--ui-scale'),
    }
})";

std::string file_text(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace

TEST(SettingsRevisionPages, AWindowOpenedAfterAChangeHasItsRevisionAndTheShutDownWritesOnce) {
    OZMIRA_REQUIRE_FRONT_END_AND_CHROMIUM(browser);
    PagedWindows::Options options;
    options.manage = [](sh::AppHandle& app) {
        app.manage(std::make_shared<ws::WindowStatePersists>());
        app.manage(std::make_shared<ozmira_halvo::state::workspace_state::WorkspaceMetaState>());
    };
    PagedWindows pages({"opener"}, options);
    ASSERT_TRUE(pages.failure().empty()) << pages.failure();
    auto coordinator = pages.app().state<SettingsCommitCoordinator>();
    const auto settings_file =
        pages.app().state<ozmira_halvo::infra::persistence::AppPaths>()->config_dir() /
        "settings.json";

    auto changed = pages.in_page("opener", R"(async (shell, transfer, invoke) => {
        const before = await invoke('get_app_settings')
        const reply = await invoke('update_app_settings', { req: { ui_scale: 120 } })
        await invoke('change_theme', { req: { new_theme: 'dark' } })
        const after = await invoke('get_app_settings')
        return {
            before: String(before.settingsRevision),
            replied: String(reply.settingsRevision),
            repliedUiScale: String(reply.settings.uiScale),
            after: String(after.settingsRevision),
        }
    })");
    ASSERT_TRUE(changed) << changed.error();
    EXPECT_EQ(
        *changed,
        (Texts{{"before", "0"}, {"replied", "1"}, {"repliedUiScale", "120"}, {"after", "2"}}));
    EXPECT_NE(file_text(settings_file).find("\"ui_scale\": 120"), std::string::npos);

    auto opened = pages.in_page("opener", R"(async (shell, transfer, invoke) => {
        const reply = await invoke('open_window', { request: {
            label: 'later', url: '/popup', width: 800, height: 600, parentWindow: 'opener' } })
        return { label: String(reply.label) }
    })");
    ASSERT_TRUE(opened) << opened.error();
    EXPECT_EQ(*opened, (Texts{{"label", "later"}}));
    auto attached = pages.attach("later");
    ASSERT_TRUE(attached) << attached.error();
    // Read once the application has mounted (its root component marks the theme).
    const Texts shown{{"handedRevision", "2"}, {"handedUiScale", "120"}, {"revision", "2"},
                      {"uiScale", "120"},      {"classes", "dark"},      {"dataTheme", "dark"},
                      {"scaleOnRoot", "1.2"}};
    Texts handed;
    EXPECT_TRUE(eventually(
        [&] {
            auto read = pages.in_page("later", kReadHandedSettings);
            if (read) handed = *read;
            return read && handed["dataTheme"] != "undefined";
        },
        60s));
    EXPECT_EQ(handed, shown);

    // The shut-down of an exit (the workers and the server are not this test's): the settings
    // written once, the window state marked written for the exit sequence that follows.
    std::filesystem::remove(settings_file);
    ws::GracefulShutdownRequest request;
    request.closing_label = "opener";
    request.stop_runtime = false;
    request.close_wait = 5s;
    const auto outcome =
        pages.app().runtime().block_on(ws::graceful_shutdown(pages.app(), std::move(request)));
    EXPECT_EQ(outcome, ws::ShutdownOutcome::Completed);
    EXPECT_EQ(coordinator->revisioned_settings().settings_revision, 3U) << "one write";
    EXPECT_NE(file_text(settings_file).find("\"ui_scale\": 120"), std::string::npos);
    EXPECT_TRUE(pages.app().state<ws::WindowStatePersists>()->written_by_handoff());
}

// The Login window's header, as a user finds it: its theme switch turns the page dark and saves
// the theme, its language menu shows the page in Chinese and saves the language.
TEST(SettingsRevisionPages, TheHeadersThemeSwitchAndLanguageMenuChangeThePageAndAreSaved) {
    OZMIRA_REQUIRE_FRONT_END_AND_CHROMIUM(browser);
    PagedWindows::Options options;
    options.route = "/login";
    // The Login page reads its preferences, the remembered credentials among them.
    options.manage = [](sh::AppHandle& app) {
        app.manage<ozmira_halvo::platform::credential_store::CredentialBackend>(
            std::make_shared<ozmira_halvo::platform::credential_store::MemoryCredentialBackend>());
    };
    PagedWindows pages({"login"}, options);
    ASSERT_TRUE(pages.failure().empty()) << pages.failure();

    const auto read = [&] {
        return pages.in_page("login", R"(async (shell, transfer, invoke) => {
            const saved = await invoke('get_app_settings')
            const root = document.documentElement
            return {
                classes: root.className,
                dataTheme: String(root.dataset.appTheme),
                subtitle: document.querySelector('.login__subtitle')?.textContent?.trim() ?? '',
                savedTheme: saved.theme,
                savedLanguage: saved.language,
            }
        })");
    };
    ASSERT_TRUE(eventually(
        [&] {
            auto shown = read();
            return shown && (*shown)["subtitle"] == "Sign in";
        },
        60s));
    EXPECT_EQ(*read(), (Texts{{"classes", "light"},
                              {"dataTheme", "light"},
                              {"subtitle", "Sign in"},
                              {"savedTheme", "light"},
                              {"savedLanguage", "en"}}));

    auto clicked = pages.in_page("login", R"(async () => {
        document.querySelector('[data-test="theme-toggle"]').click()
        document.querySelector('[data-test="language-menu"]').click()
        for (let i = 0; i < 200 && !document.querySelector('[data-test="language-zh"]'); i++)
            await new Promise((resolve) => setTimeout(resolve, 25))
        document.querySelector('[data-test="language-zh"]')?.click()
        return {}
    })");
    ASSERT_TRUE(clicked) << clicked.error();
    const Texts switched{{"classes", "dark"},
                         {"dataTheme", "dark"},
                         {"subtitle", "登录"},
                         {"savedTheme", "dark"},
                         {"savedLanguage", "zh"}};
    Texts last;
    EXPECT_TRUE(eventually(
        [&] {
            auto shown = read();
            if (shown) last = *shown;
            return shown && last == switched;
        },
        30s))
        << last["classes"] << " " << last["dataTheme"] << " " << last["subtitle"] << " "
        << last["savedTheme"] << " " << last["savedLanguage"];
}
