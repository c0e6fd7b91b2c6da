// Helpers shared by the admission registry tests.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "ozmira_runtime_safety/admission_registry.hpp"

namespace ozmira_runtime_safety {

// GoogleTest finds PrintTo by argument-dependent lookup, so both overloads must stay in the
// namespace of the enums, outside testing_support.
inline void PrintTo(AdmissionRefusal refusal, std::ostream* os) {
    *os << to_string(refusal);
}

inline void PrintTo(AdmissionPhase phase, std::ostream* os) {
    // Indexed by the enum's numeric value, so the names must keep the order of the enumerators; 4
    // and above print "?".
    constexpr const char* kNames[] = {"Admitted", "Started", "Committed", "Releasing"};
    const auto index = static_cast<unsigned>(phase);
    *os << (index < 4 ? kNames[index] : "?");
}

namespace testing_support {

using TextRegistry = AdmissionRegistry<std::string>;
using TextLease = TextRegistry::Lease;

// The refusal of an outcome, or none when it succeeded.
template <class Outcome>
std::optional<AdmissionRefusal> refusal(const Outcome& outcome) {
    if (outcome) return std::nullopt;
    return outcome.error();
}

// A refusal records a non-fatal failure and yields a default lease, so the calling test runs on.
template <class Owner>
OwnerLease<Owner> must_admit(AdmissionRegistry<Owner>& registry, std::string_view resource,
                             Owner owner) {
    auto admitted = registry.admit(resource, std::move(owner));
    EXPECT_TRUE(admitted) << "admit(" << resource << ") refused: "
                          << (admitted ? std::string_view() : to_string(admitted.error()));
    return admitted ? *admitted : OwnerLease<Owner>{};
}

// The explicit template argument selects the overload above. Tests compare against the owner
// "app", so changing it breaks their expected leases.
inline TextLease must_admit(TextRegistry& registry, std::string_view resource) {
    return must_admit<std::string>(registry, resource, "app");
}

}  // namespace testing_support
}  // namespace ozmira_runtime_safety
