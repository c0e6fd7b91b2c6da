/*
 * Starts programs as child processes, collects what they print and lets tests wait on it. Each
 * CapturedProcess has two reader threads, one per output pipe, that append to buffers under one
 * mutex and wake the waiting callers, so a wait sees everything printed since the start.
 * ProgramRun builds on this: it puts together an environment around a temporary home, starts the
 * program in it, and reads readiness and page addresses out of the captured output. The page
 * bundler runs through the same class, and the remaining helpers poll conditions, count text or
 * look at processes and built files.
 */
#include "program_runner.hpp"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>

#include "ozmira_shared/platform/process_list.hpp"

namespace ozmira_desktop_test {
namespace fs = std::filesystem;
namespace proc = ozmira_shared::platform::process;

std::string halvo_program() {
    return OZMIRA_HALVO_PROGRAM;
}

// Returns null when the spawn fails. The readers keep a raw pointer to the object, so it lives on
// the heap at a fixed address until they are joined.
std::unique_ptr<CapturedProcess> CapturedProcess::start(
    const std::string& program, const std::vector<std::string>& args,
    const std::vector<std::pair<std::string, std::string>>& environment) {
    proc::ProcessSpec spec;
    spec.program = program;
    spec.args = args;
    for (const auto& [name, value] : environment) spec.environment.push_back({name, value});
    spec.standard_input = proc::Stdio::null();
    spec.standard_output = proc::Stdio::pipe();
    // Both pipes are drained at the same time: a child blocks once a pipe it writes to is full,
    // even while the other one is being read.
    spec.standard_error = proc::Stdio::pipe();
    auto child = proc::spawn(spec);
    if (!child) return nullptr;
    auto process = std::unique_ptr<CapturedProcess>(new CapturedProcess(std::move(*child)));
    // The descriptors are released from the child here, since read_into closes them when it ends.
    const int out_fd = process->child_.take_stdout().release();
    const int err_fd = process->child_.take_stderr().release();
    process->out_reader_ =
        std::thread([raw = process.get(), out_fd] { raw->read_into(out_fd, raw->out_); });
    process->err_reader_ =
        std::thread([raw = process.get(), err_fd] { raw->read_into(err_fd, raw->err_); });
    return process;
}

CapturedProcess::CapturedProcess(proc::Child child) : child_(std::move(child)) {}

// The kill comes before the joins: a reader ends when its pipe reaches end of file, which needs
// the writing ends closed. The joins must finish before the buffers and the mutex the readers use
// are destroyed.
CapturedProcess::~CapturedProcess() {
    (void)child_.kill();
    (void)child_.wait_for(10s);
    if (out_reader_.joinable()) out_reader_.join();
    if (err_reader_.joinable()) err_reader_.join();
}

void CapturedProcess::read_into(int fd, std::string& buffer) {
    char chunk[4096];
    for (;;) {
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        // Locked after the read, not around it, so that a quiet program does not hold up out(),
        // err() or the waits.
        std::lock_guard lock(mutex_);
        buffer.append(chunk, static_cast<std::size_t>(n));
        changed_.notify_all();
    }
    ::close(fd);
}

// Copies under the lock, as a reader's append may move the buffer at any time.
std::string CapturedProcess::out() const {
    std::lock_guard lock(mutex_);
    return out_;
}

std::string CapturedProcess::err() const {
    std::lock_guard lock(mutex_);
    return err_;
}

// `ready` gets the whole output so far, not just the newest chunk, so text split over two reads is
// still found. It runs with the mutex held: it must use the text it is given and not call out() or
// err().
bool CapturedProcess::wait_until(const std::function<bool(const std::string&)>& ready,
                                 std::chrono::milliseconds deadline) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, deadline, [&] { return ready(out_); });
}

bool CapturedProcess::wait_for_out(const std::string& text,
                                   std::chrono::milliseconds deadline) const {
    return wait_until([&](const std::string& out) { return out.find(text) != std::string::npos; },
                      deadline);
}

bool CapturedProcess::wait_for_err(const std::string& text,
                                   std::chrono::milliseconds deadline) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, deadline, [&] { return err_.find(text) != std::string::npos; });
}

void CapturedProcess::signal(int number) {
    ::kill(static_cast<pid_t>(child_.pid()), number);
}

std::optional<proc::ExitStatus> CapturedProcess::wait_exit(std::chrono::milliseconds deadline) {
    auto status = child_.wait_for(deadline);
    // Without an exit status the readers are left running, so a caller may signal the program and
    // wait again.
    if (!status || !*status) return std::nullopt;
    // Let the readers take the last of the output.
    if (out_reader_.joinable()) out_reader_.join();
    if (err_reader_.joinable()) err_reader_.join();
    return **status;
}

// The bundler is looked for beside the sources folder: sources in web/src mean
// web/node_modules/.bin/esbuild.
ozmira_shared::Result<std::string, std::string> bundle_page_script(const fs::path& entry,
                                                                   const fs::path& sources) {
    const auto bundler = sources.parent_path() / "node_modules" / ".bin" / "esbuild";
    if (!fs::exists(bundler))
        return ozmira_shared::Err("no bundler at " + bundler.string() + " (npm ci)");
    TempDir out;
    const auto script = out.path() / "page.js";
    auto run = CapturedProcess::start(
        bundler.string(),
        // Single-file components are read as text: a bundled module needs no more of them than
        // that they exist (the panel registry names its tab component).
        {entry.string(), "--bundle", "--format=iife", "--minify", "--alias:@=" + sources.string(),
         "--loader:.vue=text", "--outfile=" + script.string(), "--log-level=error"},
        {});
    if (!run) return ozmira_shared::Err(std::string("the bundler did not start"));
    const auto ended = run->wait_exit(120s);
    // Running past the two minutes counts as a failure too; the message then carries the errors
    // printed so far.
    if (!ended || !ended->success()) return ozmira_shared::Err("the bundler failed: " + run->err());
    std::ifstream in(script, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Counts matches that do not overlap: "aa" is found twice in "aaaa", at 0 and 2. The search moves
// on by the needle's length, so the needle must not be empty.
std::size_t count_of(const std::string& text, const std::string& needle) {
    std::size_t count = 0;
    for (std::size_t at = text.find(needle); at != std::string::npos;
         at = text.find(needle, at + needle.size()))
        ++count;
    return count;
}

// The condition is tested before the clock, so it runs at least once even with a zero deadline,
// and once more after the sleep that crosses the deadline.
bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds deadline) {
    const auto end = std::chrono::steady_clock::now() + deadline;
    for (;;) {
        if (condition()) return true;
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(20ms);
    }
}

std::vector<std::pair<std::string, std::string>> ProgramRun::profile_environment() const {
    return {
        {"HOME", home.path().string()},
        {"XDG_CONFIG_HOME", (home.path() / "config").string()},
        {"XDG_DATA_HOME", (home.path() / "data").string()},
        {"XDG_RUNTIME_DIR", (home.path() / "runtime").string()},
        {"OZMIRA_TEST_NATS_CLIENT_PORT", std::to_string(client_port)},
        {"OZMIRA_TEST_NATS_MONITOR_PORT", std::to_string(monitor_port)},
    };
}

bool ProgramRun::start(const std::vector<std::pair<std::string, std::string>>& extra) {
    std::vector<std::pair<std::string, std::string>> environment = profile_environment();
    environment.insert(environment.begin(), {"OZMIRA_SHELL", "headless"});
    environment.emplace_back("RUST_LOG", "info");
    fs::create_directories(home.path() / "runtime");
    // An extra variable replaces the default of the same name instead of adding a second entry, so
    // a test can override the home or the shell too.
    for (const auto& e : extra) {
        auto it = std::find_if(environment.begin(), environment.end(),
                               [&](const auto& x) { return x.first == e.first; });
        if (it != environment.end())
            it->second = e.second;
        else
            environment.push_back(e);
    }
    if (launcher.empty()) {
        process = CapturedProcess::start(program, {}, environment);
    } else {
        // The launcher's first word is the program started and the rest go before ours: {"a", "b"}
        // runs `a b <program>`. `process` is then the launcher, and server_pid compares parents
        // with its pid.
        std::vector<std::string> arguments(launcher.begin() + 1, launcher.end());
        arguments.push_back(program);
        process = CapturedProcess::start(launcher.front(), arguments, environment);
    }
    return process != nullptr;
}

bool ProgramRun::wait_ready(std::chrono::milliseconds deadline) {
    return process->wait_for_out(kBootstrapCompletedLine, deadline);
}

// Looks only at direct children, so that another run's server is not taken for this one's. Needs a
// successful start().
std::optional<std::uint32_t> ProgramRun::server_pid() const {
    auto processes = ozmira_shared::platform::process_list::list_processes();
    if (!processes) return std::nullopt;
    for (const auto& p : *processes) {
        if (p.parent_pid == process->pid() && p.name.rfind("nats-server", 0) == 0 && !p.zombie)
            return p.pid;
    }
    return std::nullopt;
}

std::optional<std::string> ProgramRun::attach_url(const std::string& label,
                                                  std::chrono::milliseconds deadline) {
    const std::string prefix = "[shell] headless window '" + label + "': open ";
    const std::string suffix = " in a browser to attach its page";
    if (!process->wait_for_out(suffix, deadline)) return std::nullopt;
    const std::string out = process->out();
    const auto at = out.find(prefix);
    if (at == std::string::npos) return std::nullopt;
    // Searched from the prefix on, so that the line of a window announced earlier does not end
    // this address.
    const auto end = out.find(suffix, at);
    return out.substr(at + prefix.size(), end - at - prefix.size());
}

// A zombie has ended and merely waits to be reaped, so it counts as gone, as does a process that
// cannot be read.
bool process_gone(std::uint32_t pid) {
    auto info = ozmira_shared::platform::process_list::read_process(pid);
    return !info || info->zombie;
}

bool front_end_required() {
    const char* value = std::getenv("OZMIRA_REQUIRE_FRONT_END");
    return value != nullptr && std::string(value) == "1";
}

std::optional<fs::path> built_front_end() {
    const fs::path dist = OZMIRA_FRONT_END_DIST;
    std::error_code ec;
    // The error_code form reports a missing folder as false instead of throwing.
    if (fs::is_regular_file(dist / "index.html", ec)) return dist;
    return std::nullopt;
}

}  // namespace ozmira_desktop_test
