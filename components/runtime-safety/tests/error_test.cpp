#include "ozmira_runtime_safety/error.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace {

using ozmira_runtime_safety::error::kCounterExhausted;
using ozmira_runtime_safety::error::kEmptyOwner;
using ozmira_runtime_safety::error::kEmptyScope;
using ozmira_runtime_safety::error::RuntimeSafetyError;
using ozmira_runtime_safety::error::RuntimeSafetyErrorCode;

TEST(RuntimeSafetyError, CodesReadAsTheirOwnText) {
    const struct {
        RuntimeSafetyErrorCode code;
        std::string_view text;
    } cases[] = {
        {RuntimeSafetyErrorCode::RTS0001, "RTS0001"},
        {RuntimeSafetyErrorCode::RTS0002, "RTS0002"},
        {RuntimeSafetyErrorCode::RTS0003, "RTS0003"},
        {RuntimeSafetyErrorCode::RTS0004, "RTS0004"},
    };
    for (const auto& c : cases) EXPECT_EQ(to_string(c.code), c.text);
}

// Callers embed the text form in their own messages and the front end's engine throws it as a
// string, so its exact shape is what users and tests downstream see.
TEST(RuntimeSafetyError, TextFormIsCodeColonBlankMessage) {
    const struct {
        RuntimeSafetyError error;
        std::string text;
    } cases[] = {
        {kEmptyOwner, "RTS0002: subscription owner must not be empty"},
        {kEmptyScope, "RTS0003: subscription scope must not be empty"},
        {kCounterExhausted, "RTS0004: subscription counter exhausted"},
        {{"", RuntimeSafetyErrorCode::RTS0001}, "RTS0001: "},
    };
    for (const auto& c : cases) EXPECT_EQ(to_string(c.error), c.text);
}

}  // namespace
