/*
 * Builds and recognises the text keys of strategy contracts, checks a contract's fields, and
 * compiles the codecs of the related messages. The check stops at the first broken rule and
 * reports it under the error code its caller passes in. It changes nothing in the contract.
 */
#include "ozmira_shared/nats/nats_payload/strategy_contract.hpp"

#include <cmath>
#include <cstdint>
#include <limits>

#include "ozmira_shared/codec/codec.hpp"
#include "ozmira_shared/error/error_handler.hpp"
#include "ozmira_shared/utils/white_space.hpp"

namespace ozmira_shared::nats::nats_payload {

namespace {

bool blank(std::string_view text) {
    return utils::white_space::trim_white_space(text).empty();
}

// The smallest support multiplier a leg may have besides -1: its lots multiplier rounded up.
std::int32_t support_threshold(double lots_multiplier) {
    // Clamped before the cast, because converting a double outside the int32 range is undefined
    // behaviour. For example 1.5 gives 2, and 3e9 gives 2147483647.
    const double up = std::ceil(lots_multiplier);
    if (up >= static_cast<double>(std::numeric_limits<std::int32_t>::max()))
        return std::numeric_limits<std::int32_t>::max();
    if (up <= static_cast<double>(std::numeric_limits<std::int32_t>::min()))
        return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(up);
}

}  // namespace

// Joins the parts with single backslashes: "AB" and "2506" give STRATEGY\AB\2506.
std::string strategy_contract_key(std::string_view contract_name, std::string_view contract_date) {
    std::string key = "STRATEGY\\";
    key.append(contract_name).push_back('\\');
    key.append(contract_date);
    return key;
}

// Looks at the prefix alone, so the bare prefix with nothing after it also counts as a key.
bool is_strategy_contract_key(std::string_view text) {
    constexpr std::string_view prefix = "STRATEGY\\";
    if (text.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        char c = text[i];
        // Folds ASCII letters only, independent of the locale, so "strategy\AB" matches as well.
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        if (c != prefix[i]) return false;
    }
    return true;
}

Result<void, error::ApiError> validate_strategy_contract(const StrategyContract& contract,
                                                         std::string_view code) {
    const auto refuse = [&](std::string_view message) -> Result<void, error::ApiError> {
        return Err(error::api_error_from_code(code).with_message(message));
    };
    if (blank(contract.contract_name)) return refuse("contract_name is required");
    if (blank(contract.contract_date)) return refuse("contract_date is required");
    if (blank(contract.price_formula)) return refuse("price_formula is required");
    // The finite test is needed besides the comparison, since infinity would pass as greater than
    // 0.
    if (!std::isfinite(contract.tick_size) || !(contract.tick_size > 0))
        return refuse("tick_size must be greater than 0");
    if (!std::isfinite(contract.min_active_vol) || contract.min_active_vol < 1)
        return refuse("min_active_vol must be greater than or equal to 1");
    // Whole numbers only, although the field is floating point: 2.5 truncates to 2 and is refused,
    // 2.0 passes.
    if (contract.min_active_vol != std::trunc(contract.min_active_vol))
        return refuse("min_active_vol must be a whole number");
    if (blank(contract.max_vol)) return refuse("max_vol is required");
    if (contract.leg_contracts.empty()) return refuse("at least one leg_contract is required");
    for (const auto& leg : contract.leg_contracts) {
        if (blank(leg.exchange_name) || blank(leg.contract_name) || blank(leg.contract_date))
            return refuse("each leg requires exchange_name, contract_name, contract_date");
        if (!std::isfinite(leg.lots_multiplier) || !(leg.lots_multiplier > 0))
            return refuse("each leg lots_multiplier must be greater than 0");
        // Worked out only after lots_multiplier is known to be finite and positive, so the
        // threshold is at least 1 and a support multiplier of 0 is refused. With lots_multiplier
        // 1.5 the threshold is 2: -1, 2 and 3 pass, 1 does not.
        const std::int32_t threshold = support_threshold(leg.lots_multiplier);
        if (leg.support_multiplier != -1 && leg.support_multiplier < threshold)
            return refuse("each leg support_multiplier must be -1 or greater than or equal to " +
                          std::to_string(threshold));
        if (blank(leg.active_region)) return refuse("each leg requires active_region");
        if (leg.min_move < 1) return refuse("each leg min_move must be greater than or equal to 1");
    }
    return Ok;
}

}  // namespace ozmira_shared::nats::nats_payload

OZMIRA_CODEC_INSTANTIATE(ozmira_shared::nats::nats_payload::StrategyLegContract);
OZMIRA_CODEC_INSTANTIATE(ozmira_shared::nats::nats_payload::StrategyContract);
OZMIRA_CODEC_INSTANTIATE(ozmira_shared::nats::nats_payload::StrategyContractList);
OZMIRA_CODEC_INSTANTIATE(ozmira_shared::nats::nats_payload::StrategyContractDeleteRequest);
OZMIRA_CODEC_INSTANTIATE(ozmira_shared::nats::nats_payload::StrategyContractListRequest);
OZMIRA_CODEC_INSTANTIATE(ozmira_shared::nats::nats_payload::StrategyContractCreateRequest);
OZMIRA_CODEC_INSTANTIATE(ozmira_shared::nats::nats_payload::StrategyContractUpdateRequest);
