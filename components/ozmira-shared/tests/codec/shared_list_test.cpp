// A list whose copies share their full chunks: a copy keeps what it held while the original grows
// or erases, across chunk edges; equal contents compare equal whatever they share; as a record
// member it reads, writes and is described exactly as a `std::vector` member.
#include "ozmira_shared/codec/shared_list.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ozmira_shared/codec/api.hpp"
#include "ozmira_shared/codec/codec.hpp"
#include "ozmira_shared/codec/describe.hpp"

namespace {

namespace codec = ozmira_shared::codec;
using List = codec::SharedList<std::string>;
// Sizes below are taken from the list's own chunk length, so they stay at the edges if it changes.
constexpr std::size_t kChunk = List::kChunk;

struct History {
    codec::SharedList<std::string> entries;
    friend bool operator==(const History&, const History&) = default;
};
struct HistoryAsVector {
    std::vector<std::string> entries;
};

List numbered(std::size_t n, std::size_t from = 0) {
    List list;
    for (std::size_t i = from; i < from + n; ++i) list.push_back(std::to_string(i));
    return list;
}

std::vector<std::string> contents(const List& list) {
    return {list.begin(), list.end()};
}

std::vector<std::string> numbers(std::size_t n) {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < n; ++i) out.push_back(std::to_string(i));
    return out;
}

}  // namespace

template <>
struct ozmira_shared::codec::Describe<History> {
    static constexpr auto decl =
        record<History>("History").members(field("entries", &History::entries));
};
template <>
struct ozmira_shared::codec::Describe<HistoryAsVector> {
    // Declared under the same name as the other record, because the exported TypeScript is
    // compared whole, name included.
    static constexpr auto decl =
        record<HistoryAsVector>("History").members(field("entries", &HistoryAsVector::entries));
};

namespace {

TEST(SharedList, ACopyKeepsWhatItHeldWhileTheOriginalGrowsAndErases) {
    // Sizes on both sides of a chunk's edge: an empty tail, a full one, one past it.
    for (const std::size_t n :
         {std::size_t{0}, std::size_t{1}, kChunk - 1, kChunk, kChunk + 1, 3 * kChunk + 7}) {
        SCOPED_TRACE(n);
        List original = numbered(n);
        const List copy = original;
        EXPECT_EQ(copy, original);
        // Adds two chunks' worth, so whatever the starting size, the original fills the tail it
        // had when copied and goes on past it.
        for (std::size_t i = n; i < n + 2 * kChunk; ++i) original.push_back(std::to_string(i));
        EXPECT_EQ(contents(copy), numbers(n));
        EXPECT_EQ(original.size(), n + 2 * kChunk);
        EXPECT_EQ(contents(original), numbers(n + 2 * kChunk));

        // A second copy, taken after the growth, must outlive the erasure unchanged just as the
        // first one does.
        const List grown = original;
        // The last decimal digit decides the parity of the whole number: "17" ends in 7 and is
        // dropped, "20" ends in 0 and stays.
        const auto odd = [](const std::string& s) { return (s.back() - '0') % 2 == 1; };
        const std::size_t dropped = original.erase_if(odd);
        std::vector<std::string> even;
        for (const auto& s : numbers(n + 2 * kChunk))
            if (!odd(s)) even.push_back(s);
        // The returned count must be the number of elements removed, not the number left.
        EXPECT_EQ(dropped, n + 2 * kChunk - even.size());
        EXPECT_EQ(contents(original), even);  // order kept
        EXPECT_EQ(contents(grown), numbers(n + 2 * kChunk));
        EXPECT_EQ(contents(copy), numbers(n));
        // Indexing is checked apart from iteration, since the elements kept have moved to new
        // positions.
        for (std::size_t i = 0; i < original.size(); ++i) EXPECT_EQ(original[i], even[i]);
        if (!even.empty()) {
            EXPECT_EQ(original.front(), even.front());
            EXPECT_EQ(original.back(), even.back());
        }
    }
}

TEST(SharedList, EqualContentsCompareEqualWhetherOrNotTheyShareChunks) {
    const List built = numbered(2 * kChunk + 3);
    List shared = built;
    // Built from scratch rather than copied, so equality with it has to come from the elements.
    List rebuilt = numbered(2 * kChunk + 3);
    EXPECT_EQ(built, shared);
    EXPECT_EQ(built, rebuilt);
    shared.push_back("x");
    EXPECT_NE(built, shared);
    rebuilt.push_back("x");
    EXPECT_NE(built, rebuilt);
    // Takes "5" out and puts it back at the end, so the size is equal again and only the order
    // differs.
    List differs = numbered(2 * kChunk + 3);
    (void)differs.erase_if([](const std::string& s) { return s == "5"; });
    differs.push_back("5");
    EXPECT_NE(built, differs);  // same size, an element of a full chunk moved
}

TEST(SharedList, IsReadWrittenAndDescribedAsAVector) {
    // One full chunk and two elements beyond it, so reading and writing both cross a chunk's edge.
    const std::size_t n = kChunk + 2;
    History history{numbered(n)};
    HistoryAsVector plain{numbers(n)};
    const auto text = codec::write_text(history).value();
    EXPECT_EQ(text, codec::write_text(plain).value());
    const auto back = codec::read_text<History>(text);
    ASSERT_TRUE(back) << back.error().text();
    EXPECT_EQ(*back, history);
    // Reads the same text by the second route, through a parsed value tree instead of straight
    // from the text.
    const auto tree = codec::parse_value(text);
    ASSERT_TRUE(tree);
    const auto from_tree = codec::read_value<History>(*tree);
    ASSERT_TRUE(from_tree) << from_tree.error().text();
    EXPECT_EQ(*from_tree, history);

    // One collection for each type, since both are declared as History and would otherwise meet
    // under one name.
    codec::TypeCollection a;
    codec::TypeCollection b;
    EXPECT_EQ(codec::typescript_export(codec::named_description<History>(a)),
              codec::typescript_export(codec::named_description<HistoryAsVector>(b)));
}

}  // namespace
