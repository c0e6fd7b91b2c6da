// The checks a CTP order passes before anything reaches the bridge, its preparation over the order
// session's registry, and the unresolved outcome of a submission that may have reached the
// exchange.
#include "adapters/ctp/services/orders/order_checks.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../support/ctp_order_records.hpp"
#include "adapters/ctp/errors.hpp"
#include "ozmira_shared/codec/api.hpp"
#include "ozmira_shared/domain/orders/operation_errors.hpp"
#include "ozmira_shared/nats/nats_payload/order.hpp"

namespace {
using namespace tessaro::adapters::ctp::services::orders;
using tessaro::adapters::ctp::ctp_error;
using tessaro::adapters::ctp::domain::orders::CtpSubmittedOrder;
using tessaro_test::ctp_orders::fresh_order_session;
using tessaro_test::ctp_orders::hold_sent_order;
using tessaro_test::ctp_orders::native_instrument;

// Builds a request addressed to adapter ctp, connection c1, generation 7. Only the key varies, so
// two calls with the same key give equal orders, which the hash and re-send checks rely on.
CtpOrderRequest order_request(std::string key) {
    CtpOrderRequest request;
    request.target = payload::AuthDisconnectRequest{"ctp", "c1", 7};
    request.order.client_order_id = std::move(key);
    request.order.lots = 2;
    request.order.price1 = 3500.5;
    return request;
}

// Price and lots repeat those of order_request, so the request and its native operands agree. The
// test of the native codes copies this and replaces the open/close and direction codes.
const CtpOrderOperands kOpen{3500.5, 2, '0', '0', '1'};

// Adapter, connection and generation must all match. The comparison is case sensitive, so a
// request for "C1" is not served by worker "c1".
TEST(CtpOrderChecks, OnlyARequestForThisVeryWorkerIsServed) {
    const tessaro::WorkerRuntimeIdentity worker{"ctp", "c1", 7};
    struct Case {
        const char* name;
        // Held per row because one row needs a worker whose own generation is 0. Both sides then
        // agree on 0 and the request is still refused: equality is not enough, the generation must
        // also not be 0.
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
    // Produces k0, k1 and so on, all distinct, so that keys(65) can be refused for its count
    // alone.
    auto keys = [](std::size_t count) {
        std::vector<std::string> out;
        for (std::size_t i = 0; i < count; ++i) out.push_back("k" + std::to_string(i));
        return out;
    };
    EXPECT_TRUE(validate_ctp_order_batch(keys(1)));
    EXPECT_TRUE(validate_ctp_order_batch(keys(64)));
    // The empty batch and 65 keys lie just outside the range of 1 to 64. In the last batch the two
    // equal keys are not neighbours, so comparing each key with the one before it would not find
    // them.
    const std::vector<std::string> refused[] = {{}, keys(65), {"k1", "k2", "k1"}};
    for (const auto& batch : refused) {
        auto checked = validate_ctp_order_batch(batch);
        ASSERT_FALSE(checked) << batch.size();
        EXPECT_EQ(checked.error().error_key, "CT0001.invalidOrder");
    }
}

TEST(CtpOrderChecks, AdmissionCountsLiveOrdersAndRefusesKnownKeys) {
    CtpOrderSession session = fresh_order_session();
    // The references run from 1 to 1023, so each held order has its own. One place is then left
    // below the limit of 1024 live orders.
    for (int i = 0; i < 1'023; ++i)
        hold_sent_order(session.registry, "live" + std::to_string(i), std::to_string(i + 1));
    EXPECT_TRUE(admit_ctp_order(session, order_request("new")));
    // The 1024th live order fills the session, so a request admitted a moment ago is now refused.
    hold_sent_order(session.registry, "live1023", "1024");
    auto full = admit_ctp_order(session, order_request("new"));
    ASSERT_FALSE(full);
    EXPECT_EQ(full.error().error_key, "CT0001.invalidOrder");
    // An ended order is no longer live.
    ASSERT_TRUE(mark_ctp_order_rejected(session.registry, "live0"));
    // The live count is back at 1023. That "new" is admitted a second time also shows that
    // admission does not record the key, since a known key would be refused.
    EXPECT_TRUE(admit_ctp_order(session, order_request("new")));

    // A second session with plenty of room, so the refusals below come from the key and not from
    // the limit, which has the same error key.
    CtpOrderSession roomy = fresh_order_session();
    hold_sent_order(roomy.registry, "held", "5");
    // Entered among the submitted orders only. A key must count as known even when no order is
    // registered under it.
    roomy.registry.submitted_orders.emplace("submitted", CtpSubmittedOrder{});
    for (const char* key : {"held", "submitted"}) {
        auto admitted = admit_ctp_order(roomy, order_request(key));
        ASSERT_FALSE(admitted) << key;
        EXPECT_EQ(admitted.error().error_key, "CT0001.invalidOrder") << key;
    }
}

TEST(CtpOrderChecks, ANewOrderTakesTheNextReferenceAndItsRecords) {
    CtpOrderSession session = fresh_order_session();
    // A copy taken before preparing, to show at the end that the registered orders did not change.
    const auto registered_before = session.registry.orders;
    auto prepared = prepare_ctp_order(session, order_request("k1"), native_instrument(), kOpen);
    ASSERT_TRUE(prepared) << prepared.error().error_key.value_or("");
    EXPECT_EQ(prepared->reference, "k1");
    // The exchange's order number is empty because the exchange has not answered yet. Until then
    // the order is identified by day, reference, front and session.
    EXPECT_EQ(tessaro::adapters::ctp::domain::orders::ctp_order_record_identity(prepared->record),
              (CtpOrderIdentity{"20260105", "42", "SHFE", "", 3, 123456}));
    // The session starts at 41, and preparing moves it to 42 although the order is not registered
    // yet. A reference is therefore used up by preparation itself.
    EXPECT_EQ(session.registry.last_order_ref, "42");
    EXPECT_EQ(prepared->record.contract_key, "SHFE\\ag\\202502");
    EXPECT_EQ(prepared->record.instrument_id, "ag2502");
    EXPECT_EQ(prepared->record.price, 3500.5);
    EXPECT_EQ(prepared->record.total_volume, 2);
    EXPECT_EQ(prepared->record.native_status, 'a');
    EXPECT_EQ(prepared->record.native_submit_status, '0');
    // The instrument is read from byte 33 of the insert record as a C string, so the field has to
    // end with a zero.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(prepared->insert_record.data() + 33)),
              "ag2502");
    // The hash covers the order part of the request and is recomputed here from a second, equal
    // request. It must depend on the content alone, otherwise a re-sent order could not be
    // recognised.
    EXPECT_EQ(prepared->payload_hash,
              *tessaro::adapters::ctp::domain::orders::hash_new_outright_order(
                  order_request("k1").order));
    EXPECT_EQ(session.registry.orders, registered_before) << "preparing registers nothing";
    // What it prepared is what the registry takes.
    EXPECT_TRUE(register_ctp_order(session.registry, prepared->reference, prepared->record));
}

TEST(CtpOrderChecks, AReSentOrderReusesItsIdentityOnlyWhenItAgrees) {
    CtpOrderSession session = fresh_order_session();
    auto first = prepare_ctp_order(session, order_request("k1"), native_instrument(), kOpen);
    ASSERT_TRUE(first);
    // The submission is entered by hand: the key leads to the identity the order was given and to
    // its hash. The second preparation is measured against these two.
    session.registry.submitted_orders.emplace(
        "k1", CtpSubmittedOrder{
                  tessaro::adapters::ctp::domain::orders::ctp_order_record_identity(first->record),
                  first->payload_hash});

    auto again = prepare_ctp_order(session, order_request("k1"), native_instrument(), kOpen);
    ASSERT_TRUE(again);
    // The whole record is equal, reference 42 included, so a re-send cannot become a second order
    // at the front.
    EXPECT_EQ(again->record, first->record);
    EXPECT_EQ(session.registry.last_order_ref, "42");

    CtpOrderRequest changed = order_request("k1");
    // The request now asks for 3 lots while the operands still say 2. The difference has to be
    // found in the request's order, and a reused key with other content is refused, not sent as a
    // new order.
    changed.order.lots = 3;
    auto refused = prepare_ctp_order(session, changed, native_instrument(), kOpen);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().error_key, "CT0001.invalidOrder");
    EXPECT_EQ(session.registry.last_order_ref, "42");
}

TEST(CtpOrderChecks, TheNativeCodesGiveTheOrdersTerms) {
    using OpenClose = payload::CanonicalOpenClose;
    struct Case {
        char open_close;
        char direction;
        // nullopt marks a pair of codes that must be refused. The last row has a valid open/close
        // code, so there it is the direction '2' that is refused.
        std::optional<OpenClose> taken;
    };
    const Case cases[] = {{'0', '0', OpenClose::open},
                          {'1', '1', OpenClose::close},
                          {'3', '0', OpenClose::close_today},
                          {'4', '0', OpenClose::close},
                          {'2', '0', std::nullopt},
                          {'5', '0', std::nullopt},
                          {'0', '2', std::nullopt}};
    for (const Case& c : cases) {
        // Each row starts again from reference 41, so the check for an unused reference does not
        // depend on the rows before it.
        CtpOrderSession session = fresh_order_session();
        CtpOrderOperands operands = kOpen;
        operands.open_close = c.open_close;
        operands.direction = c.direction;
        auto prepared =
            prepare_ctp_order(session, order_request("k1"), native_instrument(), operands);
        if (c.taken) {
            ASSERT_TRUE(prepared) << c.open_close;
            EXPECT_EQ(prepared->record.open_close, *c.taken) << c.open_close;
        } else {
            ASSERT_FALSE(prepared) << c.open_close << c.direction;
            EXPECT_EQ(prepared.error().error_key, "CT0001.reconciliationRequired");
            // The codes must be checked before the reference is taken; in the other order each
            // refusal would leave a gap in the numbering.
            EXPECT_EQ(session.registry.last_order_ref, "41")
                << "a refused order takes no reference";
        }
    }
}

TEST(CtpOrderChecks, OrderReferencesFollowTheHeldOne) {
    struct Case {
        const char* held;
        std::optional<std::string> next;
    };
    // Nothing held starts at 1, and leading zeros are dropped, so 000000000009 gives 10. Twelve
    // digits is the most a reference can have, which fits the 13-byte field with its zero:
    // 999999999999 has no successor, and a held value of 13 digits is refused.
    const Case cases[] = {{"", "1"},
                          {"000000000009", "10"},
                          {"999999999998", "999999999999"},
                          {"999999999999", std::nullopt},
                          {"12a", std::nullopt},
                          {"1234567890123", std::nullopt}};
    for (const Case& c : cases) {
        CtpOrderSession session = fresh_order_session();
        session.registry.last_order_ref = c.held;
        // Besides reading the held reference, this call stores the next one in the session, so
        // calling it twice uses up two references.
        auto next = parse_ctp_order_reference(session);
        if (c.next) {
            ASSERT_TRUE(next) << c.held;
            EXPECT_EQ(*next, *c.next);
            EXPECT_EQ(session.registry.last_order_ref, *c.next);
        } else {
            ASSERT_FALSE(next) << c.held;
            EXPECT_EQ(next.error().error_key, "CT0001.invalidOrder") << c.held;
            // A refusal keeps the held text exactly as it was, malformed or not.
            EXPECT_EQ(session.registry.last_order_ref, c.held);
        }
    }
}

TEST(CtpOrderChecks, OnlyFailuresBeforeSendingAreDefinite) {
    struct Case {
        std::optional<std::string> key;
        bool uncertain;
    };
    // A timeout or native failure may come after the order has left, so its outcome is uncertain,
    // while the listed limits and refusals are definite. An error without a key says nothing about
    // when it happened and therefore counts as uncertain.
    const Case cases[] = {
        {"CT0001.nativeTimeout", true},           {"CT0001.nativeFailure", true},
        {"CT0001.requestRateLimit", false},       {"CT0001.tradingDayChanged", false},
        {"CT0001.requestDisconnected", false},    {"CT0001.requestInFlightLimit", false},
        {"CT0001.reconciliationRequired", false}, {std::nullopt, true}};
    for (const Case& c : cases) {
        ApiError error = ctp_error("nativeTimeout");
        // The key is replaced for each row, so the key alone decides the answer; the rest of the
        // error stays the same.
        error.error_key = c.key;
        EXPECT_EQ(ctp_order_outcome_uncertain(error), c.uncertain) << c.key.value_or("no key");
    }
}

TEST(CtpOrderChecks, AnUnresolvedOrderKeepsOnlyTheCtpCodesOfItsCause) {
    ApiError source = ctp_error("nativeTimeout");
    // The free-text detail is put first to show that it is dropped by name. The two CTP codes are
    // kept in their order, behind the added operation_outcome field.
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
    // With no cause there are no codes to carry over, and operation_outcome is the one field left.
    // It is what has_unknown_outcome needs to recognise the error.
    const ApiError without_source = ctp_order_unresolved(std::nullopt);
    EXPECT_TRUE(ozmira_shared::domain::orders::has_unknown_outcome(without_source));
    EXPECT_EQ(without_source.error_fields.size(), 1u);
}

TEST(CtpOrderSession, TheFailureDetailIsTheStoredOutcomeOfARegisteredOrder) {
    CtpOrderSession session = fresh_order_session();
    // Asking about an order that was never registered is an error, not an empty detail.
    auto missing = ctp_order_failure_detail(session, "k1");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().error_key, "CT0001.invalidOrder");

    hold_sent_order(session.registry, "k1", "42");
    ASSERT_TRUE(flag_ctp_order_entry(session.registry, "k1"));
    // The order has to be held before it can be flagged or given an error. The detail below is
    // then built from this stored error, not from one passed in.
    ASSERT_TRUE(store_ctp_order_error(session.registry, "k1",
                                      ctp_order_unresolved(ctp_error("nativeTimeout"))));
    auto detail = ctp_order_failure_detail(session, "k1");
    ASSERT_TRUE(detail);
    // The detail is JSON text with the target as its first member. The text is also decoded as an
    // OrderEvent below, so both its beginning and its content are fixed.
    EXPECT_TRUE(detail->starts_with(R"({"target":{"adapter_type":"ctp")")) << *detail;
    auto event = ozmira_shared::codec::read_text<payload::OrderEvent>(*detail);
    ASSERT_TRUE(event) << *detail;
    EXPECT_EQ(event->target, session.registry.target);
    EXPECT_EQ(event->payload.contract_id, "SHFE\\ag\\202502");
    EXPECT_EQ(event->payload.client_order_id, "k1");
    ASSERT_TRUE(event->payload.error);
    EXPECT_EQ(event->payload.error->error_key, "CT0001.orderUnresolved");
}

}  // namespace
