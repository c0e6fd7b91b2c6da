// The application settings file "settings.json" (in the configuration folder, shared by every
// local profile). `SettingsFileCompat` is what is read: the written members with, between the
// retention and the user names, four of an older layout that kept one remembered user name;
// `SettingsFile` is what is written (24 members, always all of them). Theme, language and
// timestamps are required; every other member takes its default when missing. Either record is
// read from an object, or from an array holding the members by position (a read file: at least the
// three required ones, at most all 28).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "domain/general_dm/settings_dm.hpp"
#include "infra/persistence/dtos/timestamps.hpp"
#include "ozmira_shared/codec/declare.hpp"

namespace ozmira_halvo::infra::persistence::dtos {

namespace general_dm = domain::general_dm;

struct SettingsFileCompat;

struct SettingsFile {
    // As stored: what they mean is read when the record is applied (any text reads as a theme and
    // a language there).
    std::string theme;
    std::string language;
    Timestamps timestamps;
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

    // The record as read, converted to what is written: the alert time-out kept within 1..60000
    // ms and the repeat interval within 1000..300000 ms, the user names migrated, the older
    // members dropped.
    static SettingsFile from_compat(SettingsFileCompat read);

    friend bool operator==(const SettingsFile&, const SettingsFile&) = default;
};

// The written members and the older ones.
struct SettingsFileCompat : SettingsFile {
    bool remember_login_credentials = false;
    bool remember_login_username = false;
    bool remember_login_password = false;
    std::optional<std::string> remembered_login_username;
};

// The remembered user names: the list, trimmed, without empty or repeated names; or, without a
// list, the older single name when credentials or the password were remembered.
std::vector<std::string> migrate_remembered_login_usernames(const SettingsFileCompat& read);

namespace detail {

// A member of the written record as one of `Owner` (the written record, or the read one that
// derives from it), so that both records are declared from one list.
template <class Owner, class M>
constexpr auto settings_member(std::string_view name, M SettingsFile::*member) {
    return ozmira_shared::codec::field(name, static_cast<M Owner::*>(member));
}

// The record `Owner` with the written members in file order and `older` between the retention
// and the user names.
template <class Owner, class... Older>
constexpr auto settings_file_record(std::string_view name, Older... older) {
    using F = SettingsFile;
    return ozmira_shared::codec::record<Owner>(name)
        .declared_in("ozmira_halvo::infra::persistence::dtos::settings_file")
        .members(
            settings_member<Owner>("theme", &F::theme),
            settings_member<Owner>("language", &F::language),
            settings_member<Owner>("timestamps", &F::timestamps),
            settings_member<Owner>("app_env", &F::app_env).defaulted(),
            settings_member<Owner>("network", &F::network).defaulted(),
            settings_member<Owner>("ui_scale", &F::ui_scale).defaulted(),
            settings_member<Owner>("text_scale", &F::text_scale).defaulted(),
            settings_member<Owner>("ui_density", &F::ui_density).defaulted(),
            settings_member<Owner>("market_price_flash_enabled", &F::market_price_flash_enabled)
                .defaulted(),
            settings_member<Owner>("hide_strategy_contract_prefix",
                                   &F::hide_strategy_contract_prefix)
                .defaulted(),
            settings_member<Owner>("text_color_primary", &F::text_color_primary).defaulted(),
            settings_member<Owner>("text_color_secondary", &F::text_color_secondary).defaulted(),
            settings_member<Owner>("text_color_table", &F::text_color_table).defaulted(),
            settings_member<Owner>("confirm_close_actions", &F::confirm_close_actions).defaulted(),
            settings_member<Owner>("confirm_order_add_actions", &F::confirm_order_add_actions)
                .defaulted(),
            settings_member<Owner>("confirm_order_amend_actions", &F::confirm_order_amend_actions)
                .defaulted(),
            settings_member<Owner>("confirm_order_cancel_actions", &F::confirm_order_cancel_actions)
                .defaulted(),
            settings_member<Owner>("order_alert_timeout_ms", &F::order_alert_timeout_ms)
                .defaulted(),
            settings_member<Owner>("order_alert_sound_enabled", &F::order_alert_sound_enabled)
                .defaulted(),
            settings_member<Owner>("order_alert_sound_repeat_enabled",
                                   &F::order_alert_sound_repeat_enabled)
                .defaulted(),
            settings_member<Owner>("order_alert_sound_repeat_interval_ms",
                                   &F::order_alert_sound_repeat_interval_ms)
                .defaulted(),
            settings_member<Owner>("auto_link_popup_windows", &F::auto_link_popup_windows)
                .defaulted(),
            settings_member<Owner>("monitor_history_retention_days",
                                   &F::monitor_history_retention_days)
                .defaulted(),
            older...,
            settings_member<Owner>("remembered_login_usernames", &F::remembered_login_usernames)
                .defaulted());
}

}  // namespace detail

}  // namespace ozmira_halvo::infra::persistence::dtos

template <>
struct ozmira_shared::codec::Describe<ozmira_halvo::infra::persistence::dtos::SettingsFile> {
    using T = ozmira_halvo::infra::persistence::dtos::SettingsFile;
    static constexpr auto decl =
        ozmira_halvo::infra::persistence::dtos::detail::settings_file_record<T>("SettingsFile");
};

template <>
struct ozmira_shared::codec::Describe<ozmira_halvo::infra::persistence::dtos::SettingsFileCompat> {
    using T = ozmira_halvo::infra::persistence::dtos::SettingsFileCompat;
    static constexpr auto decl =
        ozmira_halvo::infra::persistence::dtos::detail::settings_file_record<T>(
            "SettingsFileCompat",
            field("remember_login_credentials", &T::remember_login_credentials).defaulted(),
            field("remember_login_username", &T::remember_login_username).defaulted(),
            field("remember_login_password", &T::remember_login_password).defaulted(),
            field("remembered_login_username", &T::remembered_login_username).defaulted());
};

OZMIRA_CODEC_EXTERN(ozmira_halvo::infra::persistence::dtos::SettingsFile);
OZMIRA_CODEC_EXTERN(ozmira_halvo::infra::persistence::dtos::SettingsFileCompat);
