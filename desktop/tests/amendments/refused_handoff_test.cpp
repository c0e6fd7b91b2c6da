// An amendment the full hand-off registry cannot take fails closed on the projection path too: it
// is not shown (no audit event), and its children stay refused; with room it is shown.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "../common/child_log.hpp"
#include "../common/test_app.hpp"
#include "outbound_events/app_event_bus.hpp"
#include "services/orders_services/order_audit_persistence.hpp"
#include "services/orders_services/order_operation_service.hpp"
#include "state/auth_state/session_state.hpp"
#include "state/orders_state/order_audit_state.hpp"
#include "state/orders_state/order_operation_state.hpp"

namespace {

using namespace ozmira_halvo;
namespace orders = ozmira_shared::domain::orders;
using state::orders_state::OperationHandoffRegistry;

// In milliseconds, and far beyond both the 1 and 2 passed to the registry and the fixed time of
// the audit store, so these tests turn on room and not on expiry.
constexpr std::uint64_t kFarDeadline = 4'000'000'000'000;

// Each amendment names two children, one to cancel and one to submit, and so takes two places in
// the registry. The tag keeps the ids of different amendments apart.
orders::OrderOperation amendment(const std::string& tag, const std::string& owner) {
    orders::OrderOperation op;
    op.identity.operation_id = "amend-" + tag;
    op.identity.owner_profile = owner;
    op.identity.deadline_ms = kFarDeadline;
    op.identity.target.adapter_type = "cqg";
    op.identity.target.connection_id = "c1";
    orders::Amendment a;
    a.cancel_operation_id = "cancel-" + tag;
    a.submit_operation_id = "submit-" + tag;
    op.amendment = a;
    return op;
}

// An app with just enough in place for a projection to be seen: a signed-in owner, the audit trail
// with its persistence, and an event bus that notes the name of each event it is given.
struct ProjectionApp {
    ProjectionApp() {
        // Signing in has to come first, since the owner profile is dereferenced at the end of this
        // constructor and needs a session.
        broker.sign_in("alice", "token-1");
        test.app.manage(trail);
        test.app.manage(std::make_shared<services::orders_services::OrderAuditPersistence>(
            trail, [] { return std::uint64_t{1'770'000'000'000}; }));
        // The callback keeps a pointer to this object, so the object must stay where it was built.
        test.app.manage(std::make_shared<outbound_events::AppEventBus>(
            [this](const std::optional<std::string>&, std::string_view event, std::string_view) {
                std::lock_guard lock(mutex);
                shown.emplace_back(event);
            }));
        owner = *state::auth_state::operation_owner_profile(test.app);
    }
    std::size_t audits() {
        std::lock_guard lock(mutex);
        // Counts the audit event alone, so other events on the bus do not disturb the result.
        return static_cast<std::size_t>(
            std::count(shown.begin(), shown.end(), std::string("frontend:orders:audit")));
    }

    test_support::TestApp test;
    // Declared after test because it is built from it; members are initialised in the order they
    // are declared.
    test_support::BrokerApp broker{test};
    std::shared_ptr<state::orders_state::OrderAuditState> trail =
        std::make_shared<state::orders_state::OrderAuditState>();
    std::string owner;
    // Guards shown, which the bus callback writes and audits reads.
    std::mutex mutex;
    std::vector<std::string> shown;

    // The time the journal's writer would hand the projection.
    std::uint64_t now_ms() { return test.app.runtime().wall_clock().now_unix_ms(); }
};

TEST(RefusedHandoff, AFullRegistrysAmendmentIsNeitherShownNorHandedOff) {
    ProjectionApp f;
    // Half of kMaxEntries amendments with two children each fill the registry exactly, leaving no
    // room for even one more child.
    OperationHandoffRegistry full;
    for (std::size_t i = 0; i < OperationHandoffRegistry::kMaxEntries / 2; ++i)
        ASSERT_TRUE(full.register_amendment_handoffs(amendment(std::to_string(i), f.owner), 1));
    const auto refused = amendment("new", f.owner);
    services::orders_services::project_operation_to_audit(f.test.app, full, f.owner, refused,
                                                          f.now_ms());
    EXPECT_EQ(f.audits(), 0u);
    // Both children are tried, because a registration that kept one half would let that child
    // through alone.
    EXPECT_FALSE(full.claim_handoff("cancel-new", 2));
    EXPECT_FALSE(full.claim_handoff("submit-new", 2));

    // With room the same amendment is registered and shown.
    OperationHandoffRegistry roomy;
    // The very same amendment is used, so the lack of room is the only thing that can explain the
    // refusal above.
    services::orders_services::project_operation_to_audit(f.test.app, roomy, f.owner, refused,
                                                          f.now_ms());
    EXPECT_EQ(f.audits(), 1u);
    // One entry for the cancel and one for the submit.
    EXPECT_EQ(roomy.size(), 2u);
    EXPECT_TRUE(roomy.claim_handoff("submit-new", 2));
}

// The refusal is logged once per projection, as an ERROR naming the amendment.
TEST(RefusedHandoffLogDeathTest, TheRefusedProjectionIsLoggedOnce) {
    // In this style the child process starts the test binary again and runs only this test, so it
    // does not inherit threads or locks halfway through their work.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const auto in_child = [] {
        // Set inside the callback and read after the log text has come back, so that both findings
        // go into one exit code.
        bool hidden = false;
        const auto text = test_support::logged_in_child([&] {
            ProjectionApp f;
            OperationHandoffRegistry full;
            for (std::size_t i = 0; i < OperationHandoffRegistry::kMaxEntries / 2; ++i)
                (void)full.register_amendment_handoffs(amendment(std::to_string(i), f.owner), 1);
            services::orders_services::project_operation_to_audit(
                f.test.app, full, f.owner, amendment("new", f.owner), f.now_ms());
            hidden = f.audits() == 0;
        });
        // Exactly one match is required: a missing line fails as much as a repeated one. The
        // operation and connection ids are part of the text, so a line about another amendment
        // does not count.
        const bool once = test_support::occurrences(
                              text,
                              "ERROR Amendment not projected: its hand-off registration was "
                              "refused operation_id=amend-new connection_id=c1") == 1;
        // Code 0 needs both findings and anything else gives 2. _Exit leaves at once, without
        // running destructors or exit handlers in the child.
        std::_Exit(hidden && once ? 0 : 2);
    };
    // The empty pattern matches any error output; only the exit code decides.
    EXPECT_EXIT(in_child(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
