// The subscription engine's WebAssembly module in WebKit, served over the program's own URI scheme
// (its files, MIME types and Content Security Policy), on a private X display: a page beside the
// module's two built files loads it as a window does and reports what the page API answered.
#include <gtest/gtest.h>

#include <fstream>
#include <mutex>

#include "in_process_shell.hpp"
#include "ozmira_shared/codec/api.hpp"
#include "platform/shell/plugins.hpp"
#include "platform/shell/shell.hpp"
#include "program_runner.hpp"
#include "subscriptions_page.hpp"

namespace sh = ozmira_halvo::platform::shell;
namespace codec = ozmira_shared::codec;
using namespace ozmira_desktop_test;

TEST(WebKitSubscriptions, TheBuiltModuleLoadsOverTheAppSchemeAndAnswersAsThePageApiPromises) {
    if (!built_front_end()) {
        if (front_end_required()) FAIL() << "the built front end (npm run build) is required";
        GTEST_SKIP() << "needs the built front end";
    }
    const auto module = built_subscriptions_module(*built_front_end() / "assets");
    ASSERT_TRUE(module) << "the built front end must hold one subscriptions-*.js and one "
                           "ozmira_subscriptions_wasm_bg-*.wasm";
    if (!ozmira_webkit_test::use_private_display()) {
        if (front_end_required()) FAIL() << "Xvfb is required";
        GTEST_SKIP() << "needs Xvfb";
    }

    // The module's files as built, and a page that runs the page script on them and hands its
    // answer to the back end.
    TempDir dir;
    const auto dist = dir.path() / "dist";
    std::filesystem::create_directories(dist / "assets");
    for (const auto& file : {module->loader, module->wasm}) {
        std::filesystem::copy_file(*built_front_end() / "assets" / file, dist / "assets" / file);
    }
    const auto loader = codec::write_text("./assets/" + module->loader);
    ASSERT_TRUE(loader);
    std::ofstream(dist / "index.html")
        << R"(<!doctype html><html><head><script type="module" src="./page.js"></script></head><body>x</body></html>)";
    std::ofstream(dist / "page.js")
        << "const shell = window.__OZMIRA_SHELL__\n"
        << "const check = (" << subscriptions_page_script() << ")\n"
        << "check(new URL(" << *loader << ", location.href).href).then(\n"
        << "  (seen) => shell.invoke('report', seen),\n"
        << "  (failure) => shell.invoke('failed', { failure: String(failure) }))\n";

    auto backend = ozmira_webkit_test::make_webkit_backend(dist);
    ASSERT_TRUE(backend) << backend.error();
    sh::Shell shell(std::move(*backend));
    sh::register_plugins(shell);

    std::mutex mutex;
    std::optional<std::map<std::string, std::string>> report;
    std::string failure;
    sh::ShellHandlers handlers;
    handlers.setup = ozmira_webkit_test::open_window_at_root(shell, "subscriptions");
    handlers.invoke = [&](sh::InvokeRequest request, sh::Responder responder) {
        responder.resolve("null");
        std::lock_guard lock(mutex);
        if (request.command == "report") {
            auto read = codec::read_value<std::map<std::string, std::string>>(request.args);
            if (read)
                report = std::move(*read);
            else
                failure = "unreadable report " + codec::value_text(request.args);
        } else {
            failure = request.command + " " + codec::value_text(request.args);
        }
        shell.exit(0);
    };
    const int code = ozmira_webkit_test::run_until_exit(shell, std::move(handlers), 60s);
    EXPECT_EQ(code, 0) << "the page did not answer within a minute";
    std::lock_guard lock(mutex);
    EXPECT_EQ(failure, "");
    ASSERT_TRUE(report);
    EXPECT_EQ(*report, expected_subscriptions_page_report("/assets/" + module->wasm));
}
