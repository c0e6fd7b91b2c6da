/*
 * Sends catalogue commands by name through the command harness and judges them by the ok flag and
 * the JSON text of the answer. The contract change is refused on the bare harness. The product
 * rows need more, so their test first puts the lifecycle, session, configuration, event bus, cache
 * states and catalogue owner on the harness's app and signs a user in. Its steps then share one
 * folder and run in order, each meeting what the earlier ones left, and the session is ended only
 * after them.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../command_frame/command_harness.hpp"
#include "../market_data_commands/commands_support.hpp"
#include "market_data_cache_states.hpp"
#include "outbound_events/app_event_bus.hpp"
#include "own_catalogue_support.hpp"
#include "ozmira_shared/testing/nats_test_server.hpp"
#include "services/application_services/app_lifecycle_coordinator.hpp"
#include "state/auth_state/session_state.hpp"
#include "state/config_state/runtime_config_state.hpp"

namespace ozmira_halvo {
namespace {

using command_frame_test::CommandHarness;
using command_frame_test::invocation;

// Contracts follow from the products' mappings: whatever the page sends, the contract change is
// refused and the frame still checks that the argument is there.
TEST(HalvoContractCommands, AContractChangeIsAlwaysRefused) {
    // The test adds no session, configuration or catalogue owner to the harness, so the refusal
    // has to come without them.
    CommandHarness harness;
    struct Case {
        std::string what;
        std::string args;
        std::string key;
    };
    // A null mutation counts as an argument that is there, so it gets the same refusal as an
    // object or a number.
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
        // The closing quote is part of the search, so a longer key that merely starts the same
        // would not match.
        EXPECT_NE(answer.json.find(R"("errorKey":")" + c.key + R"(")"), std::string::npos)
            << answer.json;
    }
    // With the argument absent the call fails before the refusal is reached. Only the absence of
    // that refusal's key is checked here, not the wording of the other error.
    const auto missing = harness.call(invocation("mutate_halvo_contract", "{}"));
    EXPECT_FALSE(missing.ok);
    EXPECT_EQ(missing.json.find("productMappingRequired"), std::string::npos) << missing.json;
}

// The two rows that reach the coordinator, over a signed-in user's real folder: a mutation that
// does not read is refused before anything is queued (signed in or not); a read and a change
// answer the catalogue; without a session both are "US0002".
TEST(HalvoContractCommands, TheCatalogueRowsReadAndChangeTheUsersFile) {
    // Declared first and so destroyed last: the folder outlasts the harness and the catalogue
    // owner that works in it.
    ozmira_shared::testing::TempFolder temp;
    CommandHarness harness;
    auto& app = harness.app;
    auto lifecycle = std::make_shared<services::application_services::AppLifecycleCoordinator>();
    // The session is built on the lifecycle's own gate, so the lifecycle has to exist before it.
    auto session = std::make_shared<state::auth_state::SessionState>(lifecycle->transition_gate());
    app.manage(lifecycle);
    app.manage(session);
    auto config = std::make_shared<state::config_state::RuntimeConfigState>();
    config->store_config(domain::config_dm::RuntimeConfig{});
    app.manage(config);
    app.manage(std::make_shared<outbound_events::AppEventBus>(
        [](const std::optional<std::string>&, std::string_view, std::string_view) {}));
    test_support::manage_market_data_cache_states(app);
    market_data_commands_test::HeldCoordinators coordinators{app};
    auto own = test_support::manage_own_catalogue(app, harness.runtime.executor(), temp.path());
    ASSERT_TRUE(session->try_begin({"alice", "tok-1", {}}));

    // The expected pair is the one a catalogue without a file shows, so this text succeeds once.
    // After that the stored pair is mmyy and yymmdd, and the very same text is stale.
    const std::string change =
        R"({"mutation":{"kind":"set_display_formats","expected":{"future":"yymm","forward":"ddmmyy"},)"
        R"("formats":{"future":"mmyy","forward":"yymmdd"}}})";
    struct Step {
        std::string what;
        std::string command;
        std::string args;
        std::string found;  // in the answer
        bool ok;
    };
    // The order matters. The first read has to come before the change to find yymm, the repeated
    // change needs the first one applied, and the last read finds yymmdd, which shows that the
    // refused repeat altered nothing.
    const std::vector<Step> steps = {
        {"a read", "get_halvo_contract_catalog", "{}", R"("future":"yymm")", true},
        {"a mutation of no known kind", "mutate_halvo_product", R"({"mutation":{"kind":"rename"}})",
         R"("errorKey":"PC0001.invalidRequest")", false},
        {"a mutation with a member too many", "mutate_halvo_product",
         R"({"mutation":{"kind":"delete","expected":{"id":"CME\\ES","kind":"future","mappings":[]},"x":1}})",
         R"("errorKey":"PC0001.invalidRequest")", false},
        {"a change", "mutate_halvo_product", change, R"("future":"mmyy")", true},
        {"the same change again", "mutate_halvo_product", change,
         R"("errorKey":"PC0001.staleEdit")", false},
        {"a read after it", "get_halvo_contract_catalog", "{}", R"("forward":"yymmdd")", true},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        const auto answer = harness.call(invocation(step.command, step.args));
        EXPECT_EQ(answer.ok, step.ok) << answer.json;
        EXPECT_NE(answer.json.find(step.found), std::string::npos) << answer.json;
    }
    // Four mutations were sent and one was applied, so the generation is 1: reads, unreadable
    // mutations and stale ones do not move it.
    EXPECT_EQ(own.state->catalog_generation(), 1U);

    session->end("tok-1");
    for (const auto& [command, args] : std::vector<std::pair<std::string, std::string>>{
             {"get_halvo_contract_catalog", "{}"}, {"mutate_halvo_product", change}}) {
        SCOPED_TRACE(command);
        const auto answer = harness.call(invocation(command, args));
        EXPECT_FALSE(answer.ok);
        // Checking the start of the text also fixes errorCode as the first member of the error.
        EXPECT_TRUE(answer.json.starts_with(R"({"errorCode":"US0002")")) << answer.json;
    }
    // Still signed out, yet the answer is the invalid request and not "US0002": the argument is
    // read before the session is looked at.
    const auto unreadable =
        harness.call(invocation("mutate_halvo_product", R"({"mutation":{"kind":"rename"}})"));
    EXPECT_NE(unreadable.json.find("PC0001.invalidRequest"), std::string::npos) << unreadable.json;
}

}  // namespace
}  // namespace ozmira_halvo
