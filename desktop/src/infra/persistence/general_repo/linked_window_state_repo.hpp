// The writer of "linked_window_state.json".
//
// Writes are serialised by the repository's own lock, across all workspaces and users, and go
// through the store's atomic replacement under a temporary name of their own:
// "linked_window_state.json.<pid>.<n>.tmp", n counting from 1 per repository, always created new
// (a taken name fails that write and is cleared, like the store's). Each write first removes the
// temporary files of processes that no longer run. The file gets no backups. Reading is the store's
// `load_json_or_backup<LinkedWindowStateFile>` and takes no lock.
//
// The lock carries a broken mark: a write that ends by an exception while holding it (nothing
// the writer reports as an error does) marks it broken for the repository's life, and every later
// write fails with PV0003 "failed to acquire linked-window state persist lock" instead of writing
// after an unknown interruption.
//
// The program owns one repository; tests make their own.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <mutex>

#include "infra/persistence/dtos/linked_window_state_file.hpp"
#include "ozmira_shared/error/api_error.hpp"
#include "ozmira_shared/result.hpp"

namespace ozmira_halvo::infra::persistence::general_repo {

class LinkedWindowStateRepository {
public:
    // Writes `record` to `path` (from `AppPaths::linked_window_state_path`), creating its folder.
    // PV0002 when the folder cannot be created, PV0003 when writing fails or the lock is broken.
    // Blocks the calling thread, also while another write holds the lock.
    ozmira_shared::Result<void, ozmira_shared::error::ApiError> persist_linked_window_state(
        const std::filesystem::path& path, const dtos::LinkedWindowStateFile& record);

private:
    std::mutex lock_;
    bool broken_ = false;  // guarded by lock_
    std::atomic<std::uint64_t> counter_{0};
};

}  // namespace ozmira_halvo::infra::persistence::general_repo
