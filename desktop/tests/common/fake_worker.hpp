// Tests' side of the fake worker program (fake_worker_script.hpp says what it reads and writes):
// a folder laid out like the program's own, in which the worker supervisor finds the fake as
// "workers/tessaro", scripts for it, and what it recorded.
//
//     FakeWorkerFolder workers;                       // a temporary folder with workers/tessaro
//     workers.script("vkm", "v1", script);            // before the worker starts
//     BrokerWorkerSupervisor supervisor({workers.program_folders()});
//     ...
//     auto requests = workers.requests("vkm", "v1");  // what that connection's workers received
//
// Needs OZMIRA_FAKE_WORKER_PROGRAM (the built program) defined by the test target.
#pragma once

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "fake_worker_script.hpp"
#include "infra/process/broker_worker_process.hpp"
#include "ozmira_shared/testing/nats_test_server.hpp"

namespace ozmira_halvo::test_support {

class FakeWorkerFolder {
public:
    FakeWorkerFolder() {
        std::filesystem::create_directories(workers());
        std::filesystem::create_symlink(OZMIRA_FAKE_WORKER_PROGRAM, workers() / "tessaro");
    }

    const std::filesystem::path& path() const { return folder_.path(); }
    // Where the fake runs (its program's folder), reads its scripts and writes its records.
    std::filesystem::path workers() const { return folder_.path() / "workers"; }
    // The supervisor's program folders: the fake is the only worker program it finds.
    infra::process::WorkerProgramFolders program_folders() const {
        return {folder_.path(), std::nullopt};
    }

    void script(const std::string& kind, const std::string& connection_id,
                const FakeWorkerScript& script) const {
        auto text = ozmira_shared::codec::write_text(script);
        std::ofstream(workers() / ("fake_worker." + kind + "." + connection_id + ".json"),
                      std::ios::binary)
            << *text;
    }

    // Every line the workers of the connection wrote so far, in order.
    std::vector<FakeWorkerRecord> records(const std::string& kind,
                                          const std::string& connection_id) const {
        std::vector<FakeWorkerRecord> lines;
        std::ifstream in(workers() / ("fake_worker." + kind + "." + connection_id + ".log"),
                         std::ios::binary);
        std::string line;
        while (std::getline(in, line)) {
            if (auto parsed = ozmira_shared::codec::read_text<FakeWorkerRecord>(line))
                lines.push_back(std::move(*parsed));
        }
        return lines;
    }

    std::vector<FakeWorkerRecord> requests(const std::string& kind,
                                           const std::string& connection_id,
                                           const std::string& subject_suffix = {}) const {
        std::vector<FakeWorkerRecord> found;
        for (auto& line : records(kind, connection_id)) {
            if (line.event == "request" && line.subject.ends_with(subject_suffix))
                found.push_back(std::move(line));
        }
        return found;
    }

    // Waits (polling, up to `limit`) until the connection's records satisfy `condition`.
    bool wait_for(const std::string& kind, const std::string& connection_id,
                  const std::function<bool(const std::vector<FakeWorkerRecord>&)>& condition,
                  std::chrono::milliseconds limit = std::chrono::seconds(30)) const {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        for (;;) {
            if (condition(records(kind, connection_id))) return true;
            if (std::chrono::steady_clock::now() >= deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }

private:
    ozmira_shared::testing::TempFolder folder_;
};

// A step that answers with `reply` (JSON text).
inline FakeWorkerStep reply_step(const std::string& reply, std::uint64_t delay_ms = 0) {
    FakeWorkerStep step;
    step.reply_text = reply;
    step.delay_ms = delay_ms;
    return step;
}

// A step that stays silent.
inline FakeWorkerStep silent_step() {
    return {};
}

inline FakeWorkerRule rule(std::string subject, std::vector<FakeWorkerStep> steps) {
    return FakeWorkerRule{std::move(subject), std::move(steps)};
}

}  // namespace ozmira_halvo::test_support
