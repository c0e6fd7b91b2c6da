// What the REST-backed request branches of a VKM worker share: the context they run with (the
// client their answers go out on, where the trade endpoint is read, the deadline of a strategy
// contract change), dropping a request nobody can be answered for, and answering once.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "main/result.hpp"
#include "ozmira_shared/error/error_handler.hpp"
#include "ozmira_shared/nats/nats_client.hpp"
#include "ozmira_shared/nats/nats_payload/network_endpoint.hpp"
#include "ozmira_shared/nats/reply.hpp"
#include "ozmira_shared/utils/logging.hpp"
#include "state/configuration/endpoints_state.hpp"

namespace tessaro::adapters::vkm::api::request_support {

using ozmira_shared::nats::nats_client::NatsClient;
using ozmira_shared::nats::nats_client::NatsMessage;
using ozmira_shared::nats::nats_payload::NetworkEndpoint;

// The trade endpoint as it stands now, read anew for every request.
using TradeEndpointSource = std::function<std::optional<NetworkEndpoint>()>;

struct VkmRestRequestContext {
    NatsClient client;  // the answers are published on it
    TradeEndpointSource trade_endpoint =
        ::tessaro::state::configuration::endpoints_state::read_broker_endpoints;
    // How long a strategy contract create, update or delete may take before its outcome is unknown.
    std::chrono::milliseconds mutation_deadline{5000};
};

// A branch ends with success, or with the text of an answer it could not send (the messaging
// layer logs it).
using BranchResult = Result<void, std::string>;

inline void log_vkm_request(ozmira_shared::utils::logging::Level level, std::string_view target,
                            std::string_view message,
                            std::vector<ozmira_shared::utils::logging::LogField> fields = {}) {
    namespace logging = ozmira_shared::utils::logging;
    if (!logging::log_enabled(level, target)) return;
    logging::log_event(level, target, message, fields);
}

// A request without a reply subject cannot be answered: one warning, and nothing else is done
// with it (in particular no change is sent to the back end that nobody would hear about).
inline bool drop_unanswerable_vkm_request(const NatsMessage& message, std::string_view target,
                                          std::string_view request_kind) {
    if (!message.reply.empty()) return false;
    log_vkm_request(ozmira_shared::utils::logging::Level::Warn, target,
                    "vkm request without a reply subject dropped",
                    {{"request", std::string(request_kind)}, {"subject", message.subject}});
    return true;
}

// The warning of a failed service step: `code` and `message` of the error.
inline void log_vkm_request_failure(std::string_view target, std::string_view message,
                                    const ozmira_shared::error::ApiError& error) {
    log_vkm_request(ozmira_shared::utils::logging::Level::Warn, target, message,
                    {{"code", error.error_code}, {"message", error.error_msg}});
}

// Answers once on the request's reply subject, inside a new envelope. When the answer cannot go
// out, the branch ends with `failure_text` and the reply step's error as its cause.
template <class T>
BranchResult answer_vkm_request(const VkmRestRequestContext& context, const std::string& reply,
                                ozmira_shared::nats::NatsAck<T> ack, std::string_view reply_code,
                                std::string_view failure_text) {
    auto sent = ozmira_shared::nats::reply::reply_with_payload(context.client, reply,
                                                               std::move(ack), reply_code);
    if (sent) return Ok;
    return Err(std::string(failure_text) + ": " +
               ozmira_shared::error::to_display_string(sent.error()));
}

}  // namespace tessaro::adapters::vkm::api::request_support
