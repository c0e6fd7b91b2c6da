/*
 * Runs the real program inside the test's process: its back end over a headless shell on a thread
 * of its own, and the front end in a headless Chromium. The constructor builds shell, runtime and
 * shared core, starts the loop and waits until it is ready or has ended; what went wrong is kept
 * as text, not thrown. A test then signs in, through the page or straight into the back end's
 * states, connects a broker and evaluates scripts in the windows. Shell callbacks and test thread
 * share window addresses, build counts and the start-up's outcome under one mutex and condition
 * variable. Steps that answer a reason as a string answer an empty one on success.
 */
#include "milestone_run.hpp"

#include <pthread.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "adapters/vkm/driver.hpp"
#include "api/register/invoke_handler.hpp"
#include "bootstrap/app_bootstrap.hpp"
#include "devtools_page.hpp"
#include "inbound_events/app_events.hpp"
#include "inbound_events/window_events.hpp"
#include "lib/app_context/app_context.hpp"
#include "outbound_events/app_event_bus.hpp"
#include "ozmira_shared/codec/api.hpp"
#include "ozmira_shared/error/error_handler.hpp"
#include "ozmira_shared/testing/nats_test_server.hpp"
#include "ozmira_shared/utils/logging.hpp"
#include "page_roads.hpp"
#include "platform/headless/headless_shell.hpp"
#include "platform/shell/plugins.hpp"
#include "services/broker_connection_services/broker_connection_service.hpp"
#include "services/broker_connection_services/login_progress.hpp"
#include "services/broker_connection_services/session_connection_service.hpp"
#include "services/broker_connection_services/session_connection_workflow.hpp"
#include "services/config_services/adapter_lifecycle_service.hpp"
#include "services/orders_services/order_operation_journal.hpp"
#include "services/orders_services/order_operation_service.hpp"
#include "services/orders_services/profile_order_records.hpp"
#include "services/trading_account_services/settlement_service.hpp"
#include "services/window_services/window_manager.hpp"
#include "state/auth_state/session_state.hpp"
#include "state/broker_connection_state/adapter_connection_state.hpp"
#include "state/broker_connection_state/broker_connection_state.hpp"
#include "state/config_state/runtime_config_state.hpp"
#include "state/marketdata_state/broker_ws_status_state.hpp"
#include "state/trading_account_state/account_registry_state.hpp"
#include "test_app.hpp"

namespace ozmira_milestone_test {
namespace fs = std::filesystem;
namespace sh = ozmira_halvo::platform::shell;
namespace bcs = ozmira_halvo::services::broker_connection_services;
namespace svc = ozmira_halvo::services::orders_services;
using ozmira_halvo::domain::broker_connection_dm::TessaroKind;

namespace {

// The environment carries the scenario's path, so a process started later inherits it; one already
// running does not see a change.
constexpr const char* kCtpStandInScenarioVariable = "OZMIRA_CTP_STAND_IN_SCENARIO";

}  // namespace

// Hands out the path of a copy in this object's own folder, so whatever happens at that path
// leaves the given scenario file as it was. The object has to exist before the program starts the
// worker that is to inherit the variable.
CtpStandInScenario::CtpStandInScenario(const char* path) {
    // Copied into a string at once, because a later setenv may invalidate the pointer getenv
    // returned. An unset variable leaves saved_ empty, which is not the same as a variable set to
    // an empty text.
    if (const char* old = std::getenv(kCtpStandInScenarioVariable)) saved_ = old;
    const auto copy = folder_.path() / fs::path(path).filename();
    std::error_code failed;
    fs::copy_file(path, copy, failed);
    // EXPECT and not ASSERT, since GoogleTest's fatal assertions return from the function and
    // cannot be used in a constructor. After a failed copy the test is marked failed, and the
    // variable still names the copy's path.
    EXPECT_FALSE(failed) << "the scenario " << path << " could not be copied: " << failed.message();
    ::setenv(kCtpStandInScenarioVariable, copy.c_str(), 1);
}

CtpStandInScenario::~CtpStandInScenario() {
    // A variable that was unset before is removed again, not left behind as an empty one, so a
    // later test in this process finds the environment as it was.
    if (saved_)
        ::setenv(kCtpStandInScenarioVariable, saved_->c_str(), 1);
    else
        ::unsetenv(kCtpStandInScenarioVariable);
}

// The user, password and account here are the ones login_inputs() and sign_in_and_connect() use
// ("trader", "s3cret", "A1"). Change them together, or the login no longer matches the simulator's
// user.
SimulatedVkm::SimulatedVkm() {
    sim.set_user("trader", {"s3cret", {"A1"}});
    sim.set_enum_mappings(ozmira_sim::vkm::sim_enum_mappings_json());
    ozmira_sim::vkm::SimOrderScenario working;
    working.order_status = 0;  // "Working"
    working.order_type = 1;    // "Limit"
    sim.set_ws_responder(ozmira_sim::vkm::sim_order_responder(working));
    // A back end with no strategy contracts answers an empty list, as the README's simulator
    // does; a missing page would be an error a trader reads at every connect.
    sim.script("/user/strategy/contract_list",
               {200, R"({"response_code":0,"result":{"STGroup":"G1","StrategyContracts":[]}})"});
}

// Waits for a websocket frame whose JSON "event" equals the given name and whose raw text contains
// the needle. Frames logged before the call count too, so waiting for a second frame like an
// earlier one needs a needle that tells them apart. Answers nullopt once the limit has passed.
std::optional<ozmira_sim::vkm::SimWsFrame> SimulatedVkm::frame(
    const std::string& event, const std::string& needle, std::chrono::milliseconds limit) const {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    const auto matches = [&](const ozmira_sim::vkm::SimWsFrame& frame) {
        // The plain text search comes first, so only frames holding the needle are parsed. A frame
        // that is not a JSON object, or has no string "event", is passed over and does not end the
        // wait.
        if (frame.text.find(needle) == std::string::npos) return false;
        auto parsed = ozmira_shared::codec::parse_value(frame.text);
        if (!parsed || !parsed->is_object()) return false;
        const auto* named = parsed->find("event");
        return named != nullptr && named->is_string() && named->as_string() == event;
    };
    for (;;) {
        // Newest first, without a copy of the whole log: a long run logs thousands of frames.
        auto [found, logged] = sim.last_ws_frame(matches);
        // The log is searched before the time is looked at, so even a limit of zero finds a frame
        // that is already there.
        if (found) return found;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        // The wait is for one frame more than the search counted. With 40 frames logged at the
        // search it waits for the 41st, and returns at once if that came in the meantime, so no
        // frame slips by between search and wait.
        if (left <= 0ms || !sim.wait_for_ws_frames(logged + 1, left)) return std::nullopt;
    }
}

// Stops at the first failure with failure_ set and the later members still null, so a test must
// look at failure() before it uses the run. Without options it takes a fresh home folder and a
// unique connection id; a given home lets a run start on files that are already there.
MilestoneRun::MilestoneRun(MilestoneOptions options)
    : connection_id(options.connection_id.empty()
                        ? ozmira_halvo::test_support::unique_id("milestone")
                        : std::move(options.connection_id)),
      home_(options.home.empty() ? fresh_home_.path() : options.home) {
    // The program's log, as the program writes it (installed once per process).
    static const auto logging = ozmira_shared::utils::logging::init_logging("info");
    // milestone_skip_reason() looks for the words "not installed" in this text to turn the failure
    // into a skip, so the two have to be changed together.
    if (ozmira_shared::testing::nats_server_program().empty()) {
        failure_ = "nats-server is not installed";
        return;
    }
    // The worker the program starts inherits the environment: its certificate pins go under
    // this home, never the user's.
    if (const char* home = std::getenv("HOME")) previous_home_ = home;
    ::setenv("HOME", home_.c_str(), 1);

    ozmira_halvo::platform::headless::HeadlessOptions headless;
    headless.front_end_root = fs::path(OZMIRA_FRONT_END_DIST);
    // Called for each window the shell builds. The newest address replaces an older one under the
    // same label, while the count goes on, so a window closed and built again can be told from one
    // that stayed. The notify wakes attach_page() and attach_url().
    headless.announce = [this](const std::string& label, const std::string& url) {
        std::lock_guard lock(mutex_);
        attach_urls_[label] = url;
        ++windows_built_[label];
        changed_.notify_all();
    };
    if (options.save_place) {
        // The test's hook decides by the window's label alone; the request itself is not passed on
        // to it.
        headless.save_place = [place = options.save_place](
                                  const std::string& label,
                                  const ozmira_halvo::platform::shell::SavePlaceRequest&) {
            return place(label);
        };
    } else {
        // The program's own choice, under this run's home alone: never a folder that the
        // environment's XDG_CONFIG_HOME names.
        const auto downloads = sh::resolve_downloads_folder(
            [home = home_](const char* name) -> std::optional<std::string> {
                if (std::string_view(name) == "HOME") return home.string();
                return std::nullopt;
            });
        // When no downloads folder can be resolved, save_place stays unset and the shell is built
        // without one.
        if (downloads)
            headless.save_place = ozmira_halvo::platform::headless::save_in_folder(*downloads);
    }
    auto backend = ozmira_halvo::platform::headless::make_headless_backend(std::move(headless));
    if (!backend) {
        failure_ = "the headless shell: " + backend.error();
        return;
    }
    shell_ = std::make_unique<sh::Shell>(std::move(*backend));
    sh::register_plugins(*shell_);
    runtime_ = std::make_unique<ozmira_shared::async::Runtime>(ozmira_shared::async::RuntimeOptions{
        .worker_threads = options.worker_threads, .blocking_threads = 4});

    core_->context = std::make_shared<const ozmira_halvo::lib::app_context::AppContext>(
        ozmira_halvo::lib::app_context::build_app_context());
    if (options.shell_commands) shell_->set_context(core_->context);
    core_->folders.config = home_ / "config" / "com.ozmira.halvo";
    core_->folders.data = home_ / "data" / "com.ozmira.halvo";
    // Where the program's folder would be: the built worker lies in its workers/ folder.
    core_->folders.resource = fs::path(OZMIRA_DESKTOP_BUILD_DIR);
    // The core only borrows the shell and the runtime, which this object owns. That is why the
    // destructor ends both and clears the states while the two objects still exist.
    core_->shell = shell_.get();
    core_->runtime = runtime_.get();

    if (options.push_tap) {
        // Registered before the start-up registers the shell's own bus, which then stays out.
        auto to_shell = ozmira_halvo::outbound_events::AppEventBus::for_shell(core_);
        // The tap sees each event before the shell does, on the thread that emits it, and is not
        // told which window it is for. An event with a label then goes to that window, one without
        // a label to all of them, and the shell's own answer is returned.
        app_.manage(std::make_shared<ozmira_halvo::outbound_events::AppEventBus>(
            [to_shell, tap = std::move(options.push_tap)](
                const std::optional<std::string>& label, std::string_view event,
                std::string_view json) -> ozmira_halvo::outbound_events::AppEventBus::EmitResult {
                tap(event, json);
                return label ? to_shell->emit_to(*label, event, json) : to_shell->emit(event, json);
            }));
    }

    // The last point at which a test can put states of its own into the app before the start-up
    // runs. A push tap's bus is already managed by then.
    if (options.before_start_up) options.before_start_up(app_);

    ozmira_halvo::bootstrap::BootstrapOptions bootstrap_options;
    // Free ports are asked for at each run, so its NATS server does not meet one that already
    // listens on this machine, such as that of another run.
    bootstrap_options.settings.nats.endpoints.client_port =
        ozmira_shared::testing::free_loopback_port();
    bootstrap_options.settings.nats.endpoints.monitoring_port =
        ozmira_shared::testing::free_loopback_port();
    // The page shows its window itself; the fallback must not do it first.
    bootstrap_options.settings.window_ready_fallback = std::chrono::minutes(10);

    sh::ShellHandlers handlers;
    // Runs on the shell's thread. The full debug text is kept for failure(), while the shell gets
    // the display text. It is stored before the handler returns, so it is there when the loop ends
    // and the constructor reads it.
    handlers.setup = [this, bootstrap_options]() -> ozmira_shared::Result<void, std::string> {
        auto started = ozmira_halvo::bootstrap::app_bootstrap(app_, bootstrap_options);
        if (started) return {};
        std::lock_guard lock(mutex_);
        setup_error_ = ozmira_shared::error::to_debug_string(started.error());
        changed_.notify_all();
        return ozmira_shared::Err(ozmira_shared::error::to_display_string(started.error()));
    };
    handlers.invoke = [this](sh::InvokeRequest request, sh::Responder responder) {
        ozmira_halvo::api::register_::invoke_handler(app_, std::move(request),
                                                     std::move(responder));
    };
    handlers.window_event = [this](const std::string& label, sh::WindowEvent& event) {
        ozmira_halvo::inbound_events::on_window_event(app_, label, event);
    };
    handlers.run_event = [this, tap = std::move(options.run_event_tap)](sh::RunEvent& event) {
        // Ready only wakes the constructor; neither the back end's handler nor the test's tap gets
        // this event.
        if (event.kind == sh::RunEvent::Kind::Ready) {
            std::lock_guard lock(mutex_);
            ready_ = true;
            changed_.notify_all();
            return;
        }
        ozmira_halvo::inbound_events::ExitDeadlines deadlines;
        deadlines.monitor_history = 1s;
        ozmira_halvo::inbound_events::on_run_event(app_, event, deadlines);
        // The tap comes after the back end's handler, so it sees the event as that handler left
        // it.
        if (tap) tap(event);
    };
    // Started only once the context, folders, shell and runtime are in the core, because the
    // handlers use them from this thread right away. The exit code is stored together with ended_
    // under the mutex, so a waiter never sees one without the other.
    shell_thread_ = std::thread([this, handlers = std::move(handlers)]() mutable {
        // The program runs its shell on its main thread; here the loop is told from the run's own
        // threads by name.
        pthread_setname_np(pthread_self(), "shell-loop");
        const int code = shell_->run(std::move(handlers));
        std::lock_guard lock(mutex_);
        ended_ = true;
        exit_code_ = code;
        changed_.notify_all();
    });

    std::unique_lock lock(mutex_);
    // Waiting for ended_ as well makes a loop that stops before it is ready report at once instead
    // of after 120 s. Three ways out: neither flag set is a timeout, ended without ready is a
    // failed start-up with its text, and ready leaves failure_ empty.
    if (!changed_.wait_for(lock, 120s, [&] { return ready_ || ended_; }))
        failure_ = "the program did not finish its start-up within 120 s";
    else if (!ready_)
        failure_ = "the start-up failed: " + setup_error_;
}

// The order matters: the browser goes first, so no page calls into a shell that is ending; then
// the loop is ended and joined, since its handlers use the runtime; then the runtime; and the
// states last. The checks let a run whose constructor stopped early be destroyed too.
MilestoneRun::~MilestoneRun() {
    chromium_.reset();
    if (shell_thread_.joinable()) {
        shell_->exit(0);
        shell_thread_.join();
    }
    if (runtime_) runtime_->shutdown();
    core_->states.clear();
    if (previous_home_)
        ::setenv("HOME", previous_home_->c_str(), 1);
    else
        ::unsetenv("HOME");
}

std::string MilestoneRun::sign_in_and_connect(SimulatedVkm& vkm) {
    return sign_in_and_connect(vkm.sim.port());
}

// Leaves a signed-in user with a saved connection that is not enabled and reads "configured". No
// worker is started and no broker is asked.
std::string MilestoneRun::sign_in_configured(
    TessaroKind kind, ozmira_shared::nats::nats_payload::NetworkEndpoint endpoint) {
    return sign_in_least(/*connected=*/false, kind, std::move(endpoint));
}

// Writes straight into the states what the connect steps build on: a session, its owner profile
// with an open journal, a connection record, an adapter revision and a configured instance. It
// also fills session_identity, owner_profile and adapter_revision, so it has to come before
// login_inputs() and every connect. A session that does not begin ends it with a reason.
std::string MilestoneRun::sign_in_least(
    bool connected, TessaroKind kind,
    std::optional<ozmira_shared::nats::nats_payload::NetworkEndpoint> endpoint) {
    namespace auth = ozmira_halvo::state::auth_state;
    namespace conn = ozmira_halvo::state::broker_connection_state;
    auto session = app_.state<auth::SessionState>();
    if (!session->try_begin({"alice", "app-token", {}})) return "the session did not begin";
    // Read right after the session began, which is what gives it a value. The connect requests and
    // the login's progress carry this identity.
    session_identity = *auth::session_unavailable_error(*session);
    auto owner = auth::operation_owner_profile(app_);
    if (!owner) return "no owner profile: " + owner.error().error_msg;
    owner_profile = *owner;
    // As the sign-in does: the profile's alert and audit files are read and then written as
    // orders go, so the audit writer runs as it does for a signed-in user; then the journal opens.
    svc::open_profile_order_records(app_, owner_profile);
    // block_on answers in two layers: the outer result says whether the task ran, the inner one
    // what the work itself answered. Both have to be checked, here and at the connects below, or a
    // refusal would pass for a success.
    auto opened = runtime_->block_on(
        svc::submit_journal_command(app_, owner_profile, svc::journal_command::OpenOwner{}));
    if (!opened || !*opened) return "the journal did not open the owner";

    ozmira_halvo::domain::broker_connection_dm::BrokerConnectionRecord record;
    record.connection_id = connection_id;
    record.adapter_kind = kind;
    record.broker_username = "trader";
    record.api_endpoint = endpoint;
    record.enabled = connected;
    record.status =
        connected ? ozmira_halvo::domain::broker_connection_dm::BrokerConnectionStatus::connected
                  : ozmira_halvo::domain::broker_connection_dm::BrokerConnectionStatus::configured;
    app_.state<conn::BrokerConnectionState>()->upsert(record);
    auto revision =
        app_.state<conn::AdapterConnectionState>()->begin_adapter_revision(connection_id);
    if (!revision) return "no adapter revision";
    adapter_revision = *revision;

    auto config = app_.state<ozmira_halvo::state::config_state::RuntimeConfigState>();
    // The whole config is read, extended and stored again, so instances already in it are kept.
    // When none is stored yet, it starts from an empty one.
    auto current = config->snapshot().value_or(ozmira_halvo::domain::config_dm::RuntimeConfig{});
    ozmira_halvo::domain::config_dm::AdapterInstanceConfig instance;
    instance.connection_id = connection_id;
    instance.adapter_type =
        std::string(ozmira_halvo::domain::broker_connection_dm::tessaro_kind_name(kind));
    // Without an endpoint the instance is saved without one; the VKM connects get theirs from
    // login_inputs() instead.
    if (endpoint)
        instance.endpoint =
            ozmira_halvo::domain::config_dm::AdapterEndpointConfig{endpoint->ip, endpoint->port};
    current.adapter_instances.push_back(std::move(instance));
    config->store_config(std::move(current));
    return {};
}

// Reads the record and the identities that sign_in_least() stored, so it may only be called after
// it: the record is dereferenced unchecked. The same local endpoint fills both places, as the
// simulator serves everything on one port.
ozmira_halvo::infra::adapters::vkm::VkmLoginInputs MilestoneRun::login_inputs(
    std::uint16_t vkm_port) const {
    const ozmira_shared::nats::nats_payload::NetworkEndpoint endpoint{"127.0.0.1", vkm_port};
    return {app_,
            *app_.state<ozmira_halvo::state::broker_connection_state::BrokerConnectionState>()->get(
                connection_id),
            "s3cret",
            {endpoint, endpoint},
            bcs::LoginProgressContext{"milestone-login", session_identity, connection_id,
                                      adapter_revision}};
}

// Goes through the connect piece by piece: it starts the worker, logs in, stores the login and
// waits for the connected status. The record reads connected from the start here, unlike in
// sign_in_and_run_session_connect(), which leaves these steps to the program's own workflow.
std::string MilestoneRun::sign_in_and_connect(std::uint16_t vkm_port) {
    namespace accounts = ozmira_halvo::state::trading_account_state;
    if (auto failed = sign_in_least(/*connected=*/true); !failed.empty()) return failed;
    // The account is put in by hand under the session's owner key, before the connect. It is the
    // one SimulatedVkm gives its user.
    app_.state<accounts::TradingAccountState>()->trading_account_replace_all(
        {accounts::AccountOwnerKey::Source::session, TessaroKind::vkm, connection_id, "trader"},
        {"A1"});

    auto worker = runtime_->block_on(
        ozmira_halvo::infra::adapters::vkm::vkm_ensure_worker(app_, connection_id));
    if (!worker) return "the task starting the worker failed";
    auto connected = runtime_->block_on(bcs::vkm_connect_session(
        std::move(*worker), {app_, connection_id, session_identity, adapter_revision},
        login_inputs(vkm_port),
        app_.state<ozmira_halvo::state::marketdata_state::BrokerWsStatusState>(), listeners_));
    if (!connected) return "the connect task failed: " + connected.error().detail;
    if (!*connected) return ozmira_shared::error::to_debug_string(connected->error());
    broker_token = (*connected)->token;
    // As the connect workflow does once the login is answered: the broker session is kept, which
    // is what makes the connection serve orders.
    app_.state<ozmira_halvo::state::auth_state::SessionState>()->store_adapter_login(
        {"vkm", connection_id, (*connected)->username}, **connected);
    // The worker reports its own "connecting" and "connected" after the login; each moves the
    // connection's record, and no order passes while it reads "connecting". Ready once the
    // worker's "connected" is the last status recorded and the record reads connected again.
    const auto ready = [&] {
        const auto reading =
            app_.state<ozmira_halvo::state::marketdata_state::BrokerWsStatusState>()
                ->ws_status_get();
        const auto record =
            app_.state<ozmira_halvo::state::broker_connection_state::BrokerConnectionState>()->get(
                connection_id);
        return reading.status &&
               reading.status->first ==
                   ozmira_halvo::state::marketdata_state::ConnectionStatus::connected &&
               record &&
               record->status ==
                   ozmira_halvo::domain::broker_connection_dm::BrokerConnectionStatus::connected;
    };
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (!ready()) {
        if (std::chrono::steady_clock::now() > deadline)
            return "the worker's connected status was never applied";
        std::this_thread::sleep_for(10ms);
    }
    return {};
}

// Answers the connect's own result unchanged, so a test can look at a refusal's code. A sign-in or
// a task that fails before that comes back as IN0001 with the reason in its "detail" field. The
// scheme is part of the endpoint's host text here, with the port apart.
ozmira_shared::Result<ozmira_halvo::domain::broker_connection_dm::BrokerConnectionRecord>
MilestoneRun::sign_in_and_connect_cqg(std::uint16_t cqg_port) {
    if (auto failed = sign_in_least(
            /*connected=*/false, TessaroKind::cqg,
            ozmira_shared::nats::nats_payload::NetworkEndpoint{"ws://127.0.0.1", cqg_port});
        !failed.empty())
        return ozmira_shared::Err(
            ozmira_shared::error::api_error_from_code("IN0001").with_field("detail", failed));
    // Dereferenced below without a check, which holds because sign_in_least() has just stored this
    // record.
    const auto record =
        app_.state<ozmira_halvo::state::broker_connection_state::BrokerConnectionState>()->get(
            connection_id);
    auto connected = runtime_->block_on(bcs::connect_broker_runtime(
        app_, {connection_id, *record, session_identity, adapter_revision, {"ann", "s3cret"}}));
    if (!connected)
        return ozmira_shared::Err(ozmira_shared::error::api_error_from_code("IN0001").with_field(
            "detail", "the connect task failed: " + connected.error().detail));
    return std::move(*connected);
}

std::string MilestoneRun::sign_in_and_connect_ctp(bool acknowledge) {
    if (auto failed = sign_in_least(
            /*connected=*/false, TessaroKind::ctp,
            ozmira_shared::nats::nats_payload::NetworkEndpoint{"127.0.0.1", 10201});
        !failed.empty())
        return failed;
    // The instance as the Adapter Management card saves it for the README's values.
    auto config = app_.state<ozmira_halvo::state::config_state::RuntimeConfigState>();
    auto current = config->snapshot().value_or(ozmira_halvo::domain::config_dm::RuntimeConfig{});
    for (auto& instance : current.adapter_instances) {
        // sign_in_least() takes a single endpoint, so the market-data one and the configuration
        // are added afterwards, and only to this run's instance; others in the config stay as they
        // are.
        if (instance.connection_id != connection_id) continue;
        instance.market_data_endpoint =
            ozmira_halvo::domain::config_dm::AdapterEndpointConfig{"127.0.0.1", 10211};
        instance.configuration = {{"broker_profile_id", "simnow"},
                                  {"notice_version", "ctp-6.7.13-terminal-info-v1"}};
    }
    config->store_config(std::move(current));
    const auto record =
        app_.state<ozmira_halvo::state::broker_connection_state::BrokerConnectionState>()->get(
            connection_id);
    auto connected = runtime_->block_on(bcs::connect_broker_runtime(
        app_, {connection_id, *record, session_identity, adapter_revision, {"100001", "s3cret"}}));
    if (!connected) return "the connect task failed: " + connected.error().detail;
    if (!*connected)
        return "the connect failed: " + ozmira_shared::error::to_debug_string(connected->error());
    return ctp_statement(acknowledge);
}

std::string MilestoneRun::acknowledge_ctp_statement() {
    return ctp_statement(true);
}

// Asks for the settlement session every 50 ms until the account is in the state the caller wants,
// for 120 s at most. With acknowledge true that is ready to trade; with false it is a statement
// waiting to be acknowledged.
std::string MilestoneRun::ctp_statement(bool acknowledge) {
    namespace settlement = ozmira_halvo::services::trading_account_services;
    using ozmira_shared::dtos::accounts::TradingReadiness;
    // The account trades once its day's statement is acknowledged: read until the worker shows
    // it, then acknowledged as the Settlement Statements page does.
    const auto deadline = std::chrono::steady_clock::now() + 120s;
    std::string last;
    for (;;) {
        auto read = runtime_->block_on(
            settlement::request_settlement_session(app_, connection_id, std::nullopt));
        // An account that is ready already is a success for a caller who wants it ready, so
        // acknowledging twice does no harm. For one who wants the statement still open it is a
        // failure.
        if (read && *read && (*read)->readiness == TradingReadiness::trading_ready)
            return acknowledge ? std::string() : "the account trades without an acknowledgement";
        // Action required without a statement id is not enough, since the decision has to name the
        // statement; the loop then asks again.
        if (read && *read && (*read)->readiness == TradingReadiness::action_required &&
            (*read)->statement_id) {
            if (!acknowledge) return {};
            auto decided = runtime_->block_on(settlement::request_settlement_session(
                app_, connection_id,
                ozmira_shared::dtos::accounts::SettlementDecision{(*read)->session_id,
                                                                  *(*read)->statement_id, true}));
            if (!decided) return "the settlement decision's task failed";
            if (!*decided)
                return "the settlement decision failed: " +
                       ozmira_shared::error::to_debug_string(decided->error());
            // An accepted decision need not make the account ready at once. The loop goes on
            // reading, and this text is reported only if the time runs out.
            if ((*decided)->readiness == TradingReadiness::trading_ready) return {};
            last = "the acknowledged statement left the account unready";
        } else if (read && !*read) {
            // A read that fails is not final, as the worker may not be far enough yet. Its error
            // is kept to explain a timeout.
            last = ozmira_shared::error::to_debug_string(read->error());
        }
        if (std::chrono::steady_clock::now() > deadline)
            return (acknowledge ? "the account never became ready to trade: "
                                : "the account's statement was never there to acknowledge: ") +
                   last;
        std::this_thread::sleep_for(50ms);
    }
}

ozmira_shared::Result<ozmira_halvo::domain::broker_connection_dm::BrokerConnectionRecord>
MilestoneRun::sign_in_and_run_session_connect(SimulatedVkm& vkm) {
    return sign_in_and_run_session_connect(vkm.sim.port());
}

// Runs the program's own connect workflow from a connection that is only configured, and answers
// the record it ends with. A failed sign-in or task comes back as AM0001 with the reason as its
// message.
ozmira_shared::Result<ozmira_halvo::domain::broker_connection_dm::BrokerConnectionRecord>
MilestoneRun::sign_in_and_run_session_connect(std::uint16_t vkm_port) {
    if (auto failed = sign_in_least(/*connected=*/false); !failed.empty())
        return ozmira_shared::Err(
            ozmira_shared::error::api_error_from_code("AM0001").with_message(failed));
    auto inputs = login_inputs(vkm_port);
    // Braced initialisers are evaluated from left to right, so the record and the progress are
    // copied out of inputs before the last one moves it away. Moving that one further up would
    // hand on emptied values.
    bcs::VkmSessionConnect connect{app_,
                                   inputs.record,
                                   session_identity,
                                   adapter_revision,
                                   inputs.progress,
                                   std::move(inputs)};
    auto connected =
        runtime_->block_on(bcs::run_session_connect_workflow(std::move(connect), listeners_, {}));
    if (!connected)
        return ozmira_shared::Err(ozmira_shared::error::api_error_from_code("AM0001").with_message(
            "the connect task failed: " + connected.error().detail));
    return std::move(*connected);
}

// Retires this run's own connection, so a sign-in must have stored it first. The adapter type is
// the kind's name, as in the config's instance.
ozmira_shared::Result<void> MilestoneRun::retire_connection(std::string adapter_type) {
    auto retired = runtime_->block_on(ozmira_halvo::services::config_services::retire_adapter(
        app_, std::move(adapter_type), connection_id, listeners_));
    if (!retired)
        return ozmira_shared::Err(ozmira_shared::error::api_error_from_code("AM0001").with_message(
            "the retirement task failed: " + retired.error().detail));
    return std::move(*retired);
}

// Starts the one browser of the run on Login's address and fills devtools_port_, without which
// in_page(), in_window() and attach_window() answer "no page attached". Further windows become
// tabs of this same browser.
std::string MilestoneRun::attach_page() {
    const auto browser = ozmira_desktop_test::chromium_program();
    if (!browser) return "chromium is not installed";
    std::string url;
    {
        // The lock ends with this block: announcing a window takes the same mutex, and the page
        // started below may lead to new windows.
        std::unique_lock lock(mutex_);
        if (!changed_.wait_for(lock, 60s, [&] { return attach_urls_.contains("login"); }))
            return "the login window was never announced";
        url = attach_urls_["login"];
    }
    // Port 0 lets Chromium choose a free DevTools port, which it then writes to its error output,
    // where it is read below. The profile and HOME lie in the run's own folder, so no browser
    // profile of the user is opened.
    chromium_ = ozmira_desktop_test::CapturedProcess::start(
        *browser,
        {"--headless=new", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage",
         "--no-first-run", "--no-default-browser-check", "--disable-extensions",
         // Sound without a click first, as a trader's window that was clicked into plays it:
         // Main's monitoring alarm starts when an alert arrives.
         "--autoplay-policy=no-user-gesture-required", "--remote-debugging-port=0",
         "--user-data-dir=" + profile_.path().string(), url},
        {{"HOME", profile_.path().string()}});
    if (!chromium_) return "chromium did not start";
    if (!ozmira_desktop_test::eventually(
            [&] { return ozmira_desktop_test::devtools_port(chromium_->err()).has_value(); }, 60s))
        return "chromium announced no DevTools port: " + chromium_->err();
    devtools_port_ = ozmira_desktop_test::devtools_port(chromium_->err());
    // The page is attached once its bridge is there and the window it asked for is shown; until
    // then the page may still navigate (its context destroyed under a call), so it is asked again.
    const auto deadline = std::chrono::steady_clock::now() + 90s;
    std::string last;
    // The script waits inside the page and is cut off after 10 s, then sent again. A try that
    // begins just before the 90 s are over still gets its 10 s, so the whole may take about 100 s.
    while (std::chrono::steady_clock::now() < deadline) {
        auto bridge = in_page(
            "async () => { for (;;) { if (window.__OZMIRA_SHELL__ && document.readyState === "
            "'complete') return { ok: 'yes' }; await new Promise((r) => setTimeout(r, 20)) } }",
            10s);
        if (bridge) return {};
        last = bridge.error();
    }
    return "the page never had its bridge: " + last;
}

// The expression is the text of a function, which is called here and awaited. The page is found by
// the program's origin alone and not by its window, so this suits a run with one tab; with
// several, in_window() picks the right one.
ozmira_shared::Result<std::map<std::string, std::string>, std::string> MilestoneRun::in_page(
    const std::string& expression, std::chrono::milliseconds deadline) {
    if (!devtools_port_) return ozmira_shared::Err(std::string("no page attached"));
    std::string origin;
    {
        std::lock_guard lock(mutex_);
        const auto& url = attach_urls_["login"];
        origin = url.substr(0, url.find('/', std::string("http://").size()));
    }
    return ozmira_desktop_test::evaluate_in_page(*devtools_port_, origin + "/",
                                                 "(" + expression + ")()", deadline);
}

// Opens the window's page in a further tab and leaves the first one where it is; move_page_to()
// takes the existing tab there instead. attach_page() has to have run.
std::string MilestoneRun::attach_window(const std::string& label) {
    if (!devtools_port_) return "no page attached";
    const auto url = attach_url(label);
    if (url.empty()) return "the page of window " + label + " was never announced";
    return ozmira_desktop_test::open_page_window(*devtools_port_, url, 30s);
}

// Waits up to 60 s for the window to be announced; an empty answer means it never was. For a
// window built more than once it is the latest address.
std::string MilestoneRun::attach_url(const std::string& label) {
    std::unique_lock lock(mutex_);
    if (!changed_.wait_for(lock, 60s, [&] { return attach_urls_.contains(label); })) return {};
    return attach_urls_[label];
}

// Does not wait for the window: a label not announced yet is an error at once, so call
// attach_url() or attach_window() first.
ozmira_shared::Result<std::map<std::string, std::string>, std::string> MilestoneRun::in_window(
    const std::string& label, const std::string& expression, std::chrono::milliseconds deadline) {
    if (!devtools_port_) return ozmira_shared::Err(std::string("no page attached"));
    std::string prefix;
    {
        std::lock_guard lock(mutex_);
        if (!attach_urls_.contains(label))
            return ozmira_shared::Err("no attach address for " + label);
        const auto& url = attach_urls_[label];
        // The address up to its first "&" is what the page is matched by, so an address ending in
        // "?x=1&y=2" is looked for up to "?x=1". Without an "&" the whole address is used.
        prefix = url.substr(0, url.find('&'));
    }
    return ozmira_desktop_test::evaluate_in_page(*devtools_port_, prefix, "(" + expression + ")()",
                                                 deadline);
}

std::string sign_in_to_main(MilestoneRun& run, const std::string& user) {
    // A sign-in that succeeds never answers the page: the back end closes Login's window on
    // purpose and the page's waiting request ends with it. The script only submits the form; the
    // program's windows tell when the sign-in is done.
    (void)run.in_page(sign_in_script(user, "secret", "true"), 60s);
    auto& shell = run.app().shell();
    // Both are asked for, since Main alone could stand beside a Login that has not closed yet.
    if (!ozmira_desktop_test::eventually(
            [&] { return shell.has_window("main") && !shell.has_window("login"); }, 60s))
        return "Main did not take Login's place";
    // The Login window's tab goes on to Main's page.
    return move_page_to(run, "main");
}

// Connects in the back end first and opens the page afterwards, so the page loads into a program
// that is already signed in and connected.
std::string connect_and_attach(MilestoneRun& run, SimulatedVkm& vkm) {
    auto connected = run.sign_in_and_run_session_connect(vkm);
    if (!connected)
        return "the connect failed: " + ozmira_shared::error::to_debug_string(connected.error());
    return run.attach_page();
}

// Takes the browser's tab from its present page to the window's. The address is written as a JSON
// string, so quotes or backslashes in it cannot break the script.
std::string move_page_to(MilestoneRun& run, const std::string& label) {
    const auto url = run.attach_url(label);
    if (url.empty()) return "the page of window " + label + " was never announced";
    // The navigation ends the evaluating page, so its answer never comes.
    (void)run.in_page("async () => { location.assign(" +
                          ozmira_shared::codec::write_text(url).value_or("\"\"") + "); return {} }",
                      10s);
    // The tab may show the new address before its document has run the shell's bridge; a script
    // evaluated then finds no `__OZMIRA_SHELL__`. The page is moved once the bridge is there.
    auto bridged = in_window_eventually(run, label, R"(async () => {
        if (!window.__OZMIRA_SHELL__) throw new Error('the shell bridge is not there yet')
        return {}
    })",
                                        5s, 60s);
    if (!bridged) return "the page of window " + label + " never came up: " + bridged.error();
    return {};
}

// Opens Main without Login's form, for a run whose session was begun in the back end. The browser
// has to be attached already, as its tab is what moves to Main.
std::string open_main_page(MilestoneRun& run) {
    if (!ozmira_halvo::services::window_services::open_app_window(run.app(), std::nullopt, "main",
                                                                  "/main", std::nullopt))
        return "Main did not open";
    return move_page_to(run, "main");
}

// Runs the script again until one try succeeds, so it must bear being run more than once; throwing
// is how it says "not yet". When the time is up, the last try's error is returned.
ozmira_shared::Result<std::map<std::string, std::string>, std::string> in_window_eventually(
    MilestoneRun& run, const std::string& label, const std::string& script,
    std::chrono::milliseconds per_try, std::chrono::milliseconds deadline) {
    ozmira_shared::Result<std::map<std::string, std::string>, std::string> last =
        ozmira_shared::Err(std::string("no try ran"));
    (void)ozmira_desktop_test::eventually(
        [&] {
            last = run.in_window(label, script, per_try);
            return last.has_value();
        },
        deadline);
    return last;
}

// Counts every build of the window since the start, closed ones included; 0 means it was never
// built.
std::size_t MilestoneRun::windows_built(const std::string& label) {
    std::lock_guard lock(mutex_);
    const auto found = windows_built_.find(label);
    return found == windows_built_.end() ? 0 : found->second;
}

// Only waits and does not ask the program to exit; something else has to. The code is kept, so a
// later call answers at once, and nullopt means the program was still running at the deadline.
std::optional<int> MilestoneRun::wait_exit(std::chrono::milliseconds deadline) {
    std::unique_lock lock(mutex_);
    if (!changed_.wait_for(lock, deadline, [&] { return exit_code_.has_value(); }))
        return std::nullopt;
    return exit_code_;
}

// Where the front end is required nothing is skipped, so a missing tool fails the test instead.
// Otherwise only a missing program or front end gives a reason. Any other start-up failure answers
// empty here, and the test's own check of failure() has to report it.
std::string milestone_skip_reason(const MilestoneRun& run) {
    if (ozmira_desktop_test::front_end_required()) return {};
    if (run.failure().find("not installed") != std::string::npos) return run.failure();
    if (!ozmira_desktop_test::built_front_end()) return "needs the built front end (npm run build)";
    if (!ozmira_desktop_test::chromium_program()) return "needs chromium";
    return {};
}

}  // namespace ozmira_milestone_test
