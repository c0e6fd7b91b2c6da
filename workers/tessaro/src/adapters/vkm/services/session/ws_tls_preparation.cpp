/*
 * Chooses between a cached pin and the bootstrap for an IP endpoint. The cache is read through a
 * blocking task, the pin is then tried against the live server, and a confirmed pin is turned into
 * a TLS context here. For an IP endpoint the other paths, save a failed context build, end in the
 * bootstrap call.
 */
#include "adapters/vkm/services/session/ws_tls_preparation.hpp"

#include "adapters/vkm/infra/rest/pin_cache.hpp"
#include "adapters/vkm/infra/rest/pinned_client.hpp"
#include "ozmira_shared/async/async.hpp"

namespace tessaro::adapters::vkm::services::session::ws {

namespace {
namespace asio = boost::asio;
namespace rest = ::tessaro::adapters::vkm::infra::rest;
using ozmira_shared::Err;
using ozmira_shared::Result;
using VkmWsTlsContext = std::shared_ptr<asio::ssl::context>;

// The cached pin, or none when there is none or the cache cannot be read (the bootstrap then
// meets the same fault and reports it).
asio::awaitable<std::optional<rest::PinnedVkmCertificate>> cached_vkm_ws_pin(
    const rest::NetworkEndpoint& endpoint) {
    // The closure keeps its own copy of the endpoint because it runs through spawn_blocking, apart
    // from this coroutine.
    auto read = [endpoint]() -> std::optional<rest::PinnedVkmCertificate> {
        auto directory = rest::vkm_cert_cache_dir();
        if (!directory) return std::nullopt;
        auto cached = rest::load_pinned_vkm_certificate_cache(endpoint, *directory);
        if (!cached || !*cached) return std::nullopt;
        return std::move(**cached);
    };
    auto loaded = co_await ozmira_shared::async::spawn_blocking(std::move(read));
    if (!loaded) co_return std::nullopt;
    co_return std::move(*loaded);
}
}  // namespace

bool vkm_ws_endpoint_is_pinned(const rest::NetworkEndpoint& endpoint) {
    // A URL that yields no host counts as not pinned, so it takes the host-name path.
    const auto host = rest::endpoint_host_from_url(endpoint.ip);
    return host && rest::is_ip_address(*host);
}

asio::awaitable<Result<std::optional<VkmWsTlsContext>>> prepare_vkm_ws_tls_connector(
    rest::NetworkEndpoint endpoint) {
    // An empty optional is a success: the caller gets neither a context nor an error.
    if (!vkm_ws_endpoint_is_pinned(endpoint)) co_return std::optional<VkmWsTlsContext>{};
    if (!rest::env_flag_enabled(rest::kVkmCertRefreshVariable)) {
        auto cached = co_await cached_vkm_ws_pin(endpoint);
        if (cached) {
            auto confirmed = co_await rest::load_pinned_vkm_certificate(endpoint, *cached);
            if (confirmed) {
                // A confirmed pin that yields no context ends the preparation with that error; the
                // bootstrap is not tried after it.
                auto context = rest::build_pinned_ws_tls_config(*cached);
                if (!context) co_return Err(std::move(context).error());
                co_return std::optional<VkmWsTlsContext>(std::move(*context));
            }
        }
    }
    auto built = co_await rest::build_vkm_ws_tls_connector(endpoint);
    if (!built) co_return Err(std::move(built).error());
    co_return std::optional<VkmWsTlsContext>(std::move(*built));
}

}  // namespace tessaro::adapters::vkm::services::session::ws
