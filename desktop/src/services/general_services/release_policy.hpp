// The release policy and the trust rules of the updater: which versions belong to the current
// release generation, which update feed the program accepts from its configuration, which release
// manifests it fetches and which installer addresses it accepts. All of it reads the compiled-in
// policy document (parsed anew on every call: a few hundred bytes), and every rule fails closed:
// a policy that does not parse accepts nothing.
//
//     auto feed = read_trusted_update_feed(app.context().configuration);   // the one feed
//     if (auto why = release_url_refusal(feed->feed, offered, product, version,
//                                        kInstallerNameSuffix))
//         return Err(generation_blocked_error("untrusted update installer URL " +
//                                             offered.serialized() + ": " + *why));
//
// The front end holds the same version rules (src/application/release/release-policy.ts); both
// read one table of cases in their tests.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "infra/general/release_url.hpp"
#include "lib/app_context/app_configuration.hpp"
#include "lib/app_context/updater_settings.hpp"
#include "ozmira_shared/codec/declare.hpp"
#include "ozmira_shared/codec/error.hpp"
#include "ozmira_shared/error/api_error.hpp"
#include "ozmira_shared/result.hpp"

namespace ozmira_halvo::services::general_services {

using infra::general::ReleaseUrl;

inline constexpr std::string_view kInstallerNameSuffix = "x64_en-US.msi";
inline constexpr std::string_view kGenerationBlockedCode = "UPDATER_GENERATION_BLOCKED";
inline constexpr std::string_view kReleaseFetchFailedCode = "UPDATER_RELEASE_FETCH_FAILED";

struct ReleasePolicy {
    std::string namespace_;
    std::tuple<std::uint64_t, std::uint64_t, std::uint64_t> minimum_version{};
    std::vector<std::string> channels;
    std::string vkm_terminal_vesk_channel;
    std::string vkm_terminal_vesk_build_directory;
};

// Which member of the policy a document key names; every other key is skipped.
enum class ReleasePolicyField : std::uint8_t {
    namespace_,
    minimum_version,
    channels,
    vkm_terminal_vesk_channel,
    vkm_terminal_vesk_build_directory,
    skipped,
};
// Exact, case-sensitive.
ReleasePolicyField release_policy_field_matcher(std::string_view key) noexcept;

// The compiled-in document read afresh: all five members required, each once.
ozmira_shared::Result<ReleasePolicy, ozmira_shared::codec::Error> load_release_policy();
// The same rules over another text (the tests' own documents).
ozmira_shared::Result<ReleasePolicy, ozmira_shared::codec::Error> read_release_policy(
    std::string_view document);

// "MAJOR.MINOR.PATCH[-PRE][+BUILD]" with identifiers of ASCII letters, digits and "-" (a numeric
// pre-release identifier without a leading zero), at or above the policy's minimum; pre-release
// and build do not take part in the comparison.
bool is_release_version_compatible(std::string_view version);

// https, a host, no user name, password, query or fragment (any port).
bool is_plain_https_url(const ReleaseUrl& url);
// "/halvo/v3/<channel>/<file>" with a channel of the policy (or the whole vesk channel):
// (channel, file) or none.
std::optional<std::pair<std::string, std::string>> split_release_path(std::string_view path);
bool is_vesk_feed_path(std::string_view path);
bool is_update_feed_url(const ReleaseUrl& url);
// https on the build's release host, port 443, no user name or password.
bool is_release_host_url(const ReleaseUrl& url);
// "<feed folder>/builds/<64 lower-case hex digits>".
bool is_vesk_build_directory(std::string_view candidate_folder, std::string_view feed_folder,
                             const ReleasePolicy& policy);
// "<product>_<version>_<suffix>".
std::string installer_file_name(std::string_view product, std::string_view version,
                                std::string_view suffix);
// The candidate lies beside the feed (or in a build folder of the vesk feed), on the feed's
// origin, under exactly the expected file name, for a compatible version.
bool is_trusted_release_url(const ReleaseUrl& feed, const ReleaseUrl& candidate,
                            std::string_view product, std::string_view version,
                            std::string_view suffix);
// Why it is not: the first of those rules the candidate fails, in lower-case words ("not on the
// update feed's host"); none when it is trusted.
std::optional<std::string> release_url_refusal(const ReleaseUrl& feed, const ReleaseUrl& candidate,
                                               std::string_view product, std::string_view version,
                                               std::string_view suffix);

// The updater section with its one feed, parsed.
struct TrustedUpdateFeed {
    lib::app_context::UpdaterSettings settings;
    ReleaseUrl feed;
};
// UPDATER_RELEASE_FETCH_FAILED "missing updater configuration", the reader's text, or "expected
// one trusted signed update feed".
ozmira_shared::Result<TrustedUpdateFeed> read_trusted_update_feed(
    const lib::app_context::AppConfiguration& configuration);

ozmira_shared::Result<ReleaseUrl> validate_release_manifest_url(std::string_view text);
ozmira_shared::Result<ReleaseUrl> validate_rollback_installer_url(std::string_view text,
                                                                  std::string_view version,
                                                                  const ReleaseUrl& feed,
                                                                  std::string_view product,
                                                                  std::string_view suffix);

// The two updater errors: neither code is in the catalogue, so each carries its own message, which
// names the step that refused or failed. The generation boundary: key = code, no action (the page
// shows its own text for it, by the key; the message is for the log). A fetch failure: no key or
// action.
ozmira_shared::error::ApiError generation_blocked_error(std::string_view message);
ozmira_shared::error::ApiError release_fetch_error(std::string_view message);

// The last step of the updater commands that normalise: FL0002 and the generation boundary pass;
// anything else becomes UPDATER_RELEASE_FETCH_FAILED (code and key) with its message and RETRY.
ozmira_shared::error::ApiError normalize_release_error(ozmira_shared::error::ApiError error);

}  // namespace ozmira_halvo::services::general_services

template <>
struct ozmira_shared::codec::Describe<ozmira_halvo::services::general_services::ReleasePolicy> {
    using T = ozmira_halvo::services::general_services::ReleasePolicy;
    static constexpr auto decl =
        record<T>("ReleasePolicy")
            .object_only()
            .members(field("namespace", &T::namespace_),
                     field("minimumVersion", &T::minimum_version), field("channels", &T::channels),
                     field("vkmTerminalVeskChannel", &T::vkm_terminal_vesk_channel),
                     field("vkmTerminalVeskBuildDirectory", &T::vkm_terminal_vesk_build_directory));
};

OZMIRA_CODEC_EXTERN(ozmira_halvo::services::general_services::ReleasePolicy);
