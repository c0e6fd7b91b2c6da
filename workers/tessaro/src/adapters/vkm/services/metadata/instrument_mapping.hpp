// The back end's products and contracts in the shared records. Fields are copied; the option
// style of a product and the call/put kind of a contract come as numeric codes (a number, or a
// text holding one) and are translated here. A code the worker does not know fails the record:
// a list built from the records fails whole with the first such error.
#pragma once

#include <cstdint>
#include <optional>

#include "adapters/vkm/dtos/metadata/instrument_dto.hpp"
#include "main/result.hpp"
#include "ozmira_shared/error/api_error.hpp"
#include "ozmira_shared/nats/nats_payload/instrument.hpp"

namespace tessaro::adapters::vkm::services::metadata::instrument_mapping {

using dtos::metadata::instrument_dto::IntOrTextCode;
using ozmira_shared::error::ApiError;
using ozmira_shared::nats::nats_payload::Contract;
using ozmira_shared::nats::nats_payload::Product;

// The code of an option member: an integer as it is; a text trimmed of Unicode white space and
// read as a signed 32-bit decimal ("+" or "-", then digits only); none for a text that does not
// read (which leaves the canonical member absent, not an error).
std::optional<std::int32_t> vkm_option_code(const IntOrTextCode& code);

// `option_type` 0 or none: absent; 1 "euro", 2 "ame", 3 "ber"; any other code fails with MD0002
// "unknown option_type code from VKM: <code> (expected 1|2|3)" (no key).
Result<Product, ApiError> map_vkm_option_type_code(
    dtos::metadata::instrument_dto::VkmProduct product);

// `c_p` 0 or none: absent; 1 "call", 2 "put"; any other code fails with MD0002 "unknown c_p code
// from VKM: <code> (expected 1|2)" (no key). `native_code` is always `contract_date`; a missing
// `tick_size` is 0.
Result<Contract, ApiError> map_vkm_c_p_code(dtos::metadata::instrument_dto::VkmContract contract);

}  // namespace tessaro::adapters::vkm::services::metadata::instrument_mapping
