// MonotonicFence: accepts only ever newer ordering values, so that a late update can never
// overwrite a newer one (monitoring samples, bar-cache entries, settlement updates, per-instrument
// market data).
//
// Each incoming update first calls `advance_fence` with its ordering value and is dropped whole
// when the fence answers stale. The fence has no lock of its own: its owner calls it and stores
// the update under one holding of the owner's lock. There is no reset; a fresh order needs a new
// fence.
#pragma once

#include <cstdint>
#include <optional>

namespace ozmira_runtime_safety {

// An ordering value of one of two kinds. Values of different kinds never order against each
// other: a fence that holds one kind refuses every value of the other.
class FenceValue {
public:
    enum class Kind : std::uint8_t { Unsigned = 0, Signed = 1 };

    static constexpr FenceValue Unsigned(std::uint64_t value) {
        return FenceValue(Kind::Unsigned, value, 0);
    }
    static constexpr FenceValue Signed(std::int64_t value) {
        return FenceValue(Kind::Signed, 0, value);
    }

    constexpr Kind kind() const { return kind_; }
    // The number of an `Unsigned` value (0 for a `Signed` one).
    constexpr std::uint64_t unsigned_value() const { return unsigned_; }
    // The number of a `Signed` value (0 for an `Unsigned` one).
    constexpr std::int64_t signed_value() const { return signed_; }

    friend constexpr bool operator==(const FenceValue&, const FenceValue&) = default;

private:
    constexpr FenceValue(Kind kind, std::uint64_t u, std::int64_t s)
        : kind_(kind), unsigned_(u), signed_(s) {}

    // Two fields rather than one reinterpreted word: the comparison below must be unsigned for
    // one kind and signed for the other, and keeping them apart makes a mix-up impossible.
    Kind kind_;
    std::uint64_t unsigned_;
    std::int64_t signed_;
};

class MonotonicFence {
public:
    MonotonicFence() = default;

    // False when the candidate was accepted and stored: the fence was unset, or the candidate is
    // of the stored kind and strictly greater. True when it is stale (equal, smaller, or of the
    // other kind) and the fence is unchanged.
    bool advance_fence(FenceValue candidate);

    // The last accepted value; unset in a new fence.
    std::optional<FenceValue> last() const { return last_; }

private:
    std::optional<FenceValue> last_;
};

}  // namespace ozmira_runtime_safety
