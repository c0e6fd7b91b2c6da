/*
 * Answers amendment checks from the registry as the front last confirmed it, and tests closing
 * replacements against freshly read positions. A check goes from cheap refusals on the message
 * itself, through a refresh of the order session, to a reservation and a snapshot, which becomes
 * one acknowledgement. Both entry points work on the caller's order session and session context,
 * and the events a front read defers are replayed before any later decision relies on the
 * registry. The order of steps matters: ids are resolved only after the refresh, and a reservation
 * is taken only after they resolve.
 */
#include "adapters/ctp/services/orders/amendment.hpp"

#include <string>
#include <utility>
#include <vector>

#include "adapters/ctp/domain/accounts/positions.hpp"
#include "adapters/ctp/domain/orders/identifiers.hpp"
#include "adapters/ctp/domain/orders/registry.hpp"
#include "adapters/ctp/domain/payloads/payload_records.hpp"
#include "adapters/ctp/errors.hpp"
#include "adapters/ctp/native/callback_state.hpp"
#include "adapters/ctp/native/read_query.hpp"
#include "adapters/ctp/services/marketdata/publication.hpp"
#include "adapters/ctp/services/orders/order_checks.hpp"
#include "adapters/ctp/services/orders/resolution.hpp"
#include "adapters/ctp/services/orders/session.hpp"
#include "api/orders/amendment_check_reader.hpp"
#include "ozmira_shared/codec/codec.hpp"
#include "ozmira_shared/domain/orders/amendment_check.hpp"
#include "ozmira_shared/nats/nats_payload/instrument.hpp"
#include "ozmira_shared/nats/reply.hpp"
#include "ozmira_shared/wire/ack.hpp"

namespace tessaro::adapters::ctp::services::orders {
namespace asio = boost::asio;
namespace nats = ozmira_shared::nats;
using nats::nats_client::NatsClient;
using nats::nats_client::NatsMessage;
using ozmira_shared::domain::orders::AmendmentCheck;
using ozmira_shared::domain::orders::AmendmentSnapshot;
using AmendmentAck = nats::NatsAck<AmendmentSnapshot>;

// Reads only, so it can run more than once for one candidate: early, before the front is asked,
// and again just before the reservation is stored. With 1,023 reservations held one more is
// admitted; with 1,024 the next is refused, whatever its id.
Result<void> check_ctp_candidate_order(const CtpOrderSession& order_session,
                                       const payload::NewOutrightOrder& candidate) {
    if (order_session.reservations.size() >= kMaxCtpReservations ||
        order_session.reservations.contains(candidate.client_order_id) ||
        domain::orders::resolve_ctp_order_key(order_session.registry, candidate.client_order_id))
        return Err(ctp_error("invalidOrder"));
    return Ok;
}

namespace {

// The check's one reply, under its stage.
asio::awaitable<Result<void>> reply_ctp_amendment_check(const NatsClient& client,
                                                        const std::string& reply_to,
                                                        AmendmentAck ack,
                                                        std::optional<deadline::CtpLogSpan> span) {
    // The lambda captures nothing and takes its arguments by value, so the coroutine's frame owns
    // the client handle, the subject and the acknowledgement. Turning these into references or
    // captures would tie the send to objects that may end before it does.
    const auto send = [](NatsClient c, std::string to,
                         AmendmentAck a) -> asio::awaitable<Result<void>> {
        co_return nats::reply::publish_request_payload(c, to, a, "CT0001");
    };
    auto sending = send(client, reply_to, std::move(ack));
    auto sent = co_await deadline::run_ctp_stage(deadline::stages::kAmendmentCheck,
                                                 std::move(sending), std::move(span));
    // Two results are nested here. The outer one is the stage's own failure, such as its time
    // limit, and the inner one is what the publish reported; either reaches the caller as this
    // function's error.
    if (!sent) co_return Err(std::move(sent).error());
    co_return std::move(*sent);
}

// The replacement's reservation: its identity on a newly taken order reference (which stays
// taken whatever follows), the id the desktop program is given, and its payload hash, stored
// under its client order id in the order session; the id.
Result<std::string> reserve_ctp_replacement(CtpOrderSession& order_session,
                                            const payload::NewOutrightOrder& candidate) {
    domain::orders::CtpOrderRegistry& registry = order_session.registry;
    // Admission is repeated although the check has already passed it, because the coroutine was
    // suspended in between and the refresh may have put an order with this client order id into
    // the registry.
    if (auto admitted = check_ctp_candidate_order(order_session, candidate); !admitted)
        return Err(std::move(admitted).error());
    // This moves the registry's last order reference at once. If the id or the hash below fails,
    // no reservation is stored but the number stays used, and the next identity takes the one
    // after it.
    auto reserved = new_ctp_order_identity(order_session, candidate.exchange_name);
    if (!reserved) return Err(std::move(reserved).error());
    // The id is formatted while the identity is still whole, since the emplace below moves it
    // away.
    auto id = domain::orders::format_ctp_order_id(*reserved, registry.connection_id,
                                                  registry.trader_account);
    if (!id) return Err(std::move(id).error());
    auto hash = domain::orders::hash_new_outright_order(candidate);
    if (!hash) return Err(std::move(hash).error());
    // The admission above found no entry under this key and nothing suspends in between, so the
    // emplace does insert. The stored hash is what `prepare_ctp_order` later compares before it
    // hands out the reserved identity.
    order_session.reservations.emplace(
        candidate.client_order_id,
        domain::orders::CtpSubmittedOrder{std::move(*reserved), std::move(*hash)});
    return std::move(*id);
}

// The registry afresh from the front: the orders and trades read, what the reads set aside
// replayed (the market side's events through it, the order lane into the registry), then the
// pending updates published.
asio::awaitable<Result<void>> refresh_ctp_orders(CtpOrderSession& order_session,
                                                 lifecycle::CtpSessionContext& context,
                                                 const NatsClient& client,
                                                 const WorkerIdentity& identity,
                                                 native::CtpNativeSession& session) {
    // One set of lanes serves both the read and the replay, so what the read defers goes to the
    // same `deferred_events` that the replay is given.
    native::CtpEventLanes lanes = marketdata::new_ctp_publishing_lanes(
        context.market, context.deferred_events, client, identity);
    auto reconciled = co_await reconcile_ctp_orders(order_session, session, lanes,
                                                    context.market.catalogue, client, identity);
    if (!reconciled) co_return reconciled;
    // The replay follows the reads so that events which arrived during them are applied on top of
    // the rows, not before them. A failure in any of the three steps ends the refresh, but what
    // earlier steps applied to the registry stays.
    auto replayed =
        co_await poll_ctp_order_event(order_session, lanes, context.market, context.deferred_events,
                                      *session.callback_state, client, identity);
    if (!replayed) co_return replayed;
    co_return co_await publish_ctp_order(order_session, client, identity, *session.callback_state);
}

// Steps 2 to 10 of the check: the snapshot to answer, or the refusal.
asio::awaitable<Result<AmendmentSnapshot>> run_ctp_amendment_check(
    const NatsMessage& message, CtpOrderSession& order_session,
    lifecycle::CtpSessionContext& context, const NatsClient& client, const WorkerIdentity& identity,
    native::CtpNativeSession& session) {
    domain::orders::CtpOrderRegistry& registry = order_session.registry;
    // The size is tested before decoding, so an oversized body costs no parsing. A body of exactly
    // 65,536 bytes is still read.
    if (message.payload.size() > kMaxCtpAmendmentCheckBytes)
        co_return Err(ctp_error("staleSession"));
    auto request = ::tessaro::api::orders::amendment_check_reader::decode_amendment_check_request(
        message.payload);
    // The worker's identity comes from the registry's own target, the same one the snapshot
    // returns, so an answer names the generation that the request was matched against.
    const WorkerRuntimeIdentity worker{registry.target.adapter_type, registry.target.connection_id,
                                       registry.target.worker_generation};
    // An unreadable request and one meant for another worker get the same refusal. The decode
    // result must be tested first, because the target is read through it.
    if (!request || !ctp_request_targets_worker(worker, request->target))
        co_return Err(ctp_error("staleSession"));
    const AmendmentCheck& check = request->payload;
    if (check.account != registry.trader_account) co_return Err(ctp_error("accountAuthority"));
    if (check.candidate) {
        // An early look that spares the front a round of reads for a candidate that cannot be
        // reserved. It applies to a candidate without `reserve` as well.
        if (auto admitted = check_ctp_candidate_order(order_session, *check.candidate); !admitted)
            co_return Err(std::move(admitted).error());
    }
    // The refresh, the lane check and the last publish dereference the callback state without
    // testing it, so this must stay ahead of them.
    if (!session.callback_state) co_return Err(ctp_error("nativeFailure"));
    if (auto refreshed =
            co_await refresh_ctp_orders(order_session, context, client, identity, session);
        !refreshed)
        co_return Err(std::move(refreshed).error());
    if (check.candidate) {
        // Prepared exactly as the new order it will be; only a refusal counts.
        if (!context.account_state) co_return Err(ctp_error("accountAuthority"));
        native::CtpEventLanes lanes = marketdata::new_ctp_publishing_lanes(
            context.market, context.deferred_events, client, identity);
        auto prepared = co_await check_ctp_new_order(
            order_session, *check.candidate, context.account_state->trading_day, session, lanes,
            context.market, context.deferred_events, client, identity);
        if (!prepared) co_return Err(std::move(prepared).error());
    }
    // Resolved after the refresh, so the snapshot shows orders as the front has just reported
    // them. It also precedes the reservation: a refusal for an unknown or unsettled order
    // therefore uses up no order reference.
    auto orders = resolve_ctp_orders(check.native_ids, registry);
    if (!orders) co_return Err(std::move(orders).error());
    std::optional<std::string> reservation;
    if (check.reserve) {
        // This combination is refused only here, after the refresh, so even a request that asks
        // for a reservation without a candidate has brought the registry up to date.
        if (!check.candidate) co_return Err(ctp_error("invalidOrder"));
        auto reserved = reserve_ctp_replacement(order_session, *check.candidate);
        if (!reserved) co_return Err(std::move(reserved).error());
        reservation = std::move(*reserved);
    }
    // Faults of the order lane turn the answer into a refusal even though the orders have been
    // resolved, so a snapshot is not given out over a lane known to have failed.
    if (auto faults = native::check_ctp_order_lane(*session.callback_state); !faults)
        co_return Err(std::move(faults).error());
    // The refresh has already published once, but the candidate's check suspends afterwards and is
    // given the deferred events too, so updates may have queued up since. A failed publish here
    // also replaces the snapshot with a refusal.
    if (auto published =
            co_await publish_ctp_order(order_session, client, identity, *session.callback_state);
        !published)
        co_return Err(std::move(published).error());
    co_return AmendmentSnapshot{registry.target, std::move(*orders), check.native_ids,
                                std::move(reservation)};
}

}  // namespace

// The message is taken by value and lives in this coroutine's frame, so the references passed to
// the inner check stay valid across its suspensions, and the reply subject is still there at the
// end.
asio::awaitable<Result<void>> check_ctp_amendment(
    NatsMessage message, CtpOrderSession& order_session, lifecycle::CtpSessionContext& context,
    const NatsClient& client, const WorkerIdentity& identity, native::CtpNativeSession& session,
    std::optional<deadline::CtpLogSpan> span) {
    // Without a reply subject the whole check is skipped, including the refresh and the
    // reservation, because nobody could learn the reserved id.
    if (message.reply.empty()) co_return Ok;
    auto snapshot = co_await run_ctp_amendment_check(message, order_session, context, client,
                                                     identity, session);
    // A refusal becomes data in the acknowledgement instead of this function's error. For example,
    // a check refused with CT0001.invalidOrder gives a failure acknowledgement, and the result is
    // still Ok if that reply was sent.
    AmendmentAck ack = snapshot ? AmendmentAck::success(std::move(*snapshot))
                                : AmendmentAck::failure(std::move(snapshot).error());
    co_return co_await reply_ctp_amendment_check(client, message.reply, std::move(ack),
                                                 std::move(span));
}

// The raw position rows are used twice: decoded and aggregated to prove that the whole set is
// acceptable, then handed as read to the closing check.
asio::awaitable<Result<void>> check_ctp_replacement_position(
    const payload::NewOutrightOrder& replacement, CtpOrderSession& order_session,
    lifecycle::CtpSessionContext& context, const lifecycle::CtpAccountState& account_state,
    const NatsClient& client, const WorkerIdentity& identity, native::CtpNativeSession& session) {
    const domain::orders::CtpOrderRegistry& registry = order_session.registry;
    if (!session.callback_state) co_return Err(ctp_error("nativeFailure"));
    native::CtpEventLanes lanes = marketdata::new_ctp_publishing_lanes(
        context.market, context.deferred_events, client, identity);
    auto payloads = co_await native::run_ctp_read_query(
        session, lanes, state::queries::CtpReadQueryKind::InvestorPosition, account_state.broker_id,
        account_state.investor_id);
    if (!payloads) co_return Err(std::move(payloads).error());
    auto records =
        domain::payloads::decode_ctp_fixed_records<domain::payloads::CtpPositionPayload>(*payloads);
    if (!records) co_return Err(std::move(records).error());
    // The aggregated positions are dropped and only their acceptance counts. One unacceptable row
    // therefore refuses the replacement, even if it concerns another contract than the one being
    // closed.
    if (auto aggregated = domain::accounts::aggregate_ctp_positions(
            *records, account_state.broker_id, account_state.investor_id, registry.trader_account,
            registry.trading_day, context.market.catalogue);
        !aggregated)
        co_return Err(std::move(aggregated).error());
    // Replayed before the closing check, so that events deferred by the position read reach the
    // registry before this function answers.
    if (auto replayed = co_await poll_ctp_order_event(order_session, lanes, context.market,
                                                      context.deferred_events,
                                                      *session.callback_state, client, identity);
        !replayed)
        co_return replayed;
    // The catalogue is keyed by the joined contract identifier, while the position rows carry the
    // native instrument id. This lookup translates from one to the other for the closing check.
    const auto contract = context.market.catalogue.contracts.find(payload::contract_identifier(
        replacement.exchange_name, replacement.contract_name, replacement.contract_date));
    if (contract == context.market.catalogue.contracts.end())
        co_return Err(ctp_error("invalidOrder"));
    co_return domain::orders::check_ctp_close_position(replacement, contract->second.instrument_id,
                                                       *payloads);
}

}  // namespace tessaro::adapters::ctp::services::orders

// Placed at global scope, so the type is spelled in full here instead of through the
// `AmendmentAck` alias, which is visible only inside the namespace.
OZMIRA_CODEC_INSTANTIATE(
    ozmira_shared::nats::NatsAck<ozmira_shared::domain::orders::AmendmentSnapshot>);
