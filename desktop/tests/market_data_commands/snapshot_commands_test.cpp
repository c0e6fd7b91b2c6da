// The market-data snapshot commands as a page invokes them, through the command frame on a real
// (headless) shell over the real price cache and depth books: decimals only where known, history
// and bars of a padded id as of the bare one, bars never charted, the depth id used as given, and
// the intervals the reader refuses.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "../command_frame/command_harness.hpp"
#include "ozmira_shared/nats/nats_payload/market_depth.hpp"
#include "state/broker_state/market_data_dom_book_state.hpp"
#include "state/broker_state/market_data_price_cache.hpp"

namespace ozmira_halvo::market_data_commands_test {
namespace {

using command_frame_test::CommandAnswer;
using command_frame_test::CommandHarness;
using command_frame_test::invocation;
using state::broker_state::MarketDataPrice;

struct SnapshotApp {
    SnapshotApp() {
        harness.app.manage(prices);
        harness.app.manage(books);
    }
    // A tick of `contract` with a last price, received at `received_ms`.
    void tick(const std::string& contract, std::uint64_t received_ms, double last,
              std::optional<std::uint8_t> decimals) {
        MarketDataPrice price;
        price.contract_id = contract;
        price.latency.backend_received_ms = received_ms;
        price.last_price_available = true;
        price.last_price = last;
        prices->price_cache_apply_tick(std::move(price), decimals);
    }
    CommandAnswer call(const std::string& command, const std::string& args) {
        return harness.call(invocation(command, args));
    }

    CommandHarness harness;
    std::shared_ptr<state::broker_state::MarketDataPriceCache> prices =
        std::make_shared<state::broker_state::MarketDataPriceCache>();
    std::shared_ptr<state::broker_state::MarketDataDomBookState> books =
        std::make_shared<state::broker_state::MarketDataDomBookState>();
};

const CommandAnswer kEmptyList{true, R"({"result":[]})"};

TEST(MarketDataSnapshotCommands, DecimalsOnlyForTheContractsWhoseDecimalsAreKnown) {
    SnapshotApp f;
    EXPECT_EQ(f.call("md_price_decimals_snapshot", "{}"),
              (CommandAnswer{true, R"({"result":{}})"}));
    f.tick("SHFE\\ag\\2606", 1'000, 7'350.0, 0);
    f.tick("SHFE\\cu\\2607", 1'000, 71'230.5, 1);
    f.tick("DCE\\m\\2609", 1'000, 3'000.0, std::nullopt);
    EXPECT_EQ(f.call("md_price_decimals_snapshot", "{}"),
              (CommandAnswer{true, R"({"result":{"SHFE\\ag\\2606":0,"SHFE\\cu\\2607":1}})"}));
}

TEST(MarketDataSnapshotCommands, HistoryAndBarsOfAPaddedIdAreThoseOfTheBareOne) {
    SnapshotApp f;
    const std::string contract = R"(SHFE\\ag\\2606)";  // as JSON text
    // Bars of a contract never charted: empty, and asking does not start charting it.
    f.tick("SHFE\\ag\\2606", 1'000, 10.0, 0);
    const auto bars = [&](const std::string& id) {
        return f.call("md_chart_bar_snapshot", R"({"contractId":")" + id + R"(","interval":"1s"})");
    };
    EXPECT_EQ(bars(contract), kEmptyList);
    f.tick("SHFE\\ag\\2606", 2'000, 11.0, 0);
    EXPECT_EQ(bars(contract), kEmptyList);

    // The history starts charting; later ticks reach history and bars.
    const auto history = [&](const std::string& id) {
        return f.call("md_chart_history_snapshot", R"({"contractId":")" + id + R"("})");
    };
    const auto first = history(" \\t" + contract + "\\u3000");
    ASSERT_TRUE(first.ok) << first;
    EXPECT_NE(first.json, kEmptyList.json);  // seeded with the latest price
    f.tick("SHFE\\ag\\2606", 3'500, 12.0, 0);
    const auto padded = history("  " + contract + " ");
    EXPECT_EQ(padded, history(contract));
    EXPECT_NE(padded.json.find(R"("lastPrice":12)"), std::string::npos) << padded;
    EXPECT_EQ(padded.json.find(R"("bidPrice":)"), padded.json.find(R"("bidPrice":null)")) << padded;

    const auto charted = bars(contract);
    ASSERT_TRUE(charted.ok) << charted;
    EXPECT_NE(charted, kEmptyList);
    EXPECT_NE(charted.json.find(R"("interval":"1s")"), std::string::npos) << charted;
    EXPECT_EQ(bars(" " + contract + "\\n"), charted);

    // Blank ids answer empty lists.
    EXPECT_EQ(history("   "), kEmptyList);
    EXPECT_EQ(bars(""), kEmptyList);
}

TEST(MarketDataSnapshotCommands, TheDepthBookIsLookedUpByTheIdAsGiven) {
    SnapshotApp f;
    ozmira_shared::nats::nats_payload::MarketDataDomPrice tick;
    tick.contract_id = "SHFE\\cu\\2607";
    tick.bid_dom = {{5, 71'230.0}, {7, 71'240.0}};
    tick.offer_dom = {{3, 71'260.0}, {2, 71'250.0}};
    tick.incremental_price_id = 42;
    f.books->dom_book_apply(tick);

    const auto book = f.call("md_dom_snapshot", R"({"contractId":"SHFE\\cu\\2607"})");
    ASSERT_TRUE(book.ok) << book;
    EXPECT_NE(book.json.find(R"("contract_id":"SHFE\\cu\\2607")"), std::string::npos) << book;
    // Bids from the highest price down, offers from the lowest up.
    EXPECT_NE(book.json.find(R"("bid_dom":[{"v":7,"p":71240)"), std::string::npos) << book;
    EXPECT_NE(book.json.find(R"("offer_dom":[{"v":2,"p":71250)"), std::string::npos) << book;
    EXPECT_NE(book.json.find(R"("incremental_price_id":42)"), std::string::npos) << book;

    const CommandAnswer none{true, R"({"result":null})"};
    EXPECT_EQ(f.call("md_dom_snapshot", R"({"contractId":" SHFE\\cu\\2607"})"), none);
    EXPECT_EQ(f.call("md_dom_snapshot", R"({"contractId":"SHFE\\cu\\2608"})"), none);
    EXPECT_EQ(f.call("md_dom_snapshot", R"({"contractId":""})"), none);
}

TEST(MarketDataSnapshotCommands, TheReaderRefusesIntervalsAndIdsItCannotRead) {
    SnapshotApp f;
    for (const auto& interval : {R"("2m")", R"("1S")", R"("")", "60", "null"}) {
        SCOPED_TRACE(interval);
        const auto answer =
            f.call("md_chart_bar_snapshot",
                   std::string(R"({"contractId":"SHFE\\ag\\2606","interval":)") + interval + "}");
        EXPECT_FALSE(answer.ok) << answer;
        EXPECT_TRUE(answer.json.starts_with(
            R"("invalid args `interval` for command `md_chart_bar_snapshot`)"))
            << answer;
    }
    for (const auto& command : {"md_chart_history_snapshot", "md_dom_snapshot"}) {
        SCOPED_TRACE(command);
        const auto answer = f.call(command, R"({"contractId":7})");
        EXPECT_FALSE(answer.ok) << answer;
        EXPECT_TRUE(answer.json.starts_with("\"invalid args `contractId`")) << answer;
    }
}

}  // namespace
}  // namespace ozmira_halvo::market_data_commands_test
