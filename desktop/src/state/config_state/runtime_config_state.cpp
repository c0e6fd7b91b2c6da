/*
 * Serves the configuration, record, phases and marks as copies taken under shared locks, while
 * writers swap or edit them under exclusive ones. A record reaches the configuration along one
 * path: apply_update replaces, appends or removes the changed instances, then merge_instances
 * copies the load flags of matching instances and stores the record last. Configuration and record
 * change under separate locks, so a reader can briefly find the new configuration beside the old
 * record. A RecordApplication held around such steps keeps other applications out.
 */
#include "state/config_state/runtime_config_state.hpp"

#include <algorithm>
#include <utility>

namespace ozmira_halvo::state::config_state {

namespace {

using domain::config_dm::AdapterInstanceConfig;

template <class Instances>
auto first_instance_with_id(Instances& instances, const std::string& connection_id) {
    return std::find_if(instances.begin(), instances.end(), [&](const AdapterInstanceConfig& i) {
        return i.connection_id == connection_id;
    });
}

}  // namespace

std::optional<RuntimeConfig> RuntimeConfigState::snapshot() const {
    std::shared_lock lock(config_mutex_);
    return config_;
}

void RuntimeConfigState::store_config(RuntimeConfig config) {
    // Outlives the locked scope, so the old configuration is destroyed after the lock is released
    // and readers do not wait for that.
    std::optional<RuntimeConfig> released;
    {
        std::unique_lock lock(config_mutex_);
        released = std::exchange(config_, std::move(config));
    }
}

std::optional<AdapterManagementFile> RuntimeConfigState::clone_record() const {
    std::shared_lock lock(record_mutex_);
    return record_;
}

void RuntimeConfigState::replace_record(std::optional<AdapterManagementFile> record) {
    std::optional<AdapterManagementFile> released;
    {
        std::unique_lock lock(record_mutex_);
        released = std::exchange(record_, std::move(record));
    }
}

bool RuntimeConfigState::applied_user_is(const std::string& user_name) const {
    std::shared_lock lock(applied_user_mutex_);
    return applied_user_ && *applied_user_ == user_name;
}

AdapterRuntimePhase RuntimeConfigState::value_for_key(const std::string& connection_id) const {
    std::shared_lock lock(phases_mutex_);
    // Looked up with find because operator[] would insert a missing id, a write that the shared
    // lock does not allow.
    const auto found = phases_.find(connection_id);
    return found == phases_.end() ? AdapterRuntimePhase::unloaded : found->second;
}

void RuntimeConfigState::put_value(const std::string& connection_id, AdapterRuntimePhase phase) {
    std::unique_lock lock(phases_mutex_);
    phases_.insert_or_assign(connection_id, phase);
}

RuntimePhases RuntimeConfigState::clone_map() const {
    std::shared_lock lock(phases_mutex_);
    return phases_;
}

bool RuntimeConfigState::contains_key(const std::string& connection_id) const {
    std::shared_lock lock(invalidated_mutex_);
    return invalidated_ids_.contains(connection_id);
}

void RuntimeConfigState::set_key_flag(const std::string& connection_id, bool invalidated) {
    std::unique_lock lock(invalidated_mutex_);
    if (invalidated) {
        invalidated_ids_.insert(connection_id);
    } else {
        invalidated_ids_.erase(connection_id);
    }
}

void RuntimeConfigState::apply_update(const AdapterManagementFile& record,
                                      const std::vector<std::string>& changed_ids) {
    {
        std::unique_lock config_lock(config_mutex_);
        if (config_) {
            auto& instances = config_->adapter_instances;
            // With instances A, B configured, B', C in the record and changed ids A, C, B: A is
            // erased, C is appended, B becomes B' in its place, giving B', C.
            for (const auto& id : changed_ids) {
                const auto from = first_instance_with_id(record.instances, id);
                if (from != record.instances.end()) {
                    const auto to = first_instance_with_id(instances, id);
                    if (to != instances.end()) {
                        *to = *from;
                    } else {
                        instances.push_back(*from);
                    }
                    continue;
                }
                std::erase_if(instances, [&](const AdapterInstanceConfig& i) {
                    return i.connection_id == id;
                });
                // A removed instance's runtime bookkeeping goes in the same step, so that no
                // reader sees the instance gone and its phase still there.
                {
                    std::unique_lock phases_lock(phases_mutex_);
                    phases_.erase(id);
                }
                {
                    std::unique_lock invalidated_lock(invalidated_mutex_);
                    invalidated_ids_.erase(id);
                }
            }
        }
    }
    // Called only after the configuration lock is released: merge_instances takes the same lock,
    // which is not recursive.
    merge_instances(record);
}

void RuntimeConfigState::merge_instances(const AdapterManagementFile& record) {
    {
        std::unique_lock config_lock(config_mutex_);
        if (config_) {
            for (auto& instance : config_->adapter_instances) {
                const auto from =
                    std::find_if(record.instances.begin(), record.instances.end(),
                                 [&](const AdapterInstanceConfig& i) {
                                     return i.connection_id == instance.connection_id &&
                                            i.adapter_type == instance.adapter_type;
                                 });
                // An instance without a match on both id and adapter type stays configured with
                // the flags it has; merging never adds or removes instances.
                if (from == record.instances.end()) continue;
                instance.load_on_login = from->load_on_login;
                instance.load_products_on_login = from->load_products_on_login;
            }
        }
    }
    replace_record(record);
}

RuntimeConfigState::RecordApplication RuntimeConfigState::begin_record_application() {
    return RecordApplication(*this);
}

// Blocks until current readers of the applied user and any other application have finished.
RuntimeConfigState::RecordApplication::RecordApplication(RuntimeConfigState& state)
    : state_(&state), lock_(state.applied_user_mutex_) {}

const std::optional<std::string>& RuntimeConfigState::RecordApplication::applied_user()
    const noexcept {
    // Needs no lock of its own, as lock_ already holds the mutex. The reference points into the
    // shared state, so copy the name if it must outlast this object or a store_user call.
    return state_->applied_user_;
}

void RuntimeConfigState::RecordApplication::clear_runtime_bookkeeping() {
    {
        // Released before the marks are locked, so a reader may see the phases already empty while
        // the marks are still set.
        std::unique_lock phases_lock(state_->phases_mutex_);
        state_->phases_.clear();
    }
    std::unique_lock invalidated_lock(state_->invalidated_mutex_);
    state_->invalidated_ids_.clear();
}

void RuntimeConfigState::RecordApplication::store_user(std::string user_name) {
    // applied_user_is waits on the held lock, so it sees the new name only once this object is
    // destroyed.
    state_->applied_user_ = std::move(user_name);
}

}  // namespace ozmira_halvo::state::config_state
