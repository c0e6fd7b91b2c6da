/*
 * Selects the panel snapshots of live windows and builds the stored record of a workspace's
 * panels.
 */
#include "state/general_state/panel_state.hpp"

#include <utility>

namespace ozmira_halvo::state::general_state {

void PanelStateCache::copy_live_windows(const PanelSnapshotMap& source,
                                        const std::set<std::string, std::less<>>& live,
                                        PanelSnapshotMap& out) {
    if (live.empty()) return;
    // The window is taken from the snapshot's own label, not parsed from the key. Entries already
    // in `out` under other keys stay.
    for (const auto& [key, snapshot] : source)
        if (live.contains(snapshot.window_label)) out.insert_or_assign(key, snapshot);
}

infra::persistence::dtos::PanelsStateFile new_panels_record(std::string workspace_id,
                                                            PanelSnapshotMap snapshots) {
    return {std::move(workspace_id), std::move(snapshots),
            infra::persistence::dtos::Timestamps::now()};
}

}  // namespace ozmira_halvo::state::general_state
