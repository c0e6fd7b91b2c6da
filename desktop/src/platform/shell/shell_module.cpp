/*
 * Builds the path of the WebKit module in the program's folder, and loads a module file into the
 * process to get its ShellModule. The file checks run before dlopen, which already executes the
 * module's initialisers, and the build must match before the caller gets the module. Each refused
 * load gives an error text that names the file.
 */
#include "platform/shell/shell_module.hpp"

#include <dlfcn.h>
#include <sys/stat.h>

#include "platform/shell/shell_module_build.hpp"

namespace ozmira_halvo::platform::shell {
namespace fs = std::filesystem;
using ozmira_shared::Err;

ShellResult<fs::path> webkit_module_path(const std::optional<fs::path>& program_folder) {
    if (!program_folder || !program_folder->is_absolute())
        return Err(std::string("the program's own folder is unknown"));
    return *program_folder / kWebKitModuleFile;
}

ShellResult<const ShellModule*> load_shell_module(const fs::path& file) {
    const std::string name = file.string();
    const auto refused = [&name](std::string_view why) {
        return Err("the shell module " + name + " cannot be loaded: " + std::string(why));
    };
    // A bare name would be looked up along the library search path; only our own folder counts.
    if (!file.is_absolute()) return refused("not an absolute path");
    struct stat status {};
    // stat follows symbolic links, so a link to a regular file passes the next check.
    if (::stat(name.c_str(), &status) != 0) return refused("it is missing");
    if (!S_ISREG(status.st_mode)) return refused("it is not a file");

    // Never closed: the toolkit a module brings registers types and threads that cannot go away.
    void* handle = ::dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    if (handle == nullptr) {
        // dlerror clears its message as it returns it, so one call is kept in `why`; a second
        // would give null.
        const char* why = ::dlerror();
        return refused(why != nullptr ? why : "unknown loader error");
    }
    auto entry = reinterpret_cast<ShellModuleEntry>(::dlsym(handle, kShellModuleEntry));
    if (entry == nullptr) return refused("it is not a shell module of this program");
    const ShellModule* module = entry();
    if (module == nullptr || module->make_backend == nullptr)
        return refused("it is not a shell module of this program");
    if (module->build != kShellModuleBuild) {
        return refused("it was built for another build of the program (" +
                       std::string(module->build) + ", this program is " +
                       std::string(kShellModuleBuild) + ")");
    }
    // Handed out uncopied; RTLD_NODELETE keeps the code behind make_backend mapped until the
    // process ends.
    return module;
}

}  // namespace ozmira_halvo::platform::shell
