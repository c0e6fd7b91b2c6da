// The reconcile state that crosses from a subscription engine to its callers.
//
// Standard library only: the engine is also compiled to WebAssembly for the front end.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace ozmira_subscriptions::dtos::subscriptions::subscription_dto {

// Symbol and source-key sets. `std::less<>` orders them byte-wise (unsigned), which is the order
// the engine promises for every list it hands out, and lets lookups take string views.
using SymbolSet = std::set<std::string, std::less<>>;

// Where the engine stands with the upstream side. Informational: whether work is due is decided
// by the engine's pending test alone, so a Failed engine with pending work is simply retried.
enum class ReconcileStatusDto : std::uint8_t {
    Idle,
    Pending,
    InFlight,
    Failed,
};

// "Idle", "Pending", "InFlight", "Failed".
std::string_view to_string(ReconcileStatusDto status) noexcept;

// A copy of an engine's reconcile state, taken at one moment.
struct SubscriptionSnapshot {
    SymbolSet applied;
    std::optional<std::uint64_t> applied_revision;
    SymbolSet desired;
    std::uint64_t desired_revision = 0;
    std::uint64_t generation = 0;
    ReconcileStatusDto status = ReconcileStatusDto::Idle;

    friend bool operator==(const SubscriptionSnapshot&, const SubscriptionSnapshot&) = default;
};

}  // namespace ozmira_subscriptions::dtos::subscriptions::subscription_dto
