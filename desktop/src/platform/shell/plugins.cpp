#include "platform/shell/plugins.hpp"

#include <pthread.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstring>
#include <optional>
#include <thread>

#include "ozmira_shared/codec/codec.hpp"
#include "ozmira_shared/platform/process.hpp"
#include "ozmira_shared/utils/logging.hpp"

extern char** environ;

namespace ozmira_halvo::platform::shell {
namespace codec = ozmira_shared::codec;
using ozmira_shared::Err;
using ozmira_shared::Ok;

namespace {

constexpr std::string_view kPluginsLog = "ozmira_halvo::platform::shell::plugins";

struct OpenUrlArgs {
    std::string url;
};

struct ExitArgs {
    std::optional<std::int32_t> code;
};

std::string text(std::string_view s) {
    return codec::value_text(codec::Value(s));
}

}  // namespace
}  // namespace ozmira_halvo::platform::shell

template <>
struct ozmira_shared::codec::Describe<ozmira_halvo::platform::shell::OpenUrlArgs> {
    using T = ozmira_halvo::platform::shell::OpenUrlArgs;
    static constexpr auto decl = record<T>("OpenUrlArgs").members(field("url", &T::url));
};

template <>
struct ozmira_shared::codec::Describe<ozmira_halvo::platform::shell::ExitArgs> {
    using T = ozmira_halvo::platform::shell::ExitArgs;
    static constexpr auto decl = record<T>("ExitArgs").members(field("code", &T::code).defaulted());
};

namespace ozmira_halvo::platform::shell {

bool openable_url(std::string_view url,
                  const std::vector<const lib::app_context::GrantScope*>& scopes) {
    // No control characters: the address goes to another program as it stands.
    for (unsigned char c : url) {
        if (c < 0x20 || c == 0x7F) return false;
    }
    const auto matches = [url](const std::vector<codec::Value>& patterns) {
        for (const codec::Value& entry : patterns) {
            const codec::Value* pattern = entry.is_object() ? entry.find("url") : nullptr;
            if (pattern != nullptr && pattern->is_string() &&
                lib::app_context::glob_match(pattern->as_string(), url)) {
                return true;
            }
        }
        return false;
    };
    bool allowed = false;
    for (const auto* scope : scopes) {
        if (matches(scope->deny)) return false;
        allowed = allowed || matches(scope->allow);
    }
    return allowed;
}

ozmira_shared::Result<void, std::string> open_with_desktop(const std::string& url) {
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes,
                             POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    sigset_t all;
    sigfillset(&all);
    posix_spawnattr_setsigdefault(&attributes, &all);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    // The handler, and the browser it may start, run on after this program: nothing the program
    // holds open (the attach server's socket, the server connection) may pass to them.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    std::string program = "xdg-open";
    std::string argument = url;
    char* argv[] = {program.data(), argument.data(), nullptr};
    pid_t pid = 0;
    const int failed = posix_spawnp(&pid, program.c_str(), &actions, &attributes, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (failed != 0) return Err(ozmira_shared::platform::process::os_error_text(failed));
    // Reap it whenever it ends; the handler it starts runs on in its own session.
    std::thread([pid] {
        pthread_setname_np(pthread_self(), "opener-reap");
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
    return Ok;
}

ShellPlugin opener_plugin() {
    ShellPlugin plugin;
    plugin.name = "opener";
    plugin.invoke = [](InvokeRequest request, Responder responder) {
        if (request.command != "open_url") {
            responder.reject(text("unknown opener command " + request.command));
            return;
        }
        auto args = codec::read_value<OpenUrlArgs>(request.args);
        if (!args) {
            responder.reject(text(args.error().text()));
            return;
        }
        if (!openable_url(args->url, request.scopes)) {
            responder.reject(text("only mail, telephone and web addresses are opened"));
            return;
        }
        if (auto opened = open_with_desktop(args->url); !opened) {
            OZ_LOG_WARN(kPluginsLog, "[opener] could not start the desktop's handler: {}",
                        opened.error());
            responder.reject(text("could not open the address: " + opened.error()));
            return;
        }
        responder.resolve("null");
    };
    return plugin;
}

ShellPlugin process_plugin(Shell& shell) {
    ShellPlugin plugin;
    plugin.name = "process";
    plugin.invoke = [&shell](InvokeRequest request, Responder responder) {
        if (request.command == "exit") {
            auto args = codec::read_value<ExitArgs>(request.args);
            if (!args) {
                responder.reject(text(args.error().text()));
                return;
            }
            responder.resolve("null");
            shell.exit(args->code.value_or(0));
        } else if (request.command == "restart") {
            responder.resolve("null");
            shell.restart();
        } else {
            responder.reject(text("unknown process command " + request.command));
        }
    };
    return plugin;
}

void register_plugins(Shell& shell, UpdaterPluginBackend updater) {
    shell.add_plugin(opener_plugin());
    shell.add_plugin(process_plugin(shell));
    shell.add_plugin(updater_plugin(shell, std::move(updater)));
}

}  // namespace ozmira_halvo::platform::shell
