/*
 * Keeps a list of strategy contracts in memory and answers the requests that read, create, update
 * and delete them. from_list checks and takes over the starting list, serves tells which paths
 * belong here, and answer reads or changes that same list, so each change shows in later reads.
 * Requests use the program's member names while the list holds the back end's, so a contract is
 * translated before it is stored. Name and date together identify a contract.
 */
#include "sim_strategy_contracts.hpp"

#include <algorithm>
#include <map>

namespace ozmira_sim::vkm {

namespace {

constexpr const char* kListPath = "/user/strategy/contract_list";
constexpr const char* kCreatePath = "/user/strategy/contract/create";
constexpr const char* kUpdatePath = "/user/strategy/contract/update";
constexpr const char* kDeletePath = "/user/strategy/contract/delete";
constexpr const char* kStrategyKeyPrefix = "STRATEGY\\";

// The back end's member names for the program's, in a contract and in its legs; any other member
// is kept as it came.
const std::map<std::string, std::string>& backend_names() {
    static const std::map<std::string, std::string> names = {
        {"contract_name", "ContractName"},
        {"contract_date", "ContractDate"},
        {"price_formula", "PriceFormula"},
        {"tick_size", "TickSize"},
        {"min_active_vol", "MinActiveVol"},
        {"max_vol", "MaxVol"},
        {"leg_contracts", "LegContracts"},
        {"leg_id", "LegId"},
        {"exchange_name", "ExchangeName"},
        {"side", "Side"},
        {"lots_multiplier", "LotsMultiplier"},
        {"support_multiplier", "SupportMultiplier"},
        {"mode", "Mode"},
        {"safe_depth", "SafeDepth"},
        {"active_region", "ActiveRegion"},
        {"min_move", "MinMove"},
        {"tolerance", "Tolerance"},
        {"time_al", "TimeAL"},
        {"stop_al", "StopAL"},
        {"hedge_flag", "HedgeFlag"},
    };
    return names;
}

// Recurses through arrays and objects, renaming keys only: {"leg_contracts":[{"side":1}]} becomes
// {"LegContracts":[{"Side":1}]}. If an object has both spellings, the program's wins: keys are
// visited in sorted order, capitals first, so "side" overwrites what "Side" wrote.
nlohmann::json in_backend_names(const nlohmann::json& value) {
    if (value.is_array()) {
        nlohmann::json out = nlohmann::json::array();
        for (const auto& element : value) out.push_back(in_backend_names(element));
        return out;
    }
    if (!value.is_object()) return value;
    nlohmann::json out = nlohmann::json::object();
    for (const auto& [key, member] : value.items()) {
        const auto named = backend_names().find(key);
        out[named == backend_names().end() ? key : named->second] = in_backend_names(member);
    }
    return out;
}

// A contract in the program's member names, in the back end's; none without a text name and date.
std::optional<nlohmann::json> stored_contract(const nlohmann::json& contract) {
    if (!contract.is_object() || !contract.contains("contract_name") ||
        !contract["contract_name"].is_string() || !contract.contains("contract_date") ||
        !contract["contract_date"].is_string())
        return std::nullopt;
    return in_backend_names(contract);
}

// A missing member and one that is not text both read as empty, so callers cannot tell them from a
// real empty text.
std::string text_member(const nlohmann::json& object, const char* key) {
    const auto found = object.find(key);
    return found != object.end() && found->is_string() ? found->get<std::string>() : std::string();
}

bool names(const nlohmann::json& stored, const std::string& name, const std::string& date) {
    return text_member(stored, "ContractName") == name &&
           text_member(stored, "ContractDate") == date;
}

// A refusal carries null and a reason; the successful answers carry a value and no reason.
SimStrategyAnswer refused(std::string why) {
    return {nullptr, std::move(why)};
}

}  // namespace

// The list must already use the back end's names, since nothing is translated here. answer relies
// on "StrategyContracts" being an array of objects. Duplicate names and dates are not looked for.
std::optional<SimStrategyContracts> SimStrategyContracts::from_list(nlohmann::json list) {
    if (!list.is_object() || !list.contains("StrategyContracts") ||
        !list["StrategyContracts"].is_array())
        return std::nullopt;
    for (const auto& contract : list["StrategyContracts"])
        if (!contract.is_object()) return std::nullopt;
    if (list.contains("STGroup") && !list["STGroup"].is_string()) return std::nullopt;
    SimStrategyContracts contracts;
    contracts.list_ = std::move(list);
    return contracts;
}

// Paths must match exactly. Callers need this test before answer, which handles any path it does
// not recognise as a delete.
bool SimStrategyContracts::serves(const std::string& path) {
    return path == kListPath || path == kCreatePath || path == kUpdatePath || path == kDeletePath;
}

SimStrategyAnswer SimStrategyContracts::answer(const std::string& method, const std::string& path,
                                               const std::string& body) {
    auto& listed = list_["StrategyContracts"];
    if (path == kListPath) {
        if (method != "GET") return refused("the contract list is read with GET");
        return {list_, std::nullopt};
    }
    if (method != "POST") return refused("strategy contracts are changed with POST");
    const auto request = nlohmann::json::parse(body, nullptr, false);
    // Also catches malformed JSON, since a discarded value is no object, and makes the value()
    // calls below valid, as they throw on anything else.
    if (!request.is_object()) return refused("the request body is not a JSON object");
    const auto listed_as = [&](const std::string& name, const std::string& date) {
        return std::find_if(listed.begin(), listed.end(), [&](const nlohmann::json& stored) {
            return names(stored, name, date);
        });
    };
    if (path == kCreatePath) {
        auto contract = stored_contract(request);
        if (!contract) return refused("the strategy contract has no name or date");
        // stored_contract has checked that both are text, so these conversions cannot throw.
        const std::string name = (*contract)["ContractName"];
        const std::string date = (*contract)["ContractDate"];
        if (listed_as(name, date) != listed.end())
            return refused("strategy contract " + name + " " + date + " already exists");
        listed.push_back(std::move(*contract));
        return {true, std::nullopt};
    }
    if (path == kUpdatePath) {
        const std::string name = text_member(request, "original_contract_name");
        const std::string date = text_member(request, "original_contract_date");
        auto contract =
            stored_contract(request.value("modified_strategy_contract", nlohmann::json()));
        // A missing "modified_strategy_contract" arrives as null and is refused here as well.
        if (!contract) return refused("the modified strategy contract has no name or date");
        const auto original = listed_as(name, date);
        if (original == listed.end())
            return refused("strategy contract " + name + " " + date + " does not exist");
        const std::string new_name = (*contract)["ContractName"];
        const std::string new_date = (*contract)["ContractDate"];
        const auto other = listed_as(new_name, new_date);
        // Finding the original itself is fine: that is an update which keeps its name and date.
        // Only a different entry with the new pair is a clash. Both iterators stay valid because
        // the list is not changed between the two searches, and the assignment below keeps the
        // contract's place in the list.
        if (other != listed.end() && other != original)
            return refused("strategy contract " + new_name + " " + new_date + " already exists");
        *original = std::move(*contract);
        return {true, std::nullopt};
    }
    const auto keys = request.value("strategy_contracts", nlohmann::json());
    if (!keys.is_array()) return refused("strategy_contracts must be a list of keys");
    for (const auto& key : keys) {
        if (!key.is_string()) return refused("strategy_contracts must be a list of keys");
        const std::string text = key.get<std::string>();
        // Keys of another form are skipped, not refused, and a key that matches no contract
        // changes nothing; the answer is still true.
        if (!text.starts_with(kStrategyKeyPrefix)) continue;
        const std::string rest = text.substr(std::string(kStrategyKeyPrefix).size());
        // Cutting at the last backslash lets a name contain backslashes, but not a date:
        // STRATEGY\A\B\2501 gives name A\B and date 2501.
        const auto cut = rest.rfind('\\');
        if (cut == std::string::npos) continue;
        const std::string name = rest.substr(0, cut);
        const std::string date = rest.substr(cut + 1);
        // Removes every entry with this name and date, so duplicates from the starting list go
        // together.
        listed.erase(
            std::remove_if(listed.begin(), listed.end(),
                           [&](const nlohmann::json& stored) { return names(stored, name, date); }),
            listed.end());
    }
    return {true, std::nullopt};
}

}  // namespace ozmira_sim::vkm
