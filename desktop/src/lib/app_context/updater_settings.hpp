// The "updater" section of the compiled-in configuration as a record: the feed addresses, the key
// that signs update packages, and how the installer runs. Read by the feed check (which accepts
// exactly one trusted feed) and by the shell's updater.
#pragma once

#include <string>
#include <vector>

#include "ozmira_shared/codec/declare.hpp"

namespace ozmira_halvo::lib::app_context {

struct UpdaterWindowsSettings {
    std::string install_mode;
};

struct UpdaterSettings {
    std::vector<std::string> endpoints;
    // The Base64 text of the minisign public key file.
    std::string pubkey;
    UpdaterWindowsSettings windows;
};

}  // namespace ozmira_halvo::lib::app_context

template <>
struct ozmira_shared::codec::Describe<ozmira_halvo::lib::app_context::UpdaterWindowsSettings> {
    using T = ozmira_halvo::lib::app_context::UpdaterWindowsSettings;
    static constexpr auto decl = record<T>("UpdaterWindowsConfig")
                                     .object_only()
                                     .members(field("installMode", &T::install_mode).defaulted());
};

template <>
struct ozmira_shared::codec::Describe<ozmira_halvo::lib::app_context::UpdaterSettings> {
    using T = ozmira_halvo::lib::app_context::UpdaterSettings;
    static constexpr auto decl =
        record<T>("UpdaterConfig")
            .object_only()
            .members(field("endpoints", &T::endpoints), field("pubkey", &T::pubkey),
                     field("windows", &T::windows).defaulted());
};

OZMIRA_CODEC_EXTERN(ozmira_halvo::lib::app_context::UpdaterWindowsSettings);
OZMIRA_CODEC_EXTERN(ozmira_halvo::lib::app_context::UpdaterSettings);
