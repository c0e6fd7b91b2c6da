/*
 * Turns one CQG server message into published price and depth records and logs what went wrong on
 * the way. The status loop and the data loop take the same path: find the contract by CQG id, take
 * its stored record by canonical symbol, change it in place, stamp it and send it. The stored
 * records and the depth ids belong to the caller and carry over between calls, so each merge
 * builds on what earlier messages left. The outcome of a publication is dropped, so a failed one
 * does not stop the loops.
 */
#include "adapters/cqg/services/marketdata/market_data.hpp"

#include <string>

#include "adapters/cqg/services/session/event_publication.hpp"
#include "ozmira_shared/utils/logging.hpp"

namespace tessaro::adapters::cqg::services::marketdata {

namespace {

namespace logging = ozmira_shared::utils::logging;

// Used for logging only. The stored instrument status is cleared by a different test, any code
// other than 0, so a code of 5 clears it without a warning.
constexpr std::uint32_t kCqgSubscriptionFailureStatus = 100;

// The quotes' optional times as a list: "[Some(1712), None]".
std::string quote_times_text(const std::vector<webapi::Quote>& quotes) {
    // An empty list gives "[]", which a reader of the log can tell from "[None]", a quote that
    // came without a time.
    std::string out = "[";
    for (const webapi::Quote& quote : quotes) {
        // The opening bracket alone is one character, so a longer text means an entry is already
        // there and needs a separator.
        if (out.size() > 1) out += ", ";
        if (quote.quote_utc_time) {
            out += "Some(" + std::to_string(*quote.quote_utc_time) + ")";
        } else {
            out += "None";
        }
    }
    return out + "]";
}

namespace payload = ozmira_shared::nats::nats_payload;

// The record a contract starts with: nothing known yet, no volume figure.
payload::MarketDataPrice new_cqg_price_record(std::string_view symbol) {
    // The record's contract_id holds the canonical symbol, not the numeric id CQG uses in its
    // messages.
    payload::MarketDataPrice record;
    record.contract_id = std::string(symbol);
    record.volume_available = false;
    record.instrument_status_value = 0;
    return record;
}

// Finds by view and builds a string key only for a symbol met for the first time. The returned
// reference outlives later insertions, since an unordered_map does not move its elements when it
// grows; only erasing the entry would end it.
payload::MarketDataPrice& cqg_price_record(CqgPriceRecords& prices, std::string_view symbol) {
    auto found = prices.find(symbol);
    if (found == prices.end())
        found = prices.emplace(std::string(symbol), new_cqg_price_record(symbol)).first;
    return found->second;
}

// Status and price publications send the same record on the same subject; only these texts tell in
// the log which of the two failed.
constexpr session::CqgEventFailureLines kStatusLines{kCqgMarketDataTarget,
                                                     "CQG market-data status serialization failed",
                                                     "CQG market-data status publish failed"};
constexpr session::CqgEventFailureLines kPriceLines{
    kCqgMarketDataTarget, "CQG market-data serialization failed", "CQG market-data publish failed"};
constexpr session::CqgEventFailureLines kDomLines{
    kCqgMarketDataTarget, "CQG DOM serialization failed", "CQG DOM publish failed"};

template <class Record>
void publish_cqg_market_record(const CqgMarketDataPublication& publication,
                               std::optional<std::string_view> subject, std::string_view symbol,
                               const Record& record, const session::CqgEventFailureLines& lines) {
    // Returning here affects the sending alone: by now the caller has already merged the price or
    // advanced the depth ids, so the state goes on the same with or without a client.
    if (publication.nats == nullptr || !subject) return;
    const logging::LogField fields[] = {
        {"broker_instance", std::string(publication.broker_instance)},
        {"symbol", std::string(symbol)}};
    (void)session::publish_cqg_event(session::CqgEventRoute{publication.nats, subject}, record,
                                     lines, fields);
}

// The stored record as published: stamped for the one write, and never carrying the stamp after.
void publish_cqg_price_record(const CqgMarketDataPublication& publication, std::string_view symbol,
                              payload::MarketDataPrice& stored, std::uint64_t stamp,
                              const session::CqgEventFailureLines& lines) {
    // This is the record in the session's table, not a copy, which is why the stamp has to be
    // taken out again below.
    stored.latency.sent_to_nats_ms = stamp;
    publish_cqg_market_record(publication, publication.price_subject, symbol, stored, lines);
    stored.latency.sent_to_nats_ms.reset();
}

}  // namespace

// Statuses are handled before data, so when one message holds both for a contract, the status
// publication shows the record as it was before that message's data was merged.
void publish_cqg_market_data(const CqgMarketDataPublication& publication,
                             const webapi::ServerMsg& message) {
    for (const webapi::MarketDataSubscriptionStatus& status :
         message.market_data_subscription_statuses) {
        const auto contract = publication.contracts.find(status.contract_id);
        if (contract == publication.contracts.end()) continue;
        const std::string& symbol = contract->second.canonical_symbol;
        payload::MarketDataPrice& stored = cqg_price_record(publication.prices, symbol);
        // Only the instrument status is dropped; prices merged earlier stay in the record and are
        // published again with it.
        if (status.status_code != 0) stored.instrument_status.reset();
        publish_cqg_price_record(publication, symbol, stored, publication.clock.now_unix_ms(),
                                 kStatusLines);
    }
    // Gets the whole list, so a failure is logged even for a contract the loop above skipped as
    // unresolved.
    log_cqg_market_data_subscription_failed(publication.broker_instance,
                                            message.market_data_subscription_statuses);
    for (const webapi::RealTimeMarketData& data : message.real_time_market_data) {
        const auto contract = publication.contracts.find(data.contract_id);
        if (contract == publication.contracts.end()) continue;
        const domain::metadata::CqgResolvedContract& resolved = contract->second;
        const std::string& symbol = resolved.canonical_symbol;
        payload::MarketDataPrice& stored = cqg_price_record(publication.prices, symbol);
        // Merges into the stored record in place, so it has to come before both the timestamp
        // check and the publication, which read the result.
        domain::marketdata::map_cqg_real_time_market_data(
            stored, data, resolved.correct_price_scale, resolved.tick_size,
            publication.base_time_ms);
        // Only logs: a record without a timestamp is published all the same.
        check_cqg_price_timestamp(publication.broker_instance, symbol, data, stored);
        // One reading stamps both records of the message.
        const std::uint64_t stamp = publication.clock.now_unix_ms();
        publish_cqg_price_record(publication, symbol, stored, stamp, kPriceLines);
        // The depth ids advance whether or not the price went out, so a subscriber that joins
        // later still sees one unbroken sequence.
        auto depth = domain::marketdata::build_cqg_dom_price(
            {symbol, resolved.correct_price_scale, resolved.tick_size}, data, publication.dom_ids);
        // A message without depth ends here, after its price has gone out.
        if (!depth) continue;
        // Replaces whatever timestamps the depth record came with, so the send stamp is the only
        // one set here. The record is new for each message and needs no reset afterwards.
        depth->latency = payload::PipelineTimestamps{};
        depth->latency.sent_to_nats_ms = stamp;
        publish_cqg_market_record(publication, publication.dom_subject, symbol, *depth, kDomLines);
    }
}

void log_cqg_market_data_subscription_failed(
    std::string_view broker_instance,
    const std::vector<webapi::MarketDataSubscriptionStatus>& statuses) {
    for (const webapi::MarketDataSubscriptionStatus& status : statuses) {
        if (status.status_code < kCqgSubscriptionFailureStatus) continue;
        // Leaves the loop instead of skipping one status, because the level does not depend on the
        // status: with WARN off none of the rest would be written, and no fields are built for
        // them.
        if (!logging::log_enabled(logging::Level::Warn, kCqgMarketDataTarget)) return;
        std::vector<logging::LogField> fields = {
            {"broker_instance", std::string(broker_instance)},
            {"cqg_contract_id", std::to_string(status.contract_id)}};
        // A missing request id or detail leaves its field out of the line instead of writing an
        // empty one.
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
    // Tests the merged record, not the message: a message without times raises no warning while
    // the record still holds a timestamp.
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
