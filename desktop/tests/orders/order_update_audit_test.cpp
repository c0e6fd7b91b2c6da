// Order updates in the audit trail: the content hash against its known value, how each member of
// the event is taken from the order, what goes into the audit id (and so what counts as a repeat),
// and a repeated update recorded once.
#include "services/orders_services/order_update_audit.hpp"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "outbound_events/app_event_bus.hpp"
#include "ozmira_shared/domain/orders/operation_errors.hpp"
#include "services/orders_services/order_audit_persistence.hpp"
#include "test_app.hpp"

namespace {

namespace np = ozmira_shared::nats::nats_payload;
namespace svc = ozmira_halvo::services::orders_services;
using ozmira_halvo::dtos::orders_dtos::OrderAuditEventInput;

constexpr std::uint64_t kUpdateNow = 1'700'000'000'123;

np::Order contract_only() {
    np::Order order;
    order.contract_id = "abc";
    return order;
}

OrderAuditEventInput update_event(const np::Order& order,
                                  const std::optional<std::string>& kind = std::nullopt) {
    return svc::order_update_audit_event(order, kind, kUpdateNow);
}

TEST(OrderUpdateAudit, TheKnownHashAndTheBareId) {
    EXPECT_EQ(svc::order_update_content_hash(contract_only()), 0x0afe9fb9825dcfabULL);
    const auto event = update_event(contract_only());
    EXPECT_EQ(event.audit_id,
              "order-update:no-order-id:no-client-order-id:updated:no-watermark:"
              "content-0afe9fb9825dcfab");
    EXPECT_EQ(event.timestamp_ms, kUpdateNow);
    EXPECT_EQ(event.action, "update");
    EXPECT_EQ(event.status, "updated");
    EXPECT_EQ(event.source, "tessaro");
    EXPECT_EQ(event.entry_point, "tessaro");
    EXPECT_EQ(event.request_channel, "websocket_order_update");
    EXPECT_EQ(event.symbol, "abc");
    EXPECT_FALSE(event.operation || event.order_id || event.correlation_id || event.qty ||
                 event.price || event.router || event.side || event.order_type);
}

TEST(OrderUpdateAudit, WhatMakesTwoUpdatesTheSameOrDifferent) {
    np::Order base = contract_only();
    base.order_id = "o1";
    base.client_order_id = "c1";
    base.status = np::CanonicalOrderStatus::working;
    base.last_updated_time = "2026-01-01T00:00:01Z";
    base.remaining_qty = 5;
    const auto base_id = update_event(base).audit_id;

    struct Row {
        const char* name;
        void (*change)(np::Order&);
        bool same_id;
    };
    const Row rows[] = {
        {"nothing", [](np::Order&) {}, true},
        {"remaining quantity", [](np::Order& o) { o.remaining_qty = 4; }, false},
        {"exchange time under a set last-updated time",
         [](np::Order& o) { o.exchange_update_time = "10:00:00"; }, true},
        {"last-updated time", [](np::Order& o) { o.last_updated_time = "2026-01-01T00:00:02Z"; },
         false},
        {"status", [](np::Order& o) { o.status = np::CanonicalOrderStatus::filled; }, false},
        {"latency stamps",
         [](np::Order& o) {
             o.latency = {};
             o.broker_order_id = "b9";
         },
         true},
        {"price as text", [](np::Order& o) { o.price1 = "6.93"; }, false},
        {"an error field",
         [](np::Order& o) {
             o.error = ozmira_shared::domain::orders::order_error("x");
             o.error->with_field("k", "v");
         },
         false},
    };
    for (const auto& row : rows) {
        np::Order changed = base;
        row.change(changed);
        EXPECT_EQ(update_event(changed).audit_id == base_id, row.same_id) << row.name;
    }
}

TEST(OrderUpdateAudit, MembersTakenFromTheOrder) {
    np::Order order = contract_only();
    order.order_id = "   ";
    order.client_order_id = " C1 ";
    order.connection_id = " conn ";
    order.status = np::CanonicalOrderStatus::queued;
    order.error = ozmira_shared::domain::orders::outcome_unknown_error();
    order.api_id = "_internal";
    order.original_user_id = " u2 ";
    order.user_id = "  ";
    order.lots = 3;
    order.qty = 5;
    order.price1 = "not a number";
    order.price = 7.0;
    order.side = np::CanonicalOrderSide::sell;
    order.order_type = np::OrderType::stop_limit;
    order.insert_time = " 09:30 ";
    order.non_exec_reason = "  ";
    order.trader_account = " A1 ";

    const auto event = update_event(order);
    EXPECT_FALSE(event.order_id);
    EXPECT_EQ(event.client_order_id, "C1");
    EXPECT_EQ(event.correlation_id, "C1");
    EXPECT_EQ(event.connection_id, " conn ");  // as the route stamped it
    EXPECT_EQ(event.status, "unresolved");
    EXPECT_TRUE(event.audit_id.starts_with("order-update:no-order-id:C1:unresolved:09:30:content-"))
        << event.audit_id;
    EXPECT_FALSE(event.router);
    EXPECT_EQ(event.actor_user_id, "u2");
    EXPECT_EQ(event.qty, 3.0);
    EXPECT_EQ(event.price, 7.0);
    EXPECT_EQ(event.side, "sell");
    EXPECT_EQ(event.order_type, "stop_limit");
    EXPECT_FALSE(event.message);
    EXPECT_EQ(event.account, "A1");
    EXPECT_EQ(event.error_code, order.error->error_code);
    EXPECT_EQ(event.error, order.error);

    order.api_id = "  vkm-1 ";
    order.price1 = " 6.93 ";
    order.order_id = "a:b";
    order.error.reset();
    EXPECT_EQ(update_event(order).router, "vkm-1");
    EXPECT_EQ(update_event(order, " ctp ").router, "ctp");
    EXPECT_EQ(update_event(order).price, 6.93);
    EXPECT_TRUE(update_event(order).audit_id.starts_with("order-update:a:b:C1:queued:"));
}

TEST(OrderUpdateAudit, ARepeatedUpdateIsRecordedOnce) {
    ozmira_halvo::test_support::TestApp test;
    auto trail = std::make_shared<ozmira_halvo::state::orders_state::OrderAuditState>();
    test.app.manage(trail);
    test.app.manage(std::make_shared<svc::OrderAuditPersistence>(trail, [] { return kUpdateNow; }));
    std::mutex shown_mutex;
    std::vector<std::string> shown;
    test.app.manage(std::make_shared<ozmira_halvo::outbound_events::AppEventBus>(
        [&](const std::optional<std::string>&, std::string_view event, std::string_view json) {
            std::lock_guard lock(shown_mutex);
            shown.push_back(std::string(event) + " " + std::string(json));
        }));

    np::Order order = contract_only();
    order.order_id = "o1";
    order.remaining_qty = 2;
    svc::append_order_update_audit(test.app, order, "vkm");
    svc::append_order_update_audit(test.app, order, "vkm");
    order.remaining_qty = 1;
    svc::append_order_update_audit(test.app, order, "vkm");

    const auto events = trail->events();
    ASSERT_EQ(events.size(), 2U);
    EXPECT_EQ(events[0].seq + 1, events[1].seq);
    EXPECT_EQ(events[0].input.router, "vkm");
    EXPECT_NE(events[0].input.audit_id, events[1].input.audit_id);
    std::lock_guard lock(shown_mutex);
    ASSERT_EQ(shown.size(), 2U);
    // Pushed as a value tree: members in key order at every level.
    EXPECT_TRUE(shown[0].starts_with(R"(frontend:orders:audit {"event":{"action":"update",)"))
        << shown[0];
    EXPECT_TRUE(shown[0].ends_with(R"(},"kind":"order-audit-event-appended"})")) << shown[0];
}

}  // namespace
