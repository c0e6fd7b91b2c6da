// The product and contract list requests against the simulator, answered over a real nats-server:
// every failure row with its exact error, the body and header sent, and what is answered.
#include "../../../../components/ozmira-shared/tests/utils/child_capture.hpp"
#include "adapters/vkm/api/metadata/metadata_requests.hpp"
#include "request_fixture.hpp"

namespace {

using namespace vkm_metadata_test;
using tessaro::adapters::vkm::api::metadata::contract_list_products;
using tessaro::adapters::vkm::api::metadata::get_contracts;
using tessaro::adapters::vkm::api::metadata::get_product;

constexpr const char* kProductListPath = "/user/metadata/product_list";
constexpr const char* kContractListPath = "/user/metadata/contract_list";
constexpr const char* kRequest = R"({"data_type":"product_list","token":"tok-1"})";

// `option_type` is inserted as raw JSON, so a caller chooses between the number 2 and the text "2"
// by including the quotes.
std::string product_json(std::string_view option_type) {
    return std::string(R"({"contract_multiplier":15,"exchange_name":"SHFE","gtc_enabled":true,)") +
           R"("option_type":)" + std::string(option_type) +
           R"(,"product_name":"ag","product_type":2,"tick_size":0.5,"underlying_product_name":""})";
}

using VkmProductListRequest = VkmRequestTest;

TEST_F(VkmProductListRequest, AnswersTheConvertedList) {
    // The codes map as 0 to null, 1 to "euro", 2 to "ame" and 3 to "ber". The text "2" reads like
    // the number, while the text "x" and null both give null instead of an error.
    sim.script(kProductListPath,
               body(R"({"response_code":0,"message":"ok","result":[)" + product_json("0") + "," +
                    product_json("1") + "," + product_json("2") + "," + product_json("3") + "," +
                    product_json(R"("2")") + "," + product_json(R"("x")") + "," +
                    product_json("null") + "]}"));
    // data_type is not examined: the subject decides.
    const Answer answer = call(get_product, R"({"data_type":"contract_list","token":"tok-1"})");
    ASSERT_TRUE(answer.ok) << answer.error.error_msg;
    ASSERT_TRUE(answer.data.is_array());
    std::vector<std::string> styles;
    for (const auto& product : answer.data.as_array())
        styles.push_back(codec::value_text(*product.find("option_type")));
    // The styles are compared as JSON text, so a null stays distinct from the text "null", and the
    // order must be that of the reply.
    EXPECT_EQ(styles, (std::vector<std::string>{"null", R"("euro")", R"("ame")", R"("ber")",
                                                R"("ame")", "null", "null"}));
    // The multiplier was sent as 15 and comes back as 15.0, because it is answered as a
    // floating-point number.
    EXPECT_EQ(codec::value_text(answer.data.as_array().front()),
              R"({"contract_multiplier":15.0,"exchange_name":"SHFE","gtc_enabled":true,)"
              R"("option_type":null,"product_name":"ag","product_type":2,"tick_size":0.5,)"
              R"("underlying_product_name":""})");

    const auto log = sim.requests();
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back().method, "GET");
    EXPECT_EQ(log.back().target, kProductListPath);
    EXPECT_EQ(log.back().headers.at("authorization"), "JWT tok-1");

    // A success without a result, or a null one: an empty list.
    for (const char* text : {R"({"response_code":0})", R"({"response_code":0,"result":null})"}) {
        sim.script(kProductListPath, body(text));
        const Answer empty = call(get_product, kRequest);
        ASSERT_TRUE(empty.ok) << text;
        EXPECT_EQ(codec::value_text(empty.data), "[]");
    }
}

TEST_F(VkmProductListRequest, EveryFailureIsAnsweredWithItsError) {
    std::vector<FailureRow> rows = shared_failure_rows();
    // One product with an unknown number fails the whole list, even though the product before it
    // is fine. This differs from the text "x", which is tolerated as null.
    rows.push_back({"unknown option code",
                    body(R"({"response_code":0,"result":[)" + product_json("1") + "," +
                         product_json("4") + "]}"),
                    "MD0002", "unknown option_type code from VKM: 4 (expected 1|2|3)",
                    std::nullopt});
    rows.push_back({"result not a list", body(R"({"response_code":0,"result":{"a":1}})"), "MD0002",
                    "failed to decode VKM product list: ", "MD0002.productListDecodeFailed", true});
    // The first missing member is enough to refuse the list; a product is not filled up with
    // defaults.
    rows.push_back({"product without a member",
                    body(R"({"response_code":0,"result":[{"exchange_name":"SHFE"}]})"), "MD0002",
                    "failed to decode VKM product list: ", "MD0002.productListDecodeFailed", true});
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // The reply is set again for each row, just before the call that consumes it.
        sim.script(kProductListPath, row.reply);
        expect_failure(call(get_product, kRequest), row);
    }
}

TEST_F(VkmProductListRequest, RefusedBeforeTheBackEnd) {
    struct Row {
        const char* payload;
        const char* code;
        const char* message;
        const char* key;
    };
    // The payload must be exactly one JSON object, so a second object or a stray letter after it
    // is refused. Both data_type and token must be present, although the value of data_type is not
    // checked.
    const Row rows[] = {
        {"not json", "MD0003", "invalid product list payload", "MD0003.invalidProductListPayload"},
        {R"({"data_type":"product_list","token":"t"} {})", "MD0003", "invalid product list payload",
         "MD0003.invalidProductListPayload"},
        {R"({"data_type":"product_list","token":"t"}x)", "MD0003", "invalid product list payload",
         "MD0003.invalidProductListPayload"},
        {R"({"data_type":"product_list"})", "MD0003", "invalid product list payload",
         "MD0003.invalidProductListPayload"},
        {R"({"token":"t"})", "MD0003", "invalid product list payload",
         "MD0003.invalidProductListPayload"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.payload);
        const Answer answer = call(get_product, row.payload);
        EXPECT_FALSE(answer.ok);
        EXPECT_EQ(answer.error.error_code, row.code);
        EXPECT_EQ(answer.error.error_msg, row.message);
        EXPECT_EQ(answer.error.error_key, std::optional<std::string>(row.key));
        EXPECT_EQ(answer.error.error_action, std::optional<std::string>("RETRY"));
    }
    // Trailing white space is allowed.
    sim.script(kProductListPath, body(R"({"response_code":0,"result":[]})"));
    EXPECT_TRUE(call(get_product, std::string(kRequest) + " \t\r\n").ok);
    // The successful call above did reach the back end. Its entry is removed so that the final
    // check, which expects an empty log, covers only the calls that follow.
    sim.clear_requests();

    // No trade endpoint: MD0001 for both lists, and nothing reaches the back end.
    VkmRestRequestContext no_endpoint = context();
    // The endpoint is supplied through a function, so an unconfigured one is an empty optional
    // returned at the time of the request.
    no_endpoint.trade_endpoint = [] {
        return std::optional<ozmira_shared::nats::nats_payload::NetworkEndpoint>();
    };
    for (auto branch : {get_product, get_contracts}) {
        const Answer answer = call(branch, kRequest, no_endpoint);
        EXPECT_FALSE(answer.ok);
        EXPECT_EQ(answer.error.error_code, "MD0001");
        EXPECT_EQ(answer.error.error_msg, "no trade endpoint configured for tessaro");
        EXPECT_EQ(answer.error.error_key,
                  std::optional<std::string>("MD0001.tradeEndpointMissing"));
    }
    // Without a reply subject the request is dropped.
    call_without_reply(get_product, kRequest);
    call_without_reply(get_contracts, kRequest);
    // This covers all four calls since the log was cleared: two without an endpoint and two
    // without a reply subject.
    EXPECT_TRUE(sim.requests().empty());
}

TEST_F(VkmProductListRequest, AClientThatCannotBeBuiltAnswersItsOwnError) {
    // No certificate to pin: the client is never built and the list is never asked for.
    sim.set_certificate_reply(ozmira_sim::vkm::SimCertificateReply::not_found);
    for (auto branch : {get_product, get_contracts}) {
        const Answer answer = call(branch, kRequest);
        EXPECT_FALSE(answer.ok);
        // The code of the client's own failure is passed through unchanged instead of being
        // wrapped in one of the MD codes of the list requests.
        EXPECT_EQ(answer.error.error_code, "VKM1201");
    }
    // The counts are taken per list path, so other traffic to the simulator, such as the
    // certificate lookup, cannot disturb them.
    EXPECT_EQ(sim.request_count(kProductListPath), 0U);
    EXPECT_EQ(sim.request_count(kContractListPath), 0U);
}

// A request nobody can be answered for leaves exactly one warning behind. Logging is installed
// once per process: a child of its own.
TEST(VkmUnanswerableRequest, OneWarning) {
    using tessaro::adapters::vkm::api::request_support::drop_unanswerable_vkm_request;
    ozmira_test::ChildOptions options;
    options.env = {{"NO_COLOR", "1"}, {"RUST_LOG", std::nullopt}};
    const auto child = ozmira_test::run_in_child(
        [] {
            auto guard = ozmira_shared::utils::logging::init_logging("info");
            // The empty second member is the missing reply subject; the message below differs from
            // this one only there.
            const NatsMessage unanswerable{"broker.vkm.c1.metadata.product-list.req", "", "{}"};
            const NatsMessage answerable{"broker.vkm.c1.metadata.product-list.req", "_INBOX.1",
                                         "{}"};
            const bool dropped = drop_unanswerable_vkm_request(unanswerable, "t", "product_list");
            const bool kept = !drop_unanswerable_vkm_request(answerable, "t", "product_list");
            // The child reports through its exit code: 0 only if the first message was dropped and
            // the second one kept.
            return dropped && kept ? 0 : 1;
        },
        options);
    ASSERT_EQ(child.exit_code, 0) << child.out << child.err;
    // The first and last match being the same place means at most one warning. It would also hold
    // with none at all, since both searches then return npos, so the next check is needed to show
    // that the warning exists.
    EXPECT_EQ(child.out.find(" WARN "), child.out.rfind(" WARN ")) << child.out;
    EXPECT_NE(child.out.find("vkm request without a reply subject dropped request=product_list "
                             "subject=broker.vkm.c1.metadata.product-list.req"),
              std::string::npos)
        << child.out;
}

using VkmContractListRequest = VkmRequestTest;

TEST_F(VkmContractListRequest, SendsTheProductsAndAnswersTheConvertedMap) {
    sim.script(kContractListPath,
               body(R"({"response_code":0,"result":{"SHFE\\ag":[{"contract_date":"202501","c_p":1,)"
                    R"("strike_price":5000,"expiry_date":"20241220","contract_term":"2501"},)"
                    R"({"contract_date":"202502","c_p":"2","tick_size":1}],"SHFE\\cu":[]}})"));
    // The query is a JSON list inside a JSON string, so a backslash is escaped twice: four in the
    // payload become two in the list text and one in the product name SHFE\ag.
    const Answer answer = call(
        get_contracts,
        R"({"data_type":"contract_list","token":"tok-2","query":"[\"SHFE\\\\ag\",\"SHFE\\\\cu\"]"})");
    ASSERT_TRUE(answer.ok) << answer.error.error_msg;
    // c_p reads as a number or as text: 1 gives "call" and "2" gives "put". The contract date is
    // repeated as native_code. Absent members differ: a missing tick_size becomes 0.0, but a
    // missing strike_price, term or expiry stays null. A product without contracts keeps its entry
    // with an empty list.
    EXPECT_EQ(
        codec::value_text(answer.data),
        R"({"contracts_by_product":{"SHFE\\ag":[{"c_p":"call","contract_date":"202501",)"
        R"("contract_term":"2501","expiry_date":"20241220","native_code":"202501",)"
        R"("strike_price":5000.0,"tick_size":0.0},{"c_p":"put","contract_date":"202502",)"
        R"("contract_term":null,"expiry_date":null,"native_code":"202502","strike_price":null,)"
        R"("tick_size":1.0}],"SHFE\\cu":[]}})");
    const auto log = sim.requests();
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back().method, "POST");
    // The body carries only the products, escaped once as plain JSON; the token goes into the
    // authorization header and not into the body.
    EXPECT_EQ(log.back().body, R"({"products":["SHFE\\ag","SHFE\\cu"]})");
    EXPECT_EQ(log.back().headers.at("authorization"), "JWT tok-2");
    EXPECT_EQ(log.back().headers.at("content-type"), "application/json");

    sim.script(kContractListPath, body(R"({"response_code":0,"result":null})"));
    // A request without a query is not an error: an empty product list is sent to the back end,
    // and its null result is answered as an empty map.
    const Answer empty = call(get_contracts, R"({"data_type":"contract_list","token":"t"})");
    ASSERT_TRUE(empty.ok);
    EXPECT_EQ(codec::value_text(empty.data), R"({"contracts_by_product":{}})");
    EXPECT_EQ(sim.requests().back().body, R"({"products":[]})");
}

TEST_F(VkmContractListRequest, QueriesThatDoNotReadAskForNothing) {
    // The query must be one JSON list of strings; white space around it is allowed. Anything else
    // gives an empty list instead of an error or a partial result: `[1,2]` is refused as a whole,
    // and `["a"] ["b"]` does not yield its first list.
    const std::pair<std::optional<std::string>, std::vector<std::string>> rows[] = {
        {std::nullopt, {}},
        {R"(["a","b"])", {"a", "b"}},
        {R"( ["a"] )", {"a"}},
        {"a,b", {}},
        {"[1,2]", {}},
        {R"(["a"] ["b"])", {}},
        {R"({"products":["a"]})", {}},
        {"", {}},
    };
    for (const auto& [query, products] : rows)
        EXPECT_EQ(contract_list_products(query), products) << query.value_or("<none>");
}

TEST_F(VkmContractListRequest, EveryFailureIsAnsweredWithItsError) {
    std::vector<FailureRow> rows = shared_failure_rows();
    // The bad code sits in the second product, so the row also shows that the contracts already
    // read for "A" are not answered on their own.
    rows.push_back({"unknown call/put code",
                    body(R"({"response_code":0,"result":{"A":[{"contract_date":"1","c_p":1}],)"
                         R"("B":[{"contract_date":"2","c_p":3}]}})"),
                    "MD0002", "unknown c_p code from VKM: 3 (expected 1|2)", std::nullopt});
    // An empty list is still the wrong type: only a missing or null result may stand for an empty
    // map.
    rows.push_back({"result not a map", body(R"({"response_code":0,"result":[]})"), "MD0002",
                    "failed to decode VKM contract list: ", "MD0002.contractListDecodeFailed",
                    true});
    // The date cannot be left out, unlike the strike price or the tick size; native_code is filled
    // from it as well.
    rows.push_back({"contract without a date",
                    body(R"({"response_code":0,"result":{"A":[{"c_p":1}]}})"), "MD0002",
                    "failed to decode VKM contract list: ", "MD0002.contractListDecodeFailed",
                    true});
    rows.push_back({"invalid payload", body("{}"), "MD0003", "invalid contract list payload",
                    "MD0003.invalidContractListPayload"});
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        sim.script(kContractListPath, row.reply);
        // The expected code selects the request to send: the MD0003 row uses a payload without
        // data_type, all others a valid one. Any further row expecting MD0003 would get the
        // invalid payload too.
        const bool invalid = std::string_view(row.code) == "MD0003";
        expect_failure(
            call(get_contracts,
                 invalid ? R"({"token":"t"})" : R"({"data_type":"contract_list","token":"t"})"),
            row);
    }
}

}  // namespace
