// The operation progress rules, one table of event sequences per entry point. Each case starts
// from a fresh operation, applies its steps in order (checking what each reports), and checks the
// verdict it ends with.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "ozmira_shared/domain/orders/operation.hpp"
#include "ozmira_shared/domain/orders/operation_errors.hpp"
#include "support.hpp"

namespace ozmira_shared::domain::orders {
namespace {

using namespace testing;
using nats::nats_payload::CanonicalOrderStatus;
using nats::nats_payload::Order;

struct Step {
    std::function<bool(OrderOperation&)> apply;
    std::optional<bool> changed;  // what the step reports, when it reports anything
};

// The state after the last step. The results map is compared whole, so an empty one means that no
// account may have a verdict.
struct Want {
    WorkerStage worker;
    ProviderStage provider;
    std::optional<std::string> error_key;  // none: no error
    std::map<std::string, ProviderStage> results;
};

struct Case {
    const char* name;
    OrderOperation start;
    std::vector<Step> steps;
    Want want;
    std::function<void(const OrderOperation&)> also = nullptr;
};

// Plays each case on its own copy of the start, on which the steps build one after another. A
// mismatch is reported with the case name from SCOPED_TRACE and does not stop the later steps or
// cases.
void run(const std::vector<Case>& cases) {
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        OrderOperation op = c.start;
        for (std::size_t i = 0; i < c.steps.size(); ++i) {
            const bool changed = c.steps[i].apply(op);
            // Steps built without an expectation are applied, but their return value is ignored.
            if (c.steps[i].changed) {
                EXPECT_EQ(changed, *c.steps[i].changed) << "step " << i;
            }
        }
        EXPECT_EQ(op.progress.worker, c.want.worker);
        EXPECT_EQ(op.progress.provider, c.want.provider);
        // An error without a key becomes an empty string here, which keeps it distinct from no
        // error at all.
        EXPECT_EQ(op.progress.error
                      ? std::optional<std::string>(op.progress.error->error_key.value_or(""))
                      : std::nullopt,
                  c.want.error_key);
        EXPECT_EQ(op.account_results, c.want.results);
        if (c.also) c.also(op);
    }
}

// ---- steps -----------------------------------------------------------------------------------

error::ApiError rejection_error(const std::string& reason = "brokerSaysNo") {
    error::ApiError e = order_error(reason);
    // These two fields turn a plain error into the broker's mark for this operation. An order
    // update carrying them is handled as a provider result, and account_result_confirmed() accepts
    // them as confirmation of a rejection.
    e.with_field("order_operation_id", kOperationId)
        .with_field("operation_provider_result", "rejected");
    return e;
}

// How this error counts depends on its carrier: in a provider result it changes nothing, on an
// order update it marks the whole operation unknown.
error::ApiError unknown_outcome_error() {
    return outcome_unknown_error();
}

// Builds a direct provider result on kRoute. The lambda captures by value because the Step is run
// after this function has returned; the same holds for the other builders that capture their
// arguments.
Step result(std::string account, bool accepted, std::optional<error::ApiError> error = std::nullopt,
            bool inferred = false, std::optional<bool> changed = std::nullopt) {
    return {[=](OrderOperation& op) {
                return op.apply_provider_result(
                    kRoute, provider_result(account, accepted, error, inferred));
            },
            changed};
}

Step result_on(AuthDisconnectRequest route, ProviderOperationResult r, bool changed) {
    return {[=](OrderOperation& op) { return op.apply_provider_result(route, r); }, changed};
}

Step update(Order order, std::optional<bool> changed = std::nullopt) {
    return {[=](OrderOperation& op) { return op.apply_order_update(order); }, changed};
}

Step received(std::string account, std::optional<bool> changed = std::nullopt,
              AuthDisconnectRequest route = kRoute) {
    return {[=](OrderOperation& op) {
                return op.apply_provider_received(route, kOperationId, account);
            },
            changed};
}

// Nothing the receipt call may report is used here: the lambda returns a filler true, and the
// empty expectation keeps run() from checking it.
Step receipt(OperationProgress incoming) {
    return {[=](OrderOperation& op) {
                op.apply_worker_receipt(incoming);
                return true;
            },
            std::nullopt};
}

Step unknown_outcome() {
    return {[](OrderOperation& op) {
                op.progress.mark_outcome_unknown();
                return true;
            },
            std::nullopt};
}

// Sets no milestones, so a receipt built from this brings stages, an error and a reference but no
// delivery flags of its own.
OperationProgress progress(WorkerStage w, ProviderStage p,
                           std::optional<error::ApiError> error = std::nullopt,
                           std::optional<std::string> reference = std::nullopt) {
    OperationProgress r;
    r.worker = w;
    r.provider = p;
    r.error = std::move(error);
    r.provider_reference = std::move(reference);
    return r;
}

// Sets the flag that lets an inferred account verdict reach the overall provider stage. Without it
// a part-filled update leaves that stage at not_dispatched and shows up in account_results alone;
// with it a filled update moves the stage to accepted.
Step provider_hop_sent() {
    return {[](OrderOperation& op) {
                op.progress.milestones.provider.sent = true;
                return true;
            },
            std::nullopt};
}

using W = WorkerStage;
using P = ProviderStage;
using S = CanonicalOrderStatus;

TEST(ProgressRules, ProviderResults) {
    const OrderOperation submit = operation();
    // With two accounts, one rejection makes the operation rejected in either order of arrival.
    // The error depends on that order: B's brokerSaysNo is kept when B comes last, but if A's
    // acceptance follows it, the generic operationRejected stands instead.
    const OrderOperation two = operation(OperationAction::submit, {"A", "B"});
    AuthDisconnectRequest other_generation = kRoute;
    other_generation.worker_generation = 4;
    ProviderOperationResult other_operation = provider_result("ACC", true);
    other_operation.operation_id = "another";
    // Strength of evidence decides what may overwrite what. A verdict inferred from a working
    // order gives way to a direct rejection, and a later direct acceptance then changes nothing;
    // an inferred rejection cannot displace an acceptance already recorded. A result is also
    // ignored when it contradicts itself, as an acceptance that carries an error does, or when the
    // worker has already rejected the operation.
    run({
        {"accepted for the only account",
         submit,
         {result("ACC", true, std::nullopt, false, true)},
         {W::accepted, P::accepted, std::nullopt, {{"ACC", P::accepted}}},
         [](const OrderOperation& op) {
             // One accepted result implies the earlier hops, so both count as sent and received
             // though no receipt came before it.
             EXPECT_EQ(op.progress.milestones.adapter, (DeliveryMilestones{true, true}));
             EXPECT_EQ(op.progress.milestones.provider, (DeliveryMilestones{true, true}));
             EXPECT_EQ(op.account_references.at("ACC"), kOperationId);
             EXPECT_TRUE(op.account_settled("ACC"));
         }},
        {"a repeated result changes nothing",
         submit,
         {result("ACC", true, std::nullopt, false, true),
          result("ACC", true, std::nullopt, false, false)},
         {W::accepted, P::accepted, std::nullopt, {{"ACC", P::accepted}}}},
        {"rejection with its error arriving last",
         two,
         {result("A", true), result("B", false, order_error("brokerSaysNo"))},
         {W::accepted,
          P::rejected,
          "OR0001.brokerSaysNo",
          {{"A", P::accepted}, {"B", P::rejected}}}},
        {"rejection arriving first drops its error",
         two,
         {result("B", false, order_error("brokerSaysNo")), result("A", true)},
         {W::accepted,
          P::rejected,
          "OR0001.operationRejected",
          {{"A", P::accepted}, {"B", P::rejected}}}},
        {"an inferred result for a settled account is ignored",
         submit,
         {update(order_update(S::part_filled), true),
          result("ACC", false, std::nullopt, true, false)},
         {W::pending, P::not_dispatched, std::nullopt, {{"ACC", P::accepted}}}},
        {"a non-inferred result replaces an unconfirmed verdict, then stands",
         submit,
         {update(order_update(S::working), true), provider_hop_sent(),
          result("ACC", false, std::nullopt, false, true),
          result("ACC", true, std::nullopt, false, false)},
         {W::accepted, P::rejected, "OR0001.operationRejected", {{"ACC", P::rejected}}}},
        {"an accepting result after an unknown outcome",
         submit,
         {unknown_outcome(), result("ACC", true, std::nullopt, false, true)},
         {W::accepted, P::accepted, std::nullopt, {{"ACC", P::accepted}}}},
        {"an inferred result takes the snapshot reference",
         submit,
         {result("ACC", true, std::nullopt, true, true)},
         {W::pending, P::not_dispatched, std::nullopt, {{"ACC", P::accepted}}},
         [](const OrderOperation& op) {
             // The prefix separates this reference from that of a direct result, which is the bare
             // operation id.
             EXPECT_EQ(op.account_references.at("ACC"), "snapshot:" + kOperationId);
             // Settled but not confirmed: the account has a verdict, yet a direct result may still
             // replace it.
             EXPECT_TRUE(op.account_result_settled("ACC"));
             EXPECT_FALSE(op.account_result_confirmed("ACC"));
         }},
        {"messages that do not belong change nothing",
         submit,
         {result_on(other_generation, provider_result("ACC", true), false),
          result_on(kRoute, other_operation, false),
          result("OTHER", true, std::nullopt, false, false),
          result("ACC", true, order_error("x"), false, false),
          result("ACC", false, unknown_outcome_error(), false, false)},
         {W::pending, P::not_dispatched, std::nullopt, {}}},
        {"nothing after a worker rejection",
         submit,
         {receipt(progress(W::rejected, P::not_dispatched, order_error("refused"))),
          result("ACC", true, std::nullopt, false, false)},
         {W::rejected, P::not_dispatched, "OR0001.refused", {}}},
    });
}

TEST(ProgressRules, OrderUpdates) {
    const OrderOperation submit = operation();
    const OrderOperation cancel = operation(OperationAction::cancel);
    OrderOperation amend = operation(OperationAction::amend);
    // This order reaches the operation through its original id alone, which is too weak to infer a
    // verdict from: its client id is another and no replaced id links the two.
    Order by_original = order_update(S::working, "ACC", "another|2");
    by_original.original_order_id = "alice|1";
    Order elsewhere = order_update(S::working);
    elsewhere.connection_id = "c2";
    // Status and mark together count as a provider result, so the worker stage becomes accepted
    // and the broker's own error is kept. A bare rejected status leaves the worker pending and
    // yields operationRejected.
    Order marked = order_update(S::rejected);
    marked.error = rejection_error();
    // The status says working, which would accept a submit, but the error takes precedence: no
    // account verdict is recorded.
    Order unknown = order_update(S::working);
    unknown.error = unknown_outcome_error();
    Order replaced = order_update(S::working, "ACC", "alice|9");
    replaced.prev_client_order_id = "alice|1";
    replaced.original_order_id =
        "alice|1";  // matched through its original id, tied by the replaced id
    Order replaced_again = replaced;
    // Here the client id does not match but the broker's order id does, which is enough to infer a
    // verdict, unlike the original id above.
    Order by_broker_id = order_update(S::working, "ACC", "not-ours");
    by_broker_id.order_id = "alice|1";
    // What a status proves depends on the action: filled, part filled or working accepts a submit
    // and rejected refuses it, while a cancel learns from cancelled and nothing from rejected or
    // working. Until the provider hop is sent, a verdict inferred from a status stays in
    // account_results and the overall stage does not move. A verdict already recorded holds
    // against a later status.
    run({
        {"part filled accepts a submit; a later rejection changes nothing",
         submit,
         {update(order_update(S::part_filled), true), update(order_update(S::rejected), false)},
         {W::pending, P::not_dispatched, std::nullopt, {{"ACC", P::accepted}}}},
        {"a submit's verdict completes once the broker hop was sent",
         submit,
         {provider_hop_sent(), update(order_update(S::filled), true)},
         {W::pending, P::accepted, std::nullopt, {{"ACC", P::accepted}}}},
        {"a rejected status rejects a submit",
         submit,
         {provider_hop_sent(), update(order_update(S::rejected), true)},
         {W::pending, P::rejected, "OR0001.operationRejected", {{"ACC", P::rejected}}}},
        {"cancelled accepts a cancel",
         cancel,
         {update(order_update(S::cancelled), true)},
         {W::pending, P::not_dispatched, std::nullopt, {{"ACC", P::accepted}}}},
        {"rejected tells a cancel nothing",
         cancel,
         {update(order_update(S::rejected), false), update(order_update(S::working), false)},
         {W::pending, P::not_dispatched, std::nullopt, {}}},
        {"an order matched only by its original id infers nothing",
         submit,
         {update(by_original, false)},
         {W::pending, P::not_dispatched, std::nullopt, {}}},
        {"the broker order id hits the operation too",
         submit,
         {update(by_broker_id, true)},
         {W::pending, P::not_dispatched, std::nullopt, {{"ACC", P::accepted}}}},
        {"another connection never changes the operation",
         submit,
         {update(elsewhere, false)},
         {W::pending, P::not_dispatched, std::nullopt, {}}},
        {"the broker's rejection mark is a provider result",
         submit,
         {update(marked, true)},
         {W::accepted, P::rejected, "OR0001.brokerSaysNo", {{"ACC", P::rejected}}}},
        {"an unknown outcome on the order marks the operation",
         submit,
         {update(unknown, true), update(unknown, false)},
         {W::unknown, P::unknown, "OR0001.outcomeUnknown", {}}},
        {"an amend follows the replaced client order id",
         amend,
         {update(replaced, true), update(replaced_again, false)},
         {W::pending, P::not_dispatched, std::nullopt, {{"ACC", P::accepted}}},
         [](const OrderOperation& op) { EXPECT_EQ(op.account_references.at("ACC"), "alice|1"); }},
        {"nothing once the verdict is in",
         submit,
         {result("ACC", true), update(order_update(S::rejected), false)},
         {W::accepted, P::accepted, std::nullopt, {{"ACC", P::accepted}}}},
    });
}

TEST(ProgressRules, AmendmentChainWatchesItsChild) {
    OrderOperation chain = operation(OperationAction::amend);
    // Setting `amendment` adds a second order to watch, the child; its end is recorded in
    // child_terminal and leaves the verdict and account results untouched.
    chain.amendment = Amendment{};
    chain.amendment->child_id = "alice|child";
    chain.amendment->child_native_id = "N9";
    Order child = order_update(S::filled, "ACC", "alice|child");
    // Its client id matches nothing; the child's native id in original_order_id is what identifies
    // it.
    Order by_native = order_update(S::cancelled, "ACC", "x");
    by_native.original_order_id = "N9";
    Order working_child = order_update(S::working, "ACC", "alice|child");
    Order not_child = order_update(S::filled);
    // Returns a check for Case::also; `want` is copied into it since the check outlives this call.
    const auto terminal = [](bool want) {
        return [want](const OrderOperation& op) { EXPECT_EQ(op.amendment->child_terminal, want); };
    };
    run({
        {"a filled child is terminal once",
         chain,
         {update(child, true), update(child, false)},
         {W::pending, P::not_dispatched, std::nullopt, {}},
         terminal(true)},
        {"the child by its native id",
         chain,
         {update(by_native, true)},
         {W::pending, P::not_dispatched, std::nullopt, {}},
         terminal(true)},
        {"a working child is not terminal",
         chain,
         {update(working_child, false)},
         {W::pending, P::not_dispatched, std::nullopt, {}},
         terminal(false)},
        {"other orders are not watched",
         chain,
         {update(not_child, false)},
         {W::pending, P::not_dispatched, std::nullopt, {}},
         terminal(false)},
    });
}

TEST(ProgressRules, WorkerReceipts) {
    const OrderOperation submit = operation();
    // A worker can refuse an operation as long as the broker hop was not sent: accepted then
    // rejected ends rejected. Once that hop was sent, a late refusal no longer overrides the
    // acceptance. An unknown outcome is the exception, as a refusal replaces it even with the hop
    // sent. Apart from refusals, stages do not go backwards: received after accepted leaves
    // accepted, and a late pending leaves the unknown outcome. A receipt claiming a broker verdict
    // is dropped, even its worker stage.
    run({
        {"a rejection before dispatch overrides an acceptance",
         submit,
         {receipt(progress(W::accepted, P::pending)),
          receipt(progress(W::rejected, P::not_dispatched, order_error("refused")))},
         {W::rejected, P::not_dispatched, "OR0001.refused", {}}},
        {"once the broker hop was sent the same receipt adds only its milestones",
         submit,
         {receipt(progress(W::accepted, P::pending)), provider_hop_sent(),
          receipt(progress(W::rejected, P::not_dispatched, order_error("refused")))},
         {W::accepted, P::pending, std::nullopt, {}}},
        {"a rejection after an unknown outcome, broker hop sent",
         submit,
         {unknown_outcome(), provider_hop_sent(),
          receipt(progress(W::rejected, P::not_dispatched, order_error("refused")))},
         {W::rejected, P::not_dispatched, "OR0001.refused", {}}},
        {"a rejection after an unknown outcome",
         submit,
         {unknown_outcome(),
          receipt(progress(W::rejected, P::not_dispatched, order_error("refused")))},
         {W::rejected, P::not_dispatched, "OR0001.refused", {}}},
        {"a late pending keeps the unknown outcome and takes the reference",
         submit,
         {unknown_outcome(), receipt(progress(W::accepted, P::pending, std::nullopt, "ref1"))},
         {W::accepted, P::unknown, "OR0001.outcomeUnknown", {}},
         [](const OrderOperation& op) { EXPECT_EQ(op.progress.provider_reference, "ref1"); }},
        {"a receipt never brings a broker verdict",
         submit,
         {receipt(progress(W::accepted, P::accepted))},
         {W::pending, P::not_dispatched, std::nullopt, {}}},
        {"an accepted worker stays accepted",
         submit,
         {receipt(progress(W::accepted, P::pending)),
          receipt(progress(W::received, P::not_dispatched))},
         {W::accepted, P::pending, std::nullopt, {}}},
        {"unknown outcome keeps an accepted worker",
         submit,
         {receipt(progress(W::accepted, P::pending)), unknown_outcome()},
         {W::accepted, P::unknown, "OR0001.outcomeUnknown", {}},
         [](const OrderOperation& op) {
             EXPECT_EQ(op.progress.error->error_action, std::nullopt);
         }},
        {"unknown outcome does not touch a verdict",
         submit,
         {result("ACC", true), unknown_outcome()},
         {W::accepted, P::accepted, std::nullopt, {{"ACC", P::accepted}}}},
    });

    // merge() adds flags and clears none: m knows of the adapter alone, `into` of the provider
    // alone, and the result holds both.
    OperationMilestones m;
    m.adapter.received = true;
    OperationMilestones into;
    into.provider.sent = true;
    into.merge(m);
    EXPECT_EQ(into.adapter, (DeliveryMilestones{true, true}));  // received counts as sent
    // The implication runs one way: a sent hop is not assumed received.
    EXPECT_EQ(into.provider, (DeliveryMilestones{true, false}));
}

TEST(ProgressRules, ProviderReceived) {
    const OrderOperation submit = operation();
    AuthDisconnectRequest other = kRoute;
    other.connection_id = "c9";
    // Receipt at the broker shows that the worker took the operation, so the worker stage becomes
    // accepted in the same step. In the last case the working update has already given the account
    // a verdict while the overall stage stood at not_dispatched; the receipt supplies the missing
    // hop, and the stage goes to accepted without stopping at pending.
    run({
        {"the broker received it",
         submit,
         {received("ACC", true), received("ACC", false)},
         {W::accepted, P::pending, std::nullopt, {}},
         [](const OrderOperation& op) {
             EXPECT_EQ(op.progress.milestones.provider, (DeliveryMilestones{true, true}));
         }},
        {"another route",
         submit,
         {received("ACC", false, other)},
         {W::pending, P::not_dispatched, std::nullopt, {}}},
        {"another account",
         submit,
         {received("B", false)},
         {W::pending, P::not_dispatched, std::nullopt, {}}},
        {"then a settled verdict completes it",
         submit,
         {update(order_update(S::working)), received("ACC", true)},
         {W::accepted, P::accepted, std::nullopt, {{"ACC", P::accepted}}}},
    });
}

TEST(ProgressRules, AccountQueries) {
    OrderOperation amend = operation(OperationAction::amend);
    amend.account_results["ACC"] = ProviderStage::accepted;
    // An amend's verdict counts for the account when its reference agrees with the operation's:
    // alice|0 against none is unsettled, alice|0 against alice|0 is settled and confirmed.
    amend.account_references["ACC"] = "alice|0";
    EXPECT_FALSE(amend.account_result_settled("ACC"));
    amend.progress.provider_reference = "alice|0";
    EXPECT_TRUE(amend.account_result_settled("ACC"));
    EXPECT_TRUE(amend.account_result_confirmed("ACC"));
    EXPECT_FALSE(amend.account_result_settled("NONE"));

    OrderOperation single = operation();
    // A rejection written without its error is not confirmed; the broker's marked error, set
    // below, is what confirms it.
    single.account_results["ACC"] = ProviderStage::rejected;
    EXPECT_FALSE(single.account_result_confirmed("ACC"));
    single.progress.error = rejection_error();
    EXPECT_TRUE(single.account_result_confirmed("ACC"));

    Order match = order_update(S::working);
    EXPECT_TRUE(single.matches_order(match));
    // The ids still match, so it is the account alone that rules the order out.
    match.trader_account = "OTHER";
    EXPECT_FALSE(single.matches_order(match));
}

}  // namespace
}  // namespace ozmira_shared::domain::orders
