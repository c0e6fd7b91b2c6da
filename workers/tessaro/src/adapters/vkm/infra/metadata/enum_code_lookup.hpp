// Between the canonical order vocabulary and the VKM back end's numeric codes, through the code
// tables (`EnumMappings`) the back end publishes per session. Every lookup is given the table it
// reads (a copy the caller took once for the whole command or message), or none when no table has
// been fetched yet; nothing here reads a cache of its own, and nothing fails: an unknown kind, a
// missing table or label, or a code key that is not an integer all end in no code (for a control
// verb, in its position, unless the table gives that number to something else).
//
// Labels are compared by their lookup key (`parse_vkm_code_key`): "GtcLimit", "GTC LIMIT" and
// "gtc_limit" all stand for the canonical "gtc_limit". When several entries of one table carry
// the same key, the smallest code wins, so the code sent does not depend on the table's order.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "ozmira_shared/codec/declare.hpp"
#include "ozmira_shared/nats/nats_payload/enum_mappings.hpp"
#include "ozmira_shared/nats/nats_payload/strategy_order.hpp"

namespace tessaro::adapters::vkm::infra::metadata::enum_code_lookup {

namespace payload = ozmira_shared::nats::nats_payload;

// The data of a strategy control command: {"action": the back end's code, "order_id": ...}.
struct VkmStrategyControlPayload {
    std::int32_t action = 0;
    std::string order_id;

    friend bool operator==(const VkmStrategyControlPayload&,
                           const VkmStrategyControlPayload&) = default;
};

// The lookup key of a label: only a-z, 0-9 and "_"; ASCII capitals lowered with "_" at each
// camel-case word boundary ("FAKOrder" -> "fak_order", "Stop2Limit" -> "stop2_limit"); every run
// of other characters (blanks, punctuation, non-ASCII) one "_"; trailing "_" removed, a leading
// one kept (" Day" -> "_day").
std::string parse_vkm_code_key(std::string_view label);

// The code text of a table entry as a signed 32-bit integer: an optional "+" or "-", then digits
// only (no blanks). None for anything else or a value out of range.
std::optional<std::int32_t> parse_vkm_code(std::string_view code_key) noexcept;

// The code whose label's key equals `canonical` (byte for byte, so "Limit" never matches) in the
// table of `kind`: "order_type", "order_side", "open_close", "hedge_flag" or
// "strategy_control_action". Entries whose code text is not an integer are skipped.
std::optional<std::int32_t> map_canonical_to_vkm_code(
    const std::optional<payload::EnumMappings>& mappings, std::string_view kind,
    std::string_view canonical);

// The control command's data: the action's code from the table "strategy_control_action", or,
// when the table has none, the action's position (cancel 0, pause 1, resume 2), which the back
// end numbers the same way. None when the table lists no code for the action and one of its
// entries, whatever its label, holds that position's number: the back end gives the number a
// meaning of its own, and a cancel sent as 0 beside {"0": "Resume"} would resume the strategy.
std::optional<VkmStrategyControlPayload> map_strategy_control_action(
    const std::optional<payload::EnumMappings>& mappings,
    const payload::ControlStrategyOrder& control);

}  // namespace tessaro::adapters::vkm::infra::metadata::enum_code_lookup

template <>
struct ozmira_shared::codec::Describe<
    tessaro::adapters::vkm::infra::metadata::enum_code_lookup::VkmStrategyControlPayload> {
    using T = tessaro::adapters::vkm::infra::metadata::enum_code_lookup::VkmStrategyControlPayload;
    static constexpr auto decl =
        record<T>("VkmStrategyControlPayload")
            .object_only()
            .members(field("action", &T::action), field("order_id", &T::order_id));
};
OZMIRA_CODEC_EXTERN(
    tessaro::adapters::vkm::infra::metadata::enum_code_lookup::VkmStrategyControlPayload);
