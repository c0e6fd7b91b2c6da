/*
 * Drives MonotonicFence through tables of signed and unsigned values and checks after each step
 * both the returned flag and the value the fence holds. advance_fence answers true for a stale
 * candidate and false for an accepted one, so a table row pairs a value with its expected
 * staleness. A second test pins down that FenceValue keeps its kind, so that the same bits in
 * different kinds stay unequal.
 */
#include "ozmira_runtime_safety/monotonic_fence.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace ozmira_runtime_safety {
namespace {

constexpr std::uint64_t kUMax = std::numeric_limits<std::uint64_t>::max();
constexpr std::int64_t kSMin = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t kSMax = std::numeric_limits<std::int64_t>::max();
// The lowest number with no signed 64-bit counterpart, since kSMax is 2^63 - 1.
constexpr std::uint64_t kTwoTo63 = std::uint64_t{1} << 63;

FenceValue U(std::uint64_t v) {
    return FenceValue::Unsigned(v);
}
FenceValue S(std::int64_t v) {
    return FenceValue::Signed(v);
}

struct Step {
    FenceValue candidate;
    bool stale;
};

// One fresh fence per case, fed the steps in order; after each step the fence must hold the last
// accepted value.
TEST(MonotonicFence, AcceptsOnlyNewerValuesOfTheKindItHolds) {
    const struct {
        std::string name;
        std::vector<Step> steps;
    } cases[] = {
        {"unsigned zero first, then equal is stale", {{U(0), false}, {U(0), true}, {U(1), false}}},
        // Compared as signed numbers, 2^63 would be negative and wrongly refused.
        {"unsigned compares without sign",
         {{U(1), false},
          {U(kTwoTo63), false},
          {U(kTwoTo63 - 1), true},
          {U(kUMax), false},
          {U(kUMax), true},
          {U(0), true}}},
        // Compared as unsigned numbers, -1 would be huge and 0 wrongly refused.
        {"signed compares with sign",
         {{S(-5), false}, {S(3), false}, {S(-7), true}, {S(3), true}, {S(4), false}}},
        {"signed crosses zero", {{S(-1), false}, {S(0), false}, {S(-1), true}}},
        {"signed extremes",
         {{S(kSMin), false}, {S(kSMin), true}, {S(kSMax), false}, {S(kSMax), true}}},
        {"unsigned fence refuses every signed value",
         {{U(7), false}, {S(100), true}, {S(-1), true}, {S(kSMax), true}, {U(8), false}}},
        {"signed fence refuses every unsigned value",
         {{S(-5), false}, {U(0), true}, {U(kUMax), true}, {S(-4), false}}},
        {"a stale value leaves the fence where it was",
         {{U(10), false}, {U(3), true}, {U(9), true}, {U(11), false}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MonotonicFence fence;
        // An untouched fence holds nothing, so the first step is accepted in each case, even U(0)
        // or S(kSMin).
        EXPECT_EQ(fence.last(), std::nullopt);
        std::optional<FenceValue> accepted;
        for (std::size_t i = 0; i < c.steps.size(); ++i) {
            const Step& step = c.steps[i];
            EXPECT_EQ(fence.advance_fence(step.candidate), step.stale) << "step " << i;
            // Mirrors what the fence should hold: after U(10) and U(3) it is still U(10), and an
            // unsigned fence offered S(100) keeps its unsigned value.
            if (!step.stale) accepted = step.candidate;
            EXPECT_EQ(fence.last(), accepted) << "step " << i;
        }
    }
}

TEST(MonotonicFence, ValuesKeepTheirKindAndNumber) {
    EXPECT_EQ(U(kTwoTo63).kind(), FenceValue::Kind::Unsigned);
    EXPECT_EQ(U(kTwoTo63).unsigned_value(), kTwoTo63);
    EXPECT_EQ(S(-3).kind(), FenceValue::Kind::Signed);
    EXPECT_EQ(S(-3).signed_value(), -3);
    // The same bits in the two kinds are different values.
    EXPECT_NE(U(5), S(5));
    // All 64 bits are set in both, so a comparison of the raw bits alone would call them equal.
    EXPECT_NE(U(kUMax), S(-1));
}

}  // namespace
}  // namespace ozmira_runtime_safety
