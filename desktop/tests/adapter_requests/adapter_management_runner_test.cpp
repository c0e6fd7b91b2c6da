// The "adapter_management" queue served by its runner: each request of a signed-in user opens or
// creates the user's file, makes the user's data current and answers a snapshot; a request whose
// session has ended, or that the runner refuses, writes nothing.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <limits>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>

#include "bootstrap/workflow_routes.hpp"
#include "infra/persistence/app_paths.hpp"
#include "infra/security/broker_credentials_store.hpp"
#include "lib/app_context/app_context.hpp"
#include "ozmira_shared/async/clock.hpp"
#include "ozmira_shared/testing/nats_test_server.hpp"
#include "platform/credential_store/memory_credential_backend.hpp"
#include "services/config_services/adapter_management_coordinator.hpp"
#include "state/broker_state/broker_metadata_state.hpp"
#include "state/config_state/adapter_management_state.hpp"
#include "state/config_state/packaged_resources_state.hpp"
#include "state/config_state/runtime_config_state.hpp"
#include "state/settings_state/settings_state.hpp"
#include "test_app.hpp"

namespace ozmira_halvo {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using dtos::broker_connection_dtos::AdapterManagementMutation;
using dtos::broker_connection_dtos::AdapterManagementSnapshot;
using dtos::broker_connection_dtos::AdapterRuntimePhase;
using dtos::broker_connection_dtos::SetLoadOnLogin;
using state::config_state::AdapterManagementCommand;
using state::config_state::AdapterManagementReply;
using state::config_state::AdapterSnapshotRequest;

// The tests rely on these two ids and on their order: "main" is read back as the first instance of
// a user's file, and its connection is the one whose phase and route they watch. Both ids must
// also stand in kConnectionsFile.
constexpr const char* kRuntimeYaml =
    "runtime_id: halvo\nadapter_instances:\n"
    "  - {connection_id: main, adapter_type: vkm, display_name: Main, configuration: "
    "{environment: demo}}\n"
    "  - {connection_id: feed, adapter_type: cqg, display_name: Feed, endpoint: {host: "
    "front.example.com, port: 41205}}\n";

// Reads the bytes unchanged. A file that cannot be opened reads as an empty string, so two equal
// reads prove that nothing was written only if the file is known to exist.
std::string contents(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

void put(const fs::path& path, std::string_view text) {
    // An ofstream creates a file but no folders, so the parents must exist first.
    fs::create_directories(path.parent_path());
    // The stream replaces what the file held, and as a temporary it is closed at the end of this
    // statement, so a request sent next reads the full text.
    std::ofstream(path, std::ios::binary) << text;
}

// The user's stored connections: one of each packaged instance, so that the user's first file
// takes both.
constexpr const char* kConnectionsFile =
    R"({"timestamps":{"create_time":"2025-01-01T00:00:00Z"},"connections":[)"
    R"({"connection_id":"main","adapter_kind":"vkm","display_name":"Main","broker_username":"u","environment":"demo"},)"
    R"({"connection_id":"feed","adapter_kind":"cqg","display_name":"Feed","broker_username":"u","environment":"demo"}]})";

// Turns a reply into one comparable string: "ok", the error's key such as "AM0001.busy", or the
// bare error code when the error carries no key.
std::string key_of(const AdapterManagementReply& reply) {
    if (reply) return "ok";
    return reply.error().error_key.value_or(reply.error().error_code);
}

// Runs the real queue and runner over a temporary folder. Both users start with stored connections
// but without an adapter_instances.json, so whether that file exists shows whether a request got
// as far as writing.
class AdapterManagementRunner : public ::testing::Test {
protected:
    AdapterManagementRunner() {
        test.core->context =
            std::make_shared<lib::app_context::AppContext>(lib::app_context::build_app_context());
        test.core->folders.config = root.path() / "config";
        test.core->folders.data = root.path() / "data";
        test.core->folders.resource = root.path() / "resources";
        put(runtime_yaml(), kRuntimeYaml);
        for (const char* user : {"alice", "bob"}) {
            put(root.path() / "config" / user / "broker_connections.json", kConnectionsFile);
        }
        app.manage(std::make_shared<infra::persistence::AppPaths>(
            *test.core->folders.config, *test.core->folders.data,
            [] { return std::optional<std::string>(); }));
        app.manage(runtime);
        app.manage(std::make_shared<state::settings_state::SettingsState>());
        app.manage(std::make_shared<state::config_state::PackagedResourcesState>());
        app.manage(std::make_shared<state::broker_state::BrokerMetadataState>());
        app.manage(std::make_shared<infra::security::BrokerCredentialsStore>(
            std::make_shared<platform::credential_store::MemoryCredentialBackend>()));
        // The configuration in use holds no instances: they come from each user's file.
        domain::config_dm::RuntimeConfig config;
        config.runtime_id = "ozmira-halvo-vkm";
        runtime->store_config(config);
        // Starts from the steps the application itself uses and wraps two of them. Each wrapper
        // captures a copy of the step it replaces; reading the member again through `steps` would
        // make the wrapper call itself.
        auto steps = bootstrap::adapter_management_steps();
        // A worker or broker runtime a failed tear-down left behind cannot be caused here without
        // a broker: the connections named in `left_behind` count as still having one.
        steps.connection_runtime_exists = [this, found = steps.connection_runtime_exists](
                                              const platform::shell::AppHandle& handle,
                                              const std::string& connection_id) {
            // A connection named in `left_behind` is answered here without asking the wrapped
            // step; other connections get that step's own answer.
            return left_behind.contains(connection_id) || found(handle, connection_id);
        };
        // Each job's first step: `on_session_check` sees the key first (to hold a job, or fail it).
        steps.session_matches_user = [this, matches = steps.session_matches_user](
                                         const platform::shell::AppHandle& handle,
                                         std::string_view key) {
            // An empty function must be skipped, as calling it would throw. When the hook itself
            // throws, the wrapped session check is not reached.
            if (on_session_check) on_session_check(key);
            return matches(handle, key);
        };
        // Both wrappers have to be in place by now, since the state is built from these steps.
        management = services::config_services::new_adapter_management_state(app, steps);
        app.manage(management);
    }

    fs::path runtime_yaml() const { return root.path() / "resources" / "config" / "runtime.yaml"; }
    fs::path user_file(const std::string& user) const {
        return root.path() / "config" / user / "adapter_instances.json";
    }

    // Sends one command and blocks until it is answered. User and key are separate arguments, so a
    // test can pair a real user with a key that is not the session's.
    AdapterManagementReply request(const std::string& user, const std::string& key,
                                   state::config_state::AdapterManagementRequest what) {
        auto answer = test.block_on(management->queue().request_reply(
            AdapterManagementCommand{user, key, std::move(what)}, std::chrono::seconds(120)));
        // There are two levels of failure: the queue may bring back no reply at all, or the reply
        // may itself be a refusal. The first is turned into the same error type here, so key_of
        // reads both alike.
        if (!answer)
            return ozmira_shared::Err(
                services::config_services::adapter_lifecycle_error(answer.error()));
        return std::move(*answer);
    }

    // Members are destroyed in reverse order, so the folder, declared first, outlives the app and
    // the states declared after it.
    ozmira_shared::testing::TempFolder root;
    test_support::TestApp test;
    platform::shell::AppHandle& app = test.app;
    test_support::BrokerApp broker{test};
    std::shared_ptr<state::config_state::RuntimeConfigState> runtime =
        std::make_shared<state::config_state::RuntimeConfigState>();
    std::set<std::string> left_behind;
    // Gets the key carried by the command, not the current session's key, so a test can pick out
    // one job by the key it sent.
    std::function<void(std::string_view key)> on_session_check;
    std::shared_ptr<state::config_state::AdapterManagementState> management;
};

TEST_F(AdapterManagementRunner, AFirstSnapshotCreatesTheUsersFileAndSnapshotsAreOrdered) {
    const auto key = broker.sign_in("alice");
    // Read after the sign-in, so the comparison below measures what the request did and not what
    // signing in did.
    const auto epoch = broker.fence->global_epoch();
    auto first = request("alice", key, AdapterSnapshotRequest{});
    ASSERT_TRUE(first) << key_of(first);
    EXPECT_TRUE(fs::exists(user_file("alice")));
    ASSERT_EQ(first->instances.size(), 2u) << contents(user_file("alice"));
    EXPECT_EQ(first->instances[0].connection_id, "main");
    // Alice's data became the current data, behind a new route epoch.
    EXPECT_TRUE(runtime->applied_user_is("alice"));
    EXPECT_GT(broker.fence->global_epoch(), epoch);
    // The fixture stored a configuration without instances, so the two found here can only have
    // come in with Alice's data.
    ASSERT_EQ(runtime->snapshot()->adapter_instances.size(), 2u);
    // In the file's order, not by id: "feed" sorts first.
    EXPECT_EQ(runtime->snapshot()->adapter_instances[0].connection_id, "main");

    auto second = request("alice", key, AdapterSnapshotRequest{});
    ASSERT_TRUE(second) << key_of(second);
    // The two counters differ: runtime_revision rises by one with each snapshot, which lets a
    // reader order them, while revision belongs to the file and stays, as a snapshot edits
    // nothing.
    EXPECT_EQ(second->runtime_revision, first->runtime_revision + 1);
    EXPECT_EQ(second->revision, first->revision);
}

// Bob's file is created while the YAML is still readable, Alice's first request comes after it is
// broken. She is refused and no file is left for her, while Bob is served from the file he already
// has.
TEST_F(AdapterManagementRunner, ABrokenRuntimeYamlRefusesOnlyUsersWithoutAFile) {
    const auto bob = broker.sign_in("bob", "bob-token");
    ASSERT_TRUE(request("bob", bob, AdapterSnapshotRequest{}));
    broker.session->end_for_logout();
    put(runtime_yaml(), "runtime_id: [unclosed\n");
    const auto alice = broker.sign_in("alice");
    EXPECT_EQ(key_of(request("alice", alice, AdapterSnapshotRequest{})), "AM0001.storageFailure");
    EXPECT_FALSE(fs::exists(user_file("alice")));
    broker.session->end_for_logout();
    const auto again = broker.sign_in("bob", "bob-token-2");
    EXPECT_EQ(key_of(request("bob", again, AdapterSnapshotRequest{})), "ok");
}

TEST_F(AdapterManagementRunner, AStartUpFlagChangeMovesNoRouteAndAStaleSessionWritesNothing) {
    const auto key = broker.sign_in("alice");
    auto before = request("alice", key, AdapterSnapshotRequest{});
    ASSERT_TRUE(before) << key_of(before);
    // The baselines are taken after the first snapshot, because making Alice's data current moves
    // the epoch by itself.
    const auto epoch = broker.fence->global_epoch();
    const auto route = broker.fence->route_revision("main");
    const auto written = contents(user_file("alice"));

    // A key of a session that is no longer current: refused before anything is written.
    auto stale = request("alice", key + "-old",
                         AdapterManagementMutation(SetLoadOnLogin{before->revision, "main", true}));
    // The edit is valid and its revision is current, so the key alone causes the refusal; the same
    // edit succeeds below with the right key.
    EXPECT_EQ(key_of(stale), "AM0001.unauthenticated");
    EXPECT_EQ(contents(user_file("alice")), written);

    auto changed = request(
        "alice", key, AdapterManagementMutation(SetLoadOnLogin{before->revision, "main", true}));
    ASSERT_TRUE(changed) << key_of(changed);
    EXPECT_EQ(changed->revision, before->revision + 1);
    EXPECT_EQ(changed->instances[0].load_on_login, std::optional<bool>(true));
    // The edit raised the file's revision but neither the global epoch nor the route of "main", so
    // routes taken before it still hold.
    EXPECT_EQ(broker.fence->global_epoch(), epoch);
    EXPECT_EQ(broker.fence->route_revision("main"), route);

    // The same edit against the old revision is a stale edit, and changes nothing.
    const auto after = contents(user_file("alice"));
    auto again = request(
        "alice", key, AdapterManagementMutation(SetLoadOnLogin{before->revision, "main", false}));
    // This edit asks for false where the file now says true, so accepting it by mistake would show
    // in the file's bytes as well as in the key.
    EXPECT_EQ(key_of(again), "AM0001.staleEdit");
    EXPECT_EQ(contents(user_file("alice")), after);
}

TEST_F(AdapterManagementRunner, ADamagedConnectionsFileReadsAsNoneAndStaysUntouched) {
    const auto key = broker.sign_in("alice");
    const auto damaged = root.path() / "config" / "alice" / "broker_connections.json";
    // Damaged before Alice's first request, so the runner meets the bad file while it creates her
    // instance file.
    put(damaged, "{not json");
    auto snapshot = request("alice", key, AdapterSnapshotRequest{});
    ASSERT_TRUE(snapshot) << key_of(snapshot);
    // The bytes must be the same afterwards: the runner neither repairs the file nor replaces it
    // with an empty list.
    EXPECT_EQ(contents(damaged), "{not json");
}

TEST_F(AdapterManagementRunner, AnotherUsersRuntimesBlockTheSwitchWhileTheyRun) {
    struct Case {
        AdapterRuntimePhase phase;
        bool worker_left;  // the connection's worker or runtime still exists
        std::string expected;
    };
    // Loading, loaded and unloading block the switch by themselves. A failed runtime blocks it
    // only while its worker is still there, and an unloaded one does not block it even then.
    const Case cases[] = {{AdapterRuntimePhase::loading, false, "AM0001.busy"},
                          {AdapterRuntimePhase::loaded, false, "AM0001.busy"},
                          {AdapterRuntimePhase::unloading, false, "AM0001.busy"},
                          {AdapterRuntimePhase::failed, false, "ok"},
                          {AdapterRuntimePhase::failed, true, "AM0001.busy"},
                          {AdapterRuntimePhase::unloaded, true, "ok"},
                          {AdapterRuntimePhase::unloaded, false, "ok"}};
    int round = 0;
    for (const auto& c : cases) {
        // Several rows expect the same key, so the round number tells them apart in a failure
        // message.
        SCOPED_TRACE(c.expected + " " + std::to_string(round));
        const auto alice = broker.sign_in("alice", "alice-" + std::to_string(round));
        // Makes Alice's data current again, since a row that ended in "ok" left Bob's in place.
        ASSERT_TRUE(request("alice", alice, AdapterSnapshotRequest{}));
        // Set only after Alice's request, so the phase belongs to a connection of the user Bob is
        // about to replace.
        runtime->put_value("main", c.phase);
        left_behind.clear();
        if (c.worker_left) left_behind.insert("main");
        broker.session->end_for_logout();
        const auto bob = broker.sign_in("bob", "bob-" + std::to_string(round));
        EXPECT_EQ(key_of(request("bob", bob, AdapterSnapshotRequest{})), c.expected);
        // A busy answer must not have made Bob's data current; the user changes only together with
        // an "ok".
        EXPECT_EQ(runtime->applied_user_is("bob"), c.expected == "ok");
        // Puts the phase back so that the next row does not inherit it; `left_behind` is cleared
        // further up, just before it is filled.
        runtime->put_value("main", AdapterRuntimePhase::unloaded);
        broker.session->end_for_logout();
        ++round;
    }
}

TEST_F(AdapterManagementRunner, ARequestGivenUpBeforeItRunsCreatesNoFile) {
    const auto key = broker.sign_in("alice");
    std::atomic<bool> holding{false};
    std::promise<void> release;
    auto released = release.get_future().share();
    // Blocks only the job sent with the key "held"; the others pass straight through. The flag is
    // set before the wait, so seeing it true means the owner is inside that job.
    on_session_check = [&](std::string_view seen) {
        if (seen != "held") return;
        holding = true;
        released.wait();
    };
    // Named commands: g++ 12 destroys a temporary inside a co_await expression twice.
    AdapterManagementCommand stale_job{"alice", "held", AdapterSnapshotRequest{}};
    // This command carries the valid key and would create Alice's file if it ran, so the missing
    // file proves that it was skipped.
    AdapterManagementCommand ours{"alice", key, AdapterSnapshotRequest{}};
    AdapterManagementCommand later{"alice", "stale", AdapterSnapshotRequest{}};
    const auto answer = test.block_on([&]() -> boost::asio::awaitable<std::string> {
        auto queue = management->queue();
        // A job of a stale session holds the queue's owner, so the next request waits behind it.
        auto held = co_await queue.submit_request(std::move(stale_job), 120s);
        // The limit turns a job that never starts into a failed check on `holding` below instead
        // of a test that hangs.
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        while (!holding && std::chrono::steady_clock::now() < deadline) {
            co_await ozmira_shared::async::sleep_for(1ms);
        }
        auto given_up = co_await queue.submit_request(std::move(ours), 120s);
        // Must come before the release: once the held job ends, the owner could take this request
        // and create the file before it was given up.
        if (given_up) given_up->close();
        release.set_value();
        if (held) (void)co_await held->recv();
        // Answered only once the owner is past the given-up request.
        auto after = co_await queue.request_reply(std::move(later), 120s);
        // The last command's key is not current either, so it cannot create the file itself. Its
        // refusal shows that the owner reached it, while "no answer" would mean the queue had
        // failed.
        co_return after ? key_of(*after) : std::string("no answer");
    }());
    EXPECT_TRUE(holding);
    EXPECT_EQ(answer, "AM0001.unauthenticated");
    EXPECT_FALSE(fs::exists(user_file("alice")));
}

TEST_F(AdapterManagementRunner, AJobThatThrowsIsAnOutcomeUnknownAndWritesNothing) {
    const auto key = broker.sign_in("alice");
    // Thrown in the session check, the job's first step, so the file has not been touched yet.
    on_session_check = [](std::string_view) { throw std::runtime_error("job failed"); };
    EXPECT_EQ(key_of(request("alice", key, AdapterSnapshotRequest{})), "AM0001.outcomeUnknown");
    EXPECT_FALSE(fs::exists(user_file("alice")));
    // The queue serves the next request.
    on_session_check = nullptr;
    EXPECT_EQ(key_of(request("alice", key, AdapterSnapshotRequest{})), "ok");
}

TEST(AdapterManagementRevision, CountsUpAndStaysAtTheLargestValue) {
    auto [queue, receiver] =
        infra::runtime::bounded_request_queue<AdapterManagementCommand, AdapterManagementReply>(
            "adapter_management", 1);
    state::config_state::AdapterManagementState fresh(queue);
    // The count starts at 0 and is raised before it is returned, so the first revision handed out
    // is 1.
    EXPECT_EQ(fresh.bump_management_revision(), 1u);
    EXPECT_EQ(fresh.bump_management_revision(), 2u);
    constexpr auto kLast = std::numeric_limits<std::uint64_t>::max();
    // The second argument is the starting count. From one below the largest value the first bump
    // reaches it and the second stays there; wrapping to 0 would make a new revision look older
    // than all earlier ones.
    state::config_state::AdapterManagementState late(queue, kLast - 1);
    EXPECT_EQ(late.bump_management_revision(), kLast);
    EXPECT_EQ(late.bump_management_revision(), kLast);
}

}  // namespace
}  // namespace ozmira_halvo
