// The desktop side of CTP connections. Unlike CQG, the trading and market-data fronts and the
// broker settings (the broker profile, and the user's acceptance of the CTP notice) come from the
// adapter instance in the runtime configuration and travel inside the login request, the user
// name and password go as given, and the session and the adapter revision stay under watch while
// the worker is probed and logged in: a logout, a new sign-in or a change of the connection
// abandons the connect at once ("CT0001.staleSession").
//
// Every error the driver builds itself is CT0001 (the catalogue's message and action) with a key:
// staleSession, nativeUnavailable (the packaged CTP bundle did not verify at start-up, or was not
// checked: PackagedResourcesState), invalidConfiguration (no such instance), nativeFailure (the
// worker start did not complete), workerNotReady (the readiness probe failed, whatever the
// reason), loginTimeout, queryTimeout.
#pragma once

#include <chrono>
#include <optional>

#include "adapters/adapter_driver.hpp"
#include "adapters/worker_readiness.hpp"
#include "platform/shell/app_handle.hpp"

namespace ozmira_halvo::infra::adapters::ctp {

struct CtpDriverTimings {
    // How often the session and the adapter revision are checked while a connect waits.
    std::chrono::milliseconds session_watch{50};
    std::chrono::milliseconds login_deadline{270'000};
    std::chrono::milliseconds query_deadline{95'000};
    ReadinessTiming readiness{};
};

class CtpAdapterDriver final : public AdapterDriver {
public:
    explicit CtpAdapterDriver(platform::shell::AppHandle app, CtpDriverTimings timings = {})
        : app_(std::move(app)), timings_(timings) {}

    domain::broker_connection_dm::TessaroKind kind() const override {
        return domain::broker_connection_dm::TessaroKind::ctp;
    }

    boost::asio::awaitable<ozmira_shared::Result<AdapterRuntimeEntry>> connect(
        BrokerConnectionRecord record, BrokerLoginCredentials credentials) override;
    boost::asio::awaitable<ozmira_shared::Result<void>> disconnect(
        AdapterRuntimeEntry entry) override;
    boost::asio::awaitable<ozmira_shared::Result<std::vector<Product>>> product_list(
        AdapterRuntimeEntry entry) override;
    // The roots are not used: CTP lists every product.
    boost::asio::awaitable<ozmira_shared::Result<std::vector<Product>>> query_product_list(
        AdapterRuntimeEntry entry, std::optional<std::vector<std::string>> roots) override;
    boost::asio::awaitable<ozmira_shared::Result<ContractsByProduct>> contract_list(
        AdapterRuntimeEntry entry, std::vector<std::string> product_ids) override;

private:
    platform::shell::AppHandle app_;
    CtpDriverTimings timings_;
};

}  // namespace ozmira_halvo::infra::adapters::ctp
