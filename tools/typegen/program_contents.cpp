#include "program_contents.hpp"

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "domain/auth_dm/session_dm.hpp"
#include "domain/broker_connection_dm/broker_connection_dm.hpp"
#include "domain/marketdata_dm/marketdata_dm.hpp"
#include "domain/monitoring/monitor.hpp"
#include "domain/workspace_dm/window_dm.hpp"
#include "dtos/broker_connection_dtos/adapter_management_dto.hpp"
#include "dtos/marketdata_dtos/marketdata_dto.hpp"
#include "dtos/metadata_dtos/halvo_contract_dto.hpp"
#include "front_end_contents.hpp"
#include "ozmira_shared/codec/api.hpp"
#include "ozmira_shared/codec/codec.hpp"
#include "platform/shell/page_messages.hpp"
#include "state/workspace_state/workspace_state.hpp"

namespace ozmira_typegen {
namespace codec = ozmira_shared::codec;
namespace marketdata = ozmira_halvo::dtos::marketdata_dtos;
namespace bc = ozmira_halvo::domain::broker_connection_dm;
namespace bcd = ozmira_halvo::dtos::broker_connection_dtos;

namespace {

namespace monitoring = ozmira_halvo::domain::monitoring;

// The limits of the monitoring rules and their history, as the front end's editor checks them.
struct MonitorLimits {
    std::size_t rule_limit = monitoring::kMonitorRuleLimit;
    std::size_t condition_limit = monitoring::kMonitorConditionLimit;
    std::size_t name_max_length = monitoring::kMonitorNameMaxLength;
    std::uint32_t data_age_min_seconds = monitoring::kMonitorDataAgeMinSeconds;
    std::uint32_t data_age_max_seconds = monitoring::kMonitorDataAgeMaxSeconds;
    std::uint32_t data_age_default_seconds = monitoring::kMonitorDataAgeDefaultSeconds;
    std::size_t alert_limit = monitoring::kMonitorAlertLimit;
    std::size_t history_page_size = monitoring::kMonitorHistoryPageSize;
    std::uint16_t retention_default_days = monitoring::kMonitorRetentionDefaultDays;
    std::uint16_t retention_max_days = monitoring::kMonitorRetentionMaxDays;
};

}  // namespace
}  // namespace ozmira_typegen

template <>
struct ozmira_shared::codec::Describe<ozmira_typegen::MonitorLimits> {
    using T = ozmira_typegen::MonitorLimits;
    static constexpr auto decl =
        record<T>("MonitorLimits")
            .members(field("ruleLimit", &T::rule_limit),
                     field("conditionLimit", &T::condition_limit),
                     field("nameMaxLength", &T::name_max_length),
                     field("dataAgeMinSeconds", &T::data_age_min_seconds),
                     field("dataAgeMaxSeconds", &T::data_age_max_seconds),
                     field("dataAgeDefaultSeconds", &T::data_age_default_seconds),
                     field("alertLimit", &T::alert_limit),
                     field("historyPageSize", &T::history_page_size),
                     field("retentionDefaultDays", &T::retention_default_days),
                     field("retentionMaxDays", &T::retention_max_days));
};

namespace ozmira_typegen {
namespace {

// The spellings of an enumeration, in the order `values` lists them.
template <class E, class Values>
std::string spellings(const Values& values) {
    std::vector<std::string> names;
    for (const E value : values) {
        for (const auto& v : codec::Describe<E>::decl.values)
            if (v.value == value) names.emplace_back(v.name);
    }
    return *codec::write_pretty(names);
}

template <class E>
std::string declared_spellings() {
    std::vector<E> values;
    for (const auto& v : codec::Describe<E>::decl.values) values.push_back(v.value);
    return spellings<E>(values);
}

// The pickers' lists and the limits of the monitoring editor.
void add_monitoring_contents(FileContents& contents) {
    contents.constants.push_back(
        {"MONITOR_FIELDS", "readonly MonitorField[]",
         spellings<monitoring::MonitorField>(monitoring::kMonitorFieldPickerOrder), ""});
    contents.constants.push_back({"MONITOR_COMPARISONS", "readonly MonitorComparison[]",
                                  declared_spellings<monitoring::MonitorComparison>(), ""});
    contents.constants.push_back({"MONITOR_MATCH_MODES", "readonly MonitorMatchMode[]",
                                  declared_spellings<monitoring::MonitorMatchMode>(), ""});
    contents.constants.push_back(
        {"MONITOR_LIMITS", "", *codec::write_pretty(MonitorLimits{}), " as const"});
}

template <class Kinds>
std::string kind_list(const Kinds& kinds) {
    std::vector<std::string> names;
    for (const auto kind : kinds) names.emplace_back(bc::tessaro_kind_name(kind));
    return *codec::write_pretty(names);
}

// "vkm" -> "Vkm": the named access the front end spells in its code.
std::string capitalised(std::string_view name) {
    std::string out(name);
    if (!out.empty() && out[0] >= 'a' && out[0] <= 'z') out[0] = static_cast<char>(out[0] - 32);
    return out;
}

// The adapter kinds and the adapter-management vocabulary; the session state's own records,
// described for the registry, are never sent to a page.
void add_broker_connection_contents(FileContents& contents) {
    contents.left_out.push_back(codec::type_identity<ozmira_halvo::domain::auth_dm::Session>());
    contents.left_out.push_back(
        codec::type_identity<ozmira_halvo::domain::auth_dm::BrokerInstanceKey>());

    std::map<std::string, std::string> kinds;
    for (const auto& v : codec::Describe<bc::TessaroKind>::decl.values)
        kinds.emplace(capitalised(v.name), std::string(v.name));
    std::vector<bcd::BrokerProfileOption> profiles;
    for (const auto& [id, label_key] : bcd::ctp_broker_profile_options)
        profiles.push_back({std::string(id), std::string(label_key)});
    const std::string kind_array = "readonly TessaroKind[]";
    contents.constants.push_back({"TESSARO_KIND", "", *codec::write_pretty(kinds),
                                  " as const satisfies Readonly<Record<string, TessaroKind>>"});
    contents.constants.push_back(
        {"CONFIGURABLE_ADAPTER_TYPES", kind_array, kind_list(bc::configurable_adapter_kinds), ""});
    contents.constants.push_back(
        {"DATA_ADAPTER_TYPES", kind_array, kind_list(bc::data_adapter_kinds), ""});
    contents.constants.push_back(
        {"LOADABLE_ADAPTER_TYPES", kind_array, kind_list(bc::loadable_adapter_kinds), ""});
    contents.constants.push_back({"CTP_BROKER_PROFILES", "readonly BrokerProfileOption[]",
                                  *codec::write_pretty(profiles), ""});
    contents.constants.push_back(
        {"CTP_NOTICE_VERSION", "", *codec::write_text(std::string(bcd::ctp_notice_version)), ""});
    contents.constants.push_back(
        {"ADAPTER_MANAGEMENT_CHANGED_EVENT", "",
         *codec::write_text(std::string(bcd::adapter_management_changed_event)), ""});
    contents.constants.push_back(
        {"ADAPTER_PREFERENCES_CHANGED_EVENT", "",
         *codec::write_text(std::string(bcd::adapter_preferences_changed_event)), ""});
}

}  // namespace

void add_program_contents(FileContents& contents) {
    // The key system windows are described for the registry only: pages tell windows apart by
    // their labels.
    contents.left_out.push_back(
        codec::type_identity<ozmira_halvo::domain::workspace_dm::CoreWindow>());
    // The page protocol's records are read by the shell's own page script (bridge.js), which
    // hands the front end's code the payloads alone.
    contents.left_out.push_back(
        codec::type_identity<ozmira_halvo::platform::shell::ShellMessage>());
    contents.left_out.push_back(
        codec::type_identity<ozmira_halvo::platform::shell::BridgeConfig>());
    std::vector<std::string_view> source_kinds;
    for (const auto& v : codec::Describe<marketdata::MarketDataSourceType>::decl.values)
        source_kinds.push_back(v.name);
    const std::vector<marketdata::MarketDataChartBarIntervalDto> intervals(
        ozmira_options_engine_math::bars::bar_aggregator::kBarIntervals.begin(),
        ozmira_options_engine_math::bars::bar_aggregator::kBarIntervals.end());
    contents.constants.push_back(
        {"MARKET_DATA_SOURCE_KIND", "", upper_case_map(source_kinds),
         " as const satisfies Readonly<Record<string, MarketDataSourceType>>"});
    contents.constants.push_back({"MARKET_DATA_CHART_BAR_INTERVALS",
                                  "readonly MarketDataChartBarIntervalDto[]",
                                  *codec::write_pretty(intervals), ""});
    contents.constants.push_back({"DEFAULT_MARKET_DATA_CHART_BAR_INTERVAL",
                                  "MarketDataChartBarIntervalDto",
                                  *codec::write_text(marketdata::kDefaultChartBarInterval), ""});
    // The built-in workspace, which the workspace dialog never offers to rename or delete.
    contents.constants.push_back(
        {"CLASSIC_WORKSPACE_ID", "",
         *codec::write_text(std::string(ozmira_halvo::state::workspace_state::kClassicWorkspaceId)),
         ""});
    // The most products one provider table batch may change.
    contents.constants.push_back(
        {"MAX_PRODUCT_PROVIDER_EDITS", "",
         std::to_string(ozmira_halvo::dtos::metadata_dtos::kMaxProductProviderEdits), ""});
    add_broker_connection_contents(contents);
    add_monitoring_contents(contents);
}

}  // namespace ozmira_typegen
