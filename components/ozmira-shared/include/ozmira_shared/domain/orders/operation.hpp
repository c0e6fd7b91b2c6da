// OrderOperation: the journal record of one order operation, and the rules that fold what is
// learned about it (worker receipts, "provider_received" and "provider_result" events, order
// updates, a passed deadline) into one verdict, per account and overall.
//
// The rules are built so late or repeated messages do not undo a verdict: a worker rejection is
// final; a broker verdict is never overwritten by a receipt, an order status or an unknown
// outcome, and is recomputed only when the broker's own result for an account replaces an earlier,
// unconfirmed one; an unknown outcome stays open to later evidence. They are plain functions on a
// record the caller owns and serialises; those that report a change return true exactly when they
// altered the record, so the caller persists it only then.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "ozmira_shared/codec/declare.hpp"
#include "ozmira_shared/domain/orders/amendment.hpp"
#include "ozmira_shared/domain/orders/operation_identity.hpp"
#include "ozmira_shared/domain/orders/operation_progress.hpp"
#include "ozmira_shared/domain/orders/operation_receipt.hpp"
#include "ozmira_shared/nats/nats_payload/order.hpp"

namespace ozmira_shared::domain::orders {

struct OrderOperation {
    OperationIdentity identity;
    OperationProgress progress;
    std::optional<Amendment> amendment;  // on the record of an amendment chain; left out otherwise
    // Per account, the broker verdict recorded ("accepted" or "rejected" only) and the reference
    // that tied it to this operation (the operation id, "snapshot:" and the operation id, or a
    // previous client order id). Written with the accounts in ascending order.
    std::map<std::string, ProviderStage> account_results;
    std::map<std::string, std::string> account_references;

    // The order belongs to the operation: on the target's connection, for one of its accounts,
    // and its client, broker or original order id is one of the operation's order ids.
    bool matches_order(const nats::nats_payload::Order& order) const;
    // The account's verdict is attributable to this operation.
    bool account_result_confirmed(std::string_view account) const;
    // The account's verdict counts for the overall verdict (for an amend only when its reference
    // is this operation's, its snapshot's or the provider reference).
    bool account_result_settled(std::string_view account) const;
    // Stores the first verdict of an account (later ones change nothing) and recomputes the
    // progress; the error replaces the progress error only when the operation is now rejected.
    bool record_account_stage(const std::string& account, ProviderStage stage,
                              std::optional<error::ApiError> error);
    // Recomputes worker, broker stage, milestones and error from the account verdicts.
    void refresh_progress();

    // A receipt of the worker. A rejection before dispatch is adopted even over an earlier
    // "accepted" or "unknown", as long as no account is confirmed and the broker hop was not sent.
    void apply_worker_receipt(const OperationProgress& incoming);
    bool apply_provider_received(const AuthDisconnectRequest& route, std::string_view operation_id,
                                 std::string_view account);
    bool apply_provider_result(const AuthDisconnectRequest& route,
                               const ProviderOperationResult& result);
    // An amendment chain's record watches only its child, marking it terminal; any other record
    // infers the account's verdict from the order's status or the broker's rejection mark.
    bool apply_order_update(const nats::nats_payload::Order& order);
    // Nothing more is to be learned for the account: its result counts (`account_result_settled`)
    // and either the broker hop was sent or the result is this operation's own. The order book
    // then shows no outcome-unknown marker for the account.
    bool account_settled(std::string_view account) const;
    // False only where apply_order_update is sure to leave this record as it is, so a caller
    // offering one order to many records copies just the few it could change.
    bool may_take_order_update(const nats::nats_payload::Order& order) const;

    friend bool operator==(const OrderOperation&, const OrderOperation&) = default;
};

// The reference of a verdict read from an order snapshot: "snapshot:" and the operation id.
std::string snapshot_reference(std::string_view operation_id);

}  // namespace ozmira_shared::domain::orders

template <>
struct ozmira_shared::codec::Describe<ozmira_shared::domain::orders::OrderOperation> {
    using T = ozmira_shared::domain::orders::OrderOperation;
    static constexpr auto decl =
        record<T>("OrderOperation")
            .members(field("identity", &T::identity), field("progress", &T::progress),
                     field("amendment", &T::amendment)
                         .omit_when_absent()
                         .doc(" Durable parent metadata in the existing journal; child writes "
                              "retain ordinary operations."),
                     field("account_results", &T::account_results),
                     field("account_references", &T::account_references).defaulted());
};

OZMIRA_CODEC_EXTERN(ozmira_shared::domain::orders::OrderOperation);
