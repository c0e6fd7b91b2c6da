// The erased stream over real loopback connections, plain and TLS: a websocket conversation in
// both roles (large messages read in pieces, control frames, the closing handshake through the
// stream's teardown), a read cancelled through its cancellation slot, and a write of more buffers
// than one call takes.
#include "ozmira_shared/net/byte_stream.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <memory>
#include <string>
#include <vector>

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using ozmira_shared::net::ByteStream;

namespace {

// A self-signed certificate for 127.0.0.1, made fresh for the run.
struct TestCertificate {
    // The certificate, which the server presents and the client also loads as its one authority.
    std::string pem;
    std::string key_pem;
};

// BIO_get_mem_data hands out a pointer into the BIO's own memory, so the text is copied before the
// BIO is freed. The length is passed along because that memory need not end in a NUL.
std::string bio_text(BIO* bio) {
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio, &data);
    return {data, static_cast<std::size_t>(size)};
}

TestCertificate make_certificate() {
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(EVP_EC_gen("P-256"), EVP_PKEY_free);
    std::unique_ptr<X509, decltype(&X509_free)> cert(X509_new(), X509_free);
    // X.509 versions count from zero, so 2 means version 3.
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 1);
    // Valid from an hour before now to an hour after. The start in the past keeps a small step of
    // the clock from making the certificate "not yet valid".
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 3600);
    X509_set_pubkey(cert.get(), key.get());
    // This pointer belongs to the certificate: adding an entry changes the subject in place, and
    // it must not be freed here.
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
    // Issuer equal to subject is what makes the certificate self-signed, together with signing it
    // by its own key below.
    X509_set_issuer_name(cert.get(), name);
    // Signing comes after all the fields are set, since the signature covers them; a field changed
    // later would make verification fail.
    X509_sign(cert.get(), key.get(), EVP_sha256());
    std::unique_ptr<BIO, decltype(&BIO_free)> cert_bio(BIO_new(BIO_s_mem()), BIO_free);
    std::unique_ptr<BIO, decltype(&BIO_free)> key_bio(BIO_new(BIO_s_mem()), BIO_free);
    PEM_write_bio_X509(cert_bio.get(), cert.get());
    // With no cipher given the key is written unencrypted, so the server context can load it
    // without a password callback.
    PEM_write_bio_PrivateKey(key_bio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr);
    return {bio_text(cert_bio.get()), bio_text(key_bio.get())};
}

// Two ends of one loopback connection as erased streams, handshakes done, on one io_context that
// the test runs.
class Connection {
public:
    // Returns with both ends connected and their handshakes finished, so a test starts from a
    // quiet connection. The steps before the handshakes block, which is fine as nothing else uses
    // this thread.
    explicit Connection(bool tls)
        : server_context_(asio::ssl::context::tls_server),
          client_context_(asio::ssl::context::tls_client) {
        // Made on the first construction and shared by later ones, so a test that builds a
        // connection for each of its rows does not pay for a new key each time.
        static const TestCertificate certificate = make_certificate();
        server_context_.use_certificate(asio::buffer(certificate.pem), asio::ssl::context::pem);
        server_context_.use_private_key(asio::buffer(certificate.key_pem), asio::ssl::context::pem);
        client_context_.add_certificate_authority(asio::buffer(certificate.pem));
        // Makes the client's handshake fail unless the server's certificate leads to the authority
        // added above. For a plain connection the contexts are prepared but not used.
        client_context_.set_verify_mode(asio::ssl::verify_peer);

        // Port 0 lets the system choose a free port, which local_endpoint() then reports, so runs
        // side by side do not collide.
        tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
        tcp::socket client_socket(io);
        // Connecting before accept() works on one thread because the listening socket completes
        // the connection in its backlog. The other way round, accept() would block for good.
        client_socket.connect(acceptor.local_endpoint());
        tcp::socket server_socket = acceptor.accept();
        if (!tls) {
            client.emplace(ByteStream::plain(std::move(client_socket)));
            server.emplace(ByteStream::plain(std::move(server_socket)));
        } else {
            client.emplace(ByteStream::tls(std::move(client_socket), client_context_));
            server.emplace(ByteStream::tls(std::move(server_socket), server_context_));
        }
        EXPECT_EQ(client->is_tls(), tls);
        EXPECT_EQ(client->tls_handle() != nullptr, tls);
        // Starting from an error rather than from success means that a handshake whose handler
        // never runs fails the checks below instead of passing unnoticed.
        boost::system::error_code client_error = asio::error::would_block;
        boost::system::error_code server_error = asio::error::would_block;
        // Both handshakes are started before the context runs, since under TLS neither side can
        // finish without the other's messages. A plain stream takes the same call and has to
        // report success.
        client->async_handshake(asio::ssl::stream_base::client,
                                [&](boost::system::error_code error) { client_error = error; });
        server->async_handshake(asio::ssl::stream_base::server,
                                [&](boost::system::error_code error) { server_error = error; });
        io.run();
        // run() leaves the context stopped once it is out of work; without restart() the test's
        // own run() would return at once and do nothing.
        io.restart();
        EXPECT_FALSE(client_error) << client_error.message();
        EXPECT_FALSE(server_error) << server_error.message();
    }

    // Declared before the streams so that it is destroyed after them: their sockets are registered
    // with it. The streams are optionals because they can be made only once the sockets are
    // connected.
    asio::io_context io;
    std::optional<ByteStream> client;
    std::optional<ByteStream> server;

private:
    asio::ssl::context server_context_;
    asio::ssl::context client_context_;
};

// The parameter is true for TLS, and each TEST_P below runs once for either kind.
class ByteStreamKinds : public testing::TestWithParam<bool> {};

INSTANTIATE_TEST_SUITE_P(PlainAndTls, ByteStreamKinds, testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Tls" : "Plain"; });

TEST_P(ByteStreamKinds, CarriesAWebsocketConversationToItsClosingHandshake) {
    Connection connection(GetParam());
    // The websocket takes the stream over. The optional in the connection still holds a value, but
    // a moved-from one, so from here on the stream is reached through the websocket alone; the
    // connection has to stay alive for its io_context.
    websocket::stream<ByteStream> client(std::move(*connection.client));
    websocket::stream<ByteStream> server(std::move(*connection.server));
    // A TLS record carries at most 16,384 bytes of data, so this message needs at least 19 of
    // them.
    const std::string large(300'000, 'x');  // many reads and records
    std::vector<std::string> heard;
    std::string pong;
    boost::system::error_code client_end;
    boost::system::error_code server_end;

    // The callback runs from inside a read, and its view of the body is valid just for the call,
    // hence the copy.
    client.control_callback([&](websocket::frame_type kind, beast::string_view body) {
        if (kind == websocket::frame_type::pong) pong = std::string(body);
    });
    // Echoes until a read fails. as_tuple turns errors into return values, so the peer's close
    // arrives as an ordinary result and not as an exception that would end the coroutine before
    // server_end is set.
    auto serve = [&]() -> asio::awaitable<void> {
        auto [accept_error] = co_await server.async_accept(asio::as_tuple(asio::use_awaitable));
        EXPECT_FALSE(accept_error) << accept_error.message();
        for (;;) {
            // A new buffer for each message: async_read appends to what the buffer already holds,
            // so a reused one would have to be emptied first.
            beast::flat_buffer buffer;
            auto [error, size] =
                co_await server.async_read(buffer, asio::as_tuple(asio::use_awaitable));
            if (error) {
                server_end = error;
                co_return;
            }
            std::string text = beast::buffers_to_string(buffer.data());
            heard.push_back(text);
            co_await server.async_write(asio::buffer(text), asio::as_tuple(asio::use_awaitable));
        }
    };
    auto talk = [&]() -> asio::awaitable<void> {
        auto [upgrade_error] =
            co_await client.async_handshake("127.0.0.1", "/", asio::as_tuple(asio::use_awaitable));
        EXPECT_FALSE(upgrade_error) << upgrade_error.message();
        for (const std::string& text : {std::string("hello"), large}) {
            co_await client.async_write(asio::buffer(text), asio::as_tuple(asio::use_awaitable));
            beast::flat_buffer echo;
            auto [read_error, size] =
                co_await client.async_read(echo, asio::as_tuple(asio::use_awaitable));
            EXPECT_FALSE(read_error) << read_error.message();
            EXPECT_EQ(beast::buffers_to_string(echo.data()), text);
        }
        // The ping's completion says that it was sent, not that it was answered. The server
        // replies while it is in its read loop, and the client notices the pong during its next
        // read.
        co_await client.async_ping("are you there", asio::as_tuple(asio::use_awaitable));
        // The pong arrives before the echo of the next message.
        co_await client.async_write(asio::buffer(std::string("after ping")),
                                    asio::as_tuple(asio::use_awaitable));
        beast::flat_buffer echo;
        co_await client.async_read(echo, asio::as_tuple(asio::use_awaitable));
        // Sends the close frame, waits for the server's own and then tears the stream down. The
        // server's pending read sees the close and ends its loop.
        auto [close_error] = co_await client.async_close(websocket::close_code::normal,
                                                         asio::as_tuple(asio::use_awaitable));
        client_end = close_error;
    };
    // Both coroutines run on the one thread that calls run(), so the locals they share need no
    // lock. run() returns once both have finished.
    asio::co_spawn(connection.io, serve(), asio::detached);
    asio::co_spawn(connection.io, talk(), asio::detached);
    connection.io.run();

    EXPECT_EQ(heard, (std::vector<std::string>{"hello", large, "after ping"}));
    EXPECT_EQ(pong, "are you there");
    EXPECT_FALSE(client_end) << client_end.message();
    // error::closed is how a read reports a completed closing handshake; a connection that was
    // merely cut would give a different error.
    EXPECT_EQ(server_end, websocket::error::closed) << server_end.message();
    // The teardown closed the connection beneath both ends.
    EXPECT_FALSE(beast::get_lowest_layer(client).socket().is_open());
    EXPECT_FALSE(beast::get_lowest_layer(server).socket().is_open());
}

// A stream opened by one task and read by another (a login hands its websocket to a session's
// task): the read that ends in the peer's close, through the stream's teardown, resumes the
// reader on its own strand, not on the executor the stream was made with.
TEST_P(ByteStreamKinds, ATeardownCompletesOnTheReadersOwnExecutor) {
    Connection connection(GetParam());
    websocket::stream<ByteStream> client(std::move(*connection.client));
    websocket::stream<ByteStream> server(std::move(*connection.server));
    // A strand over the same context, but an executor different from the one the streams were made
    // with. That difference is what lets the test tell where the reader resumes.
    const auto reader_strand = asio::make_strand(connection.io);
    boost::system::error_code read_end;
    bool resumed_on_own_strand = false;
    auto serve = [&]() -> asio::awaitable<void> {
        co_await server.async_accept(asio::as_tuple(asio::use_awaitable));
        // The server closes first, so the client meets the close inside async_read and its
        // teardown runs as part of that read, not of a close call of its own.
        co_await server.async_close(websocket::close_code::normal,
                                    asio::as_tuple(asio::use_awaitable));
    };
    auto read = [&]() -> asio::awaitable<void> {
        co_await client.async_handshake("127.0.0.1", "/", asio::as_tuple(asio::use_awaitable));
        beast::flat_buffer buffer;
        auto [error, size] =
            co_await client.async_read(buffer, asio::as_tuple(asio::use_awaitable));
        read_end = error;
        // Has to be asked here, right after the resumption: once run() has returned, no thread is
        // inside the strand and the answer would be false.
        resumed_on_own_strand = reader_strand.running_in_this_thread();
    };
    asio::co_spawn(connection.io, serve(), asio::detached);
    asio::co_spawn(reader_strand, read(), asio::detached);
    connection.io.run();
    EXPECT_EQ(read_end, websocket::error::closed) << read_end.message();
    EXPECT_TRUE(resumed_on_own_strand);
}

// A server that sends a frame the client refuses and then neither reads nor closes. A plain
// client's read ends at once with the refusal, its connection closed beneath it, without waiting
// for the server to close first (it never would). A TLS client's teardown waits for the server's
// close_notify, and the reader's cancellation ends that wait.
TEST_P(ByteStreamKinds, AReadThatRefusedAFrameEndsWithoutThePeersClose) {
    const bool tls = GetParam();
    struct Row {
        const char* what;
        // Built with an explicit length, 10 or 7, because some frames contain zero bytes, at which
        // a string made from the bare literal would end.
        std::string wire;  // the frame's bytes as sent
        websocket::error refusal;
    };
    const Row rows[] = {
        {"a length of 2^62", std::string("\x82\x7f\x40\0\0\0\0\0\0\0", 10),
         websocket::error::message_too_big},
        {"a length of 2^63", std::string("\x82\x7f\x80\0\0\0\0\0\0\0", 10),
         websocket::error::message_too_big},
        {"masked by the server", std::string("\x82\x81\x01\x02\x03\x04\x05", 7),
         websocket::error::bad_masked_frame},
        {"masked, with reserved bits", std::string("\xf2\x81\x01\x02\x03\x04\x05", 7),
         websocket::error::bad_reserved_bits},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // A refused frame ends its connection, so each row gets a new one.
        Connection connection(tls);
        websocket::stream<ByteStream> client(std::move(*connection.client));
        websocket::stream<ByteStream> server(std::move(*connection.server));
        // The limit is 64 << 20, or 67,108,864 bytes. Both announced lengths are far above it, so
        // they are refused from the header, before any payload arrives.
        client.read_message_max(std::size_t{64} << 20);
        asio::cancellation_signal cancel;
        beast::flat_buffer buffer;
        boost::system::error_code read_end;
        bool read_done = false;
        bool written = false;
        auto serve = [&]() -> asio::awaitable<void> {
            co_await server.async_accept(asio::as_tuple(asio::use_awaitable));
            // Writes to the stream beneath the server's websocket, which would otherwise frame the
            // bytes as a correct message of its own.
            co_await asio::async_write(server.next_layer(), asio::buffer(row.wire),
                                       asio::as_tuple(asio::use_awaitable));
            written = true;
        };
        auto read = [&]() -> asio::awaitable<void> {
            co_await client.async_handshake("127.0.0.1", "/", asio::as_tuple(asio::use_awaitable));
            // Started with a plain handler instead of being awaited, so that the test's own
            // cancellation slot can be bound to it. The coroutine ends at once while the read goes
            // on, which is why the buffer, the flags and the signal live outside it.
            client.async_read(
                buffer, asio::bind_cancellation_slot(cancel.slot(),
                                                     [&](boost::system::error_code e, std::size_t) {
                                                         read_end = e;
                                                         read_done = true;
                                                     }));
        };
        asio::co_spawn(connection.io, serve(), asio::detached);
        asio::co_spawn(connection.io, read(), asio::detached);
        // The server's socket stays open and unread. A plain client's run returns once nothing
        // is left to wait for (the bound only keeps a read that never ends from hanging the
        // test); a TLS client's read is cancelled once the frame is out.
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!read_done && std::chrono::steady_clock::now() < limit) {
            // run_for returns the number of handlers it ran. Zero for a plain client means that
            // nothing is left to do, and the loop ends; a TLS client may just be waiting for the
            // server, so there the loop goes on.
            if (connection.io.run_for(std::chrono::milliseconds(20)) == 0 && !tls) break;
            // Emitted between runs, on the thread that runs the context, and again on later turns
            // until the read is done.
            if (tls && written) cancel.emit(asio::cancellation_type::terminal);
        }
        ASSERT_TRUE(read_done);
        if (tls) {
            // The cancelled teardown decides the result: the caller sees operation_aborted here
            // and not the refusal that began the teardown.
            EXPECT_EQ(read_end, asio::error::operation_aborted) << read_end.message();
        } else {
            EXPECT_EQ(read_end, row.refusal) << read_end.message();
            EXPECT_FALSE(beast::get_lowest_layer(client).socket().is_open());
        }
        connection.io.restart();
    }
}

TEST_P(ByteStreamKinds, AReadEndsWhenItsCancellationSlotIsEmitted) {
    Connection connection(GetParam());
    asio::cancellation_signal cancel;
    std::array<char, 64> into{};
    boost::system::error_code error;
    bool done = false;
    connection.client->async_read_some(
        asio::buffer(into),
        asio::bind_cancellation_slot(cancel.slot(), [&](boost::system::error_code e, std::size_t) {
            error = e;
            done = true;
        }));
    // poll() runs what is ready and returns, where run() would block on a read that has no data
    // coming. The pending read keeps the context from stopping, so the run() below needs no
    // restart().
    connection.io.poll();
    ASSERT_FALSE(done);  // nothing was sent: the read waits
    // Emitting asks the read to stop; its handler is delivered by the run() that follows.
    cancel.emit(asio::cancellation_type::terminal);
    connection.io.run();
    EXPECT_TRUE(done);
    EXPECT_EQ(error, asio::error::operation_aborted) << error.message();
}

TEST_P(ByteStreamKinds, AWriteOfManyBuffersArrivesWholeAndInOrder) {
    Connection connection(GetParam());
    // More buffers than one write takes, some of them empty: the composed write asks again.
    std::vector<std::string> parts;
    std::vector<asio::const_buffer> buffers;
    std::string expected;
    std::size_t first_sixteen = 0;
    int non_empty = 0;
    // Parts 3, 10, 17, 24, 31 and 38 are empty, which leaves 34 with text. All the strings are
    // made before any buffer points at them, since a growing vector moves its strings and would
    // leave earlier buffers dangling.
    for (int i = 0; i < 40; ++i)
        parts.push_back(i % 7 == 3 ? "" : "part " + std::to_string(i) + ";");
    for (const auto& part : parts) {
        buffers.push_back(asio::buffer(part));
        expected += part;
        // The counter moves for non-empty parts alone. The first sixteen are parts 0 to 18 without
        // 3, 10 and 17: nine of 7 bytes and seven of 8, so first_sixteen ends at 119 of 263 bytes.
        if (!part.empty() && non_empty++ < 16) first_sixteen += part.size();
    }
    std::size_t first_call = 0;
    connection.client->async_write_some(
        buffers, [&](boost::system::error_code, std::size_t n) { first_call = n; });
    connection.io.run();
    connection.io.restart();
    std::string received(expected.size(), '\0');
    // Sends whatever the first call left, here from byte 119 on. The offset is the count reported,
    // so a call that took a different number of buffers fails the count check below and not the
    // comparison of the text.
    asio::async_write(*connection.client, asio::buffer(expected) + first_call,
                      [](boost::system::error_code, std::size_t) {});
    // Completes when received is full, so its size has to be set beforehand to the exact total.
    asio::async_read(*connection.server, asio::buffer(received),
                     [](boost::system::error_code, std::size_t) {});
    connection.io.run();
    EXPECT_EQ(first_call, first_sixteen);  // one call takes the first sixteen non-empty buffers
    EXPECT_EQ(received, expected);
}

TEST(ByteStream, ShutdownOfAPlainStreamEndsTheSendingHalf) {
    Connection connection(false);
    // Preset to an error, so a shutdown that never completes fails the check.
    boost::system::error_code shutdown_error = asio::error::would_block;
    connection.client->async_shutdown([&](boost::system::error_code e) { shutdown_error = e; });
    std::array<char, 8> into{};
    boost::system::error_code read_error;
    connection.server->async_read_some(
        asio::buffer(into), [&](boost::system::error_code e, std::size_t) { read_error = e; });
    connection.io.run();
    EXPECT_FALSE(shutdown_error) << shutdown_error.message();
    // The server's read ends in eof without a byte having been sent, which is how the peer sees
    // the client's sending half closed. read_error starts as success, so this also shows that the
    // handler ran.
    EXPECT_EQ(read_error, asio::error::eof);
}

}  // namespace
