// The CTP depth mapping on arbitrary bytes: the input (cut or padded to the 328 bytes of a depth
// record when it is not one) is mapped against a catalogue entry of its own instrument and
// exchange, with a tick taken from its first byte. No crash or undefined behaviour; every failure
// is a CT0001 error; every price the mapping gives is valid and, where a tick applies, on it; the
// levels keep only valid prices with volume.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "adapters/ctp/domain/marketdata/depth.hpp"

namespace {

namespace md = tessaro::adapters::ctp::domain::marketdata;

void require(bool condition) {
    if (!condition) std::abort();
}

void require_ct0001(const ozmira_shared::error::ApiError& error) {
    require(error.error_code == "CT0001");
    require(error.error_key && error.error_key->starts_with("CT0001."));
}

// A present price: valid; on the tick when the rounding could place it there.
void check_price(const std::optional<double>& price, double tick) {
    if (!price) return;
    require(std::isfinite(*price));
    if (tick > 0 && std::fabs(*price) < 1e12) {
        const double steps = *price / tick;
        require(std::fabs(steps - std::round(steps)) < 1e-6 * std::max(1.0, std::fabs(steps)));
    }
}

void check_levels(const std::vector<ozmira_shared::nats::nats_payload::MarketDataDomLevel>& side) {
    require(side.size() <= md::kCtpDepthLevels);
    for (const auto& level : side) {
        require(md::is_valid_ctp_price(level.p));
        require(level.v > 0);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> in(data, size);
    auto decoded = md::decode_ctp_depth_record(in);
    if (!decoded) {
        require(decoded.error().error_key == "CT0001.nativeIncompatible");
        std::vector<std::uint8_t> sized(in.begin(), in.end());
        sized.resize(md::kCtpDepthPayloadBytes, 0);
        decoded = md::decode_ctp_depth_record(sized);
        require(bool(decoded));
    }
    const md::CtpDepthPayload& record = *decoded;

    md::CtpCatalogueEntry entry;
    entry.contract_key = "SHFE\\ag\\202501";
    if (auto instrument = record.instrument_id()) entry.instrument_id = std::string(*instrument);
    if (auto exchange = record.exchange_id()) entry.product.exchange_name = std::string(*exchange);
    static constexpr double kTicks[] = {0, 1, 0.5, 0.01, 0.2, 5, 1e-9, -1};
    const double tick = kTicks[(size == 0 ? 0 : data[0]) % 8];
    entry.product.tick_size = tick;

    auto mapped = md::map_ctp_depth_record(record, entry);
    if (!mapped) {
        require_ct0001(mapped.error());
        return 0;
    }
    const auto& price = mapped->price;
    require(price.contract_id == entry.contract_key);
    require(std::isfinite(price.last_price) && std::isfinite(price.change));
    if (!price.last_price_available) require(price.last_price == 0 && price.change == 0);
    for (const auto* member :
         {&price.bid_price, &price.offer_price, &price.open, &price.close, &price.high, &price.low,
          &price.limit_up, &price.limit_down, &price.prev_settlement, &price.settlement})
        check_price(*member, tick);
    if (price.last_price_available) check_price(price.last_price, tick);
    check_levels(mapped->dom.bid_dom);
    check_levels(mapped->dom.offer_dom);
    require(price.timestamp.has_value() == mapped->tick_time_ms.has_value());
    if (price.timestamp) require(price.timestamp->ends_with("+08:00"));

    md::CtpTickTimes times;
    require(md::accept_ctp_tick_time(times, entry.contract_key, mapped->tick_time_ms));
    return 0;
}
