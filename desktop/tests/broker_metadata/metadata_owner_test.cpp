// The commit of a finished catalogue load against the real route fence and states: what is stored,
// what becomes the live catalogue, and what a route change in between refuses.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "adapter_instance_support.hpp"
#include "services/metadata_services/product_service.hpp"
#include "state/broker_state/broker_metadata_state.hpp"
#include "test_app.hpp"

namespace {

using namespace ozmira_halvo;
using domain::broker_connection_dm::TessaroKind;
using domain::metadata_dm::MetadataSnapshot;
using domain::metadata_dm::ProductMetadataRequest;
using state::broker_state::RouteIdentity;
using state::broker_state::RouteTicket;

// A signed-in application with a ready VKM instance "v1" (the selected metadata identity) and a
// connected CQG instance "c1".
struct OwnerApp {
    // Both states are managed by the app before any instance, connection or selection is added.
    // Route resolution is handed the app and not these pointers, so keep the two manage calls
    // first. The tests reach the same objects through config and metadata to check what a commit
    // did.
    OwnerApp() {
        test.app.manage(config);
        test.app.manage(metadata);
        config->store_config({});
        session_identity = broker.sign_in();
        test_support::add_adapter_instance(*config, "v1", "vkm");
        test_support::add_adapter_instance(*config, "c1", "cqg");
        broker.add_connection("v1", TessaroKind::vkm);
        // A login is stored for v1 alone. c1 has just its connection, and the tests still resolve
        // it when a request names it.
        broker.session->store_adapter_login({"vkm", "v1", "trader"}, {"trader", "token", {}});
        broker.add_connection("c1", TessaroKind::cqg);
        // This selection is what a request without a connection id falls back on: std::nullopt
        // resolves to v1, while c1 has to be named.
        metadata->broker_metadata_set_selected_identity(RouteIdentity{"v1", "vkm"});
        // Copied after both instances were added, because route() passes this vector on and not
        // the config. A test that adds an instance later has to refresh the copy, or its requests
        // will not list the new one.
        instances = config->snapshot()->adapter_instances;
    }

    // Builds the request side of a route from the signed-in session and the copied instances.
    // ticket() and commit() both go through it, so a commit is checked against the same inputs its
    // ticket was resolved from, unless the test changes state in between.
    services::metadata_services::MetadataRouteRequest route(
        std::optional<std::string> connection_id) const {
        return {session_identity, std::move(connection_id), instances};
    }
    // Takes a ticket as a load would at its start. The identity and the connection id must
    // describe the same route: kVkm goes with std::nullopt or "v1", kCqg with "c1".
    RouteTicket ticket(const RouteIdentity& identity, std::optional<std::string> connection_id) {
        const auto request = route(connection_id);
        auto ticket =
            broker.fence->with_current_route(identity, [&]() -> std::optional<RouteIdentity> {
                // The route is resolved inside the fence's callback, and a resolution error is
                // reduced to std::nullopt, so its key and text are lost here. Tests that care
                // about the error call resolve_metadata_route directly.
                auto resolved = services::metadata_services::resolve_metadata_route(
                    test.app, request.session_identity, request.connection_id, request.instances);
                if (!resolved) return std::nullopt;
                return resolved->route_identity();
            });
        // EXPECT and not ASSERT, since a fatal assertion cannot be used in a function that returns
        // a value. After a failure the default ticket lets the test run on to its own checks.
        EXPECT_TRUE(ticket);
        return ticket.value_or(RouteTicket{});
    }
    // Turns a ticket into the lease token a commit presents. Treat it as more than a read: once a
    // second ticket and lease are taken for a route, the first pair is refused. Call it once per
    // simulated load, in the order the loads should rank.
    std::uint64_t lease(const RouteTicket& ticket) {
        const auto lease = broker.fence->route_revision_is_current(ticket);
        EXPECT_TRUE(lease.current);
        return lease.token;
    }
    // Runs the commit step for a load that has already finished. The ticket and the snapshot are
    // moved on, but request is passed as it is, because route() reads its connection id in the
    // same argument list and the evaluation order there is unspecified.
    ozmira_shared::Result<MetadataSnapshot> commit(RouteTicket ticket,
                                                   std::optional<std::uint64_t> lease,
                                                   ProductMetadataRequest request,
                                                   MetadataSnapshot loaded) {
        return services::metadata_services::product_query_owner(
            *metadata, *broker.fence, std::move(ticket), lease, request, std::move(loaded),
            test.app, route(request.connection_id));
    }
    // Reduces the live catalogue to its product names in their stored order, so a test can compare
    // it with a plain list. An empty list means nothing has been published.
    std::vector<std::string> live_products() const {
        std::vector<std::string> names;
        for (const auto& product : metadata->broker_metadata_live_snapshot().products)
            names.push_back(product.product_name);
        return names;
    }

    // Members are initialised in this order and broker is built from test, so test must stay above
    // it. config and metadata also exist before the constructor body uses them.
    test_support::TestApp test;
    test_support::BrokerApp broker{test};
    std::shared_ptr<state::config_state::RuntimeConfigState> config =
        std::make_shared<state::config_state::RuntimeConfigState>();
    std::shared_ptr<state::broker_state::BrokerMetadataState> metadata =
        std::make_shared<state::broker_state::BrokerMetadataState>();
    std::string session_identity;
    std::vector<domain::config_dm::AdapterInstanceConfig> instances;
};

// Makes a one-product catalogue whose product name acts as a marker: "OLD", "NEW", "STORED" or
// "LOADED" later shows which catalogue was answered, stored or published. Kind and id place it
// under a route, since the store call receives nothing but the snapshot.
MetadataSnapshot loaded_catalogue(const std::string& kind, const std::string& id,
                                  const std::string& product, bool complete = true) {
    MetadataSnapshot snapshot;
    snapshot.adapter_type = kind;
    snapshot.connection_id = id;
    snapshot.loading_complete = complete;
    ozmira_shared::nats::nats_payload::Product item;
    item.exchange_name = "CME";
    item.product_name = product;
    snapshot.products = {item};
    return snapshot;
}

// The first field names no connection, so the selected v1 is meant, and the last one is the force
// flag.
ProductMetadataRequest forced() {
    return {std::nullopt, false, true};
}

// A refused commit carries the same text as a route that cannot be resolved, so the message does
// not tell the two apart. The ASSERT guards the error reads below it, but on failure it leaves
// this helper and not the calling test.
void expect_stale(const ozmira_shared::Result<MetadataSnapshot>& answer) {
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().error_key, "IN0001.runtimeAdapterUnavailable");
    EXPECT_EQ(answer.error().error_msg,
              "No connected adapter instance is available for 'metadata'");
}

// The instance id comes first and the adapter kind second. loaded_catalogue and
// resolve_metadata_owner take kind before id, and as all of them are strings, a swap still
// compiles.
const RouteIdentity kVkm{"v1", "vkm"};
const RouteIdentity kCqg{"c1", "cqg"};

TEST(MetadataOwner, ARouteChangedDuringTheLoadStoresAndPublishesNothing) {
    OwnerApp f;
    const auto ticket = f.ticket(kVkm, std::nullopt);
    const auto lease = f.lease(ticket);
    // A reconnect of the instance while the load ran.
    f.broker.fence->advance_route("v1", [] {});
    // The lease was current when it was taken, so the refusal comes from the route advance alone.
    // Neither the force flag nor a complete catalogue gets past it.
    expect_stale(f.commit(ticket, lease, forced(), loaded_catalogue("vkm", "v1", "ES")));
    // Storing, publishing and taking ownership are separate effects, so each is checked: a commit
    // that stopped halfway would show up in one of the three.
    EXPECT_FALSE(f.metadata->broker_metadata_catalogue_for(kVkm));
    EXPECT_TRUE(f.live_products().empty());
    EXPECT_FALSE(f.metadata->broker_metadata_owner_matches(kVkm));
}

TEST(MetadataOwner, OfTwoForcedLoadsOnlyTheNewestLeaseCommits) {
    OwnerApp f;
    const auto first = f.ticket(kVkm, std::nullopt);
    const auto first_lease = f.lease(first);
    // The route is not advanced between the two loads. The first is outdated just by the newer
    // ticket and lease for the same identity.
    const auto second = f.ticket(kVkm, std::nullopt);
    const auto second_lease = f.lease(second);
    // The older load commits first, before "NEW" exists anywhere, so it is refused for its lease
    // and not because a newer result is already stored.
    expect_stale(f.commit(first, first_lease, forced(), loaded_catalogue("vkm", "v1", "OLD")));
    const auto answer =
        f.commit(second, second_lease, forced(), loaded_catalogue("vkm", "v1", "NEW"));
    ASSERT_TRUE(answer) << answer.error().error_msg;
    EXPECT_EQ(answer->products[0].product_name, "NEW");
    EXPECT_EQ(f.metadata->broker_metadata_catalogue_for(kVkm)->products[0].product_name, "NEW");
    EXPECT_EQ(f.live_products(), std::vector<std::string>{"NEW"});
    EXPECT_TRUE(f.metadata->broker_metadata_owner_matches(kVkm));
    EXPECT_TRUE(f.metadata->broker_metadata_kind_is(TessaroKind::vkm));
}

// Two decisions are traced. Rows with a lease answer "LOADED" and rows without one answer
// "STORED". An unnamed route publishes if it is not yet the owner or is forced; a named one
// publishes here just as a leased owner. An incomplete load changes nothing.
TEST(MetadataOwner, WhatIsStoredAndWhatBecomesLiveFollowsTheRequestAndTheOwner) {
    struct Row {
        const char* what;
        RouteIdentity identity;
        std::optional<std::string> named;  // the request's connection id
        bool force;
        // When false, the commit gets std::nullopt for the lease, although a ticket is still
        // taken.
        bool leased;
        bool complete;
        bool owned_before;   // the route owns the live catalogue "OWNED" before the commit
        bool stored_before;  // a stored catalogue "STORED" of the route exists before the commit
        const char* answered;
        // Tells whether the route has a stored catalogue afterwards, not which one; the product
        // name is checked on the answer.
        bool stored_after;
        // The exact live list: {"OWNED"} means the earlier catalogue was kept, {} that nothing was
        // live before or after.
        std::vector<std::string> live_after;
    };
    const std::vector<Row> rows = {
        {"a named connection that does not own the live catalogue: stored, not published",
         kVkm,
         "v1",
         true,
         true,
         true,
         false,
         false,
         "LOADED",
         true,
         {}},
        {"a named owner reloaded under a lease: published",
         kCqg,
         "c1",
         false,
         true,
         true,
         true,
         false,
         "LOADED",
         true,
         {"LOADED"}},
        {"a named owner without force or lease: served, not published",
         kCqg,
         "c1",
         false,
         false,
         true,
         true,
         true,
         "STORED",
         true,
         {"OWNED"}},
        {"an unnamed owner without force or lease: the stored catalogue, the live one kept",
         kVkm,
         std::nullopt,
         false,
         false,
         true,
         true,
         true,
         "STORED",
         true,
         {"OWNED"}},
        {"an unnamed route that does not own it yet: published",
         kVkm,
         std::nullopt,
         false,
         false,
         true,
         false,
         true,
         "STORED",
         true,
         {"STORED"}},
        {"an unnamed owner, forced: the stored catalogue published again",
         kVkm,
         std::nullopt,
         true,
         false,
         true,
         true,
         true,
         "STORED",
         true,
         {"STORED"}},
        {"an incomplete load: answered, never stored or published",
         kVkm,
         std::nullopt,
         true,
         true,
         false,
         false,
         false,
         "LOADED",
         false,
         {}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        // A new application per row, so stored catalogues, ownership and leases do not carry over
        // to the next one.
        OwnerApp f;
        if (row.owned_before) {
            // Only the products of this catalogue are used, so its "x" names do not matter.
            // Ownership is a separate call: without set_owner the products would be live but the
            // route would not count as their owner.
            f.metadata->broker_metadata_replace_catalogue(
                *domain::broker_connection_dm::tessaro_kind_from_name(row.identity.adapter_kind),
                loaded_catalogue("x", "x", "OWNED").products, std::nullopt);
            f.metadata->broker_metadata_set_owner(row.identity);
        }
        if (row.stored_before)
            f.metadata->broker_metadata_store_catalogue(
                loaded_catalogue(row.identity.adapter_kind, row.identity.connection_id, "STORED"));
        const auto ticket = f.ticket(row.identity, row.named);
        std::optional<std::uint64_t> lease;
        if (row.leased) lease = f.lease(ticket);
        // The "LOADED" catalogue is handed over in every row, with or without a lease. An answer
        // of "STORED" therefore shows that the stored catalogue was preferred to the one passed
        // in.
        const auto answer =
            f.commit(ticket, lease, ProductMetadataRequest{row.named, false, row.force},
                     loaded_catalogue(row.identity.adapter_kind, row.identity.connection_id,
                                      "LOADED", row.complete));
        ASSERT_TRUE(answer) << answer.error().error_msg;
        EXPECT_EQ(answer->products[0].product_name, row.answered);
        EXPECT_EQ(f.metadata->broker_metadata_catalogue_for(row.identity).has_value(),
                  row.stored_after);
        EXPECT_EQ(f.live_products(), row.live_after);
    }
}

TEST(MetadataOwner, RoutesAndProvidersResolveOnlyByTheirExactSpelling) {
    OwnerApp f;
    using services::metadata_services::resolve_metadata_route;
    const auto named = resolve_metadata_route(f.test.app, f.session_identity, "c1", f.instances);
    ASSERT_TRUE(named);
    EXPECT_EQ(named->route_identity(), kCqg);
    // "C1" differs from the connected "c1" in case alone and still finds no route.
    const auto other_case =
        resolve_metadata_route(f.test.app, f.session_identity, "C1", f.instances);
    ASSERT_FALSE(other_case);
    EXPECT_EQ(other_case.error().error_msg,
              "No connected adapter instance is available for 'metadata'");
    // The unnamed request would resolve to v1 for the signed-in session. With an unknown one it
    // fails on authentication, under a different key from a missing route.
    const auto signed_out =
        resolve_metadata_route(f.test.app, "mallory", std::nullopt, f.instances);
    ASSERT_FALSE(signed_out);
    EXPECT_EQ(signed_out.error().error_key, "AM0001.unauthenticated");
    EXPECT_EQ(services::metadata_services::resolve_runtime_adapter_for_connection(
                  f.test.app, f.session_identity, std::nullopt),
              kVkm);
    // This resolver reports an unknown connection as std::nullopt, where resolve_metadata_route
    // returns an error.
    EXPECT_EQ(services::metadata_services::resolve_runtime_adapter_for_connection(
                  f.test.app, f.session_identity, "C1"),
              std::nullopt);

    // An owner needs a stored catalogue as well as an instance: v1 is ready but has none stored,
    // so the vkm lookup below fails while cqg with c1 succeeds.
    f.metadata->broker_metadata_store_catalogue(loaded_catalogue("cqg", "c1", "ES"));
    using services::metadata_services::resolve_metadata_owner;
    EXPECT_TRUE(resolve_metadata_owner(f.test.app, *f.metadata, "cqg", "c1"));
    EXPECT_FALSE(resolve_metadata_owner(f.test.app, *f.metadata, "CQG", "c1"));
    EXPECT_FALSE(resolve_metadata_owner(f.test.app, *f.metadata, "vkm", "v1"));
    // The record is a copy, so the change counts only after the upsert. The catalogue stays
    // stored, which leaves the enabled flag as the reason the last lookup fails.
    auto record = *f.broker.records->get("c1");
    record.enabled = false;
    f.broker.records->upsert(record);
    EXPECT_FALSE(resolve_metadata_owner(f.test.app, *f.metadata, "cqg", "c1"));
}

}  // namespace
