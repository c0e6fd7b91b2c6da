// The desktop program as it served its pages before the front end was compiled in: the same run
// sequence, with the shells reading the built "dist" folder from disk (the folder reader) and no
// compiled-in files. bench_startup times it beside the program to the Login page.
#include "bootstrap/run/run.hpp"
#include "platform/headless/headless_shell.hpp"
#include "platform/shell/front_end_files.hpp"
#include "platform/shell/shell_module.hpp"

namespace {

namespace ac = ozmira_halvo::lib::app_context;
namespace sh = ozmira_halvo::platform::shell;

ozmira_shared::Result<std::unique_ptr<sh::ShellBackend>, std::string> folder_backend(
    sh::ShellKind kind, const sh::AppFolders& folders, const ac::AppContext& context) {
    if (kind == sh::ShellKind::Headless) {
        ozmira_halvo::platform::headless::HeadlessOptions options;
        options.front_end_root = BENCH_FRONT_END_DIST;
        return ozmira_halvo::platform::headless::make_headless_backend(std::move(options));
    }
    auto file = sh::webkit_module_path(folders.resource);
    if (!file) return ozmira_shared::Err(std::move(file).error());
    auto module = sh::load_shell_module(*file);
    if (!module) return ozmira_shared::Err(std::move(module).error());
    return (*module)->make_backend({sh::FrontEndFiles(std::filesystem::path(BENCH_FRONT_END_DIST)),
                                    context.default_window_icon});
}

}  // namespace

int main() {
    return ozmira_halvo::bootstrap::run::run(folder_backend, {});
}
