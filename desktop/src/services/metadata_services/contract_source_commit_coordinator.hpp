// The one writer of the users' "contract_sources.json": discovered contract sources are added one
// commit at a time, in arrival order, by a single owner task behind a queue of 64 commits, each
// commit's file step (read, set union, atomic save) on the blocking pool. Two commits therefore
// never interleave their read and write of one file, and the second's union holds the first's
// records. The task keeps nothing between commits and does not consult the session: a queued
// commit is written to the folder it names.
//
// Every failure a caller sees is IN0001 with a "detail" and the action "RETRY":
//   "contract-source commit admission timed out"      no room in the queue within 5 s;
//   "contract-source commit coordinator is unavailable" the owner task is gone;
//   "contract-source commit reply timed out"          no answer within 5 s of admission (a commit
//                                                     the task already took is still written; one
//                                                     still queued never is);
//   "contract-source commit coordinator stopped"      the answer was dropped;
//   "[<code>] <message>"                              the file step's error (file left as it was);
//   the failure's text                                the file step did not complete.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "domain/metadata_dm/halvo_contract_dm.hpp"
#include "infra/runtime/blocking_executor.hpp"
#include "infra/runtime/bounded_request_queue.hpp"
#include "ozmira_shared/async/runtime.hpp"
#include "ozmira_shared/error/api_error.hpp"
#include "ozmira_shared/result.hpp"
#include "platform/shell/app_handle.hpp"

namespace ozmira_halvo::services::metadata_services {

using domain::metadata_dm::ContractSourceRecord;

// IN0001 with the field "detail" and the action "RETRY".
ozmira_shared::error::ApiError contract_source_commit_error(std::string_view detail);

// One commit: the user whose folder is written, and the sources to add.
struct ContractSourceCommit {
    std::string username;
    std::vector<ContractSourceRecord> records;
};

using ContractSourceCommitQueue =
    infra::runtime::BoundedRequestQueue<ContractSourceCommit, ozmira_shared::Result<void>>;

struct ContractSourceCommitOptions {
    std::size_t capacity = 64;
    // Each of the caller's two waits (admission, then the answer).
    ozmira_shared::async::Clock::duration wait = std::chrono::seconds(5);
    // Empty: the runtime's blocking pool.
    std::shared_ptr<infra::runtime::BlockingExecutor> blocking{};
};

// Managed state: the queue's sending end and its owner task.
class ContractSourceCommitCoordinator {
public:
    ContractSourceCommitCoordinator(ContractSourceCommitQueue queue,
                                    ozmira_shared::async::TaskHandle<void> owner,
                                    ozmira_shared::async::Clock::duration wait);

    // Queues the commit and waits for its answer (errors above).
    boost::asio::awaitable<ozmira_shared::Result<void>> commit(
        std::string username, std::vector<ContractSourceRecord> records) const;

    // Ends the owner task at its current wait (the program's shut-down).
    void stop();

private:
    ContractSourceCommitQueue queue_;
    ozmira_shared::async::TaskHandle<void> owner_;
    ozmira_shared::async::Clock::duration wait_;
};

// The owner task: one commit at a time through `contract_sources_path`; ends when every sending
// end is gone.
boost::asio::awaitable<void> contract_source_commit_task(
    platform::shell::AppHandle app,
    ozmira_shared::async::Receiver<
        infra::runtime::QueuedRequest<ContractSourceCommit, ozmira_shared::Result<void>>>
        receiver,
    std::shared_ptr<infra::runtime::BlockingExecutor> blocking);

// Creates the queue and spawns its owner task on the application's runtime (state registration).
std::shared_ptr<ContractSourceCommitCoordinator> new_contract_source_commit_coordinator(
    const platform::shell::AppHandle& app, ContractSourceCommitOptions options = {});

}  // namespace ozmira_halvo::services::metadata_services
