// The VKM commands of outright orders: a new order (plain, TWAP or POV), an amendment or a cancel,
// as the event name and the "data" the handler frames with the operation's id. Canonical values
// become the back end's codes through the caller's one copy of the session's code tables (none
// before the first fetch: every new order is then refused with the mapping error). A refused
// order sends nothing; quantities, prices and texts of a plain order pass as received.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "main/result.hpp"
#include "ozmira_shared/codec/value.hpp"
#include "ozmira_shared/error/api_error.hpp"
#include "ozmira_shared/nats/nats_payload/enum_mappings.hpp"
#include "ozmira_shared/nats/nats_payload/outright_order.hpp"

namespace tessaro::adapters::vkm::services::orders::outright_order_ops_service {

namespace payload = ozmira_shared::nats::nats_payload;
using ozmira_shared::error::ApiError;
using Mappings = std::optional<payload::EnumMappings>;

inline constexpr std::string_view kOutrightAddEvent = "user:trade_order:outright:add";
inline constexpr std::string_view kTwapAddEvent = "user:trade_order:twap:add";
inline constexpr std::string_view kPovAddEvent = "user:trade_order:pov:add";
inline constexpr std::string_view kOutrightAmendEvent = "user:trade_order:outright:amend";
inline constexpr std::string_view kOutrightCancelEvent = "user:trade_order:outright:cancel";
inline constexpr std::string_view kTwapCancelEvent = "user:trade_order:twap:cancel";
inline constexpr std::string_view kPovCancelEvent = "user:trade_order:pov:cancel";

struct VkmOrderCommand {
    std::string_view event;
    ozmira_shared::codec::Value data;
};

// A new order: TWAP and POV orders through their parameter checks (OR1002 with the keys
// "OR1002.twap..." / "OR1002.pov..."), every other type with its label, side, open/close and
// hedge flag mapped in this order (OR1002, no key). A market order carries no prices and is never
// at a fixed price.
Result<VkmOrderCommand, ApiError> build_vkm_order_command(const payload::NewOutrightOrder& order,
                                                          const Mappings& mappings);

// The data of "user:trade_order:twap:add", or the first parameter or mapping error.
Result<ozmira_shared::codec::Value, ApiError> build_vkm_twap_command(
    const payload::NewOutrightOrder& order, const Mappings& mappings);

// The data of "user:trade_order:outright:amend" (whatever the order's type).
ozmira_shared::codec::Value build_vkm_amend_command(const payload::AmendOutrightOrder& amend);

// The cancel: the TWAP event for "twap" and "fak_algo" orders, the POV event for "pov", the
// outright event for every other type or none; the data names the client order id only.
VkmOrderCommand build_vkm_cancel_command(const payload::CancelOutrightOrder& cancel);

// The errors of the algorithm parameters (field name in, error out), and the checks of TWAP times.
ApiError invalid_twap_param_error(std::string_view field);
ApiError invalid_pov_param_error(std::string_view field);
ApiError twap_single_lot_slice_error();
ApiError twap_slice_count_error(std::string_view message);

// A UTC time stamp: an RFC 3339 date-time whose last character is "Z".
bool is_vkm_utc_timestamp(std::string_view text) noexcept;

}  // namespace tessaro::adapters::vkm::services::orders::outright_order_ops_service
