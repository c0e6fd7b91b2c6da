// The base of the tests' adapter drivers that each answer one call their own way: a driver of one
// kind that connects every connection without accounts and answers every list with nothing; and
// the product record those lists carry.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "adapters/adapter_driver.hpp"
#include "ozmira_shared/error/error_handler.hpp"

namespace ozmira_halvo::test_support {

// A product of `exchange` named `name` with tick size `tick`.
inline ozmira_shared::nats::nats_payload::Product listed_product(std::string exchange,
                                                                 std::string name,
                                                                 double tick = 0.25) {
    ozmira_shared::nats::nats_payload::Product product;
    product.exchange_name = std::move(exchange);
    product.product_name = std::move(name);
    product.tick_size = tick;
    return product;
}

class QuietDriver : public infra::adapters::AdapterDriver {
public:
    explicit QuietDriver(domain::broker_connection_dm::TessaroKind kind) : kind_(kind) {}

    domain::broker_connection_dm::TessaroKind kind() const override { return kind_; }
    boost::asio::awaitable<ozmira_shared::Result<infra::adapters::AdapterRuntimeEntry>> connect(
        domain::broker_connection_dm::BrokerConnectionRecord record,
        infra::adapters::BrokerLoginCredentials) override {
        co_return infra::adapters::AdapterRuntimeEntry{
            std::nullopt, record.connection_id, {}, kind_};
    }
    boost::asio::awaitable<ozmira_shared::Result<void>> disconnect(
        infra::adapters::AdapterRuntimeEntry) override {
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
