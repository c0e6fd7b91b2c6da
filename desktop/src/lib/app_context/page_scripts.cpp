/*
 * Gathers the generated script texts into one fixed list, whose order is the order the pages run
 * them in.
 */
#include "lib/app_context/page_scripts.hpp"

#include <array>

namespace ozmira_halvo::lib::app_context {

// Generated from page_scripts/*.js by the build (desktop/CMakeLists.txt).
std::string_view bridge_script_source();
std::string_view opener_script_source();
std::string_view process_script_source();
std::string_view store_script_source();
std::string_view updater_script_source();

std::span<const std::string_view> page_initialization_scripts() {
    // Static because the returned span points into this array; it is filled on the first call
    // only.
    static const std::array<std::string_view, 5> scripts{
        bridge_script_source(), opener_script_source(), process_script_source(),
        store_script_source(), updater_script_source()};
    return scripts;
}

}  // namespace ozmira_halvo::lib::app_context
