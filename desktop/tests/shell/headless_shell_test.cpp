// The shell over the headless backend: the event loop, windows, exit and restart, and pages that
// attach over the loopback server as a browser would (a real websocket client here).
#include "platform/headless/headless_shell.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <condition_variable>
#include <deque>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <thread>

#include "lib/app_context/app_context.hpp"
#include "ozmira_shared/codec/api.hpp"
#include "platform/headless/attach_server.hpp"
#include "platform/shell/page_messages.hpp"
#include "platform/shell/plugins.hpp"
#include "platform/shell/shell.hpp"
#include "program_runner.hpp"

namespace sh = ozmira_halvo::platform::shell;
namespace headless = ozmira_halvo::platform::headless;
namespace codec = ozmira_shared::codec;
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using namespace std::chrono_literals;
using ozmira_desktop_test::eventually;

namespace {

// Runs a shell's loop on a thread of its own (the loop's "main thread") and records what the
// program's handlers see.
class Harness {
public:
    explicit Harness(std::optional<std::filesystem::path> front_end = std::nullopt,
                     sh::UpdaterPluginBackend updater = {}) {
        headless::HeadlessOptions options;
        options.front_end_root = std::move(front_end);
        options.announce = [this](const std::string& label, const std::string& url) {
            std::lock_guard lock(mutex);
            page_urls[label] = url;
        };
        auto backend = headless::make_headless_backend(std::move(options));
        EXPECT_TRUE(backend) << (backend ? "" : backend.error());
        shell = std::make_unique<sh::Shell>(std::move(*backend));
        shell->set_context(std::make_shared<const ozmira_halvo::lib::app_context::AppContext>(
            ozmira_halvo::lib::app_context::build_app_context()));
        sh::register_plugins(*shell, std::move(updater));
        handlers.setup = [] { return ozmira_shared::Result<void, std::string>(); };
        handlers.window_event = [this](const std::string& label, sh::WindowEvent& event) {
            if (event.kind == sh::WindowEvent::Kind::CloseRequested && hold_close)
                event.close->prevent_close();
            record(label + ":" + window_event_name(event));
        };
        handlers.run_event = [this](sh::RunEvent& event) {
            if (event.kind == sh::RunEvent::Kind::Ready) record("ready");
            if (event.kind == sh::RunEvent::Kind::Exit) record("exit");
            if (event.kind == sh::RunEvent::Kind::ExitRequested) {
                record("exit-requested:" +
                       (event.code ? std::to_string(*event.code) : std::string("none")));
                if (prevent_exit) event.exit->prevent_exit();
            }
        };
        handlers.invoke = [this](sh::InvokeRequest request, sh::Responder responder) {
            record("invoke:" + request.window_label + ":" + request.command);
            std::lock_guard lock(mutex);
            last_request = request;
            on_invoke(std::move(request), std::move(responder));
        };
    }

    ~Harness() {
        if (loop.joinable()) {
            shell->exit(0);
            prevent_exit = false;
            loop.join();
        }
    }

    void start() {
        loop = std::thread([this] { code.set_value(shell->run(handlers)); });
        ASSERT_TRUE(eventually([&] { return seen("ready"); }, 10s));
    }

    int wait_exit() {
        auto result = code.get_future();
        EXPECT_EQ(result.wait_for(20s), std::future_status::ready);
        loop.join();
        return result.get();
    }

    void record(std::string entry) {
        std::lock_guard lock(mutex);
        events.push_back(std::move(entry));
    }
    bool seen(const std::string& entry) {
        std::lock_guard lock(mutex);
        return std::find(events.begin(), events.end(), entry) != events.end();
    }
    std::vector<std::string> recorded() {
        std::lock_guard lock(mutex);
        return events;
    }

    static std::string window_event_name(const sh::WindowEvent& event) {
        switch (event.kind) {
            case sh::WindowEvent::Kind::CloseRequested:
                return "close-requested";
            case sh::WindowEvent::Kind::Destroyed:
                return "destroyed";
            case sh::WindowEvent::Kind::Focused:
                return event.focused ? "focused" : "unfocused";
            case sh::WindowEvent::Kind::Moved:
                return "moved";
            case sh::WindowEvent::Kind::Resized:
                return "resized";
            default:
                return "other";
        }
    }

    std::unique_ptr<sh::Shell> shell;
    sh::ShellHandlers handlers;
    std::function<void(sh::InvokeRequest, sh::Responder)> on_invoke =
        [](sh::InvokeRequest, sh::Responder r) { r.resolve(R"({"result":"done"})"); };
    std::atomic<bool> hold_close{false};
    std::atomic<bool> prevent_exit{false};
    std::mutex mutex;
    std::vector<std::string> events;
    std::optional<sh::InvokeRequest> last_request;
    std::map<std::string, std::string> page_urls;
    std::thread loop;
    std::promise<int> code;
};

sh::WindowSpec spec(std::string label, std::string route = "/login") {
    sh::WindowSpec s;
    s.label = std::move(label);
    s.route = std::move(route);
    s.title = s.label;
    return s;
}

struct Url {
    std::uint16_t port = 0;
    std::string target;
};

Url split(const std::string& url) {
    // http://127.0.0.1:PORT/... or ws://127.0.0.1:PORT/...
    const auto host = url.find("127.0.0.1:");
    const auto colon = host + 10;
    const auto slash = url.find('/', colon);
    Url out;
    out.port = static_cast<std::uint16_t>(std::stoi(url.substr(colon, slash - colon)));
    out.target = url.substr(slash);
    if (auto hash = out.target.find('#'); hash != std::string::npos) out.target.resize(hash);
    return out;
}

http::response<http::string_body> get(std::uint16_t port, const std::string& target,
                                      std::string host = "") {
    asio::io_context io;
    asio::ip::tcp::socket socket(io);
    socket.connect({asio::ip::make_address("127.0.0.1"), port});
    http::request<http::empty_body> request{http::verb::get, target, 11};
    request.set(http::field::host, host.empty() ? "127.0.0.1:" + std::to_string(port) : host);
    request.keep_alive(false);
    http::write(socket, request);
    beast::flat_buffer buffer;
    http::response<http::string_body> response;
    beast::error_code ec;
    http::read(socket, buffer, response, ec);
    return response;
}

// A page's websocket, as a browser opens it.
class PageSocket {
public:
    PageSocket(const std::string& socket_url, const std::string& origin) : ws_(io_) {
        const Url url = split(socket_url);
        asio::ip::tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), url.port);
        beast::get_lowest_layer(ws_).connect(endpoint);
        ws_.set_option(
            websocket::stream_base::decorator([origin](websocket::request_type& request) {
                request.set(http::field::origin, origin);
            }));
        websocket::response_type response;
        ws_.handshake(response, "127.0.0.1:" + std::to_string(url.port), url.target, error_);
        status_ = response.result_int();
    }

    bool open() const { return !error_; }
    unsigned status() const { return status_; }
    void send(const std::string& text) { ws_.write(asio::buffer(text)); }
    std::string receive() {
        beast::flat_buffer buffer;
        ws_.read(buffer);
        return beast::buffers_to_string(buffer.data());
    }
    // The next message, or nullopt when none comes within `deadline` (the socket is of no more
    // use then).
    std::optional<std::string> receive_within(std::chrono::milliseconds deadline) {
        beast::flat_buffer buffer;
        std::optional<beast::error_code> read;
        ws_.async_read(buffer, [&](beast::error_code ec, std::size_t) { read = ec; });
        io_.restart();
        io_.run_for(deadline);
        if (!read) {
            // The read is ended here, so that nothing of it outlives this call.
            beast::get_lowest_layer(ws_).cancel();
            io_.restart();
            io_.run();
            return std::nullopt;
        }
        if (*read == websocket::error::closed)
            closed_with_ = std::string(ws_.reason().reason.c_str());
        if (*read) return std::nullopt;
        return beast::buffers_to_string(buffer.data());
    }
    // The reason of the back end's close, once `receive_within` has read it.
    std::optional<std::string> closed_with() const { return closed_with_; }
    // Reads on until the back end closes the socket: the reason its close frame gave ("" for
    // none), or nullopt when no close came within `deadline`. Every message read before it is
    // kept (`read_before_close`).
    std::optional<std::string> close_reason_within(std::chrono::milliseconds deadline) {
        const auto end = std::chrono::steady_clock::now() + deadline;
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                end - std::chrono::steady_clock::now());
            if (left <= 0ms) return std::nullopt;
            beast::flat_buffer buffer;
            std::optional<beast::error_code> read;
            ws_.async_read(buffer, [&](beast::error_code ec, std::size_t) { read = ec; });
            io_.restart();
            io_.run_for(left);
            if (!read) {
                beast::get_lowest_layer(ws_).cancel();
                io_.restart();
                io_.run();
                return std::nullopt;
            }
            if (*read == websocket::error::closed) return std::string(ws_.reason().reason.c_str());
            if (*read) return std::nullopt;
            read_before_close.push_back(beast::buffers_to_string(buffer.data()));
        }
    }
    // Closes the socket as a page going away does.
    void close() {
        beast::error_code ignored;
        ws_.close(websocket::close_code::going_away, ignored);
    }

    std::vector<std::string> read_before_close;

private:
    asio::io_context io_;
    websocket::stream<asio::ip::tcp::socket> ws_;
    beast::error_code error_;
    unsigned status_ = 0;
    std::optional<std::string> closed_with_;
};

}  // namespace

TEST(HeadlessShell, AFailedSetUpEndsTheLoopBeforeTheReadyEvent) {
    Harness harness;
    harness.handlers.setup = [] {
        return ozmira_shared::Result<void, std::string>(ozmira_shared::Err(std::string("no")));
    };
    harness.loop =
        std::thread([&] { harness.code.set_value(harness.shell->run(harness.handlers)); });
    EXPECT_EQ(harness.wait_exit(), 1);
    EXPECT_FALSE(harness.seen("ready"));
    EXPECT_FALSE(harness.seen("exit"));
}

TEST(HeadlessShell, AHeldBackCloseKeepsTheWindowAndAnAllowedOneEndsTheProgramWithItsLastWindow) {
    Harness harness;
    harness.start();
    ASSERT_TRUE(harness.shell->build_window(spec("login")));
    EXPECT_FALSE(harness.shell->build_window(spec("login")));  // one window per label

    harness.hold_close = true;
    ASSERT_TRUE(harness.shell->close("login"));
    EXPECT_TRUE(harness.shell->has_window("login"));
    EXPECT_TRUE(harness.seen("login:close-requested"));

    harness.hold_close = false;
    ASSERT_TRUE(harness.shell->close("login"));
    EXPECT_EQ(harness.wait_exit(), 0);
    auto events = harness.recorded();
    const std::vector<std::string> tail(events.end() - 4, events.end());
    EXPECT_EQ(tail, (std::vector<std::string>{"login:close-requested", "login:destroyed",
                                              "exit-requested:none", "exit"}));
}

TEST(HeadlessShell, APreventedExitKeepsTheLoopRunningWithoutWindows) {
    Harness harness;
    harness.start();
    harness.prevent_exit = true;
    ASSERT_TRUE(harness.shell->build_window(spec("main", "/main")));
    ASSERT_TRUE(harness.shell->destroy("main"));
    ASSERT_TRUE(eventually([&] { return harness.seen("exit-requested:none"); }));
    // The loop still serves: a new window can be built and the program ended later.
    ASSERT_TRUE(harness.shell->build_window(spec("login")));
    harness.prevent_exit = false;
    harness.shell->exit(3);
    EXPECT_EQ(harness.wait_exit(), 3);
    EXPECT_FALSE(harness.shell->restart_requested());
    EXPECT_FALSE(harness.seen("login:destroyed"));  // windows go without events at exit
}

TEST(HeadlessShell, ARestartCannotBePrevented) {
    Harness harness;
    harness.start();
    harness.prevent_exit = true;
    harness.shell->restart();
    EXPECT_EQ(harness.wait_exit(), 0);
    EXPECT_TRUE(harness.shell->restart_requested());
    EXPECT_TRUE(harness.seen("exit"));
}

TEST(HeadlessShell, WindowOperationsFromAnyThreadReachTheLoop) {
    Harness harness;
    harness.start();
    ASSERT_TRUE(harness.shell->build_window(spec("a")));
    ASSERT_TRUE(harness.shell->build_window(spec("b")));
    EXPECT_EQ(harness.shell->window_labels(), (std::vector<std::string>{"a", "b"}));
    ASSERT_TRUE(harness.shell->set_position("a", 10, 20));
    ASSERT_TRUE(harness.shell->set_size("a", 300, 200));
    ASSERT_TRUE(harness.shell->set_maximized("a", true));
    auto geometry = harness.shell->geometry("a");
    ASSERT_TRUE(geometry);
    EXPECT_EQ(geometry->x, 10);
    EXPECT_EQ(geometry->width, 300);
    EXPECT_TRUE(geometry->maximized);
    EXPECT_FALSE(geometry->visible);
    ASSERT_TRUE(harness.shell->show("a"));
    EXPECT_TRUE(harness.shell->geometry("a")->visible);
    ASSERT_TRUE(harness.shell->set_focus("a"));
    ASSERT_TRUE(harness.shell->set_focus("b"));
    EXPECT_TRUE(harness.seen("a:unfocused"));
    EXPECT_TRUE(harness.seen("b:focused"));
    EXPECT_EQ(*harness.shell->url("a"), "ozmira://localhost/login");
    EXPECT_FALSE(harness.shell->show("nope"));
    auto monitor = harness.shell->current_monitor("a");
    ASSERT_TRUE(monitor && *monitor);
    EXPECT_GT((*monitor)->width, 0);
}

namespace {

// A harness with a small front end and two windows, "login" (with a start-up script of its own)
// and "other".
class AttachedPages : public ::testing::Test {
protected:
    void SetUp() override {
        const auto dist = dir_.path() / "dist";
        std::filesystem::create_directories(dist / "assets");
        std::ofstream(dist / "index.html") << "<!doctype html><html><head><script type=\"module\" "
                                              "src=\"./assets/a.js\"></script></head></html>";
        std::ofstream(dist / "assets" / "a.js") << "export {}";
        harness_ = std::make_unique<Harness>(dist, updater_);
        if (limits_) harness_->shell->set_page_command_limits(*limits_);
        harness_->start();
        sh::WindowSpec login = spec("login");
        login.init_scripts.push_back("window.__testSetting = 1;");
        ASSERT_TRUE(harness_->shell->build_window(login));
        ASSERT_TRUE(harness_->shell->build_window(spec("other", "/main")));
        std::lock_guard lock(harness_->mutex);
        login_url_ = harness_->page_urls.at("login");
        other_url_ = harness_->page_urls.at("other");
        const Url url = split(login_url_);
        port_ = url.port;
        token_ = token_of(login_url_);
        other_token_ = token_of(other_url_);
        origin_ = "http://127.0.0.1:" + std::to_string(port_);
    }

    // The token an attach address carries.
    static std::string token_of(const std::string& page_url) {
        const auto token_at = page_url.find("token=") + 6;
        return page_url.substr(token_at, page_url.find('#') - token_at);
    }

    std::string socket_url(const std::string& label, const std::string& token) const {
        return "ws://127.0.0.1:" + std::to_string(port_) + "/ipc?window=" + label +
               "&token=" + token;
    }

    // The token of the window's address as the shell announced it last.
    std::string token_for(const std::string& label) {
        std::lock_guard lock(harness_->mutex);
        return token_of(harness_->page_urls.at(label));
    }

    // The ways a window comes to show another page than the one attached to it: the window, and
    // what puts the other page on it once the first page has done its part, returning that page
    // attached, with nothing of its own sent yet but "connected" and, where that tells it is
    // attached, a ping (id 2).
    struct PageReplacement {
        const char* name;
        std::string label;
        std::function<std::unique_ptr<PageSocket>(PageSocket& first)> replace;
    };
    // Builds the window "rebuilt" that the second way closes and builds again.
    std::vector<PageReplacement> page_replacements() {
        EXPECT_TRUE(harness_->shell->build_window(spec("rebuilt", "/main")));
        return {
            {"another tab took the window", "login",
             [this](PageSocket& first) {
                 auto next = std::make_unique<PageSocket>(socket_url("login", token_), origin_);
                 // Closed once the server has handed the window to the new page.
                 EXPECT_EQ(first.close_reason_within(30s).value_or("(no close)"),
                           headless::kWindowTakenReason);
                 return next;
             }},
            {"the window was built again under its label", "rebuilt",
             [this](PageSocket& first) {
                 EXPECT_TRUE(harness_->shell->destroy("rebuilt"));
                 EXPECT_EQ(first.close_reason_within(30s).value_or("(no close)"),
                           headless::kWindowClosedReason);
                 EXPECT_TRUE(harness_->shell->build_window(spec("rebuilt", "/main")));
                 auto next = std::make_unique<PageSocket>(
                     socket_url("rebuilt", token_for("rebuilt")), origin_);
                 // Attached once a command of its own is answered.
                 next->send(R"({"kind":"connected"})");
                 next->send(R"({"kind":"invoke","id":2,"cmd":"ping"})");
                 EXPECT_EQ(next->receive_within(30s).value_or("(none)"),
                           sh::reply_message(2, true, R"({"result":"done"})"));
                 return next;
             }},
        };
    }

    // The bounds of the pages' commands, when not the shipped ones.
    std::optional<sh::PageCommandLimits> limits_;
    // The program's side of the updater plug-in, when a test gives one.
    sh::UpdaterPluginBackend updater_;
    ozmira_desktop_test::TempDir dir_;
    std::unique_ptr<Harness> harness_;
    std::string login_url_;
    std::string other_url_;
    std::uint16_t port_ = 0;
    // Login's and the other window's own tokens.
    std::string token_;
    std::string other_token_;
    std::string origin_;
};

}  // namespace

TEST_F(AttachedPages, TheEntryPageRunsTheWindowsScriptsFirstUnderANoncePolicy) {
    EXPECT_NE(login_url_.find("/?window=login&token="), std::string::npos);
    EXPECT_EQ(login_url_.substr(login_url_.find('#')), "#/login");
    auto page = get(port_, split(login_url_).target);
    ASSERT_EQ(page.result_int(), 200u);
    const std::string policy(page["Content-Security-Policy"]);
    const auto nonce_at = policy.find("'nonce-");
    ASSERT_NE(nonce_at, std::string::npos) << policy;
    const std::string nonce =
        policy.substr(nonce_at + 7, policy.find('\'', nonce_at + 7) - nonce_at - 7);
    const std::string& body = page.body();
    const auto config = body.find("<script nonce=\"" + nonce + "\">window.__OZMIRA_SHELL_CONFIG__");
    const auto own = body.find("window.__testSetting = 1;");
    const auto module = body.find("./assets/a.js");
    ASSERT_NE(config, std::string::npos) << body;
    EXPECT_NE(body.find(socket_url("login", token_)), std::string::npos);
    EXPECT_LT(config, own);
    EXPECT_LT(own, module);
    // Between the two, the context's page scripts in their order: the bridge, then the opener's,
    // process's, store's and updater's interfaces.
    const auto page_scripts = harness_->shell->context()->page_scripts;
    ASSERT_EQ(page_scripts.size(), 5u);
    std::size_t after = config;
    for (const std::string_view script : page_scripts) {
        const auto found = body.find(script, after);
        ASSERT_NE(found, std::string::npos) << script.substr(0, 120);
        after = found + script.size();
    }
    EXPECT_LT(after, own);

    // A second load gets a fresh nonce.
    auto again = get(port_, split(login_url_).target);
    EXPECT_NE(std::string(again["Content-Security-Policy"]), policy);
    // Assets need no token; the entry page does, and only for windows that exist.
    EXPECT_EQ(get(port_, "/assets/a.js").result_int(), 200u);
    EXPECT_EQ(get(port_, "/?window=login&token=" + std::string(token_.size(), '0')).result_int(),
              403u);
    EXPECT_EQ(get(port_, "/?window=login").result_int(), 403u);
    EXPECT_EQ(get(port_, "/../secret").result_int(), 400u);
    // A request that names another host is turned away (a name rebound to the loopback address).
    EXPECT_EQ(get(port_, "/assets/a.js", "evil.example:" + std::to_string(port_)).result_int(),
              421u);
}

TEST_F(AttachedPages, AWebsocketWithoutTheTokenOrFromAnotherOriginIsRefused) {
    EXPECT_EQ(PageSocket(socket_url("login", std::string(token_.size(), 'f')), origin_).status(),
              403u);
    EXPECT_EQ(PageSocket(socket_url("login", token_), "http://evil.example").status(), 403u);
    EXPECT_EQ(PageSocket(socket_url("login", token_), "").status(), 403u);
    EXPECT_EQ(PageSocket(socket_url("nope", token_), origin_).status(), 403u);
    PageSocket page(socket_url("login", token_), origin_);
    EXPECT_TRUE(page.open());
    EXPECT_EQ(page.status(), 101u);
}

TEST_F(AttachedPages, CommandsComeFromTheirWindowAndAreAnsweredOnce) {
    PageSocket page(socket_url("login", token_), origin_);
    ASSERT_TRUE(page.open());
    page.send(R"({"kind":"invoke","id":5,"cmd":"greet","args":{"name":"x"}})");
    EXPECT_EQ(page.receive(), R"({"kind":"reply","id":5,"ok":true,"payload":{"result":"done"}})");
    {
        std::lock_guard lock(harness_->mutex);
        ASSERT_TRUE(harness_->last_request);
        EXPECT_EQ(harness_->last_request->window_label, "login");
        EXPECT_EQ(harness_->last_request->args.find("name")->as_string(), "x");
    }

    // The raw form: the body as bytes, with its headers.
    harness_->on_invoke = [](sh::InvokeRequest request, sh::Responder responder) {
        responder.resolve(
            *codec::write_text(*request.raw_body + "|" + request.headers.at(0).second));
        responder.reject(R"("a second answer is never sent")");
    };
    page.send(
        R"({"kind":"invoke","id":6,"cmd":"upload","raw":"AGFi","headers":{"Content-Type":"application/octet-stream"}})");
    EXPECT_EQ(page.receive(), std::string(R"({"kind":"reply","id":6,"ok":true,"payload":")") +
                                  "\\u0000ab|application/octet-stream\"}");

    // A handler that drops its responder unanswered still answers the page.
    harness_->on_invoke = [](sh::InvokeRequest, sh::Responder) {};
    page.send(R"({"kind":"invoke","id":7,"cmd":"forget"})");
    EXPECT_EQ(
        page.receive(),
        R"({"kind":"reply","id":7,"ok":false,"payload":"the command 'forget' ended without a reply"})");

    // Shell commands pass with a grant only: the version from the package information, the
    // opener within its scope; a key no grant names is refused.
    page.send(R"({"kind":"invoke","id":8,"cmd":"plugin:nope|x"})");
    EXPECT_EQ(
        page.receive(),
        R"({"kind":"reply","id":8,"ok":false,"payload":"command plugin:nope|x not allowed"})");
    page.send(
        R"({"kind":"invoke","id":9,"cmd":"plugin:opener|open_url","args":{"url":"file:///etc/passwd"}})");
    EXPECT_EQ(
        page.receive(),
        R"({"kind":"reply","id":9,"ok":false,"payload":"only mail, telephone and web addresses are opened"})");
    page.send(R"({"kind":"invoke","id":10,"cmd":"plugin:updater|check"})");
    EXPECT_EQ(
        page.receive(),
        R"({"kind":"reply","id":10,"ok":false,"payload":"command plugin:updater|check not allowed"})");
    page.send(R"({"kind":"invoke","id":12,"cmd":"plugin:app|version"})");
    EXPECT_EQ(page.receive(), R"({"kind":"reply","id":12,"ok":true,"payload":"0.3.1"})");
    page.send(R"({"kind":"invoke","id":11,"cmd":"x","raw":"!!!"})");
    EXPECT_NE(page.receive().find(
                  R"("id":11,"ok":false,"payload":"the command body is not valid base64)"),
              std::string::npos);
}

TEST_F(AttachedPages, EventsReachEveryWindowOrTheOneNamedAndChannelsTheirPage) {
    PageSocket login(socket_url("login", token_), origin_);
    PageSocket other(socket_url("other", other_token_), origin_);
    ASSERT_TRUE(login.open());
    ASSERT_TRUE(other.open());
    // Both pages are attached once a command of each has been answered; login's passed its
    // channel 42 with its command.
    login.send(R"({"kind":"invoke","id":1,"cmd":"ping","args":{"on":{"__ozmiraChannel":42}}})");
    (void)login.receive();
    sh::PageChannel channel;
    {
        std::lock_guard lock(harness_->mutex);
        channel = {harness_->last_request->window_label, harness_->last_request->page, 42};
    }
    other.send(R"({"kind":"invoke","id":1,"cmd":"ping"})");
    (void)other.receive();

    ASSERT_TRUE(harness_->shell->emit_to("other", "only:other", "1"));
    ASSERT_TRUE(harness_->shell->emit("all", R"({"n":2})"));
    harness_->shell->send_channel(channel, "[3]");
    EXPECT_EQ(other.receive(), R"({"kind":"event","event":"only:other","payload":1})");
    EXPECT_EQ(other.receive(), R"({"kind":"event","event":"all","payload":{"n":2}})");
    EXPECT_EQ(login.receive(), R"({"kind":"event","event":"all","payload":{"n":2}})");
    EXPECT_EQ(login.receive(), R"({"kind":"channel","id":42,"payload":[3]})");
}

TEST_F(AttachedPages, AThreadsGatheredEventsGoOutTogetherInTheirOrderAtEachFlushAndAtItsEnd) {
    PageSocket other(socket_url("other", other_token_), origin_);
    ASSERT_TRUE(other.open());
    other.send(R"({"kind":"invoke","id":1,"cmd":"ping"})");
    (void)other.receive();
    const auto event = [](int n) {
        return R"({"kind":"event","event":"all","payload":)" + std::to_string(n) + "}";
    };

    {
        sh::EmitGathering gathering;
        ASSERT_TRUE(harness_->shell->emit("all", "1"));
        ASSERT_TRUE(harness_->shell->emit("all", "2"));
        // A bad name is still refused at once, and an event to one window is not held.
        EXPECT_FALSE(harness_->shell->emit("bad name", "0"));
        ASSERT_TRUE(harness_->shell->emit_to("other", "only:other", "9"));
        EXPECT_EQ(other.receive(), R"({"kind":"event","event":"only:other","payload":9})");
        gathering.flush();
        EXPECT_EQ(other.receive(), event(1));
        EXPECT_EQ(other.receive(), event(2));
        ASSERT_TRUE(harness_->shell->emit("all", "3"));
        ASSERT_TRUE(harness_->shell->emit_to("other", "only:other", "10"));
        EXPECT_EQ(other.receive(), R"({"kind":"event","event":"only:other","payload":10})");
    }
    EXPECT_EQ(other.receive(), event(3));
    // Without a gathering an event goes at once again.
    ASSERT_TRUE(harness_->shell->emit("all", "4"));
    EXPECT_EQ(other.receive(), event(4));
}

TEST_F(AttachedPages, AnEventToAWindowWithoutAPageOrToNoWindowIsRefused) {
    EXPECT_EQ(harness_->shell->emit_to("other", "only:other", "1").error(),
              "no page is attached to window 'other'");
    EXPECT_EQ(harness_->shell->emit_to("nobody", "only:other", "1").error(),
              "window not found: nobody");
    // Once its page is attached it takes the next one.
    PageSocket other(socket_url("other", other_token_), origin_);
    ASSERT_TRUE(other.open());
    other.send(R"({"kind":"invoke","id":1,"cmd":"ping"})");
    (void)other.receive();
    ASSERT_TRUE(harness_->shell->emit_to("other", "only:other", "2"));
    EXPECT_EQ(other.receive(), R"({"kind":"event","event":"only:other","payload":2})");
}

TEST_F(AttachedPages, APagesNavigationIsTheWindowsAddress) {
    PageSocket page(socket_url("login", token_), origin_);
    ASSERT_TRUE(page.open());
    page.send(R"({"kind":"navigated","href":"#/monitoring?contract=a"})");
    page.send(R"({"kind":"invoke","id":1,"cmd":"ping"})");
    (void)page.receive();
    EXPECT_EQ(*harness_->shell->url("login"), "ozmira://localhost/monitoring?contract=a");
}

TEST_F(AttachedPages, ADestroyedWindowLosesItsPage) {
    PageSocket page(socket_url("other", other_token_), origin_);
    ASSERT_TRUE(page.open());
    page.send(R"({"kind":"invoke","id":1,"cmd":"ping"})");
    (void)page.receive();
    ASSERT_TRUE(harness_->shell->destroy("other"));
    EXPECT_THROW((void)page.receive(), boost::system::system_error);
    EXPECT_EQ(PageSocket(socket_url("other", other_token_), origin_).status(), 403u);
}

// Each window's address carries a token of its own, which opens that window only: holding the
// address of one window does not let a page attach as another (Login, say), nor as a window built
// again later under the same label.
TEST_F(AttachedPages, AWindowsTokenOpensThatWindowOnly) {
    ASSERT_NE(token_, other_token_);
    ASSERT_TRUE(harness_->shell->build_window(spec("again", "/main")));
    std::string first_again;
    {
        std::lock_guard lock(harness_->mutex);
        first_again = token_of(harness_->page_urls.at("again"));
    }
    ASSERT_TRUE(harness_->shell->destroy("again"));
    ASSERT_TRUE(harness_->shell->build_window(spec("again", "/main")));
    std::string second_again;
    {
        std::lock_guard lock(harness_->mutex);
        second_again = token_of(harness_->page_urls.at("again"));
    }
    EXPECT_NE(first_again, second_again);

    struct Case {
        const char* name;
        std::string window;
        std::string token;
        unsigned page;    // the entry page's status
        unsigned socket;  // the websocket's
    };
    const std::vector<Case> cases = {
        {"login with its own", "login", token_, 200, 101},
        {"the other with its own", "other", other_token_, 200, 101},
        {"login with the other's", "login", other_token_, 403, 403},
        {"the other with login's", "other", token_, 403, 403},
        {"no such window with login's", "nope", token_, 403, 403},
        {"a window built again with its first token", "again", first_again, 403, 403},
        {"a window built again with its new token", "again", second_again, 200, 101},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(get(port_, "/?window=" + c.window + "&token=" + c.token).result_int(), c.page)
            << c.name;
        EXPECT_EQ(PageSocket(socket_url(c.window, c.token), origin_).status(), c.socket) << c.name;
    }
}

// A second page on a window (its address opened in another tab) takes the window: the page it
// replaced is closed with the reason its bridge stops on, and the new page is served.
TEST_F(AttachedPages, APageThatAttachesTakesTheWindowAndTheOneItReplacedIsToldWhy) {
    PageSocket first(socket_url("login", token_), origin_);
    ASSERT_TRUE(first.open());
    first.send(R"({"kind":"invoke","id":1,"cmd":"ping"})");
    EXPECT_EQ(first.receive_within(30s).value_or("(none)"),
              sh::reply_message(1, true, R"({"result":"done"})"));

    PageSocket second(socket_url("login", token_), origin_);
    ASSERT_TRUE(second.open());
    EXPECT_EQ(first.close_reason_within(30s).value_or("(no close)"), headless::kWindowTakenReason);
    second.send(R"({"kind":"invoke","id":1,"cmd":"ping"})");
    EXPECT_EQ(second.receive_within(30s).value_or("(none)"),
              sh::reply_message(1, true, R"({"result":"done"})"));
}

// A replaced page whose connection is still busy writing what was sent to it before (a tab that
// stopped reading) is closed only once that is written; meanwhile nothing it sends reaches the
// window, whose replies would go to the page that holds it now.
TEST_F(AttachedPages, WhatAReplacedPageSendsBeforeItsCloseReachesNothing) {
    PageSocket first(socket_url("login", token_), origin_);
    ASSERT_TRUE(first.open());
    first.send(R"({"kind":"invoke","id":1,"cmd":"ping"})");
    EXPECT_EQ(first.receive_within(30s).value_or("(none)"),
              sh::reply_message(1, true, R"({"result":"done"})"));
    // More than the loopback's buffers hold, which the first page never reads.
    const std::string big = *codec::write_text(std::string(std::size_t{8} << 20, 'x'));
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(harness_->shell->emit_to("login", "only:login", big));

    PageSocket second(socket_url("login", token_), origin_);
    ASSERT_TRUE(second.open());
    second.send(R"({"kind":"invoke","id":1,"cmd":"ping"})");
    EXPECT_EQ(second.receive_within(30s).value_or("(none)"),
              sh::reply_message(1, true, R"({"result":"done"})"));
    // The window is the second page's now; the first sends on.
    first.send(R"({"kind":"invoke","id":7,"cmd":"stale"})");
    std::vector<std::string> seen;
    for (const int id : {8, 9}) {
        second.send(R"({"kind":"invoke","id":)" + std::to_string(id) + R"(,"cmd":"ping"})");
        const std::string reply = sh::reply_message(id, true, R"({"result":"done"})");
        for (;;) {
            const auto text = second.receive_within(30s);
            ASSERT_TRUE(text) << "no reply to " << id;
            seen.push_back(*text);
            if (*text == reply) break;
        }
    }
    EXPECT_EQ(seen, (std::vector<std::string>{sh::reply_message(8, true, R"({"result":"done"})"),
                                              sh::reply_message(9, true, R"({"result":"done"})")}));
    EXPECT_FALSE(harness_->seen("invoke:login:stale"));
}

namespace {

// Pages whose windows run one command at a time.
class PagesOneCommandAtATime : public AttachedPages {
protected:
    PagesOneCommandAtATime() {
        limits_.emplace();
        limits_->running = 1;
    }
};

}  // namespace

// A page that starts on a window (another tab's, or the same page connected again) is answered
// for its own commands only: the replies to the commands of the page before it are dropped (they
// would answer its own under the same ids), and that page's commands still waiting are not run,
// since it failed them when its channel closed.
TEST_F(PagesOneCommandAtATime, APageThatStartsIsAnsweredForItsOwnCommandsOnly) {
    struct Held {
        std::mutex mutex;
        std::vector<sh::Responder> responders;
    };
    const auto held = std::make_shared<Held>();
    harness_->on_invoke = [held](sh::InvokeRequest request, sh::Responder responder) {
        if (request.command != "hold") {
            responder.resolve("null");
            return;
        }
        std::lock_guard lock(held->mutex);
        held->responders.push_back(std::move(responder));
    };
    const auto holding = [&](std::size_t count) {
        return eventually([&] {
            std::lock_guard lock(held->mutex);
            return held->responders.size() == count;
        });
    };
    const auto answer = [&](std::size_t index, const std::string& json) {
        std::lock_guard lock(held->mutex);
        held->responders.at(index).resolve(json);
    };

    PageSocket first(socket_url("login", token_), origin_);
    ASSERT_TRUE(first.open());
    first.send(R"({"kind":"connected"})");
    first.send(R"({"kind":"invoke","id":1,"cmd":"hold"})");
    ASSERT_TRUE(holding(1));
    first.send(R"({"kind":"invoke","id":2,"cmd":"work"})");
    // A body's first piece is acknowledged at once: what came before it on the socket has been
    // taken in.
    const auto taken_in = [](PageSocket& page, std::uint64_t id) {
        page.send(R"({"kind":"invoke","id":)" + std::to_string(id) +
                  R"(,"cmd":"upload","raw":"YWJj","size":6})");
        EXPECT_EQ(page.receive_within(30s).value_or("(none)"), sh::received_message(id, 3));
    };
    taken_in(first, 3);

    PageSocket second(socket_url("login", token_), origin_);
    ASSERT_TRUE(second.open());
    second.send(R"({"kind":"connected"})");
    second.send(R"({"kind":"invoke","id":1,"cmd":"hold"})");
    taken_in(second, 2);
    answer(0, R"("the first page's")");
    ASSERT_TRUE(holding(2));
    answer(1, R"("the second page's")");
    EXPECT_EQ(second.receive_within(30s).value_or("(none)"),
              sh::reply_message(1, true, R"("the second page's")"));
    EXPECT_FALSE(harness_->seen("invoke:login:work"));
}

// Two tabs that open one window's address within milliseconds (a browser restoring its tabs),
// each sending its commands from its socket's first message on, numbered from 1 by both: each
// page is answered for its own commands only, whichever of them holds the window in the end and
// however their messages and the replies interleave.
TEST_F(AttachedPages, TwoPagesAttachingAtOnceAndBurstingAreEachAnsweredOnlyForTheirOwnCommands) {
    // Each reply names the command it answers (a refusal names it too), and comes from a thread
    // of the program's, as a task's answer does.
    struct Answers {
        std::mutex mutex;
        std::condition_variable wake;
        std::deque<std::pair<sh::Responder, std::string>> queue;
        bool done = false;
    };
    const auto answers = std::make_shared<Answers>();
    std::thread answerer([answers] {
        std::unique_lock lock(answers->mutex);
        for (;;) {
            answers->wake.wait(lock, [&] { return answers->done || !answers->queue.empty(); });
            if (answers->queue.empty()) return;
            auto [responder, command] = std::move(answers->queue.front());
            answers->queue.pop_front();
            lock.unlock();
            responder.resolve(*codec::write_text(command));
            lock.lock();
        }
    });
    const auto stop_answering = [&] {
        {
            std::lock_guard lock(answers->mutex);
            answers->done = true;
        }
        answers->wake.notify_all();
        answerer.join();
    };
    harness_->on_invoke = [answers](sh::InvokeRequest request, sh::Responder responder) {
        {
            std::lock_guard lock(answers->mutex);
            answers->queue.emplace_back(std::move(responder), request.command);
        }
        answers->wake.notify_one();
    };
    constexpr int kRounds = 16;
    constexpr int kCommands = 3000;
    struct Tab {
        std::string command;
        std::string other;
        // Replies that name the other tab's command, and replies to ids this tab never sent.
        int foreign = 0;
        int unknown = 0;
        int answered = 0;
        std::optional<std::string> close_reason;
    };
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        Tab tabs[2];
        tabs[0].command = tabs[1].other = "get_session";
        tabs[1].command = tabs[0].other = "list_workspaces";
        // The second tab attaches while the first is in the middle of its burst.
        std::promise<void> go;
        const std::shared_future<void> second_starts = go.get_future().share();
        const auto run_tab = [&](Tab& tab, bool first) {
            if (!first) second_starts.wait();
            PageSocket page(socket_url("login", token_), origin_);
            if (!page.open()) {
                if (first) go.set_value();
                return;
            }
            for (int id = 1; id <= kCommands; ++id) {
                page.send(R"({"kind":"invoke","id":)" + std::to_string(id) + R"(,"cmd":")" +
                          tab.command + R"("})");
                if (first && id == kCommands / 6) go.set_value();
            }
            std::vector<bool> seen(kCommands + 1, false);
            while (tab.answered < kCommands) {
                const auto text = page.receive_within(30s);
                if (!text) {
                    // Closed (the tab the other replaced), or nothing more came.
                    tab.close_reason = page.closed_with();
                    return;
                }
                auto message = codec::read_text<sh::ShellMessage>(*text);
                if (!message || message->kind != "reply" || !message->id) continue;
                const auto id = *message->id;
                if (id == 0 || id > static_cast<std::uint64_t>(kCommands) || seen[id]) {
                    ++tab.unknown;
                    continue;
                }
                seen[id] = true;
                ++tab.answered;
                if (message->payload.text.find(tab.other) != std::string::npos) ++tab.foreign;
            }
        };
        std::thread first([&] { run_tab(tabs[0], true); });
        std::thread second([&] { run_tab(tabs[1], false); });
        first.join();
        second.join();
        for (const Tab& tab : tabs) {
            EXPECT_EQ(tab.foreign, 0) << tab.command << " got the other tab's replies";
            EXPECT_EQ(tab.unknown, 0) << tab.command << " got replies to ids it never sent";
            // A tab the other did not replace has every command answered.
            if (tab.close_reason != headless::kWindowTakenReason)
                EXPECT_EQ(tab.answered, kCommands) << tab.command;
        }
    }
    stop_answering();
}

// A reply to a command of a page that is gone goes to nobody, never to the page that shows the
// window now under the same ids: the page another tab's replaced, and the page of a window closed
// and built again under its label.
TEST_F(AttachedPages, AReplyToAPageThatIsGoneReachesNoOtherPage) {
    struct Held {
        std::mutex mutex;
        std::vector<sh::Responder> responders;
    };
    const auto held = std::make_shared<Held>();
    harness_->on_invoke = [held](sh::InvokeRequest request, sh::Responder responder) {
        if (request.command != "hold") {
            responder.resolve(R"({"result":"done"})");
            return;
        }
        std::lock_guard lock(held->mutex);
        held->responders.push_back(std::move(responder));
    };
    const auto cases = page_replacements();
    for (std::size_t index = 0; index < cases.size(); ++index) {
        const PageReplacement& c = cases[index];
        SCOPED_TRACE(c.name);
        const std::string token = token_for(c.label);
        PageSocket first(socket_url(c.label, token), origin_);
        ASSERT_TRUE(first.open());
        first.send(R"({"kind":"connected"})");
        first.send(R"({"kind":"invoke","id":1,"cmd":"hold"})");
        ASSERT_TRUE(eventually([&] {
            std::lock_guard lock(held->mutex);
            return held->responders.size() == index + 1;
        }));
        // The page that shows the window now, attached, with nothing of id 1 sent yet.
        auto next = c.replace(first);
        ASSERT_TRUE(next && next->open());
        {
            std::lock_guard lock(held->mutex);
            held->responders.at(index).resolve(R"("the page before's")");
        }
        next->send(R"({"kind":"connected"})");
        next->send(R"({"kind":"invoke","id":1,"cmd":"ping"})");
        EXPECT_EQ(next->receive_within(30s).value_or("(none)"),
                  sh::reply_message(1, true, R"({"result":"done"})"));
    }
}

namespace {

// Pages whose windows keep, for each channel a page passes, a way to send on it: a channel passed
// with a command of the program's ("subscribe") and the updater's download, whose progress goes on
// the page's channel. Each command is answered null once its channel is kept.
class PagesPassingChannels : public AttachedPages {
protected:
    struct Kept {
        std::mutex mutex;
        std::vector<std::function<void(std::string)>> senders;
    };

    PagesPassingChannels() {
        updater_.download = [kept = kept_](std::uint64_t, std::function<void(std::string)> send,
                                           sh::Responder responder) {
            keep(*kept, std::move(send));
            responder.resolve("null");
        };
    }

    void SetUp() override {
        AttachedPages::SetUp();
        harness_->on_invoke = [kept = kept_, shell = harness_->shell.get()](
                                  sh::InvokeRequest request, sh::Responder responder) {
            if (request.command != "subscribe") {
                responder.resolve(R"({"result":"done"})");
                return;
            }
            const auto* passed = request.args.find("channel");
            const auto* id = passed ? passed->find("__ozmiraChannel") : nullptr;
            ASSERT_TRUE(id && id->is_number());
            keep(*kept, [shell, channel = sh::PageChannel{request.window_label, request.page,
                                                          id->as_unsigned()}](std::string json) {
                shell->send_channel(channel, std::move(json));
            });
            responder.resolve("null");
        };
    }

    static void keep(Kept& kept, std::function<void(std::string)> send) {
        std::lock_guard lock(kept.mutex);
        kept.senders.push_back(std::move(send));
    }
    // The way to send on the channel kept `index`-th.
    std::function<void(std::string)> kept(std::size_t index) {
        std::lock_guard lock(kept_->mutex);
        return kept_->senders.at(index);
    }

    std::shared_ptr<Kept> kept_ = std::make_shared<Kept>();
};

}  // namespace

// A message on a channel of a page that is gone goes to nobody, never to the page that shows the
// window now, which numbers its own channels from 1 again: the page another tab's replaced, and
// the page of a window closed and built again under its label; while a page shows, its channels
// reach it. So for a channel passed with the program's command and for the updater's.
TEST_F(PagesPassingChannels, AChannelOfAPageThatIsGoneReachesNoOtherPage) {
    struct Way {
        const char* name;
        // The page's command 3 that passes its channel 1.
        std::string invoke;
    };
    const std::vector<Way> ways = {
        {"a command's channel",
         R"({"kind":"invoke","id":3,"cmd":"subscribe","args":{"channel":{"__ozmiraChannel":1}}})"},
        {"the updater's progress",
         R"({"kind":"invoke","id":3,"cmd":"plugin:updater|download","args":{"rid":1,"onEvent":{"__ozmiraChannel":1}}})"},
    };
    const auto replacements = page_replacements();
    std::size_t kept_so_far = 0;
    for (const Way& way : ways) {
        for (const PageReplacement& replacement : replacements) {
            SCOPED_TRACE(std::string(way.name) + ", " + replacement.name);
            // Passes the page's channel and waits for the command's answer: the channel is kept.
            const auto pass = [&](PageSocket& page) {
                page.send(way.invoke);
                EXPECT_EQ(page.receive_within(30s).value_or("(none)"),
                          sh::reply_message(3, true, "null"));
                return kept(kept_so_far++);
            };
            PageSocket first(socket_url(replacement.label, token_for(replacement.label)), origin_);
            ASSERT_TRUE(first.open());
            first.send(R"({"kind":"connected"})");
            const auto before = pass(first);
            before(R"("to its page")");
            EXPECT_EQ(first.receive_within(30s).value_or("(none)"),
                      sh::channel_message(1, R"("to its page")"));

            auto next = replacement.replace(first);
            ASSERT_TRUE(next && next->open());
            next->send(R"({"kind":"connected"})");
            const auto own = pass(*next);
            // Both go out in this order: the page's first message is its own channel's, or the
            // page before's reached it.
            before(R"("the page before's")");
            own(R"("its own")");
            EXPECT_EQ(next->receive_within(30s).value_or("(none)"),
                      sh::channel_message(1, R"("its own")"));
        }
    }
}

TEST(HeadlessShell, PlugInsAreRegisteredOpenerProcessUpdaterInThisOrder) {
    Harness harness;
    EXPECT_EQ(harness.shell->plugin_names(),
              (std::vector<std::string>{"opener", "process", "updater"}));
}

TEST(Opener, OnlyAddressesOfItsScopeWithoutControlCharactersAreHandedOn) {
    const auto context = ozmira_halvo::lib::app_context::build_app_context();
    const auto call = context.authority.authorize(
        "plugin:opener|open_url", ozmira_halvo::lib::app_context::PageOrigin::local, "main");
    ASSERT_TRUE(call);
    for (const char* url :
         {"https://example.com/a?b=c", "http://x", "mailto:a@b.c", "tel:+4930123"})
        EXPECT_TRUE(sh::openable_url(url, call->scopes)) << url;
    for (const char* url : {"file:///etc/passwd", "javascript:alert(1)", "ftp://x", "https://x\ny",
                            "", "HTTPS://x", "telnet://x"}) {
        EXPECT_FALSE(sh::openable_url(url, call->scopes)) << url;
    }
    EXPECT_FALSE(sh::openable_url("https://example.com/", {}));
}

namespace {

// A reply message as the page reads it.
struct AttachedPageReply {
    std::uint64_t id = 0;
    bool ok = false;
    std::string payload;
};

std::optional<AttachedPageReply> read_attached_page_reply(const std::string& text) {
    auto value = codec::parse_value(text);
    if (!value || !value->is_object()) return std::nullopt;
    const auto* kind = value->find("kind");
    const auto* id = value->find("id");
    const auto* ok = value->find("ok");
    const auto* payload = value->find("payload");
    if (!kind || kind->as_string() != "reply" || !id || !ok || !payload) return std::nullopt;
    AttachedPageReply reply;
    reply.id = static_cast<std::uint64_t>(id->to_double());
    reply.ok = ok->as_bool();
    reply.payload = payload->is_string() ? payload->as_string() : codec::value_text(*payload);
    return reply;
}

}  // namespace

// One page's flood of commands is bounded: it has at most so many handed to the program at once,
// the next ones wait in the order they came, and those beyond the waiting bound are answered at
// once with a refusal that says why, never dropped. Another window's page is served while the
// flood is held, every command of the flood gets exactly one reply, and the exit is not held by
// the commands still waiting.
TEST_F(AttachedPages, OnePagesFloodOfCommandsIsBoundedAndAnotherPageIsServedBesideIt) {
    const sh::PageCommandLimits limits;  // the shipped bounds
    const std::size_t flood = limits.running + limits.waiting + 1'000;
    // Login's commands as the program holds them, unanswered; shared with the handler, which may
    // outlive this body when it fails.
    struct Held {
        std::mutex mutex;
        std::vector<sh::Responder> responders;
        std::size_t most = 0;
        std::vector<std::uint64_t> handed;  // in the order the program got them
    };
    const auto held = std::make_shared<Held>();
    std::unique_lock handler_lock(harness_->mutex);
    harness_->on_invoke = [held](sh::InvokeRequest request, sh::Responder responder) {
        if (request.window_label != "login") {
            responder.resolve(R"({"result":"pong"})");
            return;
        }
        std::lock_guard lock(held->mutex);
        held->handed.push_back(static_cast<std::uint64_t>(request.args.find("n")->to_double()));
        held->responders.push_back(std::move(responder));
        held->most = std::max(held->most, held->responders.size());
    };
    handler_lock.unlock();
    const auto held_now = [&] {
        std::lock_guard lock(held->mutex);
        return held->responders.size();
    };

    PageSocket login(socket_url("login", token_), origin_);
    ASSERT_TRUE(login.open());
    for (std::size_t n = 1; n <= flood; ++n) {
        login.send(R"({"kind":"invoke","id":)" + std::to_string(n) +
                   R"(,"cmd":"work","args":{"n":)" + std::to_string(n) + "}}");
    }
    // Those beyond the bounds are refused at once, the last ones sent, while the rest are held.
    const std::size_t refused_count = flood - limits.running - limits.waiting;
    std::vector<std::uint64_t> refused;
    for (std::size_t i = 0; i < refused_count; ++i) {
        const auto text = login.receive_within(30s);
        ASSERT_TRUE(text) << "only " << refused.size() << " refusals came";
        const auto reply = read_attached_page_reply(*text);
        ASSERT_TRUE(reply) << *text;
        EXPECT_FALSE(reply->ok) << *text;
        EXPECT_EQ(reply->payload, sh::too_many_commands_text("login", "work", limits));
        refused.push_back(reply->id);
    }
    std::sort(refused.begin(), refused.end());
    EXPECT_EQ(refused.front(), limits.running + limits.waiting + 1);
    EXPECT_EQ(refused.back(), flood);
    EXPECT_EQ(held_now(), limits.running);

    // Another window's page is served beside the held flood.
    PageSocket other(socket_url("other", other_token_), origin_);
    ASSERT_TRUE(other.open());
    other.send(R"({"kind":"invoke","id":1,"cmd":"ping"})");
    EXPECT_EQ(other.receive_within(30s).value_or("(none)"),
              R"({"kind":"reply","id":1,"ok":true,"payload":{"result":"pong"}})");

    // Each answer lets the next waiting command in, in order, until all have run.
    std::size_t answered = 0;
    while (answered < limits.running + limits.waiting) {
        ASSERT_TRUE(eventually([&] { return held_now() > 0; })) << answered << " answered";
        std::vector<sh::Responder> batch;
        {
            std::lock_guard lock(held->mutex);
            batch.swap(held->responders);
        }
        for (const auto& responder : batch) responder.resolve(R"({"result":"done"})");
        for (std::size_t i = 0; i < batch.size(); ++i) {
            const auto text = login.receive_within(30s);
            ASSERT_TRUE(text) << "a reply is missing after " << answered << " answered";
            const auto reply = read_attached_page_reply(*text);
            ASSERT_TRUE(reply && reply->ok) << *text;
            EXPECT_EQ(reply->id, answered + 1);
            ++answered;
        }
    }
    {
        std::lock_guard lock(held->mutex);
        EXPECT_EQ(held->most, limits.running);
        ASSERT_EQ(held->handed.size(), limits.running + limits.waiting);
        for (std::size_t i = 0; i < held->handed.size(); ++i) ASSERT_EQ(held->handed[i], i + 1);
    }

    // With the queue empty again the page's next command runs at once.
    login.send(R"({"kind":"invoke","id":90001,"cmd":"work","args":{"n":90001}})");
    ASSERT_TRUE(eventually([&] { return held_now() == 1; }));

    // Commands still waiting do not hold the exit back.
    for (std::size_t n = 1; n <= limits.running + 10; ++n) {
        login.send(R"({"kind":"invoke","id":)" + std::to_string(100000 + n) +
                   R"(,"cmd":"work","args":{"n":1}})");
    }
    ASSERT_TRUE(eventually([&] { return held_now() == limits.running; }));
    harness_->shell->exit(0);
    EXPECT_EQ(harness_->wait_exit(), 0);
}

namespace {

// Pages whose windows may have at most 12 bytes of unfinished bodies.
class PagesSendingBodies : public AttachedPages {
protected:
    PagesSendingBodies() {
        limits_.emplace();
        limits_->body_bytes = 12;
    }
};

std::string body_start(std::uint64_t id, std::uint64_t size, const std::string& raw) {
    return R"({"kind":"invoke","id":)" + std::to_string(id) + R"(,"cmd":"upload","raw":")" + raw +
           R"(","size":)" + std::to_string(size) + "}";
}

std::string body_piece(std::uint64_t id, const std::string& raw) {
    return R"({"kind":"piece","id":)" + std::to_string(id) + R"(,"raw":")" + raw + R"("})";
}

std::string refused(std::uint64_t id, const std::string& text) {
    return sh::reply_message(id, false, *codec::write_text(text));
}

}  // namespace

// A body longer than one message comes in pieces: the first names the whole body's size, each
// piece taken in is acknowledged, and the command runs once with the whole body. A body that would
// take the window's unfinished ones past their bound is refused at once with a text that says so,
// as is one that runs past its size or is not base64; a body the page abandons, or one it had not
// finished when it started again, frees its room. Whatever befell a body, the window's next command
// is answered.
TEST_F(PagesSendingBodies, ABodyInPiecesIsPutTogetherUnderTheWindowsBound) {
    harness_->on_invoke = [](sh::InvokeRequest request, sh::Responder responder) {
        responder.resolve(request.raw_body ? *codec::write_text(*request.raw_body) : "null");
    };
    // "abc", "def", "ghi", "jkl" in base64.
    const std::string abc = "YWJj", def = "ZGVm", ghi = "Z2hp", jkl = "amts";
    const auto taken = [](std::uint64_t id, std::uint64_t bytes) {
        return sh::received_message(id, bytes);
    };
    const auto whole = [](std::uint64_t id, const std::string& body) {
        return sh::reply_message(id, true, *codec::write_text(body));
    };
    struct Step {
        std::string send;
        std::vector<std::string> answers;
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
    };
    const std::vector<Case> cases = {
        {"a body of three pieces",
         {{body_start(1, 9, abc), {taken(1, 3)}},
          {body_piece(1, def), {taken(1, 6)}},
          {body_piece(1, ghi), {whole(1, "abcdefghi")}}}},
        {"a body whole in its first piece", {{body_start(1, 3, abc), {whole(1, "abc")}}}},
        {"the largest body the window may send",
         {{body_start(1, 12, abc), {taken(1, 3)}},
          {body_piece(1, def), {taken(1, 6)}},
          {body_piece(1, ghi), {taken(1, 9)}},
          {body_piece(1, jkl), {whole(1, "abcdefghijkl")}}}},
        {"one byte more, refused before any of it is held",
         {{body_start(1, 13, abc), {refused(1, sh::body_too_large_text(13, *limits_))}},
          {body_piece(1, def), {}}}},
        {"a body longer than its first piece said",
         {{body_start(1, 4, abc), {taken(1, 3)}},
          {body_piece(1, def),
           {refused(1, "the command body is longer than the 4 bytes its first piece named")}},
          {body_piece(1, ghi), {}}}},
        {"a piece that is not base64",
         {{body_start(1, 6, abc), {taken(1, 3)}},
          {body_piece(1, "!!!!"),
           {refused(1, "the command body is not valid base64: invalid base64 text")}}}},
        {"a second body past the bound with the first, refused while the first goes on",
         {{body_start(1, 6, abc), {taken(1, 3)}},
          {body_start(2, 7, def), {refused(2, sh::bodies_held_text(7, 6, *limits_))}},
          {body_piece(1, ghi), {whole(1, "abcghi")}}}},
        {"an abandoned body, whose room is free again",
         {{body_start(1, 6, abc), {taken(1, 3)}},
          {R"({"kind":"abandon","id":1})", {}},
          {body_piece(1, def), {}},
          {body_start(2, 12, ghi), {taken(2, 3)}}}},
        {"a page started again, which has left its unfinished body behind",
         {{body_start(1, 12, abc), {taken(1, 3)}},
          {R"({"kind":"connected"})", {}},
          {body_piece(1, def), {}},
          {body_start(1, 12, ghi), {taken(1, 3)}}}},
    };
    int window = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A window of its own for each case, so that nothing of one case's bodies is left for the
        // next.
        const std::string label = "bodies" + std::to_string(++window);
        ASSERT_TRUE(harness_->shell->build_window(spec(label, "/main")));
        std::string token;
        {
            std::lock_guard lock(harness_->mutex);
            token = token_of(harness_->page_urls.at(label));
        }
        PageSocket page(socket_url(label, token), origin_);
        ASSERT_TRUE(page.open());
        for (const Step& step : c.steps) {
            page.send(step.send);
            for (const std::string& answer : step.answers)
                EXPECT_EQ(page.receive_within(30s).value_or("(none)"), answer) << step.send;
        }
        // Nothing else came, and the window is served.
        page.send(R"({"kind":"invoke","id":99,"cmd":"ping"})");
        EXPECT_EQ(page.receive_within(30s).value_or("(none)"), sh::reply_message(99, true, "null"));
    }
}

// A page whose channel closes leaves its unfinished body behind: the window's next page (the same
// page connected again) has the whole room for its own, even before it says it started again.
TEST_F(PagesSendingBodies, AHalfSentBodyIsDroppedWhenItsPagesChannelCloses) {
    harness_->on_invoke = [](sh::InvokeRequest request, sh::Responder responder) {
        responder.resolve(request.raw_body ? *codec::write_text(*request.raw_body) : "null");
    };
    {
        PageSocket page(socket_url("login", token_), origin_);
        ASSERT_TRUE(page.open());
        page.send(body_start(1, 12, "YWJj"));
        EXPECT_EQ(page.receive_within(30s).value_or("(none)"), sh::received_message(1, 3));
        page.close();
    }
    // Gone once the window has no page to take an event.
    ASSERT_TRUE(
        eventually([&] { return !harness_->shell->emit_to("login", "only:login", "1"); }, 30s));
    PageSocket again(socket_url("login", token_), origin_);
    ASSERT_TRUE(again.open());
    again.send(body_start(2, 12, "Z2hp"));
    EXPECT_EQ(again.receive_within(30s).value_or("(none)"), sh::received_message(2, 3));
}

namespace {

// A busy window: one command run at a time, at most 10 bytes of commands waiting, 12 bytes of
// bodies.
class BusyPagesSendingBodies : public AttachedPages {
protected:
    BusyPagesSendingBodies() {
        limits_.emplace();
        limits_->running = 1;
        limits_->waiting_bytes = 10;
        limits_->body_bytes = 12;
    }
};

}  // namespace

// A body put together from its pieces while the window's commands are busy waits for its turn,
// whatever its size beside the waiting commands' bound; until the program takes it, it still
// counts against the bodies' bound, and a refusal for that says so.
TEST_F(BusyPagesSendingBodies, AWholeBodyWaitsItsTurnAgainstTheBodiesBoundAlone) {
    struct Held {
        std::mutex mutex;
        std::vector<sh::Responder> responders;
    };
    const auto held = std::make_shared<Held>();
    harness_->on_invoke = [held](sh::InvokeRequest request, sh::Responder responder) {
        if (request.command == "hold") {
            std::lock_guard lock(held->mutex);
            held->responders.push_back(std::move(responder));
            return;
        }
        responder.resolve(request.raw_body ? *codec::write_text(*request.raw_body) : "null");
    };
    PageSocket page(socket_url("login", token_), origin_);
    ASSERT_TRUE(page.open());
    page.send(R"({"kind":"invoke","id":1,"cmd":"hold"})");
    ASSERT_TRUE(eventually([&] {
        std::lock_guard lock(held->mutex);
        return held->responders.size() == 1;
    }));
    // "abc", "def", "ghi", "jkl" in base64: 12 bytes, more than the waiting commands may hold.
    page.send(body_start(2, 12, "YWJj"));
    EXPECT_EQ(page.receive_within(30s).value_or("(none)"), sh::received_message(2, 3));
    page.send(body_piece(2, "ZGVm"));
    EXPECT_EQ(page.receive_within(30s).value_or("(none)"), sh::received_message(2, 6));
    page.send(body_piece(2, "Z2hp"));
    EXPECT_EQ(page.receive_within(30s).value_or("(none)"), sh::received_message(2, 9));
    page.send(body_piece(2, "amts"));
    // Whole and waiting: another body finds no room beside it.
    page.send(body_start(3, 1, "YQ=="));
    EXPECT_EQ(page.receive_within(30s).value_or("(none)"),
              refused(3, sh::bodies_held_text(1, 12, *limits_)));

    {
        std::lock_guard lock(held->mutex);
        held->responders.front().resolve("null");
    }
    EXPECT_EQ(page.receive_within(30s).value_or("(none)"), sh::reply_message(1, true, "null"));
    EXPECT_EQ(page.receive_within(30s).value_or("(none)"),
              sh::reply_message(2, true, *codec::write_text(std::string("abcdefghijkl"))));
    // Handed to the program, it no longer holds the room.
    page.send(body_start(4, 12, "YWJj"));
    EXPECT_EQ(page.receive_within(30s).value_or("(none)"), sh::received_message(4, 3));
}
