// The contract-source commit queue over real files in a temporary folder: what a commit leaves in
// "contract_sources.json", and each way a commit fails with its detail and RETRY.
#include <gtest/gtest.h>

#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "domain/metadata_dm/catalog_files_dm.hpp"
#include "infra/persistence/app_paths.hpp"
#include "infra/persistence/file_system.hpp"
#include "infra/persistence/persistence.hpp"
#include "services/metadata_services/contract_source_commit_coordinator.hpp"
#include "test_app.hpp"

namespace {

using namespace ozmira_halvo;
namespace fs = std::filesystem;
using services::metadata_services::ContractSourceCommitCoordinator;
using services::metadata_services::ContractSourceRecord;

ContractSourceRecord source(std::string type, std::string id, std::string native) {
    return {std::move(type), std::move(id), "CME", "ES", "202503", std::move(native)};
}

// Runs each job on a thread of its own once the gate is open.
class GatedExecutor final : public infra::runtime::BlockingExecutor {
public:
    void execute(std::function<void()> job) override {
        {
            std::lock_guard lock(mutex_);
            ++jobs_;
            opened_.notify_all();
        }
        threads_.emplace_back([this, job = std::move(job)] {
            std::unique_lock lock(mutex_);
            opened_.wait(lock, [&] { return open_; });
            lock.unlock();
            job();
        });
    }
    // Waits until a job was handed in.
    bool wait_for_job() {
        std::unique_lock lock(mutex_);
        return opened_.wait_for(lock, std::chrono::seconds(30), [&] { return jobs_ > 0; });
    }
    void open() {
        std::lock_guard lock(mutex_);
        open_ = true;
        opened_.notify_all();
    }
    ~GatedExecutor() override {
        open();
        for (auto& thread : threads_) thread.join();
    }

private:
    std::mutex mutex_;
    std::condition_variable opened_;
    bool open_ = false;
    int jobs_ = 0;
    std::vector<std::thread> threads_;
};

struct CommitApp {
    explicit CommitApp(services::metadata_services::ContractSourceCommitOptions options = {}) {
        fs::create_directories(folder);
        test.app.manage(std::make_shared<infra::persistence::AppPaths>(
            folder / "config", folder / "data", [] { return std::optional<std::string>(); }));
        coordinator =
            services::metadata_services::new_contract_source_commit_coordinator(test.app, options);
    }
    ~CommitApp() { fs::remove_all(folder); }

    ozmira_shared::Result<void> commit(const std::string& user,
                                       std::vector<ContractSourceRecord> records) {
        return test.block_on(coordinator->commit(user, std::move(records)));
    }
    fs::path file(const std::string& user) const {
        return folder / "config" / user / "contract_sources.json";
    }
    std::vector<ContractSourceRecord> stored(const std::string& user) const {
        auto read =
            infra::persistence::load_json_or_backup<domain::metadata_dm::ContractSourcesFile>(
                file(user));
        if (!read || !*read) return {};
        return (*read)->records;
    }

    fs::path folder = fs::temp_directory_path() / test_support::unique_id("contract-sources");
    test_support::TestApp test;
    std::shared_ptr<ContractSourceCommitCoordinator> coordinator;
};

void expect_commit_error(const ozmira_shared::Result<void>& answer, const std::string& detail) {
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().error_code, "IN0001");
    EXPECT_EQ(answer.error().error_action, "RETRY");
    ASSERT_EQ(answer.error().error_fields.size(), 1U);
    EXPECT_EQ(answer.error().error_fields[0].key, "detail");
    EXPECT_EQ(answer.error().error_fields[0].value.substr(0, detail.size()), detail);
}

TEST(ContractSourceCommit, CommitsAddTheirSourcesOnceEachInTheFileOrder) {
    CommitApp f;
    ASSERT_TRUE(f.commit("alice", {source("vkm", "v1", "ESH5"), source("cqg", "c1", "EP")}));
    EXPECT_EQ(f.stored("alice"),
              (std::vector{source("cqg", "c1", "EP"), source("vkm", "v1", "ESH5")}));
    // Already stored: the list stays as it was; a native code of its own is another source.
    ASSERT_TRUE(f.commit("alice", {source("cqg", "c1", "EP")}));
    EXPECT_EQ(f.stored("alice").size(), 2U);
    ASSERT_TRUE(f.commit("alice", {source("cqg", "c1", "EPH5")}));
    EXPECT_EQ(f.stored("alice"),
              (std::vector{source("cqg", "c1", "EP"), source("cqg", "c1", "EPH5"),
                           source("vkm", "v1", "ESH5")}));
    EXPECT_TRUE(f.stored("bob").empty());
}

int refuse_contract_sources_rename(const char* from, const char* to) {
    if (fs::path(to).filename() == "contract_sources.json") return errno = EIO, -1;
    return ::rename(from, to);
}

TEST(ContractSourceCommit, AFileThatCannotBeWrittenIsTheErrorsDetailAndStaysAsItWas) {
    CommitApp f;
    ASSERT_TRUE(f.commit("alice", {source("cqg", "c1", "EP")}));
    std::ostringstream before;
    before << std::ifstream(f.file("alice")).rdbuf();
    {
        const auto& system = infra::persistence::file_system_calls();
        infra::persistence::ScopedFileSystemCalls failing(
            {system.sync_file, system.sync_folder, &refuse_contract_sources_rename});
        expect_commit_error(f.commit("alice", {source("vkm", "v1", "ESH5")}), "[PV0003] ");
    }
    std::ostringstream after;
    after << std::ifstream(f.file("alice")).rdbuf();
    EXPECT_EQ(after.str(), before.str());
}

TEST(ContractSourceCommit, ACommitStillQueuedAtItsDeadlineIsNeverWritten) {
    auto gate = std::make_shared<GatedExecutor>();
    CommitApp f({.capacity = 64, .wait = std::chrono::seconds(2), .blocking = gate});
    // The first commit holds the task at the gate; the second waits queued behind it until its
    // deadline passes.
    auto first = f.test.runtime.spawn(f.coordinator->commit("alice", {source("cqg", "c1", "A")}));
    ASSERT_TRUE(gate->wait_for_job());
    expect_commit_error(f.commit("alice", {source("cqg", "c1", "B")}),
                        "contract-source commit reply timed out");
    gate->open();
    (void)f.test.runtime.block_on(first.join());
    // The owner goes on one commit at a time: once the next commit is written, the first (taken
    // before its deadline, whatever its caller saw) is too, and the one that waited queued is not.
    ASSERT_TRUE(f.commit("alice", {source("cqg", "c1", "C")}));
    std::vector<std::string> natives;
    for (const auto& record : f.stored("alice")) natives.push_back(record.native_code);
    EXPECT_EQ(natives, (std::vector<std::string>{"A", "C"}));
}

TEST(ContractSourceCommit, AStoppedCoordinatorIsUnavailable) {
    CommitApp f;
    f.coordinator->stop();
    // The abort lands on the owner's executor: until it has, a commit may still be written, or be
    // taken into the queue and dropped with the owner ("stopped"); after it, the queue is closed.
    const auto closing = [](const ozmira_shared::Result<void>& answer) {
        return answer || (answer.error().error_fields.size() == 1 &&
                          answer.error().error_fields[0].value ==
                              "contract-source commit coordinator stopped");
    };
    ozmira_shared::Result<void> answer = ozmira_shared::Ok;
    for (int attempt = 0; attempt < 200 && closing(answer); ++attempt) {
        answer = f.commit("alice", {source("cqg", "c1", "EP")});
        if (closing(answer)) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    expect_commit_error(answer, "contract-source commit coordinator is unavailable");
}

}  // namespace
