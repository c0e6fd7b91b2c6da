// A stand-in for nats-server that fails to start in the ways a real one cannot be made to, on
// demand. It is started exactly like the real program ("-c <config>") and reads what to do from
// the file "fake-mode" beside the configuration file:
//   exit <code>      exits at once with that code
//   never-ready      runs without ever listening
//   wrong-name <n>   serves the client port and answers the monitoring port with server name <n>
//   ready            serves both ports and answers with the name from the configuration
// Ports come from the configuration file's "port:" and "http:" lines.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace {

int listen_on(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    const int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 16) != 0) {
        std::perror("fake nats-server: bind");
        std::exit(1);
    }
    return fd;
}

void serve_client_port(int fd) {
    for (;;) {
        const int c = ::accept(fd, nullptr, nullptr);
        if (c >= 0) ::close(c);
    }
}

void serve_monitoring(int fd, const std::string& name) {
    const std::string body = "{\n  \"server_id\": \"FAKE\",\n  \"server_name\": \"" + name +
                             "\",\n  \"version\": \"0\"\n}";
    const std::string answer =
        "HTTP/1.0 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
        std::to_string(body.size()) + "\r\n\r\n" + body;
    for (;;) {
        const int c = ::accept(fd, nullptr, nullptr);
        if (c < 0) continue;
        char buffer[512];
        (void)::read(c, buffer, sizeof buffer);
        (void)::write(c, answer.data(), answer.size());
        ::close(c);
    }
}

std::string read_file(const std::string& path) {
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

int config_port(const std::string& config, const std::string& key) {
    auto pos = config.find("\n" + key);
    if (pos == std::string::npos) return 0;
    auto line_end = config.find('\n', pos + 1);
    std::string line = config.substr(pos + 1, line_end - pos - 1);
    return std::atoi(line.substr(line.rfind(':') + 1).c_str());
}

std::string config_name(const std::string& config) {
    auto pos = config.find("server_name: \"");
    if (pos == std::string::npos) return {};
    pos += 14;
    return config.substr(pos, config.find('"', pos) - pos);
}

}  // namespace

int main(int argc, char** argv) {
    std::string config_path;
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::string(argv[i]) == "-c") config_path = argv[i + 1];
    }
    const std::string folder = config_path.substr(0, config_path.rfind('/') + 1);
    std::istringstream mode_text(read_file(folder + "fake-mode"));
    std::string mode;
    mode_text >> mode;
    const std::string config = read_file(config_path);

    if (mode == "exit") {
        int code = 1;
        mode_text >> code;
        return code;
    }
    if (mode == "never-ready") {
        for (;;) ::pause();
    }
    std::string name = config_name(config);
    if (mode == "wrong-name") mode_text >> name;
    const int client = listen_on(config_port(config, "port:"));
    const int monitoring = listen_on(config_port(config, "http:"));
    std::thread(serve_client_port, client).detach();
    serve_monitoring(monitoring, name);
}
