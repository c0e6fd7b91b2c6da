// The dock layout cache: per workspace, each window's dock layouts by layout key, the save token
// each window holds for its next layout save, and the counter the tokens come from. Behind the
// async kit's read-write lock, so writers wait for it without blocking a runtime thread; no file is
// read or written while it is held.
//
// Save tokens. A window asks for a token before each save and the save must carry it: a window
// holds at most one, a new one supersedes the old, an accepted save uses it up, and numbers are
// never issued twice in the life of the process. So a save that was overtaken by a later one of
// the same window (the page's saves may finish out of order) can never overwrite the newer layout.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <unordered_map>

#include "ozmira_shared/async/rwlock.hpp"
#include "ozmira_shared/codec/value.hpp"

namespace ozmira_halvo::state::general_state {

// One window's layouts: layout key -> the front end's serialized dock layout, as it sent it.
using WindowLayouts = std::map<std::string, ozmira_shared::codec::Value>;
// One workspace's windows: window label -> its layouts.
using WorkspaceLayouts = std::map<std::string, WindowLayouts>;

// At most this many windows hold a token at once; a window without one is refused beyond it.
inline constexpr std::size_t kMaxSaveTokenHolders = 128;

// What issuing a token came to.
enum class SaveTokenIssue : std::uint8_t {
    issued,
    // 128 other open windows hold one already.
    too_many_holders,
    // The counter is at its largest value: no new number exists.
    exhausted,
};

struct DockviewCache {
    // workspace id -> window label -> layout key -> layout
    std::unordered_map<std::string, WorkspaceLayouts> layouts;
    // window label -> the number of its last token not yet used
    std::map<std::string, std::uint64_t> save_tokens;
    // The number of the last token issued, shared by all windows.
    std::uint64_t save_token_counter = 0;

    // A copy of one workspace's windows (none: empty). Under the read lock.
    WorkspaceLayouts copy_workspace(const std::string& workspace_id) const;

    // Puts `windows` in place of the workspace's windows and withdraws every token; the windows
    // it held come back so that the caller frees them after releasing the lock. Under the write
    // lock.
    WorkspaceLayouts replace_workspace(const std::string& workspace_id, WorkspaceLayouts windows);

    // Drops the tokens of windows that are not in `live` (every token when none is live), then
    // issues `label` the next number unless a rule refuses it; `token` is set when issued. The
    // drop stands whatever comes after. Under the write lock.
    SaveTokenIssue issue_save_token(const std::string& label,
                                    const std::set<std::string, std::less<>>& live,
                                    std::uint64_t& token);

    // Whether `token` is the window's current one.
    bool holds_save_token(const std::string& label, std::uint64_t token) const;

    // Empties `layouts` for every workspace (a switch to a workspace without a dock layout
    // file); the tokens stay. Under the write lock.
    void clear() { layouts.clear(); }
};

class DockviewState {
public:
    ozmira_shared::async::RwLock<DockviewCache>& cache() { return cache_; }

private:
    ozmira_shared::async::RwLock<DockviewCache> cache_;
};

}  // namespace ozmira_halvo::state::general_state
