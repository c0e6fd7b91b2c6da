// The readers of the order, event and metadata payloads on arbitrary bytes: no crash, leak or
// undefined behaviour; whatever reads writes and reads back to the same record on every path; the
// operation acknowledgement read straight from the text answers as its value tree does; the price
// message decoder and the tick rounding take any input.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

#include "ozmira_shared/codec/api.hpp"
#include "ozmira_shared/domain/orders/operation.hpp"
#include "ozmira_shared/domain/orders/operation_request.hpp"
#include "ozmira_shared/nats/nats_payload/connection_status.hpp"
#include "ozmira_shared/nats/nats_payload/enum_mappings.hpp"
#include "ozmira_shared/nats/nats_payload/instrument.hpp"
#include "ozmira_shared/nats/nats_payload/latency.hpp"
#include "ozmira_shared/nats/nats_payload/market_data_price.hpp"
#include "ozmira_shared/nats/nats_payload/market_depth.hpp"
#include "ozmira_shared/nats/nats_payload/order.hpp"
#include "ozmira_shared/nats/nats_payload/positions.hpp"
#include "ozmira_shared/nats/nats_payload/strategy_contract.hpp"
#include "ozmira_shared/nats/nats_payload/trade_fill.hpp"
#include "round_trip.hpp"

namespace {

namespace codec = ozmira_shared::codec;
namespace np = ozmira_shared::nats::nats_payload;
namespace orders = ozmira_shared::domain::orders;

// Reads T from both parsed forms of one input and drops the results, so a refusal is fine here and
// only a crash or a sanitizer report counts.
template <class T>
void from_tree(const codec::Value& tree, const codec::Value* content) {
    (void)codec::read_value<T>(tree);
    // The content is null when the buffered parser refused a text that the tree parser took; the
    // tree read has still run by then.
    if (content) (void)codec::read_content<T>(*content);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The view borrows the fuzzer's buffer, which has no terminating NUL, so each reader must stop
    // at the given size.
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    fuzz::round_trip<np::OrderEvent>(text);
    fuzz::round_trip<np::TradeFillEvent>(text);
    fuzz::round_trip<np::TraderAccountPositionsPacket>(text);
    fuzz::round_trip<np::ConnectionStatusWorkerEvent>(text);
    fuzz::round_trip<np::MarketDataDomPrice>(text);
    fuzz::round_trip<np::ProductBatchEvent>(text);
    fuzz::round_trip<np::ContractsByProduct>(text);
    fuzz::round_trip<np::StrategyContractList>(text);
    fuzz::round_trip<np::StrategyContract>(text);
    fuzz::round_trip<np::StrategyLegContract>(text);
    fuzz::round_trip<np::PipelineTimestamps>(text);
    fuzz::round_trip<std::vector<np::Product>>(text);
    fuzz::round_trip<np::EnumMappings>(text);
    fuzz::round_trip<np::OutrightOrderRequest>(text);
    fuzz::round_trip<np::StrategyOrderRequest>(text);
    fuzz::round_trip<orders::OrderOperation>(text);
    fuzz::round_trip<orders::OrderOperationEvent>(text);
    fuzz::round_trip<orders::OrderOperationAck>(text);
    fuzz::same_as_tree<orders::OrderOperationAck>(text);
    fuzz::round_trip<orders::OutrightOrderOperationBody>(text);

    // A refused message is simply skipped. One that decodes is written as text and must come back
    // equal through this same decoder, not through the generic reader.
    if (auto price = np::decode_price_message(text)) {
        auto again = np::decode_price_message(*codec::write_text(*price));
        if (!again || !(*again == *price)) std::abort();
    }

    auto tree = codec::parse_value(text);
    auto content = codec::parse_content(text);
    if (tree) {
        // Points into the local content, which outlives the four calls below. Without a tree none
        // of them run, even if the content parsed.
        const codec::Value* held = content ? &*content : nullptr;
        from_tree<np::OutrightOrderRequest>(*tree, held);
        from_tree<np::StrategyOrderRequest>(*tree, held);
        from_tree<orders::OrderOperationEvent>(*tree, held);
        // Order has no round trip above, so this is its only direct read here.
        from_tree<np::Order>(*tree, held);
    }

    // Rounding takes any two floats.
    if (size >= 16) {
        // The same bytes now serve as two doubles, whether or not they parsed as text. Copying
        // avoids a misaligned read, and any bit pattern can turn up: NaN, infinity, a negative or
        // zero tick.
        double value, tick;
        std::memcpy(&value, data, 8);
        std::memcpy(&tick, data + 8, 8);
        // Rounding may decline, but a number it returns must be finite. With bytes 8 to 15 all
        // zero the tick is 0.0, and an infinite or NaN quotient handed back would abort.
        if (auto r = np::round_value_to_tick(value, tick); r && !std::isfinite(*r)) std::abort();
    }
    return 0;
}
