// A counter that stops at the largest unsigned 64-bit value instead of wrapping to 0, so a reader
// that compares two readings never takes a wrapped counter for an unchanged one. Revisions and
// mutation counts of the state objects advance through it.
#pragma once

#include <cstdint>
#include <limits>

namespace ozmira_halvo::state {

class SaturatingU64 {
public:
    static constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

    constexpr SaturatingU64() noexcept = default;
    constexpr explicit SaturatingU64(std::uint64_t value) noexcept : value_(value) {}

    // Adds one unless the largest value is reached; answers the value after the step.
    constexpr std::uint64_t advance() noexcept {
        if (value_ != kMax) ++value_;
        return value_;
    }

    [[nodiscard]] constexpr std::uint64_t value() const noexcept { return value_; }

    friend constexpr bool operator==(SaturatingU64, SaturatingU64) noexcept = default;

private:
    std::uint64_t value_ = 0;
};

}  // namespace ozmira_halvo::state
