// Loading and unloading one instance end to end: the request side's checks before anything is
// queued, the coordinator's apply side over the fake worker (started, probed, stopped), and the
// readiness wait that a silent worker or a sign-out ends.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "coordination_app.hpp"
#include "services/config_services/adapter_route_fence.hpp"

namespace ozmira_halvo {
namespace {

using namespace std::chrono_literals;
namespace dto = dtos::broker_connection_dtos;
using domain::broker_connection_dm::TessaroKind;
using services::config_services::AdapterLoadTimings;
using test_support::coordination_outcome;
using test_support::CoordinationApp;

dto::AdapterLifecycleRequest lifecycle(std::uint32_t revision, std::string type, std::string id,
                                       bool load) {
    return {revision, std::move(type), std::move(id), load};
}

TEST(AdapterLifecycle, LoadsAndUnloadsThroughTheConnectionsPlace) {
    const auto cqg = test_support::unique_id("lc");
    const auto ctp = test_support::unique_id("lt");
    CoordinationApp f({{cqg, "cqg"}, {ctp, "ctp"}});
    REQUIRE_NATS(f);
    auto first = f.snapshot();
    ASSERT_TRUE(first) << coordination_outcome(first);
    const auto revision = first->revision;
    auto request = [&](dto::AdapterLifecycleRequest r) {
        return f.test.block_on(services::config_services::request_adapter_lifecycle(
            f.test.app, std::move(r), f.session_key));
    };

    struct Step {
        const char* name;
        dto::AdapterLifecycleRequest request;
        std::string expected;
        dto::AdapterRuntimePhase phase;
        bool worker;
    };
    const Step steps[] = {
        {"a load against an older revision is refused before it is queued",
         lifecycle(revision + 1, "cqg", cqg, true), "AM0001.staleEdit",
         dto::AdapterRuntimePhase::unloaded, false},
        {"a type that is not the saved one is stale", lifecycle(revision, "vkm", cqg, true),
         "AM0001.staleEdit", dto::AdapterRuntimePhase::unloaded, false},
        {"a load starts the worker and waits for its readiness",
         lifecycle(revision, "cqg", cqg, true), "ok", dto::AdapterRuntimePhase::loaded, true},
        {"an unload stops it", lifecycle(revision, "cqg", cqg, false), "ok",
         dto::AdapterRuntimePhase::unloaded, false},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        auto got = request(step.request);
        EXPECT_EQ(coordination_outcome(got), step.expected);
        EXPECT_EQ(f.phase(cqg), step.phase);
        EXPECT_EQ(f.worker_of(TessaroKind::cqg, cqg), step.worker);
        if (got) {
            EXPECT_EQ(got->snapshot.runtime_statuses.count(cqg)
                          ? got->snapshot.runtime_statuses.at(cqg)
                          : dto::AdapterRuntimePhase::unloaded,
                      step.phase);
        }
    }

    // A reload of a loaded instance repeats only the readiness wait: the same worker stays.
    ASSERT_TRUE(request(lifecycle(revision, "cqg", cqg, true)));
    const auto worker = f.supervisor->find_worker(TessaroKind::cqg, cqg);
    ASSERT_TRUE(worker);
    auto again = request(lifecycle(revision, "cqg", cqg, true));
    ASSERT_TRUE(again) << coordination_outcome(again);
    EXPECT_EQ(f.supervisor->find_worker(TessaroKind::cqg, cqg), worker);
    EXPECT_EQ(f.phase(cqg), dto::AdapterRuntimePhase::loaded);

    // CTP loads only once its packaged bundle was verified; an unload is always accepted.
    EXPECT_EQ(coordination_outcome(request(lifecycle(revision, "ctp", ctp, true))),
              "AM0001.runtimeUnavailable");
    EXPECT_FALSE(f.worker_of(TessaroKind::ctp, ctp));
    EXPECT_EQ(coordination_outcome(request(lifecycle(revision, "ctp", ctp, false))), "ok");
}

// The real worker program, loaded and unloaded through the connections' place: a CTP worker
// answers its readiness only once it has loaded the CTP bridge (the stand-in of the build tree,
// found beside the program), a VKM one at once; the unload ends the process.
TEST(AdapterLifecycle, TheRealWorkerIsLoadedAndUnloaded) {
    for (const std::string type : {"ctp", "vkm"}) {
        SCOPED_TRACE(type);
        const auto id = test_support::unique_id("real");
        CoordinationApp f({{id, type}});
        REQUIRE_NATS(f);
        const auto program = f.workers.workers() / "tessaro";
        std::filesystem::remove(program);
        std::filesystem::create_symlink(OZMIRA_TESSARO_PROGRAM, program);
        (void)f.resources->record_ctp_resources_verified(true);
        auto first = f.snapshot();
        ASSERT_TRUE(first) << coordination_outcome(first);
        const auto kind = *domain::broker_connection_dm::tessaro_kind_from_name(type);
        auto request = [&](bool load) {
            return f.test.block_on(services::config_services::request_adapter_lifecycle(
                f.test.app, lifecycle(first->revision, type, id, load), f.session_key));
        };

        auto loaded = request(true);
        ASSERT_TRUE(loaded) << coordination_outcome(loaded);
        EXPECT_EQ(f.phase(id), dto::AdapterRuntimePhase::loaded);
        const auto pid = f.supervisor->worker_process_id(type + "-" + id);
        ASSERT_TRUE(pid);
        EXPECT_EQ(::kill(static_cast<pid_t>(*pid), 0), 0);

        auto unloaded = request(false);
        ASSERT_TRUE(unloaded) << coordination_outcome(unloaded);
        EXPECT_EQ(f.phase(id), dto::AdapterRuntimePhase::unloaded);
        EXPECT_FALSE(f.worker_of(kind, id));
        // Stopped and reaped: the process id names nothing any more.
        EXPECT_NE(::kill(static_cast<pid_t>(*pid), 0), 0);
    }
}

// The apply side run as the coordinator runs it, with a worker that never answers its probe:
// the readiness wait ends at its bound, or as soon as the session ends; either way the worker is
// stopped again, and only a current request commits its phase.
TEST(AdapterLifecycle, ASilentWorkerOrASignOutEndsTheReadinessWait) {
    struct Case {
        const char* name;
        bool sign_out;
        std::string expected;
        dto::AdapterRuntimePhase phase;
    };
    const Case cases[] = {
        {"never ready", false, "AM0001.runtimeUnavailable", dto::AdapterRuntimePhase::failed},
        {"signed out while waiting", true, "AM0001.staleEdit", dto::AdapterRuntimePhase::unloaded},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto id = test_support::unique_id("silent");
        CoordinationApp f({{id, "cqg"}});
        REQUIRE_NATS(f);
        auto first = f.snapshot();
        ASSERT_TRUE(first) << coordination_outcome(first);
        test_support::FakeWorkerScript silent;
        silent.rules.push_back(test_support::FakeWorkerRule{"sys.ready.req", {{}}});
        f.workers.script("cqg", id, silent);
        auto token = services::config_services::advance_route_for_lifecycle(f.test.app, id,
                                                                            f.session_key, true);
        ASSERT_TRUE(token);
        // The sign-out case waits far longer than it takes the watch to notice.
        const AdapterLoadTimings timings{c.sign_out ? 60'000ms : 1'500ms, 50ms,
                                         infra::adapters::ReadinessTiming{100, 200ms, 10ms}};
        auto applying = f.test.runtime.spawn(
            ozmira_shared::async::co_invoke([&]() -> boost::asio::awaitable<std::string> {
                services::broker_connection_services::AdapterListenerMap listeners;
                auto got = co_await services::config_services::apply_adapter_lifecycle(
                    f.test.app, lifecycle(first->revision, "cqg", id, true), f.session_key,
                    listeners, *token, timings);
                co_return coordination_outcome(got);
            }));
        if (c.sign_out) {
            ASSERT_TRUE(f.wait_until_asked_of("cqg", id, "sys.ready.req"));
            f.broker.session->end("token-1");
        }
        auto got = f.test.block_on(applying.join());
        ASSERT_TRUE(got);
        EXPECT_EQ(*got, c.expected);
        EXPECT_FALSE(f.worker_of(TessaroKind::cqg, id));
        EXPECT_EQ(f.phase(id), c.phase);
        EXPECT_FALSE(f.events_named("adapter-management-changed").empty());
    }
}

}  // namespace
}  // namespace ozmira_halvo

namespace ozmira_halvo {
namespace {

// A load waiting for a silent worker holds its connection's place: a disconnect of another
// connection runs beside it, and an unload of the same connection makes the load stale at once
// (its new adapter revision is taken before it queues) and runs only after the load has ended.
TEST(AdapterLifecycle, OneConnectionsRequestsNeverOverlapAndTheNewestWins) {
    using testing::AllOf;
    using testing::Each;
    using testing::ElementsAre;
    using testing::IsEmpty;
    using testing::Not;
    const auto a = test_support::unique_id("held");
    const auto b = test_support::unique_id("beside");
    CoordinationApp f({{a, "cqg"}, {b, "cqg"}});
    REQUIRE_NATS(f);
    auto first = f.snapshot();
    ASSERT_TRUE(first) << coordination_outcome(first);
    test_support::FakeWorkerScript silent;
    silent.rules.push_back(test_support::FakeWorkerRule{"sys.ready.req", {{}}});
    f.workers.script("cqg", a, silent);

    // Each request announces the phase it sets and, failed or not, its end: what held for `a` at
    // each announcement (its phase, whether its worker ran) tells where one request ended and the
    // next began.
    using State = std::pair<std::string, bool>;
    struct Announced {
        std::mutex mutex;
        std::vector<State> states;
    };
    auto announced = std::make_shared<Announced>();
    f.events->watch(
        [announced, config = f.config, supervisor = f.supervisor, a](std::string_view event) {
            if (event != dto::adapter_management_changed_event) return;
            State state{ozmira_shared::codec::wire_name_of(config->value_for_key(a)),
                        supervisor->find_worker(TessaroKind::cqg, a).has_value()};
            std::lock_guard lock(announced->mutex);
            announced->states.push_back(std::move(state));
        });

    auto lifecycle_task = [&](bool load) {
        return f.test.runtime.spawn(
            ozmira_shared::async::co_invoke([&, load]() -> boost::asio::awaitable<std::string> {
                auto requesting = services::config_services::request_adapter_lifecycle(
                    f.test.app, lifecycle(first->revision, "cqg", a, load), f.session_key);
                co_return coordination_outcome(co_await std::move(requesting));
            }));
    };
    auto loading = lifecycle_task(true);
    ASSERT_TRUE(f.wait_until_asked_of("cqg", a, "sys.ready.req"));

    auto beside = f.submit(dto::AdapterConnectionRequest(dto::DisconnectRequest{b, f.session_key}));
    EXPECT_EQ(coordination_outcome(beside), "ok");
    EXPECT_FALSE(loading.is_finished());

    auto unloading = lifecycle_task(false);
    EXPECT_EQ(f.test.block_on(loading.join()).value_or("lost"), "AM0001.staleEdit");
    EXPECT_EQ(f.test.block_on(unloading.join()).value_or("lost"), "ok");
    // The two answers may reach their callers in either order; what holds is what the worker saw:
    // the load had stopped asking for readiness before the unload asked it to disconnect. The load
    // asks again while it waits, so how often it asked depends on how soon the unload came.
    const std::string scope = "broker.cqg." + a + ".";
    std::vector<std::string> asked;
    for (const auto& request : f.workers.requests("cqg", a))
        asked.push_back(request.subject.starts_with(scope) ? request.subject.substr(scope.size())
                                                           : request.subject);
    const auto disconnect = std::ranges::find(asked, "auth.disconnect.req");
    EXPECT_THAT(std::vector<std::string>(asked.begin(), disconnect),
                AllOf(Not(IsEmpty()), Each(std::string("sys.ready.req"))));
    EXPECT_THAT(std::vector<std::string>(disconnect, asked.end()),
                ElementsAre("auth.disconnect.req"));
    EXPECT_FALSE(f.worker_of(TessaroKind::cqg, a));
    EXPECT_EQ(f.phase(a), dto::AdapterRuntimePhase::unloaded);

    // The load announced "loading" (the disconnect beside it may have announced while it waited),
    // then its end once its own retirement had stopped the worker; only then did the unload
    // announce "unloading", and it found no worker left to stop.
    std::vector<State> states;
    {
        std::lock_guard lock(announced->mutex);
        states = announced->states;
    }
    // Each phase as it was first announced.
    std::vector<State> phases;
    for (auto& state : states)
        if (phases.empty() || phases.back().first != state.first)
            phases.push_back(std::move(state));
    EXPECT_THAT(phases, ElementsAre(State{"loading", false}, State{"unloaded", false},
                                    State{"unloading", false}, State{"unloaded", false}));
}

}  // namespace
}  // namespace ozmira_halvo
