// Reading CQG's category and product lists of a product preload: reports of other requests, the
// failure statuses with and without CQG's text, completeness, which categories and symbols count,
// and the products of all categories de-duplicated and ordered.
#include "adapters/cqg/services/session/product_readers.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tessaro::adapters::cqg::services::session {
namespace {

namespace payload = ozmira_shared::nats::nats_payload;

// The request id the readers are asked about. The table's report with id 40 belongs to another
// request.
constexpr std::uint32_t kListRequest = 41;

// The defaults describe a category the reader keeps, so a test row spells out just the property
// that should make a difference.
webapi::SymbolCategory listed_category(std::string id, std::string name,
                                       std::optional<std::int32_t> exchange_id = 2,
                                       bool can_filter = true,
                                       std::optional<bool> deleted = std::nullopt) {
    webapi::SymbolCategory category;
    category.id = std::move(id);
    category.name = std::move(name);
    category.exchange_id = exchange_id;
    category.can_filter = can_filter;
    category.deleted = deleted;
    return category;
}

// The product id is a filler that shows up in no expected product; what the reader looks for is
// whether the metadata is there.
webapi::Symbol listed_symbol(std::string name, bool with_metadata = true) {
    webapi::Symbol symbol;
    symbol.name = std::move(name);
    if (with_metadata) symbol.product_metadata.emplace().product_id = "P";
    return symbol;
}

// Sets no list body, no text and no completeness flag. Each test adds what it needs, since a
// missing body is a case of its own.
webapi::InformationReport list_report(std::uint32_t id, std::uint32_t status) {
    webapi::InformationReport report;
    report.id = id;
    report.status_code = status;
    return report;
}

// The product the reader is expected to build: two texts and the good-till-cancelled flag, with
// the other members left at their defaults.
payload::Product preload_product(std::string exchange, std::string name) {
    payload::Product product;
    product.exchange_name = std::move(exchange);
    product.product_name = std::move(name);
    product.gtc_enabled = true;
    return product;
}

// How a reader answered, flattened for the tables.
struct ReadOutcome {
    // True when the reader gave no answer, which is neither a failure nor an empty page. The other
    // members then keep their defaults.
    bool nothing = false;
    std::optional<std::string> message;  // failure
    std::optional<std::string> key;
    // Has a meaning for a page that was read; the helpers leave it false for the other two
    // outcomes.
    bool complete = false;

    // Compares all four members, so a failure with the right message but an unexpected key is
    // still a mismatch.
    friend bool operator==(const ReadOutcome&, const ReadOutcome&) = default;
};

ReadOutcome nothing_read() {
    return {true, std::nullopt, std::nullopt, false};
}
ReadOutcome failed_read(std::string message, std::optional<std::string> key = std::nullopt) {
    return {false, std::move(message), std::move(key), false};
}
ReadOutcome page_read(bool complete) {
    return {false, std::nullopt, std::nullopt, complete};
}

// One template serves both readers, whose pages differ in type but both have a `complete` member.
template <class Page>
ReadOutcome list_read_outcome(
    const std::optional<ozmira_shared::Result<Page, ozmira_shared::error::ApiError>>& read) {
    // The outer optional is tested before the result inside it: empty means the report is not an
    // answer to this request, or not yet one.
    if (!read) return nothing_read();
    if (!*read) {
        // What the failures have in common is checked here, so the table lists just the message
        // and the key that vary.
        EXPECT_EQ(read->error().error_code, "MD2113");
        EXPECT_EQ(read->error().error_action, std::nullopt);
        EXPECT_TRUE(read->error().error_fields.empty());
        return failed_read(read->error().error_msg, read->error().error_key);
    }
    return page_read((*read)->complete);
}

TEST(CqgProductReaders, ReportsAreMatchedFailedOrReadByStatusTextAndCompleteness) {
    // The rows pin the order of the checks. Id 40 with status 104 yields nothing, so the id comes
    // before the status; status 104 without a body still fails, so the status comes before the
    // body. Failure starts at 100, as 99 is read. An empty text still counts as text: it gives an
    // empty message and no key, not the default message. Status 4294967295 must count as large,
    // which a signed comparison would turn into -1.
    const struct {
        const char* name;
        std::uint32_t id;
        std::uint32_t status;
        std::optional<std::string> text;
        std::optional<bool> complete_flag;
        bool with_body;
        ReadOutcome category;
        ReadOutcome product;
    } cases[] = {
        {"another request, even failed", 40, 104, "no", {}, true, nothing_read(), nothing_read()},
        {"status 99 is read", kListRequest, 99, "warning", false, true, page_read(false),
         page_read(false)},
        {"completeness absent means complete",
         kListRequest,
         0,
         {},
         {},
         true,
         page_read(true),
         page_read(true)},
        {"complete", kListRequest, 0, {}, true, true, page_read(true), page_read(true)},
        {"no body yet", kListRequest, 0, {}, {}, false, nothing_read(), nothing_read()},
        {"status 100 without text",
         kListRequest,
         100,
         {},
         {},
         true,
         failed_read("CQG category list request failed", "MD2113.categoryListRequestFailed"),
         failed_read("CQG product list request failed for 'CME'",
                     "MD2113.productListRequestFailed")},
        {"failure with text",
         kListRequest,
         104,
         "Access denied",
         {},
         false,
         failed_read("Access denied"),
         failed_read("Access denied")},
        {"failure with empty text",
         kListRequest,
         4294967295U,
         "",
         {},
         true,
         failed_read(""),
         failed_read("")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        webapi::InformationReport report = list_report(c.id, c.status);
        report.text_message = c.text;
        report.is_report_complete = c.complete_flag;
        // Both bodies go into the one report, so the two readers see the same input and each has
        // to pick out its own list.
        if (c.with_body) {
            report.symbol_category_list_report.emplace();
            report.symbol_list_report.emplace();
        }
        EXPECT_EQ(list_read_outcome(read_cqg_category_list_report(report, kListRequest)),
                  c.category);
        EXPECT_EQ(list_read_outcome(read_cqg_product_list_report(report, kListRequest, "CME")),
                  c.product);
    }
    // A product list's report is nothing to the category reader, and the other way round.
    webapi::InformationReport products_only = list_report(kListRequest, 0);
    // The id and status are right here, so the missing category list alone has to make the reader
    // answer nothing.
    products_only.symbol_list_report.emplace();
    EXPECT_FALSE(read_cqg_category_list_report(products_only, kListRequest));
    webapi::InformationReport categories_only = list_report(kListRequest, 0);
    categories_only.symbol_category_list_report.emplace();
    EXPECT_FALSE(read_cqg_product_list_report(categories_only, kListRequest, "CME"));
}

TEST(CqgProductReaders, OnlyUsableCategoriesAreKeptTrimmedInOrder) {
    webapi::InformationReport report = list_report(kListRequest, 0);
    // A reference into the report, so assigning to it further down changes what the next read
    // sees.
    auto& categories = report.symbol_category_list_report.emplace().symbol_categories;
    // Three of the eleven entries survive. The exchange id must be present and above 0, filtering
    // must be allowed, and `deleted` rules an entry out when true but not when false or absent. Id
    // and name must hold something after trimming, which also removes the UTF-8 no-break space (C2
    // A0) behind the first name. The last entry has the largest 32-bit exchange id.
    categories = {
        listed_category(" 12 ", "\tCME Futures\xC2\xA0"),
        listed_category("13", "exchange 0", 0),
        listed_category("14", "negative exchange", -1),
        listed_category("15", "no exchange", std::nullopt),
        listed_category("16", "cannot filter", 2, false),
        listed_category("17", "deleted", 2, true, true),
        listed_category("18", "not deleted", 2, true, false),
        listed_category("  ", "blank id"),
        listed_category("19", " \n "),
        listed_category("", "empty id"),
        listed_category("20", "large exchange", 2147483647),
    };
    const auto read = read_cqg_category_list_report(report, kListRequest);
    // Checked in this order because each later line reads through the layer before it.
    ASSERT_TRUE(read);
    ASSERT_TRUE(*read);
    EXPECT_EQ((*read)->categories,
              (std::vector<CqgCategoryEntry>{
                  {"12", "CME Futures"}, {"18", "not deleted"}, {"20", "large exchange"}}));
    EXPECT_TRUE((*read)->complete);

    // A list without one usable category is a valid, empty answer.
    categories = {listed_category("13", "exchange 0", 0)};
    const auto empty = read_cqg_category_list_report(report, kListRequest);
    // Present and successful, though without entries: a caller can tell this from a report that is
    // not an answer.
    ASSERT_TRUE(empty);
    ASSERT_TRUE(*empty);
    EXPECT_TRUE((*empty)->categories.empty());
}

TEST(CqgProductReaders, SymbolsWithMetadataAndANameBecomeProductsOfTheExchangeText) {
    webapi::InformationReport report = list_report(kListRequest, 0);
    // Set to false so that the check below shows the flag being carried over, since an absent flag
    // would read as complete.
    report.is_report_complete = false;
    // Of the six, NQ falls out for lack of metadata and two for a blank name. ES, ZN and the
    // second ES remain, trimmed and in the order given.
    report.symbol_list_report.emplace().symbols = {
        listed_symbol(" ES "), listed_symbol("NQ", false), listed_symbol("\t"),
        listed_symbol(""),     listed_symbol("ZN"),
        listed_symbol("ES"),  // duplicates are the collector's business
    };
    const auto read = read_cqg_product_list_report(report, kListRequest, " CME\\Globex ");
    ASSERT_TRUE(read);
    ASSERT_TRUE(*read);
    EXPECT_FALSE((*read)->complete);
    // The exchange text is copied as given; every other member has its preload default.
    EXPECT_EQ((*read)->products,
              (std::vector<payload::Product>{preload_product(" CME\\Globex ", "ES"),
                                             preload_product(" CME\\Globex ", "ZN"),
                                             preload_product(" CME\\Globex ", "ES")}));
    // The comparison above builds its expected products from the same type, so a changed default
    // would go unnoticed there. These lines state the defaults as values.
    const payload::Product& first = (*read)->products.front();
    EXPECT_TRUE(first.gtc_enabled);
    EXPECT_EQ(first.contract_multiplier, 0.0);
    EXPECT_EQ(first.tick_size, 0.0);
    EXPECT_EQ(first.product_type, 0);
    EXPECT_EQ(first.option_type, std::nullopt);
    EXPECT_EQ(first.underlying_product_name, "");
}

TEST(CqgProductReaders, CollectedProductsKeepTheFirstOfEachKeyInOrder) {
    payload::Product first_es = preload_product("CME", "ES");
    first_es.tick_size = 0.25;  // tells the first from the later duplicate
    // Deliberately unsorted. Two of the eleven repeat an earlier key, the second CME ES and "A"
    // with "B\C", so nine are expected.
    std::vector<payload::Product> products = {
        preload_product("EUREX", "FDAX"),
        first_es,
        preload_product("CME", "NQ"),
        preload_product("CME", "ES"),
        preload_product("CBOT", "ZN"),
        preload_product("CME", "E"),         // a proper prefix sorts first
        preload_product("CME", "\xC3\xA9"),  // é: above every ASCII byte
        preload_product("CM", "Z"),
        // Backslashes in the texts: "A\B" + "C" and "A" + "B\C" share the key "A\B\C".
        preload_product("A\\B", "C"),
        preload_product("A", "B\\C"),
        preload_product("A", "B"),
    };
    const std::vector<payload::Product> collected = collect_cqg_products(std::move(products));
    std::vector<std::string> keys;
    for (const payload::Product& product : collected) {
        // Joined with a bar, not a backslash, so the result shows which of the two products
        // sharing the key "A\B\C" was kept: it is the earlier one, "A\B" with "C".
        keys.push_back(product.exchange_name + "|" + product.product_name);
    }
    // The order is not that of the joined keys. CM comes before CME, although a backslash (0x5C)
    // after "CM" is above the "E" (0x45) of "CME"; the exchange is compared first, then the name.
    // Bytes count as unsigned, or the name starting with 0xC3 would come before the ASCII ones.
    EXPECT_EQ(keys, (std::vector<std::string>{"A|B", "A\\B|C", "CBOT|ZN", "CM|Z", "CME|E", "CME|ES",
                                              "CME|NQ", "CME|\xC3\xA9", "EUREX|FDAX"}));
    // Index 5 is CME ES. The tick size 0.25 belongs to the first of the two; the later duplicate
    // has the default 0.
    EXPECT_EQ(collected[5].tick_size, 0.25);
    EXPECT_TRUE(collect_cqg_products({}).empty());
}

}  // namespace
}  // namespace tessaro::adapters::cqg::services::session
