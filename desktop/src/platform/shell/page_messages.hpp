// The messages between a page and the shell (see lib/app_context/page_scripts/bridge.js for the
// page side), the scripts that set the page side up, and the addresses of the front end's pages.
//
// Our front end routes by the part after "#" (the pages come from the program's own files, not
// from a server that could answer deep links). The rest of the program speaks of pages in path
// form ("/login", "/popup?layoutKey=a"); the shell alone translates: a route loads as
// "ozmira://localhost/#/login", and a window's address is reported back as
// "ozmira://localhost/login".
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ozmira_shared/codec/declare.hpp"
#include "ozmira_shared/codec/value.hpp"
#include "ozmira_shared/result.hpp"
#include "ozmira_shared/types/exported_type_registry.hpp"

namespace ozmira_halvo::platform::shell {

// The origin of every window's pages: one scheme and host, so that pages in different windows
// share storage and can talk to each other.
inline constexpr std::string_view kAppScheme = "ozmira";
inline constexpr std::string_view kAppOrigin = "ozmira://localhost";

// The address that loads a route: "ozmira://localhost/#" + route. A route without a leading "/"
// gets one; one already in hash form ("/#/x") is kept.
std::string app_url_for_route(std::string_view route);

// A page address as the rest of the program sees it: an address of our origin in hash form
// ("ozmira://localhost/#/login?x", "ozmira://localhost/index.html#/login?x") becomes its path form
// ("ozmira://localhost/login?x"); every other address stays as it is.
std::string path_form_url(std::string_view url);

// A JSON text embedded as it stands (it was written by the codec, or checked by the reader).
struct RawJson {
    std::string text = "null";
};

// Writes the text as it stands; reads any JSON value and keeps its text.
struct RawJsonCodec {
    static std::string expecting();
    static bool read(ozmira_shared::codec::detail::TextReader& r, RawJson& out);
    static bool read(ozmira_shared::codec::detail::TreeReader& t,
                     const ozmira_shared::codec::Value& v, RawJson& out);
    static void write(ozmira_shared::codec::detail::TextWriter& w, const RawJson& v);
    static ozmira_shared::codec::Value to_value(ozmira_shared::codec::detail::TreeWriter& w,
                                                const RawJson& v);
};

// Page to shell: "invoke", "piece" (a further piece of an invoke's body), "abandon" (a body the
// page will not finish), "navigated", "connected" (the page's side started or its connection opened
// again: nothing sent before is still coming).
struct PageMessage {
    std::string kind;
    std::uint64_t id = 0;
    std::string cmd;
    ozmira_shared::codec::Value args = ozmira_shared::codec::Value::object();
    std::optional<std::string> raw;  // base64
    // An invoke whose raw body comes in pieces: the whole body's length in bytes.
    std::optional<std::uint64_t> size;
    std::map<std::string, std::string> headers;
    std::optional<std::string> href;
};

// Shell to page.
struct ShellMessage {
    std::string kind;  // "reply", "event", "channel"
    std::optional<std::uint64_t> id;
    std::optional<bool> ok;
    std::optional<std::string> event;
    RawJson payload;
};

// The page side's settings, injected as window.__OZMIRA_SHELL_CONFIG__.
struct BridgeConfig {
    std::string label;
    std::string transport;  // "webkit", "websocket"
    std::optional<std::string> socket;
};

// The script every window runs first, before the page scripts of the context: the settings of
// its page side (window.__OZMIRA_SHELL_CONFIG__), which the bridge reads and removes.
std::string bridge_configuration_script(const BridgeConfig& config);

ozmira_shared::Result<std::string, std::string> decode_base64(std::string_view text);
// Decodes `text` onto the end of `out`, which is left as it was when the text is not base64.
ozmira_shared::Result<void, std::string> append_base64(std::string& out, std::string_view text);

std::string reply_message(std::uint64_t id, bool ok, std::string json);
std::string event_message(std::string_view event, std::string json);
// The names a page can listen for: not empty, only ASCII letters, digits, "-", "/", ":" and "_".
// Any other name is refused with a text saying so, before anything is sent.
ozmira_shared::Result<void, std::string> check_event_name(std::string_view event);
std::string channel_message(std::uint64_t channel_id, std::string json);
// A piece of command `id`'s body was taken in: `bytes` of it have come so far.
std::string received_message(std::uint64_t id, std::uint64_t bytes);

// Registers the shell's two records a page receives, `ShellMessage` and `BridgeConfig`, in
// `registry`: the desktop program's registration calls it after the pricing component's.
void register_shell_exported_types(ozmira_shared::types::ExportedTypeRegistry& registry);

}  // namespace ozmira_halvo::platform::shell

template <>
struct ozmira_shared::codec::Describe<ozmira_halvo::platform::shell::PageMessage> {
    using T = ozmira_halvo::platform::shell::PageMessage;
    static constexpr auto decl =
        record<T>("PageMessage")
            .object_only()
            .members(field("kind", &T::kind), field("id", &T::id).defaulted(),
                     field("cmd", &T::cmd).defaulted(), field("args", &T::args).defaulted(),
                     field("raw", &T::raw).defaulted(), field("size", &T::size).defaulted(),
                     field("headers", &T::headers).defaulted(),
                     field("href", &T::href).defaulted());
};

template <>
struct ozmira_shared::codec::Describe<ozmira_halvo::platform::shell::ShellMessage> {
    using T = ozmira_halvo::platform::shell::ShellMessage;
    static constexpr auto decl =
        record<T>("ShellMessage")
            .declared_in("ozmira_halvo::platform::shell::page_messages")
            .doc(
                " A message from the shell to a page: a command's reply, a pushed event or a"
                " channel's record.")
            .members(
                field("kind", &T::kind)
                    .doc(" \"reply\", \"event\", \"channel\" or \"received\" (a piece of a"
                         " command's body taken in; its payload the bytes come so far)."),
                field("id", &T::id)
                    .omit_when_absent()
                    .described_non_null()
                    .doc(" The command a reply answers or a piece belongs to, or the channel a"
                         " record is for."),
                field("ok", &T::ok)
                    .omit_when_absent()
                    .described_non_null()
                    .doc(" Whether a reply is a result."),
                field("event", &T::event)
                    .omit_when_absent()
                    .described_non_null()
                    .doc(" An event's name."),
                field("payload", &T::payload).with<ozmira_halvo::platform::shell::RawJsonCodec>());
};

// A payload is described as any JSON value.
template <>
ozmira_shared::codec::TypeDescription
ozmira_shared::codec::describe_type<ozmira_halvo::platform::shell::RawJson>(TypeCollection&);

template <>
struct ozmira_shared::codec::Describe<ozmira_halvo::platform::shell::BridgeConfig> {
    using T = ozmira_halvo::platform::shell::BridgeConfig;
    static constexpr auto decl =
        record<T>("BridgeConfig")
            .declared_in("ozmira_halvo::platform::shell::page_messages")
            .doc(
                " The page side's settings of a window, given to its page before the page's own"
                " scripts.")
            .members(field("label", &T::label).doc(" The window's label."),
                     field("transport", &T::transport)
                         .doc(" How the page reaches the shell: \"webkit\" or \"websocket\"."),
                     field("socket", &T::socket)
                         .omit_when_absent()
                         .described_non_null()
                         .doc(" The headless shell's address for the page's websocket."));
};

OZMIRA_CODEC_EXTERN(ozmira_halvo::platform::shell::PageMessage);
OZMIRA_CODEC_EXTERN(ozmira_halvo::platform::shell::BridgeConfig);
OZMIRA_CODEC_EXTERN(ozmira_halvo::platform::shell::ShellMessage);
