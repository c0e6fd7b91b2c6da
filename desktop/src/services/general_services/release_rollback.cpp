/*
 * Downloads an older installer into the user's Downloads folder, has it checked against the
 * signature listed in the release history, and shows it in the file manager. rollback_steps is the
 * single path: feed, installer address, version order, history, signature, target path, download,
 * reveal, with a return at the first failure. The functions before it serve those steps, and
 * progress is posted to the named window during the transfer. download_rollback_installer_to wraps
 * the path so that its errors leave through normalize_release_error.
 */
#include "services/general_services/release_rollback.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>

#include "infra/general/minisign.hpp"
#include "infra/runtime/blocking_executor.hpp"
#include "ozmira_shared/codec/api.hpp"
#include "ozmira_shared/utils/text_utf8.hpp"
#include "ozmira_shared/utils/utf8_lossy.hpp"
#include "platform/shell/plugins.hpp"
#include "platform/shell/shell.hpp"
#include "services/general_services/release_policy.hpp"
#include "services/general_services/release_service.hpp"

namespace ozmira_halvo::services::general_services {

namespace codec = ozmira_shared::codec;
namespace fs = std::filesystem;
namespace general = infra::general;
using ozmira_shared::Err;

namespace {

bool is_kept_name_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ' ' ||
           c == '(' || c == ')' || c == '-' || c == '.' || c == '_';
}

bool is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// The last segment of the address's path as written (percent-encoded), empty when none.
std::string last_segment(const general::ReleaseUrl& url) {
    const auto slash = url.path.rfind('/');
    return slash == std::string::npos ? url.path : url.path.substr(slash + 1);
}

}  // namespace

ozmira_shared::Result<std::string> find_rollback_artifact(std::string_view history,
                                                          std::string_view platform_key,
                                                          std::string_view version,
                                                          const general::ReleaseUrl& installer) {
    auto document = codec::parse_value(history);
    if (!document) return Err(release_fetch_error(document.error().text()));
    const codec::Value* releases = document->is_object() ? document->find("releases") : nullptr;
    if (releases == nullptr || !releases->is_array())
        return Err(release_fetch_error("invalid release history"));
    const std::string wanted = installer.serialized();
    constexpr std::string_view kMissing =
        "rollback artifact is missing from the installed channel history";
    // Entries that are malformed or do not match are passed over, so one bad record does not hide
    // a good one further on, and a version may be listed more than once. The search ends at the
    // first entry that matches version, platform and address.
    for (const auto& release : releases->as_array()) {
        if (!release.is_object()) continue;
        const codec::Value* listed = release.find("version");
        if (listed == nullptr || !listed->is_string() || listed->as_string() != version) continue;
        const codec::Value* platforms = release.find("platforms");
        if (platforms == nullptr || !platforms->is_object()) continue;
        const codec::Value* entry = platforms->find(platform_key);
        if (entry == nullptr || !entry->is_object()) continue;
        const codec::Value* url = entry->find("url");
        if (url == nullptr || !url->is_string()) continue;
        auto parsed = general::parse_release_url(url->as_string());
        if (!parsed || parsed->serialized() != wanted) continue;
        const codec::Value* signature = entry->find("signature");
        // The entry has been identified by now, so a missing signature ends the search with an
        // error; an installer is not handed on without one.
        if (signature == nullptr || !signature->is_string())
            return Err(release_fetch_error(kMissing));
        return signature->as_string();
    }
    return Err(release_fetch_error(kMissing));
}

std::string sanitize_download_file_name(std::string_view name) {
    std::string out;
    out.reserve(name.size());
    const auto* bytes = reinterpret_cast<const unsigned char*>(name.data());
    for (std::size_t at = 0; at < name.size();) {
        // Stepping by whole characters turns each multi-byte character into one "_": "é.msi"
        // becomes "_.msi". A length of 0 still advances by one byte below, without which the loop
        // would not end.
        const auto length =
            ozmira_shared::utils::text::utf8_char_length(bytes + at, name.size() - at);
        if (length == 1 && is_kept_name_char(name[at])) {
            out += name[at];
        } else {
            out += '_';
        }
        at += length == 0 ? 1 : length;
    }
    // Blanks go first and dots second, so "..a.msi. " becomes "a.msi"; in the other order the
    // final blank would shield the last dot. Text of blanks or dots alone comes back empty, which
    // callers must handle.
    const auto first = out.find_first_not_of(" \t\n\r\f\v");
    if (first == std::string::npos) return {};
    out = out.substr(first, out.find_last_not_of(" \t\n\r\f\v") - first + 1);
    const auto kept = out.find_first_not_of('.');
    if (kept == std::string::npos) return {};
    return out.substr(kept, out.find_last_not_of('.') - kept + 1);
}

ozmira_shared::Result<fs::path> rollback_installer_target_path(
    const general::ReleaseUrl& installer, std::string_view version,
    const platform::shell::EnvironmentReader& environment) {
    // The address names the file percent-encoded ("P%20Q_..."); the user looks for the name the
    // release was published under.
    std::string segment = general::percent_decode(last_segment(installer));
    // all_of is true for an empty range, so an address ending in "/" takes the fallback name as
    // well.
    if (std::all_of(segment.begin(), segment.end(), is_blank))
        segment = std::string(kRollbackFallbackFileName);
    std::string name = sanitize_download_file_name(segment);
    // The version passes through the same filter as the name, or the search could miss it:
    // "3.1.0+b" is "3.1.0_b" in both. A name that already holds the version gets no prefix, while
    // "setup.msi" becomes "3.1.0-setup.msi".
    const std::string prefix = sanitize_download_file_name(version);
    if (!prefix.empty() && name.find(prefix) == std::string::npos) name = prefix + "-" + name;
    // A segment of dots alone sanitizes to nothing: it must never name the folder itself.
    if (name.empty()) name = std::string(kRollbackFallbackFileName);
    std::optional<std::string> home = environment("USERPROFILE");
    // An empty variable counts as unset; otherwise the target would become a path relative to the
    // working directory.
    if (!home || home->empty()) home = environment("HOME");
    if (!home || home->empty())
        return Err(release_fetch_error("failed to resolve user home folder for rollback download"));
    return fs::path(*home) / "Downloads" / name;
}

FileDownloadProgress rollback_download_progress(std::string transfer_id, std::uint64_t downloaded,
                                                std::optional<std::uint64_t> content_length,
                                                const fs::path& target) {
    FileDownloadProgress progress;
    progress.transfer_id = std::move(transfer_id);
    progress.downloaded_bytes = downloaded;
    progress.content_length = content_length;
    // Without a known, non-zero length the percentage is left untouched, which also avoids a
    // division by zero. 999 of 1000 bytes gives 99, since the share is rounded down, and 1200 of
    // 1000 is capped at 100.
    if (content_length && *content_length > 0) {
        const double share =
            static_cast<double>(downloaded) / static_cast<double>(*content_length) * 100.0;
        progress.percentage = static_cast<std::uint64_t>(std::min(100.0, std::floor(share)));
    }
    progress.target_path = ozmira_shared::utils::text::to_utf8_lossy(target.native());
    return progress;
}

void emit_rollback_download_progress(const platform::shell::AppHandle& app,
                                     const std::string& label, const std::string& transfer_id,
                                     std::uint64_t downloaded,
                                     std::optional<std::uint64_t> content_length,
                                     const fs::path& target) {
    auto text = codec::write_text(
        rollback_download_progress(transfer_id, downloaded, content_length, target));
    if (!text) return;
    // Handed to the shell's loop in order, without waiting for it: the transfer never stalls on
    // a busy window.
    auto& shell = app.shell();
    // The closure owns copies of the label and text because it can run after this call returns.
    // The shell is held by reference and must outlive the posted work.
    shell.post([&shell, label, text = std::move(*text)]() mutable {
        (void)shell.emit_to(label, std::string(kRollbackProgressEvent), std::move(text));
    });
}

bool is_rollback_installer_name(const fs::path& target) {
    const std::string name = target.filename().native();
    // The suffix is compared by hand, so a file called just ".msi" counts, while path::extension
    // would report no extension for it. The length test keeps the substr start below from wrapping
    // around.
    if (name.size() < 4) return false;
    const auto* bytes = reinterpret_cast<const unsigned char*>(name.data());
    if (!ozmira_shared::utils::text::is_valid_utf8(bytes, name.size())) return false;
    std::string tail = name.substr(name.size() - 4);
    for (char& c : tail) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return tail == ".msi";
}

namespace {

boost::asio::awaitable<ozmira_shared::Result<std::string>> rollback_steps(
    platform::shell::AppHandle app, std::string window, std::string url, std::string version,
    std::string transfer_id, infra::general::DownloadSteps steps) {
    const auto& configuration = app.context().config;
    auto feed = read_trusted_update_feed(configuration);
    if (!feed) co_return Err(std::move(feed).error());
    const std::string product = configuration.identity.product_name;
    auto installer =
        validate_rollback_installer_url(url, version, feed->feed, product, kInstallerNameSuffix);
    if (!installer) co_return Err(std::move(installer).error());
    const auto order = compare_release_versions(version, app.context().package.version.text());
    if (!order) co_return Err(release_fetch_error(order.error()));
    // The same version is refused too. Together with the generation check just made, this leaves
    // versions from the policy's minimum up to, but not including, the installed one.
    if (*order >= 0)
        co_return Err(release_fetch_error("rollback target must precede the installed version"));
    // The history's address is derived from the configured feed, not from the caller, so the
    // caller's url has to appear in a list that the caller did not choose.
    auto history_url = general::resolve_release_url(feed->feed, kRollbackHistoryFile);
    if (!history_url) co_return Err(release_fetch_error(history_url.error()));
    history_url->query.reset();
    history_url->fragment.reset();
    const auto options = release_client_options(app);
    auto history = co_await fetch_release_manifest_text(history_url->serialized(), options);
    if (!history) co_return Err(std::move(history).error());
    auto signature = find_rollback_artifact(*history, kUpdatePlatformKey, version, *installer);
    if (!signature) co_return Err(std::move(signature).error());
    // The expected file name is the one the address was checked against, so address and signature
    // check are tied to the same product and version.
    auto check = general::prepare_release_signature_check(
        feed->settings.pubkey, *signature,
        installer_file_name(product, version, kInstallerNameSuffix));
    if (!check) co_return Err(release_fetch_error(check.error()));
    auto client = infra::general::new_file_download_client(options);
    if (!client) co_return Err(release_fetch_error(client.error().error_msg));
    auto target = rollback_installer_target_path(*installer, version);
    if (!target) co_return Err(std::move(target).error());
    auto progress = [app, window, transfer_id, target = *target](
                        std::uint64_t written, std::optional<std::uint64_t> length) {
        emit_rollback_download_progress(app, window, transfer_id, written, length, target);
    };
    // steps is passed as a copy because its executor is needed again for the reveal.
    auto saved = co_await infra::general::download_file(*client, *installer, *target,
                                                        std::move(*check), progress, steps);
    if (!saved) co_return Err(std::move(saved).error());
    if (is_rollback_installer_name(*target)) {
        // The file manager is asked on the blocking pool: the session bus may take its time.
        auto reveal = [target = *target]() -> ozmira_shared::Result<void, std::string> {
            // The error_code overload reports failure without throwing. It returns false both for
            // an absent file and for a failed lookup, and ec tells the two apart.
            std::error_code ec;
            if (!fs::exists(target, ec))
                return Err(std::string(ec ? ec.message() : "the saved file is not there"));
            return platform::shell::reveal_item_in_dir(target);
        };
        auto revealed = co_await infra::runtime::run_blocking(steps.executor, std::move(reveal));
        // The outer result says whether the pool ran the task, the inner one whether the reveal
        // worked. Either failure becomes the command's error, even though the file has been saved
        // by then.
        if (!revealed)
            co_return Err(release_fetch_error("failed to open rollback installer: " +
                                              revealed.error().detail));
        if (!*revealed)
            co_return Err(
                release_fetch_error("failed to open rollback installer: " + revealed->error()));
    }
    co_return ozmira_shared::utils::text::to_utf8_lossy(target->native());
}

}  // namespace

boost::asio::awaitable<ozmira_shared::Result<std::string>> download_rollback_installer_to(
    platform::shell::AppHandle app, std::string window, std::string url, std::string version,
    std::string transfer_id, infra::general::DownloadSteps steps) {
    auto saved =
        co_await rollback_steps(std::move(app), std::move(window), std::move(url),
                                std::move(version), std::move(transfer_id), std::move(steps));
    // rollback_steps returns errors from several sources; this is the one place where they are
    // brought to the command's form.
    if (!saved) co_return Err(normalize_release_error(std::move(saved).error()));
    co_return std::move(*saved);
}

}  // namespace ozmira_halvo::services::general_services
