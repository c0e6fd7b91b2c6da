// The broker connection commands as a page invokes them, through the command frame on a real
// (headless) shell: the connection list in its order with every member, and the products
// command's argument refusals and its answer when no connection serves product metadata.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "../command_frame/command_harness.hpp"
#include "state/broker_connection_state/broker_connection_state.hpp"

namespace ozmira_halvo::state::broker_connection_state {
namespace {

using command_frame_test::CommandAnswer;
using command_frame_test::CommandHarness;
using command_frame_test::invocation;
using command_frame_test::json_string;
using domain::broker_connection_dm::BrokerConnectionStatus;
using domain::broker_connection_dm::TessaroKind;

// The commands look the records up in the app, so the fixture registers its own pointer there, and
// a test can fill the state a command will read.
struct CommandsFixture {
    CommandHarness harness;
    std::shared_ptr<BrokerConnectionState> records =
        std::make_shared<BrokerConnectionState>(std::make_shared<TransitionGate>());
    CommandsFixture() { harness.app.manage(records); }
};

TEST(BrokerConnectionCommands, TheListAnswersEveryRecordByNameWithNullsWritten) {
    CommandsFixture f;
    // With no records the answer is an empty list inside `result`, neither null nor an error.
    EXPECT_EQ(f.harness.call(invocation("list_broker_connections")),
              (CommandAnswer{true, R"({"result":[]})"}));

    BrokerConnectionRecord b;
    b.connection_id = "b";
    b.adapter_kind = TessaroKind::cqg;
    b.display_name = "Beta";
    b.broker_username = "u";
    b.api_endpoint = ozmira_shared::nats::nats_payload::NetworkEndpoint{"10.0.0.1", 443};
    b.enabled = true;
    b.status = BrokerConnectionStatus::connected;
    // The largest unsigned 64-bit value. Passing it through a double would give
    // 18446744073709551616, and a signed conversion would give -1, so the exact digits show that
    // neither happens.
    b.rtt_ms = 18446744073709551615ULL;
    b.discovered_accounts = {"A1"};
    // Only the id, name and error are set, so the expected text also pins the defaults: kind
    // "vkm", status "configured", and null for the absent endpoint and round-trip time.
    BrokerConnectionRecord a;
    a.connection_id = "a";
    a.display_name = "Alpha";
    a.last_error = "KQ0014";
    // Stored with Beta first while the answer must start with Alpha, so the order comes from
    // sorting and not from insertion.
    f.records->replace_records({b, a});
    // Compared as one exact string, so a renamed, added or reordered member fails here, as does a
    // null member that is left out.
    EXPECT_EQ(
        f.harness.call(invocation("list_broker_connections")),
        (CommandAnswer{
            true,
            R"({"result":[{"connection_id":"a","adapter_kind":"vkm","display_name":"Alpha","broker_username":"",)"
            R"("api_endpoint":null,"environment":"production","credentials_ready":false,"enabled":false,)"
            R"("status":"configured","rtt_ms":null,"discovered_accounts":[],"last_error":"KQ0014"},)"
            R"({"connection_id":"b","adapter_kind":"cqg","display_name":"Beta","broker_username":"u",)"
            R"("api_endpoint":{"ip":"10.0.0.1","port":443},"environment":"production","credentials_ready":false,)"
            R"("enabled":true,"status":"connected","rtt_ms":18446744073709551615,"discovered_accounts":["A1"],)"
            R"("last_error":null}]})"}));
}

TEST(BrokerConnectionCommands, TheProductsCommandRefusesBadArgumentsAndAnswersWithoutASource) {
    CommandsFixture f;
    // Argument refusals reach the page as a bare JSON string, unlike the error object checked at
    // the end of this test.
    const auto refused = [](std::string text) { return CommandAnswer{false, json_string(text)}; };
    EXPECT_EQ(f.harness.call(invocation("get_broker_connection_products")),
              refused("invalid args `req` for command `get_broker_connection_products`: command "
                      "get_broker_connection_products missing required key req"));
    // Here `req` is present but empty, so the refusal names the missing field instead of the
    // missing key.
    EXPECT_EQ(f.harness.call(invocation("get_broker_connection_products", R"({"req":{}})")),
              refused("invalid args `req` for command `get_broker_connection_products`: missing "
                      "field `connection_id`"));

    // The arguments are complete this time, so the command itself runs and fails for want of a
    // source. Only the leading code and the key are checked, which leaves the error's other
    // members free to change.
    auto answer = f.harness.call(invocation("get_broker_connection_products",
                                            R"({"req":{"connection_id":"c1","request_id":"x"}})"));
    EXPECT_FALSE(answer.ok);
    EXPECT_TRUE(answer.json.starts_with(R"({"errorCode":"IN0001",)")) << answer;
    EXPECT_NE(answer.json.find(R"("errorKey":"IN0001.runtimeAdapterUnavailable")"),
              std::string::npos)
        << answer;
}

}  // namespace
}  // namespace ozmira_halvo::state::broker_connection_state
