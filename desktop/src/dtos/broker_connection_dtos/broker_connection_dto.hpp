// How a command names one broker connection: `connect_broker_connection`,
// `disconnect_broker_connection` and `get_broker_connection_products` take it as "req".
#pragma once

#include <optional>
#include <string>

#include "ozmira_shared/codec/declare.hpp"

namespace ozmira_halvo::dtos::broker_connection_dtos {

// Read from an object; members of other names are ignored. `request_id` (absent or null: none)
// ties the adapter login progress of a connect to the page that asked for it.
struct BrokerConnectionIdRequest {
    std::string connection_id;
    std::optional<std::string> request_id;

    friend bool operator==(const BrokerConnectionIdRequest&,
                           const BrokerConnectionIdRequest&) = default;
};

}  // namespace ozmira_halvo::dtos::broker_connection_dtos

template <>
struct ozmira_shared::codec::Describe<
    ozmira_halvo::dtos::broker_connection_dtos::BrokerConnectionIdRequest> {
    using T = ozmira_halvo::dtos::broker_connection_dtos::BrokerConnectionIdRequest;
    static constexpr auto decl =
        record<T>("BrokerConnectionIdRequest")
            .declared_in("ozmira_halvo::dtos::broker_connection_dtos::broker_connection_dto")
            .object_only()
            .members(field("connection_id", &T::connection_id),
                     field("request_id", &T::request_id).described_optional_member());
};

OZMIRA_CODEC_EXTERN(ozmira_halvo::dtos::broker_connection_dtos::BrokerConnectionIdRequest);
