// The order operation journal, in the form start-up and exit need until order operations are
// built: opened at start-up with its folder in the application data and its writer thread
// running, and drained at exit (intake closed, the writer given a bounded time to finish).
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>

#include "ozmira_shared/error/api_error.hpp"
#include "ozmira_shared/result.hpp"
#include "platform/shell/app_handle.hpp"

namespace ozmira_halvo::services::orders_services {

inline constexpr std::string_view kJournalFolderName = "order-operations-v1";

class OrderOperationJournal {
public:
    explicit OrderOperationJournal(std::filesystem::path folder);
    ~OrderOperationJournal();
    OrderOperationJournal(const OrderOperationJournal&) = delete;
    OrderOperationJournal& operator=(const OrderOperationJournal&) = delete;

    // The journal of this application: "<application data>/order-operations-v1" with its writer
    // thread "order-operation-journal" started. "OR0001.operationJournalUnavailable" when the
    // data folder is not known or the thread cannot start.
    static ozmira_shared::Result<std::shared_ptr<OrderOperationJournal>> open(
        const platform::shell::AppHandle& app);

    const std::filesystem::path& folder() const { return folder_; }
    // Closes intake; the writer finishes what it holds and ends.
    void close();
    bool closed() const { return closed_.load(); }
    bool writer_finished() const { return writer_finished_.load(); }

private:
    void writer_loop();

    std::filesystem::path folder_;
    std::atomic<bool> closed_{false};
    std::atomic<bool> writer_finished_{false};
    std::mutex mutex_;
    std::condition_variable wake_;
    std::thread writer_;
};

// Managed state: the open journal.
struct OrderOperationState {
    std::shared_ptr<OrderOperationJournal> journal;
};

// "OR0001" with the key "OR0001.operationJournalUnavailable" and the reason in "detail".
ozmira_shared::error::ApiError operation_journal_unavailable(std::string_view reason);

// Closes the journal's intake and waits, up to `deadline` on the runtime's clock, for its writer
// to finish; logs a warning when the deadline passes. Does nothing without a journal. Blocking.
void drain_operation_journal(const platform::shell::AppHandle& app,
                             std::chrono::milliseconds deadline = std::chrono::milliseconds(2000));

}  // namespace ozmira_halvo::services::orders_services
