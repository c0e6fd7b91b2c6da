// The README's Watchlist rows while fewer brokers are connected than they need: the VKM and CQG
// simulators with their try_it scenarios (on ports of their own) and the program with the CTP
// stand-in's, the three adapters added with the README's values (under connection ids of the
// run's own) and connected, the rows CME\ES\202703 (CQG lists it), SHFE\ag\202606 (VKM and the
// stand-in list it) and SHFE\rb\202605 (the stand-in alone) added. Each connection then connected
// alone: the rows its products list are priced by it, whatever the rows it does not list (a
// connection asked for a contract it does not list refuses, a CTP or CQG one the whole set, so
// one such row must not blank the rest). All three connected again, Main's Market Depth ladder on
// ag, and the CQG simulator killed as a crashed broker is: the connections still up price their
// rows and the ladder again, as after a Disconnect. No error notice.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "milestone_run.hpp"
#include "page_roads.hpp"
#include "private_secret_service.hpp"

namespace ozmira_milestone_test {
namespace {

const std::string kEs = "CME\\ES\\202703";
const std::string kRb = "SHFE\\rb\\202605";

// Each connection's quote of a row (script expressions over `bid` and `ask`, the cells' texts).
const std::string kCqgEs = "bid === '4999.75' && ask === '5000.25'";
const std::string kVkmAg = "bid === '5000' && ask === '5000'";
const std::string kStandInAg =
    "Number(bid) >= 7798 && Number(bid) <= 7802 && Number(ask) === Number(bid) + 1";
const std::string kStandInRb =
    "Number(bid) >= 3198 && Number(bid) <= 3202 && Number(ask) === Number(bid) + 1";

// The adapter card's step that disconnects `id` and answers once its row reads Disconnected and
// its Products column Not loaded.
std::string disconnect_script(const RunConnectionIds& ids, const std::string& id) {
    return card_with_ids(ids, "    const id = " + page_json_text(id) + R"(
    await openCard()
    return { status: await disconnectRow(id), products: await productsRead(id, 'Not loaded') }
)");
}

// The adapter card's step that connects `id` and answers once its Products column reads Ready.
std::string connect_script(const RunConnectionIds& ids, const std::string& id) {
    return card_with_ids(ids, "    const id = " + page_json_text(id) + R"(
    await openCard()
    await connectRow(id)
    return { products: await productsRead(id, 'Ready') }
)");
}

TEST(OneBrokerRows, EachConnectionAlonePricesTheRowsItListsAndALostOneLeavesTheOthersPriced) {
    std::string why;
    auto keyring = ozmira_secret_service_test::PrivateSecretService::start(true, why);
    ASSERT_TRUE(keyring) << why;
    const CtpStandInScenario scenario(OZMIRA_CTP_TRY_IT_SCENARIO);
    const RunConnectionIds ids;
    SimProcess vkm(OZMIRA_VKM_SIM_PROGRAM);
    SimProcess cqg(OZMIRA_CQG_SIM_PROGRAM);
    MilestoneRun run;
    if (const auto skip = milestone_skip_reason(run); !skip.empty()) GTEST_SKIP() << skip;
    ASSERT_EQ(run.failure(), "");
    ASSERT_EQ(vkm.start_with(try_it_on_a_free_port(OZMIRA_VKM_TRY_IT_SCENARIO)), "");
    ASSERT_EQ(cqg.start_with(try_it_on_a_free_port(OZMIRA_CQG_TRY_IT)), "");
    ASSERT_EQ(run.attach_page(), "");
    ASSERT_EQ(sign_in_to_main(run, "trader one"), "");

    // The three added and connected, each loading its products, and the rows added while each is
    // offered by the products loaded.
    auto connected = run.in_window(
        "main", add_and_connect_script(ids, {"vkm", "cqg", "ctp"}, vkm.port(), cqg.port()), 300s);
    ASSERT_TRUE(connected) << connected.error();
    struct Row {
        std::string instrument;
        std::string quote;  // with the three connected
    };
    const std::vector<Row> rows = {{kEs, kCqgEs}, {kReadmeAg, kVkmAg}, {kRb, kStandInRb}};
    for (const auto& row : rows) {
        auto added = run.in_window("main", watchlist_add_script(row.instrument), 60s);
        ASSERT_TRUE(added) << row.instrument << ": " << added.error();
        auto priced =
            run.in_window("main", watchlist_row_until_script(row.instrument, row.quote), 120s);
        ASSERT_TRUE(priced) << row.instrument << ": " << priced.error();
    }
    for (const auto& id : {ids.vkm, ids.cqg, ids.ctp}) {
        auto off = run.in_window("main", disconnect_script(ids, id), 120s);
        ASSERT_TRUE(off) << id << ": " << off.error();
    }

    // Each alone, the stand-in first, then VKM, then CQG, as a trader tries them in turn: the rows
    // it lists are priced by it.
    struct Alone {
        std::string connection;
        std::vector<Row> priced;  // the rows it lists, with its quote
    };
    const std::vector<Alone> alone = {{ids.ctp, {{kRb, kStandInRb}, {kReadmeAg, kStandInAg}}},
                                      {ids.vkm, {{kReadmeAg, kVkmAg}}},
                                      {ids.cqg, {{kEs, kCqgEs}}}};
    for (const auto& step : alone) {
        SCOPED_TRACE(step.connection + " alone");
        auto on = run.in_window("main", connect_script(ids, step.connection), 120s);
        ASSERT_TRUE(on) << on.error();
        for (const auto& row : step.priced) {
            auto priced =
                run.in_window("main", watchlist_row_until_script(row.instrument, row.quote), 120s);
            EXPECT_TRUE(priced) << row.instrument << ": " << priced.error();
        }
        if (step.connection == ids.cqg) break;  // it stays for the three together
        auto off = run.in_window("main", disconnect_script(ids, step.connection), 120s);
        ASSERT_TRUE(off) << off.error();
    }

    // The three together again, and the CQG simulator killed: the card reads the loss, and the
    // rows of the connections still up are priced by them again.
    for (const auto& id : {ids.vkm, ids.ctp}) {
        auto on = run.in_window("main", connect_script(ids, id), 120s);
        ASSERT_TRUE(on) << id << ": " << on.error();
    }
    for (const auto& row : rows) {
        auto priced =
            run.in_window("main", watchlist_row_until_script(row.instrument, row.quote), 120s);
        ASSERT_TRUE(priced) << row.instrument << ": " << priced.error();
    }
    // Main's Market Depth ladder on ag, VKM's book: five levels each side of 5000.
    auto ladder = run.in_window("main", ladder_levels_script(kReadmeAg), 120s);
    ASSERT_TRUE(ladder) << ladder.error();
    EXPECT_TRUE(ladder->at("bids").starts_with("5000 ")) << ladder->at("bids");
    ASSERT_TRUE(run.in_window("main", expect_error_notice_script("^Broker connection lost")));
    ASSERT_TRUE(cqg.kill());
    auto lost = run.in_window("main", card_row_script(ids.cqg, ""), 120s);
    ASSERT_TRUE(lost) << lost.error();
    EXPECT_TRUE(lost->at("status").starts_with("Connection lost")) << lost->at("status");
    for (const auto& row : {rows[1], rows[2]}) {
        auto priced =
            run.in_window("main", watchlist_row_until_script(row.instrument, row.quote), 120s);
        EXPECT_TRUE(priced) << row.instrument << ": " << priced.error();
    }

    // The ladder, left as it was, shows VKM's book again.
    auto book = run.in_window("main", ladder_script(R"(
    const best = (column) => side(column)[0]?.split(' ')[0]
    await until('the book again', () => best('bid') === '5000' && best('ask') === '5000')
    return {}
)"),
                              120s);
    EXPECT_TRUE(book) << book.error();

    auto quiet = run.in_window("main", road_notices_script(), 30s);
    EXPECT_TRUE(quiet) << quiet.error();
}

}  // namespace
}  // namespace ozmira_milestone_test
