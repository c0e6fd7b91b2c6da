// The desktop program `ozmira_halvo`. It reads no command-line options; OZMIRA_SHELL chooses the
// shell (see platform/shell/shell_choice.hpp), and the WebKit shell is loaded from its module only
// when chosen.
#include "lib/run/run.hpp"

int main() {
    return ozmira_halvo::lib::run::run(ozmira_halvo::lib::run::make_program_backend);
}
