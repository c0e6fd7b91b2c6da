#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../command_frame/command_harness.hpp"

namespace ozmira_halvo {
namespace {

using command_frame_test::CommandHarness;
using command_frame_test::invocation;

// Contracts follow from the products' mappings: whatever the page sends, the contract change is
// refused and the frame still checks that the argument is there.
TEST(HalvoContractCommands, AContractChangeIsAlwaysRefused) {
    CommandHarness harness;
    struct Case {
        std::string what;
        std::string args;
        std::string key;
    };
    const std::vector<Case> cases = {
        {"an object", R"({"mutation":{"kind":"create","contract":{"id":"ES"}}})",
         "PC0001.productMappingRequired"},
        {"null", R"({"mutation":null})", "PC0001.productMappingRequired"},
        {"a number", R"({"mutation":7})", "PC0001.productMappingRequired"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto answer = harness.call(invocation("mutate_halvo_contract", c.args));
        EXPECT_FALSE(answer.ok);
        EXPECT_NE(answer.json.find(R"("errorKey":")" + c.key + R"(")"), std::string::npos)
            << answer.json;
    }
    const auto missing = harness.call(invocation("mutate_halvo_contract", "{}"));
    EXPECT_FALSE(missing.ok);
    EXPECT_EQ(missing.json.find("productMappingRequired"), std::string::npos) << missing.json;
}

}  // namespace
}  // namespace ozmira_halvo
