// The one way a CQG session publishes an event record (orders, fills, market data, products):
// published where it is made, from the task that made it, without waiting. The record is stamped
// with the time of sending (when it carries latency stamps), put in its envelope (orders and fills
// beside the worker's route, snapshot_publish_context), written as one compact JSON object into a
// fresh buffer (allocated once: the codec sizes it from the last text of the record's type) and
// handed to the NATS client without reply subject or headers. The client's publish never blocks:
// its connection's write deadline bounds a server that stops reading, so no blocking-pool hop and
// no flush. Nothing is retried here: the outcome tells the caller whether the record went out.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "ozmira_shared/async/clock.hpp"
#include "ozmira_shared/codec/api.hpp"
#include "ozmira_shared/codec/error.hpp"
#include "ozmira_shared/nats/nats_client.hpp"
#include "ozmira_shared/nats/nats_payload/order.hpp"
#include "ozmira_shared/nats/nats_payload/trade_fill.hpp"
#include "ozmira_shared/utils/logging.hpp"

namespace tessaro::adapters::cqg::services::session {

// Where an event goes; either absent: nothing is sent and nothing is logged.
struct CqgEventRoute {
    const ozmira_shared::nats::nats_client::NatsClient* nats = nullptr;
    std::optional<std::string_view> subject;
};

// The WARN lines of an event that does not go out, under the publishing module's target.
struct CqgEventFailureLines {
    std::string_view target;
    std::string_view serialization_failed;
    std::string_view publish_failed;
};

enum class CqgEventOutcome : std::uint8_t {
    skipped,    // no client or no subject
    published,  // handed to the client
    failed,     // not written or refused by the client; logged
};

namespace detail {

// Logs a failure with the caller's fields, then `error`.
void log_cqg_event_failure(const CqgEventFailureLines& lines, std::string_view message,
                           std::span<const ozmira_shared::utils::logging::LogField> fields,
                           std::string error);

CqgEventOutcome send_cqg_event_text(
    const CqgEventRoute& route, const std::string& text, const CqgEventFailureLines& lines,
    std::span<const ozmira_shared::utils::logging::LogField> fields);

}  // namespace detail

// The record's published form written to `out`: orders and fills as the envelope of
// snapshot_publish_context, with the worker's route as a leading `target` (none before the route
// is installed or for generation 0) beside the record's members; any other record as it is.
ozmira_shared::Result<void, ozmira_shared::codec::Error> write_cqg_event(
    std::string& out, const ozmira_shared::nats::nats_payload::Order& order);
ozmira_shared::Result<void, ozmira_shared::codec::Error> write_cqg_event(
    std::string& out, const ozmira_shared::nats::nats_payload::TradeFill& fill);
template <class Record>
ozmira_shared::Result<void, ozmira_shared::codec::Error> write_cqg_event(std::string& out,
                                                                         const Record& record) {
    return ozmira_shared::codec::write_text(out, record);
}

// Publishes `record` as it is (a caller that stamped it already, or a record without stamps).
template <class Record>
CqgEventOutcome publish_cqg_event(const CqgEventRoute& route, const Record& record,
                                  const CqgEventFailureLines& lines,
                                  std::span<const ozmira_shared::utils::logging::LogField> fields) {
    if (route.nats == nullptr || !route.subject) return CqgEventOutcome::skipped;
    std::string text;
    if (auto written = write_cqg_event(text, record); !written) {
        detail::log_cqg_event_failure(lines, lines.serialization_failed, fields,
                                      written.error().text());
        return CqgEventOutcome::failed;
    }
    return detail::send_cqg_event_text(route, text, lines, fields);
}

template <class Record>
concept CqgStampedRecord = requires(Record& record) {
    record.latency.sent_to_nats_ms = std::optional<std::uint64_t>{};
};

// Stamps `latency.sent_to_nats_ms` with the clock's Unix milliseconds (the record keeps the stamp,
// sent or not), then publishes it.
template <CqgStampedRecord Record>
CqgEventOutcome publish_cqg_stamped_event(
    const CqgEventRoute& route, Record& record, const ozmira_shared::async::WallClock& clock,
    const CqgEventFailureLines& lines,
    std::span<const ozmira_shared::utils::logging::LogField> fields) {
    record.latency.sent_to_nats_ms = clock.now_unix_ms();
    return publish_cqg_event(route, record, lines, fields);
}

}  // namespace tessaro::adapters::cqg::services::session
