// What the monitoring back end shows the front end: one row per rule and the whole picture in one
// snapshot ("monitor-updated" on "frontend:monitoring", and the monitoring commands' replies).
// Only written; every member always, the absent values as null.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "domain/monitoring/monitor.hpp"
#include "ozmira_shared/codec/declare.hpp"

namespace ozmira_halvo::dtos::monitoring {

// One rule with its status and the values of its last evaluation (none before the first).
struct MonitorRow {
    domain::monitoring::MonitorRule rule;
    domain::monitoring::MonitorStatus status = domain::monitoring::MonitorStatus::waiting;
    std::optional<double> left_value;
    std::optional<double> right_value;
    std::vector<domain::monitoring::MonitorConditionValues> condition_values;
    friend bool operator==(const MonitorRow&, const MonitorRow&) = default;
};

// A receiver keeps the snapshot with the highest `revision`. `alerts` is the recent history,
// oldest first; `activeAlerts` at most one per rule, in no defined order.
struct MonitorSnapshot {
    std::uint64_t revision = 0;
    std::uint64_t config_revision = 0;
    std::uint64_t history_revision = 0;
    std::uint16_t retention_days = 0;
    bool ready = false;
    std::vector<MonitorRow> rows;
    std::vector<domain::monitoring::MonitorAlert> alerts;
    std::vector<domain::monitoring::MonitorAlert> active_alerts;
    friend bool operator==(const MonitorSnapshot&, const MonitorSnapshot&) = default;
};

}  // namespace ozmira_halvo::dtos::monitoring

template <>
struct ozmira_shared::codec::Describe<ozmira_halvo::dtos::monitoring::MonitorRow> {
    using T = ozmira_halvo::dtos::monitoring::MonitorRow;
    static constexpr auto decl =
        record<T>("MonitorRow")
            .declared_in("ozmira_halvo::dtos::monitoring::monitor_dto")
            .members(field("rule", &T::rule), field("status", &T::status),
                     field("leftValue", &T::left_value), field("rightValue", &T::right_value),
                     field("conditionValues", &T::condition_values));
};

template <>
struct ozmira_shared::codec::Describe<ozmira_halvo::dtos::monitoring::MonitorSnapshot> {
    using T = ozmira_halvo::dtos::monitoring::MonitorSnapshot;
    static constexpr auto decl =
        record<T>("MonitorSnapshot")
            .declared_in("ozmira_halvo::dtos::monitoring::monitor_dto")
            .members(
                field("revision", &T::revision).described_as(PrimitiveKind::u32),
                field("configRevision", &T::config_revision).described_as(PrimitiveKind::u32),
                field("historyRevision", &T::history_revision).described_as(PrimitiveKind::u32),
                field("retentionDays", &T::retention_days), field("ready", &T::ready),
                field("rows", &T::rows), field("alerts", &T::alerts),
                field("activeAlerts", &T::active_alerts));
};

OZMIRA_CODEC_EXTERN(ozmira_halvo::dtos::monitoring::MonitorRow);
OZMIRA_CODEC_EXTERN(ozmira_halvo::dtos::monitoring::MonitorSnapshot);
