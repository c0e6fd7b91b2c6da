/*
 * Turns a network endpoint into a REST client or a websocket TLS context that trusts one pinned
 * certificate. Both builders at the end find the cache folder, read the refresh flag and go
 * through bootstrap_pinned_vkm_certificate. That step either confirms the stored pair against the
 * live server or, on first use or refresh, downloads a certificate, checks its SANs and saves it.
 * The REST builder skips all this for a host that is not an IP address.
 */
#include "adapters/vkm/infra/rest/pinned_client.hpp"

#include <cstdlib>

#include "ozmira_shared/async/async.hpp"
#include "ozmira_shared/error/error_handler.hpp"
#include "ozmira_shared/utils/logging.hpp"
#include "ozmira_shared/utils/white_space.hpp"

namespace tessaro::adapters::vkm::infra::rest {

namespace {

namespace asio = boost::asio;
namespace async = ozmira_shared::async;
namespace fs = std::filesystem;
using ozmira_shared::Err;
using ozmira_shared::error::api_error_from_code;
using ozmira_shared::error::api_error_with_detail;
using ozmira_shared::error::log_api_error;

constexpr const char* kPinLogTarget = "tessaro::adapters::vkm::infra::rest::certs::client";

// Logs the error as well as returning it; the other errors built in this file are returned without
// a log entry here.
ApiError pinned_catalogue_error(std::string_view code, std::string_view detail) {
    auto error = api_error_with_detail(code, detail);
    log_api_error(error);
    return error;
}

// Runs synchronous cache work on the blocking pool; a job that threw becomes VKM1203.
template <class F>
asio::awaitable<std::invoke_result_t<F&>> pinned_on_blocking_pool(F job) {
    // Two layers of failure: `done` is an error when the job threw, while the job's own Result,
    // good or bad, is passed on unchanged. F must therefore return a Result whose error is an
    // ApiError.
    auto done = co_await async::spawn_blocking(std::move(job));
    if (!done)
        co_return Err(api_error_from_code("VKM1203").with_message("pinned certificate cache: " +
                                                                  done.error().detail));
    co_return std::move(done).value();
}

}  // namespace

// Reads the environment at each call. " TRUE " counts as set after trimming and lowering; an unset
// or empty variable and any other word, such as "enabled", do not.
bool env_flag_enabled(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr) return false;
    std::string text(ozmira_shared::utils::white_space::trim_white_space(value));
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text == "1" || text == "on" || text == "yes" || text == "true";
}

Result<VkmRestClient> build_pinned_vkm_http_client(const PinnedVkmCertificate& pinned) {
    // The context is built as a trial and dropped, so that a certificate OpenSSL cannot use is
    // reported here as VKM1204 and not at the first request. The client carries the trust mode and
    // the DER.
    if (auto context = make_vkm_tls_context(VkmTrust::pin_only, pinned.certificate); !context)
        return Err(pinned_catalogue_error("VKM1204", context.error()));
    return VkmRestClient{VkmTrust::pin_only, pinned.certificate, {}};
}

// Hands over the context itself, where the REST variant returns a client description.
Result<std::shared_ptr<asio::ssl::context>> build_pinned_ws_tls_config(
    const PinnedVkmCertificate& pinned) {
    auto context = make_vkm_tls_context(VkmTrust::pin_only, pinned.certificate);
    if (!context)
        return Err(api_error_from_code("VKM1204").with_message(
            "failed to trust pinned VKM certificate: " + context.error()));
    return std::move(context).value();
}

// The certificate bytes of a GET of /tls/certificate, or its error (VKM1201, VKM1202).
Result<std::string> vkm_served_certificate(Result<VkmHttpResponse, HttpClientError> response,
                                           const std::string& url) {
    if (!response)
        return Err(api_error_from_code("VKM1201").with_message(
            "failed to download VKM bootstrap certificate from " + url + ": " +
            response.error().text));
    // Only 2xx counts; a redirect is a failure like any other status.
    if (response->status < 200 || response->status > 299)
        return Err(api_error_from_code("VKM1201").with_message(
            "failed to download VKM bootstrap certificate from " + url + ": HTTP " +
            vkm_status_text(response->status)));
    // Stops an empty body before it could be hashed or saved as a certificate.
    if (response->body.empty())
        return Err(api_error_from_code("VKM1202").with_message(
            "VKM bootstrap certificate response was empty"));
    return std::move(response->body);
}

// Takes client and URL by value, so that the coroutine owns them while it is suspended. The bytes
// are only as trustworthy as the client's trust mode makes them; the checks are left to the
// caller.
asio::awaitable<Result<std::string>> download_vkm_bootstrap_certificate(VkmRestClient client,
                                                                        std::string url) {
    auto response = co_await vkm_http_exchange(client, "GET", url, {}, {});
    co_return vkm_served_certificate(std::move(response), url);
}

// Asks the live server for its certificate over a connection that accepts only the pin, then
// compares what it serves with the pin. `pinned` is a reference and must live until the coroutine
// has finished; bootstrap_pinned_vkm_certificate keeps it in its own frame.
asio::awaitable<Result<void>> load_pinned_vkm_certificate(NetworkEndpoint endpoint,
                                                          const PinnedVkmCertificate& pinned) {
    auto client = build_pinned_vkm_http_client(pinned);
    if (!client) co_return Err(std::move(client).error());
    const std::string url = join_vkm_url(endpoint, "/tls/certificate");
    auto response = co_await vkm_http_exchange(*client, "GET", url, {}, {});
    // A handshake that the pin refused because the server presented another certificate is the
    // pin's error, not a download that failed: the user must learn which address changed.
    if (!response && !response.error().refused_certificate.empty()) {
        const std::string presented =
            vkm_certificate_thumbprint(response.error().refused_certificate);
        // If the refused certificate is the pinned one after all, the handshake failed for another
        // reason, and the code goes on to report a failed download (VKM1201).
        if (presented != pinned.thumbprint)
            co_return Err(vkm_certificate_changed_error(pinned, presented, vkm_base_url(endpoint)));
    }
    auto served = vkm_served_certificate(std::move(response), url);
    if (!served) co_return Err(std::move(served).error());
    // A handshake that passed the pin does not prove that the served body is the same certificate,
    // so the body is hashed too. This mismatch carries no address, unlike a refused handshake.
    const std::string actual = vkm_certificate_thumbprint(*served);
    if (actual != pinned.thumbprint)
        co_return Err(vkm_pin_mismatch_error(pinned.thumbprint, actual));
    co_return Result<void>{};
}

// With `force` the stored pair is not looked at, and a successful download replaces it. If the
// download or the SAN check fails, the function returns before the save, so the files on disk stay
// as they were.
asio::awaitable<Result<PinnedVkmCertificate>> bootstrap_pinned_vkm_certificate(
    NetworkEndpoint endpoint, fs::path directory, bool force) {
    const auto paths = vkm_cert_cache_paths(endpoint, directory);
    // Without the refresh flag only an empty cache is a first use: a lone file is refused as the
    // damaged cache it is.
    auto stored = force ? Result<bool>(false) : vkm_pinned_pair_stored(endpoint, paths);
    if (!stored) co_return Err(std::move(stored).error());
    if (*stored) {
        // A stored pair is used only verified, checked for identity and confirmed live; whatever
        // fails is returned, never answered with a new unverified download.
        auto check = [paths, endpoint]() -> Result<PinnedVkmCertificate> {
            // Captures copies, because the job runs on another thread. The self-check comes before
            // the identity check, so only bytes that match their thumbprint are parsed.
            auto pinned = verify_pinned_vkm_certificate(paths);
            if (!pinned) return pinned;
            if (auto identity = check_vkm_certificate_san(endpoint, pinned->certificate); !identity)
                return Err(std::move(identity).error());
            return pinned;
        };
        auto pinned = co_await pinned_on_blocking_pool(std::move(check));
        if (!pinned) co_return pinned;
        // Needs the server to answer: a good stored pair still gives an error while the endpoint
        // is unreachable.
        auto confirmed = co_await load_pinned_vkm_certificate(endpoint, *pinned);
        if (!confirmed) co_return Err(std::move(confirmed).error());
        co_return pinned;
    }
    // A trial build again, so that a TLS setup problem is told apart from a network failure.
    if (!make_vkm_tls_context(VkmTrust::none, {}))
        co_return Err(pinned_catalogue_error("VKM1201", "cannot build the download client"));
    // There is no pin to check against yet, so this connection runs without trust. The client is
    // used for this one download only.
    const VkmRestClient download_client{VkmTrust::none, {}, {}};
    auto downloaded = co_await download_vkm_bootstrap_certificate(
        download_client, join_vkm_url(endpoint, "/tls/certificate"));
    if (!downloaded) co_return Err(std::move(downloaded).error());
    // Must come before the save: a certificate that does not list the configured IP address never
    // reaches the cache.
    if (auto identity = check_vkm_certificate_san(endpoint, *downloaded); !identity)
        co_return Err(std::move(identity).error());
    // `mutable` lets the job move the DER on; `downloaded` must not be used after this line.
    auto save = [paths, der = std::move(downloaded).value()]() mutable {
        return save_pinned_vkm_certificate(paths, std::move(der));
    };
    auto saved = co_await pinned_on_blocking_pool(std::move(save));
    // Warns only once the pair is on disk. A forced refresh comes through here as well, not just a
    // first use.
    if (saved)
        OZ_LOG_WARN(
            kPinLogTarget,
            "trusting a new server certificate for {} on first use (SHA-256 {}), not verified",
            vkm_base_url(endpoint), saved->thumbprint);
    co_return saved;
}

asio::awaitable<Result<VkmRestClient>> build_vkm_rest_client(NetworkEndpoint endpoint) {
    const auto host = endpoint_host_from_url(endpoint.ip);
    // A host name, or an endpoint without a host, gets the default client and leaves the pin cache
    // untouched.
    if (!host || !is_ip_address(*host)) co_return VkmRestClient{};
    auto directory = vkm_cert_cache_dir();
    if (!directory) co_return Err(std::move(directory).error());
    // While the variable stays set, each build downloads again and replaces the pin.
    const bool force = env_flag_enabled(kVkmCertRefreshVariable);
    auto pinned = co_await bootstrap_pinned_vkm_certificate(endpoint, *directory, force);
    if (!pinned) co_return Err(std::move(pinned).error());
    co_return build_pinned_vkm_http_client(*pinned);
}

// Makes no test of the host, so calling it already means choosing a pinned connection; the
// decision between a pin and the public roots lies with the caller.
asio::awaitable<Result<std::shared_ptr<asio::ssl::context>>> build_vkm_ws_tls_connector(
    NetworkEndpoint endpoint) {
    auto directory = vkm_cert_cache_dir();
    if (!directory) co_return Err(std::move(directory).error());
    const bool force = env_flag_enabled(kVkmCertRefreshVariable);
    auto pinned = co_await bootstrap_pinned_vkm_certificate(endpoint, *directory, force);
    if (!pinned) co_return Err(std::move(pinned).error());
    co_return build_pinned_ws_tls_config(*pinned);
}

}  // namespace tessaro::adapters::vkm::infra::rest
