// The enum table request against the simulator, answered over a real nats-server: the cached table
// answered from memory, a fetched one kept only for the login current when the request began, and
// every failure with its exact error.
#include "adapters/vkm/api/metadata/enum_mappings_request.hpp"

#include "request_fixture.hpp"

namespace {

using namespace vkm_metadata_test;
using tessaro::adapters::vkm::api::metadata::get_enum_mappings;
using tessaro::adapters::vkm::services::context::VkmWorkerContext;
using tessaro::adapters::vkm::state::session::login_state::VkmLoginContext;
namespace payload = ozmira_shared::nats::nats_payload;

constexpr const char* kEnumPath = "/user/metadata/enum_mappings";
constexpr const char* kEnumRequest = R"({"data_type":"enum_mappings","token":"tok-e"})";

// A table the back end serves, with `limit` as the label of order type 1 so tables differ.
std::string served_table(const std::string& limit) {
    return R"({"order_type":{"1":")" + limit + R"("},"order_side":{"1":"Buy","2":"Sell"}})";
}

payload::EnumMappings table_of(const std::string& limit) {
    return codec::read_text<payload::EnumMappings>(served_table(limit)).value();
}

class VkmEnumMappingsRequest : public VkmRequestTest {
protected:
    // The request as the worker's handler runs it, against this worker's context.
    auto branch() {
        return [this](VkmRestRequestContext ctx, NatsMessage message) {
            return get_enum_mappings(worker, std::move(ctx), std::move(message));
        };
    }
    void serve(const std::string& limit) {
        sim.script(kEnumPath, body(R"({"response_code":0,"result":)" + served_table(limit) + "}"));
    }
    static VkmRestRequestContext without_endpoint(VkmRestRequestContext ctx) {
        ctx.trade_endpoint = [] { return std::optional<payload::NetworkEndpoint>(); };
        return ctx;
    }
    static payload::EnumMappings answered_table(const Answer& answer) {
        auto read = codec::read_value<payload::EnumMappings>(answer.data);
        EXPECT_TRUE(read) << codec::value_text(answer.data);
        return read ? *read : payload::EnumMappings{};
    }

    VkmWorkerContext worker{
        [](auto, std::string, std::uint64_t) -> boost::asio::awaitable<void> { co_return; }};
};

TEST_F(VkmEnumMappingsRequest, FetchedOnceForTheCurrentLoginThenAnsweredFromMemory) {
    worker.login_state.store(VkmLoginContext{"trader", "pw", "demo", std::nullopt}, std::nullopt);
    serve("Limit");
    const Answer fetched = call(branch(), kEnumRequest);
    ASSERT_TRUE(fetched.ok) << fetched.error.error_msg;
    EXPECT_EQ(answered_table(fetched), table_of("Limit"));
    ASSERT_EQ(sim.request_count(kEnumPath), 1U);
    EXPECT_EQ(sim.requests().back().method, "GET");
    EXPECT_EQ(sim.requests().back().headers.at("authorization"), "JWT tok-e");
    EXPECT_EQ(*worker.enum_mappings.read_vkm_enum_mappings(), table_of("Limit"));

    // Cached: answered without the back end, even with no trade endpoint configured.
    serve("Other");
    const Answer cached = call(branch(), kEnumRequest, without_endpoint(context()));
    ASSERT_TRUE(cached.ok) << cached.error.error_msg;
    EXPECT_EQ(answered_table(cached), table_of("Limit"));
    EXPECT_EQ(sim.request_count(kEnumPath), 1U);

    // A payload that does not read is refused although a table is cached.
    for (const char* bad : {"not json", R"({"token":"t"})", R"({"data_type":"enum_mappings"})",
                            R"({"data_type":"enum_mappings","token":"t"} {})"}) {
        SCOPED_TRACE(bad);
        const Answer refused = call(branch(), bad);
        EXPECT_FALSE(refused.ok);
        EXPECT_EQ(refused.error.error_code, "MD0006");
        EXPECT_EQ(refused.error.error_msg, "invalid enum mappings payload");
        EXPECT_EQ(refused.error.error_key,
                  std::optional<std::string>("MD0006.invalidEnumMappingsPayload"));
        EXPECT_EQ(refused.error.error_action, std::optional<std::string>("CONTACT_SUPPORT"));
    }
    EXPECT_EQ(sim.request_count(kEnumPath), 1U);
}

// A fetched table is always answered; it reaches the cache only while the login it was asked for
// is still the current one.
TEST_F(VkmEnumMappingsRequest, AFetchIsKeptOnlyForTheLoginThatIsStillCurrent) {
    struct Row {
        const char* name;
        bool logged_in;
        bool replaced_during_fetch;  // a new login stores its own table after the request began
        std::optional<payload::EnumMappings> cached_after;
    };
    const Row rows[] = {
        {"current login", true, false, table_of("Fetched")},
        {"no login", false, false, std::nullopt},
        {"a new login meanwhile", true, true, table_of("NewLogin")},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        VkmWorkerContext fresh{
            [](auto, std::string, std::uint64_t) -> boost::asio::awaitable<void> { co_return; }};
        if (row.logged_in)
            fresh.login_state.store(VkmLoginContext{"trader", "pw", "demo", std::nullopt},
                                    std::nullopt);
        serve("Fetched");
        VkmRestRequestContext ctx = context();
        // The trade endpoint is read after the login snapshot and before the fetch: a login
        // replacing the context here happens while the request is under way.
        ctx.trade_endpoint = [&fresh, &row, inner = ctx.trade_endpoint] {
            if (row.replaced_during_fetch)
                fresh.login_state.store(VkmLoginContext{"other", "pw2", "demo", std::nullopt},
                                        table_of("NewLogin"));
            return inner();
        };
        const Answer answer = call(
            [&fresh](VkmRestRequestContext c, NatsMessage m) {
                return get_enum_mappings(fresh, std::move(c), std::move(m));
            },
            kEnumRequest, ctx);
        ASSERT_TRUE(answer.ok) << answer.error.error_msg;
        EXPECT_EQ(answered_table(answer), table_of("Fetched"));
        EXPECT_EQ(*fresh.enum_mappings.read_vkm_enum_mappings(), row.cached_after);
    }
}

TEST_F(VkmEnumMappingsRequest, EveryFailureIsAnsweredWithItsErrorAndNothingIsCached) {
    worker.login_state.store(VkmLoginContext{"trader", "pw", "demo", std::nullopt}, std::nullopt);
    // A client that cannot be built (no certificate to pin yet) answers its own error.
    sim.set_certificate_reply(ozmira_sim::vkm::SimCertificateReply::not_found);
    EXPECT_EQ(call(branch(), kEnumRequest).error.error_code, "VKM1201");
    EXPECT_EQ(sim.request_count(kEnumPath), 0U);
    sim.set_certificate_reply(ozmira_sim::vkm::SimCertificateReply::der);

    std::vector<FailureRow> rows = shared_failure_rows();
    rows.push_back({"no result", body(R"({"response_code":0})"), "MD0005",
                    "VKM enum mappings response missing payload", std::nullopt});
    rows.push_back({"null result", body(R"({"response_code":0,"result":null})"), "MD0005",
                    "VKM enum mappings response missing payload", std::nullopt});
    rows.push_back({"result not a table", body(R"({"response_code":0,"result":[1]})"), "MD0006",
                    "failed to decode VKM enum mappings: ", std::nullopt, true});
    rows.push_back({"a table of the wrong type",
                    body(R"({"response_code":0,"result":{"order_type":[]}})"), "MD0006",
                    "failed to decode VKM enum mappings: ", std::nullopt, true});
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        sim.script(kEnumPath, row.reply);
        expect_failure(call(branch(), kEnumRequest), row);
    }
    EXPECT_FALSE(*worker.enum_mappings.read_vkm_enum_mappings());

    // Nothing cached and no trade endpoint: MD0001, and the back end is not asked.
    sim.clear_requests();
    const Answer no_endpoint = call(branch(), kEnumRequest, without_endpoint(context()));
    EXPECT_FALSE(no_endpoint.ok);
    EXPECT_EQ(no_endpoint.error.error_code, "MD0001");
    EXPECT_EQ(no_endpoint.error.error_msg, "no trade endpoint configured for tessaro");
    EXPECT_EQ(no_endpoint.error.error_key,
              std::optional<std::string>("MD0001.tradeEndpointMissing"));
    // Nobody to answer: dropped before anything is fetched.
    call_without_reply(branch(), kEnumRequest);
    EXPECT_TRUE(sim.requests().empty());
}

}  // namespace
