/*
 * Builds the updater plug-in, which reads a page's arguments into typed records and passes them to
 * the callbacks of UpdaterPluginBackend. The order of the parts matters: the records come first,
 * then their codec descriptions outside this namespace, then the function that reads them, because
 * a specialisation must be declared before its first use. Each path either rejects the request or
 * hands the responder on.
 */
#include "platform/shell/updater_plugin.hpp"

#include "ozmira_shared/codec/api.hpp"
#include "ozmira_shared/codec/codec.hpp"

namespace ozmira_halvo::platform::shell {

namespace codec = ozmira_shared::codec;

namespace {

struct UpdaterChannelArg {
    std::uint64_t id = 0;
};

struct UpdaterDownloadArgs {
    std::uint64_t rid = 0;
    UpdaterChannelArg on_event;
};

struct UpdaterRidArgs {
    std::uint64_t rid = 0;
};

// Gives the message as a JSON string, quotes and escapes included, since a responder takes JSON
// text.
std::string updater_text(std::string_view message) {
    return codec::value_text(codec::Value(std::string(message)));
}

}  // namespace

}  // namespace ozmira_halvo::platform::shell

// A channel arrives as an object holding its number: a member __ozmiraChannel of 3 gives id 3.
template <>
struct ozmira_shared::codec::Describe<ozmira_halvo::platform::shell::UpdaterChannelArg> {
    using T = ozmira_halvo::platform::shell::UpdaterChannelArg;
    static constexpr auto decl =
        record<T>("UpdaterChannelArg").object_only().members(field("__ozmiraChannel", &T::id));
};

template <>
struct ozmira_shared::codec::Describe<ozmira_halvo::platform::shell::UpdaterDownloadArgs> {
    using T = ozmira_halvo::platform::shell::UpdaterDownloadArgs;
    static constexpr auto decl =
        record<T>("UpdaterDownloadArgs")
            .object_only()
            .members(field("rid", &T::rid), field("onEvent", &T::on_event));
};

template <>
struct ozmira_shared::codec::Describe<ozmira_halvo::platform::shell::UpdaterRidArgs> {
    using T = ozmira_halvo::platform::shell::UpdaterRidArgs;
    static constexpr auto decl =
        record<T>("UpdaterRidArgs").object_only().members(field("rid", &T::rid));
};

namespace ozmira_halvo::platform::shell {

// The plug-in owns the backend's callbacks but refers to the shell, which must therefore outlive
// it.
ShellPlugin updater_plugin(Shell& shell, UpdaterPluginBackend backend) {
    ShellPlugin plugin;
    plugin.name = "updater";
    plugin.invoke = [&shell, backend = std::move(backend)](InvokeRequest request,
                                                           Responder responder) {
        // A callback left unset sends its command to the refusal at the end instead of calling an
        // empty function, which would throw.
        if (request.command == "download" && backend.download) {
            auto args = codec::read_value<UpdaterDownloadArgs>(request.args);
            if (!args) {
                responder.reject(updater_text(args.error().text()));
                return;
            }
            // The page that asked for the download hears its progress, and no page after it.
            auto send = [&shell, channel = PageChannel{request.window_label, request.page,
                                                       args->on_event.id}](std::string json) {
                shell.send_channel(channel, std::move(json));
            };
            // The reply now belongs to the backend, which may answer after this function has
            // returned; send carries its own copy of the channel for the same reason.
            backend.download(args->rid, std::move(send), std::move(responder));
        } else if (request.command == "install" && backend.install) {
            auto args = codec::read_value<UpdaterRidArgs>(request.args);
            if (!args) {
                responder.reject(updater_text(args.error().text()));
                return;
            }
            backend.install(args->rid, std::move(responder));
        } else {
            // "check" and "download_and_install" included: an update comes from the program's
            // own check, and is installed only after its download was verified.
            responder.reject(updater_text("the updater does not offer " + request.command));
        }
    };
    return plugin;
}

}  // namespace ozmira_halvo::platform::shell
