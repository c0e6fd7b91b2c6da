#include "adapters/vkm/dtos/orders/trade_order_dto.hpp"

#include "ozmira_shared/codec/api.hpp"
#include "ozmira_shared/codec/codec.hpp"

OZMIRA_CODEC_INSTANTIATE(tessaro::adapters::vkm::dtos::orders::trade_order_dto::VkmTradeOrder);
OZMIRA_CODEC_INSTANTIATE(
    tessaro::adapters::vkm::dtos::orders::trade_order_dto::VkmStrategyTradeOrder);

namespace tessaro::adapters::vkm::dtos::orders::trade_order_dto {

namespace codec = ozmira_shared::codec;

std::optional<std::size_t> vkm_trade_order_field_index(std::string_view key) noexcept {
    const std::size_t at = decoders::declared_member_position<VkmTradeOrder>(key);
    if (at == decoders::declared_member_count<VkmTradeOrder>()) return std::nullopt;
    return at;
}

std::uint8_t vkm_strategy_trade_order_field_index(std::string_view key) noexcept {
    return static_cast<std::uint8_t>(
        decoders::declared_member_position<VkmStrategyTradeOrder>(key));
}

Result<VkmTradeOrder, codec::Error> read_vkm_trade_order_array(const codec::Value& array) {
    return codec::read_value<VkmTradeOrder>(array);
}

Result<VkmTradeOrder, codec::Error> read_vkm_trade_order_object(const codec::Value& object) {
    return codec::read_value<VkmTradeOrder>(object);
}

Result<VkmStrategyTradeOrder, codec::Error> read_vkm_strategy_trade_order(
    const codec::Value& value) {
    return codec::read_value<VkmStrategyTradeOrder>(value);
}

}  // namespace tessaro::adapters::vkm::dtos::orders::trade_order_dto
