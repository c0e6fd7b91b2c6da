// The instruments a broker connection offers: products, their contracts, contracts grouped by
// product code, and the product batches a worker publishes on `metadata.product.evt`.
//
// Identifiers are texts joined by single backslashes, never escaped: a product code is
// "<exchange>\<product>" (SHFE\ag), a canonical contract identifier "<product code>\<contract
// date>" (SHFE\ag\202501).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ozmira_shared/codec/api.hpp"
#include "ozmira_shared/nats/nats_payload/nan_float.hpp"
#include "ozmira_shared/nats/nats_payload/option_kind.hpp"
#include "ozmira_shared/nats/nats_payload/option_style.hpp"

namespace ozmira_shared::nats::nats_payload {

// Written with `option_type` null when absent. `contract_multiplier` and `tick_size` read null as
// NaN, so one product whose figure was not finite does not drop the whole batch.
struct Product {
    double contract_multiplier = 0;  // money value of one tick = tick_size × contract_multiplier
    std::string exchange_name;
    bool gtc_enabled = false;
    std::optional<OptionStyle> option_type;
    std::string product_name;
    std::int32_t product_type = 0;  // the adapter's code; 2 and 3 are option products
    double tick_size = 0;
    std::string underlying_product_name;  // for an option product, its underlying's product code;
                                          // else empty
};

bool operator==(const Product& a, const Product& b);  // NaN figures compare equal

// An option product: a non-blank underlying, an option style, or product type 2 or 3.
bool is_option_product(const Product& product);

// Written with the four option members null when absent and `native_code` left out when absent.
// `tick_size` above zero is the contract's own; otherwise consumers use the product's.
struct Contract {
    std::string contract_date;  // the last segment of the canonical contract identifier
    std::optional<std::string> native_code;
    std::optional<std::string> expiry_date;
    std::optional<OptionKind> c_p;
    std::optional<double> strike_price;
    std::optional<std::string> contract_term;  // groups the options of one expiry
    double tick_size = 0;
};

bool operator==(const Contract& a, const Contract& b);  // NaN figures compare equal

// Keyed by product code; the contracts of one product keep the worker's order.
struct ContractsByProduct {
    std::map<std::string, std::vector<Contract>> contracts_by_product;

    friend bool operator==(const ContractsByProduct&, const ContractsByProduct&) = default;
};

struct ProductBatchEvent {
    std::vector<Product> products;
    bool is_complete = false;  // may be missing: not complete

    friend bool operator==(const ProductBatchEvent&, const ProductBatchEvent&) = default;
};

// "<exchange>\<product>".
std::string product_code(std::string_view exchange_name, std::string_view product_name);
// "<exchange>\<product>\<contract date>".
std::string contract_identifier(std::string_view exchange_name, std::string_view product_name,
                                std::string_view contract_date);

}  // namespace ozmira_shared::nats::nats_payload

template <>
struct ozmira_shared::codec::Describe<ozmira_shared::nats::nats_payload::Product> {
    using T = ozmira_shared::nats::nats_payload::Product;
    using F = ozmira_shared::nats::nats_payload::NullAsNan;
    static constexpr auto decl =
        record<T>("Product")
            .declared_in("ozmira_shared::nats::nats_payload::tessaro")
            .members(field("contract_multiplier", &T::contract_multiplier).with<F>(),
                     field("exchange_name", &T::exchange_name),
                     field("gtc_enabled", &T::gtc_enabled), field("option_type", &T::option_type),
                     field("product_name", &T::product_name),
                     field("product_type", &T::product_type),
                     field("tick_size", &T::tick_size).with<F>(),
                     field("underlying_product_name", &T::underlying_product_name));
};

template <>
struct ozmira_shared::codec::Describe<ozmira_shared::nats::nats_payload::Contract> {
    using T = ozmira_shared::nats::nats_payload::Contract;
    using F = ozmira_shared::nats::nats_payload::NullAsNan;
    static constexpr auto decl =
        record<T>("Contract")
            .declared_in("ozmira_shared::nats::nats_payload::tessaro")
            .members(field("contract_date", &T::contract_date),
                     field("native_code", &T::native_code)
                         .omit_when_absent()
                         .defaulted()
                         .doc(" Adapter-native identifier retained for later explicit Halvo "
                              "contract mapping."),
                     field("expiry_date", &T::expiry_date), field("c_p", &T::c_p),
                     field("strike_price", &T::strike_price),
                     field("contract_term", &T::contract_term),
                     field("tick_size", &T::tick_size).with<F>());
};

template <>
struct ozmira_shared::codec::Describe<ozmira_shared::nats::nats_payload::ContractsByProduct> {
    using T = ozmira_shared::nats::nats_payload::ContractsByProduct;
    static constexpr auto decl =
        record<T>("ContractsByProduct")
            .declared_in("ozmira_shared::nats::nats_payload::tessaro")
            .doc(" Contracts grouped by product identifier (e.g. \"SHFE\\\\ag\").")
            .members(field("contracts_by_product", &T::contracts_by_product));
};

template <>
struct ozmira_shared::codec::Describe<ozmira_shared::nats::nats_payload::ProductBatchEvent> {
    using T = ozmira_shared::nats::nats_payload::ProductBatchEvent;
    static constexpr auto decl =
        record<T>("ProductBatchEvent")
            .declared_in("ozmira_shared::nats::nats_payload::tessaro")
            .members(field("products", &T::products),
                     field("is_complete", &T::is_complete).defaulted().described_optional_member());
};

OZMIRA_CODEC_EXTERN(ozmira_shared::nats::nats_payload::Product);
OZMIRA_CODEC_EXTERN(ozmira_shared::nats::nats_payload::Contract);
OZMIRA_CODEC_EXTERN(ozmira_shared::nats::nats_payload::ContractsByProduct);
OZMIRA_CODEC_EXTERN(ozmira_shared::nats::nats_payload::ProductBatchEvent);
OZMIRA_CODEC_EXTERN(std::vector<ozmira_shared::nats::nats_payload::Product>);
