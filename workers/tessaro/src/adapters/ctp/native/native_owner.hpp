// The native owner thread and the native session handle.
//
// Every call into the CTP bridge of one session runs on one dedicated system thread, the owner
// thread: it loads and checks the bridge, creates the flow folders and both API objects (without
// Init or login), answers the starter once, then executes native commands from a bounded channel
// one at a time until every sender is gone, and finally tears everything down and fires its exit
// notice. The asynchronous side talks to it only through the channels; it never blocks a runtime
// thread on the bridge.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "adapters/ctp/deadline.hpp"
#include "adapters/ctp/domain/orders/registry.hpp"
#include "adapters/ctp/native/bridge_library.hpp"
#include "adapters/ctp/native/callback_state.hpp"
#include "adapters/ctp/native/native_command.hpp"
#include "adapters/ctp/state/queries/query_queue.hpp"
#include "main/result.hpp"
#include "ozmira_shared/async/oneshot.hpp"
#include "ozmira_shared/async/queue.hpp"

namespace tessaro::adapters::ctp::native {

// The owner thread's answer to a successful start-up.
struct CtpNativeStartup {
    std::string trader_version;
    std::string md_version;
    std::shared_ptr<CtpCallbackState> callback_state;
    bool bridge_is_stand_in = false;
};

inline constexpr std::size_t kNativeCommandCapacity = 8;
// Linux allows thread names of 15 characters.
inline constexpr const char* kOwnerThreadName = "ctp-native-own";

struct CtpNativeOwnerStart {
    ozmira_shared::async::Receiver<CtpNativeCommandMessage> commands;
    std::filesystem::path native_dir;
    std::uint8_t mode = 1;  // handed unchanged to the bridge's create call
    ozmira_shared::async::OneshotSender<Result<CtpNativeStartup>> startup;
    ozmira_shared::async::OneshotSender<std::monostate> exit_notice;
};

// The owner thread's body.
void run_ctp_native_owner(CtpNativeOwnerStart start);

// What the trading login answered, kept for the session's later requests.
struct CtpLoginResult {
    std::string trading_day;
    std::string max_order_ref;  // the highest order reference the front knows
    std::string further;
    // The session's native ids, which name its orders at the front.
    std::int32_t front_id = 0;
    std::int32_t session_id = 0;
};

// A started native session, as the asynchronous side holds it. Moved, never copied; releasing it
// consumes it. Dropping one, released or not, moves the session token on and wakes the reader of
// native events, so that no callback of it is taken any more and no order goes out on it; the
// owner thread winds down once the command sender is gone, and nothing waits for it.
struct CtpNativeSession {
    CtpNativeSession() = default;
    CtpNativeSession(CtpNativeSession&&) noexcept = default;
    CtpNativeSession& operator=(CtpNativeSession&& other) noexcept;
    CtpNativeSession(const CtpNativeSession&) = delete;
    CtpNativeSession& operator=(const CtpNativeSession&) = delete;
    ~CtpNativeSession();

    std::optional<ozmira_shared::async::Sender<CtpNativeCommandMessage>> command_sender;
    std::string trader_version;
    std::string md_version;
    // The bridge is the stand-in of a build tree, which plays a scenario's broker.
    bool bridge_is_stand_in = false;
    std::chrono::milliseconds startup_timeout{deadline::stages::kNativeStartup.deadline};
    std::shared_ptr<CtpCallbackState> callback_state;
    ozmira_shared::async::OneshotReceiver<std::monostate> released_signal;
    // Created empty when the start-up succeeded: first dispatch allowed from that instant.
    state::queries::CtpReadQueryQueue read_queries{state::queries::CtpQueryInstant{}};
    // Empty until the trading login succeeded.
    std::optional<CtpLoginResult> login_result;
    // The latest status of each instrument the trading front reported that no order session has
    // taken over yet: those the login's waits and the read queries met, kept as they were read
    // (a front tells a new session where each market stands once, a status for each of its tens
    // of thousands of instruments, and again only when one changes). The order session takes
    // them over before it routes anything.
    domain::orders::CtpInstrumentStatuses instrument_statuses;
};

using deadline::CtpLogSpan;

// Starts the owner thread for the bridge in `native_dir` and waits for its start-up answer under
// the stage "native_startup" (5 s). Abandoning the wait leaves only an owner thread that winds
// itself down.
boost::asio::awaitable<Result<CtpNativeSession>> start_ctp_native_owner(
    std::filesystem::path native_dir, std::uint8_t mode, std::optional<CtpLogSpan> span);

}  // namespace tessaro::adapters::ctp::native
