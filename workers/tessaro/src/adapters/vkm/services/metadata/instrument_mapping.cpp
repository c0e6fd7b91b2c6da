#include "adapters/vkm/services/metadata/instrument_mapping.hpp"

#include <string>
#include <string_view>
#include <variant>

#include "ozmira_shared/error/error_handler.hpp"
#include "ozmira_shared/utils/white_space.hpp"

namespace tessaro::adapters::vkm::services::metadata::instrument_mapping {

namespace {

using ozmira_shared::nats::nats_payload::OptionKind;
using ozmira_shared::nats::nats_payload::OptionStyle;

std::optional<std::int32_t> read_vkm_option_code_text(std::string_view text) {
    text = ozmira_shared::utils::white_space::trim_white_space(text);
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty()) return std::nullopt;
    std::int64_t magnitude = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        magnitude = magnitude * 10 + (c - '0');
        if (magnitude > std::int64_t{2147483648}) return std::nullopt;
    }
    const std::int64_t value = negative ? -magnitude : magnitude;
    if (value > std::int64_t{2147483647}) return std::nullopt;
    return static_cast<std::int32_t>(value);
}

ApiError unknown_vkm_option_code(std::string_view member, std::int32_t code,
                                 std::string_view expected) {
    std::string message = "unknown ";
    message.append(member).append(" code from VKM: ").append(std::to_string(code));
    message.append(" (expected ").append(expected).append(")");
    return ozmira_shared::error::api_error_from_code("MD0002").with_message(message);
}

}  // namespace

std::optional<std::int32_t> vkm_option_code(const IntOrTextCode& code) {
    if (const auto* number = std::get_if<std::int32_t>(&code)) return *number;
    return read_vkm_option_code_text(std::get<std::string>(code));
}

Result<Product, ApiError> map_vkm_option_type_code(
    dtos::metadata::instrument_dto::VkmProduct product) {
    Product out;
    out.contract_multiplier = product.contract_multiplier;
    out.exchange_name = std::move(product.exchange_name);
    out.gtc_enabled = product.gtc_enabled;
    out.product_name = std::move(product.product_name);
    out.product_type = product.product_type;
    out.tick_size = product.tick_size;
    out.underlying_product_name = std::move(product.underlying_product_name);
    const std::optional<std::int32_t> code =
        product.option_type ? vkm_option_code(product.option_type->code) : std::nullopt;
    if (code) {
        switch (*code) {
            case 0:
                break;
            case 1:
                out.option_type = OptionStyle::euro;
                break;
            case 2:
                out.option_type = OptionStyle::ame;
                break;
            case 3:
                out.option_type = OptionStyle::ber;
                break;
            default:
                return Err(unknown_vkm_option_code("option_type", *code, "1|2|3"));
        }
    }
    return out;
}

Result<Contract, ApiError> map_vkm_c_p_code(dtos::metadata::instrument_dto::VkmContract contract) {
    Contract out;
    out.native_code = contract.contract_date;
    out.contract_date = std::move(contract.contract_date);
    out.expiry_date = std::move(contract.expiry_date);
    out.strike_price = contract.strike_price;
    out.contract_term = std::move(contract.contract_term);
    out.tick_size = contract.tick_size.value_or(0.0);
    const std::optional<std::int32_t> code =
        contract.c_p ? vkm_option_code(contract.c_p->code) : std::nullopt;
    if (code) {
        switch (*code) {
            case 0:
                break;
            case 1:
                out.c_p = OptionKind::call;
                break;
            case 2:
                out.c_p = OptionKind::put;
                break;
            default:
                return Err(unknown_vkm_option_code("c_p", *code, "1|2"));
        }
    }
    return out;
}

}  // namespace tessaro::adapters::vkm::services::metadata::instrument_mapping
