// Read queries end to end: the owner thread on the scriptable bridge stand-in answers a query with
// scripted callback records, and the query collects its answers, sets other owners' events aside,
// turns error answers into their errors and sends a throttled query again.
#include "adapters/ctp/native/read_query.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "../support/ctp_native_session.hpp"
#include "adapters/ctp/native/native_owner.hpp"
#include "adapters/ctp/services/lifecycle/native_session.hpp"
#include "ozmira_shared/async/runtime.hpp"
#include "ozmira_shared/async/select.hpp"
#include "ozmira_shared/testing/nats_test_server.hpp"

namespace {
namespace async = ozmira_shared::async;
namespace fs = std::filesystem;
using namespace tessaro::adapters::ctp::native;
using tessaro::adapters::ctp::state::queries::CtpReadQueryKind;
namespace lifecycle = tessaro::adapters::ctp::services::lifecycle;

// A native session on the stand-in scripted by `scenario`, with deferral lanes of its own.
struct ReadQuerySession : tessaro_test::StandInNativeSession {
    CtpEventLanes lanes = new_ctp_event_lanes();

    explicit ReadQuerySession(const std::string& scenario,
                              std::shared_ptr<async::VirtualClock> clock = nullptr)
        : StandInNativeSession(scenario, std::move(clock)) {}

    tessaro::Result<std::vector<std::vector<std::uint8_t>>> query(CtpReadQueryKind kind) {
        return *runtime.block_on(run_ctp_read_query(*session, lanes, kind, "9999", "8001234"));
    }
    std::vector<std::string> query_calls() const { return calls_starting("query_"); }
};

std::string read_query_hex(const std::string& text) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string hex;
    for (const unsigned char c : text) {
        hex += kDigits[c >> 4];
        hex += kDigits[c & 15];
    }
    return hex;
}

// The stand-in's rule answering the query call of `kind` with `events`.
std::string query_rule(CtpReadQueryKind kind, const std::string& events,
                       const std::string& extra = "") {
    const char* call = kind == CtpReadQueryKind::Instruments ? "query_instruments"
                       : kind == CtpReadQueryKind::Orders || kind == CtpReadQueryKind::Trades ||
                               kind == CtpReadQueryKind::Depth
                           ? "query_orders"
                           : "query_account";
    std::string rule = std::string(R"({"call": ")") + call + R"(")";
    if (kind != CtpReadQueryKind::Instruments)
        rule += R"(, "kind": )" +
                std::to_string(
                    tessaro::adapters::ctp::state::queries::ctp_read_query_answer_kind(kind));
    return rule + extra + R"(, "events": )" + events + "}";
}

// `count` investor answers, each carrying a record, the last one flagged.
std::string investor_records(std::size_t count) {
    std::string events = "[";
    for (std::size_t i = 0; i < count; ++i) {
        if (i > 0) events += ", ";
        events += i + 1 < count ? R"({"kind": 13, "last": 0, "payload": "01"})"
                                : R"({"kind": 13, "payload": "01"})";
    }
    return events + "]";
}

std::string field_of(const ozmira_shared::error::ApiError& error, const std::string& key) {
    for (const auto& field : error.error_fields) {
        if (field.key == key) return field.value;
    }
    return "<none>";
}

TEST(CtpReadQuery, AnswersAreCollectedUntilTheLastAndOtherOwnersEventsAreSetAside) {
    // Two account records, an order update and a quote of nobody's query in between, and a last
    // answer that carries no record.
    ReadQuerySession s(R"({"calls": [{"call": "query_account", "kind": 14, "events": [
        {"kind": 14, "last": 0, "payload": "01000000aa"},
        {"kind": 6, "request_id": 0},
        {"kind": 5, "request_id": 0},
        {"kind": 14, "last": 0, "payload": "01000000bb"},
        {"kind": 14, "last": 1, "payload": "00000000"}]},
        {"call": "query_account", "kind": 15, "events": [{"kind": 15, "payload": "00"}]}]})");
    ASSERT_TRUE(s.session);
    auto rows = s.query(CtpReadQueryKind::TradingAccount);
    ASSERT_TRUE(rows) << rows.error().error_key.value_or("");
    ASSERT_EQ(rows->size(), 2u);
    EXPECT_EQ((*rows)[0].size(), 96u);
    EXPECT_EQ((*rows)[0][4], 0xaa);
    EXPECT_EQ((*rows)[1][4], 0xbb);
    EXPECT_EQ(s.lanes.trade_control.size(), 1u);
    // The quote comes on the market-data callback thread, so it may arrive after the last answer:
    // then it still waits in the callback state; either way it is not lost.
    bool quote_kept = s.lanes.quote.size() == 1;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!quote_kept && std::chrono::steady_clock::now() < until) {
        auto quote = poll_ctp_native_event(*s.session->callback_state);
        ASSERT_TRUE(quote);
        if (*quote) {
            EXPECT_EQ((*quote)->kind, 5u);
            quote_kept = true;
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    EXPECT_TRUE(quote_kept);
    EXPECT_FALSE(s.session->read_queries.in_flight());
    EXPECT_EQ(
        s.query_calls(),
        std::vector<std::string>{"query_account kind=14 broker=9999 investor=8001234 request=101"});

    // The queue goes on with the next id.
    auto empty = s.query(CtpReadQueryKind::InvestorPosition);
    ASSERT_TRUE(empty) << empty.error().error_key.value_or("");
    EXPECT_TRUE(empty->empty());
    EXPECT_EQ(s.query_calls().back(),
              "query_account kind=15 broker=9999 investor=8001234 request=102");
}

struct ReadQueryCase {
    const char* name;
    CtpReadQueryKind kind;
    std::string events;  // the answer of the query call
    std::string call_extra;
    std::string key;
    std::string error_code;     // "ctp_error_code", "<none>" when absent
    std::string error_message;  // "ctp_error_message"
};

TEST(CtpReadQuery, EveryWayAQueryEndsInAnError) {
    const std::string bad = read_query_hex("bad request");
    const std::vector<ReadQueryCase> cases = {
        {"error answer", CtpReadQueryKind::TradingAccount,
         R"([{"kind": 4, "payload": "03000000)" + bad + R"("}])", "", "CT0001.queryFailed.ctp", "3",
         "bad request"},
        {"error answer without message", CtpReadQueryKind::TradingAccount,
         R"([{"kind": 4, "payload": "fdffffff"}])", "", "CT0001.queryFailed.ctpCodeOnly", "-3",
         "<none>"},
        {"settlement error answer", CtpReadQueryKind::SettlementStatus,
         R"([{"kind": 4, "payload": "03000000)" + bad + R"("}])", "",
         "CT0001.settlementUnavailable.ctp", "3", "bad request"},
        {"error answer that is not the last", CtpReadQueryKind::TradingAccount,
         R"([{"kind": 4, "last": 0}])", "", "CT0001.queryFailed", "<none>", "<none>"},
        {"record flag 2", CtpReadQueryKind::TradingAccount, R"([{"kind": 14, "payload": "02"}])",
         "", "CT0001.queryFailed", "<none>", "<none>"},
        {"a front disconnection meanwhile", CtpReadQueryKind::TradingAccount,
         R"([{"kind": 2, "request_id": 0}, {"kind": 14}])", "", "CT0001.reconciliationRequired",
         "<none>", "<none>"},
        {"a second depth record", CtpReadQueryKind::Depth,
         R"([{"kind": 24, "last": 0, "payload": "000000000000000000)" + read_query_hex("rb2605") +
             R"("}, {"kind": 24, "payload": "000000000000000000)" + read_query_hex("rb2610") +
             R"("}])",
         "", "CT0001.queryFailed", "<none>", "<none>"},
        {"a disconnected bridge", CtpReadQueryKind::TradingAccount, "[]", R"(, "result": -1)",
         "CT0001.requestDisconnected", "<none>", "<none>"},
        {"a settlement statement refused", CtpReadQueryKind::SettlementInfo,
         R"([{"kind": 4, "payload": "01000000)" + read_query_hex("no statement") + R"("}])", "",
         "CT0001.settlementUnavailable.ctp", "1", "no statement"},
        {"an error answer of another request", CtpReadQueryKind::TradingAccount,
         R"([{"kind": 4, "request_id": 7}, {"kind": 14}])", "", "CT0001.reconciliationRequired",
         "<none>", "<none>"},
        {"more records than the kind holds", CtpReadQueryKind::Investor, investor_records(129), "",
         "CT0001.queryFailed", "<none>", "<none>"},
    };
    for (const auto& c : cases) {
        ReadQuerySession s(R"({"calls": [)" + query_rule(c.kind, c.events, c.call_extra) + "]}");
        ASSERT_TRUE(s.session) << c.name;
        auto rows = s.query(c.kind);
        ASSERT_FALSE(rows) << c.name;
        EXPECT_EQ(rows.error().error_key, c.key) << c.name;
        EXPECT_EQ(field_of(rows.error(), "ctp_error_code"), c.error_code) << c.name;
        EXPECT_EQ(field_of(rows.error(), "ctp_error_message"), c.error_message) << c.name;
    }
}

TEST(CtpReadQuery, AQueryDroppedBeforeItsSendLeavesTheQueueToTheNextOne) {
    ReadQuerySession s(R"({"calls": [
        {"call": "query_account", "kind": 13, "events": [{"kind": 13, "payload": "01"}]},
        {"call": "query_account", "kind": 14, "events": [{"kind": 14, "payload": "01"}]}]})");
    ASSERT_TRUE(s.session);
    ASSERT_TRUE(s.query(CtpReadQueryKind::Investor));
    // The next query waits its second after the first one's send; its caller gives up meanwhile.
    auto abandoned = *s.runtime.block_on(
        async::select(async::sleep_for(std::chrono::milliseconds(50)),
                      run_ctp_read_query(*s.session, s.lanes, CtpReadQueryKind::InvestorPosition,
                                         "9999", "8001234")));
    ASSERT_EQ(abandoned.index(), 0u) << "the wait for the send won";
    EXPECT_TRUE(s.session->read_queries.queued().empty()) << "its entry went with it";

    auto rows = s.query(CtpReadQueryKind::TradingAccount);
    ASSERT_TRUE(rows) << rows.error().error_key.value_or("");
    EXPECT_EQ(rows->size(), 1u);
    EXPECT_FALSE(s.session->read_queries.failed());
    // Request 102 was the abandoned query's, never sent.
    EXPECT_EQ(s.query_calls(),
              (std::vector<std::string>{
                  "query_account kind=13 broker=9999 investor=8001234 request=101",
                  "query_account kind=14 broker=9999 investor=8001234 request=103"}));
}

// A record of the trader API for `request_id`, handed to the worker's callback the way the bridge's
// trader thread hands it, but at the moment the test chooses: once this returns, the record waits
// in the callback state. `head` fills the payload (zeroed, the kind's size) from its start.
void deliver_trader_record(CtpCallbackState& state, std::int32_t kind, std::int32_t request_id,
                           bool last, const std::vector<std::uint8_t>& head) {
    std::vector<std::uint8_t> payload(kExpectedPayloadSizes[static_cast<std::size_t>(kind)]);
    std::copy(head.begin(), head.end(), payload.begin());
    const CtpBridgeEvent record{state.session_token(),
                                kind,
                                kTraderApi,
                                request_id,
                                last ? 1 : 0,
                                payload.data(),
                                static_cast<std::uint32_t>(payload.size()),
                                0};
    on_ctp_bridge_event(&state, &record);
}

TEST(CtpReadQuery, AQueryDroppedAfterItsSendHoldsTheQueueUntilItsAnswerEndsOrItsDeadline) {
    using namespace std::chrono_literals;
    // Time moves only where the test moves it, and the dropped query's late answer arrives only
    // where the test hands it in: before the next query starts, or while it waits for the queue.
    enum class Arrival { BeforeTheNextQuery, WhileTheNextQueryWaits };
    struct LateRecord {
        std::int32_t kind;
        bool last;
        std::vector<std::uint8_t> head;
    };
    struct Case {
        const char* name;
        std::vector<LateRecord> late;  // what the broker answers the dropped query 101
        Arrival arrival;
        const char* key;  // the next query's error, "" for its rows
    };
    const std::vector<LateRecord> records = {{13, false, {1}}, {13, true, {1}}};
    const std::vector<Case> cases = {
        {"its last answer, before the next query", records, Arrival::BeforeTheNextQuery, ""},
        {"its last answer, while the next query waits", records, Arrival::WhileTheNextQueryWaits,
         ""},
        {"an error answer, before the next query",
         {{4, true, {}}},
         Arrival::BeforeTheNextQuery,
         ""},
        {"an error answer not flagged last, while the next query waits",
         {{4, false, {}}},
         Arrival::WhileTheNextQueryWaits,
         ""},
        {"a record and no last answer",
         {{13, false, {1}}},
         Arrival::BeforeTheNextQuery,
         "CT0001.queryTimeout"},
        {"no answer", {}, Arrival::BeforeTheNextQuery, "CT0001.queryTimeout"},
    };
    for (const auto& c : cases) {
        auto clock = std::make_shared<async::VirtualClock>();
        // The broker takes 101 and answers nothing at once; 102 is answered with one record.
        ReadQuerySession s(R"({"calls": [{"call": "query_account", "kind": 13, "events": []},
            {"call": "query_account", "kind": 14, "events": [{"kind": 14, "payload": "01"}]}]})",
                           clock);
        ASSERT_TRUE(s.session) << c.name;
        auto& callbacks = *s.session->callback_state;
        const auto sent_at = clock->now();
        auto dropped = s.runtime.spawn(
            run_ctp_read_query(*s.session, s.lanes, CtpReadQueryKind::Investor, "9999", "8001234"));
        // Its idle wait is parked only once 101 went out and the bridge took it.
        ASSERT_TRUE(clock->wait_for_sleeper_until(sent_at + 10ms)) << c.name;
        dropped.abort();
        auto gone = s.runtime.block_on(dropped.join());
        ASSERT_TRUE(gone && !*gone && (*gone).error().is_aborted()) << c.name;
        ASSERT_TRUE(s.session->read_queries.in_flight()) << c.name;
        EXPECT_TRUE(s.session->read_queries.in_flight()->abandoned) << c.name;
        // The second between two sends has passed: only the dead query holds the next one back.
        clock->advance(1s);

        const auto deliver_late_answer = [&] {
            for (const auto& record : c.late)
                deliver_trader_record(callbacks, record.kind, 101, record.last, record.head);
        };
        if (c.arrival == Arrival::BeforeTheNextQuery) deliver_late_answer();
        auto next = s.runtime.spawn(run_ctp_read_query(
            *s.session, s.lanes, CtpReadQueryKind::TradingAccount, "9999", "8001234"));
        // Parked in its idle wait: it has taken whatever had arrived (and, having taken some, let
        // the next ones gather a millisecond) and found 101 in flight.
        if (c.arrival == Arrival::WhileTheNextQueryWaits || *c.key != '\0') {
            if (c.arrival == Arrival::BeforeTheNextQuery && !c.late.empty()) {
                ASSERT_TRUE(clock->wait_for_sleeper_until(clock->now() + 1ms)) << c.name;
                clock->advance(1ms);
            }
            ASSERT_TRUE(clock->wait_for_sleeper_until(clock->now() + 10ms)) << c.name;
        }
        if (c.arrival == Arrival::WhileTheNextQueryWaits) deliver_late_answer();
        // With the queue still held, only its deadline ends the next query.
        if (*c.key != '\0') clock->advance(15s);

        // No time moves from here but a millisecond's gather: a pass that took the first late
        // record before the second had arrived lets the next ones gather, as any pass that took
        // records does. Beside that, the answer alone must let 102 go out and come back.
        auto& real = async::SteadyClock::instance();
        const auto give_up = real.now() + 30s;
        auto joined = s.runtime.block_on(next.join_until(real, real.now() + 20ms));
        while (joined && !*joined && real.now() < give_up) {
            if (clock->next_deadline() == clock->now() + 1ms) clock->advance(1ms);
            joined = s.runtime.block_on(next.join_until(real, real.now() + 20ms));
        }
        ASSERT_TRUE(joined) << c.name;
        if (!*joined) {
            ADD_FAILURE() << c.name << ": the next query is still waiting";
            clock->advance(15s);  // so that it ends and the case reports the rest
            joined = s.runtime.block_on(next.join());
            ASSERT_TRUE(joined && *joined) << c.name;
        }
        const auto& rows = **joined;
        const auto calls = s.query_calls();
        ASSERT_FALSE(calls.empty()) << c.name;
        EXPECT_EQ(calls[0], "query_account kind=13 broker=9999 investor=8001234 request=101");
        if (*c.key == '\0') {
            ASSERT_TRUE(rows) << c.name << ": " << rows.error().error_key.value_or("");
            EXPECT_EQ(rows->size(), 1u) << c.name << ": only its own answer";
            EXPECT_FALSE(s.session->read_queries.failed()) << c.name;
            EXPECT_FALSE(s.session->read_queries.in_flight()) << c.name;
            ASSERT_EQ(calls.size(), 2u) << c.name;
            EXPECT_EQ(calls[1], "query_account kind=14 broker=9999 investor=8001234 request=102");
        } else {
            ASSERT_FALSE(rows) << c.name;
            EXPECT_EQ(rows.error().error_key, c.key) << c.name;
            EXPECT_TRUE(s.session->read_queries.failed()) << c.name;
            EXPECT_EQ(calls.size(), 1u) << c.name << ": 102 never went out";
        }
        EXPECT_TRUE(s.lanes.empty()) << c.name << ": the dropped query's answer is nobody's";
        auto left = poll_ctp_native_event(callbacks);
        ASSERT_TRUE(left) << c.name;
        EXPECT_FALSE(*left) << c.name << ": and nothing of it is left behind";
    }
}

TEST(CtpReadQuery, AnEventOfAnotherOwnerIsRoutedByItsKind) {
    struct Case {
        std::uint32_t kind;
        const char* outcome;  // "ok" or the error key
        std::size_t quotes, trade_control;
    };
    const Case cases[] = {
        {5, "ok", 1, 0},
        {6, "ok", 0, 1},
        {7, "ok", 0, 1},
        {19, "ok", 0, 1},
        {20, "ok", 0, 1},
        // An instrument status is kept as its instrument's latest, in no lane: a front sends
        // one for each of its instruments, far more than a lane holds.
        {23, "ok", 0, 0},
        {9, "ok", 0, 0},
        {1, "ok", 0, 0},
        {2, "CT0001.reconciliationRequired", 0, 0},
        {3, "CT0001.reconciliationRequired", 0, 0},
        {4, "CT0001.reconciliationRequired", 0, 0},
    };
    for (const Case& c : cases) {
        CtpEventLanes lanes(4);
        tessaro::adapters::ctp::domain::orders::CtpInstrumentStatuses statuses;
        CtpNativeEvent event;
        event.kind = c.kind;
        if (c.kind == 23) {
            event.payload.assign(96, 0);
            std::memcpy(event.payload.data(), "SHFE", 4);
            std::memcpy(event.payload.data() + 9, "ag2606", 6);
            event.payload[92] = '2';
        }
        const auto routed = route_ctp_foreign_event(std::move(event), lanes, statuses);
        EXPECT_EQ(routed ? std::string("ok") : *routed.error().error_key, c.outcome) << c.kind;
        EXPECT_EQ(lanes.quote.size(), c.quotes) << c.kind;
        EXPECT_EQ(lanes.trade_control.size(), c.trade_control) << c.kind;
        EXPECT_EQ(statuses.size(), c.kind == 23 ? 1u : 0u) << c.kind;
    }
    CtpEventLanes full(1);
    tessaro::adapters::ctp::domain::orders::CtpInstrumentStatuses statuses;
    CtpNativeEvent first, second;
    first.kind = second.kind = 5;
    ASSERT_TRUE(route_ctp_foreign_event(std::move(first), full, statuses));
    const auto refused = route_ctp_foreign_event(std::move(second), full, statuses);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().error_key, "CT0001.callbackOverflow");
    EXPECT_EQ(field_of(refused.error(), "lane"), "quote");
    EXPECT_EQ(field_of(refused.error(), "capacity"), "1");
}

TEST(CtpReadQuery, ARetiredQueueRefusesTheNextQueryWithoutSendingIt) {
    ReadQuerySession s(R"({"calls": [{"call": "query_account", "kind": 14, "times": 1,
        "result": -1}, {"call": "query_account", "kind": 14, "events": [{"kind": 14}]}]})");
    ASSERT_TRUE(s.session);
    auto lost = s.query(CtpReadQueryKind::TradingAccount);
    ASSERT_FALSE(lost);
    EXPECT_EQ(lost.error().error_key, "CT0001.requestDisconnected");
    ASSERT_TRUE(s.session->read_queries.failed());
    auto refused = s.query(CtpReadQueryKind::TradingAccount);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().error_key, "CT0001.requestInFlightLimit");
    EXPECT_EQ(s.query_calls().size(), 1u) << "nothing more went to the bridge";
    EXPECT_EQ(s.session->read_queries.last_request_id(), 101) << "no id spent on it";
}

TEST(CtpReadQuery, ALateAnswerOfAFinishedQueryIsDroppedByTheNext) {
    // The broker repeats its last answer to request 101 after the query took the first one.
    ReadQuerySession s(R"({"calls": [
        {"call": "query_account", "kind": 14, "times": 1, "events": [
            {"kind": 14, "payload": "01000000aa"}, {"kind": 14, "payload": "01000000ee"}]},
        {"call": "query_account", "kind": 14, "events": [{"kind": 14, "payload": "01000000bb"}]}]})");
    ASSERT_TRUE(s.session);
    auto first = s.query(CtpReadQueryKind::TradingAccount);
    ASSERT_TRUE(first) << first.error().error_key.value_or("");
    ASSERT_EQ(first->size(), 1u);
    EXPECT_EQ((*first)[0][4], 0xaa);
    auto second = s.query(CtpReadQueryKind::TradingAccount);
    ASSERT_TRUE(second) << second.error().error_key.value_or("");
    ASSERT_EQ(second->size(), 1u);
    EXPECT_EQ((*second)[0][4], 0xbb);
    EXPECT_TRUE(s.lanes.empty()) << "an answer is nobody's to replay";
    EXPECT_FALSE(s.session->read_queries.failed());
    EXPECT_FALSE(s.session->read_queries.in_flight());
}

TEST(CtpReadQuery, AQuoteFloodDuringAQueryOverflowsItsBoundedLane) {
    // 5,000 quotes and no answer: the quotes set aside are bounded at 1,024, so the flood ends the
    // query as an overflow, never as a queue that grows or a query that waits out its deadline.
    // Which bound the flood meets first depends on how fast the query drains the callback state:
    // the set-aside lane (its fields name it, and it holds the first 1,024 quotes in order) or
    // the callback state's own quote lane (a sticky overflow fault of the session).
    constexpr std::uint32_t kQuotes = 5000;
    std::string events = "[";
    for (std::uint32_t i = 0; i < kQuotes; ++i) {
        if (i > 0) events += ", ";
        const unsigned char mark[4] = {static_cast<unsigned char>(i),
                                       static_cast<unsigned char>(i >> 8), 0, 0};
        events += R"({"kind": 5, "request_id": 0, "payload": ")" +
                  read_query_hex(std::string(reinterpret_cast<const char*>(mark), 4)) + R"("})";
    }
    events += "]";
    ReadQuerySession s(R"({"calls": [)" + query_rule(CtpReadQueryKind::InvestorPosition, events) +
                       "]}");
    ASSERT_TRUE(s.session);
    const auto started = std::chrono::steady_clock::now();
    auto rows = s.query(CtpReadQueryKind::InvestorPosition);
    ASSERT_FALSE(rows);
    EXPECT_EQ(rows.error().error_key, "CT0001.callbackOverflow");
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(15))
        << "ended by the flood, not by the deadline";
    if (field_of(rows.error(), "lane") == "quote") {
        EXPECT_EQ(field_of(rows.error(), "capacity"), "1024");
        ASSERT_EQ(s.lanes.quote.size(), 1024u);
        for (std::uint32_t i = 0; i < 1024; ++i) {
            auto quote = s.lanes.quote.pop();
            ASSERT_TRUE(quote);
            ASSERT_EQ((*quote).payload[0] | (*quote).payload[1] << 8, static_cast<int>(i))
                << "in arrival order";
        }
    } else {
        EXPECT_EQ(s.session->callback_state->fault(), CtpFault::CallbackOverflow);
        EXPECT_LE(s.lanes.quote.size(), 1024u);
    }
    EXPECT_TRUE(s.lanes.trade_control.empty());
}

TEST(CtpReadQuery, AThrottledQueryIsSentAgainWithTheSameId) {
    ReadQuerySession s(R"({"calls": [
        {"call": "query_account", "kind": 14, "times": 1, "result": -3},
        {"call": "query_account", "kind": 14, "events": [{"kind": 14, "payload": "01"}]}]})");
    ASSERT_TRUE(s.session);
    auto rows = s.query(CtpReadQueryKind::TradingAccount);
    ASSERT_TRUE(rows) << rows.error().error_key.value_or("");
    EXPECT_EQ(rows->size(), 1u);
    const std::string call = "query_account kind=14 broker=9999 investor=8001234 request=101";
    EXPECT_EQ(s.query_calls(), (std::vector<std::string>{call, call}));
}

}  // namespace
