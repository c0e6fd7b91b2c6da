// The error values of the run sequence and of the VKM and CQG runners, with their text forms.
#pragma once

#include <optional>
#include <string>
#include <variant>

#include "main/app_config.hpp"
#include "ozmira_shared/error/api_error.hpp"

namespace tessaro {

using ozmira_shared::error::ApiError;

// How a VKM or CQG runner failed.
struct AdapterRunError {
    enum class Kind : std::uint8_t {
        Api,               // an ApiError: its text form
        SubscriberFailed,  // "Subscriber task failed"; the cause is kept but not part of the text
        TaskFailed,        // a handler task that was cancelled or failed, in the runtime's words
    };
    Kind kind = Kind::Api;
    std::optional<ApiError> error;  // Api
    std::string cause;              // SubscriberFailed: the source; TaskFailed: the runtime's text

    static AdapterRunError api(ApiError error) { return {Kind::Api, std::move(error), {}}; }
    static AdapterRunError subscriber_failed(std::string source) {
        return {Kind::SubscriberFailed, std::nullopt, std::move(source)};
    }
    static AdapterRunError task_failed(std::string text) {
        return {Kind::TaskFailed, std::nullopt, std::move(text)};
    }

    std::string text() const;
};

// How the run sequence failed.
struct WorkerError {
    enum class Kind : std::uint8_t {
        Configuration,
        NatsClient,
        VkmAdapter,
        CqgAdapter,
        CtpAdapter
    };
    Kind kind = Kind::NatsClient;
    std::variant<ConfigError, ApiError, AdapterRunError> cause;

    static WorkerError configuration(ConfigError e) { return {Kind::Configuration, std::move(e)}; }
    static WorkerError nats_client(ApiError e) { return {Kind::NatsClient, std::move(e)}; }
    static WorkerError vkm_adapter(AdapterRunError e) { return {Kind::VkmAdapter, std::move(e)}; }
    static WorkerError cqg_adapter(AdapterRunError e) { return {Kind::CqgAdapter, std::move(e)}; }
    static WorkerError ctp_adapter(ApiError e) { return {Kind::CtpAdapter, std::move(e)}; }

    // "configuration error: ...", "NATS client error: [NT0003] ...", "VKM adapter error: ...".
    std::string text() const;
    // The key the final error log carries: only a CTP adapter error's `errorKey`.
    std::optional<std::string> log_error_key() const;
};

}  // namespace tessaro
