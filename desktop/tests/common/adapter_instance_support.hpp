// Adds an adapter instance to a test's runtime configuration: what a worker start and the order
// routes look a connection up in.
#pragma once

#include <functional>
#include <string>
#include <utility>

#include "state/config_state/runtime_config_state.hpp"

namespace ozmira_halvo::test_support {

inline void add_adapter_instance(
    state::config_state::RuntimeConfigState& config, const std::string& id,
    const std::string& adapter_type,
    const std::function<void(domain::config_dm::AdapterInstanceConfig&)>& edit = {}) {
    auto current = config.snapshot().value_or(domain::config_dm::RuntimeConfig{});
    domain::config_dm::AdapterInstanceConfig instance;
    instance.connection_id = id;
    instance.adapter_type = adapter_type;
    if (edit) edit(instance);
    current.adapter_instances.push_back(std::move(instance));
    config.store_config(std::move(current));
}

}  // namespace ozmira_halvo::test_support
