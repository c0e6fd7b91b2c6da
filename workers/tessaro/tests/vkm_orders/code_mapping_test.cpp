// The back end's order and fill codes as canonical values, the related order id, and the fill
// record mapped member by member.
#include "adapters/vkm/domain/orders/code_mapping.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "vkm_orders_support.hpp"

namespace {

namespace cm = tessaro::adapters::vkm::domain::orders::code_mapping;
namespace payload = ozmira_shared::nats::nats_payload;
using payload::OrderType;
using payload::TimeInForce;
using vkm_orders_test::sample_mappings;

// The mappers take the tables as an optional and the code as an integer. Absent tables, a code
// without an entry and a label that names no canonical value all give nullopt, so a caller can't
// tell the three apart from the result.
TEST(VkmCodeMapping, CodesToCanonicalValues) {
    const std::optional<payload::EnumMappings> tables = sample_mappings();
    using S = payload::CanonicalOrderStatus;
    // Negative codes are ordinary keys: -1 has its own entry and gives rejected, so a mapper must
    // not read a code below zero as "no code".
    const struct {
        std::int32_t code;
        std::optional<S> status;
    } statuses[] = {
        {0, S::working},   {1, S::part_filled}, {2, S::filled},    {3, S::cancelled},
        {4, S::paused},    {-1, S::rejected},   {5, std::nullopt},  // a label of no status
        {7, std::nullopt},                                          // no entry
    };
    for (const auto& c : statuses) {
        EXPECT_EQ(cm::map_vkm_order_status(tables, c.code), c.status) << c.code;
        // Without tables even code 0 gives nothing, so an order is never taken as working by
        // default.
        EXPECT_EQ(cm::map_vkm_order_status(std::nullopt, c.code), std::nullopt);
    }
    // The key "01" is not the code 1's text: the code 1 is "Part Filled", never "Queued".
    auto only_padded = tables;
    // The assignment replaces the whole status table, so neither "1" nor "2" is left as a key. A
    // lookup that parsed the keys as numbers would read "+2" as 2 and wrongly answer filled.
    only_padded->order_status = {{"01", "Queued"}, {"+2", "Filled"}};
    EXPECT_EQ(cm::map_vkm_order_status(only_padded, 1), std::nullopt);
    EXPECT_EQ(cm::map_vkm_order_status(only_padded, 2), std::nullopt);

    EXPECT_EQ(cm::map_vkm_order_side(tables, 2), payload::CanonicalOrderSide::sell);
    EXPECT_EQ(cm::map_vkm_order_side(tables, 3), std::nullopt);
    EXPECT_EQ(cm::map_vkm_open_close(tables, 3), payload::CanonicalOpenClose::close_today);
    EXPECT_EQ(cm::map_vkm_open_close(tables, 4), payload::CanonicalOpenClose::automatic);
    EXPECT_EQ(cm::map_vkm_hedge_flag(tables, 2), payload::CanonicalHedgeFlag::hedge);
    // " Arbitrage" becomes "_arbitrage", which names no flag.
    EXPECT_EQ(cm::map_vkm_hedge_flag(tables, 3), std::nullopt);

    // This mapper picks the table by its name and returns the canonical value as text. The same
    // table and code gave S::part_filled above and give "part_filled" here.
    EXPECT_EQ(cm::map_vkm_code_to_canonical(tables, "order_status", 1), "part_filled");
    EXPECT_EQ(cm::map_vkm_code_to_canonical(tables, "strategy_control_action", 7), std::nullopt);
    EXPECT_EQ(cm::map_vkm_code_to_canonical(std::nullopt, "order_side", 1), std::nullopt);
}

// One label carries two answers, the order type and the time in force. They are present together
// or absent together, and a label without a Gtc or GTD part means day.
TEST(VkmCodeMapping, OrderTypeLabelsGiveTypeAndTimeInForce) {
    const struct {
        // Case, spaces and underscores inside a label don't matter: "GtdStopLimit",
        // "GTC_STOP_LIMIT" and "Parked Stop Limit" are all understood. In "ParkedGtcLimit" the Gtc
        // part moves to the time in force and the rest gives parked_limit. A leading space does
        // matter, so " Limit" names no type.
        std::string label;
        // Known words don't make a known combination: "Parked GTD Limit" and "GtcMarket" give
        // neither value, instead of falling back to a plain type with day.
        std::optional<OrderType> type;
        std::optional<TimeInForce> tif;
    } cases[] = {
        {"Market", OrderType::market, TimeInForce::day},
        {"Limit", OrderType::limit, TimeInForce::day},
        {"Stop", OrderType::stop, TimeInForce::day},
        {"StopLimit", OrderType::stop_limit, TimeInForce::day},
        {"Float Limit", OrderType::float_limit, TimeInForce::day},
        {"Others", OrderType::others, TimeInForce::day},
        {"TrailingStop", OrderType::trailing_stop, TimeInForce::day},
        {"TWAP", OrderType::twap, TimeInForce::day},
        {"FakAlgo", OrderType::fak_algo, TimeInForce::day},
        {"ParkedLimit", OrderType::parked_limit, TimeInForce::day},
        {"ParkedStop", OrderType::parked_stop, TimeInForce::day},
        {"Parked Stop Limit", OrderType::parked_stop_limit, TimeInForce::day},
        {"POV", OrderType::pov, TimeInForce::day},
        {"GtcLimit", OrderType::limit, TimeInForce::gtc},
        {"GTD Limit", OrderType::limit, TimeInForce::gtd},
        {"GtcStop", OrderType::stop, TimeInForce::gtc},
        {"gtd_stop", OrderType::stop, TimeInForce::gtd},
        {"GTC_STOP_LIMIT", OrderType::stop_limit, TimeInForce::gtc},
        {"GtdStopLimit", OrderType::stop_limit, TimeInForce::gtd},
        {"ParkedGtcLimit", OrderType::parked_limit, TimeInForce::gtc},
        {"parked_gtc_stop", OrderType::parked_stop, TimeInForce::gtc},
        {"Parked GTC Stop Limit", OrderType::parked_stop_limit, TimeInForce::gtc},
        {"Parked GTD Limit", std::nullopt, std::nullopt},
        {"GtcMarket", std::nullopt, std::nullopt},
        {" Limit", std::nullopt, std::nullopt},
        {"Iceberg", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        // A new table set for each row holds a single entry, so code 42 can only resolve through
        // the label under test.
        payload::EnumMappings m;
        m.order_type = {{"42", c.label}};
        const auto [type, tif] = cm::map_vkm_order_type_and_tif(m, 42);
        EXPECT_EQ(type, c.type) << c.label;
        EXPECT_EQ(tif, c.tif) << c.label;
        // Code 43 is missing from the table. The condition fails if either half has a value, so a
        // default of day for an unknown code would be caught.
        const auto [no_type, no_tif] = cm::map_vkm_order_type_and_tif(m, 43);
        EXPECT_FALSE(no_type || no_tif);
    }
}

// The value is trimmed first, and a blank one gives nullopt. A value that already has a bar keeps
// its own prefix. Otherwise it takes the text before the source's first bar, trimmed, unless that
// is missing or blank: "A1|77|x" with "88" gives "A1|88", while "|123" with "456" gives just
// "456".
TEST(VkmCodeMapping, RelatedOrderIdTakesTheOrdersPrefix) {
    const struct {
        std::string source, value;
        std::optional<std::string> related;
    } cases[] = {
        {"EX|123", "  456 ", "EX|456"},
        {"123", "456", "456"},
        {"EX|123", "A|456", "A|456"},
        {"", " A|456 ", "A|456"},
        {"EX|123", "", std::nullopt},
        {"EX|123", " \t", std::nullopt},
        {"|123", "456", "456"},
        {" EX |123", "456", "EX|456"},
        {"A1|77|x", "88", "A1|88"},
        {"\xC2\xA0|1", "9", "9"},  // a prefix of a no-break space is blank
    };
    for (const auto& c : cases)
        EXPECT_EQ(cm::split_vkm_composite_code(c.source, c.value), c.related)
            << c.source << " / " << c.value;
}

// The whole text must be a finite number, with no blank on either side. One leading plus is
// allowed, but "+-1" is refused: a parser that merely skipped the plus would read it as -1.
TEST(VkmCodeMapping, DecimalTexts) {
    const struct {
        std::string text;
        std::optional<double> value;
    } cases[] = {
        {"6.93", 6.93},        {"-1.5", -1.5},          {"+2", 2.0},
        {"1e3", 1000.0},       {"", std::nullopt},      {" 1", std::nullopt},
        {"1 ", std::nullopt},  {"1.2.3", std::nullopt}, {"inf", std::nullopt},
        {"nan", std::nullopt}, {"+-1", std::nullopt},   {"abc", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(cm::parse_vkm_decimal(c.text), c.value) << c.text;
}

// The base fill for the next test, returned by value so that each use can change its own copy. Its
// empty texts are deliberate: api_id and broker_fill_id must survive as empty, while
// original_order_id and filled_time must end up absent.
tessaro::adapters::vkm::dtos::trades::trade_fill_dto::VkmTradeFill vkm_fill() {
    tessaro::adapters::vkm::dtos::trades::trade_fill_dto::VkmTradeFill f;
    f.api_id = "";
    f.exchange_name = "SHFE";
    f.product_name = "ag";
    f.contract_date = "202501";
    f.trader_account = "T1";
    f.fill_id = "F1";
    f.order_id = "O1";
    f.client_order_id = "C1";
    f.original_order_id = "";
    f.side = 2;
    f.lots = 3;
    f.price = "6.93";
    f.filled_time = "";
    f.open_close = 3;
    f.broker_fill_id = "";
    f.commission = 1.25;
    // The expected record takes nothing from request_guid or error_code. Non-empty values here
    // would show up if either reached a member that is compared.
    f.request_guid = "g";
    f.error_code = "E";
    return f;
}

// The records are compared whole, so members not set on expected must keep their defaults. A
// mapper that fills one more member for this input fails here.
TEST(VkmCodeMapping, FillMemberByMember) {
    payload::TradeFill expected;
    // The contract id joins exchange, product and contract date with single backslashes, doubled
    // here only by C++ escaping: SHFE\ag\202501.
    expected.contract_id = "SHFE\\ag\\202501";
    expected.api_id = "";
    expected.trader_account = "T1";
    expected.exchange_name = "SHFE";
    expected.product_name = "ag";
    expected.contract_date = "202501";
    expected.fill_id = "F1";
    expected.client_order_id = "C1";
    expected.side = payload::CanonicalOrderSide::sell;
    expected.qty = 3;
    expected.price = 6.93;
    expected.order_id = "O1";
    expected.open_close = payload::CanonicalOpenClose::close_today;
    expected.broker_fill_id = "";  // kept although empty
    expected.commission = 1.25;
    EXPECT_EQ(cm::map_vkm_trade_fill(vkm_fill(), sample_mappings()), expected);

    // Before the tables: the codes' canonical values are absent, the rest is carried.
    auto untabled = expected;
    // Side and open/close are the codes set in vkm_fill(), so they are the only members that
    // depend on the tables here.
    untabled.side.reset();
    untabled.open_close.reset();
    EXPECT_EQ(cm::map_vkm_trade_fill(vkm_fill(), std::nullopt), untabled);

    auto full = vkm_fill();
    // The quantity is unsigned, so negative lots must become 0. A plain conversion of -2 would
    // wrap to a huge quantity.
    full.lots = -2;
    full.price = "";
    full.filled_time = "2025-01-02 09:00:00";
    full.user_id = "U";
    full.original_order_id = "OO";
    full.hedge_flag = 2;
    full.c_strategy = "cs";
    full.trade_date = "20250102";
    // Two empty texts with different results: currency stays present and empty, while c_book
    // becomes nullopt.
    full.currency = "";
    full.c_book = "";
    full.order_reference = "R";
    full.original_user_id = "OU";
    full.broker_order_id = "BO";
    full.broker_contract_symbol = "ag2501";
    auto mapped = cm::map_vkm_trade_fill(full, sample_mappings());
    EXPECT_EQ(mapped.qty, 0u);
    EXPECT_EQ(mapped.price, std::nullopt);
    EXPECT_EQ(mapped.timestamp, "2025-01-02 09:00:00");
    EXPECT_EQ(mapped.user_id, "U");
    EXPECT_EQ(mapped.original_order_id, "OO");
    EXPECT_EQ(mapped.hedge_flag, payload::CanonicalHedgeFlag::hedge);
    EXPECT_EQ(mapped.c_strategy, "cs");
    EXPECT_EQ(mapped.trade_date, "20250102");
    EXPECT_EQ(mapped.currency, "");
    EXPECT_EQ(mapped.c_book, std::nullopt);
    EXPECT_EQ(mapped.order_reference, "R");
    EXPECT_EQ(mapped.original_user_id, "OU");
    EXPECT_EQ(mapped.broker_order_id, "BO");
    EXPECT_EQ(mapped.broker_contract_symbol, "ag2501");
    // The mapper leaves the timestamps at their defaults; they are filled in by the time
    // handle_vkm_trade_fill publishes the event.
    EXPECT_EQ(mapped.latency, payload::PipelineTimestamps{});
}

}  // namespace
