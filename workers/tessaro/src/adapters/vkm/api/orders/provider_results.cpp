/*
 * Records back-end messages in the provider-result state and publishes the operation events that
 * become due from them. The sink does the recording on the caller's side without suspending and
 * rings a doorbell; a single detached coroutine waits on that doorbell, collects what is due,
 * publishes it and marks it as done. The two sides share the state, which is touched only inside
 * `with`, and the `retry_due` flag, by which the coroutine tells the sink that something is left
 * over. An event is marked only after its publication succeeded, so a failure leaves it to the
 * next run, and a retry delay bounds the wait for that run.
 */
#include "adapters/vkm/api/orders/provider_results.hpp"

#include <algorithm>
#include <string>
#include <utility>

#include "messaging/bounded_publish.hpp"
#include "ozmira_shared/async/async.hpp"
#include "ozmira_shared/domain/orders/operation_errors.hpp"
#include "ozmira_shared/error/error_handler.hpp"
#include "ozmira_shared/utils/logging.hpp"
#include "services/orders/operation_service.hpp"

namespace tessaro::adapters::vkm::api::orders::provider_results {
namespace {
namespace asio = boost::asio;
namespace async = ozmira_shared::async;
namespace domain_orders = ozmira_shared::domain::orders;
namespace logging = ozmira_shared::utils::logging;
namespace provider_result = state::provider_result;
using ozmira_shared::nats::nats_client::NatsClient;

// How long the server has to answer for a published event.
constexpr std::chrono::milliseconds kProviderFlushLimit{2'000};

// The level is tested first so that the error's text is not built for a line nobody will see.
void warn_unpublished_result(const ozmira_shared::error::ApiError& error) {
    if (!logging::log_enabled(logging::Level::Warn, kProviderResultsTarget)) return;
    const logging::LogField fields[] = {{"error", ozmira_shared::error::to_display_string(error)}};
    logging::log_event(logging::Level::Warn, kProviderResultsTarget,
                       "failed to publish VKM action result", fields);
}

// Waits, where the operation's receipt is not out yet, until it is: the desktop program's journal
// takes an operation's receipt first.
asio::awaitable<void> after_operation_receipt(const VkmProviderResultPublisherContext& context,
                                              const OperationIdentity& identity) {
    // Ends at once when no hold registry is configured or the operation is not held, so the common
    // case does not wait.
    if (context.receipts == nullptr || !context.receipts->holds_operation(identity.operation_id))
        co_return;
    co_await context.receipts->until_operation_released(identity.operation_id);
}

// Publishes what is due, one event at a time; false when something could not be published (it
// stays due). Stops at the first failure: the rest would most likely fail the same way.
asio::awaitable<bool> publish_due_provider_events(
    const VkmProviderResultPublisherContext& context) {
    // Takes a copy of what is due under the state's lock and lets go of it before the first
    // `co_await`. Holding the lock while publishing would block the sink, which records messages
    // through the same `with`.
    auto due = context.results->with([](provider_result::VkmProviderResult& state) {
        return provider_result::collect_vkm_provider_publications(state);
    });

    for (const OperationIdentity& identity : due.received) {
        co_await after_operation_receipt(context, identity);
        for (const std::string& account : identity.accounts) {
            const OrderOperationEvent event{
                domain_orders::ProviderReceived{identity.operation_id, account}};
            auto published = co_await context.publish(identity, event);
            // Leaves before the mark below, which covers the operation as a whole. With accounts A
            // and B, where A went out and B failed, the next run publishes both again, so A's
            // event can be sent twice.
            if (!published) co_return false;  // taken again next time, unlogged
        }
        // Reached only when the event went out for every account of the identity.
        context.results->with([&identity](provider_result::VkmProviderResult& state) {
            provider_result::mark_vkm_provider_received_published(state, identity.operation_id);
        });
    }

    for (const auto& due_result : due.results) {
        const OperationIdentity& identity = due_result.first;
        const domain_orders::ProviderOperationResult& result = due_result.second;
        // A result is published only under the identity it belongs to: the same operation id and
        // one of its accounts. For an identity with accounts A and B, a result for C is logged and
        // passed over; this does not count as a failed publication, so the remaining results still
        // go out.
        const bool belongs = result.operation_id == identity.operation_id &&
                             std::find(identity.accounts.begin(), identity.accounts.end(),
                                       result.account) != identity.accounts.end();
        if (!belongs) {
            warn_unpublished_result(domain_orders::order_error("operationInvalid"));
            continue;
        }
        co_await after_operation_receipt(context, identity);
        const OrderOperationEvent event{result};
        auto published = co_await context.publish(identity, event);
        if (!published) {
            warn_unpublished_result(published.error());
            co_return false;
        }
        // Done per result and not once at the end, so a failure further on leaves the results
        // already sent marked as published.
        context.results->with([&result](provider_result::VkmProviderResult& state) {
            provider_result::drop_published_vkm_provider_result(state, result);
        });
    }
    co_return true;
}

// The shared pointers are held by value because the coroutine is detached: its frame keeps the
// context alive, to which the awaited calls hold only references.
asio::awaitable<void> run_vkm_provider_result_publisher(
    std::shared_ptr<const VkmProviderResultPublisherContext> context,
    async::Receiver<std::monostate> doorbell, std::shared_ptr<std::atomic<bool>> retry_due) {
    std::optional<std::chrono::milliseconds> retry;
    for (;;) {
        // With nothing left over there is no timer, and the coroutine sleeps until a ring or until
        // the senders are gone.
        if (!retry) {
            auto rung = co_await doorbell.recv();
            if (!rung) co_return;
        } else {
            auto woken = co_await async::select(doorbell.recv(), async::sleep_for(*retry));
            // Index 0 is the doorbell, and an empty value there means it has closed. A ring and an
            // elapsed delay both fall through to another run.
            if (woken.index() == 0 && !std::get<0>(woken)) co_return;
        }
        const bool all_out = co_await publish_due_provider_events(*context);
        // Tells the sink whether any message should ring. While it is true even a price message
        // wakes the coroutine, so a retry need not wait for the delay to run out.
        retry_due->store(!all_out);
        if (all_out) {
            retry.reset();
        } else {
            // With the default limits the delays after successive failures are 1, 2, 4, 8, 16 and
            // then 30 s, as 32 is cut to the upper limit. A failed run started by a ring doubles
            // the delay too; one full success clears it.
            retry = retry ? std::min(*retry * 2, context->last_retry) : context->first_retry;
        }
    }
}

ozmira_shared::error::ApiError publisher_ended_error() {
    return domain_orders::order_error("operationUnavailable")
        .with_field("detail", "the result publisher has ended");
}

}  // namespace

// The client lives in the closure and not in the coroutine's frame, so the function object must
// outlive each awaitable it returns. The publisher meets this by keeping it in the shared context.
PublishOperationEvent nats_operation_event_publisher(NatsClient client) {
    return [client = std::move(client)](
               const OperationIdentity& identity,
               const OrderOperationEvent& event) -> asio::awaitable<Result<void>> {
        auto published =
            ::tessaro::services::orders::operation_service::publish_order_operation_event(
                client, identity, event);
        if (!published) co_return Err(std::move(published).error());
        // A publish that returned without error is not enough: without the confirmation in time
        // the caller gets an error, keeps the event as due and sends it again, even if the server
        // did receive it.
        const bool flushed =
            co_await ::tessaro::infra::messaging::flush_within(client, kProviderFlushLimit);
        if (!flushed)
            co_return Err(domain_orders::order_error("operationUnavailable")
                              .with_field("detail", "the server did not confirm the event"));
        co_return Ok;
    };
}

namespace {

// The kinds of message that may answer an operation: the only ones the state records anything of.
bool is_answer_type(std::string_view type) {
    static constexpr std::string_view kAnswerTypes[] = {"error",
                                                        "pbOrderInfo",
                                                        "pbStrategyOrderInfo",
                                                        "OrderRejectionDto",
                                                        "pbCentralSTMessage",
                                                        "pbRspAddCentralSTOrder"};
    return std::find(std::begin(kAnswerTypes), std::end(kAnswerTypes), type) !=
           std::end(kAnswerTypes);
}

// A message that is no object, or whose `type` is missing or not a text, answers nothing; it is
// still recorded by the sink, but by itself does not ring.
bool may_answer_an_operation(const ozmira_shared::codec::Value& message) {
    const auto* type = message.is_object() ? message.find("type") : nullptr;
    if (type == nullptr || !type->is_string()) return false;
    return is_answer_type(type->as_string());
}

// Two of the six answer kinds carry codes to look up; an "error" message, for example, is recorded
// without fetching the table.
bool reads_order_codes(const ozmira_shared::codec::Value& message) {
    const auto* type = message.is_object() ? message.find("type") : nullptr;
    return type != nullptr && type->is_string() &&
           (type->as_string() == "pbOrderInfo" || type->as_string() == "pbStrategyOrderInfo");
}

}  // namespace

Result<void> VkmProviderResultSink::operator()(const ozmira_shared::codec::Value& message) const {
    const auto session = context_->session->read();  // released before the state's lock
    // Stays empty while the session is not authenticated, so the state is told that there is no
    // current generation instead of being given an old one.
    std::optional<std::uint64_t> generation;
    if (session.authenticated) generation = session.generation;
    // Only order updates are read with the code table; the rest are recorded without one.
    static const std::optional<ozmira_shared::nats::nats_payload::EnumMappings> kNoMappings;
    state::metadata::enum_mappings_state::SharedEnumMappings mappings;
    // Fetched before entering `with`, so the mapping source is not called while the state's lock
    // is held. A null result leads to the empty table below.
    if (context_->mappings && reads_order_codes(message)) mappings = context_->mappings();
    context_->results->with([&](provider_result::VkmProviderResult& state) {
        provider_result::record_vkm_provider_result(state, generation, message,
                                                    mappings ? *mappings : kNoMappings);
    });
    // Comes after the recording, so a publisher woken by the ring finds the message already in the
    // state.
    if (!may_answer_an_operation(message) && !retry_due_->load()) return Ok;
    auto rung = doorbell_.try_send(std::monostate{});
    // A full doorbell is no error: a ring is already waiting, and the run it starts collects
    // everything recorded up to then. Only a closed one means that nobody will publish.
    if (!rung && rung.error().is_closed()) return Err(publisher_ended_error());
    return Ok;
}

Result<void> VkmProviderResultSink::operator()(dtos::decoding::vkm_frame::VkmFrame& frame) const {
    const auto* envelope = frame.envelope();
    // Without an envelope the kind cannot be told, so the frame takes the full path through its
    // value tree, as an answer does. An envelope that merely lacks a type is treated as no answer.
    if (envelope == nullptr || (envelope->type && is_answer_type(*envelope->type)))
        return (*this)(frame.message());
    const auto session = context_->session->read();  // released before the state's lock
    // Nothing is rolled without authentication, since there is no current generation to move the
    // state to.
    if (session.authenticated) {
        context_->results->with([&](provider_result::VkmProviderResult& state) {
            (void)provider_result::roll_vkm_provider_state(state, session.generation);
        });
    }
    if (!retry_due_->load()) return Ok;
    auto rung = doorbell_.try_send(std::monostate{});
    if (!rung && rung.error().is_closed()) return Err(publisher_ended_error());
    return Ok;
}

VkmProviderResultSink start_vkm_provider_result_publisher(
    const asio::any_io_executor& executor, VkmProviderResultPublisherContext context) {
    auto shared = std::make_shared<const VkmProviderResultPublisherContext>(std::move(context));
    // One slot is enough because a ring carries no data: several messages arriving during a run
    // merge into one further run.
    auto [sender, receiver] = async::bounded<std::monostate>(1);
    auto retry_due = std::make_shared<std::atomic<bool>>(false);
    // The coroutine gets copies of the context and the flag, while the sink receives the only
    // sender. Nothing else holds a sender, so dropping the sink and its copies is what ends the
    // detached task.
    async::spawn(executor,
                 run_vkm_provider_result_publisher(shared, std::move(receiver), retry_due))
        .detach();
    return VkmProviderResultSink(std::move(shared), std::move(sender), std::move(retry_due));
}

}  // namespace tessaro::adapters::vkm::api::orders::provider_results
