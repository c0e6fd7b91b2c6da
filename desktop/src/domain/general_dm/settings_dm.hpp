// The settings vocabulary: the application environment (shared beyond the settings: broker
// connections and profiles carry it too), the theme, language and density, the network endpoints
// of both environments and the confirmation and order-alert group.
#pragma once

#include <cstdint>
#include <vector>

#include "ozmira_shared/codec/declare.hpp"
#include "ozmira_shared/nats/nats_payload/network_endpoint.hpp"

namespace ozmira_halvo::domain::general_dm {

using ozmira_shared::nats::nats_payload::NetworkEndpoint;

// The broker environment: the application's, and that of each broker connection and profile.
enum class AppEnvironment : std::uint8_t { production, demo };

enum class Theme : std::uint8_t { light, dark };
enum class Language : std::uint8_t { en, zh };
enum class UiDensity : std::uint8_t { compact, comfortable, spacious };

struct EnvironmentNetworkSettings {
    std::vector<NetworkEndpoint> trade;
    std::vector<NetworkEndpoint> market_data;
    friend bool operator==(const EnvironmentNetworkSettings&,
                           const EnvironmentNetworkSettings&) = default;
};

struct NetworkSettings {
    EnvironmentNetworkSettings production;
    EnvironmentNetworkSettings demo;
    friend bool operator==(const NetworkSettings&, const NetworkSettings&) = default;
};

// The demo environment's host: this build's setting (OZMIRA_DEMO_HOST), the port is fixed.
extern const char* const kDemoHost;
inline constexpr std::uint16_t kDemoPort = 11100;

// The built-in endpoints: production on the local back end, demo on the demo environment's host.
NetworkSettings default_network_settings();

struct CloseActionSettings {
    bool confirm_close_actions = true;
    bool confirm_order_add_actions = true;
    bool confirm_order_amend_actions = true;
    bool confirm_order_cancel_actions = true;
    std::uint64_t order_alert_timeout_ms = 3000;
    bool order_alert_sound_enabled = true;
    bool order_alert_sound_repeat_enabled = true;
    std::uint64_t order_alert_sound_repeat_interval_ms = 60000;
    bool auto_link_popup_windows = true;
    friend bool operator==(const CloseActionSettings&, const CloseActionSettings&) = default;
};

}  // namespace ozmira_halvo::domain::general_dm

template <>
struct ozmira_shared::codec::Describe<ozmira_halvo::domain::general_dm::AppEnvironment> {
    using E = ozmira_halvo::domain::general_dm::AppEnvironment;
    static constexpr auto decl =
        enumeration<E>("AppEnvironment", {{E::production, "production"}, {E::demo, "demo"}})
            .doc(" 🚀 Application runtime environment")
            .declared_at({"ozmira_halvo::domain::general_dm::settings_dm",
                          "domain/general_dm/settings_dm.hpp", 11, 1});
};

template <>
struct ozmira_shared::codec::Describe<ozmira_halvo::domain::general_dm::Theme> {
    using E = ozmira_halvo::domain::general_dm::Theme;
    static constexpr auto decl = enumeration<E>("Theme", {{E::light, "light"}, {E::dark, "dark"}})
                                     .doc(" 🎨 Theme setting")
                                     .declared_in("ozmira_halvo::domain::general_dm::settings_dm");
};

template <>
struct ozmira_shared::codec::Describe<ozmira_halvo::domain::general_dm::Language> {
    using E = ozmira_halvo::domain::general_dm::Language;
    static constexpr auto decl = enumeration<E>("Language", {{E::en, "en"}, {E::zh, "zh"}})
                                     .doc(" 🌐 Language setting")
                                     .declared_in("ozmira_halvo::domain::general_dm::settings_dm");
};

template <>
struct ozmira_shared::codec::Describe<ozmira_halvo::domain::general_dm::UiDensity> {
    using E = ozmira_halvo::domain::general_dm::UiDensity;
    static constexpr auto decl =
        enumeration<E>(
            "UiDensity",
            {{E::compact, "compact"}, {E::comfortable, "comfortable"}, {E::spacious, "spacious"}})
            .doc(" 🧱 UI density preset for compact/comfortable control sizing.")
            .declared_in("ozmira_halvo::domain::general_dm::settings_dm");
};

template <>
struct ozmira_shared::codec::Describe<
    ozmira_halvo::domain::general_dm::EnvironmentNetworkSettings> {
    using T = ozmira_halvo::domain::general_dm::EnvironmentNetworkSettings;
    static constexpr auto decl =
        record<T>("EnvironmentNetworkSettings")
            .doc(" 🌐 Group of endpoints (Trade + Market Data) for a given environment")
            .declared_in("ozmira_halvo::domain::general_dm::settings_dm")
            .members(field("trade", &T::trade).defaulted(),
                     field("marketData", &T::market_data).defaulted());
};

template <>
struct ozmira_shared::codec::Describe<ozmira_halvo::domain::general_dm::NetworkSettings> {
    using T = ozmira_halvo::domain::general_dm::NetworkSettings;
    static constexpr auto decl =
        record<T>("NetworkSettings")
            .doc(" 🔌 Complete networking configuration for all environments")
            .declared_in("ozmira_halvo::domain::general_dm::settings_dm")
            .members(field("production", &T::production), field("demo", &T::demo));
};

template <>
struct ozmira_shared::codec::Describe<ozmira_halvo::domain::general_dm::CloseActionSettings> {
    using T = ozmira_halvo::domain::general_dm::CloseActionSettings;
    static constexpr auto decl =
        record<T>("CloseActionSettings")
            .declared_in("ozmira_halvo::domain::general_dm::settings_dm")
            .members(field("confirm_close_actions", &T::confirm_close_actions)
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
                         .described_optional_member());
};
