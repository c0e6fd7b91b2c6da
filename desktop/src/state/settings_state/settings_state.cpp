#include "state/settings_state/settings_state.hpp"

#include <algorithm>
#include <cctype>
#include <limits>

#include "ozmira_shared/utils/white_space.hpp"

namespace ozmira_halvo::state::settings_state {

namespace {

// Letter case folded for the names compared here (ASCII, which every accepted name is); any other
// text stays unequal to them whatever its case.
std::string fold(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

}  // namespace

general_dm::Theme parse_theme(std::string_view text) {
    return fold(text) == "dark" ? general_dm::Theme::dark : general_dm::Theme::light;
}

std::optional<general_dm::Language> parse_language(std::string_view text) {
    const std::string folded = fold(text);
    if (folded == "en" || folded == "english") return general_dm::Language::en;
    if (folded == "zh" || folded == "chinese") return general_dm::Language::zh;
    return std::nullopt;
}

std::optional<std::string> normalize_text_color(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    std::string colour = fold(ozmira_shared::utils::white_space::trim_white_space(*text));
    if (colour.size() != 7 || colour[0] != '#') return std::nullopt;
    if (!std::all_of(colour.begin() + 1, colour.end(),
                     [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); })) {
        return std::nullopt;
    }
    return colour;
}

SettingsValues settings_from_file(const infra::persistence::dtos::SettingsFile& file) {
    SettingsValues values;
    values.theme = parse_theme(file.theme);
    values.language = parse_language(file.language).value_or(general_dm::Language::en);
    values.app_env = file.app_env;
    values.network = file.network.value_or(general_dm::default_network_settings());
    values.ui_scale = std::clamp<std::uint16_t>(file.ui_scale, 80, 300);
    values.text_scale = std::clamp<std::uint16_t>(file.text_scale, 80, 300);
    values.ui_density = file.ui_density;
    values.market_price_flash_enabled = file.market_price_flash_enabled;
    values.hide_strategy_contract_prefix = file.hide_strategy_contract_prefix;
    values.text_color_primary = normalize_text_color(file.text_color_primary);
    values.text_color_secondary = normalize_text_color(file.text_color_secondary);
    values.text_color_table = normalize_text_color(file.text_color_table);
    auto& close = values.close_actions;
    close.confirm_close_actions = file.confirm_close_actions;
    close.confirm_order_add_actions = file.confirm_order_add_actions;
    close.confirm_order_amend_actions = file.confirm_order_amend_actions;
    close.confirm_order_cancel_actions = file.confirm_order_cancel_actions;
    close.order_alert_timeout_ms = std::clamp<std::uint64_t>(file.order_alert_timeout_ms, 1, 60000);
    close.order_alert_sound_enabled = file.order_alert_sound_enabled;
    close.order_alert_sound_repeat_enabled = file.order_alert_sound_repeat_enabled;
    close.order_alert_sound_repeat_interval_ms =
        std::clamp<std::uint64_t>(file.order_alert_sound_repeat_interval_ms, 1000, 300000);
    close.auto_link_popup_windows = file.auto_link_popup_windows;
    const auto days = file.monitor_history_retention_days;
    values.monitor_history_retention_days = days >= 1 && days <= 365 ? days : 30;
    values.remembered_login_usernames = file.remembered_login_usernames;
    return values;
}

infra::persistence::dtos::SettingsFile settings_file_of(const SettingsValues& values) {
    infra::persistence::dtos::SettingsFile file;
    file.theme = values.theme == general_dm::Theme::dark ? "dark" : "light";
    file.language = values.language == general_dm::Language::zh ? "zh" : "en";
    file.timestamps = infra::persistence::dtos::Timestamps::now();
    file.app_env = values.app_env;
    file.network = values.network;
    file.ui_scale = values.ui_scale;
    file.text_scale = values.text_scale;
    file.ui_density = values.ui_density;
    file.market_price_flash_enabled = values.market_price_flash_enabled;
    file.hide_strategy_contract_prefix = values.hide_strategy_contract_prefix;
    file.text_color_primary = values.text_color_primary;
    file.text_color_secondary = values.text_color_secondary;
    file.text_color_table = values.text_color_table;
    const auto& close = values.close_actions;
    file.confirm_close_actions = close.confirm_close_actions;
    file.confirm_order_add_actions = close.confirm_order_add_actions;
    file.confirm_order_amend_actions = close.confirm_order_amend_actions;
    file.confirm_order_cancel_actions = close.confirm_order_cancel_actions;
    file.order_alert_timeout_ms = close.order_alert_timeout_ms;
    file.order_alert_sound_enabled = close.order_alert_sound_enabled;
    file.order_alert_sound_repeat_enabled = close.order_alert_sound_repeat_enabled;
    file.order_alert_sound_repeat_interval_ms = close.order_alert_sound_repeat_interval_ms;
    file.auto_link_popup_windows = close.auto_link_popup_windows;
    file.monitor_history_retention_days = values.monitor_history_retention_days;
    file.remembered_login_usernames = values.remembered_login_usernames;
    return file;
}

dtos::general_dtos::BootstrapAppSettings bootstrap_app_settings(const SettingsValues& values) {
    dtos::general_dtos::BootstrapAppSettings settings;
    settings.theme = values.theme;
    settings.language = values.language;
    settings.app_env = values.app_env;
    settings.network = values.network;
    settings.ui_scale = values.ui_scale;
    settings.text_scale = values.text_scale;
    settings.ui_density = values.ui_density;
    settings.market_price_flash_enabled = values.market_price_flash_enabled;
    settings.hide_strategy_contract_prefix = values.hide_strategy_contract_prefix;
    settings.text_color_primary = values.text_color_primary;
    settings.text_color_secondary = values.text_color_secondary;
    settings.text_color_table = values.text_color_table;
    const auto& close = values.close_actions;
    settings.confirm_close_actions = close.confirm_close_actions;
    settings.confirm_order_add_actions = close.confirm_order_add_actions;
    settings.confirm_order_amend_actions = close.confirm_order_amend_actions;
    settings.confirm_order_cancel_actions = close.confirm_order_cancel_actions;
    settings.order_alert_timeout_ms = close.order_alert_timeout_ms;
    settings.order_alert_sound_enabled = close.order_alert_sound_enabled;
    settings.order_alert_sound_repeat_enabled = close.order_alert_sound_repeat_enabled;
    settings.order_alert_sound_repeat_interval_ms = close.order_alert_sound_repeat_interval_ms;
    settings.auto_link_popup_windows = close.auto_link_popup_windows;
    settings.monitor_history_retention_days = values.monitor_history_retention_days;
    return settings;
}

dtos::general_dtos::RevisionedAppSettings SettingsState::revisioned_settings() const {
    std::shared_lock lock(mutex_);
    return {bootstrap_app_settings(values_), revision_};
}

std::uint64_t SettingsState::commit(SettingsValues values) {
    std::unique_lock lock(mutex_);
    values_ = std::move(values);
    if (revision_ < std::numeric_limits<std::uint64_t>::max()) ++revision_;
    return revision_;
}

}  // namespace ozmira_halvo::state::settings_state
