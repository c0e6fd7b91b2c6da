// A driver that stands in for CQG and CTP where the driver is not the point (their own tests cover
// the real ones): it connects with the accounts it is told, fails with a key it is told, can hold
// a connect until released, and fail its disconnects.
#pragma once

#include <atomic>
#include <optional>
#include <string>
#include <vector>

#include "adapters/adapter_driver.hpp"
#include "ozmira_shared/async/notify.hpp"
#include "ozmira_shared/error/error_handler.hpp"

namespace ozmira_halvo::test_support {

// Connects with the accounts it is told; fails with a key it is told; can hold a connect until
// released, and fail its disconnects.
class StandInDriver final : public infra::adapters::AdapterDriver {
public:
    explicit StandInDriver(domain::broker_connection_dm::TessaroKind kind) : kind_(kind) {}

    std::vector<std::string> accounts{"A1", "A2"};
    std::optional<std::string> connect_error_key;
    std::atomic<bool> fail_disconnect{false};
    std::atomic<bool> hold{false};
    std::atomic<int> connects{0};
    std::atomic<int> disconnects{0};
    ozmira_shared::async::Notify release;

    domain::broker_connection_dm::TessaroKind kind() const override { return kind_; }
    boost::asio::awaitable<ozmira_shared::Result<infra::adapters::AdapterRuntimeEntry>> connect(
        domain::broker_connection_dm::BrokerConnectionRecord record,
        infra::adapters::BrokerLoginCredentials) override {
        ++connects;
        if (hold) co_await release.notified();
        if (connect_error_key)
            co_return ozmira_shared::Err(
                ozmira_shared::error::api_error_from_code("KQ0014").with_key(*connect_error_key));
        co_return infra::adapters::AdapterRuntimeEntry{17, record.connection_id, accounts, kind_};
    }
    boost::asio::awaitable<ozmira_shared::Result<void>> disconnect(
        infra::adapters::AdapterRuntimeEntry) override {
        ++disconnects;
        if (fail_disconnect)
            co_return ozmira_shared::Err(
                ozmira_shared::error::api_error_from_code("KQ0011").with_key("KQ0011"));
        co_return ozmira_shared::Result<void>{};
    }
    boost::asio::awaitable<
        ozmira_shared::Result<std::vector<ozmira_shared::nats::nats_payload::Product>>>
    product_list(infra::adapters::AdapterRuntimeEntry) override {
        co_return std::vector<ozmira_shared::nats::nats_payload::Product>{};
    }
    boost::asio::awaitable<
        ozmira_shared::Result<std::vector<ozmira_shared::nats::nats_payload::Product>>>
    query_product_list(infra::adapters::AdapterRuntimeEntry,
                       std::optional<std::vector<std::string>>) override {
        co_return std::vector<ozmira_shared::nats::nats_payload::Product>{};
    }
    boost::asio::awaitable<
        ozmira_shared::Result<ozmira_shared::nats::nats_payload::ContractsByProduct>>
    contract_list(infra::adapters::AdapterRuntimeEntry, std::vector<std::string>) override {
        co_return ozmira_shared::nats::nats_payload::ContractsByProduct{};
    }

private:
    domain::broker_connection_dm::TessaroKind kind_;
};

}  // namespace ozmira_halvo::test_support
