// The request bodies a worker reads: logins with their metadata, metadata requests, endpoint
// updates, settlement requests, strategy contract requests and market-data subscription snapshots.
#include <gtest/gtest.h>

#include "ozmira_shared/codec/api.hpp"
#include "ozmira_shared/nats/nats_payload/login_request.hpp"
#include "ozmira_shared/nats/nats_payload/market_data_subscription.hpp"
#include "ozmira_shared/nats/nats_payload/metadata_request.hpp"
#include "ozmira_shared/nats/nats_payload/settlement_request.hpp"
#include "ozmira_shared/nats/nats_payload/strategy_contract.hpp"

namespace ozmira_shared::nats::nats_payload {
namespace {

// One row of a table. error_part is a piece of the error text, not the whole, so a row pins the
// words that matter and leaves position or context in the message free to change. nullptr and a
// string are different demands: with nullptr the body must read, with a string it must fail.
struct WorkerRequestCase {
    const char* name;
    std::string body;
    const char* error_part;  // nullptr: the body reads
};

// T stands in no parameter, so a call has to spell it out, while Read is deduced from the lambda.
// The reader's result must convert to bool and, when false, offer error().text().
template <class T, class Read>
void run_cases(const std::vector<WorkerRequestCase>& cases, Read read) {
    for (const WorkerRequestCase& c : cases) {
        auto result = read(c.body);
        if (c.error_part == nullptr) {
            EXPECT_TRUE(result) << c.name << ": " << (result ? "" : result.error().text());
        } else {
            // ASSERT here, not EXPECT, because the next statement calls error(), which has a
            // meaning only for a failed result. It leaves run_cases alone: the remaining rows of
            // this table are skipped, but the calling test goes on to its next table.
            ASSERT_FALSE(result) << c.name;
            EXPECT_NE(result.error().text().find(c.error_part), std::string::npos)
                << c.name << ": " << result.error().text();
        }
    }
}

// Spliced into bodies as a complete JSON object, so the text around it supplies the member name,
// the commas and the closing brace. worker_generation is a bare number; the login table below has
// a row showing that "7" in quotes is refused.
const std::string kTarget = R"({"adapter_type":"ctp","connection_id":"c1","worker_generation":7})";

TEST(LoginRequests, ReadByTheWorkersRules) {
    // The array form is positional, and meta, being last and optional, may be left off: ["u","p"]
    // reads, while ["u"] stops at length 1. Unknown members are skipped at this level whatever
    // their value, yet a known name given twice is an error. The context under meta.instance is
    // stricter: an unknown name such as front is refused, configuration must be there even if
    // empty, and endpoint may be absent or null. Port 70000 fails because a port ends at 65535.
    run_cases<AuthLoginRequest>(
        {
            {"user and password only", R"({"username":"u","password":"p"})", nullptr},
            {"meta null", R"({"username":"u","password":"p","meta":null})", nullptr},
            {"two-element array", R"(["u","p"])", nullptr},
            {"one-element array", R"(["u"])",
             "invalid length 1, expected struct AuthLoginRequest with 3 elements"},
            {"extra member of any value", R"({"username":"u","x":[1,{"y":2}],"password":"p"})",
             nullptr},
            {"username twice", R"({"username":"u","username":"v","password":"p"})",
             "duplicate field `username`"},
            {"neither member", R"({})", "missing field `username`"},
            {"trailing spaces and line feeds", "{\"username\":\"u\",\"password\":\"p\"}  \n\r\t",
             nullptr},
            {"a second value", R"({"username":"u","password":"p"} {})", "trailing characters"},
            {"meta as an array", R"({"username":"u","password":"p","meta":[]})",
             "expected struct AuthLoginMeta"},
            {"appEnv twice",
             R"({"username":"u","password":"p","meta":{"appEnv":"demo","appEnv":"demo"}})",
             "duplicate field `appEnv`"},
            {"instance twice",
             R"({"username":"u","password":"p","meta":{"instance":null,"instance":null}})",
             "duplicate field `instance`"},
            {"instance a number", R"({"username":"u","password":"p","meta":{"instance":5}})",
             "AdapterLoginContext"},
            {"context with only an empty configuration",
             R"({"username":"u","password":"p","meta":{"instance":{"configuration":{}}}})",
             nullptr},
            {"context with only a null endpoint",
             R"({"username":"u","password":"p","meta":{"instance":{"endpoint":null}}})",
             "missing field `configuration`"},
            {"configuration value a number",
             R"({"username":"u","password":"p","meta":{"instance":{"configuration":{"a":1}}}})",
             "invalid type"},
            {"port 70000",
             R"({"username":"u","password":"p","meta":{"instance":{"endpoint":{"ip":"h","port":70000},"configuration":{}}}})",
             "70000"},
            {"unknown context member",
             R"({"username":"u","password":"p","meta":{"instance":{"front":1,"configuration":{}}}})",
             "unknown field `front`"},
        },
        [](const std::string& body) { return parse_auth_login_request(body); });

    // Unlike the plain login above, this wrapper refuses unknown members, so a new member on the
    // sending side breaks workers that do not know it yet. Member order is free, as the first row
    // puts login before target, but with both missing the error names target.
    run_cases<WorkerLoginRequest>(
        {
            {"target and login",
             R"({"login":{"username":"u","password":"p"},"target":)" + kTarget + "}", nullptr},
            {"an extra member x",
             R"({"x":1,"target":)" + kTarget + R"(,"login":{"username":"u","password":"p"}})",
             "unknown field `x`, expected `target` or `login`"},
            {"neither member", R"({})", "missing field `target`"},
            {"generation as text",
             R"({"target":{"adapter_type":"ctp","connection_id":"c","worker_generation":"7"},"login":{"username":"u","password":"p"}})",
             "invalid type"},
        },
        [](const std::string& body) { return parse_worker_login_request(body); });
}

// The body writes z, b, a and then z again with another value. appEnv is a known member, so its
// null becomes an empty optional and does not turn up among the extras.
TEST(LoginRequests, MetaKeepsItsOtherMembersByNameAndTheLaterOfARepeat) {
    auto login = parse_auth_login_request(
        R"({"username":"u","password":"p","meta":{"z":1,"appEnv":null,"b":{"c":[true]},"a":"x","z":2}})");
    ASSERT_TRUE(login) << login.error().text();
    // The lines below dereference meta, so the test has to stop here if it is absent.
    ASSERT_TRUE(login->meta);
    EXPECT_FALSE(login->meta->app_env);
    EXPECT_FALSE(login->meta->instance);
    std::vector<std::string> names;
    for (const auto& [name, value] : login->meta->extra) names.push_back(name);
    // The names come back sorted, not in the order of the body, and z is listed once. A container
    // that kept insertion order would break this line.
    EXPECT_EQ(names, (std::vector<std::string>{"a", "b", "z"}));
    // The second z replaced the first: 1 was read, then 2 took its place. This differs from the
    // known members, where a repeat is an error.
    EXPECT_EQ(login->meta->extra.at("z"), codec::Value(2));

    auto empty = parse_auth_login_request(R"({"username":"u","password":"p","meta":{}})");
    ASSERT_TRUE(empty);
    // An empty optional never equals a value, so this also proves that meta is present: {} gives a
    // default AuthLoginMeta, not a missing one.
    EXPECT_EQ(empty->meta, AuthLoginMeta{});
}

TEST(LoginRequests, TheDesktopWritesMetaOnlyWhenItHasOne) {
    // An unset meta leaves no trace in the text, not even "meta":null. The comparison is on the
    // exact text, so member order and the absence of spaces count too.
    EXPECT_EQ(*codec::write_text(AuthLoginRequest{"u", "p", std::nullopt}),
              R"({"username":"u","password":"p"})");
    // The same holds one level down: instance stays unset and the extras stay empty, and neither
    // adds anything to the written object.
    AuthLoginMeta meta;
    meta.app_env = "demo";
    EXPECT_EQ(*codec::write_text(AuthLoginRequest{"u", "p", meta}),
              R"({"username":"u","password":"p","meta":{"appEnv":"demo"}})");
}

TEST(MetadataRequests, ReadByTheWorkersRules) {
    // query is optional but sits between two required members, so the array form cannot drop it as
    // the login's array drops meta. ["product_list","t"] is therefore too short at length 2, and
    // the sender must write null in the middle place.
    run_cases<GetMetaDataRequest>(
        {
            {"without query", R"({"data_type":"product_list","token":"t"})", nullptr},
            {"query null and an extra member",
             R"({"data_type":"product_list","query":null,"x":{},"token":"t"})", nullptr},
            {"neither required member", R"({"query":"q"})", "missing field `data_type`"},
            {"two-element array", R"(["product_list","t"])",
             "invalid length 2, expected struct GetMetaDataRequest with 3 elements"},
            {"three-element array", R"(["contract_list",null,"t"])", nullptr},
        },
        [](const std::string& body) { return parse_get_metadata_request(body); });

    run_cases<BrokerEndpointsUpdate>(
        {
            {"both endpoints", R"({"trade":{"ip":"h","port":1},"market_data":["h",2],"x":0})",
             nullptr},
            {"neither endpoint", R"({})", "missing field `trade`"},
            {"a list of endpoints for trade",
             R"({"trade":[{"ip":"h","port":1}],"market_data":["h",2]})", "invalid type"},
            {"market-data port 65536", R"({"trade":["h",1],"market_data":{"ip":"h","port":65536}})",
             "65536"},
            // A control character would reach a request line or a log line as it stands.
            {"line feed in the trade address",
             R"({"trade":{"ip":"10.0.0.5/x\nX-Injected: yes","port":1},"market_data":["h",2]})",
             "control character in the trade endpoint's ip"},
            {"carriage return in the market-data address",
             R"({"trade":["h",1],"market_data":["h\r",2]})",
             "control character in the market_data endpoint's ip"},
            {"NUL", R"({"trade":["h\u0000",1],"market_data":["h",2]})",
             "control character in the trade endpoint's ip"},
            {"tab", R"({"trade":["\th",1],"market_data":["h",2]})",
             "control character in the trade endpoint's ip"},
            {"DEL", R"({"trade":["h",1],"market_data":["h\u007f",2]})",
             "control character in the market_data endpoint's ip"},
            {"a non-ASCII host name", R"({"trade":["h\u00e9te",1],"market_data":["h",2]})",
             nullptr},
        },
        [](const std::string& body) { return parse_broker_endpoints_update(body); });

    // An absent decision and a null one both read. Unknown members are refused at both levels, in
    // the request and inside the decision. The array form takes session_id, statement_id and
    // accepted in that order, and accepted must be a JSON boolean: the text "true" is not
    // converted.
    run_cases<SettlementRequest>(
        {
            {"decision null", R"({"target":)" + kTarget + R"(,"decision":null})", nullptr},
            {"no decision", R"({"target":)" + kTarget + "}", nullptr},
            {"a decision", R"({"target":)" + kTarget + R"(,"decision":["s","st",true]})", nullptr},
            {"an extra member x", R"({"target":)" + kTarget + R"(,"x":1})",
             "unknown field `x`, expected `target` or `decision`"},
            {"decision with an extra member",
             R"({"target":)" + kTarget +
                 R"(,"decision":{"session_id":"s","statement_id":"t","accepted":true,"y":1}})",
             "unknown field `y`"},
            {"decision without accepted",
             R"({"target":)" + kTarget + R"(,"decision":{"session_id":"s","statement_id":"t"}})",
             "missing field `accepted`"},
            {"accepted as text",
             R"({"target":)" + kTarget +
                 R"(,"decision":{"session_id":"s","statement_id":"t","accepted":"true"}})",
             "invalid type"},
        },
        [](const std::string& body) { return parse_settlement_request(body); });
}

TEST(StrategyAndMarketDataRequests, ReadByTheWorkersRules) {
    // Two adjacent literals that join into one object. max_vol is text while min_active_vol is a
    // number, and an empty leg list is accepted. The "complete" row below shows that this
    // definition reads, so the row with the null token fails for its token alone.
    const std::string contract =
        R"({"contract_name":"S","contract_date":"202501","price_formula":"p1-p2","tick_size":1,"min_active_vol":1,)"
        R"("max_vol":"10","leg_contracts":[]})";
    // token has to be a string: null is a type error here, not a missing value. Unknown members
    // are skipped.
    run_cases<StrategyContractListRequest>(
        {
            {"token and an extra member", R"({"token":"t","extra":[1]})", nullptr},
            {"token null", R"({"token":null})", "invalid type: null"},
        },
        [](const std::string& body) {
            return codec::read_text<StrategyContractListRequest>(body);
        });
    run_cases<StrategyContractCreateRequest>(
        {
            {"token null", R"({"token":null,"strategy_contract":)" + contract + "}",
             "invalid type: null"},
            {"complete", R"({"token":"t","strategy_contract":)" + contract + "}", nullptr},
        },
        [](const std::string& body) {
            return codec::read_text<StrategyContractCreateRequest>(body);
        });
    // Both the date and the definition are missing, and the error names the date, so the order in
    // which missing members are reported is part of what is checked.
    run_cases<StrategyContractUpdateRequest>(
        {
            {"missing date and definition", R"({"token":"t","original_contract_name":"S"})",
             "missing field `original_contract_date`"},
        },
        [](const std::string& body) {
            return codec::read_text<StrategyContractUpdateRequest>(body);
        });
    run_cases<StrategyContractDeleteRequest>(
        {{"empty list", R"({"token":"t","strategy_contracts":[]})", nullptr}},
        [](const std::string& body) {
            return codec::read_text<StrategyContractDeleteRequest>(body);
        });

    // An owner is a bare name or an object with that name as its key and null as its value; true
    // in place of null is refused. Names match exactly, with no trimming or case folding. An empty
    // symbol list is a valid snapshot, and the array form needs both places, service first.
    run_cases<ReconcileMarketDataService>(
        {
            {"no symbols", R"({"service":"halvo","symbols":[]})", nullptr},
            {"owner object form", R"({"service":{"spreader":null},"symbols":["A"]})", nullptr},
            {"neither member", R"({})", "missing field `service`"},
            {"owner in another case", R"({"service":"Spreader","symbols":[]})",
             "unknown variant `Spreader`, expected `halvo` or `spreader`"},
            {"owner with a trailing space", R"({"service":"spreader ","symbols":[]})",
             "unknown variant"},
            {"owner as a number", R"({"service":1,"symbols":[]})", ""},
            {"owner empty", R"({"service":"","symbols":[]})", "unknown variant"},
            {"owner object holding true", R"({"service":{"spreader":true},"symbols":[]})",
             "invalid type"},
            {"a number among the symbols", R"({"service":"halvo","symbols":["A",1]})",
             "invalid type"},
            {"the array form", R"(["spreader",["A"]])", nullptr},
            {"an array of the owner alone", R"(["spreader"])", "invalid length 1"},
        },
        [](const std::string& body) { return codec::read_text<ReconcileMarketDataService>(body); });

    // Reading keeps the symbols as sent, B, A, B, neither sorted nor with the repeat removed. Code
    // that needs a set has to build it from this list.
    auto snapshot = codec::read_text<ReconcileMarketDataService>(
        R"({"symbols":["B","A","B"],"service":"spreader"})");
    ASSERT_TRUE(snapshot);
    EXPECT_EQ(snapshot->service, SubscriptionOwner::spreader);
    EXPECT_EQ(snapshot->symbols, (std::vector<std::string>{"B", "A", "B"}));
}

}  // namespace
}  // namespace ozmira_shared::nats::nats_payload
