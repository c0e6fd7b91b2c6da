// The runtime configuration the program uses, the signed-in user's adapter management record
// applied to it, and the bookkeeping of each instance's worker runtime.
//
// Five parts, each behind its own read-write lock: the configuration (none until start-up loads
// the packaged one, whose instances are emptied: they come from the user's record), a copy of the
// applied record, the user whose record is applied, the runtime phase of each connection (an id
// without entry is unloaded) and the ids whose adapter revision was advanced and whose runtime has
// not been loaded or connected since ("invalidated": a loaded phase does not count as current for
// them). Connection ids compare byte for byte everywhere.
//
// Locks are taken in one order: the applied user (held by a record application for its whole
// run), then the configuration, inside which the phases and then the invalidated ids may be taken
// and released; the record only once the configuration is released. Every operation copies in or
// out and returns: no lock is held across a wait, and callers work on their copies. The state does
// no input or output and pushes nothing.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <shared_mutex>
#include <string>
#include <vector>

#include "domain/config_dm/adapter_profile_dm.hpp"
#include "domain/config_dm/runtime_config_dm.hpp"
#include "dtos/broker_connection_dtos/adapter_management_dto.hpp"

namespace ozmira_halvo::state::config_state {

using domain::config_dm::AdapterManagementFile;
using domain::config_dm::RuntimeConfig;
using dtos::broker_connection_dtos::AdapterRuntimePhase;

// The runtime phase of each connection, in ascending byte order of the ids.
using RuntimePhases = std::map<std::string, AdapterRuntimePhase>;

class RuntimeConfigState {
public:
    class RecordApplication;

    // A copy of the configuration in use; none before one is loaded.
    std::optional<RuntimeConfig> snapshot() const;
    // Replaces the configuration in use.
    void store_config(RuntimeConfig config);

    // A copy of the applied adapter management record, or none.
    std::optional<AdapterManagementFile> clone_record() const;
    // Replaces the applied record (none included).
    void replace_record(std::optional<AdapterManagementFile> record);

    // Whether a user's record is applied and that user is `user_name`, byte for byte (no user
    // stored: false, even for an empty name). Must not be called while this thread holds the
    // record application's lock.
    bool applied_user_is(const std::string& user_name) const;

    // The phase of `connection_id`: unloaded when it has none.
    AdapterRuntimePhase value_for_key(const std::string& connection_id) const;
    // Sets the phase of `connection_id`.
    void put_value(const std::string& connection_id, AdapterRuntimePhase phase);
    // A copy of every phase.
    RuntimePhases clone_map() const;

    // Whether `connection_id` is invalidated.
    bool contains_key(const std::string& connection_id) const;
    // Marks (`invalidated` true) or clears `connection_id`; either is a no-op when already so.
    void set_key_flag(const std::string& connection_id, bool invalidated);

    // Applies the changed instances of `record` to the configuration, in the order of
    // `changed_ids`: an id the record holds replaces the configuration's first instance of that id
    // with the record's first, or is appended when the configuration has none; an id the record
    // does not hold removes every instance of that id from the configuration, with its phase and
    // its invalidated mark. Nothing changes in the configuration while none is stored. Then merges
    // the record (merge_instances).
    void apply_update(const AdapterManagementFile& record,
                      const std::vector<std::string>& changed_ids);
    // Copies the load flags (absent included) of the record's first instance of the same id and
    // adapter type into every instance of the configuration (when one is stored), then stores a
    // copy of the record.
    void merge_instances(const AdapterManagementFile& record);

    // The applied user held exclusively for one application of a user's record: no other
    // application or `applied_user_is` runs meanwhile. Take it before any other lock of the state
    // (the phases may still be read and the configuration updated while it is held); it is
    // released when the returned value is destroyed.
    [[nodiscard]] RecordApplication begin_record_application();

    class RecordApplication {
    public:
        // The user whose record is applied now, if any.
        const std::optional<std::string>& applied_user() const noexcept;
        // Empties the phases and the invalidated ids: the previous user's runtimes are gone.
        void clear_runtime_bookkeeping();
        // Records `user_name` as the user whose record is applied.
        void store_user(std::string user_name);

    private:
        friend class RuntimeConfigState;
        explicit RecordApplication(RuntimeConfigState& state);

        RuntimeConfigState* state_;
        std::unique_lock<std::shared_mutex> lock_;
    };

private:
    mutable std::shared_mutex config_mutex_;
    std::optional<RuntimeConfig> config_;
    mutable std::shared_mutex record_mutex_;
    std::optional<AdapterManagementFile> record_;
    mutable std::shared_mutex applied_user_mutex_;
    std::optional<std::string> applied_user_;
    mutable std::shared_mutex phases_mutex_;
    RuntimePhases phases_;
    mutable std::shared_mutex invalidated_mutex_;
    std::set<std::string> invalidated_ids_;
};

}  // namespace ozmira_halvo::state::config_state
