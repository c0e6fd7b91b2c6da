// A simulator as a program of its own (the VKM one's path is OZMIRA_VKM_SIM_PROGRAM, the CQG one's
// OZMIRA_CQG_SIM_PROGRAM): started with a scenario file, with pipes on its standard input (closing
// it ends the program) and output.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

namespace tessaro_test_support {

class SimProgram {
public:
#ifdef OZMIRA_VKM_SIM_PROGRAM
    explicit SimProgram(const std::filesystem::path& scenario,
                        const char* program = OZMIRA_VKM_SIM_PROGRAM) {
#else
    // A binary without the VKM simulator names the program.
    SimProgram(const std::filesystem::path& scenario, const char* program) {
#endif
        int in[2], out[2];
        if (::pipe(in) != 0 || ::pipe(out) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(in[0], 0);
            ::dup2(out[1], 1);
            ::close(in[1]);
            ::close(out[0]);
            ::execl(program, program, scenario.c_str(), nullptr);
            ::_exit(127);
        }
        ::close(in[0]);
        ::close(out[1]);
        stdin_ = in[1];
        stdout_ = out[0];
    }
    ~SimProgram() {
        (void)end();
    }
    SimProgram(const SimProgram&) = delete;
    SimProgram& operator=(const SimProgram&) = delete;

    // The next line it prints (blocks until it has printed one or ended).
    std::string line() {
        std::string text;
        char c;
        while (::read(stdout_, &c, 1) == 1 && c != '\n') text += c;
        return text;
    }
    // Sends one command and returns the line that answers it.
    std::string command(const std::string& text) {
        const std::string sent = text + "\n";
        if (::write(stdin_, sent.data(), sent.size()) != static_cast<ssize_t>(sent.size()))
            return "(write failed)";
        return line();
    }
    // Closes its input and waits for its exit status.
    int end() {
        if (stdin_ >= 0) ::close(stdin_);
        stdin_ = -1;
        int status = -1;
        if (pid_ > 0) ::waitpid(pid_, &status, 0);
        pid_ = -1;
        if (stdout_ >= 0) ::close(stdout_);
        stdout_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    pid_t pid_ = -1;
    int stdin_ = -1;
    int stdout_ = -1;
};

}  // namespace tessaro_test_support
