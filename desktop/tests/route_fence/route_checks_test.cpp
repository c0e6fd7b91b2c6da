// The route fence over the program's own state: a product batch's ticket and checked commit
// against every change its callers make (records, sessions, adapter revisions, leases, another
// connection taking over), the retirement of a connection whose worker session ended, and the
// route bumps of an adapter management mutation.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "../common/adapter_instance_support.hpp"
#include "../common/test_app.hpp"
#include "bootstrap/workflow_routes.hpp"
#include "dtos/broker_connection_dtos/adapter_management_dto.hpp"
#include "ozmira_shared/error/error_handler.hpp"
#include "services/application_services/app_lifecycle_coordinator.hpp"
#include "services/config_services/adapter_route_fence.hpp"
#include "services/metadata_services/adapter_route_service.hpp"
#include "services/metadata_services/worker_event_admission.hpp"
#include "state/config_state/runtime_config_state.hpp"
#include "state/trades_state/trader_position_state.hpp"
#include "state/trading_account_state/account_registry_state.hpp"
#include "state/trading_account_state/settlement_state.hpp"

namespace {

using namespace ozmira_halvo;
using domain::broker_connection_dm::BrokerConnectionStatus;
using domain::broker_connection_dm::TessaroKind;
namespace route_dtos = ozmira_halvo::dtos;
using route_dtos::broker_connection_dtos::AdapterRuntimePhase;
using state::broker_state::RouteIdentity;
using state::broker_state::RouteTicket;
using state::trading_account_state::AccountOwnerKey;

// A signed-in program with one connected CQG connection "c1", its accounts, a settlement entry
// and a position row, and a second connection "c2".
struct RouteChecks {
    // The app and this fixture share each state object, so a test can read what the services
    // changed through the app. Members are built before this body runs, so `broker` is ready for
    // the sign-in and the connections.
    RouteChecks() {
        test.app.manage(std::make_shared<infra::adapters::AdapterWorkflowSteps>(
            bootstrap::adapter_workflow_steps()));
        test.app.manage(runtime);
        test.app.manage(accounts);
        test.app.manage(settlement);
        test.app.manage(positions);
        session_key = broker.sign_in("alice", "token-1");
        // The adapter revisions are kept as they were at the start. After a test begins a new one,
        // `revision` is the outdated value that the checks have to refuse.
        revision = broker.add_connection("c1", TessaroKind::cqg);
        other_revision = broker.add_connection("c2", TessaroKind::cqg);
        // "c1" is configured and the sign-in's metadata source.
        broker.configure_instance("c1", "cqg");
        broker.select_metadata("c1", "cqg");
        runtime->put_value("c1", AdapterRuntimePhase::loaded);
        accounts->trading_account_replace_all(
            {AccountOwnerKey::Source::connection, TessaroKind::cqg, "c1", "trader"}, {"A1"});
        // The admission is an EXPECT because ASSERT macros cannot be used in a constructor. The
        // token read next is kept so that a test can show it is refused once the entry is gone.
        EXPECT_EQ(settlement->settlement_snapshot_order_c(settlement_route(), "s1", 3),
                  state::trading_account_state::SettlementAdmission::advanced);
        settlement_token = settlement->settlement_snapshot_order_e(settlement_route());
        ozmira_shared::nats::nats_payload::TraderAccountPosition row;
        row.trader_account = "A1";
        row.contract_name = "ES";
        (void)state::trades_state::trader_positions_apply_snapshot(*positions, {"c1", "A1", {row}});
    }

    // Built from the current fields, so it is meaningful once the sign-in and "c1" have filled
    // session_key and revision. The constructor and the retirement test use it to reach the same
    // entry.
    state::trading_account_state::SettlementRoute settlement_route() const {
        return {session_key, "cqg", "c1", 1, revision};
    }

    // The product batch's resolver: the session and the connection's adapter revision the work
    // began under, then the connection that serves metadata now.
    ozmira_shared::Result<RouteIdentity> resolve() const {
        const auto unavailable = ozmira_shared::error::api_error_from_code("IN0001");
        if (!services::application_services::session_matches_user(test.app, session_key))
            return ozmira_shared::Err(unavailable);
        // The connection's id and kind do not change when it gets a new adapter revision, so the
        // route comparison would still match. This check is what refuses work begun under the
        // earlier revision.
        if (!broker.revisions->adapter_revision_is_current("c1", revision))
            return ozmira_shared::Err(unavailable);
        auto current = services::metadata_services::resolve_default_adapter_instance(test.app);
        if (!current) return ozmira_shared::Err(unavailable);
        return std::move(*current);
    }
    std::optional<RouteTicket> ticket() {
        return broker.fence->with_current_route(RouteIdentity{"c1", "cqg"},
                                                [&] { return resolve(); });
    }
    // The commit of a batch, with its lease when it holds one: whether the batch was applied.
    bool commit(RouteTicket ticket, std::optional<std::uint64_t> lease) {
        return broker.fence->with_current_route_checked(
            std::move(ticket), lease, [&] { return resolve(); }, [&] { ++applied; });
    }
    // The token is the connection's adapter revision as the caller knew it, not a lease token.
    services::metadata_services::RouteRequestIdentity identity(const std::string& id,
                                                               std::uint64_t token) const {
        return {id, session_key, token};
    }
    // Uses the session key and revision stored at set-up. A change made since then is not picked
    // up, which is what turns this into an outdated check in the refusing cases.
    services::metadata_services::AccountRouteCheck account_check() const {
        return {"c1", session_key, revision, TessaroKind::cqg};
    }

    test_support::TestApp test;
    // Declaration order matters: `broker` is built from `test`, and `accounts` below takes its
    // gate from `broker`. Members are initialised in this order, so moving one up would use an
    // object not yet built.
    test_support::BrokerApp broker{test};
    std::shared_ptr<state::config_state::RuntimeConfigState> runtime =
        std::make_shared<state::config_state::RuntimeConfigState>();
    std::shared_ptr<state::trading_account_state::TradingAccountState> accounts =
        std::make_shared<state::trading_account_state::TradingAccountState>(
            broker.lifecycle->transition_gate());
    std::shared_ptr<state::trading_account_state::SettlementState> settlement =
        std::make_shared<state::trading_account_state::SettlementState>();
    std::shared_ptr<state::trades_state::TraderPositionState> positions =
        std::make_shared<state::trades_state::TraderPositionState>();
    std::string session_key;
    std::uint64_t revision = 0;
    std::uint64_t other_revision = 0;
    std::optional<std::uint64_t> settlement_token;
    int applied = 0;
};

TEST(RouteChecks, ABatchCommitsOnlyWhileItsRouteIsUnchanged) {
    struct Case {
        const char* change;
        std::function<void(RouteChecks&, const RouteTicket&)> apply;
        bool commits;
    };
    const auto always = [] { return true; };
    const std::vector<Case> cases{
        {"nothing", [](RouteChecks&, const RouteTicket&) {}, true},
        {"a connect storing the connection's record",
         [](RouteChecks& f, const RouteTicket&) {
             EXPECT_TRUE(services::metadata_services::advance_route(
                 *f.broker.fence, f.test.app, f.identity("c1", f.revision), [] {}));
         },
         false},
        {"a connect storing another connection's record",
         [](RouteChecks& f, const RouteTicket&) {
             EXPECT_TRUE(services::metadata_services::advance_route(
                 *f.broker.fence, f.test.app, f.identity("c2", f.other_revision), [] {}));
         },
         true},
        {"an all-route advance",
         [&](RouteChecks& f, const RouteTicket&) {
             f.broker.fence->advance_all_routes(always, [] {});
         },
         false},
        {"a second lease of the route",
         [](RouteChecks& f, const RouteTicket& ticket) {
             // The batch's own lease was taken before this one with the same ticket. Nothing else
             // has changed, so the batch loses just because its token is no longer the newest.
             EXPECT_TRUE(f.broker.fence->route_revision_is_current(ticket).current);
         },
         false},
        {"the record now of another kind",
         [](RouteChecks& f, const RouteTicket&) {
             // A copy is changed and stored whole. No advance is asked for here; the resolver, run
             // again at commit time, has to notice the change.
             auto record = *f.broker.records->get("c1");
             record.adapter_kind = TessaroKind::ctp;
             f.broker.records->upsert(record);
         },
         false},
        {"another connection chosen as the metadata source",
         [](RouteChecks& f, const RouteTicket&) {
             // "c2" is configured and then selected, so it takes over from "c1". The resolver then
             // finds another connection than the one the ticket names.
             f.broker.configure_instance("c2", "cqg");
             f.broker.select_metadata("c2", "cqg");
         },
         false},
        {"the session ended",
         [](RouteChecks& f, const RouteTicket&) { f.broker.session->end_for_logout(); }, false},
        {"a new adapter revision of the connection",
         [](RouteChecks& f, const RouteTicket&) {
             EXPECT_TRUE(f.broker.revisions->begin_adapter_revision("c1"));
         },
         false},
        {"the connection retired after its worker session ended",
         [](RouteChecks& f, const RouteTicket&) {
             EXPECT_TRUE(services::metadata_services::advance_route_for_account(
                 *f.broker.fence, f.test.app, f.account_check(), {"lost", nullptr}, {}));
         },
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.change);
        // A new fixture for each case, because the changes last: an ended session or a replaced
        // revision would make the next case fail for the wrong reason.
        RouteChecks f;
        auto ticket = f.ticket();
        ASSERT_TRUE(ticket);
        // Taken at start-up: nothing advanced yet.
        EXPECT_EQ(ticket->epoch, 0u);
        EXPECT_EQ(ticket->revision, 0u);
        // The lease must come before the change. Taken afterwards, it would be refused for a
        // bumped route, and in the second-lease case it would itself be the newest.
        const auto lease = f.broker.fence->route_revision_is_current(*ticket);
        ASSERT_TRUE(lease.current);
        c.apply(f, *ticket);
        EXPECT_EQ(f.commit(*ticket, lease.token), c.commits);
        EXPECT_EQ(f.applied, c.commits ? 1 : 0);
    }
}

TEST(RouteChecks, ARetirementChangesNothingUnlessEveryCheckHolds) {
    struct Case {
        const char* failing;
        std::function<void(RouteChecks&)> apply;
    };
    const std::vector<Case> cases{
        {"the session",
         [](RouteChecks& f) {
             // Signing in as another user matters: a session exists again, so the check must
             // compare its key with the first user's and not just find that somebody is signed in.
             f.broker.session->end_for_logout();
             (void)f.broker.sign_in("bob", "token-2");
         }},
        {"the adapter revision",
         [](RouteChecks& f) { (void)f.broker.revisions->begin_adapter_revision("c1"); }},
        {"the record", [](RouteChecks& f) { (void)f.broker.records->remove("c1"); }},
        {"the record's kind",
         [](RouteChecks& f) {
             auto record = *f.broker.records->get("c1");
             record.adapter_kind = TessaroKind::ctp;
             f.broker.records->upsert(record);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.failing);
        RouteChecks f;
        c.apply(f);
        // Read after the case's change and before the call, so the comparison below shows what the
        // retirement did by itself. For the removed record both readings are empty.
        const auto record = f.broker.records->get("c1");
        std::optional<route_dtos::events_dtos::TraderPositionBatch> slot;
        bool providers = false;
        EXPECT_FALSE(services::metadata_services::advance_route_for_account(
            *f.broker.fence, f.test.app, f.account_check(), {"lost", &slot},
            [&] { providers = true; }));
        EXPECT_EQ(f.broker.fence->route_revision("c1"), 0u);
        EXPECT_EQ(f.broker.records->get("c1"), record);
        EXPECT_FALSE(slot);
        EXPECT_FALSE(providers);
        // The fixture's starting values: the "loaded" phase and the one ES position must survive a
        // refused retirement.
        EXPECT_EQ(f.runtime->value_for_key("c1"), AdapterRuntimePhase::loaded);
        EXPECT_EQ(state::trades_state::trader_positions_snapshot(*f.positions).positions.size(),
                  1u);
    }
}

TEST(RouteChecks, ARetirementClearsTheConnectionInOneStep) {
    RouteChecks f;
    // Starts as an empty batch that the retirement fills with what it removed. In the refused
    // cases the slot starts without a batch and must stay so.
    std::optional<route_dtos::events_dtos::TraderPositionBatch> slot =
        route_dtos::events_dtos::TraderPositionBatch{};
    std::vector<std::string> order;
    ASSERT_TRUE(services::metadata_services::advance_route_for_account(
        *f.broker.fence, f.test.app, f.account_check(), {"worker connection lost", &slot}, [&] {
            // The last step, the record already stored.
            order.push_back(f.broker.records->get("c1")->last_error.value_or(""));
        }));
    // Just the retired connection's revision moves: 0 to 1 for "c1", while work in flight on "c2"
    // keeps its tickets.
    EXPECT_EQ(f.broker.fence->route_revision("c1"), 1u);
    EXPECT_EQ(f.broker.fence->route_revision("c2"), 0u);
    EXPECT_TRUE(f.accounts->trading_account_read_snapshot().merged_accounts.empty());
    // The settlement entry is gone: an observation under its route may not retire anything.
    ASSERT_TRUE(f.settlement_token);
    // The route here is the same as in the constructor, where this call gave a token. Now it gives
    // none, and the token kept from then is refused as well, so a late observation cannot act on
    // the cleared entry.
    EXPECT_FALSE(f.settlement->settlement_snapshot_order_e(f.settlement_route()));
    EXPECT_FALSE(
        f.settlement->settlement_snapshot_order_b(f.settlement_route(), f.settlement_token));
    ASSERT_TRUE(slot);
    ASSERT_EQ(slot->removed_positions.size(), 1u);
    EXPECT_EQ(slot->removed_positions[0].contract_name, "ES");
    EXPECT_TRUE(state::trades_state::trader_positions_snapshot(*f.positions).positions.empty());
    const auto record = *f.broker.records->get("c1");
    EXPECT_EQ(record.status, BrokerConnectionStatus::failed);
    EXPECT_FALSE(record.enabled);
    EXPECT_TRUE(record.discovered_accounts.empty());
    EXPECT_EQ(record.last_error, "worker connection lost");
    // The old revision is replaced, not just withdrawn: "c1" still has a current revision, and it
    // is a different one. That is why the repeat of this retirement below, which carries the old
    // one, fails.
    EXPECT_FALSE(f.broker.revisions->adapter_revision_is_current("c1", f.revision));
    EXPECT_TRUE(f.broker.revisions->current_adapter_revision("c1"));
    EXPECT_EQ(f.runtime->value_for_key("c1"), AdapterRuntimePhase::failed);
    EXPECT_EQ(order, std::vector<std::string>{"worker connection lost"});
    // The same retirement again: its revision is no longer current.
    EXPECT_FALSE(services::metadata_services::advance_route_for_account(
        *f.broker.fence, f.test.app, f.account_check(), {"again", nullptr}, {}));
    EXPECT_EQ(f.broker.fence->route_revision("c1"), 1u);
}

TEST(RouteChecks, AManagementMutationBumpsEveryRouteAndKeepsWhatItBegan) {
    RouteChecks f;
    const route_dtos::broker_connection_dtos::AdapterManagementMutation failing{
        route_dtos::broker_connection_dtos::DeleteAdapterInstances{0, {"c1", " ", "c2"}}};
    const auto refused =
        services::config_services::advance_route_for_management(f.test.app, f.session_key, failing);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().error_key, "AM0001.invalidConfiguration");
    // The bumps do not depend on how far the steps came: even the blank id, which failed, and
    // "c2", which was not reached, read 1.
    for (const char* id : {"c1", " ", "c2"})
        EXPECT_EQ(f.broker.fence->route_revision(id), 1u) << id;
    // The first connection keeps its new adapter revision; the third was never begun.
    EXPECT_FALSE(f.broker.revisions->adapter_revision_is_current("c1", f.revision));
    EXPECT_TRUE(f.broker.revisions->adapter_revision_is_current("c2", f.other_revision));
    // The fixture stored a phase for "c1". The failed mutation leaves none, so what was begun is
    // not undone.
    EXPECT_FALSE(f.runtime->contains_key("c1"));

    const route_dtos::broker_connection_dtos::AdapterManagementMutation twice{
        route_dtos::broker_connection_dtos::DeleteAdapterInstances{0, {"c2", "c1", "c2"}}};
    const auto begun =
        services::config_services::advance_route_for_management(f.test.app, f.session_key, twice);
    ASSERT_TRUE(begun) << begun.error().error_msg;
    ASSERT_EQ(begun->size(), 3u);
    // Counts add up over both calls: "c2" has 1 from the failed one and 2 from being listed twice
    // here, making 3; "c1" has 1 and 1, making 2.
    EXPECT_EQ(f.broker.fence->route_revision("c2"), 3u);
    EXPECT_EQ(f.broker.fence->route_revision("c1"), 2u);
    EXPECT_EQ((*begun)[0].connection_id, "c2");
    // The second begin of "c2" gets a larger token and replaces the first, so the token at index 2
    // is the current one for it.
    EXPECT_LT((*begun)[0].token, (*begun)[2].token);
    EXPECT_TRUE(f.broker.revisions->adapter_revision_is_current("c2", (*begun)[2].token));
    EXPECT_TRUE(f.broker.revisions->adapter_revision_is_current("c1", (*begun)[1].token));
    EXPECT_TRUE(f.runtime->contains_key("c1"));
    EXPECT_TRUE(f.runtime->contains_key("c2"));

    // Another session: the routes still advance, nothing is begun.
    const auto before = f.broker.revisions->current_adapter_revision("c1");
    const auto stale =
        services::config_services::advance_route_for_management(f.test.app, "bob", twice);
    ASSERT_FALSE(stale);
    EXPECT_EQ(stale.error().error_key, "AM0001.unauthenticated");
    EXPECT_EQ(f.broker.fence->route_revision("c1"), 3u);
    EXPECT_EQ(f.broker.revisions->current_adapter_revision("c1"), before);
}

// The request contexts built under the fence: a metadata request to one connection and a
// strategy-contract or market-data request to the instance that serves it.
TEST(RouteChecks, RequestContextsAreBuiltFromOneLockedReading) {
    using services::metadata_services::AdapterCapability;
    using services::metadata_services::with_route_fence_adapter_query;
    using services::metadata_services::with_route_fence_resolve_adapter;
    RouteChecks f;
    // "c2" is left without a configured instance; a case below relies on that.
    test_support::add_adapter_instance(*f.runtime, "c1", "CQG");
    test_support::add_adapter_instance(*f.runtime, "v1", "VKM");
    test_support::add_adapter_instance(*f.runtime, "nr", "CQG");
    // The two logins carry different tokens, so the token in a context tells which connection's
    // login it was built from.
    f.broker.session->store_adapter_login({"cqg", "c1", "trader"}, {"trader", "cqg-token", {}});
    f.broker.session->store_adapter_login({"vkm", "v1", "trader"}, {"trader", "vkm-token", {}});

    auto context = with_route_fence_resolve_adapter(*f.broker.fence, f.test.app, "c1",
                                                    std::string_view(f.session_key));
    ASSERT_TRUE(context) << context.error().error_msg;
    EXPECT_EQ(context->connection_id, "c1");
    EXPECT_EQ(context->token, "cqg-token");
    EXPECT_EQ(context->revision, f.revision);
    EXPECT_EQ(context->session_identity, f.session_key);
    EXPECT_EQ(context->adapter_kind, TessaroKind::cqg);

    struct Case {
        const char* what;
        std::string connection_id;
        std::optional<std::string> expected_identity;
        const char* key;
    };
    // A record without an adapter revision: "nr".
    auto unrevised = *f.broker.records->get("c2");
    // Copying the record of "c2" under a new id gives "nr" a record without add_connection, which
    // is what hands out an adapter revision.
    unrevised.connection_id = "nr";
    f.broker.records->upsert(unrevised);
    // The cases fail at different points: "missing" has no record; "c2" has a record and a
    // revision but no configured instance; "nr" has a record and an instance but no revision. The
    // earlier login's identity shares the user with the session but not the token, and its NUL is
    // added as a one-character string because a literal would end there.
    const std::vector<Case> cases{
        {"no record", "missing", std::nullopt, "IN0001.runtimeAdapterUnavailable"},
        {"no configured instance", "c2", std::nullopt, "IN0001.runtimeAdapterUnavailable"},
        {"a previous login of the same user", "c1", "alice" + std::string(1, '\0') + "token-0",
         "AM0001.unauthenticated"},
        {"no adapter revision", "nr", std::nullopt, "IN0001.runtimeAdapterUnavailable"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto refused = with_route_fence_resolve_adapter(
            *f.broker.fence, f.test.app, c.connection_id,
            c.expected_identity ? std::optional<std::string_view>(*c.expected_identity)
                                : std::nullopt);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().error_key, c.key);
        if (refused.error().error_code == "IN0001") {
            EXPECT_NE(refused.error().error_msg.find("'metadata'"), std::string::npos);
        }
    }
    // Record, instance and revision of "c1" are all still there; with the logins gone the request
    // fails at the session instead.
    f.broker.session->clear_adapter_sessions();
    EXPECT_EQ(with_route_fence_resolve_adapter(*f.broker.fence, f.test.app, "c1", std::nullopt)
                  .error()
                  .error_key,
              "AU0109.sessionUnavailable");
    f.broker.session->store_adapter_login({"cqg", "c1", "trader"}, {"trader", "cqg-token", {}});
    f.broker.session->store_adapter_login({"vkm", "v1", "trader"}, {"trader", "vkm-token", {}});

    // Only a strategy-contract request makes its connection the strategy state's serving one.
    (void)f.broker.add_connection("v1", TessaroKind::vkm);
    // "c9" is no connection of this fixture. It serves as a marker: if the market-data query wrote
    // the serving connection, the marker would be gone.
    state::broker_state::strategy_contract_state_set_adapter(*f.broker.strategy, "c9");
    ASSERT_TRUE(with_route_fence_adapter_query(*f.broker.fence, f.test.app,
                                               AdapterCapability::market_data));
    EXPECT_EQ(f.broker.strategy->strategy_contract_state_adapter(), "c9");
    const auto strategy = with_route_fence_adapter_query(*f.broker.fence, f.test.app,
                                                         AdapterCapability::strategy_contracts);
    ASSERT_TRUE(strategy) << strategy.error().error_msg;
    // "v1" answers although "c1" is the metadata source, so the instance is chosen by the
    // capability asked for.
    EXPECT_EQ(strategy->connection_id, "v1");
    EXPECT_EQ(f.broker.strategy->strategy_contract_state_adapter(), "v1");
}

// Worker events race the route changes that make them stale: a listener's events keep coming
// while another task begins new adapter revisions of the connection and advances all routes,
// each under the fence. An event is applied only in the same hold as its authorization, so no
// apply step ever runs after a change that came before it.
TEST(RouteChecks, NoEventIsAppliedAfterTheChangeThatMadeItStale) {
    for (int round = 0; round < 20; ++round) {
        RouteChecks f;
        const auto first = f.broker.add_connection("tt-1", TessaroKind::tt);
        // The listeners read this outside the fence, so it has to be atomic, and the value may be
        // out of date by the time the event reaches the fence.
        std::atomic<std::uint64_t> current{first};
        std::uint64_t changes = 0;  // guarded by the fence
        std::atomic<bool> stale_applied{false};
        std::atomic<int> applied{0};
        std::atomic<bool> stop{false};
        std::vector<std::thread> listeners;
        for (int t = 0; t < 3; ++t) {
            listeners.emplace_back([&] {
                while (!stop.load()) {
                    services::metadata_services::WorkerEventRoute route{
                        "tt-1", "tt", f.session_key, std::nullopt, current.load(), nullptr};
                    const RouteIdentity event{"tt-1", "tt"};
                    std::uint64_t seen = 0;
                    (void)f.broker.fence->with_authorized_worker_route(
                        event,
                        [&] {
                            // Authorization and apply step share one hold of the fence, so the
                            // count copied here must be unchanged when the event is applied. A
                            // change slipping between the two would show as a difference.
                            seen = changes;
                            return services::metadata_services::authorize_positions_route(
                                f.test.app, route, event);
                        },
                        [&](int) {
                            // Two signs are checked because they catch different changes: an
                            // all-route advance moves the count but leaves the adapter revision,
                            // while the revision check also catches an event whose route was
                            // outdated before the hold began.
                            if (changes != seen || !f.broker.revisions->adapter_revision_is_current(
                                                       "tt-1", route.adapter_revision))
                                stale_applied = true;
                            ++applied;
                        },
                        [] {}, 0);
                    // The changing thread is let in between events: on a busy machine the three
                    // spinning here would otherwise starve it, and a round took minutes.
                    std::this_thread::yield();
                }
            });
        }
        std::thread changer([&] {
            for (int i = 0; i < 200; ++i) {
                // Of 200 changes, 40 advance every route (0, 5, up to 195) and 160 begin a new
                // adapter revision.
                if (i % 5 == 0) {
                    f.broker.fence->advance_all_routes([] { return true; }, [&] { ++changes; });
                } else {
                    f.broker.fence->advance_route("tt-1", [&] {
                        ++changes;
                        // The new token is published while the fence is held, right after it is
                        // begun. If none is given, `current` keeps its earlier value.
                        if (auto token = f.broker.revisions->begin_adapter_revision("tt-1"))
                            current = *token;
                    });
                }
                std::this_thread::yield();
            }
            stop = true;
        });
        // The changer ends by setting `stop`, after which the listeners finish the event in hand
        // and leave. All must be joined before the fixture they refer to is destroyed.
        changer.join();
        for (auto& listener : listeners) listener.join();
        EXPECT_FALSE(stale_applied.load()) << "round " << round;
    }
}

}  // namespace
