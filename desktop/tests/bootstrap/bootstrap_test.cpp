// The start-up sequence and the exit sequence of the program, in process, with the headless shell
// and a real local server.
#include <gtest/gtest.h>
#include <signal.h>

#include <fstream>
#include <future>

#include "adapters/worker_readiness.hpp"
#include "adapters/worker_supervisor.hpp"
#include "api/register/invoke_handler.hpp"
#include "bootstrap/nats_server.hpp"
#include "inbound_events/app_events.hpp"
#include "infra/nats_server/nats_server.hpp"
#include "infra/persistence/app_paths.hpp"
#include "ozmira_shared/nats/nats_client.hpp"
#include "ozmira_shared/nats/subject.hpp"
#include "ozmira_shared/testing/nats_test_server.hpp"
#include "platform/shell/shell.hpp"
#include "program_runner.hpp"
#include "services/application_services/app_lifecycle_coordinator.hpp"
#include "services/marketdata_services/adapter_market_data_coordinator.hpp"
#include "services/marketdata_services/greeks_work_queue.hpp"
#include "services/metadata_services/adapter_route_service.hpp"
#include "services/monitor_services/monitor_service.hpp"
#include "services/orders_services/order_operation_journal.hpp"
#include "services/window_services/window_manager.hpp"
#include "state/app_runtime.hpp"
#include "state/broker_state/metadata_route_fence_state.hpp"
#include "state/config_state/packaged_resources_state.hpp"
#include "state/config_state/runtime_config_state.hpp"
#include "state/settings_state/settings_state.hpp"
#include "state/workspace_state/window_order_state.hpp"
#include "state/workspace_state/workspace_meta_state.hpp"
#include "support.hpp"
#include "test_app.hpp"
#include "unremovable_folder.hpp"

namespace fs = std::filesystem;
namespace sh = ozmira_halvo::platform::shell;
namespace nats_server = ozmira_halvo::infra::nats_server;
using namespace std::chrono_literals;
using namespace ozmira_bootstrap_test;
using ozmira_desktop_test::count_of;
using ozmira_desktop_test::eventually;
using ozmira_halvo::bootstrap::BootstrapOptions;
using ozmira_halvo::services::application_services::AppLifecycleCoordinator;

namespace {

// The scenario's checks are judged from its printed output, so one failure text anywhere in it
// fails the test. The exit code belongs to the child process and is separate from the code on the
// "LOOP ENDED" line: a program that ends its loop with 1 can still pass here.
void no_failed_checks(const ozmira_test::ChildOutput& output) {
    EXPECT_EQ(output.out.find("CHECK FAILED"), std::string::npos) << output.out;
    EXPECT_FALSE(output.timed_out);
    EXPECT_EQ(output.exit_code, 0) << output.err;
}

// A resource folder whose "config/runtime.yaml" holds `text` (none: no file at all).
void packaged_config(sh::AppFolders& folders, const fs::path& scratch,
                     const std::optional<std::string>& text) {
    // Points the program at a resource folder inside the scratch folder. The "config" folder is
    // made even without text, so a test that wants it gone has to remove it afterwards.
    folders.resource = scratch / "resources";
    fs::create_directories(*folders.resource / "config");
    // The stream is a temporary, so the file is written out and closed before the function
    // returns.
    if (text) std::ofstream(*folders.resource / "config" / "runtime.yaml") << *text;
}

// A window that does not exist has no geometry and also gives false. Where hidden is the expected
// answer, check first that the window exists.
bool window_visible(const sh::AppHandle& app, const std::string& label) {
    auto geometry = app.shell().geometry(label);
    return geometry && geometry->visible;
}

}  // namespace

// The expected log lines below are long lines split in two, not lists missing a comma.
// NOLINTBEGIN(bugprone-suspicious-missing-comma)

TEST(Bootstrap, StartsInOrderAndLeavesThroughTheWholeExitSequence) {
    Scenario scenario;
    scenario.when_ready = [](const sh::AppHandle& app) {
        check(app.shell().has_window("login"), "the Login window exists");
        // Relies on the check above it, because a missing window would read as hidden too.
        check(!window_visible(app, "login"), "the Login window waits hidden for its page");
        // The same snapshot serves the next two checks; each tests it before reading a field, so
        // an absent configuration becomes a failed check and not a crash.
        auto config =
            app.state<ozmira_halvo::state::config_state::RuntimeConfigState>()->snapshot();
        check(config && config->runtime_id == "ozmira-halvo-vkm",
              "the packaged identity names the runtime");
        check(config && config->adapter_instances.empty(),
              "no packaged adapter instance is in use");
        check(app.state<ozmira_shared::nats::nats_client::NatsConnectionManager>()->is_connected(),
              "the shared client is connected");
        check(app.state<nats_server::EmbeddedNatsServer>()->state() ==
                  nats_server::NatsServerStateKind::Running,
              "the local server runs");
        // Order numbers start at 1, and the Login window is the first to receive one.
        auto order =
            app.state<ozmira_halvo::state::workspace_state::WindowOrderState>()->entry("login");
        check(order && order->z_index == 1, "the Login window is first in the window order");
        check(app.state<ozmira_halvo::services::marketdata_services::GreeksWorkQueueState>()
                      ->worker_count() >= 2,
              "the Greeks queue has at least two workers");
        check(app.state<AppLifecycleCoordinator>()->is_accepting(), "the lifecycle is idle");
        // From here on, try_state is used where the registration itself is in question: it can be
        // tested for null, so a state that was not registered is reported under its own message.
        auto reset =
            app.try_state<ozmira_halvo::services::metadata_services::MarketDataCacheReset>();
        // The reset has to hold a callable as well; a registered but empty one would leave the
        // login step with nothing to run.
        check(reset && reset->clear_market_data_caches,
              "a CTP login's route step resets the market-data caches");
        check(app.try_state<ozmira_halvo::services::orders_services::OrderOperationState>() !=
                  nullptr,
              "the order operation journal is open");
        check(app.try_state<ozmira_halvo::services::monitor_services::MonitorService>() != nullptr,
              "the monitoring service is registered");
        auto paths = app.try_state<ozmira_halvo::infra::persistence::AppPaths>();
        check(paths && paths->config_dir() == *app.app_config_dir(),
              "the file paths use the configuration folder");
        // With no signed-in user, a user's file goes below "guest" in the configuration folder, so
        // "x.json" becomes "guest/x.json". The path is tested before it is read.
        check(paths && paths->user_scoped_path("x.json") &&
                  *paths->user_scoped_path("x.json") == *app.app_config_dir() / "guest" / "x.json",
              "nobody is signed in: the guest's folder");
        check(
            app.try_state<ozmira_halvo::services::marketdata_services::AdapterMarketDataState>() !=
                nullptr,
            "the adapter market-data queue runs");
        check(
            app.try_state<ozmira_halvo::state::broker_state::MetadataRouteFenceState>() != nullptr,
            "the route fence is registered");
        auto url = app.shell().url("login");
        check(url && *url == "ozmira://localhost/login", "the Login window shows the Login page");
        // The check for the missing warning after the run is the other half of this one: the state
        // says verified and the log must not say otherwise.
        check(app.state<ozmira_halvo::state::config_state::PackagedResourcesState>()
                  ->ctp_resources_verified(),
              "the build tree's CTP bundle (tools/sim) verifies");
    };
    auto output = run_scenario(scenario);
    no_failed_checks(output);
    EXPECT_EQ(output.out.find("Packaged CTP runtime not verified"), std::string::npos);
    // The lines must appear in this order, though others may stand between them. The server
    // accepts connections before the states are registered, and the saved data is loaded before
    // the first window opens. On the way out, the broker workers and the order audit stop before
    // the server, and the Greeks queue stops last. No market data flows in this run, so all of the
    // queue's counters are zero.
    expect_in_order(output.out,
                    {
                        "🚀 [bootstrap] Starting app bootstrap sequence...",
                        "[NATS] Starting embedded nats-server from",
                        "[NATS] Embedded nats-server is accepting connections.",
                        "🔧 [bootstrap] Registering global states...",
                        "💾 [bootstrap] Hydrating from persisted repos...",
                        "Loaded runtime adapter configuration",
                        "🪟 [bootstrap] Building initial windows...",
                        "[WindowAPI] ✅ Window 'login' opened (maximized=false, z_index=1)",
                        "✅ [bootstrap] Initial windows created.",
                        "✅ [bootstrap] App bootstrap completed successfully.",
                        "[AppExit] Exit requested. Stopping all broker workers...",
                        "[AppExit] All broker workers stopped.",
                        "[AppExit] Draining order audit persistence...",
                        "[AppExit] Order audit persistence stopped.",
                        "[AppExit] Stopping embedded NATS server...",
                        "[AppExit] Stopping Greeks work queue...",
                        "[AppExit] Greeks queue stats - received: 0, processed: 0, deduplicated: "
                        "0, dropped: 0, errors: 0",
                        "[AppExit] Greeks work queue stopped.",
                        "LOOP ENDED: 0",
                    });
    // The ordered list cannot show that a line is absent, so the warnings that a healthy run must
    // not print are looked for separately.
    EXPECT_EQ(output.out.find("Initial connection to embedded server failed"), std::string::npos);
    EXPECT_EQ(output.out.find("did not stop cleanly"), std::string::npos);
    EXPECT_EQ(output.out.find("Monitor history drain exceeded"), std::string::npos);
}

TEST(Bootstrap, WithoutTheServerProgramTheClientFailsAtOnceAndTheLoginWindowStillOpens) {
    Scenario scenario;
    // Closes all three places where the server program could be found: the resource folder, the
    // folder of the executable and the list of installed programs. Leaving one open would make the
    // result depend on the machine.
    scenario.configure = [](sh::AppFolders&, BootstrapOptions& options, const fs::path& scratch) {
        fs::create_directories(scratch / "empty");
        options.settings.nats.resource_folder = scratch / "empty";
        options.settings.nats.executable_folder = scratch / "empty";
        options.settings.nats.installed_programs.clear();
    };
    scenario.when_ready = [](const sh::AppHandle& app) {
        check(app.shell().has_window("login"), "the Login window exists");
        // The manager is registered even without a server, so code that asks for it gets a
        // disconnected one and not a missing state.
        check(!app.state<ozmira_shared::nats::nats_client::NatsConnectionManager>()->is_connected(),
              "the manager is disconnected");
    };
    auto output = run_scenario(scenario);
    no_failed_checks(output);
    // Start-up carries on to its success line after the failed connection, and the exit sequence
    // still goes through its server step although no server was started.
    expect_in_order(
        output.out,
        {"[NATS] Bundled nats-server binary not found. Skipping embedded broker startup.",
         "[NATS] Initial connection to embedded server failed: [NT0003] Failed to connect to "
         "embedded NATS "
         "server: embedded NATS server not started. Operating in disconnected mode.",
         "✅ [bootstrap] App bootstrap completed successfully.",
         "[AppExit] Stopping embedded NATS server...\n", "[AppExit] Stopping Greeks work queue...",
         "LOOP ENDED: 0"});
    // A refused server is not retried: one attempt, one warning.
    EXPECT_EQ(count_of(output.out, "[ApiError] code=NT0003"), 1u) << output.out;
    // No server, so nothing to report between the two steps.
    const auto stop = output.out.find("[AppExit] Stopping embedded NATS server...");
    // The text between the two positions is what the server step printed.
    const auto next = output.out.find("[AppExit] Stopping Greeks work queue...");
    // The search starts at offset 10 to pass over the tag that opens the stop line itself, which
    // is nine characters long. Any further tag found would be an extra report.
    EXPECT_EQ(output.out.substr(stop, next - stop).find("[AppExit]", 10), std::string::npos);
}

TEST(Bootstrap, AnUnusableRuntimeConfigurationStopsStartUpBeforeAnyWindow) {
    // One unusable configuration: a label for the trace, the file's text or none for a missing
    // file, and the part of the message that tells the causes apart.
    struct Case {
        const char* name;
        std::optional<std::string> file;
        const char* cause;
    };
    // An id of blanks counts as empty, just like an absent one. A list in place of the id is a
    // parse failure, because the value has the wrong type and is not merely empty. All five end
    // with the same error code, so the cause text is what separates them.
    const Case cases[] = {
        {"malformed", std::string("runtime_id: [unclosed\n"),
         "Failed to parse runtime config file"},
        {"without runtime_id", std::string("adapter_instances: []\n"),
         "runtime_id must not be empty"},
        {"blank runtime_id", std::string("runtime_id: \"   \"\n"), "runtime_id must not be empty"},
        {"of the wrong shape", std::string("runtime_id: [1, 2]\n"),
         "Failed to parse runtime config file"},
        {"missing", std::nullopt, "Failed to read runtime config at"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Scenario scenario;
        scenario.configure = [&](sh::AppFolders& folders, BootstrapOptions&,
                                 const fs::path& scratch) {
            packaged_config(folders, scratch, c.file);
            // Takes away the folder that the helper has just made, so the missing case has neither
            // the file nor its folder.
            if (!c.file) fs::remove_all(*folders.resource / "config");
        };
        auto output = run_scenario(scenario);
        // The child itself ends normally; the failed start shows in the loop's code 1, checked at
        // the end of the case.
        EXPECT_EQ(output.exit_code, 0) << output.err;
        // Counted so that the failure is reported by one layer only; the setup failure below is a
        // different line.
        EXPECT_EQ(count_of(output.out,
                           "❌ [bootstrap] Failed to load runtime configuration: ApiError { "
                           "error_code: \"IN0001\""),
                  1u)
            << output.out;
        EXPECT_NE(output.out.find(c.cause), std::string::npos) << output.out;
        EXPECT_NE(output.out.find("SETUP FAILED: ApiError { error_code: \"IN0001\""),
                  std::string::npos);
        // The program gives up while loading, before the step that builds windows, so no window
        // can appear without a usable configuration.
        EXPECT_EQ(output.out.find("Building initial windows"), std::string::npos);
        EXPECT_NE(output.out.find("LOOP ENDED: 1"), std::string::npos);
    }
}

TEST(Bootstrap, APackagedConfigurationWithInstancesLoadsWithTheirCountAndKeepsNoneInUse) {
    Scenario scenario;
    scenario.configure = [](sh::AppFolders& folders, BootstrapOptions&, const fs::path& scratch) {
        // Both instances are complete but differ in form: one has blanks around its id, an
        // upper-case type and a configuration block, the other an endpoint. The file has to be
        // accepted with them although they are dropped afterwards.
        packaged_config(folders, scratch,
                        "runtime_id: packaged\nbrand: {name: N}\nadapter_instances:\n"
                        "  - {connection_id: ' A ', adapter_type: VKM, display_name: A, "
                        "configuration: {environment: demo}}\n"
                        "  - {connection_id: b, adapter_type: cqg, display_name: B, endpoint: "
                        "{host: h, port: 1}}\n");
    };
    scenario.when_ready = [](const sh::AppHandle& app) {
        auto config =
            app.state<ozmira_halvo::state::config_state::RuntimeConfigState>()->snapshot();
        // The file says "packaged", but the id in use is the program's built-in one.
        check(config && config->runtime_id == "ozmira-halvo-vkm",
              "the packaged identity replaces the file's");
        // The two parts of the brand come from different places. The name N is the file's, while
        // the logo path is not in the file and is filled in by the program.
        check(config && config->brand.name == "N" && config->brand.logo == "/assets/vkm/logo.svg",
              "the brand is stamped");
        // Loading the file is not the same as using its instances: the log below mentions them,
        // while the state in use stays empty.
        check(config && config->adapter_instances.empty(),
              "the packaged instances are not kept in use");
    };
    auto output = run_scenario(scenario);
    no_failed_checks(output);
    EXPECT_NE(output.out.find("Loaded runtime adapter configuration"), std::string::npos);
    EXPECT_NE(output.out.find("adapter_instances"), std::string::npos);
}

TEST(Bootstrap, AFolderThatCannotBeMadeStopsStartUpWithNT0001) {
    Scenario scenario;
    scenario.configure = [](sh::AppFolders& folders, BootstrapOptions&, const fs::path& scratch) {
        // A regular file stands where a parent folder is needed. Creating a folder below it fails
        // for every user, root included, which cleared permission bits would not ensure.
        std::ofstream(scratch / "file") << "x";
        folders.data = scratch / "file" / "com.ozmira.halvo";
    };
    auto output = run_scenario(scenario);
    EXPECT_NE(output.out.find("SETUP FAILED: ApiError { error_code: \"NT0001\""), std::string::npos)
        << output.out;
    // The folder is made before the states are registered, so this failure has to come earlier
    // than the next test's, which does reach that step.
    EXPECT_EQ(output.out.find("Registering global states"), std::string::npos);
    EXPECT_NE(output.out.find("LOOP ENDED: 1"), std::string::npos);
}

TEST(Bootstrap, WithoutADataFolderTheJournalCannotOpenAndStartUpStops) {
    Scenario scenario;
    scenario.configure = [](sh::AppFolders& folders, BootstrapOptions&, const fs::path&) {
        // No data folder is known at all, as opposed to one that cannot be created. Start-up gets
        // past the folder step and fails only when the journal needs a place for its file.
        folders.data.reset();
    };
    auto output = run_scenario(scenario);
    // Shows how far start-up came. Together with the missing "Hydrating" line below, it places the
    // failure inside the registration step.
    EXPECT_NE(output.out.find("🔧 [bootstrap] Registering global states..."), std::string::npos);
    expect_in_order(output.out,
                    {"SETUP FAILED: ApiError { error_code: \"OR0001\"", "LOOP ENDED: 1"});
    // The key names the precise failure within the broader code OR0001.
    EXPECT_NE(output.out.find("error_key: Some(\"OR0001.operationJournalUnavailable\")"),
              std::string::npos)
        << output.out;
    EXPECT_NE(output.out.find("the application data folder is not known"), std::string::npos);
    EXPECT_EQ(output.out.find("Hydrating"), std::string::npos);
}

TEST(Bootstrap, TheLoginWindowIsShownByItsPageOrAfterTheFallback) {
    {
        SCOPED_TRACE("the page reports ready");
        Scenario scenario;
        scenario.when_ready = [](const sh::AppHandle& app) {
            // Carries the command's answer back to this thread. The callback holds a reference to
            // it, so this scope must not be left before the answer has arrived.
            std::promise<std::pair<bool, std::string>> answer;
            // The command is run as a job of the shell's loop, and this thread then waits for the
            // answer. A scenario callback running on the loop itself would wait forever here,
            // because the job could not start.
            app.shell().post([&] {
                sh::InvokeRequest request;
                request.window_label = "login";
                request.command = "show_window_by_label";
                auto req = ozmira_shared::codec::Value::object();
                req.set("windowLabel", "login");
                request.args.set("req", std::move(req));
                // Called with a hand-made request, since the headless shell has no page to send
                // one. The label in the request is the calling window, and the one in "req" is the
                // window to show; here they are the same.
                ozmira_halvo::api::register_::invoke_handler(
                    app, request,
                    sh::Responder(
                        [&](bool ok, std::string json) {
                            answer.set_value({ok, std::move(json)});
                        },
                        "\"dropped\""));
            });
            auto reply = answer.get_future().get();
            // A command without a result still answers with an object whose result is null. The
            // reply is part of the message so that a failure shows what came back.
            check(reply.first && reply.second == R"({"result":null})",
                  "the command answers " + reply.second);
            check(window_visible(app, "login"), "the page's command showed its window");
        };
        auto output = run_scenario(scenario);
        no_failed_checks(output);
        // The page was in time, so the fallback must not have shown the window as well.
        EXPECT_EQ(output.out.find("frontend-ready fallback"), std::string::npos);
    }
    {
        SCOPED_TRACE("the page never reports ready");
        Scenario scenario;
        scenario.configure = [](sh::AppFolders&, BootstrapOptions& options, const fs::path&) {
            // Shortened so that the test does not have to wait for the normal delay. No page
            // reports ready in this half, so the timer is the only thing that can show the window.
            options.settings.window_ready_fallback = 300ms;
        };
        scenario.when_ready = [](const sh::AppHandle& app) {
            // The limit is far above the 300 ms so that a busy machine does not fail the test; the
            // wait ends as soon as the window is visible.
            check(eventually([&] { return window_visible(app, "login"); }, 20s),
                  "the fallback showed the window");
        };
        auto output = run_scenario(scenario);
        no_failed_checks(output);
        EXPECT_NE(
            output.out.find("[WindowAPI] frontend-ready fallback showed hidden window 'login'"),
            std::string::npos);
    }
}

TEST(Bootstrap, AWindowOpenedAfterTheLoginWindowGoesOnTopOfTheWindowOrder) {
    Scenario scenario;
    scenario.when_ready = [](const sh::AppHandle& app) {
        // Opened through the window service and not by the shell directly, because the window
        // order is what this test is about.
        auto opened = ozmira_halvo::services::window_services::open_app_window(
            app, std::nullopt, "orders", "/orders", std::nullopt);
        check(static_cast<bool>(opened), "the second window opens");
        using ozmira_halvo::state::workspace_state::WindowOrderEntry;
        const auto entries =
            app.state<ozmira_halvo::state::workspace_state::WindowOrderState>()->entries_by_z();
        // Entries come with the lowest first. The Login window keeps 1 and the new window gets 2,
        // so opening a window does not renumber those below it. The comparison covers the whole
        // list, so a stray third entry would fail.
        check(entries == std::vector<WindowOrderEntry>{{"login", 1, false}, {"orders", 2, false}},
              "the new window is on top of the login window");
    };
    no_failed_checks(run_scenario(scenario));
}

TEST(ExitSequence, AnExitDuringALogoutIsPreventedAndStopsNothing) {
    Scenario scenario;
    scenario.when_ready = [](const sh::AppHandle& app) {
        auto lifecycle = app.state<AppLifecycleCoordinator>();
        // The token identifies this logout. The later steps need it, and it is tested before it is
        // read.
        const auto token = lifecycle->begin_logout();
        check(token && lifecycle->start_logout_run(*token), "a logout runs");
        // Asks for an exit while the logout runs. The call only starts a request; the
        // coordinator's state decides whether it is turned back.
        app.shell().exit(0);
        // This alone proves little, since the window is there before the request has been handled.
        // The window operation below it is what makes the checks that follow meaningful.
        check(eventually([&] { return app.shell().has_window("login"); }),
              "the program keeps running");
        // Give the prevented request time to have been handled: a window operation after it
        // waits for the loop, which handles posted jobs in order.
        (void)app.shell().window_labels();
        // Stopping the server and signalling the monitoring service are both effects of the exit
        // sequence, so finding neither shows that the sequence did not begin.
        check(app.state<nats_server::EmbeddedNatsServer>()->state() ==
                  nats_server::NatsServerStateKind::Running,
              "the local server still runs");
        check(!app.state<ozmira_halvo::services::monitor_services::MonitorService>()
                   ->shutdown_requested(),
              "the monitoring service was not signalled");
        // The logout has to be finished here. Left open, it would turn back the scenario's closing
        // exit as well, and the program would not end.
        check(lifecycle->begin_handover(*token), "the logout hands over");
        // Compared with an optional that holds false, so an empty optional, which is a different
        // answer, does not pass.
        check(lifecycle->finish_handover(*token) == std::optional<bool>(false),
              "the hand-over ends in Idle");
    };
    auto output = run_scenario(scenario);
    no_failed_checks(output);
    // The prevented request comes first and the real exit follows once the hand-over is over, so
    // the full sequence still runs and the loop ends with 0.
    expect_in_order(output.out,
                    {"[AppExit] Preventing the shell's last-window exit while the logout hands "
                     "Main over to Login.",
                     "generation", "[AppExit] Exit requested. Stopping all broker workers...",
                     "[AppExit] Greeks work queue stopped.", "LOOP ENDED: 0"});
    // The prevented request must not print this line; the single one belongs to the exit that ends
    // the scenario.
    EXPECT_EQ(count_of(output.out, "[AppExit] Exit requested."), 1u);
}

TEST(ExitSequence, ASecondExitRequestRunsTheSequenceAgainWithoutErrors) {
    Scenario scenario;
    scenario.when_ready = [](const sh::AppHandle& app) {
        // The first run, as a request that a prevention elsewhere would have turned back.
        std::promise<void> done;
        // Run events are handled on the shell's loop, so the made-up one is handed over as a job
        // there and not called from this thread.
        app.shell().post([&] {
            sh::RunEvent event;
            event.kind = sh::RunEvent::Kind::ExitRequested;
            // The event gets a request object of its own that the shell does not know about.
            // Handling it runs the exit steps, but the loop goes on, which leaves room for a
            // second request.
            event.exit = std::make_shared<sh::ExitRequest>();
            ozmira_halvo::inbound_events::on_run_event(app, event);
            done.set_value();
        });
        // Waits until the handler has returned, so the states below are those after a complete
        // first run.
        done.get_future().get();
        // The lifecycle has ended for good at this point, and the second run starts from this
        // state with the server already stopped.
        check(app.state<AppLifecycleCoordinator>()->is_terminal(), "the program is terminal");
        check(app.state<nats_server::EmbeddedNatsServer>()->state() ==
                  nats_server::NatsServerStateKind::Stopped,
              "the local server stopped");
    };
    auto output = run_scenario(scenario);
    no_failed_checks(output);
    // One line from the event made above and one from the scenario's own exit. Each step therefore
    // has to accept being run on something that is already stopped.
    EXPECT_EQ(count_of(output.out, "[AppExit] Greeks work queue stopped."), 2u) << output.out;
    EXPECT_EQ(output.out.find("[AppExit] Failed"), std::string::npos);
    EXPECT_EQ(output.out.find("did not stop cleanly"), std::string::npos);
}

TEST(Bootstrap, BrokenSettingsAreReportedAndTheRestStillLoads) {
    Scenario scenario;
    scenario.configure = [](sh::AppFolders& folders, BootstrapOptions&, const fs::path&) {
        // The scenario's files are written before start-up, so the folders that start-up would
        // make do not exist yet.
        fs::create_directories(*folders.config);
        fs::create_directories(*folders.data);
        // Valid JSON, but with only one of the fields that a full settings file has, so it is
        // refused when it is loaded.
        std::ofstream(*folders.config / "settings.json") << "{\"theme\": \"dark\"}";
        std::ofstream(*folders.data / "order-alerts.json") << "[";
    };
    scenario.when_ready = [](const sh::AppHandle& app) {
        // The whole value must equal a default-built one: a refused file is dropped as a unit.
        check(app.state<ozmira_halvo::state::settings_state::SettingsState>()->snapshot() ==
                  ozmira_halvo::state::settings_state::SettingsValues{},
              "the settings keep their defaults");
        // A later loading step still did its work: with no workspace saved, the list gets its
        // built-in entry.
        check(app.state<ozmira_halvo::state::workspace_state::WorkspaceMetaState>()
                      ->read()
                      .available == std::vector<std::string>{"Classic"},
              "the workspace list was seeded");
        check(app.shell().has_window("login"), "the Login window exists");
    };
    auto output = run_scenario(scenario);
    no_failed_checks(output);
    // The settings fail first and the workspace step comes after them, which shows that the
    // failure is reported and passed over instead of ending the loading.
    expect_in_order(
        output.out,
        {"💾 [bootstrap] Hydrating from persisted repos...", "Loaded runtime adapter configuration",
         "⚠️ [bootstrap] Failed to load settings: ApiError { error_code: \"PV0004\"",
         "[workspace] No workspace metadata found, seeding default.",
         "🪟 [bootstrap] Building initial windows..."});
    EXPECT_EQ(count_of(output.out, "⚠️ [bootstrap] Failed to load settings"), 1u);
    // The alerts are each profile's own: the shared file is no longer read, and stays as it was.
    EXPECT_EQ(count_of(output.out, "⚠️ [bootstrap] Failed to load order alerts"), 0u);
}

TEST(Bootstrap, SavedSettingsAndWorkspacesAreLoadedAtStart) {
    Scenario scenario;
    scenario.configure = [](sh::AppFolders& folders, BootstrapOptions&, const fs::path&) {
        // Nobody is signed in, so the workspaces are read from the guest's folder. This call also
        // makes the configuration folder above it, which the settings file below needs.
        fs::create_directories(*folders.config / "guest" / "workspaces" / "Mine");
        // The file keeps the folder from being empty; an empty workspace folder is treated as an
        // orphan and removed at start.
        std::ofstream(*folders.config / "guest" / "workspaces" / "Mine" / "workspace.json") << "{}";
        // Written to the configuration folder itself, not below "guest": the settings are read
        // from there while the workspaces belong to a user.
        std::ofstream(*folders.config / "settings.json")
            << R"({"theme": "dark", "language": "zh", "timestamps": {"create_time": "2025-01-01T00:00:00Z"}, "ui_scale": 120})";
    };
    scenario.when_ready = [](const sh::AppHandle& app) {
        const auto settings =
            app.state<ozmira_halvo::state::settings_state::SettingsState>()->snapshot();
        check(settings.theme == ozmira_halvo::domain::general_dm::Theme::dark &&
                  settings.ui_scale == 120,
              "the saved settings are in use");
        // The folder found on disk is listed after the built-in entry, which has no folder in this
        // scenario.
        check(app.state<ozmira_halvo::state::workspace_state::WorkspaceMetaState>()
                      ->read()
                      .available == std::vector<std::string>{"Classic", "Mine"},
              "the guest's workspace folder is listed");
    };
    auto output = run_scenario(scenario);
    no_failed_checks(output);
    EXPECT_EQ(output.out.find("Failed to load"), std::string::npos) << output.out;
}

// A workspace folder that cannot be removed at start: the workspace loader says why, and the
// program still starts with its built-in workspace listed.
TEST(Bootstrap, AnUnremovableWorkspaceFolderIsReportedAndClassicIsStillListed) {
    Scenario scenario;
    // Shared by both callbacks: the first creates the stuck folder and the second inspects and
    // releases it, so it has to outlive either one.
    std::shared_ptr<ozmira_desktop_test::UnremovableFolder> stuck;
    scenario.configure = [&](sh::AppFolders& folders, BootstrapOptions&, const fs::path&) {
        stuck = std::make_shared<ozmira_desktop_test::UnremovableFolder>(*folders.config / "guest" /
                                                                         "workspaces" / "stuck");
        // A skip has to be declared in the test's own body, and the printed output is what the
        // test gets back from the scenario. The line is therefore printed here and looked for
        // after the run.
        if (!stuck->ready()) std::printf("SKIPPED: no way to make a folder unremovable\n");
    };
    scenario.when_ready = [&](const sh::AppHandle& app) {
        check(app.state<ozmira_halvo::state::workspace_state::WorkspaceMetaState>()
                      ->read()
                      .available == std::vector<std::string>{"Classic"},
              "the workspace list was seeded");
        check(fs::exists(stuck->path()), "the folder is still there");
        // Where the folder's parent cannot be written either, the list cannot be saved, so its
        // file is expected only if writing is possible.
        if (stuck->parent_writable()) {
            check(fs::exists(stuck->path().parent_path() / "meta.json"), "the list was written");
        }
        check(app.shell().has_window("login"), "the Login window exists");
        // The scratch folder goes with the program.
        stuck->release();
    };
    auto output = run_scenario(scenario);
    // Comes before the failure check, because on a machine that cannot make such a folder the
    // checks about it would fail for the wrong reason.
    if (output.out.find("SKIPPED:") != std::string::npos) GTEST_SKIP() << output.out;
    no_failed_checks(output);
    // The failed removal is reported with its cause between loading and the first window, so
    // start-up goes on after it.
    expect_in_order(output.out,
                    {"💾 [bootstrap] Hydrating from persisted repos...",
                     "⚠️ [workspace] Failed to reconcile workspace folders: ApiError { "
                     "error_code: \"WN0001\"",
                     "Failed to remove empty orphan workspace directory",
                     "🪟 [bootstrap] Building initial windows..."});
    // Reported once and not tried again during the same start.
    EXPECT_EQ(count_of(output.out, "Failed to reconcile workspace folders"), 1u);
}
// The local server killed outright while a real worker runs: the server is started again with the
// run's secret, the worker reconnects to it by itself and answers the program's readiness probe
// through the program's own client, as before the kill.
TEST(Bootstrap, AKilledServerIsStartedAgainAndTheWorkerAnswersThroughIt) {
    Scenario scenario;
    scenario.when_ready = [](const sh::AppHandle& app) {
        namespace adapters = ozmira_halvo::infra::adapters;
        // Holds the address and the secret of this run's server. The worker is given both, and it
        // can come back after the kill because the restarted server uses the same secret.
        auto access = app.state<ozmira_halvo::bootstrap::EmbeddedNatsAccess>();
        auto supervisor = app.state<adapters::BrokerWorkerSupervisor>();
        // An id no other program on the machine holds: a worker of the same id elsewhere would be
        // refused as a clash, not started.
        const auto connection_id = ozmira_halvo::test_support::unique_id("restarted-bus");
        auto spawned = supervisor->spawn_worker("vkm", connection_id,
                                                {access->client_url, access->secret.expose()});
        check(spawned.has_value(), "the real worker starts");
        // Without a worker there is nobody to answer, and the waits below would only add failures
        // that follow from this one.
        if (!spawned) return;
        // Built from the same broker type and connection id as the worker, since the probe reaches
        // it only on the subject that belongs to both.
        auto scope = ozmira_shared::nats::broker_subject_scope("broker", "vkm", connection_id);
        auto subject = ozmira_shared::nats::sys_ready_req_subject(*scope);
        // Sends one readiness probe and waits for its outcome. An error and a plain "not ready"
        // both give false, so a true means that the worker really replied.
        const auto answers = [&] {
            auto probed = app.runtime().block_on(adapters::await_tessaro_ready(
                app, *subject, {"BW0002", "BW0002", "BW0002", "not ready"}));
            return probed && *probed;
        };
        // The baseline: without it, a worker that had not been reachable at all could not be told
        // from one that was lost in the restart.
        check(answers(), "the worker answers before the kill");

        auto server = app.state<nats_server::EmbeddedNatsServer>();
        const auto pid = server->pid();
        check(pid.has_value(), "the local server runs");
        // The process id is used for a kill, so the scenario stops here when there is none.
        if (!pid) return;
        ::kill(static_cast<pid_t>(*pid), SIGKILL);
        // Wants an id that is present and different. Between the two servers there may be none,
        // which must not count as a new server.
        check(eventually(
                  [&] {
                      const auto now = server->pid();
                      return now && *now != *pid;
                  },
                  30s),
              "a new server runs");
        // Nothing is started or connected again by the test, so this answer needs both ends, the
        // worker and the program's client, to have found the new server by themselves.
        check(answers(), "the worker answers through the restarted server");
    };
    auto output = run_scenario(scenario);
    no_failed_checks(output);
    // The fragment begins at the closing bracket because the text before it changes from run to
    // run. Code 137 is 128 plus signal number 9.
    expect_in_order(output.out, {"✅ [bootstrap] App bootstrap completed successfully.",
                                 ") exited unexpectedly with exit code: 137, killed by signal 9 "
                                 "(SIGKILL); every connection over it is lost.",
                                 "[NATS] Starting embedded nats-server from",
                                 "[NATS] Embedded nats-server restarted with this run's secret",
                                 "[AppExit] Stopping embedded NATS server...", "LOOP ENDED: 0"});
}

// A server that cannot be started again (its program is gone), or that keeps ending (a fourth
// end within a minute), ends the program through its exit sequence, with code 1.
TEST(Bootstrap, AServerThatCannotBeStartedAgainEndsTheProgramInOrder) {
    const std::string program = ozmira_shared::testing::nats_server_program();
    if (program.empty()) GTEST_SKIP() << "nats-server is not installed";
    // One way for the restart to fail: whether the program is taken away first, how often the
    // server is killed, and the reason the log must give.
    struct Case {
        const char* what;
        bool program_removed;
        int kills;
        const char* reason;
    };
    // One kill is enough when no program is left to start. Otherwise the first three ends are each
    // followed by a restart and the fourth is one too many. All four have to fall within the 60
    // seconds for this reason to appear.
    const Case cases[] = {
        {"its program is gone", true, 1,
         "[NT0002] Failed to start embedded NATS server: nats-server program not found"},
        {"it keeps ending", false, 4, "it ended 4 times within 60 s"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Scenario scenario;
        scenario.configure = [program](sh::AppFolders&, BootstrapOptions& options,
                                       const fs::path& scratch) {
            fs::create_directories(scratch / "server" / "bin");
            // A link in the scratch folder, so that taking the program away later removes the link
            // and leaves the machine's own server program alone.
            fs::create_symlink(program, scratch / "server" / "bin" / "nats-server");
            options.settings.nats.resource_folder = scratch / "server";
            options.settings.nats.executable_folder = scratch / "server";
            // With the list emptied and both folders pointing at the scratch folder, the link is
            // the only program to be found. An installed one would otherwise be started in its
            // place.
            options.settings.nats.installed_programs.clear();
        };
        scenario.when_ready = [&c](const sh::AppHandle& app) {
            auto server = app.state<nats_server::EmbeddedNatsServer>();
            // Done while the server is running. The running process is not affected; only the next
            // start finds nothing.
            if (c.program_removed)
                fs::remove(*server->options().resource_folder / "bin" / "nats-server");
            for (int kill = 0; kill < c.kills; ++kill) {
                std::optional<std::uint32_t> pid;
                // Each round takes a fresh id, because the last kill ended the process behind the
                // old one. There may be no id for a moment while the server is being started
                // again, hence the wait.
                check(eventually(
                          [&] {
                              pid = server->pid();
                              return pid.has_value();
                          },
                          30s),
                      "the local server runs");
                if (!pid) return;
                ::kill(static_cast<pid_t>(*pid), SIGKILL);
                // Any change counts, whether to no id or to a new one. After the last kill no new
                // server follows, so waiting for a new id would fail there.
                check(eventually([&] { return server->pid() != pid; }, 30s),
                      "the killed server is noticed");
            }
            // Reached without an exit request from the scenario: the program has to begin its own
            // shutdown once it gives up on the server.
            check(eventually([&] { return server->stopping(); }, 30s), "the program exits");
        };
        auto output = run_scenario(scenario);
        no_failed_checks(output);
        // Giving up still goes through the normal exit sequence, workers first and server step
        // after, and only the loop's code 1 sets it apart from an ordinary exit.
        expect_in_order(output.out,
                        {"✅ [bootstrap] App bootstrap completed successfully.",
                         ") exited unexpectedly with exit code: 137, killed by signal 9 (SIGKILL)",
                         std::string("[NATS] The embedded nats-server cannot be started again (") +
                             c.reason + "); the program exits.",
                         "[AppExit] Exit requested. Stopping all broker workers...",
                         "[AppExit] Stopping embedded NATS server...", "LOOP ENDED: 1"});
        // One report per kill, so 1 and 4. The regular stop at the end must not be counted as an
        // unexpected end.
        EXPECT_EQ(count_of(output.out, "exited unexpectedly"), static_cast<std::size_t>(c.kills));
    }
}

// NOLINTEND(bugprone-suspicious-missing-comma)
