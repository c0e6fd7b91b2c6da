/*
 * Turns a stored failure into one line of text: the kind picks the prefix and also which
 * alternative of the variant is read, and a runner's own text is nested behind that prefix.
 */
#include "main/worker_error.hpp"

#include "ozmira_shared/error/error_handler.hpp"

namespace tessaro {

using ozmira_shared::error::to_display_string;

std::string AdapterRunError::text() const {
    switch (kind) {
        case Kind::Api:
            return error ? to_display_string(*error) : std::string();
        case Kind::SubscriberFailed:
            return "Subscriber task failed";
        case Kind::TaskFailed:
            return cause;
    }
    return {};
}

std::string WorkerError::text() const {
    switch (kind) {
        case Kind::Configuration:
            // std::get throws when the held alternative does not match the kind, so set both
            // together, as the static makers do.
            return "configuration error: " + std::get<ConfigError>(cause).message;
        case Kind::NatsClient:
            return "NATS client error: " + to_display_string(std::get<ApiError>(cause));
        case Kind::VkmAdapter:
            return "VKM adapter error: " + std::get<AdapterRunError>(cause).text();
        case Kind::CqgAdapter:
            return "CQG adapter error: " + std::get<AdapterRunError>(cause).text();
        case Kind::CtpAdapter:
            return "CTP adapter error: " + to_display_string(std::get<ApiError>(cause));
    }
    return {};
}

std::optional<std::string> WorkerError::log_error_key() const {
    // The kind is tested first because a NATS client error holds an ApiError too and must yield no
    // key.
    if (kind != Kind::CtpAdapter) return std::nullopt;
    return std::get<ApiError>(cause).error_key;
}

}  // namespace tessaro
