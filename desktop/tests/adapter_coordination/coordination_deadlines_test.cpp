// The long waits of adapter coordination in virtual time: an edit whose application outlasts its
// caller's owned wait, with the program's coordinator handing it to the real runner; and the
// sign-in's start-up, whose connects wait 30 s for a login place and 120 s (CTP: 280 s) for their
// answer, and whose instances not yet begun are skipped once the user signs out.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "../adapter_requests/adapter_request_rig.hpp"
#include "services/config_services/adapter_lifecycle_service.hpp"
#include "services/config_services/adapter_management_client.hpp"
#include "services/config_services/adapter_startup_service.hpp"

namespace ozmira_halvo {
namespace {

using namespace std::chrono_literals;
namespace dto = dtos::broker_connection_dtos;
using domain::broker_connection_dm::BrokerConnectionRecord;
using domain::broker_connection_dm::TessaroKind;
using services::config_services::submit_adapter_management_request;
using state::config_state::AdapterSnapshotRequest;
using test_support::AdapterRequestRig;
using test_support::outcome_key;
using test_support::ScriptedAnswer;

std::string rig_time_suffix(const AdapterRequestRig& rig) {
    return " @" + std::to_string(rig.vt.now().count());
}

// Runs `request` through the management client in a task of its own; journals
// "<label> <outcome> @<ms>" when it returns.
void spawn_management_request(AdapterRequestRig& rig, const boost::asio::any_io_executor& executor,
                              state::config_state::AdapterManagementRequest request,
                              std::string label,
                              std::optional<dto::AdapterManagementSnapshot>* answer = nullptr) {
    ozmira_shared::async::spawn(
        executor, ozmira_shared::async::co_invoke(
                      [&rig, request = std::move(request), label = std::move(label),
                       answer]() mutable -> boost::asio::awaitable<void> {
                          auto submitting =
                              submit_adapter_management_request(rig.app, std::move(request));
                          auto got = co_await std::move(submitting);
                          if (got && answer) *answer = *got;
                          rig.journal->add(label + " " + outcome_key(got) + rig_time_suffix(rig));
                      }))
        .detach();
}

std::size_t management_announcements(const AdapterRequestRig& rig) {
    return rig.journal->count("event adapter-management-changed");
}

// The runner holds the save of a new instance for 200 s; the caller's owned wait ends at 120 s
// with an unknown outcome, the windows are told then and again once the save has ended, and the
// save is kept.
TEST(CoordinationDeadlines, ASaveOutlastingItsCallersWaitIsKeptAndReachesEveryWindow) {
    auto held = std::make_shared<test_support::ManualExecutor>();
    AdapterRequestRig rig(true, 64, true, held);
    rig.use_program_coordinator();
    rig.sign_in();
    std::optional<dto::AdapterManagementSnapshot> first;
    std::optional<dto::AdapterManagementSnapshot> after;
    std::size_t before_late_end = 0;
    std::chrono::milliseconds announced_at{0};
    ASSERT_TRUE(rig.run([&](auto executor) -> boost::asio::awaitable<void> {
        spawn_management_request(rig, executor, state::config_state::AdapterSnapshotRequest{},
                                 "first", &first);
        CO_EXPECT(co_await held->wait_for_jobs(1));
        held->run_next();
        CO_EXPECT(co_await rig.journal->wait_for("first ok @0"));
        if (!first || first->instances.empty()) co_return;

        auto created = first->instances.back();
        created.connection_id = "extra";
        created.display_name = "Extra";
        if (created.endpoint) created.endpoint->port = 41299;
        spawn_management_request(rig, executor,
                                 dto::AdapterManagementMutation(dto::CreateAdapterInstance{
                                     first->revision, created, dto::AdapterLoginInput{"u", "pw"}}),
                                 "save");
        // The save's own snapshot, then the change the coordinator handed over.
        CO_EXPECT(co_await held->wait_for_jobs(1));
        held->run_next();
        CO_EXPECT(co_await held->wait_for_jobs(1));
        CO_EXPECT(co_await rig.journal->wait_for("save AM0001.outcomeUnknown @120000"));
        EXPECT_EQ(management_announcements(rig), 1u) << "the caller's attempt";

        co_await ozmira_shared::async::sleep_for(80s);
        before_late_end = rig.journal->events().size();
        held->run_next();
        CO_EXPECT(co_await rig.journal->wait_for_count(before_late_end + 1));
        announced_at = rig.vt.now();

        spawn_management_request(rig, executor, state::config_state::AdapterSnapshotRequest{},
                                 "after", &after);
        CO_EXPECT(co_await held->wait_for_jobs(1));
        held->run_next();
        CO_EXPECT(co_await rig.journal->wait_for("after ok @200000"));
    }));
    EXPECT_EQ(rig.journal->events().at(before_late_end), "event adapter-management-changed");
    EXPECT_EQ(announced_at, 200s);
    EXPECT_EQ(management_announcements(rig), 2u);
    ASSERT_TRUE(first && after);
    EXPECT_GT(after->revision, first->revision) << "the save was applied";
    EXPECT_EQ(after->instances.size(), first->instances.size() + 1);
}

// A load whose apply side answers after `takes`: its caller waits at most the owned 120 s, and the
// work goes on to its end either way.
TEST(CoordinationDeadlines, ALoadIsWaitedForAtMostTheOwnedDeadline) {
    struct Case {
        std::chrono::seconds takes;
        std::string expected;
    };
    const Case cases[] = {{100s, "load ok @100000"}, {200s, "load AM0001.outcomeUnknown @120000"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        AdapterRequestRig rig;
        const auto key = rig.sign_in();
        rig.coordinator->script = [&](const dto::AdapterConnectionRequest&) {
            return ScriptedAnswer{c.takes, dto::AdapterManagementSnapshot{}};
        };
        ASSERT_TRUE(rig.run([&](auto) -> boost::asio::awaitable<void> {
            auto first =
                co_await submit_adapter_management_request(rig.app, AdapterSnapshotRequest{});
            CO_EXPECT(first.has_value());
            if (!first) co_return;
            const auto started = rig.vt.now();
            auto loading = services::config_services::request_adapter_lifecycle(
                rig.app, {first->revision, "cqg", "feed", true}, key);
            auto loaded = co_await std::move(loading);
            EXPECT_EQ(started, 0ms);
            rig.journal->add("load " + outcome_key(loaded) + rig_time_suffix(rig));
            CO_EXPECT(co_await rig.journal->wait_for("coordinator done"));
        }));
        EXPECT_TRUE(rig.journal->contains(c.expected));
        EXPECT_EQ(rig.vt.now(), std::chrono::milliseconds(c.takes));
    }
}

// The rig's files changed to hold the instances `instances` (id, type), each marked to load at
// sign-in and stored among alice's connections; a CTP bundle counts as verified.
void mark_for_startup(AdapterRequestRig& rig,
                      const std::vector<std::pair<std::string, std::string>>& instances) {
    std::string yaml = "runtime_id: halvo\nadapter_instances:\n";
    std::string stored = R"({"timestamps":{"create_time":"2025-01-01T00:00:00Z"},"connections":[)";
    for (std::size_t i = 0; i < instances.size(); ++i) {
        const auto& [id, type] = instances[i];
        yaml += "  - {connection_id: " + id + ", adapter_type: " + type + ", display_name: " + id +
                (type == "vkm" ? std::string()
                               : ", endpoint: {host: front.example.com, port: " +
                                     std::to_string(41300 + i) + "}") +
                ", configuration: {environment: demo}, load_on_login: true}\n";
        stored += std::string(i ? "," : "") + R"({"connection_id":")" + id +
                  R"(","adapter_kind":")" + type + R"(","display_name":")" + id +
                  R"(","broker_username":"u","environment":"demo"})";
    }
    stored += "]}";
    test_support::put_file(rig.root.path() / "resources" / "config" / "runtime.yaml", yaml);
    test_support::put_file(rig.root.path() / "config" / "alice" / "broker_connections.json",
                           stored);
    (void)rig.app.state<state::config_state::PackagedResourcesState>()
        ->record_ctp_resources_verified(true);
}

// Every progress record the Login window receives, journalled "progress @<ms>".
services::config_services::AdapterStartupProgressSink progress_journal(AdapterRequestRig& rig) {
    return [&rig](const dtos::auth_dtos::ApplicationStartupProgress&) {
        rig.journal->add("progress" + rig_time_suffix(rig));
    };
}

void spawn_startup(AdapterRequestRig& rig, const boost::asio::any_io_executor& executor,
                   std::string key) {
    ozmira_shared::async::spawn(
        executor, ozmira_shared::async::co_invoke([&rig, key]() -> boost::asio::awaitable<void> {
            auto starting = services::config_services::start_login_adapters(rig.app, key,
                                                                            progress_journal(rig));
            auto started = co_await std::move(starting);
            rig.journal->add("started " + outcome_key(started) + rig_time_suffix(rig));
        }))
        .detach();
}

std::vector<std::string> journal_lines_starting(const AdapterRequestRig& rig,
                                                std::string_view prefix) {
    std::vector<std::string> found;
    for (const auto& e : rig.journal->events())
        if (e.starts_with(prefix)) found.push_back(e);
    return found;
}

// One instance started at sign-in whose load is answered at once and whose connect takes
// `connect_takes`: its last progress record comes when its connect was answered or given up.
TEST(CoordinationDeadlines, AStartUpConnectWaitsForItsPlaceAndItsAnswerAsLongAsItsKindAllows) {
    struct Case {
        const char* name;
        std::string type;
        TessaroKind stored_kind;
        bool places_taken;  // three other broker logins hold every running place
        std::chrono::seconds connect_takes;
        std::string ends_at;  // the start-up's end and the instance's last progress record
        bool connect_sent;
    };
    const Case cases[] = {
        {"a CTP connect of 200 s is waited for", "ctp", TessaroKind::ctp, false, 200s, "@200000",
         true},
        {"a VKM connect of 200 s is given up at 120 s and goes on", "vkm", TessaroKind::vkm, false,
         200s, "@120000", true},
        {"no running place within 30 s is busy", "cqg", TessaroKind::cqg, true, 1s, "@30000",
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AdapterRequestRig rig(true, 64, true);
        const auto key = rig.sign_in();
        mark_for_startup(rig, {{"x", c.type}});
        BrokerConnectionRecord stored;
        stored.connection_id = "x";
        stored.adapter_kind = c.stored_kind;
        stored.broker_username = "u";
        rig.records->upsert(stored);
        rig.coordinator->script = [&](const dto::AdapterConnectionRequest& request) {
            if (request.kind() == dto::AdapterConnectionRequest::Kind::Lifecycle)
                return ScriptedAnswer{0ms, dto::AdapterManagementSnapshot{}};
            return ScriptedAnswer{c.connect_takes, stored};
        };
        std::vector<ozmira_shared::async::SemaphorePermit> others;
        if (c.places_taken) {
            for (int i = 0; i < 3; ++i)
                others.push_back(rig.login_places->running_places().try_acquire().value());
        }
        ASSERT_TRUE(rig.run([&](auto executor) -> boost::asio::awaitable<void> {
            spawn_startup(rig, executor, key);
            CO_EXPECT(co_await rig.journal->wait_for("started ok " + c.ends_at));
            // The connect's work is never cut short: the load's answer, then the connect's.
            const std::size_t answers = c.connect_sent ? 2 : 1;
            for (int i = 0; i < 300 && rig.journal->count("coordinator done") < answers; ++i)
                co_await ozmira_shared::async::sleep_for(1s);
            CO_EXPECT(rig.journal->count("coordinator done") == answers);
        }));
        const auto progress = journal_lines_starting(rig, "progress");
        ASSERT_EQ(progress.size(), 4u);
        EXPECT_EQ(progress.back(), "progress " + c.ends_at);
        EXPECT_EQ(journal_lines_starting(rig, "coordinator connect").size(),
                  c.connect_sent ? 1u : 0u);
        // The places go back: the connect's when its work ended, a waiting one at once.
        others.clear();
        EXPECT_EQ(rig.login_places->running_places().available_permits(), 3u);
        EXPECT_EQ(rig.login_places->waiting_places().available_permits(), 16u);
    }
}

// Four instances, three begun at once, their loads answered after 10 s; the user signs out at
// 5 s. The three end without another record, the fourth never begins, and the start-up refuses.
TEST(CoordinationDeadlines, ASignOutDuringTheStartUpSkipsWhatHasNotBegun) {
    AdapterRequestRig rig(true, 64, true);
    const auto key = rig.sign_in();
    mark_for_startup(rig, {{"a1", "cqg"}, {"a2", "cqg"}, {"a3", "cqg"}, {"a4", "cqg"}});
    rig.coordinator->script = [](const dto::AdapterConnectionRequest&) {
        return ScriptedAnswer{10s, dto::AdapterManagementSnapshot{}};
    };
    ASSERT_TRUE(rig.run([&](auto executor) -> boost::asio::awaitable<void> {
        spawn_startup(rig, executor, key);
        co_await ozmira_shared::async::sleep_for(5s);
        rig.session->end("app-token");
        CO_EXPECT(co_await rig.journal->wait_for("started AM0001.unauthenticated @10000"));
    }));
    const auto progress = journal_lines_starting(rig, "progress");
    EXPECT_EQ(progress.size(), 4u) << "the first record and three loads begun";
    for (const auto& p : progress) EXPECT_EQ(p, "progress @0");
    const auto loads = journal_lines_starting(rig, "coordinator lifecycle");
    ASSERT_EQ(loads.size(), 3u);
    for (const auto& load : loads) EXPECT_EQ(load.find("a4"), std::string::npos) << load;
    EXPECT_TRUE(journal_lines_starting(rig, "coordinator connect").empty());
}

}  // namespace
}  // namespace ozmira_halvo
