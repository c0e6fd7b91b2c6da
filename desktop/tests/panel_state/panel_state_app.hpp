// The panel state commands as a page reaches them (the headless shell, the real frame and table)
// over the real cache, the real panel transfer registry and a temporary configuration folder.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "../command_frame/command_harness.hpp"
#include "infra/persistence/app_paths.hpp"
#include "ozmira_shared/codec/api.hpp"
#include "ozmira_shared/testing/nats_test_server.hpp"
#include "state/general_state/panel_state.hpp"
#include "state/window_state/panel_transfer_state.hpp"
#include "state/workspace_state/workspace_state.hpp"

namespace ozmira_halvo::panel_state_test {

using command_frame_test::CommandAnswer;
using command_frame_test::invocation;

// A command's success without a value.
inline const std::string kOk = R"({"result":null})";

class PanelStateApp : public command_frame_test::CommandHarness {
public:
    PanelStateApp() {
        app.manage(paths);
        app.manage(workspace);
        app.manage(cache);
        app.manage(transfers);
    }

    CommandAnswer ui(std::string_view dto) { return command("update_panel_ui_state", dto); }
    CommandAnswer data(std::string_view dto) { return command("update_panel_data_state", dto); }
    CommandAnswer read(std::string_view label) {
        return call(invocation("get_current_window_panel_state",
                               R"({"req":{"windowLabel":")" + std::string(label) + R"("}})"));
    }
    CommandAnswer command(std::string_view name, std::string_view dto) {
        return call(invocation(std::string(name), R"({"dto":)" + std::string(dto) + "}"));
    }

    // The key's place in the workspace's cache: the stored snapshot's JSON, "tombstoned" or
    // "absent".
    std::string stored(const std::string& key, const std::string& workspace_id = "Classic") {
        auto tables = cache->tables().try_read();
        EXPECT_TRUE(tables) << "the cache is held";
        if (!tables) return "held";
        if (auto map = (*tables)->snapshots.find(workspace_id); map != (*tables)->snapshots.end())
            if (auto found = map->second.find(key); found != map->second.end())
                return *ozmira_shared::codec::write_text(found->second);
        if (auto set = (*tables)->tombstones.find(workspace_id);
            set != (*tables)->tombstones.end() && set->second.contains(key))
            return "tombstoned";
        return "absent";
    }

    // Records the page's identity in the registry, as a finished move would.
    void register_page(state::window_state::PanelKey key, std::optional<std::string> revision,
                       bool retired) {
        auto tables = transfers->lock();
        // The registry's own operations make its entries: the receiving side of a move carries
        // a revision, the source side none.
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

    std::filesystem::path workspace_folder(const std::string& id = "Classic") const {
        return dir.path() / "config" / "guest" / "workspaces" / id;
    }

    ozmira_shared::testing::TempFolder dir;
    std::shared_ptr<infra::persistence::AppPaths> paths =
        std::make_shared<infra::persistence::AppPaths>(dir.path() / "config", dir.path() / "data",
                                                       [] { return std::optional<std::string>(); });
    std::shared_ptr<state::workspace_state::WorkspaceState> workspace =
        std::make_shared<state::workspace_state::WorkspaceState>();
    std::shared_ptr<state::general_state::PanelStateCache> cache =
        std::make_shared<state::general_state::PanelStateCache>();
    std::shared_ptr<state::window_state::PanelTransferState> transfers =
        std::make_shared<state::window_state::PanelTransferState>();
};

}  // namespace ozmira_halvo::panel_state_test
