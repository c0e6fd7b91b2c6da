// A window's page of a running headless program, as a websocket client on the shell's attach
// server: it sends raw page messages and reads what the program answers. Tests that invoke a
// command as a page would, without a browser.
#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <optional>
#include <string>

namespace ozmira_desktop_test {

class AttachedPage {
public:
    // `page_url`: "http://127.0.0.1:<port>/?window=<label>&token=<token>#/<route>"
    bool attach(const std::string& page_url) {
        const auto host_at = page_url.find("//") + 2;
        const auto colon = page_url.find(':', host_at);
        const auto slash = page_url.find('/', colon);
        const std::string port = page_url.substr(colon + 1, slash - colon - 1);
        const auto window_at = page_url.find("window=") + 7;
        const std::string window =
            page_url.substr(window_at, page_url.find('&', window_at) - window_at);
        const auto token_at = page_url.find("token=") + 6;
        const std::string token = page_url.substr(token_at, page_url.find('#') - token_at);
        boost::beast::error_code ec;
        ws_.next_layer().connect({boost::asio::ip::make_address("127.0.0.1"),
                                  static_cast<std::uint16_t>(std::stoi(port))},
                                 ec);
        if (ec) return false;
        const std::string origin = "http://127.0.0.1:" + port;
        ws_.set_option(boost::beast::websocket::stream_base::decorator(
            [origin](boost::beast::websocket::request_type& request) {
                request.set(boost::beast::http::field::origin, origin);
            }));
        ws_.handshake("127.0.0.1:" + port, "/ipc?window=" + window + "&token=" + token, ec);
        return !ec;
    }

    bool send(const std::string& text) {
        boost::beast::error_code ec;
        ws_.write(boost::asio::buffer(text), ec);
        return !ec;
    }

    // Reads messages until one contains `needle` and answers it; none when no message has within
    // `deadline` or the connection ended.
    std::optional<std::string> read_until(const std::string& needle,
                                          std::chrono::milliseconds deadline) {
        const auto end = std::chrono::steady_clock::now() + deadline;
        for (;;) {
            const auto left = end - std::chrono::steady_clock::now();
            if (left <= std::chrono::milliseconds(0)) return std::nullopt;
            boost::beast::flat_buffer buffer;
            std::optional<boost::beast::error_code> read;
            ws_.async_read(buffer, [&](boost::beast::error_code ec, std::size_t) { read = ec; });
            io_.restart();
            io_.run_for(left);
            if (!read) {
                boost::beast::get_lowest_layer(ws_).cancel();
                io_.restart();
                io_.run();
                return std::nullopt;
            }
            if (*read) return std::nullopt;
            auto message = boost::beast::buffers_to_string(buffer.data());
            if (message.find(needle) != std::string::npos) return message;
        }
    }

    // Invokes `command` with `args` (a JSON object) as call `id` and answers the program's reply.
    std::optional<std::string> invoke(int id, const std::string& command, const std::string& args,
                                      std::chrono::milliseconds deadline) {
        if (!send(R"({"kind":"invoke","id":)" + std::to_string(id) + R"(,"cmd":")" + command +
                  R"(","args":)" + args + "}")) {
            return std::nullopt;
        }
        return read_until(R"("id":)" + std::to_string(id) + ",", deadline);
    }

private:
    boost::asio::io_context io_;
    boost::beast::websocket::stream<boost::asio::ip::tcp::socket> ws_{io_};
};

}  // namespace ozmira_desktop_test
