// The runtime configuration's records as they are read, written, normalised and checked, and as
// the front end's generated definitions show them.
#include <gtest/gtest.h>

#include <functional>

#include "adapter_config_fixtures.hpp"
#include "domain/config_dm/adapter_instance_rules.hpp"
#include "ozmira_shared/codec/api.hpp"
#include "ozmira_shared/codec/describe.hpp"
#include "ozmira_shared/error/error_handler.hpp"
#include "ozmira_shared/nats/subject.hpp"

namespace ozmira_halvo::adapter_config_test::records {
namespace {

namespace codec = ozmira_shared::codec;
using domain::config_dm::Brand;
using domain::config_dm::Feature;
using domain::config_dm::normalize_runtime_config;
using domain::config_dm::ReleaseRuntimeIdentity;
using domain::config_dm::validate_runtime_config;

// Builds an instance with a configuration but no endpoint and no market data endpoint, so a row
// whose kind needs an endpoint is refused for that alone. The id and type are stored exactly as
// given, capitals and spaces included.
AdapterInstanceConfig configured_only(std::string id, std::string type) {
    AdapterInstanceConfig made;
    made.connection_id = std::move(id);
    made.adapter_type = std::move(type);
    made.display_name = "Desk";
    made.configuration = {{"environment", "demo"}};
    return made;
}

// Asks the subject builder itself for the refusal text, so the expected message follows the
// builder's wording and is not copied here. Should the builder ever accept the id, the sentence
// returned instead matches no message from the check and the row fails.
std::string builder_refusal(std::string_view type, std::string_view id) {
    auto scope = ozmira_shared::nats::broker_subject_scope("broker", type, id);
    return scope ? "the builder accepts it"
                 : ozmira_shared::error::to_display_string(scope.error());
}

// The check compares ids trimmed and without regard to case, even on a configuration that was
// never normalised, and across kinds: "Desk1" for vkm and " desk1 " for ctp are duplicates. The
// message quotes the later id raw, spaces included. Subject collisions count only within one kind,
// so desk_1 and desk-1 pass when one is vkm and the other ctp.
TEST(RuntimeConfigRules, EachRuleStopsTheCheckWithItsMessage) {
    const AdapterEndpointConfig usable{"md.example.com", 9001};
    const struct {
        const char* name;
        std::vector<AdapterInstanceConfig> instances;
        // The full text expected from the check, or nullopt where the instances must pass.
        std::optional<std::string> message;
    } cases[] = {
        {"desk_1 and desk-1 of one kind make the same subjects",
         {configured_only("desk_1", "vkm"), configured_only("desk-1", "vkm")},
         "adapter instance 'desk-1' has colliding broker subjects"},
        {"desk_1 and desk-1 of two kinds do not collide",
         {configured_only("desk_1", "vkm"), configured_only("desk-1", "ctp")},
         std::nullopt},
        {"Desk1 and desk1 with spaces are one id, named as the later one stands",
         {configured_only("Desk1", "vkm"), configured_only(" desk1 ", "ctp")},
         "adapter_instances contains duplicate connection_id ' desk1 '"},
        {"a slash in the id is the subject builder's refusal",
         {configured_only("desk/1", "vkm")},
         builder_refusal("vkm", "desk/1")},
        {"a configuration alone serves a vkm instance",
         {configured_only("a", "vkm")},
         std::nullopt},
        {"but not a cqg one",
         {configured_only("a", "cqg")},
         "adapter instance 'a' must declare an endpoint"},
        {"VKM in capitals passes", {configured_only("a", "VKM")}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each row starts from a fresh packaged configuration and replaces only its instances, so
        // a refusal can come only from the row's own data and nothing carries over between rows.
        RuntimeConfig config = packaged_config();
        config.adapter_instances = c.instances;
        EXPECT_EQ(validate_runtime_config(config), c.message);
    }
}

// Two separate conditions are covered: the kind must be vkm or ctp, in either case of letters, and
// the endpoint needs a host that is not blank and a port other than 0. Either failure gives the
// same message, so the rows for cqg, tt and ib use a usable endpoint to show that the kind alone
// is enough to refuse.
TEST(RuntimeConfigRules, AMarketDataEndpointBelongsToVkmAndCtpAndMustBeUsable) {
    const struct {
        const char* type;
        AdapterEndpointConfig endpoint;
        bool accepted;
    } cases[] = {
        {"vkm", {"md.example.com", 9001}, true}, {"ctp", {"md.example.com", 9001}, true},
        {"VKM", {"md.example.com", 9001}, true}, {"cqg", {"md.example.com", 9001}, false},
        {"tt", {"md.example.com", 9001}, false}, {"ib", {"md.example.com", 9001}, false},
        {"vkm", {"md.example.com", 0}, false},   {"ctp", {"   ", 9001}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.type) + " " + c.endpoint.host + ":" +
                     std::to_string(c.endpoint.port));
        RuntimeConfig config = packaged_config();
        auto instance = configured_only("a", c.type);
        // A usable trading endpoint is set on every row. Without it the cqg row would stop at
        // "must declare an endpoint" and never reach the market data rule.
        instance.endpoint = AdapterEndpointConfig{"trade.example.com", 9000};
        instance.market_data_endpoint = c.endpoint;
        config.adapter_instances = {instance};
        const auto message = validate_runtime_config(config);
        if (c.accepted) {
            EXPECT_EQ(message, std::nullopt);
        } else {
            EXPECT_EQ(message, "adapter instance 'a' has an invalid market data endpoint");
        }
    }
}

TEST(RuntimeConfigRules, NormalisingTrimsIdsAndLowerCasesIdsAndTypesOnly) {
    RuntimeConfig config = packaged_config();
    config.runtime_id = "   ";
    config.adapter_instances = {configured_only(" Desk_1 ", " VKM ")};
    config.adapter_instances[0].display_name = " Desk One ";
    // This has to be a copy, not a reference: normalising changes the instance in place, and the
    // configuration is compared with its earlier state at the end.
    const auto untouched = config.adapter_instances[0];
    EXPECT_EQ(*codec::write_text(untouched), *codec::write_text(config.adapter_instances[0]))
        << "the type is written as it stands until normalised";

    // Normalising repairs form but does not judge it. A runtime_id of three spaces becomes empty
    // here, and it is the check afterwards that refuses it.
    normalize_runtime_config(config);
    EXPECT_EQ(config.runtime_id, "");
    EXPECT_EQ(validate_runtime_config(config), "runtime_id must not be empty");
    const auto& normalised = config.adapter_instances[0];
    EXPECT_EQ(normalised.connection_id, "desk_1");
    EXPECT_EQ(normalised.adapter_type, "vkm");
    // The display name is text for people, so its outer spaces and capitals stay, unlike those of
    // the id and type.
    EXPECT_EQ(normalised.display_name, " Desk One ");
    EXPECT_EQ(normalised.configuration, untouched.configuration);
}

TEST(RuntimeConfigForms, ReadingTakesDefaultsSkipsUnknownMembersAndRefusesRepeats) {
    // Reading and checking are separate steps: an empty object reads without error into a default
    // configuration, and only the check objects to the missing runtime_id.
    const auto empty = codec::read_text<RuntimeConfig>("{}");
    ASSERT_TRUE(empty) << empty.error().text();
    EXPECT_EQ(*empty, RuntimeConfig{});
    EXPECT_EQ(validate_runtime_config(*empty), "runtime_id must not be empty");

    const auto read = codec::read_text<AdapterInstanceConfig>(
        R"({"connection_id":"a","colour":"red","load_on_login":null,"endpoint":null,)"
        R"("market_data_endpoint":{"host":"m"},"configuration":{"environment":"demo"}})");
    ASSERT_TRUE(read) << read.error().text();
    EXPECT_EQ(read->load_on_login, std::nullopt);
    EXPECT_EQ(read->endpoint, std::nullopt);
    // A missing port reads as 0 and not as an error. The check is what later turns such an
    // endpoint away.
    EXPECT_EQ(read->market_data_endpoint, (AdapterEndpointConfig{"m", 0}));
    EXPECT_EQ(read->display_name, "");

    const struct {
        const char* text;
        const char* error;
    } refused[] = {
        {R"({"connection_id":"a","connection_id":"b"})", "duplicate field `connection_id`"},
        {R"({"endpoint":{"host":"h","host":"i"}})", "duplicate field `host`"},
        {R"({"endpoint":{"port":65536}})", "invalid value"},
        {R"(["a","vkm","A"])", "invalid type"},
    };
    // The texts are matched as fragments, since the reader's message may hold more around them.
    // Port 65536 is one past the largest 16-bit value, 65535, which the writing test below uses as
    // a valid port.
    for (const auto& r : refused) {
        SCOPED_TRACE(r.text);
        const auto bad = codec::read_text<AdapterInstanceConfig>(r.text);
        // Stops the test here if the text was read after all, because the next line needs an error
        // to look at.
        ASSERT_FALSE(bad);
        EXPECT_NE(bad.error().text().find(r.error), std::string::npos) << bad.error().text();
    }
}

// Two kinds of empty member are written differently: an unset endpoint appears as null, while the
// unset login options and market data endpoint are left out altogether. Comparing whole strings
// also fixes the member order.
TEST(RuntimeConfigForms, WritingKeepsDeclarationOrderAndAlwaysTheEndpoint) {
    AdapterInstanceConfig bare;
    bare.connection_id = "a";
    bare.adapter_type = "VKM";
    bare.display_name = "A";
    EXPECT_EQ(*codec::write_text(bare),
              R"({"connection_id":"a","adapter_type":"VKM","display_name":"A","endpoint":null,)"
              R"("configuration":{}})");

    AdapterInstanceConfig full = bare;
    // False is a set value and must appear in the text; only an option with no value is left out.
    // Testing the option's truth instead of its presence would lose the user's explicit no.
    full.load_on_login = false;
    full.load_products_on_login = true;
    full.endpoint = AdapterEndpointConfig{"t", 1};
    full.market_data_endpoint = AdapterEndpointConfig{"m", 65535};
    full.configuration = {{"environment", "production"}};
    EXPECT_EQ(
        *codec::write_text(full),
        R"({"connection_id":"a","adapter_type":"VKM","display_name":"A",)"
        R"("load_on_login":false,"load_products_on_login":true,)"
        R"("endpoint":{"host":"t","port":1},"market_data_endpoint":{"host":"m","port":65535},)"
        R"("configuration":{"environment":"production"}})");

    RuntimeConfig config;
    config.runtime_id = "r";
    config.brand = Brand{"Ozmira", "Halvo", "/logo.svg"};
    config.cqg_preload_roots = {"ES"};
    config.features = {{"chart", Feature{true}}};
    // The bare instance is nested to show that it is written the same way inside the list as on
    // its own, with its type still in capitals.
    config.adapter_instances = {bare};
    EXPECT_EQ(*codec::write_text(config),
              R"({"runtime_id":"r","brand":{"name":"Ozmira","product_name":"Halvo",)"
              R"("logo":"/logo.svg"},"cqg_preload_roots":["ES"],"features":{"chart":)"
              R"({"available":true}},"adapter_instances":[{"connection_id":"a",)"
              R"("adapter_type":"VKM","display_name":"A","endpoint":null,"configuration":{}}]})");
}

// This record is stricter than the instances above: an unknown or missing member is an error, not
// skipped or defaulted. It also reads from an array, in the order runtime_id then logo, where an
// instance refuses one. Members given by name may come in either order.
TEST(RuntimeConfigForms, ThePackagedIdentityHasExactlyItsTwoMembers) {
    const struct {
        const char* text;
        const char* error;  // empty: read
    } cases[] = {
        {R"({"runtime_id":"r","logo":"/l.svg"})", ""},
        {R"({"logo":"/l.svg","runtime_id":"r"})", ""},
        {R"(["r","/l.svg"])", ""},
        {R"({"runtime_id":"r"})", "missing field `logo`"},
        {R"({"logo":"/l.svg"})", "missing field `runtime_id`"},
        {R"({"runtime_id":"r","logo":"/l.svg","channel":"beta"})",
         "unknown field `channel`, expected `runtime_id` or `logo`"},
        {R"({"runtime_id":"r","runtime_id":"s","logo":"/l.svg"})", "duplicate field `runtime_id`"},
        {R"(["r"])", "invalid length 1"},
        {R"(["r","/l.svg","beta"])", "trailing"},
        {R"("r")", "invalid type: string \"r\""},
        {"null", "invalid type: null"},
        {"7", "invalid type: integer `7`"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto read = codec::read_text<ReleaseRuntimeIdentity>(c.text);
        if (std::string_view(c.error).empty()) {
            ASSERT_TRUE(read) << read.error().text();
            EXPECT_EQ(read->runtime_id, "r");
            EXPECT_EQ(read->logo, "/l.svg");
            // An accepted row ends here, as the rest of the loop deals with refusals only.
            continue;
        }
        ASSERT_FALSE(read);
        EXPECT_NE(read.error().text().find(c.error), std::string::npos) << read.error().text();
        // The compiled-in configuration hands the identity over as a value tree (which keeps a
        // repeated member once).
        auto tree = codec::parse_value(c.text);
        // The row with a repeated runtime_id is left out because its tree holds that member once
        // beside the logo, which makes a complete identity that reads without error. The other
        // refused rows must fail from the tree as well as from text.
        if (tree && !std::string_view(c.error).starts_with("duplicate")) {
            EXPECT_FALSE(codec::read_value<ReleaseRuntimeIdentity>(*tree));
        }
    }
}

// The question marks have to agree with the writing test above: members left out when unset are
// optional in the definition, whereas endpoint has no question mark but allows null, since it is
// always written. A change to how a member is written should change both tests together.
TEST(RuntimeConfigForms, TheFrontEndSeesEveryMemberAsWritten) {
    codec::TypeCollection collection;
    const std::pair<codec::NamedTypeDescription, const char*> cases[] = {
        {codec::named_description<RuntimeConfig>(collection),
         "export type RuntimeConfig = { runtime_id: string; brand: Brand; cqg_preload_roots: "
         "string[]; features: Partial<{ [key in string]: Feature }>; adapter_instances: "
         "AdapterInstanceConfig[] }"},
        {codec::named_description<AdapterInstanceConfig>(collection),
         "export type AdapterInstanceConfig = { connection_id: string; adapter_type: string; "
         "display_name: string; load_on_login?: boolean | null; load_products_on_login?: "
         "boolean | null; endpoint: AdapterEndpointConfig | null; market_data_endpoint?: "
         "AdapterEndpointConfig | null; configuration: Partial<{ [key in string]: string }> }"},
        {codec::named_description<AdapterEndpointConfig>(collection),
         "export type AdapterEndpointConfig = { host: string; port: number }"},
        {codec::named_description<Brand>(collection),
         "export type Brand = { name: string; product_name: string; logo: string }"},
        {codec::named_description<Feature>(collection),
         "export type Feature = { available: boolean }"},
    };
    for (const auto& [description, shown] : cases)
        EXPECT_EQ(codec::typescript_export(description), shown) << description.name;
}

}  // namespace
}  // namespace ozmira_halvo::adapter_config_test::records
