// A dock layout save's cost beside the codec's bare work, in one run:
//
//   save       one window's save of 128 layouts holding 4,096 panels, every panel's page known to
//              the panel transfer registry with its revision: the argument's record read from the
//              page's text, then `update_dockview_layout` under a fresh token (the token's issue
//              is not timed) to its answer
//   bare read  read_text of the same record from the same text
//
// Each round runs both sides, the first side alternating by round. Prints the median milliseconds
// of each side and the median of the rounds' ratios. Goal: the save within 2x of the bare read.
//
// Usage: bench_dock_layouts [rounds] (default 30), from the bench preset's build.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "dtos/general_dtos/dockview_dto.hpp"
#include "infra/persistence/app_paths.hpp"
#include "ozmira_shared/async/runtime.hpp"
#include "ozmira_shared/codec/api.hpp"
#include "platform/shell/app_handle.hpp"
#include "services/general_services/dockview_manager.hpp"
#include "state/general_state/dockview_state.hpp"
#include "state/window_state/panel_transfer_state.hpp"
#include "state/workspace_state/workspace_state.hpp"

namespace {

namespace sh = ozmira_halvo::platform::shell;
namespace gs = ozmira_halvo::services::general_services;
namespace ws = ozmira_halvo::state::window_state;
namespace codec = ozmira_shared::codec;
using Clock = std::chrono::steady_clock;

constexpr int kLayouts = 128;
constexpr int kPanelsPerLayout = 32;

std::string layout_key(int layout) {
    return "dock-" + std::to_string(layout);
}
std::string panel_id(int layout, int panel) {
    return "panel_" + std::to_string(layout) + "_" + std::to_string(panel);
}
std::string revision(int layout, int panel) {
    return std::to_string(1000 + layout * kPanelsPerLayout + panel);
}

// A layout as the docking library serializes it: its grid, then its panels with parameters.
std::string layout_text(int layout) {
    std::string text =
        R"({"grid":{"root":{"type":"branch","data":[{"type":"leaf","data":{"views":[)";
    for (int p = 0; p < kPanelsPerLayout; ++p)
        text += (p ? ",\"" : "\"") + panel_id(layout, p) + "\"";
    text += R"(],"activeView":")" + panel_id(layout, 0) +
            R"(","id":"1"},"size":800}],"size":600},"width":800,"height":600,"orientation":)"
            R"("HORIZONTAL"},"panels":{)";
    for (int p = 0; p < kPanelsPerLayout; ++p) {
        if (p) text += ",";
        text += "\"" + panel_id(layout, p) + R"(":{"id":")" + panel_id(layout, p) +
                R"(","contentComponent":"Orders","tabComponent":"EditableTab","title":"Orders",)"
                R"("params":{"symbol":"ESZ6","account":"ACC-7","panelTransferRevision":")" +
                revision(layout, p) + R"("}})";
    }
    return text + R"(},"activePanel":")" + panel_id(layout, 0) + "\"}";
}

std::string save_text() {
    std::string text = R"({"label":"main","workspaceId":"Classic","dockviewLayouts":{)";
    for (int l = 0; l < kLayouts; ++l) {
        if (l) text += ",";
        text += "\"" + layout_key(l) + "\":" + layout_text(l);
    }
    return text + "}}";
}

double ms_of(const std::function<void()>& work) {
    const auto start = Clock::now();
    work();
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 30;
    ozmira_shared::async::Runtime runtime{{.worker_threads = 2, .blocking_threads = 1}};
    auto core = std::make_shared<sh::AppCore>();
    core->runtime = &runtime;
    sh::AppHandle app{core};
    app.manage(std::make_shared<ozmira_halvo::state::workspace_state::WorkspaceState>());
    app.manage(std::make_shared<ozmira_halvo::state::general_state::DockviewState>());
    auto transfers = std::make_shared<ws::PanelTransferState>();
    app.manage(transfers);
    {
        auto tables = transfers->lock();
        for (int l = 0; l < kLayouts; ++l) {
            for (int p = 0; p < kPanelsPerLayout; ++p) {
                ws::TransferKeys keys;
                keys.target = {{"Classic", "main", layout_key(l), panel_id(l, p)}};
                if (!tables->identities.record_export(keys, panel_id(l, p), revision(l, p))) {
                    std::fprintf(stderr, "the registry refused a page\n");
                    return 2;
                }
            }
        }
    }

    const std::string text = save_text();
    const auto bare_read = [&] {
        if (!codec::read_text<ozmira_halvo::dtos::general_dtos::DockviewLayoutDto>(text))
            std::exit(3);
    };
    const auto save = [&](const std::string& token) {
        auto dto = codec::read_text<ozmira_halvo::dtos::general_dtos::DockviewLayoutDto>(text);
        if (!dto) std::exit(3);
        auto done =
            runtime.block_on(gs::update_dockview_layout(app, "main", std::move(*dto), token));
        if (!done || !*done) {
            std::fprintf(stderr, "the save failed: %s\n",
                         done ? done->error().error_msg.c_str() : "the task ended");
            std::exit(4);
        }
    };
    const auto next_token = [&] {
        auto token = runtime.block_on(gs::begin_dockview_layout_save(app, "main"));
        if (!token || !*token) std::exit(5);
        return **token;
    };
    // The first pass warms the caches and the allocator.
    save(next_token());
    bare_read();
    std::vector<double> ours;
    std::vector<double> peer;
    std::vector<double> ratio;
    for (int i = 0; i < rounds; ++i) {
        const auto token = next_token();
        double a = 0;
        double b = 0;
        if (i % 2 == 0) {
            a = ms_of([&] { save(token); });
            b = ms_of(bare_read);
        } else {
            b = ms_of(bare_read);
            a = ms_of([&] { save(token); });
        }
        ours.push_back(a);
        peer.push_back(b);
        ratio.push_back(a / b);
    }
    std::printf("dock layouts, %d rounds, a save of %zu bytes\n", rounds, text.size());
    std::printf("%-52s %9.3f ms\n%-52s %9.3f ms\n%-52s %9.3f\n",
                "update_dockview_layout, 128 layouts, 4,096 panels", median(ours),
                "  codec read_text of the same record", median(peer), "  ratio (median of rounds)",
                median(ratio));
    runtime.shutdown();
    core->states.clear();
    return 0;
}
