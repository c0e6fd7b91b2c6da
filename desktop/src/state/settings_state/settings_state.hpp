// The application settings in use: created with the built-in defaults, filled from
// "settings.json" at start-up, and afterwards changed only by the settings commits, each of which
// writes the file first and then applies what it wrote together with the next settings revision
// (0 until the first commit of the run, held at its largest value once reached).
//
// Every value a reader sees already obeys its rule: the scales within 80..300, the alert time-out
// within 1..60000 ms, the repeat interval within 1000..300000 ms, the retention within 1..365 days
// (30 in place of anything else), the text colours "#rrggbb" in lower case or none. The setters
// apply the rules and never refuse a value; a retention outside its range is refused before it
// gets here, by the settings commands.
//
// All values sit under one read-write lock, held only to copy in or out, so a snapshot is
// consistent across values and a commit's values and revision appear together.
//
//     auto copy = apply_settings_update_to_copy(live, change);  // the file a commit would write
//     save_settings_file(path, copy);
//     auto revisioned = live.commit(copy);                        // values and revision + 1
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "domain/general_dm/settings_dm.hpp"
#include "dtos/general_dtos/settings_dtos.hpp"
#include "infra/persistence/dtos/settings_file.hpp"

namespace ozmira_halvo::state::settings_state {

namespace general_dm = domain::general_dm;
using infra::persistence::dtos::SettingsFile;

// The 23 values, normalised.
struct SettingsValues {
    general_dm::Theme theme = general_dm::Theme::light;
    general_dm::Language language = general_dm::Language::en;
    general_dm::AppEnvironment app_env = general_dm::AppEnvironment::production;
    general_dm::NetworkSettings network = general_dm::default_network_settings();
    std::uint16_t ui_scale = 100;
    std::uint16_t text_scale = 100;
    general_dm::UiDensity ui_density = general_dm::UiDensity::comfortable;
    bool market_price_flash_enabled = true;
    bool hide_strategy_contract_prefix = false;
    std::optional<std::string> text_color_primary;
    std::optional<std::string> text_color_secondary;
    std::optional<std::string> text_color_table;
    general_dm::CloseActionSettings close_actions;
    std::uint16_t monitor_history_retention_days = 30;
    std::vector<std::string> remembered_login_usernames;

    friend bool operator==(const SettingsValues&, const SettingsValues&) = default;
};

// ---- the value rules, one place for every path (file, update, setter) ------------------------

// Lower-cased with Unicode's full mapping, untrimmed: "dark" is dark, anything else light.
general_dm::Theme parse_theme(std::string_view text);
// The same lower-casing: "en"/"english" and "zh"/"chinese"; none otherwise.
std::optional<general_dm::Language> parse_language(std::string_view text);
// Trimmed (Unicode white space) and ASCII lower-cased; kept only as "#" and six hexadecimal
// digits.
std::optional<std::string> normalize_text_color(const std::optional<std::string>& text);
// 80..300 percent.
std::uint16_t clamp_scale(std::uint16_t percent);
// 1..60000 ms.
std::uint64_t clamp_order_alert_timeout_ms(std::uint64_t ms);
// 1000..300000 ms.
std::uint64_t clamp_order_alert_sound_repeat_interval_ms(std::uint64_t ms);
// 1..365 days, 30 in place of anything else.
std::uint16_t retention_days_or_default(std::uint16_t days);

// What a window needs to lay itself out and connect: read together.
struct CoreSettingsSnapshot {
    general_dm::NetworkSettings network;
    std::uint16_t ui_scale = 100;
    std::uint16_t text_scale = 100;
    general_dm::Theme theme = general_dm::Theme::light;
    general_dm::Language language = general_dm::Language::en;
    general_dm::AppEnvironment app_env = general_dm::AppEnvironment::production;
    general_dm::UiDensity ui_density = general_dm::UiDensity::comfortable;

    friend bool operator==(const CoreSettingsSnapshot&, const CoreSettingsSnapshot&) = default;
};

// A settings edit as the commit path carries it: the theme and the language, and every other value
// as an update request carries them. An absent field leaves its value; a colour is left (absent),
// cleared, or set (normalised: a text that does not normalise clears it).
struct AppSettingsChange {
    std::optional<general_dm::Theme> theme;
    std::optional<general_dm::Language> language;
    dtos::general_dtos::AppSettingsUpdateRequest values;
};

class SettingsState;

// The theme and the language as members of their own, over the settings' one lock.
class ThemeState {
public:
    ThemeState(const ThemeState&) = delete;
    ThemeState& operator=(const ThemeState&) = delete;
    general_dm::Theme get() const;
    void set(general_dm::Theme theme);

private:
    friend class SettingsState;
    explicit ThemeState(SettingsState& owner) : owner_(owner) {}
    SettingsState& owner_;
};

class LanguageState {
public:
    LanguageState(const LanguageState&) = delete;
    LanguageState& operator=(const LanguageState&) = delete;
    general_dm::Language get() const;
    void set(general_dm::Language language);

private:
    friend class SettingsState;
    explicit LanguageState(SettingsState& owner) : owner_(owner) {}
    SettingsState& owner_;
};

class SettingsState {
public:
    SettingsState() = default;
    // Default values at a revision already reached (the tests of the revision's top).
    explicit SettingsState(std::uint64_t revision) : revision_(revision) {}
    // A private copy: the values under a lock of its own, at revision 0.
    SettingsState(const SettingsState& other) : values_(other.snapshot()) {}
    SettingsState& operator=(const SettingsState&) = delete;

    // ---- getters: each a copy taken under the lock ----
    general_dm::AppEnvironment app_env() const { return read(&SettingsValues::app_env); }
    general_dm::NetworkSettings network() const { return read(&SettingsValues::network); }
    std::uint16_t ui_scale() const { return read(&SettingsValues::ui_scale); }
    std::uint16_t text_scale() const { return read(&SettingsValues::text_scale); }
    general_dm::UiDensity ui_density() const { return read(&SettingsValues::ui_density); }
    bool market_price_flash_enabled() const {
        return read(&SettingsValues::market_price_flash_enabled);
    }
    bool hide_strategy_contract_prefix() const {
        return read(&SettingsValues::hide_strategy_contract_prefix);
    }
    std::optional<std::string> text_color_primary() const {
        return read(&SettingsValues::text_color_primary);
    }
    std::optional<std::string> text_color_secondary() const {
        return read(&SettingsValues::text_color_secondary);
    }
    std::optional<std::string> text_color_table() const {
        return read(&SettingsValues::text_color_table);
    }
    bool confirm_close_actions() const {
        return read_close(&general_dm::CloseActionSettings::confirm_close_actions);
    }
    bool confirm_order_add_actions() const {
        return read_close(&general_dm::CloseActionSettings::confirm_order_add_actions);
    }
    bool confirm_order_amend_actions() const {
        return read_close(&general_dm::CloseActionSettings::confirm_order_amend_actions);
    }
    bool confirm_order_cancel_actions() const {
        return read_close(&general_dm::CloseActionSettings::confirm_order_cancel_actions);
    }
    // Read for every outgoing order's alert: one number, nothing else copied.
    std::uint64_t order_alert_timeout_ms() const {
        return read_close(&general_dm::CloseActionSettings::order_alert_timeout_ms);
    }
    bool order_alert_sound_enabled() const {
        return read_close(&general_dm::CloseActionSettings::order_alert_sound_enabled);
    }
    bool order_alert_sound_repeat_enabled() const {
        return read_close(&general_dm::CloseActionSettings::order_alert_sound_repeat_enabled);
    }
    std::uint64_t order_alert_sound_repeat_interval_ms() const {
        return read_close(&general_dm::CloseActionSettings::order_alert_sound_repeat_interval_ms);
    }
    bool auto_link_popup_windows() const {
        return read_close(&general_dm::CloseActionSettings::auto_link_popup_windows);
    }
    std::uint16_t monitor_history_retention_days() const {
        return read(&SettingsValues::monitor_history_retention_days);
    }
    std::vector<std::string> remembered_login_usernames() const {
        return read(&SettingsValues::remembered_login_usernames);
    }
    ThemeState& theme() { return theme_; }
    const ThemeState& theme() const { return theme_; }
    LanguageState& language() { return language_; }
    const LanguageState& language() const { return language_; }

    // ---- setters: the value's rule, then stored ----
    void set_app_env(general_dm::AppEnvironment value) { write(&SettingsValues::app_env, value); }
    void set_network(general_dm::NetworkSettings value) {
        write(&SettingsValues::network, std::move(value));
    }
    void set_ui_scale(std::uint16_t value) { write(&SettingsValues::ui_scale, clamp_scale(value)); }
    void set_text_scale(std::uint16_t value) {
        write(&SettingsValues::text_scale, clamp_scale(value));
    }
    void set_ui_density(general_dm::UiDensity value) { write(&SettingsValues::ui_density, value); }
    void set_market_price_flash_enabled(bool value) {
        write(&SettingsValues::market_price_flash_enabled, value);
    }
    void set_hide_strategy_contract_prefix(bool value) {
        write(&SettingsValues::hide_strategy_contract_prefix, value);
    }
    void set_text_color_primary(std::optional<std::string> value) {
        write(&SettingsValues::text_color_primary, normalize_text_color(value));
    }
    void set_text_color_secondary(std::optional<std::string> value) {
        write(&SettingsValues::text_color_secondary, normalize_text_color(value));
    }
    void set_text_color_table(std::optional<std::string> value) {
        write(&SettingsValues::text_color_table, normalize_text_color(value));
    }
    void set_confirm_close_actions(bool value) {
        write_close(&general_dm::CloseActionSettings::confirm_close_actions, value);
    }
    void set_confirm_order_add_actions(bool value) {
        write_close(&general_dm::CloseActionSettings::confirm_order_add_actions, value);
    }
    void set_confirm_order_amend_actions(bool value) {
        write_close(&general_dm::CloseActionSettings::confirm_order_amend_actions, value);
    }
    void set_confirm_order_cancel_actions(bool value) {
        write_close(&general_dm::CloseActionSettings::confirm_order_cancel_actions, value);
    }
    void set_order_alert_timeout_ms(std::uint64_t value) {
        write_close(&general_dm::CloseActionSettings::order_alert_timeout_ms,
                    clamp_order_alert_timeout_ms(value));
    }
    void set_order_alert_sound_enabled(bool value) {
        write_close(&general_dm::CloseActionSettings::order_alert_sound_enabled, value);
    }
    void set_order_alert_sound_repeat_enabled(bool value) {
        write_close(&general_dm::CloseActionSettings::order_alert_sound_repeat_enabled, value);
    }
    void set_order_alert_sound_repeat_interval_ms(std::uint64_t value) {
        write_close(&general_dm::CloseActionSettings::order_alert_sound_repeat_interval_ms,
                    clamp_order_alert_sound_repeat_interval_ms(value));
    }
    void set_auto_link_popup_windows(bool value) {
        write_close(&general_dm::CloseActionSettings::auto_link_popup_windows, value);
    }
    void set_monitor_history_retention_days(std::uint16_t value) {
        write(&SettingsValues::monitor_history_retention_days, retention_days_or_default(value));
    }
    void set_remembered_login_usernames(std::vector<std::string> value) {
        write(&SettingsValues::remembered_login_usernames, std::move(value));
    }

    // ---- whole reads ----
    SettingsValues snapshot() const {
        std::shared_lock lock(mutex_);
        return values_;
    }
    CoreSettingsSnapshot core_snapshot() const;
    // The file record of the values, stamped with the current time: what a commit writes.
    SettingsFile file_snapshot() const;
    // The values as the windows receive them (no remembered login names), with their revision.
    dtos::general_dtos::RevisionedAppSettings revisioned_settings() const;
    std::uint64_t revision() const {
        std::shared_lock lock(mutex_);
        return revision_;
    }

    // ---- whole writes ----
    // Every value to what the record stands for (the file's rules, see settings_dto_into_domain);
    // the revision stays. The start-up load.
    void apply(const SettingsFile& record);
    // A commit's apply, after its file was written: the values and the next revision at once, so
    // that no reader sees the one without the other.
    dtos::general_dtos::RevisionedAppSettings commit(const SettingsFile& record);

private:
    friend class ThemeState;
    friend class LanguageState;

    template <class M>
    M read(M SettingsValues::*member) const {
        std::shared_lock lock(mutex_);
        return values_.*member;
    }
    template <class M>
    M read_close(M general_dm::CloseActionSettings::*member) const {
        std::shared_lock lock(mutex_);
        return values_.close_actions.*member;
    }
    template <class M, class V>
    void write(M SettingsValues::*member, V&& value) {
        std::unique_lock lock(mutex_);
        values_.*member = std::forward<V>(value);
    }
    template <class M>
    void write_close(M general_dm::CloseActionSettings::*member, M value) {
        std::unique_lock lock(mutex_);
        values_.close_actions.*member = value;
    }

    mutable std::shared_mutex mutex_;
    SettingsValues values_;
    std::uint64_t revision_ = 0;
    ThemeState theme_{*this};
    LanguageState language_{*this};
};

// The values a file record stands for, as a new, private state: theme and language read
// leniently, the scales, timings and retention brought within their ranges, the colours
// normalised; the record's timestamps are not a value.
SettingsState settings_dto_into_domain(const SettingsFile& record);

// The file record the settings would have with `change` applied; `live` is not touched.
SettingsFile apply_settings_update_to_copy(const SettingsState& live,
                                           const AppSettingsChange& change);

// The file record with `username` put first among the remembered login names (`forget`: dropped
// from them); every entry byte-equal to it goes first. A blank name is never remembered. `live`
// is not touched.
SettingsFile merge_remembered_login_usernames(const SettingsState& live, bool forget,
                                              const std::string& username);

// The values as the windows receive them.
dtos::general_dtos::BootstrapAppSettings bootstrap_app_settings(const SettingsState& state);

}  // namespace ozmira_halvo::state::settings_state
