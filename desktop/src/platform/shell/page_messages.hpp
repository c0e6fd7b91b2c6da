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

// Page to shell.
struct PageMessage {
    std::string kind;  // "invoke", "navigated"
    std::uint64_t id = 0;
    std::string cmd;
    ozmira_shared::codec::Value args = ozmira_shared::codec::Value::object();
    std::optional<std::string> raw;  // base64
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

std::string reply_message(std::uint64_t id, bool ok, std::string json);
std::string event_message(std::string_view event, std::string json);
// The names a page can listen for: not empty, only ASCII letters, digits, "-", "/", ":" and "_".
// Any other name is refused with a text saying so, before anything is sent.
ozmira_shared::Result<void, std::string> check_event_name(std::string_view event);
std::string channel_message(std::uint64_t channel_id, std::string json);

}  // namespace ozmira_halvo::platform::shell

template <>
struct ozmira_shared::codec::Describe<ozmira_halvo::platform::shell::PageMessage> {
    using T = ozmira_halvo::platform::shell::PageMessage;
    static constexpr auto decl =
        record<T>("PageMessage")
            .object_only()
            .members(field("kind", &T::kind), field("id", &T::id).defaulted(),
                     field("cmd", &T::cmd).defaulted(), field("args", &T::args).defaulted(),
                     field("raw", &T::raw).defaulted(), field("headers", &T::headers).defaulted(),
                     field("href", &T::href).defaulted());
};

template <>
struct ozmira_shared::codec::Describe<ozmira_halvo::platform::shell::BridgeConfig> {
    using T = ozmira_halvo::platform::shell::BridgeConfig;
    static constexpr auto decl =
        record<T>("BridgeConfig")
            .members(field("label", &T::label), field("transport", &T::transport),
                     field("socket", &T::socket).omit_when_absent());
};

OZMIRA_CODEC_EXTERN(ozmira_halvo::platform::shell::PageMessage);
OZMIRA_CODEC_EXTERN(ozmira_halvo::platform::shell::BridgeConfig);
