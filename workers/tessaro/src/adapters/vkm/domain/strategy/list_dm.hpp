// The back end's strategy contract list in the shared record. Its reply writes keys in PascalCase
// ("StrategyContracts", "ContractName", "LegContracts") while `StrategyContract` reads snake_case:
// the list is found in the body, every key at every depth rewritten, then read. The keys seen
// before and after the rewriting are logged, so a renamed member on the back end shows in the log.
#pragma once

#include <string>

#include "main/result.hpp"
#include "ozmira_shared/codec/value.hpp"
#include "ozmira_shared/error/api_error.hpp"
#include "ozmira_shared/nats/nats_payload/strategy_contract.hpp"

namespace tessaro::adapters::vkm::domain::strategy::list_dm {

using ozmira_shared::codec::Value;
using ozmira_shared::error::ApiError;
using ozmira_shared::nats::nats_payload::StrategyContractList;

// The list is the body itself when it is an array, else its member "StrategyContracts" (whatever
// its type); a body without one is an empty list. `st_group` is "STGroup" when that is a text.
// `revision` is always 0. A list that does not read fails whole with ST0001 ("failed to decode
// VKM strategy contract list (StrategyContracts): <reader text>", no key), logged.
Result<StrategyContractList, ApiError> normalize_vkm_strategy_contract_list(Value body);

// Every object key at every depth in snake_case; values are never changed. When two keys of one
// object rewrite alike, the one later in byte order wins (of ContractName and contract_name, the
// value under contract_name).
Value normalize_vkm_json_keys(Value value);

// For log fields: the sorted keys of the first object ("[a, b]"), looking through arrays at
// their first element; "[]" for an empty array, "<non-object>" for anything else.
std::string vkm_json_keys_summary(const Value& value);

}  // namespace tessaro::adapters::vkm::domain::strategy::list_dm
