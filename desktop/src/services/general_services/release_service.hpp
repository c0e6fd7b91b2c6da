// The updater's commands over the release server: whether a newer signed release is offered on
// the one trusted feed (`check_signed_update`), and the text of a release manifest
// (`fetch_release_json`).
//
// An offer reaches the page only when its version is newer than the running one and of the
// current generation, its installer lies beside the feed under the expected name, and its
// signature names that file; the offered update is then held in the shell's resource table for
// the page's download, install and close.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "dtos/general_dtos/release_dto.hpp"
#include "infra/general/release_http.hpp"
#include "lib/app_context/app_configuration.hpp"
#include "ozmira_shared/codec/declare.hpp"
#include "ozmira_shared/result.hpp"
#include "platform/shell/app_handle.hpp"

namespace ozmira_halvo::platform::shell {
class ResourceTable;
}

namespace ozmira_halvo::services::general_services {

using dtos::general_dtos::SignedUpdateMetadata;

// The platform key of this program's entry in the feed, and the installer's name suffix: what the
// release process publishes.
inline constexpr std::string_view kUpdatePlatformKey = "windows-x86_64";
inline constexpr std::chrono::milliseconds kReleaseManifestTimeout{15'000};
inline constexpr std::uint64_t kMaxUpdateCheckTimeoutMs = 30'000;

// One platform's entry of the feed.
struct UpdateFeedPlatform {
    std::string url;
    std::string signature;
};

// "latest.json".
struct UpdateFeedDocument {
    std::string version;
    std::optional<std::string> notes;
    std::optional<std::string> pub_date;
    std::map<std::string, UpdateFeedPlatform> platforms;
};

// The offered update as the resource table holds it, for the page's download and install.
struct OfferedUpdate {
    std::string current_version;
    std::string version;
    // The configuration's product name: the installer's expected name begins with it.
    std::string product;
    std::string download_url;
    std::string signature;
    std::string pubkey;
    infra::general::ReleaseHttpOptions client_options;
    // The downloaded and verified package, once there is one.
    std::mutex mutex;
    std::optional<std::filesystem::path> package;
};

// Newer than the running version in semantic-version order (a pre-release below its release,
// build metadata after: an absent one lowest) and of the current generation.
bool is_offered_update_version(std::string_view running, std::string_view offered);

// The semantic-version order of two versions (negative, 0, positive), or why one does not read.
ozmira_shared::Result<int, std::string> compare_release_versions(std::string_view left,
                                                                 std::string_view right);

// The check's request timeout: `timeout_ms` within 1 ms to 30 s.
std::chrono::milliseconds update_check_timeout(std::uint64_t timeout_ms);

// An RFC 3339 time in UTC ("+00:00"; fractional seconds only when not zero); none for a text that
// is not one or a time out of range.
std::optional<std::string> rfc3339_utc(std::string_view text);

// The client options of this run: the headless shell's (a test release server), else none.
infra::general::ReleaseHttpOptions release_client_options(const platform::shell::AppHandle& app);

ozmira_shared::Result<infra::general::ReleaseHttpClient> new_release_manifest_client(
    infra::general::ReleaseHttpOptions options = {});

// The check over its inputs; the command below reads them from the application.
boost::asio::awaitable<ozmira_shared::Result<std::optional<SignedUpdateMetadata>>>
check_signed_update_with(const lib::app_context::AppConfiguration& configuration,
                         std::string running_version, std::uint64_t timeout_ms,
                         infra::general::ReleaseHttpOptions options,
                         platform::shell::ResourceTable& resources);

boost::asio::awaitable<ozmira_shared::Result<std::optional<SignedUpdateMetadata>>>
check_signed_update(platform::shell::AppHandle app, std::uint64_t timeout_ms);

// A trusted manifest's text (U+FFFD for bytes that are not UTF-8): the address checked, fetched
// with the manifest client, a status outside 200-299 refused with the body; not normalised.
boost::asio::awaitable<ozmira_shared::Result<std::string>> fetch_release_manifest_text(
    std::string url, infra::general::ReleaseHttpOptions options);

boost::asio::awaitable<ozmira_shared::Result<std::string>> fetch_release_json_with(
    std::string url, infra::general::ReleaseHttpOptions options);
boost::asio::awaitable<ozmira_shared::Result<std::string>> fetch_release_json(
    platform::shell::AppHandle app, std::string url);

}  // namespace ozmira_halvo::services::general_services

template <>
struct ozmira_shared::codec::Describe<
    ozmira_halvo::services::general_services::UpdateFeedPlatform> {
    using T = ozmira_halvo::services::general_services::UpdateFeedPlatform;
    static constexpr auto decl =
        record<T>("UpdateFeedPlatform")
            .object_only()
            .members(field("url", &T::url), field("signature", &T::signature));
};

template <>
struct ozmira_shared::codec::Describe<
    ozmira_halvo::services::general_services::UpdateFeedDocument> {
    using T = ozmira_halvo::services::general_services::UpdateFeedDocument;
    static constexpr auto decl =
        record<T>("UpdateFeedDocument")
            .object_only()
            .members(field("version", &T::version), field("notes", &T::notes),
                     field("pub_date", &T::pub_date), field("platforms", &T::platforms));
};

OZMIRA_CODEC_EXTERN(ozmira_halvo::services::general_services::UpdateFeedPlatform);
OZMIRA_CODEC_EXTERN(ozmira_halvo::services::general_services::UpdateFeedDocument);
