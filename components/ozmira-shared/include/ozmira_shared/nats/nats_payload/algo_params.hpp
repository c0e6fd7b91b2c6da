// The parameters of the algorithmic outright orders: TWAP (time-weighted slicing over a period)
// and POV (participation in a share of the traded volume). They ride in NewOutrightOrder's `twap`
// and `pov`, written unchanged from the front end's request into the worker's, whose adapter
// checks the values; these records enforce only names, JSON types and integer widths.
//
// Every member is required except the time texts, which are left out when absent and read
// missing or null as absent. The time texts (ISO 8601 UTC with "T" and "Z") are carried byte for
// byte and never parsed here.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "ozmira_shared/codec/declare.hpp"

namespace ozmira_shared::nats::nats_payload {

struct TwapOrderParams {
    std::optional<std::string> start_time_utc;  // absent: starts at once
    double total_time_seconds = 0;
    double slice_time_seconds = 0;
    double order_size_variation_percent = 0;
    bool fak_fill = false;
    std::int32_t initial_offset = 0;
    double slice_time_variation_percent = 0;
    std::int32_t algo_type = 0;  // 0 plain TWAP, 1 FAK algorithm, 2 best opposite price
    std::int32_t fak_retry_time = 0;
    std::int32_t last_slice_retry_time = 0;
    std::int32_t fak_offset = 0;
    std::int32_t soft_reject_limit = 0;
    double reject_wait_time_seconds = 0;
    double time_extension_percent = 0;

    friend bool operator==(const TwapOrderParams&, const TwapOrderParams&) = default;
};

struct PovOrderParams {
    double participation_rate = 0;  // a fraction: 10 % is 0.1
    double check_interval_seconds = 0;
    std::optional<std::string> end_time_utc;  // absent: no end time chosen
    std::int32_t primary_order_style = 0;     // 0 standard, 1 aggressive

    friend bool operator==(const PovOrderParams&, const PovOrderParams&) = default;
};

}  // namespace ozmira_shared::nats::nats_payload

template <>
struct ozmira_shared::codec::Describe<ozmira_shared::nats::nats_payload::TwapOrderParams> {
    using T = ozmira_shared::nats::nats_payload::TwapOrderParams;
    static constexpr auto decl =
        record<T>("TwapOrderParams")
            .declared_in("ozmira_shared::nats::nats_payload::tessaro")
            .members(field("start_time_utc", &T::start_time_utc).omit_when_absent(),
                     field("total_time_seconds", &T::total_time_seconds),
                     field("slice_time_seconds", &T::slice_time_seconds),
                     field("order_size_variation_percent", &T::order_size_variation_percent),
                     field("fak_fill", &T::fak_fill), field("initial_offset", &T::initial_offset),
                     field("slice_time_variation_percent", &T::slice_time_variation_percent),
                     field("algo_type", &T::algo_type), field("fak_retry_time", &T::fak_retry_time),
                     field("last_slice_retry_time", &T::last_slice_retry_time),
                     field("fak_offset", &T::fak_offset),
                     field("soft_reject_limit", &T::soft_reject_limit),
                     field("reject_wait_time_seconds", &T::reject_wait_time_seconds),
                     field("time_extension_percent", &T::time_extension_percent));
};

template <>
struct ozmira_shared::codec::Describe<ozmira_shared::nats::nats_payload::PovOrderParams> {
    using T = ozmira_shared::nats::nats_payload::PovOrderParams;
    static constexpr auto decl =
        record<T>("PovOrderParams")
            .declared_in("ozmira_shared::nats::nats_payload::tessaro")
            .members(field("participation_rate", &T::participation_rate),
                     field("check_interval_seconds", &T::check_interval_seconds),
                     field("end_time_utc", &T::end_time_utc).omit_when_absent(),
                     field("primary_order_style", &T::primary_order_style));
};

OZMIRA_CODEC_EXTERN(ozmira_shared::nats::nats_payload::TwapOrderParams);
OZMIRA_CODEC_EXTERN(ozmira_shared::nats::nats_payload::PovOrderParams);
