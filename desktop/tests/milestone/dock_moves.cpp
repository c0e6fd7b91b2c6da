/*
 * Builds page scripts by joining the shared dock-move functions with one call whose arguments pass
 * through `page_json_text`, and polls the run's windows for a pop-up's label.
 */
#include "dock_moves.hpp"

#include <chrono>
#include <thread>
#include <vector>

#include "dock_moves_page.hpp"
#include "page_roads.hpp"

namespace ozmira_milestone_test {
namespace {

// The functions' definitions go into each text, so a step relies on none left in the page by an
// earlier one.
std::string step(const std::string& call) {
    return "async () => {" + ozmira_desktop_test::kDockMovesScript + "return await " + call + "}";
}

}  // namespace

std::string new_popup_label(MilestoneRun& run) {
    // A pop-up already open is returned on the first try, so call this while none is open.
    for (int tries = 0; tries < 600; ++tries) {
        const auto labels = window_labels(run, "popup-");
        if (!labels.empty()) return labels.front();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return {};
}

std::string show_main_page_script(const std::string& entry) {
    return step("showMainPage(" + page_json_text(entry) + ")");
}

std::string pop_out_group_script(const std::string& tabs) {
    return step("popOutGroup(" + page_json_text(tabs) + ")");
}

std::string drag_tab_out_script(const std::string& title) {
    return step("dragTabOut(" + page_json_text(title) + ")");
}

// `data` is what the drag-out step answered under "data", so that step runs first, in the window
// the tab leaves.
std::string drop_tab_in_script(const std::string& data, const std::string& title) {
    return step("dropTabIn(" + page_json_text(data) + ", " + page_json_text(title) + ")");
}

std::string dock_tabs_script(const std::string& tabs) {
    return step("dockTabs(" + page_json_text(tabs) + ")");
}

std::string close_tab_script(const std::string& title) {
    return step("closeTab(" + page_json_text(title) + ")");
}

std::string no_move_message_script() {
    return step("noMoveMessage()");
}

}  // namespace ozmira_milestone_test
