// The settings file as start-up reads it: what loads, what is refused, and the values it stands
// for.
#include <gtest/gtest.h>

#include <fstream>

#include "infra/persistence/app_paths.hpp"
#include "ozmira_shared/codec/api.hpp"
#include "ozmira_shared/testing/nats_test_server.hpp"
#include "services/settings_services/settings_service.hpp"

namespace fs = std::filesystem;
namespace codec = ozmira_shared::codec;
namespace dtos = ozmira_halvo::infra::persistence::dtos;
namespace gdm = ozmira_halvo::domain::general_dm;
using ozmira_halvo::state::settings_state::SettingsState;
using ozmira_halvo::state::settings_state::SettingsValues;

namespace {

// The three members a settings file must have, without the braces, so that a test can splice more
// after them: "{" + kHead + ", " + members + "}".
const std::string kHead =
    R"("theme": "light", "language": "en", "timestamps": {"create_time": "2025-01-01T00:00:00Z"})";

// GoogleTest builds a new fixture for each test, so the folder and the state start fresh per test
// but not per load: a second load in one test runs over the values and the file the first one
// left.
class SettingsFileTest : public ::testing::Test {
protected:
    // Writes the file (none: no file), loads it into a fresh state and returns the load's result.
    ozmira_shared::Result<void> load(const std::optional<std::string>& text) {
        // The stream below does not create folders, so this comes first; on a later load the
        // folder exists already and the call does nothing.
        fs::create_directories(dir_.path() / "config");
        // Without a text nothing is deleted, so std::nullopt means "no file" only while no earlier
        // load of the same test has written one.
        if (text) std::ofstream(dir_.path() / "config" / "settings.json") << *text;
        return ozmira_halvo::services::settings_services::load_settings_file(paths_, state_);
    }
    SettingsValues values() const { return state_.snapshot(); }

    // Must stay declared before paths_: members are initialised in declaration order, and paths_
    // is built from dir_.path().
    ozmira_shared::testing::TempFolder dir_;
    ozmira_halvo::infra::persistence::AppPaths paths_{dir_.path() / "config", dir_.path() / "data",
                                                      [] { return std::optional<std::string>(); }};
    SettingsState state_;
};

}  // namespace

TEST_F(SettingsFileTest, WithoutAFileTheDefaultsStay) {
    ASSERT_TRUE(load(std::nullopt));
    const SettingsValues v = values();
    EXPECT_EQ(v, SettingsValues{});
    // The comparison above would follow a changed default unnoticed, so a few defaults are pinned
    // here as literals.
    EXPECT_EQ(v.network.production.trade.at(0).ip, "127.0.0.1");
    EXPECT_EQ(v.network.production.trade.at(0).port, 8080);
    EXPECT_EQ(v.network.demo.market_data.at(0).port, 11100);
    EXPECT_EQ(v.close_actions.order_alert_timeout_ms, 3000u);
    // Loading only reads: the defaults are not written out as a new file.
    EXPECT_FALSE(fs::exists(dir_.path() / "config" / "settings.json"));
}

TEST_F(SettingsFileTest, AMinimalFileLoadsWithEveryOtherMemberAtItsDefault) {
    ASSERT_TRUE(load(
        R"({"theme": "DARK", "language": "Chinese", "timestamps": {"create_time": "2025-01-01T00:00:00Z"}, "other": [1]})"));
    // Starts from the defaults and changes two members, so one comparison covers all the others
    // too. The unknown member "other" is ignored, not refused.
    SettingsValues expected;
    expected.theme = gdm::Theme::dark;
    expected.language = gdm::Language::zh;
    EXPECT_EQ(values(), expected);
}

TEST_F(SettingsFileTest, ValuesAreKeptWithinTheirRanges) {
    struct Case {
        std::string members;
        std::function<bool(const SettingsValues&)> holds;
        const char* what;
    };
    // Out-of-range numbers are treated in two ways. Scales and alert timings move to the nearest
    // bound (ui_scale 0 becomes 80, text_scale 301 becomes 300), but retention days of 0 or 366
    // become 30, while 365 is kept.
    const std::vector<Case> cases = {
        {R"("ui_scale": 0, "text_scale": 301)",
         [](auto& v) { return v.ui_scale == 80 && v.text_scale == 300; }, "scales"},
        {R"("order_alert_timeout_ms": 0, "order_alert_sound_repeat_interval_ms": 999)",
         [](auto& v) {
             // The lower bounds: a timeout of 0 is raised to 1 and a repeat interval of 999 to
             // 1000.
             return v.close_actions.order_alert_timeout_ms == 1 &&
                    v.close_actions.order_alert_sound_repeat_interval_ms == 1000;
         },
         "alert timings, low"},
        {R"("order_alert_timeout_ms": 70000, "order_alert_sound_repeat_interval_ms": 400000)",
         [](auto& v) {
             // The upper bounds: 70000 is lowered to 60000 and 400000 to 300000.
             return v.close_actions.order_alert_timeout_ms == 60000 &&
                    v.close_actions.order_alert_sound_repeat_interval_ms == 300000;
         },
         "alert timings, high"},
        {R"("monitor_history_retention_days": 0)",
         [](auto& v) { return v.monitor_history_retention_days == 30; }, "retention 0"},
        {R"("monitor_history_retention_days": 366)",
         [](auto& v) { return v.monitor_history_retention_days == 30; }, "retention 366"},
        {R"("monitor_history_retention_days": 365)",
         [](auto& v) { return v.monitor_history_retention_days == 365; }, "retention 365"},
        {R"("text_color_primary": " #AbCdEf ", "text_color_secondary": "#abc", "text_color_table": "#abcdeg")",
         [](auto& v) {
             // A colour is trimmed and lower-cased. The three-digit "#abc" and "#abcdeg", whose g
             // is no hex digit, are left unset without failing the load.
             return v.text_color_primary == "#abcdef" && !v.text_color_secondary &&
                    !v.text_color_table;
         },
         "colours"},
        {R"("remembered_login_usernames": [" ann ", "", "ann", "bob"], "remembered_login_username": "old", "remember_login_credentials": true)",
         [](auto& v) {
             // " ann " is trimmed and then equals the later "ann", which is dropped with the empty
             // name. As the list is given, the single name "old" is not added.
             return v.remembered_login_usernames == std::vector<std::string>{"ann", "bob"};
         },
         "the list wins"},
        {R"("remember_login_credentials": true, "remembered_login_username": "  carl ")",
         [](auto& v) { return v.remembered_login_usernames == std::vector<std::string>{"carl"}; },
         "the older single name"},
        {R"("remember_login_username": true, "remembered_login_username": "dan")",
         [](auto& v) { return v.remembered_login_usernames.empty(); },
         "the user name alone is not enough"},
        {R"("app_env": "demo", "ui_density": "compact", "network": {"production": {}, "demo": {"trade": [["h", 1]]}})",
         [](auto& v) {
             return v.app_env == gdm::AppEnvironment::demo &&
                    v.ui_density == gdm::UiDensity::compact && v.network.production.trade.empty() &&
                    v.network.demo.trade.at(0).ip == "h";
         },
         "enumerations and endpoints"},
    };
    // The cases share one state, so each load must replace all of it: the case with "dan" expects
    // no names although the case before it left "carl".
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(load("{" + kHead + ", " + c.members + "}"));
        EXPECT_TRUE(c.holds(values()));
    }
}

TEST_F(SettingsFileTest, ABrokenFileIsRefusedAsAWholeAndTheStateKeepsItsValues) {
    // An existing but empty file is refused, unlike a missing one. Clamping does not rescue every
    // number: ui_scale 70000 and -1 fail the load, though 0 is raised to 80. The rest fail on a
    // fraction, a null, the capital in "Demo", a second "theme", a byte order mark, text after the
    // closing brace, or a network without its "demo" part.
    const std::vector<std::string> texts = {std::string("{}"),
                                            std::string(""),
                                            R"({"theme": "dark", "language": "en"})",
                                            "{" + kHead + R"(, "ui_scale": 70000})",
                                            "{" + kHead + R"(, "ui_scale": -1})",
                                            "{" + kHead + R"(, "order_alert_timeout_ms": 1.5})",
                                            "{" + kHead + R"(, "confirm_close_actions": null})",
                                            "{" + kHead + R"(, "app_env": "Demo"})",
                                            "{" + kHead + R"(, "theme": "dark"})",
                                            "\xEF\xBB\xBF{" + kHead + "}",
                                            "{" + kHead + "} x",
                                            "{" + kHead + R"(, "network": null})",
                                            "{" + kHead + R"(, "network": {"production": {}}})"};
    for (const auto& text : texts) {
        SCOPED_TRACE(text);
        auto loaded = load(text);
        ASSERT_FALSE(loaded);
        // rfind with start 0 can match only at the beginning, so a result of 0 means the code
        // starts with "PV".
        EXPECT_EQ(loaded.error().error_code.rfind("PV", 0), 0u);
        // No load in this test succeeds, so the values to keep are the initial ones.
        EXPECT_EQ(values(), SettingsValues{});
    }
}

TEST_F(SettingsFileTest, ThemeAndLanguageTextsAreReadLowerCasedAndUntrimmed) {
    struct Case {
        std::string theme, language;
        gdm::Theme want_theme;
        gdm::Language want_language;
    };
    // An unrecognised text is not an error: the theme becomes light and the language English. "
    // dark" keeps its blank and so gives light, and "zh-CN" gives English, while "ZH" lower-cases
    // to the known "zh". The Kelvin sign case needs Unicode lower-casing; an ASCII-only one would
    // leave the sign as it is and give light.
    const std::vector<Case> cases = {
        {"DARK", "Chinese", gdm::Theme::dark, gdm::Language::zh},
        {" dark", "ENGLISH", gdm::Theme::light, gdm::Language::en},
        {"", "zh-CN", gdm::Theme::light, gdm::Language::en},
        {"Dark", "ZH", gdm::Theme::dark, gdm::Language::zh},
        // The Kelvin sign lower-cases to "k".
        {"DAR\u212A", "chinese ", gdm::Theme::dark, gdm::Language::en},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.theme + "/" + c.language);
        // The texts go into the JSON unescaped, so a case must not contain a quote or a backslash.
        ASSERT_TRUE(load(R"({"theme": ")" + c.theme + R"(", "language": ")" + c.language +
                         R"(", "timestamps": {"create_time": "2025-01-01T00:00:00Z"}})"));
        EXPECT_EQ(values().theme, c.want_theme);
        EXPECT_EQ(values().language, c.want_language);
    }
}

TEST_F(SettingsFileTest, TheOlderLayoutRemembersItsNameWhenThePasswordWasRemembered) {
    // The password flag makes the single name count, where remember_login_username alone did not.
    // The name is trimmed here too.
    ASSERT_TRUE(
        load("{" + kHead +
             R"(, "remember_login_password": true, "remembered_login_username": " eve "})"));
    EXPECT_EQ(values().remembered_login_usernames, std::vector<std::string>{"eve"});
}

// The array form: the members by position, at least the three required ones, at most all 28.
TEST(SettingsFileArrayForm, ReadsByPositionWithinItsLength) {
    // The required members by position: theme, language, timestamps.
    const std::string head = R"("dark", "zh", {"create_time": "2025-01-01T00:00:00Z"})";
    // Order is the whole meaning here: 120 is the 6th element and so ui_scale, 9000 the 21st and
    // 90 the 23rd. A member added or moved in the middle shifts every later one, and this text
    // must change with it.
    const std::string all =
        head +
        R"(, "demo", {"production": {}, "demo": {}}, 120, 130, "spacious", false, true,)"
        R"( "#AABBCC", null, null, false, false, false, false, 5000, false, false, 9000, false,)"
        R"( 90, true, false, false, "old", ["ann"])";
    // Reads the text directly, without the fixture's file and state; from_compat then turns the
    // result into the settings file's own form.
    auto full = codec::read_text<dtos::SettingsFileCompat>("[" + all + "]");
    ASSERT_TRUE(full) << full.error().text();
    const auto file = dtos::SettingsFile::from_compat(*full);
    EXPECT_EQ(file.app_env, gdm::AppEnvironment::demo);
    EXPECT_EQ(file.ui_scale, 120);
    EXPECT_EQ(file.ui_density, gdm::UiDensity::spacious);
    EXPECT_EQ(file.order_alert_sound_repeat_interval_ms, 9000u);
    EXPECT_EQ(file.monitor_history_retention_days, 90);
    EXPECT_EQ(file.remembered_login_usernames, std::vector<std::string>{"ann"});

    auto shortest = codec::read_text<dtos::SettingsFileCompat>("[" + head + "]");
    ASSERT_TRUE(shortest) << shortest.error().text();
    // With the network left out the default endpoints apply, unlike an empty "production" object,
    // which has none.
    EXPECT_EQ(dtos::SettingsFile::from_compat(*shortest).network, gdm::default_network_settings());

    // One element short of the required three; the error names the full length, 28, not the
    // minimum.
    auto two = codec::read_text<dtos::SettingsFileCompat>(R"(["dark", "zh"])");
    ASSERT_FALSE(two);
    EXPECT_NE(two.error().text().find("struct SettingsFileCompat with 28 elements"),
              std::string::npos)
        << two.error().text();
    // A 29th element is refused, not ignored as an unknown member of the object form is.
    EXPECT_FALSE(codec::read_text<dtos::SettingsFileCompat>("[" + all + ", 1]"));
    // A bare number is neither an object nor an array; the error still names the struct that was
    // expected.
    auto scalar = codec::read_text<dtos::SettingsFileCompat>("5");
    ASSERT_FALSE(scalar);
    EXPECT_NE(scalar.error().text().find("struct SettingsFileCompat"), std::string::npos);
}
