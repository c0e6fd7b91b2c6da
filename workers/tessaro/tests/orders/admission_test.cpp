// Order-operation admission against a real nats-server, with bodies written the way the desktop
// program writes them (its operation identity, its payload hash, its body writer).
#include <gtest/gtest.h>

#include "../support/worker_harness.hpp"
#include "ozmira_shared/codec/api.hpp"
#include "ozmira_shared/domain/orders/operation_errors.hpp"
#include "ozmira_shared/domain/orders/operation_request.hpp"
#include "ozmira_shared/domain/orders/order_helpers.hpp"
#include "ozmira_shared/error/error_handler.hpp"
#include "ozmira_shared/wire/ack_decode.hpp"
#include "services/orders/operation_service.hpp"

namespace {
using namespace tessaro_test;
using namespace tessaro::services::orders;
namespace codec = ozmira_shared::codec;
namespace orders = ozmira_shared::domain::orders;
namespace payload = ozmira_shared::nats::nats_payload;
using ozmira_shared::nats::nats_client::NatsMessage;

constexpr std::uint64_t kAdmissionNow = 1'700'000'000'000;
const std::string kOutrightSubject = "broker.vkm.desk-1.outright-order.ops.req";
const std::string kStrategySubject = "broker.vkm.desk-1.strategy-order.ops.req";
const std::string kEventSubject = "broker.vkm.desk-1.order-operation.result.evt";
const std::string kOperationId = "0b9e4f3c-2a51-4c1e-9d7a-3f1c2e4b5a60";

payload::TargetedOutrightOrderRequest new_order(std::string account = "A1", std::string id = "C1") {
    payload::NewOutrightOrder order;
    order.trader_account = std::move(account);
    order.exchange_name = "CME";
    order.contract_name = "ES";
    order.contract_date = "202503";
    order.lots = 2;
    order.price1 = 5012.25;
    order.client_order_id = std::move(id);
    payload::TargetedOutrightOrderRequest request;
    request.target = payload::AuthDisconnectRequest{"vkm", "Desk 1", 7};
    request.request.routing_account = "A1";
    request.request.action = payload::OutrightOrderAction{std::move(order)};
    return request;
}

// The identity the desktop program builds for a request, with its payload hash.
template <class Request>
orders::OperationIdentity identity_for(const Request& request, orders::OperationScope scope,
                                       std::uint64_t created = kAdmissionNow - 1'000) {
    orders::OperationIdentity identity;
    identity.operation_id = kOperationId;
    identity.owner_profile = std::string(64, 'c');
    identity.target = payload::AuthDisconnectRequest{"vkm", "Desk 1", 7};
    identity.accounts = scope.accounts;
    identity.order_ids = scope.order_ids;
    identity.action = scope.action;
    identity.created_ms = created;
    identity.deadline_ms = created + 30'000;
    auto hash = orders::operation_payload_hash(request);
    EXPECT_TRUE(hash);
    identity.payload_hash = *hash;
    return identity;
}

std::string outright_body(const payload::TargetedOutrightOrderRequest& request,
                          orders::OperationIdentity identity) {
    return *codec::write_text(orders::OutrightOrderOperationBody{std::move(identity), request});
}

std::string outright_body(const payload::TargetedOutrightOrderRequest& request) {
    return outright_body(request,
                         identity_for(request, orders::outright_operation_scope(request.request)));
}

class Admission : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(nats.ready());
        auto events = nats.client().subscribe(kEventSubject);
        ASSERT_TRUE(events);
        this->events.emplace(std::move(*events));
        ASSERT_TRUE(nats.client().flush(5s));
    }

    operation_service::AdmissionContext context(std::uint64_t now = kAdmissionNow) {
        return {&registry, now};
    }

    // Admits a message whose replies go to a fresh inbox; returns the outcome and the reply.
    struct Admitted {
        std::optional<operation_service::AdmissionOutcome> outcome;
        std::optional<std::string> reply;
    };
    Admitted admit(std::string subject, std::string body, std::uint64_t now = kAdmissionNow) {
        const std::string inbox = nats.client().new_inbox();
        auto replies = nats.client().subscribe(inbox);
        EXPECT_TRUE(replies);
        const NatsMessage message{std::move(subject), inbox, std::move(body)};
        auto outcome = nats.runtime().block_on(operation_service::admit_order_operation(
            nats.client(), message, "OR0001", context(now)));
        Admitted admitted;
        if (!outcome || !*outcome) {
            ADD_FAILURE() << "admission failed to answer";
            return admitted;
        }
        admitted.outcome = std::move(**outcome);
        if (admitted.outcome->kind == operation_service::AdmissionOutcome::Kind::Answered) {
            admitted.reply = next(*replies);
        }
        return admitted;
    }

    std::optional<std::string> next(
        ozmira_shared::nats::nats_client::NatsSubscription& subscription) {
        auto message = nats.runtime().block_on(async_next(subscription));
        if (!message || !*message) return std::nullopt;
        return (*message)->payload;
    }

    static boost::asio::awaitable<std::optional<NatsMessage>> async_next(
        ozmira_shared::nats::nats_client::NatsSubscription& subscription) {
        auto message = co_await ozmira_shared::async::timeout(10s, subscription.next());
        if (!message) co_return std::nullopt;
        co_return std::move(*message);
    }

    NatsFixture nats;
    operation_registry::OperationRegistry registry{
        tessaro::WorkerRuntimeIdentity{"vkm", "Desk 1", 7}};
    std::optional<ozmira_shared::nats::nats_client::NatsSubscription> events;
};

TEST_F(Admission, AnAdmittedOperationIsRegisteredAndAnnouncedBeforeAnyBrokerWork) {
    auto admitted = admit(kOutrightSubject, outright_body(new_order()));
    ASSERT_TRUE(admitted.outcome);
    ASSERT_EQ(admitted.outcome->kind, operation_service::AdmissionOutcome::Kind::Continue);
    ASSERT_TRUE(admitted.outcome->record);
    EXPECT_EQ(registry.live_operations(), 1u);

    auto event = next(*events);
    ASSERT_TRUE(event);
    EXPECT_EQ(
        *event,
        R"({"target":{"adapter_type":"vkm","connection_id":"Desk 1","worker_generation":7},)"
        R"("kind":"receipt","data":{"operation_id":")" +
            kOperationId +
            R"(","progress":{"milestones":{"backend":{"sent":false,"received":false},)"
            R"("adapter":{"sent":true,"received":true},"provider":{"sent":false,"received":false}},)"
            R"("worker":"received","provider":"not_dispatched","error":null}}})");

    // The adapter dispatches it and answers: the reply is the settled receipt.
    auto& record = *admitted.outcome->record;
    ASSERT_TRUE(operation_registry::mark_operation_dispatched(record, kAdmissionNow));
    const std::string inbox = nats.client().new_inbox();
    auto replies = nats.client().subscribe(inbox);
    ASSERT_TRUE(replies);
    ASSERT_TRUE(nats.runtime().block_on(operation_service::reply_order_operation(
        nats.client(), inbox, operation_registry::HandlerAck::success({}), admitted.outcome->record,
        "OR0001")));
    auto reply = next(*replies);
    ASSERT_TRUE(reply);
    auto decoded =
        ozmira_shared::nats::decode_adapter_ack<orders::OrderOperationReceipt>(*reply, "OR0001");
    ASSERT_TRUE(decoded) << *reply;
    EXPECT_EQ(decoded->progress.worker, orders::WorkerStage::accepted);
    EXPECT_EQ(decoded->progress.provider, orders::ProviderStage::pending);
}

TEST_F(Admission, RefusalsAreAnsweredWithARejectionReceiptOrTheError) {
    const auto request = new_order();
    const auto scope = orders::outright_operation_scope(request.request);
    auto identity = identity_for(request, scope);

    struct Case {
        const char* name;
        std::string subject;
        std::string body;
        std::uint64_t now;
        bool receipt;  // a rejection receipt (the operation id is readable), else the bare error
    };
    auto with = [&](auto change) {
        auto copy = identity;
        change(copy);
        return outright_body(request, copy);
    };
    std::vector<Case> cases = {
        {"deadline passed", kOutrightSubject, outright_body(request), identity.deadline_ms + 1,
         true},
        {"created in the future", kOutrightSubject, outright_body(request), identity.created_ms - 1,
         true},
        {"window over 30 s", kOutrightSubject,
         with([](auto& i) { i.deadline_ms = i.created_ms + 30'001; }), kAdmissionNow, true},
        {"another generation", kOutrightSubject,
         with([](auto& i) { i.target.worker_generation = 8; }), kAdmissionNow, true},
        {"65 accounts", kOutrightSubject, with([](auto& i) { i.accounts.assign(65, "A1"); }),
         kAdmissionNow, true},
        {"no order ids", kOutrightSubject, with([](auto& i) { i.order_ids.clear(); }),
         kAdmissionNow, true},
        {"hash in capitals", kOutrightSubject, with([](auto& i) {
             for (auto& c : i.payload_hash) c = static_cast<char>(std::toupper(c));
         }),
         kAdmissionNow, true},
        {"another action", kOutrightSubject,
         with([](auto& i) { i.action = orders::OperationAction::cancel; }), kAdmissionNow, true},
        {"another account", kOutrightSubject, with([](auto& i) { i.accounts = {"A2"}; }),
         kAdmissionNow, true},
        {"an order id the identity lacks", kOutrightSubject,
         with([](auto& i) { i.order_ids = {"C9"}; }), kAdmissionNow, true},
        {"the strategy subject", kStrategySubject, outright_body(request), kAdmissionNow, true},
        {"another worker's subject", "broker.vkm.desk-2.outright-order.ops.req",
         outright_body(request), kAdmissionNow, true},
        {"an operation id that is no UUID", kOutrightSubject,
         with([](auto& i) { i.operation_id = "op-1"; }), kAdmissionNow, false},
        // Every order request of the desktop program carries its operation: a body without one is
        // never dispatched.
        {"no operation", kOutrightSubject,
         R"({"action":{"action_type":"cancel","payload":{"client_order_id":"C"}}})", kAdmissionNow,
         false},
        {"not JSON", kOutrightSubject, "not json", kAdmissionNow, false},
        {"not an object", kOutrightSubject, "[1,2]", kAdmissionNow, false},
        {"a body over 131,072 bytes", kOutrightSubject,
         [&] {
             auto big = request;
             std::get<payload::NewOutrightOrder>(big.request.action).remarks =
                 std::string(131'072, 'r');
             return outright_body(big);
         }(),
         kAdmissionNow, false},
    };
    // A target changed after hashing no longer matches its hash.
    cases.push_back(
        {"a target other than the hashed one", kOutrightSubject,
         [&] {
             auto text = outright_body(request);
             const std::string from = R"("connection_id":"Desk 1","worker_generation":7},"routing)";
             const auto at = text.rfind(from);
             EXPECT_NE(at, std::string::npos);
             text.replace(at, from.size(),
                          R"("connection_id":"Desk 1","worker_generation":8},"routing)");
             return text;
         }(),
         kAdmissionNow, true});

    for (const Case& c : cases) {
        auto admitted = admit(c.subject, c.body, c.now);
        ASSERT_TRUE(admitted.outcome) << c.name;
        ASSERT_EQ(admitted.outcome->kind, operation_service::AdmissionOutcome::Kind::Answered)
            << c.name;
        ASSERT_TRUE(admitted.reply) << c.name;
        if (c.receipt) {
            auto receipt = ozmira_shared::nats::decode_adapter_ack<orders::OrderOperationReceipt>(
                *admitted.reply, "OR0001");
            ASSERT_TRUE(receipt) << c.name << ": " << *admitted.reply;
            EXPECT_EQ(receipt->operation_id, kOperationId) << c.name;
            EXPECT_EQ(receipt->progress.worker, orders::WorkerStage::rejected) << c.name;
            ASSERT_TRUE(receipt->progress.error) << c.name;
            EXPECT_EQ(receipt->progress.error->error_key, "OR0001.operationInvalid") << c.name;
        } else {
            EXPECT_NE(
                admitted.reply->find(R"({"payload":{"ok":false,"error":{"errorCode":"OR0001")"),
                std::string::npos)
                << c.name << ": " << *admitted.reply;
            EXPECT_NE(admitted.reply->find(R"("OR0001.operationInvalid")"), std::string::npos)
                << c.name << ": " << *admitted.reply;
        }
    }
    EXPECT_EQ(registry.live_operations(), 0u) << "a refusal leaves nothing behind";
}

TEST_F(Admission, ADeadlineOfExactlyNowIsAdmittedAndAGenerationZeroTargetNeverIs) {
    const auto request = new_order();
    auto identity = identity_for(request, orders::outright_operation_scope(request.request));
    auto admitted = admit(kOutrightSubject, outright_body(request, identity), identity.deadline_ms);
    ASSERT_TRUE(admitted.outcome);
    EXPECT_TRUE(admitted.outcome->record);

    operation_registry::OperationRegistry zero(tessaro::WorkerRuntimeIdentity{"vkm", "Desk 1", 0});
    auto copy = identity;
    copy.target.worker_generation = 0;
    copy.operation_id = "1b9e4f3c-2a51-4c1e-9d7a-3f1c2e4b5a60";
    const NatsMessage message{kOutrightSubject, "", outright_body(request, copy)};
    auto built = operation_service::build_operation_identity(message, {&zero, kAdmissionNow});
    ASSERT_FALSE(built);
    EXPECT_EQ(built.error().error_key, "OR0001.operationInvalid");
}

TEST_F(Admission, ASecondCopyOfALiveOperationIsOfUnknownOutcome) {
    const std::string body = outright_body(new_order());
    ASSERT_TRUE(admit(kOutrightSubject, body).outcome->record);
    auto second = admit(kOutrightSubject, body);
    ASSERT_TRUE(second.reply);
    auto receipt = ozmira_shared::nats::decode_adapter_ack<orders::OrderOperationReceipt>(
        *second.reply, "OR0001");
    ASSERT_TRUE(receipt) << *second.reply;
    EXPECT_EQ(receipt->progress.worker, orders::WorkerStage::unknown);
    EXPECT_EQ(receipt->progress.provider, orders::ProviderStage::unknown);
    ASSERT_TRUE(receipt->progress.error);
    EXPECT_TRUE(orders::has_unknown_outcome(*receipt->progress.error));
    EXPECT_EQ(registry.live_operations(), 1u);
}

TEST_F(Admission, ARefusalWithoutAReplySubjectIsDropped) {
    const NatsMessage message{kOutrightSubject, "", "{\"operation\":{}}"};
    auto outcome = nats.runtime().block_on(
        operation_service::admit_order_operation(nats.client(), message, "OR0001", context()));
    ASSERT_TRUE(outcome && *outcome);
    EXPECT_EQ((*outcome)->kind, operation_service::AdmissionOutcome::Kind::Answered);
}

// An operation event that cannot go out (the connection to the server is gone) says why: the
// error carries the client's text, and its shown form no placeholder.
TEST_F(Admission, AnEventTheClientRefusesCarriesTheClientsText) {
    const auto request = new_order();
    const auto identity = identity_for(request, orders::outright_operation_scope(request.request));
    auto own = NatsClient::connect(nats.server().client_settings());
    ASSERT_TRUE(own);
    own->close();
    const orders::OrderOperationEvent event{orders::ProviderReceived{identity.operation_id, "A1"}};
    auto refused = operation_service::publish_order_operation_event(*own, identity, event);
    ASSERT_FALSE(refused);
    const auto& error = refused.error();
    EXPECT_EQ(error.error_key, "OR0001.operationUnavailable");
    ASSERT_EQ(error.error_fields.size(), 1u);
    EXPECT_EQ(error.error_fields[0].key, "detail");
    EXPECT_FALSE(error.error_fields[0].value.empty());
    EXPECT_EQ(ozmira_shared::error::to_display_string(error),
              "[OR0001] Failed to process order event: " + error.error_fields[0].value);
}

// Both programs derive the same hash text from one request: the desktop program from its record,
// the worker from the body it received, without "operation", however it was laid out.
TEST(PayloadHash, DesktopAndWorkerAgreeByteForByte) {
    std::vector<payload::TargetedOutrightOrderRequest> outright;
    outright.push_back(new_order());
    auto no_target = new_order();
    no_target.target.reset();
    outright.push_back(no_target);
    auto floats = new_order();
    auto& order = std::get<payload::NewOutrightOrder>(floats.request.action);
    order.price1 = 1e16;
    order.price2 = 0.1;
    order.remarks = "é \"quoted\" \\ \t";
    outright.push_back(floats);
    payload::TargetedOutrightOrderRequest cancel;
    cancel.request.action =
        payload::OutrightOrderAction{payload::CancelOutrightOrder{"C1", payload::OrderType::stop}};
    outright.push_back(cancel);

    for (const auto& request : outright) {
        auto desktop = orders::operation_payload_hash(request);
        ASSERT_TRUE(desktop);
        const std::string sent = outright_body(request);
        for (const std::string& layout : {sent, codec::value_pretty(*codec::parse_value(sent))}) {
            auto tree = codec::parse_value(layout);
            ASSERT_TRUE(tree);
            auto& members = tree->as_object();
            std::erase_if(members, [](const auto& m) { return m.first == "operation"; });
            auto worker = operation_service::compute_operation_payload_hash(*tree);
            ASSERT_TRUE(worker);
            EXPECT_EQ(*worker, *desktop) << layout;
        }
    }

    payload::TargetedStrategyOrderRequest strategy;
    strategy.target = payload::AuthDisconnectRequest{"vkm", "Desk 1", 7};
    strategy.request.routing_account = "A1";
    strategy.request.action = payload::StrategyOrderAction{
        payload::ControlStrategyOrder{payload::StrategyControlAction::pause, "S1"}};
    auto desktop = orders::operation_payload_hash(strategy);
    ASSERT_TRUE(desktop);
    auto body = *codec::write_text(orders::StrategyOrderOperationBody{
        identity_for(strategy, orders::strategy_operation_scope(strategy.request)), strategy});
    auto tree = codec::parse_value(body);
    ASSERT_TRUE(tree);
    std::erase_if(tree->as_object(), [](const auto& m) { return m.first == "operation"; });
    EXPECT_EQ(*operation_service::compute_operation_payload_hash(*tree), *desktop);
}

}  // namespace
