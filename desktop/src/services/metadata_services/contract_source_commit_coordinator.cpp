/*
 * Puts commits of discovered contract sources through one queue, so that a single owner task
 * writes them one after another. The factory creates the queue, gives its receiving end to the
 * spawned task and its sending end to the coordinator. A caller's commit goes in through that
 * sending end, is written by the file step and is answered with a result, or with an error once a
 * wait runs out. Queue failures and file failures leave through the same error builder, so callers
 * handle one code and tell the cases apart by the detail text.
 */
#include "services/metadata_services/contract_source_commit_coordinator.hpp"

#include <algorithm>
#include <utility>

#include "infra/persistence/app_paths.hpp"
#include "infra/runtime/serial_request_owner.hpp"
#include "ozmira_shared/error/error_handler.hpp"

namespace ozmira_halvo::services::metadata_services {

namespace {

constexpr std::string_view kContractSourceCommitQueue = "contract_source_commit";

ozmira_shared::error::ApiError contract_source_queue_error(
    infra::runtime::RequestQueueError error) {
    using infra::runtime::RequestQueueError;
    // There is no default branch, so a dropped reply and a value outside the enumerators both
    // reach the last return.
    switch (error) {
        case RequestQueueError::Busy:
            return contract_source_commit_error("contract-source commit admission timed out");
        case RequestQueueError::Unavailable:
            return contract_source_commit_error(
                "contract-source commit coordinator is unavailable");
        case RequestQueueError::ReplyTimedOut:
            return contract_source_commit_error("contract-source commit reply timed out");
        case RequestQueueError::ReplyDropped:
            break;
    }
    return contract_source_commit_error("contract-source commit coordinator stopped");
}

}  // namespace

ozmira_shared::error::ApiError contract_source_commit_error(std::string_view detail) {
    auto error = ozmira_shared::error::api_error_from_code("IN0001").with_field("detail", detail);
    error.error_action = "RETRY";
    return error;
}

ContractSourceCommitCoordinator::ContractSourceCommitCoordinator(
    ContractSourceCommitQueue queue, ozmira_shared::async::TaskHandle<void> owner,
    ozmira_shared::async::Clock::duration wait)
    : queue_(std::move(queue)), owner_(std::move(owner)), wait_(wait) {}

boost::asio::awaitable<ozmira_shared::Result<void>> ContractSourceCommitCoordinator::commit(
    std::string username, std::vector<ContractSourceRecord> records) const {
    // Named before the co_await: g++ 12 can destroy a temporary of a co_await expression twice.
    ContractSourceCommit request{std::move(username), std::move(records)};
    auto answer = co_await queue_.request_reply(std::move(request), wait_);
    // Two results are nested here: the outer one fails when the queue gave no answer, the inner
    // one carries the file step's own outcome. Only the outer needs translating, since the owner
    // task has already built the inner error.
    if (!answer) co_return ozmira_shared::Err(contract_source_queue_error(answer.error()));
    co_return std::move(*answer);
}

void ContractSourceCommitCoordinator::stop() {
    owner_.abort();
}

boost::asio::awaitable<void> contract_source_commit_task(
    platform::shell::AppHandle app,
    ozmira_shared::async::Receiver<
        infra::runtime::QueuedRequest<ContractSourceCommit, ozmira_shared::Result<void>>>
        receiver,
    std::shared_ptr<infra::runtime::BlockingExecutor> blocking) {
    // The first option supplies the reply for a job that did not complete, so its caller still
    // receives an error of the ordinary reply type.
    infra::runtime::SerialQueueOptions<ozmira_shared::Result<void>> options{
        [](const ozmira_shared::async::JoinError& failure) -> ozmira_shared::Result<void> {
            return ozmira_shared::Err(contract_source_commit_error(failure.detail));
        },
        std::move(blocking)};
    // The owner itself, handed back rather than awaited here: no temporaries of a co_await
    // expression are involved.
    return infra::runtime::run_serial_request_queue<ContractSourceCommit,
                                                    ozmira_shared::Result<void>>(
        std::move(receiver), std::move(app),
        [](platform::shell::AppHandle& job_app,
           ContractSourceCommit commit) -> ozmira_shared::Result<void> {
            // Only the success or failure of the write goes back to the caller; a value it yields
            // is dropped, as the reply type carries none.
            auto written = infra::persistence::contract_sources_path(
                *job_app.state<infra::persistence::AppPaths>(), commit.username, commit.records);
            if (!written)
                return ozmira_shared::Err(contract_source_commit_error(
                    ozmira_shared::error::to_display_string(written.error())));
            return ozmira_shared::Ok;
        },
        std::move(options));
}

std::shared_ptr<ContractSourceCommitCoordinator> new_contract_source_commit_coordinator(
    const platform::shell::AppHandle& app, ContractSourceCommitOptions options) {
    // A capacity of 0 is raised to 1, while the default of 64 passes unchanged.
    auto [queue, receiver] =
        infra::runtime::bounded_request_queue<ContractSourceCommit, ozmira_shared::Result<void>>(
            kContractSourceCommitQueue, std::max<std::size_t>(options.capacity, 1));
    // The handle is kept rather than detached, because stop() needs it to abort the task.
    auto owner = ozmira_shared::async::spawn(
        app.runtime().executor(),
        contract_source_commit_task(app, std::move(receiver), std::move(options.blocking)));
    return std::make_shared<ContractSourceCommitCoordinator>(std::move(queue), std::move(owner),
                                                             options.wait);
}

}  // namespace ozmira_halvo::services::metadata_services
