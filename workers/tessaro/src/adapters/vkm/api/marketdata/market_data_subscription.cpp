/*
 * Serves price and depth subscription requests with one coroutine; a constant per kind supplies
 * the texts and the flag that differ. The request is decoded, packed into a command with a sender
 * and a one-shot reply channel, and queued on the session. The coroutine then suspends until the
 * verdict arrives and turns it into the answer. Past the reply-subject check, each path ends in
 * one call that answers the requester.
 */
#include "adapters/vkm/api/marketdata/market_data_subscription.hpp"

#include "ozmira_shared/async/async.hpp"
#include "ozmira_shared/codec/api.hpp"
#include "ozmira_shared/error/error_handler.hpp"
#include "ozmira_shared/nats/nats_payload/market_data_subscription.hpp"
#include "ozmira_shared/wire/ack.hpp"

namespace tessaro::adapters::vkm::api::marketdata::market_data_subscription {
namespace {
namespace asio = boost::asio;
namespace async = ozmira_shared::async;
namespace logging = ozmira_shared::utils::logging;
namespace payload = ozmira_shared::nats::nats_payload;
namespace md_session = services::marketdata::vkm_subscription_session;
namespace md_commands = services::marketdata::ws_subscriptions;
using MdSubscriptionAck = ozmira_shared::nats::NatsAck<ozmira_shared::nats::EmptyData>;
using ozmira_shared::error::ApiError;
using request_support::answer_vkm_request;
using request_support::log_vkm_request;

// What differs between the price and the depth branch.
struct MdSubscriptionBranch {
    std::string_view target;
    std::string_view no_reply;
    // Goes to the worker's log, while `invalid_message` below is the text the requester gets in
    // the MD1001 error.
    std::string_view invalid_log;
    std::string_view invalid_message;
    std::string_view invalid_unsent;
    std::string_view ack_unsent;
    // Selects the sender and the command type, and turns on the log line of the wanted set.
    bool dom = false;
};

// The six texts share one type and are filled by position, so two swapped lines would still
// compile. Keep the order of the struct in both constants.
constexpr MdSubscriptionBranch kPriceBranch{
    md_commands::kPriceTarget,
    "md_sub handler received message without reply subject",
    "received invalid market data subscription payload",
    "invalid market data subscription payload",
    "failed to send error response for invalid MD subscription payload",
    "failed to send reconciled MD subscription ack",
    false};
constexpr MdSubscriptionBranch kDomBranch{
    md_commands::kDomTarget,
    "md_dom_sub handler received message without reply subject",
    "received invalid DOM market data subscription payload",
    "invalid DOM market data subscription payload",
    "failed to send error response for invalid DOM MD subscription payload",
    "failed to send DOM MD subscription ack",
    true};

// Encodes the owner through the codec, so the log shows the spelling used in payloads. An owner
// that cannot be encoded, or does not encode to a string, gives an empty text.
std::string md_subscription_owner_text(payload::SubscriptionOwner owner) {
    auto value = ozmira_shared::codec::to_value(owner);
    return value && value->is_string() ? value->as_string() : std::string();
}

// `session` and `websocket` are references used by a coroutine that suspends, so the caller must
// keep both alive until it ends. The request and the message are taken by value and live in the
// coroutine itself.
asio::awaitable<request_support::BranchResult> serve_md_subscription(
    const MdSubscriptionBranch& branch, request_support::VkmRestRequestContext request,
    request_support::NatsMessage message, const md_session::VkmSubscriptionSessionHandle& session,
    state::ws_session_state::VkmWsSessionState& websocket) {
    // Checked before the payload is read, so even a valid wanted set changes nothing when there is
    // nobody to answer.
    if (message.reply.empty()) {
        log_vkm_request(logging::Level::Warn, branch.target, branch.no_reply);
        co_return Ok;
    }
    auto decoded =
        ozmira_shared::codec::read_text<payload::ReconcileMarketDataService>(message.payload);
    if (!decoded) {
        log_vkm_request(logging::Level::Warn, branch.target, branch.invalid_log,
                        {{"error", decoded.error().text()}});
        ApiError refusal = ozmira_shared::error::api_error_from_code("MD1001").with_message(
            branch.invalid_message);
        co_return answer_vkm_request(request, message.reply,
                                     MdSubscriptionAck::failure(std::move(refusal)), "MD1001",
                                     branch.invalid_unsent);
    }
    if (branch.dom) {
        // Has to run before `symbols` is moved into the request below. If the set cannot be
        // written as text, the line shows it empty and the request goes on.
        auto symbols = ozmira_shared::codec::write_text(decoded->symbols);
        log_vkm_request(logging::Level::Info, branch.target, "received DOM market data snapshot",
                        {{"service", md_subscription_owner_text(decoded->service)},
                         {"symbols", symbols ? *symbols : std::string()}});
    }

    // The `reply` end travels inside the command to the session, the `verdict` end stays here to
    // be awaited.
    auto [reply, verdict] = async::oneshot<Result<void>>();
    // The sender starts as null and is set in the branch below, where sender and command must be
    // of the same kind.
    md_session::VkmReconcileRequest reconcile{decoded->service, std::move(decoded->symbols),
                                              nullptr, std::move(reply)};
    md_session::VkmSubscriptionCommand command;
    if (branch.dom) {
        reconcile.sender = std::make_unique<md_commands::VkmDomSubscriptionSender>(websocket);
        command = md_session::ReconcileDom{std::move(reconcile)};
    } else {
        reconcile.sender = std::make_unique<md_commands::VkmPriceSubscriptionSender>(websocket);
        command = md_session::ReconcilePrice{std::move(reconcile)};
    }
    Result<void> outcome = Ok;
    // A command that was not queued will bring no verdict, so its error becomes the outcome at
    // once and the wait is skipped.
    if (auto queued = md_session::try_queue_vkm_reconcile_command(session, std::move(command));
        !queued) {
        outcome = std::move(queued);
    } else {
        // An empty `answered` means the channel yielded no verdict; the requester is then told
        // that the subscription service is unavailable. Otherwise the session's own success or
        // error is passed on.
        auto answered = co_await verdict.recv();
        outcome = answered ? std::move(*answered)
                           : Result<void>(Err(md_session::vkm_subscription_unavailable_error()));
    }
    auto ack = outcome ? MdSubscriptionAck::success(ozmira_shared::nats::EmptyData{})
                       : MdSubscriptionAck::failure(std::move(outcome).error());
    co_return answer_vkm_request(request, message.reply, std::move(ack), "MD1000",
                                 branch.ack_unsent);
}

}  // namespace

asio::awaitable<request_support::BranchResult> vkm_market_data_subscribe_handler(
    request_support::VkmRestRequestContext request, request_support::NatsMessage message,
    const md_session::VkmSubscriptionSessionHandle& session,
    state::ws_session_state::VkmWsSessionState& websocket) {
    // `kPriceBranch` has static storage, so the reference the inner coroutine holds stays valid
    // while it is suspended.
    co_return co_await serve_md_subscription(kPriceBranch, std::move(request), std::move(message),
                                             session, websocket);
}

asio::awaitable<request_support::BranchResult> vkm_market_data_dom_subscribe_handler(
    request_support::VkmRestRequestContext request, request_support::NatsMessage message,
    const md_session::VkmSubscriptionSessionHandle& session,
    state::ws_session_state::VkmWsSessionState& websocket) {
    co_return co_await serve_md_subscription(kDomBranch, std::move(request), std::move(message),
                                             session, websocket);
}

}  // namespace tessaro::adapters::vkm::api::marketdata::market_data_subscription
