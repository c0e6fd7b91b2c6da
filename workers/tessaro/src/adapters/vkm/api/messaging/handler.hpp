// The request handler of a VKM worker: every message on one of its fourteen command subjects is
// routed here, by exact comparison with the subjects of the worker's identity, to the branch that
// serves it. The readiness probe and the endpoints update are answered here; the metadata and
// strategy contract requests go to their REST branches; login, enum mappings, market-data
// subscriptions and order operations go to the branches plugged into `VkmRequestBranches`, and a
// branch that is not plugged in refuses the request at once, as a worker without that service
// does. Only the configuration (see `VkmHandlerOptions::config`) and the subjects of the last
// identity are kept between messages.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "adapters/vkm/api/request_support.hpp"
#include "main/app_config.hpp"
#include "messaging/handler_config.hpp"
#include "messaging/nats_service.hpp"
#include "services/orders/operation_registry.hpp"

namespace tessaro::adapters::vkm::api::messaging::handler {

using request_support::BranchResult;
using request_support::NatsClient;
using request_support::NatsMessage;
using request_support::VkmRestRequestContext;

inline constexpr std::string_view kTarget = "tessaro::adapters::vkm::api::messaging::handler";

// A branch served by another module: it checks the reply subject, reads the body and answers by
// itself. Whatever else it needs (the worker's publishers, its session) it holds in its closure.
using VkmBranch =
    std::function<boost::asio::awaitable<BranchResult>(VkmRestRequestContext, NatsMessage)>;
// The strategy order branch runs once admission has registered the operation.
using VkmStrategyOrderBranch = std::function<boost::asio::awaitable<BranchResult>(
    VkmRestRequestContext, NatsMessage,
    std::shared_ptr<::tessaro::services::orders::operation_registry::OperationRecord>)>;

// The branches whose services live elsewhere. An empty one refuses its requests with IN0001.
struct VkmRequestBranches {
    VkmBranch login;                            // auth.login.req
    VkmBranch enum_mappings;                    // metadata.enum-mappings.req
    VkmBranch market_data_subscribe;            // mktdata.subscribe.req
    VkmBranch market_data_dom_subscribe;        // mktdata-dom.subscribe.req
    VkmBranch outright_order_ops;               // outright-order.ops.req, admits by itself
    VkmStrategyOrderBranch strategy_order_ops;  // strategy-order.ops.req, after admission
};

using VkmConfigSource = ::tessaro::infra::messaging::ConfigSource;

// The configuration is read as every worker's handler reads it (`config`, `config_changed`).
struct VkmHandlerOptions : ::tessaro::infra::messaging::HandlerConfig {
    request_support::TradeEndpointSource trade_endpoint =
        ::tessaro::state::configuration::endpoints_state::read_broker_endpoints;
    std::chrono::milliseconds mutation_deadline{5000};
    VkmRequestBranches branches;
};

// The fourteen subjects in the order they are built and compared.
enum class VkmRoute : std::uint8_t {
    Ready,
    Login,
    ProductList,
    ContractList,
    EnumMappings,
    StrategyContractList,
    StrategyContractCreate,
    StrategyContractUpdate,
    StrategyContractDelete,
    EndpointsUpdate,
    MarketDataSubscribe,
    MarketDataDomSubscribe,
    OutrightOrderOps,
    StrategyOrderOps,
};

// The route of `subject` among the subjects built for `identity` (the first exact match), none
// when it matches no subject, or the first subject builder's error.
Result<std::optional<VkmRoute>> route_vkm_subject(const WorkerIdentity& identity,
                                                  std::string_view subject);

// Serves one message: logs it, reads the configuration, builds the identity, finds the subject
// among the identity's and routes. An error when the configuration, the identity or a subject
// cannot be built, when a branch fails, or when an answer of the readiness probe or the endpoints
// update cannot go out. A subject that matches none is logged at WARN and ends with success.
boost::asio::awaitable<BranchResult> handle_vkm_adapter_message(const VkmHandlerOptions& options,
                                                                NatsClient client,
                                                                NatsMessage message);

class VkmRequestHandler final : public ::tessaro::infra::messaging::CommandHandler {
public:
    explicit VkmRequestHandler(VkmHandlerOptions options) : options_(std::move(options)) {}

    boost::asio::awaitable<Result<void, std::string>> handle(NatsClient client,
                                                             NatsMessage message) override {
        return handle_vkm_adapter_message(options_, std::move(client), std::move(message));
    }

private:
    VkmHandlerOptions options_;
};

}  // namespace tessaro::adapters::vkm::api::messaging::handler
