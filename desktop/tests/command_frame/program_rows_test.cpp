// The program's session, adapter, order and surface rows as a page meets them: each argument read
// under its own name and form (a wrong name, a missing member, a wrong type or an unknown
// "operation" refused by the frame before the body runs), and the replies of bodies that need no
// signed-in user: no session is "US0002" with the code as its key, and a disconnect that carries a
// request id is answered exactly as one without.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "command_harness.hpp"
#include "ozmira_shared/error/error_handler.hpp"
#include "services/application_services/app_lifecycle_coordinator.hpp"
#include "state/auth_state/session_state.hpp"

namespace ozmira_halvo::command_frame_test {
namespace {

// Builds the complete rejected answer. The message goes through `json_string`, so the quotes in a
// cause such as `string "yes"` come out escaped, as they do in the JSON the page receives.
CommandAnswer refused_args(std::string_view param, std::string_view command,
                           std::string_view cause) {
    return {false, json_string("invalid args `" + std::string(param) + "` for command `" +
                               std::string(command) + "`: " + std::string(cause))};
}

// The cause used when the argument itself is absent, as opposed to a member inside it: for "login"
// and "request" it reads "command login missing required key request". A missing inner member is
// worded "missing field" instead.
std::string missing_key(std::string_view command, std::string_view key) {
    return "command " + std::string(command) + " missing required key " + std::string(key);
}

// One refused invocation. `expected` is the whole answer, so the wording of the message is checked
// to the letter.
struct ArgumentCase {
    const char* what;
    const char* command;
    // A string rather than a pointer, because some cases join their arguments from pieces at run
    // time and the result has to live as long as the case.
    std::string args;
    CommandAnswer expected;
};

// No state is managed on this harness, so the answers expected here depend on nothing but how the
// arguments are read.
TEST(ProgramRows, EachArgumentIsReadUnderItsNameAndForm) {
    CommandHarness harness;
    // The members the set_adapter_loaded cases share, without braces and without `load`, so that a
    // case can close the object as it is or add a `load` of the wrong type first.
    constexpr const char* kLoad =
        R"("expected_revision":1,"adapter_type":"vkm","connection_id":"main")";
    // A case keeps its other members valid where it tests an inner one, so that a single fault
    // decides the message. The parameter named in the answer is the command's own, not the key
    // that was sent: login given `req` is refused over `request`, while the connect command given
    // `request` is refused over `req`. The revision 4294967296 is 2^32, one more than the largest
    // 32-bit unsigned value, and is therefore an invalid value rather than an invalid type.
    const std::vector<ArgumentCase> cases = {
        {"login's request under another name", "login",
         R"({"req":{"username":"alice","password":"p"}})",
         refused_args("request", "login", missing_key("login", "request"))},
        {"a login request without its password", "login", R"({"request":{"username":"alice"}})",
         refused_args("request", "login", "missing field `password`")},
        {"a login's remember flag as text", "login",
         R"({"request":{"username":"alice","password":"p","remember_credentials":"yes"}})",
         refused_args("request", "login", "invalid type: string \"yes\", expected a boolean")},
        {"an adapter edit whose operation is none of the six", "mutate_adapter_management",
         R"({"mutation":{"operation":"rename","expected_revision":1,"connection_id":"main"}})",
         refused_args("mutation", "mutate_adapter_management",
                      "unknown variant `rename`, expected one of `set_load_products_on_login`, "
                      "`set_load_on_login`, `create`, `update`, `delete_many`, `delete`")},
        {"an adapter edit without its revision", "mutate_adapter_management",
         R"({"mutation":{"operation":"delete","connection_id":"main"}})",
         refused_args("mutation", "mutate_adapter_management",
                      "missing field `expected_revision`")},
        {"a connect's request under another name", "connect_broker_connection",
         R"({"request":{"connection_id":"main"}})",
         refused_args("req", "connect_broker_connection",
                      missing_key("connect_broker_connection", "req"))},
        {"a connect naming its connection by a number", "connect_broker_connection",
         R"({"req":{"connection_id":5}})",
         refused_args("req", "connect_broker_connection",
                      "invalid type: integer `5`, expected a string")},
        {"a disconnect without its connection", "disconnect_broker_connection",
         R"({"req":{"request_id":"r-1"}})",
         refused_args("req", "disconnect_broker_connection", "missing field `connection_id`")},
        {"a load without its direction", "set_adapter_loaded",
         std::string(R"({"request":{)") + kLoad + "}}",
         refused_args("request", "set_adapter_loaded", "missing field `load`")},
        {"a load's direction as text", "set_adapter_loaded",
         std::string(R"({"request":{)") + kLoad + R"(,"load":"yes"}})",
         refused_args("request", "set_adapter_loaded",
                      "invalid type: string \"yes\", expected a boolean")},
        {"a load's revision beyond 32 bits", "set_adapter_loaded",
         R"({"request":{"expected_revision":4294967296,"adapter_type":"vkm","connection_id":"main","load":true}})",
         refused_args("request", "set_adapter_loaded",
                      "invalid value: integer `4294967296`, expected u32")},
        {"a strategy order under another name", "strategy_order_ops", R"({"request":{}})",
         refused_args("orderRequest", "strategy_order_ops",
                      missing_key("strategy_order_ops", "orderRequest"))},
        {"a reconciliation without its order", "reconcile_order_amendment",
         R"({"connectionId":"main","account":"ACC"})",
         refused_args("clientOrderId", "reconcile_order_amendment",
                      missing_key("reconcile_order_amendment", "clientOrderId"))},
        {"a reconciliation's account as a number", "reconcile_order_amendment",
         R"({"connectionId":"main","account":7,"clientOrderId":"N1"})",
         refused_args("account", "reconcile_order_amendment",
                      "invalid type: integer `7`, expected a string")},
        {"a surface item of neither kind", "md_surface_subscribe_symbols",
         R"({"dto":{"source":{"kind":"window","source":"main"},"items":[{"exchange":"EX","product":"OPT","optionKind":"straddle"}]}})",
         refused_args("dto", "md_surface_subscribe_symbols",
                      "unknown variant `straddle`, expected `call` or `put`")},
    };
    // One shell serves the whole list, so the cases also show that a refused invocation leaves the
    // loop able to take the next one.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // `call` waits for the reply before the next case is sent, so the answers cannot be mixed
        // up between cases.
        EXPECT_EQ(harness.call(invocation(c.command, c.args)), c.expected);
    }
}

// The arguments are well formed here, so the frame lets them through and the answer comes from the
// command's body.
TEST(ProgramRows, BodiesWithoutASessionAnswerTheCodeAsTheirKey) {
    CommandHarness harness;
    auto lifecycle = std::make_shared<services::application_services::AppLifecycleCoordinator>();
    // Both states are managed before the first call, because the bodies run on the harness's
    // threads as soon as an invocation is posted.
    harness.app.manage(lifecycle);
    // The session state is built on the coordinator's own transition gate, so the two states share
    // one gate. Nobody signs in afterwards, which is the condition the expected answer rests on.
    harness.app.manage(
        std::make_shared<state::auth_state::SessionState>(lifecycle->transition_gate()));
    // The expected text is produced by the same error type and writer the program uses, with the
    // code set as the key, so this test pins which error is given and not how an error is laid out
    // in JSON.
    const CommandAnswer no_session{
        false, *ozmira_shared::codec::write_text(
                   ozmira_shared::error::api_error_from_code("US0002").with_key("US0002"))};
    // The disconnect appears twice, with and without `request_id`. Both must give the same answer,
    // which shows that the member is optional and does not change the reply; leaving out
    // `connection_id` is what the test above sees refused.
    const std::vector<std::pair<const char*, const char*>> calls = {
        {"get_adapter_management", "{}"},
        {"connect_broker_connection", R"({"req":{"connection_id":"main","request_id":"r-1"}})"},
        {"disconnect_broker_connection", R"({"req":{"connection_id":"main"}})"},
        {"disconnect_broker_connection", R"({"req":{"connection_id":"main","request_id":"r-1"}})"},
        {"set_adapter_loaded",
         R"({"request":{"expected_revision":1,"adapter_type":"vkm","connection_id":"main","load":true}})"},
    };
    // The trace carries the arguments as well as the command, since the command's name alone would
    // not tell the two disconnects apart.
    for (const auto& [command, args] : calls) {
        SCOPED_TRACE(std::string(command) + " " + args);
        EXPECT_EQ(harness.call(invocation(command, args)), no_session);
    }
}

}  // namespace
}  // namespace ozmira_halvo::command_frame_test
