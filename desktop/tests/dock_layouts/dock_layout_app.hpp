// The dock layout commands as pages reach them (the headless shell with real windows, the real
// frame and table) over the real cache, the real panel transfer registry, the real panel state
// cache and a temporary configuration folder.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "../command_frame/command_harness.hpp"
#include "infra/persistence/app_paths.hpp"
#include "infra/persistence/dtos/dockview_layout_file.hpp"
#include "infra/persistence/persistence.hpp"
#include "ozmira_shared/codec/api.hpp"
#include "ozmira_shared/testing/nats_test_server.hpp"
#include "services/window_services/panel_transfer_coordinator.hpp"
#include "state/general_state/dockview_state.hpp"
#include "state/general_state/panel_state.hpp"
#include "state/window_state/panel_transfer_state.hpp"
#include "state/workspace_state/workspace_state.hpp"

namespace ozmira_halvo::dock_layout_test {

using command_frame_test::CommandAnswer;
using command_frame_test::invocation;

inline const std::string kDockOk = R"({"result":null})";

class DockLayoutApp : public command_frame_test::CommandHarness {
public:
    DockLayoutApp() {
        app.manage(paths);
        app.manage(workspace);
        app.manage(dockview);
        app.manage(transfers);
        app.manage(panels);
        open("main");
    }

    // Opens a window in the headless shell: a live label, and one that may call commands.
    void open(const std::string& label) {
        platform::shell::WindowSpec spec;
        spec.label = label;
        ASSERT_TRUE(shell().build_window(spec)) << label;
    }
    void close(const std::string& label) { ASSERT_TRUE(shell().destroy(label)) << label; }

    CommandAnswer begin(const std::string& window) {
        return call(invocation("begin_dockview_layout_save", "{}", window));
    }
    // The token `begin` answered, as its text.
    std::string token(const std::string& window) {
        const auto answer = begin(window);
        EXPECT_TRUE(answer.ok) << answer.json;
        auto reply = ozmira_shared::codec::parse_value(answer.json);
        if (!reply || !reply->find("result") || !reply->find("result")->is_string()) return "";
        return reply->find("result")->as_string();
    }
    // A save from `window`: `dto` and `token` as JSON texts.
    CommandAnswer update(const std::string& window, std::string_view dto, std::string_view token) {
        return call(invocation(
            "update_dockview_layout",
            R"({"layoutDto":)" + std::string(dto) + R"(,"saveToken":)" + std::string(token) + "}",
            window));
    }
    // A save of `layouts` (a JSON object text) for `label` in Classic, with the token text.
    CommandAnswer save(const std::string& label, std::string_view layouts,
                       const std::string& token) {
        return update(label,
                      R"({"label":")" + label + R"(","workspaceId":"Classic","dockviewLayouts":)" +
                          std::string(layouts) + "}",
                      json(token));
    }
    CommandAnswer read(const std::string& window_label, const std::string& layout_key) {
        return call(invocation("get_window_dockview_layout_for_key",
                               R"({"req":{"windowLabel":)" + json(window_label) +
                                   R"(,"layoutKey":)" + json(layout_key) + "}}"));
    }

    // The window's layouts in the workspace's cache as JSON ("absent" without an entry).
    std::string cached(const std::string& label, const std::string& workspace_id = "Classic") {
        auto cache = dockview->cache().try_read();
        EXPECT_TRUE(cache) << "the cache is held";
        if (!cache) return "held";
        const auto workspace = (*cache)->layouts.find(workspace_id);
        if (workspace == (*cache)->layouts.end()) return "absent";
        const auto window = workspace->second.find(label);
        if (window == workspace->second.end()) return "absent";
        return *ozmira_shared::codec::write_text(window->second);
    }
    // The window's token in the cache, if it holds one.
    std::optional<std::uint64_t> held_token(const std::string& label) {
        auto cache = dockview->cache().try_read();
        EXPECT_TRUE(cache) << "the cache is held";
        if (!cache) return std::nullopt;
        const auto found = (*cache)->save_tokens.find(label);
        if (found == (*cache)->save_tokens.end()) return std::nullopt;
        return found->second;
    }
    void set_token_counter(std::uint64_t value) {
        auto cache = dockview->cache().try_write();
        ASSERT_TRUE(cache);
        (*cache)->save_token_counter = value;
    }

    // Records the page's identity in the registry as a finished move would: the receiving side
    // with its revision, or (no revision) the moved-away side.
    void register_page(state::window_state::PanelKey key, std::optional<std::string> revision,
                       bool retired) {
        auto tables = transfers->lock();
        state::window_state::TransferKeys keys;
        if (revision) {
            keys.target = {key};
        } else {
            keys.source = {key};
            keys.target = {{key.workspace_id, "elsewhere", "dock", key.panel_id}};
        }
        ASSERT_TRUE(tables->identities.record_export(keys, key.panel_id, revision.value_or("")));
        if (retired) tables->identities.retire({key});
    }
    // A sign-in's start-up, as the registry sees it: its epoch advances.
    void advance_epoch() {
        auto tables = transfers->lock();
        services::window_services::PanelTransferCoordinator::reset(*tables, runtime.clock().now());
    }

    std::filesystem::path dockview_file(const std::string& id = "Classic") const {
        return dir.path() / "config" / "guest" / "workspaces" / id / "dockview.json";
    }

    static std::string json(std::string_view text) {
        return *ozmira_shared::codec::write_text(std::string(text));
    }

    ozmira_shared::testing::TempFolder dir;
    std::shared_ptr<infra::persistence::AppPaths> paths =
        std::make_shared<infra::persistence::AppPaths>(dir.path() / "config", dir.path() / "data",
                                                       [] { return std::optional<std::string>(); });
    std::shared_ptr<state::workspace_state::WorkspaceState> workspace =
        std::make_shared<state::workspace_state::WorkspaceState>();
    std::shared_ptr<state::general_state::DockviewState> dockview =
        std::make_shared<state::general_state::DockviewState>();
    std::shared_ptr<state::window_state::PanelTransferState> transfers =
        std::make_shared<state::window_state::PanelTransferState>();
    std::shared_ptr<state::general_state::PanelStateCache> panels =
        std::make_shared<state::general_state::PanelStateCache>();
};

inline std::string dock_file_bytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void put_dock_file(const std::filesystem::path& path, std::string_view text) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// The stored record as the store reads it back; none when there is no file or it cannot be read.
inline std::optional<infra::persistence::dtos::AllWindowsDockviewLayoutFile> stored_dock_file(
    const std::filesystem::path& path) {
    auto record = infra::persistence::load_json_or_backup<
        infra::persistence::dtos::AllWindowsDockviewLayoutFile>(path);
    if (!record || !*record) return std::nullopt;
    return std::move(**record);
}

}  // namespace ozmira_halvo::dock_layout_test
