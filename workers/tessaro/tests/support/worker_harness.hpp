// Running the built worker for real: as a child process in a folder of its own, with its output
// captured in files, against a real nats-server, and talking to it over NATS from the test.
//
// Every wait has a deadline and polls for the condition, so the tests hold on a busy machine.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ozmira_shared/async/runtime.hpp"
#include "ozmira_shared/nats/nats_client.hpp"
#include "ozmira_shared/platform/process.hpp"
#include "ozmira_shared/testing/nats_test_server.hpp"

namespace tessaro_test {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
namespace process = ozmira_shared::platform::process;
using ozmira_shared::nats::nats_client::NatsClient;
using ozmira_shared::testing::NatsTestServer;
using ozmira_shared::testing::TempFolder;

// Generous: a loaded two-core machine may take seconds to start a process or a server.
inline constexpr std::chrono::milliseconds kPatience = 30s;

inline std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The log lines without their terminal colours.
inline std::string strip_ansi(const std::string& text) {
    static const std::regex kEscape("\x1b\\[[0-9;]*m");
    return std::regex_replace(text, kEscape, "");
}

template <class Condition>
bool eventually(Condition condition, std::chrono::milliseconds limit = kPatience) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        if (condition()) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(20ms);
    }
}

struct WorkerOptions {
    WorkerOptions(std::vector<std::string> arguments,
                  std::vector<process::EnvironmentVariable> variables = {},
                  std::string program_path = TESSARO_PROGRAM, std::string folder = {})
        : args(std::move(arguments)),
          environment(std::move(variables)),
          program(std::move(program_path)),
          working_directory(std::move(folder)) {}

    std::vector<std::string> args;
    std::vector<process::EnvironmentVariable> environment;
    std::string program;
    // Empty: a fresh folder of the run's own.
    std::string working_directory;
};

// One worker process. Killed (with its group) when the object goes.
class WorkerRun {
public:
    explicit WorkerRun(WorkerOptions options) : folder_(std::make_unique<TempFolder>()) {
        process::ProcessSpec spec;
        spec.program = options.program;
        spec.args = std::move(options.args);
        // A private temporary folder: whatever the worker leaves there is removed with the run.
        spec.environment.push_back({"TMPDIR", folder_->path().string()});
        spec.environment.push_back({"RUST_LOG", "info"});
        for (auto& variable : options.environment) spec.environment.push_back(std::move(variable));
        spec.working_directory = options.working_directory.empty() ? folder_->path().string()
                                                                   : options.working_directory;
        spec.standard_input = process::Stdio::null();
        spec.standard_output = process::Stdio::file((folder_->path() / "stdout.log").string());
        spec.standard_error = process::Stdio::file((folder_->path() / "stderr.log").string());
        auto child = process::spawn(spec);
        if (!child) {
            ADD_FAILURE() << "cannot start the worker: " << child.error().message;
            return;
        }
        child_.emplace(std::move(*child));
    }

    bool started() const { return child_.has_value(); }

    std::string out() const { return strip_ansi(read_file(folder_->path() / "stdout.log")); }
    std::string err() const { return read_file(folder_->path() / "stderr.log"); }

    bool output_contains(const std::string& text,
                         std::chrono::milliseconds limit = kPatience) const {
        return eventually([&] { return out().find(text) != std::string::npos; }, limit);
    }

    // The exit code, or nothing when the worker still runs after `limit`.
    std::optional<int> wait_exit(std::chrono::milliseconds limit = kPatience) {
        if (!child_) return std::nullopt;
        auto status = child_->wait_for(limit);
        if (!status || !*status) return std::nullopt;
        return (*status)->code;
    }

    bool running() {
        if (!child_) return false;
        auto status = child_->try_wait();
        return status && !*status;
    }

    void signal(int number) {
        if (child_) ::kill(static_cast<pid_t>(child_->pid()), number);
    }

    const fs::path& folder() const { return folder_->path(); }

private:
    std::unique_ptr<TempFolder> folder_;
    std::optional<process::Child> child_;
};

// A real server, a client of the test's own and a runtime to drive its requests.
class NatsFixture {
public:
    NatsFixture() {
        auto started = NatsTestServer::start();
        if (!started) {
            ADD_FAILURE() << "cannot start nats-server: " << started.error();
            return;
        }
        server_ = std::move(*started);
        auto client = NatsClient::connect(server_->client_settings());
        if (!client) {
            ADD_FAILURE() << "cannot connect: " << client.error().text;
            return;
        }
        client_.emplace(std::move(*client));
    }

    // Whether the server started and the test's client connected.
    bool ready() const { return server_ && client_; }

    NatsTestServer& server() { return *server_; }
    NatsClient& client() { return *client_; }
    ozmira_shared::async::Runtime& runtime() { return runtime_; }

    // What the desktop program hands a worker.
    std::vector<process::EnvironmentVariable> worker_environment(
        std::optional<std::string> generation = "7") const {
        std::vector<process::EnvironmentVariable> env = {
            {"OZMIRA_NATS_URL", server_->url()}, {"OZMIRA_NATS_TOKEN", server_->password()}};
        if (generation) env.push_back({"OZMIRA_WORKER_GENERATION", *generation});
        return env;
    }

    // The reply's payload, or nothing on a timeout or when nobody answers.
    std::optional<std::string> request(const std::string& subject, const std::string& body,
                                       std::chrono::milliseconds limit = 2s) {
        auto reply = runtime_.block_on(client_->request(subject, body, limit));
        if (!reply || !*reply) return std::nullopt;
        return (*reply)->payload;
    }

    // Asks until someone answers, within the patience.
    std::optional<std::string> request_until_answered(const std::string& subject,
                                                      const std::string& body) {
        std::optional<std::string> answer;
        eventually([&] {
            answer = request(subject, body, 1s);
            return answer.has_value();
        });
        return answer;
    }

private:
    ozmira_shared::async::Runtime runtime_;
    std::unique_ptr<NatsTestServer> server_;
    std::optional<NatsClient> client_;
};

}  // namespace tessaro_test
