#include "adapters/cqg/services/marketdata/market_data.hpp"

#include <string>

#include "ozmira_shared/utils/logging.hpp"

namespace tessaro::adapters::cqg::services::marketdata {

namespace {

namespace logging = ozmira_shared::utils::logging;

constexpr std::uint32_t kCqgSubscriptionFailureStatus = 100;

// The quotes' optional times as a list: "[Some(1712), None]".
std::string quote_times_text(const std::vector<webapi::Quote>& quotes) {
    std::string out = "[";
    for (const webapi::Quote& quote : quotes) {
        if (out.size() > 1) out += ", ";
        if (quote.quote_utc_time) {
            out += "Some(" + std::to_string(*quote.quote_utc_time) + ")";
        } else {
            out += "None";
        }
    }
    return out + "]";
}

}  // namespace

void log_cqg_market_data_subscription_failed(
    std::string_view broker_instance,
    const std::vector<webapi::MarketDataSubscriptionStatus>& statuses) {
    for (const webapi::MarketDataSubscriptionStatus& status : statuses) {
        if (status.status_code < kCqgSubscriptionFailureStatus) continue;
        if (!logging::log_enabled(logging::Level::Warn, kCqgMarketDataTarget)) return;
        std::vector<logging::LogField> fields = {
            {"broker_instance", std::string(broker_instance)},
            {"cqg_contract_id", std::to_string(status.contract_id)}};
        if (status.request_id) fields.push_back({"request_id", std::to_string(*status.request_id)});
        fields.push_back({"status_code", std::to_string(status.status_code)});
        if (status.details && status.details->text) {
            fields.push_back({"detail", *status.details->text});
        }
        logging::log_event(logging::Level::Warn, kCqgMarketDataTarget,
                           "CQG market-data subscription failed", fields);
    }
}

void check_cqg_price_timestamp(std::string_view broker_instance, std::string_view symbol,
                               const webapi::RealTimeMarketData& message,
                               const ozmira_shared::nats::nats_payload::MarketDataPrice& price) {
    if (price.timestamp) return;
    if (!logging::log_enabled(logging::Level::Warn, kCqgMarketDataTarget)) return;
    std::vector<logging::LogField> fields = {
        {"broker_instance", std::string(broker_instance)},
        {"symbol", std::string(symbol)},
        {"cqg_contract_id", std::to_string(message.contract_id)}};
    if (message.is_snapshot)
        fields.push_back({"is_snapshot", *message.is_snapshot ? "true" : "false"});
    fields.push_back({"quote_count", std::to_string(message.quotes.size())});
    fields.push_back({"correction_count", std::to_string(message.corrections.size())});
    fields.push_back({"quote_times", quote_times_text(message.quotes)});
    fields.push_back({"correction_times", quote_times_text(message.corrections)});
    fields.push_back({"market_values_count", std::to_string(message.market_values.size())});
    logging::log_event(logging::Level::Warn, kCqgMarketDataTarget,
                       "CQG market-data timestamp missing after merge", fields);
}

}  // namespace tessaro::adapters::cqg::services::marketdata
