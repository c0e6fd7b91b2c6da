// CQG order statuses as canonical orders: the refusals, prices with their texts (a stop-limit's
// stop first), quantities, every code table with its raw code kept, remarks, identities and times;
// and a remark sent through build_cqg_order_comment coming back as the order's remarks.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "adapters/cqg/domain/orders/order_dm.hpp"

namespace tessaro::adapters::cqg::domain::orders {
namespace {

namespace payload = ozmira_shared::nats::nats_payload;

// Order, metadata and cache entry must carry this same id for their contract data to meet; the
// case that moves the metadata to 42 shows the order falling back to its bare number.
constexpr std::uint32_t kOrderContract = 41;

// The value is significand x 10^exponent. An exponent left out stays absent and counts as 0, so
// (3) is 3, (15, -1) is 1.5 and (3, 10) is 3e10.
webapi::Decimal order_decimal(std::int64_t significand, std::optional<std::int32_t> exponent = {}) {
    webapi::Decimal d;
    d.significand = significand;
    d.exponent = exponent;
    return d;
}

// A working limit order of contract 41 with metadata at scale 0.01 and tick 0.25.
webapi::OrderStatus working_order() {
    webapi::OrderStatus s;
    s.order_id = "O-1";
    s.chain_order_id = "C-1";
    s.status = 3;
    s.account_id = 7;
    s.entered_by_user = "trader1";
    // Seconds, then nanoseconds: this pair reads 09:30:05.25Z. The submission lies five seconds
    // earlier, so a test can tell which of the two times a field was taken from.
    s.status_utc_timestamp = {1'741'944'605, 250'000'000};
    s.submission_utc_timestamp = {1'741'944'600, 0};
    webapi::ContractMetadata& m = s.contract_metadata.emplace_back();
    m.contract_id = kOrderContract;
    m.contract_symbol = "EPH25";
    m.correct_price_scale = 0.01;
    m.tick_size = 0.25;
    webapi::Order& o = s.order.emplace();
    o.contract_id = kOrderContract;
    // The same id that the tests pass to the mapper as the stable one, so the unchanged fixture
    // yields no previous client order id.
    o.cl_order_id = "stable-1";
    o.side = 1;
    o.order_type = 2;
    o.duration = 1;
    // A raw price that needs the metadata's scale: 450025 x 0.01 = 4500.25, which already sits on
    // the 0.25 tick and is left alone by rounding.
    o.scaled_limit_price = 450'025;
    o.qty.emplace() = order_decimal(3);
    return s;
}

// Account 7 is the fixture's own. Id 8 has to stay out of this directory, because the
// unknown-account case relies on the lookup finding nothing.
const accounts::CqgAccountDirectory kOrderAccounts = {{7, "ACC-7"}, {-3, "NEG-3"}};

// Maps with the fixture's accounts and stable id and hands back just the order. With the default
// empty cache, the contract data come from the status's own metadata.
payload::Order mapped_order(const webapi::OrderStatus& s,
                            const metadata::CqgContractsById& cache = {}) {
    auto mapped = map_cqg_order_status(s, cache, kOrderAccounts, "stable-1");
    if (!mapped) {
        // ASSERT macros need a void function, so a refusal is recorded here and an empty order
        // returned. The caller's checks then still run, against that empty order.
        ADD_FAILURE() << "no order";
        return {};
    }
    return mapped->order;
}

// Each call lacks one thing: the CQG order id, the order itself, or the stable client order id.
// The last call passes an intact status, so the empty argument alone causes the refusal.
TEST(CqgOrderMapping, RefusesStatusesWithoutIdentity) {
    auto no_order_id = working_order();
    no_order_id.order_id.clear();
    auto no_order = working_order();
    no_order.order.reset();
    const metadata::CqgContractsById cache;
    EXPECT_FALSE(map_cqg_order_status(no_order_id, cache, kOrderAccounts, "stable-1"));
    EXPECT_FALSE(map_cqg_order_status(no_order, cache, kOrderAccounts, "stable-1"));
    EXPECT_FALSE(map_cqg_order_status(working_order(), cache, kOrderAccounts, ""));
}

// The expected order is built in full and compared as one value; a new mapped field that this
// fixture fills needs its expected value here too.
TEST(CqgOrderMapping, AWholeStatusAndItsIdentity) {
    const auto mapped = map_cqg_order_status(working_order(), {}, kOrderAccounts, "stable-1");
    ASSERT_TRUE(mapped);
    payload::Order expected;
    // Derived from the symbol EPH25: EP is the product, H the futures month code for March and 25
    // the year, giving 202503. The doubled backslashes are escapes for single ones.
    expected.contract_id = "CQG\\EP\\202503";
    expected.exchange_name = "CQG";
    expected.contract_name = "EP";
    expected.contract_date = "202503";
    expected.user_id = "trader1";
    expected.trader_account = "ACC-7";
    expected.broker_order_id = "O-1";
    expected.client_order_id = "stable-1";
    expected.side = payload::CanonicalOrderSide::buy;
    expected.order_side = 1;
    expected.order_type = payload::OrderType::limit;
    expected.time_in_force = payload::TimeInForce::day;
    expected.status = payload::CanonicalOrderStatus::working;
    expected.status_code = 3;
    expected.qty = 3.0;
    expected.lots = 3;
    expected.price = 4500.25;
    expected.price1 = "4500.25";
    expected.broker_contract_symbol = "EPH25";
    expected.insert_time = "2025-03-14T09:30:00Z";
    expected.timestamp = expected.insert_time;
    expected.submit_time = expected.insert_time;
    // The 250000000 nanoseconds become .25 with the trailing zeros dropped, while the whole-second
    // times above carry no fraction.
    expected.exchange_update_time = "2025-03-14T09:30:05.25Z";
    EXPECT_EQ(mapped->order, expected);
    EXPECT_EQ(mapped->stable_client_order_id, "stable-1");
    EXPECT_EQ(mapped->cqg_client_order_id, "stable-1");
    EXPECT_EQ(mapped->cqg_order_id, "O-1");
    EXPECT_EQ(mapped->price_scale, 0.01);
    EXPECT_EQ(mapped->account_id, 7);
}

// Each row changes a fresh working order and checks just the fields that the change touches; the
// fixture's other values still apply and often take part in the result.
TEST(CqgOrderMapping, FieldsByCase) {
    struct OrderCase {
        std::string name;
        std::function<void(webapi::OrderStatus&)> change;
        std::function<void(const payload::Order&)> check;
    };
    const std::vector<OrderCase> cases = {
        {"stop-limit: price the limit, price1 the stop, price2 the limit",
         [](auto& s) {
             // 449950 x 0.01 = 4499.5. The limit of 450025 is still set by the fixture, so both
             // prices are present and the texts have to be put in order.
             s.order->scaled_stop_price = 449'950;
             s.order->order_type = 4;
         },
         [](const auto& o) {
             EXPECT_EQ(o.price, 4500.25);
             EXPECT_EQ(o.price1, "4499.5");
             EXPECT_EQ(o.price2, "4500.25");
             EXPECT_EQ(o.order_type, payload::OrderType::stop_limit);
         }},
        {"stop only: price and price1 the stop",
         [](auto& s) {
             s.order->scaled_limit_price.reset();
             // 449951 x 0.01 = 4499.51, which rounds to 4499.5 on the 0.25 tick. The order type is
             // still limit here, so the prices present decide the result, not the type.
             s.order->scaled_stop_price = 449'951;
         },
         [](const auto& o) {
             EXPECT_EQ(o.price, 4499.5);
             EXPECT_EQ(o.price1, "4499.5");
             EXPECT_FALSE(o.price2);
         }},
        {"no price", [](auto& s) { s.order->scaled_limit_price.reset(); },
         [](const auto& o) { EXPECT_FALSE(o.price || o.price1 || o.price2); }},
        {"a fractional quantity has no lots",
         [](auto& s) { s.order->qty.emplace() = order_decimal(15, -1); },
         [](const auto& o) {
             EXPECT_EQ(o.qty, 1.5);
             EXPECT_FALSE(o.lots);
         }},
        {"a whole quantity beyond 32 bits has no lots",
         [](auto& s) { s.order->qty.emplace() = order_decimal(3, 10); },
         [](const auto& o) {
             // 3 x 10^10 is whole but above 2147483647, so the quantity survives as a double while
             // the 32-bit lots stay absent.
             EXPECT_EQ(o.qty, 3e10);
             EXPECT_FALSE(o.lots);
         }},
        {"no quantity", [](auto& s) { s.order->qty.reset(); },
         [](const auto& o) { EXPECT_FALSE(o.qty || o.lots); }},
        {"fill figures whole only",
         [](auto& s) {
             // 20 x 10^-1 is the whole number 2 and is kept although it is written with a decimal
             // place; 5 x 10^-1 is 0.5 and is left absent rather than rounded.
             s.fill_qty.emplace() = order_decimal(20, -1);
             s.remaining_qty.emplace() = order_decimal(5, -1);
         },
         [](const auto& o) {
             EXPECT_EQ(o.amount_filled, 2);
             EXPECT_FALSE(o.remaining_qty);
         }},
        {"average price 0 is absent, else rounded to the tick",
         [](auto& s) { s.avg_fill_price_correct = 4500.3; },
         [](const auto& o) { EXPECT_EQ(o.average_price, 4500.25); }},
        {"reject message, algo strategy, good-thru date",
         [](auto& s) {
             s.reject_message = "no margin";
             // The execution order id fills order_id, a different field from broker_order_id,
             // which holds the status's own O-1.
             s.exec_order_id = "X-9";
             s.order->algo_strategy = "TWAP";
             // The number goes out as its plain digits, sign included. It is not reshaped into a
             // dashed date and a negative value is not refused.
             s.order->good_thru_date = -20'250'314;
         },
         [](const auto& o) {
             EXPECT_EQ(o.non_exec_reason, "no margin");
             EXPECT_EQ(o.order_id, "X-9");
             EXPECT_EQ(o.c_strategy, "TWAP");
             EXPECT_EQ(o.good_till_date, "-20250314");
         }},
        {"remarks from Comment whatever its deleted flag",
         [](auto& s) {
             // Names are compared without regard to case and the first match wins: "note" is
             // passed over, "Comment" is taken and the later "comment" is not reached.
             s.order->user_attributes.push_back({"note", "x", std::nullopt});
             s.order->user_attributes.push_back({"Comment", "hedge me", true});
             s.order->user_attributes.push_back({"comment", "second", std::nullopt});
         },
         [](const auto& o) { EXPECT_EQ(o.remarks, "hedge me"); }},
        {"a comment without value gives no remarks",
         [](auto& s) {
             // The first match settles the matter even when it has no value; the search does not
             // go on to "later".
             s.order->user_attributes.push_back({"COMMENT", std::nullopt, std::nullopt});
             s.order->user_attributes.push_back({"comment", "later", std::nullopt});
         },
         [](const auto& o) { EXPECT_FALSE(o.remarks); }},
        {"a new cl_order_id shows as the previous id",
         [](auto& s) { s.order->cl_order_id = "amend-2"; },
         [](const auto& o) {
             // The canonical id stays the stable one given by the caller, so an amended order
             // keeps its identity; the differing CQG id is shown beside it.
             EXPECT_EQ(o.client_order_id, "stable-1");
             EXPECT_EQ(o.prev_client_order_id, "amend-2");
         }},
        {"an empty cl_order_id gives no previous id", [](auto& s) { s.order->cl_order_id.clear(); },
         [](const auto& o) { EXPECT_FALSE(o.prev_client_order_id); }},
        {"insert time from the order's when time",
         [](auto& s) {
             // 600 seconds before the submission, hence 09:20:00Z. The submit time follows the
             // when time as well, rather than keeping the submission's 09:30.
             s.order->when_utc_timestamp.emplace() = {1'741'944'000, 0};
         },
         [](const auto& o) {
             EXPECT_EQ(o.insert_time, "2025-03-14T09:20:00Z");
             EXPECT_EQ(o.submit_time, "2025-03-14T09:20:00Z");
         }},
        {"a when time without text falls back to the submission",
         [](auto& s) {
             // This second is 10000-01-01T00:00:00Z, the first one whose year needs five digits,
             // so it has no text.
             s.order->when_utc_timestamp.emplace() = {253'402'300'800, 0};
         },
         [](const auto& o) { EXPECT_EQ(o.timestamp, "2025-03-14T09:30:00Z"); }},
        {"a status time past 9999 is the empty text",
         [](auto& s) {
             // The same unprintable second as above, but the exchange time has no second source to
             // fall back on and ends up as the empty text.
             s.status_utc_timestamp = {253'402'300'800, 0};
         },
         [](const auto& o) { EXPECT_EQ(o.exchange_update_time, ""); }},
        {"an unknown account has no trader account", [](auto& s) { s.account_id = 8; },
         [](const auto& o) { EXPECT_FALSE(o.trader_account); }},
        {"an empty user is still present", [](auto& s) { s.entered_by_user.clear(); },
         [](const auto& o) { EXPECT_EQ(o.user_id, ""); }},
        {"metadata of another contract is not the order's",
         [](auto& s) { s.contract_metadata.front().contract_id = 42; },
         [](const auto& o) {
             // Without matching metadata there is no symbol to split, so the id is built from the
             // contract number, and the raw price passes through unscaled.
             EXPECT_EQ(o.contract_id, "CQG\\41");
             EXPECT_FALSE(o.broker_contract_symbol);
             EXPECT_EQ(o.price, 450'025.0);  // scale 1, tick 1
             EXPECT_EQ(o.price1, "450025");
         }},
    };
    for (const OrderCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh status for each row keeps one case's change from leaking into the next.
        webapi::OrderStatus s = working_order();
        c.change(s);
        c.check(mapped_order(s));
    }
}

TEST(CqgOrderMapping, CodeTablesKeepTheRawCodes) {
    using S = payload::CanonicalOrderStatus;
    // The position in this list is the CQG code. Codes 2 and 14 both give rejected, 8 and 15 both
    // filled, and 0, 13 and 17 others, so the canonical status alone cannot be turned back into
    // its code; a new code must go in at its own index.
    const std::vector<std::optional<S>> statuses = {S::others,
                                                    S::sent,
                                                    S::rejected,
                                                    S::working,
                                                    S::expired,
                                                    S::cancel_pending,
                                                    S::amend_pending,
                                                    S::cancelled,
                                                    S::filled,
                                                    S::parked,
                                                    S::sender_disconnected,
                                                    S::armed,
                                                    S::held_order,
                                                    S::others,
                                                    S::rejected,
                                                    S::filled,
                                                    S::part_filled,
                                                    S::others};
    for (std::uint32_t code = 0; code < statuses.size(); ++code) {
        webapi::OrderStatus s = working_order();
        s.status = code;
        const payload::Order o = mapped_order(s);
        EXPECT_EQ(o.status, statuses[code]) << code;
        EXPECT_EQ(o.status_code, static_cast<std::int32_t>(code));
    }
    using T = payload::OrderType;
    using F = payload::TimeInForce;
    using OC = payload::CanonicalOpenClose;
    using H = payload::CanonicalHedgeFlag;
    // One code is tried in five fields at once. An empty column means that the code has no
    // canonical value in that table, as with 5 in every column.
    struct CodeRow {
        std::uint32_t code;
        std::optional<payload::CanonicalOrderSide> side;
        std::optional<T> type;
        std::optional<F> duration;
        std::optional<OC> open_close;
        std::optional<H> hedge;
    };
    // Open/close codes 2 and 3 both come out as close, so the raw code checked below is what still
    // tells them apart.
    const std::vector<CodeRow> rows = {
        {1, payload::CanonicalOrderSide::buy, T::market, F::day, OC::open, H::speculate},
        {2, payload::CanonicalOrderSide::sell, T::limit, F::gtc, OC::close, H::arbitrage},
        {3, std::nullopt, T::stop, F::gtd, OC::close, H::hedge},
        {4, std::nullopt, T::stop_limit, std::nullopt, std::nullopt, std::nullopt},
        {5, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt},
    };
    for (const CodeRow& r : rows) {
        webapi::OrderStatus s = working_order();
        s.order->side = r.code;
        s.order->order_type = r.code;
        s.order->duration = r.code;
        s.order->open_close_instruction = r.code;
        s.order->speculation_type = r.code;
        const payload::Order o = mapped_order(s);
        SCOPED_TRACE(r.code);
        EXPECT_EQ(o.side, r.side);
        EXPECT_EQ(o.order_type, r.type);
        EXPECT_EQ(o.time_in_force, r.duration);
        EXPECT_EQ(o.canonical_open_close, r.open_close);
        EXPECT_EQ(o.canonical_hedge_flag, r.hedge);
        // The raw code is expected even where the canonical value is absent: side 4 gives no side
        // but order_side 4.
        const auto raw = static_cast<std::int32_t>(r.code);
        EXPECT_EQ(o.order_side, raw);
        EXPECT_EQ(o.open_close, raw);
        EXPECT_EQ(o.hedge_flag, raw);
    }
    // The fixture sets neither the open/close instruction nor the speculation type, so dropping
    // the side leaves all three codes missing. A missing code must give no raw value either, not
    // 0.
    webapi::OrderStatus missing = working_order();
    missing.order->side.reset();
    const payload::Order o = mapped_order(missing);
    EXPECT_FALSE(o.side || o.order_side || o.open_close || o.hedge_flag || o.canonical_open_close ||
                 o.canonical_hedge_flag);
}

TEST(CqgOrderMapping, TheCacheWinsOverTheMetadataForScaleAndTick) {
    metadata::CqgContractsById cache;
    // A reference into the map, so the later change of the tick reaches the cache that is passed
    // to the second mapping.
    metadata::CqgResolvedContract& c = cache[kOrderContract];
    // The cached symbol is taken whole as the contract id, in place of the CQG one derived from
    // EPH25.
    c.canonical_symbol = "CME\\ES\\202503";
    c.correct_price_scale = 0.1;
    c.tick_size = 0.5;
    const auto mapped = map_cqg_order_status(working_order(), cache, kOrderAccounts, "stable-1");
    ASSERT_TRUE(mapped);
    EXPECT_EQ(mapped->order.contract_id, "CME\\ES\\202503");
    EXPECT_EQ(mapped->order.price, 45'002.5);  // 450025 x 0.1 on a 0.5 tick
    EXPECT_EQ(mapped->price_scale, 0.1);
    c.tick_size = 0;  // no tick: the scale is the tick
    EXPECT_EQ(mapped_order(working_order(), cache).price1, "45002.5");
}

TEST(CqgOrderMapping, ARemarkSentComesBackAsRemarks) {
    // No remark gives no attribute at all, rather than a comment with an empty value.
    EXPECT_TRUE(build_cqg_order_comment(std::nullopt).empty());
    webapi::OrderStatus s = working_order();
    s.order->user_attributes = build_cqg_order_comment(std::string("roll to June"));
    // The size has to be asserted before the first element is read; with an empty list the lines
    // below would index past its end.
    ASSERT_EQ(s.order->user_attributes.size(), 1U);
    EXPECT_EQ(s.order->user_attributes[0].name, "comment");
    EXPECT_FALSE(s.order->user_attributes[0].deleted);
    EXPECT_EQ(mapped_order(s).remarks, "roll to June");
}

// The result is present just when the decimal is a whole number within the signed 32-bit range,
// both ends included.
TEST(CqgOrderMapping, WholeDecimals) {
    EXPECT_EQ(cqg_decimal_whole_i32(order_decimal(30, -1)), 3);
    EXPECT_EQ(cqg_decimal_whole_i32(order_decimal(2'147'483'647)), 2'147'483'647);
    EXPECT_FALSE(cqg_decimal_whole_i32(order_decimal(2'147'483'648)));
    EXPECT_EQ(cqg_decimal_whole_i32(order_decimal(-2'147'483'648)), -2'147'483'648);
    // Zero is whole at any exponent, while 1 x 10^-40 in the next line is a fraction and must not
    // collapse to 0.
    EXPECT_EQ(cqg_decimal_whole_i32(order_decimal(0, -40)), 0);
    EXPECT_FALSE(cqg_decimal_whole_i32(order_decimal(1, -40)));
    // 10^19 is beyond even 64 bits, so the scaling itself must not overflow on the way to the
    // refusal.
    EXPECT_FALSE(cqg_decimal_whole_i32(order_decimal(1, 19)));
    // The product 9223372036854775800 still fits in 64 bits, just under the maximum ending in 807,
    // so here it is the 32-bit range that refuses it.
    EXPECT_FALSE(cqg_decimal_whole_i32(order_decimal(922'337'203'685'477'580, 1)));
    // An absent significand counts as 0 and gives a present result, not a refusal.
    EXPECT_EQ(cqg_decimal_whole_i32(webapi::Decimal{}), 0);
}

}  // namespace
}  // namespace tessaro::adapters::cqg::domain::orders
