// The updater's records for the front end: the runtime snapshot every updater log record carries.
#pragma once

#include <optional>
#include <string>

#include "ozmira_shared/codec/declare.hpp"

namespace ozmira_halvo::dtos::general_dtos {

// Where and how the program runs. The bundle and quarantine members describe application bundles
// of another desktop system; here they keep their rules (no bundle, so "not_app_bundle"), so that
// the log's records have one shape everywhere. Paths that are not valid UTF-8 carry U+FFFD.
struct UpdateRuntimeDiagnostics {
    std::string platform;
    std::optional<std::string> current_exe;
    std::optional<std::string> app_bundle_path;
    std::optional<std::string> install_parent_path;
    std::optional<std::string> resource_dir;
    bool is_app_translocated = false;
    std::string app_bundle_quarantine;
    std::string executable_quarantine;

    friend bool operator==(const UpdateRuntimeDiagnostics&,
                           const UpdateRuntimeDiagnostics&) = default;
};

}  // namespace ozmira_halvo::dtos::general_dtos

template <>
struct ozmira_shared::codec::Describe<ozmira_halvo::dtos::general_dtos::UpdateRuntimeDiagnostics> {
    using T = ozmira_halvo::dtos::general_dtos::UpdateRuntimeDiagnostics;
    static constexpr auto decl =
        record<T>("UpdateRuntimeDiagnostics")
            .declared_in("ozmira_halvo::dtos::general_dtos::release_dto")
            .members(field("platform", &T::platform), field("currentExe", &T::current_exe),
                     field("appBundlePath", &T::app_bundle_path),
                     field("installParentPath", &T::install_parent_path),
                     field("resourceDir", &T::resource_dir),
                     field("isAppTranslocated", &T::is_app_translocated),
                     field("appBundleQuarantine", &T::app_bundle_quarantine),
                     field("executableQuarantine", &T::executable_quarantine));
};

OZMIRA_CODEC_EXTERN(ozmira_halvo::dtos::general_dtos::UpdateRuntimeDiagnostics);
