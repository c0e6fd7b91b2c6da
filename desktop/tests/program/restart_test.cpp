// The program started again in place (the process plug-in's "restart", as a page asks for it):
// the new program image begins with nothing the old one held open, and runs and exits like a
// fresh start.
#include <gtest/gtest.h>
#include <signal.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <filesystem>
#include <set>

#include "program_runner.hpp"

namespace fs = std::filesystem;
namespace asio = boost::asio;
namespace beast = boost::beast;
using namespace ozmira_desktop_test;

namespace {

constexpr const char* kReady = "✅ [bootstrap] App bootstrap completed successfully.";

// The sockets the process holds open ("socket:[inode]" of every descriptor).
std::set<std::string> open_sockets(std::uint32_t pid) {
    std::set<std::string> sockets;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
        std::error_code link_error;
        const auto target = fs::read_symlink(entry.path(), link_error).string();
        if (!link_error && target.rfind("socket:", 0) == 0) sockets.insert(target);
    }
    return sockets;
}

// Asks the program, as the login window's page, to start again.
bool request_restart(const std::string& page_url) {
    // "http://127.0.0.1:<port>/?window=login&token=<token>#/login"
    const auto host_at = page_url.find("//") + 2;
    const auto colon = page_url.find(':', host_at);
    const auto slash = page_url.find('/', colon);
    const std::string port = page_url.substr(colon + 1, slash - colon - 1);
    const auto token_at = page_url.find("token=") + 6;
    const std::string token = page_url.substr(token_at, page_url.find('#') - token_at);

    asio::io_context io;
    beast::websocket::stream<asio::ip::tcp::socket> ws(io);
    beast::error_code ec;
    ws.next_layer().connect(
        {asio::ip::make_address("127.0.0.1"), static_cast<std::uint16_t>(std::stoi(port))}, ec);
    if (ec) return false;
    const std::string origin = "http://127.0.0.1:" + port;
    ws.set_option(
        beast::websocket::stream_base::decorator([origin](beast::websocket::request_type& request) {
            request.set(beast::http::field::origin, origin);
        }));
    ws.handshake("127.0.0.1:" + port, "/ipc?window=login&token=" + token, ec);
    if (ec) return false;
    const std::string invoke =
        R"({"kind":"invoke","id":1,"cmd":"plugin:process|restart","args":{}})";
    ws.write(asio::buffer(invoke), ec);
    // The reply may or may not leave before the program replaces itself; the second start-up in
    // its output is what tells that the restart happened.
    return !ec;
}

}  // namespace

TEST(ProgramRestart, TheNewImageHoldsNoSocketOfTheOldOne) {
    ProgramRun run;
    ASSERT_TRUE(run.start());
    ASSERT_TRUE(run.wait_ready()) << run.process->out() << run.process->err();
    const auto page = run.attach_url("login");
    ASSERT_TRUE(page);
    const auto before = open_sockets(run.process->pid());
    ASSERT_FALSE(before.empty()) << "the attach server and the server connection are sockets";

    ASSERT_TRUE(request_restart(*page)) << run.process->out();
    ASSERT_TRUE(run.process->wait_until(
        [](const std::string& out) { return count_of(out, kReady) == 2; }, 90s))
        << run.process->out() << run.process->err();

    // Same process, new image: every socket it holds now was opened by the new image.
    for (const auto& socket : open_sockets(run.process->pid())) {
        EXPECT_EQ(before.count(socket), 0u)
            << socket << " was carried over from before the restart";
    }

    run.process->signal(SIGTERM);
    auto status = run.process->wait_exit(60s);
    ASSERT_TRUE(status);
    EXPECT_TRUE(status->success()) << status->to_string() << run.process->err();
}
