/*
 * Picks the shell kind from the environment reader passed in; both functions count an empty
 * OZMIRA_SHELL as unset, so shell_named is true exactly when choose_shell does not consult
 * DISPLAY.
 */
#include "platform/shell/shell_choice.hpp"

namespace ozmira_halvo::platform::shell {

ozmira_shared::Result<ShellKind, std::string> choose_shell(const EnvironmentReader& environment) {
    auto chosen = environment("OZMIRA_SHELL");
    if (chosen && !chosen->empty()) {
        if (*chosen == "webkit") return ShellKind::WebKit;
        if (*chosen == "headless") return ShellKind::Headless;
        // The match is exact: "WebKit" is refused here and does not fall through to DISPLAY.
        return ozmira_shared::Err("OZMIRA_SHELL must be \"webkit\" or \"headless\", not \"" +
                                  *chosen + "\"");
    }
    auto display = environment("DISPLAY");
    return display && !display->empty() ? ShellKind::WebKit : ShellKind::Headless;
}

bool shell_named(const EnvironmentReader& environment) {
    auto chosen = environment("OZMIRA_SHELL");
    return chosen && !chosen->empty();
}

}  // namespace ozmira_halvo::platform::shell
