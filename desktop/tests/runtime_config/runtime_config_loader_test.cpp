// The packaged runtime configuration: where it is looked for, how it is read and checked, and the
// packaged identity stamped on it.
#include "services/adapter_services/runtime_config_loader.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>

#include "infra/yaml/yaml_source.hpp"
#include "lib/app_context/app_context.hpp"
#include "ozmira_shared/codec/api.hpp"
#include "ozmira_shared/testing/nats_test_server.hpp"

namespace fs = std::filesystem;
namespace codec = ozmira_shared::codec;
using ozmira_halvo::lib::app_context::build_app_context;
using ozmira_halvo::services::adapter_services::load_runtime_config_from;
using ozmira_halvo::services::adapter_services::runtime_config_folder;

namespace {

// googletest builds a new fixture for each test, so files written and changes made to the context
// do not reach the next test.
class RuntimeConfigFile : public ::testing::Test {
protected:
    // Writes the text as the runtime file and loads it with the fixture's context. Opening the
    // stream truncates the file, so a test can call this repeatedly and each call sees just its
    // own text.
    ozmira_shared::Result<ozmira_halvo::domain::config_dm::RuntimeConfig, std::string> load(
        const std::string& text) {
        fs::create_directories(dir_.path() / "config");
        // The stream is a temporary: it is closed, and its text flushed, at the end of this
        // statement, before the loader opens the file.
        std::ofstream(dir_.path() / "config" / "runtime.yaml") << text;
        return load_runtime_config_from(dir_.path() / "config", context_);
    }
    std::string path() const { return (dir_.path() / "config" / "runtime.yaml").string(); }

    ozmira_shared::testing::TempFolder dir_;
    // The packaged identity is taken from this context, under the "runtime" plugin setting. The
    // tests change that entry to check how a bad identity is reported.
    ozmira_halvo::lib::app_context::AppContext context_ = build_app_context();
};

// A flow mapping on one line, so that it can follow a "- " at any indentation. It has no endpoint:
// for this adapter type a configuration is enough.
const char* kVkm =
    "{connection_id: v, adapter_type: vkm, display_name: V, configuration: {environment: demo}}";

}  // namespace

TEST_F(RuntimeConfigFile, AFileWithOnlyAnIdAndInstancesLoadsUnderThePackagedIdentity) {
    // The unknown key with a sequence value must be passed over without an error.
    auto config = load(std::string("runtime_id: mine\nunknown: [1, 2]\nadapter_instances:\n  - ") +
                       kVkm + "\n");
    ASSERT_TRUE(config) << config.error();
    // The file says "mine", but the packaged identity overrides it. The logo comes from there too,
    // while the brand name, which the file leaves out, stays empty.
    EXPECT_EQ(config->runtime_id, "ozmira-halvo-vkm");
    EXPECT_EQ(config->brand.logo, "/assets/vkm/logo.svg");
    EXPECT_TRUE(config->brand.name.empty());
    ASSERT_EQ(config->adapter_instances.size(), 1u);
    EXPECT_EQ(config->adapter_instances[0].configuration.at("environment"), "demo");
}

// ' Main ' becomes "main" and ' CQG ' becomes "cqg", but the display name is text for people and
// keeps its case and even its outer spaces.
TEST_F(RuntimeConfigFile, NamesAndKindsAreTrimmedAndLowerCased) {
    auto config = load(
        "runtime_id: ' x '\nadapter_instances:\n"
        "  - {connection_id: ' Main ', adapter_type: ' CQG ', display_name: ' Keep As Is ', "
        "endpoint: {host: h, port: 9}}\n");
    ASSERT_TRUE(config) << config.error();
    EXPECT_EQ(config->adapter_instances[0].connection_id, "main");
    EXPECT_EQ(config->adapter_instances[0].adapter_type, "cqg");
    EXPECT_EQ(config->adapter_instances[0].display_name, " Keep As Is ");
}

// Each row breaks one rule in the instances, under a runtime_id that is valid. The message must
// start with the file's path and contain the cause.
TEST_F(RuntimeConfigFile, EachRuleRefusesTheFileWithItsMessage) {
    struct Case {
        const char* name;
        std::string instances;
        // Searched for as a part of the message, so a row may give just an error code, as the last
        // one does.
        std::string cause;
    };
    // The checks see normalized ids: ' V ' is trimmed and lower-cased to "v" and so repeats the id
    // of the shared instance. The ids a_b and a-b are different as ids, yet they are refused
    // because their broker subjects come out the same.
    const std::vector<Case> cases = {
        {"blank id",
         "  - {connection_id: ' ', adapter_type: vkm, display_name: V, configuration: {a: b}}",
         "adapter instance connection_id must not be empty"},
        {"no kind", "  - {connection_id: a, display_name: A, configuration: {a: b}}",
         "adapter instance 'a' adapter_type must not be empty"},
        {"no name", "  - {connection_id: a, adapter_type: vkm, configuration: {a: b}}",
         "adapter instance 'a' display_name must not be empty"},
        {"neither endpoint nor configuration",
         "  - {connection_id: a, adapter_type: vkm, display_name: A}",
         "adapter instance 'a' must declare endpoint or configuration"},
        {"endpoint without port",
         "  - {connection_id: a, adapter_type: vkm, display_name: A, endpoint: {host: h}}",
         "adapter instance 'a' has an invalid endpoint"},
        {"CQG with configuration only",
         "  - {connection_id: a, adapter_type: cqg, display_name: A, configuration: {a: b}}",
         "adapter instance 'a' must declare an endpoint"},
        {"market data endpoint on CQG",
         "  - {connection_id: a, adapter_type: cqg, display_name: A, endpoint: {host: h, port: 1}, "
         "market_data_endpoint: {host: m, port: 2}}",
         "adapter instance 'a' has an invalid market data endpoint"},
        {"market data endpoint on TT",
         "  - {connection_id: a, adapter_type: tt, display_name: A, configuration: {a: b}, "
         "market_data_endpoint: {host: m, port: 2}}",
         "adapter instance 'a' has an invalid market data endpoint"},
        {"market data endpoint on port 0",
         "  - {connection_id: a, adapter_type: ctp, display_name: A, configuration: {a: b}, "
         "market_data_endpoint: {host: m}}",
         "adapter instance 'a' has an invalid market data endpoint"},
        {"the same id twice",
         std::string("  - ") + kVkm +
             "\n  - {connection_id: ' V ', adapter_type: vkm, display_name: W, configuration: {a: "
             "b}}",
         "adapter_instances contains duplicate connection_id 'v'"},
        {"colliding subjects",
         "  - {connection_id: a_b, adapter_type: vkm, display_name: A, configuration: {a: b}}\n"
         "  - {connection_id: a-b, adapter_type: vkm, display_name: B, configuration: {a: b}}",
         "adapter instance 'a-b' has colliding broker subjects"},
        {"a kind the subjects cannot carry",
         "  - {connection_id: a, adapter_type: 'v/k', display_name: A, configuration: {a: b}}",
         "[NT0102]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto config = load("runtime_id: x\nadapter_instances:\n" + c.instances + "\n");
        ASSERT_FALSE(config);
        // rfind with position 0 can match only at the start, so this is a prefix test.
        EXPECT_EQ(config.error().rfind("Invalid runtime config file " + path() + ": ", 0), 0u)
            << config.error();
        EXPECT_NE(config.error().find(c.cause), std::string::npos) << config.error();
    }
    // A VKM instance with configuration alone, and a CTP one with a market-data endpoint, pass.
    EXPECT_TRUE(
        load(std::string("runtime_id: x\nadapter_instances:\n  - ") + kVkm +
             "\n  - {connection_id: c, adapter_type: ctp, display_name: C, configuration: {a: b}, "
             "market_data_endpoint: {host: m, port: 2}}\n"));
}

// Reading, parsing and checking each have their own opening words, so the message alone tells
// which step stopped the load.
TEST_F(RuntimeConfigFile, UnreadableFilesSayWhichStepFailed) {
    // The value is quoted, so its spaces reach the check, and an id of nothing but spaces counts
    // as empty.
    auto blank = load("runtime_id: '   '\n");
    ASSERT_FALSE(blank);
    EXPECT_EQ(blank.error(),
              "Invalid runtime config file " + path() + ": runtime_id must not be empty");
    auto malformed = load("runtime_id: [unclosed\n");
    ASSERT_FALSE(malformed);
    EXPECT_EQ(malformed.error().rfind("Failed to parse runtime config file " + path() + ": ", 0),
              0u);
    // This is well-formed YAML, so the parser accepts it; it is refused because a mapping stands
    // where a sequence is expected.
    auto wrong_shape = load("adapter_instances: {a: 1}\n");
    ASSERT_FALSE(wrong_shape);
    EXPECT_NE(wrong_shape.error().find("invalid type"), std::string::npos) << wrong_shape.error();
    // Calls the loader directly, because the load helper would create the folder and the file that
    // have to be absent here.
    auto missing = load_runtime_config_from(dir_.path() / "nowhere", context_);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().rfind("Failed to read runtime config at " +
                                        (dir_.path() / "nowhere" / "runtime.yaml").string(),
                                    0),
              0u);
}

// The file used with the bad identities has an id and no instances. That is enough to get past the
// file's own checks, so the error that comes back is the identity's.
TEST_F(RuntimeConfigFile, AMissingOrBlankPackagedIdentityIsRefusedAfterTheFile) {
    context_.config.plugin_settings.erase("runtime");
    auto missing = load("runtime_id: x\n");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "Missing runtime packaging identity");
    // The setting is present but is text instead of an object, which gives a different message
    // from a setting that is absent.
    context_.config.plugin_settings["runtime"] = codec::Value("text");
    EXPECT_EQ(load("runtime_id: x\n").error().rfind("Invalid runtime packaging identity: ", 0), 0u);
    // The logo is valid and the id is a single space: a blank value is treated like one that was
    // not declared.
    auto blank = codec::Value::object();
    blank.set("runtime_id", " ");
    blank.set("logo", "/l.svg");
    context_.config.plugin_settings["runtime"] = blank;
    EXPECT_EQ(load("runtime_id: x\n").error(),
              "Runtime packaging identity must declare runtime_id and logo");
    // The file is reported first when it is broken itself.
    EXPECT_EQ(load("runtime_id: ''\n").error().rfind("Invalid runtime config file", 0), 0u);
}

// Folders are created step by step, and each new one must take over from the choice before it.
TEST(RuntimeConfigFolder, TheResourceFolderWinsThenTheExecutablesFoldersInOrder) {
    ozmira_shared::testing::TempFolder dir;
    const fs::path resources = dir.path() / "resources";
    const fs::path exe = dir.path() / "exe";
    fs::create_directories(resources);
    fs::create_directories(exe / "config");
    // The resource folder exists but has no config folder in it yet, so the search moves on to the
    // executable's folder.
    EXPECT_EQ(*runtime_config_folder(resources, exe), exe / "config");
    fs::create_directories(resources / "config");
    EXPECT_EQ(*runtime_config_folder(resources, exe), resources / "config");
    // Inside one base folder, "_up_/config" is preferred to "config", which also exists at this
    // point.
    fs::create_directories(resources / "_up_/config");
    EXPECT_EQ(*runtime_config_folder(resources, exe), resources / "_up_/config");
    // Nothing exists under this folder, and the answer is still a path, not an error. A caller
    // must therefore expect that the folder it gets may be absent.
    EXPECT_EQ(*runtime_config_folder(std::nullopt, dir.path() / "empty"),
              dir.path() / "empty" / "_up_/config");
    // The executable's folder is required even when the resource folder could answer: both of its
    // config folders exist here and the call still fails.
    EXPECT_EQ(runtime_config_folder(resources, std::nullopt).error(),
              "Unable to resolve runtime config directory");
}

TEST(YamlSource, MappingsKeepDocumentOrderRepeatsAndScalarsAsWritten) {
    using ozmira_halvo::infra::yaml::parse_yaml_content;
    // Mixes plain and quoted scalars, a repeated key, a trailing comma, an anchor with its alias
    // and a key without a value.
    auto content = parse_yaml_content(
        "b: 1\na: 'q'\nb: ~\nc: [x, \"y\", ]\nd: &anchor {e: true}\nf: *anchor\ng:\n");
    ASSERT_TRUE(content) << content.error();
    const auto& members = content->as_object();
    // Both members named b are counted, so the keys b, a, b, c, d, f, g make seven.
    ASSERT_EQ(members.size(), 7U);
    EXPECT_EQ(members[0].first, "b");
    // A plain scalar keeps its spelling and is not yet a number or null; what it means is settled
    // when it is read into a type. A quoted one is a string from the start.
    EXPECT_EQ(members[0].second, codec::Value::plain("1"));
    EXPECT_EQ(members[1].second, codec::Value("q"));
    EXPECT_EQ(members[2].first, "b");
    EXPECT_EQ(members[2].second, codec::Value::plain("~"));
    EXPECT_EQ(members[5].second, members[4].second);  // the alias stands for its node
    // A key without a value is an empty plain scalar, which becomes null in the value tree below.
    EXPECT_EQ(members[6].second, codec::Value::plain(""));
    // As a value tree (what a `Value` member or a writer sees): core-schema values, last repeat.
    EXPECT_EQ(codec::value_text(*codec::read_content<codec::Value>(*content)),
              R"({"a":"q","b":null,"c":["x","y"],"d":{"e":true},"f":{"e":true},"g":null})");
    // An empty document is the same empty plain scalar, not an error.
    EXPECT_EQ(*parse_yaml_content(""), codec::Value::plain(""));
    EXPECT_FALSE(parse_yaml_content("[unclosed"));
    // A key must be a scalar; here it is a sequence.
    EXPECT_FALSE(parse_yaml_content("{[a]: 1}"));
    // The nesting depth is limited, so 200 open brackets end in an error even though each one is
    // closed.
    EXPECT_EQ(parse_yaml_content(std::string(200, '[') + std::string(200, ']')).error(),
              "recursion limit exceeded");
    // Aliases of aliases: nine levels of ten give a billion nodes.
    std::string laughs = "a0: &a0 [x, x, x, x, x, x, x, x, x, x]\n";
    // Each level lists the one before it ten times: a0 has 10 entries, a1 stands for 100, and a8
    // for 1,000,000,000, while the text itself stays short.
    for (int i = 1; i < 9; ++i) {
        const std::string prev = "*a" + std::to_string(i - 1);
        laughs += "a" + std::to_string(i) + ": &a" + std::to_string(i) + " [";
        for (int k = 0; k < 10; ++k) laughs += (k ? ", " : "") + prev;
        laughs += "]\n";
    }
    // The size is judged with the aliases followed, not by the length of the text.
    EXPECT_EQ(parse_yaml_content(laughs).error(),
              "document too large once its aliases are followed");
    // Text that is not UTF-8 is refused before it can become a member no JSON writer takes.
    EXPECT_EQ(parse_yaml_content("port: 1\nk\x92y: 2\n").error(), "invalid UTF-8 at byte 9");
    EXPECT_FALSE(parse_yaml_content("a: \xC0\xAF\n"));        // an overlong form
    EXPECT_FALSE(parse_yaml_content("a: \xED\xA0\x80\n"));    // a surrogate
    EXPECT_FALSE(parse_yaml_content("a: \xF4\x90\x80\x80"));  // past U+10FFFF
    EXPECT_FALSE(parse_yaml_content("a: \xE2\x82"));          // cut short
    // Well-formed characters of two, three and four bytes must still pass.
    EXPECT_TRUE(parse_yaml_content("a: \xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80\n"));
    // Characters YAML does not allow in a stream.
    EXPECT_EQ(parse_yaml_content(std::string("a: x\x01\x00y\n", 8)).error(),
              "character not allowed at byte 4");
    // The length is given because a string built from the bare literal would end at the zero byte,
    // and the parser would never see it.
    EXPECT_EQ(parse_yaml_content(std::string("a: x\x00y\n", 7)).error(),
              "character not allowed at byte 4");
    EXPECT_FALSE(parse_yaml_content("a: \x7F\n"));
    EXPECT_FALSE(parse_yaml_content("a: \xC2\x80\n"));      // a C1 control
    EXPECT_FALSE(parse_yaml_content("a: \xEF\xBF\xBF\n"));  // U+FFFF
    // Tab, carriage return and line feed are control characters too, but YAML allows them.
    EXPECT_TRUE(parse_yaml_content("a: \tx\r\n"));
}

// A double-quoted scalar's escapes give UTF-8 text, in keys too, which writes as JSON and reads
// back the same; an escape that names no character is refused.
TEST(YamlSource, EscapesGiveWellFormedText) {
    using ozmira_halvo::infra::yaml::parse_yaml_content;
    // The key is compared as well as the text, because escapes are decoded in both places.
    struct Case {
        const char* yaml;
        const char* key;
        const char* text;  // null: refused
    };
    // The YAML is in raw strings, so the backslashes reach the parser. The expected side uses C++
    // escapes for the resulting UTF-8 bytes: \xA0 in YAML names a character, which takes the two
    // bytes C2 A0.
    const Case cases[] = {
        {R"(a: "x\_y")", "a", "x\xC2\xA0y"},  // no-break space
        {R"(a: "x\Ny")", "a", "x\xC2\x85y"},  // next line
        {R"(a: "\xA0\u00e9\U0001F600")", "a", "\xC2\xA0\xC3\xA9\xF0\x9F\x98\x80"},
        {R"("k\_": "v")", "k\xC2\xA0", "v"},
        {R"(a: "\ud800")", "a", nullptr},  // a surrogate
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.yaml);
        auto content = parse_yaml_content(c.yaml);
        // For a refused row there is no content to look at, so the remaining checks are skipped.
        if (!c.text) {
            EXPECT_FALSE(content);
            continue;
        }
        ASSERT_TRUE(content) << content.error();
        const auto& members = content->as_object();
        ASSERT_EQ(members.size(), 1U);
        EXPECT_EQ(members[0].first, c.key);
        EXPECT_EQ(members[0].second, codec::Value(c.text));
        // The text goes to JSON, is parsed again and written once more. Equal JSON both times
        // shows that the decoded text survives the trip.
        const auto json = codec::value_text(*codec::read_content<codec::Value>(*content));
        auto again = codec::parse_value(json);
        ASSERT_TRUE(again) << again.error().text();
        EXPECT_EQ(codec::value_text(*again), json);
    }
}

// The runtime file's own reading rules, through its record declarations.
TEST(YamlSource, RuntimeConfigFileForm) {
    using ozmira_halvo::domain::config_dm::AdapterEndpointConfig;
    using ozmira_halvo::domain::config_dm::RuntimeConfig;
    using ozmira_halvo::infra::yaml::read_yaml;
    // Goes through read_yaml alone, so neither the loader's checks nor the packaged identity play
    // a part here.
    const auto read = [](const std::string& text) { return read_yaml<RuntimeConfig>(text); };

    // A missing runtime_id is no error at this level; the loader is what refuses an empty one.
    EXPECT_EQ(*read(""), RuntimeConfig{});
    // A key without a value leaves its field at the default, whether the field is a record, a
    // sequence or a map.
    EXPECT_EQ(*read("brand:\nadapter_instances:\ncqg_preload_roots:\nfeatures:\n"),
              RuntimeConfig{});

    // One document for the accepted forms. The keys future_key and later_key are unknown to the
    // records and must be ignored at both levels.
    const RuntimeConfig config = *read(
        "runtime_id: r\n"
        "brand: {name: 4222, product_name: true, logo: ~}\n"
        "future_key: {deep: [1, 2]}\n"
        "features:\n  charts:\n  orders: {available: true}\n"
        "adapter_instances:\n"
        "  - connection_id: v\n    endpoint: ~\n    load_on_login: false\n    later_key: 1\n"
        "    configuration: {port: 4222, tls: true, env: a, env: b}\n"
        "  - endpoint: {}\n    market_data_endpoint: {host: h, port: 65535}\n");
    EXPECT_EQ(config.runtime_id, "r");
    // A string field takes a plain scalar as it is written, so 4222, true and ~ arrive as text and
    // not as a number, a boolean or null.
    EXPECT_EQ(config.brand.name, "4222");
    EXPECT_EQ(config.brand.product_name, "true");
    EXPECT_EQ(config.brand.logo, "~");
    ASSERT_EQ(config.features.size(), 2U);
    // A feature named without a value is still listed, with available at its default of false.
    EXPECT_FALSE(config.features.at("charts").available);
    EXPECT_TRUE(config.features.at("orders").available);
    ASSERT_EQ(config.adapter_instances.size(), 2U);
    const auto& first = config.adapter_instances[0];
    // For an optional record ~ means absent, unlike in the string field above. Leaving the key
    // out, as with the market data endpoint, gives the same result.
    EXPECT_EQ(first.endpoint, std::nullopt);
    EXPECT_EQ(first.market_data_endpoint, std::nullopt);
    EXPECT_EQ(first.load_on_login, false);
    // A flag that is not in the file stays empty, which keeps it apart from one set to false.
    EXPECT_EQ(first.load_products_on_login, std::nullopt);
    // In a map of free keys a repeat is allowed and the last one wins, so env is "b". Values that
    // look like numbers or booleans are kept as text.
    EXPECT_EQ(first.configuration, (std::map<std::string, std::string>{
                                       {"env", "b"}, {"port", "4222"}, {"tls", "true"}}));
    // An empty mapping is a present endpoint with default members, not an absent one.
    EXPECT_EQ(config.adapter_instances[1].endpoint, AdapterEndpointConfig{});
    // 65535 is the largest port that fits in 16 bits; the table below has 70000 and -1 refused.
    EXPECT_EQ(config.adapter_instances[1].market_data_endpoint,
              (AdapterEndpointConfig{"h", 65535}));

    // The types are strict. A quoted '80' is a string and no port, yes and 1 are no booleans, and
    // a sequence is not taken as the members of a record in order. A repeated record field is
    // refused, unlike a repeated configuration key.
    const struct {
        const char* text;
        const char* error;
    } refused[] = {
        {"runtime_id: a\nruntime_id: b\n", "duplicate field `runtime_id`"},
        {"brand: {name: a, name: b}\n", "duplicate field `name`"},
        {"adapter_instances: [{endpoint: {port: 70000}}]\n",
         "invalid value: integer `70000`, expected u16"},
        {"adapter_instances: [{endpoint: {port: -1}}]\n",
         "invalid value: integer `-1`, expected u16"},
        {"adapter_instances: [{endpoint: {port: '80'}}]\n",
         "invalid type: string \"80\", expected u16"},
        {"adapter_instances: [{load_on_login: yes}]\n",
         "invalid type: string \"yes\", expected a boolean"},
        {"features: {a: {available: 1}}\n", "invalid type: integer `1`, expected a boolean"},
        {"brand: x\n", "invalid type: string \"x\", expected struct Brand"},
        {"brand: [a]\n", "invalid type: sequence, expected struct Brand"},
        {"features: [a]\n", "invalid type: sequence, expected a map"},
        {"cqg_preload_roots: {a: b}\n", "invalid type: map, expected a sequence"},
        {"cqg_preload_roots: x\n", "invalid type: string \"x\", expected a sequence"},
        {"runtime_id: [a]\n", "invalid type: sequence, expected a string"},
        {"[1, 2]\n", "invalid type: sequence, expected struct RuntimeConfig"},
        {"adapter_instances: [[v, vkm]]\n",
         "invalid type: sequence, expected struct AdapterInstanceConfig"},
    };
    for (const auto& c : refused) {
        auto result = read(c.text);
        ASSERT_FALSE(result) << c.text;
        // The whole message is compared, so changing the wording of a reader error means changing
        // this table.
        EXPECT_EQ(result.error(), c.error) << c.text;
    }
}

// Reads the runtime file that is packaged with the program, so a change there that the records
// cannot take fails here.
TEST(YamlSource, ThePackagedFileReads) {
    std::ifstream file(OZMIRA_PACKAGED_RUNTIME_YAML);
    // A file that did not open would give empty text, which reads without error as a default
    // configuration, so the stream is checked first.
    ASSERT_TRUE(file);
    std::stringstream text;
    text << file.rdbuf();
    auto config =
        ozmira_halvo::infra::yaml::read_yaml<ozmira_halvo::domain::config_dm::RuntimeConfig>(
            text.str());
    ASSERT_TRUE(config) << config.error();
    // The reader accepts a file without a runtime_id, so a successful read does not show that one
    // is there.
    EXPECT_FALSE(config->runtime_id.empty());
}
