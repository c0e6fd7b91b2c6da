/*
 * Turns the back end's strategy contract reply into the shared list by finding the contracts in
 * the body, rewriting their keys and handing the result to the codec. Key names are logged before
 * and after the rewriting, and a decoding failure is logged with the rewritten keys and returned
 * as an error. The body is taken apart by moves, so each step must read what it needs before the
 * next one takes it.
 */
#include "adapters/vkm/domain/strategy/list_dm.hpp"

#include <algorithm>
#include <vector>

#include "adapters/vkm/infra/metadata/vkm_json_key.hpp"
#include "ozmira_shared/codec/api.hpp"
#include "ozmira_shared/error/error_handler.hpp"
#include "ozmira_shared/utils/logging.hpp"

namespace tessaro::adapters::vkm::domain::strategy::list_dm {

namespace {

namespace codec = ozmira_shared::codec;
namespace logging = ozmira_shared::utils::logging;
using ozmira_shared::nats::nats_payload::StrategyContract;

constexpr std::string_view kStrategyListDmLog = "tessaro::adapters::vkm::domain::strategy::list_dm";

// The level test spares only the event itself: callers have already built the fields and key
// summaries by the time it runs.
void log_strategy_list_keys(logging::Level level, std::string_view message,
                            std::vector<logging::LogField> fields) {
    if (!logging::log_enabled(level, kStrategyListDmLog)) return;
    logging::log_event(level, kStrategyListDmLog, message, fields);
}

}  // namespace

// Works depth first and moves each child through itself, so the recursion goes as deep as the
// value is nested. Scalars come back unchanged.
Value normalize_vkm_json_keys(Value value) {
    if (value.is_array()) {
        for (Value& element : value.as_array())
            element = normalize_vkm_json_keys(std::move(element));
        return value;
    }
    if (!value.is_object()) return value;
    // The sort is stable, so members with the very same key keep their incoming order. Upper-case
    // letters precede lower-case ones in byte order, which puts "ContractName" before
    // "contract_name".
    Value::Object& members = value.as_object();
    // Applied in byte order of the original keys, so the later original key wins a collision.
    std::stable_sort(
        members.begin(), members.end(),
        [](const Value::Member& a, const Value::Member& b) { return a.first < b.first; });
    // The members go into a new object, because renaming them in place could leave two members
    // under one key.
    Value out = Value::object();
    for (Value::Member& member : members) {
        out.set(infra::metadata::normalize_vkm_json_key(member.first),
                normalize_vkm_json_keys(std::move(member.second)));
    }
    return out;
}

std::string vkm_json_keys_summary(const Value& value) {
    // Walks down by pointer without copying: [[{"b":1,"a":2}]] gives "[a, b]". Elements after the
    // first are not looked at, so differing keys there do not show.
    const Value* current = &value;
    while (current->is_array()) {
        if (current->as_array().empty()) return "[]";
        current = &current->as_array().front();
    }
    if (!current->is_object()) return "<non-object>";
    std::vector<std::string_view> keys;
    keys.reserve(current->as_object().size());
    for (const Value::Member& member : current->as_object()) keys.emplace_back(member.first);
    std::sort(keys.begin(), keys.end());
    std::string out = "[";
    for (std::size_t i = 0; i < keys.size(); ++i) {
        if (i > 0) out.append(", ");
        out.append(keys[i]);
    }
    out.push_back(']');
    return out;
}

Result<StrategyContractList, ApiError> normalize_vkm_strategy_contract_list(Value body) {
    StrategyContractList list;
    if (body.is_object()) {
        if (const Value* group = body.find("STGroup"); group && group->is_string())
            list.st_group = group->as_string();
    }
    // Starts as an empty array, so a body without contracts passes through the same steps and
    // decodes to an empty list.
    Value raw = Value::array();
    if (body.is_array()) {
        raw = std::move(body);
    } else if (body.is_object()) {
        // Moved whatever its type; the typed read further down decides whether it is a list. The
        // group name was read from the body before this.
        if (Value* contracts = body.find("StrategyContracts")) raw = std::move(*contracts);
    }
    // Has to come before the normalizing call, which takes `raw` away.
    log_strategy_list_keys(logging::Level::Info,
                           "vkm strategy contract_list raw StrategyContracts keys",
                           {{"raw_keys", vkm_json_keys_summary(raw)}});
    const Value normalized = normalize_vkm_json_keys(std::move(raw));
    // Kept in a variable because both the info line and the failure line below use it.
    const std::string normalized_keys = vkm_json_keys_summary(normalized);
    log_strategy_list_keys(logging::Level::Info,
                           "vkm strategy contract_list normalized StrategyContracts keys",
                           {{"normalized_keys", normalized_keys}});
    auto contracts = codec::read_value<std::vector<StrategyContract>>(normalized);
    if (!contracts) {
        const std::string reader_text = contracts.error().text();
        log_strategy_list_keys(logging::Level::Warn,
                               "failed to decode normalized VKM strategy contract list payload",
                               {{"error", reader_text}, {"normalized_keys", normalized_keys}});
        return Err(ozmira_shared::error::api_error_from_code("ST0001").with_message(
            "failed to decode VKM strategy contract list (StrategyContracts): " + reader_text));
    }
    list.contracts = std::move(*contracts);
    list.revision = 0;
    return list;
}

}  // namespace tessaro::adapters::vkm::domain::strategy::list_dm
