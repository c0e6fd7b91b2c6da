// PipelineTimestamps: the per-hop latency stamps that travel with an event from the worker that
// mapped a broker message, through the desktop program, to the front end that renders it.
//
// Each stage sets only its own stamps and carries the others through. Every stamp is optional:
// absent stamps are left out (a record without stamps is {}), a missing or null stamp reads as
// absent, a present one must be an unsigned 64-bit integer. The array form takes any prefix of
// the ten positions.
#pragma once

#include <cstdint>
#include <optional>

#include "ozmira_shared/codec/declare.hpp"

namespace ozmira_shared::nats::nats_payload {

struct PipelineTimestamps {
    std::optional<std::uint64_t> vkm_received_ms;  // worker: broker message taken into the mapping
    std::optional<std::uint64_t> sent_to_nats_ms;  // worker: just before publishing
    std::optional<std::uint64_t> backend_received_ms;  // desktop: event taken in
    std::optional<std::uint64_t> chart_timestamp_ms;   // desktop price intake: monotonic chart time
    std::optional<std::uint64_t> chart_sequence;  // desktop price intake: order within one chart ms
    std::optional<std::uint64_t> compute_started_ms;    // desktop analytics
    std::optional<std::uint64_t> compute_finished_ms;   // desktop analytics
    std::optional<std::uint64_t> backend_emitted_ms;    // desktop event bus
    std::optional<std::uint64_t> frontend_received_ms;  // front end
    std::optional<std::uint64_t> frontend_rendered_ms;  // front end

    friend bool operator==(const PipelineTimestamps&, const PipelineTimestamps&) = default;
};

}  // namespace ozmira_shared::nats::nats_payload

template <>
struct ozmira_shared::codec::Describe<ozmira_shared::nats::nats_payload::PipelineTimestamps> {
    using T = ozmira_shared::nats::nats_payload::PipelineTimestamps;
    static constexpr auto decl =
        record<T>("PipelineTimestamps")
            .declared_in("ozmira_shared::nats::nats_payload::tessaro")
            .doc(" Per-hop latency markers carried alongside worker events.")
            .members(
                field("vkm_received_ms", &T::vkm_received_ms).omit_when_absent().defaulted(),
                field("sent_to_nats_ms", &T::sent_to_nats_ms).omit_when_absent().defaulted(),
                field("backend_received_ms", &T::backend_received_ms)
                    .omit_when_absent()
                    .defaulted(),
                field("chart_timestamp_ms", &T::chart_timestamp_ms)
                    .omit_when_absent()
                    .defaulted()
                    .described_non_null()
                    .described_as(PrimitiveKind::f64)
                    .doc(" Monotonic chart timestamp assigned by backend ingress.\n"
                         " Distinct from any exchange timestamp an adapter provides."),
                field("chart_sequence", &T::chart_sequence)
                    .omit_when_absent()
                    .defaulted()
                    .described_non_null()
                    .described_as(PrimitiveKind::f64)
                    .doc(" Per-contract sequence assigned by backend ingress, used to order\n"
                         " updates received in the same chart millisecond."),
                field("compute_started_ms", &T::compute_started_ms).omit_when_absent().defaulted(),
                field("compute_finished_ms", &T::compute_finished_ms)
                    .omit_when_absent()
                    .defaulted(),
                field("backend_emitted_ms", &T::backend_emitted_ms).omit_when_absent().defaulted(),
                field("frontend_received_ms", &T::frontend_received_ms)
                    .omit_when_absent()
                    .defaulted(),
                field("frontend_rendered_ms", &T::frontend_rendered_ms)
                    .omit_when_absent()
                    .defaulted());
};

OZMIRA_CODEC_EXTERN(ozmira_shared::nats::nats_payload::PipelineTimestamps);
