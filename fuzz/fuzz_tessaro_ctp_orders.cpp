// The CTP order and trade record checks on arbitrary bytes: the input, cut into 224-byte order
// and 208-byte trade records (the first byte picks which comes first), is converted against one
// catalogue entry and one session, and every record that converts is applied to a registry. No
// crash or undefined behaviour; every refusal is a CT0001 error; a converted record names the
// catalogue's contract; the registry's fills never pass an order's volume.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "adapters/ctp/domain/orders/native_records.hpp"
#include "adapters/ctp/domain/orders/registry.hpp"

namespace {

namespace orders = tessaro::adapters::ctp::domain::orders;

void require(bool condition) {
    if (!condition) std::abort();
}

template <class T>
void require_ct0001(const tessaro::Result<T>& result) {
    if (result) return;
    require(result.error().error_code == "CT0001");
    require(result.error().error_key && result.error().error_key->starts_with("CT0001."));
}

tessaro::adapters::ctp::domain::marketdata::CtpCatalogueEntry fuzz_instrument() {
    tessaro::adapters::ctp::domain::marketdata::CtpCatalogueEntry entry;
    entry.contract_key = "SHFE\\ag\\202502";
    entry.instrument_id = "ag2502";
    entry.product.exchange_name = "SHFE";
    entry.product.product_name = "ag";
    entry.contract.contract_date = "202502";
    return entry;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const auto instrument = fuzz_instrument();
    auto registry = orders::new_ctp_order_registry("ctp-1", "00012345", "20260105", "");
    require(static_cast<bool>(registry));
    const std::span<const std::uint8_t> input(data, size);
    bool order_next = size > 0 && (data[0] & 1) == 0;
    std::size_t at = size > 0 ? 1 : 0;
    while (at < size) {
        const std::size_t want =
            order_next ? orders::kCtpOrderPayloadBytes : orders::kCtpTradePayloadBytes;
        const auto record = input.subspan(at, std::min(want, size - at));
        at += record.size();
        if (order_next) {
            auto converted = orders::convert_ctp_order_record(record, instrument, "9999",
                                                              "00012345", "20260105");
            require_ct0001(converted);
            if (converted) {
                require(converted->contract_key == instrument.contract_key);
                require_ct0001(orders::apply_ctp_order_event(*registry, *converted));
            }
        } else {
            auto converted = orders::convert_ctp_trade_record(record, instrument, "9999",
                                                              "00012345", "20260105");
            require_ct0001(converted);
            if (converted) {
                require(converted->volume >= 1);
                require_ct0001(orders::apply_ctp_trade_event(*registry, *converted));
            }
        }
        order_next = !order_next;
    }
    for (const auto& [reference, entry] : registry->orders)
        require(entry.progress.fill_volume <= entry.progress.total_volume);
    return 0;
}
