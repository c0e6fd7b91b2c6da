#include "adapters/ctp/native/native_owner.hpp"

#include <pthread.h>

#include <array>
#include <cstring>
#include <memory>
#include <system_error>
#include <thread>

#include "adapters/ctp/errors.hpp"
#include "ozmira_shared/async/clock.hpp"
#include "ozmira_shared/platform/os_random.hpp"

namespace tessaro::adapters::ctp::native {
namespace asio = boost::asio;
namespace async = ozmira_shared::async;

namespace {

// The thread waits for commands without a limit; the bounded wait only keeps each blocking call
// finite.
constexpr std::chrono::hours kCommandWaitSlice{1};

struct OwnedSession {
    OwnedSession(std::shared_ptr<CtpCallbackState> state, CtpFlowDirs dirs)
        : callback_state(std::move(state)), flow_dirs(std::move(dirs)) {}
    OwnedSession(const OwnedSession&) = delete;
    OwnedSession& operator=(const OwnedSession&) = delete;

    std::shared_ptr<CtpCallbackState> callback_state;
    CtpFlowDirs flow_dirs;
    std::optional<CtpBridgeSession> bridge;

    // Destroys the bridge session and unloads the library, then removes the flow folders; the
    // callback state, whose address the bridge held, goes last.
    ~OwnedSession() {
        callback_state->retire_session_token();
        bridge.reset();
    }
};

// A token drawn afresh for each session (never 0), so that a stale record of an earlier session
// of this process cannot match by accident.
Result<std::uint64_t> initial_session_token() {
    for (;;) {
        std::array<unsigned char, sizeof(std::uint64_t)> bytes{};
        if (!ozmira_shared::platform::os_random::fill(bytes))
            return Err(ctp_error("nativeFailure"));
        std::uint64_t token = 0;
        std::memcpy(&token, bytes.data(), sizeof(token));
        if (token != 0) return token;
    }
}

Result<std::unique_ptr<OwnedSession>> start_session(const std::filesystem::path& native_dir,
                                                    std::uint8_t mode) {
    auto library = load_ctp_bridge(native_dir);
    if (!library) return Err(std::move(library).error());
    auto token = initial_session_token();
    if (!token) return Err(std::move(token).error());
    auto created = new_ctp_callback_state(*token, library->payload_sizes(), kCtpLaneCapacity);
    if (!created) return Err(std::move(created).error());
    std::shared_ptr<CtpCallbackState> callback_state = std::move(*created);
    auto flow_dirs = CtpFlowDirs::create();
    if (!flow_dirs) return Err(std::move(flow_dirs).error());
    auto bridge = CtpBridgeSession::create(std::move(*library), *callback_state, *flow_dirs, mode);
    if (!bridge) return Err(std::move(bridge).error());
    auto owned = std::make_unique<OwnedSession>(std::move(callback_state), std::move(*flow_dirs));
    owned->bridge.emplace(std::move(*bridge));
    return owned;
}

}  // namespace

void run_ctp_native_owner(CtpNativeOwnerStart start) {
    auto session = start_session(start.native_dir, start.mode);
    if (!session) {
        (void)start.startup.send(Err(std::move(session).error()));
        (void)start.exit_notice.send(std::monostate{});
        return;
    }
    OwnedSession& owned = **session;
    const auto& library = owned.bridge->library();
    auto delivered =
        start.startup.send(CtpNativeStartup{library.trader_version(), library.md_version(),
                                            owned.callback_state, library.is_stand_in()});
    if (delivered) {
        for (;;) {
            auto message = start.commands.blocking_recv_for(kCommandWaitSlice);
            if (!message) {
                if (message.error() == async::TryRecvError::Empty) continue;
                break;  // every sender is gone
            }
            if (message->reply.is_closed()) continue;  // nobody waits for this one any more
            Result<void> outcome =
                run_ctp_owner_command(*owned.bridge, *owned.callback_state, message->command);
            (void)message->reply.send(std::move(outcome));
        }
    }
    session->reset();  // destroy, unload, remove the folders
    (void)start.exit_notice.send(std::monostate{});
}

CtpNativeSession& CtpNativeSession::operator=(CtpNativeSession&& other) noexcept {
    // The session it held is dropped (and signals) as any other, whatever members it has.
    if (this != &other) {
        std::destroy_at(this);
        std::construct_at(this, std::move(other));
    }
    return *this;
}

CtpNativeSession::~CtpNativeSession() {
    // A moved-from session holds no callback state: only the last holder signals.
    if (callback_state) callback_state->retire_session_token();
}

asio::awaitable<Result<CtpNativeSession>> start_ctp_native_owner(std::filesystem::path native_dir,
                                                                 std::uint8_t mode,
                                                                 std::optional<CtpLogSpan> span) {
    auto [command_tx, command_rx] = async::bounded<CtpNativeCommandMessage>(kNativeCommandCapacity);
    auto [startup_tx, startup_rx] = async::oneshot<Result<CtpNativeStartup>>();
    auto [exit_tx, exit_rx] = async::oneshot<std::monostate>();

    try {
        std::thread owner(run_ctp_native_owner,
                          CtpNativeOwnerStart{std::move(command_rx), std::move(native_dir), mode,
                                              std::move(startup_tx), std::move(exit_tx)});
        pthread_setname_np(owner.native_handle(), kOwnerThreadName);
        owner.detach();
    } catch (const std::system_error&) {
        co_return Err(ctp_error("nativeFailure"));
    }

    auto answer =
        co_await deadline::run_ctp_stage(deadline::stages::kNativeStartup, startup_rx.recv(), span);
    if (!answer) co_return Err(std::move(answer).error());
    if (!*answer)
        co_return Err(ctp_error("nativeUnavailable"));  // the thread ended without answering
    auto startup = std::move(**answer);
    if (!startup) co_return Err(std::move(startup).error());

    CtpNativeSession session;
    session.command_sender = std::move(command_tx);
    session.trader_version = std::move(startup->trader_version);
    session.md_version = std::move(startup->md_version);
    session.bridge_is_stand_in = startup->bridge_is_stand_in;
    session.callback_state = std::move(startup->callback_state);
    session.released_signal = std::move(exit_rx);
    session.read_queries = state::queries::CtpReadQueryQueue(
        async::clock_of(co_await asio::this_coro::executor).now());
    co_return std::move(session);
}

}  // namespace tessaro::adapters::ctp::native
