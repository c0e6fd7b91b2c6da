// The VKM back end's order and fill codes as canonical values, through the code tables
// (`EnumMappings`) of the session. Each operation is given the caller's one copy of the tables
// for the whole message, or none before the first fetch. Nothing fails: a code without a label,
// a label that names no canonical value, or no tables at all give no value, and the caller leaves
// the canonical member out while the raw code still travels.
//
// A code is looked up by its exact decimal text (the key "01" or "+1" is not the code 1), and its
// label is compared by its lookup key (`parse_vkm_code_key`), so "Part Filled", "PartFilled" and
// "PART_FILLED" all give part_filled.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "adapters/vkm/dtos/trades/trade_fill_dto.hpp"
#include "ozmira_shared/nats/nats_payload/enum_mappings.hpp"
#include "ozmira_shared/nats/nats_payload/order_enums.hpp"
#include "ozmira_shared/nats/nats_payload/trade_fill.hpp"

namespace tessaro::adapters::vkm::domain::orders::code_mapping {

namespace payload = ozmira_shared::nats::nats_payload;
using Mappings = std::optional<payload::EnumMappings>;

// The lookup key of the label of `code` in the table of `kind` ("order_side", "order_type",
// "open_close", "hedge_flag" or "order_status"); none for any other kind.
std::optional<std::string> map_vkm_code_to_canonical(const Mappings& mappings,
                                                     std::string_view kind, std::int32_t code);

std::optional<payload::CanonicalOrderStatus> map_vkm_order_status(const Mappings& mappings,
                                                                  std::int32_t code);
std::optional<payload::CanonicalOrderSide> map_vkm_order_side(const Mappings& mappings,
                                                              std::int32_t code);
std::optional<payload::CanonicalOpenClose> map_vkm_open_close(const Mappings& mappings,
                                                              std::int32_t code);
std::optional<payload::CanonicalHedgeFlag> map_vkm_hedge_flag(const Mappings& mappings,
                                                              std::int32_t code);

// The order type and the time in force one order-type label carries ("gtc_stop_limit" is a
// stop-limit good till cancelled; every type without such forms comes back as a day order).
std::pair<std::optional<payload::OrderType>, std::optional<payload::TimeInForce>>
map_vkm_order_type_and_tif(const Mappings& mappings, std::int32_t code);

// A related order's id in the form of the order's own: the value trimmed; a value without "|"
// takes the prefix before the first "|" of `source` when that prefix (trimmed) is not empty
// ("EX|123" and "456" give "EX|456"). None for an empty or blank value.
std::optional<std::string> split_vkm_composite_code(std::string_view source,
                                                    std::string_view value);

// The canonical fill of a back-end fill, with no latency stamps yet.
payload::TradeFill map_vkm_trade_fill(dtos::trades::trade_fill_dto::VkmTradeFill fill,
                                      const Mappings& mappings);

// A decimal text as a number ("6.93"), none unless the whole text is one (the empty text, blanks,
// "1e" and "inf" included).
std::optional<double> parse_vkm_decimal(std::string_view text) noexcept;

// "<exchange>\<contract>\<date>": the contract id of the back end's orders and fills.
std::string vkm_contract_id(std::string_view exchange, std::string_view contract,
                            std::string_view date);

}  // namespace tessaro::adapters::vkm::domain::orders::code_mapping
