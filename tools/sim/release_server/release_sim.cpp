/*
 * Runs a loopback HTTPS server on its own thread and makes minisign signature texts for what it
 * serves. Connections pass from `accept_loop` to a coroutine of their own, which does the TLS
 * handshake, reads one request, logs its target, copies the reply stored for it and hands that to
 * `answer`. The test's thread and the server's thread meet in `State`. The signing functions at
 * the end need no running server: they read the test signer's key file, or make a key pair, at
 * each call.
 */
#include "release_sim.hpp"

#include <sodium.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "ozmira_shared/net/byte_stream.hpp"
#include "sim_certificate.hpp"

namespace ozmira_sim {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using asio::ip::tcp;
using ozmira_shared::net::ByteStream;

// Held by shared pointer: the coroutines and the thread's lambda keep their own references beside
// the `ReleaseSim`. `io` is declared before the acceptor, which is bound to it and so must be
// destroyed first.
struct ReleaseSim::State {
    asio::io_context io;
    std::optional<tcp::acceptor> acceptor;
    std::thread thread;
    std::uint16_t port = 0;
    SimAuthority authority;
    SimCertificate server;
    std::unique_ptr<asio::ssl::context> context;
    // Guards `replies` and `requests`, which the test and the server's thread both use. The
    // members above are set in the constructor before the thread starts, so they are read without
    // it.
    mutable std::mutex mutex;
    std::map<std::string, ReleaseSimReply> replies;
    std::vector<std::string> requests;
};

namespace {

asio::awaitable<void> pause(std::chrono::milliseconds delay) {
    if (delay.count() <= 0) co_return;
    asio::steady_timer timer(co_await asio::this_coro::executor, delay);
    co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
}

// `reply` is the connection's own copy, so a later `serve` on the same path does not change an
// answer under way.
asio::awaitable<void> answer(ByteStream& stream, ReleaseSimReply reply) {
    co_await pause(reply.head_delay);
    std::string head = "HTTP/1.1 " + std::to_string(reply.status) + " " +
                       std::string(http::obsolete_reason(http::int_to_status(reply.status))) +
                       "\r\n";
    for (const auto& [name, value] : reply.headers) head += name + ": " + value + "\r\n";
    // An empty body makes this 0, so the loop below never runs and its modulo never divides by
    // zero.
    const std::uint64_t whole = reply.body.size() * reply.repeat;
    if (!reply.without_length) head += "Content-Length: " + std::to_string(whole) + "\r\n";
    head += "Connection: close\r\n\r\n";
    auto [head_error, head_written] =
        co_await asio::async_write(stream, asio::buffer(head), asio::as_tuple(asio::use_awaitable));
    (void)head_written;
    if (head_error) co_return;
    // The announced length stays `whole`: 1,000 bytes with `repeat` 3 and `cut_short_by` 500
    // announce 3,000 and send 2,500. The `min` keeps a cut larger than the body from wrapping
    // below zero.
    const std::uint64_t sent = whole - std::min<std::uint64_t>(reply.cut_short_by, whole);
    for (std::uint64_t at = 0; at < sent;) {
        // Within one copy of the body: a piece never runs past its end.
        const std::size_t offset = static_cast<std::size_t>(at % reply.body.size());
        // The smallest of the piece size, the rest of this copy and the rest to send. A
        // 100,000-byte body sent twice in pieces of 65,536 goes out as 65,536, 34,464, 65,536 and
        // 34,464 bytes.
        const std::size_t piece = static_cast<std::size_t>(std::min<std::uint64_t>(
            std::min(reply.piece_bytes, reply.body.size() - offset), sent - at));
        auto [error, written] =
            co_await asio::async_write(stream, asio::buffer(reply.body.data() + offset, piece),
                                       asio::as_tuple(asio::use_awaitable));
        (void)written;
        if (error) co_return;
        at += piece;
        // Pauses only between pieces, so the close is not delayed after the last one.
        if (at < sent) co_await pause(reply.piece_delay);
    }
}

asio::awaitable<void> connection(std::shared_ptr<ReleaseSim::State> st, tcp::socket socket) {
    auto tls = ByteStream::tls(std::move(socket), *st->context);
    auto [handshake_error] = co_await tls.async_handshake(asio::ssl::stream_base::server,
                                                          asio::as_tuple(asio::use_awaitable));
    // A client that gives up in the handshake, for example because it does not trust the
    // authority, leaves no entry in `requests`.
    if (handshake_error) co_return;
    boost::beast::flat_buffer buffer;
    http::request<http::string_body> request;
    auto [read_error, read] =
        co_await http::async_read(tls, buffer, request, asio::as_tuple(asio::use_awaitable));
    (void)read;
    if (read_error) co_return;
    const std::string target(request.target());
    ReleaseSimReply reply;
    {
        // The lock ends with this block, before the `co_await` below: held across a slow reply it
        // would block `serve` and `requests` in the test.
        std::lock_guard lock(st->mutex);
        // Logged before the lookup, so targets answered with 404 are listed too.
        st->requests.push_back(target);
        const auto found = st->replies.find(target);
        if (found == st->replies.end()) {
            reply.status = 404;
            reply.body = "no such release file: " + target;
        } else {
            reply = found->second;
        }
    }
    co_await answer(tls, std::move(reply));
    // Also reached when `answer` gave up on a write error; `as_tuple` turns a failed shutdown into
    // a value instead of an exception.
    co_await tls.async_shutdown(asio::as_tuple(asio::use_awaitable));
}

asio::awaitable<void> accept_loop(std::shared_ptr<ReleaseSim::State> st) {
    for (;;) {
        auto [error, socket] =
            co_await st->acceptor->async_accept(asio::as_tuple(asio::use_awaitable));
        if (error) co_return;
        // Not awaited, so a reply with long pauses does not keep other clients from being
        // accepted.
        asio::co_spawn(st->io, connection(st, std::move(socket)), asio::detached);
    }
}

std::string read_text_file(const char* path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error(std::string("cannot read ") + path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string encode_base64(std::string_view bytes) {
    // The length macro counts the NUL that libsodium writes: 3 bytes need 5 characters here and
    // leave 4 after the resize.
    std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                      bytes.size(), sodium_base64_VARIANT_ORIGINAL);
    out.resize(out.size() - 1);  // the terminating NUL
    return out;
}

std::string unbase64(std::string_view text) {
    std::string out(text.size(), '\0');
    std::size_t length = 0;
    // With no characters to ignore and no end pointer, the whole text must be Base64: a stray line
    // break makes it fail. `second_line` therefore cuts the newline off.
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(),
                          text.size(), nullptr, &length, nullptr,
                          sodium_base64_VARIANT_ORIGINAL) != 0) {
        throw std::runtime_error("not Base64: " + std::string(text));
    }
    out.resize(length);
    return out;
}

// "a\nb\nc" gives "b", and a missing last newline is accepted. Without any newline, `npos + 1`
// wraps to 0 and the whole text is returned.
std::string second_line(const std::string& file) {
    const auto first = file.find('\n');
    const auto end = file.find('\n', first + 1);
    return file.substr(first + 1, end == std::string::npos ? std::string::npos : end - first - 1);
}

struct SignerKey {
    std::string key_id;      // 8 bytes
    std::string secret_key;  // 64 bytes
};

// The unencrypted minisign secret key file: "Ed", the KDF "\0\0", the checksum "B2", the salt
// and limits, then key id, secret key and checksum.
SignerKey test_signer_key() {
    const auto packet = unbase64(second_line(read_text_file(OZMIRA_TEST_SIGNER_KEY)));
    // The fields add up to 2+2+2+32+8+8 = 54 bytes before the key id, then 8, 64 and 32, in all
    // 158. With another KDF value the key bytes would be encrypted and useless for signing. The
    // explicit length 2 is needed because a plain literal would end at its first NUL.
    if (packet.size() != 158 || packet.compare(2, 2, std::string("\0\0", 2)) != 0) {
        throw std::runtime_error("the test signer's key is not an unencrypted minisign key");
    }
    return {packet.substr(54, 8), packet.substr(62, 64)};
}

// Signs the message exactly as given; hashing first is the caller's choice. `secret_key` must hold
// the 64 bytes libsodium reads.
std::string detached(std::string_view message, const std::string& secret_key) {
    std::string signature(crypto_sign_BYTES, '\0');
    crypto_sign_detached(reinterpret_cast<unsigned char*>(signature.data()), nullptr,
                         reinterpret_cast<const unsigned char*>(message.data()), message.size(),
                         reinterpret_cast<const unsigned char*>(secret_key.data()));
    return signature;
}

}  // namespace

ReleaseSim::ReleaseSim(std::string host) : state_(std::make_shared<State>()) {
    if (sodium_init() < 0) throw std::runtime_error("libsodium did not start");
    state_->authority = make_sim_authority();
    SimCertificateOptions options;
    options.dns_sans = {std::move(host)};
    options.ip_sans = {"127.0.0.1"};
    options.common_name = "ozmira-release-sim";
    options.issuer = &state_->authority.authority;
    state_->server = make_sim_certificate(options);
    state_->context = std::make_unique<asio::ssl::context>(asio::ssl::context::tls_server);
    state_->context->use_certificate(asio::buffer(state_->server.pem), asio::ssl::context::pem);
    state_->context->use_private_key(asio::buffer(state_->server.key_pem), asio::ssl::context::pem);
    // Port 0 lets the system pick a free one, read back below. The acceptor listens from here on,
    // so a client can connect as soon as the constructor returns.
    state_->acceptor.emplace(state_->io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    state_->port = state_->acceptor->local_endpoint().port();
    // Spawned before the thread starts: `run` returns at once when the context has no work.
    asio::co_spawn(state_->io, accept_loop(state_), asio::detached);
    state_->thread = std::thread([st = state_] { st->io.run(); });
}

ReleaseSim::~ReleaseSim() {
    // Replies still being sent are abandoned, not finished. The join must follow, since destroying
    // a joinable `std::thread` ends the process.
    state_->io.stop();
    state_->thread.join();
}

std::uint16_t ReleaseSim::port() const {
    return state_->port;
}

std::string ReleaseSim::connect_address() const {
    return "127.0.0.1:" + std::to_string(state_->port);
}

// The reference points into the state, so it must not be kept beyond this object.
const std::string& ReleaseSim::authority_pem() const {
    return state_->authority.authority.pem;
}

void ReleaseSim::write_authority(const std::filesystem::path& path) const {
    std::ofstream(path, std::ios::binary) << state_->authority.authority.pem;
}

void ReleaseSim::serve(std::string path, ReleaseSimReply reply) {
    std::lock_guard lock(state_->mutex);
    // A second reply for the same path replaces the first.
    state_->replies[std::move(path)] = std::move(reply);
}

void ReleaseSim::redirect(std::string path, std::string location) {
    ReleaseSimReply reply;
    reply.status = 302;
    reply.headers.emplace_back("Location", std::move(location));
    serve(std::move(path), std::move(reply));
}

std::vector<std::string> ReleaseSim::requests() const {
    std::lock_guard lock(state_->mutex);
    return state_->requests;
}

std::string sign_release_file(std::string_view name, std::string_view bytes,
                              const SignOptions& options) {
    // Repeated here because a test may sign without ever making a `ReleaseSim`; a second call to
    // `sodium_init` does no harm.
    if (sodium_init() < 0) throw std::runtime_error("libsodium did not start");
    SignerKey key;
    // The public half is dropped and the key id is random, so the result is well formed but does
    // not verify against the test signer's key.
    if (options.other_key) {
        std::string public_key(crypto_sign_PUBLICKEYBYTES, '\0');
        key.secret_key.assign(crypto_sign_SECRETKEYBYTES, '\0');
        crypto_sign_keypair(reinterpret_cast<unsigned char*>(public_key.data()),
                            reinterpret_cast<unsigned char*>(key.secret_key.data()));
        key.key_id.assign(8, '\0');
        randombytes_buf(key.key_id.data(), key.key_id.size());
    } else {
        key = test_signer_key();
    }
    std::string signature;
    if (options.legacy) {
        signature = detached(bytes, key.secret_key);
    } else {
        // The pre-hashed mode signs the 64-byte BLAKE2b digest instead of the file; the "ED" tag
        // below tells a verifier which of the two was signed.
        std::string digest(crypto_generichash_BYTES_MAX, '\0');
        crypto_generichash(reinterpret_cast<unsigned char*>(digest.data()), digest.size(),
                           reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                           nullptr, 0);
        signature = detached(digest, key.secret_key);
    }
    const std::string comment = options.trusted_comment.empty()
                                    ? "timestamp:1767052800\tfile:" + std::string(name) + "\thashed"
                                    : options.trusted_comment;
    // Covers the 64 raw signature bytes and the comment's text without its "trusted comment: "
    // label, so a change to either one breaks it.
    const std::string global = detached(signature + comment, key.secret_key);
    // The second line holds 2 + 8 + 64 = 74 bytes, 100 characters in Base64.
    const std::string file =
        "untrusted comment: signature from minisign secret key\n" +
        encode_base64((options.legacy ? "Ed" : "ED") + key.key_id + signature) +
        "\ntrusted comment: " + comment + "\n" + encode_base64(global) + "\n";
    return encode_base64(file);
}

std::string release_base64(std::string_view bytes) {
    return encode_base64(bytes);
}

// Encodes the key file whole, not only its key line.
std::string test_signer_public_key() {
    return encode_base64(read_text_file(OZMIRA_TEST_SIGNER_PUBLIC_KEY));
}

}  // namespace ozmira_sim
