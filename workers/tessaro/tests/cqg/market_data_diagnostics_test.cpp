// The CQG market-data diagnostics: one WARN per failed subscription status (100 and above) with
// the detail only when the details carry a text, and the WARN for a price record still without a
// timestamp after a merge, listing what the message held; a record with a timestamp logs nothing.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "../support/log_capture.hpp"
#include "adapters/cqg/domain/marketdata/market_data_dm.hpp"
#include "adapters/cqg/services/marketdata/market_data.hpp"
#include "ozmira_shared/testing/fresh_process.hpp"

namespace tessaro::adapters::cqg::services::marketdata {
namespace {

// Builds one subscription status for the failure log. The nested optional for the details tells
// three cases apart: left out, the status has no details at all (contract 4 below); set around an
// empty inner optional, it has details without a text (contract 5); set around a string, it has
// both (contract 3, "Denied").
webapi::MarketDataSubscriptionStatus subscription_status(
    std::uint32_t contract_id, std::uint32_t code, std::optional<std::uint32_t> request_id = {},
    std::optional<std::optional<std::string>> details = {}) {
    webapi::MarketDataSubscriptionStatus status;
    status.contract_id = contract_id;
    status.status_code = code;
    status.request_id = request_id;
    // The emplace creates the details even when the inner optional is empty, and that is what
    // separates contract 5 from contract 4.
    if (details) status.details.emplace().text = *details;
    return status;
}

// Only the time varies between quotes, because the timestamp check is about times alone. A nullopt
// leaves the field unset, and the log then lists it as None.
webapi::Quote quote_at(std::optional<std::int64_t> utc_time) {
    webapi::Quote quote;
    quote.type = 0;
    quote.scaled_price = 450000;
    quote.quote_utc_time = utc_time;
    return quote;
}

// The codes sit on both sides of the limit: 0 and 99 must stay silent, 100 is the first one
// logged, and 101 and 104 follow. Each expected text ends in a newline, so a detail or any other
// field added after it makes the search fail.
TEST(CqgMarketDataDiagnostics, FailedSubscriptionsAreLoggedOneByOne) {
    ozmira_shared::testing::in_fresh_process([] {
        const std::string log = tessaro_test::capture_log_lines("info", [] {
            log_cqg_market_data_subscription_failed(
                "cqg-main", {subscription_status(1, 0, 5), subscription_status(2, 99, 6),
                             subscription_status(3, 100, 7, std::optional<std::string>("Denied")),
                             subscription_status(4, 104)});
            // Details without a text: no detail either.
            log_cqg_market_data_subscription_failed(
                "cqg-other", {subscription_status(5, 101, 8, std::optional<std::string>())});
            // An empty list has to be accepted as well.
            log_cqg_market_data_subscription_failed("cqg-none", {});
        });
        EXPECT_NE(log.find("CQG market-data subscription failed broker_instance=cqg-main "
                           "cqg_contract_id=3 request_id=7 status_code=100 detail=Denied\n"),
                  std::string::npos)
            << log;
        // Contract 4 was built without a request id, so the field is left out of the line instead
        // of being printed empty.
        EXPECT_NE(log.find("CQG market-data subscription failed broker_instance=cqg-main "
                           "cqg_contract_id=4 status_code=104\n"),
                  std::string::npos)
            << log;
        EXPECT_NE(log.find("CQG market-data subscription failed broker_instance=cqg-other "
                           "cqg_contract_id=5 request_id=8 status_code=101\n"),
                  std::string::npos)
            << log;
        // The space after the number closes the match, so an id that merely starts with 1 would
        // not be found.
        EXPECT_EQ(log.find("cqg_contract_id=1 "), std::string::npos) << log;
        EXPECT_EQ(log.find("cqg_contract_id=2 "), std::string::npos) << log;
        // The level is not part of the message texts matched above, so it is looked for on its
        // own.
        EXPECT_NE(log.find("WARN"), std::string::npos) << log;
    });
}

TEST(CqgMarketDataDiagnostics, APriceWithoutTimestampAfterItsMergeIsReported) {
    ozmira_shared::testing::in_fresh_process([] {
        const std::string log = tessaro_test::capture_log_lines("info", [] {
            // An empty snapshot on a contract that never had a timestamp.
            ozmira_shared::nats::nats_payload::MarketDataPrice price;
            webapi::RealTimeMarketData empty_snapshot;
            empty_snapshot.contract_id = 11;
            empty_snapshot.is_snapshot = true;
            // The merge has to come before the check, which judges the price record as the merge
            // left it and takes the counts and times from the message.
            domain::marketdata::map_cqg_real_time_market_data(price, empty_snapshot, 0.01, 0.25,
                                                              std::nullopt);
            check_cqg_price_timestamp("cqg-main", "F.US.EPZ25", empty_snapshot, price);

            // Quotes whose times are all absent, with a correction: still no timestamp.
            webapi::RealTimeMarketData timeless;
            timeless.contract_id = 12;
            timeless.quotes = {quote_at(std::nullopt), quote_at(std::nullopt)};
            timeless.corrections = {quote_at(std::nullopt)};
            // An empty entry is enough, since the log gives only the number of market values, here
            // 1.
            timeless.market_values.emplace_back();
            ozmira_shared::nats::nats_payload::MarketDataPrice other;
            domain::marketdata::map_cqg_real_time_market_data(other, timeless, 0.01, 0.25,
                                                              std::nullopt);
            check_cqg_price_timestamp("cqg-main", "F.US.ENQZ25", timeless, other);

            // A record stamped by an earlier message keeps its stamp and logs nothing.
            ozmira_shared::nats::nats_payload::MarketDataPrice stamped;
            webapi::RealTimeMarketData first;
            first.contract_id = 13;
            first.is_snapshot = true;
            first.quotes = {quote_at(1'000)};
            domain::marketdata::map_cqg_real_time_market_data(stamped, first, 0.01, 0.25,
                                                              std::int64_t{1'767'225'600'000});
            // This is a copy taken before the second merge, so the later comparison is against the
            // first stamp and not against the record itself.
            const std::optional<std::string> kept = stamped.timestamp;
            webapi::RealTimeMarketData update;
            update.contract_id = 13;
            update.is_snapshot = false;
            update.quotes = {quote_at(std::nullopt)};
            domain::marketdata::map_cqg_real_time_market_data(stamped, update, 0.01, 0.25,
                                                              std::int64_t{1'767'225'600'000});
            // Two empty optionals compare equal, so without this line the next one would also pass
            // if no stamp had ever been set.
            EXPECT_TRUE(kept);
            EXPECT_EQ(stamped.timestamp, kept);
            // The update holds no time of its own, so the stamp kept from the first message is
            // what keeps this check silent.
            check_cqg_price_timestamp("cqg-main", "F.US.ZNZ25", update, stamped);
        });
        EXPECT_NE(log.find("CQG market-data timestamp missing after merge broker_instance=cqg-main "
                           "symbol=F.US.EPZ25 cqg_contract_id=11 is_snapshot=true quote_count=0 "
                           "correction_count=0 quote_times=[] correction_times=[] "
                           "market_values_count=0\n"),
                  std::string::npos)
            << log;
        // The second message never sets is_snapshot, and its line goes straight from the contract
        // id to quote_count. Absent times still take a place in the list: two quotes give [None,
        // None].
        EXPECT_NE(log.find("CQG market-data timestamp missing after merge broker_instance=cqg-main "
                           "symbol=F.US.ENQZ25 cqg_contract_id=12 quote_count=2 "
                           "correction_count=1 quote_times=[None, None] correction_times=[None] "
                           "market_values_count=1\n"),
                  std::string::npos)
            << log;
        // This symbol is passed only with the stamped record, so finding it anywhere would mean
        // that record was reported.
        EXPECT_EQ(log.find("F.US.ZNZ25"), std::string::npos) << log;
    });
}

}  // namespace
}  // namespace tessaro::adapters::cqg::services::marketdata
