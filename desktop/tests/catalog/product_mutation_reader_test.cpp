// The catalogue mutation as the command reads its argument, and the checks of catalogue products,
// contracts and contract ids.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "domain/metadata_dm/halvo_contract_dm.hpp"
#include "domain/metadata_dm/halvo_product_dm.hpp"
#include "ozmira_shared/codec/api.hpp"

namespace {

namespace md = ozmira_halvo::domain::metadata_dm;
namespace codec = ozmira_shared::codec;

// The reason of a refusal ("" when the check passes).
std::string catalog_reason(const ozmira_shared::Result<void>& checked) {
    // A failure without a key comes back as "<no key>", so it can never be mistaken for the empty
    // string that means the check passed.
    return checked ? "" : checked.error().error_key.value_or("<no key>");
}

// In this raw string the two backslashes are JSON text, and parsing turns them into one, so the id
// read is X\Y. In the ordinary literals further down, C++ itself turns "X\\Y" into the same three
// characters.
const std::string kReaderProduct = R"({"id":"X\\Y","kind":"future","mappings":[]})";

// Every text is built by splicing the good product or formats text into a mutation, so a refusal
// comes from the one thing that differs around or inside it. A tagged array, with the kind first
// and its content second, is accepted as well as an object.
TEST(CatalogMutationReader, ReadsWholeMutationsAndRefusesAnythingElseAsAnInvalidRequest) {
    const std::string p = kReaderProduct;
    const std::string f = R"({"future":"yymm","forward":"ddmmyy"})";
    struct Case {
        std::string text;
        // Position of the alternative in the mutation variant: batch 0, set_display_formats 1,
        // create 2, update 3, delete 4. Reordering the variant's alternatives breaks these numbers
        // even when the reading itself still works.
        int variant;  // -1: refused
    };
    // The refusals cover a kind in the wrong case, of the wrong type or absent; a member too many
    // or too few; a format name in capitals; changes that are null or an object; a batch inside a
    // batch; one bad entry, which refuses the whole batch; a product without mappings; and a value
    // that is no tagged content at all.
    const std::vector<Case> cases = {
        {R"({"kind":"create","product":)" + p + "}", 2},
        {R"({"product":)" + p + R"(,"kind":"create"})", 2},
        {R"({"kind":"update","expected":)" + p + R"(,"product":)" + p + "}", 3},
        {R"({"expected":)" + p + R"(,"kind":"delete"})", 4},
        {R"({"kind":"set_display_formats","expected":)" + f + R"(,"formats":)" + f + "}", 1},
        {R"({"kind":"batch","changes":[]})", 0},
        {R"({"kind":"batch","changes":[{"product":)" + p +
             R"(,"kind":"create"},)"
             R"({"kind":"delete","expected":)" +
             p + "}]}",
         0},
        {R"(["create",)" + p + "]", 2},
        {R"({"kind":"Create","product":)" + p + "}", -1},
        {R"({"kind":1,"product":)" + p + "}", -1},
        {R"({"product":)" + p + "}", -1},
        {R"({"kind":"update","expected":)" + p + R"(,"product":)" + p + R"(,"note":1})", -1},
        {R"({"kind":"update","product":)" + p + "}", -1},
        {R"({"kind":"set_display_formats","formats":)" + f + "}", -1},
        {R"({"kind":"set_display_formats","expected":)" + f +
             R"(,"formats":{"future":"YYMM","forward":"ddmmyy"}})",
         -1},
        {R"({"kind":"batch","changes":null})", -1},
        {R"({"kind":"batch","changes":{}})", -1},
        {R"({"kind":"batch","changes":[{"kind":"batch","changes":[]}]})", -1},
        {R"({"kind":"batch","changes":[{"kind":"create","product":)" + p + R"(},7]})", -1},
        {R"({"kind":"create","product":{"id":"X\\Y","kind":"future"}})", -1},
        {R"({"kind":"create","product":null})", -1},
        {R"("create")", -1},
        {"null", -1},
        {"[]", -1},
    };
    for (const auto& c : cases) {
        // Every text here is valid JSON, the refused ones too. Asserting the parse first keeps a
        // typing slip in the table from passing as a refusal by the mutation reader.
        auto value = codec::parse_value(c.text);
        ASSERT_TRUE(value) << c.text;
        auto read = md::deserialize_halvo_product_mutation(*value);
        if (c.variant < 0) {
            ASSERT_FALSE(read) << c.text;
            EXPECT_EQ(read.error().error_code, "PC0001");
            // All refusals share one code and one key and list no fields, so the sender is not
            // told which member was at fault.
            EXPECT_EQ(read.error().error_key, "PC0001.invalidRequest") << c.text;
            EXPECT_TRUE(read.error().error_fields.empty());
        } else {
            ASSERT_TRUE(read) << c.text;
            EXPECT_EQ(static_cast<int>(read->index()), c.variant) << c.text;
        }
    }
    // "kind" first or last reads the same, and a batch keeps the sender's order.
    auto first = md::deserialize_halvo_product_mutation(
        *codec::parse_value(R"({"kind":"create","product":)" + p + "}"));
    // The same product with the kind placed last: the reader has to have the whole object before
    // it can choose the alternative.
    auto last = md::deserialize_halvo_product_mutation(
        *codec::parse_value(R"({"product":)" + p + R"(,"kind":"create"})"));
    ASSERT_TRUE(first && last);
    // Compares the mutations by value, which is stronger than the index check above: the product
    // inside has to match too.
    EXPECT_EQ(*first, *last);
}

TEST(CatalogMutationReader, TheCatalogueErrorCarriesItsCodeMessageAndKeyOnly) {
    const auto error = md::product_catalog_error("staleEdit");
    // Comparing the whole text fixes the member order as well, and that errorAction is written as
    // null and errorFields as an empty array instead of being left out. The short reason
    // "staleEdit" gets the code in front and becomes "PC0001.staleEdit".
    EXPECT_EQ(*codec::write_text(error),
              R"({"errorCode":"PC0001","errorMsg":"Halvo contract catalog operation failed",)"
              R"("errorAction":null,"errorKey":"PC0001.staleEdit","errorFields":[]})");
}

// The kind is the same for every product built here, so the cases differ only in id and mappings.
md::HalvoProduct checked_product(std::string id, std::vector<md::ProductSourceMapping> m = {}) {
    return {std::move(id), md::HalvoProductKind::future, std::move(m)};
}

// Two rows fix the order of the rules. Id "X" with the adapter type "CQG" breaks two rules and
// reports the id. Two "ctp" mappings, the second with product "q ", report invalidMapping and not
// duplicateAdapter, so the mappings are checked one by one before they are compared.
TEST(CatalogChecks, ProductsPassOnlyCleanIdsAndMappingsFirstFailingRuleWinning) {
    // An id is two non-empty parts around one backslash, without white space, control characters
    // or a slash. The \x escapes spell UTF-8: c2 a0 is the no-break space, for example, and is
    // refused like a plain one, while the accented capital c3 89 passes. A hex escape swallows any
    // hex digits after it, so a letter from A to F must not directly follow one in the same
    // literal.
    const std::vector<std::pair<md::HalvoProduct, std::string>> cases = {
        {checked_product("X\\Y"), ""},
        {checked_product("X\\Y", {{"cqg_2", "X", "Y Z/1"}}), ""},
        {checked_product("X"), "PC0001.invalidProductId"},
        {checked_product("X\\Y\\2025H"), "PC0001.invalidProductId"},
        {checked_product("\\Y"), "PC0001.invalidProductId"},
        {checked_product("X\\"), "PC0001.invalidProductId"},
        {checked_product("X \\Y"), "PC0001.invalidProductId"},
        {checked_product("X\\Y/Z"), "PC0001.invalidProductId"},
        {checked_product("X\\Y\tZ"), "PC0001.invalidProductId"},
        {checked_product("X\\Y\xc2\xa0Z"), "PC0001.invalidProductId"},
        {checked_product("X\\Y\xe3\x80\x80"), "PC0001.invalidProductId"},
        {checked_product("X\\Y\xc2\x85"), "PC0001.invalidProductId"},
        {checked_product("X\\Y\xc2\x9f"), "PC0001.invalidProductId"},
        {checked_product("X\\Y\x7f"), "PC0001.invalidProductId"},
        {checked_product("X\\\xc3\x89"), ""},
        {checked_product("X\\Y\xe2\x80\x8b"), ""},  // zero-width space is not white space
        {checked_product("X", {{"CQG", "X", "Y"}}), "PC0001.invalidProductId"},
        {checked_product("X\\Y", {{"", "X", "Y"}}), "PC0001.invalidMapping"},
        {checked_product("X\\Y", {{"CQG", "X", "Y"}}), "PC0001.invalidMapping"},
        {checked_product("X\\Y", {{"c-q-g", "X", "Y"}}), "PC0001.invalidMapping"},
        {checked_product("X\\Y", {{"cqg", "", "Y"}}), "PC0001.invalidMapping"},
        {checked_product("X\\Y", {{"cqg", "X", " Y"}}), "PC0001.invalidMapping"},
        {checked_product("X\\Y", {{"cqg", "X", "Y "}}), "PC0001.invalidMapping"},
        {checked_product("X\\Y", {{"cqg", "X", "Y\xe2\x80\xa8"}}), "PC0001.invalidMapping"},
        {checked_product("X\\Y", {{"cqg", "X\x01", "Y"}}), "PC0001.invalidMapping"},
        {checked_product("X\\Y", {{"ctp", "A", "P"}, {"ctp", "B", "Q"}}),
         "PC0001.duplicateAdapter"},
        {checked_product("X\\Y", {{"ctp", "A", "P"}, {"ctp", "B", "q "}}), "PC0001.invalidMapping"},
    };
    for (const auto& [product, reason] : cases)
        EXPECT_EQ(catalog_reason(md::validate_halvo_product(product)), reason) << product.id;

    // One source shared by the lists below. The same "A" and "P" under "ctp" is a different
    // source, so the adapter type is part of what must be unique.
    const md::ProductSourceMapping ap{"cqg", "A", "P"};
    // An empty list passes. Two products with one id and one source report duplicateId, so ids are
    // compared before sources. In the last list the second and third products share a source, yet
    // the answer is the third one's bad id: a product's own faults come before a conflict between
    // products.
    const std::vector<std::pair<std::vector<md::HalvoProduct>, std::string>> lists = {
        {{}, ""},
        {{checked_product("X\\Y", {ap}), checked_product("X\\Z", {{"ctp", "A", "P"}})}, ""},
        {{checked_product("X\\Y", {ap}), checked_product("X\\Z", {ap})}, "PC0001.sourceConflict"},
        {{checked_product("X\\Y", {ap}), checked_product("X\\Y", {ap})}, "PC0001.duplicateId"},
        {{checked_product("X\\Y"), checked_product("X\\Z", {ap}), checked_product("X", {ap})},
         "PC0001.invalidProductId"},
    };
    for (const auto& [products, reason] : lists)
        EXPECT_EQ(catalog_reason(md::validate_halvo_products(products)), reason) << reason;
}

// The second and third members are fixed, so two mappings of one type made with the defaults name
// the same source. A case that needs distinct sources must pass another native name.
md::ContractSourceMapping checked_mapping(std::string type, std::string term = "202503",
                                          std::string native = "N") {
    return {std::move(type), "A", "P", std::move(term), std::move(native)};
}

TEST(CatalogChecks, ContractsPassOnlySixDigitMonthIdsAndCleanMappingsEachSourceOnce) {
    // The last part is a four-digit year and a two-digit month. "000103" is year 1, month 3 and
    // passes; "000003" fails for year 0, "202513" and "202500" for the month, "20253" for its
    // length. The non-ASCII row has four digits and one two-byte character, six bytes in all, so
    // counting bytes alone would let it through.
    const std::vector<std::pair<std::string, std::string>> ids = {
        {"X\\Y\\202503", ""},
        {"X\\Y\\000103", ""},
        {"X\\Y\\2025H", "PC0001.invalidId"},
        {"X\\Y\\000003", "PC0001.invalidId"},
        {"X\\Y\\202513", "PC0001.invalidId"},
        {"X\\Y\\202500", "PC0001.invalidId"},
        {"X\\Y\\20253", "PC0001.invalidId"},
        {"X\\Y\\202503\\X", "PC0001.invalidId"},
        {"X\\Y", "PC0001.invalidId"},
        {"\\Y\\202503", "PC0001.invalidId"},
        {"X\\ Y\\202503", "PC0001.invalidId"},
        {"X\\Y/\\202503", "PC0001.invalidId"},
        {"X\\Y\\2025\xd9\xa3", "PC0001.invalidId"},  // a non-ASCII digit
    };
    for (const auto& [id, reason] : ids)
        EXPECT_EQ(catalog_reason(md::validate_halvo_contract_id(id)), reason) << id;

    // The id is judged first: "2025H" with the type "CQG" reports invalidId. Within one contract
    // the adapter type alone makes a duplicate, since the second "cqg" mapping differs in both
    // term and native name and is still refused.
    const std::vector<std::pair<md::HalvoContract, std::string>> contracts = {
        {{"X\\Y\\202503", {}}, ""},
        {{"X\\Y\\202503", {checked_mapping("cqg"), checked_mapping("ctp")}}, ""},
        {{"X\\Y\\2025H", {checked_mapping("CQG")}}, "PC0001.invalidId"},
        {{"X\\Y\\202503", {checked_mapping("cqg", " 202503")}}, "PC0001.invalidMapping"},
        {{"X\\Y\\202503", {checked_mapping("cqg", "202503", "")}}, "PC0001.invalidMapping"},
        {{"X\\Y\\202503", {checked_mapping("cqg"), checked_mapping("cqg", "2503", "M")}},
         "PC0001.duplicateAdapter"},
    };
    for (const auto& [contract, reason] : contracts)
        EXPECT_EQ(catalog_reason(md::validate_halvo_contract(contract)), reason) << contract.id;

    // Across contracts the native name counts and the term does not. 202503 with "N" and 202504
    // with "M" pass together, but giving both "N" is a conflict although their terms differ. The
    // last list breaks both rules and reports the repeated id, as the product lists do.
    const std::vector<std::pair<std::vector<md::HalvoContract>, std::string>> lists = {
        {{{"X\\Y\\202503", {checked_mapping("cqg")}},
          {"X\\Y\\202504", {checked_mapping("cqg", "202504", "M")}}},
         ""},
        {{{"X\\Y\\202503", {checked_mapping("cqg")}},
          {"X\\Y\\202504", {checked_mapping("cqg", "202504")}}},
         "PC0001.sourceConflict"},  // the same key under another term
        {{{"X\\Y\\202503", {checked_mapping("cqg")}}, {"X\\Y\\202503", {checked_mapping("cqg")}}},
         "PC0001.duplicateId"},
    };
    for (const auto& [list, reason] : lists)
        EXPECT_EQ(catalog_reason(md::validate_halvo_contracts(list)), reason) << reason;
}

}  // namespace
