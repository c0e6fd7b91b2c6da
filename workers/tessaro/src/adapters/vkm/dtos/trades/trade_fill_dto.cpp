#include "adapters/vkm/dtos/trades/trade_fill_dto.hpp"

#include "ozmira_shared/codec/codec.hpp"

OZMIRA_CODEC_INSTANTIATE(tessaro::adapters::vkm::dtos::trades::trade_fill_dto::VkmTradeFill);

namespace tessaro::adapters::vkm::dtos::trades::trade_fill_dto {

std::uint8_t vkm_trade_fill_field_index(std::string_view key) noexcept {
    return static_cast<std::uint8_t>(decoders::declared_member_position<VkmTradeFill>(key));
}

}  // namespace tessaro::adapters::vkm::dtos::trades::trade_fill_dto
