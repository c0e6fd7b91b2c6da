/*
 * Carries market-data subscription changes from callers to the CQG session and, on the session's
 * side, turns them into messages to the server. A caller's change travels as a command with a
 * reply channel through a session lane, and the caller waits for the answer. On the sending side a
 * change is first planned on a copy of the wanted flags, then missing contracts are resolved, then
 * one batch per level is written. The stored flags follow only what was written, so a failed write
 * leaves the rest of the change to be planned again. Reconciliation actors are reached through
 * shared slots guarded by a mutex.
 */
#include "adapters/cqg/services/session/market_data_commands.hpp"

#include <algorithm>
#include <string>
#include <utility>

#include "adapters/cqg/services/marketdata/cqg_subscription_reconciler.hpp"
#include "adapters/cqg/services/session/contract_cache.hpp"
#include "adapters/cqg/webapi/codec.hpp"
#include "ozmira_shared/async/oneshot.hpp"
#include "ozmira_shared/async/queue.hpp"
#include "ozmira_shared/async/runtime.hpp"
#include "ozmira_shared/async/select.hpp"
#include "ozmira_shared/error/error_handler.hpp"
#include "ozmira_shared/utils/logging.hpp"

namespace tessaro::adapters::cqg::services::session {

namespace asio = boost::asio;
namespace async = ozmira_shared::async;
namespace bounded_sink = infra::transport::bounded_sink;
namespace logging = ozmira_shared::utils::logging;
using ozmira_shared::error::api_error_from_code;

namespace {

constexpr std::string_view kMarketDataCommandsTarget =
    "tessaro::adapters::cqg::services::session::cqg_session_service";

// The key is built from the code: "MD2103" gives "MD2103.requestDropped".
ApiError cqg_md_dropped(std::string_view code, std::string_view message) {
    return api_error_from_code(code).with_message(message).with_key(std::string(code) +
                                                                    ".requestDropped");
}

// Sends the change as a command of `Command`'s kind and waits for the session's answer.
template <class Command>
asio::awaitable<Result<void>> apply_cqg_change(const CqgSessionHandles& handles,
                                               std::vector<std::string> to_subscribe,
                                               std::vector<std::string> to_unsubscribe,
                                               ApiError (*refused)(), ApiError (*dropped)()) {
    // The two ends of one single-use channel: `reply` leaves with the command, `answer` stays in
    // this coroutine.
    auto [reply, answer] = async::oneshot<Result<void>>();
    Command command;
    command.reply = std::move(reply);
    command.to_subscribe = std::move(to_subscribe);
    command.to_unsubscribe = std::move(to_unsubscribe);
    // When the lane does not take the command there is nobody to answer, so this returns at once
    // instead of waiting. The two error makers are passed as functions so that an error is only
    // built on the path that needs it.
    if (auto sent = send_cqg_session_command(handles, CqgSessionCommand{std::move(command)});
        !sent) {
        co_return Err(refused());
    }
    auto outcome = co_await answer.recv();
    // No value means the reply end went away unanswered, which is different from an answer that
    // holds an error: that one is passed on unchanged below.
    if (!outcome) co_return Err(dropped());
    co_return std::move(*outcome);
}

ApiError cqg_price_lane_refused() {
    return cqg_md_dropped("MD2103", "CQG market-data session command channel is closed");
}
ApiError cqg_price_apply_dropped() {
    return cqg_md_dropped("MD2103", "CQG market-data session dropped before apply completed");
}

// Keeps its own handles because the coroutines it awaits take them by reference. The applier must
// therefore live until an `apply` in progress has finished.
class CqgSessionApplier final : public CqgMarketDataApplier {
public:
    CqgSessionApplier(CqgMarketDataKind kind, CqgSessionHandles handles)
        : kind_(kind), handles_(std::move(handles)) {}
    asio::awaitable<Result<void>> apply(std::vector<std::string> to_subscribe,
                                        std::vector<std::string> to_unsubscribe) override {
        if (kind_ == CqgMarketDataKind::price) {
            co_return co_await apply_cqg_market_data_command(handles_, std::move(to_subscribe),
                                                             std::move(to_unsubscribe));
        }
        co_return co_await apply_cqg_dom_market_data_command(handles_, std::move(to_subscribe),
                                                             std::move(to_unsubscribe));
    }

private:
    CqgMarketDataKind kind_;
    CqgSessionHandles handles_;
};

// A restore is an apply with nothing to unsubscribe, so it takes the same lane and reports the
// same errors as an ordinary change.
class CqgSessionRestorer final : public CqgMarketDataRestorer {
public:
    CqgSessionRestorer(CqgMarketDataKind kind, CqgSessionHandles handles)
        : applier_(kind, std::move(handles)) {}
    asio::awaitable<Result<void>> restore(std::vector<std::string> symbols) override {
        co_return co_await applier_.apply(std::move(symbols), {});
    }

private:
    CqgSessionApplier applier_;
};

ApiError cqg_reconcile_error(std::string_view message) {
    return api_error_from_code("MD1002").with_message(message);
}

// The two vectors run in parallel: `ids[i]` is the contract of `symbols[i]`, so both must be
// appended to together.
struct CqgBatch {
    std::vector<std::uint32_t> ids;
    std::vector<std::string> symbols;
};

// Ids 7 and 12 give "[7, 12]"; no ids give "[]".
std::string cqg_join_ids(const std::vector<std::uint32_t>& ids) {
    std::string out = "[";
    for (std::size_t i = 0; i < ids.size(); ++i) {
        if (i != 0) out += ", ";
        out += std::to_string(ids[i]);
    }
    return out + "]";
}

std::string cqg_join_symbols(const std::vector<std::string>& symbols) {
    std::string out = "[";
    for (std::size_t i = 0; i < symbols.size(); ++i) {
        if (i != 0) out += ", ";
        out += '"' + symbols[i] + '"';
    }
    return out + "]";
}

void log_cqg_batch(const CqgSubscriptionSession& session, std::string_view event,
                   const CqgBatch& batch) {
    // The joins below walk the whole batch, so they are left out when the line would not be
    // logged.
    if (!logging::log_enabled(logging::Level::Info, kMarketDataCommandsTarget)) return;
    const logging::LogField fields[] = {{"broker_instance", std::string(session.broker_instance)},
                                        {"username", std::string(session.username)},
                                        {"count", std::to_string(batch.ids.size())},
                                        {"cqg_contract_ids", cqg_join_ids(batch.ids)},
                                        {"symbols", cqg_join_symbols(batch.symbols)}};
    logging::log_event(logging::Level::Info, kMarketDataCommandsTarget, event, fields);
}

}  // namespace

// Does not wait: a lane that cannot take the command hands it back as the error, with its reply
// end still inside, and the caller decides what becomes of it.
Result<void, CqgSessionCommand> send_cqg_session_command(const CqgSessionHandles& handles,
                                                         CqgSessionCommand command) {
    // Only the outright order kind uses the first lane; both market-data commands go through the
    // second.
    CqgLaneSender lane =
        command.index() == kCqgOutrightOrderKind ? handles.first_lane : handles.second_lane;
    // The entry carries the generation of the handles it was sent through, beside the command.
    auto sent = lane.try_send(CqgSessionBusEntry{std::move(command), handles.generation});
    if (!sent) return Err(std::move(sent.error().value.command));
    return Ok;
}

asio::awaitable<Result<void>> apply_cqg_market_data_command(
    const CqgSessionHandles& handles, std::vector<std::string> to_subscribe,
    std::vector<std::string> to_unsubscribe) {
    co_return co_await apply_cqg_change<CqgMarketDataCommand>(
        handles, std::move(to_subscribe), std::move(to_unsubscribe), &cqg_price_lane_refused,
        &cqg_price_apply_dropped);
}

// Unlike the price path, a refused command and a lost answer give the same error here.
asio::awaitable<Result<void>> apply_cqg_dom_market_data_command(
    const CqgSessionHandles& handles, std::vector<std::string> to_subscribe,
    std::vector<std::string> to_unsubscribe) {
    co_return co_await apply_cqg_change<CqgDomMarketDataCommand>(
        handles, std::move(to_subscribe), std::move(to_unsubscribe), &cqg_dom_apply_dropped,
        &cqg_dom_apply_dropped);
}

ApiError cqg_dom_apply_dropped() {
    return cqg_md_dropped("MD2122", "CQG DOM market-data session dropped before apply completed");
}

std::unique_ptr<CqgMarketDataApplier> make_cqg_market_data_applier(CqgMarketDataKind kind,
                                                                   CqgSessionHandles handles) {
    return std::make_unique<CqgSessionApplier>(kind, std::move(handles));
}

std::unique_ptr<CqgMarketDataRestorer> make_cqg_market_data_restorer(CqgMarketDataKind kind,
                                                                     CqgSessionHandles handles) {
    return std::make_unique<CqgSessionRestorer>(kind, std::move(handles));
}

std::shared_ptr<CqgReconciliationActor> cqg_reconciliation_actor(CqgSessionContext& context,
                                                                 CqgMarketDataKind kind) {
    return marketdata::init_cqg_subscription_reconciler(context, kind);
}

// Starts nothing: an empty slot gives null, which the caller must check. The pointer is copied
// under the lock, so the actor stays alive for the caller even if the slot changes afterwards.
std::shared_ptr<CqgReconciliationActor> existing_cqg_reconciliation_actor(
    CqgSessionContext& context, CqgMarketDataKind kind) {
    CqgReconcilerSlots& slots = cqg_reconciler_slots(context);
    std::lock_guard lock(slots.mutex);
    return kind == CqgMarketDataKind::price ? slots.price : slots.depth;
}

Result<void> enqueue_cqg_reconciliation(CqgReconciliationActor& actor,
                                        CqgReconcilerCommand command) {
    auto sent = actor.commands.try_send(std::move(command));
    if (sent) {
        // Counted only once the queue has taken the command, so refused ones leave the counter
        // alone. Relaxed order is enough for a plain count, but it makes no other data visible to
        // a reader of the counter.
        actor.counter.fetch_add(1, std::memory_order_relaxed);
        return Ok;
    }
    // A full queue and a queue that is gone share the code MD1002; only the message tells them
    // apart.
    if (sent.error().is_full()) {
        return Err(cqg_reconcile_error("market-data reconciliation queue is full"));
    }
    return Err(cqg_reconciliation_unavailable());
}

ApiError cqg_reconciliation_unavailable() {
    return cqg_reconcile_error("market-data reconciliation actor is unavailable");
}

asio::awaitable<void> shutdown_cqg_reconciliation_actors(CqgSessionContext& context,
                                                         std::chrono::milliseconds limit) {
    std::shared_ptr<CqgReconciliationActor> actors[2];
    {
        // The lock covers just the copying of the pointers: it must not be held across the waits
        // below, and the copies keep both actors alive through them.
        CqgReconcilerSlots& slots = cqg_reconciler_slots(context);
        std::lock_guard lock(slots.mutex);
        actors[0] = slots.price;
        actors[1] = slots.depth;
    }
    // Both are told at once, so neither waits for the other's request in progress to notice.
    for (auto& actor : actors) {
        if (actor) actor->shutdown.send(true);
    }
    for (auto& actor : actors) {
        if (!actor) continue;
        // The limit holds for each actor in turn, so with 500 ms the two waits can add up to about
        // one second. The result is discarded: running out of time is not reported to the caller.
        auto stopped = marketdata::shutdown_cqg_subscription_reconciler(*actor);
        (void)co_await async::timeout(limit, std::move(stopped));
    }
}

// Touches only the copy in the plan; the session's map is left for the sender to update. With
// price already set for A, a price subscribe of A and B changes only B. A symbol in both lists
// ends up unsubscribed, because the second loop runs last.
CqgSubscriptionPlan plan_cqg_subscription_change(const CqgWantedSubscriptions& wanted,
                                                 CqgMarketDataKind kind,
                                                 std::vector<std::string> to_subscribe,
                                                 std::vector<std::string> to_unsubscribe) {
    CqgSubscriptionPlan plan{wanted, {}};
    // Returns a reference, so the loops below write straight into the plan's entry. The other
    // kind's flag is never touched.
    auto flag_of = [kind](CqgSubscriptionFlags& flags) -> bool& {
        return kind == CqgMarketDataKind::price ? flags.price : flags.dom;
    };
    for (std::string& symbol : to_subscribe) {
        // An unknown symbol gets an entry here with its flags clear. The key is copied, which
        // leaves `symbol` whole for the move below.
        bool& flag = flag_of(plan.wanted[symbol]);
        if (flag) continue;
        flag = true;
        plan.changed.push_back(std::move(symbol));
    }
    for (std::string& symbol : to_unsubscribe) {
        bool& flag = flag_of(plan.wanted[symbol]);
        // Covers a symbol that was never subscribed and a repeat within the list: neither counts
        // as a change.
        if (!flag) continue;
        flag = false;
        plan.changed.push_back(std::move(symbol));
    }
    // Sorting comes first because `unique` only drops neighbours. Duplicates arise when one call
    // both sets and clears a flag, and one left in would put the contract into its batch twice.
    std::sort(plan.changed.begin(), plan.changed.end());
    plan.changed.erase(std::unique(plan.changed.begin(), plan.changed.end()), plan.changed.end());
    return plan;
}

// The flags planned at the start are written back after several waits, so a change to the same
// symbol made in between would be overwritten: changes to one session have to run one after
// another.
asio::awaitable<Result<void>> send_cqg_subscription_batches(
    CqgSubscriptionSession& session, CqgMarketDataKind kind, std::vector<std::string> to_subscribe,
    std::vector<std::string> to_unsubscribe) {
    CqgSubscriptionPlan plan = plan_cqg_subscription_change(
        session.wanted, kind, std::move(to_subscribe), std::move(to_unsubscribe));
    auto planned = [&plan](const std::string& symbol) {
        const auto found = plan.wanted.find(symbol);
        return found == plan.wanted.end() ? CqgSubscriptionFlags{} : found->second;
    };
    auto& by_symbol = session.contracts.contracts_by_symbol;

    std::vector<std::string> to_resolve;
    for (const std::string& symbol : plan.changed) {
        const CqgSubscriptionFlags flags = planned(symbol);
        // Only symbols that some kind still wants are worth resolving. One whose last flag was
        // just cleared needs no lookup: without a contract it was never part of a batch.
        if ((flags.price || flags.dom) && !by_symbol.contains(symbol)) to_resolve.push_back(symbol);
    }
    if (!to_resolve.empty()) {
        auto resolved = co_await session.resolve(std::move(to_resolve));
        // Nothing has been written and no flag stored at this point, so the same change can be
        // made again in full.
        if (!resolved) co_return Err(std::move(resolved).error());
        for (domain::metadata::CqgResolvedContract& contract : *resolved) {
            // A copy, because the contract that holds the string is moved away in the same call.
            std::string lookup = contract.canonical_symbol;
            cache_resolved_cqg_contract(by_symbol, session.contracts.contracts_by_id, lookup,
                                        std::move(contract));
        }
    }

    CqgBatch prices;
    CqgBatch depths;
    CqgBatch unsubscribes;
    std::vector<std::string> left_unresolved;
    std::vector<std::string> forgotten;  // no flag and no contract: nothing to tell the server
    for (const std::string& symbol : plan.changed) {
        const CqgSubscriptionFlags flags = planned(symbol);
        const auto contract = by_symbol.find(symbol);
        if (contract == by_symbol.end()) {
            (flags.price || flags.dom ? left_unresolved : forgotten).push_back(symbol);
            continue;
        }
        // One level per contract covers both kinds, and depth comes before price. A symbol with
        // both flags that loses its depth flag goes into `prices`, not `unsubscribes`, so its
        // price subscription lives on. One that gains price while depth is set is sent at depth
        // level again.
        CqgBatch& batch = flags.dom ? depths : flags.price ? prices : unsubscribes;
        batch.ids.push_back(contract->second.cqg_contract_id);
        batch.symbols.push_back(symbol);
    }

    // Refers to the batches above instead of copying them, so the steps must not outlive them.
    // `depth_marker` is set for the depth step alone.
    struct CqgBatchStep {
        CqgBatch& batch;
        std::optional<std::uint32_t> depth_marker;
        std::uint32_t level;
        std::string_view event;
    };
    const CqgBatchStep steps[] = {
        {prices, std::nullopt, kCqgLevelPrices, "CQG market-data subscribe batch sent"},
        {depths, 0U, kCqgLevelDepth, "CQG DOM subscribe batch sent"},
        {unsubscribes, std::nullopt, kCqgLevelUnsubscribe,
         "CQG market-data unsubscribe batch sent"},
    };
    for (const CqgBatchStep& step : steps) {
        if (step.batch.ids.empty()) continue;
        auto written = co_await write_cqg_subscription_batch(
            session.sink, step.depth_marker, step.batch.ids, step.level, session.request_ids);
        // Stops at the first failure. If prices were written and depths fail, the price flags are
        // stored while the depth symbols keep their old ones, so asking for the same change again
        // plans just what is missing.
        if (!written) co_return written;
        // What the server was sent is now what the map says.
        for (const std::string& symbol : step.batch.symbols) {
            if (step.level == kCqgLevelUnsubscribe) {
                // Reached only when both flags are clear. The sequence entry goes too, so a later
                // subscription does not meet the one left by this.
                session.wanted.erase(symbol);
                session.dom_sequences.erase(symbol);
            } else {
                session.wanted.insert_or_assign(symbol, planned(symbol));
            }
        }
        log_cqg_batch(session, step.event, step.batch);
    }
    // Runs only after every batch was written; an earlier return leaves these entries for the next
    // attempt.
    for (const std::string& symbol : forgotten) session.wanted.erase(symbol);
    // A symbol that could not be resolved keeps its stored entry, so it is resolved again the
    // next time it is named or restored.
    if (!left_unresolved.empty() &&
        logging::log_enabled(logging::Level::Warn, kMarketDataCommandsTarget)) {
        const logging::LogField fields[] = {
            {"broker_instance", std::string(session.broker_instance)},
            {"symbols", cqg_join_symbols(left_unresolved)}};
        logging::log_event(logging::Level::Warn, kMarketDataCommandsTarget,
                           "CQG market-data symbols left unresolved", fields);
    }
    // Unresolved symbols do not fail the change: the caller gets Ok, and the WARN line above is
    // the only sign of them.
    co_return Ok;
}

// Sends one message with an entry per contract, all at the same level. The sink and the id counter
// are taken by reference and must outlive the awaited write.
asio::awaitable<Result<void>> write_cqg_subscription_batch(
    bounded_sink::WsSink& sink, std::optional<std::uint32_t> depth_marker,
    std::span<const std::uint32_t> contract_ids, std::uint32_t level,
    std::atomic<std::uint32_t>& request_ids) {
    if (contract_ids.empty()) co_return Ok;
    webapi::ClientMsg message;
    message.market_data_subscriptions.reserve(contract_ids.size());
    for (const std::uint32_t contract_id : contract_ids) {
        webapi::MarketDataSubscription& entry = message.market_data_subscriptions.emplace_back();
        entry.contract_id = contract_id;
        entry.level = level;
        entry.field_3 = false;
        entry.field_5 = true;
        entry.include_market_state = true;
        // Each entry takes its own id from the shared counter, even though they travel in one
        // message. Ids taken for a message that then fails to encode or to be written are not
        // given back.
        entry.request_id = next_cqg_request_id(request_ids);
        entry.dom_subscription_type = depth_marker;
    }
    std::vector<std::byte> bytes;
    // A message that cannot be encoded ends here, before the sink is touched.
    if (auto encoded = webapi::encode_cqg_client_msg(message, bytes); !encoded) {
        co_return Err(
            ozmira_shared::error::api_error_with_detail("MD2106", encoded.error().render()));
    }
    // The frame owns a copy of the bytes. The length is passed explicitly, since the encoded
    // message may contain zero bytes.
    bounded_sink::WsFrame frame{
        bounded_sink::WsFrame::Kind::binary,
        std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size())};
    co_return co_await bounded_sink::write_cqg_ws_frame_bounded(
        sink, std::move(frame), bounded_sink::CqgWriteClass::control);
}

}  // namespace tessaro::adapters::cqg::services::session
