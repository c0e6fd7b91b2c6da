// EnumMappings: the VKM back end's code tables (code text to label text), the data of a worker's
// reply to `metadata.enum-mappings.req`, passed on to the front end as they were read. All 17
// tables are required.
#pragma once

#include <map>
#include <string>

#include "ozmira_shared/codec/declare.hpp"

namespace ozmira_shared::nats::nats_payload {

// Each table is a `std::map`, so a code has one label and entries run in text order of the code,
// not in the order received: "10" comes before "2".
struct EnumMappings {
    using Table = std::map<std::string, std::string>;

    // Look codes up with `find` or `at`: `operator[]` on a non-const table would add an unknown
    // code with an empty label, and the record would then no longer equal the one read.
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

    // Compares table by table, codes and labels alike; a table added to the struct is included
    // without a change here.
    friend bool operator==(const EnumMappings&, const EnumMappings&) = default;
};

}  // namespace ozmira_shared::nats::nats_payload

template <>
struct ozmira_shared::codec::Describe<ozmira_shared::nats::nats_payload::EnumMappings> {
    using T = ozmira_shared::nats::nats_payload::EnumMappings;
    // `defaulted()` lets a table be missing from the input, which leaves it empty, so a reader
    // cannot tell a missing table from an empty one. A new table needs its own `field` line here,
    // or the codec does not carry it.
    static constexpr auto decl =
        record<T>("EnumMappings")
            .declared_in("ozmira_shared::nats::nats_payload::enum_mappings")
            .members(
                field("strategy_control_action", &T::strategy_control_action).defaulted(),
                field("twap_algo_type", &T::twap_algo_type).defaulted(),
                field("strategy_leg_contract_mode", &T::strategy_leg_contract_mode).defaulted(),
                field("strategy_leg_contract_side", &T::strategy_leg_contract_side).defaulted(),
                field("product_type", &T::product_type).defaulted(),
                field("option_type", &T::option_type).defaulted(),
                field("c_p", &T::c_p).defaulted(),
                field("execorder_status", &T::execorder_status).defaulted(),
                field("order_status", &T::order_status).defaulted(),
                field("order_type", &T::order_type).defaulted(),
                field("order_side", &T::order_side).defaulted(),
                field("open_close", &T::open_close).defaulted(),
                field("hedge_flag", &T::hedge_flag).defaulted(),
                field("condition_type", &T::condition_type).defaulted(),
                field("instrument_status", &T::instrument_status).defaulted(),
                field("strategy_message_type", &T::strategy_message_type).defaulted(),
                field("server_request_device_data_type", &T::server_request_device_data_type)
                    .defaulted());
};

// Kept below the `Describe` specialization, which must be declared before any use that would
// instantiate it.
OZMIRA_CODEC_EXTERN(ozmira_shared::nats::nats_payload::EnumMappings);
