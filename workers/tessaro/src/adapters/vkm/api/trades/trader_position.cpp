/*
 * Converts a decoded position packet row by row into the shared event type, writes it and
 * publishes it. A parsed value and a websocket frame share one template, which picks the decoder
 * by the message type. Decoding and writing errors go back to the caller, and a failed publish is
 * only logged. The conversion is a function of its own that neither publishes nor logs, so it can
 * be called apart from the handlers.
 */
#include "adapters/vkm/api/trades/trader_position.hpp"

#include <utility>

#include "adapters/vkm/domain/orders/code_mapping.hpp"
#include "adapters/vkm/dtos/decoding/payload_decoding.hpp"
#include "api/events/event_writers.hpp"
#include "ozmira_shared/codec/api.hpp"
#include "ozmira_shared/error/error_handler.hpp"
#include "ozmira_shared/utils/logging.hpp"

namespace tessaro::adapters::vkm::api::trades::trader_position {

namespace payload = ozmira_shared::nats::nats_payload;

namespace {
constexpr const char* kTraderPositionTarget =
    "tessaro::adapters::vkm::api::trades::trader_position";
}  // namespace

// Takes the packet by value because its strings are moved into the result; a caller that still
// needs the packet must pass a copy.
payload::TraderAccountPositionsPacket convert_vkm_positions_packet(
    dtos::trades::trader_position_dto::VkmTraderAccountPositionsPacket packet,
    const std::optional<payload::EnumMappings>& mappings) {
    payload::TraderAccountPositionsPacket out;
    out.trader_account = std::move(packet.TraderAccount);
    out.trader_account_positions.reserve(packet.TraderAccountPositions.size());
    // A non-const reference, since the moves below empty the strings of each row.
    for (auto& row : packet.TraderAccountPositions) {
        payload::TraderAccountPosition p;
        p.exchange_name = std::move(row.exchange_name);
        p.contract_name = std::move(row.contract_name);
        p.contract_date = std::move(row.contract_date);
        p.buys = row.buys;
        p.sells = row.sells;
        p.buy_avg_price = row.buy_avg_price;
        p.sell_avg_price = row.sell_avg_price;
        // An empty text becomes an absent price: "" leaves the field unset, while "3521.5" is
        // passed on as text, without being parsed.
        if (row.last_price && !row.last_price->empty()) p.last_price = std::move(row.last_price);
        p.un_pl = row.un_pl;
        p.closed_pl = row.closed_pl;
        p.commission = row.commission;
        p.used_margin = row.used_margin;
        p.trader_account = std::move(row.trader_account);
        // An unknown code, or no tables at all, leaves just this field unset; the row is kept.
        p.hedge_flag = domain::orders::code_mapping::map_vkm_hedge_flag(mappings, row.hedge_flag);
        p.trade_day = std::move(row.trade_day);
        p.total_closed_pl = row.total_closed_pl;
        p.settle_used_margin = row.settle_used_margin;
        p.buy_avg_price_settle = row.buy_avg_price_settle;
        p.sell_avg_price_settle = row.sell_avg_price_settle;
        p.position_profit = row.position_profit;
        p.settle_unpl = row.settle_unpl;
        p.defer_fee = row.defer_fee;
        p.buy_unpl_ratio = row.buy_unpl_ratio;
        p.sell_unpl_ratio = row.sell_unpl_ratio;
        out.trader_account_positions.push_back(std::move(p));
    }
    // A packet without rows yields the account with an empty list, and the handler publishes it
    // like any other. As a packet replaces the account's positions, this is how the last closed
    // position disappears.
    return out;
}

namespace {

// The decoding entry point of each kind of message.
auto decode_packet(const ozmira_shared::codec::Value& message) {
    return dtos::decoding::payload_decoding::decode_vkm_positions_packet(message, "VKM1202");
}
auto decode_packet(dtos::decoding::vkm_frame::VkmFrame& frame) {
    return dtos::decoding::payload_decoding::decode_vkm_frame_positions_packet(frame, "VKM1202");
}

// One message, parsed or a frame.
template <class Message>
Result<void, ApiError> handle_positions_message(
    Message& message, const std::optional<payload::EnumMappings>& mappings,
    const PublishEvent& publish) {
    // `Message` is deduced as a const value or as a frame, and that selects the overload.
    auto decoded = decode_packet(message);
    if (!decoded) return Err(std::move(decoded).error());
    // Nothing is changed between conversion and writing, hence const; the moved-from decoding
    // result must not be used again.
    const auto packet = convert_vkm_positions_packet(std::move(decoded).value(), mappings);
    auto written = ::tessaro::api::events::event_writers::serialize_positions_packet(packet);
    if (!written)
        return Err(ozmira_shared::error::api_error_from_code("VKM1203").with_message(
            written.error().text()));
    // `publish` takes the written text over, so after a failure only the error is left to log.
    if (auto published = publish(std::move(written).value()); !published)
        OZ_LOG_WARN(kTraderPositionTarget, "failed to publish VKM trader positions error={}",
                    published.error());
    return {};
}

}  // namespace

Result<void, ApiError> handle_vkm_trader_positions(
    const ozmira_shared::codec::Value& message,
    const std::optional<payload::EnumMappings>& mappings, const PublishEvent& publish) {
    return handle_positions_message(message, mappings, publish);
}

Result<void, ApiError> handle_vkm_trader_positions(
    dtos::decoding::vkm_frame::VkmFrame& frame,
    const std::optional<payload::EnumMappings>& mappings, const PublishEvent& publish) {
    return handle_positions_message(frame, mappings, publish);
}

}  // namespace tessaro::adapters::vkm::api::trades::trader_position
