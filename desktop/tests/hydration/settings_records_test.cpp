// The settings records beyond the file's reading: the update requests as the windows send them,
// the state's setter rules, the file as written (its exact bytes, read back, stamped per write)
// and the changed copies that leave the live settings alone.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "infra/persistence/settings_store.hpp"
#include "ozmira_shared/codec/api.hpp"
#include "ozmira_shared/testing/nats_test_server.hpp"
#include "state/settings_state/settings_state.hpp"

namespace {

namespace fs = std::filesystem;
namespace codec = ozmira_shared::codec;
namespace gdm = ozmira_halvo::domain::general_dm;
namespace dtos = ozmira_halvo::infra::persistence::dtos;
namespace st = ozmira_halvo::state::settings_state;
using ozmira_halvo::dtos::general_dtos::AppSettingsUpdateRequest;
using ozmira_halvo::dtos::general_dtos::LanguageUpdateRequest;
using ozmira_halvo::dtos::general_dtos::ThemeUpdateRequest;

// Opening in binary keeps line breaks untranslated, so a comparison sees the bytes as they lie on
// disk. A file that cannot be opened gives an empty string, which then fails the caller's
// comparison instead of throwing.
std::string file_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Each row is one JSON text with its expected fate. A row that reads is judged by its predicate, a
// refused one by a fragment of the error text.
TEST(SettingsUpdateRequest, ReadsStrictlyAndTellsLeaveFromClear) {
    struct Case {
        std::string json;
        bool reads;
        std::string error_part;
        // Refused rows carry nullptr here. Calling an empty std::function throws, so the loop must
        // look at `reads` before it calls this.
        std::function<bool(const AppSettingsUpdateRequest&)> holds;
    };
    using P = codec::Patch<std::string>;
    // A Patch has three states: an absent key equals P{}, null equals clear(), and a string equals
    // set(). A plain optional such as ui_scale has two, so null reads the same as absent. Reading
    // checks type and width, not the setting's own range: 50 is accepted here although the setter
    // raises it to 80, while 70000 is refused because it does not fit 16 bits. Likewise 4294967295
    // is the last 32-bit value and one more is refused.
    const std::vector<Case> cases = {
        {R"({"text_color_primary": null})", true, "",
         [](auto& r) { return r.text_color_primary == P::clear() && r.text_color_table == P{}; }},
        {R"({})", true, "", [](auto& r) { return r == AppSettingsUpdateRequest{}; }},
        {R"({"text_color_primary": "red"})", true, "",
         [](auto& r) { return r.text_color_primary == P::set("red"); }},
        {R"({"ui_scale": 50})", true, "", [](auto& r) { return r.ui_scale == 50; }},
        {R"({"ui_scale": null})", true, "", [](auto& r) { return !r.ui_scale; }},
        {R"({"ui_scale": 70000})", false, "invalid value: integer `70000`", nullptr},
        {R"({"ui_scale": -1})", false, "invalid value: integer `-1`", nullptr},
        {R"({"ui_scale": 1.5})", false, "invalid type: floating point `1.5`", nullptr},
        {R"({"order_alert_timeout_ms": 4294967295})", true, "",
         [](auto& r) { return r.order_alert_timeout_ms == 4294967295u; }},
        {R"({"order_alert_timeout_ms": 4294967296})", false, "invalid value", nullptr},
        {R"({"unknown": [1, {"a": 2}], "ui_density": "compact"})", true, "",
         [](auto& r) { return r.ui_density == gdm::UiDensity::compact; }},
        {R"({"UI_SCALE": 90})", true, "", [](auto& r) { return !r.ui_scale; }},
        {R"({"app_env": "Demo"})", false, "unknown variant `Demo`", nullptr},
        {R"({"app_env": {"demo": null}})", true, "",
         [](auto& r) { return r.app_env == gdm::AppEnvironment::demo; }},
        {R"({"network": {"production": {}, "demo": {"trade": [["h", 1]]}}})", true, "",
         [](auto& r) {
             // An empty production object equals default-constructed settings, so its lists may be
             // left out, while the whole demo object may not. The endpoint is given by position,
             // ["h", 1], and at(0) throws if the list came back empty.
             return r.network && r.network->production == gdm::EnvironmentNetworkSettings{} &&
                    r.network->demo.trade.at(0).ip == "h";
         }},
        {R"({"network": {"production": {}}})", false, "missing field `demo`", nullptr},
        {R"(["demo", null, 120])", true, "",
         [](auto& r) { return r.app_env == gdm::AppEnvironment::demo && r.ui_scale == 120; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        auto read = codec::read_text<AppSettingsUpdateRequest>(c.json);
        // This has to be an ASSERT: the lines below take either the value or the error, and just
        // one of them exists. A mismatch ends the whole test at that row, and the trace names its
        // JSON.
        ASSERT_EQ(bool(read), c.reads) << (read ? "" : read.error().text());
        if (c.reads)
            EXPECT_TRUE(c.holds(*read));
        else
            EXPECT_NE(read.error().text().find(c.error_part), std::string::npos)
                << read.error().text();
    }
}

TEST(SettingsUpdateRequest, ThemeAndLanguageNeedTheirExactVariant) {
    // A request can be read from an object with named fields or, as in the language line below,
    // from an array that gives the fields by position.
    EXPECT_EQ(codec::read_text<ThemeUpdateRequest>(R"({"new_theme": "dark"})")->new_theme,
              gdm::Theme::dark);
    EXPECT_EQ(codec::read_text<LanguageUpdateRequest>(R"(["zh"])")->new_language,
              gdm::Language::zh);
    // Variant names are matched with their case, so "Dark" is refused although "dark" reads, and
    // the field itself has no default to fall back on.
    const std::vector<std::pair<std::string, std::string>> refused = {
        {R"({"new_theme": "Dark"})", "unknown variant `Dark`, expected"},
        {R"({})", "missing field `new_theme`"},
    };
    for (const auto& [json, part] : refused) {
        auto read = codec::read_text<ThemeUpdateRequest>(json);
        ASSERT_FALSE(read) << json;
        EXPECT_NE(read.error().text().find(part), std::string::npos) << read.error().text();
    }
    auto language = codec::read_text<LanguageUpdateRequest>(R"({"new_language": "english"})");
    ASSERT_FALSE(language);
    EXPECT_NE(language.error().text().find("unknown variant `english`, expected `en` or `zh`"),
              std::string::npos)
        << language.error().text();
}

// The values sit on and just past each limit, so a limit moved by one shows up here. One state
// serves all the groups, and the last expectation depends on what the first group left in it.
TEST(SettingsStateSetters, KeepEveryValueWithinItsRule) {
    st::SettingsState state;
    // Both scales get the same input and must agree, so the four calls below test the two setters
    // at once.
    const auto scale = [&](std::uint16_t v) {
        state.set_ui_scale(v);
        state.set_text_scale(v);
        EXPECT_EQ(state.text_scale(), state.ui_scale());
        return state.ui_scale();
    };
    EXPECT_EQ(scale(79), 80);
    EXPECT_EQ(scale(80), 80);
    EXPECT_EQ(scale(300), 300);
    EXPECT_EQ(scale(301), 300);
    const auto timeout = [&](std::uint64_t v) {
        state.set_order_alert_timeout_ms(v);
        return state.order_alert_timeout_ms();
    };
    // Zero becomes the smallest timeout, 1, rather than meaning no timeout. At the other end even
    // the largest 64-bit value ends at 60000.
    EXPECT_EQ(timeout(0), 1u);
    EXPECT_EQ(timeout(60000), 60000u);
    EXPECT_EQ(timeout(UINT64_MAX), 60000u);
    const auto interval = [&](std::uint64_t v) {
        state.set_order_alert_sound_repeat_interval_ms(v);
        return state.order_alert_sound_repeat_interval_ms();
    };
    EXPECT_EQ(interval(0), 1000u);
    EXPECT_EQ(interval(999), 1000u);
    EXPECT_EQ(interval(300001), 300000u);
    const auto retention = [&](std::uint16_t v) {
        state.set_monitor_history_retention_days(v);
        return state.monitor_history_retention_days();
    };
    // Unlike the scales and times, a retention outside 1 to 365 is not moved to the nearest limit
    // but goes back to 30: 366 gives 30, not 365.
    EXPECT_EQ(retention(0), 30);
    EXPECT_EQ(retention(1), 1);
    EXPECT_EQ(retention(365), 365);
    EXPECT_EQ(retention(366), 30);
    // A colour is trimmed, including the ideographic space U+3000, and lower-cased, then has to be
    // # and six ASCII hex digits. The refused rows are too short, lack the #, are too long, hold a
    // letter beyond F, and use full-width letters.
    const std::vector<std::pair<std::string, std::optional<std::string>>> colours = {
        {" \t#A1B2C3\u3000", "#a1b2c3"}, {"#abc", std::nullopt},    {"a1b2c3", std::nullopt},
        {"#a1b2c3d", std::nullopt},      {"#GG0000", std::nullopt}, {"#ＡＢＣＤＥＦ", std::nullopt},
    };
    for (const auto& [text, want] : colours) {
        // A valid colour goes in first, so an empty result proves that a bad text clears the
        // colour. Without it, a setter that merely ignored bad input could pass on the value left
        // from the row before.
        state.set_text_color_primary("#000000");
        state.set_text_color_primary(text);
        EXPECT_EQ(state.text_color_primary(), want) << text;
    }
    state.theme().set(gdm::Theme::dark);
    state.language().set(gdm::Language::zh);
    const auto core = state.core_snapshot();
    EXPECT_EQ(core.theme, gdm::Theme::dark);
    EXPECT_EQ(core.language, gdm::Language::zh);
    // The 300 is left from scale(301) above, which was cut to the upper limit.
    EXPECT_EQ(core.ui_scale, 300);
}

// The file as written, byte for byte: 24 members in file order, two spaces, no final line break.
constexpr std::string_view kWrittenFile = R"({
  "theme": "dark",
  "language": "zh",
  "timestamps": {
    "create_time": "2025-03-04T05:06:07Z"
  },
  "app_env": "demo",
  "network": {
    "production": {
      "trade": [
        {
          "ip": "127.0.0.1",
          "port": 8080
        }
      ],
      "marketData": [
        {
          "ip": "127.0.0.1",
          "port": 8080
        }
      ]
    },
    "demo": {
      "trade": [],
      "marketData": [
        {
          "ip": "10.0.0.2",
          "port": 11100
        }
      ]
    }
  },
  "ui_scale": 125,
  "text_scale": 100,
  "ui_density": "compact",
  "market_price_flash_enabled": true,
  "hide_strategy_contract_prefix": false,
  "text_color_primary": "#a1b2c3",
  "text_color_secondary": null,
  "text_color_table": null,
  "confirm_close_actions": true,
  "confirm_order_add_actions": true,
  "confirm_order_amend_actions": true,
  "confirm_order_cancel_actions": false,
  "order_alert_timeout_ms": 3000,
  "order_alert_sound_enabled": true,
  "order_alert_sound_repeat_enabled": true,
  "order_alert_sound_repeat_interval_ms": 60000,
  "auto_link_popup_windows": true,
  "monitor_history_retention_days": 30,
  "remembered_login_usernames": [
    "bob",
    "alice"
  ]
})";

class SettingsWriteTest : public ::testing::Test {
protected:
    // Nothing in the fixture creates the config folder, so a save to this path also has to make
    // the folder.
    fs::path path() const { return dir_.path() / "config" / "settings.json"; }
    // Sets the values that kWrittenFile shows away from their defaults and leaves the rest alone.
    // A change here has to be matched in that text, and a changed default also shows up there.
    st::SettingsState changed() const {
        st::SettingsState state;
        state.theme().set(gdm::Theme::dark);
        state.language().set(gdm::Language::zh);
        state.set_app_env(gdm::AppEnvironment::demo);
        auto network = gdm::default_network_settings();
        // An emptied list must be written as [] and not dropped, while the production side keeps
        // the default endpoints.
        network.demo.trade.clear();
        network.demo.market_data = {gdm::NetworkEndpoint::make("10.0.0.2", 11100)};
        state.set_network(network);
        state.set_ui_scale(125);
        state.set_ui_density(gdm::UiDensity::compact);
        // Given in upper case on purpose: the file must hold the normalised "#a1b2c3".
        state.set_text_color_primary("#A1B2C3");
        state.set_confirm_order_cancel_actions(false);
        // The names are not in alphabetical order, so a writer or reader that sorted them would
        // fail the comparison.
        state.set_remembered_login_usernames({"bob", "alice"});
        return state;
    }
    ozmira_shared::testing::TempFolder dir_;
};

TEST_F(SettingsWriteTest, TheFileHoldsExactlyItsLayoutAndReadsBackAsWritten) {
    const st::SettingsState state = changed();
    auto file = state.file_snapshot();
    // The snapshot carries the moment it was taken. A fixed time replaces it, as the bytes could
    // not be compared with a constant otherwise.
    file.timestamps.create_time = *dtos::UtcDateTime::parse_rfc3339("2025-03-04T05:06:07Z");
    ASSERT_TRUE(ozmira_halvo::infra::persistence::save_settings_file(path(), file));
    EXPECT_EQ(file_text(path()), kWrittenFile);

    auto loaded = ozmira_halvo::infra::persistence::load_settings_json(path());
    // There are two layers to check before the double dereference: the outer one says whether
    // loading succeeded, the inner one whether it gave a record.
    ASSERT_TRUE(loaded && *loaded);
    EXPECT_EQ(**loaded, file);
    // The reread state starts from defaults, so a member lost in writing, reading or applying
    // shows as a difference from the state that was saved.
    st::SettingsState reread;
    reread.apply(**loaded);
    EXPECT_EQ(reread.snapshot(), state.snapshot());
    EXPECT_EQ(reread.revision(), 0u) << "the start-up load moves no revision";
}

TEST_F(SettingsWriteTest, SnapshotsTakenApartDifferOnlyInTheirTimestamps) {
    const st::SettingsState state = changed();
    auto first = state.file_snapshot();
    const auto taken = first.timestamps.create_time;
    // Stamps carry nanoseconds: any later instant differs.
    while (dtos::UtcDateTime::now() <= taken) std::this_thread::yield();
    auto second = state.file_snapshot();
    EXPECT_LT(first.timestamps.create_time, second.timestamps.create_time);
    // With the stamps made equal, comparing the whole records covers all the remaining members at
    // once.
    second.timestamps = first.timestamps;
    EXPECT_EQ(first, second);
}

TEST(SettingsCopies, AChangeOnACopyLeavesTheLiveStateAlone) {
    st::SettingsState live;
    live.set_text_color_primary("#112233");
    live.set_remembered_login_usernames({"alice"});
    // Taken after the setters and before the first copy, this is the value the live state is held
    // against once the copies have been made.
    const auto before = live.snapshot();

    // An empty change must give the record that the live state would write itself. The two are
    // stamped separately, so the stamps are aligned before comparing.
    auto unchanged = st::apply_settings_update_to_copy(live, {});
    auto expected = live.file_snapshot();
    unchanged.timestamps = expected.timestamps;
    EXPECT_EQ(unchanged, expected);

    st::AppSettingsChange change;
    change.theme = gdm::Theme::dark;
    // These values are out of range or untidy on purpose, to show that a copy obeys the same rules
    // as the setters: 50 becomes 80, 0 becomes 1, 4000000000 becomes 300000, " #ABCDEF " becomes
    // "#abcdef", and "red" ends as no colour.
    change.values.ui_scale = 50;
    change.values.order_alert_timeout_ms = 0;
    change.values.order_alert_sound_repeat_interval_ms = 4000000000u;
    // The live colour is "#112233", so an empty result in the copy can come only from this clear.
    // Leaving the patch at its default would have kept the colour.
    change.values.text_color_primary = codec::Patch<std::string>::clear();
    change.values.text_color_table = codec::Patch<std::string>::set(" #ABCDEF ");
    change.values.text_color_secondary = codec::Patch<std::string>::set("red");
    change.values.monitor_history_retention_days = 365;
    const auto copy = st::apply_settings_update_to_copy(live, change);
    EXPECT_EQ(copy.theme, "dark");
    EXPECT_EQ(copy.ui_scale, 80);
    EXPECT_EQ(copy.order_alert_timeout_ms, 1u);
    EXPECT_EQ(copy.order_alert_sound_repeat_interval_ms, 300000u);
    EXPECT_EQ(copy.text_color_primary, std::nullopt);
    EXPECT_EQ(copy.text_color_secondary, std::nullopt);
    EXPECT_EQ(copy.text_color_table, "#abcdef");
    EXPECT_EQ(copy.monitor_history_retention_days, 365);
    EXPECT_EQ(copy.remembered_login_usernames, std::vector<std::string>{"alice"});

    // The merge starts from the live state, not from the copy above, and puts the new name in
    // front of the one already remembered.
    const auto merged = st::merge_remembered_login_usernames(live, false, "bob");
    EXPECT_EQ(merged.remembered_login_usernames, (std::vector<std::string>{"bob", "alice"}));
    EXPECT_EQ(live.snapshot(), before);
    // The revision is still 0 although two setters ran on the live state, so setting a value does
    // not count as a revision. The commit below does.
    EXPECT_EQ(live.revision(), 0u);

    // Commit takes the file record and returns the settings together with their new revision. The
    // live state must then report the same pair.
    const auto revisioned = live.commit(copy);
    EXPECT_EQ(revisioned.settings_revision, 1u);
    EXPECT_EQ(revisioned.settings.theme, gdm::Theme::dark);
    EXPECT_EQ(live.revisioned_settings(), revisioned);
}

}  // namespace
