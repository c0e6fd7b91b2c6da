/*
 * Answers the market requests of a CTP session: it lists products and contracts from the front's
 * instrument list, and keeps the native subscriptions equal to what the price and depth engines
 * want together. A message is checked and decoded in handle_ctp_market_request, then a serve
 * function loads the catalogue where needed, does the native work and sends the answer. A wanted
 * set runs through the engine's replace and begin, a target set, a key by key reconcile, and
 * complete. While a coroutine waits for the front, events meant for others go to
 * route_ctp_native_event, so they are not held up by the wait. CtpMarketState, the session and the
 * outlet are passed by reference through these coroutines and must outlive them.
 */
#include "adapters/ctp/services/marketdata/session.hpp"

#include <algorithm>
#include <boost/asio/this_coro.hpp>
#include <chrono>
#include <iterator>
#include <string_view>
#include <utility>
#include <vector>

#include "adapters/ctp/deadline.hpp"
#include "adapters/ctp/domain/payloads/payload_records.hpp"
#include "adapters/ctp/errors.hpp"
#include "adapters/ctp/native/native_command.hpp"
#include "adapters/ctp/native/native_owner.hpp"
#include "adapters/ctp/services/marketdata/publication.hpp"
#include "ozmira_shared/async/clock.hpp"
#include "ozmira_shared/codec/codec.hpp"
#include "ozmira_shared/error/error_handler.hpp"
#include "ozmira_shared/nats/nats_payload/instrument.hpp"
#include "ozmira_shared/nats/nats_payload/metadata_request.hpp"
#include "ozmira_shared/nats/reply.hpp"
#include "ozmira_shared/utils/logging.hpp"

namespace tessaro::adapters::ctp::services::marketdata {
namespace asio = boost::asio;
namespace logging = ozmira_shared::utils::logging;
namespace catalogue = domain::marketdata;
namespace nats = ozmira_shared::nats;
namespace payload = ozmira_shared::nats::nats_payload;
using nats::nats_client::NatsClient;
using nats::nats_client::NatsMessage;

namespace {

constexpr std::string_view kMarketSessionTarget =
    "tessaro::adapters::ctp::services::marketdata::session";
// Own answers between two progress events.
constexpr std::uint64_t kProgressEvery = 128;

// The cast truncates toward zero: 1,999 microseconds give "1", and anything under a millisecond
// gives "0".
std::string elapsed_ms_text(ozmira_shared::async::Clock::duration elapsed) {
    return std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
}

// Logs without a span, since the catalogue query is handed none; the subscription path logs with
// the span of its outlet instead.
void log_query_event(std::string_view message, std::vector<logging::LogField> fields) {
    deadline::log_ctp_event(std::nullopt, logging::Level::Debug, kMarketSessionTarget, message,
                            std::move(fields));
}

// `received` counts answers, not catalogue entries: an answer without a record and a record the
// decoder passes over are both in it, so it can exceed the size of the installed catalogue.
void emit_ctp_instrument_query_done(std::int32_t request, std::uint64_t received,
                                    ozmira_shared::async::Clock::duration elapsed) {
    log_query_event("native instrument catalogue completed",
                    {{"request", std::to_string(request)},
                     {"received", std::to_string(received)},
                     {"elapsed_ms", elapsed_ms_text(elapsed)}});
}

// One WARN for each contract key the catalogue left out because several instruments claimed it,
// naming the first few of them.
void warn_ambiguous_contracts(const catalogue::CtpAmbiguousContracts& ambiguous) {
    // Caps the names, not the count. With ten instruments on one key, the first eight are joined
    // by commas, the ninth finds `count` at 8 and ends the loop, and instrument_count still
    // reports 10.
    constexpr std::size_t kNamed = 8;
    for (const auto& [key, instruments] : ambiguous) {
        std::string named;
        std::size_t count = 0;
        for (const std::string& instrument : instruments) {
            if (count++ == kNamed) break;
            if (!named.empty()) named += ",";
            named += instrument;
        }
        deadline::log_ctp_event(
            std::nullopt, logging::Level::Warn, kMarketSessionTarget,
            "CTP instrument catalogue leaves out a contract key that several instruments share",
            {{"contract_key", key},
             {"instrument_count", std::to_string(instruments.size())},
             {"instruments", std::move(named)}});
    }
}

// A subscribed key must mean the same instrument before and after the refresh: the price and
// depth subscriptions of the desktop name contract keys, the front names instruments.
Result<void> check_subscriptions_kept(const CtpMarketState& market,
                                      const catalogue::CtpInstrumentCatalogue& fresh) {
    // Reads the catalogue still installed, so it has to run before the new one is moved in. A key
    // that maps to instrument X in both passes, as does a key missing from both; a key that
    // vanished, appeared or now maps to another instrument fails the refresh.
    for (const std::string& key : market.native_subscriptions) {
        const auto installed = market.catalogue.contracts.find(key);
        const auto renewed = fresh.contracts.find(key);
        const bool in_installed = installed != market.catalogue.contracts.end();
        const bool in_renewed = renewed != fresh.contracts.end();
        // The order of the tests protects the iterators: the instrument ids are compared only when
        // both lookups found an entry, so an end iterator is not dereferenced.
        if (in_installed == in_renewed &&
            (!in_installed || installed->second.instrument_id == renewed->second.instrument_id))
            continue;
        deadline::log_ctp_event(std::nullopt, logging::Level::Warn, kMarketSessionTarget,
                                "CTP instrument catalogue refresh conflicts with a subscription",
                                {{"contract_key", key}});
        // Stops at the first conflict, so one WARN is written even if several subscribed keys
        // disagree.
        return Err(ctp_error("queryFailed"));
    }
    return Ok;
}

}  // namespace

asio::awaitable<Result<void>> query_native_instrument_catalogue(
    CtpMarketState& market, native::CtpNativeSession& session,
    native::CtpForeignEventRoute foreign) {
    auto& clock = ozmira_shared::async::clock_of(co_await asio::this_coro::executor);
    const auto started = clock.now();
    // The new catalogue grows in this local while `market` keeps the installed one. Events routed
    // during the query therefore still see the old catalogue, and an early return simply discards
    // the partial one.
    catalogue::CtpInstrumentCatalogue building;
    catalogue::CtpAmbiguousContracts ambiguous;
    std::uint64_t received = 0;
    std::int32_t request = 0;

    // The callbacks below capture locals of this coroutine by reference. That holds because the
    // query is awaited here, so the frame with `building`, `ambiguous` and the counters is alive
    // as long as the query runs.
    native::CtpReadQueryRoutes routes;
    routes.foreign = std::move(foreign);
    routes.dispatched = [](std::int32_t id, std::int32_t code) {
        log_query_event("native instrument query dispatched",
                        {{"request", std::to_string(id)}, {"code", std::to_string(code)}});
    };
    // Each record is decoded and added as it comes: a full list stays one catalogue in memory,
    // not a catalogue and every payload besides.
    routes.answers = [&](std::int32_t id, std::vector<std::uint8_t>* record) -> Result<void> {
        // Kept for the final log event, which is written outside this callback. It stays 0 if no
        // answer came.
        request = id;
        // The increment comes first, so progress is logged at answers 128, 256, 384 and so on, and
        // a list of 100 logs none. It also stands before the null test, so answers without a
        // record count as well.
        if (++received % kProgressEvery == 0)
            log_query_event("native instrument query progress",
                            {{"request", std::to_string(id)},
                             {"received", std::to_string(received)},
                             {"elapsed_ms", elapsed_ms_text(clock.now() - started)}});
        // An answer may carry no record; it is counted above and adds nothing, which lets an empty
        // list finish as an empty catalogue.
        if (record == nullptr) return Ok;
        auto decoded = catalogue::decode_ctp_instrument_record(*record);
        // The decoder has three outcomes: an error, which is returned to the query; an empty
        // optional, a record that is passed over without failing; and an entry, which is added to
        // `building`.
        if (!decoded) return Err(std::move(decoded).error());
        if (!*decoded) return Ok;
        return catalogue::add_ctp_catalogue_entry(building, ambiguous, std::move(**decoded));
    };
    auto finished = co_await native::run_ctp_read_query(
        session, routes, state::queries::CtpReadQueryKind::Instruments, {}, {});
    if (!finished) co_return Err(std::move(finished).error());

    // Warned before the subscription check, so the left-out keys are in the log even when the
    // refresh is then rejected. Such a key may be the very reason a subscribed key is missing from
    // the new catalogue.
    warn_ambiguous_contracts(ambiguous);
    // Nothing in `market` has changed up to here, so a conflict leaves the old catalogue in force.
    // No co_await follows before the install, so this coroutine does not suspend between checking
    // the subscriptions and replacing the catalogue.
    if (auto kept = check_subscriptions_kept(market, building); !kept) co_return kept;
    // Both prunes read `building` and so must come before the move below, which empties it. The
    // same function serves the tick times and the day limits.
    catalogue::prune_ctp_tick_times(market.tick_times, building);
    catalogue::prune_ctp_tick_times(market.day_limits, building);
    market.catalogue = std::move(building);
    market.catalogue_loaded = true;
    emit_ctp_instrument_query_done(request, received, clock.now() - started);
    co_return Ok;
}

namespace {

// A subscribe or unsubscribe answer (kinds 11 and 12): 332 bytes.
struct CtpSubscriptionPayload : domain::payloads::CtpFixedPayload<332> {
    // The fields fill the 332 bytes like this: the instrument id takes bytes 0 to 80, three bytes
    // are skipped so that the error id starts at 84, and the message runs from 88 for 244 bytes,
    // ending exactly at 332.
    Result<std::string_view> instrument_id() const { return text(0, 81); }
    std::int32_t error_id() const { return i32(84); }
    Result<std::string_view> error_message() const { return text(88, 244); }
};

constexpr std::uint32_t kSubscribeAnswerKind = 11;
constexpr std::uint32_t kUnsubscribeAnswerKind = 12;
constexpr std::uint32_t kErrorAnswerKind = 4;

// Each owner is one source of both engines, named by its wire name.
std::string_view market_owner_source(payload::SubscriptionOwner owner) {
    // Any owner other than spreader maps to "halvo", so a new enum value would share that source,
    // and its wanted set would replace the one already there. The views point at literals and stay
    // valid.
    return owner == payload::SubscriptionOwner::spreader ? "spreader" : "halvo";
}

std::string_view bool_text(bool value) {
    return value ? "true" : "false";
}

// The next event of the lanes, depth only while no order event waits for the order session.
Result<std::optional<native::CtpNativeEvent>> next_market_event(native::CtpCallbackState& callbacks,
                                                                const CtpMarketOutlet& outlet) {
    // The choice is made anew on each call, because routing the previous event may have put
    // something into `deferred_events`. From then on depth stays in the lanes until that list is
    // emptied.
    return outlet.deferred_events.empty() ? native::poll_ctp_native_event(callbacks)
                                          : native::take_ctp_trade_control_event(callbacks);
}

// Waits for the front's answer to the (un)subscription of `instrument`: its own answer with error
// id 0 and the last flag confirms it, a market-data error answer or a refusing answer fails it,
// and every other event goes to the market side's routing meanwhile.
asio::awaitable<Result<void>> await_subscription_answer(CtpMarketState& market,
                                                        native::CtpNativeSession& session,
                                                        std::string_view instrument, bool subscribe,
                                                        CtpMarketOutlet& outlet) {
    // The session must already have its callback state; it is dereferenced here without a test.
    // The loop has no time limit of its own and relies on the stage that reconcile_native_key
    // wraps around it.
    native::CtpCallbackState& callbacks = *session.callback_state;
    const std::uint32_t answer_kind = subscribe ? kSubscribeAnswerKind : kUnsubscribeAnswerKind;
    for (;;) {
        auto taken = next_market_event(callbacks, outlet);
        if (!taken) co_return Err(std::move(taken).error());
        // Empty lanes are no failure: the coroutine sleeps until notified and then polls again,
        // since a wake-up does not say which event came or whether it is the awaited one.
        if (!*taken) {
            co_await callbacks.notify().notified();
            continue;
        }
        native::CtpNativeEvent event = std::move(**taken);
        // Both kind and api must match. An error answer of another api falls through to the next
        // test, where its kind differs from `answer_kind`, and is routed like any foreign event.
        if (event.kind == kErrorAnswerKind &&
            event.api == static_cast<std::uint32_t>(native::kMarketDataApi))
            co_return Err(
                domain::payloads::ctp_native_error_response("subscriptionFailed", event.payload));
        // Includes the opposite answer: while a subscribe waits for kind 11, an event of kind 12
        // is routed and does not end the wait. A routing error does end it.
        if (event.kind != answer_kind) {
            if (auto routed = route_ctp_native_event(std::move(event), market, outlet); !routed)
                co_return routed;
            continue;
        }
        auto answer =
            domain::payloads::decode_ctp_fixed_record<CtpSubscriptionPayload>(event.payload);
        if (!answer) co_return Err(std::move(answer).error());
        auto answered = answer->instrument_id();
        if (!answered) co_return Err(std::move(answered).error());
        // An answer of the right kind for another instrument is dropped, neither routed nor taken
        // as this one's result, so its error id cannot fail the current key.
        if (*answered != instrument) continue;
        // A refusal ends the wait at once, whatever its last flag says. Error id 0 without the
        // last flag is not yet a confirmation, and the loop goes on for a later answer.
        if (answer->error_id() != 0) {
            auto message = answer->error_message();
            if (!message) co_return Err(std::move(message).error());
            co_return Err(
                ctp_error_with_native_code("subscriptionFailed", answer->error_id(), *message));
        }
        if (event.is_last) co_return Ok;
    }
}

// One key brought to its native state: out of the confirmed set, the lanes drained, the native
// call and its confirmation (the stage "market_reconcile"), back into the set once a subscription
// is confirmed, drained again. The front sends a contract's current prices right after it confirms
// the subscription: drained with the key still out of the set, they would be dropped, and a quiet
// contract would show no price until its next trade.
asio::awaitable<Result<void>> reconcile_native_key(CtpMarketState& market,
                                                   native::CtpNativeSession& session,
                                                   const std::string& key, bool subscribe,
                                                   CtpMarketOutlet& outlet) {
    // Looked up before the key is erased, so an unknown key fails with the confirmed set
    // untouched. An unsubscribe needs the entry too, because the front is addressed by instrument
    // and not by contract key.
    const auto entry = market.catalogue.contracts.find(key);
    if (entry == market.catalogue.contracts.end())
        co_return Err(ctp_error("capabilityUnavailable"));
    // A copy of its own, not a reference into the catalogue: the native command, the awaited
    // answer (which holds a string_view of it) and the log event use it across several
    // suspensions.
    const std::string instrument = entry->second.instrument_id;
    // `key` must not refer to an element of this set, since it is used again after the erase; the
    // callers pass strings from the separate change lists. If a later step fails, the key stays
    // out of the set, so it no longer counts as confirmed.
    market.native_subscriptions.erase(key);
    // Works off what was queued before the call while the key is already out, so old prices of
    // this contract are not published as if they belonged to the new subscription.
    if (auto drained = drain_ctp_native_events(market, *session.callback_state, outlet); !drained)
        co_return drained;

    auto& clock = ozmira_shared::async::clock_of(co_await asio::this_coro::executor);
    const auto pending = clock.now();
    deadline::log_ctp_event(
        outlet.span, logging::Level::Debug, kMarketSessionTarget,
        "native market subscription pending",
        {{"instrument", instrument}, {"subscribe", std::string(bool_text(subscribe))}});
    // The lambda captures by reference and its coroutine reads the captures through the lambda
    // object, so the object is named and lives in this frame until the stage is done. Calling a
    // temporary lambda and awaiting it later would leave the captures dangling.
    const auto confirm = [&]() -> asio::awaitable<Result<void>> {
        // Named: g++ 12 destroys a temporary of a co_await expression twice, and the command
        // that reaches the owner thread would be freed memory.
        native::CtpNativeCommand command = native::commands::Subscription{instrument, subscribe};
        auto sent =
            co_await native::run_ctp_native_command(session, std::move(command), outlet.span);
        if (!sent) co_return sent;
        co_return co_await await_subscription_answer(market, session, instrument, subscribe,
                                                     outlet);
    };
    auto confirmed = co_await deadline::run_ctp_stage(deadline::stages::kMarketReconcile, confirm(),
                                                      outlet.span);
    // Two layers of result: the outer one is the stage's own failure, such as its expiry, the
    // inner one the outcome of the command and its answer. The outer must be tested first, because
    // the inner exists only if the stage finished.
    if (!confirmed) co_return Err(std::move(confirmed).error());
    if (!*confirmed) co_return std::move(*confirmed);

    if (subscribe) market.native_subscriptions.insert(key);
    if (auto caught_up = drain_ctp_native_events(market, *session.callback_state, outlet);
        !caught_up)
        co_return caught_up;
    deadline::log_ctp_event(outlet.span, logging::Level::Debug, kMarketSessionTarget,
                            "native market subscription confirmed",
                            {{"instrument", instrument},
                             {"subscribe", std::string(bool_text(subscribe))},
                             {"elapsed_ms", elapsed_ms_text(clock.now() - pending)}});
    co_return Ok;
}

// The native set brought to `target`: unsubscribes first, then subscribes, each in key order.
asio::awaitable<Result<void>> reconcile_native_target(CtpMarketState& market,
                                                      native::CtpNativeSession& session,
                                                      const CtpContractKeys& target,
                                                      CtpMarketOutlet& outlet) {
    // Computed once into separate lists, because each step below erases from and inserts into
    // `native_subscriptions`. With {a, b} held and {b, c} wanted, `a` is unsubscribed and `c`
    // subscribed, while `b` is left alone and its prices run on.
    const CtpNativeMarketChanges changes =
        ctp_native_market_changes(market.native_subscriptions, target);
    for (const std::string& key : changes.unsubscribe) {
        auto done = co_await reconcile_native_key(market, session, key, false, outlet);
        // The first failure ends the run without undoing earlier keys: those already confirmed
        // keep their new state, and the remaining ones are not attempted.
        if (!done) co_return done;
    }
    for (const std::string& key : changes.subscribe) {
        auto done = co_await reconcile_native_key(market, session, key, true, outlet);
        if (!done) co_return done;
    }
    co_return Ok;
}

}  // namespace

CtpContractKeys ctp_native_market_target(
    const SubscriptionApi& engine,
    const std::optional<
        ozmira_subscriptions::api::subscriptions::subscription_api::SubscriptionAction>& action,
    const SubscriptionApi& other) {
    // Starts from the applied set, which does not yet hold the begun action, so the action is laid
    // over it here. Erasing comes before inserting, so a key in both lists ends up wanted.
    CtpContractKeys target = engine.snapshot().applied;
    if (action) {
        for (const std::string& key : action->to_unsubscribe) target.erase(key);
        target.insert(action->to_subscribe.begin(), action->to_subscribe.end());
    }
    const CtpContractKeys also = other.snapshot().applied;
    // The union comes last, so a key one engine gives up stays if the other still holds it.
    // Applied {A, B} with an action that drops A and adds C, and the other engine at {A}, gives
    // {A, B, C}: A is not unsubscribed.
    target.insert(also.begin(), also.end());
    return target;
}

CtpNativeMarketChanges ctp_native_market_changes(const CtpContractKeys& native,
                                                 const CtpContractKeys& target) {
    // std::set_difference needs both ranges sorted by the same order; `target` is a sorted set,
    // and `held` must come back in that order too. An empty `native` makes the whole target a
    // subscribe list, and equal sets give two empty lists.
    const std::vector<std::string> held = collect_subscription_keys(native);
    CtpNativeMarketChanges changes;
    std::set_difference(held.begin(), held.end(), target.begin(), target.end(),
                        std::back_inserter(changes.unsubscribe));
    std::set_difference(target.begin(), target.end(), held.begin(), held.end(),
                        std::back_inserter(changes.subscribe));
    return changes;
}

asio::awaitable<Result<void>> query_ctp_instruments(CtpMarketState& market,
                                                    native::CtpNativeSession& session,
                                                    native::CtpForeignEventRoute foreign) {
    auto staged = co_await deadline::run_ctp_stage(
        deadline::stages::kInstrumentQuery,
        query_native_instrument_catalogue(market, session, std::move(foreign)));
    // As in reconcile_native_key, the stage's own failure is tested before the query's result
    // inside it is unwrapped.
    if (!staged) co_return Err(std::move(staged).error());
    co_return std::move(*staged);
}

asio::awaitable<Result<void>> subscribe_native_market_data(
    CtpMarketState& market, native::CtpNativeSession& session,
    const payload::ReconcileMarketDataService& request, CtpMarketRequestKind kind,
    CtpMarketOutlet& outlet) {
    // Both engines are required even though the request changes one, because the target also takes
    // in the applied set of the other.
    if (!market.price_subscriptions || !market.dom_subscriptions)
        co_return Err(ctp_error("staleSession"));
    // Any kind other than depth_subscription selects the price engine, so callers must have
    // handled the two list kinds before.
    const bool depth = kind == CtpMarketRequestKind::depth_subscription;
    SubscriptionApi& engine = depth ? *market.dom_subscriptions : *market.price_subscriptions;
    const SubscriptionApi& other = depth ? *market.price_subscriptions : *market.dom_subscriptions;
    // Replaces the wanted set of this one owner. A refusal returns before begin, so no action is
    // open that would have to be completed.
    auto replaced = engine.replace(market_owner_source(request.service), request.symbols);
    if (!replaced)
        co_return Err(ozmira_shared::error::api_error_from_code("MD1002").with_message(
            std::string(replaced.error().message)));
    // There may be no action, for instance when the engine has nothing to change. The reconcile
    // still runs, against the applied sets as they stand, and does nothing if the native set
    // already matches.
    const auto action = engine.begin();
    const CtpContractKeys target = ctp_native_market_target(engine, action, other);
    auto reconciled = co_await reconcile_native_target(market, session, target, outlet);
    // Completed on failure as well as on success, so the begun action does not stay open and the
    // engine learns whether the front took it.
    if (action) engine.complete(*action, static_cast<bool>(reconciled));
    co_return reconciled;
}

asio::awaitable<Result<void>> ack_ctp_market_request(const NatsClient& client,
                                                     const std::string& reply_to,
                                                     Result<void> outcome,
                                                     std::optional<deadline::CtpLogSpan> span) {
    auto ack = outcome ? nats::NatsAck<nats::EmptyData>::success(nats::EmptyData{})
                       : nats::NatsAck<nats::EmptyData>::failure(std::move(outcome).error());
    // Captures nothing and takes its arguments by value, so the coroutine owns the client copy,
    // the subject and the ack in its own frame and depends on no reference while the stage runs
    // it. Wrapping the plain publish call in a coroutine is what lets it run as a stage.
    const auto send = [](NatsClient c, std::string to,
                         nats::NatsAck<nats::EmptyData> a) -> asio::awaitable<Result<void>> {
        co_return nats::reply::publish_request_payload(c, to, a, "CT0001");
    };
    auto sending = send(client, reply_to, std::move(ack));
    auto sent = co_await deadline::run_ctp_stage(deadline::stages::kMarketAck, std::move(sending),
                                                 std::move(span));
    if (!sent) co_return Err(std::move(sent).error());
    co_return std::move(*sent);
}

namespace {

// A list reply under the stage "market_ack".
template <class T>
asio::awaitable<Result<void>> reply_market_list(const CtpMarketOutlet& outlet,
                                                const std::string& reply_to, T data) {
    // By value for the same reason as in ack_ctp_market_request; this one carries list data and
    // always a success, since failures are answered through that function.
    const auto send = [](NatsClient c, std::string to,
                         nats::NatsAck<T> a) -> asio::awaitable<Result<void>> {
        co_return nats::reply::publish_request_payload(c, to, a, "CT0001");
    };
    auto sending = send(outlet.client, reply_to, nats::NatsAck<T>::success(std::move(data)));
    auto sent = co_await deadline::run_ctp_stage(deadline::stages::kMarketAck, std::move(sending),
                                                 outlet.span);
    if (!sent) co_return Err(std::move(sent).error());
    co_return std::move(*sent);
}

// A refusal of the request: answered, and the session goes on unless the answer fails.
asio::awaitable<Result<void>> refuse_market_request(const CtpMarketOutlet& outlet,
                                                    const std::string& reply_to, CtpReason reason) {
    // The result is that of sending the answer, not the refusal itself, so a refusal that was
    // delivered comes back as Ok.
    co_return co_await ack_ctp_market_request(outlet.client, reply_to, Err(ctp_error(reason)),
                                              outlet.span);
}

// A failure of native work: answered, then the session ends with it (or with the answer's own
// failure).
asio::awaitable<Result<void>> fail_market_request(const CtpMarketOutlet& outlet,
                                                  const std::string& reply_to,
                                                  ozmira_shared::error::ApiError error) {
    // `error` is copied into the answer because it is needed again below, where it is moved out as
    // the session's result.
    auto sent = co_await ack_ctp_market_request(outlet.client, reply_to, Err(error), outlet.span);
    if (!sent) co_return sent;
    co_return Err(std::move(error));
}

// Depth and order events that arrive during the query are routed with the catalogue installed so
// far, since the new one replaces it only at the end. The route refers to `market` and `outlet`,
// which stay valid because the query is awaited here.
asio::awaitable<Result<void>> load_market_catalogue(CtpMarketState& market,
                                                    native::CtpNativeSession& session,
                                                    CtpMarketOutlet& outlet) {
    // The catalogue query's own wait hands every event not its own to the market side's routing.
    native::CtpForeignEventRoute stray = [&](native::CtpNativeEvent event) -> Result<void> {
        return route_ctp_native_event(std::move(event), market, outlet);
    };
    co_return co_await query_ctp_instruments(market, session, std::move(stray));
}

}  // namespace

namespace {

// Both limits are inclusive: a payload of exactly 262,144 bytes and a set of exactly 4,096 symbols
// are still accepted.
constexpr std::size_t kMaxMarketRequestBytes = 262'144;
constexpr std::size_t kMaxWantedSymbols = 4'096;

// Ignores `catalogue_loaded` on purpose of freshness, so this request can also fail on a conflict
// between the new list and a live subscription. That counts as failed native work and is returned
// after the answer, not treated as a refusal.
asio::awaitable<Result<void>> serve_product_list(const std::string& reply_to,
                                                 CtpMarketState& market,
                                                 native::CtpNativeSession& session,
                                                 CtpMarketOutlet& outlet) {
    // Every product list is a fresh look at the front's instruments.
    if (auto loaded = co_await load_market_catalogue(market, session, outlet); !loaded)
        co_return co_await fail_market_request(outlet, reply_to, std::move(loaded).error());
    co_return co_await reply_market_list(outlet, reply_to,
                                         catalogue::list_ctp_catalogue_products(market.catalogue));
}

asio::awaitable<Result<void>> serve_contract_list(const std::string& reply_to,
                                                  const payload::GetMetaDataRequest& request,
                                                  CtpMarketState& market,
                                                  native::CtpNativeSession& session,
                                                  CtpMarketOutlet& outlet) {
    // Uses the installed catalogue and queries only when there is none. The load comes before the
    // query text is decoded, so a failed load is reported even if that text is malformed too.
    if (!market.catalogue_loaded) {
        if (auto loaded = co_await load_market_catalogue(market, session, outlet); !loaded)
            co_return co_await fail_market_request(outlet, reply_to, std::move(loaded).error());
    }
    // Without a query the list stays empty and is passed on as such; a query that is present must
    // decode to a list of strings, or the request is refused.
    std::vector<std::string> product_keys;
    if (request.query) {
        auto keys = ozmira_shared::codec::read_text<std::vector<std::string>>(*request.query);
        if (!keys)
            co_return co_await refuse_market_request(outlet, reply_to, "invalidConfiguration");
        product_keys = std::move(*keys);
    }
    co_return co_await reply_market_list(
        outlet, reply_to, catalogue::list_ctp_catalogue_contracts(market.catalogue, product_keys));
}

asio::awaitable<Result<void>> serve_wanted_set(const std::string& reply_to,
                                               const payload::ReconcileMarketDataService& request,
                                               CtpMarketRequestKind kind, CtpMarketState& market,
                                               native::CtpNativeSession& session,
                                               CtpMarketOutlet& outlet) {
    if (request.symbols.size() > kMaxWantedSymbols)
        co_return co_await refuse_market_request(outlet, reply_to, "capabilityUnavailable");
    // An empty set, by which an owner gives up everything, needs no catalogue load. The keys it
    // may unsubscribe entered the native set through a catalogue lookup in reconcile_native_key.
    if (!request.symbols.empty()) {
        if (!market.catalogue_loaded) {
            if (auto loaded = co_await load_market_catalogue(market, session, outlet); !loaded)
                co_return co_await fail_market_request(outlet, reply_to, std::move(loaded).error());
        }
        // A set naming one unknown contract is refused whole, before anything changes.
        for (const std::string& symbol : request.symbols) {
            // Checked here because the same missing key found later, in reconcile_native_key,
            // would be failed native work: the engine would already hold the new set, other keys
            // might have changed, and the error would be returned to the session.
            if (!market.catalogue.contracts.contains(symbol))
                co_return co_await refuse_market_request(outlet, reply_to, "capabilityUnavailable");
        }
    }
    auto reconciled = co_await subscribe_native_market_data(market, session, request, kind, outlet);
    if (!reconciled)
        co_return co_await fail_market_request(outlet, reply_to, std::move(reconciled).error());
    co_return co_await ack_ctp_market_request(outlet.client, reply_to, Ok, outlet.span);
}

}  // namespace

asio::awaitable<Result<void>> handle_ctp_market_request(NatsMessage message,
                                                        CtpMarketRequestKind kind,
                                                        CtpMarketState& market,
                                                        native::CtpNativeSession& session,
                                                        CtpMarketOutlet& outlet) {
    // Without a reply subject the request has no effect at all: it is not decoded, and a wanted
    // set in it is not applied.
    if (message.reply.empty()) co_return Ok;
    const std::string reply_to = std::move(message.reply);
    // The size is tested before any decoding, so an oversized payload costs no parsing.
    if (message.payload.size() > kMaxMarketRequestBytes)
        co_return co_await refuse_market_request(outlet, reply_to, "invalidConfiguration");

    if (kind == CtpMarketRequestKind::product_list || kind == CtpMarketRequestKind::contract_list) {
        auto request = payload::parse_get_metadata_request(message.payload);
        const std::string_view wanted =
            kind == CtpMarketRequestKind::product_list ? "product_list" : "contract_list";
        // The data_type in the payload must agree with the kind the message came in under; a
        // contract_list body sent as a product list is refused. A failed parse is tested first, so
        // `request` is read only when it holds a value.
        if (!request || request->data_type != wanted)
            co_return co_await refuse_market_request(outlet, reply_to, "invalidConfiguration");
        if (kind == CtpMarketRequestKind::product_list)
            co_return co_await serve_product_list(reply_to, market, session, outlet);
        co_return co_await serve_contract_list(reply_to, *request, market, session, outlet);
    }
    // Both subscription kinds arrive here with the same payload type; `kind` is passed along
    // because it alone tells the price engine from the depth engine.
    auto request =
        ozmira_shared::codec::read_text<payload::ReconcileMarketDataService>(message.payload);
    if (!request)
        co_return co_await refuse_market_request(outlet, reply_to, "invalidConfiguration");
    co_return co_await serve_wanted_set(reply_to, *request, kind, market, session, outlet);
}

}  // namespace tessaro::adapters::ctp::services::marketdata
