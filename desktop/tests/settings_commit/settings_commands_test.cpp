// The settings commands as the pages call them, through the command frame over the headless shell
// with the program's own commit coordinator and a real "settings.json": what each edit stores,
// what it answers, and the one refusal.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "../command_frame/command_harness.hpp"
#include "ozmira_shared/testing/nats_test_server.hpp"
#include "services/settings_services/settings_commit_coordinator.hpp"
#include "services/settings_services/settings_service.hpp"

namespace {

namespace fs = std::filesystem;
namespace codec = ozmira_shared::codec;
using ozmira_halvo::command_frame_test::CommandHarness;
using ozmira_halvo::command_frame_test::invocation;
using ozmira_halvo::infra::persistence::AppPaths;
using ozmira_halvo::services::settings_services::SettingsCommitCoordinator;
using ozmira_halvo::state::settings_state::SettingsState;

std::string settings_file_text(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

class SettingsCommands : public ::testing::Test {
protected:
    SettingsCommands() {
        harness.app.manage(settings);
        harness.app.manage(
            SettingsCommitCoordinator::start(harness.runtime.executor(), {settings, paths}));
    }
    fs::path file() const { return root.path() / "settings.json"; }
    // The reply's result as a value tree (none for a refusal).
    std::optional<codec::Value> update(std::string_view req) {
        const auto answer =
            harness.call(invocation("update_app_settings", "{\"req\":" + std::string(req) + "}"));
        last = answer.json;
        if (!answer.ok) return std::nullopt;
        auto parsed = codec::parse_value(answer.json);
        EXPECT_TRUE(parsed) << answer.json;
        return parsed ? std::optional<codec::Value>(*parsed->find("result")) : std::nullopt;
    }
    // One member of the settings in a reply.
    static codec::Value member(const codec::Value& result, std::string_view key) {
        return *result.find("settings")->find(key);
    }

    ozmira_shared::testing::TempFolder root;
    std::shared_ptr<AppPaths> paths = std::make_shared<AppPaths>(
        root.path(), root.path(), [] { return std::optional<std::string>(); });
    std::shared_ptr<SettingsState> settings = std::make_shared<SettingsState>();
    CommandHarness harness;
    std::string last;
};

TEST_F(SettingsCommands, AnEditIsStoredThenAnsweredWithTheNextRevision) {
    struct Step {
        std::string req;
        std::string key;
        codec::Value want;
    };
    const std::vector<Step> steps = {
        {"{}", "uiScale", codec::Value(100)},
        {R"({"ui_scale": 50})", "uiScale", codec::Value(80)},
        {R"({"monitor_history_retention_days": 1})", "monitorHistoryRetentionDays",
         codec::Value(1)},
        {R"({"monitor_history_retention_days": 365})", "monitorHistoryRetentionDays",
         codec::Value(365)},
        {R"({"text_color_primary": " #A1B2C3"})", "textColorPrimary", codec::Value("#a1b2c3")},
        {R"({"ui_density": "spacious"})", "textColorPrimary", codec::Value("#a1b2c3")},
        {R"({"text_color_primary": "#abc"})", "textColorPrimary", codec::Value()},
        {R"({"text_color_primary": "#010203"})", "textColorPrimary", codec::Value("#010203")},
        {R"({"text_color_primary": null})", "textColorPrimary", codec::Value()},
        {R"({"order_alert_timeout_ms": 0})", "orderAlertTimeoutMs", codec::Value(1)},
    };
    std::uint64_t revision = 0;
    for (const auto& step : steps) {
        SCOPED_TRACE(step.req);
        auto result = update(step.req);
        ASSERT_TRUE(result) << last;
        EXPECT_EQ(*result->find("settingsRevision"), codec::Value(++revision));
        EXPECT_EQ(member(*result, step.key), step.want);
        // Stored before it was answered: the file and the windows' settings say the same.
        SettingsState reread;
        ASSERT_TRUE(ozmira_halvo::services::settings_services::load_settings_file(*paths, reread));
        EXPECT_EQ(reread.snapshot(), settings->snapshot());
        EXPECT_EQ(settings->revisioned_settings().settings_revision, revision);
    }
}

TEST_F(SettingsCommands, ARetentionOutsideItsRangeIsRefusedAndNothingIsWritten) {
    ASSERT_TRUE(update("{}"));
    const std::string before = settings_file_text(file());
    for (const char* days : {"0", "366", "65535"}) {
        SCOPED_TRACE(days);
        EXPECT_FALSE(update(std::string(R"({"monitor_history_retention_days": )") + days + "}"));
        EXPECT_NE(last.find(R"("errorCode":"MN0005")"), std::string::npos) << last;
        EXPECT_NE(last.find("Enter alert history retention from 1 to 365 days."), std::string::npos)
            << last;
    }
    EXPECT_EQ(settings_file_text(file()), before);
    EXPECT_EQ(settings->revision(), 1u);
    // A request the command layer cannot read never reaches the settings either.
    EXPECT_FALSE(update(R"({"ui_scale": 70000})"));
    EXPECT_NE(last.find("invalid args `req` for command `update_app_settings`"), std::string::npos)
        << last;
    EXPECT_EQ(settings->revision(), 1u);
}

TEST_F(SettingsCommands, ThemeAndLanguageSwitchesAnswerSuccessAndLeaveTheRest) {
    ASSERT_TRUE(update(R"({"ui_scale": 150, "app_env": "demo"})"));
    EXPECT_EQ(harness.call(invocation("change_theme", R"({"req": {"new_theme": "dark"}})")).json,
              R"({"result":"success"})");
    auto after_theme = update("{}");
    ASSERT_TRUE(after_theme) << last;
    EXPECT_EQ(member(*after_theme, "theme"), codec::Value("dark"));
    EXPECT_EQ(*after_theme->find("settingsRevision"), codec::Value(3));

    EXPECT_EQ(
        harness.call(invocation("change_language", R"({"req": {"new_language": "zh"}})")).json,
        R"({"result":"success"})");
    const auto values = settings->snapshot();
    EXPECT_EQ(values.language, ozmira_halvo::domain::general_dm::Language::zh);
    EXPECT_EQ(values.theme, ozmira_halvo::domain::general_dm::Theme::dark);
    EXPECT_EQ(values.ui_scale, 150);
    EXPECT_EQ(values.app_env, ozmira_halvo::domain::general_dm::AppEnvironment::demo);
    EXPECT_EQ(settings->revision(), 4u);
    EXPECT_NE(settings_file_text(file()).find(R"("language": "zh")"), std::string::npos);

    const auto refused =
        harness.call(invocation("change_theme", R"({"req": {"new_theme": "Dark"}})"));
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(settings->revision(), 4u);
    // get_app_settings answers the same settings at the same revision.
    const auto read = harness.call(invocation("get_app_settings"));
    EXPECT_NE(read.json.find(R"("theme":"dark","language":"zh")"), std::string::npos) << read.json;
    EXPECT_NE(read.json.find(R"("settingsRevision":4})"), std::string::npos) << read.json;
}

}  // namespace
