#include "xvfb.hpp"

#include <filesystem>

namespace ozmira_webkit_test {
using namespace std::chrono_literals;

std::unique_ptr<Xvfb> Xvfb::start() {
    if (!std::filesystem::exists("/usr/bin/Xvfb")) return nullptr;
    auto xvfb = std::make_unique<Xvfb>();
    // -displayfd 1: Xvfb picks a free display number and writes it to its standard output once it
    // accepts clients.
    xvfb->process_ = ozmira_desktop_test::CapturedProcess::start(
        "/usr/bin/Xvfb",
        {"-displayfd", "1", "-screen", "0", "1280x1024x24", "-nolisten", "tcp", "-noreset"}, {});
    if (!xvfb->process_) return nullptr;
    if (!xvfb->process_->wait_until(
            [](const std::string& out) { return out.find('\n') != std::string::npos; }, 30s)) {
        return nullptr;
    }
    const std::string out = xvfb->process_->out();
    xvfb->display_ = ":" + out.substr(0, out.find('\n'));
    return xvfb;
}

Xvfb* Xvfb::for_this_process() {
    static const std::unique_ptr<Xvfb> display = start();
    return display.get();
}

}  // namespace ozmira_webkit_test
