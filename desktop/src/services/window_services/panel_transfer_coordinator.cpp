/*
 * Moves a panel between the docks of two windows in two rounds, so that the giving window removes
 * its copy after the receiving one has asked for the commit. A prepare opens a transfer and asks
 * the source for the panel; the source claims that request and replies, which answers the prepare.
 * The target's commit asks for the removal, which the source claims and answers in the same way.
 * The code changes just the tables it is given: requests to a window go back in the returned
 * dispatch, and results for waiting commands are queued, then sent by deliver_outcomes. Ended
 * transfers stay as tombstones for a while, to answer repeated commands.
 */
#include "services/window_services/panel_transfer_coordinator.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string_view>
#include <utility>
#include <vector>

#include "ozmira_shared/platform/os_random.hpp"

namespace ozmira_halvo::services::window_services {
namespace dto = dtos::window_dtos;
using dto::PanelTransferResult;
using state::window_state::kMaxPanelIdentities;
using state::window_state::kMaxPanelTransfers;
using state::window_state::kMaxTicketPanelIdBytes;
using state::window_state::kMaxWaitingCommits;
using state::window_state::kPanelTransferStageLimit;
using state::window_state::PanelKey;
using state::window_state::PanelTransfer;
using state::window_state::TransferStage;
using state::window_state::WindowRegistration;
using Tables = PanelTransferCoordinator::Tables;
using TimePoint = PanelTransferCoordinator::TimePoint;

namespace {

// A ticket may be dated this far ahead of the back end's wall clock, or this far behind it.
constexpr double kTicketAheadLimitMs = 1000;
constexpr double kTicketAgeLimitMs = 15000;

// The flag tells the receiver of the result whether the giving window may already have removed its
// panel; false means that the source's copy still counts.
PanelTransferResult failed(bool uncertain) {
    return dto::PanelTransferFailed{uncertain};
}

// A live transfer keeps its windows busy in ticket_refusal. A tombstone does not, but it still
// marks its ticket as used and takes a place in the table until sweep_expired erases it.
bool is_live(TransferStage stage) {
    return !state::window_state::is_tombstone(stage);
}

// Whether the source may already have removed its copy, for a transfer ended by its window's
// departure or a reset; a tombstone keeps its own flag.
bool departure_is_uncertain(TransferStage stage) {
    // Before AwaitingRemoval the source has been asked for an export at most, so its copy is still
    // there. From AwaitingRemoval on, the removal may have happened without its reply having
    // arrived.
    return stage == TransferStage::AwaitingRemoval || stage == TransferStage::Committed ||
           stage == TransferStage::FailedUncertain;
}

// Queues the result for the commands that wait on the transfer. Setting the count to zero means
// that a second outcome, such as a failure of a transfer that has already failed, queues nothing,
// and that the first commit after a prepare sees no waiter and sends its request.
void queue_outcome(Tables& tables, const std::string& transfer_id, PanelTransfer& transfer,
                   PanelTransferResult result) {
    if (transfer.waiters > 0) tables.pending_outcomes.emplace_back(transfer_id, std::move(result));
    transfer.waiters = 0;
}

// A registration of the window `label`: the one for the dock view `layout_key`, or the one holding
// `token`; none when there is no such one.
const WindowRegistration* registration_for(const Tables& tables, const std::string& label,
                                           std::string_view layout_key) {
    auto window = tables.registrations.find(label);
    if (window == tables.registrations.end()) return nullptr;
    auto found = window->second.find(layout_key);
    return found == window->second.end() ? nullptr : &found->second;
}

// Scans the window's docks for the token. The pointer leads into the registrations table, so it
// holds until that registration is replaced or erased.
const WindowRegistration* registration_with_token(const Tables& tables, const std::string& label,
                                                  std::string_view token) {
    auto window = tables.registrations.find(label);
    if (window == tables.registrations.end()) return nullptr;
    for (const auto& [key, registration] : window->second)
        if (registration.token == token) return &registration;
    return nullptr;
}

// Everything one command works with: its tables, the calling window and the moment, and where
// the reason of a refusal goes.
struct CommandRun {
    // The references borrow the arguments of one handle call, so a run must not outlive it.
    Tables& tables;
    const std::string& caller;
    const std::string& active_workspace_id;
    const PanelTransferNow& at;
    std::string_view* refusal;

    // The failed result of a refusal, its reason noted.
    PanelTransferResult refuse(bool uncertain, std::string_view reason) const {
        // The reason is stored as a view, so it has to outlive the call; the reasons passed in
        // this code are string literals. The caller may pass no place for it.
        if (refusal != nullptr) *refusal = reason;
        return failed(uncertain);
    }

    // Whether the caller holds a registration of the active workspace. Otherwise every
    // registration of the window is dropped (its transfers fail and their waiters are answered).
    bool registered_in_active_workspace() const {
        // One dock in the active workspace is enough, even if others of the window name another
        // workspace; the command's own checks then look at the dock it concerns.
        if (auto window = tables.registrations.find(caller); window != tables.registrations.end())
            for (const auto& [key, registration] : window->second)
                if (registration.workspace_id == active_workspace_id) return true;
        // The failures queued here are answered at once, before the command itself is refused.
        // Transfers that name the window are failed even when it had no registration left.
        PanelTransferCoordinator::unregister_window(tables, caller, at.now);
        PanelTransferCoordinator::deliver_outcomes(tables);
        return false;
    }

    // The transfer whose source is the caller and whose current request is `request_id`.
    std::pair<const std::string*, PanelTransfer*> find_request(const std::string& request_id) {
        // A commit gives the transfer a new request id, so a late claim or reply for the export
        // request finds nothing once the removal has been asked for.
        for (auto& [id, transfer] : tables.transfers)
            if (transfer.source_window == caller && transfer.request_id == request_id)
                return {&id, &transfer};
        return {nullptr, nullptr};
    }

    // Whether the caller's dock view `layout_key` holds the registration `token` still.
    bool holds(std::string_view layout_key, std::string_view token) const {
        // Registering a dock again gives it a new token, so a transfer started under the earlier
        // registration does not match, although window and layout key are the same.
        const auto* registration = registration_for(tables, caller, layout_key);
        return registration != nullptr && registration->token == token;
    }

    void fail(const std::string& transfer_id, bool uncertain) const {
        PanelTransferCoordinator::fail_transfer(tables, transfer_id, uncertain, at.now);
    }

    // Registers a dock of the caller and returns its new token. An earlier registration of the
    // same dock is replaced, and the transfers that hold its token fail.
    PanelTransferDispatch run(dto::PanelTransferRegister& command) const {
        if (command.workspace_id != active_workspace_id)
            return refuse(false, "the registration names another workspace");
        if (command.layout_key.empty()) return refuse(false, "the registration names no dock");
        // Made first: a token that cannot be made leaves the earlier registration in place.
        auto token = ozmira_shared::platform::os_random::uuid_v4();
        if (!token) return refuse(false, "no registration token could be made");
        PanelTransferCoordinator::unregister_view(tables, caller, command.layout_key, at.now);
        // Looked up after unregister_view, which erases the window's whole entry when this was its
        // last dock; a reference taken earlier would dangle.
        auto& window = tables.registrations[caller];
        // The key needs its own copy, because the command's string is moved into the registration.
        // The token is likewise copied there first and moved into the result afterwards.
        std::string layout_key = command.layout_key;
        window.insert_or_assign(std::move(layout_key),
                                WindowRegistration{*token, std::move(command.workspace_id),
                                                   std::move(command.layout_key)});
        return PanelTransferResult(dto::PanelTransferRegistered{std::move(*token)});
    }

    // An unknown token also completes, so disposing twice does no harm. The layout key passed on
    // lives in the registration being erased; that works because unregister_view uses it for the
    // lookup and not after the erase.
    PanelTransferDispatch run(const dto::PanelTransferDispose& command) const {
        if (const auto* registration = registration_with_token(tables, caller, command.token))
            PanelTransferCoordinator::unregister_view(tables, caller, registration->layout_key,
                                                      at.now);
        return PanelTransferResult(dto::PanelTransferCompleted{});
    }

    // Tombstones are erased first, so a transfer that fails in the second step gets a full stage
    // limit as a tombstone instead of vanishing at once. AwaitingRemoval has no timeout here,
    // because the source may already have removed its copy. Failing changes entries in place and
    // erases none, which keeps the loop valid.
    void sweep_expired() const {
        std::erase_if(tables.transfers, [&](const auto& entry) {
            return state::window_state::is_tombstone(entry.second.stage) &&
                   at.now >= entry.second.deadline;
        });
        for (auto& [id, transfer] : tables.transfers)
            if ((transfer.stage == TransferStage::AwaitingExport ||
                 transfer.stage == TransferStage::Prepared) &&
                at.now >= transfer.deadline)
                fail(id, false);
    }

    // The ticket's own checks and the bounds of the tables: why the ticket does not serve, or
    // nothing.
    std::string_view ticket_refusal(const dto::PanelTransferTicket& ticket,
                                    const WindowRegistration& source,
                                    const WindowRegistration& target) const {
        const auto wall = static_cast<double>(at.wall_unix_ms);
        if (ticket.ui_generation == 0) return "the ticket has no generation";
        // With the wall clock at 100000, dates from 85000 to 101000 pass, both ends included. A
        // NaN compares false with both limits and would get through without the finiteness test.
        if (!std::isfinite(ticket.issued_at) || ticket.issued_at > wall + kTicketAheadLimitMs ||
            ticket.issued_at < wall - kTicketAgeLimitMs)
            return "the ticket is out of date";
        if (ticket.window_label == caller) return "the ticket is of the receiving window";
        // Together with the check in the prepare that the receiving dock is in the active
        // workspace, this puts the source dock and the ticket there too.
        if (ticket.workspace_id != source.workspace_id ||
            source.workspace_id != target.workspace_id)
            return "the ticket and the docks are of different workspaces";
        if (ticket.panel_id.empty() || ticket.panel_id.size() > kMaxTicketPanelIdBytes)
            return "the ticket's panel id is empty or too long";
        // Tombstones count towards the first limit as well, so failed and committed transfers take
        // up room until a sweep finds them past their deadline.
        if (tables.transfers.size() >= kMaxPanelTransfers ||
            tables.identities.size() >= kMaxPanelIdentities)
            return "too many transfers or moved panels are held";
        // Giving and receiving are counted apart. While a move from A to B is live, A to C and C
        // to B are refused, but B to C and C to A are allowed. Tombstones are passed over for this
        // test, though not for the test of a used ticket.
        for (const auto& [id, transfer] : tables.transfers) {
            // A ticket is good for one transfer, whatever became of it.
            if (transfer.source_window == ticket.window_label &&
                transfer.source_token == ticket.token &&
                transfer.source_panel_id == ticket.panel_id &&
                transfer.issued_at == ticket.issued_at &&
                transfer.ui_generation == ticket.ui_generation)
                return "the ticket has served already";
            // A window gives one panel and receives one at a time.
            if (is_live(transfer.stage) &&
                (transfer.source_window == ticket.window_label || transfer.target_window == caller))
                return "a window of the move is in another move";
        }
        return {};
    }

    // The caller's dock view that receives: the one the prepare names, else the window's only
    // one.
    const WindowRegistration* receiving_view(const dto::PanelTransferPrepare& command) const {
        // A prepare without a layout key is refused when the window has several docks, since
        // choosing one would be a guess.
        if (command.layout_key) return registration_for(tables, caller, *command.layout_key);
        auto window = tables.registrations.find(caller);
        if (window == tables.registrations.end() || window->second.size() != 1) return nullptr;
        return &window->second.begin()->second;
    }

    // Opens a transfer from a ticket that the source window issued, and waits for the export. The
    // tables get their new entry after the last check, so a refused prepare leaves no transfer
    // behind.
    PanelTransferDispatch run(dto::PanelTransferPrepare& command) const {
        // Runs before the checks, so that transfers past their deadline neither fill the table nor
        // keep their windows busy.
        sweep_expired();
        auto& ticket = command.ticket;
        const WindowRegistration* source =
            registration_with_token(tables, ticket.window_label, ticket.token);
        if (source == nullptr) return refuse(false, "the ticket's dock is not registered");
        const WindowRegistration* target = receiving_view(command);
        if (target == nullptr) return refuse(false, "the receiving dock is not registered");
        if (target->workspace_id != active_workspace_id)
            return refuse(false, "the receiving dock is of another workspace");
        // The layout key comes from the registration that the token led to, as the ticket's token
        // is what identifies the dock.
        const PanelKey source_key{ticket.workspace_id, ticket.window_label, source->layout_key,
                                  ticket.panel_id};
        if (const auto why = ticket_refusal(ticket, *source, *target); !why.empty())
            return refuse(false, why);
        // A retired identity means that the source's copy has been given up, so a ticket for it
        // must not start a second move of the same panel.
        if (const auto* known = tables.identities.find(source_key);
            known != nullptr && known->retired)
            return refuse(false, "the panel has moved away from the ticket's dock");

        auto target_panel_id =
            tables.identities.choose_target_panel_id(source_key, ticket.panel_id);
        if (!target_panel_id) return refuse(false, "no panel id could be made");
        if (tables.identities.assigned_id_in_use(ticket.workspace_id, ticket.window_label,
                                                 *target_panel_id))
            return refuse(false, "the panel's id is in use in another window");
        auto transfer_id = ozmira_shared::platform::os_random::uuid_v4();
        auto request_id = ozmira_shared::platform::os_random::uuid_v4();
        if (!transfer_id || !request_id || tables.transfers.contains(*transfer_id))
            return refuse(false, "no transfer id could be made");

        PanelTransfer transfer;
        transfer.source_window = ticket.window_label;
        transfer.source_token = source->token;
        transfer.source_workspace_id = source->workspace_id;
        transfer.source_layout_key = source->layout_key;
        transfer.target_window = caller;
        transfer.target_token = target->token;
        transfer.target_workspace_id = target->workspace_id;
        transfer.target_layout_key = target->layout_key;
        transfer.source_panel_id = ticket.panel_id;
        transfer.target_panel_id = std::move(*target_panel_id);
        transfer.write_revision = tables.identities.next_write_revision();
        transfer.request_id = *request_id;
        // Holds just the dragged panel's key for now; the export replaces it with the keys found
        // in the exported panel. The target keys stay empty until then, so an earlier failure
        // retires nothing.
        transfer.source_keys = {source_key};
        transfer.deadline = at.now + kPanelTransferStageLimit;
        transfer.issued_at = ticket.issued_at;
        // Counts this prepare itself; finish_dispatch stores the matching sender before handle
        // returns.
        transfer.waiters = 1;
        transfer.ui_generation = ticket.ui_generation;
        transfer.stage = TransferStage::AwaitingExport;
        const std::string source_token = source->token;
        tables.transfers.emplace(*transfer_id, std::move(transfer));

        // The request carries no panel, unlike the one a commit sends. The ticket's panel id can
        // be moved now, since the key and the transfer have their copies.
        dto::PanelTransferRequest request{ticket.ui_generation, std::move(*request_id),
                                          source_token, std::move(ticket.panel_id), std::nullopt};
        return PanelTransferWait{
            std::move(*transfer_id), ticket.window_label, std::move(request), {}};
    }

    // The receiving dock asks for the source's copy to be removed. Repeating it is allowed: it
    // joins a removal still under way, or completes at once if the transfer is committed.
    PanelTransferDispatch run(const dto::PanelTransferCommit& command) const {
        auto found = tables.transfers.find(command.transfer_id);
        // Uncertain, because the id may belong to a transfer that was committed and has since been
        // swept or cleared by a reset.
        if (found == tables.transfers.end()) return refuse(true, "no such transfer");
        PanelTransfer& transfer = found->second;
        if (transfer.target_window != caller ||
            !holds(transfer.target_layout_key, transfer.target_token))
            return refuse(false, "the caller is not the transfer's receiving dock");
        switch (transfer.stage) {
            case TransferStage::Failed:
                return refuse(false, "the transfer has failed");
            case TransferStage::AwaitingExport:
                return refuse(false, "the panel has not been exported yet");
            case TransferStage::FailedUncertain:
                return refuse(true, "the transfer has failed");
            case TransferStage::Committed:
                return PanelTransferResult(dto::PanelTransferCompleted{});
            case TransferStage::Prepared: {
                // Past its deadline the transfer stays prepared until a prepare sweeps it.
                if (at.now >= transfer.deadline)
                    return refuse(false, "the prepared transfer ran out of time");
                auto request_id = ozmira_shared::platform::os_random::uuid_v4();
                if (!request_id) return refuse(false, "no request id could be made");
                // From here on a departure of either window counts as uncertain. The new request
                // id and the cleared claim let the source claim the removal as a request of its
                // own; with the export's claim still set, it would be refused.
                transfer.stage = TransferStage::AwaitingRemoval;
                transfer.request_id = std::move(*request_id);
                transfer.claimed = false;
                break;
            }
            case TransferStage::AwaitingRemoval:
                break;
        }
        // The refused commit is uncertain, since the removal it wanted to join is already under
        // way.
        if (transfer.waiters >= kMaxWaitingCommits)
            return refuse(true, "too many commits wait for the transfer");
        // The first commit finds no waiter, sends the request and raises the count to 1; a second
        // one sends nothing and raises it to 2. The source's single reply then answers both.
        std::optional<dto::PanelTransferRequest> request;
        // A commit that joins one already waiting sends nothing again.
        if (transfer.waiters == 0)
            request = dto::PanelTransferRequest{transfer.ui_generation, transfer.request_id,
                                                transfer.source_token, transfer.source_panel_id,
                                                transfer.panel};
        ++transfer.waiters;
        return PanelTransferWait{
            command.transfer_id, transfer.source_window, std::move(request), {}};
    }

    // Lets the receiving window give up before it commits. A prepare still waiting for the export
    // is answered as failed, and target keys already recorded are retired.
    PanelTransferDispatch run(const dto::PanelTransferCancel& command) const {
        auto found = tables.transfers.find(command.transfer_id);
        if (found == tables.transfers.end() || found->second.target_window != caller)
            return refuse(true, "no such transfer of the caller");
        // Once the removal has been asked for, cancelling could leave neither window with the
        // panel, so the transfer has to run on to its reply.
        const auto stage = found->second.stage;
        if (stage != TransferStage::AwaitingExport && stage != TransferStage::Prepared)
            return refuse(true, "the transfer is past its import");
        fail(command.transfer_id, false);
        return PanelTransferResult(dto::PanelTransferCompleted{});
    }

    // The source takes a request before acting on it, and each request can be taken once. If the
    // transfer has failed meanwhile, the refusal tells the window not to export or remove
    // anything.
    PanelTransferDispatch run(const dto::PanelTransferClaim& command) {
        auto [id, transfer] = find_request(command.request_id);
        if (transfer == nullptr) return refuse(false, "no such request of the caller");
        if (!holds(transfer->source_layout_key, transfer->source_token))
            return refuse(false, "the caller is not the transfer's giving dock");
        if (transfer->claimed) return refuse(false, "the request is claimed already");
        // Reached by an unclaimed request whose transfer has already failed, for example through a
        // cancel.
        if (transfer->stage != TransferStage::AwaitingExport &&
            transfer->stage != TransferStage::AwaitingRemoval)
            return refuse(false, "the request is no longer asked");
        transfer->claimed = true;
        return PanelTransferResult(dto::PanelTransferAccepted{});
    }

    // The source's answer to the request it claimed. The stage decides whether it is read as the
    // answer to the export or to the removal.
    PanelTransferDispatch run(dto::PanelTransferReply& command) {
        auto [found_id, transfer] = find_request(command.request_id);
        if (transfer == nullptr) return refuse(false, "no such request of the caller");
        if (!holds(transfer->source_layout_key, transfer->source_token))
            return refuse(false, "the caller is not the transfer's giving dock");
        // A copy: failing the transfer below may not invalidate what names it.
        const std::string id = *found_id;
        // Tested before the stage switch, so a source that repeats its removal reply is told that
        // it is done rather than refused.
        if (transfer->stage == TransferStage::Committed)
            return PanelTransferResult(dto::PanelTransferCompleted{});
        if (!transfer->claimed) return refuse(false, "the request was not claimed");
        switch (transfer->stage) {
            case TransferStage::AwaitingRemoval:
                // The source itself says whether its copy may be gone. If it is certain that the
                // copy remains, the failure retires the target's keys and the source keeps the
                // panel.
                if (!command.ok) {
                    fail(id, command.uncertain);
                    return refuse(command.uncertain, "the giving dock did not remove the panel");
                }
                // The source's copy is gone: its late writes are refused from now on.
                tables.identities.retire(transfer->source_keys);
                // Set directly, as a committed transfer is final: fail_transfer leaves it alone
                // from now on. The deadline below limits how long the tombstone is kept.
                transfer->stage = TransferStage::Committed;
                transfer->deadline = at.now + kPanelTransferStageLimit;
                // The waiting commits receive Completed, while the source that replied receives
                // Committed.
                queue_outcome(tables, id, *transfer, dto::PanelTransferCompleted{});
                return PanelTransferResult(dto::PanelTransferCommitted{});
            case TransferStage::AwaitingExport:
                return exported(id, *transfer, command);
            // Reached by a second reply to the export while the transfer is Prepared, where the
            // claim is still set, and by replies to a claimed request whose transfer has failed.
            default:
                return refuse(false, "the request is no longer asked");
        }
    }

    // The source's answer to the export request. Its uncertain flag plays no part: nothing has
    // been removed yet.
    PanelTransferDispatch exported(const std::string& id, PanelTransfer& transfer,
                                   dto::PanelTransferReply& reply) const {
        // Each failed check ends the whole transfer: the waiting prepare gets the failure and the
        // source gets the refusal with its reason.
        const auto fail_export = [&](std::string_view reason) {
            fail(id, false);
            return refuse(false, reason);
        };
        if (!reply.ok || !reply.panel)
            return fail_export("the giving dock did not export the panel");
        // Tested here as well, because an overdue transfer stays in its stage until some prepare
        // sweeps it.
        if (at.now >= transfer.deadline) return fail_export("the export came too late");
        // The places come from the transfer and not from the reply, so the exported panel is
        // measured against what the prepare agreed on.
        const state::window_state::TransferPlaces places{
            transfer.source_workspace_id, transfer.source_window, transfer.source_layout_key,
            transfer.source_panel_id,     transfer.target_window, transfer.target_layout_key,
            transfer.target_panel_id};
        auto keys = state::window_state::PanelIdentityRegistry::panel_keys_for_transfer(
            *reply.panel, places);
        if (!keys) return fail_export("the exported panel is not the transfer's");
        if (!tables.identities.record_export(*keys, transfer.target_panel_id,
                                             transfer.write_revision))
            return fail_export("the receiving dock holds the panel already, or too many moved");
        // Stored after record_export has accepted them. When it refuses, the target keys are still
        // empty, so the failure does not retire a panel that the receiving dock already holds.
        transfer.source_keys = std::move(keys->source);
        transfer.target_keys = std::move(keys->target);
        // Kept beyond the prepare's answer, because the commit sends the panel back to the source
        // with the removal request.
        transfer.panel = std::move(reply.panel);
        transfer.stage = TransferStage::Prepared;
        // Starts a new period, in which the target has to import the panel and commit.
        transfer.deadline = at.now + kPanelTransferStageLimit;
        queue_outcome(tables, id, transfer,
                      dto::PanelTransferPrepared{id, transfer.target_panel_id,
                                                 transfer.write_revision, *transfer.panel});
        return PanelTransferResult(dto::PanelTransferCompleted{});
    }
};

}  // namespace

// Runs one command from start to finish against the tables. Register and dispose skip the
// workspace check: the first creates the registration it asks for, and the second must work for a
// dock whose workspace is no longer active.
PanelTransferDispatch PanelTransferCoordinator::handle(Tables& tables, const std::string& caller,
                                                       const std::string& active_workspace_id,
                                                       dto::PanelTransferCommand command,
                                                       const PanelTransferNow& at,
                                                       std::string_view* refusal) {
    CommandRun run{tables, caller, active_workspace_id, at, refusal};
    // The command is visited through its variant base and by mutable reference, so that register,
    // prepare and reply can move strings and the panel out of it.
    auto dispatched = std::visit(
        [&](auto& action) -> PanelTransferDispatch {
            using A = std::decay_t<decltype(action)>;
            if constexpr (!std::is_same_v<A, dto::PanelTransferRegister> &&
                          !std::is_same_v<A, dto::PanelTransferDispose>) {
                // Every other action needs a registration of the active workspace.
                constexpr bool kMayHaveRemoved = std::is_same_v<A, dto::PanelTransferCommit> ||
                                                 std::is_same_v<A, dto::PanelTransferReply>;
                // A commit or a reply may come after the source has removed its copy, so their
                // refusal is uncertain; the other commands are refused as certain.
                if (!run.registered_in_active_workspace())
                    return run.refuse(kMayHaveRemoved,
                                      "the window holds no dock of the active workspace");
            }
            return run.run(action);
        },
        static_cast<dto::PanelTransferCommand::variant&>(command));
    return finish_dispatch(tables, std::move(dispatched));
}

PanelTransferDispatch PanelTransferCoordinator::finish_dispatch(Tables& tables,
                                                                PanelTransferDispatch dispatch) {
    // Delivered before the new sender is stored, so outcomes queued by this command reach the
    // waiters that were there before it, and the new one waits for a later outcome.
    deliver_outcomes(tables);
    if (auto* wait = std::get_if<PanelTransferWait>(&dispatch)) {
        auto [sender, receiver] = ozmira_shared::async::oneshot<PanelTransferResult>();
        // A list for each transfer, because several commits may wait for the same removal.
        tables.waiters[wait->transfer_id].push_back(std::move(sender));
        wait->outcome = std::move(receiver);
    }
    return dispatch;
}

// Ends a transfer but leaves it in the table, so callers may loop over the transfers while failing
// them. The outcome is queued, not sent: deliver_outcomes has to follow. An unknown or committed
// transfer is ignored.
void PanelTransferCoordinator::fail_transfer(Tables& tables, const std::string& transfer_id,
                                             bool uncertain, TimePoint now) {
    auto found = tables.transfers.find(transfer_id);
    if (found == tables.transfers.end() || found->second.stage == TransferStage::Committed) return;
    // When the failure is uncertain, the target's keys are kept, since its copy may be the one
    // that is left.
    PanelTransfer& transfer = found->second;
    // The copy the target imported, or was about to import, is dead.
    if (!uncertain) tables.identities.retire(transfer.target_keys);
    transfer.stage = uncertain ? TransferStage::FailedUncertain : TransferStage::Failed;
    transfer.deadline = now + kPanelTransferStageLimit;
    queue_outcome(tables, transfer_id, transfer, failed(uncertain));
}

// Drops all docks of the window and fails its transfers on either side, whichever dock they use.
// The caller must deliver the outcomes afterwards.
void PanelTransferCoordinator::unregister_window(Tables& tables, const std::string& label,
                                                 TimePoint now) {
    tables.registrations.erase(label);
    for (auto& [id, transfer] : tables.transfers)
        if (transfer.source_window == label || transfer.target_window == label)
            fail_transfer(tables, id, departure_is_uncertain(transfer.stage), now);
}

// Drops one dock. Transfers are matched by its token, so those of the window's other docks go on.
// The caller must deliver the outcomes afterwards.
void PanelTransferCoordinator::unregister_view(Tables& tables, const std::string& label,
                                               std::string_view layout_key, TimePoint now) {
    auto window = tables.registrations.find(label);
    if (window == tables.registrations.end()) return;
    auto found = window->second.find(layout_key);
    if (found == window->second.end()) return;
    // Moved out before the erase, because the loop below still needs it.
    const std::string token = std::move(found->second.token);
    window->second.erase(found);
    // Keeps windows without docks out of the table, so a window's entry has at least one
    // registration once a command is done.
    if (window->second.empty()) tables.registrations.erase(window);
    for (auto& [id, transfer] : tables.transfers)
        if ((transfer.source_window == label && transfer.source_token == token) ||
            (transfer.target_window == label && transfer.target_token == token))
            fail_transfer(tables, id, departure_is_uncertain(transfer.stage), now);
}

// Sends each queued result to all waiters of its transfer and forgets them. It works from the
// pending list and the senders alone, which lets reset clear the transfers first.
void PanelTransferCoordinator::deliver_outcomes(Tables& tables) {
    auto pending = std::exchange(tables.pending_outcomes, {});
    for (auto& [transfer_id, result] : pending) {
        auto found = tables.waiters.find(transfer_id);
        if (found == tables.waiters.end()) continue;
        auto senders = std::move(found->second);
        tables.waiters.erase(found);
        // A waiter that gave up is skipped: the value comes back and is dropped.
        for (auto& sender : senders) (void)sender.send(result);
    }
}

// Goes further than unregistering: the window's panel identities are retired too, as its copies
// are gone with it.
void PanelTransferCoordinator::window_destroyed(Tables& tables, const std::string& label,
                                                TimePoint now) {
    unregister_window(tables, label, now);
    tables.identities.retire_window(label);
    deliver_outcomes(tables);
}

void PanelTransferCoordinator::reset(Tables& tables, TimePoint now) {
    // Stops at the largest value instead of wrapping round, so an earlier epoch does not come
    // back.
    if (tables.epoch != std::numeric_limits<std::uint64_t>::max()) ++tables.epoch;
    // Must come before the clearing below: the waiter counts that decide whether an outcome is
    // queued are in the transfers, and without this step the waiting commands would get no answer.
    for (auto& [id, transfer] : tables.transfers)
        fail_transfer(tables, id, departure_is_uncertain(transfer.stage), now);
    tables.registrations.clear();
    tables.transfers.clear();
    tables.identities.clear();
    deliver_outcomes(tables);
}

}  // namespace ozmira_halvo::services::window_services
