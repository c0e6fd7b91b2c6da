// The VKM back end's metadata records, read from the `result` of two REST replies: the product
// list (an array of `VkmProduct`) and the contracts by product (an object from product code to an
// array of `VkmContract`). The option style (`OptionTypeCode`) and call/put (`OptionKindCode`)
// codes are carried as sent: an integer within i32, else any text; anything else fails with the
// one untagged-code text that names neither alternative. Interpreting them is the conversion's.
//
// These readers are not decoding entry points: a failure is one text without record name or path.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "main/result.hpp"
#include "ozmira_shared/codec/declare.hpp"
#include "ozmira_shared/codec/error.hpp"
#include "ozmira_shared/codec/value.hpp"

namespace ozmira_shared::codec::detail {
class TextReader;
class TextWriter;
struct TreeReader;
struct TreeWriter;
}  // namespace ozmira_shared::codec::detail

namespace tessaro::adapters::vkm::dtos::metadata::instrument_dto {

// An integer code or a text code, in the form the back end sent it.
using IntOrTextCode = std::variant<std::int32_t, std::string>;

struct OptionTypeCode {
    IntOrTextCode code;
    friend bool operator==(const OptionTypeCode&, const OptionTypeCode&) = default;
};

struct OptionKindCode {
    IntOrTextCode code;
    friend bool operator==(const OptionKindCode&, const OptionKindCode&) = default;
};

struct VkmProduct {
    double contract_multiplier = 0;
    std::string exchange_name;
    bool gtc_enabled = false;
    std::optional<OptionTypeCode> option_type;
    std::string product_name;
    std::int32_t product_type = 0;
    double tick_size = 0;
    std::string underlying_product_name;

    friend bool operator==(const VkmProduct&, const VkmProduct&) = default;
};

struct VkmContract {
    std::string contract_date;
    std::optional<std::string> expiry_date;
    std::optional<OptionKindCode> c_p;
    std::optional<double> strike_price;
    std::optional<std::string> contract_term;
    std::optional<double> tick_size;

    friend bool operator==(const VkmContract&, const VkmContract&) = default;
};

using VkmContractsByProduct = std::map<std::string, std::vector<VkmContract>>;

namespace codec = ozmira_shared::codec;
using codec::Error;

Result<VkmProduct, Error> read_vkm_product(const codec::Value& value);
Result<std::vector<VkmProduct>, Error> read_vkm_product_list(const codec::Value& value);
Result<VkmContract, Error> read_vkm_contract(const codec::Value& value);
Result<std::vector<VkmContract>, Error> read_vkm_contract_list(const codec::Value& value);
Result<VkmContractsByProduct, Error> read_vkm_contracts_by_product(const codec::Value& value);
Result<OptionTypeCode, Error> read_option_type_code(const codec::Value& value);
Result<OptionKindCode, Error> read_option_kind_code(const codec::Value& value);

}  // namespace tessaro::adapters::vkm::dtos::metadata::instrument_dto

namespace ozmira_shared::codec {

// The untagged codes: the one reader of both.
template <class Code, const char* Name>
struct VkmUntaggedCodeCodec {
    static std::string expecting() { return std::string("untagged enum ") + Name; }
    static bool read(detail::TextReader& r, Code& out);
    static bool read(detail::TreeReader& t, const Value& v, Code& out);
    static void write(detail::TextWriter& w, const Code& v);
    static Value to_value(detail::TreeWriter& w, const Code& v);
};

inline constexpr char kVkmOptionTypeCodeName[] = "OptionTypeCode";
inline constexpr char kVkmOptionKindCodeName[] = "OptionKindCode";

template <>
struct Codec<tessaro::adapters::vkm::dtos::metadata::instrument_dto::OptionTypeCode>
    : VkmUntaggedCodeCodec<tessaro::adapters::vkm::dtos::metadata::instrument_dto::OptionTypeCode,
                           kVkmOptionTypeCodeName> {};
template <>
struct Codec<tessaro::adapters::vkm::dtos::metadata::instrument_dto::OptionKindCode>
    : VkmUntaggedCodeCodec<tessaro::adapters::vkm::dtos::metadata::instrument_dto::OptionKindCode,
                           kVkmOptionKindCodeName> {};

}  // namespace ozmira_shared::codec

template <>
struct ozmira_shared::codec::Describe<
    tessaro::adapters::vkm::dtos::metadata::instrument_dto::VkmProduct> {
    using T = tessaro::adapters::vkm::dtos::metadata::instrument_dto::VkmProduct;
    static constexpr auto decl =
        record<T>("VkmProduct")
            .members(field("contract_multiplier", &T::contract_multiplier),
                     field("exchange_name", &T::exchange_name),
                     field("gtc_enabled", &T::gtc_enabled), field("option_type", &T::option_type),
                     field("product_name", &T::product_name),
                     field("product_type", &T::product_type), field("tick_size", &T::tick_size),
                     field("underlying_product_name", &T::underlying_product_name));
};
OZMIRA_CODEC_EXTERN(tessaro::adapters::vkm::dtos::metadata::instrument_dto::VkmProduct);

template <>
struct ozmira_shared::codec::Describe<
    tessaro::adapters::vkm::dtos::metadata::instrument_dto::VkmContract> {
    using T = tessaro::adapters::vkm::dtos::metadata::instrument_dto::VkmContract;
    static constexpr auto decl =
        record<T>("VkmContract")
            .members(field("contract_date", &T::contract_date),
                     field("expiry_date", &T::expiry_date), field("c_p", &T::c_p),
                     field("strike_price", &T::strike_price),
                     field("contract_term", &T::contract_term), field("tick_size", &T::tick_size));
};
OZMIRA_CODEC_EXTERN(tessaro::adapters::vkm::dtos::metadata::instrument_dto::VkmContract);
