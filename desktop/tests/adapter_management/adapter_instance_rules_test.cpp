// The rules over adapter instance lists: which endpoint changes concern saved connections, the
// saved-instance rules, and the product-loader upkeep.
#include "domain/config_dm/adapter_instance_rules.hpp"

#include <gtest/gtest.h>

#include <functional>

namespace ozmira_halvo::domain::config_dm {
namespace {

// Builds an instance that passes the saved-instance rules for the kinds vkm, cqg and tt, so a test
// has to spoil only the one thing it is about. An unknown kind is built too, without complaint.
AdapterInstanceConfig instance(std::string id, std::string type,
                               std::map<std::string, std::string> configuration = {
                                   {"environment", "demo"}}) {
    AdapterInstanceConfig made;
    made.connection_id = std::move(id);
    made.adapter_type = std::move(type);
    // The name is made from made.connection_id because id has already been moved from and no
    // longer holds a known value.
    made.display_name = "Account " + made.connection_id;
    made.configuration = std::move(configuration);
    // A cqg instance without an endpoint breaks a runtime configuration rule, while a vkm or tt
    // instance is accepted without one.
    if (made.adapter_type == "cqg") made.endpoint = AdapterEndpointConfig{"api.cqg.com", 443};
    return made;
}

// The runtime id is all the packaged configuration needs to pass its own rules. A configuration
// without it is refused even with a valid instance list, as the end of the saved-instance test
// shows.
RuntimeConfig packaged() {
    RuntimeConfig config;
    config.runtime_id = "ozmira-halvo-vkm";
    return config;
}

TEST(EndpointSettingsDiffer, OnlyEndpointsAndTheEnvironmentCount) {
    // A function and not a shared value, so every case edits a fresh instance. It has both
    // endpoints and two settings, which gives each case something to change or remove.
    const auto base = [] {
        auto made = instance("main", "vkm", {{"environment", "demo"}, {"notice_version", "1"}});
        made.endpoint = AdapterEndpointConfig{"trade.example.com", 443};
        made.market_data_endpoint = AdapterEndpointConfig{"md.example.com", 444};
        return made;
    };
    // The cases compare exactly: a host that differs in letter case only counts as another
    // endpoint, and a missing environment is not taken to mean demo. Names, load flags and other
    // settings do not count, since they do not change where a connection goes.
    const struct {
        const char* name;
        std::function<void(AdapterInstanceConfig&)> edit;
        bool differ;
    } cases[] = {
        {"the display name", [](auto& i) { i.display_name = "Other"; }, false},
        {"the load flags",
         [](auto& i) {
             i.load_on_login = true;
             i.load_products_on_login = false;
         },
         false},
        {"another setting", [](auto& i) { i.configuration["notice_version"] = "2"; }, false},
        {"the environment in one only", [](auto& i) { i.configuration.erase("environment"); },
         true},
        {"another environment", [](auto& i) { i.configuration["environment"] = "production"; },
         true},
        {"the host's letter case", [](auto& i) { i.endpoint->host = "Trade.example.com"; }, true},
        {"the port", [](auto& i) { i.endpoint->port = 4443; }, true},
        {"no endpoint", [](auto& i) { i.endpoint.reset(); }, true},
        {"the market-data host", [](auto& i) { i.market_data_endpoint->host = "md2"; }, true},
        {"no market-data endpoint", [](auto& i) { i.market_data_endpoint.reset(); }, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto changed = base();
        c.edit(changed);
        EXPECT_EQ(endpoint_settings_differ(base(), changed), c.differ);
        // The comparison has to give the same answer both ways round. This matters most where a
        // value is missing, as an endpoint may be absent on the old side or on the new one.
        EXPECT_EQ(endpoint_settings_differ(changed, base()), c.differ);
    }
    // Neither instance has an endpoint here, so the missing environment alone makes the
    // difference.
    EXPECT_TRUE(endpoint_settings_differ(instance("a", "vkm", {{"environment", "demo"}}),
                                         instance("a", "vkm", {})));
}

TEST(SavedInstanceRules, EachRuleRefusesTheWholeListAsInvalidConfiguration) {
    // Limits are tested in pairs, the last accepted size next to the first refused one: 64 and 65
    // bytes for an id, 128 and 129 for a display name, 1,024 and 1,025 for a value. Lengths count
    // bytes, but control characters and blanks are recognised as UTF-8 characters: C2 85 and a
    // leading C2 A0 are refused, while C3 A9 is accepted.
    const struct {
        const char* name;
        std::function<void(std::vector<AdapterInstanceConfig>&)> edit;
        bool accepted;
    } cases[] = {
        {"a valid list", [](auto&) {}, true},
        {"32 instances",
         [](auto& list) {
             // The list starts with two instances, so i runs from 2 to 31 and adds 30 more, 32 in
             // all. The start value is read once, before the list grows.
             for (int i = static_cast<int>(list.size()); i < 32; ++i)
                 list.push_back(instance("v" + std::to_string(i), "vkm"));
         },
         true},
        {"33 instances",
         [](auto& list) {
             // One step further than the case before: i runs from 2 to 32 and adds 31 instances,
             // which makes 33, one above the limit.
             for (int i = static_cast<int>(list.size()); i < 33; ++i)
                 list.push_back(instance("v" + std::to_string(i), "vkm"));
         },
         false},
        {"a runtime configuration rule (cqg without endpoint)",
         [](auto& list) { list[1].endpoint.reset(); }, false},
        {"the same id in another letter case",
         [](auto& list) { list.push_back(instance("Main", "cqg")); }, false},
        {"an upper-case id", [](auto& list) { list[0].connection_id = "Main"; }, false},
        {"an id of 64 bytes", [](auto& list) { list[0].connection_id = std::string(64, 'a'); },
         true},
        {"an id of 65 bytes", [](auto& list) { list[0].connection_id = std::string(65, 'a'); },
         false},
        {"an id starting with '_'", [](auto& list) { list[0].connection_id = "_main"; }, false},
        {"an id starting with a digit, with '_' and '-'",
         [](auto& list) { list[0].connection_id = "0_a-b"; }, true},
        {"an id with a dot", [](auto& list) { list[0].connection_id = "a.b"; }, false},
        {"an upper-case kind", [](auto& list) { list[0].adapter_type = "VKM"; }, false},
        {"the kind tt", [](auto& list) { list.push_back(instance("t", "tt")); }, true},
        {"a kind of no adapter", [](auto& list) { list[0].adapter_type = "ib"; }, false},
        {"a display name with a trailing blank", [](auto& list) { list[0].display_name = "Main "; },
         false},
        {"a display name with a leading no-break space",
         [](auto& list) { list[0].display_name = "\xC2\xA0Main"; }, false},
        {"a display name of 128 bytes",
         [](auto& list) { list[0].display_name = std::string(128, 'n'); }, true},
        {"a display name of 129 bytes",
         [](auto& list) { list[0].display_name = std::string(129, 'n'); }, false},
        {"a display name with a control character",
         [](auto& list) { list[0].display_name = "Ma\x01in"; }, false},
        {"a display name with a C1 control character",
         [](auto& list) { list[0].display_name = "Ma\xC2\x85in"; }, false},
        {"a display name in other scripts",
         [](auto& list) { list[0].display_name = "主账户 \xC3\xA9"; }, true},
        {"the key region", [](auto& list) { list[0].configuration["region"] = "eu"; }, false},
        {"every known key",
         [](auto& list) {
             // The whole map is replaced, so exactly these four keys are present. Keys come from a
             // fixed set, and some values do too: the environment is production or demo in small
             // letters, the endpoint source runtime-discovery or network-settings.
             list[0].configuration = {{"environment", "production"},
                                      {"notice_version", "v1"},
                                      {"endpoint_source", "runtime-discovery"},
                                      {"broker_profile_id", "simnow"}};
         },
         true},
        {"the environment staging",
         [](auto& list) { list[0].configuration["environment"] = "staging"; }, false},
        {"the environment in capitals",
         [](auto& list) { list[0].configuration["environment"] = "Demo"; }, false},
        {"endpoints from the network settings",
         [](auto& list) { list[0].configuration["endpoint_source"] = "network-settings"; }, true},
        {"another endpoint source",
         [](auto& list) { list[0].configuration["endpoint_source"] = "manual"; }, false},
        {"a value of 1,024 bytes",
         [](auto& list) { list[0].configuration["notice_version"] = std::string(1024, 'v'); },
         true},
        {"a value of 1,025 bytes",
         [](auto& list) { list[0].configuration["notice_version"] = std::string(1025, 'v'); },
         false},
        {"a value with a line break",
         [](auto& list) { list[0].configuration["broker_profile_id"] = "a\nb"; }, false},
        {"a value with DEL",
         [](auto& list) { list[0].configuration["broker_profile_id"] = "a\x7F"; }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The edits rely on these positions: index 0 is the vkm instance, which may lack an
        // endpoint, and index 1 the cqg one, which may not.
        std::vector<AdapterInstanceConfig> list = {instance("main", "vkm"),
                                                   instance("feed", "cqg")};
        c.edit(list);
        const auto checked = validate_adapter_endpoint_config(packaged(), list);
        EXPECT_EQ(checked.has_value(), c.accepted);
        if (!checked) {
            // Every broken rule gives the same code and key and no fields, so a caller learns that
            // the list was refused but not which rule refused it.
            EXPECT_EQ(checked.error().error_code, "AM0001");
            EXPECT_EQ(checked.error().error_key, "AM0001.invalidConfiguration");
            EXPECT_TRUE(checked.error().error_fields.empty());
        }
    }
    // The instance list is valid here and the runtime id is missing, so the refusal comes from the
    // configuration.
    RuntimeConfig unnamed;
    EXPECT_FALSE(validate_adapter_endpoint_config(unnamed, {instance("main", "vkm")}))
        << "the packaged configuration's own rules still hold";
}

// An absent flag becomes explicit, and a kind that has no loader gets its first instance as one.
// Two cqg instances without flags end as true and false; two vkm instances that are both off also
// end as true and false, which overrides an explicit setting. Explicit loaders are otherwise kept,
// even two of one kind, except for tt and unknown kinds, where true is turned into false.
TEST(ProductLoaderUpkeep, EveryInstanceEndsWithAnExplicitFlagAndEachKindWithALoader) {
    using Flag = std::optional<bool>;
    const struct {
        const char* name;
        // Empty braces mean that the flag is absent, which is not the same as false: an absent
        // flag that ends as false still counts as a change.
        std::vector<std::pair<const char*, Flag>> before;  // adapter type, flag
        std::vector<bool> after;
        bool changed;
    } cases[] = {
        {"two cqg without flags", {{"cqg", {}}, {"cqg", {}}}, {true, false}, true},
        {"explicit and consistent",
         {{"cqg", false}, {"cqg", true}, {"vkm", true}},
         {false, true, true},
         false},
        {"a kind whose only loader is off gets one",
         {{"vkm", false}, {"vkm", false}},
         {true, false},
         true},
        {"an absent flag made explicit counts", {{"ctp", true}, {"ctp", {}}}, {true, false}, true},
        {"every kind gets its own loader",
         {{"vkm", {}}, {"cqg", {}}, {"ctp", {}}},
         {true, true, true},
         true},
        {"tt and unknown kinds never load products",
         {{"tt", true}, {"tt", {}}, {"ib", {}}, {"vkm", {}}},
         {false, false, false, true},
         true},
        {"two loaders of one kind stay", {{"cqg", true}, {"cqg", true}}, {true, true}, false},
        {"no instances", {}, {}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<AdapterInstanceConfig> list;
        for (const auto& [type, flag] : c.before) {
            // The id comes from the list size, i0, i1 and so on, so the instances of one case stay
            // distinct even when their kinds are equal.
            auto made = instance("i" + std::to_string(list.size()), type);
            made.load_products_on_login = flag;
            list.push_back(std::move(made));
        }
        // The list is changed in place, and the result tells whether anything in it changed.
        EXPECT_EQ(normalize_product_loaders(list), c.changed);
        std::vector<bool> after;
        for (const auto& i : list) {
            // An ASSERT, because the next line dereferences the flag.
            ASSERT_TRUE(i.load_products_on_login.has_value());
            after.push_back(*i.load_products_on_login);
        }
        EXPECT_EQ(after, c.after);
        EXPECT_FALSE(normalize_product_loaders(list)) << "a second upkeep changes nothing";
    }
}

}  // namespace
}  // namespace ozmira_halvo::domain::config_dm
