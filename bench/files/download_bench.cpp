// A rollback installer's download beside what it must at least cost, in the same run, from the
// release server stand-in on 127.0.0.1 (real TLS):
//   - `download_file` of a 64 MiB installer: the HTTPS GET, every piece written on the blocking
//     pool under its deadline, the file flushed, read back through its signature, synced and
//     renamed over the target;
//   - a bare Beast GET of the same body into a file (one synchronous TLS stream, one write per
//     piece, a sync), then `openssl dgst -blake2b512` of the file, a process of its own.
// Goal: within 1.3x. Usage: bench_file_download [Google Benchmark flags].
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "infra/general/http_download.hpp"
#include "infra/general/minisign.hpp"
#include "lib/app_context/app_configuration.hpp"
#include "ozmira_shared/async/runtime.hpp"
#include "release_file_peers.hpp"
#include "release_sim.hpp"

namespace {

namespace fs = std::filesystem;
namespace asio = boost::asio;
namespace http = boost::beast::http;
namespace general = ozmira_halvo::infra::general;

constexpr std::size_t kInstallerBytes = std::size_t{64} * 1024 * 1024;
const std::string kName = "Ozmira Halvo_0.3.0_x64_en-US.msi";
const std::string kPath = "/halvo/v3/vkm-terminal/vesk/Ozmira%20Halvo_0.3.0_x64_en-US.msi";

struct Server {
    ozmira_sim::ReleaseSim sim{std::string(ozmira_halvo::lib::app_context::built_release_host())};
    fs::path folder = fs::temp_directory_path() / ("bench_download." + std::to_string(::getpid()));
    std::string signature;

    Server() {
        fs::create_directories(folder);
        sim.write_authority(folder / "authority.pem");
        std::string bytes = ozmira_bench::random_release_bytes(kInstallerBytes, 5);
        signature = ozmira_sim::sign_release_file(kName, bytes);
        ozmira_sim::ReleaseSimReply reply;
        reply.body = std::move(bytes);
        sim.serve(kPath, std::move(reply));
    }
    ~Server() {
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    }
};

Server& server() {
    static Server made;
    return made;
}

void DownloadFile(benchmark::State& state) {
    auto& s = server();
    ozmira_shared::async::Runtime runtime{{.worker_threads = 1, .blocking_threads = 2}};
    general::ReleaseHttpOptions options;
    options.extra_ca_file = s.folder / "authority.pem";
    options.connect_address = s.sim.connect_address();
    auto client = general::new_file_download_client(options);
    const auto url = general::parse_release_url(
        "https://" + std::string(ozmira_halvo::lib::app_context::built_release_host()) + kPath);
    for (auto _ : state) {
        auto check = general::prepare_release_signature_check(ozmira_sim::test_signer_public_key(),
                                                              s.signature, kName);
        auto done = runtime.block_on(
            general::download_file(*client, *url, s.folder / "Downloads" / kName, *check, {}));
        if (!done || !*done) {
            state.SkipWithError("the download failed");
            break;
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kInstallerBytes));
}
BENCHMARK(DownloadFile)->Unit(benchmark::kMillisecond)->UseRealTime();

// One GET on a synchronous Beast stream, its body written piece by piece, then synced.
bool bare_get_into(const fs::path& target) {
    auto& s = server();
    asio::io_context io;
    asio::ssl::context tls(asio::ssl::context::tls_client);
    tls.load_verify_file((s.folder / "authority.pem").string());
    tls.set_verify_mode(asio::ssl::verify_peer);
    asio::ssl::stream<asio::ip::tcp::socket> stream(io, tls);
    const std::string host(ozmira_halvo::lib::app_context::built_release_host());
    SSL_set_tlsext_host_name(stream.native_handle(), host.c_str());
    stream.next_layer().connect(
        {asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(s.sim.port())});
    stream.handshake(asio::ssl::stream_base::client);
    http::request<http::empty_body> request{http::verb::get, kPath, 11};
    request.set(http::field::host, host);
    http::write(stream, request);
    boost::beast::flat_buffer buffer;
    http::response_parser<http::buffer_body> parser;
    parser.body_limit(std::numeric_limits<std::uint64_t>::max());
    http::read_header(stream, buffer, parser);
    const int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    std::vector<char> piece(65'536);
    bool ok = fd >= 0;
    while (ok && !parser.is_done()) {
        parser.get().body().data = piece.data();
        parser.get().body().size = piece.size();
        boost::beast::error_code ec;
        http::read(stream, buffer, parser, ec);
        if (ec && ec != http::error::need_buffer) ok = false;
        const std::size_t got = piece.size() - parser.get().body().size;
        if (got > 0 && ::write(fd, piece.data(), got) != static_cast<ssize_t>(got)) ok = false;
    }
    if (fd >= 0) {
        ok = ok && ::fsync(fd) == 0;
        ::close(fd);
    }
    return ok;
}

void BareGetThenOpensslDgst(benchmark::State& state) {
    auto& s = server();
    const fs::path target = s.folder / "bare.msi";
    for (auto _ : state) {
        if (!bare_get_into(target)) {
            state.SkipWithError("the bare GET failed");
            break;
        }
        if (const auto failed = ozmira_bench::openssl_blake2b512(target); !failed.empty()) {
            state.SkipWithError(failed.c_str());
            break;
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kInstallerBytes));
}
BENCHMARK(BareGetThenOpensslDgst)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
