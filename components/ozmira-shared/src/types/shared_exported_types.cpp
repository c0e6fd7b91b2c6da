/*
 * Fills a registry with the order, account, market data, strategy and error types that this
 * component shares. The work is one flat run of registrations without branches, so each call to
 * the function offers the same set. The types are passed as template arguments, so no value of any
 * of them is needed here.
 */
#include "ozmira_shared/types/shared_exported_types.hpp"

#include "ozmira_shared/domain/accounts/account.hpp"
#include "ozmira_shared/domain/orders/amendment.hpp"
#include "ozmira_shared/domain/orders/operation_progress.hpp"
#include "ozmira_shared/domain/orders/operation_receipt.hpp"
#include "ozmira_shared/domain/orders/order_capabilities.hpp"
#include "ozmira_shared/dtos/accounts/account_snapshot_dto.hpp"
#include "ozmira_shared/dtos/accounts/settlement_dto.hpp"
#include "ozmira_shared/dtos/accounts/trading_readiness.hpp"
#include "ozmira_shared/dtos/orders/amendment_dto.hpp"
#include "ozmira_shared/error/api_error.hpp"
#include "ozmira_shared/nats/nats_payload/algo_params.hpp"
#include "ozmira_shared/nats/nats_payload/connection_status.hpp"
#include "ozmira_shared/nats/nats_payload/enum_mappings.hpp"
#include "ozmira_shared/nats/nats_payload/instrument.hpp"
#include "ozmira_shared/nats/nats_payload/latency.hpp"
#include "ozmira_shared/nats/nats_payload/login_user_details.hpp"
#include "ozmira_shared/nats/nats_payload/market_data_price.hpp"
#include "ozmira_shared/nats/nats_payload/market_data_source.hpp"
#include "ozmira_shared/nats/nats_payload/market_depth.hpp"
#include "ozmira_shared/nats/nats_payload/network_endpoint.hpp"
#include "ozmira_shared/nats/nats_payload/option_kind.hpp"
#include "ozmira_shared/nats/nats_payload/option_style.hpp"
#include "ozmira_shared/nats/nats_payload/order.hpp"
#include "ozmira_shared/nats/nats_payload/order_enums.hpp"
#include "ozmira_shared/nats/nats_payload/outright_order.hpp"
#include "ozmira_shared/nats/nats_payload/positions.hpp"
#include "ozmira_shared/nats/nats_payload/strategy_contract.hpp"
#include "ozmira_shared/nats/nats_payload/strategy_order.hpp"
#include "ozmira_shared/nats/nats_payload/trade_fill.hpp"

namespace ozmira_shared::types {

// Writes to the registry it is given, which need not be the process-wide one, so a caller can fill
// a separate instance. A type left out of the list causes no compile error here; it is simply not
// registered by this function. Adding one takes a line below and an include above that declares
// it.
void register_shared_exported_types(ExportedTypeRegistry& registry) {
    using namespace ozmira_shared::nats::nats_payload;
    namespace orders = ozmira_shared::domain::orders;
    namespace accounts = ozmira_shared::dtos::accounts;
    namespace error = ozmira_shared::error;
    // Spelled out in full because the orders alias already stands for domain::orders.
    registry.register_type<dtos::orders::AmendmentGuard>();
    registry.register_type<accounts::AccountRow>();
    registry.register_type<accounts::AccountSummarySnapshot>();
    registry.register_type<accounts::AdapterAccountSnapshot>();
    registry.register_type<EnumMappings>();
    registry.register_type<orders::Amendment>();
    registry.register_type<orders::AmendmentPhase>();
    registry.register_type<accounts::SettlementSession>();
    registry.register_type<accounts::SettlementDecision>();
    registry.register_type<OrderKind>();
    registry.register_type<OrderType>();
    registry.register_type<TimeInForce>();
    registry.register_type<CanonicalHedgeFlag>();
    registry.register_type<CanonicalOpenClose>();
    registry.register_type<CanonicalOrderSide>();
    registry.register_type<CanonicalOrderStatus>();
    registry.register_type<orders::OrderOperationReceipt>();
    registry.register_type<accounts::TradingReadiness>();
    registry.register_type<OptionKind>();
    registry.register_type<error::ApiError>();
    registry.register_type<error::ApiErrorField>();
    registry.register_type<orders::OrderCapabilities>();
    registry.register_type<OptionStyle>();
    registry.register_type<orders::WorkerStage>();
    registry.register_type<orders::ProviderStage>();
    registry.register_type<orders::OperationProgress>();
    registry.register_type<orders::DeliveryMilestones>();
    registry.register_type<orders::OperationMilestones>();
    // From here to StrategyContractUpdateRequest the names run from shortest to longest, and
    // alphabetically within one length. Keeping that order gives a new type a single place and
    // makes a duplicate easy to spot.
    registry.register_type<Order>();
    registry.register_type<Product>();
    registry.register_type<Contract>();
    registry.register_type<TradeFill>();
    registry.register_type<PovOrderParams>();
    registry.register_type<MarketDataPrice>();
    registry.register_type<NetworkEndpoint>();
    registry.register_type<TwapOrderParams>();
    registry.register_type<ConnectionStatus>();
    registry.register_type<LoginUserDetails>();
    registry.register_type<NewOutrightOrder>();
    registry.register_type<NewStrategyOrder>();
    registry.register_type<StrategyContract>();
    registry.register_type<WsPingStatsEvent>();
    registry.register_type<ProductBatchEvent>();
    registry.register_type<AmendOutrightOrder>();
    registry.register_type<AmendStrategyOrder>();
    registry.register_type<ContractsByProduct>();
    registry.register_type<MarketDataDomLevel>();
    registry.register_type<MarketDataDomPrice>();
    registry.register_type<PipelineTimestamps>();
    registry.register_type<CancelOutrightOrder>();
    registry.register_type<OutrightOrderAction>();
    registry.register_type<StrategyLegContract>();
    registry.register_type<StrategyOrderAction>();
    registry.register_type<ConnectionReasonCode>();
    registry.register_type<ControlStrategyOrder>();
    registry.register_type<MarketDataSourceType>();
    registry.register_type<OutrightOrderRequest>();
    registry.register_type<StrategyContractList>();
    registry.register_type<StrategyOrderRequest>();
    registry.register_type<BrokerEndpointsUpdate>();
    registry.register_type<ConnectionStatusEvent>();
    registry.register_type<StrategyControlAction>();
    registry.register_type<TraderAccountPosition>();
    registry.register_type<MarketDataPriceEnvelope>();
    registry.register_type<StrategyContractListRequest>();
    registry.register_type<TraderAccountPositionsPacket>();
    registry.register_type<StrategyContractCreateRequest>();
    registry.register_type<StrategyContractDeleteRequest>();
    registry.register_type<StrategyContractUpdateRequest>();
    // The domain account types need their full path, since accounts alone would look in the DTO
    // namespace.
    registry.register_type<domain::accounts::AccountRecord>();
    registry.register_type<domain::accounts::AccountValues>();
    registry.register_type<domain::accounts::AccountDataStatus>();
}

}  // namespace ozmira_shared::types
