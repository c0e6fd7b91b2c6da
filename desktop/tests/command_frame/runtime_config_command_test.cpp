// "get_runtime_config" through the frame: the configuration kept, or the packaged file loaded
// inside the call when none is yet, answering the same either way; a file that cannot be loaded
// is its IN0001 and leaves nothing kept, so a later call tries again.
#include <gtest/gtest.h>

#include "command_harness.hpp"
#include "lib/app_context/app_context.hpp"
#include "ozmira_shared/testing/nats_test_server.hpp"
#include "state/config_state/runtime_config_state.hpp"

namespace ozmira_halvo::command_frame_test {
namespace {

TEST(RuntimeConfigCommand, LoadsThePackagedFileWhenNoneIsKeptAndAnswersAsItKeepsIt) {
    CommandHarness harness;
    harness.core->context =
        std::make_shared<const lib::app_context::AppContext>(lib::app_context::build_app_context());
    auto kept = std::make_shared<state::config_state::RuntimeConfigState>();
    harness.app.manage(kept);

    // No packaged file where the program looks: the load's error, and nothing kept.
    ozmira_shared::testing::TempFolder empty;
    harness.core->folders.resource = empty.path() / "missing";
    const auto refused = harness.call(invocation("get_runtime_config"));
    EXPECT_FALSE(refused.ok);
    EXPECT_TRUE(refused.json.starts_with(R"({"errorCode":"IN0001",)")) << refused;
    EXPECT_FALSE(kept->snapshot());

    // The build folder holds the packaged file beside the program, as an installation does.
    harness.core->folders.resource = std::filesystem::path(OZMIRA_DESKTOP_BUILD_DIR);
    const auto loaded = harness.call(invocation("get_runtime_config"));
    ASSERT_TRUE(loaded.ok) << loaded;
    EXPECT_TRUE(loaded.json.starts_with(R"({"result":{"runtime_id":")")) << loaded;
    ASSERT_TRUE(kept->snapshot());
    EXPECT_EQ(harness.call(invocation("get_runtime_config")), loaded);
}

}  // namespace
}  // namespace ozmira_halvo::command_frame_test
