/*
 * Turns the order command records into the value trees that commands carry. One template does the
 * conversion for every record, driven by the `Describe` declarations in the header, and it is
 * instantiated here for each of them.
 */
#include "adapters/vkm/dtos/orders/order_command_dto.hpp"

#include <cassert>
#include <utility>

#include "ozmira_shared/codec/api.hpp"
#include "ozmira_shared/codec/codec.hpp"

OZMIRA_CODEC_INSTANTIATE(
    tessaro::adapters::vkm::dtos::orders::order_command_dto::VkmOutrightAddData);
OZMIRA_CODEC_INSTANTIATE(
    tessaro::adapters::vkm::dtos::orders::order_command_dto::VkmOutrightMarketAddData);
OZMIRA_CODEC_INSTANTIATE(
    tessaro::adapters::vkm::dtos::orders::order_command_dto::VkmOutrightAmendData);
OZMIRA_CODEC_INSTANTIATE(
    tessaro::adapters::vkm::dtos::orders::order_command_dto::VkmOrderCancelData);
OZMIRA_CODEC_INSTANTIATE(tessaro::adapters::vkm::dtos::orders::order_command_dto::VkmTwapAddData);
OZMIRA_CODEC_INSTANTIATE(tessaro::adapters::vkm::dtos::orders::order_command_dto::VkmPovAddData);
OZMIRA_CODEC_INSTANTIATE(
    tessaro::adapters::vkm::dtos::orders::order_command_dto::VkmStrategyAddData);
OZMIRA_CODEC_INSTANTIATE(
    tessaro::adapters::vkm::dtos::orders::order_command_dto::VkmStrategyMarketAddData);
OZMIRA_CODEC_INSTANTIATE(
    tessaro::adapters::vkm::dtos::orders::order_command_dto::VkmStrategyAmendData);

namespace tessaro::adapters::vkm::dtos::orders::order_command_dto {

template <class Data>
ozmira_shared::codec::Value command_value(const Data& data) {
    auto value = ozmira_shared::codec::to_value(data);
    // A failure stops a debug build here. Where `NDEBUG` removes the assert, the next line yields
    // an empty object instead of reading a value that is not there.
    assert(value);
    return value ? std::move(value).value() : ozmira_shared::codec::Value::object();
}

// The template's body is not in the header, so a call with a record not listed here compiles but
// does not link. A new record needs a line here, a codec instantiation above, and its `Describe`
// and extern lines in the header.
template ozmira_shared::codec::Value command_value(const VkmOutrightAddData&);
template ozmira_shared::codec::Value command_value(const VkmOutrightMarketAddData&);
template ozmira_shared::codec::Value command_value(const VkmOutrightAmendData&);
template ozmira_shared::codec::Value command_value(const VkmOrderCancelData&);
template ozmira_shared::codec::Value command_value(const VkmTwapAddData&);
template ozmira_shared::codec::Value command_value(const VkmPovAddData&);
template ozmira_shared::codec::Value command_value(const VkmStrategyAddData&);
template ozmira_shared::codec::Value command_value(const VkmStrategyMarketAddData&);
template ozmira_shared::codec::Value command_value(const VkmStrategyAmendData&);

}  // namespace tessaro::adapters::vkm::dtos::orders::order_command_dto
