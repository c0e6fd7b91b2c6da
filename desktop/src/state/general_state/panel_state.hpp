// The panel state cache: for every workspace, the stored state of each panel under its composite
// panel key ("<label>:<layout key>:<panel id>") and the keys whose last part a write removed (the
// tombstones, which keep a late write from a page that left the window from bringing the panel
// back). One object for the program, behind the async kit's read-write lock, so writers wait for
// it without blocking a runtime thread; no file is read or written while it is held.
#pragma once

#include <map>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "infra/persistence/dtos/panels_state_file.hpp"
#include "ozmira_shared/async/rwlock.hpp"

namespace ozmira_halvo::state::general_state {

// A workspace's panels by composite panel key: the same keys and records as "panels.json".
using PanelSnapshotMap = std::map<std::string, infra::persistence::dtos::PanelSnapshot>;

struct PanelStateTables {
    // workspace id -> its panels
    std::unordered_map<std::string, PanelSnapshotMap> snapshots;
    // workspace id -> the keys whose snapshot a write emptied and removed
    std::unordered_map<std::string, std::unordered_set<std::string>> tombstones;

    // Forgets every workspace's panels and tombstones (a switch to a workspace without a panel
    // state file); the caller holds the write lock.
    void clear() {
        snapshots.clear();
        tombstones.clear();
    }
};

class PanelStateCache {
public:
    ozmira_shared::async::RwLock<PanelStateTables>& tables() { return tables_; }

    // Copies into `out` every entry of `source` whose window is in `live`, replacing an entry of
    // `out` under the same key; `source` is left as it is.
    static void copy_live_windows(const PanelSnapshotMap& source,
                                  const std::set<std::string, std::less<>>& live,
                                  PanelSnapshotMap& out);

private:
    ozmira_shared::async::RwLock<PanelStateTables> tables_;
};

// A new "panels.json" record for the workspace, stamped with the current UTC time.
infra::persistence::dtos::PanelsStateFile new_panels_record(std::string workspace_id,
                                                            PanelSnapshotMap snapshots);

}  // namespace ozmira_halvo::state::general_state
