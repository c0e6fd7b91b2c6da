// Which connection configuration a chain belongs to, which journaled chain an order names, and
// how a stopped chain's error is read.
#include <gtest/gtest.h>

#include "amendment_fixture.hpp"

namespace amendment_tests {
namespace {

namespace config_dm = ozmira_halvo::domain::config_dm;
namespace bc_dm = ozmira_halvo::domain::broker_connection_dm;

// Checks the decisions around an amendment chain, mostly with tables of rows run through one loop.
// A digest over the connection's settings and broker record gives the route identity;
// find_amendment_operation matches chains on that identity, the owner, the account and the order's
// ids; the last test maps error keys and phases to results. The digest and error tests build their
// values by hand, while the lookup tests use AmendmentFixture for a connection and its
// configuration.
TEST(AmendmentRouteIdentity, OnlyTheEndpointConfigurationAndBrokerUserTakePart) {
    config_dm::AdapterInstanceConfig instance;
    instance.connection_id = "c1";
    instance.adapter_type = "ctp";
    instance.display_name = "Main";
    instance.endpoint = {{"127.0.0.1", 41205}};
    instance.configuration = {{"broker_id", "9999"}, {"app_id", "halvo"}};
    // The environment and the API endpoint keep their defaults here, which the expected text below
    // spells as "production" and null.
    bc_dm::BrokerConnectionRecord record;
    record.connection_id = "c1";
    record.adapter_kind = bc_dm::TessaroKind::ctp;
    record.broker_username = "trader";
    const auto digest = [](const config_dm::AdapterInstanceConfig& i,
                           const bc_dm::BrokerConnectionRecord& r) {
        // The hash is taken over the exact JSON text, so another member order or spacing would
        // give every connection a new identity and journaled chains would no longer match.
        return *svc::route_identity_digest(svc::route_identity_value(i, r));
    };
    const std::string base = digest(instance, record);
    // Written out by hand: members sorted, the absent API endpoint null.
    EXPECT_EQ(base, *codec::sha256_hex(
                        R"(["c1","ctp",{"host":"127.0.0.1","port":41205},)"
                        R"({"app_id":"halvo","broker_id":"9999"},"trader","production",null])"));

    struct Row {
        const char* what;
        std::function<void(config_dm::AdapterInstanceConfig&, bc_dm::BrokerConnectionRecord&)>
            change;
        // True when the digest must still equal base after the change, false when it must differ.
        bool same;
    };
    const std::vector<Row> rows = {
        {"the display name",
         [](auto& i, auto& r) {
             i.display_name = "Other";
             r.display_name = "x";
         },
         true},
        {"the load flags",
         [](auto& i, auto&) {
             i.load_on_login = true;
             i.load_products_on_login = false;
         },
         true},
        {"the connection state",
         [](auto&, auto& r) {
             r.enabled = true;
             r.rtt_ms = 4;
         },
         true},
        {"the configuration built in another order",
         [](auto& i, auto&) {
             // Inserts app_id before broker_id, the reverse of the base configuration; the hashed
             // text lists app_id first in both cases, so the digest stays the same.
             std::map<std::string, std::string> reversed;
             reversed.emplace("app_id", "halvo");
             reversed.emplace("broker_id", "9999");
             i.configuration = reversed;
         },
         true},
        {"one configuration value", [](auto& i, auto&) { i.configuration["app_id"] = "other"; },
         false},
        {"the broker user", [](auto&, auto& r) { r.broker_username = "trader2"; }, false},
        {"the environment",
         [](auto&, auto& r) {
             r.environment = ozmira_halvo::domain::general_dm::AppEnvironment::demo;
         },
         false},
        {"the endpoint's port", [](auto& i, auto&) { i.endpoint->port = 41206; }, false},
        {"an API endpoint",
         [](auto&, auto& r) {
             r.api_endpoint = np::NetworkEndpoint{"10.0.0.1", 80};
         },
         false},
    };
    for (const auto& row : rows) {
        // Fresh copies keep one row's change from reaching the next row.
        auto i = instance;
        auto r = record;
        row.change(i, r);
        EXPECT_EQ(digest(i, r) == base, row.same) << row.what;
    }
    // Neither endpoint: still an identity.
    instance.endpoint.reset();
    EXPECT_EQ(digest(instance, record).size(), 64U);
}

TEST_F(AmendmentFixture, AConnectionWithoutItsConfigurationOrRecordHasNoRouteIdentity) {
    auto known = svc::amendment_route_identity(test.app, conn);
    ASSERT_TRUE(known);
    EXPECT_EQ(known->size(), 64U);
    for (const char* connection : {"not-configured"}) {
        auto missing = svc::amendment_route_identity(test.app, connection);
        ASSERT_FALSE(missing);
        EXPECT_EQ(missing.error().error_key, "OR0001.amendmentUnresolved");
        // The outcome counts as known here, though ensure_amendment_route in the next test gives
        // the same key with an unknown outcome; the key alone does not tell the two apart.
        EXPECT_FALSE(orders::has_unknown_outcome(missing.error()));
    }
    // Configured, but its broker connection record is gone.
    runtime.adapter_instances.push_back(runtime.adapter_instances.front());
    // The copied entry keeps the adapter settings, so this id differs from the working one just in
    // having no broker record.
    runtime.adapter_instances.back().connection_id = "no-record";
    config->store_config(runtime);
    auto no_record = svc::amendment_route_identity(test.app, "no-record");
    ASSERT_FALSE(no_record);
    EXPECT_EQ(no_record.error().error_key, "OR0001.amendmentUnresolved");
    EXPECT_FALSE(orders::has_unknown_outcome(no_record.error()));
}

TEST_F(AmendmentFixture, AnOrderFindsItsChainPreferringOneWhoseOutcomeIsUnknown) {
    start_worker({});
    // The chains below are built from this route and so match it; the rows for chains that must
    // not be found spoil one field each.
    auto route = test.block_on(svc::prepare_order_amendment_reconcile(test.app, conn, "ACC"));
    ASSERT_TRUE(route);
    const auto chain = [&](AmendmentPhase phase, std::uint64_t created_ms) {
        auto op = chain_parent(*route, "N1");
        op.amendment->phase = phase;
        // Gives the child a broker id as well, so the chain can be looked up by C1 and not just by
        // N1 or the client ids.
        op.amendment->child_native_id = "C1";
        op.identity.created_ms = created_ms;
        return op;
    };
    using P = AmendmentPhase;
    struct Row {
        const char* what;
        std::vector<orders::OrderOperation> operations;
        std::string client_order_id;
        std::optional<std::size_t> found;  // position in `operations`
    };
    auto two_accounts = chain(P::unknown, 1);
    two_accounts.identity.accounts = {"ACC", "OTHER"};
    auto other_route = chain(P::unknown, 1);
    other_route.amendment->route_identity = std::string(64, 'a');
    auto no_route = chain(P::unknown, 1);
    no_route.amendment->route_identity.reset();
    auto newer_worker = chain(P::completed, 1);
    // The worker generation takes no part in the match: a chain recorded for a generation 5 higher
    // is still found.
    newer_worker.identity.target.worker_generation += 5;
    auto other_owner = chain(P::unknown, 1);
    other_owner.identity.owner_profile = std::string(64, 'b');
    const auto c = chain(P::completed, 1);
    // Phase outranks age: in the first row an unknown chain with created_ms 1 beats a completed
    // one with 2. Between completed chains the larger created_ms wins, so 2 beats 1 even when it
    // stands first in the list.
    const std::vector<Row> rows = {
        {"the older unknown before the newer completed",
         {chain(P::unknown, 1), chain(P::completed, 2)},
         kOriginal,
         0},
        {"of two completed, the newer",
         {chain(P::completed, 2), chain(P::completed, 1)},
         kOriginal,
         0},
        {"of two equal, the later in the list", {c, c}, kOriginal, 1},
        {"named by its child", {c}, c.amendment->child_id, 0},
        {"named by its first broker id", {c}, "N1", 0},
        {"named by its child's broker id", {c}, "C1", 0},
        {"named by nothing of it", {c}, "alice|2", std::nullopt},
        {"with two accounts", {two_accounts}, kOriginal, std::nullopt},
        {"of another route identity", {other_route}, kOriginal, std::nullopt},
        {"recorded without a route identity", {no_route}, kOriginal, std::nullopt},
        {"of another owner", {other_owner}, kOriginal, std::nullopt},
        {"for a newer worker of the connection", {newer_worker}, kOriginal, 0},
    };
    for (const auto& row : rows) {
        auto found =
            svc::find_amendment_operation(row.operations, *route, conn, "ACC", row.client_order_id);
        ASSERT_EQ(found.has_value(), row.found.has_value()) << row.what;
        if (found) {
            EXPECT_EQ(*found, row.operations[*row.found]) << row.what;
        }
    }
    // The chain with two accounts, which the lookup passes over as if absent, is an explicit error
    // here, with an unknown outcome and no error_action.
    auto refused = svc::ensure_amendment_route(*route, two_accounts);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().error_key, "OR0001.amendmentUnresolved");
    EXPECT_TRUE(orders::has_unknown_outcome(refused.error()));
    EXPECT_FALSE(refused.error().error_action);
}

TEST(AmendmentErrors, WhatAStoppedChainRecordsAndWhatAWaitReadsFromItsPhase) {
    const auto keyed = [](const char* key) {
        auto e = orders::order_error("operationRejected");
        e.error_key = key;
        return e;
    };
    auto keyless = orders::order_error("x");
    keyless.error_key.reset();
    // True means the error leaves open what happened. Within the OR0001 prefix the rest of the key
    // decides, and the bare prefix or a missing key counts as uncertain. The word Lost is not
    // enough by itself: X.connectionLost is uncertain, OR0001.Lost is not.
    const std::vector<std::pair<ozmira_shared::error::ApiError, bool>> uncertain = {
        {keyless, true},
        {keyed("OR0001"), true},
        {keyed("OR0001.operationInvalid"), true},
        {keyed("OR0001.operationJournalUnavailable"), true},
        {keyed("OR0001.amendmentUnresolved"), true},
        {keyed("CTP.nativeTimeout"), true},
        {keyed("X.connectionLost"), true},
        {keyed("OR0001.Lost"), false},
        {keyed("OR0001.amendmentBelowFills"), false},
        {keyed("OR0001.amendmentInvalid"), false},
        {keyed("OR0001.operationRejected"), false},
        {keyed("OR0001.amendmentWithdrawn"), false},
    };
    for (const auto& [error, expected] : uncertain)
        EXPECT_EQ(svc::is_outcome_uncertain(error), expected) << error.error_key.value_or("(none)");

    // The rows share this parent and change just its phase, since the result is read from the
    // phase and the two operation ids.
    orders::OrderOperation parent;
    parent.amendment = orders::Amendment{};
    parent.amendment->cancel_operation_id = "cancel";
    parent.amendment->submit_operation_id = "submit";
    struct Row {
        AmendmentPhase phase;
        const char* id;
        std::optional<std::string> key;
    };
    // A withdrawn phase gives the same error for either of the chain's two operations, while an id
    // that is neither, such as "another", gets a success, shown here as std::nullopt.
    const std::vector<Row> rows = {
        {AmendmentPhase::withdrawn, "cancel", "OR0001.amendmentWithdrawn"},
        {AmendmentPhase::withdrawn, "submit", "OR0001.amendmentWithdrawn"},
        {AmendmentPhase::unknown, "submit", "OR0001.outcomeUnknown"},
        {AmendmentPhase::submitting, "submit", std::nullopt},
        {AmendmentPhase::withdrawn, "another", std::nullopt},
    };
    for (const auto& row : rows) {
        parent.amendment->phase = row.phase;
        auto result = svc::amendment_withdrawn_result(parent, row.id);
        EXPECT_EQ(result ? std::nullopt : result.error().error_key, row.key) << row.id;
    }
    parent.amendment.reset();
    // Without an amendment there is no phase or id to compare, so the same id that succeeded in
    // the table now gets an unknown outcome.
    EXPECT_EQ(svc::amendment_withdrawn_result(parent, "another").error().error_key,
              "OR0001.outcomeUnknown");
}

}  // namespace
}  // namespace amendment_tests
