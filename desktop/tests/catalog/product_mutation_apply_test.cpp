// A catalogue mutation applied to a real catalogue file: every refusal names the first failing
// check and leaves the file's bytes as they were; an accepted one stores the catalogue it returns.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "domain/metadata_dm/catalog_files_dm.hpp"
#include "infra/persistence/halvo_catalog_files.hpp"
#include "infra/persistence/persistence.hpp"
#include "ozmira_shared/codec/api.hpp"
#include "ozmira_shared/testing/nats_test_server.hpp"

namespace {

namespace md = ozmira_halvo::domain::metadata_dm;
namespace persistence = ozmira_halvo::infra::persistence;
namespace fs = std::filesystem;
using md::HalvoProductKind;

std::string apply_file_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return "<no file>";
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

md::ProductSourceMapping apply_source(std::string type, std::string product) {
    return {std::move(type), "X", std::move(product)};
}

md::HalvoProduct apply_product(std::string id, std::vector<md::ProductSourceMapping> mappings,
                               HalvoProductKind kind = HalvoProductKind::future) {
    return {std::move(id), kind, std::move(mappings)};
}

md::ContractSourceRecord apply_row(std::string type, std::string product) {
    return {std::move(type), "c1", "X", std::move(product), "202503", "N"};
}

md::HalvoContract apply_contract(std::string id, std::string type, std::string product) {
    std::string native = "N" + id;
    return {std::move(id),
            {{std::move(type), "X", std::move(product), "202503", std::move(native)}}};
}

// The stored catalogue: A maps cqg/A and ctp/a (and vkm/gone, which no adapter reports any
// more), B maps cqg/B; the contracts come from the older hand-mapped form.
md::HalvoContractsFile apply_stored_catalog() {
    md::HalvoContractsFile file;
    file.products = {
        apply_product("X\\A", {apply_source("cqg", "A"), apply_source("ctp", "a"),
                               apply_source("vkm", "gone")}),
        apply_product("X\\B", {apply_source("cqg", "B")}),
    };
    file.contracts = {
        apply_contract("X\\Z\\202503", "cqg", "Z"),
        apply_contract("X\\A\\202503", "cqg", "other"),  // retired by its id
        apply_contract("X\\Q\\202503", "ctp", "a"),      // retired by its mapping
        apply_contract("X\\B\\202503", "cqg", "B"),
    };
    file.retired_contracts = {apply_contract("X\\R\\202501", "cqg", "R")};
    return file;
}

const std::vector<md::ContractSourceRecord> kApplyRows = {
    apply_row("cqg", "A"), apply_row("cqg", "B"), apply_row("cqg", "C"),
    apply_row("ctp", "a"), apply_row("cqg", "A"),
};

md::HalvoProductMutation apply_batch(std::vector<md::HalvoProductEdit> edits) {
    return md::HalvoProductBatch{std::move(edits)};
}

class CatalogApply : public ::testing::Test {
protected:
    ozmira_shared::testing::TempFolder dir;
    fs::path path = dir.path() / "user" / "halvo_contracts.json";

    void store(const md::HalvoContractsFile& file) {
        ASSERT_TRUE(persistence::save_json_atomic(path, file));
    }

    // The refusal's key ("" when stored); a refusal must leave the file's bytes as they were, and
    // an accepted mutation must have stored exactly what it returns.
    std::string apply(md::HalvoProductMutation mutation,
                      const std::vector<md::ContractSourceRecord>& rows = kApplyRows) {
        const std::string before = apply_file_bytes(path);
        auto applied = persistence::apply_product_mutation(path, rows, std::move(mutation));
        if (!applied) {
            EXPECT_EQ(apply_file_bytes(path), before);
            return applied.error().error_key.value_or(applied.error().error_code);
        }
        result = *applied;
        auto stored = persistence::load_catalog_file_checked(path);
        EXPECT_TRUE(stored && *stored && **stored == *applied);
        return "";
    }

    md::HalvoContractsFile result;
};

TEST_F(CatalogApply, BatchesHoldOneTo2000Edits) {
    store(apply_stored_catalog());
    EXPECT_EQ(apply(apply_batch({})), "PC0001.batchLimit");
    std::vector<md::HalvoProductEdit> edits;
    for (int i = 0; i < 2001; ++i)
        edits.emplace_back(md::HalvoProductCreate{apply_product("N\\" + std::to_string(i), {})});
    EXPECT_EQ(apply(apply_batch(edits)), "PC0001.batchLimit");
    edits.pop_back();
    EXPECT_EQ(apply(apply_batch(edits)), "");
    EXPECT_EQ(result.products.size(), 2002U);
    EXPECT_EQ(apply(apply_batch({md::HalvoProductCreate{apply_product("M\\1", {})}})), "");
}

TEST_F(CatalogApply, EachEditIsCheckedInOrderAndTheFirstFailingCheckWins) {
    const auto stored = apply_stored_catalog();
    const auto& a = stored.products[0];
    const auto& b = stored.products[1];
    auto a_without_cqg =
        apply_product("X\\A", {apply_source("ctp", "a"), apply_source("vkm", "gone")});
    auto b_with_cqg_a = apply_product("X\\B", {apply_source("cqg", "B"), apply_source("cqg", "A")});
    b_with_cqg_a.mappings.erase(b_with_cqg_a.mappings.begin());
    auto a_reordered = a;
    std::swap(a_reordered.mappings[0], a_reordered.mappings[1]);
    auto a_forward = a;
    a_forward.kind = HalvoProductKind::forward;
    auto a_stale = a;
    a_stale.mappings.pop_back();
    auto a_adds_unknown = a;
    a_adds_unknown.mappings.push_back(apply_source("tt", "new"));
    auto a_keeps_gone = a;
    a_keeps_gone.mappings.erase(a_keeps_gone.mappings.begin());
    const std::vector<std::pair<md::HalvoProductMutation, std::string>> cases = {
        {apply_batch({md::HalvoProductUpdate{a, a}, md::HalvoProductDelete{a}}),
         "PC0001.invalidRequest"},
        {md::HalvoProductUpdate{a_stale, apply_product("X\\Other", {})}, "PC0001.invalidProductId"},
        {md::HalvoProductUpdate{a_reordered, a}, "PC0001.staleEdit"},
        {md::HalvoProductUpdate{apply_product("X\\None", {}), apply_product("X\\None", {})},
         "PC0001.staleEdit"},
        {md::HalvoProductUpdate{a, a_forward}, "PC0001.invalidRequest"},
        {md::HalvoProductUpdate{a, a_adds_unknown}, "PC0001.unknownSource"},
        {md::HalvoProductUpdate{a, a_keeps_gone}, ""},
        {md::HalvoProductCreate{apply_product("X", {apply_source("tt", "new")})},
         "PC0001.invalidProductId"},
        {md::HalvoProductCreate{apply_product("X\\A", {apply_source("CQG", "C")})},
         "PC0001.invalidMapping"},
        {md::HalvoProductCreate{apply_product("X\\A", {apply_source("tt", "new")})},
         "PC0001.unknownSource"},
        {md::HalvoProductCreate{apply_product("X\\A", {apply_source("cqg", "C")})},
         "PC0001.duplicateId"},
        {md::HalvoProductCreate{apply_product("X\\C", {apply_source("cqg", "B")})},
         "PC0001.sourceConflict"},
        {md::HalvoProductDelete{a_stale}, "PC0001.staleEdit"},
        {md::HalvoProductDelete{apply_product("X\\None", {})}, "PC0001.staleEdit"},
        {apply_batch(
             {md::HalvoProductUpdate{a, a_without_cqg},
              md::HalvoProductUpdate{
                  b, apply_product("X\\B", {apply_source("cqg", "B"), apply_source("cqg", "A")})}}),
         "PC0001.duplicateAdapter"},
        // A source moves from A to B in either order; added to B alone it is mapped twice.
        {apply_batch(
             {md::HalvoProductUpdate{a, a_without_cqg}, md::HalvoProductUpdate{b, b_with_cqg_a}}),
         ""},
        {apply_batch(
             {md::HalvoProductUpdate{b, b_with_cqg_a}, md::HalvoProductUpdate{a, a_without_cqg}}),
         ""},
        {md::HalvoProductUpdate{b, b_with_cqg_a}, "PC0001.sourceConflict"},
        {md::HalvoProductDelete{a}, ""},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        store(stored);
        EXPECT_EQ(apply(cases[i].first), cases[i].second) << "case " << i;
    }
}

TEST_F(CatalogApply, UpdatedProductsRetireTheStoredContractsTheyCoverInStoredOrder) {
    const auto stored = apply_stored_catalog();
    store(stored);
    auto a = stored.products[0];
    auto replaced = a;
    replaced.mappings.pop_back();
    ASSERT_EQ(apply(md::HalvoProductUpdate{a, replaced}), "");
    std::vector<std::string> kept;
    std::vector<std::string> retired;
    for (const auto& c : result.contracts) kept.push_back(c.id);
    for (const auto& c : result.retired_contracts) retired.push_back(c.id);
    EXPECT_EQ(kept, (std::vector<std::string>{"X\\Z\\202503", "X\\B\\202503"}));
    EXPECT_EQ(retired, (std::vector<std::string>{"X\\R\\202501", "X\\A\\202503", "X\\Q\\202503"}));
    // A delete retires nothing; the products are stored ascending by id.
    ASSERT_EQ(apply(apply_batch({md::HalvoProductCreate{apply_product("X\\0", {})},
                                 md::HalvoProductDelete{stored.products[1]}})),
              "");
    EXPECT_EQ(result.contracts.size(), 2U);
    ASSERT_EQ(result.products.size(), 2U);
    EXPECT_EQ(result.products[0].id, "X\\0");
    EXPECT_EQ(result.products[1], replaced);
}

TEST_F(CatalogApply, DisplayFormatsChangeOnlyFromTheStoredPairToAValidOne) {
    using F = md::ContractDisplayFormat;
    store(apply_stored_catalog());
    const md::ContractDisplayFormats stored_pair;
    EXPECT_EQ(apply(md::HalvoSetDisplayFormats{{F::mmyy, F::ddmmyy}, {F::mmyy, F::ddmmyy}}),
              "PC0001.staleEdit");
    EXPECT_EQ(apply(md::HalvoSetDisplayFormats{stored_pair, {F::ddmmyy, F::yymmdd}}),
              "PC0001.invalidDisplayFormat");
    EXPECT_EQ(apply(md::HalvoSetDisplayFormats{stored_pair, stored_pair}), "");
    EXPECT_EQ(apply(md::HalvoSetDisplayFormats{stored_pair, {F::mmyy, F::ddmmyy}}), "");
    EXPECT_EQ(result.display_formats, (md::ContractDisplayFormats{F::mmyy, F::ddmmyy}));
    EXPECT_EQ(result.contracts, apply_stored_catalog().contracts);
}

TEST_F(CatalogApply, WithoutAFileOrRowsTheCatalogueStartsEmpty) {
    EXPECT_EQ(apply(md::HalvoProductDelete{apply_product("X\\A", {})}), "PC0001.staleEdit");
    EXPECT_EQ(apply(md::HalvoProductCreate{apply_product("X\\A", {apply_source("cqg", "A")})}, {}),
              "PC0001.unknownSource");
    EXPECT_FALSE(fs::exists(path));
    EXPECT_EQ(apply(md::HalvoProductCreate{apply_product("X\\A", {})}, {}), "");
    EXPECT_EQ(apply_file_bytes(path), R"({
  "contracts": [],
  "products": [
    {
      "id": "X\\A",
      "kind": "future",
      "mappings": []
    }
  ],
  "display_formats": {
    "future": "yymm",
    "forward": "ddmmyy"
  },
  "retired_contracts": []
})");
}

TEST_F(CatalogApply, AStoredCatalogueBreakingACheckRefusesEveryMutationAndStaysAsItIs) {
    auto broken = apply_stored_catalog();
    broken.contracts.push_back(apply_contract("X\\B\\2025H", "cqg", "B2"));
    broken.retired_contracts.push_back(apply_contract("bad id", "CQG", " x"));
    store(broken);
    EXPECT_EQ(apply(md::HalvoProductCreate{apply_product("X\\C", {})}), "PC0001.invalidId");
    auto loaded = persistence::load_catalog_file_checked(path);
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error().error_key, "PC0001.invalidId");

    // Contracts are checked before products, products before the display formats; a retired
    // contract is never checked.
    auto formats = apply_stored_catalog();
    formats.display_formats = {md::ContractDisplayFormat::ddmmyy,
                               md::ContractDisplayFormat::yymmdd};
    formats.retired_contracts.push_back(apply_contract("bad id", "CQG", " x"));
    store(formats);
    EXPECT_EQ(persistence::load_catalog_file_checked(path).error().error_key,
              "PC0001.invalidDisplayFormat");
    formats.products.push_back(apply_product("X\\B", {}));
    store(formats);
    EXPECT_EQ(persistence::load_catalog_file_checked(path).error().error_key, "PC0001.duplicateId");
    EXPECT_EQ(persistence::save_catalog_file_checked(path, broken).error().error_key,
              "PC0001.invalidId");
    auto clean = apply_stored_catalog();
    clean.retired_contracts.push_back(apply_contract("bad id", "CQG", " x"));
    store(clean);
    EXPECT_TRUE(persistence::load_catalog_file_checked(path));
}

}  // namespace
