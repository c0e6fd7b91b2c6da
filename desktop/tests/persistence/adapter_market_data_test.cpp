// The market-data provider table: its check, its file, and the one operation that fills and
// changes it.
#include "infra/persistence/adapter_market_data.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "support.hpp"

namespace {

using namespace persistence_test;
using namespace ozmira_halvo::infra::persistence;
using ozmira_halvo::domain::config_dm::AdapterInstanceConfig;

// Folds the table into one string in its iteration order, so an expectation such as
// "CQG=C3;cqg=c1;" pins the order of the entries as well as their values. A failure comes back as
// its error summary, and an empty table as "".
std::string outcome(const ozmira_shared::Result<AdapterMarketDataTable>& result) {
    if (!result) return error_summary(result.error());
    std::string text;
    for (const auto& [k, v] : *result) text += k + "=" + v + ";";
    return text;
}

std::string check(const AdapterMarketDataTable& table) {
    auto valid = validate_adapter_market_data(table);
    return valid ? "valid" : error_summary(valid.error());
}

// The other fields keep their defaults; the tests here tell instances apart by id and type alone.
AdapterInstanceConfig instance(std::string id, std::string type) {
    AdapterInstanceConfig config;
    config.connection_id = std::move(id);
    config.adapter_type = std::move(type);
    return config;
}

const std::string kStorageFailure = "PC0001 key=PC0001.storageFailure";

TEST(AdapterMarketDataTable, ValidOnlyForDataCapableKindsWithAProvider) {
    EXPECT_EQ(check({}), "valid");
    // Kinds match whatever their case, and " p " counts as a provider because something is left
    // between the blanks.
    EXPECT_EQ(check({{"VKM", "x"}, {"cqg", "c1"}, {"Ctp", " p "}}), "valid");
    // Each table breaks one rule: a kind that is not accepted ("tt", "foo"), a provider of blanks
    // alone (the ideographic space U+3000 counts as one), or an empty kind. In the last table the
    // valid "vkm" entry does not save the other one.
    for (const AdapterMarketDataTable& table :
         {AdapterMarketDataTable{{"tt", "x"}}, AdapterMarketDataTable{{"foo", "x"}},
          AdapterMarketDataTable{{"cqg", "  "}}, AdapterMarketDataTable{{"cqg", "\u3000\t"}},
          AdapterMarketDataTable{{"vkm", "v"}, {"", "x"}}}) {
        EXPECT_EQ(check(table), kStorageFailure) << table.begin()->first;
    }
    const auto error = validate_adapter_market_data({{"tt", "x"}}).error();
    EXPECT_EQ(error.error_msg, "Halvo contract catalog operation failed");
    EXPECT_FALSE(error.error_action);
}

TEST(AdapterMarketDataTable, TheFileHoldsOnlyValidTables) {
    TempFolder dir;
    const fs::path path = dir / "adapter_market_data.json";
    EXPECT_EQ(error_summary(save_adapter_market_data(path, {{"tt", "x"}}).error()),
              kStorageFailure);
    // The check runs ahead of the write, so a refused table does not even create the file.
    EXPECT_FALSE(fs::exists(path));

    ASSERT_TRUE(save_adapter_market_data(path, {{"vkm", "v1"}, {"cqg", "c1"}}));
    // The entries were passed as vkm, cqg and are stored by key, indented by two spaces and with
    // no newline at the end.
    EXPECT_EQ(read_file(path), "{\n  \"cqg\": \"c1\",\n  \"vkm\": \"v1\"\n}");

    // A repeated key is not damage: the later value wins, so c1 gives way to c2.
    write_file(path, R"({"cqg": "c1", "cqg": "c2"})");
    auto repeated = load_adapter_market_data(path);
    ASSERT_TRUE(repeated && *repeated);
    EXPECT_EQ(**repeated, (AdapterMarketDataTable{{"cqg", "c2"}}));

    write_file(path, R"({"tt": "x"})");
    EXPECT_EQ(error_summary(load_adapter_market_data(path).error()), kStorageFailure);
    // The table above parses and then fails the check, which is a storage failure. A number in
    // place of the provider does not parse at all, so the load looks for a backup and reports that
    // there is none.
    write_file(path, R"({"cqg": 5})");
    EXPECT_EQ(error_summary(load_adapter_market_data(path).error()),
              "PV0004 key=PV0004 detail=No valid backup found");
}

class ProviderUpdate : public ::testing::Test {
protected:
    std::string update(const std::vector<AdapterInstanceConfig>& instances,
                       std::optional<AdapterMarketDataChange> change = std::nullopt) {
        return outcome(update_adapter_market_data_table(path_, instances, change));
    }
    // Must stay declared before path_, whose initializer uses it.
    TempFolder dir_;
    const fs::path path_ = dir_ / "u/adapter_market_data.json";
};

TEST_F(ProviderUpdate, FillsEachDataCapableTypeWithItsFirstInstance) {
    EXPECT_EQ(update({instance("c1", "cqg"), instance("c2", "cqg"), instance("t1", "tt"),
                      instance("x", "foo")}),
              "cqg=c1;");
    EXPECT_EQ(read_file(path_), "{\n  \"cqg\": \"c1\"\n}");

    // An existing provider stays, and nothing is written when nothing changed.
    write_file(path_, R"({"cqg":"c2"})");
    // The new entry keeps the instance's own spelling, "VKM". cqg stays at c2 although c1 now
    // comes first in the list.
    EXPECT_EQ(update({instance("c1", "cqg"), instance("c2", "cqg"), instance("v", "VKM")}),
              "VKM=v;cqg=c2;");
    EXPECT_EQ(update({instance("c1", "cqg"), instance("v", "VKM")}), "VKM=v;cqg=c2;");
    const std::string saved = read_file(path_);
    EXPECT_EQ(update({instance("c1", "cqg")}),
              "VKM=v;cqg=c2;");  // a provider no longer configured stays
    EXPECT_EQ(read_file(path_), saved);
}

TEST_F(ProviderUpdate, NothingToFillCreatesNoFile) {
    EXPECT_EQ(update({instance("t1", "tt")}), "");
    EXPECT_FALSE(fs::exists(path_));
}

TEST_F(ProviderUpdate, AChangeMustStartFromWhatTheTableHolds) {
    // Types are told apart by their exact text: "cqg" and "CQG" get an entry each, and C3 serves
    // only the second.
    const std::vector<AdapterInstanceConfig> configured = {
        instance("c1", "cqg"), instance("c2", "cqg"), instance("t1", "tt"), instance("p1", "ctp"),
        instance("C3", "CQG")};
    EXPECT_EQ(update(configured), "CQG=C3;cqg=c1;ctp=p1;");
    // A change names the type, the new provider and the provider the caller believes is stored.
    // Here c1 is stored and expected, so c2 replaces it.
    EXPECT_EQ(update(configured, AdapterMarketDataChange{"cqg", "c2", "c1"}),
              "CQG=C3;cqg=c2;ctp=p1;");
    // The table now holds c2, so expecting c1 is stale even though c1 is still configured.
    EXPECT_EQ(update(configured, AdapterMarketDataChange{"cqg", "c1", "c1"}),
              "PC0001 key=PC0001.staleEdit");
    // An expectation of nullopt means "no entry yet", which is equally stale once the type has
    // one.
    EXPECT_EQ(update(configured, AdapterMarketDataChange{"cqg", "c1", std::nullopt}),
              "PC0001 key=PC0001.staleEdit");
    // The expected value c2 is right in all four, which leaves the provider as the reason: p1 and
    // t1 belong to other types, zz is not configured, and C3 is registered under "CQG".
    for (const AdapterMarketDataChange& change :
         {AdapterMarketDataChange{"cqg", "p1", "c2"}, AdapterMarketDataChange{"cqg", "t1", "c2"},
          AdapterMarketDataChange{"cqg", "zz", "c2"}, AdapterMarketDataChange{"cqg", "C3", "c2"}}) {
        EXPECT_EQ(update(configured, change), "PC0001 key=PC0001.providerUnavailable")
            << change.provider;
    }
    // Choosing the provider already held succeeds, and the result shows that the refused changes
    // left no trace.
    EXPECT_EQ(update(configured, AdapterMarketDataChange{"CQG", "C3", "C3"}),
              "CQG=C3;cqg=c2;ctp=p1;");
    auto stored = load_adapter_market_data(path_);
    ASSERT_TRUE(stored && *stored);
    EXPECT_EQ(**stored, (AdapterMarketDataTable{{"CQG", "C3"}, {"cqg", "c2"}, {"ctp", "p1"}}));
}

TEST_F(ProviderUpdate, AChangeForATypeJustFilledIsStaleWithoutItsValue) {
    // Filling comes before the comparison: cqg becomes c1 in memory, so the expected nullopt no
    // longer matches, although the change asks for that same c1.
    EXPECT_EQ(update({instance("c1", "cqg")}, AdapterMarketDataChange{"cqg", "c1", std::nullopt}),
              "PC0001 key=PC0001.staleEdit");
    EXPECT_FALSE(fs::exists(path_));  // the providers filled in that call are not saved either
}

TEST_F(ProviderUpdate, AnUnreadableTableStopsEverything) {
    write_file(path_, R"({"tt":"t1"})");
    // The unreadable table is not taken for an empty one; filling cqg from there would overwrite
    // what the file holds.
    EXPECT_EQ(update({instance("c1", "cqg")}), kStorageFailure);
    EXPECT_EQ(read_file(path_), R"({"tt":"t1"})");
}

}  // namespace
