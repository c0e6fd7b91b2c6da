#include "state/trades_state/trade_fill_identity.hpp"

#include <string_view>

#include "ozmira_shared/utils/white_space.hpp"

namespace ozmira_halvo::state::trades_state {

namespace {

// A JSON string as JSON.stringify writes it: the quotation mark, the backslash and the control
// characters escaped (the five short forms, the others as \u00xx in lower case), every other byte
// as it is.
void append_fill_key_json_string(std::string& out, std::string_view text) {
    constexpr std::string_view kHex = "0123456789abcdef";
    out.push_back('"');
    for (const char c : text) {
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\f':
                out += "\\f";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (static_cast<unsigned char>(c) < 0x20) {
                    out += "\\u00";
                    out.push_back(kHex[(static_cast<unsigned char>(c) >> 4) & 0xF]);
                    out.push_back(kHex[static_cast<unsigned char>(c) & 0xF]);
                } else {
                    out.push_back(c);
                }
        }
    }
    out.push_back('"');
}

}  // namespace

std::optional<std::string> trade_fill_identity_key(
    const ozmira_shared::nats::nats_payload::TradeFill& fill) {
    using ozmira_shared::utils::white_space::trim_white_space;
    if (fill.connection_id &&
        (!fill.trader_account || trim_white_space(*fill.trader_account).empty()))
        return std::nullopt;
    if (!fill.fill_id) return std::nullopt;
    const std::string_view id = trim_white_space(*fill.fill_id);
    if (id.empty()) return std::nullopt;
    constexpr std::string_view kTail = "fill_id:";
    if (!fill.connection_id || fill.connection_id->empty()) {
        std::string key;
        key.reserve(kTail.size() + id.size());
        key += kTail;
        key += id;
        return key;
    }
    std::string tail;
    tail.reserve(kTail.size() + id.size());
    tail += kTail;
    tail += id;
    const std::string_view account = fill.trader_account ? *fill.trader_account : "";
    std::string key;
    key.reserve(fill.connection_id->size() + account.size() + tail.size() + 12);
    key.push_back('[');
    append_fill_key_json_string(key, *fill.connection_id);
    key.push_back(',');
    append_fill_key_json_string(key, account);
    key.push_back(',');
    append_fill_key_json_string(key, tail);
    key.push_back(']');
    return key;
}

}  // namespace ozmira_halvo::state::trades_state
