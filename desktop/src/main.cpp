// The desktop program `ozmira_halvo`. It reads no command-line options; OZMIRA_SHELL chooses the
// shell (see platform/shell/shell_choice.hpp).
#include "lib/run/run.hpp"
#include "platform/webkit/webkit_shell.hpp"

int main() {
    namespace sh = ozmira_halvo::platform::shell;
    return ozmira_halvo::lib::run::run(
        [](sh::ShellKind kind, const sh::AppFolders& folders)
            -> ozmira_shared::Result<std::unique_ptr<sh::ShellBackend>, std::string> {
            if (kind == sh::ShellKind::Headless)
                return ozmira_halvo::lib::run::make_headless(folders);
            ozmira_halvo::platform::webkit::WebKitOptions options;
            options.front_end_root =
                folders.resource ? *folders.resource / "dist" : std::filesystem::path("dist");
            return ozmira_halvo::platform::webkit::make_webkit_backend(std::move(options));
        });
}
