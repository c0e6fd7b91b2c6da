// The program's folder as an installation lays it out, but with the worker stand-in as its worker
// and two VKM connections that load at sign-in in its packaged configuration, for the tests that
// stop a signed-in program's workers (an update's install). The program is copied (linked where
// the file system allows), since it finds its folder through its own executable.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "attached_page.hpp"
#include "program_runner.hpp"

namespace ozmira_desktop_test {

struct ProgramFolderWithWorkers {
    TempDir folder;
    std::filesystem::path program = folder.path() / "ozmira_halvo";
    std::filesystem::path workers = folder.path() / "workers";
    std::vector<std::string> ids{"vkm-a", "vkm-b"};

    ProgramFolderWithWorkers() {
        namespace fs = std::filesystem;
        std::error_code ec;
        fs::create_hard_link(halvo_program(), program, ec);
        if (ec) fs::copy_file(halvo_program(), program);
        fs::create_directories(workers);
        fs::create_symlink(OZMIRA_FAKE_WORKER_PROGRAM, workers / "tessaro");
        std::string yaml = "runtime_id: ozmira-halvo-vkm\nadapter_instances:\n";
        for (std::size_t i = 0; i < ids.size(); ++i) {
            yaml += "  - {connection_id: " + ids[i] +
                    ", adapter_type: vkm, display_name: " + ids[i] +
                    ", endpoint: {host: front.example.com, port: " + std::to_string(41200 + i) +
                    "}, market_data_endpoint: {host: md.example.com, " +
                    "port: " + std::to_string(42200 + i) +
                    "}, configuration: {environment: demo}, load_on_login: true}\n";
        }
        write(folder.path() / "config" / "runtime.yaml", yaml);
    }

    // Alice's saved connections, one for each instance, in the home `run` uses.
    void store_connections(const ProgramRun& run) const {
        std::string stored =
            R"({"timestamps":{"create_time":"2025-01-01T00:00:00Z"},"connections":[)";
        for (std::size_t i = 0; i < ids.size(); ++i) {
            stored += std::string(i ? "," : "") + R"({"connection_id":")" + ids[i] +
                      R"(","adapter_kind":"vkm","display_name":")" + ids[i] +
                      R"(","broker_username":"u","environment":"demo"})";
        }
        write(run.home.path() / "config" / "com.ozmira.halvo" / "alice" / "broker_connections.json",
              stored + "]}");
    }

    // The process ids of the workers that recorded a start, by connection.
    std::set<std::uint32_t> started_workers() const {
        std::set<std::uint32_t> pids;
        for (const auto& id : ids) {
            std::ifstream in(workers / ("fake_worker.vkm." + id + ".log"), std::ios::binary);
            std::string line;
            while (std::getline(in, line)) {
                if (line.find(R"("event":"start")") == std::string::npos) continue;
                const auto at = line.find(R"("pid":)");
                if (at != std::string::npos)
                    pids.insert(static_cast<std::uint32_t>(std::stoul(line.substr(at + 6))));
            }
        }
        return pids;
    }

    // Signs alice in through `login` (the Login window's attached page) and waits until both
    // workers have started: their process ids, or none after 60 s. Login's window closes as Main
    // opens, so its page may not see the answer.
    std::set<std::uint32_t> sign_in(AttachedPage& login, const ProgramRun& run, int id) const {
        store_connections(run);
        if (!login.send(
                R"({"kind":"invoke","id":)" + std::to_string(id) +
                R"(,"cmd":"login","args":{"request":{"username":"alice","password":"pw"}}})"))
            return {};
        std::set<std::uint32_t> pids;
        eventually(
            [&] {
                pids = started_workers();
                return pids.size() == ids.size();
            },
            std::chrono::seconds(60));
        return pids.size() == ids.size() ? pids : std::set<std::uint32_t>{};
    }

private:
    static void write(const std::filesystem::path& path, const std::string& text) {
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << text;
    }
};

}  // namespace ozmira_desktop_test
