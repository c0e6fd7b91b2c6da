/*
 * Builds a search hit from a held contract and writes it as JSON, and reads a search request out
 * of a command's arguments; the functions share no state.
 */
#include "dtos/metadata_dtos/contract_search_dto.hpp"

#include "ozmira_shared/codec/api.hpp"
#include "ozmira_shared/codec/codec.hpp"

OZMIRA_CODEC_INSTANTIATE(ozmira_halvo::dtos::metadata_dtos::ContractSearchRequest);
OZMIRA_CODEC_INSTANTIATE(ozmira_halvo::dtos::metadata_dtos::ContractSearchItemDto);

namespace ozmira_halvo::dtos::metadata_dtos {

namespace codec = ozmira_shared::codec;

ContractSearchItemDto contract_search_item(
    std::string_view product_code, const ozmira_shared::nats::nats_payload::Contract& contract) {
    ContractSearchItemDto item;
    item.contract_id.reserve(product_code.size() + 1 + contract.contract_date.size());
    // Joined from the two parts: "ag" and "202501" give "ag\202501", the backslash being the one
    // extra character reserved above.
    item.contract_id.append(product_code).append(1, '\\').append(contract.contract_date);
    item.product_code = std::string(product_code);
    item.contract_date = contract.contract_date;
    item.contract_term = contract.contract_term;
    item.c_p = contract.c_p;
    item.strike_price = contract.strike_price;
    item.expiry_date = contract.expiry_date;
    return item;
}

ozmira_shared::Result<std::string, codec::Error> serialize_contract_search_item(
    const ContractSearchItemDto& item) {
    return codec::write_text(item);
}

ozmira_shared::Result<ContractSearchRequest, codec::Error> deserialize_contract_search_request(
    const codec::Value& args) {
    // The object test comes first, so a non-object ends in the same missing-field error as an
    // object without the member.
    const codec::Value* req = args.is_object() ? args.find("req") : nullptr;
    if (req == nullptr)
        return ozmira_shared::Err(
            codec::Error{codec::ErrorKind::missing_field, "missing field `req`"});
    // Failures inside the request, such as a member of the wrong type, reach the caller as the
    // reader reports them.
    return codec::read_value<ContractSearchRequest>(*req);
}

}  // namespace ozmira_halvo::dtos::metadata_dtos
