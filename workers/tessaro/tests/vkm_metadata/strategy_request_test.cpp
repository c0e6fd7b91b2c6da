// The strategy contract requests against the simulator, answered over a real nats-server: the
// bodies sent, the checks before the back end, rejections, and changes whose outcome is unknown.
#include <cmath>
#include <limits>

#include "../../../../components/ozmira-shared/tests/utils/child_capture.hpp"
#include "adapters/vkm/api/strategy/contract_requests.hpp"
#include "adapters/vkm/infra/rest/endpoint_address.hpp"
#include "adapters/vkm/infra/rest/pinned_client.hpp"
#include "adapters/vkm/infra/rest/rest_client.hpp"
#include "adapters/vkm/services/strategy/contract_services.hpp"
#include "request_fixture.hpp"

namespace {

using namespace vkm_metadata_test;
using namespace tessaro::adapters::vkm::api::strategy;
namespace contract_services = tessaro::adapters::vkm::services::strategy::contract_services;
namespace payload = ozmira_shared::nats::nats_payload;

// Other tests edit this text by searching for `"SPR1"` and `"min_active_vol":5.0`. If either
// spelling changes here, the search finds nothing and `replace` throws.
constexpr const char* kContractText =
    R"({"contract_name":"SPR1","contract_date":"202501","price_formula":"p1 - p2","tick_size":0.5,)"
    R"("min_active_vol":5.0,"max_vol":"10","leg_contracts":[{"leg_id":1,"exchange_name":"SHFE",)"
    R"("contract_name":"ag","contract_date":"202501","side":0,"lots_multiplier":1.5,)"
    R"("support_multiplier":-1,"mode":1,"safe_depth":3,"active_region":"-1","min_move":1,)"
    R"("tolerance":2,"time_al":30,"stop_al":40,"hedge_flag":0}]})";
// The same contract as the back end takes it: min_active_vol a whole number.
constexpr const char* kContractBody =
    R"({"contract_name":"SPR1","contract_date":"202501","price_formula":"p1 - p2","tick_size":0.5,)"
    R"("min_active_vol":5,"max_vol":"10","leg_contracts":[{"leg_id":1,"exchange_name":"SHFE",)"
    R"("contract_name":"ag","contract_date":"202501","side":0,"lots_multiplier":1.5,)"
    R"("support_multiplier":-1,"mode":1,"safe_depth":3,"active_region":"-1","min_move":1,)"
    R"("tolerance":2,"time_al":30,"stop_al":40,"hedge_flag":0}]})";

// The contract is pasted in as raw JSON and the token without escaping, so a token containing a
// quote or backslash would break the request.
std::string create_request(std::string_view contract = kContractText,
                           std::string_view token = "tok-s") {
    return R"({"token":")" + std::string(token) + R"(","strategy_contract":)" +
           std::string(contract) + "}";
}
// The original name and date are fixed to SPR1 and 202501, whatever contract is passed. Passing a
// contract named SPR2 therefore asks for a rename from SPR1 to SPR2.
std::string update_request(std::string_view contract = kContractText,
                           std::string_view token = "tok-s") {
    return R"({"token":")" + std::string(token) +
           R"(","original_contract_name":"SPR1","original_contract_date":"202501",)"
           R"("modified_strategy_contract":)" +
           std::string(contract) + "}";
}
// `keys` is the text of a JSON array. Within the raw string the two backslashes are literal and
// form one JSON escape, so the key itself reads STRATEGY\SPR1\202501.
std::string delete_request(std::string_view keys = R"(["STRATEGY\\SPR1\\202501"])",
                           std::string_view token = "tok-s") {
    return R"({"token":")" + std::string(token) + R"(","strategy_contracts":)" + std::string(keys) +
           "}";
}

using VkmStrategyContractRequest = VkmRequestTest;

TEST_F(VkmStrategyContractRequest, ListIsNormalisedAndAnswered) {
    sim.script("/user/strategy/contract_list",
               body(R"({"response_code":0,"result":{"STGroup":"G1","StrategyContracts":[{)"
                    R"("ContractName":"SPR1","ContractDate":"202501","PriceFormula":"p1 - p2",)"
                    R"("TickSize":0.5,"MinActiveVol":5,"MaxVol":"10","LegContracts":[]}]}})"));
    const Answer answer = call(contract_list, R"({"token":"tok-l"})");
    ASSERT_TRUE(answer.ok) << answer.error.error_msg;
    // The back end's names come out in snake case and in alphabetical order. The whole number 5 is
    // answered as 5.0, and `revision` is 0 although the scripted reply has none.
    EXPECT_EQ(
        codec::value_text(answer.data),
        R"({"contracts":[{"contract_date":"202501","contract_name":"SPR1","leg_contracts":[],)"
        R"("max_vol":"10","min_active_vol":5.0,"price_formula":"p1 - p2","tick_size":0.5}],)"
        R"("revision":0,"st_group":"G1"})");
    EXPECT_EQ(sim.requests().back().method, "GET");
    // The token of the request payload ends up in the authorization header, behind the "JWT"
    // scheme.
    EXPECT_EQ(sim.requests().back().headers.at("authorization"), "JWT tok-l");

    ozmira_sim::vkm::SimReply reset;
    reset.reset = true;
    struct Row {
        const char* name;
        ozmira_sim::vkm::SimReply reply;
        const char* code;
        // Null where only the error code is checked.
        const char* message;
    };
    // Rejections and an unreadable list carry the list's own code ST0001, while transport, status
    // and parse failures keep their HT codes. The last row shows that a `response_code` of 0 is
    // not enough: a null contract list is still a failure. With an empty body, the 503 message
    // ends after the status text, without a colon.
    const Row rows[] = {
        {"no response_code", body(R"({"result":[]})"), "ST0001",
         "Failed to fetch strategy contracts: code=unknown message=VKM request rejected "
         "action=n/a"},
        {"rejected",
         body(R"({"response_code":3,"error_code":"S1","error_message":"m","action_message":"a"})"),
         "ST0001", "Failed to fetch strategy contracts: code=S1 message=m action=a"},
        {"status 503", body("", 503), "HT0002",
         "Request failed with status 503 Service Unavailable"},
        {"connection reset", reset, "HT0001", nullptr},
        {"body is not JSON", body("<html>"), "HT0003", nullptr},
        {"list does not read", body(R"({"response_code":0,"result":{"StrategyContracts":null}})"),
         "ST0001", nullptr},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // The path is scripted again before each call, so a row is answered with its own reply and
        // not with the one before it.
        sim.script("/user/strategy/contract_list", row.reply);
        const Answer failed = call(contract_list, R"({"token":"tok-l"})");
        EXPECT_FALSE(failed.ok);
        EXPECT_EQ(failed.error.error_code, row.code);
        if (row.message) {
            EXPECT_EQ(failed.error.error_msg, row.message);
        }
    }
}

TEST_F(VkmStrategyContractRequest, ChangesSendTheirBodiesAndAnswerTheRequest) {
    // This reply holds no contract and no keys, so whatever the create and the delete answer with
    // must come from their requests.
    const std::string ok = R"({"response_code":0})";
    sim.script("/user/strategy/contract/create", body(ok));
    sim.script("/user/strategy/contract/update", body(R"({"response_code":0,"result":{"id":1}})"));
    sim.script("/user/strategy/contract/delete", body(ok));

    const Answer created = call(contract_create, create_request());
    ASSERT_TRUE(created.ok) << created.error.error_msg;
    // Both sides are compared as parsed contracts, so key order and number spelling play no part
    // here.
    EXPECT_EQ(codec::read_value<payload::StrategyContract>(created.data).value(),
              codec::read_text<payload::StrategyContract>(kContractText).value());
    EXPECT_EQ(sim.requests().back().target, "/user/strategy/contract/create");
    // Compared as text, so the order of the keys counts, and so does 5 in place of the 5.0 that
    // was sent in.
    EXPECT_EQ(sim.requests().back().body, kContractBody);
    EXPECT_EQ(sim.requests().back().headers.at("authorization"), "JWT tok-s");

    const Answer updated = call(contract_update, update_request());
    ASSERT_TRUE(updated.ok) << updated.error.error_msg;
    // The original name and date travel next to the converted contract. The token is not in the
    // body; it goes into the header.
    EXPECT_EQ(sim.requests().back().body,
              R"({"original_contract_name":"SPR1","original_contract_date":"202501",)"
              R"("modified_strategy_contract":)" +
                  std::string(kContractBody) + "}");

    const Answer deleted = call(contract_delete, delete_request());
    ASSERT_TRUE(deleted.ok) << deleted.error.error_msg;
    // The answer repeats the keys that were asked for. Writing the value as text escapes the
    // single backslashes again.
    EXPECT_EQ(codec::value_text(deleted.data), R"(["STRATEGY\\SPR1\\202501"])");
    EXPECT_EQ(sim.requests().back().body, R"({"strategy_contracts":["STRATEGY\\SPR1\\202501"]})");
    // An empty list of keys is not refused beforehand: it reaches the back end as an empty array
    // and is answered with success.
    ASSERT_TRUE(call(contract_delete, delete_request("[]")).ok);
    EXPECT_EQ(sim.requests().back().body, R"({"strategy_contracts":[]})");
}

// The simulator keeps the trader's contracts as the back end does: what a create, an update and
// a delete change, the list that follows shows; a create of a listed contract and an update of one
// that is gone are refused, each with the back end's rejection. A change needs a login's token.
TEST_F(VkmStrategyContractRequest, TheSimulatorListsWhatTheChangesLeave) {
    // The simulator has to hold an empty list first, because the names checked below are the
    // complete list after each change.
    ASSERT_TRUE(sim.set_strategy_contracts(R"({"STGroup":"G1","StrategyContracts":[]})"));
    // The user must be known before the login below, which uses the same name and password.
    sim.set_user("trader", {"s3cret", {"A1"}});
    const payload::NetworkEndpoint endpoint{"127.0.0.1", sim.port()};
    namespace rest = tessaro::adapters::vkm::infra::rest;
    // The login goes straight through the REST client, as the test needs the token itself to put
    // into the later requests.
    auto client = rt.block_on(rest::build_vkm_rest_client(endpoint));
    ASSERT_TRUE(client && *client);
    auto login = rt.block_on(
        rest::vkm_rest_post_json(**client, rest::join_vkm_url(endpoint, "/user/login"),
                                 std::nullopt, R"({"user_id":"trader","password":"s3cret"})"));
    ASSERT_TRUE(login && *login);
    // `result` points into `login`, which must therefore stay alive until the token has been
    // copied out.
    const codec::Value* result = (**login).find("result");
    ASSERT_TRUE(result && result->find("token") && result->find("token")->is_string());
    const std::string token = result->find("token")->as_string();

    // Reads the list back through the real list branch and returns the names as one string, in the
    // order the back end keeps them, along with the contracts. Two entries read as "SPR2
    // 202501,SPR1 202501".
    const auto listed = [&] {
        const Answer list = call(contract_list, R"({"token":")" + token + R"("})");
        EXPECT_TRUE(list.ok) << list.error.error_msg;
        auto read = codec::read_value<payload::StrategyContractList>(list.data);
        EXPECT_TRUE(read);
        std::string names;
        // The conditional yields a temporary vector, a copy of the contracts or an empty one, and
        // the range-based loop keeps it alive until the loop ends.
        for (const auto& contract :
             read ? read->contracts : std::vector<payload::StrategyContract>{})
            names +=
                (names.empty() ? "" : ",") + contract.contract_name + " " + contract.contract_date;
        return std::pair(names, read ? read->contracts : std::vector<payload::StrategyContract>{});
    };
    std::string renamed = kContractText;
    // The six characters replaced are the name with both quotes. The first match is the contract's
    // own name, since it stands at the start of the text.
    renamed.replace(renamed.find("\"SPR1\""), 6, "\"SPR2\"");

    ASSERT_TRUE(call(contract_create, create_request(kContractText, token)).ok);
    const auto [after_create, contracts] = listed();
    EXPECT_EQ(after_create, "SPR1 202501");
    ASSERT_EQ(contracts.size(), 1U);
    // The whole contract is compared, so a field that is lost or altered on the way to the back
    // end and back fails here.
    EXPECT_EQ(contracts[0], codec::read_text<payload::StrategyContract>(kContractText).value());

    // `remove` stands for the delete, as `delete` is a reserved word.
    enum class Change { create, update, remove };
    struct Step {
        const char* name;
        Change change;
        std::string request;
        const char* code;  // nullptr: accepted
        // The names expected after the step, whether it was accepted or refused.
        std::string list;
    };
    using enum Change;
    // The steps build on each other, so their order is part of the test. SPR1 is renamed to SPR2,
    // which leaves no SPR1 to update; SPR1 is then created again and listed after SPR2, so
    // renaming it to SPR2 would collide. Deleting SPR2 together with an unknown key succeeds and
    // leaves SPR1. The last step uses the default token "tok-s", which no login issued, and is
    // answered with the unknown outcome ST0007, not with the delete's ST0004.
    const Step steps[] = {
        {"a second create of it", create, create_request(kContractText, token), "ST0002",
         "SPR1 202501"},
        {"renamed", update, update_request(renamed, token), nullptr, "SPR2 202501"},
        {"an update of the old name", update, update_request(renamed, token), "ST0003",
         "SPR2 202501"},
        {"created again under the old name", create, create_request(kContractText, token), nullptr,
         "SPR2 202501,SPR1 202501"},
        {"renamed onto the other", update, update_request(renamed, token), "ST0003",
         "SPR2 202501,SPR1 202501"},
        {"one deleted, and a key of none", remove,
         delete_request(R"(["STRATEGY\\SPR2\\202501","STRATEGY\\NONE\\202501"])", token), nullptr,
         "SPR1 202501"},
        {"without a login's token", remove, delete_request(), "ST0007", "SPR1 202501"},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        const Answer answer = step.change == create   ? call(contract_create, step.request)
                              : step.change == update ? call(contract_update, step.request)
                                                      : call(contract_delete, step.request);
        if (step.code == nullptr) {
            EXPECT_TRUE(answer.ok) << answer.error.error_msg;
        } else {
            EXPECT_FALSE(answer.ok);
            EXPECT_EQ(answer.error.error_code, step.code) << answer.error.error_msg;
        }
        // Checked after refused steps too: a refusal must leave the list as it was. The listing
        // uses the login's token, so it also works after the step that had none.
        EXPECT_EQ(listed().first, step.list);
    }
}

TEST_F(VkmStrategyContractRequest, MinActiveVolumeIsCheckedBeforeAnythingIsSent) {
    struct Row {
        double volume;
        // The whole number expected in the body, or nothing where the volume must be refused.
        std::optional<std::int32_t> sent;
    };
    // Accepted are whole numbers from 1 to 2147483647, the largest 32-bit signed value; 2147483648
    // is one too many. A double holds both exactly, so the limit is tested to the unit. NaN needs
    // its own row because its comparisons with a bound are false, so a test for "too small or too
    // large" alone would let it through. Converting NaN, infinity or an oversized value to a
    // 32-bit integer is undefined behaviour in C++, so the check has to come before the
    // conversion.
    const Row rows[] = {{1, 1},
                        {2147483647, 2147483647},
                        {5.0, 5},
                        {0, std::nullopt},
                        {-1, std::nullopt},
                        {2.5, std::nullopt},
                        {2147483648.0, std::nullopt},
                        {std::numeric_limits<double>::infinity(), std::nullopt},
                        {std::nan(""), std::nullopt}};
    auto contract = codec::read_text<payload::StrategyContract>(kContractText).value();
    for (const auto& row : rows) {
        SCOPED_TRACE(row.volume);
        contract.min_active_vol = row.volume;
        // Create and update share this builder, and the code passed in selects the error key and
        // the message. ST0003, for example, gives the key ST0003.invalidMinActiveVolume and the
        // text about updating.
        for (const char* code : {"ST0002", "ST0003"}) {
            const auto built = contract_services::build_vkm_strategy_contract_body(contract, code);
            if (row.sent) {
                ASSERT_TRUE(built);
                EXPECT_EQ(built->min_active_vol, *row.sent);
                continue;
            }
            ASSERT_FALSE(built);
            EXPECT_EQ(built.error().error_code, code);
            EXPECT_EQ(built.error().error_key, std::string(code) + ".invalidMinActiveVolume");
            EXPECT_EQ(field_keys(built.error()), "max,validation_field");
            EXPECT_EQ(field_of(built.error(), "max"), "2147483647");
            EXPECT_EQ(field_of(built.error(), "validation_field"), "min_active_vol");
            // The braces are expected literally: the message leaves the builder with `{detail}`
            // not filled in.
            EXPECT_EQ(built.error().error_msg,
                      std::string_view(code) == "ST0002"
                          ? "Failed to create strategy contract: {detail}"
                          : "Failed to update strategy contract: {detail}");
            EXPECT_EQ(built.error().error_action, std::optional<std::string>("RETRY"));
        }
    }

    // Through the requests: refused, and nothing reaches the back end.
    std::string refused = kContractText;
    // 20 is the length of `"min_active_vol":5.0`: 16 for the quoted name, 1 for the colon and 3
    // for the number.
    refused.replace(refused.find("\"min_active_vol\":5.0"), 20, "\"min_active_vol\":2.5");
    const Answer create = call(contract_create, create_request(refused));
    EXPECT_EQ(create.error.error_key, std::optional<std::string>("ST0002.invalidMinActiveVolume"));
    // The log covers the whole test, and the direct calls to the builder above send nothing
    // either.
    EXPECT_TRUE(sim.requests().empty());
}

TEST_F(VkmStrategyContractRequest, RefusedBeforeTheBackEnd) {
    struct Row {
        const char* name;
        // The four branches share one signature, so a plain function pointer can hold them in a
        // table.
        boost::asio::awaitable<BranchResult> (*branch)(VkmRestRequestContext, NatsMessage);
        // A request that is valid as it stands. The malformed ones are derived from it, and it
        // shows that the later refusals are not caused by the payload.
        std::string good;
        const char* code;
        const char* invalid_message;
    };
    const Row rows[] = {
        {"list", contract_list, R"({"token":"t"})", "ST0001",
         "invalid strategy contract list payload"},
        {"create", contract_create, create_request(), "ST0002",
         "invalid strategy contract create payload"},
        {"update", contract_update, update_request(), "ST0003",
         "invalid strategy contract update payload"},
        {"delete", contract_delete, delete_request(), "ST0004",
         "invalid strategy contract delete payload"},
    };
    // The endpoint callback is present but returns nothing, which is how a missing trade endpoint
    // looks to a branch.
    VkmRestRequestContext no_endpoint = context();
    no_endpoint.trade_endpoint = [] { return std::optional<payload::NetworkEndpoint>(); };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Three ways to be malformed: required fields missing, text after a complete document, and
        // two documents in a row. The last two begin with a valid request, so they pass only if
        // the parser insists on reaching the end of the payload.
        for (const std::string& bad : {std::string("{}"), row.good + " x", row.good + row.good}) {
            const Answer answer = call(row.branch, bad);
            EXPECT_FALSE(answer.ok);
            EXPECT_EQ(answer.error.error_code, row.code);
            EXPECT_EQ(answer.error.error_msg, row.invalid_message);
            // A malformed payload has the operation's code and the RETRY action, but no error key.
            EXPECT_FALSE(answer.error.error_key.has_value());
            EXPECT_EQ(answer.error.error_action, std::optional<std::string>("RETRY"));
        }
        const Answer no_trade = call(row.branch, row.good, no_endpoint);
        // Nothing has been sent yet, so a change is answered with its own code here and not with
        // ST0007.
        EXPECT_EQ(no_trade.error.error_code, row.code);
        EXPECT_EQ(no_trade.error.error_msg, "no trade endpoint configured for tessaro");
        EXPECT_FALSE(no_trade.error.error_key.has_value());
        // Nobody to answer: dropped, and in particular no change is made.
        call_without_reply(row.branch, row.good);
    }
    // Covers the 20 calls of the loop: for each of the four branches three malformed payloads, one
    // without an endpoint and one without a reply subject.
    EXPECT_TRUE(sim.requests().empty());
}

TEST_F(VkmStrategyContractRequest, AClientThatCannotBeBuiltIsNoUnknownOutcome) {
    // Nothing was sent, so the change certainly did not happen: the client's own error.
    sim.set_certificate_reply(ozmira_sim::vkm::SimCertificateReply::not_found);
    // The certificate can't be fetched, so the failure comes before the change is sent. ST0007
    // would wrongly tell the user that the change may have happened.
    EXPECT_EQ(call(contract_create, create_request()).error.error_code, "VKM1201");
    EXPECT_EQ(call(contract_delete, delete_request()).error.error_code, "VKM1201");
    // The list passes on the client's error as well and doesn't turn it into ST0001.
    EXPECT_EQ(call(contract_list, R"({"token":"t"})").error.error_code, "VKM1201");
    EXPECT_EQ(sim.request_count("/user/strategy/contract/create"), 0U);
}

TEST_F(VkmStrategyContractRequest, RejectionsAndUnknownOutcomes) {
    ozmira_sim::vkm::SimReply stall;
    stall.stall = true;
    ozmira_sim::vkm::SimReply reset;
    reset.reset = true;
    const char* kUnknown =
        "The Strategy Contract change may have completed. Refresh the list before retrying.";
    struct Row {
        const char* name;
        ozmira_sim::vkm::SimReply reply;
        // Also decides how a row is judged: the text of `kUnknown` here makes the loop expect
        // ST0007 from all three operations.
        const char* create_message;  // exact; the other operations follow their own code
        // No value means the answer must not suggest an action. For an unknown outcome a RETRY
        // could repeat a change that has already been made.
        std::optional<std::string> create_action;
        std::optional<std::string> update_action;
        // Names joined by commas in the order of the answer; empty for an unknown outcome, which
        // carries no fields.
        const char* fields;  // the field names of a rejection
    };
    // Once a change has been sent, only a whole-number `response_code` settles it. Missing, text,
    // 0.5 or 99999999999999999999, which is larger than any 64-bit integer, all leave the outcome
    // unknown, as do a 500, a reset and silence. With code 5 it is a rejection. STRATEGY0000 then
    // takes the RETRY away from the create but not from the update. `validation_field` is added
    // when the action text is exactly "INVALID PRICE FORMULA"; the same words in lower case don't
    // add it.
    const Row rows[] = {
        {"no response_code", body(R"({"result":{}})"), kUnknown, std::nullopt, std::nullopt, ""},
        {"response_code as text", body(R"({"response_code":"0"})"), kUnknown, std::nullopt,
         std::nullopt, ""},
        {"fractional response_code", body(R"({"response_code":0.5})"), kUnknown, std::nullopt,
         std::nullopt, ""},
        {"response_code beyond 64 bits", body(R"({"response_code":99999999999999999999})"),
         kUnknown, std::nullopt, std::nullopt, ""},
        {"status 500", body("{}", 500), kUnknown, std::nullopt, std::nullopt, ""},
        {"connection reset", reset, kUnknown, std::nullopt, std::nullopt, ""},
        {"no answer in time", stall, kUnknown, std::nullopt, std::nullopt, ""},
        {"rejected without texts", body(R"({"response_code":5})"),
         "Failed to create strategy contract: code=unknown message=VKM request rejected action=n/a",
         "RETRY", "RETRY", "error_code,error_message,action_message,detail"},
        {"rejected by the strategy service",
         body(
             R"({"response_code":5,"error_code":"STRATEGY0000","error_message":"x","action_message":"y"})"),
         "Failed to create strategy contract: code=STRATEGY0000 message=x action=y", std::nullopt,
         "RETRY", "error_code,error_message,action_message,detail"},
        {"price formula refused",
         body(
             R"({"response_code":5,"error_code":"STRATEGY0000","error_message":)"
             R"("WEB_UPDATE_STRATEGY_CONTRACT_REQUEST_FAILED","action_message":"INVALID PRICE FORMULA"})"),
         "Failed to create strategy contract: code=STRATEGY0000 "
         "message=WEB_UPDATE_STRATEGY_CONTRACT_REQUEST_FAILED action=INVALID PRICE FORMULA",
         std::nullopt, "RETRY", "error_code,error_message,action_message,detail,validation_field"},
        {"price formula in other case",
         body(
             R"({"response_code":5,"error_code":"STRATEGY0000","error_message":)"
             R"("WEB_UPDATE_STRATEGY_CONTRACT_REQUEST_FAILED","action_message":"invalid price formula"})"),
         "Failed to create strategy contract: code=STRATEGY0000 "
         "message=WEB_UPDATE_STRATEGY_CONTRACT_REQUEST_FAILED action=invalid price formula",
         std::nullopt, "RETRY", "error_code,error_message,action_message,detail"},
    };
    // Only the stalled back end is given a short deadline: an answer that comes must never race it.
    VkmRestRequestContext short_deadline = context();
    // Long enough to be a real wait, yet short enough that the three stalled calls of that row
    // take about a second together.
    short_deadline.mutation_deadline = std::chrono::milliseconds(300);
    const VkmRestRequestContext usual = context();
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // All three paths get the row's reply, since the loop body calls create, update and delete
        // in turn.
        for (const char* path : {"/user/strategy/contract/create", "/user/strategy/contract/update",
                                 "/user/strategy/contract/delete"})
            sim.script(path, row.reply);
        // With a string_view on one side the texts are compared, not the addresses of the two
        // pointers.
        const bool unknown = row.create_message == std::string_view(kUnknown);
        // `call` takes its context by value, so the chosen one is copied for each call and stays
        // usable for the next row.
        const VkmRestRequestContext& deadline = row.reply.stall ? short_deadline : usual;

        const Answer create = call(contract_create, create_request(), deadline);
        EXPECT_FALSE(create.ok);
        EXPECT_EQ(create.error.error_code, unknown ? "ST0007" : "ST0002");
        EXPECT_EQ(create.error.error_msg, row.create_message);
        EXPECT_EQ(create.error.error_action, row.create_action);
        // For an unknown outcome this expects an empty string, so details of the failed exchange
        // must not appear as fields.
        EXPECT_EQ(field_keys(create.error), row.fields);
        if (unknown) {
            EXPECT_EQ(create.error.error_key, std::optional<std::string>("ST0007"));
        }

        // Same reply, other code: a rejection becomes ST0003 here, while an unknown outcome stays
        // ST0007 for every operation.
        const Answer update = call(contract_update, update_request(), deadline);
        EXPECT_EQ(update.error.error_code, unknown ? "ST0007" : "ST0003");
        EXPECT_EQ(update.error.error_action, row.update_action);
        EXPECT_EQ(field_keys(update.error), row.fields);

        const Answer remove = call(contract_delete, delete_request(), deadline);
        EXPECT_EQ(remove.error.error_code, unknown ? "ST0007" : "ST0004");
        if (!unknown) {
            // RETRY is expected for each rejection, including STRATEGY0000, where the create
            // offers no action.
            EXPECT_EQ(remove.error.error_action, std::optional<std::string>("RETRY"));
            // The price formula rule is not the delete's.
            EXPECT_EQ(field_keys(remove.error), "error_code,error_message,action_message,detail");
            // Only the start is compared, because the rest depends on the texts of the row.
            EXPECT_EQ(remove.error.error_msg.rfind("Failed to delete strategy contract: code=", 0),
                      0U);
        }
    }
}

// A change the back end never answers is unknown once the usual deadline of five seconds has
// passed: not sooner, and not never.
TEST_F(VkmStrategyContractRequest, AStallPastTheUsualDeadlineIsAnUnknownOutcome) {
    ozmira_sim::vkm::SimReply stall;
    stall.stall = true;
    sim.script("/user/strategy/contract/delete", stall);
    // The steps of `call` are written out here because the branch itself has to run under a
    // timeout and be timed.
    const std::string inbox = client_->new_inbox();
    auto replies = client_->subscribe(inbox);
    ASSERT_TRUE(replies);
    // Taken before the client is built, so setup time is included. That can only lengthen the
    // measured span, never make an early answer look late enough. The steady clock is not affected
    // by changes to the system time.
    const auto started = std::chrono::steady_clock::now();
    // Guarded: a change without a deadline would wait on the stalled back end for good.
    auto ended = rt.block_on(ozmira_shared::async::timeout(
        std::chrono::seconds(30),
        contract_delete(context(), NatsMessage{"broker.vkm.c1.request", inbox, delete_request()})));
    // Tells whether the branch ended within the guard's 30 seconds; what it answered is checked
    // below on the reply subject.
    ASSERT_TRUE(ended && *ended) << "no outcome within 30 s";
    // Only the lower limit is exact. The upper one is the 30 second guard, so a slow machine
    // doesn't fail the test.
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(5000));
    auto next = replies->next();
    auto received =
        rt.block_on(ozmira_shared::async::timeout(std::chrono::seconds(20), std::move(next)));
    ASSERT_TRUE(received && *received && **received) << "no answer";
    // Searches the raw text, so this also fixes the name `errorCode` as it appears on the wire.
    EXPECT_NE((***received).payload.find(R"("errorCode":"ST0007")"), std::string::npos)
        << (***received).payload;
    // Exactly one request: a change that got no answer must not be sent again, since the first one
    // may have taken effect.
    EXPECT_EQ(sim.request_count("/user/strategy/contract/delete"), 1U);
}

// The outcome warning names the stage at which the outcome became unknown. Logging is installed
// once per process, so this runs in a child of its own, with a simulator of its own.
TEST(VkmStrategyContractOutcomeLog, NamesTheStage) {
    // NO_COLOR keeps colour codes out of the log lines, which are searched below for plain text
    // such as "stage=request".
    ozmira_test::ChildOptions options;
    options.env = {{"NO_COLOR", "1"}, {"RUST_LOG", std::nullopt}};
    const auto child = ozmira_test::run_in_child(
        [] {
            // The guard is held until the lambda returns, so logging stays installed during all
            // three calls.
            auto guard = ozmira_shared::utils::logging::init_logging("info");
            const auto root =
                ozmira_shared::platform::private_folder::make_private_temp_folder("vkm-meta-log-")
                    .value();
            ::setenv("OZMIRA_VKM_TLS_CERT_CACHE_DIR", (root / "cache").c_str(), 1);
            // Counted by hand and returned as the exit code, which is how the parent learns that a
            // call in the child went wrong.
            int failures = 0;
            {
                // The inner block ends the simulator and the runtime before the cache folder is
                // removed.
                ozmira_sim::vkm::VkmSim sim;
                ozmira_shared::async::Runtime rt{{.worker_threads = 1, .blocking_threads = 1}};
                const payload::NetworkEndpoint endpoint{"127.0.0.1", sim.port()};
                payload::StrategyContractDeleteRequest request{"t", {"k"}};
                ozmira_sim::vkm::SimReply stall;
                stall.stall = true;
                sim.script("/user/strategy/contract/delete", stall);
                // The service is called directly, without NATS or a reply subject. With 300 ms
                // against a stalled reply, the deadline runs out while the request is still
                // waiting.
                auto first = rt.block_on(contract_services::contract_delete_service(
                    endpoint, request, std::chrono::milliseconds(300)));
                // Counts a failure if the runtime gave no result, or if the service reported
                // success where an error is due.
                if (!first || *first) ++failures;
                ozmira_sim::vkm::SimReply no_code;
                // This time a reply does arrive, but without a `response_code`, so the change is
                // in doubt at the acknowledgement and no longer at the request.
                no_code.body = "{}";
                sim.script("/user/strategy/contract/delete", no_code);
                // The longer deadline keeps a prompt reply from racing the timeout, which would
                // log the wrong stage.
                auto second = rt.block_on(contract_services::contract_delete_service(
                    endpoint, request, std::chrono::milliseconds(5000)));
                if (!second || *second) ++failures;
                // A rejection is not an unknown outcome: no warning.
                no_code.body = R"({"response_code":1})";
                sim.script("/user/strategy/contract/delete", no_code);
                auto third = rt.block_on(contract_services::contract_delete_service(
                    endpoint, request, std::chrono::milliseconds(5000)));
                // Checks only that the call failed; that it logged no warning shows in the count
                // of warnings below.
                if (!third || *third) ++failures;
            }
            std::filesystem::remove_all(root);
            return failures;
        },
        options);
    ASSERT_EQ(child.exit_code, 0) << child.out << child.err;
    std::vector<std::string> warnings;
    std::size_t at = 0;
    // Collects each warning from its fixed phrase to the end of its line, so the fields looked for
    // must follow the phrase. If the last line has no newline, `end` is npos: `substr` takes the
    // rest, and the next search starts at npos, finds nothing and ends the loop.
    while ((at = child.out.find("vkm strategy contract mutation outcome is unknown", at)) !=
           std::string::npos) {
        const auto end = child.out.find('\n', at);
        warnings.push_back(child.out.substr(at, end - at));
        at = end;
    }
    // Three calls but two warnings: the plain rejection must not add one. The ASSERT also protects
    // the indexing below.
    ASSERT_EQ(warnings.size(), 2U) << child.out;
    // The warnings are in the order of the calls, so the first belongs to the stalled request.
    for (const char* part : {"operation=delete", "stage=request", "error_code=ST0007",
                             "/user/strategy/contract/delete"})
        EXPECT_NE(warnings[0].find(part), std::string::npos) << warnings[0];
    // The second belongs to the reply without a code.
    EXPECT_NE(warnings[1].find("stage=acknowledgement"), std::string::npos) << warnings[1];
}

}  // namespace
