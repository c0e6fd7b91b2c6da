// Shared pieces of the persistence tests: a temporary folder, whole-file helpers and the outcome
// of a read as the golden tables write it.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "ozmira_shared/codec/api.hpp"
#include "ozmira_shared/error/api_error.hpp"
#include "ozmira_shared/testing/nats_test_server.hpp"

namespace persistence_test {

namespace fs = std::filesystem;

// The shared temporary folder (removed with everything in it), with `dir / "name"` for its paths.
class TempFolder : public ozmira_shared::testing::TempFolder {
public:
    fs::path operator/(std::string_view name) const { return path() / name; }
};

inline void write_file(const fs::path& path, std::string_view bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The names in a folder, sorted.
inline std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Sets a file's modification time `age` before now.
inline void age_file(const fs::path& path, std::chrono::seconds age) {
    fs::last_write_time(path, fs::file_time_type::clock::now() - age);
}

// The inode at `path` itself (a link is not followed).
inline ino_t inode_of(const fs::path& path) {
    struct stat info {};
    EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
    return info.st_ino;
}

inline unsigned mode_of(const fs::path& path) {
    struct stat info {};
    ::stat(path.c_str(), &info);
    return info.st_mode & 0777;
}

// The id of a process that has ended and been reaped: no process runs under it (ids are handed out
// in rising order, so it is not reused while a test runs).
inline pid_t pid_of_an_ended_process() {
    const pid_t child = ::fork();
    if (child == 0) ::_exit(0);
    int status = 0;
    EXPECT_EQ(::waitpid(child, &status, 0), child);
    return child;
}

// A process that runs until the object goes: another running copy of the program, as far as its
// temporary files are concerned.
class RunningProcess {
public:
    RunningProcess() {
        int fds[2];
        EXPECT_EQ(::pipe(fds), 0);
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(fds[1]);
            char byte;
            while (::read(fds[0], &byte, 1) < 0) {
            }
            ::_exit(0);
        }
        ::close(fds[0]);
        release_ = fds[1];
    }
    RunningProcess(const RunningProcess&) = delete;
    RunningProcess& operator=(const RunningProcess&) = delete;
    ~RunningProcess() {
        ::close(release_);  // the child reads the end of the pipe and exits
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }
    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
    int release_ = -1;
};

// "ok", or the error text a reader gives users.
template <class T>
std::string read_outcome(std::string_view text) {
    auto read = ozmira_shared::codec::read_text<T>(text);
    return read ? "ok" : read.error().text();
}

// One input of a golden table and what it gives: the record written back (compact), or the
// reader's exact error text.
struct Case {
    std::string input;
    std::string expected;
};

template <class T>
std::string reread(std::string_view input) {
    auto read = ozmira_shared::codec::read_text<T>(input);
    return read ? *ozmira_shared::codec::write_text(*read) : read.error().text();
}

template <class T>
void run(const std::vector<Case>& cases) {
    for (const Case& c : cases) EXPECT_EQ(reread<T>(c.input), c.expected) << c.input;
}

// "CODE key=KEY detail=DETAIL": the parts of a store error the tests compare.
inline std::string error_summary(const ozmira_shared::error::ApiError& error) {
    std::string text = error.error_code;
    if (error.error_key) text += " key=" + *error.error_key;
    for (const auto& field : error.error_fields) text += " " + field.key + "=" + field.value;
    return text;
}

}  // namespace persistence_test
