#include "services/orders_services/order_operation_journal.hpp"

#include <pthread.h>

#include "lib/logging/structured_log.hpp"
#include "ozmira_shared/async/clock.hpp"
#include "ozmira_shared/async/runtime.hpp"
#include "ozmira_shared/async/select.hpp"
#include "ozmira_shared/error/error_handler.hpp"

namespace ozmira_halvo::services::orders_services {
using ozmira_shared::Err;

namespace {
constexpr std::string_view kOrderOperationJournalLog =
    "ozmira_halvo::services::orders_services::order_operation_journal";
}

ozmira_shared::error::ApiError operation_journal_unavailable(std::string_view reason) {
    return ozmira_shared::error::api_error_from_code("OR0001")
        .with_field("detail", reason)
        .with_key("OR0001.operationJournalUnavailable");
}

OrderOperationJournal::OrderOperationJournal(std::filesystem::path folder)
    : folder_(std::move(folder)) {}

OrderOperationJournal::~OrderOperationJournal() {
    close();
    if (writer_.joinable()) writer_.join();
}

ozmira_shared::Result<std::shared_ptr<OrderOperationJournal>> OrderOperationJournal::open(
    const platform::shell::AppHandle& app) {
    const auto& data = app.app_data_dir();
    if (!data)
        return Err(operation_journal_unavailable("the application data folder is not known"));
    auto journal = std::make_shared<OrderOperationJournal>(*data / std::string(kJournalFolderName));
    try {
        journal->writer_ = std::thread([raw = journal.get()] { raw->writer_loop(); });
    } catch (const std::system_error& e) {
        return Err(operation_journal_unavailable(std::string("cannot start the journal writer: ") +
                                                 e.what()));
    }
    pthread_setname_np(journal->writer_.native_handle(), "order-op-journa");
    return journal;
}

void OrderOperationJournal::close() {
    {
        std::lock_guard lock(mutex_);
        closed_.store(true);
    }
    wake_.notify_all();
}

void OrderOperationJournal::writer_loop() {
    // No journal command exists yet; the writer waits for intake to close, looking again every
    // second as it would between commands.
    std::unique_lock lock(mutex_);
    while (!closed_.load()) wake_.wait_for(lock, std::chrono::seconds(1));
    lock.unlock();
    writer_finished_.store(true);
}

void drain_operation_journal(const platform::shell::AppHandle& app,
                             std::chrono::milliseconds deadline) {
    auto state = app.try_state<OrderOperationState>();
    if (!state || !state->journal) return;
    auto journal = state->journal;
    journal->close();
    auto wait = [](std::shared_ptr<OrderOperationJournal> journal) -> boost::asio::awaitable<void> {
        while (!journal->writer_finished())
            co_await ozmira_shared::async::sleep_for(std::chrono::milliseconds(10));
    };
    auto drained = app.runtime().block_on(ozmira_shared::async::timeout(deadline, wait(journal)));
    if (!drained || !*drained) {
        lib::logging::log_fields(
            lib::logging::Level::Warn, kOrderOperationJournalLog,
            "Journal drain exceeded its deadline; durable intents recover unresolved on restart",
            {{"stage", "operation_journal"}});
    }
}

}  // namespace ozmira_halvo::services::orders_services
