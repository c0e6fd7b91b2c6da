// The whole desktop program's back end in the test process, as the program runs it with the
// headless shell (its own local nats-server, its worker supervisor over the built `tessaro`, the
// journal in a data folder of its own), the VKM back-end simulator on 127.0.0.1 with its pinned
// certificate, and a headless Chromium page attached to the login window.
//
// Sign-in and the broker connect workflow are not part of this path: `sign_in_and_connect` sets
// the least of their state through the owners' own interfaces (the session, the journal's owner,
// the profile's order alert and audit files, the connection record and its adapter revision, the
// account, the adapter instance) and then
// runs the VKM connect workflow, which starts the worker, its session listener and the login.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "adapters/vkm/login.hpp"
#include "ozmira_shared/async/runtime.hpp"
#include "platform/shell/app_handle.hpp"
#include "platform/shell/shell.hpp"
#include "program_runner.hpp"
#include "services/broker_connection_services/adapter_connection_coordinator.hpp"
#include "vkm_sim.hpp"

namespace ozmira_milestone_test {

using namespace std::chrono_literals;

// The VKM simulator as the round trip needs it: one trader with account "A1", the back end's
// code table, an empty strategy contract list, and order commands answered with a working order.
struct SimulatedVkm {
    SimulatedVkm();
    ozmira_sim::vkm::VkmSim sim;
    // The last frame received whose `event` is `event` and whose text holds `needle`, waiting
    // for further frames up to `limit`.
    std::optional<ozmira_sim::vkm::SimWsFrame> frame(const std::string& event,
                                                     const std::string& needle,
                                                     std::chrono::milliseconds limit = 30s) const;
};

// The bundled CTP bridge stand-in plays the broker of the scenario file `path` for the holder's
// lifetime (OZMIRA_CTP_STAND_IN_SCENARIO, which the worker the program starts inherits), as the
// README starts the program; the variable's earlier value comes back after. It plays a copy in a
// folder of the holder's own: the trading day its broker keeps beside the scenario (the orders,
// trades and statement's confirmation every login reads) is the holder's alone, across the
// program's restarts within it, and no file lands beside the original.
class CtpStandInScenario {
public:
    explicit CtpStandInScenario(const char* path);
    ~CtpStandInScenario();
    CtpStandInScenario(const CtpStandInScenario&) = delete;
    CtpStandInScenario& operator=(const CtpStandInScenario&) = delete;

private:
    ozmira_desktop_test::TempDir folder_;
    std::optional<std::string> saved_;
};

class MilestoneRun;

// Why a run cannot go on on this machine (nats-server, the built front end or Chromium missing)
// when a missing piece may be skipped (OZMIRA_REQUIRE_FRONT_END unset); empty otherwise.
std::string milestone_skip_reason(const MilestoneRun& run);

struct MilestoneOptions {
    // Sees every push to the pages (event, JSON text) as the bus hands it to the shell, on the
    // pushing thread; for measurements.
    std::function<void(std::string_view event, std::string_view json)> push_tap;
    // The runtime's worker threads (the program sizes its own at start-up).
    std::size_t worker_threads = 2;
    // The program's home (its config and data folders under it), kept after the run: a restart
    // runs over the files an earlier run left. Empty: a fresh folder, removed with the run.
    std::filesystem::path home;
    // The id of the run's connection; empty: one of its own. A restart takes the earlier run's,
    // as a program started again finds its connection under the id it was saved with.
    std::string connection_id;
    // Registers the test's own managed state before the program's start-up, which keeps it (a
    // start-up slot of the sign-in, say).
    std::function<void(const ozmira_halvo::platform::shell::AppHandle&)> before_start_up;
    // Where a file a page saves goes (the headless shell's stand-in for the save dialog; none:
    // cancelled); unset: the headless shell's own, the downloads folder under the run's home (its
    // user-dirs.dirs read as the program reads the user's).
    std::function<std::optional<std::filesystem::path>(const std::string& label)> save_place;
    // Sees each of the shell's run events once the program has handled it, on the shell's thread.
    std::function<void(const ozmira_halvo::platform::shell::RunEvent&)> run_event_tap;
    // The pages' shell commands pass by the program's authority, as its start-up sets it (a page
    // closing its own window, the program's name and version, the updater's calls, which need the
    // release host); off, the shell refuses every one of them.
    bool shell_commands = false;
};

class MilestoneRun {
public:
    explicit MilestoneRun(MilestoneOptions options = {});
    ~MilestoneRun();
    MilestoneRun(const MilestoneRun&) = delete;
    MilestoneRun& operator=(const MilestoneRun&) = delete;

    // Why the run cannot go on (the shell, the start-up, the browser), or empty.
    const std::string& failure() const { return failure_; }
    const ozmira_halvo::platform::shell::AppHandle& app() const { return app_; }
    // The program's data folder (the journal's files are under it).
    std::filesystem::path data_folder() const { return *core_->folders.data; }

    // Sets the least signed-in state and connects the VKM connection `connection_id` (trader
    // "trader", account "A1") to `vkm`; the error text of the connect, or empty.
    std::string sign_in_and_connect(SimulatedVkm& vkm);
    // The same to a simulator listening on `vkm_port` of 127.0.0.1 (one in another process).
    std::string sign_in_and_connect(std::uint16_t vkm_port);
    // The least signed-in state with the connection only configured (disconnected, no accounts),
    // then the whole VKM session connect workflow to `vkm`, as a user's connect runs it: the
    // connected record, or the workflow's error.
    ozmira_shared::Result<ozmira_halvo::domain::broker_connection_dm::BrokerConnectionRecord>
    sign_in_and_run_session_connect(SimulatedVkm& vkm);
    // The same to a simulator listening on `vkm_port` of 127.0.0.1 (one in another process).
    ozmira_shared::Result<ozmira_halvo::domain::broker_connection_dm::BrokerConnectionRecord>
    sign_in_and_run_session_connect(std::uint16_t vkm_port);
    // The least signed-in state with the CQG connection `connection_id` configured (its endpoint
    // ws://127.0.0.1:`cqg_port`, the CQG simulator's plain websocket), then its runtime connected
    // through the program's CQG driver (the real worker logs on as "ann") as the driver branch of
    // a connect does once the password is read: the connected record, or the error.
    ozmira_shared::Result<ozmira_halvo::domain::broker_connection_dm::BrokerConnectionRecord>
    sign_in_and_connect_cqg(std::uint16_t cqg_port);
    // The least signed-in state with the CTP connection `connection_id` configured as the README
    // adds it (the stand-in's fronts 127.0.0.1:10201 and :10211, the SimNow profile, the CTP
    // notice accepted), its runtime connected through the program's CTP driver as user 100001
    // with password "s3cret" (the real worker logs on to the stand-in, which must play
    // tools/sim/ctp_bridge/try_it.json's broker: `CtpStandInScenario`), and the day's settlement
    // statement acknowledged, so that the account trades: what went wrong, or empty. Without
    // `acknowledge` the statement is only waited for: the account waits for its acknowledgement
    // (`acknowledge_ctp_statement`).
    std::string sign_in_and_connect_ctp(bool acknowledge = true);
    // Acknowledges the day's statement of the connection `sign_in_and_connect_ctp` connected
    // without it, once the worker shows it: what went wrong, or empty.
    std::string acknowledge_ctp_statement();
    // The least signed-in state with connection `connection_id` of `kind` configured (not yet
    // connected, its adapter instance and record pointing at `endpoint`); the error text, or
    // empty. The connect is the caller's.
    std::string sign_in_configured(ozmira_halvo::domain::broker_connection_dm::TessaroKind kind,
                                   ozmira_shared::nats::nats_payload::NetworkEndpoint endpoint);
    // Takes the connection out of service as a retirement does, with the run's listener entries.
    ozmira_shared::Result<void> retire_connection(std::string adapter_type = "vkm");
    // Whether the run's listener entries hold the connection's session listener.
    bool holds_session_listener() const { return listeners_.contains(connection_id); }

    // Starts Chromium on the login window's attach address and waits until its page answers.
    std::string attach_page();
    // Evaluates `expression` (an async function's text, called without arguments) in the page.
    ozmira_shared::Result<std::map<std::string, std::string>, std::string> in_page(
        const std::string& expression, std::chrono::milliseconds deadline = 60s);
    // Opens window `label`'s page in a second window of the attached browser; what went wrong,
    // or empty. `in_window` then reaches that page.
    std::string attach_window(const std::string& label);
    // The attach address of window `label` once the shell announced it, or empty after 60 s.
    std::string attach_url(const std::string& label);
    // How many windows labelled `label` the shell has built so far (each one is announced).
    std::size_t windows_built(const std::string& label);
    // The program's exit code once it has ended by itself within `deadline`.
    std::optional<int> wait_exit(std::chrono::milliseconds deadline);
    // As `in_page`, in the page of window `label` only (a tab the test moved there).
    ozmira_shared::Result<std::map<std::string, std::string>, std::string> in_window(
        const std::string& label, const std::string& expression,
        std::chrono::milliseconds deadline = 60s);

    const std::string connection_id;
    std::string session_identity;
    std::uint64_t adapter_revision = 0;
    std::string owner_profile;
    // The back end's token from the last `sign_in_and_connect` login, which requests on the
    // connection's behalf carry.
    std::string broker_token;

private:
    // The session, the journal's owner, the connection record (connected and enabled when
    // `connected`, else only configured), its adapter revision and adapter instance; the error
    // text, or empty.
    std::string sign_in_least(
        bool connected,
        ozmira_halvo::domain::broker_connection_dm::TessaroKind kind =
            ozmira_halvo::domain::broker_connection_dm::TessaroKind::vkm,
        std::optional<ozmira_shared::nats::nats_payload::NetworkEndpoint> endpoint = std::nullopt);
    ozmira_halvo::infra::adapters::vkm::VkmLoginInputs login_inputs(std::uint16_t vkm_port) const;
    // Waits until the CTP connection's day's statement is there and, with `acknowledge`,
    // acknowledges it; what went wrong, or empty.
    std::string ctp_statement(bool acknowledge);

    ozmira_desktop_test::TempDir fresh_home_;
    std::filesystem::path home_;
    std::optional<std::string> previous_home_;
    std::unique_ptr<ozmira_halvo::platform::shell::Shell> shell_;
    std::unique_ptr<ozmira_shared::async::Runtime> runtime_;
    std::shared_ptr<ozmira_halvo::platform::shell::AppCore> core_ =
        std::make_shared<ozmira_halvo::platform::shell::AppCore>();
    ozmira_halvo::platform::shell::AppHandle app_{core_};
    std::thread shell_thread_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool ready_ = false;
    bool ended_ = false;
    std::string setup_error_;
    std::map<std::string, std::string> attach_urls_;
    std::map<std::string, std::size_t> windows_built_;
    std::optional<int> exit_code_;
    std::string failure_;
    ozmira_halvo::services::broker_connection_services::AdapterListenerMap listeners_;
    std::unique_ptr<ozmira_desktop_test::CapturedProcess> chromium_;
    std::optional<std::uint16_t> devtools_port_;
    ozmira_desktop_test::TempDir profile_;
};

// Signs `user` in from the Login page, waits for Main in Login's place and moves the page's tab
// to Main's page; what went wrong, or empty.
std::string sign_in_to_main(MilestoneRun& run, const std::string& user);
// Runs the whole VKM session connect workflow to `vkm`, then attaches the page to the login
// window; what went wrong, or empty.
std::string connect_and_attach(MilestoneRun& run, SimulatedVkm& vkm);
// Moves the attached page's tab on to the page of window `label` once the shell announced it;
// what went wrong, or empty.
std::string move_page_to(MilestoneRun& run, const std::string& label);
// Opens Main as a sign-in opens it and moves the page's tab on to it; what went wrong, or empty.
std::string open_main_page(MilestoneRun& run);
// Runs `script` in the page of window `label` (each try given `per_try`) until a try answers or
// `deadline` passes: the answer, or the last try's error.
ozmira_shared::Result<std::map<std::string, std::string>, std::string> in_window_eventually(
    MilestoneRun& run, const std::string& label, const std::string& script,
    std::chrono::milliseconds per_try, std::chrono::milliseconds deadline);

}  // namespace ozmira_milestone_test
