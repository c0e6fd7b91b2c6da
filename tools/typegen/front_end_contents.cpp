#include "front_end_contents.hpp"

#include <cctype>
#include <map>
#include <string>

#include "ozmira_options_engine_math/instruments/option.hpp"
#include "ozmira_shared/codec/codec.hpp"
#include "ozmira_shared/codec/describe.hpp"
#include "ozmira_shared/domain/orders/order_capabilities.hpp"
#include "ozmira_shared/dtos/accounts/settlement_dto.hpp"
#include "ozmira_shared/nats/nats_payload/instrument.hpp"
#include "ozmira_shared/nats/nats_payload/login_user_details.hpp"
#include "ozmira_shared/nats/nats_payload/market_data_price.hpp"
#include "ozmira_shared/nats/nats_payload/market_data_source.hpp"
#include "ozmira_shared/nats/nats_payload/network_endpoint.hpp"
#include "ozmira_shared/nats/nats_payload/option_kind.hpp"
#include "ozmira_shared/nats/nats_payload/order_enums.hpp"
#include "ozmira_shared/nats/nats_payload/outright_order.hpp"
#include "ozmira_shared/nats/nats_payload/strategy_contract.hpp"
#include "ozmira_shared/nats/nats_payload/strategy_order.hpp"

namespace ozmira_typegen {
namespace codec = ozmira_shared::codec;
namespace payload = ozmira_shared::nats::nats_payload;

namespace {

// The union of the adapter kinds that have a capability row ("cqg" | "ctp" | ...).
std::string adapter_kinds(
    const std::map<std::string, ozmira_shared::domain::orders::OrderCapabilities>& rows) {
    std::string out;
    for (const auto& [kind, row] : rows) out += (out.empty() ? "\"" : " | \"") + kind + "\"";
    return out;
}

}  // namespace

std::string upper_case_map(const std::vector<std::string_view>& names) {
    std::map<std::string, std::string> map;
    for (std::string_view name : names) {
        std::string key(name);
        for (char& c : key) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        map.emplace(std::move(key), std::string(name));
    }
    return *codec::write_pretty(map);
}

FileContents front_end_contents() {
    FileContents contents;
    contents.left_out = {
        // Requests and replies between the desktop program and its workers that never reach the
        // front end.
        codec::type_identity<payload::BrokerEndpointsUpdate>(),
        codec::type_identity<payload::LoginUserDetails>(),
        codec::type_identity<payload::MarketDataPriceEnvelope>(),
        codec::type_identity<payload::ProductBatchEvent>(),
        codec::type_identity<payload::StrategyContractCreateRequest>(),
        codec::type_identity<payload::StrategyContractDeleteRequest>(),
        codec::type_identity<payload::StrategyContractListRequest>(),
        codec::type_identity<payload::StrategyContractUpdateRequest>(),
        // The front end's MarketDataSourceType is the desktop program's own enumeration of that
        // name (the same spellings).
        codec::type_identity<payload::MarketDataSourceType>(),
    };
    contents.renamed = {
        // The front end's OptionKind is the shared one ("call" | "put"); the pricing component's
        // namesake, the side of an OptionSpec, is written "Call" | "Put".
        {codec::type_identity<ozmira_options_engine_math::instruments::option::OptionKind>(),
         "PricingOptionKind"},
    };

    const auto kinds = codec::Describe<payload::OrderKind>::decl.values;
    std::vector<std::string_view> kind_names;
    for (const auto& v : kinds) kind_names.push_back(v.name);
    const auto& outright_tags = codec::Describe<payload::OutrightOrderAction>::decl.variants;
    const auto& strategy_tags = codec::Describe<payload::StrategyOrderAction>::decl.variants;
    const std::vector<std::string_view> outright(outright_tags.begin(), outright_tags.end());
    const std::vector<std::string_view> strategy(strategy_tags.begin(), strategy_tags.end());
    const auto rows = ozmira_shared::domain::orders::adapter_order_capabilities();
    std::vector<std::string> settlement(
        ozmira_shared::dtos::accounts::settlement_session_adapter_types.begin(),
        ozmira_shared::dtos::accounts::settlement_session_adapter_types.end());
    const std::string kind_union = adapter_kinds(rows);
    contents.constants = {
        {"ORDER_KIND", "", upper_case_map(kind_names),
         " as const satisfies Readonly<Record<string, OrderKind>>"},
        {"OUTRIGHT_ORDER_ACTION", "", upper_case_map(outright),
         " as const satisfies Readonly<Record<string, OutrightOrderAction[\"action_type\"]>>"},
        {"STRATEGY_ORDER_ACTION", "", upper_case_map(strategy),
         " as const satisfies Readonly<Record<string, StrategyOrderAction[\"action_type\"]>>"},
        {"UNAVAILABLE_ORDER_CAPABILITIES", "Readonly<OrderCapabilities>",
         *codec::write_pretty(ozmira_shared::domain::orders::unavailable_order_capabilities()), ""},
        {"ADAPTER_ORDER_CAPABILITIES", "Readonly<Record<" + kind_union + ", OrderCapabilities>>",
         *codec::write_pretty(rows), ""},
        {"SETTLEMENT_SESSION_ADAPTER_TYPES", "readonly (" + kind_union + ")[]",
         *codec::write_pretty(settlement), ""},
    };
    return contents;
}

}  // namespace ozmira_typegen
