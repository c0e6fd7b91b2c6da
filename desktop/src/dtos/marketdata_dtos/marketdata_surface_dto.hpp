// Implied-volatility surface points as the front end receives them
// ("trade-md-surface-batch-update" on "trade:md:surface"): each batch holds the points that
// changed, per product-kind surface; the front end keeps earlier points and replaces one with the
// same expiry and strike. Only written, members in declaration order, every one always present.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ozmira_shared/codec/declare.hpp"
#include "ozmira_shared/nats/nats_payload/latency.hpp"

namespace ozmira_halvo::dtos::marketdata_dtos {

struct SurfacePointDto {
    std::int64_t expiry_epoch_ms = 0;
    double strike = 0.0;
    double iv = 0.0;
    std::string source;  // "Direct" or "Interpolated", as the volatility cache holds it
    std::optional<double> bid_ask_width;
    std::int64_t last_update_ms = 0;
    std::uint32_t warning_flags = 0;

    friend bool operator==(const SurfacePointDto&, const SurfacePointDto&) = default;
};

struct MarketDataIvSurface {
    std::string product_kind_key;  // exchange, product and "call" or "put": "SHFE\ag\call"
    std::vector<SurfacePointDto> points;

    friend bool operator==(const MarketDataIvSurface&, const MarketDataIvSurface&) = default;
};

struct MarketDataIvSurfaceBatch {
    std::vector<MarketDataIvSurface> updates;
    ozmira_shared::nats::nats_payload::PipelineTimestamps latency;

    friend bool operator==(const MarketDataIvSurfaceBatch&,
                           const MarketDataIvSurfaceBatch&) = default;
};

}  // namespace ozmira_halvo::dtos::marketdata_dtos

template <>
struct ozmira_shared::codec::Describe<ozmira_halvo::dtos::marketdata_dtos::SurfacePointDto> {
    using T = ozmira_halvo::dtos::marketdata_dtos::SurfacePointDto;
    static constexpr auto decl =
        record<T>("SurfacePointDto")
            .doc(" A single IV point on the surface.")
            .declared_in("ozmira_halvo::dtos::marketdata_dtos::marketdata_surface_dto")
            .members(field("expiry_epoch_ms", &T::expiry_epoch_ms), field("strike", &T::strike),
                     field("iv", &T::iv), field("source", &T::source),
                     field("bid_ask_width", &T::bid_ask_width),
                     field("last_update_ms", &T::last_update_ms),
                     field("warning_flags", &T::warning_flags));
};

template <>
struct ozmira_shared::codec::Describe<ozmira_halvo::dtos::marketdata_dtos::MarketDataIvSurface> {
    using T = ozmira_halvo::dtos::marketdata_dtos::MarketDataIvSurface;
    static constexpr auto decl =
        record<T>("MarketDataIvSurface")
            .doc(" Incremental update batch for a product/kind IV surface.")
            .declared_in("ozmira_halvo::dtos::marketdata_dtos::marketdata_surface_dto")
            .members(field("product_kind_key", &T::product_kind_key), field("points", &T::points));
};

template <>
struct ozmira_shared::codec::Describe<
    ozmira_halvo::dtos::marketdata_dtos::MarketDataIvSurfaceBatch> {
    using T = ozmira_halvo::dtos::marketdata_dtos::MarketDataIvSurfaceBatch;
    static constexpr auto decl =
        record<T>("MarketDataIvSurfaceBatch")
            .doc(" Batched IV surface updates across contracts.")
            .declared_in("ozmira_halvo::dtos::marketdata_dtos::marketdata_surface_dto")
            .members(field("updates", &T::updates),
                     field("latency", &T::latency).described_optional_member());
};

OZMIRA_CODEC_EXTERN(ozmira_halvo::dtos::marketdata_dtos::SurfacePointDto);
OZMIRA_CODEC_EXTERN(ozmira_halvo::dtos::marketdata_dtos::MarketDataIvSurface);
OZMIRA_CODEC_EXTERN(ozmira_halvo::dtos::marketdata_dtos::MarketDataIvSurfaceBatch);
