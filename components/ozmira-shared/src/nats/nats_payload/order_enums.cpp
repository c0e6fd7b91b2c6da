#include "ozmira_shared/nats/nats_payload/order_enums.hpp"

#include "ozmira_shared/codec/codec.hpp"

namespace ozmira_shared::nats::nats_payload {

namespace {
template <class E>
std::string_view name_of(E v) noexcept {
    return codec::wire_name_of(v);
}
}  // namespace

std::string_view wire_name(OrderKind v) noexcept {
    return name_of(v);
}
std::string_view wire_name(CanonicalOrderSide v) noexcept {
    return name_of(v);
}
std::string_view wire_name(OrderType v) noexcept {
    return name_of(v);
}
std::string_view wire_name(TimeInForce v) noexcept {
    return name_of(v);
}
std::string_view wire_name(CanonicalOpenClose v) noexcept {
    return name_of(v);
}
std::string_view wire_name(CanonicalHedgeFlag v) noexcept {
    return name_of(v);
}
std::string_view wire_name(CanonicalOrderStatus v) noexcept {
    return name_of(v);
}

}  // namespace ozmira_shared::nats::nats_payload

OZMIRA_CODEC_INSTANTIATE(ozmira_shared::nats::nats_payload::OrderKind);
OZMIRA_CODEC_INSTANTIATE(ozmira_shared::nats::nats_payload::CanonicalOrderSide);
OZMIRA_CODEC_INSTANTIATE(ozmira_shared::nats::nats_payload::OrderType);
OZMIRA_CODEC_INSTANTIATE(ozmira_shared::nats::nats_payload::TimeInForce);
OZMIRA_CODEC_INSTANTIATE(ozmira_shared::nats::nats_payload::CanonicalOpenClose);
OZMIRA_CODEC_INSTANTIATE(ozmira_shared::nats::nats_payload::CanonicalHedgeFlag);
OZMIRA_CODEC_INSTANTIATE(ozmira_shared::nats::nats_payload::CanonicalOrderStatus);
