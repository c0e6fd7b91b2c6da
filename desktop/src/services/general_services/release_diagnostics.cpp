/*
 * Describes where the running program is installed, from the path of its executable and that of
 * its resource folder. get_update_runtime_diagnostics gathers the two, and
 * update_runtime_diagnostics_for derives the rest from their text alone, without touching the file
 * system. A missing path leaves its fields empty instead of failing the call.
 */
#include "services/general_services/release_diagnostics.hpp"

#include <string>
#include <string_view>
#include <system_error>

#include "ozmira_shared/utils/utf8_lossy.hpp"

namespace ozmira_halvo::services::general_services {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTranslocationMark = "/AppTranslocation/";

std::string path_text(const fs::path& path) {
    return ozmira_shared::utils::text::to_utf8_lossy(path.native());
}

bool is_app_extension(const fs::path& path) {
    // Held by value: extension() returns a temporary, and a reference into its text would dangle.
    const fs::path extension = path.extension();
    const auto& text = extension.native();
    if (text.size() != 4) return false;
    std::string lower;
    // Lowers ASCII letters only, so "Foo.APP" counts as well: 'P' is 80, and adding 32 gives 112,
    // which is 'p'.
    for (const char c : text) lower += (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
    return lower == ".app";
}

}  // namespace

std::optional<fs::path> find_app_bundle_path(const fs::path& path) {
    fs::path candidate = path;
    // Climbs from the path itself towards the root, so the innermost bundle wins:
    // "/opt/Foo.app/bin/foo" gives "/opt/Foo.app". The parent of "/" is "/" again and a relative
    // path ends in an empty parent; without both checks the loop would not end.
    for (;;) {
        if (is_app_extension(candidate)) return candidate;
        auto parent = candidate.parent_path();
        if (parent.empty() || parent == candidate) return std::nullopt;
        candidate = std::move(parent);
    }
}

dtos::general_dtos::UpdateRuntimeDiagnostics update_runtime_diagnostics_for(
    const std::optional<fs::path>& current_exe, const std::optional<fs::path>& resource_dir) {
    dtos::general_dtos::UpdateRuntimeDiagnostics out;
    out.platform = "linux";
    std::optional<fs::path> bundle;
    if (current_exe) bundle = find_app_bundle_path(*current_exe);
    if (current_exe) out.current_exe = path_text(*current_exe);
    if (bundle) {
        out.app_bundle_path = path_text(*bundle);
        // A bare relative "Foo.app" has no parent, and the field then stays empty.
        if (bundle->has_parent_path() && bundle->parent_path() != *bundle) {
            out.install_parent_path = path_text(bundle->parent_path());
        }
    }
    if (resource_dir) out.resource_dir = path_text(*resource_dir);
    for (const auto* text : {&out.current_exe, &out.app_bundle_path, &out.resource_dir}) {
        if (*text && (*text)->find(kTranslocationMark) != std::string::npos) {
            out.is_app_translocated = true;
            break;
        }
    }
    // Nothing on this system quarantines a path: an existing one is "unsupported".
    out.app_bundle_quarantine = bundle ? "unsupported" : "not_app_bundle";
    out.executable_quarantine = current_exe ? "unsupported" : "unavailable";
    return out;
}

dtos::general_dtos::UpdateRuntimeDiagnostics get_update_runtime_diagnostics(
    platform::shell::AppHandle app) {
    std::error_code ec;
    std::optional<fs::path> current_exe = fs::read_symlink("/proc/self/exe", ec);
    // A link that cannot be read counts as no executable, which later gives "unavailable" and
    // "not_app_bundle".
    if (ec) current_exe.reset();
    return update_runtime_diagnostics_for(current_exe, app.resource_dir());
}

}  // namespace ozmira_halvo::services::general_services
