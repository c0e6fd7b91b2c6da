/*
 * Serialises a record to JSON and puts it at its path as one guarded write. The JSON is made
 * before the lock is taken; creating the folder, clearing leftovers, naming and replacing then run
 * in that order under it. A reported failure ends the call and leaves the repository usable, while
 * an exception under the lock shuts it for later writes.
 */
#include "infra/persistence/general_repo/linked_window_state_repo.hpp"

#include <unistd.h>

#include <exception>
#include <string>
#include <system_error>

#include "infra/persistence/file_system.hpp"
#include "infra/persistence/persistence.hpp"
#include "ozmira_shared/error/error_handler.hpp"
#include "ozmira_shared/platform/process.hpp"

namespace ozmira_halvo::infra::persistence::general_repo {

namespace fs = std::filesystem;
using ozmira_shared::Err;
using ozmira_shared::platform::process::os_error_text;

namespace {

// Marks the lock broken when the write it guards is left by an exception.
class BreakOnUnwind {
public:
    // Keeps the count of exceptions in flight at construction, so the destructor reacts only to
    // one thrown since: with 1 already in flight, a normal exit still sees 1 and marks nothing,
    // and 2 marks the lock broken. An `Err` return leaves the count as it was.
    explicit BreakOnUnwind(bool& broken)
        : broken_(broken), exceptions_(std::uncaught_exceptions()) {}
    BreakOnUnwind(const BreakOnUnwind&) = delete;
    BreakOnUnwind& operator=(const BreakOnUnwind&) = delete;
    ~BreakOnUnwind() {
        if (std::uncaught_exceptions() > exceptions_) broken_ = true;
    }

private:
    bool& broken_;
    int exceptions_;
};

}  // namespace

ozmira_shared::Result<void, ApiError> LinkedWindowStateRepository::persist_linked_window_state(
    const fs::path& path, const dtos::LinkedWindowStateFile& record) {
    auto written = pretty_json(record);
    if (!written) return Err(std::move(written).error());
    const std::string& text = *written;

    std::lock_guard guard(lock_);
    if (broken_)
        return Err(ozmira_shared::error::api_error_from_code("PV0003").with_message(
            "failed to acquire linked-window state persist lock"));
    // Declared after `guard`, so it is destroyed first and sets the mark while the lock is still
    // held.
    BreakOnUnwind break_on_unwind(broken_);

    if (auto created = create_folders(path.parent_path()); !created)
        return Err(persistence_error_with_detail("PV0002", os_error_text(created.error())));
    remove_leftover_temporaries(path);
    const std::string name =
        path.has_filename() ? path.filename().string() : std::string("linked_window_state.json");
    // `fetch_add` gives the old value, hence the + 1. A failed write uses up its number too, so a
    // retry gets a fresh name.
    const std::uint64_t n = counter_.fetch_add(1, std::memory_order_relaxed) + 1;
    const fs::path temporary =
        path.parent_path() / (name + "." + std::to_string(static_cast<std::uint32_t>(::getpid())) +
                              "." + std::to_string(n) + ".tmp");
    auto replaced = replace_through_own_temporary(path, temporary, text);
    // A failed folder sync also lands here, after the rename, so this error does not prove that
    // the old content is still in place.
    if (!replaced)
        return Err(persistence_error_with_detail("PV0003", replace_failure_text(replaced.error())));
    return {};
}

}  // namespace ozmira_halvo::infra::persistence::general_repo
