// Bringing a CTP native session into being for an accepted login, and ending it.
//
// The start-up checks the configuration and the user's consent once more, so that nothing native
// is touched without it, then finds the bridge beside the running program and starts the session's
// owner thread (native_owner.hpp), waiting at most 5 s for it to report both API objects created.
// The release retires the session token, closes the command channel and waits (5 s) until the
// owner thread has torn everything down.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <filesystem>
#include <optional>

#include "adapters/ctp/deadline.hpp"
#include "adapters/ctp/native/native_owner.hpp"
#include "adapters/ctp/services/login/broker_profiles.hpp"
#include "main/result.hpp"

namespace tessaro::adapters::ctp::services::lifecycle::native_session {

// The create call's mode byte: 1 for production, 0 for evaluation.
std::uint8_t ctp_native_mode(login::CtpApiMode mode);

// Consent, the program's path, the native folder beside it, then the owner thread's start-up.
boost::asio::awaitable<Result<native::CtpNativeSession>> start_ctp_native_session(
    const login::CtpConfiguration& configuration,
    std::optional<deadline::CtpLogSpan> span = std::nullopt);

// The same for the program at `executable`.
boost::asio::awaitable<Result<native::CtpNativeSession>> start_ctp_native_session_for(
    const login::CtpConfiguration& configuration, const std::filesystem::path& executable,
    std::optional<deadline::CtpLogSpan> span = std::nullopt);

// Retires the session token, closes the command channel and waits for the owner thread's exit
// notice under the stage "native_release" (the start-up duration). The handle is gone in every
// case; an owner thread still inside a native call is left to finish on its own.
boost::asio::awaitable<Result<void>> release_ctp_native(
    native::CtpNativeSession session, std::optional<deadline::CtpLogSpan> span = std::nullopt);

}  // namespace tessaro::adapters::ctp::services::lifecycle::native_session
