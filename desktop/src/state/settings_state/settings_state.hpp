// The application settings in use: created with the built-in defaults, replaced by the saved
// settings file at start-up, and afterwards only by the settings commits, each of which writes
// "settings.json" first and then raises the settings revision (0 until the first commit of the
// run, held at its largest value once reached). Values are held normalised: the theme and
// language recognised, the scales within 80..300, the alert timings within their ranges, the
// retention within 1..365 days and the text colours as "#rrggbb" in lower case or none.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

#include "domain/general_dm/settings_dm.hpp"
#include "dtos/general_dtos/settings_dtos.hpp"
#include "infra/persistence/dtos/settings_file.hpp"

namespace ozmira_halvo::state::settings_state {

namespace general_dm = domain::general_dm;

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

// "dark" (any case) is dark, anything else light.
general_dm::Theme parse_theme(std::string_view text);
// "en"/"english" and "zh"/"chinese", any case; none otherwise.
std::optional<general_dm::Language> parse_language(std::string_view text);
// Trimmed and lower-cased; kept only as "#" and six hexadecimal digits.
std::optional<std::string> normalize_text_color(const std::optional<std::string>& text);
// The values a settings file stands for, normalised.
SettingsValues settings_from_file(const infra::persistence::dtos::SettingsFile& file);
// The file record of the values, stamped with the current time: what a commit writes.
infra::persistence::dtos::SettingsFile settings_file_of(const SettingsValues& values);
// The values as the windows receive them (no remembered login names).
dtos::general_dtos::BootstrapAppSettings bootstrap_app_settings(const SettingsValues& values);

class SettingsState {
public:
    SettingsValues snapshot() const {
        std::shared_lock lock(mutex_);
        return values_;
    }
    // Read for every outgoing order's alert: one number, without copying the other values.
    std::uint64_t order_alert_timeout_ms() const {
        std::shared_lock lock(mutex_);
        return values_.close_actions.order_alert_timeout_ms;
    }
    std::vector<std::string> remembered_login_usernames() const {
        std::shared_lock lock(mutex_);
        return values_.remembered_login_usernames;
    }
    // The values with their revision, read together.
    dtos::general_dtos::RevisionedAppSettings revisioned_settings() const;
    std::uint64_t revision() const {
        std::shared_lock lock(mutex_);
        return revision_;
    }

    // The start-up load: the revision stays.
    void replace(SettingsValues values) {
        std::unique_lock lock(mutex_);
        values_ = std::move(values);
    }
    // A commit's apply, after its file was written: the values and the next revision at once, so
    // that no reader sees the one without the other. Returns the new revision.
    std::uint64_t commit(SettingsValues values);

private:
    mutable std::shared_mutex mutex_;
    SettingsValues values_;
    std::uint64_t revision_ = 0;
};

}  // namespace ozmira_halvo::state::settings_state
