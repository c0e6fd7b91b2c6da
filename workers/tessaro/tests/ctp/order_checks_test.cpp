// The checks a CTP order passes before anything reaches the bridge, the order session's registry
// rules, and the unresolved outcome of a submission that may have reached the exchange.
#include "adapters/ctp/services/orders/order_checks.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "adapters/ctp/errors.hpp"
#include "ozmira_shared/codec/api.hpp"
#include "ozmira_shared/domain/orders/operation_errors.hpp"

namespace {
using namespace tessaro::adapters::ctp::services::orders;
using tessaro::adapters::ctp::ctp_error;

CtpOrderSession checked_session() {
    CtpOrderSession session;
    session.broker_id = "9999";
    session.investor_id = "00012345";
    session.trading_day = "20260105";
    session.front_id = 1;
    session.session_id = 77;
    session.order_ref = "41";
    return session;
}

CtpOrderRequest order_request(std::string key) {
    CtpOrderRequest request;
    request.target = payload::AuthDisconnectRequest{"ctp", "c1", 7};
    request.order.client_order_id = std::move(key);
    request.order.lots = 2;
    request.order.price1 = 3500.5;
    return request;
}

CtpConvertedOrder converted_order() {
    CtpConvertedOrder converted;
    converted.order.contract_id = "SHFE\\ag\\202506";
    converted.order.client_order_id = "k1";
    converted.exchange_id = "SHFE";
    converted.instrument_id = "ag2506";
    return converted;
}

const CtpOrderOperands kOpen{3500.5, 2, '0', '0', '1'};

// An entry as the session holds it once an order was sent.
void hold(CtpOrderSession& session, const std::string& order_ref, const std::string& key) {
    CtpOrderEntry entry;
    entry.identity.order_ref = order_ref;
    entry.request.client_order_id = key;
    session.registry.emplace(order_ref, std::move(entry));
}

TEST(CtpOrderChecks, OnlyARequestForThisVeryWorkerIsServed) {
    const tessaro::WorkerRuntimeIdentity worker{"ctp", "c1", 7};
    struct Case {
        const char* name;
        tessaro::WorkerRuntimeIdentity worker;
        std::optional<payload::AuthDisconnectRequest> target;
        bool served;
    };
    const Case cases[] = {
        {"this worker", worker, payload::AuthDisconnectRequest{"ctp", "c1", 7}, true},
        {"no target", worker, std::nullopt, false},
        {"another generation", worker, payload::AuthDisconnectRequest{"ctp", "c1", 8}, false},
        {"generation 0 on both sides",
         {"ctp", "c1", 0},
         payload::AuthDisconnectRequest{"ctp", "c1", 0},
         false},
        {"another connection", worker, payload::AuthDisconnectRequest{"ctp", "C1", 7}, false},
        {"another adapter", worker, payload::AuthDisconnectRequest{"cqg", "c1", 7}, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ctp_request_targets_worker(c.worker, c.target), c.served) << c.name;
}

TEST(CtpOrderChecks, ABatchNamesOneToSixtyFourDistinctOrders) {
    auto keys = [](std::size_t count) {
        std::vector<std::string> out;
        for (std::size_t i = 0; i < count; ++i) out.push_back("k" + std::to_string(i));
        return out;
    };
    EXPECT_TRUE(validate_ctp_order_batch(keys(1)));
    EXPECT_TRUE(validate_ctp_order_batch(keys(64)));
    const std::vector<std::string> refused[] = {{}, keys(65), {"k1", "k2", "k1"}};
    for (const auto& batch : refused) {
        auto checked = validate_ctp_order_batch(batch);
        ASSERT_FALSE(checked) << batch.size();
        EXPECT_EQ(checked.error().error_key, "CT0001.invalidOrder");
    }
}

TEST(CtpOrderChecks, AdmissionRefusesAFullRegistryAndKnownKeys) {
    CtpOrderSession session = checked_session();
    for (int i = 0; i < 1'023; ++i)
        hold(session, std::to_string(i + 1), "live" + std::to_string(i));
    EXPECT_TRUE(admit_ctp_order(session, order_request("new")));
    hold(session, "1024", "live1023");

    CtpOrderSession roomy = checked_session();
    hold(roomy, "5", "live");
    roomy.known_keys.emplace("seen", "3");
    struct Case {
        const char* name;
        const CtpOrderSession& session;
        std::string key;
    };
    const Case cases[] = {{"1,024 live orders", session, "new"},
                          {"a live key", roomy, "live"},
                          {"a known key", roomy, "seen"}};
    for (const Case& c : cases) {
        auto admitted = admit_ctp_order(c.session, order_request(c.key));
        ASSERT_FALSE(admitted) << c.name;
        EXPECT_EQ(admitted.error().error_key, "CT0001.invalidOrder") << c.name;
    }
}

TEST(CtpOrderChecks, ANewOrderTakesTheNextReferenceAndItsRecord) {
    CtpOrderSession session = checked_session();
    auto entry = prepare_ctp_order(session, order_request("k1"), converted_order(), kOpen);
    ASSERT_TRUE(entry) << entry.error().error_key.value_or("");
    EXPECT_EQ(entry->identity,
              (CtpOrderIdentity{"20260105", "42", "SHFE", "", session.front_id, 77}));
    EXPECT_EQ(session.order_ref, "42");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(entry->record.data() + 33)), "ag2506");
    EXPECT_EQ(entry->open_close, CtpOpenCloseClass::open);
    EXPECT_EQ(entry->order_status, 'a');
    EXPECT_EQ(entry->submit_status, '0');
    EXPECT_EQ(entry->target, order_request("k1").target);
    EXPECT_TRUE(session.registry.empty());
}

TEST(CtpOrderChecks, AReSentOrderReusesItsIdentityOnlyWhenItAgrees) {
    CtpOrderSession session = checked_session();
    auto first = prepare_ctp_order(session, order_request("k1"), converted_order(), kOpen);
    ASSERT_TRUE(first);
    session.registry.emplace(first->identity.order_ref, *first);

    auto again = prepare_ctp_order(session, order_request("k1"), converted_order(), kOpen);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->identity, first->identity);
    EXPECT_EQ(session.order_ref, "42");

    CtpOrderRequest changed = order_request("k1");
    changed.order.lots = 3;
    auto refused = prepare_ctp_order(session, changed, converted_order(), kOpen);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().error_key, "CT0001.invalidOrder");
    EXPECT_EQ(session.registry.size(), 1u);
}

TEST(CtpOrderChecks, TheOpenCloseCodeGivesTheOrdersClass) {
    struct Case {
        char code;
        std::optional<CtpOpenCloseClass> open_close;
    };
    const Case cases[] = {{'0', CtpOpenCloseClass::open},
                          {'1', CtpOpenCloseClass::close},
                          {'3', CtpOpenCloseClass::close_today},
                          {'4', CtpOpenCloseClass::close},
                          {'2', std::nullopt},
                          {'5', std::nullopt}};
    for (const Case& c : cases) {
        CtpOrderSession session = checked_session();
        CtpOrderOperands operands = kOpen;
        operands.open_close = c.code;
        auto entry = prepare_ctp_order(session, order_request("k1"), converted_order(), operands);
        if (c.open_close) {
            ASSERT_TRUE(entry) << c.code;
            EXPECT_EQ(entry->open_close, *c.open_close) << c.code;
        } else {
            ASSERT_FALSE(entry) << c.code;
            EXPECT_EQ(entry.error().error_key, "CT0001.reconciliationRequired") << c.code;
        }
    }
}

TEST(CtpOrderChecks, OrderReferencesFollowTheHeldOne) {
    struct Case {
        const char* held;
        std::optional<std::string> next;
    };
    const Case cases[] = {{"", "1"},
                          {"000000000009", "10"},
                          {"999999999998", "999999999999"},
                          {"999999999999", std::nullopt},
                          {"12a", std::nullopt},
                          {"1234567890123", std::nullopt}};
    for (const Case& c : cases) {
        CtpOrderSession session = checked_session();
        session.order_ref = c.held;
        auto next = parse_ctp_order_reference(session);
        if (c.next) {
            ASSERT_TRUE(next) << c.held;
            EXPECT_EQ(*next, *c.next);
        } else {
            ASSERT_FALSE(next) << c.held;
            EXPECT_EQ(next.error().error_key, "CT0001.invalidOrder") << c.held;
            EXPECT_EQ(session.order_ref, c.held);
        }
    }
}

TEST(CtpOrderChecks, TheRegistryIsOrderedByReferenceValue) {
    CtpOrderSession session = checked_session();
    for (const char* order_ref : {"10", "9", "000000000011", "100"})
        hold(session, order_ref, order_ref);
    std::vector<std::string> order;
    for (const auto& [order_ref, entry] : session.registry) order.push_back(order_ref);
    EXPECT_EQ(order, (std::vector<std::string>{"9", "10", "000000000011", "100"}));
}

TEST(CtpOrderChecks, OnlyFailuresBeforeSendingAreDefinite) {
    struct Case {
        std::optional<std::string> key;
        bool uncertain;
    };
    const Case cases[] = {
        {"CT0001.nativeTimeout", true},           {"CT0001.nativeFailure", true},
        {"CT0001.requestRateLimit", false},       {"CT0001.tradingDayChanged", false},
        {"CT0001.requestDisconnected", false},    {"CT0001.requestInFlightLimit", false},
        {"CT0001.reconciliationRequired", false}, {std::nullopt, true}};
    for (const Case& c : cases) {
        ApiError error = ctp_error("nativeTimeout");
        error.error_key = c.key;
        EXPECT_EQ(ctp_order_outcome_uncertain(error), c.uncertain) << c.key.value_or("no key");
    }
}

TEST(CtpOrderChecks, AnUnresolvedOrderKeepsOnlyTheCtpCodesOfItsCause) {
    ApiError source = ctp_error("nativeTimeout");
    source.error_fields = {
        {"detail", "front closed"}, {"ctp_return_code", "-2"}, {"ctp_error_code", "90"}};
    const ApiError unresolved = ctp_order_unresolved(source);
    EXPECT_EQ(unresolved.error_code, "CT0001");
    EXPECT_EQ(unresolved.error_key, "CT0001.orderUnresolved");
    EXPECT_FALSE(unresolved.error_action);
    EXPECT_EQ(unresolved.error_fields,
              (std::vector<ozmira_shared::error::ApiErrorField>{{"operation_outcome", "unknown"},
                                                                {"ctp_return_code", "-2"},
                                                                {"ctp_error_code", "90"}}));
    const ApiError without_source = ctp_order_unresolved(std::nullopt);
    EXPECT_TRUE(ozmira_shared::domain::orders::has_unknown_outcome(without_source));
    EXPECT_EQ(without_source.error_fields.size(), 1u);
}

TEST(CtpOrderSession, MarksAndErrorsNeedAnEntry) {
    CtpOrderSession session = checked_session();
    hold(session, "42", "k1");
    EXPECT_TRUE(flag_ctp_order_entry(session, "42"));
    EXPECT_TRUE(session.registry.at("42").flagged);
    EXPECT_TRUE(store_ctp_order_error(session, "42", ctp_error("nativeTimeout")));
    EXPECT_EQ(session.registry.at("42").error->error_key, "CT0001.nativeTimeout");
    for (auto refused : {flag_ctp_order_entry(session, "43"),
                         store_ctp_order_error(session, "43", ctp_error("nativeTimeout"))}) {
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().error_key, "CT0001.invalidOrder");
    }
    auto detail = ctp_order_failure_detail(session, "43");
    ASSERT_FALSE(detail);
    EXPECT_EQ(detail.error().error_key, "CT0001.invalidOrder");
}

TEST(CtpOrderSession, TheFailureDetailReadsBackAsAnOrderEvent) {
    for (const bool targeted : {true, false}) {
        CtpOrderSession session = checked_session();
        auto entry = prepare_ctp_order(session, order_request("k1"), converted_order(), kOpen);
        ASSERT_TRUE(entry);
        if (!targeted) entry->target.reset();
        entry->error = ctp_order_unresolved(ctp_error("nativeTimeout"));
        session.registry.emplace(entry->identity.order_ref, *entry);

        auto detail = ctp_order_failure_detail(session, "42");
        ASSERT_TRUE(detail) << targeted;
        EXPECT_EQ(detail->starts_with(R"({"target":)"), targeted) << *detail;
        auto event = ozmira_shared::codec::read_text<payload::OrderEvent>(*detail);
        ASSERT_TRUE(event) << *detail;
        EXPECT_EQ(event->target, entry->target);
        EXPECT_EQ(event->payload.contract_id, "SHFE\\ag\\202506");
        EXPECT_EQ(event->payload.client_order_id, "k1");
        ASSERT_TRUE(event->payload.error);
        EXPECT_EQ(event->payload.error->error_key, "CT0001.orderUnresolved");
    }
}

}  // namespace
