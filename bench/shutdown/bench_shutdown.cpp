// What the graceful shut-down costs, for a workspace of 40 windows on the headless shell, each
// beside its peer in the same run:
//   - its persistence steps (the settings through the commit queue, the window list taken from
//     the windows and written with its backup and the workspace list), beside the same bytes
//     written by the store's bare atomic saves (goal: within 1.2x), and by its saves that keep the
//     same backup copies (what the files' rules make every writer pay);
//   - the whole sequence without the worker and server steps (its fixed pauses included), its
//     time reported against the hand-off's 10-second deadline;
//   - an update install's preparation of the same workspace (`prepare_update_install`: the
//     terminal exit claimed, the back-end stop with every window's market data given back, then
//     the six writes, its two 150 ms settles included) beside that whole sequence (goal: within
//     1.2x), and against half of its 10 s + 4 s deadlines. No worker runs and no local server (the
//     stop's worker and server steps find none), as in the sequence beside it.
// Run by hand (bench preset, -O2): build/bench/bench/shutdown/bench_shutdown
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "api/general_api/update_install_api.hpp"
#include "headless_desk.hpp"
#include "infra/persistence/app_paths.hpp"
#include "infra/persistence/general_repo/linked_window_state_repo.hpp"
#include "infra/persistence/persistence.hpp"
#include "outbound_events/app_event_bus.hpp"
#include "ozmira_shared/async/runtime.hpp"
#include "services/application_services/app_lifecycle_coordinator.hpp"
#include "services/general_services/dockview_manager.hpp"
#include "services/general_services/panel_state_manager.hpp"
#include "services/settings_services/settings_commit_coordinator.hpp"
#include "services/window_services/linked_window_state_manager.hpp"
#include "services/window_services/window_manager.hpp"
#include "services/window_services/window_shutdown.hpp"
#include "services/window_services/workspace_manager.hpp"
#include "state/app_runtime.hpp"
#include "state/general_state/dockview_state.hpp"
#include "state/general_state/linked_window_state.hpp"
#include "state/general_state/panel_state.hpp"
#include "state/general_state/window_shell_state.hpp"
#include "state/settings_state/settings_state.hpp"
#include "state/window_state/panel_transfer_state.hpp"
#include "state/workspace_state/window_order_state.hpp"
#include "state/workspace_state/workspace_meta_state.hpp"
#include "state/workspace_state/workspace_state.hpp"

namespace {

namespace fs = std::filesystem;
namespace st = ozmira_halvo::state;
namespace ws = ozmira_halvo::services::window_services;
using namespace std::chrono_literals;

constexpr int kWindows = 40;

std::string file_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The shut-down's states on the headless desk.
class ShutdownBench : public ozmira_bench::HeadlessDesk {
public:
    ShutdownBench() : HeadlessDesk("bench-shutdown") {
        app_.manage(std::make_shared<st::AppRuntime>());
        app_.manage(std::make_shared<st::workspace_state::WindowOrderState>());
        app_.manage(std::make_shared<st::workspace_state::WorkspaceState>());
        app_.manage(std::make_shared<st::workspace_state::WorkspaceMetaState>());
        app_.manage(settings_);
        app_.manage(paths_);
        app_.manage(std::make_shared<
                    ozmira_halvo::services::application_services::AppLifecycleCoordinator>());
        app_.manage(std::make_shared<st::window_state::PanelTransferState>());
        app_.manage(std::make_shared<ws::WindowStatePersists>());
        app_.manage(ozmira_halvo::outbound_events::AppEventBus::for_shell(app_.core()));
        // What an update install's flush writes besides the settings and the window list.
        app_.manage(std::make_shared<st::general_state::DockviewState>());
        app_.manage(std::make_shared<st::general_state::PanelStateCache>());
        app_.manage(std::make_shared<st::general_state::WindowShellState>());
        app_.manage(std::make_shared<st::general_state::LinkedWindowState>());
        auto linked_repository = std::make_shared<
            ozmira_halvo::infra::persistence::general_repo::LinkedWindowStateRepository>();
        app_.manage(linked_repository);
        app_.manage(std::make_shared<ws::LinkedWindowStateManager>(linked_repository));
        app_.manage(std::make_shared<ws::WorkspaceFlushWrites>(ws::WorkspaceFlushWrites{
            .dockview = &ozmira_halvo::services::general_services::DockviewManager::persist,
            .panel_state = &ozmira_halvo::services::general_services::PanelStateManager::persist}));
        app_.manage(ozmira_halvo::services::settings_services::SettingsCommitCoordinator::start(
            runtime_.executor(), {settings_, paths_}));
        run_shell();
        open_windows();
    }

    void open_windows() {
        for (int i = 0; i < kWindows; ++i) {
            const std::string label = i == 0 ? "main" : "panel-" + std::to_string(i);
            (void)ws::open_app_window(app_, std::nullopt, label, "/main", std::nullopt);
        }
    }

    void commit_settings() {
        (void)runtime_.block_on(
            ozmira_halvo::services::settings_services::run_settings_commit_queued(app_));
    }
    void persist_window_list() { ws::persist_workspace_on_shutdown(app_); }
    ozmira_halvo::infra::persistence::dtos::WorkspaceFile snapshot() {
        return ws::snapshot_active_workspace(app_);
    }

    // The shut-down's persistence steps, as it runs them.
    void persist() {
        (void)runtime_.block_on(
            ozmira_shared::async::co_invoke([this]() -> boost::asio::awaitable<void> {
                auto settings =
                    co_await ozmira_halvo::services::settings_services::run_settings_commit_queued(
                        app_);
                benchmark::DoNotOptimize(settings);
                auto job = [this] { ws::persist_workspace_on_shutdown(app_); };
                auto written = co_await ozmira_shared::async::spawn_blocking(std::move(job));
                benchmark::DoNotOptimize(written);
            }));
    }

    // The whole sequence without the runtime steps; the windows other than Main are closed.
    std::chrono::nanoseconds whole_sequence() {
        const auto start = std::chrono::steady_clock::now();
        (void)runtime_.block_on(ws::graceful_shutdown(app_, {"main", 500ms, false, false, {}}));
        return std::chrono::steady_clock::now() - start;
    }

    // An update install's preparation; a failure would have ended the process (exit code 0).
    std::chrono::nanoseconds prepare_update_install() {
        const auto start = std::chrono::steady_clock::now();
        auto prepared =
            runtime_.block_on(ozmira_halvo::api::general_api::prepare_update_install(app_));
        benchmark::DoNotOptimize(prepared);
        return std::chrono::steady_clock::now() - start;
    }

    fs::path config() const { return dir_.path / "config"; }
    fs::path workspace_file() const {
        return config() / "guest" / "workspaces" / "Classic" / "workspace.json";
    }

private:
    std::shared_ptr<st::settings_state::SettingsState> settings_ =
        std::make_shared<st::settings_state::SettingsState>();
    std::shared_ptr<ozmira_halvo::infra::persistence::AppPaths> paths_ =
        std::make_shared<ozmira_halvo::infra::persistence::AppPaths>(
            dir_.path / "config", dir_.path / "data", [] { return std::optional<std::string>(); });
};

ShutdownBench& bench() {
    static ShutdownBench instance;
    return instance;
}

void BM_ShutdownPersistence(benchmark::State& state) {
    auto& b = bench();
    for (auto _ : state) b.persist();
    state.counters["windows"] = kWindows;
}
BENCHMARK(BM_ShutdownPersistence)->Unit(benchmark::kMillisecond)->UseRealTime();

// The parts of the persistence, to show where its time goes: the settings through the commit
// queue (a write with its backup copy), the window list taken from the 40 windows (each asked for
// its title, address and place on the shell's thread) and written with its backup and the
// workspace list, and the taking alone.
void BM_SettingsThroughCommitQueue(benchmark::State& state) {
    auto& b = bench();
    for (auto _ : state) b.commit_settings();
}
BENCHMARK(BM_SettingsThroughCommitQueue)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_WindowListPersisted(benchmark::State& state) {
    auto& b = bench();
    for (auto _ : state) b.persist_window_list();
}
BENCHMARK(BM_WindowListPersisted)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_WindowListTakenFromTheWindows(benchmark::State& state) {
    auto& b = bench();
    for (auto _ : state) benchmark::DoNotOptimize(b.snapshot());
}
BENCHMARK(BM_WindowListTakenFromTheWindows)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same bytes (settings, window list, workspace list) through the store's bare atomic saves,
// and through its saves that keep the backup copies the three files keep (30 each).
void bare_saves(benchmark::State& state, bool with_backups) {
    auto& b = bench();
    b.persist();
    const fs::path files[] = {b.config() / "settings.json", b.workspace_file(),
                              b.config() / "guest" / "workspaces" / "meta.json"};
    std::string texts[3];
    for (int i = 0; i < 3; ++i) texts[i] = file_text(files[i]);
    const fs::path scratch = b.config() / (with_backups ? "bare-with-backups" : "bare");
    for (auto _ : state) {
        for (int i = 0; i < 3; ++i) {
            const auto path = scratch / std::to_string(i) / files[i].filename();
            auto saved =
                with_backups
                    ? ozmira_halvo::infra::persistence::save_text_with_backup(path, texts[i], 30)
                    : ozmira_halvo::infra::persistence::save_text_atomic(path, texts[i]);
            benchmark::DoNotOptimize(saved);
        }
    }
    state.counters["bytes"] =
        static_cast<double>(texts[0].size() + texts[1].size() + texts[2].size());
}
void BM_BareAtomicSaves(benchmark::State& state) {
    bare_saves(state, false);
}
BENCHMARK(BM_BareAtomicSaves)->Unit(benchmark::kMillisecond)->UseRealTime();
void BM_BareSavesWithBackups(benchmark::State& state) {
    bare_saves(state, true);
}
BENCHMARK(BM_BareSavesWithBackups)->Unit(benchmark::kMillisecond)->UseRealTime();

// The whole sequence once per round, the windows opened again between rounds.
void BM_WholeShutdownSequence(benchmark::State& state) {
    auto& b = bench();
    double worst_ms = 0;
    for (auto _ : state) {
        const auto took = b.whole_sequence();
        state.SetIterationTime(std::chrono::duration<double>(took).count());
        worst_ms = std::max(worst_ms, std::chrono::duration<double, std::milli>(took).count());
        state.PauseTiming();
        b.open_windows();
        state.ResumeTiming();
    }
    state.counters["worst_ms"] = worst_ms;
    state.counters["share_of_10s_deadline"] = worst_ms / 10'000.0;
}
BENCHMARK(BM_WholeShutdownSequence)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);

// The update install's preparation of the same 40 windows, once per round; it closes no window, so
// each round finds them all again. Registered after the sequence above, which it would find with
// the terminal exit already claimed (the preparation goes ahead when it is).
void BM_PrepareUpdateInstall(benchmark::State& state) {
    auto& b = bench();
    double worst_ms = 0;
    for (auto _ : state) {
        const auto took = b.prepare_update_install();
        state.SetIterationTime(std::chrono::duration<double>(took).count());
        worst_ms = std::max(worst_ms, std::chrono::duration<double, std::milli>(took).count());
    }
    state.counters["worst_ms"] = worst_ms;
    state.counters["share_of_half_14s"] = worst_ms / 7'000.0;
}
BENCHMARK(BM_PrepareUpdateInstall)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
