/*
 * Compares products and contracts, tells option products from the rest, and builds instrument
 * codes joined by backslashes. Both equality operators leave tick sizes to same_figure, so two NaN
 * figures count as equal there. A contract's identifier is built like its product's code, with the
 * contract date as one more part.
 */
#include "ozmira_shared/nats/nats_payload/instrument.hpp"

#include <cmath>

#include "ozmira_shared/codec/codec.hpp"
#include "ozmira_shared/utils/white_space.hpp"

namespace ozmira_shared::nats::nats_payload {

namespace {
// The separator goes before each part but the first, so an empty part keeps its place: "X", "" and
// "Z" give X, two backslashes, Z.
std::string joined(std::initializer_list<std::string_view> parts) {
    std::string out;
    bool first = true;
    for (auto p : parts) {
        if (!first) out.push_back('\\');
        first = false;
        out.append(p);
    }
    return out;
}
}  // namespace

bool operator==(const Product& a, const Product& b) {
    return same_figure(a.contract_multiplier, b.contract_multiplier) &&
           a.exchange_name == b.exchange_name && a.gtc_enabled == b.gtc_enabled &&
           a.option_type == b.option_type && a.product_name == b.product_name &&
           a.product_type == b.product_type && same_figure(a.tick_size, b.tick_size) &&
           a.underlying_product_name == b.underlying_product_name;
}

bool operator==(const Contract& a, const Contract& b) {
    return a.contract_date == b.contract_date && a.native_code == b.native_code &&
           a.expiry_date == b.expiry_date && a.c_p == b.c_p && a.strike_price == b.strike_price &&
           a.contract_term == b.contract_term && same_figure(a.tick_size, b.tick_size);
}

// One sign is enough. An underlying name made only of white space is trimmed to nothing and does
// not count, but option_type or a product_type of 2 or 3 can still make the product an option.
bool is_option_product(const Product& product) {
    return !utils::white_space::trim_white_space(product.underlying_product_name).empty() ||
           product.option_type.has_value() || product.product_type == 2 ||
           product.product_type == 3;
}

std::string product_code(std::string_view exchange_name, std::string_view product_name) {
    return joined({exchange_name, product_name});
}

std::string contract_identifier(std::string_view exchange_name, std::string_view product_name,
                                std::string_view contract_date) {
    return joined({exchange_name, product_name, contract_date});
}

}  // namespace ozmira_shared::nats::nats_payload

OZMIRA_CODEC_INSTANTIATE(ozmira_shared::nats::nats_payload::Product);
OZMIRA_CODEC_INSTANTIATE(ozmira_shared::nats::nats_payload::Contract);
OZMIRA_CODEC_INSTANTIATE(ozmira_shared::nats::nats_payload::ContractsByProduct);
OZMIRA_CODEC_INSTANTIATE(ozmira_shared::nats::nats_payload::ProductBatchEvent);
OZMIRA_CODEC_INSTANTIATE(std::vector<ozmira_shared::nats::nats_payload::Product>);
