/*
 * Starts the native side of a CTP login and shuts it down again. The start checks consent, finds
 * the bridge's directory from the executable's path and hands it to the native owner, which yields
 * the session. The release takes that session by value, closes its command channel and waits a
 * limited time for the owner's signal that it has ended.
 */
#include "adapters/ctp/services/lifecycle/native_session.hpp"

#include <cstdlib>

#include "adapters/ctp/errors.hpp"
#include "adapters/ctp/native/bridge_library.hpp"
#include "adapters/ctp/services/login/login_validation.hpp"

namespace tessaro::adapters::ctp::services::lifecycle::native_session {
namespace asio = boost::asio;

// Only evaluation maps to 0; every other mode, including one added later, becomes 1.
std::uint8_t ctp_native_mode(login::CtpApiMode mode) {
    return mode == login::CtpApiMode::evaluation ? 0 : 1;
}

asio::awaitable<Result<native::CtpNativeSession>> start_ctp_native_session(
    const login::CtpConfiguration& configuration, std::optional<deadline::CtpLogSpan> span) {
    // Consent comes before anything else, the program's path included.
    if (auto consent = login::check_ctp_consent(configuration); !consent)
        co_return Err(std::move(consent).error());
    auto executable = native::current_executable_path();
    if (!executable) co_return Err(std::move(executable).error());
    co_return co_await start_ctp_native_session_for(configuration, *executable, std::move(span));
}

asio::awaitable<Result<native::CtpNativeSession>> start_ctp_native_session_for(
    const login::CtpConfiguration& configuration, const std::filesystem::path& executable,
    std::optional<deadline::CtpLogSpan> span) {
    // Checked again because callers can enter here directly with their own path; nothing is
    // resolved or loaded before it passes.
    if (auto consent = login::check_ctp_consent(configuration); !consent)
        co_return Err(std::move(consent).error());
    auto native_dir = native::resolve_ctp_native_dir(executable);
    if (!native_dir) co_return Err(std::move(native_dir).error());
    // Built before the directory is moved into the owner below; afterwards `native_dir` no longer
    // holds a usable path for the log entry.
    const std::filesystem::path bridge = *native_dir / native::kBridgeFileName;
    auto session = co_await native::start_ctp_native_owner(
        std::move(*native_dir), ctp_native_mode(configuration.api_mode), span);
    // Tests the result first, since a failed start has no session to read; the failure itself is
    // returned unchanged at the end.
    if (session && session->bridge_is_stand_in && span) {
        // Whoever reads the log must know that no broker is on the other side.
        const char* scenario = std::getenv(native::kCtpStandInScenarioVariable);
        deadline::log_ctp_event(
            span, ozmira_shared::utils::logging::Level::Info, deadline::kTarget,
            "CTP bridge is the bundled stand-in, not a broker's; it plays the scenario's broker",
            {{"bridge", bridge.string()},
             {"scenario",
              std::string(scenario != nullptr ? scenario : "(none: every request refused)")}});
    }
    co_return session;
}

asio::awaitable<Result<void>> release_ctp_native(native::CtpNativeSession session,
                                                 std::optional<deadline::CtpLogSpan> span) {
    // The token is retired before the channel closes, while the owner may still be working through
    // queued commands. A session without callback state skips this step and is still released.
    if (session.callback_state) session.callback_state->retire_session_token();
    session.command_sender.reset();  // the owner ends once it has dealt with what is queued
    // The wait is bounded by the session's own startup timeout, with fractions of a millisecond
    // cut off. The session is held by value, so its signal lives until the wait is over.
    auto released = co_await deadline::run_ctp_stage_with_deadline(
        deadline::stages::kNativeRelease.name,
        std::chrono::duration_cast<std::chrono::milliseconds>(session.startup_timeout),
        session.released_signal.recv(), std::move(span));
    // Two layers: the outer error comes from the stage, such as a passed deadline, while the inner
    // value tells whether the signal really fired.
    if (!released) co_return Err(std::move(released).error());
    if (!*released) co_return Err(ctp_error("nativeFailure"));  // dropped without firing
    co_return Ok;
}

}  // namespace tessaro::adapters::ctp::services::lifecycle::native_session
