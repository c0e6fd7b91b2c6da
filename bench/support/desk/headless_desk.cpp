#include "headless_desk.hpp"

#include <stdlib.h>

#include <future>
#include <stdexcept>
#include <system_error>
#include <utility>

#include "inbound_events/window_events.hpp"
#include "platform/headless/headless_shell.hpp"

namespace ozmira_bench {

namespace fs = std::filesystem;
namespace sh = ozmira_halvo::platform::shell;

ScratchFolder::ScratchFolder(const std::string& prefix) {
    std::string pattern = (fs::temp_directory_path() / (prefix + "-XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path = pattern;
}

ScratchFolder::~ScratchFolder() {
    std::error_code ignored;
    fs::remove_all(path, ignored);
}

HeadlessDesk::HeadlessDesk(const std::string& folder_prefix)
    : dir_(folder_prefix), runtime_({.worker_threads = 2, .blocking_threads = 2}) {
    auto backend = ozmira_halvo::platform::headless::make_headless_backend({});
    if (!backend) throw std::runtime_error(backend.error());
    shell_ = std::make_unique<sh::Shell>(std::move(*backend));
    core_->shell = shell_.get();
    core_->runtime = &runtime_;
}

HeadlessDesk::~HeadlessDesk() {
    runtime_.shutdown();
    ending_ = true;
    if (loop_.joinable()) {
        shell_->exit(0);
        loop_.join();
    }
    core_->states.clear();
}

void HeadlessDesk::run_shell() {
    std::promise<void> ready;
    sh::ShellHandlers handlers;
    handlers.setup = [] { return ozmira_shared::Result<void, std::string>(); };
    handlers.window_event = [this](const std::string& label, sh::WindowEvent& event) {
        ozmira_halvo::inbound_events::on_window_event(app_, label, event);
    };
    handlers.run_event = [&ready, this](sh::RunEvent& event) {
        if (event.kind == sh::RunEvent::Kind::Ready) ready.set_value();
        if (event.kind == sh::RunEvent::Kind::ExitRequested && !ending_) event.exit->prevent_exit();
    };
    loop_ = std::thread([this, handlers = std::move(handlers)]() mutable {
        (void)shell_->run(std::move(handlers));
    });
    ready.get_future().wait();
}

}  // namespace ozmira_bench
