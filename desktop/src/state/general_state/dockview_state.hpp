// The dock layout cache: each open window's dock layouts by layout key, and the save token of each
// window's latest layout save. Behind the async kit's read-write lock, so the workspace switch can
// wait for it without blocking a runtime thread.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "ozmira_shared/async/rwlock.hpp"
#include "ozmira_shared/codec/value.hpp"

namespace ozmira_halvo::state::general_state {

struct DockviewCache {
    // window label -> layout key -> the front end's serialized dock layout
    std::map<std::string, std::map<std::string, ozmira_shared::codec::Value>> layouts;
    // window label -> the token of that window's latest save
    std::map<std::string, std::uint64_t> save_tokens;

    // Forgets every window's layouts and save token (a switch to a workspace without a dock
    // layout file); the caller holds the write lock.
    void clear() {
        layouts.clear();
        save_tokens.clear();
    }
};

class DockviewState {
public:
    ozmira_shared::async::RwLock<DockviewCache>& cache() { return cache_; }

private:
    ozmira_shared::async::RwLock<DockviewCache> cache_;
};

}  // namespace ozmira_halvo::state::general_state
