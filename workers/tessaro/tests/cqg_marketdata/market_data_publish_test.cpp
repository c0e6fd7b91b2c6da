// Publishing a CQG session's market data, against a real nats-server: which records each server
// message yields and in which order (statuses first, then each RealTimeMarketData's price and its
// depth with one stamp), what the session's two tables keep, the records' exact text, contracts
// not resolved yet, a missing depth subject, and refused publishes that do not stop the next
// record. (No price or depth record fails to be written: the codec writes a non-finite number as
// null and a text as it is, so the serialization lines have no test here.)
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "../support/log_capture.hpp"
#include "adapters/cqg/services/marketdata/market_data.hpp"
#include "ozmira_shared/async/async.hpp"
#include "ozmira_shared/testing/fresh_process.hpp"
#include "ozmira_shared/testing/nats_test_server.hpp"

namespace {

namespace async = ozmira_shared::async;
namespace marketdata = tessaro::adapters::cqg::services::marketdata;
namespace metadata = tessaro::adapters::cqg::domain::metadata;
namespace webapi = tessaro::adapters::cqg::webapi;
using ozmira_shared::nats::nats_client::NatsClient;
using namespace std::chrono_literals;

// Every reading one later than the one before, so each stamp tells which reading it was.
class CmpCountingClock final : public async::WallClock {
public:
    std::uint64_t now_unix_ms() const override { return ++last_; }
    mutable std::uint64_t last_ = 1'798'545'600'000;
};

const std::string kCmpEs = "CME\\ES\\202503";
const std::string kCmpNq = "CME\\NQ\\202503";

metadata::CqgContractsById cmp_contracts() {
    auto contract = [](std::string symbol, std::uint32_t id) {
        metadata::CqgResolvedContract c;
        c.canonical_symbol = std::move(symbol);
        c.cqg_symbol = "F.US.X";
        c.correct_price_scale = 0.25;
        c.tick_size = 0.25;
        c.cqg_contract_id = id;
        return c;
    };
    return {{11, contract(kCmpEs, 11)}, {12, contract(kCmpNq, 12)}};
}

webapi::MarketDataSubscriptionStatus cmp_status(std::uint32_t contract, std::uint32_t code) {
    webapi::MarketDataSubscriptionStatus status;
    status.contract_id = contract;
    status.status_code = code;
    status.level = 3;
    return status;
}

// A trade at `trade` quarter points; with `depth`, a bid level one below.
webapi::RealTimeMarketData cmp_data(std::uint32_t contract, std::int64_t trade, bool depth,
                                    bool snapshot = false) {
    webapi::RealTimeMarketData data;
    data.contract_id = contract;
    if (snapshot) data.is_snapshot = true;
    auto quote = [&](std::uint32_t type, std::int64_t price) {
        webapi::Quote& q = data.quotes.emplace_back();
        q.type = type;
        q.scaled_price = price;
        q.quote_utc_time = 1500;
        webapi::Decimal& volume = q.volume.emplace();
        volume.significand = 2;
        volume.exponent = 0;
    };
    quote(0, trade);
    if (depth) quote(3, trade - 1);
    return data;
}

struct CmpSent {
    std::string subject;
    std::string text;
};

// The session's side of the publisher: its tables live across the rows.
struct CmpSession {
    metadata::CqgContractsById contracts = cmp_contracts();
    marketdata::CqgPriceRecords prices;
    tessaro::adapters::cqg::domain::marketdata::CqgIncrementalPriceIds dom_ids;
    CmpCountingClock clock;

    void publish(const NatsClient* nats, std::optional<std::string_view> dom_subject,
                 const webapi::ServerMsg& message) {
        const marketdata::CqgMarketDataPublication publication{
            "cqg-md",   1'798'538'400'000,
            contracts,  prices,
            dom_ids,    clock,
            nats,       std::string_view("md.price"),
            dom_subject};
        marketdata::publish_cqg_market_data(publication, message);
    }
};

struct CmpRow {
    const char* what;
    webapi::ServerMsg message;
    std::optional<std::string> dom_subject;
    // Each record that goes out: its subject and a piece of its text.
    std::vector<std::pair<std::string, std::string>> sent;
};

webapi::ServerMsg cmp_message(std::vector<webapi::MarketDataSubscriptionStatus> statuses,
                              std::vector<webapi::RealTimeMarketData> data) {
    webapi::ServerMsg message;
    message.market_data_subscription_statuses = std::move(statuses);
    message.real_time_market_data = std::move(data);
    return message;
}

TEST(CqgMarketDataPublish, EachMessageYieldsItsRecordsInOrderAndTheTablesFollow) {
    ozmira_shared::testing::in_fresh_process([] {
        auto server = ozmira_shared::testing::NatsTestServer::start();
        ASSERT_TRUE(server) << server.error();
        auto client = NatsClient::connect((*server)->client_settings());
        ASSERT_TRUE(client) << client.error().text;
        auto subscription = client->subscribe("md.>");
        ASSERT_TRUE(subscription);
        ASSERT_TRUE(client->flush(10s));
        auto closed = NatsClient::connect((*server)->client_settings());
        ASSERT_TRUE(closed);
        closed->close();

        CmpSession session;
        // A live record for NQ: the status below clears what the exchange state said.
        session.prices[kCmpNq].contract_id = kCmpNq;
        session.prices[kCmpNq].instrument_status = true;
        session.prices[kCmpNq].instrument_status_value = 2;

        // Golden texts, written by hand in member order.
        const std::string new_es_record =
            R"({"contract_id":"CME\\ES\\202503","latency":{"sent_to_nats_ms":1798545600001},)"
            R"("last_price":0.0,"last_price_available":false,"change":0.0,"volume":0,)"
            R"("volume_available":false,"last_vol":null,"bid_price":null,"offer_price":null,)"
            R"("bid_volume":null,"offer_volume":null,"open":null,"close":null,"high":null,)"
            R"("low":null,"limit_up":null,"limit_down":null,"prev_settlement":null,)"
            R"("settlement":null,"open_interest":null,"trading_day":null,"timestamp":null,)"
            R"("instrument_status_value":0,"instrument_status":null})";
        const std::string first_depth =
            R"({"contract_id":"CME\\ES\\202503","latency":{"sent_to_nats_ms":1798545600004},)"
            R"("bid_dom":[{"v":2,"p":5000.0}],"offer_dom":[],"last_incremental_price_id":0,)"
            R"("incremental_price_id":1})";
        // A subject past the server's protocol line: the client refuses every publish on it.
        const std::string refused_subject = "md." + std::string(5000, 'x');

        std::vector<CmpRow> rows;
        rows.push_back({"a status 0 for a new contract: the defaults",
                        cmp_message({cmp_status(11, 0)}, {}),
                        "md.dom",
                        {{"md.price", new_es_record}}});
        rows.push_back({"contracts not resolved: nothing",
                        cmp_message({cmp_status(99, 0)}, {cmp_data(99, 20000, true)}),
                        "md.dom",
                        {}});
        rows.push_back(
            {"statuses first (a failure clears the status), then price before depth, one stamp",
             cmp_message({cmp_status(12, 105), cmp_status(11, 0)}, {cmp_data(11, 20001, true)}),
             "md.dom",
             {{"md.price", R"("instrument_status_value":2,"instrument_status":null})"},
              {"md.price", R"("sent_to_nats_ms":1798545600003},"last_price":0.0,)"},
              {"md.price", R"("sent_to_nats_ms":1798545600004},"last_price":5000.25,)"},
              {"md.dom", first_depth}}});
        rows.push_back(
            {"depth ids 2/1",
             cmp_message({}, {cmp_data(11, 20002, true)}),
             "md.dom",
             {{"md.price", R"("last_price":5000.5,)"},
              {"md.dom", R"("last_incremental_price_id":1,"incremental_price_id":2})"}}});
        rows.push_back({"no depth data, no snapshot: no depth record, the id kept",
                        cmp_message({}, {cmp_data(11, 20003, false)}),
                        "md.dom",
                        {{"md.price", R"("last_price":5000.75,)"}}});
        rows.push_back({"no depth subject: the id advances all the same",
                        cmp_message({}, {cmp_data(11, 20004, true)}),
                        std::nullopt,
                        {{"md.price", R"("last_price":5001.0,)"}}});
        rows.push_back(
            {"a snapshot's depth follows nothing",
             cmp_message({}, {cmp_data(11, 20005, false, true)}),
             "md.dom",
             {{"md.price", R"("last_price":5001.25,)"},
              {"md.dom", R"("last_incremental_price_id":0,"incremental_price_id":4})"}}});
        rows.push_back({"a refused depth publish does not stop the next records",
                        cmp_message({}, {cmp_data(11, 20006, true), cmp_data(12, 20000, true)}),
                        refused_subject,
                        {{"md.price", R"("contract_id":"CME\\ES\\202503")"},
                         {"md.price", R"("contract_id":"CME\\NQ\\202503")"}}});

        async::Runtime rt;
        std::string log = tessaro_test::capture_log_lines("warn", [&] {
            for (const CmpRow& row : rows) {
                SCOPED_TRACE(row.what);
                std::optional<std::string_view> dom_subject;
                if (row.dom_subject) dom_subject = *row.dom_subject;
                session.publish(&*client, dom_subject, row.message);
                for (const auto& [subject, piece] : row.sent) {
                    auto got = rt.block_on(async::timeout(30s, subscription->next()));
                    ASSERT_TRUE(got && *got && **got);
                    EXPECT_EQ((**got)->subject, subject);
                    if (piece.starts_with("{")) {
                        EXPECT_EQ((**got)->payload, piece);
                    } else {
                        EXPECT_NE((**got)->payload.find(piece), std::string::npos)
                            << (**got)->payload << "\nwanted: " << piece;
                    }
                }
            }
            // A client that refuses: every record is logged, none stops the next.
            session.publish(&*closed, "md.dom",
                            cmp_message({cmp_status(11, 0)}, {cmp_data(12, 20000, true)}));
        });
        // Nothing beyond the rows' records reached the server.
        ASSERT_TRUE(client->flush(10s));
        auto extra = rt.block_on(async::timeout(300ms, subscription->next()));
        EXPECT_FALSE(extra && *extra && **extra) << (**extra)->payload;

        // The tables: no entry for the contract never resolved; NQ kept without its status.
        EXPECT_FALSE(session.prices.contains("CQG\\99"));
        EXPECT_EQ(session.prices.size(), 2U);
        EXPECT_EQ(session.prices.at(kCmpNq).instrument_status, std::nullopt);
        EXPECT_EQ(session.prices.at(kCmpEs).latency.sent_to_nats_ms, std::nullopt);
        EXPECT_EQ(session.dom_ids.at(kCmpEs), 5U);
        EXPECT_EQ(session.dom_ids.at(kCmpNq), 2U);
        EXPECT_FALSE(session.dom_ids.contains("CQG\\99"));

        for (const char* line :
             {"CQG market-data subscription failed broker_instance=cqg-md cqg_contract_id=12",
              "CQG DOM publish failed broker_instance=cqg-md symbol=CME\\ES\\202503",
              "CQG market-data status publish failed broker_instance=cqg-md symbol=CME\\ES\\202503",
              "CQG market-data publish failed broker_instance=cqg-md symbol=CME\\NQ\\202503",
              "CQG DOM publish failed broker_instance=cqg-md symbol=CME\\NQ\\202503"}) {
            EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
        }
    });
}

}  // namespace
