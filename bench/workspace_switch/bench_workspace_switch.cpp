// What a workspace switch's window work costs on the headless shell, beside its peers in the same
// run. Two workspaces of 20 stored windows each (a dock layout, a panel and a shell snapshot per
// window in their files) take turns; each round leaves one and enters the other:
//   - switch: `close_workspace_windows`, which activates the target, installs the four caches from
//     its files, closes the 20 windows of the other workspace (marked as the program's own close,
//     fenced, their market data and panel state released) and opens the target's 20 with their
//     contexts;
//   - bare: the same 20 windows closed through the shell and the other 20 opened by the window
//     factory without a context, nothing read or installed;
//   - reads: the target's four files read and decoded, as the switch reads them;
//   - activation: `load_workspace_file` alone, the switch's first step: the target's file read and
//     the workspace list written with it as the last active one (a durable write, so on a shared
//     disk this step alone can outweigh the windows).
// Every round waits until the shell holds exactly Main and the entered windows, so a window still
// closing is never counted as opened. Goal: the switch within 1.5x of bare plus reads; the
// switch's "ratio" counter is its median over the bare and reads medians of the same run, and
// "ratio_with_activation" the same with the activation's median added to its peers.
// Run by hand (bench preset, -O2): build/bench/bench/workspace_switch/bench_workspace_switch
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "headless_desk.hpp"
#include "infra/persistence/app_paths.hpp"
#include "infra/persistence/dtos/dockview_layout_file.hpp"
#include "infra/persistence/dtos/panels_state_file.hpp"
#include "infra/persistence/dtos/window_file.hpp"
#include "infra/persistence/dtos/window_shell_layout_file.hpp"
#include "infra/persistence/general_repo/linked_window_state_repo.hpp"
#include "infra/persistence/persistence.hpp"
#include "outbound_events/app_event_bus.hpp"
#include "ozmira_shared/async/runtime.hpp"
#include "ozmira_shared/codec/api.hpp"
#include "platform/shell/app_handle.hpp"
#include "platform/shell/shell.hpp"
#include "services/application_services/app_lifecycle_coordinator.hpp"
#include "services/general_services/dockview_manager.hpp"
#include "services/general_services/panel_state_manager.hpp"
#include "services/window_services/linked_window_state_manager.hpp"
#include "services/window_services/window_manager.hpp"
#include "services/window_services/window_market_data_cleanup.hpp"
#include "services/window_services/workspace_manager.hpp"
#include "state/app_runtime.hpp"
#include "state/general_state/dockview_state.hpp"
#include "state/general_state/linked_window_state.hpp"
#include "state/general_state/panel_state.hpp"
#include "state/general_state/window_shell_state.hpp"
#include "state/settings_state/settings_state.hpp"
#include "state/window_state/panel_transfer_state.hpp"
#include "state/workspace_state/window_order_state.hpp"
#include "state/workspace_state/workspace_change_gate.hpp"
#include "state/workspace_state/workspace_meta_state.hpp"
#include "state/workspace_state/workspace_state.hpp"

namespace {

namespace fs = std::filesystem;
namespace sh = ozmira_halvo::platform::shell;
namespace st = ozmira_halvo::state;
namespace gs = ozmira_halvo::services::general_services;
namespace ws = ozmira_halvo::services::window_services;
namespace pdtos = ozmira_halvo::infra::persistence::dtos;
namespace persistence = ozmira_halvo::infra::persistence;
using namespace std::chrono_literals;

constexpr int kWindows = 20;
const char* const kWorkspaces[] = {"Desk A", "Desk B"};

std::vector<std::string> labels_of(int workspace) {
    std::vector<std::string> labels;
    for (int i = 0; i < kWindows; ++i)
        labels.push_back((workspace == 0 ? "a-" : "b-") + std::to_string(i));
    return labels;
}

pdtos::WindowFile stored_window(const std::string& label) {
    pdtos::WindowFile window;
    window.label = label;
    window.url = "/popup";
    window.persist_workspace = true;
    return window;
}

// A market-data release with nothing to release: the entry goes, as when every domain let go.
boost::asio::awaitable<bool> release_nothing(sh::AppHandle app, std::string label,
                                             std::uint64_t generation) {
    co_return app.state<st::AppRuntime>()->clear_window(label, generation);
}

// The program's window and workspace side over the headless shell, its loop on a thread of its
// own, with the two workspaces' files written.
class SwitchBench : public ozmira_bench::HeadlessDesk {
public:
    SwitchBench() : HeadlessDesk("bench-switch") {
        manage_states();
        run_shell();
        for (int workspace = 0; workspace < 2; ++workspace) store_workspace(workspace);
        (void)ws::open_app_window(app_, std::nullopt, "main", "/main", std::nullopt);
        // The first round enters the first workspace from an empty desk.
        if (!switch_to(0)) throw std::runtime_error("the first switch failed");
    }

    // The switch's window work into `workspace`, until the shell holds what it opened.
    bool switch_to(int workspace) {
        auto entered = runtime_.block_on(ws::close_workspace_windows(app_, kWorkspaces[workspace]));
        if (!entered || !*entered) return false;
        return settled(workspace);
    }

    // The same windows closed through the shell and the other workspace's opened by the factory.
    bool bare_to(int workspace) {
        for (const auto& label : labels_of(1 - workspace)) (void)shell_->close(label);
        for (const auto& label : labels_of(workspace))
            (void)ws::open_app_window(app_, stored_window(label), label, std::nullopt,
                                      std::nullopt);
        return settled(workspace);
    }

    // The four files of `workspace` read and decoded.
    std::size_t read_files(int workspace) {
        const auto folder = workspace_folder(workspace);
        std::size_t found = 0;
        found += persistence::load_json_or_backup<pdtos::WorkspaceFile>(folder / "workspace.json")
                     .has_value();
        found += persistence::load_json_or_backup<pdtos::AllWindowsDockviewLayoutFile>(
                     folder / "dockview.json")
                     .has_value();
        found += persistence::load_json_or_backup<pdtos::PanelsStateFile>(folder / "panels.json")
                     .has_value();
        found += persistence::load_json_or_backup<pdtos::AllWindowsWindowShellLayoutFile>(
                     folder / "window_shell.json")
                     .has_value();
        return found;
    }

    // The switch's first step alone.
    bool activate(int workspace) {
        return static_cast<bool>(
            ws::load_workspace_file(app_, std::string(kWorkspaces[workspace])));
    }

private:
    void manage_states() {
        app_.manage(std::make_shared<st::AppRuntime>());
        app_.manage(std::make_shared<st::workspace_state::WindowOrderState>());
        app_.manage(std::make_shared<st::workspace_state::WorkspaceState>());
        app_.manage(std::make_shared<st::workspace_state::WorkspaceMetaState>());
        app_.manage(std::make_shared<st::workspace_state::WorkspaceChangeGate>());
        app_.manage(std::make_shared<st::settings_state::SettingsState>());
        app_.manage(paths_);
        app_.manage(std::make_shared<
                    ozmira_halvo::services::application_services::AppLifecycleCoordinator>());
        app_.manage(std::make_shared<st::window_state::PanelTransferState>());
        app_.manage(ozmira_halvo::outbound_events::AppEventBus::for_shell(app_.core()));
        app_.manage(std::make_shared<st::general_state::DockviewState>());
        app_.manage(std::make_shared<st::general_state::PanelStateCache>());
        app_.manage(std::make_shared<st::general_state::WindowShellState>());
        app_.manage(std::make_shared<st::general_state::LinkedWindowState>());
        app_.manage(std::make_shared<ws::LinkedWindowStateManager>(
            std::make_shared<persistence::general_repo::LinkedWindowStateRepository>()));
        app_.manage(std::make_shared<ws::WorkspaceCacheInstalls>(
            ws::WorkspaceCacheInstalls{.hydrate_dockview = &gs::hydrate_dockview_cache,
                                       .load_panel_state = &gs::load_workspace_panel_state,
                                       .clear_window_panel_state = &gs::clear_window_panel_state}));
        auto cleanup = std::make_shared<ws::WindowMarketDataCleanup>();
        cleanup->set_cleanup(&release_nothing);
        app_.manage(cleanup);
    }

    fs::path workspace_folder(int workspace) const {
        return dir_.path / "config" / "guest" / "workspaces" / kWorkspaces[workspace];
    }

    // Main and the workspace's windows, each with a layout, a panel and a shell snapshot.
    void store_workspace(int workspace) {
        const std::string id = kWorkspaces[workspace];
        const auto folder = workspace_folder(workspace);
        fs::create_directories(folder);
        pdtos::WorkspaceFile file{id, id, {}, pdtos::Timestamps::now()};
        pdtos::WindowFile main;
        main.label = "main";
        file.windows.push_back(main);
        pdtos::AllWindowsDockviewLayoutFile layouts;
        layouts.workspace_id = id;
        layouts.timestamps = pdtos::Timestamps::now();
        pdtos::PanelsStateFile panels;
        panels.workspace_id = id;
        panels.timestamps = pdtos::Timestamps::now();
        pdtos::AllWindowsWindowShellLayoutFile shells;
        shells.workspace_id = id;
        shells.timestamps = pdtos::Timestamps::now();
        const auto layout = *ozmira_shared::codec::parse_value(
            R"({"grid":{"root":{"type":"branch","data":[{"type":"leaf","data":)"
            R"({"views":["ladder"],"activeView":"ladder","id":"1"},"size":600}],"size":800},)"
            R"("width":800,"height":600,"orientation":"HORIZONTAL"},"panels":{"ladder":)"
            R"({"id":"ladder","contentComponent":"dompanel","title":"Ladder"}},"activeGroup":"1"})");
        for (const auto& label : labels_of(workspace)) {
            file.windows.push_back(stored_window(label));
            layouts.dockview_layouts[label] = pdtos::DockviewLayout{label, {{"ladder", layout}}};
            pdtos::PanelSnapshot snapshot;
            snapshot.window_label = label;
            snapshot.dockview_key = "ladder";
            snapshot.panel_id = "ladder";
            snapshot.component_name = "dompanel";
            snapshot.panel_state.ui = pdtos::PanelUiState{"ladder", std::nullopt, std::nullopt};
            panels.panel_snapshots[label + ":ladder:ladder"] = snapshot;
            shells.window_shell_layouts[label] =
                pdtos::WindowShellLayout{label, {"ladder", true, false, std::nullopt}};
        }
        if (!persistence::save_json(folder / "workspace.json", file) ||
            !persistence::save_json(folder / "dockview.json", layouts) ||
            !persistence::save_json(folder / "panels.json", panels) ||
            !persistence::save_json(folder / "window_shell.json", shells)) {
            throw std::runtime_error("the workspace files could not be written");
        }
    }

    // Waits (at most 30 s) until the shell holds exactly Main and the workspace's windows.
    bool settled(int workspace) {
        auto wanted = labels_of(workspace);
        std::set<std::string> expected(wanted.begin(), wanted.end());
        expected.insert("main");
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        while (std::chrono::steady_clock::now() < deadline) {
            const auto labels = shell_->window_labels();
            if (std::set<std::string>(labels.begin(), labels.end()) == expected) return true;
            // Each look is a call on the shell's thread: asked without a pause, it would crowd out
            // the closes and opens it waits for.
            std::this_thread::sleep_for(50us);
        }
        return false;
    }

    std::shared_ptr<persistence::AppPaths> paths_ = std::make_shared<persistence::AppPaths>(
        dir_.path / "config", dir_.path / "data", [] { return std::optional<std::string>(); });
};

SwitchBench& bench() {
    static SwitchBench instance;
    return instance;
}

// The medians of the peers, for the switch's ratio.
double bare_seconds = 0;
double reads_seconds = 0;
double activation_seconds = 0;
int next_workspace = 1;

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

template <class Round>
double timed_rounds(benchmark::State& state, Round round) {
    std::vector<double> took;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        if (!round(next_workspace)) {
            state.SkipWithError("a round did not end with the windows it should");
            break;
        }
        const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
        state.SetIterationTime(elapsed.count());
        took.push_back(elapsed.count());
        next_workspace = 1 - next_workspace;
    }
    state.counters["windows"] = kWindows;
    return median(std::move(took));
}

void BM_BareCloseAndOpen(benchmark::State& state) {
    auto& b = bench();
    // The bare round starts from the desk the switch left: its windows are those of a workspace.
    bare_seconds = timed_rounds(state, [&](int workspace) { return b.bare_to(workspace); });
}
BENCHMARK(BM_BareCloseAndOpen)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(40);

// A step timed alone on each workspace in turn; its median.
template <class Step>
double timed_steps(benchmark::State& state, Step step) {
    std::vector<double> took;
    int workspace = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(step(workspace));
        const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
        state.SetIterationTime(elapsed.count());
        took.push_back(elapsed.count());
        workspace = 1 - workspace;
    }
    return median(std::move(took));
}

void BM_TargetFileReads(benchmark::State& state) {
    auto& b = bench();
    reads_seconds = timed_steps(state, [&](int workspace) { return b.read_files(workspace); });
}
BENCHMARK(BM_TargetFileReads)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(40);

void BM_Activation(benchmark::State& state) {
    auto& b = bench();
    activation_seconds = timed_steps(state, [&](int workspace) { return b.activate(workspace); });
}
BENCHMARK(BM_Activation)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(40);

void BM_SwitchCloseAndReopen(benchmark::State& state) {
    auto& b = bench();
    const double took = timed_rounds(state, [&](int workspace) { return b.switch_to(workspace); });
    if (bare_seconds + reads_seconds > 0) {
        state.counters["ratio"] = took / (bare_seconds + reads_seconds);
        state.counters["ratio_with_activation"] =
            took / (bare_seconds + reads_seconds + activation_seconds);
    }
}
BENCHMARK(BM_SwitchCloseAndReopen)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(40);

}  // namespace

BENCHMARK_MAIN();
