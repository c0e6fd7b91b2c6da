// The order requests of a logged-in CTP connection as the desktop program sends them: journaled
// operations on the order subjects of a real nats-server, handled over a native session on the
// bridge stand-in, answered with their receipts, the orders they change published first.
#include "adapters/ctp/services/orders/order_handler.hpp"

#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "../support/ctp_account_records.hpp"
#include "../support/ctp_depth_records.hpp"
#include "../support/ctp_instrument_records.hpp"
#include "../support/ctp_native_session.hpp"
#include "../support/ctp_order_records.hpp"
#include "../support/operation_bodies.hpp"
#include "../support/worker_harness.hpp"
#include "adapters/ctp/domain/marketdata/catalogue.hpp"
#include "adapters/ctp/services/lifecycle/ctp_session_steps.hpp"
#include "ozmira_shared/async/select.hpp"
#include "ozmira_shared/nats/reply.hpp"
#include "ozmira_shared/nats/subject.hpp"
#include "ozmira_shared/testing/fresh_process.hpp"
#include "ozmira_shared/testing/process_stop.hpp"
#include "ozmira_shared/wire/ack_decode.hpp"
#include "services/orders/operation_registry.hpp"

namespace ctp_order_handler_test {
namespace ctp = tessaro::adapters::ctp;
namespace ctp_orders = ctp::services::orders;
namespace lifecycle = ctp::services::lifecycle;
namespace payload = ozmira_shared::nats::nats_payload;
namespace records = tessaro_test::ctp_records;
using ozmira_shared::nats::nats_client::NatsMessage;
using ozmira_shared::nats::nats_client::NatsSubscription;
using Status = payload::CanonicalOrderStatus;
using namespace std::chrono_literals;

// Both subjects carry the connection id "ctp-1", the same id the fixture gives its worker
// identity, its account and its subscriptions. The strategy subject goes through the same handler
// as the outright one and is used here for a refusal.
constexpr const char* kOrderSubject = "broker.ctp.ctp-1.outright-order.ops.req";
constexpr const char* kStrategySubject = "broker.ctp.ctp-1.strategy-order.ops.req";

// The stand-in's depth answer for SHFE ag2502 on 20260105, limits 4500 to 5500.
std::string depth_answer(const records::DepthFields& fields) {
    // One scripted rule: a "query_orders" call of kind 24 is answered with one event of the same
    // kind, whose payload is the depth record in hex. The event has no "last" key, unlike the
    // error answer in SessionLevelErrorsAreHandedBackAfterTheReply, which sets it to 0.
    return R"({"call": "query_orders", "kind": 24, "events": [{"kind": 24, "payload": ")" +
           records::hex_of(records::depth_record(fields)) + R"("}]})";
}

// Returned by value, so a test can change one field of its own copy and hand it to the fixture.
// The exchange and the limit prices are left at the defaults of DepthFields.
records::DepthFields ag2502_depth() {
    records::DepthFields fields;
    fields.instrument = "ag2502";
    fields.trading_day = "20260105";
    return fields;
}

// A buy of 2 lots of SHFE ag2502 at 5000 to open, for account 8001234.
payload::NewOutrightOrder new_order(const std::string& client_order_id = "client-9") {
    // Exchange "SHFE", contract "ag" and date "202502" together name the catalogue's instrument
    // ag2502. The price of 5000 lies inside the limits 4500 to 5500, so an unchanged order passes
    // the price check. Tests look the order up in the registry as "client-9" unless they pass
    // another id.
    payload::NewOutrightOrder order;
    order.trader_account = "8001234";
    order.exchange_name = "SHFE";
    order.contract_name = "ag";
    order.contract_date = "202502";
    order.lots = 2;
    order.price1 = 5000;
    order.client_order_id = client_order_id;
    order.is_fixed_price = true;
    return order;
}

payload::TargetedOutrightOrderRequest targeted(payload::OutrightOrderAction action,
                                               std::uint64_t generation = 7) {
    payload::TargetedOutrightOrderRequest request;
    // Generation 7 is the one the fixture installs the operation registry with. The target is
    // built here rather than copied from kRoute so that a test can pass another generation: 8
    // gives a request whose target differs from the journaled route, and the worker answers
    // "CT0001.staleSession".
    request.target = payload::AuthDisconnectRequest{"ctp", "ctp-1", generation};
    request.request.connection_id = "ctp-1";
    request.request.routing_account = "8001234";
    request.request.action = std::move(action);
    return request;
}

// Must agree with the WorkerRuntimeIdentity in HandlerFixture, that is adapter "ctp", connection
// "ctp-1" and generation 7. Change one and the other has to follow, or ordinary requests no longer
// match their worker.
const payload::AuthDisconnectRequest kRoute{"ctp", "ctp-1", 7};

// The body the desktop program publishes: the journaled operation in front of the request.
std::string operation_body(const payload::TargetedOutrightOrderRequest& request,
                           std::string* operation_id = nullptr) {
    auto body = tessaro_test::operation_bodies::operation_body(request, kRoute);
    // The id belongs to this one body. A test that wants to find it in the reply or the receipt
    // has to take it from the call that built the body it sends, not from a second call. It is
    // copied before the text is moved out.
    if (operation_id != nullptr) *operation_id = body.operation_id;
    // The explicit move matters: `text` is a member of a local object, and the language does not
    // move such a member on return by itself. Without it the whole text would be copied.
    return std::move(body.text);
}

// A strategy order control, journaled as the desktop program sends it.
std::string strategy_body() {
    // Carries the regular route and account, so what sets this request apart from the accepted
    // ones is its kind. The refusal test expects "CT0001.unsupportedOrder" for it.
    payload::TargetedStrategyOrderRequest strategy;
    strategy.target = kRoute;
    strategy.request.routing_account = "8001234";
    strategy.request.action = payload::StrategyOrderAction{
        payload::ControlStrategyOrder{payload::StrategyControlAction::pause, "S1"}};
    return tessaro_test::operation_bodies::operation_body(strategy, kRoute).text;
}

// A logged-in connection "ctp-1" of account 8001234 on 20260105: its registry reconciled, ag2502
// in its catalogue and in continuous trading, its account ready to trade; the stand-in answers
// the instrument's depth read with `depth` and every other call with success.
struct HandlerFixture : tessaro_test::StandInNativeSession {
    // The script lists the depth rule first, then `more_calls`, then the general "check_day" and
    // "order" rules, so a test's own "order" rule stands ahead of the general one. `more_calls` is
    // pasted in as text and must therefore begin with a comma. A `depth_rule` that is not empty
    // replaces the generated depth answer, and `depth` then has no effect.
    explicit HandlerFixture(const std::string& more_calls = "",
                            const records::DepthFields& depth = ag2502_depth(),
                            const std::string& depth_rule = "",
                            std::shared_ptr<ozmira_shared::async::VirtualClock> virtual_clock = {})
        : StandInNativeSession(R"({"calls": [)" +
                                   (depth_rule.empty() ? depth_answer(depth) : depth_rule) +
                                   more_calls + R"(, {"call": "check_day"}, {"call": "order"}]})",
                               std::move(virtual_clock)) {
        namespace registry = tessaro::services::orders::operation_registry;
        // Once per process (each test runs in a process of its own), shared by its fixtures.
        if (registry::installed_operation_registry() == nullptr)
            EXPECT_TRUE(registry::new_operation_registry(
                tessaro::WorkerRuntimeIdentity{"ctp", "ctp-1", 7}));
        // GoogleTest's ASSERT macros cannot be used in a constructor. Steps that may fail leave
        // their optional empty instead, and ready() reports it to the test.
        auto identity = tessaro::build_worker_identity("ctp", "ctp-1");
        if (identity) identity_.emplace(std::move(*identity));
        // These are the registry conditions for trading. Tests undo them one at a time: a cleared
        // `orders_reconciled` ends in "CT0001.reconciliationRequired", an emptied status map in
        // "CT0001.tradingUnavailable". Status '2' stands for continuous trading.
        context.order_session = tessaro_test::ctp_orders::fresh_order_session();
        context.order_session->registry.orders_reconciled = true;
        context.order_session->registry.instrument_statuses[{"SHFE", "ag2502"}] = '2';
        lifecycle::CtpAccountState account;
        // The account's day has to be the registry's trading day. Moving this field alone to
        // "20260106" is enough for a new order to be refused with "CT0001.reconciliationRequired".
        account.trading_day = "20260105";
        account.readiness = ozmira_shared::dtos::accounts::TradingReadiness::trading_ready;
        account.accounts = {"8001234"};
        account.broker_id = "9999";
        account.investor_id = "8001234";
        context.account_state = std::move(account);
        records::InstrumentFields ag;
        ag.instrument = "ag2502";
        ag.year = 2025;
        ag.month = 2;
        // The decoder's result has two levels: the outer one says whether decoding worked, the
        // inner one whether the record gave an entry. Both have to hold before `**entry` may be
        // moved into the catalogue, hence the second test after the EXPECT, which does not stop
        // the constructor.
        auto entry =
            ctp::domain::marketdata::decode_ctp_instrument_record(records::instrument_record(ag));
        EXPECT_TRUE(entry && *entry);
        if (entry && *entry)
            EXPECT_TRUE(ctp::domain::marketdata::insert_ctp_catalogue_entry(
                context.market.catalogue, std::move(**entry)));
        // Core NATS keeps no messages for later subscribers, so the subscriptions must exist
        // before the first request is handled. They are made on the client the handler publishes
        // with, and the server takes one connection's commands in order, so each subscription is
        // in place before a later publish.
        auto replies = nats.client().subscribe("test.replies");
        auto updates = nats.client().subscribe("broker.ctp.ctp-1.trade.order.evt");
        auto receipts = nats.client().subscribe("broker.ctp.ctp-1.order-operation.result.evt");
        if (replies) replies_.emplace(std::move(*replies));
        if (updates) updates_.emplace(std::move(*updates));
        if (receipts) receipts_.emplace(std::move(*receipts));
    }

    // To be asserted before anything else in a test: handle() dereferences the identity, the
    // session and the reply subscription without looking again. `session` comes from the base
    // fixture.
    bool ready() const {
        return session && identity_ && replies_ && updates_ && receipts_ && nats.ready();
    }

    // What one message did: the handler's result and the answer on the reply subject, if any.
    struct Handled {
        // `result` is what the session would act on, an error meaning that it ends; `reply` is
        // what the requester sees. The two are kept apart because a refused request can still
        // leave `result` at Ok.
        tessaro::Result<void> result = tessaro::Ok;
        std::optional<std::string> reply;
    };

    // Runs one message through the handler to its end and then reads the answer. Without
    // `with_reply` the message has an empty reply subject, as a plain publish would. The call
    // blocks its thread throughout, so a test that has to act in the meantime calls it from a
    // second thread.
    Handled handle(const std::string& subject, std::string body, bool with_reply = true) {
        NatsMessage message{subject, with_reply ? "test.replies" : "", std::move(body)};
        Handled handled;
        auto done = runtime.block_on(ctp_orders::handle_ctp_order_message(
            std::move(message), context, nats.client(), *identity_, *session));
        // No value from block_on means the handler's task gave no result of its own. It is turned
        // into an error, so a test that expects success fails on it instead of reading an empty
        // value.
        if (!done) {
            handled.result = tessaro::Err(ctp::ctp_error("nativeFailure").with_key("abandoned"));
        } else {
            handled.result = std::move(*done);
        }
        // Takes one reply off the subscription; a second one would stay queued and be read by the
        // next handle(). A reply that is expected gets 5 s. That none comes can be shown only by
        // waiting, so that case waits out 300 ms.
        handled.reply = next(*replies_, with_reply ? 5s : 300ms);
        return handled;
    }
    Handled send(const payload::TargetedOutrightOrderRequest& request, bool with_reply = true) {
        return handle(kOrderSubject, operation_body(request), with_reply);
    }

    // The next order update published, within `limit`.
    std::optional<std::string> next_update(std::chrono::milliseconds limit = 300ms) {
        // Each call takes one update off the subscription, so repeated calls walk through the
        // updates in the order they arrived. An empty result says only that none came within
        // `limit`.
        return next(*updates_, limit);
    }
    std::optional<std::string> next_receipt(std::chrono::milliseconds limit = 5s) {
        return next(*receipts_, limit);
    }

    // A reference into the session's live registry, not a copy: tests use it to set up a state
    // before a request and to read what the handler made of it afterwards.
    ctp_orders::CtpOrderRegistry& registry() { return context.order_session->registry; }

    // C++ destroys members in the reverse of their declaration. With `nats` first, the
    // subscriptions and the context are gone before the client and server they depend on. Keep it
    // ahead of them.
    tessaro_test::NatsFixture nats;
    lifecycle::CtpSessionContext context;

private:
    std::optional<std::string> next(NatsSubscription& from, std::chrono::milliseconds limit) {
        // Three levels can come back empty: the blocking run, the time limit around the wait, and
        // the subscription itself. All three end as nullopt, so a caller cannot tell a time-out
        // from a closed subscription.
        auto got = nats.runtime().block_on(ozmira_shared::async::timeout(limit, from.next()));
        if (!got || !*got || !**got) return std::nullopt;
        return (**got)->payload;
    }

    std::optional<tessaro::WorkerIdentity> identity_;
    std::optional<NatsSubscription> replies_;
    std::optional<NatsSubscription> updates_;
    std::optional<NatsSubscription> receipts_;
};

// Used in failure messages, where an error that has no key shows as "(no key)" and so still
// differs from a success.
std::string key_of(const tessaro::Result<void>& result) {
    return result ? "ok" : result.error().error_key.value_or("(no key)");
}

// A reply that never came counts as not containing the text, so the check fails instead of reading
// an empty optional. The search is a plain substring match on the JSON text: a pattern such as
// "ok":true matches only while the writer puts no space after the colon.
bool contains(const std::optional<std::string>& text, const std::string& part) {
    return text && text->find(part) != std::string::npos;
}

// Puts order `client_order_id` (native reference `order_ref`) in the registry with `status`.
void hold_order(ctp_orders::CtpOrderRegistry& registry, const std::string& client_order_id,
                const std::string& order_ref, char native_status) {
    // The order is first held as sent and then, unless the status is 'a', changed by a native
    // order event. The registry thus reaches its state through the same domain function the
    // adapter uses, not by setting fields.
    tessaro_test::ctp_orders::hold_sent_order(registry, client_order_id, order_ref);
    // 'a' stands for an order the front has not reported on yet, so no event is applied and the
    // order stays submitted.
    if (native_status == 'a') return;
    // The number beside the status is 5 for '0' (filled), 1 for '1' (part filled) and 0 for the
    // others. For reference "30" the event carries "  30" and "30". ASSERT_TRUE leaves only this
    // helper: the failure is recorded, but the calling test goes on.
    ASSERT_TRUE(ctp::domain::orders::apply_ctp_order_event(
        registry, tessaro_test::ctp_orders::reported(
                      native_status, native_status == '0' ? 5 : (native_status == '1' ? 1 : 0),
                      "  " + order_ref, order_ref)));
}

TEST(CtpOrderHandler, ANewOrderIsRegisteredSentPublishedAndAnsweredWithItsReceipt) {
    // The operation registry is installed once per process, so each test gets a process of its own
    // and starts without operations from another. Fixtures made one after the other inside the
    // same test do share it.
    ozmira_shared::testing::in_fresh_process([] {
        HandlerFixture f;
        ASSERT_TRUE(f.ready());
        std::string operation_id;
        const auto handled =
            f.handle(kOrderSubject, operation_body(targeted(new_order()), &operation_id));
        ASSERT_TRUE(handled.result) << key_of(handled.result);
        EXPECT_TRUE(contains(handled.reply, R"("ok":true)")) << handled.reply.value_or("none");
        // The id taken from the body has to turn up in the reply, in the receipt event and in the
        // pending native request. That ties all three to this operation rather than to some other
        // order.
        EXPECT_TRUE(contains(handled.reply, operation_id));
        EXPECT_TRUE(contains(handled.reply, R"("worker":"accepted")")) << *handled.reply;
        EXPECT_TRUE(contains(f.next_receipt(), operation_id)) << "the receipt milestone";

        const auto& entry = f.registry().orders.at("client-9");
        EXPECT_EQ(entry.progress.status, Status::submitted);
        EXPECT_EQ(entry.order.order_ref, "42") << "the reference after the last one, 41";
        EXPECT_EQ(entry.order.total_volume, 2);
        // The bridge taking the call is not yet the front's answer, so the request stays in flight
        // after the handler has returned. Cancels are kept in the same map and told apart by
        // `is_cancel`. When the bridge refuses the call, the entry is removed again, as the native
        // outcome test shows.
        ASSERT_EQ(f.registry().in_flight_requests.size(), 1u) << "until the front answers";
        const auto& pending = f.registry().in_flight_requests.begin()->second;
        EXPECT_EQ(pending.order_reference, "client-9");
        EXPECT_FALSE(pending.is_cancel);
        EXPECT_EQ(pending.operation_id, operation_id);
        EXPECT_TRUE(f.registry().submitted_orders.contains("client-9"));
        EXPECT_TRUE(contains(f.next_update(5s), R"("client_order_id":"client-9")"))
            << "published before the answer";
        // With the update published, the order is no longer listed as changed, so the same change
        // is not left waiting to go out again.
        EXPECT_TRUE(f.registry().changed_orders.empty());

        // The space after "order" ends the name of the call, so the prefix matches that call and
        // no longer name. "flag=0" marks a new order in the recorded call; a cancel is recorded
        // with "flag=1".
        const auto sent = f.calls_starting("order ");
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_NE(sent[0].find("flag=0"), std::string::npos) << sent[0];
        EXPECT_FALSE(f.calls_starting("check_day day=20260105").empty()) << "the day checked";
    });
}

TEST(CtpOrderHandler, RefusalsAreAnsweredInTheReceiptAndTheSessionGoesOn) {
    ozmira_shared::testing::in_fresh_process([] {
        struct Case {
            const char* name;
            std::string subject;
            std::string body;
            // Run on a ready fixture just before its message is handled. It is empty where the
            // request itself is the reason for the refusal; otherwise the request is a regular one
            // and the arranged state is the reason.
            std::function<void(HandlerFixture&)> arrange;
            const char* key;
        };
        payload::AmendOutrightOrder amendment;
        amendment.client_order_id = "client-1";
        amendment.trader_account = "8001234";
        amendment.lots = 3;
        amendment.price1 = 5001;
        auto amend = targeted(amendment);
        // A plain cancel is supported. The guard attached below is what makes the worker refuse
        // this one as "CT0001.unsupportedOrder", even though its action is an ordinary cancel.
        auto cancel_with_guard = targeted(payload::CancelOutrightOrder{"client-1", {}});
        cancel_with_guard.request.amendment =
            ozmira_shared::dtos::orders::AmendmentGuard{{"client-1"}, 2, "reservation"};
        // Remarks pad the body to exactly 65,536 and 65,537 bytes.
        const auto padded = [&](std::size_t bytes) {
            auto order = new_order();
            order.remarks = "";
            auto request = targeted(order);
            // Measures the body with empty remarks and fills the difference. If it came to 1,000
            // bytes, a target of 65,536 would take 64,536 letters, as 'r' needs no JSON escape and
            // adds one byte each. This holds while bodies differ in length only by their remarks,
            // and `bytes` must not be below `base`, because the unsigned difference would wrap.
            const std::size_t base = operation_body(request).size();
            order.remarks = std::string(bytes - base, 'r');
            return targeted(order);
        };
        const auto other_generation = targeted(new_order(), 8);
        auto wrong_account = targeted(new_order());
        // The routing account alone is changed. The order inside still names trader account
        // 8001234, so the refusal comes from the account the request is routed for.
        wrong_account.request.routing_account = "8009999";
        const Case cases[] = {
            {"a strategy order", kStrategySubject, strategy_body(), {}, "CT0001.unsupportedOrder"},
            {"an amendment", kOrderSubject, operation_body(amend), {}, "CT0001.unsupportedOrder"},
            {"a cancel with a guard",
             kOrderSubject,
             operation_body(cancel_with_guard),
             {},
             "CT0001.unsupportedOrder"},
            {"65,537 bytes",
             kOrderSubject,
             operation_body(padded(65'537)),
             {},
             "CT0001.invalidOrder"},
            {"another worker generation",
             kOrderSubject,
             operation_body(other_generation),
             {},
             "CT0001.staleSession"},
            {"another account",
             kOrderSubject,
             operation_body(wrong_account),
             {},
             "CT0001.accountAuthority"},
            {"a registry not reconciled", kOrderSubject, operation_body(targeted(new_order())),
             [](HandlerFixture& f) { f.registry().orders_reconciled = false; },
             "CT0001.reconciliationRequired"},
            {"fills the positions miss", kOrderSubject, operation_body(targeted(new_order())),
             [](HandlerFixture& f) { f.registry().fills_changed = true; },
             "CT0001.reconciliationRequired"},
            {"an account not ready", kOrderSubject, operation_body(targeted(new_order())),
             [](HandlerFixture& f) {
                 f.context.account_state->readiness =
                     ozmira_shared::dtos::accounts::TradingReadiness::action_required;
             },
             "CT0001.reconciliationRequired"},
            {"another trading day", kOrderSubject, operation_body(targeted(new_order())),
             [](HandlerFixture& f) { f.context.account_state->trading_day = "20260106"; },
             "CT0001.reconciliationRequired"},
            {"no continuous trading", kOrderSubject, operation_body(targeted(new_order())),
             [](HandlerFixture& f) { f.registry().instrument_statuses.clear(); },
             "CT0001.tradingUnavailable"},
            {"a contract not in the catalogue",
             kOrderSubject,
             operation_body(targeted([] {
                 auto order = new_order();
                 // The fixture put ag2502 alone into the catalogue, so March 2025 of the same
                 // product finds no entry.
                 order.contract_date = "202503";
                 return order;
             }())),
             {},
             "CT0001.invalidOrder"},
            {"a price above the limit",
             kOrderSubject,
             operation_body(targeted([] {
                 auto order = new_order();
                 order.price1 = 5501;
                 return order;
             }())),
             {},
             "CT0001.invalidOrder"},
            {"a fill waiting for its order", kOrderSubject, operation_body(targeted(new_order())),
             [](HandlerFixture& f) {
                 // No order with reference "99" is held, so the fill cannot be booked and is
                 // parked. While a parked fill waits, the registry does not vouch for its orders
                 // and a new one is refused.
                 ASSERT_TRUE(ctp::domain::orders::apply_ctp_trade_event(
                     f.registry(), tessaro_test::ctp_orders::fill_of("T1", 1, 5000, "  99", "99")));
                 ASSERT_FALSE(f.registry().parked_fills.empty());
             },
             "CT0001.reconciliationRequired"},
            {"a client order id in use", kOrderSubject,
             operation_body(targeted(new_order("client-1"))),
             [](HandlerFixture& f) { hold_order(f.registry(), "client-1", "30", '3'); },
             "CT0001.invalidOrder"},
        };
        // Every case has a fixture of its own, so a registry, an account or a status changed by
        // one case does not reach the next.
        for (const Case& c : cases) {
            HandlerFixture f;
            ASSERT_TRUE(f.ready()) << c.name;
            if (c.arrange) c.arrange(f);
            const auto handled = f.handle(c.subject, c.body);
            // A refusal concerns the one request: the handler returns Ok and the session goes on.
            // The outer "ok" of the reply is true as well, because the request was answered; the
            // refusal is found in the receipt inside.
            EXPECT_TRUE(handled.result) << c.name << ": " << key_of(handled.result);
            EXPECT_TRUE(contains(handled.reply, c.key))
                << c.name << ": " << handled.reply.value_or("");
            // Refused before anything went to the front: rejected, never dispatched.
            EXPECT_TRUE(contains(handled.reply, R"("ok":true)")) << c.name;
            EXPECT_TRUE(contains(handled.reply, R"("worker":"rejected")"))
                << c.name << ": " << handled.reply.value_or("");
            EXPECT_TRUE(contains(handled.reply, R"("provider":"not_dispatched")"))
                << c.name << ": " << handled.reply.value_or("");
            EXPECT_TRUE(f.calls_starting("order ").empty()) << c.name << ": nothing sent";
            EXPECT_FALSE(f.registry().orders.contains("client-9")) << c.name;
        }
        // The largest body that is read is read: it goes as far as the order being sent.
        HandlerFixture f;
        ASSERT_TRUE(f.ready());
        // The partner of the 65,537 byte case above: one byte less and the order is accepted and
        // sent, which pins the limit from both sides.
        const auto handled = f.send(padded(65'536));
        ASSERT_TRUE(handled.result) << key_of(handled.result);
        EXPECT_TRUE(contains(handled.reply, R"("worker":"accepted")"))
            << handled.reply.value_or("");
        EXPECT_EQ(f.calls_starting("order ").size(), 1u);
    });
}

TEST(CtpOrderHandler, AnOrderWithoutAReplySubjectIsAdmittedButNeitherSentNorAnswered) {
    ozmira_shared::testing::in_fresh_process([] {
        HandlerFixture f;
        ASSERT_TRUE(f.ready());
        std::string operation_id;
        // The last argument leaves the reply subject empty. The handler still returns Ok, and the
        // operation is still taken up, as its receipt event shows, but there is nobody to tell the
        // outcome of a dispatch.
        const auto handled =
            f.handle(kOrderSubject, operation_body(targeted(new_order()), &operation_id), false);
        EXPECT_TRUE(handled.result) << key_of(handled.result);
        EXPECT_FALSE(handled.reply);
        EXPECT_TRUE(contains(f.next_receipt(), operation_id))
            << "the receipt milestone still goes out";
        EXPECT_TRUE(f.calls_starting("order ").empty());
        EXPECT_TRUE(f.calls_starting("query_orders").empty()) << "not even the depth read";
    });
}

TEST(CtpOrderHandler, ACancelGoesOutOnlyForAWorkingOrderWithoutACancelInFlight) {
    ozmira_shared::testing::in_fresh_process([] {
        struct Case {
            const char* name;
            char native_status;  // 'a' not reported yet
            bool unresolved;
            bool cancel_in_flight;
            const char* id;
            // Error key expected in the reply, or null for a cancel that must reach the front. The
            // loop below picks its checks by this field.
            const char* key;  // none: sent
        };
        const Case cases[] = {
            {"working", '3', false, false, "client-1", nullptr},
            {"part filled", '1', false, false, "client-1", nullptr},
            {"by its native id", '3', false, false,
             R"(ctp:["ctp-1","8001234","20260105",3,123456,"30"])", nullptr},
            {"submitted", 'a', false, false, "client-1", "CT0001.cancelUnavailable"},
            {"cancelled", '5', false, false, "client-1", "CT0001.cancelUnavailable"},
            {"filled", '0', false, false, "client-1", "CT0001.cancelUnavailable"},
            {"a cancel in flight", '3', false, true, "client-1", "CT0001.cancelUnavailable"},
            {"an unknown id", '3', false, false, "client-7", "CT0001.invalidOrder"},
            {"an id resolved to an order no longer held", '3', false, false, "ctp:gone",
             "CT0001.invalidOrder"},
        };
        for (const Case& c : cases) {
            HandlerFixture f;
            ASSERT_TRUE(f.ready()) << c.name;
            hold_order(f.registry(), "client-1", "30", c.native_status);
            // An exchange-form id the registry once issued, for an order it no longer holds.
            f.registry().aliases.insert_or_assign("ctp:gone", "client-0");
            // An entry like the one an earlier cancel leaves, put in by hand under request id 900.
            // No real cancel is sent for it, so the recorded "order " calls still count what this
            // request alone causes.
            if (c.cancel_in_flight)
                f.registry().in_flight_requests[900] = {"client-1", std::nullopt, true, {}};
            const auto handled = f.send(targeted(payload::CancelOutrightOrder{c.id, {}}));
            EXPECT_TRUE(handled.result) << c.name << ": " << key_of(handled.result);
            if (c.key == nullptr) {
                EXPECT_TRUE(contains(handled.reply, R"("worker":"accepted")"))
                    << c.name << ": " << handled.reply.value_or("");
                const auto sent = f.calls_starting("order ");
                ASSERT_EQ(sent.size(), 1u) << c.name;
                EXPECT_NE(sent[0].find("flag=1"), std::string::npos) << sent[0];
                // The id given to the new request is not known here, so the whole map is searched.
                // The entry must name "client-1" also when the cancel gave the native id, which
                // shows that the alias was resolved to the client's id before the request was
                // recorded.
                bool cancelling = false;
                for (const auto& [id, request] : f.registry().in_flight_requests)
                    cancelling =
                        cancelling || (request.is_cancel && request.order_reference == "client-1");
                EXPECT_TRUE(cancelling) << c.name;
            } else {
                EXPECT_TRUE(contains(handled.reply, c.key))
                    << c.name << ": " << handled.reply.value_or("");
                EXPECT_TRUE(f.calls_starting("order ").empty()) << c.name;
            }
        }
        // An order flagged unresolved keeps the whole registry from trading until it is reconciled.
        HandlerFixture f;
        ASSERT_TRUE(f.ready());
        hold_order(f.registry(), "client-1", "30", '3');
        // The order is a working one and could be cancelled but for this flag. The refusal is
        // therefore "CT0001.reconciliationRequired", about the whole registry, and not
        // "CT0001.cancelUnavailable", about this order.
        ASSERT_TRUE(ctp::domain::orders::flag_ctp_order_entry(f.registry(), "client-1"));
        const auto handled = f.send(targeted(payload::CancelOutrightOrder{"client-1", {}}));
        EXPECT_TRUE(contains(handled.reply, "CT0001.reconciliationRequired"))
            << handled.reply.value_or("");
    });
}

TEST(CtpOrderHandler, TheNativeOutcomeDecidesBetweenRejectedAndUnresolved) {
    ozmira_shared::testing::in_fresh_process([] {
        // `key` is the error kept on the order, published with it and, where the session ends,
        // returned by the handler. `answered` is the one in the receipt. They differ only for the
        // code without a known meaning, where the requester learns no more than that the outcome
        // is unknown.
        struct Case {
            const char* name;
            int code;  // the bridge's answer to the order call
            const char* key;
            const char* answered;  // the receipt's error
            Status status;
            bool unresolved;
            bool ends_session;
        };
        // Three results are told apart. With -3 the order is rejected and the handler returns Ok.
        // With -1 it is rejected too, but the error is handed back and ends the session. With -4
        // nobody can say whether the order arrived, so it stays submitted, is flagged unresolved,
        // and the session ends.
        const Case cases[] = {
            {"in-flight limit", -2, "CT0001.requestInFlightLimit", "CT0001.requestInFlightLimit",
             Status::rejected, false, false},
            {"rate limit", -3, "CT0001.requestRateLimit", "CT0001.requestRateLimit",
             Status::rejected, false, false},
            {"trading day changed", -5, "CT0001.tradingDayChanged", "CT0001.tradingDayChanged",
             Status::rejected, false, true},
            {"disconnected", -1, "CT0001.requestDisconnected", "CT0001.requestDisconnected",
             Status::rejected, false, true},
            // Past the dispatch the receipt only knows that the outcome is open.
            {"an unknown code", -4, "CT0001.orderUnresolved", "OR0001.outcomeUnknown",
             Status::submitted, true, true},
        };
        for (const Case& c : cases) {
            // For -2 the text becomes , {"call": "order", "result": -2} and lands ahead of the
            // fixture's general "order" rule.
            HandlerFixture f(R"(, {"call": "order", "result": )" + std::to_string(c.code) + "}");
            ASSERT_TRUE(f.ready()) << c.name;
            const auto handled = f.send(targeted(new_order()));
            ASSERT_TRUE(handled.reply) << c.name << ": answered before anything else";
            EXPECT_TRUE(contains(handled.reply, c.answered)) << c.name << ": " << *handled.reply;
            EXPECT_TRUE(contains(handled.reply, R"("ok":true)")) << "the failure is in the receipt";
            if (c.unresolved) {
                EXPECT_TRUE(contains(handled.reply, R"("provider":"unknown")")) << *handled.reply;
                EXPECT_TRUE(contains(handled.reply, R"("operation_outcome")")) << *handled.reply;
            } else {
                EXPECT_TRUE(contains(handled.reply, R"("worker":"rejected")")) << *handled.reply;
            }
            if (c.ends_session) {
                ASSERT_FALSE(handled.result) << c.name;
                EXPECT_EQ(handled.result.error().error_key, c.key) << c.name;
            } else {
                EXPECT_TRUE(handled.result) << c.name << ": " << key_of(handled.result);
            }
            // The order was registered before the native call, so it is still held after a
            // failure, with its status and error. This differs from a refusal before the dispatch,
            // which leaves no entry for "client-9".
            const auto& entry = f.registry().orders.at("client-9");
            EXPECT_EQ(entry.progress.status, c.status) << c.name;
            EXPECT_EQ(entry.unresolved, c.unresolved) << c.name;
            ASSERT_TRUE(entry.last_error) << c.name;
            EXPECT_EQ(entry.last_error->error_key, c.key) << c.name;
            // The pending request is dropped for the unresolved order as well. What keeps its
            // doubt alive is the `unresolved` flag, not an entry that waits for an answer.
            EXPECT_TRUE(f.registry().in_flight_requests.empty()) << c.name;
            EXPECT_TRUE(contains(f.next_update(5s), c.key))
                << c.name << ": published with its error";
        }
    });
}

// A request refused before its dispatch for an error that ends the session: answered rejected with
// `key`, the same key handed back to the handler's caller, nothing sent to the front.
void expect_rejected_and_handed_back(const HandlerFixture& f,
                                     const HandlerFixture::Handled& handled, const char* key,
                                     const char* name) {
    // The lines below read the reply, so its absence has to stop the helper here. The return
    // leaves only the helper; a caller's loop goes on with its next case.
    ASSERT_TRUE(handled.reply) << name << ": answered";
    EXPECT_TRUE(contains(handled.reply, key)) << name << ": " << *handled.reply;
    EXPECT_TRUE(contains(handled.reply, R"("worker":"rejected")"))
        << name << ": " << *handled.reply;
    ASSERT_FALSE(handled.result) << name << ": handed back";
    EXPECT_EQ(handled.result.error().error_key, key) << name;
    EXPECT_TRUE(f.calls_starting("order ").empty()) << name << ": nothing sent";
}

// The errors after which the session cannot vouch for its orders: the request is answered first
// (refused before its dispatch), then the error is the handler's result, so the session ends.
TEST(CtpOrderHandler, SessionLevelErrorsAreHandedBackAfterTheReply) {
    ozmira_shared::testing::in_fresh_process([] {
        struct Case {
            const char* name;
            std::string depth_rule;  // empty: the instrument's depth row
            std::optional<ctp::native::CtpFault> fault;
            const char* key;
        };
        const Case cases[] = {
            {"an error answer to the depth read that is not its last",
             R"({"call": "query_orders", "kind": 24, "events": [{"kind": 4, "last": 0}]})",
             std::nullopt, "CT0001.queryFailed"},
            {"an overflowed callback state", "", ctp::native::CtpFault::CallbackOverflow,
             "CT0001.callbackOverflow"},
            {"a failed callback state", "", ctp::native::CtpFault::NativeFailure,
             "CT0001.nativeFailure"},
        };
        for (const Case& c : cases) {
            HandlerFixture f("", ag2502_depth(), c.depth_rule);
            ASSERT_TRUE(f.ready()) << c.name;
            // Set on a ready session before the request comes in, so the fault is already there
            // when the handler starts. In the case without a fault the error comes out of the
            // depth read instead.
            if (c.fault) f.session->callback_state->mark_fault(*c.fault);
            const auto handled = f.send(targeted(new_order()));
            expect_rejected_and_handed_back(f, handled, c.key, c.name);
        }
    });
}

// The same for the two time-outs of the depth read, on the session's clock: the front never
// answering the read (its 15 s), and the bridge not returning from the call (the native command's
// deadline).
TEST(CtpOrderHandler, ADepthReadPastItsDeadlineIsHandedBackAfterTheReply) {
    ozmira_shared::testing::in_fresh_process([] {
        struct Case {
            const char* name;
            std::string depth_rule;
            const char* key;
        };
        const Case cases[] = {
            {"a read the front never answers", R"({"call": "query_orders", "kind": 24})",
             "CT0001.queryTimeout"},
            {"a call the bridge does not return from in time",
             R"({"call": "query_orders", "kind": 24, "delay_ms": 3000})", "CT0001.nativeTimeout"},
        };
        for (const Case& c : cases) {
            // The test and the session share this clock, and its time moves only when advance() is
            // called. A 15 s time-out can therefore be reached without waiting 15 s.
            auto clock = std::make_shared<ozmira_shared::async::VirtualClock>();
            HandlerFixture f("", ag2502_depth(), c.depth_rule, clock);
            ASSERT_TRUE(f.ready()) << c.name;
            std::atomic<bool> done{false};
            HandlerFixture::Handled handled;
            // send() blocks until the handler has ended, and the handler ends only when the clock
            // is moved. The request therefore runs on a second thread while this one drives the
            // clock.
            std::thread request([&] {
                handled = f.send(targeted(new_order()));
                done = true;
            });
            // Once the read is out, the session's clock moves on until the handler is done.
            const auto limit = std::chrono::steady_clock::now() + 60s;
            while (!done && std::chrono::steady_clock::now() < limit) {
                std::this_thread::sleep_for(20ms);
                // Both conditions matter: the read must have been recorded and something must be
                // sleeping on the clock, since time that passes before a deadline is set does not
                // count towards it. At 500 ms a step, a 15 s deadline takes 30 steps, with at
                // least 20 ms of real time between them.
                if (!f.calls_starting("query_orders").empty() && clock->sleepers() > 0)
                    clock->advance(500ms);
            }
            // `handled` is a plain object written by the other thread. Joining first makes that
            // write complete and visible before it is read below.
            request.join();
            expect_rejected_and_handed_back(f, handled, c.key, c.name);
        }
    });
}

TEST(CtpOrderHandler, AnUnresolvedOrderKeepsNewOrdersOutUntilTheRegistryIsReconciled) {
    ozmira_shared::testing::in_fresh_process([] {
        // "times": 1 spends this rule on the first order call. A second call would meet the
        // general rule and succeed, so the refusal further down can only come from the registry.
        HandlerFixture f(R"(, {"call": "order", "result": -4, "times": 1})");
        ASSERT_TRUE(f.ready());
        const auto lost = f.send(targeted(new_order()));
        ASSERT_FALSE(lost.result);
        EXPECT_EQ(lost.result.error().error_key, "CT0001.orderUnresolved");
        EXPECT_TRUE(contains(lost.reply, R"("operation_outcome")")) << lost.reply.value_or("");
        const auto& entry = f.registry().orders.at("client-9");
        ASSERT_TRUE(entry.last_error);
        EXPECT_EQ(entry.last_error->error_fields.size(), 2u) << "the outcome and the bridge's code";
        // A new id, so that the refusal cannot be put down to a client order id already in use. It
        // returns Ok although the first order ended in an error: turning this request away is no
        // new failure of the session.
        const auto next = f.send(targeted(new_order("client-10")));
        EXPECT_TRUE(next.result);
        EXPECT_TRUE(contains(next.reply, "CT0001.reconciliationRequired"))
            << next.reply.value_or("");
        EXPECT_EQ(f.calls_starting("order ").size(), 1u);
    });
}

TEST(CtpOrderHandler, TheAmendmentCheckSubjectIsAnsweredBareAndTheSessionGoesOn) {
    ozmira_shared::testing::in_fresh_process([] {
        HandlerFixture f;
        ASSERT_TRUE(f.ready());
        // The amendment check's own refusal of a body without the worker's route.
        const auto handled = f.handle("broker.ctp.ctp-1.order-amendment.check.req", "{}");
        EXPECT_TRUE(handled.result) << key_of(handled.result);
        ASSERT_TRUE(handled.reply);
        // rfind with position 0 tries the match at the start alone, so this is a test for a
        // prefix. The bare form starts with "ok"; the order subjects' answer wraps the same
        // content in a "payload" object.
        EXPECT_EQ(handled.reply->rfind(R"({"ok":false,"error":{)", 0), 0u) << *handled.reply;
        EXPECT_TRUE(contains(handled.reply, "CT0001.staleSession")) << *handled.reply;
        EXPECT_FALSE(f.next_receipt(300ms)) << "a check is no order operation";
    });
}

// The front's depth answer is the new order's last word: one row of this very instrument, on
// the registry's trading day; an answer about anything else leaves the registry in doubt.
TEST(CtpOrderHandler, TheDepthAnswerMustBeOneRowOfTheInstrumentOnTheTradingDay) {
    ozmira_shared::testing::in_fresh_process([] {
        struct Case {
            const char* name;
            std::function<void(records::DepthFields&)> change;
            const char* key;  // none: sent
            // A row about something else than was asked clears `orders_reconciled`, which keeps
            // later orders out too. An empty row or a price outside the limits refuses this one
            // order and leaves the flag set.
            bool still_reconciled;
        };
        // A row with an empty instrument counts as no row at all. An empty exchange is accepted,
        // while a different one is not. With the upper limit at 4900, the order's price of 5000 is
        // too high and is refused as "CT0001.invalidOrder".
        const Case cases[] = {
            {"no row", [](records::DepthFields& d) { d.instrument = ""; },
             "CT0001.tradingUnavailable", true},
            {"another instrument", [](records::DepthFields& d) { d.instrument = "ag2503"; },
             "CT0001.reconciliationRequired", false},
            {"another exchange", [](records::DepthFields& d) { d.exchange = "INE"; },
             "CT0001.reconciliationRequired", false},
            {"another trading day", [](records::DepthFields& d) { d.trading_day = "20260106"; },
             "CT0001.reconciliationRequired", false},
            {"no exchange named", [](records::DepthFields& d) { d.exchange = ""; }, nullptr, true},
            {"limits that shut the price out",
             [](records::DepthFields& d) { d.upper_limit = 4900; }, "CT0001.invalidOrder", true},
        };
        for (const Case& c : cases) {
            records::DepthFields depth = ag2502_depth();
            c.change(depth);
            HandlerFixture f("", depth);
            ASSERT_TRUE(f.ready()) << c.name;
            const auto handled = f.send(targeted(new_order()));
            EXPECT_TRUE(handled.result) << c.name << ": " << key_of(handled.result);
            EXPECT_TRUE(contains(handled.reply, c.key ? c.key : R"("worker":"accepted")"))
                << c.name << ": " << handled.reply.value_or("");
            EXPECT_EQ(f.calls_starting("order ").size(), c.key ? 0u : 1u) << c.name;
            EXPECT_EQ(f.registry().orders_reconciled, c.still_reconciled) << c.name;
            // One read per order, whatever the answer: a row that does not fit is not asked for
            // again.
            const auto depth_reads = f.calls_starting("query_orders");
            ASSERT_EQ(depth_reads.size(), 1u) << c.name;
            EXPECT_NE(depth_reads[0].find("ag2502"), std::string::npos) << depth_reads[0];
        }
    });
}

// The limit prices of the order's instrument on the registry's trading day, from the market
// front's ticks or from the check's own earlier read, spare the depth read; any other day's are no
// answer. The check's rules hold either way: the held limits shut a price out as the read's do.
TEST(CtpOrderHandler, LimitsHeldForTheTradingDaySpareTheDepthRead) {
    ozmira_shared::testing::in_fresh_process([] {
        struct Case {
            const char* name;
            // Before the order "client-10": an order "client-9" sent, then ticks of these days and
            // upper limits (none: no tick).
            bool earlier_order;
            std::vector<std::pair<const char*, double>> ticks;
            std::size_t reads;  // of the depth, both orders together
            const char* key;    // of "client-10"; none: sent
        };
        // The numbers for the last two cases: the first order's read leaves an upper limit of
        // 5500. A tick of 20260105 with 4900 replaces it, and 5000 is refused. The same 4900
        // stamped 20260102 is another day's, so 5500 still holds and the order is sent. Neither
        // case reads the depth again.
        const Case cases[] = {
            {"nothing held", false, {}, 1, nullptr},
            {"the earlier order's read", true, {}, 1, nullptr},
            {"a tick of the trading day", false, {{"20260105", 5500}}, 0, nullptr},
            {"a tick of the day before", false, {{"20260102", 5500}}, 1, nullptr},
            {"a tick of the next day", false, {{"20260106", 5500}}, 1, nullptr},
            {"a tick whose limits shut the price out",
             false,
             {{"20260105", 4900}},
             0,
             "CT0001.invalidOrder"},
            {"a tick after the read that shuts the price out",
             true,
             {{"20260105", 4900}},
             1,
             "CT0001.invalidOrder"},
            {"a night tick stamped with the day before, after the read",
             true,
             {{"20260102", 4900}},
             1,
             nullptr},
        };
        for (const Case& c : cases) {
            HandlerFixture f;
            ASSERT_TRUE(f.ready()) << c.name;
            // The doubled backslashes are C++ escapes: the key is exchange, product and contract
            // date joined by single ones. It is entered directly, so the instrument counts as
            // subscribed for the ticks below without a subscribe request.
            f.context.market.native_subscriptions.insert("SHFE\\ag\\202502");
            if (c.earlier_order) {
                const auto first = f.send(targeted(new_order()));
                ASSERT_TRUE(contains(first.reply, R"("worker":"accepted")"))
                    << c.name << ": " << first.reply.value_or("");
            }
            for (const auto& [day, upper] : c.ticks) {
                // A tick has the same record layout as the depth answer, so the same builder
                // serves for both. The ticks are delivered after the earlier order and before
                // "client-10", so they can replace limits that the earlier read left behind.
                records::DepthFields tick = ag2502_depth();
                tick.trading_day = day;
                tick.upper_limit = upper;
                f.deliver(5, 1, records::depth_record(tick));
            }
            const auto handled = f.send(targeted(new_order("client-10")));
            EXPECT_TRUE(handled.result) << c.name << ": " << key_of(handled.result);
            EXPECT_TRUE(contains(handled.reply, c.key ? c.key : R"("worker":"accepted")"))
                << c.name << ": " << handled.reply.value_or("");
            EXPECT_EQ(f.calls_starting("query_orders").size(), c.reads) << c.name;
            // The earlier order counts for one call and "client-10" for another unless it is
            // refused. The night tick after the read gives 1 + 1 = 2, the tick that shuts the
            // price out 1 + 0 = 1.
            EXPECT_EQ(f.calls_starting("order ").size(),
                      (c.earlier_order ? 1u : 0u) + (c.key ? 0u : 1u))
                << c.name;
        }
    });
}

// A native request the bridge does not answer within its 5 s: its outcome is unknown, the order
// is published unresolved, the answer still goes out, and the session ends.
TEST(CtpOrderHandler, ANativeRequestWithoutAnswerLeavesTheOrderUnresolved) {
    ozmira_shared::testing::in_fresh_process([] {
        // The delay of 6,000 ms is one second longer than the bridge is given. No virtual clock is
        // passed to this fixture, in contrast to the depth time-outs above.
        HandlerFixture f(R"(, {"call": "order", "delay_ms": 6000, "times": 1})");
        ASSERT_TRUE(f.ready());
        const auto lost = f.send(targeted(new_order()));
        ASSERT_FALSE(lost.result);
        EXPECT_EQ(lost.result.error().error_key, "CT0001.orderUnresolved");
        EXPECT_TRUE(contains(lost.reply, "OR0001.outcomeUnknown")) << lost.reply.value_or("");
        const auto& entry = f.registry().orders.at("client-9");
        EXPECT_TRUE(entry.unresolved);
        // The order may have reached the front although the call did not return in time, so it is
        // not marked rejected. The state is the same as after the unknown code -4: submitted,
        // unresolved, and no request in flight.
        EXPECT_EQ(entry.progress.status, Status::submitted);
        EXPECT_TRUE(f.registry().in_flight_requests.empty());
        EXPECT_TRUE(contains(f.next_update(5s), "CT0001.orderUnresolved"));
    });
}

// The one reply: bare acknowledgement and envelope alike read as the same answer by the desktop
// program's reader, and a reply that cannot go out is a CT0001 error carrying the client's text.
TEST(CtpOrderAcknowledgement, TheDesktopReadsEitherFormAndAFailedReplyCarriesItsDetail) {
    // The acknowledgement step needs a NATS client and a reply subject but no CTP session, so this
    // test goes without HandlerFixture and the process of its own.
    tessaro_test::NatsFixture nats;
    ASSERT_TRUE(nats.ready());
    auto replies = nats.client().subscribe("test.replies");
    ASSERT_TRUE(replies);
    using HandlerAck = tessaro::services::orders::operation_service::HandlerAck;
    const ozmira_shared::error::ApiError refusal = ctp::ctp_error("invalidOrder");
    // A time-out or a closed subscription gives an empty string, which then fails the prefix
    // checks below.
    const auto next_reply = [&]() -> std::string {
        auto got = nats.runtime().block_on(ozmira_shared::async::timeout(5s, replies->next()));
        return got && *got && **got ? (**got)->payload : std::string();
    };
    auto sent = nats.runtime().block_on(ctp_orders::acknowledge_ctp_order_request(
        nats.client(), "test.replies", nullptr, HandlerAck::failure(refusal)));
    // The first level says that the step ran to its end, the second that the reply could be handed
    // to the client. The failure case further down has the first without the second.
    ASSERT_TRUE(sent && *sent);
    // Read before the second reply is published. Both go to the same subject, so reading them one
    // by one is what tells the two forms apart.
    const std::string enveloped = next_reply();
    ASSERT_TRUE(ozmira_shared::nats::reply::publish_request_payload(
        nats.client(), "test.replies", HandlerAck::failure(refusal), "CT0001"));
    const std::string bare = next_reply();
    ASSERT_EQ(enveloped.rfind(R"({"payload":{"ok":false)", 0), 0u) << enveloped;
    ASSERT_EQ(bare.rfind(R"({"ok":false)", 0), 0u) << bare;
    using ozmira_shared::nats::EmptyData;
    // "OR0001" is the code the reader is given for its own use. The refusal keeps
    // "CT0001.invalidOrder" all the same, so the key sent by the worker is not replaced on the
    // way.
    const auto from_envelope =
        ozmira_shared::nats::decode_adapter_ack<EmptyData>(enveloped, "OR0001");
    const auto from_bare = ozmira_shared::nats::decode_adapter_ack<EmptyData>(bare, "OR0001");
    // Decoding a refusal gives an error result, and that error is the refusal itself. Equality
    // alone would also hold if both forms failed to decode in the same way; the key checked last
    // rules that out.
    ASSERT_FALSE(from_envelope);
    ASSERT_FALSE(from_bare);
    EXPECT_EQ(from_envelope.error(), from_bare.error());
    EXPECT_EQ(from_bare.error().error_key, "CT0001.invalidOrder");

    // A connection of its own is opened and closed, so the publish fails on a closed client while
    // the fixture's client stays connected.
    auto closed =
        ozmira_shared::nats::nats_client::NatsClient::connect(nats.server().client_settings());
    ASSERT_TRUE(closed);
    closed->close();
    auto failed = nats.runtime().block_on(ctp_orders::acknowledge_ctp_order_request(
        *closed, "test.replies", nullptr, HandlerAck::failure(refusal)));
    ASSERT_TRUE(failed);
    ASSERT_FALSE(*failed);
    EXPECT_EQ(failed->error().error_code, "CT0001");
    bool detailed = false;
    // The client's text is expected in a field named "detail". The test asks only that it is not
    // empty, so it does not depend on the wording.
    for (const auto& field : failed->error().error_fields)
        detailed = detailed || (field.key == "detail" && !field.value.empty());
    EXPECT_TRUE(detailed);
}

// A server that stops reading does not hold the session: the answer is handed to the client and the
// step ends at once, well inside its 2 s; the reply arrives once the server reads again.
TEST(CtpOrderAcknowledgement, AStalledServerDoesNotHoldTheAnswer) {
    tessaro_test::NatsFixture nats;
    ASSERT_TRUE(nats.ready());
    auto replies = nats.client().subscribe("test.replies");
    ASSERT_TRUE(replies);
    // The flush waits for the server's answer, so the subscription is known to the server before
    // it is stopped. Only the acknowledgement then meets a server that does not read.
    ASSERT_TRUE(nats.client().flush(std::chrono::seconds(10)));
    using HandlerAck = tessaro::services::orders::operation_service::HandlerAck;
    const auto pid = static_cast<pid_t>(nats.server().pid());
    // Whatever happens below, the server answers again once this block is left.
    struct Resume {
        pid_t pid;
        // Runs on an early return from a failed ASSERT too. The object is declared after `nats`
        // and so destroyed before it, which means the server is running again when the fixture
        // shuts it down. A second SIGCONT to a process that already runs does no harm.
        ~Resume() { ::kill(pid, SIGCONT); }
    } resume{pid};
    ASSERT_TRUE(ozmira_shared::testing::stop_process(nats.server().pid()));
    auto sent = nats.runtime().block_on(ctp_orders::acknowledge_ctp_order_request(
        nats.client(), "test.replies", nullptr,
        HandlerAck::failure(ctp::ctp_error("invalidOrder"))));
    ASSERT_TRUE(sent);
    // Success here means that the client accepted the message, not that anyone received it. A
    // stopped process keeps its socket open, so the client sees no lost connection, unlike the
    // closed client in the test above.
    EXPECT_TRUE(*sent) << "handed to the client";
    ::kill(pid, SIGCONT);
    // The server must first wake up and work through what it was sent, so this wait is longer than
    // the 5 s used for replies elsewhere.
    auto got = nats.runtime().block_on(ozmira_shared::async::timeout(10s, replies->next()));
    ASSERT_TRUE(got && *got && **got) << "the reply went out once the server read again";
    EXPECT_NE((**got)->payload.find("CT0001.invalidOrder"), std::string::npos) << (**got)->payload;
}

}  // namespace ctp_order_handler_test
