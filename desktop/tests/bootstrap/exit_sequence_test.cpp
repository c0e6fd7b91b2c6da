// The exit sequence's late and failed steps, each reported while the sequence goes on in its order
// and the program still exits with 0; and a termination signal during a logout hand-over, which
// the hand-over's finish turns into the program's ordered exit.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <future>
#include <mutex>
#include <thread>

#include "adapters/worker_supervisor.hpp"
#include "inbound_events/app_events.hpp"
#include "infra/nats_server/nats_server.hpp"
#include "ozmira_shared/async/runtime.hpp"
#include "ozmira_shared/utils/logging.hpp"
#include "platform/shell/shell.hpp"
#include "program_runner.hpp"
#include "services/application_services/app_lifecycle_coordinator.hpp"
#include "services/marketdata_services/greeks_work_queue.hpp"
#include "services/marketdata_services/marketdata_service_coordinator.hpp"
#include "services/monitor_services/monitor_service.hpp"
#include "services/orders_services/order_audit_persistence.hpp"
#include "services/window_services/window_manager.hpp"
#include "services/window_services/window_shutdown.hpp"
#include "state/auth_state/session_state.hpp"
#include "support.hpp"

// Long expected log lines are split over two literals on purpose.
// NOLINTBEGIN(bugprone-suspicious-missing-comma)
namespace fs = std::filesystem;
namespace sh = ozmira_halvo::platform::shell;
namespace nats_server = ozmira_halvo::infra::nats_server;
namespace adapters = ozmira_halvo::infra::adapters;
namespace md = ozmira_halvo::services::marketdata_services;
using namespace std::chrono_literals;
using namespace ozmira_bootstrap_test;
using ozmira_desktop_test::count_of;
using ozmira_halvo::bootstrap::BootstrapOptions;
using ozmira_halvo::services::application_services::AppLifecycleCoordinator;

namespace {

// An audit trail whose writer is stuck: its day file is a pipe nobody reads, so the writer blocks
// opening it until the test reads the pipe.
struct StuckAuditWriter {
    StuckAuditWriter() {
        fs::remove_all(folder);
        fs::create_directories(folder);
        (void)persistence->hydrate(folder);
        (void)::mkfifo((folder / "1970-01-01.jsonl").c_str(), 0600);
        input.audit_id = "stuck";
        input.action = "add";
        input.status = "pending";
        input.source = "backend";
        (void)persistence->enqueue(input);
    }
    // Lets the writer finish so that it can be joined.
    void release() const {
        const int fd = ::open((folder / "1970-01-01.jsonl").c_str(), O_RDONLY | O_NONBLOCK);
        char sink[4096];
        if (fd >= 0) {
            for (int spins = 0; spins < 1'000'000 && ::read(fd, sink, sizeof sink) <= 0; ++spins)
                std::this_thread::yield();
            ::close(fd);
        }
        fs::remove_all(folder);
    }

    fs::path folder = fs::temp_directory_path() / ("stuck-audit-" + std::to_string(::getpid()));
    ozmira_halvo::dtos::orders_dtos::OrderAuditEventInput input;
    std::shared_ptr<ozmira_halvo::services::orders_services::OrderAuditPersistence> persistence =
        std::make_shared<ozmira_halvo::services::orders_services::OrderAuditPersistence>(
            std::make_shared<ozmira_halvo::state::orders_state::OrderAuditState>(),
            [] { return 1ULL; });
};

// The exit sequence over the state it reads, built by hand in a child process (the logging is
// installed once per process): a monitoring service whose history writer never reports drained,
// the audit writer above, a worker supervisor with a start still in flight, and no local server.
ozmira_test::ChildOutput run_stuck_exit(const ozmira_halvo::inbound_events::ExitDeadlines& limits) {
    return ozmira_test::run_in_child([&]() -> int {
        std::optional<ozmira_shared::utils::logging::LoggingGuard> logging;
        logging.emplace(ozmira_shared::utils::logging::init_logging("info"));
        ozmira_shared::async::Runtime runtime({.worker_threads = 1, .blocking_threads = 1});
        auto core = std::make_shared<sh::AppCore>();
        core->runtime = &runtime;
        const sh::AppHandle app(core);
        app.manage(std::make_shared<AppLifecycleCoordinator>());
        app.manage(std::make_shared<ozmira_halvo::services::monitor_services::MonitorService>());
        app.manage(std::make_shared<md::MarketDataServiceCoordinator>(
            md::start_marketdata_coordinator(app, md::MarketDataServiceDomain::Price)));
        app.manage(std::make_shared<md::MarketDataDomServiceCoordinator>(
            md::start_marketdata_coordinator(app, md::MarketDataServiceDomain::Dom)));
        app.manage(std::make_shared<md::GreeksWorkQueueState>(md::GreeksWorkQueueConfig{}));
        StuckAuditWriter audit;
        app.manage(audit.persistence);

        // A VKM start held in its stale-copy clean-up: a claim the worker drain cannot wait out.
        std::promise<void> held;
        std::promise<void> release;
        auto released = release.get_future().share();
        auto operations = adapters::WorkerProcessOperations::system();
        operations.clean_stale = [&](std::string_view, std::string_view,
                                     std::string_view) -> ozmira_shared::Result<void, std::string> {
            held.set_value();
            released.wait();
            return ozmira_shared::Err(std::string("the test's start ends here"));
        };
        auto supervisor = std::make_shared<adapters::BrokerWorkerSupervisor>(
            adapters::BrokerWorkerSupervisorOptions{{}, std::move(operations)});
        app.manage(supervisor);
        std::thread start(
            [&] { (void)supervisor->spawn_worker(adapters::TessaroKind::vkm, "v-held", {}); });
        held.get_future().wait();

        sh::RunEvent event;
        event.kind = sh::RunEvent::Kind::ExitRequested;
        event.exit = std::make_shared<sh::ExitRequest>();
        ozmira_halvo::inbound_events::on_run_event(app, event, limits);

        release.set_value();
        start.join();
        audit.release();
        runtime.shutdown();
        core->states.clear();
        // Every line logged so far is written before the verdict.
        logging.reset();
        std::printf("%s\n", event.exit->prevented() ? "EXIT PREVENTED" : "EXIT GOES AHEAD");
        std::fflush(stdout);
        return 0;
    });
}

}  // namespace

TEST(ExitSequence, LateStepsAreReportedInOrderAndTheExitStillGoesAhead) {
    ozmira_halvo::inbound_events::ExitDeadlines limits;
    limits.worker_drain = 0s;
    limits.monitor_history = 50ms;
    limits.journal_drain = 50ms;
    limits.audit_drain = 50ms;
    const auto output = run_stuck_exit(limits);
    ASSERT_EQ(output.exit_code, 0) << output.out << output.err;
    expect_in_order(
        output.out,
        {"[AppExit] Exit requested. Stopping all broker workers...", "ERROR",
         "[AppExit] Broker-worker shutdown did not complete before process exit.",
         "coordinator_error", "timed out draining broker-worker ownership",
         "starting_workers=vkm-v-held", "WARN",
         "[AppExit] Monitor history drain exceeded its deadline; unpublished alerts may be lost",
         "[AppExit] Draining order audit persistence...", "WARN",
         "[AppExit] Order audit persistence exceeded its drain deadline; unflushed audit "
         "events may be lost during terminal exit.",
         "stopped", "false", "late", "1", "[AppExit] Stopping embedded NATS server...",
         "[AppExit] Stopping Greeks work queue...", "[AppExit] Greeks work queue stopped.",
         "EXIT GOES AHEAD"});
    EXPECT_EQ(output.out.find("[AppExit] All broker workers stopped."), std::string::npos);
    EXPECT_EQ(output.out.find("[AppExit] Order audit persistence stopped."), std::string::npos);
    // No server is registered: its step ends after its first message.
    EXPECT_EQ(count_of(output.out, "NATS server"), 1u) << output.out;
}

// The local server's stop, as the exit meets it: one that has to be cut off (no exit poll may
// show it gone) and one whose stop is refused (its release is already under way elsewhere).
// Either is an ERROR, and the Greeks queue still stops and the program exits with 0.
TEST(ExitSequence, AServerThatDoesNotStopCleanlyOrCannotBeStoppedIsReported) {
    struct Case {
        const char* name;
        std::function<void(BootstrapOptions&)> configure;
        std::function<void(const sh::AppHandle&)> when_ready;
        std::vector<std::string> expected;
    };
    const std::vector<Case> cases = {
        {"no exit poll",
         [](BootstrapOptions& options) { options.settings.nats.stop_polls = 0; },
         nullptr,
         {"[AppExit] Stopping embedded NATS server...", "ERROR",
          "[AppExit] Embedded NATS server did not stop cleanly.", "outcome",
          "TimedOut { initial_inspection_error: None }"}},
        {"release refused",
         nullptr,
         [](const sh::AppHandle& app) {
             auto server = app.state<nats_server::EmbeddedNatsServer>();
             auto lease = server->registry().lookup("embedded-nats");
             check(lease && server->registry().begin_release(lease->lease),
                   "the server's release is taken");
         },
         {"[AppExit] Stopping embedded NATS server...", "ERROR",
          "[AppExit] Failed to stop embedded NATS server.", "error", "InvalidTransition"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Scenario scenario;
        scenario.configure = [&](sh::AppFolders&, BootstrapOptions& options, const fs::path&) {
            if (c.configure) c.configure(options);
        };
        scenario.when_ready = c.when_ready;
        const auto output = run_scenario(scenario);
        EXPECT_EQ(output.out.find("CHECK FAILED"), std::string::npos) << output.out;
        auto expected = c.expected;
        expected.insert(expected.end(), {"[AppExit] Stopping Greeks work queue...",
                                         "[AppExit] Greeks work queue stopped.", "LOOP ENDED: 0"});
        expect_in_order(output.out, expected);
    }
}

// SIGTERM while the logout hands Main over to Login: the exit waits for the hand-over instead of
// being forgotten; the hand-over's finish says the program must end, and the exit the logout
// then asks for runs the whole ordered sequence.
TEST(ExitSequence, ATerminationSignalDuringAHandOverEndsTheProgramAfterIt) {
    Scenario scenario;
    std::promise<void> signal_seen;
    scenario.after_run_event = [&](const sh::RunEvent& event) {
        if (event.kind == sh::RunEvent::Kind::ExitRequested && event.from_signal) {
            check(event.exit->prevented(), "the exit waits for the hand-over");
            signal_seen.set_value();
        }
    };
    scenario.when_ready = [&](const sh::AppHandle& app) {
        auto lifecycle = app.state<AppLifecycleCoordinator>();
        const auto token = lifecycle->begin_logout();
        check(token && lifecycle->start_logout_run(*token) && lifecycle->begin_handover(*token),
              "the logout hands over");
        ::kill(::getpid(), SIGTERM);
        signal_seen.get_future().wait();
        check(app.state<nats_server::EmbeddedNatsServer>()->state() ==
                  nats_server::NatsServerStateKind::Running,
              "nothing was stopped during the hand-over");
        check(ozmira_halvo::services::application_services::finish_handover_for_app(app, *token),
              "the hand-over's finish ends the program");
        check(lifecycle->is_terminal(), "the program is terminal");
        // Returning, the scenario asks the shell to exit, as the logout does after its finish.
    };
    const auto output = run_scenario(scenario);
    EXPECT_EQ(output.out.find("CHECK FAILED"), std::string::npos) << output.out;
    EXPECT_EQ(output.exit_code, 0) << output.err;
    expect_in_order(output.out,
                    {"[shell] signal 15 received; asking the program to exit",
                     "[AppExit] Termination signal during the logout hand-over", "generation",
                     "[AppExit] Exit requested. Stopping all broker workers...",
                     "[AppExit] Stopping embedded NATS server...",
                     "[AppExit] Greeks work queue stopped.", "LOOP ENDED: 0"});
    EXPECT_EQ(count_of(output.out, "[AppExit] Exit requested."), 1u) << output.out;
}
// A termination signal while a user is signed in: before the workers and the server stop, the
// exit writes the settings, the workspace's window list and the window caches (the window shells
// here), which no hand-off wrote; a cache's write that hangs (the linked groups, held by the test)
// is cut off at its limit and the exit still ends.
TEST(ExitSequence, ATerminationSignalWritesTheWindowStateFirstWithinItsLimit) {
    Scenario scenario;
    scenario.deadlines.window_state = 500ms;
    std::promise<void> signal_seen;
    scenario.after_run_event = [&](const sh::RunEvent& event) {
        if (event.kind == sh::RunEvent::Kind::ExitRequested && event.from_signal)
            signal_seen.set_value();
    };
    auto release = std::make_shared<std::promise<void>>();
    scenario.when_ready = [&](const sh::AppHandle& app) {
        check(app.state<ozmira_halvo::state::auth_state::SessionState>()->try_begin(
                  {"alice", "token-1", {}}),
              "alice signs in");
        namespace ws = ozmira_halvo::services::window_services;
        check(static_cast<bool>(
                  ws::open_app_window(app, std::nullopt, "main", "/main", std::nullopt)) &&
                  static_cast<bool>(
                      ws::open_app_window(app, std::nullopt, "chart", "/main", std::nullopt)),
              "two windows open");
        auto released = release->get_future().share();
        app.state<ws::WindowStatePersists>()->set_persist(
            ws::WindowStatePersists::Cache::linked_window_state,
            [released](const sh::AppHandle&,
                       const std::vector<std::string>&) -> ozmira_shared::Result<void> {
                released.wait();
                return {};
            });
        ::kill(::getpid(), SIGTERM);
        signal_seen.get_future().wait();
        release->set_value();
    };
    fs::path config;
    scenario.configure = [&](sh::AppFolders& folders, BootstrapOptions&, const fs::path&) {
        config = *folders.config;
    };
    const auto output = run_scenario(scenario);
    EXPECT_EQ(output.out.find("CHECK FAILED"), std::string::npos) << output.out;
    EXPECT_EQ(output.exit_code, 0) << output.err;
    expect_in_order(output.out, {"[shell] signal 15 received; asking the program to exit",
                                 "[WindowAPI] Settings persisted during shutdown.",
                                 "[workspace] Persisted workspace 'Classic'.",
                                 "[WindowAPI] Workspace persisted during shutdown.",
                                 "💾 Window shell layouts persisted",
                                 "[AppExit] Window state persistence exceeded its deadline",
                                 "[AppExit] Exit requested. Stopping all broker workers...",
                                 "[AppExit] Stopping embedded NATS server...", "LOOP ENDED: 0"});
    EXPECT_EQ(count_of(output.out, "Settings persisted during shutdown."), 1u) << output.out;
}
// NOLINTEND(bugprone-suspicious-missing-comma)
