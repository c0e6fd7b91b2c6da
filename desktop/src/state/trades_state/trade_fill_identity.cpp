#include "state/trades_state/trade_fill_identity.hpp"

#include <string>
#include <string_view>
#include <tuple>

#include "ozmira_shared/codec/api.hpp"
#include "ozmira_shared/codec/builtin.hpp"
#include "ozmira_shared/utils/white_space.hpp"

namespace ozmira_halvo::state::trades_state {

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
    // The compact JSON text of the three, written by the record codec, whose escaping is
    // JSON.stringify's: the page builds the same key from the same fill.
    const std::tuple<std::string, std::string, std::string> parts{
        *fill.connection_id, fill.trader_account ? *fill.trader_account : std::string(),
        std::move(tail)};
    std::string key;
    key.reserve(std::get<0>(parts).size() + std::get<1>(parts).size() + std::get<2>(parts).size() +
                12);
    // The fill's texts were read as UTF-8 by the same codec, so writing them cannot fail.
    if (!ozmira_shared::codec::write_text(key, parts)) return std::nullopt;
    return key;
}

}  // namespace ozmira_halvo::state::trades_state
