// The own catalogue's identity records as read and written, and the discovered sources resolved
// to stored catalogue contracts.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "domain/metadata_dm/catalog_files_dm.hpp"
#include "domain/metadata_dm/halvo_contract_dm.hpp"
#include "domain/metadata_dm/halvo_product_dm.hpp"
#include "ozmira_shared/codec/api.hpp"

namespace {

namespace md = ozmira_halvo::domain::metadata_dm;
namespace codec = ozmira_shared::codec;

// "" when `text` reads as T, else the read's error text.
template <class T>
std::string identity_read_outcome(std::string_view text) {
    auto read = codec::read_text<T>(text);
    if (!read) return read.error().text();
    return "";
}

struct IdentityReadCase {
    const char* record;
    std::function<std::string(std::string_view)> read;
    std::string text;
    std::string error;  // empty: reads; else a part of the error's text
};

TEST(CatalogIdentityRecords, ReadersAcceptBothFormsAndRefuseEverythingElseNamingTheForm) {
    const auto product = identity_read_outcome<md::HalvoProduct>;
    const auto product_mapping = identity_read_outcome<md::ProductSourceMapping>;
    const auto contract = identity_read_outcome<md::HalvoContract>;
    const auto contract_mapping = identity_read_outcome<md::ContractSourceMapping>;
    const auto row = identity_read_outcome<md::ContractSourceRecord>;
    const auto products = identity_read_outcome<std::vector<md::HalvoProduct>>;
    const std::vector<IdentityReadCase> cases = {
        {"product in field order", product, R"({"id":"X\\Y","kind":"future","mappings":[]})", ""},
        {"product keys reordered", product, R"({"mappings":[],"kind":"forward","id":"X\\Y"})", ""},
        {"product array", product, R"(["X\\Y","future",[["cqg","X","Y"]]])", ""},
        {"product array of 2", product, R"(["X\\Y","future"])",
         "struct HalvoProduct with 3 elements"},
        {"product of unknown kind", product, R"({"id":"X","kind":"Future","mappings":[]})",
         "unknown variant `Future`"},
        {"product missing mappings", product, R"({"id":"X","kind":"future"})",
         "missing field `mappings`"},
        {"product foreign key", product, R"({"id":"X","kind":"future","mappings":[],"x":1})",
         "unknown field `x`"},
        {"product key twice", product, R"({"id":"X","id":"X","kind":"future","mappings":[]})",
         "duplicate field `id`"},
        {"product null mappings", product, R"({"id":"X","kind":"future","mappings":null})",
         "invalid type: null"},
        {"product as string", product, R"("X\\Y")", "expected struct HalvoProduct"},
        {"product with a bad mapping", product,
         R"({"id":"X","kind":"future","mappings":[["cqg","X"]]})",
         "struct ProductSourceMapping with 3 elements"},
        {"products", products, R"([["X\\Y","future",[]],["X\\Z","forward",[]]])", ""},
        {"products with one bad element", products,
         R"([["X\\Y","future",[]],["X\\Z","Forward",[]]])", "unknown variant `Forward`"},
        {"product mapping array of 3", product_mapping, R"(["cqg","X","Y"])", ""},
        {"product mapping keeps CQG and a blank", product_mapping, R"(["CQG","X ","Y"])", ""},
        {"product mapping array of 2", product_mapping, R"(["cqg","X"])",
         "struct ProductSourceMapping with 3 elements"},
        {"product mapping array of 4", product_mapping, R"(["cqg","X","Y","Z"])",
         "trailing characters"},
        {"product mapping with a term", product_mapping,
         R"({"adapter_type":"cqg","adapter_exchange_name":"X","product_name":"Y","term":"T"})",
         "unknown field `term`"},
        {"product mapping of a number", product_mapping, "[1,\"X\",\"Y\"]", "expected a string"},
        {"contract object", contract, R"({"mappings":[],"id":"X\\Y\\202503"})", ""},
        {"contract array of 3", contract, R"(["X\\Y\\202503",[],[]])", "trailing characters"},
        {"contract as number", contract, "7", "expected struct HalvoContract"},
        {"contract mapping array of 5", contract_mapping, R"(["cqg","X","Y","202503","N"])", ""},
        {"contract mapping array of 4", contract_mapping, R"(["cqg","X","Y","202503"])",
         "struct ContractSourceMapping with 5 elements"},
        {"contract mapping with an instance", contract_mapping,
         R"({"adapter_type":"cqg","adapter_instance_id":"c1","adapter_exchange_name":"X",)"
         R"("product_name":"Y","term":"T","native_code":"N"})",
         "unknown field `adapter_instance_id`"},
        {"contract mapping null term", contract_mapping,
         R"({"adapter_type":"cqg","adapter_exchange_name":"X","product_name":"Y",)"
         R"("term":null,"native_code":"N"})",
         "invalid type: null"},
        {"source row with a seventh key", row,
         R"({"adapter_type":"cqg","adapter_instance_id":"c1","adapter_exchange_name":"X",)"
         R"("product_name":"Y","term":"T","native_code":"N","seen":{"a":[1]}})",
         ""},
        {"source row array of 6", row, R"(["cqg","c1","X","Y","T","N"])", ""},
        {"source row array of 5", row, R"(["cqg","c1","X","Y","T"])",
         "struct ContractSourceRecord with 6 elements"},
        {"source row array of 7", row, R"(["cqg","c1","X","Y","T","N","M"])", "trailing"},
        {"source row missing native code", row,
         R"({"adapter_type":"cqg","adapter_instance_id":"c1","adapter_exchange_name":"X",)"
         R"("product_name":"Y","term":"T"})",
         "missing field `native_code`"},
        {"source row key twice", row,
         R"({"adapter_type":"cqg","adapter_type":"cqg","adapter_instance_id":"c1",)"
         R"("adapter_exchange_name":"X","product_name":"Y","term":"T","native_code":"N"})",
         "duplicate field `adapter_type`"},
        {"source row as null", row, "null", "expected struct ContractSourceRecord"},
    };
    for (const auto& c : cases) {
        const auto outcome = c.read(c.text);
        if (c.error.empty())
            EXPECT_EQ(outcome, "") << c.record;
        else
            EXPECT_NE(outcome.find(c.error), std::string::npos)
                << c.record << ": " << outcome << " lacks " << c.error;
    }
}

TEST(CatalogIdentityRecords, ValuesStayAsReadAndAnEmptyMappingListStaysEmpty) {
    auto product = codec::read_text<md::HalvoProduct>(R"(["X\\Y","future",[["CQG","X ","Y"]]])");
    ASSERT_TRUE(product);
    ASSERT_EQ(product->mappings.size(), 1U);
    EXPECT_EQ(product->mappings[0].adapter_type, "CQG");
    EXPECT_EQ(product->mappings[0].adapter_exchange_name, "X ");
    auto empty = codec::read_text<md::HalvoContract>(R"({"id":"X\\Y\\202503","mappings":[]})");
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->mappings.empty());
    EXPECT_EQ(*codec::write_text(*empty), R"({"id":"X\\Y\\202503","mappings":[]})");
}

TEST(CatalogIdentityRecords, ProductsDifferingOnlyInMappingOrderAreUnequal) {
    const md::ProductSourceMapping a{"cqg", "X", "Y"};
    const md::ProductSourceMapping b{"ctp", "X", "y"};
    EXPECT_EQ((md::HalvoProduct{"X\\Y", md::HalvoProductKind::future, {a, b}}),
              (md::HalvoProduct{"X\\Y", md::HalvoProductKind::future, {a, b}}));
    EXPECT_NE((md::HalvoProduct{"X\\Y", md::HalvoProductKind::future, {a, b}}),
              (md::HalvoProduct{"X\\Y", md::HalvoProductKind::future, {b, a}}));
}

TEST(CatalogIdentityRecords, ACatalogueWritesCompactAndIndentedTextsInFieldOrder) {
    md::HalvoContractsFile file;
    file.products = {{"X\\Y", md::HalvoProductKind::forward, {{"cqg", "X", "Y"}}}};
    file.contracts = {{"X\\Y\\202503", {{"ctp", "X", "y", "2503", "y2503"}}}};
    file.display_formats = {md::ContractDisplayFormat::mmyy, md::ContractDisplayFormat::yymmdd};
    EXPECT_EQ(*codec::write_text(file.products[0]),
              R"({"id":"X\\Y","kind":"forward","mappings":[{"adapter_type":"cqg",)"
              R"("adapter_exchange_name":"X","product_name":"Y"}]})");
    EXPECT_EQ(*codec::write_text(file.contracts[0]),
              R"({"id":"X\\Y\\202503","mappings":[{"adapter_type":"ctp",)"
              R"("adapter_exchange_name":"X","product_name":"y","term":"2503",)"
              R"("native_code":"y2503"}]})");
    EXPECT_EQ(*codec::write_pretty(file), R"({
  "contracts": [
    {
      "id": "X\\Y\\202503",
      "mappings": [
        {
          "adapter_type": "ctp",
          "adapter_exchange_name": "X",
          "product_name": "y",
          "term": "2503",
          "native_code": "y2503"
        }
      ]
    }
  ],
  "products": [
    {
      "id": "X\\Y",
      "kind": "forward",
      "mappings": [
        {
          "adapter_type": "cqg",
          "adapter_exchange_name": "X",
          "product_name": "Y"
        }
      ]
    }
  ],
  "display_formats": {
    "future": "mmyy",
    "forward": "yymmdd"
  },
  "retired_contracts": []
})");
    auto back = codec::read_text<md::HalvoContractsFile>(*codec::write_pretty(file));
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, file);
}

md::ContractSourceRecord catalog_row(std::string instance, std::string term, std::string native,
                                     std::string type = "cqg") {
    return {std::move(type), std::move(instance), "X", "Y", std::move(term), std::move(native)};
}

TEST(CatalogIdentityRecords, SourcesResolveOncePerMappingByKeyIgnoringTheTerm) {
    const std::vector<md::ContractSourceRecord> rows = {
        catalog_row("c2", "202503", "N1"),  // the same contract through two instances
        catalog_row("c1", "202503", "N1"),
        catalog_row("c1", "2025H", "N1"),  // the same key spelt with another term
        catalog_row("c1", "202504", "N2"),
        catalog_row("c1", "202506", "N3", "ctp"),
    };
    const std::vector<md::HalvoContract> stored = {
        {"X\\Y\\202503", {{"cqg", "X", "Y", "2503", "N1"}}},
        {"X\\Y\\202506", {{"ctp", "X", "Y", "202506", "N3"}}},
    };
    const auto resolved = md::resolve_contract_sources(rows, stored);
    std::vector<std::string> texts;
    for (const auto& r : resolved) texts.push_back(*codec::write_text(r));
    const std::string mapping = R"({"source":{"adapter_type":"cqg","adapter_exchange_name":"X",)"
                                R"("product_name":"Y",)";
    EXPECT_EQ(texts, (std::vector<std::string>{
                         mapping + R"("term":"202503","native_code":"N1"},)"
                                   R"("halvo_contract_id":"X\\Y\\202503"})",
                         mapping + R"("term":"202504","native_code":"N2"},)"
                                   R"("halvo_contract_id":null})",
                         mapping + R"("term":"2025H","native_code":"N1"},)"
                                   R"("halvo_contract_id":"X\\Y\\202503"})",
                         R"({"source":{"adapter_type":"ctp","adapter_exchange_name":"X",)"
                         R"("product_name":"Y","term":"202506","native_code":"N3"},)"
                         R"("halvo_contract_id":"X\\Y\\202506"})",
                     }));
    EXPECT_TRUE(md::resolve_contract_sources({}, stored).empty());
}

// Rows in any order (one ascending run per instance as the file holds them, runs of one, an odd
// number of runs) resolve to the same ascending sources, each once.
TEST(CatalogIdentityRecords, SourcesResolveTheSameWhateverTheRowOrder) {
    std::vector<md::ContractSourceRecord> rows;
    for (int i = 0; i < 61; ++i)
        rows.push_back(catalog_row("c" + std::to_string(i % 3), "2025" + std::to_string(10 + i % 7),
                                   "N" + std::to_string(i % 23), i % 5 == 0 ? "ctp" : "cqg"));
    auto ascending = rows;
    std::sort(ascending.begin(), ascending.end());
    auto descending = ascending;
    std::reverse(descending.begin(), descending.end());
    auto interleaved = rows;
    for (std::size_t i = 0; i + 7 < interleaved.size(); i += 7)
        std::swap(interleaved[i], interleaved[i + 7]);

    const auto expected = md::resolve_contract_sources(ascending, {});
    ASSERT_FALSE(expected.empty());
    for (std::size_t i = 1; i < expected.size(); ++i)
        EXPECT_LT(expected[i - 1].source, expected[i].source);
    for (const auto* order : {&rows, &descending, &interleaved})
        EXPECT_EQ(md::resolve_contract_sources(*order, {}), expected);
}

}  // namespace
