// AdmissionRegistry: things that exist at most once at a time and pass through a fixed life.
//
// A resource is admitted for an owner, moves forward through its phases, is released and finally
// removed. Every operation after the admission presents the lease the admission returned, so a
// holder whose resource was released and admitted again (another identity generation), or whose
// lease was replaced (another lease number), cannot act on the new incarnation. Once fenced, the
// registry admits nothing new and lets nothing move forward, while releases still go through; a
// process shutting down fences its registry so that no start can complete behind its back.
//
// Users: the local message server ("embedded-nats", owner "app"), the settings commit queue
// ("app-settings", owner the settings operation's number) and the worker supervisor's start fence
// (one resource per worker). The supervisor knows these operations by its own words: its
// transition is `advance_phase`, its release `begin_release`, its removal of a released lease
// `finish_release`, its restore `restore_phase`, closing admissions `fence_admissions` and its
// current lease `lookup`; its Launching/Active states are Started/Committed here. The settings
// queue's Committing and Completed are Committed and Releasing.
//
// The registry is shared between threads: one mutex, taken once by every operation for its whole
// run and never held while calling out, totally orders the operations on a resource. Of two
// holders racing with one lease only one moves the entry; the other is refused. Every refusal is
// a value and leaves the registry exactly as it was.
#pragma once

#include <cstdint>
#include <limits>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "ozmira_runtime_safety/detail/text_key.hpp"
#include "ozmira_shared/result.hpp"

namespace ozmira_runtime_safety {

enum class AdmissionPhase : std::uint8_t {
    Admitted = 0,
    Started = 1,
    Committed = 2,
    Releasing = 3,
};

enum class AdmissionRefusal : std::uint8_t {
    DuplicateAdmission = 0,  // the resource is already admitted
    AdmissionsFenced = 1,    // the registry is fenced and the operation would admit or move forward
    StaleIdentity = 2,       // the resource is not admitted, or was admitted anew since
    StaleLease = 3,          // same incarnation, another lease number
    InvalidTransition = 4,   // the entry's phase does not allow the operation
};

// The refusal's name exactly ("StaleLease"); users put it into their own error details.
std::string_view to_string(AdmissionRefusal refusal);

// Whether `advance_phase` may move an entry from `from` to `to`: Admitted to Started or
// Releasing, Started to Committed or Releasing, Committed to Releasing; nothing leaves Releasing.
constexpr bool phase_move_allowed(AdmissionPhase from, AdmissionPhase to) {
    switch (from) {
        case AdmissionPhase::Admitted:
            return to == AdmissionPhase::Started || to == AdmissionPhase::Releasing;
        case AdmissionPhase::Started:
            return to == AdmissionPhase::Committed || to == AdmissionPhase::Releasing;
        case AdmissionPhase::Committed:
            return to == AdmissionPhase::Releasing;
        case AdmissionPhase::Releasing:
            return false;
    }
    return false;
}

// What `admit` hands out and every later operation presents. The owner is carried for the
// holder's benefit and never compared.
template <class Owner>
struct OwnerLease {
    std::string resource;
    std::uint64_t identity_generation = 0;
    Owner owner;
    std::uint64_t lease_number = 0;

    friend bool operator==(const OwnerLease&, const OwnerLease&) = default;
};

// A lease with a phase: what `lookup` reports, and what `begin_release` returns (the phase the
// entry had before the release began, to hand back to `restore_phase`).
template <class Owner>
struct PhasedLease {
    OwnerLease<Owner> lease;
    AdmissionPhase phase = AdmissionPhase::Admitted;

    friend bool operator==(const PhasedLease&, const PhasedLease&) = default;
};

template <class Owner>
class AdmissionRegistry {
public:
    using Lease = OwnerLease<Owner>;
    template <class T>
    using Outcome = ozmira_shared::Result<T, AdmissionRefusal>;

    AdmissionRegistry() = default;
    AdmissionRegistry(const AdmissionRegistry&) = delete;
    AdmissionRegistry& operator=(const AdmissionRegistry&) = delete;

    // Admits the resource in phase Admitted with the next identity generation and lease number
    // (both start at 1 and saturate at 2^64 - 1). Refused with AdmissionsFenced once fenced, and
    // with DuplicateAdmission while the resource has an entry in any phase; a refusal takes no
    // numbers.
    Outcome<Lease> admit(std::string_view resource, Owner owner) {
        std::lock_guard lock(mutex_);
        if (admissions_fenced_) return ozmira_shared::Err(AdmissionRefusal::AdmissionsFenced);
        if (entries_.find(resource) != entries_.end()) {
            return ozmira_shared::Err(AdmissionRefusal::DuplicateAdmission);
        }
        PhasedLease<Owner> entry{Lease{std::string(resource), saturating_next(last_generation_),
                                       std::move(owner), saturating_next(last_lease_number_)},
                                 AdmissionPhase::Admitted};
        Lease lease = entry.lease;
        // Insert before counting, so that a failed allocation leaves the registry as it was.
        entries_.emplace(lease.resource, std::move(entry));
        last_generation_ = lease.identity_generation;
        last_lease_number_ = lease.lease_number;
        return lease;
    }

    // Moves the entry from `expected` to `next`. A move to Started or Committed is refused with
    // AdmissionsFenced once fenced, before the lease is even looked at; then the lease check;
    // then InvalidTransition when the entry is not in `expected` or the move is not allowed.
    Outcome<void> advance_phase(const Lease& lease, AdmissionPhase expected, AdmissionPhase next) {
        std::lock_guard lock(mutex_);
        if (admissions_fenced_ &&
            (next == AdmissionPhase::Started || next == AdmissionPhase::Committed)) {
            return ozmira_shared::Err(AdmissionRefusal::AdmissionsFenced);
        }
        auto checked = check(lease);
        if (!checked) return ozmira_shared::Err(checked.error());
        PhasedLease<Owner>& entry = **checked;
        if (entry.phase != expected || !phase_move_allowed(expected, next)) {
            return ozmira_shared::Err(AdmissionRefusal::InvalidTransition);
        }
        entry.phase = next;
        return ozmira_shared::Ok;
    }

    // Moves the entry to Releasing from any other phase and returns the lease with the phase it
    // had; InvalidTransition when a release has already begun. Fencing does not stop a release.
    Outcome<PhasedLease<Owner>> begin_release(const Lease& lease) {
        std::lock_guard lock(mutex_);
        auto checked = check(lease);
        if (!checked) return ozmira_shared::Err(checked.error());
        PhasedLease<Owner>& entry = **checked;
        if (entry.phase == AdmissionPhase::Releasing) {
            return ozmira_shared::Err(AdmissionRefusal::InvalidTransition);
        }
        PhasedLease<Owner> before = entry;
        entry.phase = AdmissionPhase::Releasing;
        return before;
    }

    // Undoes a `begin_release` whose release did not go ahead: the Releasing entry returns to
    // `phase` (the one `begin_release` reported). InvalidTransition when it is not Releasing.
    Outcome<void> restore_phase(const Lease& lease, AdmissionPhase phase) {
        std::lock_guard lock(mutex_);
        auto checked = check(lease);
        if (!checked) return ozmira_shared::Err(checked.error());
        PhasedLease<Owner>& entry = **checked;
        if (entry.phase != AdmissionPhase::Releasing) {
            return ozmira_shared::Err(AdmissionRefusal::InvalidTransition);
        }
        entry.phase = phase;
        return ozmira_shared::Ok;
    }

    // Removes a Releasing entry; the resource can then be admitted again, with new numbers.
    // InvalidTransition, and the entry stays, when it is not Releasing.
    Outcome<void> finish_release(const Lease& lease) {
        std::lock_guard lock(mutex_);
        auto checked = check(lease);
        if (!checked) return ozmira_shared::Err(checked.error());
        if ((*checked)->phase != AdmissionPhase::Releasing) {
            return ozmira_shared::Err(AdmissionRefusal::InvalidTransition);
        }
        entries_.erase(lease.resource);
        return ozmira_shared::Ok;
    }

    // From now on nothing is admitted and nothing moves to Started or Committed. Never undone.
    void fence_admissions() {
        std::lock_guard lock(mutex_);
        admissions_fenced_ = true;
    }

    // A copy of the resource's lease and phase, if it has an entry. Needs no lease.
    std::optional<PhasedLease<Owner>> lookup(std::string_view resource) const {
        std::lock_guard lock(mutex_);
        const auto found = entries_.find(resource);
        if (found == entries_.end()) return std::nullopt;
        return found->second;
    }

private:
    friend struct AdmissionRegistryTestPeer;

    static std::uint64_t saturating_next(std::uint64_t last) {
        return last == std::numeric_limits<std::uint64_t>::max() ? last : last + 1;
    }

    // The lease check shared by every operation after the admission: the identity first (is this
    // still the incarnation the lease was issued for?), then the lease number.
    Outcome<PhasedLease<Owner>*> check(const Lease& lease) {
        const auto found = entries_.find(lease.resource);
        if (found == entries_.end() ||
            found->second.lease.identity_generation != lease.identity_generation) {
            return ozmira_shared::Err(AdmissionRefusal::StaleIdentity);
        }
        if (found->second.lease.lease_number != lease.lease_number) {
            return ozmira_shared::Err(AdmissionRefusal::StaleLease);
        }
        return &found->second;
    }

    mutable std::mutex mutex_;
    detail::TextKeyMap<PhasedLease<Owner>> entries_;
    std::uint64_t last_generation_ = 0;
    std::uint64_t last_lease_number_ = 0;
    bool admissions_fenced_ = false;
};

}  // namespace ozmira_runtime_safety
