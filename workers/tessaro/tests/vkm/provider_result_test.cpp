// Registering VKM operations for the matching of the back end's answers.
#include "adapters/vkm/state/provider_result.hpp"

#include <gtest/gtest.h>

namespace {
using namespace tessaro::adapters::vkm::state;
using namespace tessaro::adapters::vkm::state::provider_result;
namespace orders = ozmira_shared::domain::orders;

// The defaults give one account and one order id, hence a single key. Operations made with them
// differ only in their id and share that key.
OperationIdentity identity(std::string id, std::vector<std::string> accounts = {"A1"},
                           std::vector<std::string> order_ids = {"C1"}) {
    OperationIdentity op;
    op.operation_id = std::move(id);
    op.accounts = std::move(accounts);
    op.order_ids = std::move(order_ids);
    op.action = orders::OperationAction::submit;
    return op;
}

Value command(const char* event) {
    Value c = Value::object();
    c.set("event", Value(event));
    c.set("data", Value::object());
    return c;
}

// GoogleTest builds a new fixture for each test, so every test starts with no registrations,
// generation 0 and a session not yet authenticated.
class VkmRegistration : public ::testing::Test {
protected:
    VkmProviderResultState state;
    ws_session_state::VkmWsSessionState session;
};

TEST_F(VkmRegistration, WithoutAnAuthenticatedSessionNothingIsRegistered) {
    auto refused = register_vkm_operation(state, session, identity("op-1"), command("NewOrder"));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().error_key, "OR0001.operationUnavailable");
    EXPECT_TRUE(state.with(
        [](VkmProviderResult& s) { return s.pending.empty() && s.session_generation == 0; }));
}

TEST_F(VkmRegistration, KeysRunByAccountThenOrderIdAndAreShared) {
    session.authenticate();
    // The result is the session generation the operation was registered under: 1 after the first
    // authenticate().
    auto generation = register_vkm_operation(
        state, session, identity("op-1", {"A1", "A2"}, {"C1", "C2", "C3"}), command("NewOrder"));
    ASSERT_TRUE(generation);
    EXPECT_EQ(*generation, 1u);
    ASSERT_TRUE(register_vkm_operation(state, session, identity("op-2"), command("NewOrder")));
    state.with([](VkmProviderResult& s) {
        const auto& keys = s.pending.at("op-1").keys;
        // Two accounts times three order ids make six keys. The order id runs fastest, so A2 with
        // C1 stands at 1 * 3 + 0 = 3. A failed ASSERT leaves only this lambda, not the test.
        ASSERT_EQ(keys.size(), 6u);
        EXPECT_EQ(keys[0], correlation_key("A1", "C1", orders::OperationAction::submit));
        // The length is given because the text holds NUL separators, at which a plain literal
        // would end: 2 + 1 + 2 + 1 + 6 = 12.
        EXPECT_EQ(keys[0], std::string("A1\0C1\0Submit", 12));
        EXPECT_EQ(keys[2], correlation_key("A1", "C3", orders::OperationAction::submit));
        EXPECT_EQ(keys[3], correlation_key("A2", "C1", orders::OperationAction::submit));
        EXPECT_EQ(s.key_counts.at(keys[0]), 2u) << "two operations share the key";
        EXPECT_EQ(s.pending.at("op-1").request_event, "NewOrder");
    });
    // An operation id that is still pending is refused with the same error key as a full backlog,
    // so the key alone does not tell the two cases apart.
    auto again = register_vkm_operation(state, session, identity("op-2"), command("NewOrder"));
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().error_key, "OR0001.operationBacklogFull");
}

TEST_F(VkmRegistration, ANewSessionCarriesEarlierRegistrationsOverAndAnOlderOneIsRefused) {
    session.authenticate();
    ASSERT_TRUE(register_vkm_operation(state, session, identity("op-1"), command("NewOrder")));
    // The second authentication raises the session's generation to 2. Registering op-2 then brings
    // the state up to it: op-1 is carried over without its keys, and only op-2's key is counted.
    session.authenticate();
    ASSERT_TRUE(register_vkm_operation(state, session, identity("op-2"), command("NewOrder")));
    state.with([](VkmProviderResult& s) {
        EXPECT_EQ(s.session_generation, 2u);
        EXPECT_TRUE(s.carried_over.contains("op-1"));
        EXPECT_TRUE(s.carried_over.at("op-1").keys.empty());
        EXPECT_TRUE(s.pending.contains("op-2"));
        EXPECT_EQ(s.key_counts.size(), 1u) << "the counts start afresh";
        // Rolling to an older generation is refused, while rolling to the current one succeeds.
        EXPECT_FALSE(roll_vkm_provider_state(s, 1));
        EXPECT_FALSE(roll_vkm_provider_state(s, 0));
        EXPECT_TRUE(roll_vkm_provider_state(s, 2));
    });
}

TEST_F(VkmRegistration, BaselinesDataAndTheKeyLimit) {
    session.authenticate();
    state.with([](VkmProviderResult& s) {
        // Set by hand to the session's generation. Otherwise the registration would roll the state
        // forward and start the key counts afresh, losing the ones filled in below.
        s.session_generation = 1;
        s.order_snapshots.emplace(order_snapshot_key("A1", "C1"), VkmOrderSnapshot{Value("first")});
        s.order_snapshots.emplace(order_snapshot_key("A1", "C2"),
                                  VkmOrderSnapshot{Value("second")});
        for (int i = 0; i < static_cast<int>(kMaxCorrelationKeys); ++i)
            s.key_counts.emplace("k" + std::to_string(i), 1);
    });
    Value no_data = Value::object();
    // The event is a number and "data" is absent. Neither stops the registration: the event is
    // kept as an empty string and the data as null.
    no_data.set("event", Value(5));
    ASSERT_TRUE(
        register_vkm_operation(state, session, identity("op-1", {"A1"}, {"C1", "C2"}), no_data));
    state.with([](VkmProviderResult& s) {
        const auto& registration = s.pending.at("op-1");
        EXPECT_TRUE(registration.keys.empty()) << "no room for new keys, registered anyway";
        // Baselines are held per account, not per order. C1 is looked up first and C2 after it, so
        // A1 ends with "second".
        EXPECT_EQ(registration.baselines.at("A1"), Value("second"))
            << "a later hit replaces an earlier one";
        EXPECT_EQ(registration.request_event, "");
        EXPECT_TRUE(registration.request_data.is_null());
    });
}

TEST_F(VkmRegistration, AtMostTheLimitOfPendingAndCarriedOverRegistrations) {
    session.authenticate();
    // The ids differ but all share the key of A1 and C1, so the limit on keys is not what refuses
    // the last one.
    for (int i = 0; i < static_cast<int>(kMaxRegistrations); ++i) {
        ASSERT_TRUE(register_vkm_operation(state, session, identity("op-" + std::to_string(i)),
                                           command("NewOrder")));
    }
    auto full = register_vkm_operation(state, session, identity("op-x"), command("NewOrder"));
    ASSERT_FALSE(full);
    EXPECT_EQ(full.error().error_key, "OR0001.operationBacklogFull");
}

}  // namespace
