// The panel state commands' cost beside the codec's bare work, in one run:
//
//   write      "update_panel_data_state" of one panel with 5,000 rows, from the page's argument
//              text (parsed as the shell parses it) through the command table to its answer
//   bare read  read_text of the same update record from the same text
//   read       "get_current_window_panel_state" of a window with 200 panels, to its answer
//   bare write write_text of the same reply map
//
// Each round runs both sides of a pair, the first side alternating by round. Prints the median
// milliseconds of each side and the median of the rounds' ratios. Goal: the write within 1.5x of
// the bare read.
//
// Usage: bench_panel_state [rounds] (default 30), from the bench preset's build.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "api/register/invoke_handler.hpp"
#include "dtos/general_dtos/panel_state_dto.hpp"
#include "infra/persistence/app_paths.hpp"
#include "ozmira_shared/async/runtime.hpp"
#include "ozmira_shared/codec/api.hpp"
#include "platform/shell/app_handle.hpp"
#include "platform/shell/shell_types.hpp"
#include "services/general_services/panel_state_manager.hpp"
#include "state/general_state/panel_state.hpp"
#include "state/window_state/panel_transfer_state.hpp"
#include "state/workspace_state/workspace_state.hpp"

namespace {

namespace sh = ozmira_halvo::platform::shell;
namespace codec = ozmira_shared::codec;
using Clock = std::chrono::steady_clock;

constexpr int kRows = 5000;
constexpr int kPanels = 200;

// A row as an orders panel keeps it.
std::string row(int i) {
    return R"({"orderId":"ORD-)" + std::to_string(100000 + i) +
           R"(","account":"ACC-7","contract":"ESZ6","side":")" + (i % 2 ? "BUY" : "SELL") +
           R"(","price":)" + std::to_string(4500 + i % 97) + "." + std::to_string(i % 4 * 25) +
           R"(,"quantity":)" + std::to_string(1 + i % 9) + R"(,"filled":)" + std::to_string(i % 3) +
           R"(,"status":"Working","updatedAt":"2026-12-19T18:00:00.000Z"})";
}

std::string data_update(int rows, const std::string& panel_id) {
    std::string text =
        R"({"label":"main","workspaceId":"Classic","dockviewKey":"dock","panelId":")" + panel_id +
        R"(","componentName":"Orders","dataState":{"rows":[)";
    for (int i = 0; i < rows; ++i) {
        if (i > 0) text += ",";
        text += row(i);
    }
    return text + "]}}";
}

struct Answer {
    std::mutex mutex;
    std::condition_variable changed;
    bool done = false;
    bool ok = false;
    std::string json;
};

// One invocation through the program's command table, to its answer.
std::string call(const sh::AppHandle& app, const std::string& command, std::string_view args) {
    sh::InvokeRequest request;
    request.window_label = "main";
    request.command = command;
    request.args = *codec::parse_value(args);
    auto answer = std::make_shared<Answer>();
    sh::Responder responder(
        [answer](bool ok, std::string json) {
            std::lock_guard lock(answer->mutex);
            answer->ok = ok;
            answer->json = std::move(json);
            answer->done = true;
            answer->changed.notify_all();
        },
        "\"dropped\"");
    ozmira_halvo::api::register_::invoke_handler(app, std::move(request), std::move(responder));
    std::unique_lock lock(answer->mutex);
    answer->changed.wait(lock, [&] { return answer->done; });
    if (!answer->ok) {
        std::fprintf(stderr, "%s failed: %s\n", command.c_str(), answer->json.c_str());
        std::exit(1);
    }
    return answer->json;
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

struct Pair {
    std::vector<double> ours;
    std::vector<double> peer;
    std::vector<double> ratio;
    void round(int index, const std::function<void()>& us, const std::function<void()>& them) {
        double a = 0;
        double b = 0;
        if (index % 2 == 0) {
            a = ms_of(us);
            b = ms_of(them);
        } else {
            b = ms_of(them);
            a = ms_of(us);
        }
        ours.push_back(a);
        peer.push_back(b);
        ratio.push_back(a / b);
    }
    void print(const char* ours_name, const char* peer_name) const {
        std::printf("%-44s %9.3f ms\n%-44s %9.3f ms\n%-44s %9.3f\n", ours_name, median(ours),
                    peer_name, median(peer), "  ratio (median of rounds)", median(ratio));
    }
};

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 30;
    ozmira_shared::async::Runtime runtime{{.worker_threads = 2, .blocking_threads = 1}};
    auto core = std::make_shared<sh::AppCore>();
    core->runtime = &runtime;
    sh::AppHandle app{core};
    app.manage(std::make_shared<ozmira_halvo::state::workspace_state::WorkspaceState>());
    app.manage(std::make_shared<ozmira_halvo::state::general_state::PanelStateCache>());
    app.manage(std::make_shared<ozmira_halvo::state::window_state::PanelTransferState>());

    const std::string update = data_update(kRows, "orders");
    const std::string args = R"({"dto":)" + update + "}";
    const auto bare_read = [&] {
        auto read =
            codec::read_text<ozmira_halvo::dtos::general_dtos::PanelStateDataUpdateDto>(update);
        if (!read) std::exit(2);
    };
    // The first pass warms the caches and the allocator.
    (void)call(app, "update_panel_data_state", args);
    bare_read();
    Pair write;
    for (int i = 0; i < rounds; ++i)
        write.round(
            i, [&] { (void)call(app, "update_panel_data_state", args); }, bare_read);

    // A window of 200 panels, each with a view and 20 rows.
    for (int p = 0; p < kPanels; ++p)
        (void)call(app, "update_panel_data_state",
                   R"({"dto":)" + data_update(20, "p" + std::to_string(p)) + "}");
    const std::string read_args = R"({"req":{"windowLabel":"main"}})";
    const auto reply = codec::read_text<ozmira_halvo::dtos::general_dtos::PanelSnapshotMapDto>([&] {
        const auto json = call(app, "get_current_window_panel_state", read_args);
        // {"result": <map>}
        return json.substr(10, json.size() - 11);
    }());
    if (!reply || reply->size() != kPanels + 1) {
        std::fprintf(stderr, "the window's reply is not its %d panels\n", kPanels + 1);
        return 3;
    }
    Pair read;
    for (int i = 0; i < rounds; ++i)
        read.round(
            i, [&] { (void)call(app, "get_current_window_panel_state", read_args); },
            [&] { (void)codec::write_text(*reply); });

    std::printf("panel state, %d rounds\n", rounds);
    write.print("update_panel_data_state, 5,000 rows", "  codec read_text of the same record");
    read.print("get_current_window_panel_state, 201 panels", "  codec write_text of the same map");
    runtime.shutdown();
    core->states.clear();
    return 0;
}
