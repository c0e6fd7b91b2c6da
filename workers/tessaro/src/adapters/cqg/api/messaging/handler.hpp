// The request handler of a CQG worker: every message on one of its eight command subjects comes
// here, is told apart by exact comparison with the subjects built for its identity, and goes to its
// route. The readiness probe and the endpoints update are answered here; the login and the five
// routes to the live session are the session service's (services/session/cqg_requests). Only the
// configuration (read once and after each endpoints update) and the subjects of its identity are
// kept between messages.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "adapters/cqg/services/session/cqg_connect.hpp"
#include "adapters/cqg/services/session/cqg_requests.hpp"
#include "main/worker_identity.hpp"
#include "messaging/handler_config.hpp"
#include "messaging/nats_service.hpp"
#include "state/configuration/endpoints_state.hpp"

namespace tessaro::adapters::cqg::api::messaging::handler {

inline constexpr std::string_view kTarget = "tessaro::adapters::cqg::api::messaging::handler";

using ozmira_shared::nats::nats_client::NatsClient;
using ozmira_shared::nats::nats_client::NatsMessage;

// The subjects in the order they are compared.
enum class CqgRoute : std::uint8_t {
    Ready,
    Login,
    ProductList,
    ContractList,
    MarketData,
    DomMarketData,
    OutrightOrder,
    EndpointsUpdate,
};

struct CqgHandlerOptions : ::tessaro::infra::messaging::HandlerConfig {
    services::session::CqgTradeEndpointSource trade_endpoint =
        ::tessaro::state::configuration::endpoints_state::read_broker_endpoints;
};

// The route of `subject` among the subjects built for `identity`, none when it matches none, or
// the first subject builder's error.
Result<std::optional<CqgRoute>> route_cqg_subject(const WorkerIdentity& identity,
                                                  std::string_view subject);

// Serves one message. A failure when the configuration, the identity or a subject cannot be
// built (nothing is logged or answered then), when a login has no reply subject, when an
// endpoints update does not decode, when a metadata command finds its lane closed or full, and
// when an answer cannot go out. A subject that matches none is logged at WARN and ends with
// success.
boost::asio::awaitable<Result<void, std::string>> handle_cqg_adapter_message(
    const CqgHandlerOptions& options, const services::session::CqgConnectServices& services,
    NatsClient client, NatsMessage message);

class CqgRequestHandler final : public ::tessaro::infra::messaging::CommandHandler {
public:
    CqgRequestHandler(CqgHandlerOptions options, services::session::CqgConnectServices services)
        : options_(std::move(options)), services_(services) {}

    // The request holds a ticket of the session context while it is served: the worker's stop
    // waits for it before what it borrows goes.
    boost::asio::awaitable<Result<void, std::string>> handle(NatsClient client,
                                                             NatsMessage message) override;

private:
    CqgHandlerOptions options_;
    services::session::CqgConnectServices services_;
};

}  // namespace tessaro::adapters::cqg::api::messaging::handler
