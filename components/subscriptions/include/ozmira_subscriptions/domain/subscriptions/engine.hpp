// SubscriptionEngine: which market-data symbols must be subscribed upstream when many independent
// sources each want a set of their own.
//
// A source (a panel of a window, a window, a background task) is named by a key and holds its
// symbols under a token pair (generation, revision), so a late or repeated request of a source can
// never undo a newer one. The engine keeps the union of all sources' symbols (the desired set)
// and hands out one reconcile action at a time that tells its caller what to subscribe and what
// to unsubscribe upstream; the caller carries it out and reports success or failure, from which
// the engine knows what is applied upstream and what must be sent again.
//
// The same engine runs in the desktop program, in the broker worker and, compiled to
// WebAssembly, in every front-end window, so it uses the standard library only. It has no clock,
// no threads and no locks: every operation is synchronous and its owner serialises the calls.
//
// Keys and symbols: an operation that checks a source refuses a key that is empty after trimming
// Unicode white space (RTS0002) and then uses the key exactly as passed; symbol lists are trimmed
// element by element, a blank one fails the whole call (RTS0003), and the rest form a set. A
// counter that would have to pass 2^64 - 1 fails the operation with RTS0004. Every error leaves
// the engine as it was, except that `replace` keeps a source it acquired itself when its own
// later step fails.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "ozmira_runtime_safety/error.hpp"
#include "ozmira_shared/result.hpp"
#include "ozmira_subscriptions/dtos/subscriptions/subscription_dto.hpp"

namespace ozmira_subscriptions::domain::subscriptions::engine {

using dtos::subscriptions::subscription_dto::ReconcileStatusDto;
using dtos::subscriptions::subscription_dto::SubscriptionSnapshot;
using dtos::subscriptions::subscription_dto::SymbolSet;
using ozmira_runtime_safety::RuntimeSafetyError;

template <class T>
using EngineResult = ozmira_shared::Result<T, RuntimeSafetyError>;

// The identity of one engine instance. Actions hold a reference to it, so an action can outlive
// its engine and can never be taken for an action of another engine with equal counters.
struct InstanceToken {};

// One reconcile step handed out by `begin` and taken back by `complete`. The three lists are
// sorted byte-wise and hold each symbol at most once.
struct SubscriptionAction {
    std::uint64_t id = 0;
    std::uint64_t generation = 0;      // the engine's connection generation when the action began
    std::uint64_t revision = 0;        // the desired revision when the action began
    std::vector<std::string> symbols;  // the whole desired set
    std::vector<std::string> to_subscribe;
    std::vector<std::string> to_unsubscribe;

    // Whether the visible fields are equal (the instance token is not compared).
    bool same_content(const SubscriptionAction& other) const;

private:
    friend class SubscriptionEngine;
    std::shared_ptr<const InstanceToken> instance_token_;
};

// What the engine keeps for one source.
struct SourceEntry {
    SymbolSet symbols;
    std::uint64_t generation = 0;
    std::uint64_t revision = 0;
};

class SubscriptionEngine {
public:
    // A new engine: nothing desired or applied, generation 1, and pending, so that its first
    // action (revision 0, empty lists) establishes the upstream state.
    SubscriptionEngine();

    // An engine is an identity (its actions refer to it), so it is neither copied nor moved; the
    // one copy there is lives inside `transact`.
    SubscriptionEngine& operator=(const SubscriptionEngine&) = delete;

    // Runs `change(copy)` on a working copy of this engine and keeps the copy in place of this
    // engine only when the result is a success, so a change of several sources applies whole or
    // not at all. The copy is this engine (same identity): an action in flight before stays the
    // one that `complete` takes back after.
    template <class F>
    auto transact(F&& change) -> std::invoke_result_t<F, SubscriptionEngine&> {
        SubscriptionEngine copy(*this);
        auto result = std::forward<F>(change)(copy);
        if (result) *this = std::move(copy);
        return result;
    }

    // --- membership -------------------------------------------------------------------------

    // Gives the source a new generation (unique over all sources of this engine, from 1) with no
    // symbols and revision 0; a source held before gives up its symbols, and every token of its
    // earlier generation becomes stale.
    EngineResult<std::uint64_t> acquire(std::string_view source);

    // Sets the source's symbols under its tokens. False, changing nothing, for a source that is
    // not held, another generation or a lower revision; for the stored revision, `has_pending()`
    // when the set equals the stored one and false otherwise; for a higher revision, true when
    // the desired set changed, else `has_pending()`.
    EngineResult<bool> set_contracts(std::string_view source, std::uint64_t generation,
                                     std::uint64_t revision, std::span<const std::string> symbols);

    // Ends the source's holding when the tokens are current (as `release_source`); stale tokens
    // give false. For a source that is not held: false for a generation never handed out or
    // while an action is in flight, else `has_pending()`.
    EngineResult<bool> release(std::string_view source, std::uint64_t generation,
                               std::uint64_t revision);

    // Drops the source and its symbols without a token check.
    EngineResult<bool> release_source(std::string_view source);

    // The source's set becomes its current symbols plus / minus the given ones, or exactly the
    // given ones, at its revision plus one; `subscribe` and `replace` acquire a source that is
    // not held, `unsubscribe` gives false for one. A source left with no symbols stays held.
    EngineResult<bool> subscribe(std::string_view source, std::span<const std::string> symbols);
    EngineResult<bool> unsubscribe(std::string_view source, std::span<const std::string> symbols);
    EngineResult<bool> replace(std::string_view source, std::span<const std::string> symbols);
    EngineResult<bool> replace(std::string_view source, const SymbolSet& symbols);

    // Forgets every source and the desired set; applied state, counters and an in-flight action
    // stay, so the next action unsubscribes everything applied.
    EngineResult<void> clear();

    // --- reconcile --------------------------------------------------------------------------

    // The next action, or none while one is in flight, when nothing is pending or when the
    // action counter is exhausted.
    std::optional<SubscriptionAction> begin();

    // Takes back the action in flight. False, changing nothing, for any other action: one of
    // another engine, one already completed, one that began before `reset_connection`.
    bool complete(const SubscriptionAction& action, bool success);

    // Sends every desired symbol again with the next action, also when an action in flight
    // completes successfully after this call.
    EngineResult<void> invalidate();

    // The upstream side lost what it held: forget the applied state and any action in flight
    // and raise the connection generation, so the next action subscribes everything desired.
    EngineResult<void> reset_connection();

    // No action in flight, and the applied state is missing, behind or different, or symbols
    // wait to be sent again.
    bool has_pending() const;

    // --- reads (keys and symbols looked up exactly as passed) ---------------------------------

    SymbolSet source_symbols(std::string_view source) const;
    std::optional<std::uint64_t> source_generation(std::string_view source) const;
    std::optional<std::uint64_t> source_revision(std::string_view source) const;
    bool has_source(std::string_view source) const;
    std::size_t owner_count(std::string_view symbol) const;
    bool is_desired(std::string_view symbol) const;
    // Whether the symbol waits to be sent again because its upstream state is uncertain (an action
    // that carried it failed, or `invalidate` asked for everything again): upstream may hold it
    // already.
    bool is_resent(std::string_view symbol) const;
    const SymbolSet& desired() const noexcept { return desired_; }
    std::vector<std::string> sources() const;
    SubscriptionSnapshot snapshot() const;

private:
    friend struct SubscriptionEngineTestAccess;  // sets counters near their limit in tests

    SubscriptionEngine(const SubscriptionEngine&) = default;
    SubscriptionEngine& operator=(SubscriptionEngine&&) = default;

    EngineResult<bool> change_membership(std::string_view source, const SymbolSet& next);
    EngineResult<bool> set_normalized_contracts(std::string_view source, std::uint64_t generation,
                                                std::uint64_t revision, const SymbolSet& symbols);
    // `replace` after the source check, with normalised symbols.
    EngineResult<bool> replace_checked(std::string_view source, const SymbolSet& symbols);
    EngineResult<bool> release_checked(std::string_view source);
    const SourceEntry* find_source(std::string_view source) const;

    std::optional<std::uint64_t> applied_revision_;
    SymbolSet desired_;
    SymbolSet applied_;
    std::uint64_t generation_ = 1;
    std::uint64_t desired_revision_ = 0;
    ReconcileStatusDto status_ = ReconcileStatusDto::Idle;
    std::optional<SubscriptionAction> in_flight_;
    std::shared_ptr<const InstanceToken> instance_token_;
    std::map<std::string, SourceEntry, std::less<>> sources_;
    std::map<std::string, SymbolSet, std::less<>> owners_;  // symbol -> keys of its sources
    SymbolSet resend_;
    std::uint64_t acquire_counter_ = 0;
    std::uint64_t action_counter_ = 0;
    std::uint64_t invalidated_revision_ = 0;
};

}  // namespace ozmira_subscriptions::domain::subscriptions::engine
