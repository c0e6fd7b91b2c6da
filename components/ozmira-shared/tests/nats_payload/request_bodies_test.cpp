// The smaller bodies between the desktop program and a worker: the endpoints update, the strategy
// contract requests, the login's user details and the VKM code tables.
#include <gtest/gtest.h>

#include <string>

#include "ozmira_shared/codec/api.hpp"
#include "ozmira_shared/nats/nats_payload/enum_mappings.hpp"
#include "ozmira_shared/nats/nats_payload/login_user_details.hpp"
#include "ozmira_shared/nats/nats_payload/network_endpoint.hpp"
#include "ozmira_shared/nats/nats_payload/strategy_contract.hpp"

namespace ozmira_shared::nats::nats_payload {
namespace {

namespace codec = ozmira_shared::codec;

// These expectations compare the complete text, so moving, renaming or adding a written member of
// either body fails here. The two endpoints are told apart by position in the braces: the first
// becomes `trade`, the second `market_data`.
TEST(RequestBodies, WrittenInDeclarationOrder) {
    EXPECT_EQ(
        *codec::write_text(BrokerEndpointsUpdate{{"10.0.0.1", 9001}, {"10.0.0.2", 9002}}),
        R"({"trade":{"ip":"10.0.0.1","port":9001},"market_data":{"ip":"10.0.0.2","port":9002}})");
    EXPECT_EQ(*codec::write_text(StrategyContractListRequest{"tok"}), R"({"token":"tok"})");
    StrategyContractUpdateRequest update;
    update.token = "tok";
    update.original_contract_name = "SPR";
    update.original_contract_date = "202501";
    update.modified_strategy_contract.contract_name = "SPR2";
    const std::string text = *codec::write_text(update);
    // With a start position of 0, `rfind` can match nowhere but at the beginning, so 0 means that
    // the text starts with this prefix. The prefix stops after `contract_name`, which leaves the
    // contract's later members free to change.
    EXPECT_EQ(
        text.rfind(
            R"({"token":"tok","original_contract_name":"SPR","original_contract_date":"202501","modified_strategy_contract":{"contract_name":"SPR2",)",
            0),
        0U)
        << text;
    // Reading back compares the whole request, and so covers the contract members that the prefix
    // above leaves out.
    EXPECT_EQ(codec::read_text<StrategyContractUpdateRequest>(text).value(), update);
    StrategyContractCreateRequest create{"tok", update.modified_strategy_contract};
    EXPECT_EQ(codec::read_text<StrategyContractCreateRequest>(*codec::write_text(create)).value(),
              create);
}

TEST(RequestBodies, LoginUserDetailsMayLackItsAccounts) {
    EXPECT_EQ(*codec::write_text(LoginUserDetails{}), R"({"trader_accs":[]})");
    // A missing list reads as an empty one, in the object form and in the array form alike.
    EXPECT_TRUE(codec::read_text<LoginUserDetails>("{}")->trader_accs.empty());
    EXPECT_TRUE(codec::read_text<LoginUserDetails>("[]")->trader_accs.empty());
    EXPECT_EQ(
        codec::read_text<LoginUserDetails>(R"({"trader_accs":["A1","A2"],"other":1})")->trader_accs,
        (std::vector<std::string>{"A1", "A2"}));
    // Leaving the list out is accepted, but null is not a list and fails the read.
    EXPECT_FALSE(codec::read_text<LoginUserDetails>(R"({"trader_accs":null})"));
}

// No table is required: one the back end leaves out reads as empty, and its lookups find nothing.
TEST(RequestBodies, EnumMappingsReadAbsentTablesAsEmpty) {
    // The tables stand here in the order in which they are written, because the same string is the
    // expected output further down.
    const std::string empty_tables =
        R"({"strategy_control_action":{},"twap_algo_type":{},"strategy_leg_contract_mode":{},"strategy_leg_contract_side":{},)"
        R"("product_type":{},"option_type":{},"c_p":{"0":"Call","1":"Put"},"execorder_status":{},"order_status":{},"order_type":{},)"
        R"("order_side":{},"open_close":{},"hedge_flag":{},"condition_type":{},"instrument_status":{},"strategy_message_type":{},)"
        R"("server_request_device_data_type":{}})";
    auto read = codec::read_text<EnumMappings>(empty_tables);
    ASSERT_TRUE(read) << read.error().text();
    EXPECT_EQ(read->c_p.at("1"), "Put");
    EXPECT_EQ(*codec::write_text(*read), empty_tables);
    auto partial = codec::read_text<EnumMappings>(R"({"order_status":{"1":"Part Filled"}})");
    ASSERT_TRUE(partial) << partial.error().text();
    EnumMappings only_status;
    // The remaining tables keep their default value, which is what the reader must produce for the
    // absent ones.
    only_status.order_status = {{"1", "Part Filled"}};
    EXPECT_EQ(*partial, only_status);
    EXPECT_TRUE(codec::read_text<EnumMappings>("{}"));
    // A table that is present must be an object: a number or null in its place fails the whole
    // read.
    auto wrong = codec::read_text<EnumMappings>(R"({"order_type":5})");
    ASSERT_FALSE(wrong);
    EXPECT_FALSE(codec::read_text<EnumMappings>(R"({"order_type":null})"));
}

}  // namespace
}  // namespace ozmira_shared::nats::nats_payload
