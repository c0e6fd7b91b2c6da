// The attach server under hostile load, over real sockets: connections beyond its limit wait for a
// place, connections that never complete a request are closed at the header deadline, accepts
// that fail for want of descriptors are retried after a pause instead of at once, and a request
// with two Host headers is refused.
#include "platform/headless/attach_server.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "program_runner.hpp"

namespace headless = ozmira_halvo::platform::headless;
namespace sh = ozmira_halvo::platform::shell;
using namespace std::chrono_literals;
using ozmira_desktop_test::eventually;

namespace {

// A plain client socket, so that a test says byte for byte what reaches the server and never
// blocks past a deadline.
class PageServerClient {
public:
    explicit PageServerClient(std::uint16_t port) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // The system completes the connection from its backlog whether or not the server has
        // accepted it yet.
        connected_ =
            fd_ >= 0 && ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
    ~PageServerClient() { close(); }
    PageServerClient(const PageServerClient&) = delete;
    PageServerClient& operator=(const PageServerClient&) = delete;

    bool connected() const { return connected_; }
    void close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

    bool send(std::string_view bytes) {
        while (!bytes.empty()) {
            const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (n <= 0) return false;
            bytes.remove_prefix(static_cast<std::size_t>(n));
        }
        return true;
    }

    // Everything the server sends until it closes the connection; nullopt when it has not closed
    // it within `deadline`.
    std::optional<std::string> read_until_closed(std::chrono::milliseconds deadline = 30s) {
        const auto end = std::chrono::steady_clock::now() + deadline;
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                end - std::chrono::steady_clock::now());
            if (left <= 0ms) return std::nullopt;
            pollfd ready{fd_, POLLIN, 0};
            if (::poll(&ready, 1, static_cast<int>(left.count())) <= 0) continue;
            char buffer[4096];
            const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
            if (n <= 0) return received_;  // closed (or reset) by the server
            received_.append(buffer, static_cast<std::size_t>(n));
        }
    }

    // What the server sends until `ending` has arrived; nullopt when it has not within `deadline`
    // (or the connection closed first).
    std::optional<std::string> read_until(std::string_view ending,
                                          std::chrono::milliseconds deadline = 30s) {
        const auto end = std::chrono::steady_clock::now() + deadline;
        while (received_.find(ending) == std::string::npos) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                end - std::chrono::steady_clock::now());
            if (left <= 0ms) return std::nullopt;
            pollfd ready{fd_, POLLIN, 0};
            if (::poll(&ready, 1, static_cast<int>(left.count())) <= 0) continue;
            char buffer[4096];
            const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
            if (n <= 0) return std::nullopt;
            received_.append(buffer, static_cast<std::size_t>(n));
        }
        return received_;
    }

    // Reads until `total` bytes have come since the connection opened; false when they have not
    // within `deadline` (or the connection closed first).
    bool read_at_least(std::size_t total, std::chrono::milliseconds deadline = 30s) {
        const auto end = std::chrono::steady_clock::now() + deadline;
        std::vector<char> buffer(std::size_t{256} * 1024);
        while (read_ < total) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                end - std::chrono::steady_clock::now());
            if (left <= 0ms) return false;
            pollfd ready{fd_, POLLIN, 0};
            if (::poll(&ready, 1, static_cast<int>(left.count())) <= 0) continue;
            const ssize_t n = ::recv(fd_, buffer.data(), buffer.size(), 0);
            if (n <= 0) return false;
            read_ += static_cast<std::size_t>(n);
        }
        return true;
    }

    // Whether the server has sent anything or closed the connection within `wait`.
    bool answered_within(std::chrono::milliseconds wait) {
        pollfd ready{fd_, POLLIN, 0};
        return ::poll(&ready, 1, static_cast<int>(wait.count())) > 0;
    }

private:
    int fd_ = -1;
    bool connected_ = false;
    std::string received_;
    // What `read_at_least` has read.
    std::size_t read_ = 0;
};

std::string page_request(std::uint16_t port, std::string_view extra_headers = "") {
    return "GET /assets/a.js HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n" +
           std::string(extra_headers) + "Connection: close\r\n\r\n";
}

std::string status_line(const std::string& response) {
    return response.substr(0, response.find("\r\n"));
}

class PageServerUnderLoad : public ::testing::Test {
protected:
    void start(headless::AttachLimits limits) {
        const auto dist = dir_.path() / "dist";
        std::filesystem::create_directories(dist / "assets");
        std::ofstream(dist / "index.html") << "<!doctype html><html><head></head></html>";
        std::ofstream(dist / "assets" / "a.js") << "export {}";
        auto server = headless::AttachServer::start(sh::FrontEndFiles(dist), 0, {}, limits);
        ASSERT_TRUE(server) << (server ? "" : server.error());
        server_ = std::move(*server);
        port_ = server_->port();
    }

    // Attaches a page to the window `label` over `client`: true once the server has accepted the
    // websocket.
    bool attach_page(PageServerClient& client, const std::string& label) {
        server_->set_window(label, {});
        const std::string url = server_->socket_url(label);
        const std::string own = "127.0.0.1:" + std::to_string(port_);
        if (!client.send("GET " + url.substr(url.find("/ipc")) + " HTTP/1.1\r\nHost: " + own +
                         "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                         "Sec-WebSocket-Version: 13\r\nSec-WebSocket-Key: "
                         "dGhlIHNhbXBsZSBub25jZQ==\r\nOrigin: http://" +
                         own + "\r\n\r\n"))
            return false;
        const auto answer = client.read_until("\r\n\r\n");
        return answer && answer->starts_with("HTTP/1.1 101");
    }

    // A page request on a connection of its own; the response once the server has closed it.
    std::optional<std::string> fetch(std::string_view extra_headers = "") {
        PageServerClient client(port_);
        EXPECT_TRUE(client.connected());
        EXPECT_TRUE(client.send(page_request(port_, extra_headers)));
        return client.read_until_closed();
    }

    std::optional<std::string> fetch_path(const std::string& path) {
        PageServerClient client(port_);
        EXPECT_TRUE(client.connected());
        EXPECT_TRUE(client.send("GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" +
                                std::to_string(port_) + "\r\nConnection: close\r\n\r\n"));
        return client.read_until_closed();
    }

    ozmira_desktop_test::TempDir dir_;
    std::unique_ptr<headless::AttachServer> server_;
    std::uint16_t port_ = 0;
};

}  // namespace

TEST_F(PageServerUnderLoad, ConnectionsBeyondTheLimitWaitForAPlaceAndAreServedWhenOneEnds) {
    headless::AttachLimits limits;
    limits.max_connections = 3;
    limits.header_timeout = 10min;  // nothing times out here
    start(limits);
    // Every place is held by an attached page: work under way, which no new connection
    // displaces.
    std::vector<std::unique_ptr<PageServerClient>> idle;
    for (int i = 0; i < 3; ++i) {
        idle.push_back(std::make_unique<PageServerClient>(port_));
        ASSERT_TRUE(idle.back()->connected());
        ASSERT_TRUE(attach_page(*idle.back(), "w" + std::to_string(i)));
    }
    ASSERT_TRUE(eventually([&] { return server_->open_connections() == 3; }));

    PageServerClient waiting(port_);
    ASSERT_TRUE(waiting.connected());
    ASSERT_TRUE(waiting.send(page_request(port_)));
    // Not taken while every place is held (a slow machine can only make this pass).
    EXPECT_FALSE(waiting.answered_within(300ms))
        << waiting.read_until_closed(1s).value_or("(open)");
    EXPECT_EQ(server_->open_connections(), 3u);

    idle.front()->close();
    const auto response = waiting.read_until_closed();
    ASSERT_TRUE(response) << "the waiting request was never served";
    EXPECT_EQ(status_line(*response), "HTTP/1.1 200 OK");
    EXPECT_TRUE(response->ends_with("export {}"));
    EXPECT_EQ(server_->failed_accepts(), 0u);
}

TEST_F(PageServerUnderLoad, SilentPartialAndTrickledRequestsAreClosedAtTheHeaderDeadline) {
    headless::AttachLimits limits;
    limits.max_connections = 4;
    limits.header_timeout = 300ms;
    start(limits);

    // Three times more silent connections than places, and a request whose header never ends.
    std::vector<std::unique_ptr<PageServerClient>> silent;
    for (int i = 0; i < 12; ++i) {
        silent.push_back(std::make_unique<PageServerClient>(port_));
        ASSERT_TRUE(silent.back()->connected());
    }
    PageServerClient partial(port_);
    ASSERT_TRUE(partial.send(
        "GET /assets/a.js HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) + "\r\n"));

    // A real request behind them is served: each silent one is closed at its deadline, or sooner
    // to make room for a newer connection.
    const auto response = fetch();
    ASSERT_TRUE(response) << "the page request was never served";
    EXPECT_EQ(status_line(*response), "HTTP/1.1 200 OK");

    // Each was closed without an answer.
    for (auto& client : silent) {
        const auto received = client->read_until_closed();
        ASSERT_TRUE(received) << "a silent connection was left open";
        EXPECT_EQ(*received, "");
    }
    const auto partial_received = partial.read_until_closed();
    ASSERT_TRUE(partial_received) << "a partial request was left open";
    EXPECT_EQ(*partial_received, "");

    // A byte every 50 ms keeps each read short, but the header as a whole misses its deadline.
    PageServerClient trickle(port_);
    ASSERT_TRUE(trickle.send("GET /assets/a.js HTTP/1.1\r\nX-Slow: "));
    bool closed = false;
    const auto end = std::chrono::steady_clock::now() + 30s;
    while (!closed && std::chrono::steady_clock::now() < end) {
        // A send fails once the server has closed the connection.
        closed = !trickle.send("a") || trickle.answered_within(50ms);
    }
    EXPECT_TRUE(closed) << "a trickled header was never closed";
    EXPECT_TRUE(eventually([&] { return server_->open_connections() == 0; }));
}

// A flood of connections that never send a request cannot shut pages out: while every place is
// taken, the connection that has waited longest for its request is closed to make room, so a page
// request behind 1,100 silent connections is served at once instead of after their header
// deadlines have run out, one batch of places at a time. Work under way is never displaced (see
// above).
TEST_F(PageServerUnderLoad, AFloodOfSilentConnectionsDoesNotShutAPageRequestOut) {
    constexpr std::size_t kFlood = 1'100;
    // Room for the flood's client ends and the server's places, under the hard limit; the soft
    // limit goes back to what it was at the end.
    struct DescriptorRoom {
        DescriptorRoom() {
            ::getrlimit(RLIMIT_NOFILE, &saved);
            rlimit raised = saved;
            raised.rlim_cur =
                std::max<rlim_t>(saved.rlim_cur, std::min<rlim_t>(saved.rlim_max, kFlood + 512));
            enough = raised.rlim_cur >= kFlood + 512 && ::setrlimit(RLIMIT_NOFILE, &raised) == 0;
        }
        ~DescriptorRoom() { ::setrlimit(RLIMIT_NOFILE, &saved); }
        rlimit saved{};
        bool enough = false;
    } room;
    if (!room.enough) GTEST_SKIP() << "too few descriptors for the flood";
    start({});  // the shipped limits: 64 places, a 10-second header deadline

    std::vector<std::unique_ptr<PageServerClient>> flood;
    for (std::size_t i = 0; i < kFlood; ++i) {
        flood.push_back(std::make_unique<PageServerClient>(port_));
        ASSERT_TRUE(flood.back()->connected()) << i;
    }
    const auto asked = std::chrono::steady_clock::now();
    const auto response = fetch();  // gives up after 30 s; the flood alone holds places for 170 s
    const auto served = std::chrono::steady_clock::now() - asked;
    ASSERT_TRUE(response) << "the page request was shut out by the flood";
    EXPECT_EQ(status_line(*response), "HTTP/1.1 200 OK");
    RecordProperty(
        "served_after_ms",
        std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(served).count()));
    // The oldest silent connections made the room: closed without an answer.
    const auto first = flood.front()->read_until_closed(10s);
    ASSERT_TRUE(first) << "the oldest silent connection still holds its place";
    EXPECT_EQ(*first, "");
    EXPECT_LE(server_->open_connections(), 64u + 1u);
    flood.clear();
}

namespace {

// Takes every free descriptor of the process (under a lowered limit), and gives them back.
class DescriptorExhaustion {
public:
    DescriptorExhaustion() {
        ::getrlimit(RLIMIT_NOFILE, &saved_);
        std::size_t open = 0;
        for ([[maybe_unused]] const auto& entry :
             std::filesystem::directory_iterator("/proc/self/fd")) {
            ++open;
        }
        rlimit lowered = saved_;
        lowered.rlim_cur = std::min<rlim_t>(saved_.rlim_cur, open + 64);
        lowered_ = ::setrlimit(RLIMIT_NOFILE, &lowered) == 0;
        for (;;) {
            const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
            if (fd < 0) break;
            held_.push_back(fd);
        }
    }
    ~DescriptorExhaustion() { release(); }

    bool exhausted() const { return !held_.empty() && errno == EMFILE; }
    // Frees exactly one descriptor, for the test's own use.
    void free_one() {
        ::close(held_.back());
        held_.pop_back();
    }
    // The limit goes back up before the descriptors are closed: closed one by one under the low
    // limit, the server could accept with the first one freed and then find none to open the page
    // with, on a machine that schedules the test's thread out between two closes.
    void release() {
        if (lowered_) ::setrlimit(RLIMIT_NOFILE, &saved_);
        lowered_ = false;
        for (int fd : held_) ::close(fd);
        held_.clear();
    }

private:
    rlimit saved_{};
    bool lowered_ = false;
    std::vector<int> held_;
};

}  // namespace

TEST_F(PageServerUnderLoad, AcceptsWithoutDescriptorsArePacedAndServingResumesWhenTheyFree) {
    headless::AttachLimits limits;
    limits.accept_retry_delay = 50ms;
    start(limits);
    // The kernel holds a descriptor for the length of every accept call, even one that finds no
    // connection, and the server tries one as soon as it starts: taken while the descriptors are
    // used up, that place would be free again afterwards. One request served and its connection
    // closed on the server's side first leave the server waiting, with no accept under way and
    // no descriptor still to be let go.
    const auto first = fetch();
    ASSERT_TRUE(first);
    ASSERT_EQ(status_line(*first), "HTTP/1.1 200 OK");
    ASSERT_TRUE(eventually([&] { return server_->open_connections() == 0; }));

    DescriptorExhaustion exhaustion;
    ASSERT_TRUE(exhaustion.exhausted());
    exhaustion.free_one();
    // Takes the one free descriptor: the server has none left to accept it with.
    PageServerClient client(port_);
    ASSERT_TRUE(client.connected());
    ASSERT_TRUE(client.send(page_request(port_)));
    ASSERT_TRUE(eventually([&] { return server_->failed_accepts() > 0; }));

    // A loop retrying at once fails hundreds of thousands of times a second; a paced one once per
    // delay. Timers never fire early, so a slow machine can only lower the count.
    const auto failures_before = server_->failed_accepts();
    const auto window_start = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(500ms);
    const auto failures = server_->failed_accepts() - failures_before;
    const auto window = std::chrono::steady_clock::now() - window_start;
    EXPECT_LE(failures, static_cast<std::uint64_t>(window / limits.accept_retry_delay) + 2)
        << "the accept loop spins while out of descriptors";

    exhaustion.release();
    const auto response = client.read_until_closed();
    ASSERT_TRUE(response) << "the pending request was never served";
    EXPECT_EQ(status_line(*response), "HTTP/1.1 200 OK");
}

TEST_F(PageServerUnderLoad, AFileThatCannotBeOpenedIsAPassingFaultNotAMissingOne) {
    start({});
    // A link to itself cannot be opened, as a file cannot be while descriptors run out.
    std::filesystem::create_symlink("loop.js", dir_.path() / "dist" / "assets" / "loop.js");
    const auto response = fetch_path("/assets/loop.js");
    ASSERT_TRUE(response);
    EXPECT_EQ(status_line(*response), "HTTP/1.1 503 Service Unavailable");
    EXPECT_NE(response->find("\r\nRetry-After: 1\r\n"), std::string::npos) << *response;
    const auto missing = fetch_path("/assets/missing.js");
    ASSERT_TRUE(missing);
    EXPECT_EQ(status_line(*missing), "HTTP/1.1 404 Not Found");
}

TEST_F(PageServerUnderLoad, ARequestWithTwoHostHeadersIsRefused) {
    start({});
    const std::string own = "127.0.0.1:" + std::to_string(port_);
    struct Case {
        const char* name;
        std::string request;
        const char* status;
    };
    const std::vector<Case> cases = {
        {"one host", page_request(port_), "HTTP/1.1 200 OK"},
        {"the same host twice", page_request(port_, "Host: " + own + "\r\n"),
         "HTTP/1.1 400 Bad Request"},
        {"another host after it", page_request(port_, "Host: evil.example\r\n"),
         "HTTP/1.1 400 Bad Request"},
        {"another host before it",
         "GET /assets/a.js HTTP/1.1\r\nHost: evil.example\r\nHost: " + own +
             "\r\nConnection: close\r\n\r\n",
         "HTTP/1.1 400 Bad Request"},
        {"a websocket upgrade",
         "GET /ipc?window=w&token=t HTTP/1.1\r\nHost: " + own + "\r\nHost: " + own +
             "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Version: 13\r\n"
             "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nOrigin: http://" +
             own + "\r\n\r\n",
         "HTTP/1.1 400 Bad Request"},
    };
    for (const Case& c : cases) {
        PageServerClient client(port_);
        ASSERT_TRUE(client.send(c.request)) << c.name;
        const auto response = client.read_until_closed();
        ASSERT_TRUE(response) << c.name;
        EXPECT_EQ(status_line(*response), c.status) << c.name;
    }
}

// What waits to be written to a page is bounded: a page that stops reading has its connection
// closed once its queue would pass the bound, instead of growing the program's memory with every
// message sent to it; a page that keeps up is never cut off, however much passes through, and a
// single message larger than the bound reaches a page with nothing waiting.
TEST_F(PageServerUnderLoad, APageThatStopsReadingIsClosedAtItsQueueBound) {
    constexpr std::size_t kBound = std::size_t{1024} * 1024;
    constexpr std::size_t kMessage = std::size_t{64} * 1024;
    struct Case {
        const char* name;
        bool reads;
        // Messages sent in each batch (the page reads a batch before the next one when it reads),
        // their size, and the batches.
        std::size_t per_batch;
        std::size_t size;
        std::size_t batches;
        bool closed;
    };
    const std::vector<Case> cases = {
        // 64 MiB at most, 64 times the bound: the kernel's buffers take a few MiB of it.
        {"a page that never reads", false, 1'000, kMessage, 1, true},
        {"a page that reads, 8 MiB in batches under the bound", true, 8, kMessage, 16, false},
        {"a page that reads, one message of 4 MiB", true, 1, 4 * kBound, 1, false},
    };
    headless::AttachLimits limits;
    limits.max_queued_bytes = kBound;
    start(limits);
    for (std::size_t n = 0; n < cases.size(); ++n) {
        const Case& c = cases[n];
        const std::string label = "w" + std::to_string(n);
        PageServerClient page(port_);
        ASSERT_TRUE(page.connected()) << c.name;
        ASSERT_TRUE(attach_page(page, label)) << c.name;
        ASSERT_TRUE(eventually([&] { return server_->attached(label); })) << c.name;
        std::size_t payload = 0;
        for (std::size_t batch = 0; batch < c.batches; ++batch) {
            for (std::size_t i = 0; i < c.per_batch; ++i) {
                if (!server_->deliver(label, std::string(c.size, 'x'))) break;
                payload += c.size;
            }
            // Once the payload has come, at most its frames' short headers are still on the way.
            if (c.reads) {
                ASSERT_TRUE(page.read_at_least(payload))
                    << c.name << ": batch " << batch << " never arrived";
            }
        }
        if (c.closed) {
            EXPECT_TRUE(eventually([&] { return !server_->attached(label); }))
                << c.name << ": the page's connection is still open";
            EXPECT_FALSE(server_->deliver(label, "after"));
            // The page finds its connection closed once it reads what reached it.
            EXPECT_TRUE(page.read_until_closed()) << c.name;
        } else {
            EXPECT_TRUE(server_->attached(label)) << c.name;
        }
        server_->remove_window(label);
    }
}
