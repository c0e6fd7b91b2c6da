// The dock moves of dock_moves_page.hpp as scripts for `MilestoneRun::in_window`: each an async
// function's text that runs one step in the page and answers what the step answers.
#pragma once

#include <string>

namespace ozmira_milestone_test {

class MilestoneRun;

// The label of the first pop-up window ("popup-...") the program builds, waited for up to 30 s;
// empty when none comes.
std::string new_popup_label(MilestoneRun& run);

std::string show_main_page_script(const std::string& entry);
std::string pop_out_group_script(const std::string& tabs);
std::string drag_tab_out_script(const std::string& title);
std::string drop_tab_in_script(const std::string& data, const std::string& title);
std::string dock_tabs_script(const std::string& tabs);
std::string close_tab_script(const std::string& title);
// Once the window shows no message of a move.
std::string no_move_message_script();

}  // namespace ozmira_milestone_test
