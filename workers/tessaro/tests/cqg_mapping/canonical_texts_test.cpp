// CQG values as canonical texts: contract ids derived from a contract symbol and the cache, their
// parts, contract symbols and timestamp texts.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "adapters/cqg/domain/orders/order_dm.hpp"

namespace tessaro::adapters::cqg::domain::orders {
namespace {

// Ids are handed out from 100 upwards in list order, so two symbols get 100 and 101 and none of
// them meets the id 7 that the tests ask for.
metadata::CqgContractsById cached_ids(const std::vector<std::string>& symbols) {
    metadata::CqgContractsById cache;
    std::uint32_t id = 100;
    for (const std::string& s : symbols) {
        metadata::CqgResolvedContract c;
        c.cqg_contract_id = id;
        c.canonical_symbol = s;
        cache.emplace(id++, c);
    }
    return cache;
}

// A nullopt symbol and an empty one are different inputs here, while the dialect and the group are
// assigned even when they are empty.
webapi::ContractMetadata with_symbol(std::optional<std::string> symbol, std::string dialect = "",
                                     std::string group = "") {
    webapi::ContractMetadata m;
    m.contract_symbol = std::move(symbol);
    m.dialect_contract_symbol = std::move(dialect);
    m.instrument_group_name = std::move(group);
    return m;
}

TEST(CqgCanonicalTexts, ContractIdsFromTheCacheOrTheSymbol) {
    struct IdCase {
        std::string name;
        std::vector<std::string> cached;
        std::optional<webapi::ContractMetadata> metadata;
        std::string expected;
    };
    // EPZ25 splits into the root EP, the month letter Z for December and the year 25, hence
    // 202512. In the second case CME is cached twice for the root, in either letter case, and CQG
    // once, while XCME belongs to ES and does not count. Where no root and month can be read, the
    // result is CQG and the bare id, even with other contracts cached.
    const std::vector<IdCase> cases = {
        {"empty cache, no group", {}, with_symbol("EPZ25"), "CQG\\EP\\202512"},
        {"the most frequent exchange of the root, any case of the root",
         {"CME\\ep\\202603", "CME\\EP\\202606", "CQG\\EP\\202609", "XCME\\ES\\202609"},
         with_symbol("EPZ25"),
         "CME\\EP\\202512"},
        {"only a cqg exchange: the group name first",
         {"CQG\\EP\\202606"},
         with_symbol("EPZ25", "", "XCME"),
         "XCME\\EP\\202512"},
        {"only a cqg exchange and no group",
         {"cqg\\EP\\202606"},
         with_symbol("EPZ25"),
         "cqg\\EP\\202512"},
        {"a YYYYMM suffix after a long root",
         {},
         with_symbol("F.US.EP202512"),
         "CQG\\F.US.EP\\202512"},
        {"lower case is raised", {"CME\\EP\\202603"}, with_symbol("epz25"), "CME\\EP\\202512"},
        {"the dialect symbol when the contract symbol is empty",
         {},
         with_symbol("", "ESH26"),
         "CQG\\ES\\202603"},
        {"20AB12 names no month", {}, with_symbol("F.US.EP20AB12"), "CQG\\7"},
        {"three characters or fewer", {}, with_symbol("Z25"), "CQG\\7"},
        {"neither suffix", {}, with_symbol("ESZ2A"), "CQG\\7"},
        {"no symbol at all", {}, with_symbol(std::nullopt), "CQG\\7"},
        {"no metadata", {"CME\\EP\\202603"}, std::nullopt, "CQG\\7"},
    };
    for (const IdCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(
            canonical_cqg_contract_id(7, cached_ids(c.cached), c.metadata ? &*c.metadata : nullptr),
            c.expected);
    }
    metadata::CqgContractsById cache = cached_ids({"CME\\EP\\202603"});
    // Without this entry EPZ25 and the cached CME would give CME\EP\202512, so the CBOT text can
    // only come from the entry under the id itself.
    cache[7].canonical_symbol = "CBOT\\ZC\\202607";
    const webapi::ContractMetadata other = with_symbol("EPZ25");
    EXPECT_EQ(canonical_cqg_contract_id(7, cache, &other), "CBOT\\ZC\\202607") << "the cache wins";
}

TEST(CqgCanonicalTexts, PartsSymbolsAndTimestamps) {
    using Parts = CanonicalContractIdParts;
    // Three parts are read and a fourth is dropped. An empty part becomes nullopt but keeps its
    // place, so the month after a doubled separator is still the third part.
    EXPECT_EQ(split_canonical_contract_id("CME\\ES\\202512\\x"), (Parts{"CME", "ES", "202512"}));
    EXPECT_EQ(split_canonical_contract_id("CME"), (Parts{"CME", std::nullopt, std::nullopt}));
    EXPECT_EQ(split_canonical_contract_id("CME\\\\202512"), (Parts{"CME", std::nullopt, "202512"}));
    EXPECT_EQ(split_canonical_contract_id(""), Parts{});
    EXPECT_EQ(split_canonical_contract_id(" CME \\ES"), (Parts{" CME ", "ES", std::nullopt}))
        << "parts are not trimmed";

    EXPECT_EQ(cqg_contract_symbol(with_symbol("ESZ5", "D")), "ESZ5");
    EXPECT_EQ(cqg_contract_symbol(with_symbol("", "D")), "D");
    EXPECT_EQ(cqg_contract_symbol(with_symbol(std::nullopt, "")), std::nullopt);

    const auto text = [](std::int64_t seconds, std::int32_t nanos) {
        webapi::Timestamp t;
        t.seconds = seconds;
        t.nanos = nanos;
        return cqg_timestamp_text(&t);
    };
    EXPECT_EQ(cqg_timestamp_text(nullptr), std::nullopt);
    EXPECT_EQ(text(1'741'944'605, 0), "2025-03-14T09:30:05Z");
    EXPECT_EQ(text(1'741'944'605, 250'000'000), "2025-03-14T09:30:05.25Z");
    // Nanos outside one second are carried into the seconds: 1.5 billion from 0 gives 1 s and .5,
    // and -1 borrows a second, leaving 999,999,999. Trailing zeros of a fraction are dropped, and
    // a zero fraction is not written at all.
    EXPECT_EQ(text(0, 1'500'000'000), "1970-01-01T00:00:01.5Z");
    EXPECT_EQ(text(0, -1), "1969-12-31T23:59:59.999999999Z");
    EXPECT_EQ(text(951'782'400, 0), "2000-02-29T00:00:00Z");
    EXPECT_EQ(text(253'402'300'799, 999'999'999), "9999-12-31T23:59:59.999999999Z");
    // Years from -9999 to 9999 have a text. The limit holds for the time after the carry, so the
    // last second of 9999 passes with 999,999,999 nanos and fails with one more.
    EXPECT_EQ(text(253'402'300'800, 0), std::nullopt);
    EXPECT_EQ(text(253'402'300'799, 1'000'000'000), std::nullopt) << "carried past 9999";
    EXPECT_EQ(text(-62'135'596'800, 0), "0001-01-01T00:00:00Z");
    EXPECT_EQ(text(-377'705'116'800, 0), "-9999-01-01T00:00:00Z");
    EXPECT_EQ(text(-377'705'116'801, 0), std::nullopt);
    // Borrowing for negative nanos would take the smallest seconds value below the 64-bit range,
    // so this must end as nullopt and not wrap round to a date.
    EXPECT_EQ(
        text(std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int32_t>::min()),
        std::nullopt);
}

}  // namespace
}  // namespace tessaro::adapters::cqg::domain::orders
