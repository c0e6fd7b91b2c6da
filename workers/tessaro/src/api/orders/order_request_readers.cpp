/*
 * Each reader hands the body to codec::read_text for its payload type, so the choice of type alone
 * decides which members are read, and a failed read comes back as the codec's Error.
 */
#include "api/orders/order_request_readers.hpp"

#include "ozmira_shared/codec/api.hpp"

namespace tessaro::api::orders::order_request_readers {
namespace codec = ozmira_shared::codec;

Result<payload::OutrightOrderRequest, Error> read_outright_order_request(std::string_view body) {
    return codec::read_text<payload::OutrightOrderRequest>(body);
}

// The only reader here whose type carries a target beside the order.
Result<payload::TargetedOutrightOrderRequest, Error> read_routed_outright_order_request(
    std::string_view body) {
    return codec::read_text<payload::TargetedOutrightOrderRequest>(body);
}

Result<payload::StrategyOrderRequest, Error> read_strategy_order_request(std::string_view body) {
    return codec::read_text<payload::StrategyOrderRequest>(body);
}

}  // namespace tessaro::api::orders::order_request_readers
