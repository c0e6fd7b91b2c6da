// The "adapter_management" queue handle and the order of adapter management snapshots.
//
// Every read or change of the signed-in user's adapter data that the management coordinator runs
// arrives here as one `AdapterManagementCommand`: the user, the session the request was made in
// and what is asked (a snapshot, or one of the two start-up preference changes). The snapshot
// counter orders the snapshots of one process run: lifecycle phases change within one file
// revision, so the file revision alone cannot say which of two snapshots is newer.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <utility>
#include <variant>

#include "dtos/broker_connection_dtos/adapter_management_dto.hpp"
#include "infra/runtime/bounded_request_queue.hpp"
#include "ozmira_shared/error/api_error.hpp"
#include "ozmira_shared/result.hpp"

namespace ozmira_halvo::state::config_state {

// Asks for the current snapshot, changing nothing but a pending endpoint migration.
struct AdapterSnapshotRequest {
    friend bool operator==(const AdapterSnapshotRequest&, const AdapterSnapshotRequest&) = default;
};

// One request of the adapter management view: an edit of the catalogue, or a snapshot.
using AdapterManagementRequest =
    std::variant<dtos::broker_connection_dtos::AdapterManagementMutation, AdapterSnapshotRequest>;

// What travels through "adapter_management" (and, for a save, "adapter_connections"). The
// session key is the one read when the request was made: the request is honoured only while that
// session is still the current one.
struct AdapterManagementCommand {
    std::string user_name;
    std::string session_key;
    AdapterManagementRequest request;
};

using AdapterManagementReply =
    ozmira_shared::Result<dtos::broker_connection_dtos::AdapterManagementSnapshot,
                          ozmira_shared::error::ApiError>;

using AdapterManagementQueue =
    infra::runtime::BoundedRequestQueue<AdapterManagementCommand, AdapterManagementReply>;

class AdapterManagementState {
public:
    // `counter` is where the snapshot counter starts: 0 in the program.
    explicit AdapterManagementState(AdapterManagementQueue queue, std::uint64_t counter = 0)
        : queue_(std::move(queue)), counter_(counter) {}

    const AdapterManagementQueue& queue() const noexcept { return queue_; }

    // Adds one to the snapshot counter (it stays at the largest value once there) and returns
    // the new value: the `runtime_revision` of the snapshot being built.
    std::uint64_t bump_management_revision();

private:
    AdapterManagementQueue queue_;
    std::mutex counter_mutex_;
    std::uint64_t counter_ = 0;
};

}  // namespace ozmira_halvo::state::config_state
