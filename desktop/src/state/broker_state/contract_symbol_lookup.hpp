// What the indexed contract metadata answers about one contract: how well it matches a search
// query (the order of the search command's results), the option contract that a symbol
// "<exchange>\<product>\<contract date>" names (the Greeks and surface subscriptions), and the
// tick size of a symbol (price tick preparation), the contract's own or else its product's.
//
// None of these fails: missing parts, contracts and products give none, grade 3 or no tick size.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "ozmira_shared/nats/nats_payload/instrument.hpp"
#include "ozmira_shared/nats/nats_payload/option_kind.hpp"

namespace ozmira_halvo::state::broker_state {

class BrokerMetadataState;
class ContractMetadataState;

using ozmira_shared::nats::nats_payload::OptionKind;

// 0 the best match to 3 no match, for a query already trimmed and ASCII upper-cased. Only the
// product code and the contract date count, never the contract term.
std::uint8_t contract_match_grade(std::string_view product_code,
                                  const ozmira_shared::nats::nats_payload::Contract& contract,
                                  std::string_view query);

struct ContractSymbolParts {
    std::string exchange;
    std::string product;
    std::string contract_date;

    friend bool operator==(const ContractSymbolParts&, const ContractSymbolParts&) = default;
};

// The first three "\"-separated parts (each may be empty, parts after them are ignored); none
// with fewer than three.
std::optional<ContractSymbolParts> parse_contract_symbol(std::string_view symbol);

struct OptionContractInfo {
    ozmira_shared::nats::nats_payload::Contract contract;
    std::string exchange;
    std::string product;
    std::string contract_date;
    OptionKind c_p = OptionKind::call;
    double strike_price = 0;
};

// The indexed contract the symbol names, when it has both a strike and a call or put.
std::optional<OptionContractInfo> find_option_contract(const ContractMetadataState& contracts,
                                                       std::string_view symbol);

struct ContractTickSize {
    bool found = false;  // only with a tick size above 0
    double tick_size = 0;

    friend bool operator==(const ContractTickSize&, const ContractTickSize&) = default;
};

// The indexed contract's tick size when above 0, else its product's in the live catalogue (found
// only when above 0); (false, 0) for a symbol of fewer than three parts or an unknown product.
ContractTickSize contract_tick_size(std::string_view symbol, const ContractMetadataState& contracts,
                                    const BrokerMetadataState& products);

}  // namespace ozmira_halvo::state::broker_state
