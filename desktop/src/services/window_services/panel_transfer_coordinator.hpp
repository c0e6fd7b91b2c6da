// The back end's side of moving a panel from one window's dock to another's. The receiving window
// (the target) asks to prepare the move with the ticket the giving window (the source) put into
// the drag data; the back end asks the source to export the panel, hands the export to the
// target, which imports it and commits; then the back end asks the source to remove its copy.
// Every step is bound to the registration token of the dock view taking part (a window holds one
// per dock view: Main one for each page it keeps), a one-time transfer id and request id,
// and a 15-second deadline, so a late, repeated or foreign step is refused, and a move whose end
// cannot be told is answered as uncertain rather than guessed.
//
// Every operation runs on the tables of `PanelTransferState` while its caller holds the state's
// lock, and decides outcomes there; the command `dockview_transfer` (panel_transfer_service) sends
// the source its request and waits for the outcome with the lock released. Nothing here does
// input or output.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "dtos/window_dtos/panel_transfer_dto.hpp"
#include "ozmira_shared/async/oneshot.hpp"
#include "state/window_state/panel_transfer_state.hpp"

namespace ozmira_halvo::services::window_services {

// The moment one command runs at: the monotonic clock, and the wall clock in milliseconds since
// 1970 (0 before it), both read once.
struct PanelTransferNow {
    state::window_state::TransferClock::time_point now{};
    std::uint64_t wall_unix_ms = 0;
};

// A command that waits for an outcome of its transfer: the request to send the source window
// (none for a commit that only joins the one already sent), and where the outcome arrives.
struct PanelTransferWait {
    std::string transfer_id;
    std::string source_window;
    std::optional<dtos::window_dtos::PanelTransferRequest> request;
    ozmira_shared::async::OneshotReceiver<dtos::window_dtos::PanelTransferResult> outcome;
};

using PanelTransferDispatch =
    std::variant<dtos::window_dtos::PanelTransferResult, PanelTransferWait>;

class PanelTransferCoordinator {
public:
    using Tables = state::window_state::PanelTransferTables;
    using TimePoint = state::window_state::TransferClock::time_point;

    // One command of the window labelled `caller`, with the session's active workspace. Ends with
    // `finish_dispatch`, so every outcome it decided has been handed to its waiters. A refusal (a
    // failed result decided here) says why in `refusal`, when given.
    static PanelTransferDispatch handle(Tables& tables, const std::string& caller,
                                        const std::string& active_workspace_id,
                                        dtos::window_dtos::PanelTransferCommand command,
                                        const PanelTransferNow& at,
                                        std::string_view* refusal = nullptr);

    // Hands the pending outcomes to their waiters; a wait gets its channel, registered under its
    // transfer before the lock is released, so an outcome decided at once is not lost.
    static PanelTransferDispatch finish_dispatch(Tables& tables, PanelTransferDispatch dispatch);

    // Ends a transfer as failed (a committed one stays committed). A certain failure retires the
    // target's copy, so that its late state writes are refused.
    static void fail_transfer(Tables& tables, const std::string& transfer_id, bool uncertain,
                              TimePoint now);

    // Drops every registration of the window and fails every transfer it takes part in.
    static void unregister_window(Tables& tables, const std::string& label, TimePoint now);
    // Drops the registration of the window's dock view `layout_key`, if it has one, and fails
    // every transfer that registration takes part in; the window's other docks keep theirs.
    static void unregister_view(Tables& tables, const std::string& label,
                                std::string_view layout_key, TimePoint now);

    // Hands each pending outcome, in order, to every waiter of its transfer.
    static void deliver_outcomes(Tables& tables);

    // A web-view window was destroyed: its moves end and every identity of it is retired.
    static void window_destroyed(Tables& tables, const std::string& label, TimePoint now);

    // At sign-in: the epoch moves on, every transfer fails (its waiters are answered), and the
    // registrations, transfers and identities are emptied. The revision counter stays.
    static void reset(Tables& tables, TimePoint now);
};

}  // namespace ozmira_halvo::services::window_services
