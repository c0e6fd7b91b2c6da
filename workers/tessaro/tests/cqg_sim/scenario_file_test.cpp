// Scenario files: every deed and table reads into what it names, the shipped example among them;
// a file that is wrong says where.
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "cqg_sim_scenario.hpp"

namespace cqg_sim_scenario {

using namespace ozmira_sim::cqg;

// Parses scenario JSON, hands it to read_sim_scenario and compares the SimScenario it fills with
// the values written in the JSON. Three tests expect the read to succeed: one for rules, timeline
// and order play, one for the lookup tables, one for an example loaded from disk. The last test
// feeds one wrong scenario after another and expects false together with the exact text in why.
// Every read gets a new SimScenario and a new why, so no result leaks into the next. Within a test
// the return value and the sizes are asserted before elements are reached, because the later lines
// index into what was read.
TEST(CqgSimScenario, ReadsEveryDeed) {
    // The answers list holds one action for each form a deed can take, with close given twice, so
    // the indexes 0 to 8 below follow this order. The second connection is an empty object, which
    // must be accepted.
    const auto json = nlohmann::json::parse(R"({"connections": [
      {"rules": [{"kind": "order_request", "request_id": 4, "times": 2, "answers": [
         {"server_msg": {"pong": {"ping_utc_time": 1, "pong_utc_time": 2}}, "delay_ms": 30},
         {"bytes": "00ff"}, {"text": "t"}, {"ping": "p"}, {"close": {"code": 4001, "reason": "r"}},
         {"close": {}}, {"drop": true}, {"silence": true}, {"stop_reading": true}]}],
       "timeline": [{"text": "hello", "delay_ms": 5}],
       "orders": {"outcomes": ["fill", "reject", "work"], "price_scale": 0.25,
                  "trade_date": 20270316, "reject_code": 9, "reject_text": "no"}},
      {}]})");
    SimScenario scenario;
    std::string why;
    ASSERT_TRUE(read_sim_scenario(json, scenario, why)) << why;
    ASSERT_EQ(scenario.connections.size(), 2U);
    const auto& rule = scenario.connections[0].rules.at(0);
    EXPECT_EQ(rule.kind, SimClientKind::order_request);
    EXPECT_EQ(rule.request_id, 4U);
    EXPECT_EQ(rule.times, 2U);
    ASSERT_EQ(rule.answers.size(), 9U);
    // An action's deed is a variant. get_if gives null for another alternative, so a wrong type
    // fails the assertion below instead of throwing.
    const auto* pong = std::get_if<SimSend>(&rule.answers[0].deed);
    ASSERT_TRUE(pong && pong->message.pong);
    EXPECT_EQ(pong->message.pong->pong_utc_time, 2);
    EXPECT_EQ(rule.answers[0].delay, std::chrono::milliseconds(30));
    // The hex text "00ff" becomes two bytes. The leading zero byte must survive, and lower-case
    // digits are accepted.
    EXPECT_EQ(std::get<SimSendBytes>(rule.answers[1].deed).bytes,
              (std::vector<std::byte>{std::byte{0x00}, std::byte{0xFF}}));
    EXPECT_EQ(std::get<SimSendText>(rule.answers[2].deed).text, "t");
    EXPECT_EQ(std::get<SimWsPing>(rule.answers[3].deed).payload, "p");
    EXPECT_EQ(std::get<SimClose>(rule.answers[4].deed).code, 4001);
    EXPECT_EQ(std::get<SimClose>(rule.answers[4].deed).reason, "r");
    // An empty close object is a valid deed that carries no code. A reason without a code is
    // refused, as the table of wrong scenarios shows.
    EXPECT_FALSE(std::get<SimClose>(rule.answers[5].deed).code);
    EXPECT_TRUE(std::holds_alternative<SimDrop>(rule.answers[6].deed));
    EXPECT_TRUE(std::holds_alternative<SimSilence>(rule.answers[7].deed));
    EXPECT_TRUE(std::holds_alternative<SimStopReading>(rule.answers[8].deed));
    EXPECT_EQ(scenario.connections[0].timeline.at(0).delay, std::chrono::milliseconds(5));
    ASSERT_TRUE(scenario.connections[0].orders);
    const SimOrderPlay& play = *scenario.connections[0].orders;
    EXPECT_EQ(play.outcomes,
              (std::vector<SimOrderOutcome>{SimOrderOutcome::fill, SimOrderOutcome::reject,
                                            SimOrderOutcome::work}));
    // 0.25 is exact in binary floating point, so plain equality is enough here.
    EXPECT_EQ(play.price_scale, 0.25);
    EXPECT_EQ(play.trade_date, 20270316);
    EXPECT_EQ(play.reject_code, 9U);
    EXPECT_EQ(play.reject_text, "no");
    // The empty second connection has no rules and its order play stays unset, which differs from
    // an order play filled with defaults.
    EXPECT_TRUE(scenario.connections[1].rules.empty());
    EXPECT_FALSE(scenario.connections[1].orders);
}

// The three tables take different shapes when read. Resolutions are looked up by symbol text,
// metadata arrives as an array but is looked up by contract_id, and tree nodes are looked up by
// names such as "categories" or "category:C1".
TEST(CqgSimScenario, ReadsTheTablesThatAnswerWithoutRules) {
    const auto json = nlohmann::json::parse(R"({"connections": [{
      "symbol_resolutions": {"F.US.ESH27": {"contract_id": 4711, "contract_symbol": "F.US.ESH27",
                                            "correct_price_scale": 0.25}},
      "contract_metadata": [{"contract_id": 4711, "tick_size": 0.25},
                            {"contract_id": 4712, "contract_symbol": "F.US.ESM27"}],
      "symbol_tree": {"categories": {"categories": [{"id": "C1", "name": "CME"}]},
                      "category:C1": {"symbols": [{"id": "R1", "name": "ES"},
                                                  {"id": "R2", "name": "NQ"}], "reports": 2}}}]})");
    SimScenario scenario;
    std::string why;
    ASSERT_TRUE(read_sim_scenario(json, scenario, why)) << why;
    const auto& script = scenario.connections.at(0);
    // The tables are optional members, so presence is asserted before anything is looked up
    // through them.
    ASSERT_TRUE(script.symbol_resolutions);
    EXPECT_EQ(script.symbol_resolutions->at("F.US.ESH27").contract_id, 4711U);
    EXPECT_EQ(script.symbol_resolutions->at("F.US.ESH27").correct_price_scale, 0.25);
    ASSERT_TRUE(script.contract_metadata);
    EXPECT_EQ(script.contract_metadata->size(), 2U);
    // The array entry with contract_id 4712 is found under the key 4712, not under its position 1.
    // This keying is why a second entry with the same id is refused.
    EXPECT_EQ(script.contract_metadata->at(4712).contract_symbol, "F.US.ESM27");
    ASSERT_TRUE(script.symbol_tree);
    EXPECT_EQ(script.symbol_tree->at("categories").categories.at(0).name, "CME");
    const auto& products = script.symbol_tree->at("category:C1");
    // A node may hold categories or symbols. This one lists two symbols and also sets reports to
    // 2, which is read as a number of its own beside the list.
    ASSERT_EQ(products.symbols.size(), 2U);
    EXPECT_EQ(products.symbols[1].name, "NQ");
    EXPECT_EQ(products.reports, 2U);
}

// The example the README starts the simulator with: its session, its tables and its order play.
TEST(CqgSimScenario, ReadsTheShippedExample) {
    // The path comes from a macro that the build has to define as a string.
    std::ifstream in(OZMIRA_CQG_TRY_IT);
    // With the last argument false the parser does not throw. A file that cannot be opened or is
    // not JSON gives a discarded value, which the next assertion turns into an ordinary test
    // failure.
    const auto json = nlohmann::json::parse(in, nullptr, false);
    ASSERT_FALSE(json.is_discarded());
    SimScenario scenario;
    std::string why;
    ASSERT_TRUE(read_sim_scenario(json, scenario, why)) << why;
    ASSERT_EQ(scenario.connections.size(), 1U);
    const auto& script = scenario.connections[0];
    // Its logon, its account information and the price snapshot the ticket shows.
    EXPECT_EQ(script.rules.size(), 3U);
    // All three tables must be present together. The pointer-like checks look only at presence, so
    // the example's table contents can change without touching this test.
    EXPECT_TRUE(script.symbol_tree && script.symbol_resolutions && script.contract_metadata);
    ASSERT_TRUE(script.orders);
    // The outcomes are compared as an ordered list: fill first, then work. Swapping them in the
    // example would fail here.
    EXPECT_EQ(script.orders->outcomes,
              (std::vector<SimOrderOutcome>{SimOrderOutcome::fill, SimOrderOutcome::work}));
}

// Each wrong scenario has to be refused with one exact text. The text starts with the path to the
// faulty place, with array positions counted from 0, and then says what was expected there.
TEST(CqgSimScenario, RefusesWhatIsWrongWithItsPlace) {
    // Each entry pairs an input with its full error text. For errors inside a server message or
    // contract metadata, the path in the scenario is followed by the path in the message, as in
    // "connections[0].symbol_resolutions.ES: ContractMetadata.contract_id". Object members are
    // visited in name order, so in an action holding "text" and "bytes" the bytes come first and
    // the error falls on text, whichever was written first. Numbers given as strings, such as "0"
    // or "1", are refused and not converted.
    const struct {
        const char* json;
        const char* why;
    } cases[] = {
        {R"({"connections": [{"rules": [{"kind": "logn"}]}]})",
         "connections[0].rules[0].kind: expected the name of a client message kind"},
        {R"({"connections": [{"rules": [{"kind": "logon", "answers": [{"server_msg":
            {"logon_result": {"result_code": "0"}}}]}]}]})",
         "connections[0].rules[0].answers[0].server_msg: ServerMsg.logon_result.result_code: "
         "expected an unsigned integer of 32 bits"},
        {R"({"connections": [{"timeline": [{"text": "a", "bytes": "00"}]}]})",  // members in name
                                                                                // order
         "connections[0].timeline[0].text: an action holds one deed"},
        {R"({"connections": [{"timeline": [{"delay_ms": 5}]}]})",
         "connections[0].timeline[0]: an action holds one deed"},
        {R"({"connections": [{"timeline": [{"close": {"reason": "no code"}}]}]})",
         "connections[0].timeline[0].close: a reason needs a code"},
        {R"({"connections": [{"rules": [{"kind": "ping", "times": -1}]}]})",
         "connections[0].rules[0].times: expected a non-negative integer"},
        {R"({"connections": [{"rule": []}]})", "connections[0].rule: not a member of a connection"},
        {R"({"connections": [{"orders": {"outcomes": ["fil"]}}]})",
         "connections[0].orders.outcomes: expected \"work\", \"fill\" or \"reject\""},
        {R"({"connections": [{"orders": {"reject_code": -2}}]})",
         "connections[0].orders.reject_code: expected a non-negative integer"},
        {R"({"connections": [{"orders": {"fills": 1}}]})",
         "connections[0].orders.fills: not a member of an order play"},
        {R"({"connections": [{"symbol_resolutions": {"ES": {"contract_id": "1"}}}]})",
         "connections[0].symbol_resolutions.ES: ContractMetadata.contract_id: expected an unsigned "
         "integer of 32 bits"},
        {R"({"connections": [{"contract_metadata": {"contract_id": 1}}]})",
         "connections[0].contract_metadata: expected an array"},
        {R"({"connections": [{"contract_metadata": [{"contract_id": 1}, {"contract_id": 1}]}]})",
         "connections[0].contract_metadata[1]: a second entry of the same contract_id"},
        {R"({"connections": [{"symbol_tree": {"categories": {"symbol": []}}}]})",
         "connections[0].symbol_tree.categories.symbol: not a member of a symbol tree node"},
        {R"({"connections": [{"symbol_tree": {"category:C1": {"symbols": [{"nam": "ES"}]}}}]})",
         "connections[0].symbol_tree.category:C1.symbols[0]: Symbol: unknown member \"nam\""},
    };
    for (const auto& c : cases) {
        SimScenario scenario;
        std::string why;
        // The input has to be well-formed JSON, since this form of parse throws on a syntax error
        // before the reader is reached. The input is streamed as well, because the loop goes on
        // after a failure and the output must show which case it was.
        EXPECT_FALSE(read_sim_scenario(nlohmann::json::parse(c.json), scenario, why)) << c.json;
        EXPECT_EQ(why, c.why) << c.json;
    }
}

}  // namespace cqg_sim_scenario
