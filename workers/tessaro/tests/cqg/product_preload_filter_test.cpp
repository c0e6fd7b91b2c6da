/*
 * Checks filter_by_configured_names, which keeps the entries whose second string matches a
 * configured name once both are trimmed and their ASCII letters folded. seconds() reduces a result
 * to those strings, so one comparison covers content, order and untouched spelling.
 */
#include "adapters/cqg/services/metadata/product_preload_filter.hpp"

#include <gtest/gtest.h>

namespace {
using namespace tessaro::adapters::cqg::services::metadata;

std::vector<std::string> seconds(const std::vector<RootEntry>& entries) {
    std::vector<std::string> out;
    for (const auto& e : entries) out.push_back(e.second);
    return out;
}

TEST(ProductPreloadFilter, KeepsTheConfiguredRootsAsTheyCame) {
    // "ES1" and "E S" must not match ES: a shared prefix is not enough, and a space inside the
    // name counts. The empty root survives just in the rows that filter nothing.
    const std::vector<RootEntry> entries = {{"a", "ES"},  {"b", "es"}, {"c", " Es\t"}, {"d", "ES1"},
                                            {"e", "E S"}, {"f", ""},   {"g", "NQ"}};
    struct Case {
        const char* name;
        std::vector<std::string> allowed;
        std::vector<std::string> kept;
    };
    const Case cases[] = {
        {"no names", {}, seconds(entries)},
        {"only blank names", {"", "  ", "\t"}, seconds(entries)},
        {"a name with spaces around it", {" ES "}, {"ES", "es", " Es\t"}},
        {"duplicates change nothing", {"nq", "NQ ", "nq"}, {"NQ"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(seconds(filter_by_configured_names(entries, c.allowed)), c.kept) << c.name;
}

TEST(ProductPreloadFilter, OnlyAsciiLettersFoldAndOnlyWhiteSpaceIsTrimmed) {
    EXPECT_TRUE(filter_by_configured_names({{"x", "\xc3\xa9"}}, {"\xc3\x89"}).empty())
        << "É does not fold to é";
    EXPECT_EQ(filter_by_configured_names({{"x", "\xc2\xa0nq\xe3\x80\x80"}}, {"nq"}).size(), 1u)
        << "U+00A0 and U+3000";
    EXPECT_TRUE(filter_by_configured_names({{"x", "\xe2\x80\x8bnq"}}, {"nq"}).empty())
        << "U+200B is no white space";
    // Two entries with the same root both stay; matching does not merge them.
    EXPECT_EQ(filter_by_configured_names({{"X", "nq"}, {"Y", "NQ"}}, {"nq"}).size(), 2u);
    EXPECT_TRUE(filter_by_configured_names({}, {"nq"}).empty());
}

}  // namespace
