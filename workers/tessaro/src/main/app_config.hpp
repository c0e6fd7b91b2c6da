// The worker's command line and configuration.
//
// The desktop program starts a worker with `--tessaro <kind> --broker-instance <id>` and the
// environment OZMIRA_NATS_URL, RUST_LOG and OZMIRA_WORKER_GENERATION (plus the per-run secret
// OZMIRA_NATS_TOKEN, which is read by the connect step alone and is never configuration).
//
// The configuration is layered, later layers overriding earlier ones key by key: the optional
// file "config.yaml" in the working directory, then every environment variable named OZMIRA_<key>
// (any letter case, "__" for nesting, values as text), then the command-line options. It is not
// cached: every `load_app_config` reads the file and the environment anew, while the command line
// is the one the process was started with (parsed once by the entry, see `install_process_cli`).
#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "main/result.hpp"
#include "ozmira_shared/codec/declare.hpp"

namespace tessaro {

inline constexpr std::string_view kProgramName = "tessaro";
inline constexpr std::string_view kProgramVersion = "0.1.0";

// The parsed command line. Absent options leave the configuration's value in force.
struct Cli {
    std::optional<std::string> tessaro;
    std::optional<std::string> broker_instance;
    bool ctp_native_probe = false;
};

// A command line that ends the process before anything runs: help or version (status 0, text
// for standard output) or an invalid command line (status 2, text for standard error).
struct CliExit {
    int status = 0;
    std::string text;
    bool to_stdout = false;
};

// Parses the arguments (the first is the program path). Never ends the process itself.
Result<Cli, CliExit> parse_cli(std::span<const std::string> args);

// Remembers the command line of this process for every later `load_app_config()`. Called once by
// the entry after a successful parse; tests call it to stand in for a command line.
void install_process_cli(Cli cli);

struct BrokerConfig {
    std::optional<std::string> api_key;
    std::optional<std::string> secret_key;
};

// The configuration record. Holds no secret of the NATS connection; `broker_config` holds broker
// credentials and is never logged.
struct AppConfig {
    std::string nats_url = "nats://127.0.0.1:4222";
    std::string tessaro;
    std::string broker_instance = "default";
    bool ctp_native_probe = false;
    std::optional<BrokerConfig> broker_config;
};

// The most bytes "config.yaml" may hold: the worker's few keys take some hundred, and a file of a
// hundred thousand keys would hold start-up for seconds before the first key is used.
inline constexpr std::size_t kConfigFileByteLimit = std::size_t{64} * 1024;

// The configuration reader's failure: an unreadable or malformed file, or a value of the wrong
// type. Its message reaches only the "configuration error: " log text.
struct ConfigError {
    std::string message;
};

// Where the layers come from.
struct ConfigSources {
    std::filesystem::path config_file;                             // "config.yaml" in the cwd
    std::vector<std::pair<std::string, std::string>> environment;  // every variable, as set
};

// The sources of the running process: "config.yaml" in the current working directory and the
// process environment at this moment.
ConfigSources process_config_sources();

// Merges the layers for the given command line.
Result<AppConfig, ConfigError> load_app_config(const Cli& cli, const ConfigSources& sources);

// The configuration of this process: its installed command line over the process's sources.
Result<AppConfig, ConfigError> load_app_config();

}  // namespace tessaro

template <>
struct ozmira_shared::codec::Describe<tessaro::BrokerConfig> {
    using T = tessaro::BrokerConfig;
    static constexpr auto decl =
        record<T>("BrokerConfig")
            .doc(" Broker credentials block of the worker configuration.")
            .members(field("api_key", &T::api_key), field("secret_key", &T::secret_key));
};

template <>
struct ozmira_shared::codec::Describe<tessaro::AppConfig> {
    using T = tessaro::AppConfig;
    static constexpr auto decl =
        record<T>("AppConfig")
            .doc(
                " The worker configuration, merged from config.yaml, OZMIRA_ variables and the "
                "command line.")
            .members(field("nats_url", &T::nats_url).defaulted(),
                     field("tessaro", &T::tessaro).defaulted(),
                     field("broker_instance", &T::broker_instance).defaulted(),
                     field("ctp_native_probe", &T::ctp_native_probe).defaulted(),
                     field("broker_config", &T::broker_config));
};
