// The runtime configuration the program uses: none until start-up loads the packaged one.
#pragma once

#include <optional>
#include <shared_mutex>

#include "domain/config_dm/runtime_config_dm.hpp"

namespace ozmira_halvo::state::config_state {

class RuntimeConfigState {
public:
    // A copy of the configuration in use; none before one is loaded.
    std::optional<domain::config_dm::RuntimeConfig> snapshot() const {
        std::shared_lock lock(mutex_);
        return config_;
    }
    void store(domain::config_dm::RuntimeConfig config) {
        std::unique_lock lock(mutex_);
        config_ = std::move(config);
    }

private:
    mutable std::shared_mutex mutex_;
    std::optional<domain::config_dm::RuntimeConfig> config_;
};

}  // namespace ozmira_halvo::state::config_state
