// The layered configuration, the worker generation and the subject identity.
#include <gtest/gtest.h>

#include <fstream>

#include "main/app_config.hpp"
#include "main/worker_identity.hpp"
#include "ozmira_shared/testing/nats_test_server.hpp"
#include "run/run_worker.hpp"

namespace {
using namespace tessaro;
using ozmira_shared::testing::TempFolder;

struct Layers {
    const char* yaml = nullptr;  // nullptr: no file
    std::vector<std::pair<std::string, std::string>> environment;
    Cli cli;
};

Result<AppConfig, ConfigError> load(const Layers& layers) {
    TempFolder folder;
    if (layers.yaml) std::ofstream(folder.path() / "config.yaml") << layers.yaml;
    return load_app_config(layers.cli,
                           ConfigSources{folder.path() / "config.yaml", layers.environment});
}

TEST(WorkerConfiguration, DefaultsWithoutAnyLayer) {
    auto config = load({});
    ASSERT_TRUE(config);
    EXPECT_EQ(config->nats_url, "nats://127.0.0.1:4222");
    EXPECT_EQ(config->tessaro, "");
    EXPECT_EQ(config->broker_instance, "default");
    EXPECT_FALSE(config->ctp_native_probe);
    EXPECT_FALSE(config->broker_config);
}

TEST(WorkerConfiguration, TheCommandLineBeatsTheEnvironmentWhichBeatsTheFile) {
    Layers layers;
    layers.yaml = "tessaro: ctp\nbroker_instance: from-file\nunknown_key: [1, 2]\n";
    layers.environment = {{"OZMIRA_TESSARO", "vkm"}, {"OZMIRA_UNRELATED", "x"}, {"PATH", "/bin"}};
    auto config = load(layers);
    ASSERT_TRUE(config);
    EXPECT_EQ(config->tessaro, "vkm");
    EXPECT_EQ(config->broker_instance, "from-file");

    layers.cli.tessaro = "cqg";
    layers.cli.broker_instance = "from-cli";
    config = load(layers);
    ASSERT_TRUE(config);
    EXPECT_EQ(config->tessaro, "cqg");
    EXPECT_EQ(config->broker_instance, "from-cli");
}

TEST(WorkerConfiguration, EnvironmentKeysAndValues) {
    Layers layers;
    layers.environment = {{"OZMIRA_CTP_NATIVE_PROBE", "true"},
                          {"OZMIRA_NATS_URL", ""},
                          {"ozmira_Broker_Instance", "lower-case prefix"},
                          {"OZMIRA_BROKER_CONFIG__API_KEY", "k"},
                          {"OZMIRA_WORKER_GENERATION", "7"},
                          {"OZMIRA_NATS_TOKEN", "the-secret"}};
    auto config = load(layers);
    ASSERT_TRUE(config) << config.error().message;
    EXPECT_FALSE(config->ctp_native_probe) << "the flag comes from the command line alone";
    EXPECT_EQ(config->nats_url, "") << "an empty value counts as set";
    EXPECT_EQ(config->broker_instance, "lower-case prefix");
    ASSERT_TRUE(config->broker_config);
    EXPECT_EQ(config->broker_config->api_key, "k");
    EXPECT_FALSE(config->broker_config->secret_key);

    layers.cli.ctp_native_probe = true;
    layers.cli.tessaro = "ctp";
    EXPECT_TRUE(load(layers)->ctp_native_probe);
}

TEST(WorkerConfiguration, AFileThatCannotBeReadIsAnError) {
    for (const char* yaml :
         {"nats_url: [unclosed", "- just\n- a list\n", "broker_config: text\n"}) {
        auto config = load({yaml, {}, {}});
        EXPECT_FALSE(config) << yaml;
    }
    EXPECT_TRUE(load({"", {}, {}})) << "an empty file is no configuration at all";
}

// Some hundred thousand plain keys: seconds of parsing for keys nobody reads.
std::string many_keys_yaml(std::size_t keys) {
    std::string yaml;
    for (std::size_t i = 0; i < keys; ++i) yaml += "key" + std::to_string(i) + ": value\n";
    return yaml;
}

TEST(WorkerConfiguration, AFileAboveTheSizeBoundIsRefusedUnparsed) {
    const std::string head = "tessaro: cqg\n";
    // The key, then a comment that fills the file to `size` bytes.
    const auto padded = [&head](std::size_t size) {
        return head + "#" + std::string(size - head.size() - 2, 'x') + "\n";
    };
    struct Case {
        const char* name;
        std::string yaml;
        bool loads;
    };
    const Case cases[] = {
        {"at the bound", padded(kConfigFileByteLimit), true},
        {"one byte over", padded(kConfigFileByteLimit + 1), false},
        {"300,000 plain keys", many_keys_yaml(300'000), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto config = load({c.yaml.c_str(), {}, {}});
        if (c.loads) {
            ASSERT_TRUE(config) << config.error().message;
            EXPECT_EQ(config->tessaro, "cqg");
            continue;
        }
        ASSERT_FALSE(config);
        EXPECT_EQ(config.error().message, "config.yaml: the file is larger than 65536 bytes");
    }
    // A file without an end: the read stops a byte past the bound.
    TempFolder folder;
    std::filesystem::create_symlink("/dev/zero", folder.path() / "config.yaml");
    auto endless = load_app_config(Cli{}, ConfigSources{folder.path() / "config.yaml", {}});
    ASSERT_FALSE(endless);
    EXPECT_EQ(endless.error().message, "config.yaml: the file is larger than 65536 bytes");
}

// The "billion laughs" file: nine levels of nine aliases each, some 300 bytes that would expand to
// nine to the ninth scalars.
std::string alias_bomb_yaml() {
    std::string yaml = "a0: &a0 [lol, lol, lol, lol, lol, lol, lol, lol, lol]\n";
    for (int level = 1; level <= 9; ++level) {
        const std::string previous = "*a" + std::to_string(level - 1);
        yaml += "a" + std::to_string(level) + ": &a" + std::to_string(level) + " [";
        for (int i = 0; i < 9; ++i) yaml += (i == 0 ? "" : ", ") + previous;
        yaml += "]\n";
    }
    return yaml;
}

TEST(WorkerConfiguration, AliasesAreRefusedBeforeAnythingIsExpanded) {
    struct Case {
        const char* name;
        std::string yaml;
        const char* line;
    };
    const Case cases[] = {
        {"alias bomb", alias_bomb_yaml(), "line 2: "},
        {"one alias of a key's value", "base: &b cqg\ntessaro: *b\n", "line 2: "},
        {"a merge key", "x: &x {tessaro: vkm}\n<<: *x\n", "line 2: "},
    };
    for (const Case& c : cases) {
        auto config = load({c.yaml.c_str(), {}, {}});
        ASSERT_FALSE(config) << c.name;
        EXPECT_EQ(config.error().message,
                  std::string("config.yaml: ") + c.line +
                      "aliases (*name) are not supported; write the value out")
            << c.name;
    }
    // An anchor alone repeats nothing.
    auto anchored = load({"tessaro: &k ctp\n", {}, {}});
    ASSERT_TRUE(anchored) << anchored.error().message;
    EXPECT_EQ(anchored->tessaro, "ctp");
}

TEST(WorkerConfiguration, AMisplacedValueIsNotRepeatedInTheError) {
    // A text where the credentials block belongs is most likely the credential itself; the error
    // reaches the log, so it names the kind of value, never the value.
    struct Case {
        const char* name;
        Layers layers;
    };
    const Case cases[] = {
        {"environment", {nullptr, {{"OZMIRA_BROKER_CONFIG", "hunter2-secret"}}, {}}},
        {"file", {"broker_config: 'hunter2-secret, expected x'\n", {}, {}}},
    };
    for (const auto& c : cases) {
        auto config = load(c.layers);
        ASSERT_FALSE(config) << c.name;
        EXPECT_EQ(config.error().message, "invalid type: string, expected struct BrokerConfig")
            << c.name;
        EXPECT_EQ(config.error().message.find("hunter2"), std::string::npos) << c.name;
    }
}

TEST(WorkerGeneration, ReadsOnlyAPlainUnsignedDecimal) {
    struct Case {
        std::optional<std::string_view> text;
        std::optional<std::uint64_t> generation;  // nothing: refused
    };
    const Case cases[] = {
        {std::nullopt, 0},
        {"0", 0},
        {"+7", 7},
        {"18446744073709551615", 18446744073709551615ull},
        {"18446744073709551616", std::nullopt},
        {"", std::nullopt},
        {"+", std::nullopt},
        {"-", std::nullopt},
        {"-1", std::nullopt},
        {" 7", std::nullopt},
        {"7 ", std::nullopt},
        {"0x7", std::nullopt},
        {"7e0", std::nullopt},
        {"abc", std::nullopt},
    };
    for (const Case& c : cases) {
        auto generation = parse_worker_generation(c.text);
        const std::string name(c.text.value_or("(absent)"));
        if (c.generation) {
            ASSERT_TRUE(generation) << name;
            EXPECT_EQ(*generation, *c.generation) << name;
        } else {
            ASSERT_FALSE(generation) << name;
            EXPECT_EQ(generation.error().error_key, "BW0001.tessaroRuntimeNotConfigured") << name;
            EXPECT_TRUE(generation.error().error_fields.empty()) << name;
        }
    }
}

TEST(WorkerIdentity, NormalisesTheSubjectTokensButNotTheRuntimeIdentity) {
    auto identity = build_worker_identity("CQG", "Desk 1");
    ASSERT_TRUE(identity);
    EXPECT_EQ(identity->adapter(), "cqg");
    EXPECT_EQ(identity->instance(), "desk-1");
    EXPECT_EQ(build_worker_identity("vkm", "a.b_c d")->instance(), "a-b-c-d");
    EXPECT_EQ(build_worker_identity("vkm", "  desk  ")->instance(), "desk");

    auto empty = build_worker_identity("", "desk");
    ASSERT_FALSE(empty);
    EXPECT_EQ(empty.error().error_code, "NT0101");
    EXPECT_NE(empty.error().error_msg.find("'adapter'"), std::string::npos);
    auto accented = build_worker_identity("vkm", "d\xc3\xa9sk");
    ASSERT_FALSE(accented);
    EXPECT_EQ(accented.error().error_code, "NT0102");
    EXPECT_NE(accented.error().error_msg.find("'instance'"), std::string::npos);

    AppConfig config;
    config.tessaro = "CQG";
    config.broker_instance = "Desk 1";
    auto runtime = read_worker_runtime_identity(config);
    ASSERT_TRUE(runtime);
    EXPECT_EQ(runtime->adapter_type, "CQG");
    EXPECT_EQ(runtime->connection_id, "Desk 1");
}

TEST(WorkerStartLine, ShowsTheServersWithoutUserInformation) {
    struct Case {
        const char* url;
        const char* shown;
    };
    for (const Case& c : {
             Case{"nats://127.0.0.1:4222", "nats://127.0.0.1:4222"},
             Case{"nats://user:pass@host:4222", "nats://***@host:4222"},
             Case{"nats://token@host", "nats://***@host"},
             Case{"nats://host/path@x", "nats://host/path@x"},
             Case{"nats://u:p@ss@host", "nats://***@host"},
             Case{"", ""},
             // Every address of a list, not only the first.
             Case{"nats://a:pw1@h1:4222,nats://b:pw2@h2:4222,nats://h3:4222,nats://tok3n@h4",
                  "nats://***@h1:4222,nats://***@h2:4222,nats://h3:4222,nats://***@h4"},
             Case{"nats://h1:4222, nats://b:pw2@h2:4222", "nats://h1:4222, nats://***@h2:4222"},
             Case{"a:pw1@h1,b:pw2@h2", "***@h1,***@h2"},
             Case{"nats://a:pw1@h1,", "nats://***@h1,"},
         }) {
        const std::string shown = url_for_log(c.url);
        EXPECT_EQ(shown, c.shown) << c.url;
        for (const char* secret : {"pw1", "pw2", "pass", "tok3n"})
            EXPECT_EQ(shown.find(secret), std::string::npos) << c.url;
    }
}

}  // namespace
