// Settings vocabulary shared beyond the settings: the application environment.
#pragma once

#include <cstdint>

#include "ozmira_shared/codec/declare.hpp"

namespace ozmira_halvo::domain::general_dm {

// The broker environment: the application's, and that of each broker connection and profile.
enum class AppEnvironment : std::uint8_t { production, demo };

}  // namespace ozmira_halvo::domain::general_dm

template <>
struct ozmira_shared::codec::Describe<ozmira_halvo::domain::general_dm::AppEnvironment> {
    using E = ozmira_halvo::domain::general_dm::AppEnvironment;
    static constexpr auto decl =
        enumeration<E>("AppEnvironment", {{E::production, "production"}, {E::demo, "demo"}})
            .doc(" 🚀 Application runtime environment")
            .declared_at({"ozmira_halvo::domain::general_dm::settings_dm", "domain/general_dm/settings_dm.hpp", 11, 1});
};
