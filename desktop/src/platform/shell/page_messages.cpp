#include "platform/shell/page_messages.hpp"

#include <openssl/evp.h>

#include "ozmira_shared/codec/codec.hpp"

namespace ozmira_halvo::platform::shell {
namespace codec = ozmira_shared::codec;

std::string RawJsonCodec::expecting() {
    return "any valid JSON value";
}

bool RawJsonCodec::read(codec::detail::TextReader& r, RawJson& out) {
    codec::Value value;
    if (!r.read_value(value, false)) return false;
    out.text = codec::value_text(value);
    return true;
}

bool RawJsonCodec::read(codec::detail::TreeReader&, const codec::Value& v, RawJson& out) {
    out.text = codec::value_text(v);
    return true;
}

void RawJsonCodec::write(codec::detail::TextWriter& w, const RawJson& v) {
    w.raw(v.text);
}

codec::Value RawJsonCodec::to_value(codec::detail::TreeWriter&, const RawJson& v) {
    auto parsed = codec::parse_value(v.text);
    return parsed ? std::move(*parsed) : codec::Value();
}

}  // namespace ozmira_halvo::platform::shell

template <>
ozmira_shared::codec::TypeDescription
ozmira_shared::codec::describe_type<ozmira_halvo::platform::shell::RawJson>(TypeCollection&) {
    return {};
}

OZMIRA_CODEC_INSTANTIATE(ozmira_halvo::platform::shell::PageMessage);
OZMIRA_CODEC_INSTANTIATE(ozmira_halvo::platform::shell::BridgeConfig);
OZMIRA_CODEC_INSTANTIATE(ozmira_halvo::platform::shell::ShellMessage);

namespace ozmira_halvo::platform::shell {

void register_shell_exported_types(ozmira_shared::types::ExportedTypeRegistry& registry) {
    registry.register_type<ShellMessage>();
    registry.register_type<BridgeConfig>();
}

std::string app_url_for_route(std::string_view route) {
    std::string url(kAppOrigin);
    if (route.substr(0, 2) == "/#") {
        url += route;
        return url;
    }
    url += "/#";
    if (route.empty() || route.front() != '/') url += '/';
    url += route;
    return url;
}

std::string path_form_url(std::string_view url) {
    std::string prefix = std::string(kAppOrigin) + "/";
    if (url.substr(0, prefix.size()) != prefix) return std::string(url);
    std::string_view rest = url.substr(prefix.size());  // after "ozmira://localhost/"
    if (rest.substr(0, 10) == "index.html") rest.remove_prefix(10);
    if (rest.empty()) return prefix;
    if (rest.front() != '#') return std::string(url);
    rest.remove_prefix(1);
    std::string out(kAppOrigin);
    if (rest.empty() || rest.front() != '/') out += '/';
    out += rest;
    return out;
}

std::string bridge_configuration_script(const BridgeConfig& config) {
    return "window.__OZMIRA_SHELL_CONFIG__ = " + *codec::write_text(config) + ";";
}

ozmira_shared::Result<void, std::string> append_base64(std::string& out, std::string_view text) {
    // The bridge writes no line breaks or spaces; a text with them is read without them.
    std::string compact;
    if (text.find_first_of("\n\r ") != std::string_view::npos) {
        compact.reserve(text.size());
        for (char c : text) {
            if (c != '\n' && c != '\r' && c != ' ') compact += c;
        }
        text = compact;
    }
    if (text.size() % 4 != 0) return ozmira_shared::Err(std::string("invalid base64 length"));
    const std::size_t start = out.size();
    // Decoded straight into its place: a piece of a body is not copied again.
    out.resize(start + text.size() / 4 * 3);
    const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data() + start),
                                  reinterpret_cast<const unsigned char*>(text.data()),
                                  static_cast<int>(text.size()));
    if (n < 0) {
        out.resize(start);
        return ozmira_shared::Err(std::string("invalid base64 text"));
    }
    std::size_t length = static_cast<std::size_t>(n);
    // The decoder counts the padding as zero bytes.
    if (!text.empty() && text.back() == '=') --length;
    if (text.size() > 1 && text[text.size() - 2] == '=') --length;
    out.resize(start + length);
    return {};
}

ozmira_shared::Result<std::string, std::string> decode_base64(std::string_view text) {
    std::string out;
    if (auto decoded = append_base64(out, text); !decoded)
        return ozmira_shared::Err(std::move(decoded).error());
    return out;
}

std::string reply_message(std::uint64_t id, bool ok, std::string json) {
    return *codec::write_text(
        ShellMessage{"reply", id, ok, std::nullopt, RawJson{std::move(json)}});
}

std::string event_message(std::string_view event, std::string json) {
    return *codec::write_text(ShellMessage{"event", std::nullopt, std::nullopt, std::string(event),
                                           RawJson{std::move(json)}});
}

ozmira_shared::Result<void, std::string> check_event_name(std::string_view event) {
    const auto allowed = [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '-' || c == '/' || c == ':' || c == '_';
    };
    if (event.empty()) return ozmira_shared::Err(std::string("Event name must not be empty"));
    for (char c : event)
        if (!allowed(c))
            return ozmira_shared::Err(
                "Event name must include only alphanumeric characters, `-`, `/`, `:` and `_`");
    return {};
}

std::string channel_message(std::uint64_t channel_id, std::string json) {
    return *codec::write_text(
        ShellMessage{"channel", channel_id, std::nullopt, std::nullopt, RawJson{std::move(json)}});
}

std::string received_message(std::uint64_t id, std::uint64_t bytes) {
    return *codec::write_text(
        ShellMessage{"received", id, std::nullopt, std::nullopt, RawJson{std::to_string(bytes)}});
}

}  // namespace ozmira_halvo::platform::shell
