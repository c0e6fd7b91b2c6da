// The application settings as the windows receive them: injected into every new window before
// its page runs and returned by `get_app_settings`, in camelCase, with the revision of the last
// settings commit. The remembered login names are no part of it: they reach the Login window alone,
// through its login preferences.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "domain/general_dm/settings_dm.hpp"
#include "ozmira_shared/codec/declare.hpp"
#include "ozmira_shared/codec/patch.hpp"

namespace ozmira_halvo::dtos::general_dtos {

namespace general_dm = domain::general_dm;

// The full settings as values, with no "unset" state except for the three colours. The
// initialisers make a default-constructed object a complete set, so a member added here needs one
// as well, or a plain number would start indeterminate. A change arrives as an
// AppSettingsUpdateRequest, whose members mirror these apart from theme and language.
struct BootstrapAppSettings {
    general_dm::Theme theme = general_dm::Theme::light;
    general_dm::Language language = general_dm::Language::en;
    general_dm::AppEnvironment app_env = general_dm::AppEnvironment::production;
    general_dm::NetworkSettings network;
    // Both scales have the same 16-bit type in the update request, so a value carries over without
    // narrowing. The type alone bounds them here, 0 to 65535; this record checks no tighter range.
    std::uint16_t ui_scale = 100;
    std::uint16_t text_scale = 100;
    general_dm::UiDensity ui_density = general_dm::UiDensity::comfortable;
    bool market_price_flash_enabled = true;
    // The one switch that starts off; the other booleans of this record start true.
    bool hide_strategy_contract_prefix = false;
    // None is the state that a null in the update request asks for. The colours are plain text
    // here, and nothing in this record checks their form.
    std::optional<std::string> text_color_primary;
    std::optional<std::string> text_color_secondary;
    std::optional<std::string> text_color_table;
    bool confirm_close_actions = true;
    bool confirm_order_add_actions = true;
    bool confirm_order_amend_actions = true;
    bool confirm_order_cancel_actions = true;
    // Milliseconds, so 3000 is three seconds. The type is wider than the 32-bit member of the
    // update request, so any requested value fits.
    std::uint64_t order_alert_timeout_ms = 3000;
    bool order_alert_sound_enabled = true;
    bool order_alert_sound_repeat_enabled = true;
    // Milliseconds as well: 60000 is one minute between repeats.
    std::uint64_t order_alert_sound_repeat_interval_ms = 60000;
    bool auto_link_popup_windows = true;
    std::uint16_t monitor_history_retention_days = 30;

    // Compares every member, so a new one counts without a change here, provided its type has an
    // == of its own.
    friend bool operator==(const BootstrapAppSettings&, const BootstrapAppSettings&) = default;
};

// The settings and the revision they are at: 0 until the first settings commit of the run, then
// one more for each commit.
struct RevisionedAppSettings {
    // Written flattened: the page sees these members beside `settingsRevision`, not under a
    // "settings" key.
    BootstrapAppSettings settings;
    std::uint64_t settings_revision = 0;

    // Takes the revision into account: equal settings at revisions 2 and 3 compare unequal.
    // Compare `settings` alone to learn whether a setting differs.
    friend bool operator==(const RevisionedAppSettings&, const RevisionedAppSettings&) = default;
};

// What a settings commit answers: the revision the settings are at after it, and the settings as
// the windows receive them.
struct PersistedAppSettingsCommit {
    // Declared before the settings, the reverse of RevisionedAppSettings; positional initialisers
    // of the two records are not interchangeable.
    std::uint64_t settings_revision = 0;
    BootstrapAppSettings settings;

    friend bool operator==(const PersistedAppSettingsCommit&,
                           const PersistedAppSettingsCommit&) = default;
};

// The argument of `change_theme`.
struct ThemeUpdateRequest {
    // The initialiser only gives a default-constructed request a defined value; the field is not
    // marked defaulted() in its description below.
    general_dm::Theme new_theme = general_dm::Theme::light;
};

// The argument of `change_language`.
struct LanguageUpdateRequest {
    // As with the theme, the initialiser is no sign that the member may be left out of the
    // request.
    general_dm::Language new_language = general_dm::Language::en;
};

// The argument of `update_app_settings`: a member left out (or null) leaves its setting as it is;
// the three colours tell "leave" (left out) from "clear" (null). Theme, language and the
// remembered login names have requests of their own. The durations are 32-bit here, 64-bit in the
// settings.
struct AppSettingsUpdateRequest {
    // None means "leave as it is", so an optional must be tested before its value is applied. For
    // the switches, test has_value() and not the value alone: a present false asks for switching
    // off, an empty optional asks for nothing.
    std::optional<general_dm::AppEnvironment> app_env;
    // Present or absent as one unit: the optional tells whether network settings were sent, not
    // which of their members changed.
    std::optional<general_dm::NetworkSettings> network;
    std::optional<std::uint16_t> ui_scale;
    std::optional<std::uint16_t> text_scale;
    std::optional<general_dm::UiDensity> ui_density;
    std::optional<bool> market_price_flash_enabled;
    std::optional<bool> hide_strategy_contract_prefix;
    // Patch and not std::optional, because three cases must stay apart: {} leaves the colour,
    // {"text_color_primary": null} clears it, and a string sets it. An optional would fold the
    // first two together, and a request about another setting would then wipe the colours or a
    // clear would be lost.
    ozmira_shared::codec::Patch<std::string> text_color_primary;
    ozmira_shared::codec::Patch<std::string> text_color_secondary;
    ozmira_shared::codec::Patch<std::string> text_color_table;
    std::optional<bool> confirm_close_actions;
    std::optional<bool> confirm_order_add_actions;
    std::optional<bool> confirm_order_amend_actions;
    std::optional<bool> confirm_order_cancel_actions;
    // 32 bits hold up to 4294967295 ms, about 49.7 days. Widening to the 64-bit setting keeps the
    // value; going the other way could cut it.
    std::optional<std::uint32_t> order_alert_timeout_ms;
    std::optional<bool> order_alert_sound_enabled;
    std::optional<bool> order_alert_sound_repeat_enabled;
    std::optional<std::uint32_t> order_alert_sound_repeat_interval_ms;
    std::optional<bool> auto_link_popup_windows;
    std::optional<std::uint16_t> monitor_history_retention_days;

    // A request with no member set equals a default-constructed one, which gives a simple test for
    // "nothing to change".
    friend bool operator==(const AppSettingsUpdateRequest&,
                           const AppSettingsUpdateRequest&) = default;
};

}  // namespace ozmira_halvo::dtos::general_dtos

template <>
struct ozmira_shared::codec::Describe<ozmira_halvo::dtos::general_dtos::BootstrapAppSettings> {
    using T = ozmira_halvo::dtos::general_dtos::BootstrapAppSettings;
    // Pairs each member with its camelCase key. The keys are what the page reads, so renaming a
    // C++ member leaves the page alone while changing a string here breaks it. The colours lack
    // omit_when_absent(), unlike the optional members of the panel records. A new setting needs a
    // field() here, and usually one in the update request's table.
    static constexpr auto decl =
        record<T>("BootstrapAppSettings")
            .declared_in("ozmira_halvo::dtos::general_dtos::settings_dtos")
            .members(
                field("theme", &T::theme), field("language", &T::language),
                field("appEnv", &T::app_env), field("network", &T::network),
                field("uiScale", &T::ui_scale), field("textScale", &T::text_scale),
                field("uiDensity", &T::ui_density),
                field("marketPriceFlashEnabled", &T::market_price_flash_enabled),
                field("hideStrategyContractPrefix", &T::hide_strategy_contract_prefix),
                field("textColorPrimary", &T::text_color_primary),
                field("textColorSecondary", &T::text_color_secondary),
                field("textColorTable", &T::text_color_table),
                field("confirmCloseActions", &T::confirm_close_actions),
                field("confirmOrderAddActions", &T::confirm_order_add_actions),
                field("confirmOrderAmendActions", &T::confirm_order_amend_actions),
                field("confirmOrderCancelActions", &T::confirm_order_cancel_actions),
                field("orderAlertTimeoutMs", &T::order_alert_timeout_ms),
                field("orderAlertSoundEnabled", &T::order_alert_sound_enabled),
                field("orderAlertSoundRepeatEnabled", &T::order_alert_sound_repeat_enabled),
                field("orderAlertSoundRepeatIntervalMs", &T::order_alert_sound_repeat_interval_ms),
                field("autoLinkPopupWindows", &T::auto_link_popup_windows),
                field("monitorHistoryRetentionDays", &T::monitor_history_retention_days));
};

template <>
struct ozmira_shared::codec::Describe<ozmira_halvo::dtos::general_dtos::RevisionedAppSettings> {
    using T = ozmira_halvo::dtos::general_dtos::RevisionedAppSettings;
    // flatten() lifts the settings' keys to the level of the revision, as in {"theme": ...,
    // "uiScale": 100, ..., "settingsRevision": 3}. No setting may therefore take the key
    // "settingsRevision". object_only() goes with it: flattened members are told apart by key,
    // which an array form does not have.
    static constexpr auto decl = record<T>("RevisionedAppSettings")
                                     .declared_in("ozmira_halvo::dtos::general_dtos::settings_dtos")
                                     .object_only()
                                     .members(field("settings", &T::settings).flatten(),
                                              field("settingsRevision", &T::settings_revision));
};

template <>
struct ozmira_shared::codec::Describe<ozmira_halvo::dtos::general_dtos::ThemeUpdateRequest> {
    using T = ozmira_halvo::dtos::general_dtos::ThemeUpdateRequest;
    // The key is snake case, "new_theme", as in the other requests here; the records sent to the
    // page use camelCase.
    static constexpr auto decl = record<T>("ThemeUpdateRequest")
                                     .declared_in("ozmira_halvo::dtos::general_dtos::settings_dtos")
                                     .members(field("new_theme", &T::new_theme));
};

template <>
struct ozmira_shared::codec::Describe<ozmira_halvo::dtos::general_dtos::LanguageUpdateRequest> {
    using T = ozmira_halvo::dtos::general_dtos::LanguageUpdateRequest;
    // Snake case like the theme request: the key is "new_language", not "newLanguage".
    static constexpr auto decl = record<T>("LanguageUpdateRequest")
                                     .declared_in("ozmira_halvo::dtos::general_dtos::settings_dtos")
                                     .members(field("new_language", &T::new_language));
};

template <>
struct ozmira_shared::codec::Describe<ozmira_halvo::dtos::general_dtos::AppSettingsUpdateRequest> {
    using T = ozmira_halvo::dtos::general_dtos::AppSettingsUpdateRequest;
    // Keys equal the C++ member names in snake case, so a setting goes out as "uiScale" but comes
    // in as "ui_scale". Each std::optional field is marked defaulted(), which lets a request name
    // just the settings it changes. The three colour fields carry no such mark: their Patch type
    // itself holds the "left out" state.
    static constexpr auto decl =
        record<T>("AppSettingsUpdateRequest")
            .declared_in("ozmira_halvo::dtos::general_dtos::settings_dtos")
            .members(field("app_env", &T::app_env).defaulted().described_optional_member(),
                     field("network", &T::network).defaulted().described_optional_member(),
                     field("ui_scale", &T::ui_scale).defaulted().described_optional_member(),
                     field("text_scale", &T::text_scale).defaulted().described_optional_member(),
                     field("ui_density", &T::ui_density).defaulted().described_optional_member(),
                     field("market_price_flash_enabled", &T::market_price_flash_enabled)
                         .defaulted()
                         .described_optional_member(),
                     field("hide_strategy_contract_prefix", &T::hide_strategy_contract_prefix)
                         .defaulted()
                         .described_optional_member(),
                     field("text_color_primary", &T::text_color_primary),
                     field("text_color_secondary", &T::text_color_secondary),
                     field("text_color_table", &T::text_color_table),
                     field("confirm_close_actions", &T::confirm_close_actions)
                         .defaulted()
                         .described_optional_member(),
                     field("confirm_order_add_actions", &T::confirm_order_add_actions)
                         .defaulted()
                         .described_optional_member(),
                     field("confirm_order_amend_actions", &T::confirm_order_amend_actions)
                         .defaulted()
                         .described_optional_member(),
                     field("confirm_order_cancel_actions", &T::confirm_order_cancel_actions)
                         .defaulted()
                         .described_optional_member(),
                     field("order_alert_timeout_ms", &T::order_alert_timeout_ms)
                         .defaulted()
                         .described_optional_member(),
                     field("order_alert_sound_enabled", &T::order_alert_sound_enabled)
                         .defaulted()
                         .described_optional_member(),
                     field("order_alert_sound_repeat_enabled", &T::order_alert_sound_repeat_enabled)
                         .defaulted()
                         .described_optional_member(),
                     field("order_alert_sound_repeat_interval_ms",
                           &T::order_alert_sound_repeat_interval_ms)
                         .defaulted()
                         .described_optional_member(),
                     field("auto_link_popup_windows", &T::auto_link_popup_windows)
                         .defaulted()
                         .described_optional_member(),
                     field("monitor_history_retention_days", &T::monitor_history_retention_days)
                         .defaulted()
                         .described_optional_member());
};

template <>
struct ozmira_shared::codec::Describe<
    ozmira_halvo::dtos::general_dtos::PersistedAppSettingsCommit> {
    using T = ozmira_halvo::dtos::general_dtos::PersistedAppSettingsCommit;
    // Without flatten(), the settings stay under their own key: {"settingsRevision": 1,
    // "settings": {...}} after the first commit of a run. A reader of this answer cannot share the
    // access path it uses for the flat RevisionedAppSettings.
    static constexpr auto decl = record<T>("PersistedAppSettingsCommit")
                                     .declared_in("ozmira_halvo::dtos::general_dtos::settings_dtos")
                                     .members(field("settingsRevision", &T::settings_revision),
                                              field("settings", &T::settings));
};

// These lines follow the Describe specialisations because C++ requires a specialisation to be
// declared before the first use that would instantiate the template. Each type named here has its
// OZMIRA_CODEC_INSTANTIATE in settings_dtos.cpp; keep the two lists in step.
OZMIRA_CODEC_EXTERN(ozmira_halvo::dtos::general_dtos::BootstrapAppSettings);
OZMIRA_CODEC_EXTERN(ozmira_halvo::dtos::general_dtos::PersistedAppSettingsCommit);
OZMIRA_CODEC_EXTERN(ozmira_halvo::dtos::general_dtos::ThemeUpdateRequest);
OZMIRA_CODEC_EXTERN(ozmira_halvo::dtos::general_dtos::LanguageUpdateRequest);
OZMIRA_CODEC_EXTERN(ozmira_halvo::dtos::general_dtos::AppSettingsUpdateRequest);
OZMIRA_CODEC_EXTERN(ozmira_halvo::dtos::general_dtos::RevisionedAppSettings);
