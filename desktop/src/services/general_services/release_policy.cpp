/*
 * Decides which versions, feeds, manifests and installer addresses the updater accepts, and builds
 * the errors for those it refuses. The small predicates on version text, paths and hosts are
 * combined by read_trusted_update_feed, validate_release_manifest_url and
 * validate_rollback_installer_url, which return parsed addresses. The predicates that need the
 * policy load it themselves, except is_vesk_build_directory, which is given one. No state is kept
 * here between calls. release_url_refusal holds the ordered installer rules, and
 * is_trusted_release_url is its yes-or-no form.
 */
#include "services/general_services/release_policy.hpp"

#include "infra/general/release_runtime_log.hpp"
#include "lib/app_context/release_policy_document.hpp"
#include "ozmira_shared/codec/api.hpp"
#include "ozmira_shared/codec/codec.hpp"
#include "ozmira_shared/error/error_handler.hpp"
#include "ozmira_shared/utils/text_utf8.hpp"

OZMIRA_CODEC_INSTANTIATE(ozmira_halvo::services::general_services::ReleasePolicy);

namespace ozmira_halvo::services::general_services {

namespace codec = ozmira_shared::codec;
using ozmira_shared::Err;
using ozmira_shared::error::ApiError;

namespace {

bool is_identifier_char(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

bool all_digits(std::string_view text) {
    if (text.empty()) return false;
    for (const char c : text) {
        if (c < '0' || c > '9') return false;
    }
    return true;
}

// Dot-separated identifiers, none empty, each of letters, digits and "-"; with `numeric_rule`, an
// identifier of two or more digits must not begin with "0".
bool valid_identifiers(std::string_view text, bool numeric_rule) {
    for (;;) {
        const auto dot = text.find('.');
        const auto identifier = text.substr(0, dot);
        if (identifier.empty()) return false;
        for (const char c : identifier) {
            if (!is_identifier_char(c)) return false;
        }
        if (numeric_rule && identifier.size() > 1 && identifier[0] == '0' &&
            all_digits(identifier)) {
            return false;
        }
        if (dot == std::string_view::npos) return true;
        // A trailing dot leaves empty text for the next round, so "rc." is refused there and not
        // accepted as one identifier.
        text.remove_prefix(dot + 1);
    }
}

std::optional<std::uint64_t> read_u64(std::string_view text) {
    if (!all_digits(text)) return std::nullopt;
    std::uint64_t value = 0;
    for (const char c : text) {
        const auto digit = static_cast<std::uint64_t>(c - '0');
        // The test comes before the multiplication because unsigned arithmetic would wrap
        // silently. At 1844674407370955161 a next digit 5 still fits, giving 18446744073709551615,
        // while 6 lowers the limit to 1844674407370955160 and is refused.
        if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

// "<folder>/<file>" at the last "/".
std::optional<std::pair<std::string_view, std::string_view>> split_at_last_slash(
    std::string_view path) {
    const auto slash = path.rfind('/');
    if (slash == std::string_view::npos) return std::nullopt;
    return std::pair{path.substr(0, slash), path.substr(slash + 1)};
}

// The slashes on both sides make the match cover whole path segments, so a longer name that merely
// starts with the namespace does not pass.
std::string namespace_prefix(const ReleasePolicy& policy) {
    return "/" + policy.namespace_ + "/";
}

}  // namespace

ReleasePolicyField release_policy_field_matcher(std::string_view key) noexcept {
    if (key == "namespace") return ReleasePolicyField::namespace_;
    if (key == "minimumVersion") return ReleasePolicyField::minimum_version;
    if (key == "channels") return ReleasePolicyField::channels;
    if (key == "vkmTerminalVeskChannel") return ReleasePolicyField::vkm_terminal_vesk_channel;
    if (key == "vkmTerminalVeskBuildDirectory") {
        return ReleasePolicyField::vkm_terminal_vesk_build_directory;
    }
    return ReleasePolicyField::skipped;
}

ozmira_shared::Result<ReleasePolicy, codec::Error> read_release_policy(std::string_view document) {
    return codec::read_text<ReleasePolicy>(document);
}

ozmira_shared::Result<ReleasePolicy, codec::Error> load_release_policy() {
    return read_release_policy(lib::app_context::compiled_release_policy());
}

bool is_release_version_compatible(std::string_view version) {
    const auto policy = load_release_policy();
    if (!policy) return false;
    std::string_view rest = version;
    // The build part is cut off before the pre-release part is looked for, because a build may
    // itself contain "-". In "3.1.0+a-b" a search for "-" first would split inside the build.
    if (const auto plus = rest.find('+'); plus != std::string_view::npos) {
        if (!valid_identifiers(rest.substr(plus + 1), false)) return false;
        rest = rest.substr(0, plus);
    }
    if (const auto dash = rest.find('-'); dash != std::string_view::npos) {
        if (!valid_identifiers(rest.substr(dash + 1), true)) return false;
        rest = rest.substr(0, dash);
    }
    std::uint64_t core[3] = {};
    std::size_t count = 0;
    for (;;) {
        const auto dot = rest.find('.');
        const auto number = read_u64(rest.substr(0, dot));
        if (!number || count == 3) return false;
        core[count++] = *number;
        if (dot == std::string_view::npos) break;
        rest.remove_prefix(dot + 1);
    }
    if (count != 3) return false;
    // Tuples compare from left to right, so 3.0.9 is below 3.1.0 despite its higher patch number.
    // A pre-release of the minimum itself passes, because its suffix was already cut off.
    return std::tuple{core[0], core[1], core[2]} >= policy->minimum_version;
}

bool is_plain_https_url(const ReleaseUrl& url) {
    return url.scheme == "https" && url.has_host() && url.username.empty() && !url.password &&
           !url.query && !url.fragment;
}

std::optional<std::pair<std::string, std::string>> split_release_path(std::string_view path) {
    const auto policy = load_release_policy();
    if (!policy) return std::nullopt;
    const auto prefix = namespace_prefix(*policy);
    if (!path.starts_with(prefix)) return std::nullopt;
    // The split is at the last slash, so everything between the prefix and the file has to equal
    // one channel name. A file in a build folder under the vesk channel gives a longer channel
    // text and yields none, unless the policy lists that text.
    const auto parts = split_at_last_slash(path.substr(prefix.size()));
    if (!parts) return std::nullopt;
    const auto [channel, file] = *parts;
    bool known = channel == policy->vkm_terminal_vesk_channel;
    for (const auto& listed : policy->channels) known = known || channel == listed;
    if (!known) return std::nullopt;
    return std::pair{std::string(channel), std::string(file)};
}

bool is_vesk_feed_path(std::string_view path) {
    const auto policy = load_release_policy();
    if (!policy) return false;
    return path == namespace_prefix(*policy) + policy->vkm_terminal_vesk_channel + "/latest.json";
}

bool is_update_feed_url(const ReleaseUrl& url) {
    if (!is_plain_https_url(url)) return false;
    if (is_vesk_feed_path(url.path)) return true;
    const auto split = split_release_path(url.path);
    return split && split->second == "latest.json";
}

// Query and fragment are not looked at here; a caller that must refuse them needs its own test or
// is_plain_https_url.
bool is_release_host_url(const ReleaseUrl& url) {
    return url.scheme == "https" && url.host_kind == infra::general::ReleaseHostKind::domain &&
           url.host == lib::app_context::built_release_host() && url.effective_port() == 443 &&
           url.username.empty() && !url.password;
}

// The closing slash of the prefix and the exact length leave room for one segment only: a deeper
// folder would bring a "/", which the character test refuses. Upper-case hex digits fail too.
bool is_vesk_build_directory(std::string_view candidate_folder, std::string_view feed_folder,
                             const ReleasePolicy& policy) {
    const auto prefix =
        std::string(feed_folder) + "/" + policy.vkm_terminal_vesk_build_directory + "/";
    if (!candidate_folder.starts_with(prefix)) return false;
    const auto build = candidate_folder.substr(prefix.size());
    if (build.size() != 64) return false;
    for (const char c : build) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

std::string installer_file_name(std::string_view product, std::string_view version,
                                std::string_view suffix) {
    std::string name;
    name.reserve(product.size() + version.size() + suffix.size() + 2);
    name.append(product).append("_").append(version).append("_").append(suffix);
    return name;
}

// The order of the tests decides which reason is reported, since the first failure returns. The
// feed is tested first because the later rules measure the candidate against its origin and
// folder.
std::optional<std::string> release_url_refusal(const ReleaseUrl& feed, const ReleaseUrl& candidate,
                                               std::string_view product, std::string_view version,
                                               std::string_view suffix) {
    if (!is_update_feed_url(feed)) return "the update feed is not a trusted feed address";
    if (!is_plain_https_url(candidate))
        return "not a plain https address (no user, password, query or fragment)";
    if (!infra::general::same_origin(feed, candidate)) return "not on the update feed's host";
    if (!is_release_version_compatible(version))
        return "version " + std::string(version) + " is not of the current release generation";
    const auto candidate_parts = split_at_last_slash(candidate.path);
    const auto feed_parts = split_at_last_slash(feed.path);
    if (!candidate_parts || !feed_parts) return "not in the update feed's folder";
    const auto [folder, file] = *candidate_parts;
    const auto feed_folder = feed_parts->first;
    bool acceptable = folder == feed_folder;
    // Build folders are accepted only beneath the vesk feed; with any other feed the installer
    // must share the feed's own folder.
    if (!acceptable && is_vesk_feed_path(feed.path)) {
        const auto policy = load_release_policy();
        acceptable = policy && is_vesk_build_directory(folder, feed_folder, *policy);
    }
    if (!acceptable) return "not in the update feed's folder or one of its build folders";
    // Decoding follows the split, so an encoded slash cannot move the folder boundary: "x%2Fy.msi"
    // remains one file name and is compared whole. "P%20Q_3.1.0_x64_en-US.msi" matches the product
    // "P Q".
    const auto decoded = infra::general::percent_decode(file);
    const auto* bytes = reinterpret_cast<const unsigned char*>(decoded.data());
    const auto expected = installer_file_name(product, version, suffix);
    if (!ozmira_shared::utils::text::is_valid_utf8(bytes, decoded.size()) || decoded != expected)
        return "the file name is not " + expected;
    return std::nullopt;
}

bool is_trusted_release_url(const ReleaseUrl& feed, const ReleaseUrl& candidate,
                            std::string_view product, std::string_view version,
                            std::string_view suffix) {
    return !release_url_refusal(feed, candidate, product, version, suffix);
}

ozmira_shared::Result<TrustedUpdateFeed> read_trusted_update_feed(
    const lib::app_context::AppConfiguration& configuration) {
    const auto section = configuration.plugin_settings.find("updater");
    if (section == configuration.plugin_settings.end()) {
        return Err(release_fetch_error("missing updater configuration"));
    }
    auto settings = codec::read_value<lib::app_context::UpdaterSettings>(section->second);
    if (!settings) return Err(release_fetch_error(settings.error().text()));
    const auto refused = [] {
        return Err(release_fetch_error("expected one trusted signed update feed"));
    };
    // Exactly one endpoint is accepted, so an empty list is refused before front() is reached, and
    // a second address is not silently ignored.
    if (settings->endpoints.size() != 1) return refused();
    auto feed = infra::general::parse_release_url(settings->endpoints.front());
    // is_update_feed_url refuses a query or fragment, is_release_host_url pins host and port, and
    // the last test narrows the feed to the vesk channel, where the first alone would let every
    // listed channel through.
    if (!feed || !is_update_feed_url(*feed) || !is_release_host_url(*feed) ||
        !is_vesk_feed_path(feed->path)) {
        return refused();
    }
    return TrustedUpdateFeed{std::move(*settings), std::move(*feed)};
}

ozmira_shared::Result<ReleaseUrl> validate_release_manifest_url(std::string_view text) {
    auto url = infra::general::parse_release_url(text);
    if (!url) return Err(release_fetch_error("invalid release manifest URL: " + url.error()));
    const auto split = split_release_path(url->path);
    // The host rule leaves out query and fragment, so both are refused here. The channel can be
    // any that split_release_path knows, not the vesk channel alone.
    if (!is_release_host_url(*url) || !split || split->second != "releases.json" || url->query ||
        url->fragment) {
        return Err(release_fetch_error("untrusted release manifest URL: " + std::string(text)));
    }
    return std::move(*url);
}

ozmira_shared::Result<ReleaseUrl> validate_rollback_installer_url(std::string_view text,
                                                                  std::string_view version,
                                                                  const ReleaseUrl& feed,
                                                                  std::string_view product,
                                                                  std::string_view suffix) {
    // The version is judged before the address so that an incompatible one is reported as the
    // generation boundary. release_url_refusal would refuse it as well, but that path ends in a
    // plain fetch error.
    if (!is_release_version_compatible(version)) {
        return Err(generation_blocked_error("rollback version " + std::string(version) +
                                            " is not of the current release generation"));
    }
    auto url = infra::general::parse_release_url(text);
    if (!url) return Err(release_fetch_error("invalid rollback installer URL: " + url.error()));
    if (!is_trusted_release_url(feed, *url, product, version, suffix)) {
        return Err(release_fetch_error("untrusted rollback installer URL: " + std::string(text)));
    }
    return std::move(*url);
}

ApiError generation_blocked_error(std::string_view message) {
    // The message replaces the catalogue's and drops its key: the page knows the boundary by it.
    return ozmira_shared::error::api_error_from_code(kGenerationBlockedCode)
        .with_message(message)
        .with_key(kGenerationBlockedCode);
}

ApiError release_fetch_error(std::string_view message) {
    // The catalogue's record of an unlisted code carries the code as its key; this error has none.
    return ozmira_shared::error::api_error_from_code(kReleaseFetchFailedCode).with_message(message);
}

// Apart from the two codes let through, only the message text is carried over into a newly built
// error; whatever else the original held is dropped.
ApiError normalize_release_error(ApiError error) {
    if (error.error_code == "FL0002" || error.error_code == kGenerationBlockedCode) return error;
    return infra::general::release_fetch_failed_error(error.error_msg);
}

}  // namespace ozmira_halvo::services::general_services
