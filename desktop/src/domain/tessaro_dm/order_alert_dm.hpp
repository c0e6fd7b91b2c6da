// The order alerts as their file "order-alerts.json" keeps them: the last sequence number handed
// out and every alert with the sequence number of its latest change. An alert's own members are
// held as they were written until the order alerts are built; the file's shape is checked.
#pragma once

#include <cstdint>
#include <vector>

#include "ozmira_shared/codec/declare.hpp"
#include "ozmira_shared/codec/value.hpp"

namespace ozmira_halvo::domain::tessaro_dm {

struct OrderAlertWithSeq {
    std::uint64_t seq = 0;
    ozmira_shared::codec::Value alert;
    friend bool operator==(const OrderAlertWithSeq&, const OrderAlertWithSeq&) = default;
};

struct OrderAlertSnapshot {
    std::uint64_t last_seq = 0;
    std::vector<OrderAlertWithSeq> alerts;
    friend bool operator==(const OrderAlertSnapshot&, const OrderAlertSnapshot&) = default;
};

}  // namespace ozmira_halvo::domain::tessaro_dm

template <>
struct ozmira_shared::codec::Describe<ozmira_halvo::domain::tessaro_dm::OrderAlertWithSeq> {
    using T = ozmira_halvo::domain::tessaro_dm::OrderAlertWithSeq;
    static constexpr auto decl =
        record<T>("OrderAlertWithSeq").members(field("seq", &T::seq), field("alert", &T::alert));
};

template <>
struct ozmira_shared::codec::Describe<ozmira_halvo::domain::tessaro_dm::OrderAlertSnapshot> {
    using T = ozmira_halvo::domain::tessaro_dm::OrderAlertSnapshot;
    static constexpr auto decl =
        record<T>("OrderAlertSnapshot")
            .members(field("lastSeq", &T::last_seq), field("alerts", &T::alerts));
};

OZMIRA_CODEC_EXTERN(ozmira_halvo::domain::tessaro_dm::OrderAlertSnapshot);
