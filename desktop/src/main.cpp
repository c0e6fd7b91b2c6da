// The desktop program `ozmira_halvo`. It reads no command-line options; OZMIRA_SHELL chooses the
// shell (see platform/shell/shell_choice.hpp), and the WebKit shell is loaded from its module only
// when chosen.
#include "bootstrap/run/run.hpp"

int main() {
    return ozmira_halvo::bootstrap::run::run(ozmira_halvo::bootstrap::run::make_program_backend,
                                             ozmira_halvo::lib::app_context::embedded_front_end());
}
