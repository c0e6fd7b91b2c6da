// The instrument catalogue query over the scripted bridge stand-in: a completed query installs its
// catalogue whole, every failure leaves the installed one as it was, events of other owners reach
// the caller's route as they come, throttled sends go again, and the query's deadline holds.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "../support/ctp_instrument_records.hpp"
#include "../support/ctp_native_session.hpp"
#include "../support/log_capture.hpp"
#include "adapters/ctp/services/marketdata/session.hpp"
#include "ozmira_shared/testing/fresh_process.hpp"

namespace {
namespace async = ozmira_shared::async;
namespace native = tessaro::adapters::ctp::native;
namespace marketdata = tessaro::adapters::ctp::services::marketdata;
using namespace std::chrono_literals;
using tessaro_test::ctp_records::hex_of;
using tessaro_test::ctp_records::instrument_record;
using tessaro_test::ctp_records::InstrumentFields;

// The other fields keep their defaults, which give the key its exchange, product and year: month 1
// becomes SHFE\ag\202501.
InstrumentFields listed(const std::string& instrument, std::int32_t month) {
    InstrumentFields fields;
    fields.instrument = instrument;
    fields.month = month;
    return fields;
}

// An instrument answer of the query, not the last unless said.
std::string instrument_event(const InstrumentFields& fields, bool last = false) {
    // Names no request_id, unlike the events of other owners below, which carry 7 and 8.
    return R"({"kind": 10, "last": )" + std::string(last ? "1" : "0") + R"(, "payload": ")" +
           hex_of(instrument_record(fields)) + R"("})";
}
// Closes a list without adding a contract. It leaves the last flag out, and the queries that
// receive it complete.
const std::string kNothingMore = R"({"kind": 10, "payload": "00000000"})";

// The extra text goes into the JSON object as it stands, so it must bring its own leading comma,
// as in the rule that adds a result of -1.
std::string instruments_rule(const std::vector<std::string>& events,
                             const std::string& extra = "") {
    std::string list;
    for (const auto& event : events) list += (list.empty() ? "" : ", ") + event;
    return R"({"call": "query_instruments")" + extra + R"(, "events": [)" + list + "]}";
}

// A market state with one installed contract, SHFE\ag\202501 as ag2501, and its tick time.
marketdata::CtpMarketState installed_market() {
    // The entry goes through the real decoder and insert, so the installed catalogue can be
    // compared with one a query builds.
    marketdata::CtpMarketState market;
    auto decoded = tessaro::adapters::ctp::domain::marketdata::decode_ctp_instrument_record(
        instrument_record(listed("ag2501", 1)));
    EXPECT_TRUE(decoded && *decoded);
    EXPECT_TRUE(tessaro::adapters::ctp::domain::marketdata::insert_ctp_catalogue_entry(
        market.catalogue, **decoded));
    market.catalogue_loaded = true;
    // Spelled exactly like the catalogue key, because a completed query matches tick times to
    // contracts by that key.
    market.tick_times.emplace("SHFE\\ag\\202501", 1);
    return market;
}

// Runs the query against a scripted session and keeps in routed the events that the query hands on
// because they are not its own.
struct CatalogueQuery : tessaro_test::StandInNativeSession {
    std::vector<native::CtpNativeEvent> routed;

    // The script is joined inside the base initialiser, before routed exists, so the lambda may
    // use only the rules.
    explicit CatalogueQuery(const std::vector<std::string>& rules,
                            std::shared_ptr<async::VirtualClock> virtual_clock = nullptr)
        : StandInNativeSession(
              [&] {
                  std::string list;
                  for (const auto& rule : rules) list += (list.empty() ? "" : ", ") + rule;
                  return R"({"calls": [)" + list + "]}";
              }(),
              std::move(virtual_clock)) {}

    // The route captures this, so it must not outlive the object, and the object must stay where
    // it is while a query runs.
    native::CtpForeignEventRoute route() {
        return [this](native::CtpNativeEvent event) -> tessaro::Result<void> {
            routed.push_back(std::move(event));
            return tessaro::Ok;
        };
    }
    tessaro::Result<void> run(marketdata::CtpMarketState& market) {
        return *runtime.block_on(
            marketdata::query_native_instrument_catalogue(market, *session, route()));
    }
};

// An error without a key also gives an empty string, so tests that expect success assert the
// result itself and use this only for the message.
std::string error_key_of(const tessaro::Result<void>& result) {
    return result ? "" : result.error().error_key.value_or("");
}

TEST(CtpCatalogueQuery, ACompletedQueryReplacesTheCatalogueWhole) {
    InstrumentFields option = listed("ag2503C5000", 3);
    // Shares month 3 with ag2503, so it would compete for the key SHFE\ag\202503 if it were taken
    // in. Three records are sent and two contracts are expected.
    option.instrument_class = 0x32;
    CatalogueQuery q(
        {instruments_rule({instrument_event(listed("ag2503", 3)), instrument_event(option),
                           instrument_event(listed("ag2502", 2)), kNothingMore})});
    ASSERT_TRUE(q.session);
    marketdata::CtpMarketState market = installed_market();
    // Tick times are kept for keys that the new catalogue also has, even one with no time yet, and
    // dropped for the rest: of 202501, 202502 and 202503 the last two remain.
    market.tick_times.emplace("SHFE\\ag\\202502", 3);
    market.tick_times.emplace("SHFE\\ag\\202503", std::nullopt);
    auto done = q.run(market);
    ASSERT_TRUE(done) << error_key_of(done);
    EXPECT_TRUE(market.catalogue_loaded);
    std::vector<std::string> keys;
    for (const auto& [key, entry] : market.catalogue.contracts) keys.push_back(key);
    // The keys come out sorted, although ag2503 was sent before ag2502.
    EXPECT_EQ(keys, (std::vector<std::string>{"SHFE\\ag\\202502", "SHFE\\ag\\202503"}))
        << "the old contract went with the old catalogue";
    EXPECT_EQ(market.tick_times.size(), 2u);
    EXPECT_FALSE(market.tick_times.contains("SHFE\\ag\\202501"));
    EXPECT_FALSE(q.session->read_queries.in_flight());
    EXPECT_EQ(q.calls_starting("query_instruments").size(), 1u);
}

TEST(CtpCatalogueQuery, AnEmptyListIsACatalogueUnlessASubscriptionNeedsItsContract) {
    {
        CatalogueQuery q({instruments_rule({kNothingMore})});
        ASSERT_TRUE(q.session);
        marketdata::CtpMarketState market = installed_market();
        // No subscription depends on the old contract, so an empty list is a valid answer and
        // clears both the contracts and their tick times.
        ASSERT_TRUE(q.run(market));
        EXPECT_TRUE(market.catalogue.contracts.empty());
        EXPECT_TRUE(market.tick_times.empty());
    }
    {
        CatalogueQuery q({instruments_rule({kNothingMore})});
        ASSERT_TRUE(q.session);
        marketdata::CtpMarketState market = installed_market();
        // The same empty list now fails, since replacing the catalogue would leave this
        // subscription without its contract.
        market.native_subscriptions.insert("SHFE\\ag\\202501");
        // A copy, because the query works on the market by reference and a partial change would
        // otherwise go unseen.
        const auto before = market.catalogue;
        EXPECT_EQ(error_key_of(q.run(market)), "CT0001.queryFailed");
        EXPECT_EQ(market.catalogue, before);
        EXPECT_EQ(market.tick_times.size(), 1u);
    }
}

TEST(CtpCatalogueQuery, EveryFailureLeavesTheInstalledCatalogue) {
    InstrumentFields moved = listed("ag2501x", 1);  // the subscribed key, now another instrument
    InstrumentFields broken = listed("ag2502", 2);
    broken.year = 1999;
    struct Case {
        const char* name;
        std::vector<std::string> rules;
        const char* key;
    };
    // Has no times limit, so the resends are refused as well, until the query gives up with
    // requestRateLimit.
    const std::string three_refusals = R"({"call": "query_instruments", "result": -3})";
    // Trouble in the list's content ends in queryFailed, while a refused send has a key of its
    // own: -1 gives requestDisconnected and a lasting -3 gives requestRateLimit.
    const Case cases[] = {
        {"an error answer inside the list",
         {instruments_rule({instrument_event(listed("ag2502", 2)), R"({"kind": 4, "last": 0})"})},
         "CT0001.queryFailed"},
        {"a record out of its rules",
         {instruments_rule({instrument_event(broken), kNothingMore})},
         "CT0001.queryFailed"},
        {"a subscribed key under another instrument",
         {instruments_rule({instrument_event(moved, true)})},
         "CT0001.queryFailed"},
        {"a lost front at the send",
         {instruments_rule({}, R"(, "result": -1)")},
         "CT0001.requestDisconnected"},
        {"three throttled sends", {three_refusals}, "CT0001.requestRateLimit"},
    };
    for (const Case& c : cases) {
        CatalogueQuery q(c.rules);
        ASSERT_TRUE(q.session) << c.name;
        marketdata::CtpMarketState market = installed_market();
        market.native_subscriptions.insert("SHFE\\ag\\202501");
        const auto before = market.catalogue;
        EXPECT_EQ(error_key_of(q.run(market)), c.key) << c.name;
        EXPECT_EQ(market.catalogue, before) << c.name;
        EXPECT_EQ(market.tick_times.size(), 1u) << c.name;
    }
}

TEST(CtpCatalogueQuery, AThrottledSendGoesAgainUnderTheSameId) {
    // The first rule answers two sends with -3 and is then used up, so the third send meets the
    // rule that delivers the list.
    CatalogueQuery q({R"({"call": "query_instruments", "times": 2, "result": -3})",
                      instruments_rule({instrument_event(listed("ag2502", 2), true)})});
    ASSERT_TRUE(q.session);
    marketdata::CtpMarketState market;
    auto done = q.run(market);
    ASSERT_TRUE(done) << error_key_of(done);
    EXPECT_EQ(market.catalogue.contracts.size(), 1u);
    const auto calls = q.calls_starting("query_instruments");
    ASSERT_EQ(calls.size(), 3u);
    // The recorded calls are compared as a whole, so a new id on a resend would make them differ.
    EXPECT_EQ(calls[0], calls[2]) << "one request id for every send";
}

TEST(CtpCatalogueQuery, EventsOfOtherOwnersReachTheRouteInArrivalOrder) {
    // On the trader thread: an error answer and an instrument answer of other requests, then the
    // list; on the market-data thread: three quotes marked 1, 2, 3.
    std::vector<std::string> events = {R"({"kind": 4, "request_id": 7})",
                                       R"({"kind": 10, "request_id": 8, "payload": "01"})"};
    // The mark is the payload's single byte, written in hex: mark 2 becomes "02" and is read back
    // as 2.
    for (int mark = 1; mark <= 3; ++mark)
        events.push_back(R"({"kind": 5, "request_id": 0, "payload": "0)" + std::to_string(mark) +
                         R"("})");
    // The query's own answers come after the two foreign ones on the trader thread, so both must
    // have been routed by the time the list ends.
    events.push_back(instrument_event(listed("ag2502", 2)));
    events.push_back(kNothingMore);
    CatalogueQuery q({instruments_rule(events)});
    ASSERT_TRUE(q.session);
    marketdata::CtpMarketState market;
    auto done = q.run(market);
    ASSERT_TRUE(done) << error_key_of(done);
    EXPECT_EQ(market.catalogue.contracts.size(), 1u);
    std::vector<int> trader, quotes;
    for (const auto& event : q.routed) {
        if (event.kind == 5)
            quotes.push_back(event.payload[0]);
        else
            trader.push_back(static_cast<int>(event.kind * 100 + event.request_id));
    }
    EXPECT_EQ(trader, (std::vector<int>{407, 1008}));
    // Quotes still on their way when the list ended wait in the callback state, in order.
    const auto until = std::chrono::steady_clock::now() + 10s;
    // The quotes travel on another thread than the list, so how many were routed before the query
    // ended varies from run to run. The rest are collected here, which keeps the order check
    // independent of timing.
    while (quotes.size() < 3 && std::chrono::steady_clock::now() < until) {
        auto quote = native::poll_ctp_native_event(*q.session->callback_state);
        ASSERT_TRUE(quote);
        if (*quote)
            quotes.push_back((**quote).payload[0]);
        else
            std::this_thread::sleep_for(5ms);
    }
    EXPECT_EQ(quotes, (std::vector<int>{1, 2, 3}));
}

TEST(CtpCatalogueQuery, ProgressIsLoggedEvery128thAnswer) {
    ozmira_shared::testing::in_fresh_process([] {
        const std::string log = tessaro_test::capture_log_lines("debug", [] {
            std::vector<std::string> events;
            // These 255 answers and the closing one make 256, which gives progress lines at 128
            // and 256 and no other.
            for (int i = 0; i < 255; ++i)
                events.push_back(R"({"kind": 10, "last": 0, "payload": "00"})");
            events.push_back(kNothingMore);
            CatalogueQuery q({instruments_rule(events)});
            // A failed assertion here leaves only the lambda, so the log is still searched
            // afterwards.
            ASSERT_TRUE(q.session);
            marketdata::CtpMarketState market;
            ASSERT_TRUE(q.run(market));
        });
        std::size_t progress = 0;
        for (std::size_t at = log.find("native instrument query progress"); at != std::string::npos;
             at = log.find("native instrument query progress", at + 1))
            ++progress;
        EXPECT_EQ(progress, 2u) << log;
        EXPECT_NE(log.find("received=128"), std::string::npos) << log;
        EXPECT_NE(log.find("received=256"), std::string::npos) << log;
        // The trailing space ends the number, so only a count of exactly 127 would match.
        EXPECT_EQ(log.find("received=127 "), std::string::npos) << log;
        EXPECT_NE(log.find("native instrument query dispatched request=101 code=0"),
                  std::string::npos)
            << log;
        EXPECT_NE(log.find("native instrument catalogue completed request=101 received=256"),
                  std::string::npos)
            << log;
    });
}

TEST(CtpCatalogueQuery, AListStillComingAfterNinetySecondsTimesOut) {
    // Shared with the session, so the test decides when time passes and no real waiting takes
    // place.
    auto clock = std::make_shared<async::VirtualClock>();
    // One answer, then nothing: the list never ends.
    CatalogueQuery q({instruments_rule({instrument_event(listed("ag2502", 2))})}, clock);
    ASSERT_TRUE(q.session);
    marketdata::CtpMarketState market = installed_market();
    const auto before = market.catalogue;
    // Spawned rather than run to its end, because this thread has to advance the clock while the
    // query waits. market and q must outlive the task.
    auto task = q.runtime.spawn(
        marketdata::query_native_instrument_catalogue(market, *q.session, q.route()));
    // Time stands still: the query takes the answer, lets the next ones gather a millisecond,
    // then, nothing more having come, parks its idle wait 10 ms ahead.
    ASSERT_TRUE(clock->wait_for_sleeper_until(clock->now() + 1ms));
    clock->advance(1ms);
    ASSERT_TRUE(clock->wait_for_sleeper_until(clock->now() + 10ms));
    // With the millisecond already spent this makes 89 s in all. The idle wait runs out on the
    // way, and the new one parked 10 ms ahead shows that the query is still going.
    clock->advance(89s - 1ms);
    ASSERT_TRUE(clock->wait_for_sleeper_until(clock->now() + 10ms)) << "alive at 89 s";
    // Brings the total to 90 s, the query's deadline.
    clock->advance(1s);
    auto joined = q.runtime.block_on(task.join());
    ASSERT_TRUE(joined && *joined);
    EXPECT_EQ(error_key_of(**joined), "CT0001.queryTimeout");
    EXPECT_EQ(market.catalogue, before);
    // The timed-out query leaves the session's read queries marked as failed, besides leaving the
    // installed catalogue unchanged.
    EXPECT_TRUE(q.session->read_queries.failed());
}

}  // namespace
