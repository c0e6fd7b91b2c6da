// The application settings file "settings.json" (in the configuration folder, shared by every
// local profile). `SettingsFileCompat` is what is read: the written members plus four of an older
// layout that kept one remembered user name; `SettingsFile` is what is written. Theme, language
// and timestamps are required; every other member takes its default when missing.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "domain/general_dm/settings_dm.hpp"
#include "infra/persistence/dtos/timestamps.hpp"
#include "ozmira_shared/codec/declare.hpp"

namespace ozmira_halvo::infra::persistence::dtos {

namespace general_dm = domain::general_dm;

struct SettingsFile {
    std::string theme;
    std::string language;
    Timestamps timestamps;
    general_dm::AppEnvironment app_env = general_dm::AppEnvironment::production;
    // None only between reading and the conversion, which puts the built-in endpoints in place of
    // a missing member.
    std::optional<general_dm::NetworkSettings> network;
    std::uint16_t ui_scale = 100;
    std::uint16_t text_scale = 100;
    general_dm::UiDensity ui_density = general_dm::UiDensity::comfortable;
    bool market_price_flash_enabled = true;
    bool hide_strategy_contract_prefix = false;
    std::optional<std::string> text_color_primary;
    std::optional<std::string> text_color_secondary;
    std::optional<std::string> text_color_table;
    bool confirm_close_actions = true;
    bool confirm_order_add_actions = true;
    bool confirm_order_amend_actions = true;
    bool confirm_order_cancel_actions = true;
    std::uint64_t order_alert_timeout_ms = 3000;
    bool order_alert_sound_enabled = true;
    bool order_alert_sound_repeat_enabled = true;
    std::uint64_t order_alert_sound_repeat_interval_ms = 60000;
    bool auto_link_popup_windows = true;
    std::uint16_t monitor_history_retention_days = 30;
    std::vector<std::string> remembered_login_usernames;

    friend bool operator==(const SettingsFile&, const SettingsFile&) = default;
};

// The written members and the older ones beside them (read in object form).
struct SettingsFileCompat {
    SettingsFile current;
    bool remember_login_credentials = false;
    bool remember_login_username = false;
    bool remember_login_password = false;
    std::optional<std::string> remembered_login_username;
};

// The remembered user names: the list, trimmed, without empty or repeated names; or, without a
// list, the older single name when credentials or the password were remembered.
std::vector<std::string> migrate_remembered_login_usernames(const SettingsFileCompat& read);

// The record as read, converted to what is written: the alert timeout kept within 1..60000 ms and
// the repeat interval within 1000..300000 ms, the user names migrated, the older members dropped.
SettingsFile settings_file_from_compat(SettingsFileCompat read);

}  // namespace ozmira_halvo::infra::persistence::dtos

template <>
struct ozmira_shared::codec::Describe<ozmira_halvo::infra::persistence::dtos::SettingsFile> {
    using T = ozmira_halvo::infra::persistence::dtos::SettingsFile;
    static constexpr auto decl =
        record<T>("SettingsFile")
            .members(
                field("theme", &T::theme), field("language", &T::language),
                field("timestamps", &T::timestamps), field("app_env", &T::app_env).defaulted(),
                field("network", &T::network).defaulted(),
                field("ui_scale", &T::ui_scale).defaulted(),
                field("text_scale", &T::text_scale).defaulted(),
                field("ui_density", &T::ui_density).defaulted(),
                field("market_price_flash_enabled", &T::market_price_flash_enabled).defaulted(),
                field("hide_strategy_contract_prefix", &T::hide_strategy_contract_prefix)
                    .defaulted(),
                field("text_color_primary", &T::text_color_primary).defaulted(),
                field("text_color_secondary", &T::text_color_secondary).defaulted(),
                field("text_color_table", &T::text_color_table).defaulted(),
                field("confirm_close_actions", &T::confirm_close_actions).defaulted(),
                field("confirm_order_add_actions", &T::confirm_order_add_actions).defaulted(),
                field("confirm_order_amend_actions", &T::confirm_order_amend_actions).defaulted(),
                field("confirm_order_cancel_actions", &T::confirm_order_cancel_actions).defaulted(),
                field("order_alert_timeout_ms", &T::order_alert_timeout_ms).defaulted(),
                field("order_alert_sound_enabled", &T::order_alert_sound_enabled).defaulted(),
                field("order_alert_sound_repeat_enabled", &T::order_alert_sound_repeat_enabled)
                    .defaulted(),
                field("order_alert_sound_repeat_interval_ms",
                      &T::order_alert_sound_repeat_interval_ms)
                    .defaulted(),
                field("auto_link_popup_windows", &T::auto_link_popup_windows).defaulted(),
                field("monitor_history_retention_days", &T::monitor_history_retention_days)
                    .defaulted(),
                field("remembered_login_usernames", &T::remembered_login_usernames).defaulted());
};

template <>
struct ozmira_shared::codec::Describe<ozmira_halvo::infra::persistence::dtos::SettingsFileCompat> {
    using T = ozmira_halvo::infra::persistence::dtos::SettingsFileCompat;
    static constexpr auto decl =
        record<T>("SettingsFileCompat")
            .object_only()
            .members(
                field("current", &T::current).flatten(),
                field("remember_login_credentials", &T::remember_login_credentials).defaulted(),
                field("remember_login_username", &T::remember_login_username).defaulted(),
                field("remember_login_password", &T::remember_login_password).defaulted(),
                field("remembered_login_username", &T::remembered_login_username).defaulted());
};

OZMIRA_CODEC_EXTERN(ozmira_halvo::infra::persistence::dtos::SettingsFile);
OZMIRA_CODEC_EXTERN(ozmira_halvo::infra::persistence::dtos::SettingsFileCompat);
