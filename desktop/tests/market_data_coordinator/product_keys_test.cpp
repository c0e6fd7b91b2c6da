// The symbols that name a product and the provider edits checked before they are applied: the
// product key each form gives, the refusals, and an edit's product and provider against a small
// catalogue and configuration.
#include <gtest/gtest.h>

#include "coordinator_support.hpp"
#include "services/marketdata_services/market_data_provider_routing.hpp"
#include "services/marketdata_services/product_market_data_service.hpp"

namespace ozmira_halvo::test_support::coordinator_tests {
namespace {

using dtos::metadata_dtos::ProductMarketDataProviderEdit;
using mds::CatalogueSymbolProductKey;
using mds::NativeSymbolProductKey;
using mds::SymbolProductKey;

// What a parse gave, as one text: "plain", "error <key>", "native <key> <five members>" or
// "halvo <key> <contract id>".
std::string parsed(std::string_view symbol) {
    auto key = mds::parse_symbol_product_key(symbol);
    if (!key) return "error " + key.error().error_key.value_or(key.error().error_code);
    if (!*key) return "plain";
    if (const auto* native = std::get_if<NativeSymbolProductKey>(&**key))
        return "native " + native->key + " " + native->adapter_type + "|" +
               native->adapter_exchange_name + "|" + native->product_name + "|" + native->term +
               "|" + native->native_code;
    const auto& own = std::get<CatalogueSymbolProductKey>(**key);
    return "halvo " + own.key + " " + own.contract_id;
}

TEST(SymbolProductKey, EachFormGivesItsKeyOrItsRefusal) {
    struct Case {
        std::string symbol, expected;
    };
    const std::vector<Case> cases = {
        {R"(["adapter","cqg","CME","ES","202503","ESH5"])",
         R"(native ["adapter","cqg","CME","ES"] cqg|CME|ES|202503|ESH5)"},
        {R"(["adapter","cqg","CME","ES","202503"])", "error PC0001.invalidRequest"},
        {R"(["halvo","CME\\ES\\202503"])", R"(halvo ["halvo","CME","ES"] CME\ES\202503)"},
        {R"(["halvo","CME\\\\202503"])", R"(halvo ["halvo","CME",""] CME\\202503)"},
        {R"(["halvo","CME\\ES"])", "error PC0001.invalidId"},
        {R"(["halvo","CME\\ES\\2025\\03"])", "error PC0001.invalidId"},
        {R"(["halvo","CME\\ES\\202503","x"])", "error PC0001.invalidRequest"},
        {R"(["HALVO","CME\\ES\\202503"])", "error PC0001.invalidRequest"},
        {R"(["adapter","cqg","CME","ES","202503",5])", "error PC0001.invalidRequest"},
        {R"([not json)", "error PC0001.invalidRequest"},
        {R"([])", "error PC0001.invalidRequest"},
        // Written with spaces, a key still parses; its product key is the compact text.
        {R"([ "halvo", "SHFE\\cu\\2501" ])", R"(halvo ["halvo","SHFE","cu"] SHFE\cu\2501)"},
        // A quote in a member is escaped in the key as JSON escapes it.
        {R"(["adapter","vkm","X\"Y","p","t","c"])",
         R"(native ["adapter","vkm","X\"Y","p"] vkm|X"Y|p|t|c)"},
        {R"( ["halvo","CME\\ES\\202503"])", "plain"},
        {"ESH5", "plain"},
        {"", "plain"},
    };
    for (const auto& c : cases) EXPECT_EQ(parsed(c.symbol), c.expected) << c.symbol;
}

TEST(SymbolProductKey, RoutingReadsTheSameGrammar) {
    // The routing's own split of an own-catalogue contract id, and the refusals it shares.
    auto own = mds::parse_market_data_provider_ids(R"(["halvo","CME\\ES\\202503"])");
    ASSERT_TRUE(own && *own);
    EXPECT_EQ((*own)->kind, mds::MarketDataProviderKey::Kind::catalogue);
    EXPECT_EQ((*own)->exchange, "CME");
    EXPECT_EQ((*own)->product, "ES");
    EXPECT_EQ((*own)->term, "202503");
    EXPECT_EQ((*own)->product_key, R"(["halvo","CME","ES"])");
    for (const std::string refused : {R"(["halvo","CME\\ES"])", R"(["adapter","cqg"])"}) {
        const auto direct = mds::parse_symbol_product_key(refused);
        const auto routed = mds::parse_market_data_provider_ids(refused);
        ASSERT_FALSE(direct);
        ASSERT_FALSE(routed);
        EXPECT_EQ(direct.error().error_key, routed.error().error_key) << refused;
    }
    auto plain = mds::parse_market_data_provider_ids("ESH5");
    ASSERT_TRUE(plain);
    EXPECT_FALSE(*plain);
}

// A plain contract path goes to the first connection, in the order given, whose loaded products
// list its product; any other plain symbol, and a path none lists, to none of them.
TEST(PlainSymbolLister, APathGoesToTheFirstConnectionListingItsProduct) {
    const std::vector<mds::ListedProducts> listed = {
        {"vkm", "vkm1", {"SHFE\\ag"}},
        {"cqg", "cqg1", {"CME\\ES"}},
        {"ctp", "ctp1", {"SHFE\\ag", "DCE\\i"}},
    };
    struct Case {
        std::string symbol, expected;
    };
    const std::vector<Case> cases = {
        {"CME\\ES\\202703", "cqg1"},
        {"DCE\\i\\202605", "ctp1"},
        // Listed by two: the first in order.
        {"SHFE\\ag\\202606", "vkm1"},
        {"CME\\NQ\\202703", "none"},
        // Names are compared as listed.
        {"cme\\ES\\202703", "none"},
        {"CME\\ES", "none"},
        {"CME\\ES\\202703\\x", "none"},
        {"CME\\\\202703", "none"},
        {"\\ES\\202703", "none"},
        {"ESH5", "none"},
        {"", "none"},
    };
    for (const auto& c : cases) {
        const auto* lister = mds::plain_symbol_lister(c.symbol, listed);
        EXPECT_EQ(lister ? lister->connection_id : "none", c.expected) << c.symbol;
    }
    EXPECT_EQ(mds::plain_symbol_lister("CME\\ES\\202703", {}), nullptr);
}

// A catalogue of two products: CME\ES through its product mapping (cqg), SHFE\cu only through a
// contract's mapping (ctp); and a configuration with instances of every kind.
dtos::metadata_dtos::HalvoContractCatalog small_catalog() {
    dtos::metadata_dtos::HalvoContractCatalog catalog;
    domain::metadata_dm::HalvoProduct es;
    es.id = "CME\\ES";
    es.mappings = {{"cqg", "CME", "ES"}};
    catalog.products = {es};
    domain::metadata_dm::HalvoContract cu;
    cu.id = "SHFE\\cu\\2501";
    cu.mappings = {{"ctp", "SHFE", "cu", "2501", "cu2501"}};
    catalog.contracts = {cu};
    // A product the catalogue names without any mapping.
    domain::metadata_dm::HalvoProduct bare;
    bare.id = "EUREX\\FDAX";
    catalog.products.push_back(bare);
    return catalog;
}

TEST(ProviderEdits, ProductAndProviderAreCheckedInOrder) {
    const auto catalog = small_catalog();
    const std::vector<domain::config_dm::AdapterInstanceConfig> instances = {
        instance("cqg-1", "cqg"), instance("ctp-1", "ctp"), instance("tt-1", "tt"),
        instance("vkm-1", "vkm"), instance("shared", "tt"), instance("shared", "cqg")};
    const auto edit = [](std::string product, std::optional<std::string> provider) {
        return ProductMarketDataProviderEdit{std::move(product), std::nullopt, std::move(provider)};
    };
    struct Case {
        std::string name;
        std::vector<ProductMarketDataProviderEdit> edits;
        std::optional<std::string> refusal;  // none: valid
    };
    const std::vector<Case> cases = {
        {"an empty list clears nothing and is valid", {}, std::nullopt},
        {"a product mapping's adapter", {edit(R"(["halvo","CME","ES"])", "cqg-1")}, std::nullopt},
        {"a contract mapping's adapter", {edit(R"(["halvo","SHFE","cu"])", "ctp-1")}, std::nullopt},
        {"clearing never fails on the provider",
         {edit(R"(["halvo","EUREX","FDAX"])", std::nullopt)},
         std::nullopt},
        {"the first suitable instance of a shared id",
         {edit(R"(["halvo","CME","ES"])", "shared")},
         std::nullopt},
        {"a space after a comma",
         {edit(R"(["halvo", "CME","ES"])", "cqg-1")},
         "PC0001.invalidRequest"},
        {"an escaped letter",
         {edit(R"(["halvo","CM\u0045","ES"])", "cqg-1")},
         "PC0001.invalidRequest"},
        {"a native product key",
         {edit(R"(["adapter","cqg","CME","ES"])", "cqg-1")},
         "PC0001.invalidRequest"},
        {"a contract's key",
         {edit(R"(["halvo","CME\\ES\\202503"])", "cqg-1")},
         "PC0001.invalidRequest"},
        {"a product the catalogue does not know",
         {edit(R"(["halvo","CME","NQ"])", "cqg-1")},
         "PC0001.staleEdit"},
        {"a tt connection",
         {edit(R"(["halvo","CME","ES"])", "tt-1")},
         "PC0001.providerUnavailable"},
        {"an adapter type without a mapping",
         {edit(R"(["halvo","CME","ES"])", "vkm-1")},
         "PC0001.providerUnavailable"},
        {"a product with no mapping at all",
         {edit(R"(["halvo","EUREX","FDAX"])", "cqg-1")},
         "PC0001.providerUnavailable"},
        {"an unknown connection",
         {edit(R"(["halvo","CME","ES"])", "cqg-2")},
         "PC0001.providerUnavailable"},
        {"the first failure wins",
         {edit(R"(["halvo","CME","ES"])", "cqg-1"), edit(R"(["halvo","CME","NQ"])", "cqg-1"),
          edit(R"(["halvo", "CME","ES"])", "cqg-1")},
         "PC0001.staleEdit"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto checked = mds::validate_product_provider_edits(catalog, instances, c.edits);
        if (!c.refusal) {
            EXPECT_TRUE(checked) << checked.error().error_key.value_or("");
            continue;
        }
        ASSERT_FALSE(checked);
        EXPECT_EQ(checked.error().error_code, "PC0001");
        EXPECT_EQ(checked.error().error_key, c.refusal);
    }
}

TEST(ProviderEdits, AnAdapterTypeMustMatchTheMappingExactly) {
    // The configured type is compared as written with the catalogue's; its kind read in any case.
    auto catalog = small_catalog();
    const auto edit = ProductMarketDataProviderEdit{R"(["halvo","CME","ES"])", std::nullopt, "c"};
    const std::vector<ProductMarketDataProviderEdit> edits = {edit};
    const std::vector<domain::config_dm::AdapterInstanceConfig> capitals = {instance("c", "CQG")};
    EXPECT_FALSE(mds::validate_product_provider_edits(catalog, capitals, edits));
    catalog.products[0].mappings = {{"CQG", "CME", "ES"}};
    EXPECT_TRUE(mds::validate_product_provider_edits(catalog, capitals, edits));
}

}  // namespace
}  // namespace ozmira_halvo::test_support::coordinator_tests
