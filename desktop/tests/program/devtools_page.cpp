/*
 * Drives a running Chromium over its DevTools protocol: it opens a window, runs a script in a page
 * or takes a page's picture. A call is written as JSON, sent over a WebSocket of its own and
 * matched to its answer by id; the socket's path comes first from the browser's HTTP endpoint. The
 * network work is done by coroutines on an io_context that lives for one call and runs on the
 * calling thread until the answer or the deadline. Failures reach the caller as words, not as
 * exceptions: connection errors thrown in a coroutine travel through its future and are caught
 * there.
 */
#include "devtools_page.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <cctype>
#include <charconv>
#include <filesystem>
#include <future>
#include <stdexcept>
#include <vector>

#include "ozmira_shared/codec/codec.hpp"

namespace ozmira_desktop_test {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using ozmira_shared::Err;

// The error member of an answer. The protocol sends a code as well, but the message is what ends
// up in the caller's error text.
struct ProtocolError {
    std::string message;
};

// The browser's own description (GET /json/version): where its DevTools socket is.
struct BrowserVersion {
    // Compared with the address the caller already uses before its path is taken, see
    // browser_exchange.
    std::string web_socket_debugger_url;
};

// The defaults here are what is sent: a caller fills in the address and gets a window, not a tab.
struct CreateTargetParams {
    std::string url;
    bool new_window = true;
};

// An id of 1 is enough for each kind of call, because a socket is opened for one call and closed
// after it, so no two calls share a numbering.
struct CreateTargetCall {
    std::uint64_t id = 1;
    std::string method = "Target.createTarget";
    CreateTargetParams params;
};

// The id itself is not used further; its presence in an answer is the proof that the window was
// made.
struct CreatedTarget {
    std::string target_id;
};

// An answer has either a result or an error, and an event has no id, so each member may be absent.
struct CreateTargetMessage {
    std::optional<std::uint64_t> id;
    std::optional<CreatedTarget> result;
    std::optional<ProtocolError> error;
};

// One entry of the browser's target list (GET /json/list).
struct DevToolsTarget {
    // A target can also be a worker or the browser's own part; page_socket_path takes those of
    // type "page".
    std::string type;
    std::string url;
    // A target listed without a socket cannot be called and is passed over.
    std::optional<std::string> web_socket_debugger_url;
};

// With await_promise the browser answers once the promise of an async script has settled, not with
// the promise itself. With return_by_value the value comes as JSON instead of a handle to an
// object in the page.
struct EvaluateParams {
    std::string expression;
    bool await_promise = true;
    bool return_by_value = true;
};

struct EvaluateCall {
    std::uint64_t id = 1;
    std::string method = "Runtime.evaluate";
    EvaluateParams params;
};

// The value the expression gave; `value` only when it was an object of texts.
struct RemoteValue {
    // Sent for whatever the expression gave; an undefined result has the type "undefined" and no
    // value.
    std::string type;
    std::optional<std::map<std::string, std::string>> value;
};

// What the page threw: an Error shows as its description, a thrown string as its value.
struct ThrownValue {
    std::optional<std::string> description;
    std::optional<std::string> value;
};

// The text is often no more than "Uncaught", so evaluate_in_page uses it last, after what the
// exception itself says.
struct ExceptionDetails {
    std::string text;
    std::optional<ThrownValue> exception;
};

// When the page throws, the protocol fills both members: the result then describes the thrown
// thing. The exception therefore has to be looked at first.
struct EvaluateResult {
    RemoteValue result;
    std::optional<ExceptionDetails> exception_details;
};

// What every message of the socket is read as first: the answer to a call carries its id.
struct MessageId {
    // Events carry no id, and an empty one never equals the id waited for.
    std::optional<std::uint64_t> id;
};

struct ScreenshotParams {
    std::string format = "png";
};

struct ScreenshotCall {
    std::uint64_t id = 1;
    std::string method = "Page.captureScreenshot";
    ScreenshotParams params;
};

// Handed on as it came; capture_page_screenshot does not decode it.
struct ScreenshotResult {
    std::string data;  // base64
};

// Shaped like the other answers and read separately, since a result with picture data does not fit
// EvaluateResult.
struct ScreenshotMessage {
    std::optional<std::uint64_t> id;
    std::optional<ScreenshotResult> result;
    std::optional<ProtocolError> error;
};

// Any message of the page's DevTools socket; the answer to the call carries its id.
struct DevToolsMessage {
    std::optional<std::uint64_t> id;
    std::optional<EvaluateResult> result;
    std::optional<ProtocolError> error;
};

}  // namespace
}  // namespace ozmira_desktop_test

namespace ozmira_shared::codec {
using namespace ozmira_desktop_test;

// The descriptions from here on tie the members to the protocol's camel-case names. They are
// specialisations of the codec's template, so they stand in its namespace, and they come before
// the functions below that read or write these types.
template <>
struct Describe<BrowserVersion> {
    static constexpr auto decl =
        record<BrowserVersion>("BrowserVersion")
            .members(field("webSocketDebuggerUrl", &BrowserVersion::web_socket_debugger_url));
};
template <>
struct Describe<CreateTargetParams> {
    static constexpr auto decl = record<CreateTargetParams>("CreateTargetParams")
                                     .members(field("url", &CreateTargetParams::url),
                                              field("newWindow", &CreateTargetParams::new_window));
};
template <>
struct Describe<CreateTargetCall> {
    static constexpr auto decl =
        record<CreateTargetCall>("CreateTargetCall")
            .members(field("id", &CreateTargetCall::id), field("method", &CreateTargetCall::method),
                     field("params", &CreateTargetCall::params));
};
template <>
struct Describe<CreatedTarget> {
    static constexpr auto decl = record<CreatedTarget>("CreatedTarget")
                                     .members(field("targetId", &CreatedTarget::target_id));
};
template <>
struct Describe<CreateTargetMessage> {
    // The three members are marked as defaulted because no message has them all; a refusal, for
    // instance, comes without a result.
    static constexpr auto decl =
        record<CreateTargetMessage>("CreateTargetMessage")
            .members(field("id", &CreateTargetMessage::id).defaulted(),
                     field("result", &CreateTargetMessage::result).defaulted(),
                     field("error", &CreateTargetMessage::error).defaulted());
};
template <>
struct Describe<DevToolsTarget> {
    // Here the socket's address may be left out, while type and address of the target are expected
    // in each entry.
    static constexpr auto decl =
        record<DevToolsTarget>("DevToolsTarget")
            .members(field("type", &DevToolsTarget::type), field("url", &DevToolsTarget::url),
                     field("webSocketDebuggerUrl", &DevToolsTarget::web_socket_debugger_url)
                         .defaulted());
};
template <>
struct Describe<EvaluateParams> {
    static constexpr auto decl =
        record<EvaluateParams>("EvaluateParams")
            .members(field("expression", &EvaluateParams::expression),
                     field("awaitPromise", &EvaluateParams::await_promise),
                     field("returnByValue", &EvaluateParams::return_by_value));
};
template <>
struct Describe<EvaluateCall> {
    static constexpr auto decl =
        record<EvaluateCall>("EvaluateCall")
            .members(field("id", &EvaluateCall::id), field("method", &EvaluateCall::method),
                     field("params", &EvaluateCall::params));
};
template <>
struct Describe<RemoteValue> {
    static constexpr auto decl = record<RemoteValue>("RemoteValue")
                                     .members(field("type", &RemoteValue::type),
                                              field("value", &RemoteValue::value).defaulted());
};
template <>
struct Describe<ThrownValue> {
    static constexpr auto decl =
        record<ThrownValue>("ThrownValue")
            .members(field("description", &ThrownValue::description).defaulted(),
                     field("value", &ThrownValue::value).defaulted());
};
template <>
struct Describe<ExceptionDetails> {
    static constexpr auto decl =
        record<ExceptionDetails>("ExceptionDetails")
            .members(field("text", &ExceptionDetails::text),
                     field("exception", &ExceptionDetails::exception).defaulted());
};
template <>
struct Describe<EvaluateResult> {
    // A script that ends normally is answered without exceptionDetails, so the member must be
    // allowed to be missing.
    static constexpr auto decl =
        record<EvaluateResult>("EvaluateResult")
            .members(field("result", &EvaluateResult::result),
                     field("exceptionDetails", &EvaluateResult::exception_details).defaulted());
};
template <>
struct Describe<ProtocolError> {
    static constexpr auto decl =
        record<ProtocolError>("ProtocolError").members(field("message", &ProtocolError::message));
};
template <>
struct Describe<ScreenshotParams> {
    static constexpr auto decl = record<ScreenshotParams>("ScreenshotParams")
                                     .members(field("format", &ScreenshotParams::format));
};
template <>
struct Describe<ScreenshotCall> {
    static constexpr auto decl =
        record<ScreenshotCall>("ScreenshotCall")
            .members(field("id", &ScreenshotCall::id), field("method", &ScreenshotCall::method),
                     field("params", &ScreenshotCall::params));
};
template <>
struct Describe<ScreenshotResult> {
    static constexpr auto decl = record<ScreenshotResult>("ScreenshotResult")
                                     .members(field("data", &ScreenshotResult::data));
};
template <>
struct Describe<MessageId> {
    // Without the default an event, which has no id, could not be read and would be taken for the
    // answer in exchange_on.
    static constexpr auto decl =
        record<MessageId>("MessageId").members(field("id", &MessageId::id).defaulted());
};
template <>
struct Describe<ScreenshotMessage> {
    static constexpr auto decl =
        record<ScreenshotMessage>("ScreenshotMessage")
            .members(field("id", &ScreenshotMessage::id).defaulted(),
                     field("result", &ScreenshotMessage::result).defaulted(),
                     field("error", &ScreenshotMessage::error).defaulted());
};
template <>
struct Describe<DevToolsMessage> {
    static constexpr auto decl = record<DevToolsMessage>("DevToolsMessage")
                                     .members(field("id", &DevToolsMessage::id).defaulted(),
                                              field("result", &DevToolsMessage::result).defaulted(),
                                              field("error", &DevToolsMessage::error).defaulted());
};

}  // namespace ozmira_shared::codec

namespace ozmira_desktop_test {
namespace {

namespace codec = ozmira_shared::codec;

// GET `target` from the browser's DevTools HTTP endpoint (HTTP/1.1: the endpoint answers nothing
// else, and keeps the connection open after the answer).
asio::awaitable<std::string> http_get(const std::string& port, const std::string& target,
                                      http::verb verb = http::verb::get) {
    // Each request has a connection of its own, closed when the coroutine's frame goes. The
    // parameters are references, which works because callers await the result in the same
    // expression that makes them.
    auto executor = co_await asio::this_coro::executor;
    tcp::resolver resolver(executor);
    tcp::socket stream(executor);
    co_await asio::async_connect(
        stream, co_await resolver.async_resolve("127.0.0.1", port, asio::use_awaitable),
        asio::use_awaitable);
    // The 11 is how the library writes HTTP version 1.1.
    http::request<http::empty_body> request{verb, target, 11};
    request.set(http::field::host, "127.0.0.1:" + port);
    request.prepare_payload();
    co_await http::async_write(stream, request, asio::use_awaitable);
    beast::flat_buffer buffer;
    http::response<http::string_body> response;
    // Reads up to the end of the message as its headers give it, not up to the end of the
    // connection, which would not come while the browser keeps it open.
    co_await http::async_read(stream, buffer, response, asio::use_awaitable);
    co_return response.body();
}

// The path of the page's DevTools socket, once the browser lists a page at `prefix`.
asio::awaitable<std::string> page_socket_path(const std::string& port, const std::string& prefix) {
    // Kept without the slash, so that the slash stays at the front of the path that is cut off
    // below.
    const std::string socket_prefix = "ws://127.0.0.1:" + port;
    // The loop has no limit of its own: a page that never appears is waited for until the caller's
    // deadline stops the io_context.
    for (;;) {
        const auto targets =
            codec::read_text<std::vector<DevToolsTarget>>(co_await http_get(port, "/json/list"));
        // A list that cannot be read counts as one without the page and is asked for again.
        if (targets) {
            for (const auto& target : *targets) {
                const auto& socket = target.web_socket_debugger_url;
                // rfind with position 0 asks whether the text starts with the prefix. The first
                // match in the browser's order wins, so the caller's prefix has to be long enough
                // to tell open pages apart.
                if (target.type == "page" && target.url.rfind(prefix, 0) == 0 && socket &&
                    socket->rfind(socket_prefix + "/", 0) == 0) {
                    co_return socket->substr(socket_prefix.size());
                }
            }
        }
        // Waiting on a timer gives the thread back to the io_context, so the deadline is still
        // kept between two requests.
        asio::steady_timer pause(co_await asio::this_coro::executor, std::chrono::milliseconds(50));
        co_await pause.async_wait(asio::use_awaitable);
    }
}

// Sends the call on the DevTools socket at `path` and returns the answer that carries its id.
asio::awaitable<std::string> exchange_on(std::string port, std::string path, std::string call,
                                         std::uint64_t id) {
    // The parameters are taken by value: the coroutine outlives the expression that starts it, and
    // its frame must own what it sends.
    auto executor = co_await asio::this_coro::executor;
    tcp::resolver resolver(executor);
    websocket::stream<tcp::socket> socket(executor);
    co_await asio::async_connect(
        socket.next_layer(),
        co_await resolver.async_resolve("127.0.0.1", port, asio::use_awaitable),
        asio::use_awaitable);
    co_await socket.async_handshake("127.0.0.1:" + port, path, asio::use_awaitable);
    // Allows messages of up to 64 MiB, or 67108864 bytes. The library's usual limit is 16 MiB, and
    // a screenshot comes as one message, a third larger in base64 than the picture.
    socket.read_message_max(std::size_t{64} * 1024 * 1024);
    co_await socket.async_write(asio::buffer(call), asio::use_awaitable);
    for (;;) {
        // A new buffer each time round, as leftovers of a skipped message would stand before the
        // next one.
        beast::flat_buffer buffer;
        co_await socket.async_read(buffer, asio::use_awaitable);
        std::string text = beast::buffers_to_string(buffer.data());
        // Only the id is read here: the caller reads the answer as its call's kind.
        const auto message = codec::read_text<MessageId>(text);
        // Messages with another id or none are skipped. One that cannot be read is returned as
        // well, so the caller reports its text instead of waiting until the deadline.
        if (!message || message->id == id) co_return text;
    }
}

// The same on the socket of the page whose address starts with `prefix`, once it is listed.
asio::awaitable<std::string> exchange(std::string port, std::string prefix, std::string call,
                                      std::uint64_t id) {
    // The path is awaited in full before the port is moved away, since page_socket_path works on a
    // reference to it.
    std::string path = co_await page_socket_path(port, prefix);
    co_return co_await exchange_on(std::move(port), std::move(path), std::move(call), id);
}

// The same on the browser's own socket.
asio::awaitable<std::string> browser_exchange(std::string port, std::string call,
                                              std::uint64_t id) {
    // Asked once and not in a loop: callers have the port from the browser's own announcement, so
    // its endpoint is already listening.
    const auto version = codec::read_text<BrowserVersion>(co_await http_get(port, "/json/version"));
    if (!version) throw std::runtime_error("unreadable browser version: " + version.error().text());
    const std::string socket_prefix = "ws://127.0.0.1:" + port;
    const auto& socket = version->web_socket_debugger_url;
    // The path is cut off by length below, which gives a usable one only if the address really
    // starts this way. The exception ends up as words from open_page_window.
    if (socket.rfind(socket_prefix + "/", 0) != 0)
        throw std::runtime_error("the browser's socket is elsewhere: " + socket);
    co_return co_await exchange_on(port, socket.substr(socket_prefix.size()), std::move(call), id);
}

}  // namespace

// The first path that exists wins. With neither there the result is empty, and it is for the
// caller to decide what that means.
std::optional<std::string> chromium_program() {
    for (const char* candidate : {"/usr/bin/chromium", "/usr/bin/chromium-browser"}) {
        if (std::filesystem::exists(candidate)) return std::string(candidate);
    }
    return std::nullopt;
}

// Takes the port from what Chromium wrote on standard error. An empty result also stands for "not
// printed yet", so callers can poll with a growing text.
std::optional<std::uint16_t> devtools_port(const std::string& chromium_err) {
    const std::string marker = "DevTools listening on ws://127.0.0.1:";
    const auto at = chromium_err.find(marker);
    if (at == std::string::npos) return std::nullopt;
    const char* begin = chromium_err.data() + at + marker.size();
    std::uint16_t port = 0;
    // The number ends at the first character that is no digit: for 9222/devtools/browser it reads
    // 9222 and stops at the slash. A value above 65535 does not fit the type and is reported as an
    // error, not cut down.
    const auto parsed = std::from_chars(begin, chromium_err.data() + chromium_err.size(), port);
    if (parsed.ec != std::errc{} || parsed.ptr == begin || port == 0) return std::nullopt;
    return port;
}

namespace {

// One DevTools call on the page whose address starts with `page_url_prefix`, its answer's text;
// `late` begins the error of an answer that did not come before the deadline.
ozmira_shared::Result<std::string, std::string> devtools_call(std::uint16_t port,
                                                              const std::string& page_url_prefix,
                                                              std::string call, std::uint64_t id,
                                                              std::chrono::milliseconds deadline,
                                                              const char* late) {
    asio::io_context io;
    // The future receives either the answer or the exception that ended the coroutine. Nothing has
    // run yet at this point; the work begins with run_for.
    auto answer = asio::co_spawn(
        io, exchange(std::to_string(port), page_url_prefix, std::move(call), id), asio::use_future);
    // Returns as soon as the coroutine has finished, or at the deadline with it still waiting.
    io.run_for(deadline);
    // Waiting for zero seconds merely asks whether the answer is there. Calling get() without it
    // would block for good after a missed deadline, since nothing runs the io_context any more.
    if (answer.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
        return Err(late + page_url_prefix + " before the deadline");
    }
    try {
        // get() throws again what the coroutine threw, such as a refused connection or a socket
        // closed before the answer.
        return answer.get();
    } catch (const std::exception& e) {
        return Err(std::string("DevTools connection failed: ") + e.what());
    }
}

}  // namespace

// Returns an empty text on success and otherwise the reason. Success means that the browser made
// the window, not that its page has loaded; a later call finds the page by waiting for it to be
// listed.
std::string open_page_window(std::uint16_t port, const std::string& url,
                             std::chrono::milliseconds deadline) {
    // A window of its own, as every window of the program is: a page in a background tab of the
    // same window is hidden, so Chromium runs its timers once a second at most (less on a busy
    // machine) and its animation frames not at all, and the grids that render rows in one never
    // show them there.
    CreateTargetCall call;
    call.params.url = url;
    auto written = codec::write_text(call);
    if (!written) return written.error().text();
    asio::io_context io;
    // Goes over the browser's own socket, because no page with this address exists yet whose
    // socket could be used. Otherwise the deadline works as in devtools_call.
    auto answer = asio::co_spawn(
        io, browser_exchange(std::to_string(port), std::move(*written), call.id), asio::use_future);
    io.run_for(deadline);
    if (answer.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
        return "the browser opened no window on " + url + " before the deadline";
    try {
        const auto text = answer.get();
        const auto message = codec::read_text<CreateTargetMessage>(text);
        // A refusal carries an error and no result, so both an unreadable answer and a refusal end
        // here, with the browser's full text.
        if (!message || !message->result) return "the browser refused the window: " + text;
    } catch (const std::exception& e) {
        return std::string("DevTools connection failed: ") + e.what();
    }
    return "";
}

// Runs the expression in the first listed page whose address starts with the prefix and returns
// its object of texts. The checks go from the outside in: connection, readable answer, refusal by
// the protocol, exception in the page, and last the value.
ozmira_shared::Result<std::map<std::string, std::string>, std::string> evaluate_in_page(
    std::uint16_t port, const std::string& page_url_prefix, const std::string& expression,
    std::chrono::milliseconds deadline) {
    EvaluateCall call;
    call.params.expression = expression;
    // Writing the call as JSON escapes the quotes and line breaks of a script, so scripts of
    // several lines can be passed as they are.
    auto written = codec::write_text(call);
    if (!written) return Err(written.error().text());
    auto answered = devtools_call(port, page_url_prefix, std::move(*written), call.id, deadline,
                                  "no answer from a page at ");
    if (!answered) return Err(std::move(answered).error());
    const std::string& text = *answered;
    auto message = codec::read_text<DevToolsMessage>(text);
    if (!message)
        return Err("unreadable DevTools answer (" + message.error().text() + "): " + text);
    if (message->error) return Err("DevTools refused the call: " + message->error->message);
    if (!message->result) return Err("DevTools answer without a result: " + text);
    // Looked at before the value, because an answer with an exception has a result too and would
    // otherwise be reported as a value of the wrong kind.
    if (const auto& thrown = message->result->exception_details) {
        const auto& exception = thrown->exception;
        // Takes the most telling text there is: throw new Error('x') gives a description starting
        // "Error: x", throw 'x' has no description and gives its value x, and anything else falls
        // back to the general text.
        return Err("the page threw: " + (exception && exception->description
                                             ? *exception->description
                                         : exception && exception->value ? *exception->value
                                                                         : thrown->text));
    }
    // A script that returns nothing ends here, as does one whose result is not such an object; the
    // raw answer is added to show what came instead.
    if (!message->result->result.value) return Err("the page gave no object of texts: " + text);
    return std::move(*message->result->result.value);
}

// The same path as evaluate_in_page with another call: the page is waited for and the deadline
// covers that wait too. On success the text is the PNG picture, still in base64.
ozmira_shared::Result<std::string, std::string> capture_page_screenshot(
    std::uint16_t port, const std::string& page_url_prefix, std::chrono::milliseconds deadline) {
    ScreenshotCall call;
    auto written = codec::write_text(call);
    if (!written) return Err(written.error().text());
    auto answered = devtools_call(port, page_url_prefix, std::move(*written), call.id, deadline,
                                  "no screenshot of a page at ");
    if (!answered) return Err(std::move(answered).error());
    // The raw answer is left out of these errors, unlike in evaluate_in_page, where it is short
    // enough to help; here it may hold a whole picture.
    auto message = codec::read_text<ScreenshotMessage>(*answered);
    if (!message) return Err("unreadable DevTools answer: " + message.error().text());
    if (message->error) return Err("DevTools refused the call: " + message->error->message);
    if (!message->result) return Err("DevTools answer without a screenshot");
    return std::move(message->result->data);
}

}  // namespace ozmira_desktop_test
