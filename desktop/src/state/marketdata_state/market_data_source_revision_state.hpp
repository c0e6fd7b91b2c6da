// The revisions of the Greeks and surface sources: the last request per source wins. Each source
// key has a current revision token (one counter for all keys) and the owner recorded with it.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <utility>

#include "ozmira_runtime_safety/scope_registry.hpp"

namespace ozmira_halvo::state::marketdata_state {

// The owner recorded with a source's current revision: both set for a window source (the
// window's generation and label), both absent for a task source.
struct RevisionOwner {
    std::optional<std::uint64_t> window_token;
    std::optional<std::string> window_label;
    friend bool operator==(const RevisionOwner&, const RevisionOwner&) = default;
};

struct SourceRevisions {
    ozmira_runtime_safety::ScopeRegistry scopes;
    std::map<std::string, RevisionOwner> owners;
};

class MarketDataSourceRevisionState {
public:
    // Runs `f(revisions)` under the write lock; the window checks that register a revision run
    // inside it (this lock comes before the window registry's).
    template <class F>
    decltype(auto) with_write(F&& f) {
        std::unique_lock lock(mutex_);
        return std::forward<F>(f)(revisions_);
    }
    template <class F>
    decltype(auto) with_read(F&& f) const {
        std::shared_lock lock(mutex_);
        return std::forward<F>(f)(static_cast<const SourceRevisions&>(revisions_));
    }

    void source_revisions_clear();

private:
    mutable std::shared_mutex mutex_;
    SourceRevisions revisions_;
};

}  // namespace ozmira_halvo::state::marketdata_state
