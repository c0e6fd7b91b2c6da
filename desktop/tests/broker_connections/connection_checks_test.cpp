// The checks and updates beside a connect: the CQG endpoint check, the subject scope, product
// batches of the metadata source, the retirement of a connection's open order alerts, and the
// login's install of saved records, which first drops the accounts of every connection held; an
// order record the program applies to a worker's route, against a real NATS server and worker.
#include "services/broker_connection_services/connection_checks.hpp"

#include <gtest/gtest.h>

#include "../event_intake/intake_support.hpp"
#include "connections_fixture.hpp"
#include "infra/orders/order_alert_repository.hpp"
#include "ozmira_shared/error/error_handler.hpp"
#include "services/orders_services/order_alert_service.hpp"
#include "state/orders_state/order_alert_state.hpp"
#include "state/trading_account_state/account_registry_state.hpp"
#include "test_app.hpp"

namespace ozmira_halvo::services::broker_connection_services {
namespace {

using domain::broker_connection_dm::BrokerConnectionRecord;
using domain::broker_connection_dm::TessaroKind;
using domain::config_dm::AdapterEndpointConfig;
using domain::config_dm::AdapterInstanceConfig;
using domain::tessaro_dm::OrderAlertStatus;
using ozmira_shared::nats::nats_payload::NetworkEndpoint;

AdapterInstanceConfig instance(std::string id, std::string type,
                               std::optional<AdapterEndpointConfig> endpoint) {
    AdapterInstanceConfig i;
    i.connection_id = std::move(id);
    i.adapter_type = std::move(type);
    i.endpoint = std::move(endpoint);
    return i;
}

// Each row sets the kind the connect asks for, the kind and endpoint of the record, and the
// configured instances; the record's id is "alpha" throughout. A refused row pins down the key,
// code, message and action together, because the checks run in a fixed order and the key tells
// which one stopped the connect.
TEST(CqgProfileEndpoint, OnlyTheConfiguredInstancesEndpointPasses) {
    struct Case {
        const char* name;
        // The requested kind and the record's kind are separate so that a row can let them differ:
        // a ctp request passes with no instance and no endpoint at all.
        TessaroKind requested;
        TessaroKind record_kind;
        std::optional<NetworkEndpoint> record_endpoint;
        std::vector<AdapterInstanceConfig> instances;
        std::optional<std::string> key;  // none: passes
        std::string message;
        std::optional<std::string> action;
    };
    // Padded and in mixed case on purpose. Only the configured side is trimmed: "  Api.CQG.com "
    // matches "api.cqg.COM", but a record holding " api.cqg.com" is a mismatch.
    const AdapterEndpointConfig spaced{"  Api.CQG.com ", 443};
    const std::vector<Case> cases = {
        {"host differs in case only, configured host trimmed",
         TessaroKind::cqg,
         TessaroKind::cqg,
         NetworkEndpoint{"api.cqg.COM", 443},
         {instance("Alpha", "CQG", spaced)},
         std::nullopt,
         "",
         std::nullopt},
        {"another port",
         TessaroKind::cqg,
         TessaroKind::cqg,
         NetworkEndpoint{"api.cqg.com", 444},
         {instance("alpha", "cqg", spaced)},
         "KQ0016.configuredEndpointMismatch",
         "CQG profile endpoint must match configured runtime instance 'alpha'",
         "CONTACT_SUPPORT"},
        {"the record's own host is not trimmed",
         TessaroKind::cqg,
         TessaroKind::cqg,
         NetworkEndpoint{" api.cqg.com", 443},
         {instance("alpha", "cqg", spaced)},
         "KQ0016.configuredEndpointMismatch",
         "CQG profile endpoint must match configured runtime instance 'alpha'",
         "CONTACT_SUPPORT"},
        {"connected under another kind",
         TessaroKind::ctp,
         TessaroKind::cqg,
         std::nullopt,
         {},
         std::nullopt,
         "",
         std::nullopt},
        {"the configured instance has no endpoint",
         TessaroKind::cqg,
         TessaroKind::cqg,
         NetworkEndpoint{"api.cqg.com", 443},
         {instance("alpha", "cqg", std::nullopt)},
         "KQ0016.configuredEndpointRequired",
         "CQG runtime instance 'alpha' has no WebAPI endpoint",
         "CONTACT_SUPPORT"},
        {"the record has no endpoint",
         TessaroKind::cqg,
         TessaroKind::cqg,
         std::nullopt,
         {instance("alpha", "cqg", spaced)},
         "KQ0016.hostPortRequired",
         "CQG WebAPI host and port are required",
         std::nullopt},
        {"the same id configured as ctp",
         TessaroKind::cqg,
         TessaroKind::cqg,
         NetworkEndpoint{"api.cqg.com", 443},
         {instance("alpha", "ctp", spaced)},
         "BW0001.tessaroRuntimeNotConfigured",
         "CQG connection 'alpha' is not a configured runtime instance",
         std::nullopt},
        {"the first matching instance decides",
         TessaroKind::cqg,
         TessaroKind::cqg,
         NetworkEndpoint{"api.cqg.com", 443},
         {instance("alpha", "cqg", AdapterEndpointConfig{"other.host", 443}),
          instance("alpha", "cqg", spaced)},
         "KQ0016.configuredEndpointMismatch",
         "CQG profile endpoint must match configured runtime instance 'alpha'",
         "CONTACT_SUPPORT"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        BrokerConnectionRecord record;
        record.connection_id = "alpha";
        record.adapter_kind = c.record_kind;
        record.api_endpoint = c.record_endpoint;
        const auto checked = validate_cqg_profile_endpoint(c.requested, c.instances, record);
        // For a passing row the message and action of the table are not looked at.
        if (!c.key) {
            EXPECT_TRUE(checked) << checked.error().error_msg;
            continue;
        }
        ASSERT_FALSE(checked);
        EXPECT_EQ(checked.error().error_key, *c.key);
        // The code is the first six characters of the key, so "KQ0016.hostPortRequired" expects
        // "KQ0016". A new row needs a key with a code of that length in front.
        EXPECT_EQ(checked.error().error_code, c.key->substr(0, 6));
        EXPECT_EQ(checked.error().error_msg, c.message);
        // Both sides are optional, so a row without an action also requires that the error carries
        // none.
        EXPECT_EQ(checked.error().error_action, c.action);
    }
}

TEST(ConnectionSubjectScope, NormalisesEachSegmentOrFails) {
    auto scope = connection_subject_scope("cqg", "Desk_One.A");
    ASSERT_TRUE(scope);
    EXPECT_EQ(scope->namespace_(), "broker");
    EXPECT_EQ(scope->adapter(), "cqg");
    // Capitals become small letters, and the underscore and the dot become hyphens. A dot has to
    // go because it separates the tokens of a NATS subject.
    EXPECT_EQ(scope->instance(), "desk-one-a");
    // The asterisk is a NATS wildcard; it is refused rather than replaced.
    auto refused = connection_subject_scope("cqg", "a*b");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().error_code, "NT0102");
}

// The catalogue belongs to one route at a time, and the steps build on each other: the first owner
// collects ES and NQ, the second owner's CL replaces both, and GC replaces CL in turn. Reordering
// the calls changes every later expectation.
TEST(ProductBatch, MergesForItsOwnerAndReplacesAnotherOwnersCatalogue) {
    state::broker_state::BrokerMetadataState metadata;
    const auto product = [](std::string name) {
        ozmira_shared::nats::nats_payload::Product p;
        p.exchange_name = "CME";
        p.product_name = std::move(name);
        return p;
    };
    const state::broker_state::RouteIdentity first{"c1", "cqg"};
    const state::broker_state::RouteIdentity second{"c2", "ctp"};
    // Reads a fresh snapshot at each call and keeps the catalogue's order, so the comparisons
    // check the order of the products as well.
    const auto names = [&] {
        std::vector<std::string> out;
        for (const auto& p : metadata.broker_metadata_live_snapshot().products)
            out.push_back(p.product_name);
        return out;
    };
    apply_product_batch(metadata, {product("ES")}, first);
    apply_product_batch(metadata, {product("NQ")}, first);
    EXPECT_EQ(names(), (std::vector<std::string>{"ES", "NQ"}));
    // An empty batch from the current owner must not be taken for an empty catalogue, which would
    // drop ES and NQ.
    apply_product_batch(metadata, {}, first);
    EXPECT_EQ(names(), (std::vector<std::string>{"ES", "NQ"})) << "an empty batch merges nothing";
    apply_product_batch(metadata, {product("CL")}, second);
    EXPECT_EQ(names(), std::vector<std::string>{"CL"});
    EXPECT_TRUE(metadata.broker_metadata_owner_matches(second));
    // The same id under another kind is another owner.
    apply_product_batch(metadata, {product("GC")}, {"c2", "cqg"});
    EXPECT_EQ(names(), std::vector<std::string>{"GC"});
}

// Connection c1 holds one alert in each of the four statuses and c2 one watching alert. Retiring
// c1 may change just its watching and its active alert; everything else must come out as it went
// in.
TEST(RetireConnectionOrderAlerts, ResolvesOnlyTheConnectionsOpenAlerts) {
    test_support::TestApp test;
    test_support::BrokerApp broker(test);
    broker.sign_in();
    auto alerts = std::make_shared<state::orders_state::OrderAlertState>();
    auto files = std::make_shared<infra::orders::OrderAlertRepository>([] { return 0; });
    auto recorder = std::make_shared<test_support::PushRecorder>();
    test.app.manage(alerts);
    test.app.manage(files);
    // The bus records pushes in order, which lets the test compare them by position below.
    test.app.manage(recorder->bus(recorder));
    const auto folder = std::filesystem::temp_directory_path() / test_support::unique_id("alerts");
    // Redirects the data folder to a unique temporary one, set before the first retirement can
    // queue a write.
    test.core->folders.data = folder;

    const auto add = [&](std::string connection, OrderAlertStatus status, std::string value) {
        // Filled in as a loaded file would be: registration makes every alert a watching one.
        auto held = alerts->snapshot();
        domain::tessaro_dm::OrderAlertWithSeq entry;
        // Numbers continue from the snapshot's last one, and last_seq moves along with them; two
        // entries added in a row to a state at 0 get 1 and 2.
        entry.seq = held.last_seq + 1;
        entry.alert.alert_id = value;
        entry.alert.connection_id = std::move(connection);
        entry.alert.status = status;
        // The value serves as id and as match value, and it is moved only here, after the id has
        // taken its copy.
        entry.alert.match_value = std::move(value);
        held.last_seq = entry.seq;
        held.alerts.push_back(std::move(entry));
        alerts->hydrate(std::move(held));
    };
    add("c1", OrderAlertStatus::watching, "watching");
    add("c1", OrderAlertStatus::active, "active");
    add("c1", OrderAlertStatus::acknowledged, "acknowledged");
    add("c1", OrderAlertStatus::resolved, "resolved");
    add("c2", OrderAlertStatus::watching, "elsewhere");

    // No alert names c3, so this call has to be without effect; it also shows that the additions
    // above caused no push and no write.
    retire_connection_order_alerts(test.app, "c3");
    EXPECT_TRUE(recorder->snapshot().empty());
    EXPECT_EQ(files->queued(), 0U) << "nothing resolved, nothing written";

    // Taken after the c3 call and before the c1 call, as the reference for the entry by entry
    // comparison below.
    const auto before = alerts->snapshot();
    retire_connection_order_alerts(test.app, "c1");
    const auto pushes = recorder->snapshot();
    ASSERT_EQ(pushes.size(), 2U);
    // The quoted word searched for is the value given to add, which names the alert, not its
    // status after the change.
    EXPECT_NE(pushes[0].second.find("\"watching\""), std::string::npos) << pushes[0].second;
    EXPECT_NE(pushes[1].second.find("\"active\""), std::string::npos) << pushes[1].second;
    for (const auto& [topic, json] : pushes) {
        EXPECT_EQ(topic, "trade:order-alerts");
        EXPECT_NE(json.find("connection_retired"), std::string::npos);
    }
    // Two alerts were resolved but a single write is queued for both.
    EXPECT_EQ(files->queued(), 1U);
    const auto after = alerts->snapshot();
    ASSERT_EQ(after.alerts.size(), before.alerts.size());
    // By id: a change renumbers an alert, and alerts made at one moment are listed by number.
    for (const auto& entry : before.alerts) {
        const auto& was = entry.alert;
        const auto found =
            std::find_if(after.alerts.begin(), after.alerts.end(),
                         [&](const auto& held) { return held.alert.alert_id == was.alert_id; });
        ASSERT_NE(found, after.alerts.end()) << was.alert_id;
        const auto& now = found->alert;
        // Works out the expected result from the alert's state before the call. An acknowledged
        // alert does not count as open here, so it stays as it was.
        const bool retired =
            was.connection_id == "c1" &&
            (was.status == OrderAlertStatus::watching || was.status == OrderAlertStatus::active);
        SCOPED_TRACE(was.match_value);
        if (retired) {
            EXPECT_EQ(now.status, OrderAlertStatus::resolved);
            EXPECT_EQ(now.resolve_reason,
                      domain::tessaro_dm::OrderAlertResolveReason::connection_retired);
        } else {
            // Compares the whole alert, so a changed reason or status on an alert that should be
            // left alone shows up. The sequence number is outside the alert and is not compared.
            EXPECT_EQ(now, was);
        }
    }
    std::filesystem::remove_all(folder);
}

// An order record is applied only if its target equals the running worker's in connection, kind
// and generation. Each row changes one of these, and a refused row must leave no trace in the
// order state, the pushes or the journal.
TEST(ApplyOrderRecordForTarget, BooksAndPushesUnderTheTargetsRouteOnlyWhileItIsCurrent) {
    test_support::ListenerApp f;
    REQUIRE_NATS(f);
    ASSERT_TRUE(f.target);
    namespace journal = state::orders_state::journal_command;
    using Target = ozmira_shared::nats::nats_payload::AuthDisconnectRequest;
    // Deliberately unlike the signed-in user's owner profile, so the journal check below can tell
    // which of the two was used.
    const std::string owner = "owner text as the caller gave it";

    struct Case {
        std::string name;
        // Derives the row's target from the running one, which is known only once the fixture is
        // up. Being a plain function pointer, it takes lambdas without captures only.
        Target (*target)(const Target& running);
        bool applied;
    };
    const std::vector<Case> cases = {
        {"the running worker", [](const Target& t) { return t; }, true},
        {"an earlier worker",
         [](const Target& t) {
             auto stale = t;
             // The generation has to match exactly: with a running worker of generation 5, both 4
             // and 6 are refused.
             stale.worker_generation -= 1;
             return stale;
         },
         false},
        {"a later worker",
         [](const Target& t) {
             auto stale = t;
             stale.worker_generation += 1;
             return stale;
         },
         false},
        {"another kind",
         [](const Target& t) {
             auto other = t;
             other.adapter_type = "cqg";
             return other;
         },
         false},
        {"an unknown connection",
         [](const Target& t) {
             auto other = t;
             other.connection_id = "no-such-connection";
             return other;
         },
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto target = c.target(*f.target);
        // A new id for each row, so an order booked by an earlier row cannot be found by a later
        // one.
        const std::string client_id = "AMEND-" + test_support::unique_id("o");
        ozmira_shared::nats::nats_payload::Order order;
        order.contract_id = "CL\\Z5";
        order.client_order_id = client_id;
        order.trader_account = "ACC1";
        // A foreign connection id in the record must not decide where the order is booked; the
        // target does.
        order.connection_id = "someone-else";
        // The recorder keeps the pushes of all rows, so only those from this position on belong to
        // the current one.
        const auto pushes_before = f.recorder->snapshot().size();
        (void)f.drain_journal();

        apply_order_record_for_target(f.test.app, owner, target, order);

        // Searches under the fixture's connection in every row, also where the target names
        // another, since a refused record must not end up there either.
        const auto booked = f.orders->find_by_client_order_id(client_id, f.id, std::string("ACC1"));
        const auto pushes = f.recorder->snapshot();
        std::vector<std::string> order_pushes;
        // Other topics may be pushed as well; only order pushes count.
        for (std::size_t i = pushes_before; i < pushes.size(); ++i)
            if (pushes[i].first == "trade:orders") order_pushes.push_back(pushes[i].second);
        std::vector<std::pair<std::string, journal::OrderEmitted>> emitted;
        // Empties the journal queue without waiting, so the command has to be in it by the time
        // the call above returns. Commands of other types are taken out and ignored.
        while (auto request = f.journal_commands->try_recv())
            if (auto* seen = std::get_if<journal::OrderEmitted>(&request->command))
                emitted.emplace_back(request->owner_profile, *seen);
        // The three checks belong together: booking without a push, or a push without the journal
        // command, would leave the parts of the program disagreeing about the order.
        if (!c.applied) {
            EXPECT_FALSE(booked);
            EXPECT_TRUE(order_pushes.empty());
            EXPECT_TRUE(emitted.empty());
            continue;
        }
        ASSERT_TRUE(booked);
        EXPECT_EQ(booked->order.connection_id, f.id) << "the target's connection, not the record's";
        ASSERT_EQ(order_pushes.size(), 1U);
        EXPECT_NE(order_pushes[0].find(client_id), std::string::npos) << order_pushes[0];
        ASSERT_EQ(emitted.size(), 1U);
        // The journal hears of it under the signed-in user's owner profile, whoever asked.
        EXPECT_EQ(emitted[0].first, *state::auth_state::operation_owner_profile(f.test.app));
        EXPECT_EQ(emitted[0].second.adapter_type, target.adapter_type);
        EXPECT_EQ(emitted[0].second.order.client_order_id, client_id);
    }

    // Once the connection is down its route has ended, whatever the target.
    auto down = f.record();
    // The target passed below is the same one that succeeded in the first row; only the
    // connection's record changes, so a refusal can come from nothing else.
    down.status = domain::broker_connection_dm::BrokerConnectionStatus::disconnected;
    down.enabled = false;
    f.broker.records->upsert(down);
    ozmira_shared::nats::nats_payload::Order late;
    late.contract_id = "CL\\Z5";
    late.client_order_id = "AMEND-AFTER-DISCONNECT";
    late.trader_account = "ACC1";
    apply_order_record_for_target(f.test.app, owner, *f.target, late);
    EXPECT_FALSE(
        f.orders->find_by_client_order_id("AMEND-AFTER-DISCONNECT", f.id, std::string("ACC1")));
}

// Starts with two recorded connections that hold accounts and a third owner that has accounts but
// no record, then installs a list naming just one of the recorded two. A refused attempt comes
// first, to show that the accounts are not dropped before the install is accepted.
TEST(InstallSavedRecords, DropsTheAccountsOfEveryConnectionHeldFirst) {
    test_support::TestApp test;
    test_support::BrokerApp broker(test);
    // Built on the same transition gate as the fixture's lifecycle, so account changes and session
    // changes go through one gate.
    auto accounts = std::make_shared<state::trading_account_state::TradingAccountState>(
        broker.lifecycle->transition_gate());
    test.app.manage(accounts);
    const auto identity = broker.sign_in();
    using Key = state::trading_account_state::AccountOwnerKey;
    // Gives each connection one account named after it, A-kept and A-gone, so the merged list
    // shows whose accounts are left.
    for (const auto* id : {"kept", "gone"}) {
        broker.add_connection(id, TessaroKind::cqg);
        accounts->trading_account_replace_all({Key::Source::connection, TessaroKind::cqg, id, "t"},
                                              {std::string("A-") + id});
    }
    // No connection is added for this owner. Its account is the control: the install clears
    // accounts by the records held, not the whole account state.
    accounts->trading_account_replace_all(
        {Key::Source::connection, TessaroKind::cqg, "unrecorded", "t"}, {"A-unrecorded"});
    BrokerConnectionRecord kept;
    kept.connection_id = "kept";
    kept.adapter_kind = TessaroKind::cqg;

    // The records are the same as in the accepted call below; only the identity differs, and it is
    // not the signed-in one.
    ASSERT_FALSE(broker_services::commit_connection_records_fenced(
        test.app, broker.fence.get(), std::nullopt, {{kept}, "bob", nullptr}));
    // The three are A-kept, A-gone and A-unrecorded.
    EXPECT_EQ(accounts->trading_account_read_snapshot().merged_accounts.size(), 3U)
        << "a refused install changes nothing";

    ASSERT_TRUE(broker_services::commit_connection_records_fenced(
        test.app, broker.fence.get(), std::nullopt, {{kept}, identity, nullptr}));
    // Even "kept" loses its account although its record is installed again, so accounts from
    // before the install do not carry over to the new records.
    EXPECT_EQ(accounts->trading_account_read_snapshot().merged_accounts,
              std::vector<std::string>{"A-unrecorded"})
        << "the accounts of both held connections went, also of the one no record names now";
    // The install replaces the held records instead of merging into them: two were held, and the
    // one left is the one in the list.
    EXPECT_EQ(broker.records->list().size(), 1U);
}

}  // namespace
}  // namespace ozmira_halvo::services::broker_connection_services
