// The updater's records for the front end: an offered update, and the runtime snapshot every
// updater log record carries.
#pragma once

#include <cstdint>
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

// What the page gets of an offered update: exactly what it hands the shell's update object; the
// update itself stays in the shell's resource table under `rid`. `date` is RFC 3339 in UTC.
struct SignedUpdateMetadata {
    std::uint32_t rid = 0;
    std::string current_version;
    std::string version;
    std::optional<std::string> date;
    std::optional<std::string> body;

    friend bool operator==(const SignedUpdateMetadata&, const SignedUpdateMetadata&) = default;
};

// A back-end download's progress, sent to the window that asked for it: bytes on disk so far, the
// length the server announced (none without one), the share of it in whole percent (none without a
// length or with 0) and where the file goes.
struct FileDownloadProgress {
    std::string transfer_id;
    std::uint64_t downloaded_bytes = 0;
    std::optional<std::uint64_t> content_length;
    std::optional<std::uint64_t> percentage;
    std::string target_path;

    friend bool operator==(const FileDownloadProgress&, const FileDownloadProgress&) = default;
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

template <>
struct ozmira_shared::codec::Describe<ozmira_halvo::dtos::general_dtos::SignedUpdateMetadata> {
    using T = ozmira_halvo::dtos::general_dtos::SignedUpdateMetadata;
    static constexpr auto decl =
        record<T>("SignedUpdateMetadata")
            .declared_in("ozmira_halvo::dtos::general_dtos::release_dto")
            .members(field("rid", &T::rid), field("currentVersion", &T::current_version),
                     field("version", &T::version), field("date", &T::date).omit_when_absent(),
                     field("body", &T::body).omit_when_absent());
};

template <>
struct ozmira_shared::codec::Describe<ozmira_halvo::dtos::general_dtos::FileDownloadProgress> {
    using T = ozmira_halvo::dtos::general_dtos::FileDownloadProgress;
    static constexpr auto decl =
        record<T>("FileDownloadProgress")
            .declared_in("ozmira_halvo::dtos::general_dtos::release_dto")
            .members(field("transferId", &T::transfer_id),
                     field("downloadedBytes", &T::downloaded_bytes),
                     field("contentLength", &T::content_length),
                     field("percentage", &T::percentage), field("targetPath", &T::target_path));
};

OZMIRA_CODEC_EXTERN(ozmira_halvo::dtos::general_dtos::UpdateRuntimeDiagnostics);
OZMIRA_CODEC_EXTERN(ozmira_halvo::dtos::general_dtos::FileDownloadProgress);
OZMIRA_CODEC_EXTERN(ozmira_halvo::dtos::general_dtos::SignedUpdateMetadata);
