/*
 * Writes orders and fills as event envelopes and holds the part of the publish path that needs no
 * template. The header's publish template calls a write overload to fill the text, then hands that
 * text to the send function here, which turns a refusal by the client into a WARN line and an
 * outcome.
 */
#include "adapters/cqg/services/session/event_publication.hpp"

#include <utility>
#include <vector>

#include "api/events/event_writers.hpp"
#include "ozmira_shared/nats/nats_payload/worker_event.hpp"

namespace tessaro::adapters::cqg::services::session {

namespace payload = ozmira_shared::nats::nats_payload;

// Being no template, this overload is preferred to the header's catch-all for an Order, and that
// is what gives the order its envelope. The target is asked for anew at each write.
ozmira_shared::Result<void, ozmira_shared::codec::Error> write_cqg_event(
    std::string& out, const payload::Order& order) {
    const payload::OrderEvent event{::tessaro::api::events::event_writers::event_target(), order};
    return ozmira_shared::codec::write_text(out, event);
}

ozmira_shared::Result<void, ozmira_shared::codec::Error> write_cqg_event(
    std::string& out, const payload::TradeFill& fill) {
    const payload::TradeFillEvent event{::tessaro::api::events::event_writers::event_target(),
                                        fill};
    return ozmira_shared::codec::write_text(out, event);
}

}  // namespace tessaro::adapters::cqg::services::session

namespace tessaro::adapters::cqg::services::session::detail {

namespace logging = ozmira_shared::utils::logging;

void log_cqg_event_failure(const CqgEventFailureLines& lines, std::string_view message,
                           std::span<const logging::LogField> fields, std::string error) {
    // Checked first, so the fields are not copied for a line that would not be logged.
    if (!logging::log_enabled(logging::Level::Warn, lines.target)) return;
    std::vector<logging::LogField> all(fields.begin(), fields.end());
    all.push_back({"error", std::move(error)});
    logging::log_event(logging::Level::Warn, lines.target, message, all);
}

// Needs a route with both client and subject: they are dereferenced unchecked, since
// publish_cqg_event has already returned `skipped` when either is absent.
CqgEventOutcome send_cqg_event_text(const CqgEventRoute& route, const std::string& text,
                                    const CqgEventFailureLines& lines,
                                    std::span<const logging::LogField> fields) {
    if (auto published = route.nats->publish(*route.subject, text); !published) {
        log_cqg_event_failure(lines, lines.publish_failed, fields, published.error().text);
        return CqgEventOutcome::failed;
    }
    return CqgEventOutcome::published;
}

}  // namespace tessaro::adapters::cqg::services::session::detail
