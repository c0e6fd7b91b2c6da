// The back end's strategy contracts as the simulator keeps them for its trader: listed at
// GET /user/strategy/contract_list as the back end lists them ({"STGroup", "StrategyContracts"},
// each contract and leg in the back end's own member names, "ContractName", "TimeAL", ...), and
// changed by POST /user/strategy/contract/create (the contract, in the program's member names),
// /update ({original_contract_name, original_contract_date, modified_strategy_contract}) and
// /delete ({strategy_contracts: ["STRATEGY\<name>\<date>", ...]}), as the back end takes them.
//
// A contract is named by its name and date. A create of a name and date that is listed, an update
// of one that is not (or onto another listed one) and a body that does not read are refused; a
// delete removes every listed contract a key names and passes over keys that name none.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace ozmira_sim::vkm {

// One request's outcome: the envelope's `result` on success, else the refusal's message.
struct SimStrategyAnswer {
    nlohmann::json result;
    std::optional<std::string> refusal;
};

class SimStrategyContracts {
public:
    // From a list as the back end answers it; none when `list` is not an object whose
    // "StrategyContracts" is an array of objects (its "STGroup", when there, a text).
    static std::optional<SimStrategyContracts> from_list(nlohmann::json list);

    // Whether `path` is one of the four paths above.
    static bool serves(const std::string& path);

    // The answer to `method` on `path` (one `serves` accepts) with `body`; a method the path does
    // not take is refused.
    SimStrategyAnswer answer(const std::string& method, const std::string& path,
                             const std::string& body);

    const nlohmann::json& list() const { return list_; }

private:
    nlohmann::json list_;
};

}  // namespace ozmira_sim::vkm
