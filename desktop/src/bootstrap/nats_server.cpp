#include "bootstrap/nats_server.hpp"

namespace ozmira_halvo::bootstrap {
namespace nats_server = ozmira_halvo::infra::nats_server;
using ozmira_shared::Err;
using ozmira_shared::Ok;

ozmira_shared::Result<void> prepare_embedded_nats(
    const platform::shell::AppHandle& app, const nats_server::NatsServerStartOptions& options) {
    auto start = options;
    if (!start.resource_folder) start.resource_folder = app.resource_dir();
    auto prepared = nats_server::prepare_embedded_nats(app.app_data_dir(), std::move(start));
    if (!prepared) return Err(std::move(prepared).error());
    app.manage(std::shared_ptr<nats_server::EmbeddedNatsServer>(std::move(prepared->server)));
    app.manage(std::make_shared<EmbeddedNatsAccess>(EmbeddedNatsAccess{
        prepared->client_url, std::move(prepared->secret), std::move(prepared->client_settings)}));
    return Ok;
}

}  // namespace ozmira_halvo::bootstrap
