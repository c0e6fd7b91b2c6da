// The body of the metadata requests (`metadata.product-list.req`, `metadata.contract-list.req` and,
// for VKM, `metadata.enum-mappings.req`): what the desktop program asks a worker to load.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "ozmira_shared/codec/declare.hpp"
#include "ozmira_shared/codec/error.hpp"
#include "ozmira_shared/result.hpp"

namespace ozmira_shared::nats::nats_payload {

struct GetMetaDataRequest {
    std::string data_type;  // "product_list" or "contract_list" as the desktop program writes it
    std::optional<std::string>
        query;          // a JSON text of the desktop's query record, when it sends one
    std::string token;  // the connection's session token as the desktop program holds it

    friend bool operator==(const GetMetaDataRequest&, const GetMetaDataRequest&) = default;
};

// The whole body: the request, then only white space.
Result<GetMetaDataRequest, codec::Error> parse_get_metadata_request(std::string_view body);

}  // namespace ozmira_shared::nats::nats_payload

// Members of other names are skipped; `data_type` is reported missing before `token`; in the array
// form all three positions are required, an absent query written as null.
template <>
struct ozmira_shared::codec::Describe<ozmira_shared::nats::nats_payload::GetMetaDataRequest> {
    using T = ozmira_shared::nats::nats_payload::GetMetaDataRequest;
    static constexpr auto decl = record<T>("GetMetaDataRequest")
                                     .members(field("data_type", &T::data_type),
                                              field("query", &T::query), field("token", &T::token));
};

OZMIRA_CODEC_EXTERN(ozmira_shared::nats::nats_payload::GetMetaDataRequest);
