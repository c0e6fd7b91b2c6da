#include "services/window_services/workspace_default_layout.hpp"

#include <array>
#include <string>

#include "infra/persistence/dtos/dockview_layout_file.hpp"
#include "infra/persistence/persistence.hpp"
#include "ozmira_shared/codec/api.hpp"
#include "platform/shell/fatal.hpp"

namespace ozmira_halvo::services::window_services {
namespace codec = ozmira_shared::codec;
using infra::persistence::dtos::AllWindowsDockviewLayoutFile;
using infra::persistence::dtos::DockviewLayout;

namespace {

// The Classic page: the watchlist takes the top 430 of 900 rows across the full width; below it,
// order entry takes the left 672 of 1600 columns and the activity tabs the right 928. Its panels
// carry a localisation key, so the front end shows their titles in the user's language.
constexpr std::string_view kClassicDashboard = R"({
  "activeGroup": "watchlist-group",
  "grid": {
    "width": 1600,
    "height": 900,
    "orientation": "VERTICAL",
    "root": {
      "type": "branch",
      "size": 1600,
      "data": [
        {
          "type": "leaf",
          "size": 430,
          "data": {"id": "watchlist-group", "views": ["watchlist"], "activeView": "watchlist"}
        },
        {
          "type": "branch",
          "size": 470,
          "data": [
            {
              "type": "leaf",
              "size": 672,
              "data": {"id": "ticket-group", "views": ["order-entry"], "activeView": "order-entry"}
            },
            {
              "type": "leaf",
              "size": 928,
              "data": {
                "id": "activity-group",
                "views": ["orders", "positions", "trades"],
                "activeView": "orders"
              }
            }
          ]
        }
      ]
    }
  },
  "panels": {
    "watchlist": {
      "id": "watchlist", "contentComponent": "watchlist", "title": "Watchlist",
      "tabComponent": "EditableTab", "params": {"workspacePresetTitleKey": "menu.watchlist"}
    },
    "order-entry": {
      "id": "order-entry", "contentComponent": "orderpanel", "title": "Order Entry",
      "tabComponent": "EditableTab", "params": {"workspacePresetTitleKey": "menu.orderEntry"}
    },
    "orders": {
      "id": "orders", "contentComponent": "orders", "title": "Orders",
      "tabComponent": "EditableTab", "params": {"workspacePresetTitleKey": "menu.orders"}
    },
    "positions": {
      "id": "positions", "contentComponent": "positions", "title": "Positions",
      "tabComponent": "EditableTab", "params": {"workspacePresetTitleKey": "menu.positions"}
    },
    "trades": {
      "id": "trades", "contentComponent": "trades", "title": "Trade Fills",
      "tabComponent": "EditableTab", "params": {"workspacePresetTitleKey": "menu.trades"}
    }
  }
})";

struct SinglePanelPage {
    std::string_view key;  // also the panel id
    std::string_view component;
    std::string_view title;
};

constexpr std::array<SinglePanelPage, 8> kSinglePanelPages{{
    {"order-entry", "orderpanel", "Order Entry"},
    {"orders", "orders", "Orders"},
    {"trades", "trades", "Trade Fills"},
    {"positions", "positions", "Positions"},
    {"market-depth", "dompanel", "Market Depth"},
    {"options", "options", "Options"},
    {"iv-surface", "ivsurface", "IV Surface"},
    {"options-payoff", "optionspayoff", "Options Payoff"},
}};

codec::Value object_of(std::initializer_list<std::pair<std::string_view, codec::Value>> members) {
    codec::Value object = codec::Value::object();
    for (const auto& [name, value] : members) object.set(std::string(name), value);
    return object;
}

codec::Value strings(std::initializer_list<std::string_view> items) {
    codec::Value list = codec::Value::array();
    for (auto item : items) list.push_back(codec::Value(item));
    return list;
}

}  // namespace

codec::Value single_panel_layout(std::string_view panel_id, std::string_view content_component,
                                 std::string_view title) {
    auto group = object_of({{"id", "1"}, {"views", strings({panel_id})}, {"activeView", panel_id}});
    auto leaf = object_of({{"type", "leaf"}, {"size", 1720}, {"data", std::move(group)}});
    codec::Value children = codec::Value::array();
    children.push_back(std::move(leaf));
    auto root = object_of({{"type", "branch"}, {"size", 940}, {"data", std::move(children)}});
    auto grid = object_of({{"width", 1720},
                           {"height", 940},
                           {"orientation", "HORIZONTAL"},
                           {"root", std::move(root)}});
    auto panel = object_of({{"id", panel_id},
                            {"contentComponent", content_component},
                            {"title", title},
                            {"tabComponent", "EditableTab"}});
    codec::Value panels = codec::Value::object();
    panels.set(std::string(panel_id), std::move(panel));
    return object_of(
        {{"activeGroup", "1"}, {"grid", std::move(grid)}, {"panels", std::move(panels)}});
}

ozmira_shared::Result<void> default_workspace_layout(const std::filesystem::path& path,
                                                     std::string_view workspace_id) {
    auto loaded = infra::persistence::load_json_or_backup<AllWindowsDockviewLayoutFile>(path);
    if (!loaded) return ozmira_shared::Err(std::move(loaded).error());
    if (*loaded) return {};

    auto dashboard = codec::parse_value(kClassicDashboard);
    if (!dashboard) platform::shell::fatal("bundled Classic layout must be valid JSON");
    DockviewLayout main{"main", {}};
    main.layouts.emplace("dashboard", std::move(*dashboard));
    for (const auto& page : kSinglePanelPages)
        main.layouts.emplace(std::string(page.key),
                             single_panel_layout(page.key, page.component, page.title));

    AllWindowsDockviewLayoutFile file;
    file.workspace_id = std::string(workspace_id);
    file.dockview_layouts.emplace("main", std::move(main));
    file.timestamps = infra::persistence::dtos::Timestamps::now();
    return infra::persistence::save_json(path, file);
}

}  // namespace ozmira_halvo::services::window_services
