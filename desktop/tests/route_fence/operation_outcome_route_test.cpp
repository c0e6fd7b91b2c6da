// An operation's outcome reaching the order book through the route fence: a hundred targeted
// orders shown once each over two batches, a connection retired between the batches ending the
// projection, and the targets that change nothing.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "../event_intake/intake_support.hpp"
#include "../order_book/order_book_fixture.hpp"
#include "services/metadata_services/worker_event_routes.hpp"

namespace {

using namespace ozmira_halvo;
namespace orders = ozmira_shared::domain::orders;
using test_support::IntakeApp;

std::string outcome_order_id(int i) {
    char id[16];
    std::snprintf(id, sizeof id, "OUT-%03d", i);
    return id;
}

// `count` working orders of the fixture's connection in its book; their ids.
std::vector<std::string> store_outcome_orders(IntakeApp& f, int count) {
    std::vector<std::string> ids;
    for (int i = 0; i < count; ++i) {
        ids.push_back(outcome_order_id(i));
        auto order = test_support::book_order(ids.back(), f.id, "A1");
        order.status = ozmira_shared::nats::nats_payload::CanonicalOrderStatus::queued;
        (void)test_support::stored_view(*f.orders, order);
    }
    return ids;
}

// An operation of the signed-in owner on the fixture's worker whose outcome is unknown.
orders::OrderOperation outcome_operation(const IntakeApp& f, std::vector<std::string> ids) {
    auto operation = test_support::unknown_operation("op-routed", {"A1"}, std::move(ids));
    operation.identity.owner_profile = *f.route().owner_profile;
    operation.identity.target = *f.target;
    return operation;
}

// How many of `ids` were pushed on "trade:orders": each at most once, or -1.
int pushed_once(IntakeApp& f, const std::vector<std::string>& ids) {
    int pushed = 0;
    for (const auto& id : ids) {
        const auto n = f.recorder->count("trade:orders", {"client_order_id", id});
        if (n > 1) return -1;
        pushed += static_cast<int>(n);
    }
    return pushed;
}

TEST(OperationOutcomeRoute, AHundredTargetedOrdersAreShownOnceEach) {
    IntakeApp f;
    REQUIRE_NATS(f);
    const auto ids = store_outcome_orders(f, 100);
    const auto operation = outcome_operation(f, ids);
    // Synchronous: what it pushes is recorded before it returns.
    services::metadata_services::apply_operation_outcome_routed(
        f.test.app, operation.identity.owner_profile, operation);
    EXPECT_EQ(pushed_once(f, ids), 100);
}

// The hook between batches: the emit of each changed view, which runs after its batch's fence.
IntakeApp* retiring_fixture = nullptr;
void (*forward_orders_changed)(const platform::shell::AppHandle&,
                               state::orders_state::OrderEmitRecord,
                               const std::optional<std::string>&) = nullptr;
void retire_then_show(const platform::shell::AppHandle& app,
                      state::orders_state::OrderEmitRecord record,
                      const std::optional<std::string>& connection) {
    retiring_fixture->config->set_key_flag(retiring_fixture->id, true);
    forward_orders_changed(app, std::move(record), connection);
}

TEST(OperationOutcomeRoute, AConnectionRetiredBetweenBatchesEndsTheProjection) {
    IntakeApp f;
    REQUIRE_NATS(f);
    const auto ids = store_outcome_orders(f, 100);
    const auto operation = outcome_operation(f, ids);
    auto routes = f.test.app.state<outbound_events::SessionEventRoutes>();
    retiring_fixture = &f;
    forward_orders_changed = routes->orders_changed;
    routes->orders_changed = &retire_then_show;
    services::metadata_services::apply_operation_outcome_routed(
        f.test.app, operation.identity.owner_profile, operation);
    routes->orders_changed = forward_orders_changed;
    EXPECT_EQ(pushed_once(f, ids), 64) << "the first batch only";
}

TEST(OperationOutcomeRoute, TargetsThatChangeNothing) {
    IntakeApp f;
    REQUIRE_NATS(f);
    const auto ids = store_outcome_orders(f, 3);
    const auto seq = f.orders->snapshot().last_seq;
    struct Case {
        const char* name;
        std::function<void(orders::OrderOperation&)> change;
    };
    const std::vector<Case> cases{
        {"a target of no adapter kind", [](auto& op) { op.identity.target.adapter_type = "nope"; }},
        {"another worker generation", [](auto& op) { op.identity.target.worker_generation += 1; }},
        {"another owner", [](auto& op) { op.identity.owner_profile = std::string(64, 'b'); }},
        {"a retired connection", [&](auto&) { f.config->set_key_flag(f.id, true); }},
    };
    for (const auto& c : cases) {
        auto operation = outcome_operation(f, ids);
        c.change(operation);
        services::metadata_services::apply_operation_outcome_routed(
            f.test.app, operation.identity.owner_profile, operation);
        EXPECT_EQ(pushed_once(f, ids), 0) << c.name;
        EXPECT_EQ(f.orders->snapshot().last_seq, seq) << c.name;
    }
}

}  // namespace
