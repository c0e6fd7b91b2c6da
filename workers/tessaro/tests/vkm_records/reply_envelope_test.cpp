// The back end's reply envelope and its error mapping: one table of reply and code in, payload
// or exact ApiError out, the special cases in the order they are tested.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "adapters/vkm/infra/rest/response/error_response.hpp"
#include "vkm_test_support.hpp"

namespace {

namespace rr = tessaro::adapters::vkm::infra::rest::response;
using vkm_records_test::ApiError;
using vkm_records_test::parsed;
using Fields = std::vector<std::pair<std::string, std::string>>;

struct ExpectedError {
    std::string code;
    std::string msg;
    std::optional<std::string> action;
    std::optional<std::string> key;
    Fields fields;
};

void expect_error(const ApiError& e, const ExpectedError& want, const std::string& context) {
    EXPECT_EQ(e.error_code, want.code) << context;
    EXPECT_EQ(e.error_msg, want.msg) << context;
    EXPECT_EQ(e.error_action, want.action) << context;
    EXPECT_EQ(e.error_key, want.key) << context;
    Fields fields;
    for (const auto& f : e.error_fields) fields.emplace_back(f.key, f.value);
    EXPECT_EQ(fields, want.fields) << context;
}

Fields rejection_fields(std::string code, std::string message, std::string action) {
    std::string detail = "code=" + code + " message=" + message + " action=" + action;
    return {{"error_code", std::move(code)},
            {"error_message", std::move(message)},
            {"action_message", std::move(action)},
            {"detail", std::move(detail)}};
}

const char* const kLoginRefused =
    R"({"response_code":5,"error_code":"USER0000","error_message":"WEB_USER_LOGIN_FAILED"})";
const char* const kFormulaRefused =
    R"({"response_code":1,"error_code":"STRATEGY0000",)"
    R"("error_message":"WEB_UPDATE_STRATEGY_CONTRACT_REQUEST_FAILED",)"
    R"("action_message":"INVALID PRICE FORMULA"})";

TEST(VkmReplyEnvelope, ParseGivesThePayloadOrTheRejectionUnderTheCallersCode) {
    auto ok =
        rr::parse_vkm_error_response(parsed(R"({"response_code":0,"result":[1,2]})"), "VKM0001");
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->result, parsed("[1,2]"));
    EXPECT_TRUE(ok->message.is_null());

    const Fields formula = [] {
        Fields f = rejection_fields("STRATEGY0000", "WEB_UPDATE_STRATEGY_CONTRACT_REQUEST_FAILED",
                                    "INVALID PRICE FORMULA");
        f.emplace_back("validation_field", "price_formula");
        return f;
    }();
    struct Row {
        std::string reply;
        std::string code;
        ExpectedError want;
    };
    const std::vector<Row> rows = {
        {R"({"result":{}})",
         "VKM0001",
         {"VKM0001", "VKM REST error unknown: VKM request rejected (action: n/a)",
          "CONTACT_SUPPORT", "VKM0001",
          rejection_fields("unknown", "VKM request rejected", "n/a")}},
        {R"({"response_code":"0","error_code":5,"error_message":null})",
         "ST0001",
         {"ST0001",
          "Failed to fetch strategy contracts: code=unknown message=VKM request rejected "
          "action=n/a",
          "RETRY", "ST0001", rejection_fields("unknown", "VKM request rejected", "n/a")}},
        {R"({"response_code":9223372036854775808})",
         "VKM1202",
         {"VKM1202", "Unknown error", std::nullopt, "VKM1202",
          rejection_fields("unknown", "VKM request rejected", "n/a")}},
        {kLoginRefused,
         "VKM0001",
         {"VKM0001", "VKM REST error USER0000: WEB_USER_LOGIN_FAILED (action: n/a)", std::nullopt,
          "VKM0001.userLoginFailed", rejection_fields("USER0000", "WEB_USER_LOGIN_FAILED", "n/a")}},
        {kLoginRefused,
         "ST0001",
         {"ST0001",
          "Failed to fetch strategy contracts: code=USER0000 message=WEB_USER_LOGIN_FAILED "
          "action=n/a",
          "RETRY", "ST0001", rejection_fields("USER0000", "WEB_USER_LOGIN_FAILED", "n/a")}},
        {kFormulaRefused,
         "ST0002",
         {"ST0002",
          "Failed to create strategy contract: code=STRATEGY0000 "
          "message=WEB_UPDATE_STRATEGY_CONTRACT_REQUEST_FAILED action=INVALID PRICE FORMULA",
          std::nullopt, "ST0002", formula}},
        {kFormulaRefused,
         "ST0003",
         {"ST0003",
          "Failed to update strategy contract: code=STRATEGY0000 "
          "message=WEB_UPDATE_STRATEGY_CONTRACT_REQUEST_FAILED action=INVALID PRICE FORMULA",
          "RETRY", "ST0003", formula}},
        {kFormulaRefused,
         "ST0004",
         {"ST0004",
          "Failed to delete strategy contract: code=STRATEGY0000 "
          "message=WEB_UPDATE_STRATEGY_CONTRACT_REQUEST_FAILED action=INVALID PRICE FORMULA",
          "RETRY", "ST0004",
          rejection_fields("STRATEGY0000", "WEB_UPDATE_STRATEGY_CONTRACT_REQUEST_FAILED",
                           "INVALID PRICE FORMULA")}},
        {R"({"response_code":1,"error_code":"STRATEGY0000","error_message":"other"})",
         "ST0002",
         {"ST0002",
          "Failed to create strategy contract: code=STRATEGY0000 message=other action=n/a",
          std::nullopt, "ST0002", rejection_fields("STRATEGY0000", "other", "n/a")}},
        {"[0]",
         "VKM0001",
         {"VKM0001", "VKM REST error unknown: VKM request rejected (action: n/a)",
          "CONTACT_SUPPORT", "VKM0001",
          rejection_fields("unknown", "VKM request rejected", "n/a")}},
    };
    for (const auto& row : rows) {
        auto r = rr::parse_vkm_error_response(parsed(row.reply), row.code);
        ASSERT_FALSE(r) << row.reply;
        expect_error(r.error(), row.want, row.reply + " / " + row.code);
    }
}

TEST(VkmReplyEnvelope, StatusReadsEachMemberOnlyWhenOfItsType) {
    auto s = rr::read_vkm_reply_status(
        parsed(R"({"response_code":-3,"result":null,"message":{"a":1},"error_code":"E",)"
               R"("error_message":7,"action_message":"act"})"));
    EXPECT_EQ(s.response_code, -3);
    EXPECT_TRUE(s.result.is_null());
    EXPECT_EQ(s.message, parsed(R"({"a":1})"));
    EXPECT_EQ(s.error_code, "E");
    EXPECT_EQ(s.error_message, "VKM request rejected");
    EXPECT_EQ(s.action_message, "act");
    EXPECT_EQ(rr::read_vkm_reply_status(parsed(R"({"response_code":1.0})")).response_code, -1);
    EXPECT_EQ(rr::read_vkm_reply_status(parsed("\"x\"")).response_code, -1);
}

TEST(VkmReplyEnvelope, WebsocketRepliesKeepTheBackEndsOwnCode) {
    auto ok = rr::wrap_vkm_error(parsed(R"({"response_code":0,"result":1,"message":"m"})"));
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->result, parsed("1"));
    EXPECT_EQ(ok->message, parsed("\"m\""));

    auto wrapped = rr::wrap_vkm_error(
        parsed(R"({"response_code":3,"error_code":"OR0001","error_message":"order refused"})"));
    ASSERT_FALSE(wrapped);
    expect_error(
        wrapped.error(),
        {"OR0001",
         "order refused",
         "RETRY",
         std::nullopt,
         {{"action_message", "n/a"},
          {"wrapped_error_code", "VKM0002"},
          {"detail", "wrapped_code=VKM0002 code=OR0001 message=order refused action=n/a"}}},
        "OR0001");
    auto foreign = rr::wrap_vkm_error(parsed(R"({"response_code":3,"error_code":"SOCKET0009"})"));
    ASSERT_FALSE(foreign);
    EXPECT_EQ(foreign.error().error_code, "SOCKET0009");
    EXPECT_EQ(foreign.error().error_msg, "VKM request rejected");
    EXPECT_FALSE(foreign.error().error_action);

    auto no_code = rr::wrap_vkm_error(parsed(R"({"response_code":3})"));
    ASSERT_FALSE(no_code);
    expect_error(
        no_code.error(),
        {"VKM0002", "VKM WebSocket error unknown: VKM request rejected (action: n/a)",
         "CONTACT_SUPPORT", "VKM0002", rejection_fields("unknown", "VKM request rejected", "n/a")},
        "no code");
}

TEST(VkmReplyEnvelope, AMutationWithoutAnIntegerCodeHasAnUnknownOutcome) {
    for (const char* reply : {R"({})", R"({"response_code":null})", R"({"response_code":"0"})",
                              R"({"response_code":0.5})", R"({"response_code":1e30})"}) {
        auto r = rr::check_vkm_mutation_reply(parsed(reply), "ST0003");
        ASSERT_FALSE(r) << reply;
        expect_error(r.error(),
                     {"ST0007",
                      "The Strategy Contract change may have completed. Refresh the list before "
                      "retrying.",
                      std::nullopt,
                      "ST0007",
                      {}},
                     reply);
    }
    EXPECT_TRUE(rr::check_vkm_mutation_reply(parsed(R"({"response_code":0})"), "ST0002"));
    auto refused = rr::check_vkm_mutation_reply(parsed(R"({"response_code":2})"), "ST0004");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().error_code, "ST0004");
}

TEST(VkmReplyEnvelope, TheLoginTokenAndTheStatusSerialisationError) {
    EXPECT_EQ(*rr::extract_vkm_login_token(parsed(R"({"token":"t1"})")), "t1");
    EXPECT_EQ(*rr::extract_vkm_login_token(parsed(R"({"token":""})")), "");
    for (const char* result : {R"({"token":null})", "{}", "null", R"({"token":5})"}) {
        auto r = rr::extract_vkm_login_token(parsed(result));
        ASSERT_FALSE(r) << result;
        expect_error(r.error(),
                     {"US0004",
                      "VKM login response missing token payload",
                      "CONTACT_SUPPORT",
                      "US0004.loginTokenPayloadMissing",
                      {}},
                     result);
    }
    ozmira_shared::codec::Error writer{ozmira_shared::codec::ErrorKind::invalid_value, "bad", 0, 0};
    expect_error(rr::vkm_ws_status_error(writer),
                 {"VKM0004",
                  "VKM WebSocket telemetry serialization error: bad",
                  "CONTACT_SUPPORT",
                  "VKM0004",
                  {{"detail", "bad"}}},
                 "VKM0004");
}

}  // namespace
