/*
 * Turns SIGINT and SIGTERM into calls of an ordinary function on a watcher thread. The handler
 * only writes the signal number to a pipe; the watcher polls that pipe and a second one, which the
 * destructor uses to stop it.
 */
#include "platform/shell/exit_signals.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <thread>

namespace ozmira_halvo::platform::shell {
namespace {

// The write end of the pipe the handler writes the signal number to; -1 while none is installed.
std::atomic<int> g_signal_pipe{-1};

// Does only what is allowed inside a signal handler: an atomic load and a write. errno is restored
// because the interrupted code may be about to read it.
void on_exit_signal(int signal) {
    const int saved = errno;
    const int fd = g_signal_pipe.load();
    if (fd >= 0) {
        const unsigned char byte = static_cast<unsigned char>(signal);
        (void)!::write(fd, &byte, 1);
    }
    errno = saved;
}

}  // namespace

struct ExitSignals::State {
    int pipe_read = -1;
    int pipe_write = -1;
    int stop_read = -1;
    int stop_write = -1;
    struct sigaction previous_int {};
    struct sigaction previous_term {};
    std::thread watcher;
};

ExitSignals::ExitSignals(std::function<void(int)> on_signal) : state_(std::make_unique<State>()) {
    int fds[2];
    // Non-blocking, so a full pipe cannot stall the handler and the watcher's read loop ends once
    // the pipe is empty.
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return;
    state_->pipe_read = fds[0];
    state_->pipe_write = fds[1];
    if (::pipe2(fds, O_CLOEXEC) != 0) return;
    state_->stop_read = fds[0];
    state_->stop_write = fds[1];
    // Set before the handlers are installed, so that the first signal already finds the pipe.
    g_signal_pipe.store(state_->pipe_write);

    struct sigaction action {};
    action.sa_handler = on_exit_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGINT, &action, &state_->previous_int);
    ::sigaction(SIGTERM, &action, &state_->previous_term);

    // The raw pointer stays valid because the destructor joins the watcher before the state is
    // freed. For the same reason `on_signal` must not destroy this object.
    State* state = state_.get();
    state_->watcher = std::thread([state, on_signal = std::move(on_signal)] {
        pthread_setname_np(pthread_self(), "exit-signals");
        pollfd fds[2] = {{state->pipe_read, POLLIN, 0}, {state->stop_read, POLLIN, 0}};
        for (;;) {
            if (::poll(fds, 2, -1) < 0) {
                // poll() is not resumed after a signal even with SA_RESTART.
                if (errno == EINTR) continue;
                return;
            }
            if (fds[1].revents) return;
            unsigned char byte = 0;
            while (::read(state->pipe_read, &byte, 1) == 1) on_signal(byte);
        }
    });
}

ExitSignals::~ExitSignals() {
    if (state_->pipe_write >= 0) {
        ::sigaction(SIGINT, &state_->previous_int, nullptr);
        ::sigaction(SIGTERM, &state_->previous_term, nullptr);
        g_signal_pipe.store(-1);
    }
    if (state_->watcher.joinable()) {
        const unsigned char byte = 0;
        (void)!::write(state_->stop_write, &byte, 1);
        state_->watcher.join();
    }
    // Closed last, when the watcher no longer uses them.
    for (int fd : {state_->pipe_read, state_->pipe_write, state_->stop_read, state_->stop_write}) {
        if (fd >= 0) ::close(fd);
    }
}

}  // namespace ozmira_halvo::platform::shell
