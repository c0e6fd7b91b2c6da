/*
 * Finds runtime.yaml, turns it into a validated RuntimeConfig and puts a start-up copy into shared
 * state. load_packaged_runtime_config gathers the two base folders, runtime_config_folder picks
 * one location from them, and load_runtime_config_from reads, checks and stamps the file there.
 * load_runtime_config_or_error wraps that path, turns its text error into an API error and is the
 * one function here that writes to RuntimeConfigState.
 */
#include "services/adapter_services/runtime_config_loader.hpp"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "domain/config_dm/adapter_instance_rules.hpp"
#include "infra/yaml/yaml_source.hpp"
#include "ozmira_shared/codec/api.hpp"
#include "ozmira_shared/error/error_handler.hpp"
#include "ozmira_shared/platform/process_list.hpp"
#include "ozmira_shared/utils/white_space.hpp"
#include "state/config_state/runtime_config_state.hpp"

namespace ozmira_halvo::services::adapter_services {
namespace fs = std::filesystem;
namespace codec = ozmira_shared::codec;
using domain::config_dm::normalize_runtime_config;
using domain::config_dm::ReleaseRuntimeIdentity;
using domain::config_dm::RuntimeConfig;
using domain::config_dm::validate_runtime_config;
using ozmira_shared::Err;

namespace {

std::string trim(std::string_view text) {
    return std::string(ozmira_shared::utils::white_space::trim_white_space(text));
}

// Uses the error_code overload, so a path that cannot be examined counts as not there instead of
// throwing.
bool path_exists(const fs::path& path) {
    std::error_code ec;
    return fs::exists(path, ec);
}

}  // namespace

ozmira_shared::Result<fs::path, std::string> runtime_config_folder(
    const std::optional<fs::path>& resource_folder,
    const std::optional<fs::path>& executable_folder) {
    std::optional<fs::path> resource_candidate;
    if (resource_folder) {
        for (const char* name : {"_up_/config", "config"}) {
            if (path_exists(*resource_folder / name)) {
                resource_candidate = *resource_folder / name;
                break;
            }
        }
    }
    // Tested even when a resource candidate was found: without an executable folder the result is
    // an error, and the fallbacks below dereference it.
    if (!executable_folder || executable_folder->empty()) {
        return Err(std::string("Unable to resolve runtime config directory"));
    }
    // Looks at the candidate once more; if it has gone since the loop above, the fallbacks are
    // tried.
    if (resource_candidate && path_exists(*resource_candidate)) return *resource_candidate;
    const fs::path fallbacks[] = {*executable_folder / "_up_/config", *executable_folder / "config",
                                  *executable_folder / "../Resources/_up_/config",
                                  *executable_folder / "../Resources/config"};
    for (const auto& fallback : fallbacks) {
        if (path_exists(fallback)) return fallback;
    }
    // No folder exists, yet a path is still returned, so the later read error can name a concrete
    // file: for an executable in /opt/app it is /opt/app/_up_/config/runtime.yaml.
    return fallbacks[0];
}

ozmira_shared::Result<RuntimeConfig, std::string> load_runtime_config_from(
    const fs::path& folder, const lib::app_context::AppContext& context) {
    const fs::path path = folder / "runtime.yaml";
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    if (file) text << file.rdbuf();
    // An empty file sets the fail bit on `text`, not on `file`, so it passes this test and reaches
    // the YAML reader as an empty string.
    if (!file || file.bad()) {
        return Err("Failed to read runtime config at " + path.string() + ": " +
                   std::strerror(errno));
    }
    auto config = infra::yaml::read_yaml<RuntimeConfig>(text.str());
    if (!config)
        return Err("Failed to parse runtime config file " + path.string() + ": " + config.error());
    normalize_runtime_config(*config);
    // The validator returns a message when something is wrong and nothing when the configuration
    // holds.
    if (auto invalid = validate_runtime_config(*config))
        return Err("Invalid runtime config file " + path.string() + ": " + *invalid);

    // The identity comes from the application context, not from runtime.yaml, and replaces
    // whatever runtime_id and logo the file gave.
    const codec::Value* section = context.plugin_section("runtime");
    if (!section) return Err(std::string("Missing runtime packaging identity"));
    auto identity = codec::read_value<ReleaseRuntimeIdentity>(*section);
    if (!identity) return Err("Invalid runtime packaging identity: " + identity.error().text());
    // Trimming serves only this blank test: "  " is refused, while " x " passes and is stamped
    // with its spaces, before the second normalisation.
    if (trim(identity->runtime_id).empty() || trim(identity->logo).empty()) {
        return Err(std::string("Runtime packaging identity must declare runtime_id and logo"));
    }
    RuntimeConfig stamped = std::move(*config);
    stamped.runtime_id = identity->runtime_id;
    stamped.brand.logo = identity->logo;
    // Normalised and validated again because the stamped fields were not part of the first check.
    // An error here carries no file path, since the file's own content has already passed.
    normalize_runtime_config(stamped);
    if (auto invalid = validate_runtime_config(stamped)) return Err(*invalid);
    return stamped;
}

ozmira_shared::Result<RuntimeConfig, std::string> load_packaged_runtime_config(
    const platform::shell::AppHandle& app) {
    // Stays empty when the executable's path is unknown, which makes runtime_config_folder return
    // its error.
    std::optional<fs::path> executable_folder;
    if (auto exe = ozmira_shared::platform::process_list::current_executable_path()) {
        executable_folder = fs::path(*exe).parent_path();
    }
    // A folder error passes through and_then unchanged; the file is read only when a folder was
    // chosen.
    return runtime_config_folder(app.resource_dir(), executable_folder)
        .and_then([&](const fs::path& folder) {
            return load_runtime_config_from(folder, app.context());
        });
}

ozmira_shared::Result<RuntimeConfig> load_runtime_config_or_error(
    const platform::shell::AppHandle& app) {
    auto loaded = load_packaged_runtime_config(app);
    // Returns before the state is touched, so after a failure RuntimeConfigState keeps what it
    // held.
    if (!loaded) return Err(ozmira_shared::error::api_error_with_detail("IN0001", loaded.error()));
    // The packaged instances are not used as they stand: each user's own adapter instances are
    // applied to the configuration after sign-in, so no user's record is applied to it yet.
    RuntimeConfig stored = *loaded;
    // Clears the stored copy only; the configuration returned to the caller still has its packaged
    // instances.
    stored.adapter_instances.clear();
    const auto state = app.state<state::config_state::RuntimeConfigState>();
    state->replace_record(std::nullopt);
    state->store_config(std::move(stored));
    return std::move(*loaded);
}

}  // namespace ozmira_halvo::services::adapter_services
