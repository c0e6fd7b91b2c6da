// SubscriptionApi: the face of one subscription engine for its callers (the desktop program's
// market-data services, the broker worker's market-data subscriptions and, through the
// WebAssembly module, every front-end window).
//
// It owns its engine and forwards to it; the lists it hands out are sorted byte-wise. Failures
// are `RuntimeSafetyError` values that the calling service reports in its own terms; stale tokens
// and foreign actions are no error but `false`. Not safe for concurrent use: the owner serialises
// the calls (reads such as `snapshot`, `has_pending` and `is_desired` may share a read lock).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ozmira_subscriptions/domain/subscriptions/engine.hpp"

namespace ozmira_subscriptions::api::subscriptions::subscription_api {

using domain::subscriptions::engine::EngineResult;
using domain::subscriptions::engine::SubscriptionAction;
using domain::subscriptions::engine::SubscriptionEngine;
using dtos::subscriptions::subscription_dto::SubscriptionSnapshot;
using dtos::subscriptions::subscription_dto::SymbolSet;

class SubscriptionApi {
public:
    SubscriptionApi() = default;  // a fresh engine

    EngineResult<std::uint64_t> acquire(std::string_view source) { return engine_.acquire(source); }
    EngineResult<bool> set_contracts(std::string_view source, std::uint64_t generation,
                                     std::uint64_t revision, std::span<const std::string> symbols) {
        return engine_.set_contracts(source, generation, revision, symbols);
    }
    EngineResult<bool> release(std::string_view source, std::uint64_t generation,
                               std::uint64_t revision) {
        return engine_.release(source, generation, revision);
    }
    EngineResult<bool> release_source(std::string_view source) {
        return engine_.release_source(source);
    }
    EngineResult<bool> subscribe(std::string_view source, std::span<const std::string> symbols) {
        return engine_.subscribe(source, symbols);
    }
    EngineResult<bool> unsubscribe(std::string_view source, std::span<const std::string> symbols) {
        return engine_.unsubscribe(source, symbols);
    }
    EngineResult<bool> replace(std::string_view source, std::span<const std::string> symbols) {
        return engine_.replace(source, symbols);
    }
    EngineResult<bool> replace(std::string_view source, const SymbolSet& symbols) {
        return engine_.replace(source, symbols);
    }
    std::optional<SubscriptionAction> begin() { return engine_.begin(); }
    bool complete(const SubscriptionAction& action, bool success) {
        return engine_.complete(action, success);
    }
    EngineResult<void> clear() { return engine_.clear(); }
    EngineResult<void> invalidate() { return engine_.invalidate(); }
    EngineResult<void> reset_connection() { return engine_.reset_connection(); }
    // All or nothing: `change` works on a copy of the engine, which replaces it only when the
    // result is a success (`SubscriptionEngine::transact`).
    template <class F>
    auto transact(F&& change) {
        return engine_.transact(std::forward<F>(change));
    }

    bool has_pending() const { return engine_.has_pending(); }
    SubscriptionSnapshot snapshot() const { return engine_.snapshot(); }
    // The desired symbols, sorted ascending.
    std::vector<std::string> desired() const {
        return {engine_.desired().begin(), engine_.desired().end()};
    }
    // The keys of all held sources, sorted ascending.
    std::vector<std::string> sources() const { return engine_.sources(); }
    std::optional<std::uint64_t> source_generation(std::string_view source) const {
        return engine_.source_generation(source);
    }
    std::optional<std::uint64_t> source_revision(std::string_view source) const {
        return engine_.source_revision(source);
    }
    SymbolSet source_symbols(std::string_view source) const {
        return engine_.source_symbols(source);
    }
    bool has_source(std::string_view source) const { return engine_.has_source(source); }
    std::size_t owner_count(std::string_view symbol) const { return engine_.owner_count(symbol); }
    // Whether the desired set holds the symbol exactly as passed (no trimming).
    bool is_desired(std::string_view symbol) const { return engine_.is_desired(symbol); }
    // Whether the symbol waits to be sent again, its upstream state uncertain.
    bool is_resent(std::string_view symbol) const { return engine_.is_resent(symbol); }

private:
    SubscriptionEngine engine_;
};

}  // namespace ozmira_subscriptions::api::subscriptions::subscription_api
