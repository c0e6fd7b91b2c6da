// What must hold of the panel move tables whenever their lock is free, whatever the windows did:
// every table within its bound, every outcome handed out, each waiting command counted by its
// transfer, and a window in at most one live move as source and one as target. Shared by the
// random-sequence tests and the fuzz target.
#pragma once

#include <map>
#include <string>

#include "state/window_state/panel_transfer_state.hpp"

namespace ozmira_halvo::panel_transfer_test {

// The first broken rule, or "" when all hold.
inline std::string table_fault(const state::window_state::PanelTransferTables& tables) {
    namespace ws = state::window_state;
    if (tables.transfers.size() > ws::kMaxPanelTransfers) return "more than 128 transfers";
    if (tables.identities.size() > ws::kMaxPanelIdentities) return "more than 32,768 identities";
    if (!tables.pending_outcomes.empty()) return "an outcome left undelivered";
    std::map<std::string, int> giving, receiving;
    for (const auto& [id, transfer] : tables.transfers) {
        if (transfer.waiters > ws::kMaxWaitingCommits) return "more than 8 waiting commits";
        if (ws::is_tombstone(transfer.stage) && transfer.waiters != 0)
            return "a finished transfer with commands still waiting";
        const auto waiting = tables.waiters.find(id);
        const std::size_t listed = waiting == tables.waiters.end() ? 0 : waiting->second.size();
        if (listed != transfer.waiters) return "a waiting command its transfer does not count";
        if (transfer.source_window == transfer.target_window) return "a move within one window";
        if (!ws::is_tombstone(transfer.stage) &&
            (++giving[transfer.source_window] > 1 || ++receiving[transfer.target_window] > 1))
            return "a window in two live moves on one side";
    }
    for (const auto& [id, senders] : tables.waiters)
        if (!tables.transfers.contains(id)) return "a command waiting for no transfer";
    return "";
}

}  // namespace ozmira_halvo::panel_transfer_test
