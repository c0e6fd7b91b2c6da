// CQG trades as canonical fills: the fill id rule, the contract and metadata fallbacks, the price
// step, the quantity rule (a trade without a whole quantity from 1 to 2^31 - 1 is no fill), the
// trade date's three forms and every text of the table.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "adapters/cqg/domain/trades/trade_fill_dm.hpp"

namespace tessaro::adapters::cqg::domain::trades {
namespace {

namespace payload = ozmira_shared::nats::nats_payload;

// The order, the trade and the metadata all start on this id; the cases move them apart one at a
// time to show which one is asked first.
constexpr std::uint32_t kFillOrderContract = 51;
constexpr std::int64_t kFillBaseTime = 1'741'910'400'000;  // 2025-03-14T00:00:00Z

// The mapper's varying arguments in one value, so that a case can alter any of them through a
// single reference. The base time and the cache are left at their defaults by one_fill.
struct FillInputs {
    webapi::OrderStatus status;
    webapi::TransactionStatus transaction;
    webapi::Trade trade;
    CqgBaseTime base_time;
    metadata::CqgContractsById cache;
};

// One bought lot of contract 51 (metadata scale 0.01, tick 0.25) at 4500.3.
FillInputs one_fill() {
    FillInputs in;
    in.status.order_id = "O-5";
    in.status.chain_order_id = "C-5";
    in.status.account_id = 9;
    in.status.entered_by_user = "trader9";
    in.status.exec_order_id = "X-5";
    webapi::ContractMetadata& m = in.status.contract_metadata.emplace_back();
    m.contract_id = kFillOrderContract;
    m.contract_symbol = "EPH25";
    m.correct_price_scale = 0.01;
    m.tick_size = 0.25;
    in.status.order.emplace().contract_id = kFillOrderContract;
    // Five seconds before the trade's own time, so a fill stamped 09:30:00 shows that the
    // transaction's time was used and 09:30:05 the trade's.
    in.transaction.trans_utc_timestamp = {1'741'944'600, 0};
    in.trade.trade_id = "T-1";
    in.trade.contract_id = kFillOrderContract;
    in.trade.side = 1;
    in.trade.qty.emplace().significand = 1;
    // Off the 0.25 tick: 4500.3 is 18001.2 ticks, which rounds to 18001, or 4500.25. A fill that
    // still shows 4500.3 was not rounded.
    in.trade.price_correct = 4500.3;
    in.trade.trade_match_id = "M-1";
    in.trade.trade_date = 20'250'314;
    in.trade.trade_utc_timestamp = {1'741'944'605, 0};
    return in;
}

// Account 10 must stay unlisted, since the case of unknown codes also expects no trader account
// for it.
const accounts::CqgAccountDirectory kFillAccounts = {{9, "ACC-9"}};

// Returns either the fill or the reason for refusing it, so a caller must test the result before
// reading the fill. The stable id is fixed and comes back as client_order_id.
ozmira_shared::Result<TradeFill, CqgFillRefusal> mapped_fill(const FillInputs& in) {
    return map_cqg_trade_fill(in.status, in.transaction, in.trade, in.base_time,
                              std::string("stable-5"), in.cache, kFillAccounts);
}

TEST(CqgTradeFillMapping, AWholeFill) {
    const auto fill = mapped_fill(one_fill());
    ASSERT_TRUE(fill);
    TradeFill expected;
    // Several ids travel side by side: the match id names the fill, the trade id is the broker's
    // fill id, the execution order id becomes order_id and the chain order id the reference.
    expected.fill_id = "M-1";
    expected.contract_id = "CQG\\EP\\202503";
    expected.exchange_name = "CQG";
    expected.product_name = "EP";
    expected.contract_date = "202503";
    expected.client_order_id = "stable-5";
    expected.user_id = "trader9";
    expected.trader_account = "ACC-9";
    expected.side = payload::CanonicalOrderSide::buy;
    expected.qty = 1;
    expected.price = 4500.25;
    expected.order_id = "X-5";
    expected.broker_order_id = "O-5";
    expected.broker_fill_id = "T-1";
    expected.broker_contract_symbol = "EPH25";
    expected.trade_date = "2025-03-14";
    expected.order_reference = "C-5";
    expected.timestamp = "2025-03-14T09:30:05Z";
    EXPECT_EQ(*fill, expected);
}

// Every row here must still give a fill; changes that lead to a refusal belong in the next test.
TEST(CqgTradeFillMapping, FieldsByCase) {
    struct FillCase {
        std::string name;
        std::function<void(FillInputs&)> change;
        std::function<void(const TradeFill&)> check;
    };
    const std::vector<FillCase> cases = {
        {"leg execution id when there is no match id",
         [](auto& in) {
             // The match id has to be absent, not empty, for the leg id to be used; an empty one
             // is refused instead.
             in.trade.trade_match_id.reset();
             in.trade.leg_execution_id = "L-1";
         },
         [](const auto& f) { EXPECT_EQ(f.fill_id, "L-1"); }},
        {"no CQG order: the trade's specific contract first",
         [](auto& in) {
             // Contract 61 is taken ahead of 60. Neither has metadata, so the id is the bare
             // number, and without an order there is no algo strategy to report.
             in.status.order.reset();
             in.trade.contract_id = 60;
             in.trade.specific_contract_id = 61;
         },
         [](const auto& f) {
             EXPECT_EQ(f.contract_id, "CQG\\61");
             EXPECT_FALSE(f.c_strategy);
         }},
        {"order contract 0: the trade's contract, its metadata",
         [](auto& in) {
             // Id 0 counts as no contract, so the choice moves on to the trade's 51, for which the
             // metadata supply both the symbol and the tick.
             in.status.order->contract_id = 0;
             in.trade.contract_id = kFillOrderContract;
         },
         [](const auto& f) {
             EXPECT_EQ(f.contract_id, "CQG\\EP\\202503");
             EXPECT_EQ(f.price, 4500.25);
         }},
        {"metadata of the trade's own contract when the order's has none",
         [](auto& in) {
             // The order's 52 is a real id but has no metadata. The trade's specific contract 51
             // has some, and the fill takes its symbol from there instead of showing CQG\52.
             in.status.order->contract_id = 52;
             in.trade.specific_contract_id = kFillOrderContract;
         },
         [](const auto& f) {
             EXPECT_EQ(f.contract_id, "CQG\\EP\\202503");
             EXPECT_EQ(f.broker_contract_symbol, "EPH25");
         }},
        {"no metadata: no rounding", [](auto& in) { in.status.contract_metadata.clear(); },
         [](const auto& f) {
             EXPECT_EQ(f.contract_id, "CQG\\51");
             EXPECT_EQ(f.price, 4500.3);
             EXPECT_FALSE(f.broker_contract_symbol);
         }},
        {"the cache's tick and symbol win",
         [](auto& in) {
             // With the cached tick, 4500.3 / 0.5 = 9000.6 rounds to 9001 ticks, or 4500.5; the
             // metadata's 0.25 would have given 4500.25.
             metadata::CqgResolvedContract& c = in.cache[kFillOrderContract];
             c.canonical_symbol = "CME\\ES\\202503";
             c.cqg_symbol = "F.US.EPH25";
             c.correct_price_scale = 0.01;
             c.tick_size = 0.5;
         },
         [](const auto& f) {
             EXPECT_EQ(f.contract_id, "CME\\ES\\202503");
             EXPECT_EQ(f.product_name, "ES");
             EXPECT_EQ(f.price, 4500.5);
             EXPECT_EQ(f.broker_contract_symbol, "F.US.EPH25");
         }},
        {"a cached contract without a symbol takes the metadata's",
         [](auto& in) { in.cache[kFillOrderContract].canonical_symbol = "CME\\ES\\202503"; },
         [](const auto& f) {
             // The fallback covers the symbol alone. Scale and tick are not borrowed from the
             // metadata once a cache entry exists.
             EXPECT_EQ(f.broker_contract_symbol, "EPH25");
             EXPECT_EQ(f.price, 4500.3);  // cached scale 0 and tick 0: no rounding
         }},
        {"price 0 is absent", [](auto& in) { in.trade.price_correct = 0.0; },
         [](const auto& f) { EXPECT_FALSE(f.price); }},
        {"a whole quantity written with places",
         [](auto& in) {
             // 250 x 10^-1 = 25, so the exponent is applied before the whole-number test.
             in.trade.qty.emplace().significand = 250;
             in.trade.qty->exponent = -1;
         },
         [](const auto& f) { EXPECT_EQ(f.qty, 25U); }},
        {"commission and currency; empty texts absent",
         [](auto& in) {
             in.transaction.fill_commission.emplace().commission = 2.15;
             in.transaction.fill_commission->commission_currency = "USD";
             // Empty texts become absent in a fill, the user id included, whereas the order
             // mapping keeps an empty user as present.
             in.status.exec_order_id = "";
             in.trade.trade_id.clear();
             in.status.entered_by_user.clear();
             in.status.order->algo_strategy = "ICEBERG";
             in.transaction.username = "ops";
         },
         [](const auto& f) {
             EXPECT_EQ(f.commission, 2.15);
             EXPECT_EQ(f.currency, "USD");
             EXPECT_FALSE(f.order_id || f.broker_fill_id || f.user_id);
             EXPECT_EQ(f.c_strategy, "ICEBERG");
             EXPECT_EQ(f.original_user_id, "ops");
         }},
        {"a commission without currency",
         [](auto& in) { in.transaction.fill_commission.emplace().commission = 0.0; },
         [](const auto& f) {
             // A commission of 0 is a real figure and stays present, unlike a price of 0, which is
             // dropped.
             EXPECT_EQ(f.commission, 0.0);
             EXPECT_FALSE(f.currency);
         }},
        {"order reference falls back to the route's client order id",
         [](auto& in) {
             // The chain order id counts as missing when empty, and the transaction's route id
             // then takes its place.
             in.status.chain_order_id.clear();
             in.transaction.route_cl_order_id = "R-5";
         },
         [](const auto& f) { EXPECT_EQ(f.order_reference, "R-5"); }},
        {"codes: sell, close, hedge",
         [](auto& in) {
             in.trade.side = 2;
             in.trade.open_close_effect = 3;
             in.trade.speculation_type = 3;
         },
         [](const auto& f) {
             EXPECT_EQ(f.side, payload::CanonicalOrderSide::sell);
             EXPECT_EQ(f.open_close, payload::CanonicalOpenClose::close);
             EXPECT_EQ(f.hedge_flag, payload::CanonicalHedgeFlag::hedge);
         }},
        {"unknown codes are absent",
         [](auto& in) {
             // Codes without a canonical value and an unlisted account leave their fields empty
             // but do not cost the fill itself.
             in.trade.side = 3;
             in.trade.open_close_effect = 4;
             in.trade.speculation_type = 4;
             in.status.account_id = 10;
         },
         [](const auto& f) {
             EXPECT_FALSE(f.side || f.open_close || f.hedge_flag || f.trader_account);
         }},
        {"the transaction time when the trade's has no text",
         [](auto& in) {
             in.trade.trade_utc_timestamp = {253'402'300'800, 0};
         },
         [](const auto& f) { EXPECT_EQ(f.timestamp, "2025-03-14T09:30:00Z"); }},
    };
    for (const FillCase& c : cases) {
        SCOPED_TRACE(c.name);
        FillInputs in = one_fill();
        c.change(in);
        const auto fill = mapped_fill(in);
        // A refusal ends the whole test here, because dereferencing a result without a fill would
        // be invalid; a failed check inside a row lets the later rows run.
        ASSERT_TRUE(fill);
        c.check(*fill);
    }
}

TEST(CqgTradeFillMapping, TradesWithoutIdOrUsableQuantityGiveNoFill) {
    struct RefusalCase {
        std::string name;
        std::function<void(FillInputs&)> change;
        CqgFillRefusal reason;
    };
    // Builds the change for a quantity row. The inner lambda captures by copy because it is called
    // after this function has returned and its parameters are gone.
    const auto qty = [](std::optional<std::int64_t> significand,
                        std::optional<std::int32_t> exponent) {
        return [=](FillInputs& in) {
            in.trade.qty.emplace().significand = significand;
            in.trade.qty->exponent = exponent;
        };
    };
    const std::vector<RefusalCase> cases = {
        {"an empty match id, even with a leg id",
         [](auto& in) {
             // An empty match id is present, so it is chosen and then refused; the leg id is not
             // tried.
             in.trade.trade_match_id = "";
             in.trade.leg_execution_id = "L-1";
         },
         CqgFillRefusal::no_fill_id},
        {"neither id", [](auto& in) { in.trade.trade_match_id.reset(); },
         CqgFillRefusal::no_fill_id},
        {"an empty leg id",
         [](auto& in) {
             in.trade.trade_match_id.reset();
             in.trade.leg_execution_id = "";
         },
         CqgFillRefusal::no_fill_id},
        {"no quantity", [](auto& in) { in.trade.qty.reset(); }, CqgFillRefusal::unusable_quantity},
        {"a negative quantity", qty(-2, std::nullopt), CqgFillRefusal::unusable_quantity},
        {"2.5 lots", qty(25, -1), CqgFillRefusal::unusable_quantity},
        {"zero", qty(0, std::nullopt), CqgFillRefusal::unusable_quantity},
        {"an absent significand", qty(std::nullopt, std::nullopt),
         CqgFillRefusal::unusable_quantity},
        {"2^31", qty(2'147'483'648, std::nullopt), CqgFillRefusal::unusable_quantity},
    };
    for (const RefusalCase& c : cases) {
        SCOPED_TRACE(c.name);
        FillInputs in = one_fill();
        c.change(in);
        const auto fill = mapped_fill(in);
        ASSERT_FALSE(fill);
        EXPECT_EQ(fill.error(), c.reason);
    }
    // The top of the accepted range, 2^31 - 1, one below the refused row above.
    FillInputs largest = one_fill();
    qty(2'147'483'647, std::nullopt)(largest);
    EXPECT_EQ(mapped_fill(largest)->qty, 2'147'483'647U);
}

TEST(CqgTradeFillMapping, TradeDateTexts) {
    // An absent base means that the value has to stand on its own, as a calendar date or as epoch
    // milliseconds.
    struct DateCase {
        std::int64_t value;
        CqgBaseTime base;
        std::optional<std::string> expected;
    };
    // A valid yyyymmdd date wins even when a base is given. Otherwise the value is an offset from
    // the base: 20251340 ms is about 5 h 37 min after midnight and 5000 ms is 5 s, both still on
    // 14 March. Zero gives no date even with a base, and -1000 + 1 = -999 ms falls on the last day
    // of 1969, where truncating toward zero would say 1970-01-01.
    const std::vector<DateCase> cases = {
        {20'250'314, std::nullopt, "2025-03-14"},
        {20'250'314, kFillBaseTime, "2025-03-14"},
        {20'251'340, std::nullopt, std::nullopt},   // month 13, too small for epoch ms
        {20'251'340, kFillBaseTime, "2025-03-14"},  // milliseconds after the base
        {1'741'910'400'000, std::nullopt, "2025-03-14"},
        {5'000, kFillBaseTime, "2025-03-14"},
        {0, kFillBaseTime, std::nullopt},
        {-1, std::nullopt, std::nullopt},
        {99'999'999'999, std::nullopt, std::nullopt},
        {253'402'300'799'999, std::nullopt, "9999-12-31"},
        {253'402'300'800'000, std::nullopt, std::nullopt},
        {1, std::int64_t{-1'000}, "1969-12-31"},                     // rounded down before 1970
        {1, std::int64_t{9'223'372'036'854'775'807}, std::nullopt},  // the sum overflows
    };
    for (const DateCase& c : cases) {
        EXPECT_EQ(cqg_fill_trade_date_text(c.value, c.base), c.expected) << c.value;
    }
}

}  // namespace
}  // namespace tessaro::adapters::cqg::domain::trades
