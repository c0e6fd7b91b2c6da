// The catalogue view: how it is written, and how the two catalogue files of a real user folder
// become it (with or without a pending mutation); a failed load changes no file.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "domain/metadata_dm/catalog_files_dm.hpp"
#include "dtos/metadata_dtos/halvo_contract_dto.hpp"
#include "infra/persistence/halvo_catalog_files.hpp"
#include "infra/persistence/persistence.hpp"
#include "ozmira_shared/codec/api.hpp"
#include "ozmira_shared/testing/nats_test_server.hpp"

namespace {

namespace md = ozmira_halvo::domain::metadata_dm;
namespace mdto = ozmira_halvo::dtos::metadata_dtos;
namespace persistence = ozmira_halvo::infra::persistence;
namespace fs = std::filesystem;

// An absent file gets a marker text, so a load that creates or deletes a file compares unequal
// just like one that rewrites it. Binary mode keeps line endings as they are on disk.
std::string view_file_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return "<no file>";
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Bypasses save_json_atomic to write content the typed records cannot produce, such as broken
// JSON. The temporary stream closes at the end of the statement, so the bytes are written out
// before a load reads them.
void view_write_raw(const fs::path& path, std::string_view text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// native is built before term is moved from; folding it into the return list after std::move(term)
// could read an emptied string. Rows with equal product and term differ in the instance alone.
md::ContractSourceRecord view_row(std::string product, std::string term,
                                  std::string instance = "c1") {
    std::string native = "N" + term;
    return {"cqg",           std::move(instance), "X", std::move(product),
            std::move(term), std::move(native)};
}

// The source term is 202503 whatever the id says. With the id X\A\202612 the expected label is
// 2612, which shows that labels come from the id and not from the source.
md::HalvoContract view_stored(std::string id, std::string product) {
    return {std::move(id), {{"cqg", "X", std::move(product), "202503", "S"}}};
}

// The kind is future, so contracts of this product are labelled in the future format: yymm by
// default, which turns March 2025 into 2503.
md::HalvoProduct view_product(std::string id, std::string adapter_product) {
    return {
        std::move(id), md::HalvoProductKind::future, {{"cqg", "X", std::move(adapter_product)}}};
}

std::string view_text(const mdto::HalvoContractCatalog& view) {
    auto text = ozmira_shared::codec::write_text(view);
    EXPECT_TRUE(text);
    return text ? *text : "";
}

TEST(CatalogView, WrittenFormLeavesOutMissingSnapshotsAndOrdersLabelsByBytes) {
    mdto::HalvoContractCatalog view;
    EXPECT_EQ(view_text(view),
              R"({"products":[],"display_formats":{"future":"yymm","forward":"ddmmyy"},)"
              R"("legacy_contract_count":0,"contract_labels":{},"contracts":[],"sources":[]})");

    // An engaged but empty list is written as [], whereas an unset one leaves the key out
    // altogether, as the first check shows.
    view.metadata_catalogues.emplace();
    // The ids are deliberately unsorted. The labels come out as B (0x42), a (0x61), b (0x62) and
    // then é, whose first UTF-8 byte is 0xC3. An order that ignored case or followed a locale
    // would fail.
    view.contracts = {{"b", {}}, {"a", {}}, {"B", {}}};
    for (const auto& contract : view.contracts)
        view.contract_labels.emplace(contract.id, "l" + contract.id);
    view.contract_labels.emplace("\xC3\xA9", "e");  // above every ASCII key byte by byte
    const auto text = view_text(view);
    EXPECT_TRUE(text.starts_with(R"({"metadata_catalogues":[],"products":[])")) << text;
    EXPECT_NE(text.find(R"("contract_labels":{"B":"lB","a":"la","b":"lb","é":"e"})"),
              std::string::npos)
        << text;
}

class CatalogLoad : public ::testing::Test {
protected:
    // Declared first because paths and both file paths below are built from it.
    ozmira_shared::testing::TempFolder dir;
    persistence::AppPaths paths{dir.path() / "config", dir.path() / "data",
                                [] { return std::optional<std::string>{}; }};
    // The "ada" folder must match the user name load() passes. Otherwise the helpers would write
    // files the load does not look at, and tests would see an empty view.
    fs::path catalog_path = dir.path() / "config" / "ada" / "halvo_contracts.json";
    fs::path sources_path = dir.path() / "config" / "ada" / "contract_sources.json";

    void store_catalog(const md::HalvoContractsFile& file) {
        ASSERT_TRUE(persistence::save_json_atomic(catalog_path, file));
    }
    void store_rows(std::vector<md::ContractSourceRecord> rows) {
        ASSERT_TRUE(
            persistence::save_json_atomic(sources_path, md::ContractSourcesFile{std::move(rows)}));
    }

    // The load's error key (or code), "" when it loaded; a failure leaves both files' bytes.
    std::string load(std::optional<md::HalvoProductMutation> mutation = std::nullopt) {
        // The bytes are read before the call because the load may apply a mutation. On failure the
        // view member keeps its earlier value, so a test should look at view only after load()
        // returned "".
        const auto catalog_before = view_file_bytes(catalog_path);
        const auto sources_before = view_file_bytes(sources_path);
        auto loaded = persistence::load_user_halvo_catalog(paths, "ada", std::move(mutation));
        if (!loaded) {
            EXPECT_EQ(view_file_bytes(catalog_path), catalog_before);
            EXPECT_EQ(view_file_bytes(sources_path), sources_before);
            // Prefers the error key and falls back to the code, which is why tests expect both
            // forms: "PC0001.invalidDisplayFormat" is a key, "PV0004" a bare code.
            return loaded.error().error_key.value_or(loaded.error().error_code);
        }
        view = *loaded;
        // Loading from the files leaves the metadata catalogues unset, so a written view would
        // omit that key.
        EXPECT_FALSE(view.metadata_catalogues.has_value());
        return "";
    }

    mdto::HalvoContractCatalog view;
};

TEST_F(CatalogLoad, NoFilesGiveTheEmptyViewAndCreateNeither) {
    ASSERT_EQ(load(), "");
    EXPECT_EQ(view, mdto::HalvoContractCatalog{});
    // The comparison with a default view would still pass if the defaults themselves changed, so
    // both formats are pinned here.
    EXPECT_EQ(view.display_formats.future, md::ContractDisplayFormat::yymm);
    EXPECT_EQ(view.display_formats.forward, md::ContractDisplayFormat::ddmmyy);
    EXPECT_FALSE(fs::exists(catalog_path));
    EXPECT_FALSE(fs::exists(sources_path));
}

TEST_F(CatalogLoad, StoredContractsComeFirstThenDerivedOnesWithLabels) {
    md::HalvoContractsFile file;
    file.contracts = {view_stored("X\\Z\\202503", "Z"), view_stored("X\\Y\\202503", "Y"),
                      view_stored("X\\A\\202612", "old")};
    file.products = {view_product("X\\A", "A")};
    // The retired contract must not appear in the view, and the legacy count of 3 covers the
    // stored contracts without it.
    file.retired_contracts = {view_stored("X\\R\\202501", "R")};
    store_catalog(file);
    // Five terms of cqg/A, one seen through two connections, and a source a stored contract maps.
    store_rows({view_row("A", "202509"),
                view_row("A", "202503"),
                view_row("A", "202503", "c2"),
                view_row("A", "202506"),
                view_row("A", "202512"),
                view_row("A", "202603"),
                {"cqg", "c1", "X", "Z", "202503", "S"}});

    ASSERT_EQ(load(), "");
    EXPECT_EQ(view.legacy_contract_count, 3U);
    std::vector<std::string> ids;
    for (const auto& contract : view.contracts) ids.push_back(contract.id);
    // Stored contracts keep their file order, then derived ones follow by term although the rows
    // were written unsorted. The term's month becomes a futures month letter: 202503 gives 2025H,
    // 202506 M, 202509 U, 202512 Z. The Z row adds none, as a stored contract already maps it, so
    // 3 + 5 = 8.
    EXPECT_EQ(ids, (std::vector<std::string>{"X\\Z\\202503", "X\\Y\\202503", "X\\A\\202612",
                                             "X\\A\\2025H", "X\\A\\2025M", "X\\A\\2025U",
                                             "X\\A\\2025Z", "X\\A\\2026H"}));
    EXPECT_EQ(view.products, file.products);
    // Labelled when the id names a product, stored contracts too; Z and Y name none.
    EXPECT_EQ(view.contract_labels, (std::map<std::string, std::string>{{"X\\A\\202612", "2612"},
                                                                        {"X\\A\\2025H", "2503"},
                                                                        {"X\\A\\2025M", "2506"},
                                                                        {"X\\A\\2025U", "2509"},
                                                                        {"X\\A\\2025Z", "2512"},
                                                                        {"X\\A\\2026H", "2603"}}));
    // Seven rows give six sources: five terms of A, then Z, which points to its stored contract
    // and not to a derived id.
    ASSERT_EQ(view.sources.size(), 6U);  // the two connections' 202503 are one source
    EXPECT_EQ(view.sources[0].halvo_contract_id, "X\\A\\2025H");
    EXPECT_EQ(view.sources[5].source.product_name, "Z");
    EXPECT_EQ(view.sources[5].halvo_contract_id, "X\\Z\\202503");

    // The same files give the same view; nothing was written.
    const auto first = view;
    ASSERT_EQ(load(), "");
    EXPECT_EQ(view, first);
}

TEST_F(CatalogLoad, RefusedFilesAndMutationsChangeNothing) {
    md::HalvoContractsFile file;
    // Saving does not check the formats, so the file is written without complaint and the error
    // comes from the load.
    file.display_formats = {md::ContractDisplayFormat::ddmmyy, md::ContractDisplayFormat::yymmdd};
    store_catalog(file);
    EXPECT_EQ(load(), "PC0001.invalidDisplayFormat");

    // Well-formed JSON is not enough to be accepted. The code is the same one broken JSON gives
    // below, so it does not tell the two cases apart.
    view_write_raw(catalog_path, R"({"contracts":[],"owner":"x"})");
    EXPECT_EQ(load(), "PV0004");

    // A mutation while the source file is unreadable is dropped unapplied.
    store_catalog({});
    // The catalogue file has just been replaced with a default one, so the refusal now comes from
    // the source file alone.
    view_write_raw(sources_path, "{ not json");
    const auto create = md::HalvoProductMutation{
        md::HalvoProductBatch{{md::HalvoProductCreate{view_product("X\\A", "A")}}}};
    // load() also compares the catalogue bytes here. Had the create been applied before the
    // sources were read, the new product would have changed them.
    EXPECT_EQ(load(create), "PV0004");
}

TEST_F(CatalogLoad, AMutationIsStoredThenViewedAndRetiresWhatItCovers) {
    md::HalvoContractsFile file;
    // The second contract is named Q, but its source is cqg/X/A. Creating product A therefore
    // covers it, while Z maps another product and stays.
    file.contracts = {view_stored("X\\Z\\202503", "Z"), view_stored("X\\Q\\202503", "A")};
    store_catalog(file);
    store_rows({view_row("A", "202503")});
    const auto create = md::HalvoProductMutation{
        md::HalvoProductBatch{{md::HalvoProductCreate{view_product("X\\A", "A")}}}};
    ASSERT_EQ(load(create), "");
    // Two stored contracts went in and one is left: Q is retired, and the row for A 202503 now
    // appears as the derived X\A\2025H behind Z.
    EXPECT_EQ(view.legacy_contract_count, 1U);
    ASSERT_EQ(view.contracts.size(), 2U);
    EXPECT_EQ(view.contracts[0].id, "X\\Z\\202503");
    EXPECT_EQ(view.contracts[1].id, "X\\A\\2025H");

    // Stored: the next plain load reads the same view, the retired contract still left out.
    auto stored = persistence::load_catalog_file_checked(catalog_path);
    // Two layers are checked: the file was read without error, and it was there to hold a
    // catalogue. Both must hold before the double dereference below.
    ASSERT_TRUE(stored && *stored);
    EXPECT_EQ((*stored)->retired_contracts.size(), 1U);
    const auto after = view;
    // No mutation is passed this time, so Q stays out because of what the file records.
    ASSERT_EQ(load(), "");
    EXPECT_EQ(view, after);
}

TEST(ProviderEditReader, ReadsWholeListsOrRefusesThemAsInvalidRequest) {
    using Edits = std::vector<mdto::ProductMarketDataProviderEdit>;
    // An expected std::nullopt means the whole list is refused, so one bad entry also discards the
    // good one before it. Objects may omit expected and provider but not product, and an unknown
    // key such as revision is refused. The array form is positional, as product, expected,
    // provider, and needs exactly three items: two or four fail.
    const std::vector<std::pair<std::string, std::optional<Edits>>> cases = {
        {R"([])", Edits{}},
        {R"([{"product":"p"}])", Edits{{"p", std::nullopt, std::nullopt}}},
        {R"([{"provider":"c","product":"p","expected":"b"}])", Edits{{"p", "b", "c"}}},
        {R"([["p",null,"conn-1"]])", Edits{{"p", std::nullopt, "conn-1"}}},
        {R"([{"expected":null}])", std::nullopt},
        {R"([{"product":"p"},{"product":"q","revision":1}])", std::nullopt},
        {R"([{"product":1}])", std::nullopt},
        {R"([{"product":"p","provider":7}])", std::nullopt},
        {R"([["p",null]])", std::nullopt},
        {R"([["p",null,null,null]])", std::nullopt},
        {R"(["p"])", std::nullopt},
        {R"({"product":"p"})", std::nullopt},
        {R"(null)", std::nullopt},
    };
    for (const auto& [text, expected] : cases) {
        SCOPED_TRACE(text);
        // Each text must parse as JSON first, so a refusal below comes from the edit reader and
        // not from the parser.
        auto value = ozmira_shared::codec::parse_value(text);
        ASSERT_TRUE(value);
        auto read = mdto::deserialize_product_provider_edit(*value);
        if (expected) {
            ASSERT_TRUE(read) << read.error().error_code;
            EXPECT_EQ(*read, *expected);
        } else {
            ASSERT_FALSE(read);
            EXPECT_EQ(read.error().error_key, "PC0001.invalidRequest");
            // The refusal names no field, even when a single entry is at fault.
            EXPECT_TRUE(read.error().error_fields.empty());
        }
    }
}

// The stamp is 2^64 - 1, the largest unsigned 64-bit value. Passing it through a double would
// round it to 18446744073709551616, so the exact digits show it is written as an integer. The
// quotes in the name check escaping.
TEST(ProviderChange, PayloadWritesTheStampFirstAndExact) {
    EXPECT_EQ(
        mdto::serialize_product_market_data_provider_change({18446744073709551615ULL, "ada \"x\""}),
        R"({"changed_at_ms":18446744073709551615,"username":"ada \"x\""})");
}

}  // namespace
