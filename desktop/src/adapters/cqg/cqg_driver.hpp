// The desktop side of CQG connections: connect starts the connection's worker if needed, waits
// until it answers, hands it the CQG WebAPI address (as both the trade and the market-data
// endpoint) and sends the broker login; disconnect ends the worker through the shared disconnect;
// the listings ask the worker for products and contracts. The worker itself holds the CQG WebAPI
// session; the driver only sends requests over the local server and reads the acknowledgements.
//
// A connect that fails after the worker was started leaves it running and registered: stopping it
// is the caller's decision. The driver logs only its progress lines (target
// ozmira_halvo::infra::adapters::cqg::cqg_driver), never a password.
#pragma once

#include <optional>

#include "adapters/adapter_driver.hpp"
#include "adapters/worker_readiness.hpp"
#include "platform/shell/app_handle.hpp"

namespace ozmira_halvo::infra::adapters::cqg {

class CqgAdapterDriver final : public AdapterDriver {
public:
    // Without an application every operation but `kind` fails with "KQ0010.missingAppContext".
    explicit CqgAdapterDriver(std::optional<platform::shell::AppHandle> app,
                              WorkerStartTiming worker_start = {})
        : app_(std::move(app)), worker_start_(worker_start) {}

    domain::broker_connection_dm::TessaroKind kind() const override {
        return domain::broker_connection_dm::TessaroKind::cqg;
    }

    // Errors: "KQ0014" (blank user name or password, checked first), "KQ0016" (no WebAPI host or
    // port), the worker start's, "MD0001" ("CQG adapter service is not ready yet. Please retry.")
    // when the worker answers neither the readiness probe nor the endpoints, "AU0106" (the login
    // request failed) and "AU0108" (its reply unreadable), or the worker's own refusal.
    boost::asio::awaitable<ozmira_shared::Result<AdapterRuntimeEntry>> connect(
        BrokerConnectionRecord record, BrokerLoginCredentials credentials) override;
    boost::asio::awaitable<ozmira_shared::Result<void>> disconnect(
        AdapterRuntimeEntry entry) override;
    // "MD2110" when the request fails, "MD2113" when the reply is unreadable (contracts: "MD2114",
    // "MD2116").
    boost::asio::awaitable<ozmira_shared::Result<std::vector<Product>>> product_list(
        AdapterRuntimeEntry entry) override;
    boost::asio::awaitable<ozmira_shared::Result<std::vector<Product>>> query_product_list(
        AdapterRuntimeEntry entry, std::optional<std::vector<std::string>> roots) override;
    boost::asio::awaitable<ozmira_shared::Result<ContractsByProduct>> contract_list(
        AdapterRuntimeEntry entry, std::vector<std::string> product_ids) override;

private:
    std::optional<platform::shell::AppHandle> app_;
    WorkerStartTiming worker_start_;
};

}  // namespace ozmira_halvo::infra::adapters::cqg
