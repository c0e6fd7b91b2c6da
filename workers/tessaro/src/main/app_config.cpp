#include "main/app_config.hpp"

#include <yaml-cpp/eventhandler.h>
#include <yaml-cpp/yaml.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <system_error>

#include "ozmira_shared/codec/codec.hpp"

extern char** environ;

namespace tessaro {
namespace {

namespace codec = ozmira_shared::codec;

constexpr std::string_view kProbeHelp =
    "Internal, offline create/release check; never opens CTP fronts or logs in";

std::string ascii_lower(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

// YAML scalars arrive as text: the configuration keys are texts (and the one flag is always set
// from the command line), so a number or a word in the file is taken as the text it spells.
// "~", "null" and an empty value are null.
Result<codec::Value, ConfigError> yaml_to_value(const YAML::Node& node) {
    switch (node.Type()) {
        case YAML::NodeType::Undefined:
        case YAML::NodeType::Null:
            return codec::Value(nullptr);
        case YAML::NodeType::Scalar:
            return codec::Value(node.Scalar());
        case YAML::NodeType::Sequence: {
            codec::Value array = codec::Value::array();
            for (const YAML::Node& item : node) {
                auto value = yaml_to_value(item);
                if (!value) return value;
                array.push_back(std::move(*value));
            }
            return array;
        }
        case YAML::NodeType::Map: {
            codec::Value object = codec::Value::object();
            for (const auto& entry : node) {
                if (!entry.first.IsScalar()) {
                    return Err(ConfigError{"config.yaml: a key is not a plain text"});
                }
                auto value = yaml_to_value(entry.second);
                if (!value) return value;
                object.set(entry.first.Scalar(), std::move(*value));
            }
            return object;
        }
    }
    return codec::Value(nullptr);
}

// Finds the first alias of a YAML text. An alias repeats the node it names wherever it stands,
// and the configuration is copied out node by node: a few hundred bytes of aliases of aliases
// would expand to billions of nodes. The configuration needs none, so an alias is refused.
class ConfigAliasFinder final : public YAML::EventHandler {
public:
    std::optional<YAML::Mark> first_alias;

    void OnDocumentStart(const YAML::Mark&) override {}
    void OnDocumentEnd() override {}
    void OnNull(const YAML::Mark&, YAML::anchor_t) override {}
    void OnAlias(const YAML::Mark& mark, YAML::anchor_t) override {
        if (!first_alias) first_alias = mark;
    }
    void OnScalar(const YAML::Mark&, const std::string&, YAML::anchor_t,
                  const std::string&) override {}
    void OnSequenceStart(const YAML::Mark&, const std::string&, YAML::anchor_t,
                         YAML::EmitterStyle::value) override {}
    void OnSequenceEnd() override {}
    void OnMapStart(const YAML::Mark&, const std::string&, YAML::anchor_t,
                    YAML::EmitterStyle::value) override {}
    void OnMapEnd() override {}
};

// The file layer: none when the file does not exist, an error when it cannot be read or parsed.
Result<codec::Value, ConfigError> read_config_file(const std::filesystem::path& path) {
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) {
        if (ec) return Err(ConfigError{"config.yaml: " + ec.message()});
        return codec::Value::object();
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) return Err(ConfigError{"config.yaml: the file cannot be read"});
    // One read of at most a byte past the bound, from the file as opened: the size the folder
    // lists may change before the read, and a device or a pipe has none at all.
    std::string text(kConfigFileByteLimit + 1, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    if (in.bad()) return Err(ConfigError{"config.yaml: the file cannot be read"});
    text.resize(static_cast<std::size_t>(in.gcount()));
    if (text.size() > kConfigFileByteLimit) {
        return Err(ConfigError{"config.yaml: the file is larger than " +
                               std::to_string(kConfigFileByteLimit) + " bytes"});
    }
    YAML::Node root;
    try {
        // Only the first document is configuration; the alias check reads no further than that.
        std::istringstream scan(text);
        YAML::Parser parser(scan);
        ConfigAliasFinder aliases;
        parser.HandleNextDocument(aliases);
        if (aliases.first_alias) {
            return Err(ConfigError{"config.yaml: line " +
                                   std::to_string(aliases.first_alias->line + 1) +
                                   ": aliases (*name) are not supported; write the value out"});
        }
        root = YAML::Load(text);
    } catch (const YAML::Exception& e) {
        return Err(ConfigError{"config.yaml: " + std::string(e.what())});
    }
    if (root.IsNull() || !root.IsDefined()) return codec::Value::object();
    if (!root.IsMap()) {
        return Err(ConfigError{"config.yaml: the file must hold a mapping of configuration keys"});
    }
    return yaml_to_value(root);
}

// Sets `value` at the nested `path`, turning whatever stands in the way into an object.
void set_path(codec::Value& root, const std::vector<std::string>& path, codec::Value value) {
    codec::Value* node = &root;
    for (std::size_t i = 0; i + 1 < path.size(); ++i) {
        codec::Value* child = node->find(path[i]);
        if (child == nullptr || !child->is_object()) {
            child = &node->set(path[i], codec::Value::object());
        }
        node = child;
    }
    node->set(path.back(), std::move(value));
}

// OZMIRA_<key>: the prefix in any letter case, then "_"; the rest lower-cased, "__" nesting.
std::optional<std::vector<std::string>> environment_key(std::string_view name) {
    constexpr std::string_view kPrefix = "ozmira_";
    if (name.size() <= kPrefix.size() || ascii_lower(name.substr(0, kPrefix.size())) != kPrefix) {
        return std::nullopt;
    }
    const std::string rest = ascii_lower(name.substr(kPrefix.size()));
    std::vector<std::string> path;
    std::size_t start = 0;
    for (;;) {
        const std::size_t split = rest.find("__", start);
        path.push_back(
            rest.substr(start, split == std::string::npos ? std::string::npos : split - start));
        if (split == std::string::npos) break;
        start = split + 2;
    }
    return path;
}

// The reader's message names the value it found ("invalid type: string \"...\", expected ..."),
// and a value standing where the credentials block belongs is most likely a credential: the
// message keeps the kind of value found and what was expected, never the value itself.
std::string config_error_text(const codec::Error& error) {
    if (error.kind != codec::ErrorKind::invalid_type &&
        error.kind != codec::ErrorKind::invalid_value) {
        return error.text();
    }
    const std::string_view message = error.message;
    const std::size_t colon = message.find(": ");
    constexpr std::string_view kExpected = ", expected ";
    const std::size_t expected = message.rfind(kExpected);
    if (colon == std::string_view::npos || expected == std::string_view::npos || expected < colon) {
        return std::string(message.substr(0, message.find(':')));
    }
    const std::string_view found = message.substr(colon + 2, expected - colon - 2);
    std::string text(message.substr(0, colon + 2));
    text += found.substr(0, found.find_first_of(" `\""));
    text += message.substr(expected);
    return text;
}

std::mutex g_cli_mutex;
std::optional<Cli> g_process_cli;

}  // namespace

Result<Cli, CliExit> parse_cli(std::span<const std::string> args) {
    CLI::App app{"", std::string(kProgramName)};
    std::string tessaro;
    std::string broker_instance;
    bool probe = false;
    bool version = false;
    CLI::Option* tessaro_option = app.add_option("--tessaro", tessaro)
                                      ->type_name("TESSARO")
                                      ->multi_option_policy(CLI::MultiOptionPolicy::Throw);
    CLI::Option* instance_option = app.add_option("--broker-instance", broker_instance)
                                       ->type_name("BROKER_INSTANCE")
                                       ->multi_option_policy(CLI::MultiOptionPolicy::Throw);
    app.add_flag("--ctp-native-probe", probe, std::string(kProbeHelp))
        ->multi_option_policy(CLI::MultiOptionPolicy::Throw)
        ->needs(tessaro_option);
    app.add_flag("-V,--version", version, "Print version");

    std::vector<std::string> reversed;
    for (std::size_t i = args.size(); i > 1; --i) reversed.push_back(args[i - 1]);
    try {
        app.parse(reversed);
    } catch (const CLI::CallForHelp&) {
        return Err(CliExit{0, app.help(), true});
    } catch (const CLI::ParseError& e) {
        std::string text = "error: " + std::string(e.what()) +
                           "\n\nUsage: " + std::string(kProgramName) +
                           " [OPTIONS]\n\nFor more information, try '--help'.\n";
        return Err(CliExit{2, std::move(text), false});
    }
    if (version) {
        return Err(CliExit{0, std::string(kProgramName) + " " + std::string(kProgramVersion) + "\n",
                           true});
    }
    Cli cli;
    if (tessaro_option->count() > 0) cli.tessaro = tessaro;
    if (instance_option->count() > 0) cli.broker_instance = broker_instance;
    cli.ctp_native_probe = probe;
    return cli;
}

void install_process_cli(Cli cli) {
    std::lock_guard lock(g_cli_mutex);
    g_process_cli = std::move(cli);
}

ConfigSources process_config_sources() {
    ConfigSources sources;
    std::error_code ec;
    const std::filesystem::path cwd = std::filesystem::current_path(ec);
    sources.config_file = (ec ? std::filesystem::path(".") : cwd) / "config.yaml";
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        const std::string_view text(*entry);
        const std::size_t eq = text.find('=');
        if (eq == std::string_view::npos) continue;
        sources.environment.emplace_back(std::string(text.substr(0, eq)),
                                         std::string(text.substr(eq + 1)));
    }
    return sources;
}

Result<AppConfig, ConfigError> load_app_config(const Cli& cli, const ConfigSources& sources) {
    auto merged = read_config_file(sources.config_file);
    if (!merged) return Err(std::move(merged).error());
    codec::Value& tree = *merged;

    for (const auto& [name, value] : sources.environment) {
        if (auto path = environment_key(name)) set_path(tree, *path, codec::Value(value));
    }

    if (cli.tessaro) tree.set("tessaro", codec::Value(*cli.tessaro));
    if (cli.broker_instance) tree.set("broker_instance", codec::Value(*cli.broker_instance));
    tree.set("ctp_native_probe", codec::Value(cli.ctp_native_probe));

    auto config = codec::read_value<AppConfig>(tree);
    if (!config) return Err(ConfigError{config_error_text(config.error())});
    return std::move(*config);
}

Result<AppConfig, ConfigError> load_app_config() {
    Cli cli;
    {
        std::lock_guard lock(g_cli_mutex);
        if (g_process_cli) cli = *g_process_cli;
    }
    return load_app_config(cli, process_config_sources());
}

}  // namespace tessaro
