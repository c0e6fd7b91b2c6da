#include "adapters/ctp/services/authentication/login.hpp"

#include <string>
#include <utility>

#include "adapters/ctp/domain/payloads/payload_records.hpp"
#include "adapters/ctp/errors.hpp"
#include "adapters/ctp/native/native_command.hpp"

namespace tessaro::adapters::ctp::services::authentication {
namespace asio = boost::asio;
namespace logging = ozmira_shared::utils::logging;
namespace payloads = domain::payloads;

namespace {

constexpr std::string_view kLoginTarget = "tessaro::adapters::ctp::services::authentication::login";

constexpr std::uint32_t kFrontDisconnectedKind = 2;
constexpr std::uint32_t kErrorAnswerKind = 4;
constexpr std::uint32_t kAuthenticationAnswerKind = 8;
constexpr std::uint32_t kLoginAnswerKind = 9;
constexpr std::uint32_t kInstrumentStatusKind = 23;
constexpr std::uint32_t kMarketDataApiId = 1;

bool is_login_answer_kind(std::uint32_t kind) {
    return kind == kAuthenticationAnswerKind || kind == kLoginAnswerKind;
}

// The reason a refused stage is reported under, by the code and the stage's expectation.
CtpReason login_failure_reason(std::int32_t code, std::uint32_t expected_kind,
                               std::uint32_t expected_api) {
    if (code >= 6014 && code <= 6021) return "smsUnsupported";
    if (expected_kind == kAuthenticationAnswerKind) return "authenticationFailed";
    if (expected_api == kMarketDataApiId) return "marketDataLoginFailed";
    return "tradingLoginFailed";
}

// The refusal in an authentication or login answer, which carries a code and no text.
ozmira_shared::error::ApiError login_answer_refusal(std::int32_t code, std::uint32_t expected_kind,
                                                    std::uint32_t expected_api) {
    // Two codes of these answers are no broker refusal: the front asks for an SMS step the
    // terminal does not offer, or the native library failed.
    if (code == -6020) return ctp_error("smsUnsupported");
    if (code == -1) return ctp_error("nativeFailure");
    return ctp_error_with_native_code(login_failure_reason(code, expected_kind, expected_api), code,
                                      {});
}

native::CtpNativeCommand login_stage_command(const CtpLoginStage& stage,
                                             const login::CtpValidatedLogin& login) {
    const auto& configuration = login.configuration;
    switch (stage.command) {
        case CtpLoginCommand::TradingInit:
            return native::commands::Init{configuration.trading_front, native::kTraderApi};
        case CtpLoginCommand::Authenticate:
            return native::commands::Authenticate{configuration.broker_id, login.username,
                                                  configuration.app_id, login.auth_code,
                                                  stage.request_id};
        case CtpLoginCommand::TradingLogin:
            return native::commands::Login{configuration.broker_id, login.username, login.password,
                                           native::kTraderApi, stage.request_id};
        case CtpLoginCommand::MdInit:
            return native::commands::Init{configuration.market_data_front, native::kMarketDataApi};
        case CtpLoginCommand::MdLogin:
            return native::commands::Login{configuration.broker_id, login.username, login.password,
                                           native::kMarketDataApi, stage.request_id};
    }
    return native::commands::Init{configuration.trading_front, native::kTraderApi};
}

}  // namespace

asio::awaitable<Result<std::vector<std::uint8_t>>> on_ctp_login_callback(
    native::CtpCallbackState& callbacks, std::uint32_t kind, std::uint32_t api,
    std::int32_t request_id, std::optional<deadline::CtpLogSpan> span,
    domain::orders::CtpInstrumentStatuses* statuses) {
    for (;;) {
        auto polled = native::poll_ctp_native_event(callbacks);
        if (!polled) co_return Err(std::move(polled).error());
        if (!*polled) {
            // The notifier keeps a wake-up that came before this wait began.
            co_await callbacks.notify().notified();
            continue;
        }
        native::CtpNativeEvent event = std::move(**polled);
        deadline::log_ctp_event(span, logging::Level::Info, kLoginTarget,
                                "CTP login callback received",
                                {{"kind", std::to_string(event.kind)},
                                 {"api", std::to_string(event.api)},
                                 {"request_id", std::to_string(event.request_id)},
                                 {"is_last", event.is_last ? "true" : "false"}});
        if (event.kind == kFrontDisconnectedKind)
            co_return Err(ctp_connection_lost_error(payloads::read_ctp_i32(event.payload, 0)));
        if (event.kind == kInstrumentStatusKind && statuses != nullptr) {
            if (auto kept = domain::orders::fold_ctp_instrument_status(*statuses, event.payload);
                !kept)
                co_return Err(std::move(kept).error());
            continue;
        }
        if (event.api != api) continue;
        if (event.kind == kErrorAnswerKind &&
            (event.request_id == 0 || event.request_id == request_id)) {
            const std::int32_t code = payloads::read_ctp_i32(event.payload, 0);
            if (code == 0) continue;
            co_return Err(payloads::ctp_native_error_response(login_failure_reason(code, kind, api),
                                                              event.payload));
        }
        if (event.kind != kind || event.request_id != request_id) continue;
        if (is_login_answer_kind(event.kind)) {
            const std::int32_t code = payloads::read_ctp_i32(event.payload, 0);
            if (code != 0) co_return Err(login_answer_refusal(code, kind, api));
        }
        if (event.is_last) co_return std::move(event.payload);
    }
}

asio::awaitable<Result<std::vector<std::uint8_t>>> await_ctp_login_stage(
    native::CtpCallbackState& callbacks, const CtpLoginStage& stage,
    std::optional<deadline::CtpLogSpan> span, domain::orders::CtpInstrumentStatuses* statuses) {
    deadline::log_ctp_event(span, logging::Level::Info, kLoginTarget, "CTP login stage pending",
                            {{"stage", std::string(stage.stage->name)},
                             {"request_id", std::to_string(stage.request_id)}});
    auto waited = co_await deadline::run_ctp_stage(
        *stage.stage,
        on_ctp_login_callback(callbacks, stage.kind, stage.api, stage.request_id, span, statuses),
        span);
    if (!waited) co_return Err(std::move(waited).error());
    co_return std::move(*waited);
}

Result<native::CtpLoginResult> decode_ctp_login_response(std::span<const std::uint8_t> payload) {
    auto answer = payloads::decode_ctp_fixed_record<payloads::CtpLoginPayload>(payload);
    if (!answer) return Err(std::move(answer).error());
    auto day = answer->trading_day();
    if (!day) return Err(std::move(day).error());
    auto reference = answer->max_order_ref();
    if (!reference) return Err(std::move(reference).error());
    native::CtpLoginResult result;
    result.trading_day = std::string(*day);
    result.max_order_ref = std::string(*reference);
    result.front_id = answer->front_id();
    result.session_id = answer->session_id();
    return result;
}

asio::awaitable<Result<native::CtpLoginResult>> run_ctp_login_stages(
    native::CtpNativeSession& session, const login::CtpValidatedLogin& login,
    std::optional<deadline::CtpLogSpan> span) {
    if (auto consent = login::check_ctp_consent(login.configuration); !consent)
        co_return Err(std::move(consent).error());
    if (auto credentials = login::check_ctp_credentials(login.username, login.password.view(),
                                                        login.auth_code.view());
        !credentials)
        co_return Err(std::move(credentials).error());
    if (!session.callback_state) co_return Err(ctp_error("nativeFailure"));

    std::optional<native::CtpLoginResult> result;
    session.instrument_statuses.clear();
    for (const CtpLoginStage& stage : kCtpLoginStages) {
        // Named before the co_await: g++ 12 can destroy a temporary of a co_await operand twice.
        native::CtpNativeCommand command = login_stage_command(stage, login);
        auto sent = co_await native::run_ctp_native_command(session, std::move(command), span);
        if (!sent) co_return Err(std::move(sent).error());
        auto payload = co_await await_ctp_login_stage(*session.callback_state, stage, span,
                                                      &session.instrument_statuses);
        if (!payload) co_return Err(std::move(payload).error());
        if (stage.command != CtpLoginCommand::TradingLogin) continue;
        auto decoded = decode_ctp_login_response(*payload);
        if (!decoded) co_return Err(std::move(decoded).error());
        result = std::move(*decoded);
    }
    co_return std::move(*result);
}

}  // namespace tessaro::adapters::ctp::services::authentication
