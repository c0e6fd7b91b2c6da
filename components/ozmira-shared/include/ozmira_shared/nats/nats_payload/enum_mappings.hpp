// EnumMappings: the VKM back end's code tables (code text to label text), the data of a worker's
// reply to `metadata.enum-mappings.req`, passed on to the front end as they were read. All 17
// tables are required.
#pragma once

#include <map>
#include <string>

#include "ozmira_shared/codec/declare.hpp"

namespace ozmira_shared::nats::nats_payload {

struct EnumMappings {
    using Table = std::map<std::string, std::string>;

    Table strategy_control_action;
    Table twap_algo_type;
    Table strategy_leg_contract_mode;
    Table strategy_leg_contract_side;
    Table product_type;
    Table option_type;
    Table c_p;
    Table execorder_status;
    Table order_status;
    Table order_type;
    Table order_side;
    Table open_close;
    Table hedge_flag;
    Table condition_type;
    Table instrument_status;
    Table strategy_message_type;
    Table server_request_device_data_type;

    friend bool operator==(const EnumMappings&, const EnumMappings&) = default;
};

}  // namespace ozmira_shared::nats::nats_payload

template <>
struct ozmira_shared::codec::Describe<ozmira_shared::nats::nats_payload::EnumMappings> {
    using T = ozmira_shared::nats::nats_payload::EnumMappings;
    static constexpr auto decl =
        record<T>("EnumMappings")
            .declared_in("ozmira_shared::nats::nats_payload::enum_mappings")
            .members(field("strategy_control_action", &T::strategy_control_action),
                     field("twap_algo_type", &T::twap_algo_type),
                     field("strategy_leg_contract_mode", &T::strategy_leg_contract_mode),
                     field("strategy_leg_contract_side", &T::strategy_leg_contract_side),
                     field("product_type", &T::product_type), field("option_type", &T::option_type),
                     field("c_p", &T::c_p), field("execorder_status", &T::execorder_status),
                     field("order_status", &T::order_status), field("order_type", &T::order_type),
                     field("order_side", &T::order_side), field("open_close", &T::open_close),
                     field("hedge_flag", &T::hedge_flag),
                     field("condition_type", &T::condition_type),
                     field("instrument_status", &T::instrument_status),
                     field("strategy_message_type", &T::strategy_message_type),
                     field("server_request_device_data_type", &T::server_request_device_data_type));
};

OZMIRA_CODEC_EXTERN(ozmira_shared::nats::nats_payload::EnumMappings);
