// The program's "adapter_connections" coordinator against a real nats-server, the fake worker
// and the real "adapter_management" runner: what a failed connect records, disconnects and
// retire-all, and edits that retire the connections they name and clear the trade records of
// deleted or re-pointed ones.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "coordination_app.hpp"

namespace ozmira_halvo {
namespace {

namespace dto = dtos::broker_connection_dtos;
using domain::broker_connection_dm::BrokerConnectionStatus;
using domain::broker_connection_dm::TessaroKind;
using test_support::coordination_outcome;
using test_support::CoordinationApp;

// One position row of `connection_id`, as its worker's packet would leave it.
void hold_position(CoordinationApp& f, const std::string& connection_id) {
    ozmira_shared::nats::nats_payload::TraderAccountPosition row;
    row.trader_account = "T1";
    row.buys = 1;
    ozmira_shared::nats::nats_payload::TraderAccountPositionsPacket packet;
    packet.connection_id = connection_id;
    packet.trader_account = "T1";
    packet.trader_account_positions.push_back(row);
    (void)state::trades_state::trader_positions_apply_snapshot(*f.positions, std::move(packet));
}

// Whether the connection still has position rows: taking them out and putting them back.
bool holds_positions(CoordinationApp& f, const std::string& connection_id) {
    auto batch =
        state::trades_state::trader_positions_remove_for_owner(*f.positions, connection_id);
    const bool held = !batch.removed_positions.empty() || !batch.positions.empty();
    if (held) hold_position(f, connection_id);
    return held;
}

TEST(ConnectionCoordinator, FailedConnectsDisconnectsAndRetireAll) {
    // What moved on between the request's capture and its run.
    enum class Moved { nothing, adapter_revision, session };
    struct Case {
        const char* name;
        // What the connection "ghost" (never configured) has before the request.
        bool has_record;
        Moved moved;   // a newer request took a new adapter revision, or the user signed out
        bool connect;  // else a disconnect
        std::string expected;
        bool records_failure;  // phase and record "failed"
        bool announces;
    };
    const Case cases[] = {
        {"a disconnect of a connection that is not configured", true, Moved::nothing, false,
         "AM0001.invalidConfiguration", false, false},
        // The worker supervisor refuses a connection no instance configures.
        {"a failed connect of a connection that is not configured still records its failure", true,
         Moved::nothing, true, "BW0001.tessaroRuntimeNotConfigured", true, true},
        {"a failed connect whose adapter revision was superseded records nothing", true,
         Moved::adapter_revision, true, "AM0001.staleEdit", false, true},
        // The workflow finds the request no longer current.
        {"a failed connect whose user signed out records nothing", true, Moved::session, true,
         "AM0001.staleEdit", false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CoordinationApp f({});
        REQUIRE_NATS(f);
        const std::string id = "ghost";
        std::uint64_t token = 0;
        if (c.has_record) token = f.broker.add_connection(id, TessaroKind::cqg, false);
        if (c.moved == Moved::adapter_revision)
            (void)f.broker.revisions->begin_adapter_revision(id);
        const auto session_key = f.session_key;
        if (c.moved == Moved::session) f.broker.session->end("token-1");
        const auto route_before = f.broker.fence->route_revision(id);
        dto::AdapterConnectionRequest request =
            c.connect
                ? dto::AdapterConnectionRequest(dto::ConnectRequest{id, "", session_key, token, {}})
                : dto::AdapterConnectionRequest(dto::DisconnectRequest{id, session_key});
        auto reply = f.submit(std::move(request));
        EXPECT_EQ(coordination_outcome(reply), c.expected);
        EXPECT_EQ(f.phase(id) == dto::AdapterRuntimePhase::failed, c.records_failure);
        const auto record = f.broker.records->get(id);
        ASSERT_TRUE(record);
        EXPECT_EQ(record->status == BrokerConnectionStatus::failed, c.records_failure);
        if (c.records_failure) {
            EXPECT_EQ(record->last_error, c.expected);
        }
        if (c.connect) {
            EXPECT_GT(f.broker.fence->route_revision(id), route_before);
        }
        EXPECT_EQ(!f.events_named("adapter-management-changed").empty(), c.announces);
    }
}

TEST(ConnectionCoordinator, RetireAllStopsEveryConfiguredWorkerAndNeedsNoSession) {
    const auto a = test_support::unique_id("ra");
    const auto b = test_support::unique_id("rb");
    {
        CoordinationApp f({});
        REQUIRE_NATS(f);
        auto reply = f.submit(dto::AdapterConnectionRequest::retire_all());
        ASSERT_TRUE(reply) << coordination_outcome(reply);
        EXPECT_TRUE(std::holds_alternative<dto::AdapterConnectionCompleted>(*reply));
    }
    CoordinationApp f({{a, "cqg"}, {b, "cqg"}});
    REQUIRE_NATS(f);
    ASSERT_TRUE(f.snapshot());
    for (const auto& id : {a, b}) ASSERT_TRUE(f.supervisor->ensure_worker(f.test.app, "cqg", id));
    f.broker.session->end("token-1");
    auto reply = f.submit(dto::AdapterConnectionRequest::retire_all());
    ASSERT_TRUE(reply) << coordination_outcome(reply);
    EXPECT_TRUE(std::holds_alternative<dto::AdapterConnectionCompleted>(*reply));
    for (const auto& id : {a, b}) {
        EXPECT_FALSE(f.worker_of(TessaroKind::cqg, id)) << id;
        EXPECT_EQ(f.phase(id), dto::AdapterRuntimePhase::unloaded) << id;
    }
}

// A worker that hangs in its shutdown never answers the shared disconnect (so it never ends by
// itself), and while a HangingStops lives no stop sees it end.
void never_answer_disconnect(CoordinationApp& f, const std::string& id) {
    test_support::FakeWorkerScript silent;
    silent.rules.push_back(test_support::FakeWorkerRule{"auth.disconnect.req", {{}}});
    f.workers.script("cqg", id, silent);
}
struct HangingStops {
    explicit HangingStops(CoordinationApp& f) : flag(f.stops_hang) { flag->store(true); }
    ~HangingStops() { flag->store(false); }
    std::shared_ptr<std::atomic<bool>> flag;
};

// A connect of `id` as the connect command sends it, under a fresh adapter revision.
dto::AdapterConnectionReply connect_now(CoordinationApp& f, const std::string& id) {
    const auto token = f.broker.revisions->begin_adapter_revision(id);
    EXPECT_TRUE(token);
    return f.submit(dto::ConnectRequest{id, "", f.session_key, token.value_or(0), {}});
}

// A failed connect is cleaned up by a retirement; when the retirement fails too (its worker cannot
// be stopped), its error is the answer and what the record keeps.
TEST(ConnectionCoordinator, AFailedConnectWhoseCleanUpFailsAnswersTheCleanUpsError) {
    struct Case {
        const char* name;
        bool stop_hangs;
        std::string expected;
    };
    const Case cases[] = {
        {"the clean-up succeeds", false, "KQ0014.rejected"},
        {"the clean-up cannot stop the worker", true, "AM0001.runtimeCleanupFailed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto id = test_support::unique_id("cf");
        CoordinationApp f({{id, "cqg"}});
        REQUIRE_NATS(f);
        ASSERT_TRUE(f.snapshot());
        f.make_connectable({id});
        f.driver->connect_error_key = "KQ0014.rejected";
        if (c.stop_hangs) never_answer_disconnect(f, id);
        ASSERT_TRUE(f.supervisor->ensure_worker(f.test.app, "cqg", id));
        std::optional<HangingStops> hanging;
        if (c.stop_hangs) hanging.emplace(f);
        auto reply = connect_now(f, id);
        EXPECT_EQ(coordination_outcome(reply), c.expected);
        EXPECT_EQ(f.phase(id), dto::AdapterRuntimePhase::failed);
        const auto record = f.broker.records->get(id);
        ASSERT_TRUE(record);
        EXPECT_EQ(record->status, BrokerConnectionStatus::failed);
        EXPECT_EQ(record->last_error, c.expected);
        EXPECT_EQ(f.worker_of(TessaroKind::cqg, id), c.stop_hangs);
    }
}

// Two configured connections whose retirements both fail: one cannot stop its worker, the other's
// broker tear-down fails. The answer is the failure of the first in configuration order, whichever
// ends first; every retirement is run.
TEST(ConnectionCoordinator, RetireAllWithSeveralFailingAnswersTheFirstInConfigurationOrder) {
    struct Case {
        const char* name;
        bool connected_first;  // the connection with the failing tear-down is configured first
        std::string expected;
    };
    const Case cases[] = {
        {"the unstoppable worker is configured first", false, "AM0001.runtimeCleanupFailed"},
        {"the failing tear-down is configured first", true, "KQ0011"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto connected = test_support::unique_id("rc");
        const auto stuck = test_support::unique_id("rs");
        std::vector<std::pair<std::string, std::string>> instances{{stuck, "cqg"},
                                                                   {connected, "cqg"}};
        if (c.connected_first) std::swap(instances[0], instances[1]);
        CoordinationApp f(instances);
        REQUIRE_NATS(f);
        ASSERT_TRUE(f.snapshot());
        f.make_connectable({connected});
        auto up = connect_now(f, connected);
        ASSERT_TRUE(up) << coordination_outcome(up);
        never_answer_disconnect(f, stuck);
        ASSERT_TRUE(f.supervisor->ensure_worker(f.test.app, "cqg", stuck));
        f.driver->fail_disconnect = true;
        HangingStops hanging(f);
        auto reply = f.submit(dto::AdapterConnectionRequest::retire_all());
        EXPECT_EQ(coordination_outcome(reply), c.expected);
        EXPECT_EQ(f.driver->disconnects.load(), 1);
        for (const auto& id : {connected, stuck})
            EXPECT_EQ(f.phase(id), dto::AdapterRuntimePhase::failed) << id;
    }
}

// A VKM connection through the connections' place: its login saved by an edit, loaded, logged in
// by the connect command's path, then taken down by a disconnect or by the sign-out's retire-all:
// no broker session, no worker, the record disconnected.
TEST(ConnectionCoordinator, AVkmSessionIsConnectedAndTakenDownThroughTheConnectionsPlace) {
    for (const bool retire_all : {false, true}) {
        SCOPED_TRACE(retire_all ? "the sign-out's retire-all" : "a disconnect");
        const auto id = test_support::unique_id("vs");
        CoordinationApp f({{id, "vkm"}});
        REQUIRE_NATS(f);
        f.make_connectable({});
        test_support::FakeWorkerScript script;
        script.rules = test_support::vkm_login_rules();
        f.workers.script("vkm", id, script);
        auto first = f.snapshot();
        ASSERT_TRUE(first) << coordination_outcome(first);
        ASSERT_EQ(first->instances.size(), 1u);
        auto saved = f.mutate(dto::UpdateAdapterInstance{first->revision, first->instances[0],
                                                         dto::AdapterLoginInput{"trader", "pw"}});
        ASSERT_TRUE(saved) << coordination_outcome(saved);
        auto loaded = f.test.block_on(services::config_services::request_adapter_lifecycle(
            f.test.app, {saved->revision, "vkm", id, true}, f.session_key));
        ASSERT_TRUE(loaded) << coordination_outcome(loaded);

        auto connected =
            f.test.block_on(services::config_services::run_connection_lifecycle_operation(
                f.test.app, id, std::nullopt, true));
        ASSERT_TRUE(connected) << coordination_outcome(connected);
        EXPECT_EQ(connected->status, BrokerConnectionStatus::connected);
        EXPECT_EQ(connected->discovered_accounts, (std::vector<std::string>{"A1", "A2"}));
        EXPECT_TRUE(f.broker.session->adapter_session_for("vkm", id));

        if (retire_all) {
            auto retired = f.submit(dto::AdapterConnectionRequest::retire_all());
            EXPECT_TRUE(retired) << coordination_outcome(retired);
        } else {
            auto disconnected =
                f.test.block_on(services::config_services::run_connection_lifecycle_operation(
                    f.test.app, id, std::nullopt, false));
            ASSERT_TRUE(disconnected) << coordination_outcome(disconnected);
            EXPECT_EQ(disconnected->status, BrokerConnectionStatus::disconnected);
        }
        EXPECT_FALSE(f.broker.session->adapter_session_for("vkm", id));
        EXPECT_FALSE(f.worker_of(TessaroKind::vkm, id));
        EXPECT_EQ(f.broker.records->get(id)->status, BrokerConnectionStatus::disconnected);
        EXPECT_EQ(f.phase(id), dto::AdapterRuntimePhase::unloaded);
    }
}

// "Saved changes take effect without restarting": each saved create, update and delete is what
// the running program serves at once. Nothing is left pending, a new VKM instance connects
// through its worker, and a deleted one leaves neither its instance nor its record behind.
TEST(ConnectionCoordinator, ASavedInstanceIsServedWithoutARestart) {
    const auto packaged = test_support::unique_id("sp");
    const auto added = test_support::unique_id("sa");
    CoordinationApp f({{packaged, "vkm"}});
    REQUIRE_NATS(f);
    f.make_connectable({});
    test_support::FakeWorkerScript script;
    script.rules = test_support::vkm_login_rules();
    f.workers.script("vkm", added, script);
    auto first = f.snapshot();
    ASSERT_TRUE(first) << coordination_outcome(first);
    ASSERT_EQ(first->instances.size(), 1u);
    auto instance = first->instances[0];
    instance.connection_id = added;
    instance.display_name = "Added";
    auto revision = first->revision;
    const auto running_name = [&]() -> std::optional<std::string> {
        // The snapshot is held: a loop over a member of the temporary would outlive it.
        const auto running = f.config->snapshot();
        for (const auto& i : running->adapter_instances)
            if (i.connection_id == added) return i.display_name;
        return std::nullopt;
    };

    struct Step {
        const char* name;
        std::function<dto::AdapterManagementMutation(std::uint32_t)> mutation;
        std::optional<std::string> running;  // the instance's name in the configuration in use
        bool connects;
    };
    const std::vector<Step> steps = {
        {"a new instance with its login",
         [&](std::uint32_t r) {
             return dto::CreateAdapterInstance{r, instance, dto::AdapterLoginInput{"trader", "pw"}};
         },
         "Added", true},
        {"the same instance renamed",
         [&](std::uint32_t r) {
             auto renamed = instance;
             renamed.display_name = "Renamed";
             return dto::UpdateAdapterInstance{r, renamed, std::nullopt};
         },
         "Renamed", true},
        {"the instance deleted",
         [&](std::uint32_t r) {
             return dto::DeleteAdapterInstance{r, added};
         },
         std::nullopt, false},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        auto saved = f.mutate(step.mutation(revision));
        ASSERT_TRUE(saved) << coordination_outcome(saved);
        revision = saved->revision;
        // (The packaged instance stays pending here: no sign-in installed its live record.)
        EXPECT_EQ(std::count(saved->pending_ids.begin(), saved->pending_ids.end(), added), 0);
        EXPECT_EQ(f.config->snapshot()->adapter_instances, saved->instances);
        EXPECT_EQ(running_name(), step.running);
        const auto record = f.broker.records->get(added);
        EXPECT_EQ(record.has_value(), step.connects);
        if (!step.connects) continue;
        ASSERT_TRUE(record);
        EXPECT_TRUE(record->credentials_ready);
        EXPECT_EQ(record->display_name, *step.running);
        auto read = f.snapshot();
        ASSERT_TRUE(read) << coordination_outcome(read);
        EXPECT_EQ(std::count(read->pending_ids.begin(), read->pending_ids.end(), added), 0);

        auto connected =
            f.test.block_on(services::config_services::run_connection_lifecycle_operation(
                f.test.app, added, std::nullopt, true));
        ASSERT_TRUE(connected) << coordination_outcome(connected);
        EXPECT_EQ(connected->status, BrokerConnectionStatus::connected);
    }
    EXPECT_FALSE(f.worker_of(TessaroKind::vkm, added));
}

// An edit of the user's instances end to end: the dry run first, the named connections retired,
// the runner's save, then the trade records of deleted and re-pointed connections cleared.
TEST(ConnectionCoordinator, EditsRetireWhatTheyNameAndClearOnlyDeletedOrRepointedRecords) {
    const auto a = test_support::unique_id("ea");
    const auto b = test_support::unique_id("eb");
    CoordinationApp f({{a, "cqg"}, {b, "cqg"}});
    REQUIRE_NATS(f);
    auto first = f.snapshot();
    ASSERT_TRUE(first) << coordination_outcome(first);
    ASSERT_EQ(first->instances.size(), 2u);
    auto instance_of = [&](const std::string& id) {
        for (const auto& instance : first->instances)
            if (instance.connection_id == id) return instance;
        ADD_FAILURE() << "no instance " << id;
        return domain::config_dm::AdapterInstanceConfig{};
    };
    auto revision = first->revision;
    auto start_workers = [&] {
        for (const auto& id : {a, b})
            ASSERT_TRUE(f.supervisor->ensure_worker(f.test.app, "cqg", id));
    };
    start_workers();

    // A stale view is refused by the dry run before anything is retired.
    auto renamed = instance_of(b);
    renamed.display_name = "Renamed";
    auto stale = f.mutate(dto::UpdateAdapterInstance{revision + 7, renamed, std::nullopt});
    EXPECT_EQ(coordination_outcome(stale), "AM0001.staleEdit");
    EXPECT_TRUE(f.worker_of(TessaroKind::cqg, b));

    struct Step {
        const char* name;
        std::function<dto::AdapterManagementMutation(std::uint32_t)> mutation;
        std::vector<std::string> retired;
        std::vector<std::string> cleared;
    };
    const std::vector<Step> steps = {
        {"an update that keeps the broker identity",
         [&](std::uint32_t r) {
             return dto::UpdateAdapterInstance{r, renamed, std::nullopt};
         },
         {b},
         {}},
        {"an update that moves the endpoint",
         [&](std::uint32_t r) {
             auto moved = instance_of(a);
             moved.endpoint->host = "elsewhere.example.com";
             return dto::UpdateAdapterInstance{r, moved, std::nullopt};
         },
         {a},
         {a}},
        {"a new instance retires and clears nothing",
         [&](std::uint32_t r) {
             auto created = instance_of(a);
             created.connection_id = test_support::unique_id("ec");
             created.display_name = "Created";
             created.endpoint->port = 41299;
             return dto::CreateAdapterInstance{r, created, dto::AdapterLoginInput{"u", "pw"}};
         },
         {},
         {}},
        {"a delete",
         [&](std::uint32_t r) {
             return dto::DeleteAdapterInstance{r, b};
         },
         {b},
         {b}},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        start_workers();
        hold_position(f, a);
        hold_position(f, b);
        {
            std::lock_guard lock(f.events->mutex);
            f.events->lines.clear();
        }
        auto saved = f.mutate(step.mutation(revision));
        ASSERT_TRUE(saved) << coordination_outcome(saved);
        EXPECT_GT(saved->revision, revision);
        revision = saved->revision;
        for (const auto& id : {a, b}) {
            const bool retired =
                std::find(step.retired.begin(), step.retired.end(), id) != step.retired.end();
            const bool cleared =
                std::find(step.cleared.begin(), step.cleared.end(), id) != step.cleared.end();
            EXPECT_EQ(f.worker_of(TessaroKind::cqg, id), !retired) << id;
            EXPECT_EQ(holds_positions(f, id), !cleared) << id;
            EXPECT_EQ(f.events_named("adapter-trade-records-cleared \"" + id + "\"").size(),
                      cleared ? 1u : 0u)
                << id;
        }
        EXPECT_FALSE(f.events_named("adapter-management-changed").empty());
    }
}

// A delete of several instances retires each and clears each one's trade records, one event per
// connection; an instance it does not name keeps its worker and its records.
TEST(ConnectionCoordinator, ADeleteOfSeveralRetiresAndClearsEachItNames) {
    const auto a = test_support::unique_id("da");
    const auto b = test_support::unique_id("db");
    const auto kept = test_support::unique_id("dk");
    CoordinationApp f({{a, "cqg"}, {b, "cqg"}, {kept, "cqg"}});
    REQUIRE_NATS(f);
    auto first = f.snapshot();
    ASSERT_TRUE(first) << coordination_outcome(first);
    for (const auto& id : {a, b, kept}) {
        ASSERT_TRUE(f.supervisor->ensure_worker(f.test.app, "cqg", id));
        hold_position(f, id);
    }
    auto saved = f.mutate(dto::DeleteAdapterInstances{first->revision, {b, a}});
    ASSERT_TRUE(saved) << coordination_outcome(saved);
    EXPECT_EQ(saved->instances.size(), 1u);
    for (const auto& id : {a, b}) {
        EXPECT_FALSE(f.worker_of(TessaroKind::cqg, id)) << id;
        EXPECT_FALSE(holds_positions(f, id)) << id;
        EXPECT_EQ(f.events_named("adapter-trade-records-cleared \"" + id + "\"").size(), 1u) << id;
    }
    EXPECT_TRUE(f.worker_of(TessaroKind::cqg, kept));
    EXPECT_TRUE(holds_positions(f, kept));
    EXPECT_TRUE(f.events_named("adapter-trade-records-cleared \"" + kept + "\"").empty());
}

// A sign-out that comes while the edit is applied: the edit is saved, so the caller is told its
// outcome is unknown (not refused) and the windows are told to read again; the connection's
// trade records are left to the session that owns them.
TEST(ConnectionCoordinator, ASessionEndingWhileTheEditIsAppliedIsAnUnknownOutcome) {
    const auto id = test_support::unique_id("gone");
    std::shared_ptr<state::auth_state::SessionState> session;
    CoordinationApp f({}, {}, [&session](state::config_state::AdapterManagementCommand) {
        session->end("token-1");
        return state::config_state::AdapterManagementReply(dto::AdapterManagementSnapshot{});
    });
    REQUIRE_NATS(f);
    session = f.broker.session;
    f.configure(id, "cqg");
    hold_position(f, id);
    auto reply =
        f.submit(dto::ManagementRequest{"alice", f.session_key, dto::DeleteAdapterInstance{0, id}});
    EXPECT_EQ(coordination_outcome(reply), "AM0001.outcomeUnknown");
    EXPECT_FALSE(f.events_named("adapter-management-changed").empty());
    EXPECT_TRUE(f.events_named("adapter-trade-records-cleared").empty());
    EXPECT_TRUE(holds_positions(f, id));
}

}  // namespace
}  // namespace ozmira_halvo
