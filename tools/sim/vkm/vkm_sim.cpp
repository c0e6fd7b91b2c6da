/*
 * Runs an HTTP, HTTPS and websocket server on a thread of its own, while a test steers it and
 * reads back what arrived. sim_accept starts a sim_connection per socket, which sets up a plain or
 * TLS stream and hands it to sim_serve; that loop answers requests through sim_answer until an
 * upgrade of /ws passes the stream to sim_ws_session with its reader and writer. Both sides meet
 * in State: its mutex covers the settings, logs and counters, whereas the open websockets are
 * reached by work posted to the server's thread. Each change to a log or counter wakes the
 * wait_for methods.
 */
#include "vkm_sim.hpp"

#include <algorithm>
#include <boost/asio.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>

#include "ozmira_shared/net/byte_stream.hpp"
#include "sim_market_stream.hpp"
#include "sim_order_book.hpp"
#include "sim_strategy_contracts.hpp"

namespace ozmira_sim::vkm {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using ozmira_shared::net::ByteStream;

// Held by shared_ptr from VkmSim, the server's thread and each coroutine that takes it, so none of
// them can outlive what it reads. The options and the port are set before the thread starts and
// not changed afterwards, which is why they are read without the mutex.
struct VkmSim::State {
    SimOptions options;
    asio::io_context io;
    std::optional<tcp::acceptor> acceptor;
    std::thread thread;
    std::uint16_t port = 0;

    // Mutable so that the const getters and waits can lock it. It is not recursive: code that runs
    // under it must not call a VkmSim method that locks it again.
    mutable std::mutex mutex;
    // One condition serves requests, frames, accepts and websocket counts alike, so a wake-up says
    // only that something changed; each waiter checks its own predicate, and notifiers use
    // notify_all.
    mutable std::condition_variable logged;
    SimCertificate certificate;
    std::optional<std::string> served_der;  // another body for /tls/certificate
    SimCertificateReply certificate_reply = SimCertificateReply::der;
    std::map<std::string, SimReply> scripts;
    std::map<std::string, User> users;
    std::set<std::string> tokens;                       // accepted JWTs
    std::map<std::string, std::string> refresh_tokens;  // refresh token -> user
    bool refuse_refresh = false;
    std::string enum_mappings = "{}";
    nlohmann::json product_list = nlohmann::json::array();
    nlohmann::json contracts_by_product = nlohmann::json::object();
    std::optional<SimStrategyContracts> strategy_contracts;
    // Shared by both kinds of token, so that no two issued ones are equal: a first login of "u1"
    // gives "jwt-u1-1" and "refresh-u1-2", and a refresh after it "jwt-u1-3" and "refresh-u1-4".
    std::uint64_t issued = 0;
    std::vector<SimRequest> log;

    SimWsBehaviour ws_behaviour;
    SimWsResponder ws_responder;
    std::vector<SimWsFrame> ws_log;
    std::size_t ws_connections = 0;
    std::size_t tcp_accepts = 0;
    std::size_t ws_open = 0;
    // Open websockets; touched on the simulator's thread only.
    std::vector<std::shared_ptr<struct SimWsPeer>> ws_peers;

    // The caller must hold the mutex, as sim_answer does for its whole run; locking here would
    // deadlock. Tokens issued earlier to the same user stay accepted.
    std::string issue_token_locked(const std::string& user) {
        std::string token = "jwt-" + user + "-" + std::to_string(++issued);
        tokens.insert(token);
        return token;
    }
    std::string issue_refresh_locked(const std::string& user) {
        std::string refresh = "refresh-" + user + "-" + std::to_string(++issued);
        refresh_tokens[refresh] = user;
        return refresh;
    }
};

// One open websocket's outgoing side, driven on the simulator's thread.
struct SimWsPeer {
    // Payloads in sending order, each with whether it goes out as a binary frame. Only the writer
    // takes from the front.
    std::deque<std::pair<std::string, bool>> out;
    // Set to a time that never comes and used as a signal: the writer sleeps on it and poke
    // cancels the wait. It is optional because a timer needs an executor, which is known only
    // inside the session.
    std::optional<asio::steady_timer> wake;
    bool close = false;
    bool reset = false;
    tcp::socket* socket = nullptr;
    // To be called after the queue or a flag has changed, since the writer looks at them again
    // when it wakes. If the writer is busy sending, the cancel hits nothing, and it still sees the
    // change when it comes round.
    void poke() {
        if (wake) wake->cancel();
    }
};

namespace {

std::string sim_envelope_ok(nlohmann::json result) {
    return nlohmann::json{
        {"response_code", 0}, {"message", "success"}, {"result", std::move(result)}}
        .dump();
}

std::string sim_envelope_error(int code, const char* error_code, const char* error_message) {
    return nlohmann::json{{"response_code", code},
                          {"error_code", error_code},
                          {"error_message", error_message},
                          {"result", nullptr}}
        .dump();
}

SimReply sim_json_reply(std::string body) {
    SimReply reply;
    reply.body = std::move(body);
    reply.headers.emplace_back("Content-Type", "application/json");
    return reply;
}

// What the simulator answers to one request; called with the state unlocked.
SimReply sim_answer(VkmSim::State& st, const SimRequest& request) {
    // The query is cut off before matching: "/user/login?x=1" becomes "/user/login". Without a
    // '?', find gives npos and substr keeps the whole target.
    const std::string path = request.target.substr(0, request.target.find('?'));
    std::lock_guard lock(st.mutex);
    // A scripted reply comes before everything else, so it applies to any method on that path and
    // skips the token check.
    if (auto it = st.scripts.find(path); it != st.scripts.end()) return it->second;
    if (path == "/tls/certificate" && request.method == "GET") {
        SimReply reply;
        switch (st.certificate_reply) {
            case SimCertificateReply::der:
                // The override changes only the body served here; TLS handshakes go on using the
                // configured certificate.
                reply.body = st.served_der.value_or(st.certificate.der);
                break;
            case SimCertificateReply::not_found:
                reply.status = 404;
                break;
            case SimCertificateReply::empty:
                break;
            case SimCertificateReply::pem:
                reply.body = st.certificate.pem;
                break;
            case SimCertificateReply::garbage:
                reply.body = "not a certificate";
                break;
        }
        reply.headers.emplace_back("Content-Type", "application/octet-stream");
        return reply;
    }
    // Parsing without exceptions leaves a discarded value for a body that is not JSON. It is not
    // an object, so the login and refresh branches then see empty strings.
    const auto body = nlohmann::json::parse(request.body, nullptr, false);
    if (path == "/user/login" && request.method == "POST") {
        const auto user_id = body.is_object() ? body.value("user_id", "") : "";
        const auto password = body.is_object() ? body.value("password", "") : "";
        const auto user = st.users.find(user_id);
        // An unknown user and a wrong password get the same answer, so a client cannot tell them
        // apart.
        if (user == st.users.end() || user->second.password != password)
            return sim_json_reply(sim_envelope_error(5, "USER0000", "WEB_USER_LOGIN_FAILED"));
        nlohmann::json result{
            {"token", st.issue_token_locked(user_id)},
            {"refresh_token", st.issue_refresh_locked(user_id)},
            {"user_details", {{"user_id", user_id}, {"trader_accs", user->second.trader_accs}}}};
        return sim_json_reply(sim_envelope_ok(std::move(result)));
    }
    if (path == "/user/refresh_token" && request.method == "POST") {
        const auto refresh = body.is_object() ? body.value("refresh_token", "") : "";
        const auto found = st.refresh_tokens.find(refresh);
        // The refusal returns before the erase below, so a token turned down through
        // refuse_refresh can still be used once refreshing is allowed again.
        if (st.refuse_refresh || found == st.refresh_tokens.end())
            return sim_json_reply(
                sim_envelope_error(5, "USER0001", "WEB_USER_REFRESH_TOKEN_FAILED"));
        // Copied, since the erase on the next line destroys the map entry that holds the name.
        const std::string user = found->second;
        st.refresh_tokens.erase(found);  // refresh tokens rotate: each is good once
        nlohmann::json result{{"token", st.issue_token_locked(user)},
                              {"refresh_token", st.issue_refresh_locked(user)}};
        return sim_json_reply(sim_envelope_ok(std::move(result)));
    }
    // Without a strategy contract list these paths are not served at all: they skip the token
    // check and end in the 404 at the bottom.
    const bool strategy_path =
        st.strategy_contracts.has_value() && SimStrategyContracts::serves(path);
    const bool token_path = path == "/user/metadata/enum_mappings" ||
                            path == "/user/metadata/product_list" ||
                            path == "/user/metadata/contract_list" || strategy_path;
    // The token is checked before the method, so a wrong method on one of these paths gives 401
    // without a valid token and 404 with one. The strategy paths differ, as they pass the method
    // on to the contracts' own answer.
    if (token_path) {
        const auto auth = request.headers.find("authorization");
        // The header name is looked up in lower case because sim_serve stores it that way. In "JWT
        // jwt-u1-1" the first four characters are the scheme and its space, and the rest must be
        // in the accepted set.
        if (auth == request.headers.end() || !auth->second.starts_with("JWT ") ||
            !st.tokens.contains(auth->second.substr(4))) {
            SimReply reply;
            reply.status = 401;
            reply.body = "invalid token";
            return reply;
        }
    }
    if (path == "/user/metadata/enum_mappings" && request.method == "GET") {
        return sim_json_reply(
            sim_envelope_ok(nlohmann::json::parse(st.enum_mappings, nullptr, false)));
    }
    if (path == "/user/metadata/product_list" && request.method == "GET")
        return sim_json_reply(sim_envelope_ok(st.product_list));
    if (path == "/user/metadata/contract_list" && request.method == "POST") {
        // Only the products asked for, as the back end answers; unknown ones are left out.
        const auto body = nlohmann::json::parse(request.body, nullptr, false);
        // contains is false for anything but an object, so a body that is an array or a number is
        // refused here too.
        if (body.is_discarded() || !body.contains("products") || !body["products"].is_array())
            return sim_json_reply(sim_envelope_error(1, "MD0001", "products required"));
        nlohmann::json result = nlohmann::json::object();
        for (const auto& product : body["products"]) {
            if (!product.is_string()) continue;
            // Results are keyed by product name, so a product asked for twice appears once.
            const auto found = st.contracts_by_product.find(product.get<std::string>());
            if (found != st.contracts_by_product.end()) result[found.key()] = *found;
        }
        return sim_json_reply(sim_envelope_ok(std::move(result)));
    }
    if (strategy_path) {
        // Runs under the mutex taken at the top, so a create, update or delete is complete before
        // another request or a test's call can see the list.
        auto answered = st.strategy_contracts->answer(request.method, path, request.body);
        return sim_json_reply(answered.refusal
                                  ? sim_envelope_error(1, "STRATEGY0000", answered.refusal->c_str())
                                  : sim_envelope_ok(std::move(answered.result)));
    }
    SimReply reply;
    reply.status = 404;
    return reply;
}

// Builds a websocket answer, which unlike the HTTP envelope has a type and no result. A null error
// code or message leaves its member out altogether; that is how reject_without_code produces an
// answer with no "error_code".
std::string sim_ws_reply(const char* type, int code, const char* error_code,
                         const char* error_message) {
    nlohmann::json reply{{"type", type}, {"response_code", code}};
    if (code == 0) reply["message"] = "success";
    if (error_code != nullptr) reply["error_code"] = error_code;
    if (error_message != nullptr) reply["error_message"] = error_message;
    return reply.dump();
}

// The simulator's own answers to one received text frame, or the test's responder's.
std::vector<std::string> sim_ws_answer(VkmSim::State& st, const std::string& text) {
    const auto frame = nlohmann::json::parse(text, nullptr, false);
    // Text that is not an object with a string event yields an empty name, which matches neither
    // built-in event and so goes on to the responder as it came.
    const std::string event =
        frame.is_object() && frame.contains("event") && frame["event"].is_string()
            ? frame["event"].get<std::string>()
            : std::string();
    // Copied under the lock and called after it is released. The responder that trade installs
    // locks the same mutex to read the enum table and the contract list, so calling it inside the
    // block would deadlock.
    SimWsResponder responder;
    {
        std::lock_guard lock(st.mutex);
        const auto& behaviour = st.ws_behaviour;
        if (event == "session:authenticate") {
            const std::string token = frame.contains("token") && frame["token"].is_string()
                                          ? frame["token"].get<std::string>()
                                          : std::string();
            switch (behaviour.auth) {
                case SimWsAuth::accept:
                    // The token must be one issued over HTTP and still accepted, so expire_tokens
                    // makes the next authentication fail while sessions that are already open
                    // carry on.
                    if (st.tokens.contains(token))
                        return {sim_ws_reply("auth", 0, nullptr, nullptr)};
                    return {sim_ws_reply("auth", 1, "AU0001", "invalid token")};
                case SimWsAuth::reject:
                    return {sim_ws_reply("auth", 1, "AU0001", "invalid token")};
                case SimWsAuth::reject_without_code:
                    return {sim_ws_reply("auth", 1, nullptr, "invalid token")};
                case SimWsAuth::silent:
                    return {};
                case SimWsAuth::error:
                    return {sim_ws_reply("error", 1, behaviour.auth_error_code.c_str(),
                                         "session refused")};
            }
        }
        // Pings are settled here in both cases; with pong off they are swallowed and do not reach
        // the responder.
        if (event == "ping") {
            if (behaviour.pong) return {sim_ws_reply("pong", 0, nullptr, nullptr)};
            return {};
        }
        responder = st.ws_responder;
    }
    if (!responder) return {};
    return responder(text);
}

// Receives frames, works out the answers and queues them for the writer; it does not write itself,
// because a websocket stream allows only one write at a time. It ends on a read error, which
// includes the peer's close.
template <class Ws>
asio::awaitable<void> sim_ws_reader(std::shared_ptr<VkmSim::State> st,
                                    std::shared_ptr<SimWsPeer> peer, Ws& ws) {
    for (;;) {
        bool stop = false;
        {
            std::lock_guard lock(st->mutex);
            // Looked at before each read, so when stop_reading is switched on while a read is
            // waiting, one more frame is still taken and answered.
            stop = st->ws_behaviour.stop_reading;
        }
        if (stop) {
            // Waits without end instead of returning, since a return would end the session. The
            // socket stays open and unread while the writer goes on sending.
            asio::steady_timer forever(co_await asio::this_coro::executor,
                                       asio::steady_timer::time_point::max());
            co_await forever.async_wait(asio::as_tuple(asio::use_awaitable));
            co_return;
        }
        beast::flat_buffer buffer;
        auto [error, size] = co_await ws.async_read(buffer, asio::as_tuple(asio::use_awaitable));
        (void)size;
        if (error) co_return;
        SimWsFrame frame;
        frame.text = beast::buffers_to_string(buffer.data());
        frame.binary = ws.got_binary();
        frame.arrived = std::chrono::steady_clock::now();
        // Binary frames are logged but not parsed or answered.
        if (!frame.binary) frame.answers = sim_ws_answer(*st, frame.text);
        if (!frame.answers.empty()) frame.answered = std::chrono::steady_clock::now();
        for (const auto& answer : frame.answers) peer->out.emplace_back(answer, false);
        peer->poke();
        {
            // Logged only after the answers are filled in and queued, so a test woken by this
            // frame finds them in its copy. The lock is not held while answering, because
            // sim_ws_answer takes it too.
            std::lock_guard lock(st->mutex);
            st->ws_log.push_back(std::move(frame));
        }
        st->logged.notify_all();
    }
}

// The only place that writes data frames for a session. Queued frames go out before a reset or a
// close is acted on, so a ws_push followed by ws_close still delivers the text first.
template <class Ws>
asio::awaitable<void> sim_ws_writer(std::shared_ptr<SimWsPeer> peer, Ws& ws) {
    for (;;) {
        while (!peer->out.empty()) {
            auto [text, binary] = std::move(peer->out.front());
            peer->out.pop_front();
            // A streamed price is stamped as it is written, not as it was queued.
            if (!binary) sim_stamp_send_time(text);
            ws.binary(binary);
            auto [error, written] =
                co_await ws.async_write(asio::buffer(text), asio::as_tuple(asio::use_awaitable));
            (void)written;
            if (error) co_return;
        }
        // Checked before close, so a peer with both flags set is reset.
        if (peer->reset) {
            beast::error_code ignored;
            // Lingering for zero seconds makes the close drop the connection with a TCP reset
            // instead of an orderly end, with no websocket close frame.
            peer->socket->set_option(asio::socket_base::linger(true, 0), ignored);
            peer->socket->close(ignored);
            co_return;
        }
        if (peer->close) {
            co_await ws.async_close(beast::websocket::close_code::normal,
                                    asio::as_tuple(asio::use_awaitable));
            co_return;
        }
        // There is no suspension between the empty-queue check and this wait, and pokes run on the
        // same thread, so one cannot slip in between and be lost. The result is ignored because a
        // cancelled wait is the normal way to wake.
        co_await peer->wake->async_wait(asio::as_tuple(asio::use_awaitable));
    }
}

// Lives as long as one websocket. A failed handshake returns before anything is counted, so
// ws_connections and ws_open cover only accepted upgrades.
asio::awaitable<void> sim_ws_session(std::shared_ptr<VkmSim::State> st, ByteStream& stream,
                                     const http::request<http::string_body>& upgrade) {
    beast::websocket::stream<ByteStream&> ws(stream);
    auto [accept_error] = co_await ws.async_accept(upgrade, asio::as_tuple(asio::use_awaitable));
    if (accept_error) co_return;
    auto peer = std::make_shared<SimWsPeer>();
    peer->wake.emplace(co_await asio::this_coro::executor, asio::steady_timer::time_point::max());
    // The stream belongs to sim_connection, whose coroutine waits for this one, so the pointer
    // stays valid while the writer runs.
    peer->socket = &stream.socket();
    // No lock is needed: sessions and the work posted by ws_push, ws_close and ws_reset all run on
    // the simulator's thread.
    st->ws_peers.push_back(peer);
    {
        std::lock_guard lock(st->mutex);
        ++st->ws_connections;
        ++st->ws_open;
    }
    st->logged.notify_all();
    using namespace asio::experimental::awaitable_operators;
    // Whichever side returns first cancels the other: a read error stops an idle writer, and a
    // finished close or reset stops the reader. Both use the local websocket by reference, so
    // neither may run past this line.
    co_await (sim_ws_reader(st, peer, ws) || sim_ws_writer(peer, ws));
    std::erase(st->ws_peers, peer);
    {
        std::lock_guard lock(st->mutex);
        --st->ws_open;
    }
    st->logged.notify_all();
}

// Handles the requests of one connection in turn until an error, a reply without keep-alive, a
// stall or reset, or an upgrade to a websocket.
asio::awaitable<void> sim_serve(std::shared_ptr<VkmSim::State> st, ByteStream& stream) {
    // Kept across requests, because a read may take in the start of the next one; a buffer per
    // request would lose those bytes.
    beast::flat_buffer buffer;
    for (;;) {
        // A parser reads a single message, so each round needs a new one.
        http::request_parser<http::string_body> parser;
        // 64 << 20 is 67,108,864 bytes (64 MiB); a larger body makes the read fail and ends the
        // connection.
        parser.body_limit(64u << 20);
        auto [read_error, read_bytes] =
            co_await http::async_read(stream, buffer, parser, asio::as_tuple(asio::use_awaitable));
        (void)read_bytes;
        if (read_error) co_return;
        auto& message = parser.get();
        SimRequest request;
        request.method = std::string(message.method_string());
        request.target = std::string(message.target());
        for (const auto& field : message) {
            std::string name(field.name_string());
            // Header names ignore case in HTTP, and lower case gives one spelling to look up. When
            // a header is repeated, the last value is kept.
            for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            request.headers[name] = std::string(field.value());
        }
        request.body = message.body();
        if (beast::websocket::is_upgrade(message) &&
            request.target.substr(0, request.target.find('?')) == "/ws") {
            bool refuse = false;
            {
                std::lock_guard lock(st->mutex);
                // Upgrades go into the same log as other requests, refused ones too, so they count
                // in requests, request_count and wait_for_requests.
                st->log.push_back(request);
                refuse = st->ws_behaviour.refuse_upgrade;
            }
            st->logged.notify_all();
            if (!refuse) {
                co_await sim_ws_session(st, stream, message);
                co_return;
            }
            http::response<http::string_body> refused(http::status::forbidden, 11);
            refused.body() = "websocket refused";
            refused.keep_alive(false);
            refused.prepare_payload();
            co_await http::async_write(stream, refused, asio::as_tuple(asio::use_awaitable));
            co_return;
        }
        const bool keep_alive = message.keep_alive();
        // Answered before it is logged, and logged before anything is sent: a client that has its
        // response can rely on the request being in the log, and so can a test whose reply stalls
        // or resets.
        const SimReply reply = sim_answer(*st, request);
        {
            std::lock_guard lock(st->mutex);
            st->log.push_back(request);
        }
        st->logged.notify_all();
        if (reply.stall) {
            // Keeps the connection open without sending a byte, so the client's own time limit has
            // to end the request.
            asio::steady_timer forever(co_await asio::this_coro::executor,
                                       asio::steady_timer::time_point::max());
            co_await forever.async_wait(asio::as_tuple(asio::use_awaitable));
            co_return;
        }
        if (reply.reset) {
            beast::error_code ignored;
            stream.socket().set_option(asio::socket_base::linger(true, 0), ignored);
            stream.socket().close(ignored);
            co_return;
        }
        http::response<http::string_body> response;
        response.result(static_cast<unsigned>(reply.status));
        response.version(11);
        for (const auto& [name, value] : reply.headers) response.set(name, value);
        response.body() = reply.body;
        // Follows what the client asked for; when it did not want the connection kept, the loop
        // ends after this response.
        response.keep_alive(keep_alive);
        response.prepare_payload();
        auto [write_error, written] =
            co_await http::async_write(stream, response, asio::as_tuple(asio::use_awaitable));
        (void)written;
        if (write_error || !keep_alive) co_return;
    }
}

asio::awaitable<void> sim_connection(std::shared_ptr<VkmSim::State> st, tcp::socket socket) {
    // Every frame goes out as written: without this, small frames wait for the peer's delayed
    // acknowledgement, and latency measured through the stand-in would be its own.
    boost::system::error_code no_delay_error;
    socket.set_option(tcp::no_delay(true), no_delay_error);
    bool stall = false;
    {
        std::lock_guard lock(st->mutex);
        ++st->tcp_accepts;
        // Read once per connection at accept time. Switching it off later lets new connections
        // through but does not release those already waiting, and it holds back plain HTTP
        // connections as well.
        stall = st->ws_behaviour.stall_handshake;
    }
    st->logged.notify_all();
    if (stall) {
        asio::steady_timer forever(co_await asio::this_coro::executor,
                                   asio::steady_timer::time_point::max());
        co_await forever.async_wait(asio::as_tuple(asio::use_awaitable));
        co_return;
    }
    if (st->options.plain_http) {
        auto plain = ByteStream::plain(std::move(socket));
        co_await sim_serve(st, plain);
        co_await plain.async_shutdown(asio::as_tuple(asio::use_awaitable));
        co_return;
    }
    // Built afresh for each connection, so swap_certificate takes effect from the next one while
    // open connections keep theirs. It is declared before the stream so that it outlives it.
    asio::ssl::context context(asio::ssl::context::tls_server);
    {
        std::lock_guard lock(st->mutex);
        context.use_certificate(asio::buffer(st->certificate.pem), asio::ssl::context::pem);
        context.use_private_key(asio::buffer(st->certificate.key_pem), asio::ssl::context::pem);
    }
    auto tls = ByteStream::tls(std::move(socket), context);
    auto [handshake_error] = co_await tls.async_handshake(asio::ssl::stream_base::server,
                                                          asio::as_tuple(asio::use_awaitable));
    // A client that rejects the certificate usually ends here: it counts in tcp_accepts but leaves
    // no request in the log.
    if (handshake_error) co_return;
    co_await sim_serve(st, tls);
    co_await tls.async_shutdown(asio::as_tuple(asio::use_awaitable));
}

asio::awaitable<void> sim_accept(std::shared_ptr<VkmSim::State> st) {
    for (;;) {
        auto [error, socket] =
            co_await st->acceptor->async_accept(asio::as_tuple(asio::use_awaitable));
        // Closing the acceptor in stop_accepting makes the pending accept fail, which ends this
        // loop; connections already spawned go on.
        if (error) co_return;
        asio::co_spawn(st->io, sim_connection(st, std::move(socket)), asio::detached);
    }
}

}  // namespace

// The order matters: certificate, port and the first accept are in place before the thread starts,
// so the thread finds work to run and the port can be read at once. An address that cannot be
// parsed or bound throws here, before there is a thread to join.
VkmSim::VkmSim(SimOptions options) : state_(std::make_shared<State>()) {
    state_->options = std::move(options);
    state_->certificate =
        state_->options.certificate ? *state_->options.certificate : make_sim_certificate();
    const tcp::endpoint where(asio::ip::make_address(state_->options.bind_address),
                              state_->options.port);
    state_->acceptor.emplace(state_->io, where);
    // Asked of the socket and not taken from the options, since with port 0 the system picks a
    // free one.
    state_->port = state_->acceptor->local_endpoint().port();
    asio::co_spawn(state_->io, sim_accept(state_), asio::detached);
    state_->thread = std::thread([st = state_] { st->io.run(); });
}

// Stopping makes run return without waiting for open connections, whose coroutines are simply not
// resumed. It must not happen on the simulator's own thread, for example inside a responder, as a
// thread cannot join itself.
VkmSim::~VkmSim() {
    state_->io.stop();
    state_->thread.join();
}

std::uint16_t VkmSim::port() const {
    return state_->port;
}

std::string VkmSim::base_url() const {
    const std::string host = state_->options.bind_address.find(':') != std::string::npos
                                 ? "[" + state_->options.bind_address + "]"
                                 : state_->options.bind_address;
    return (state_->options.plain_http ? "http://" : "https://") + host + ":" +
           std::to_string(state_->port);
}

SimCertificate VkmSim::certificate() const {
    std::lock_guard lock(state_->mutex);
    return state_->certificate;
}

// Also changes what /tls/certificate serves, unless serve_other_certificate has set another body.
void VkmSim::swap_certificate(SimCertificate certificate) {
    std::lock_guard lock(state_->mutex);
    state_->certificate = std::move(certificate);
}

void VkmSim::serve_other_certificate(std::optional<std::string> der) {
    std::lock_guard lock(state_->mutex);
    state_->served_der = std::move(der);
}

void VkmSim::set_certificate_reply(SimCertificateReply reply) {
    std::lock_guard lock(state_->mutex);
    state_->certificate_reply = reply;
}

void VkmSim::script(const std::string& path, SimReply reply) {
    std::lock_guard lock(state_->mutex);
    state_->scripts[path] = std::move(reply);
}

void VkmSim::clear_script(const std::string& path) {
    std::lock_guard lock(state_->mutex);
    state_->scripts.erase(path);
}

void VkmSim::set_user(const std::string& user_id, User user) {
    std::lock_guard lock(state_->mutex);
    state_->users[user_id] = std::move(user);
}

// Tokens issued to the user remain valid; only a new login fails.
void VkmSim::remove_user(const std::string& user_id) {
    std::lock_guard lock(state_->mutex);
    state_->users.erase(user_id);
}

// Refresh tokens are kept, so a client can get a new JWT without logging in again.
void VkmSim::expire_tokens() {
    std::lock_guard lock(state_->mutex);
    state_->tokens.clear();
}

void VkmSim::refuse_refresh(bool refuse) {
    std::lock_guard lock(state_->mutex);
    state_->refuse_refresh = refuse;
}

void VkmSim::set_enum_mappings(std::string result_json) {
    std::lock_guard lock(state_->mutex);
    state_->enum_mappings = std::move(result_json);
}

std::string VkmSim::enum_mappings() const {
    std::lock_guard lock(state_->mutex);
    return state_->enum_mappings;
}

// Installs the trading responder in place of whichever was set before. The two lookups read the
// state at the time of each call, so a later set_enum_mappings or set_instruments is picked up
// without calling this again.
void VkmSim::trade(SimTrading trading) {
    // The responder is stored inside State, so a shared pointer captured here would keep State
    // alive through itself.
    std::weak_ptr<State> weak = state_;
    auto served_table = [weak] {
        const auto st = weak.lock();
        if (!st) return std::string("{}");
        std::lock_guard lock(st->mutex);
        return st->enum_mappings;
    };
    // A contract the contract list serves under its product ("SHFE\ag": [{"contract_date"}]),
    // with its tick size: the contract's own, else its product's in the product list, else 1.
    auto listed = [weak](const std::string& exchange, const std::string& product,
                         const std::string& date) -> std::optional<double> {
        const auto st = weak.lock();
        if (!st) return std::nullopt;
        std::lock_guard lock(st->mutex);
        const auto found = st->contracts_by_product.find(exchange + "\\" + product);
        if (found == st->contracts_by_product.end() || !found->is_array()) return std::nullopt;
        const auto contract =
            std::find_if(found->begin(), found->end(), [&](const nlohmann::json& entry) {
                return entry.is_object() && entry.value("contract_date", std::string()) == date;
            });
        if (contract == found->end()) return std::nullopt;
        // A tick size that is missing, not a number, zero or negative counts as not given, so the
        // search moves on to the product list and finally to 1.
        const auto tick_of = [](const nlohmann::json& entry) -> std::optional<double> {
            if (!entry.contains("tick_size") || !entry["tick_size"].is_number())
                return std::nullopt;
            const double tick = entry["tick_size"].get<double>();
            return tick > 0 ? std::optional(tick) : std::nullopt;
        };
        if (const auto tick = tick_of(*contract)) return tick;
        for (const nlohmann::json& entry : st->product_list)
            if (entry.is_object() && entry.value("exchange_name", std::string()) == exchange &&
                entry.value("product_name", std::string()) == product)
                if (const auto tick = tick_of(entry)) return tick;
        return 1.0;
    };
    set_ws_responder(
        sim_trading_responder(std::move(trading), std::move(served_table), std::move(listed)));
}

// Takes both lists or neither: they are parsed and checked first, and on false the earlier ones
// stay in place. Both change under one lock, so no request sees a new product list with old
// contracts.
bool VkmSim::set_instruments(const std::string& products_json,
                             const std::string& contracts_by_product_json) {
    auto products = nlohmann::json::parse(products_json, nullptr, false);
    auto contracts = nlohmann::json::parse(contracts_by_product_json, nullptr, false);
    if (!products.is_array() || !contracts.is_object()) return false;
    std::lock_guard lock(state_->mutex);
    state_->product_list = std::move(products);
    state_->contracts_by_product = std::move(contracts);
    return true;
}

// Replaces the whole list, including changes made by earlier requests. On false the earlier list
// stays, or the strategy paths stay unserved if there was none.
bool VkmSim::set_strategy_contracts(const std::string& list_json) {
    auto contracts =
        SimStrategyContracts::from_list(nlohmann::json::parse(list_json, nullptr, false));
    if (!contracts) return false;
    std::lock_guard lock(state_->mutex);
    state_->strategy_contracts = std::move(contracts);
    return true;
}

std::string VkmSim::contracts_by_product() const {
    std::lock_guard lock(state_->mutex);
    return state_->contracts_by_product.dump();
}

// Replaces all settings at once, but they bite at different moments: stall_handshake at the next
// accept, refuse_upgrade at the next upgrade, stop_reading before the next read, and the answers
// to authentication and pings at the next such frame.
void VkmSim::set_ws_behaviour(SimWsBehaviour behaviour) {
    std::lock_guard lock(state_->mutex);
    state_->ws_behaviour = std::move(behaviour);
}

void VkmSim::set_ws_responder(SimWsResponder responder) {
    std::lock_guard lock(state_->mutex);
    state_->ws_responder = std::move(responder);
}

SimWsResponder VkmSim::ws_responder() const {
    std::lock_guard lock(state_->mutex);
    return state_->ws_responder;
}

// Returns before anything is queued. The text goes to the websockets that are open when the posted
// work runs, authenticated or not, and is dropped if there are none.
void VkmSim::ws_push(std::string text, bool binary) {
    asio::post(state_->io, [st = state_, text = std::move(text), binary] {
        for (const auto& peer : st->ws_peers) {
            peer->out.emplace_back(text, binary);
            peer->poke();
        }
    });
}

// The function queues directly instead of posting, so it must be called on the executor returned
// with it. It gives the number of websockets the text was queued for, and 0 once the state is
// gone.
SimWsTap VkmSim::ws_tap() {
    std::weak_ptr<State> weak = state_;
    return {state_->io.get_executor(), [weak](const std::string& text) -> std::size_t {
                auto st = weak.lock();
                if (!st) return 0;
                for (const auto& peer : st->ws_peers) {
                    peer->out.emplace_back(text, false);
                    peer->poke();
                }
                return st->ws_peers.size();
            }};
}

// Starts an orderly close of the websockets open at that moment; later ones are not affected. The
// close shows in ws_open only when the sessions end, so a test should follow it with
// wait_for_ws_open(0, ...).
void VkmSim::ws_close() {
    asio::post(state_->io, [st = state_] {
        for (const auto& peer : st->ws_peers) {
            peer->close = true;
            peer->poke();
        }
    });
}

void VkmSim::ws_reset() {
    asio::post(state_->io, [st = state_] {
        for (const auto& peer : st->ws_peers) {
            peer->reset = true;
            peer->poke();
        }
    });
}

// Waits until the acceptor is closed, so that new connections fail once this returns; the wait
// also keeps the captured promise alive until it is set. Called on the simulator's thread it would
// block the very work it waits for.
void VkmSim::stop_accepting() {
    std::promise<void> done;
    auto closed = done.get_future();
    asio::post(state_->io, [st = state_, &done] {
        beast::error_code ignored;
        st->acceptor->close(ignored);
        done.set_value();
    });
    closed.wait();
}

std::vector<SimWsFrame> VkmSim::ws_frames() const {
    std::lock_guard lock(state_->mutex);
    return state_->ws_log;
}

// Searches from the newest frame back and copies only the match. The count is taken under the same
// lock: with 5 frames logged, waiting for 6 afterwards catches the next one with no gap. The
// predicate runs under the mutex, so it must not call back into the simulator.
std::pair<std::optional<SimWsFrame>, std::size_t> VkmSim::last_ws_frame(
    const std::function<bool(const SimWsFrame&)>& matches) const {
    std::lock_guard lock(state_->mutex);
    const auto& log = state_->ws_log;
    for (auto it = log.rbegin(); it != log.rend(); ++it)
        if (matches(*it)) return {*it, log.size()};
    return {std::nullopt, log.size()};
}

std::size_t VkmSim::tcp_accepts() const {
    std::lock_guard lock(state_->mutex);
    return state_->tcp_accepts;
}

// A running total that does not fall when websockets close, so a reconnect shows as one more;
// ws_open gives the current number.
std::size_t VkmSim::ws_connections() const {
    std::lock_guard lock(state_->mutex);
    return state_->ws_connections;
}

std::size_t VkmSim::ws_open() const {
    std::lock_guard lock(state_->mutex);
    return state_->ws_open;
}

bool VkmSim::wait_for_ws_frames(std::size_t count, std::chrono::milliseconds limit) const {
    std::unique_lock lock(state_->mutex);
    return state_->logged.wait_for(lock, limit, [&] { return state_->ws_log.size() >= count; });
}

bool VkmSim::wait_for_ws_connections(std::size_t count, std::chrono::milliseconds limit) const {
    std::unique_lock lock(state_->mutex);
    return state_->logged.wait_for(lock, limit, [&] { return state_->ws_connections >= count; });
}

// Waits for the exact number, unlike the other waits, so that 0 can be waited for after a close. A
// number that is only passed through briefly may be missed.
bool VkmSim::wait_for_ws_open(std::size_t count, std::chrono::milliseconds limit) const {
    std::unique_lock lock(state_->mutex);
    return state_->logged.wait_for(lock, limit, [&] { return state_->ws_open == count; });
}

bool VkmSim::wait_for_tcp_accepts(std::size_t count, std::chrono::milliseconds limit) const {
    std::unique_lock lock(state_->mutex);
    return state_->logged.wait_for(lock, limit, [&] { return state_->tcp_accepts >= count; });
}

std::vector<SimRequest> VkmSim::requests() const {
    std::lock_guard lock(state_->mutex);
    return state_->log;
}

std::size_t VkmSim::request_count(const std::string& path) const {
    std::lock_guard lock(state_->mutex);
    std::size_t count = 0;
    for (const auto& request : state_->log)
        if (request.target.substr(0, request.target.find('?')) == path) ++count;
    return count;
}

// Also restarts the count wait_for_requests looks at: after it, waiting for 1 means the next
// request. The websocket frame log and the counters are kept.
void VkmSim::clear_requests() {
    std::lock_guard lock(state_->mutex);
    state_->log.clear();
}

bool VkmSim::wait_for_requests(std::size_t count, std::chrono::milliseconds limit) const {
    std::unique_lock lock(state_->mutex);
    return state_->logged.wait_for(lock, limit, [&] { return state_->log.size() >= count; });
}

// Builds a table for set_enum_mappings; the simulator serves "{}" until one is set. Codes are text
// keys, as JSON requires, "-1" included, and a category given as empty is present but has no
// codes, so a reader finds its name and no entries.
std::string sim_enum_mappings_json() {
    const nlohmann::json empty = nlohmann::json::object();
    nlohmann::json table{
        {"strategy_control_action", {{"0", "Resume"}, {"1", "Pause"}, {"2", "Cancel"}}},
        {"twap_algo_type", empty},
        {"strategy_leg_contract_mode", empty},
        {"strategy_leg_contract_side", empty},
        {"product_type", empty},
        {"option_type", empty},
        {"c_p", empty},
        {"execorder_status", empty},
        {"order_status",
         {{"0", "Working"},
          {"1", "Part Filled"},
          {"2", "Filled"},
          {"3", "Cancelled"},
          {"-1", "Rejected"},
          {"4", "Submitted"},
          {"5", "Queued"},
          {"6", "Sent"},
          {"7", "Amend Pending"},
          {"8", "Cancel Pending"},
          {"9", "Expired"},
          {"10", "Unconfirmed Filled"},
          {"11", "Unconfirmed Part Filled"},
          {"12", "Held Order"},
          {"13", "Transferred"},
          {"14", "Others"},
          {"15", "Armed"},
          {"16", "Triggered"},
          {"17", "Bal Cancelled"},
          {"18", "Cancel Held Order"},
          {"19", "External Cancelled"},
          {"20", "Sender Disconnected"},
          {"21", "Completed"},
          {"22", "Paused"},
          {"23", "Parked"}}},
        {"order_type",
         {{"1", "Limit"},
          {"2", "Market"},
          {"3", "Stop"},
          {"4", "StopLimit"},
          {"5", "GtcLimit"},
          {"6", "GtdLimit"},
          {"7", "GtcStop"},
          {"8", "GtdStop"},
          {"9", "GtcStopLimit"},
          {"10", "GtdStopLimit"},
          {"11", "FloatLimit"},
          {"12", "TrailingStop"},
          {"13", "Twap"},
          {"14", "FakAlgo"},
          {"15", "ParkedLimit"},
          {"16", "ParkedStop"},
          {"17", "ParkedStopLimit"},
          {"18", "ParkedGtcLimit"},
          {"19", "ParkedGtcStop"},
          {"20", "ParkedGtcStopLimit"},
          {"21", "Pov"},
          {"99", "Others"}}},
        {"order_side", {{"1", "Buy"}, {"2", "Sell"}}},
        {"open_close",
         {{"0", "Open"},
          {"1", "Close"},
          {"2", "CloseToday"},
          {"3", "Auto"},
          {"4", "OpenClose"},
          {"5", "CloseOpen"},
          {"6", "None"},
          {"7", "AutoOcSplit"}}},
        {"hedge_flag", {{"1", "Speculate"}, {"2", "Hedge"}, {"3", "Arbitrage"}, {"4", "All"}}},
        {"condition_type", empty},
        {"instrument_status", {{"0", "Trading"}}},
        {"strategy_message_type", empty},
        {"server_request_device_data_type", empty}};
    return table.dump();
}

}  // namespace ozmira_sim::vkm
