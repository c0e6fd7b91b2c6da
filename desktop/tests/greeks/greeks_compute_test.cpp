// The Greeks of one tick over the real caches and catalogue, in virtual time: which ticks are
// priced and which skipped, the reuse of an unchanged result, the surface fallback, and the
// record that reaches "trade:md:greeks".
#include <gtest/gtest.h>

#include <cmath>

#include "../../../components/ozmira-shared/tests/utils/child_capture.hpp"
#include "../market_data_caches/caches_support.hpp"
#include "greeks_support.hpp"
#include "ozmira_shared/codec/api.hpp"
#include "ozmira_shared/utils/logging.hpp"
#include "services/marketdata_services/marketdata_greeks_compute.hpp"

namespace ozmira_halvo::test_support::greeks_compute_tests {
namespace {

namespace mds = services::marketdata_services;
namespace pe = ozmira_options_engine_math::engine::pricing_engine;
using mds::MarketDataPrice;

const std::string kCall = "EX\\OPT\\C100";
const std::string kPut = "EX\\OPT\\P100";
const std::string kFuture = "EX\\FUT\\2703";
constexpr std::uint64_t kStartMs = 1'797'638'400'000;  // 2026-12-19T00:00:00Z

MarketDataPrice quote_tick(std::string contract, std::optional<double> bid,
                           std::optional<double> offer, double last) {
    MarketDataPrice p;
    p.contract_id = std::move(contract);
    p.bid_price = bid;
    p.offer_price = offer;
    p.last_price = last;
    p.last_price_available = last > 0;
    return p;
}
MarketDataPrice last_tick(std::string contract, double last) {
    return quote_tick(std::move(contract), std::nullopt, std::nullopt, last);
}

// The caches and the catalogue in virtual time, with the board indexed; the wall clock can be set.
struct ComputeApp {
    ComputeApp() : f(options()) {
        index_option_board(*f.contracts, *f.products);
        f.prices->price_cache_apply_tick(last_tick(kFuture, 100), std::nullopt);
    }
    ozmira_shared::async::RuntimeOptions options() {
        auto o = virtual_time_options(kStartMs);
        wall = std::dynamic_pointer_cast<ozmira_shared::async::VirtualWallClock>(o.wall_clock);
        return o;
    }
    void want(const std::vector<std::string>& keys) {
        CachesApp::want(f.greeks->subscriptions(), keys);
    }
    std::optional<std::string> compute(const MarketDataPrice& tick) {
        return mds::greeks_compute_task(f.test.app, tick);
    }
    // The records pushed on "trade:md:greeks", parsed.
    std::vector<ozmira_shared::codec::Value> pushed() {
        std::vector<ozmira_shared::codec::Value> records;
        for (const auto& json : f.pushed("trade:md:greeks")) {
            auto event = ozmira_shared::codec::parse_value(json);
            EXPECT_TRUE(event) << json;
            if (event) records.push_back(*event->find("greeks"));
        }
        return records;
    }

    std::shared_ptr<ozmira_shared::async::VirtualWallClock> wall;
    CachesApp f;
};

double number(const ozmira_shared::codec::Value& record, const std::string& path) {
    const ozmira_shared::codec::Value* at = &record;
    std::size_t start = 0;
    while (true) {
        const auto dot = path.find('.', start);
        at = at->find(path.substr(start, dot - start));
        if (!at) return NAN;
        if (dot == std::string::npos) break;
        start = dot + 1;
    }
    return at->to_double();
}

TEST(GreeksTickPrice, TheMidThenTheLastThenEitherSide) {
    struct Case {
        std::optional<double> bid, offer;
        double last;
        std::optional<double> expected;
    };
    const std::vector<Case> cases = {
        {4, 6, 3, 5},             // both sides: their mid
        {0, 5, 0, 5},             // a bid of 0 is no side: the offer
        {std::nullopt, 6, 7, 7},  // one side only: the last first
        {3, std::nullopt, 0, 3},  // then the bid
        {-1, 2, 0, 2},            // a negative bid is no side either
        {0, 0, 0, std::nullopt},  // nothing usable
        {std::nullopt, std::nullopt, 0, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << c.bid.value_or(-99) << "/" << c.offer.value_or(-99) << "/" << c.last);
        EXPECT_EQ(mds::greeks_tick_price(quote_tick(kCall, c.bid, c.offer, c.last)), c.expected);
    }
}

TEST(GreeksCompute, ASolvedTickCarriesItsStampsUnitsAndCachedResult) {
    ComputeApp t;
    t.want({kCall});
    ASSERT_EQ(t.compute(quote_tick(kCall, 0, 5, 0)), kCall);

    const auto records = t.pushed();
    ASSERT_EQ(records.size(), 1U);
    const auto& r = records[0];
    EXPECT_EQ(r.find("contract_id")->as_string(), kCall);
    EXPECT_EQ(r.find("underlying_contract_id")->as_string(), kFuture);
    EXPECT_EQ(number(r, "option_price"), 5.0);
    EXPECT_EQ(number(r, "underlying_price"), 100.0);
    EXPECT_EQ(number(r, "asof_epoch_ms"), static_cast<double>(kStartMs));
    EXPECT_EQ(number(r, "expiry_epoch_ms"), static_cast<double>(kBoardExpiryMs));
    EXPECT_TRUE(r.find("converged")->as_bool());
    EXPECT_EQ(r.find("greek_units")->find("theta")->as_string(), "PerDay252");
    EXPECT_EQ(r.find("greek_units")->find("vega")->as_string(), "Per1Pct");
    EXPECT_EQ(number(r, "latency.compute_started_ms"), static_cast<double>(kStartMs));
    EXPECT_EQ(number(r, "latency.compute_finished_ms"), static_cast<double>(kStartMs));
    EXPECT_FALSE(r.find("latency")->find("backend_received_ms"));
    EXPECT_TRUE(r.find("warning_labels")->as_array().empty());

    // The volatility reprices the option; the Greeks are the pricing's, scaled.
    const double iv = number(r, "iv");
    pe::PriceRequest request;
    request.option = {pe::OptionKind::Call, 100};
    request.market = {
        100, 0, 0, static_cast<std::int64_t>(kStartMs), kBoardExpiryMs, pe::DayCount::Act365F};
    request.vol = iv;
    request.flags = pe::WANT_GREEKS;
    const auto priced = pe::scale_greeks(request, {252, 100}).value();
    EXPECT_NEAR(priced.price, 5.0, 1e-5);
    EXPECT_NEAR(number(r, "greeks.delta"), priced.greeks.delta, 1e-12);
    EXPECT_NEAR(number(r, "greeks.vega"), priced.greeks.vega, 1e-12);
    EXPECT_NEAR(number(r, "greeks.theta"), priced.greeks.theta, 1e-12);

    const auto cached = t.f.iv->iv_cache_entry(kCall);
    ASSERT_TRUE(cached);
    EXPECT_EQ(cached->source, "Direct");
    EXPECT_EQ(cached->option_price, 5.0);
    EXPECT_EQ(cached->iv, iv);
    EXPECT_EQ(cached->last_update_ms, static_cast<std::int64_t>(kStartMs));
    EXPECT_EQ(t.f.greeks->greeks_contract_meta_get(kCall),
              (md::GreeksContractMeta{"EX\\OPT\\call", kFuture, 100, kBoardExpiryMs, false}));
}

TEST(GreeksCompute, TicksThatCannotBePricedEmitNothing) {
    struct Case {
        std::string name;
        std::vector<std::string> wanted;
        MarketDataPrice tick;
        std::optional<std::uint64_t> at_ms;
    };
    const std::vector<Case> cases = {
        {"no Greeks source holds it", {}, last_tick(kCall, 5), std::nullopt},
        {"no usable price", {kCall}, quote_tick(kCall, 0, 0, 0), std::nullopt},
        {"no such contract", {"EX\\OPT\\C999"}, last_tick("EX\\OPT\\C999", 5), std::nullopt},
        {"not an option", {kFuture}, last_tick(kFuture, 100), std::nullopt},
        {"a blank underlying product",
         {"EX\\BLANK\\C1"},
         last_tick("EX\\BLANK\\C1", 1),
         std::nullopt},
        {"no underlying price", {kPut}, last_tick(kPut, 5), std::nullopt},
        // From midnight UTC of the expiry day neither the solve nor the pricing accepts it.
        {"on its expiry day", {kCall}, last_tick(kCall, 5), kBoardExpiryMs + 3'600'000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ComputeApp t;
        if (!c.wanted.empty()) t.want(c.wanted);
        if (c.at_ms) t.wall->set(*c.at_ms);
        EXPECT_FALSE(t.compute(c.tick));
        EXPECT_TRUE(t.pushed().empty());
        EXPECT_FALSE(t.f.iv->iv_cache_entry(c.tick.contract_id));
    }
}

TEST(GreeksCompute, ABlankUnderlyingProductIsWarnedOfOnEveryTick) {
    ozmira_test::ChildOptions options;
    options.env = {{"NO_COLOR", "1"}, {"RUST_LOG", "warn"}};
    const auto child = ozmira_test::run_in_child(
        [] {
            auto guard = ozmira_shared::utils::logging::init_logging("warn");
            ComputeApp t;
            t.want({"EX\\BLANK\\C1"});
            for (int i = 0; i < 2; ++i)
                if (t.compute(last_tick("EX\\BLANK\\C1", 1))) return 2;
            return 0;
        },
        options);
    ASSERT_EQ(child.exit_code, 0) << child.out << child.err;
    const std::string line =
        "WARN [Greeks] Missing underlying product for EX\\BLANK\\C1 (product_code=EX\\BLANK)";
    const auto first = child.out.find(line);
    ASSERT_NE(first, std::string::npos) << child.out;
    EXPECT_NE(child.out.find(line, first + line.size()), std::string::npos) << child.out;
}

// Unchanged prices reuse the cached result while its surface point is at most 10 s old, without
// storing anything; past that the tick is solved again. On the expiry day only the reuse emits.
TEST(GreeksCompute, UnchangedPricesReuseTheResultForTenSeconds) {
    ComputeApp t;
    t.want({kCall});
    const auto before_expiry = static_cast<std::uint64_t>(kBoardExpiryMs) - 5'000;
    t.wall->set(before_expiry);
    ASSERT_TRUE(t.compute(last_tick(kCall, 1)));
    const auto solved = t.f.iv->iv_cache_entry(kCall).value();

    t.wall->set(before_expiry + 9'000);  // after midnight: no new solve is possible
    ASSERT_TRUE(t.compute(last_tick(kCall, 1)));
    EXPECT_EQ(t.f.iv->iv_cache_entry(kCall), solved) << "the reuse stored something";
    const auto records = t.pushed();
    ASSERT_EQ(records.size(), 2U);
    for (const std::string field :
         {"iv", "greeks.delta", "greeks.gamma", "greeks.theta", "expiry_epoch_ms", "warning_flags"})
        EXPECT_EQ(number(records[1], field), number(records[0], field)) << field;
    EXPECT_EQ(records[1].find("converged")->as_bool(), records[0].find("converged")->as_bool());
    EXPECT_EQ(number(records[1], "asof_epoch_ms"), static_cast<double>(before_expiry + 9'000));

    t.wall->set(before_expiry + 10'001);  // the point is too old, and the expiry has passed
    EXPECT_FALSE(t.compute(last_tick(kCall, 1)));

    // Before the expiry day, a stale result is solved afresh and stored.
    ComputeApp later;
    later.want({kCall});
    ASSERT_TRUE(later.compute(last_tick(kCall, 5)));
    later.wall->set(kStartMs + 10'001);
    ASSERT_TRUE(later.compute(last_tick(kCall, 5)));
    EXPECT_EQ(later.f.iv->iv_cache_entry(kCall)->last_update_ms,
              static_cast<std::int64_t>(kStartMs + 10'001));
    // A changed price is solved at once, however fresh the point.
    ASSERT_TRUE(later.compute(last_tick(kCall, 5.5)));
    EXPECT_EQ(later.f.iv->iv_cache_entry(kCall)->option_price, 5.5);
}

// A price the solver refuses (below the option's intrinsic value) falls back to the surface's
// point: SURFACE is set and the result is not converged; without a point nothing goes out.
TEST(GreeksCompute, AnUnsolvablePriceTakesTheSurfacePoint) {
    for (const bool with_point : {true, false}) {
        SCOPED_TRACE(with_point ? "a fresh point" : "no point");
        ComputeApp t;
        t.want({kCall});
        t.f.prices->price_cache_apply_tick(last_tick(kFuture, 120), std::nullopt);
        if (with_point) {
            state::broker_state::IvCacheEntry neighbour;
            neighbour.product_kind_key = "EX\\OPT\\call";
            neighbour.expiry_epoch_ms = kBoardExpiryMs;
            neighbour.strike = 100;
            t.f.iv->iv_cache_upsert("EX\\OPT\\OTHER",
                                    {100,
                                     0.3,
                                     std::nullopt,
                                     static_cast<std::int64_t>(kStartMs),
                                     {pe::LOW_VEGA, 3, true}},
                                    neighbour);
        }
        const auto emitted = t.compute(last_tick(kCall, 5));
        EXPECT_EQ(emitted.has_value(), with_point);
        const auto records = t.pushed();
        ASSERT_EQ(records.size(), with_point ? 1U : 0U);
        if (!with_point) continue;
        EXPECT_EQ(number(records[0], "iv"), 0.3);
        EXPECT_FALSE(records[0].find("converged")->as_bool());
        const auto flags = static_cast<std::uint32_t>(number(records[0], "warning_flags"));
        EXPECT_EQ(flags & (pe::SURFACE | pe::LOW_VEGA), pe::SURFACE | pe::LOW_VEGA);
        std::vector<std::string> labels;
        for (const auto& label : records[0].find("warning_labels")->as_array())
            labels.push_back(label.as_string());
        EXPECT_NE(std::find(labels.begin(), labels.end(), "SURFACE"), labels.end());
        EXPECT_EQ(t.f.iv->iv_cache_entry(kCall)->source, "Direct");
    }
}

}  // namespace
}  // namespace ozmira_halvo::test_support::greeks_compute_tests
