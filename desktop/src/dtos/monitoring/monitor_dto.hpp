// What the monitoring back end shows the front end and takes from it: one row per rule and the
// whole picture in one snapshot ("monitor-updated" on "frontend:monitoring", and the monitoring
// commands' replies), the user's edits, the history query and its pages. Rows, snapshots and pages
// are only written, every member always, the absent values as null; edits and queries are only
// read.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "domain/monitoring/monitor.hpp"
#include "ozmira_shared/codec/declare.hpp"
#include "ozmira_shared/codec/value.hpp"
#include "ozmira_shared/error/api_error.hpp"

namespace ozmira_halvo::dtos::monitoring {

// The retention in days as the snapshot shows it: a state that holds none yet (0) shows the
// default, so a page never offers 0 days.
struct ShownRetentionDays {
    static std::string expecting();
    static bool read(ozmira_shared::codec::detail::TextReader& r, std::uint16_t& out);
    static bool read(ozmira_shared::codec::detail::TreeReader& t,
                     const ozmira_shared::codec::Value& v, std::uint16_t& out);
    static void write(ozmira_shared::codec::detail::TextWriter& w, const std::uint16_t& v);
    static ozmira_shared::codec::Value to_value(ozmira_shared::codec::detail::TreeWriter& w,
                                                const std::uint16_t& v);
};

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
// oldest first; `activeAlerts` at most one per rule, in no defined order. `storageError` says why
// a state is not ready when its files are the cause (MN0003; naming the rules file when that file
// could not be loaded), so the user learns what to mend; null otherwise.
struct MonitorSnapshot {
    std::uint64_t revision = 0;
    std::uint64_t config_revision = 0;
    std::uint64_t history_revision = 0;
    std::uint16_t retention_days = 0;
    bool ready = false;
    std::vector<MonitorRow> rows;
    std::vector<domain::monitoring::MonitorAlert> alerts;
    std::vector<domain::monitoring::MonitorAlert> active_alerts;
    std::optional<ozmira_shared::error::ApiError> storage_error;
    friend bool operator==(const MonitorSnapshot&, const MonitorSnapshot&) = default;
};

// One edit of the user, tagged by "kind".
struct MonitorSaveMutation {
    domain::monitoring::MonitorRule rule;
    friend bool operator==(const MonitorSaveMutation&, const MonitorSaveMutation&) = default;
};
struct MonitorDeleteMutation {
    std::string id;  // a rule id
    friend bool operator==(const MonitorDeleteMutation&, const MonitorDeleteMutation&) = default;
};
struct MonitorAcknowledgeMutation {
    std::string id;  // an alert id
    friend bool operator==(const MonitorAcknowledgeMutation&,
                           const MonitorAcknowledgeMutation&) = default;
};
// Ends the alerts whose rule concerns the contract (left or right contract id, or strategy key);
// none (also a missing key) ends them all.
struct MonitorStopAlertsMutation {
    std::optional<std::string> contract_id;
    friend bool operator==(const MonitorStopAlertsMutation&,
                           const MonitorStopAlertsMutation&) = default;
};
struct MonitorMutation : std::variant<MonitorSaveMutation, MonitorDeleteMutation,
                                      MonitorAcknowledgeMutation, MonitorStopAlertsMutation> {
    using variant::variant;
};

// A page of the alert history: the newest one (no cursor) or the one older than `before`, of all
// contracts or of one.
struct MonitorHistoryQuery {
    std::optional<std::string> before;
    std::optional<std::string> contract_id;
    friend bool operator==(const MonitorHistoryQuery&, const MonitorHistoryQuery&) = default;
};

// At most 200 alerts, newest first; the cursor of the next older page while more remain.
struct MonitorHistoryPage {
    std::vector<domain::monitoring::MonitorAlert> alerts;
    std::optional<std::string> next_cursor;
    friend bool operator==(const MonitorHistoryPage&, const MonitorHistoryPage&) = default;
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
                field("retentionDays", &T::retention_days)
                    .with<ozmira_halvo::dtos::monitoring::ShownRetentionDays>(),
                field("ready", &T::ready), field("rows", &T::rows), field("alerts", &T::alerts),
                field("activeAlerts", &T::active_alerts), field("storageError", &T::storage_error));
};

template <>
struct ozmira_shared::codec::Describe<ozmira_halvo::dtos::monitoring::MonitorSaveMutation> {
    using T = ozmira_halvo::dtos::monitoring::MonitorSaveMutation;
    static constexpr auto decl = record<T>("MonitorSaveMutation")
                                     .serialized_name("MonitorMutation::Save")
                                     .members(field("rule", &T::rule));
};

template <>
struct ozmira_shared::codec::Describe<ozmira_halvo::dtos::monitoring::MonitorDeleteMutation> {
    using T = ozmira_halvo::dtos::monitoring::MonitorDeleteMutation;
    static constexpr auto decl = record<T>("MonitorDeleteMutation")
                                     .serialized_name("MonitorMutation::Delete")
                                     .members(field("id", &T::id));
};

template <>
struct ozmira_shared::codec::Describe<ozmira_halvo::dtos::monitoring::MonitorAcknowledgeMutation> {
    using T = ozmira_halvo::dtos::monitoring::MonitorAcknowledgeMutation;
    static constexpr auto decl = record<T>("MonitorAcknowledgeMutation")
                                     .serialized_name("MonitorMutation::Acknowledge")
                                     .members(field("id", &T::id));
};

template <>
struct ozmira_shared::codec::Describe<ozmira_halvo::dtos::monitoring::MonitorStopAlertsMutation> {
    using T = ozmira_halvo::dtos::monitoring::MonitorStopAlertsMutation;
    static constexpr auto decl = record<T>("MonitorStopAlertsMutation")
                                     .serialized_name("MonitorMutation::StopAlerts")
                                     .members(field("contract_id", &T::contract_id));
};

template <>
struct ozmira_shared::codec::Describe<ozmira_halvo::dtos::monitoring::MonitorMutation> {
    using T = ozmira_halvo::dtos::monitoring::MonitorMutation;
    static constexpr auto decl =
        internally_tagged<T>("MonitorMutation", "kind",
                             {"save", "delete", "acknowledge", "stop_alerts"})
            .declared_in("ozmira_halvo::dtos::monitoring::monitor_dto");
};

template <>
struct ozmira_shared::codec::Describe<ozmira_halvo::dtos::monitoring::MonitorHistoryQuery> {
    using T = ozmira_halvo::dtos::monitoring::MonitorHistoryQuery;
    static constexpr auto decl =
        record<T>("MonitorHistoryQuery")
            .declared_in("ozmira_halvo::dtos::monitoring::monitor_dto")
            .members(field("before", &T::before), field("contractId", &T::contract_id));
};

template <>
struct ozmira_shared::codec::Describe<ozmira_halvo::dtos::monitoring::MonitorHistoryPage> {
    using T = ozmira_halvo::dtos::monitoring::MonitorHistoryPage;
    static constexpr auto decl =
        record<T>("MonitorHistoryPage")
            .declared_in("ozmira_halvo::dtos::monitoring::monitor_dto")
            .members(field("alerts", &T::alerts), field("nextCursor", &T::next_cursor));
};

OZMIRA_CODEC_EXTERN(ozmira_halvo::dtos::monitoring::MonitorRow);
OZMIRA_CODEC_EXTERN(ozmira_halvo::dtos::monitoring::MonitorSnapshot);
OZMIRA_CODEC_EXTERN(ozmira_halvo::dtos::monitoring::MonitorMutation);
OZMIRA_CODEC_EXTERN(ozmira_halvo::dtos::monitoring::MonitorHistoryQuery);
OZMIRA_CODEC_EXTERN(ozmira_halvo::dtos::monitoring::MonitorHistoryPage);
