// The desktop side of one adapter kind's connections, as the broker runtime supervisor drives it:
// the interface every driver implements and the runtime entry its connect builds. It sits below
// both the drivers and the supervisor, so that neither includes the other.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "domain/auth_dm/broker_login_dm.hpp"
#include "domain/broker_connection_dm/broker_connection_dm.hpp"
#include "ozmira_shared/nats/nats_payload/instrument.hpp"
#include "ozmira_shared/result.hpp"

namespace ozmira_halvo::infra::adapters {

using domain::auth_dm::BrokerLoginCredentials;
using domain::broker_connection_dm::BrokerConnectionRecord;
using domain::broker_connection_dm::TessaroKind;
using ozmira_shared::nats::nats_payload::ContractsByProduct;
using ozmira_shared::nats::nats_payload::Product;

// One connected broker connection, as its driver's connect built it.
struct AdapterRuntimeEntry {
    // The worker's websocket round trip from its login reply, when it gave one.
    std::optional<std::uint64_t> ws_rtt_ms;
    std::string connection_id;
    // The trader accounts of the login reply; empty without user details.
    std::vector<std::string> trader_accs;
    TessaroKind adapter_kind = TessaroKind::cqg;

    friend bool operator==(const AdapterRuntimeEntry&, const AdapterRuntimeEntry&) = default;
};

// The desktop side of one adapter kind's connections. Shared by the supervisor and every operation
// in flight; operations keep their state in their own coroutine frames and never change the
// driver.
class AdapterDriver {
public:
    virtual ~AdapterDriver() = default;
    virtual TessaroKind kind() const = 0;
    virtual boost::asio::awaitable<ozmira_shared::Result<AdapterRuntimeEntry>> connect(
        BrokerConnectionRecord record, BrokerLoginCredentials credentials) = 0;
    virtual boost::asio::awaitable<ozmira_shared::Result<void>> disconnect(
        AdapterRuntimeEntry entry) = 0;
    // The product list: `query_product_list` without roots.
    virtual boost::asio::awaitable<ozmira_shared::Result<std::vector<Product>>> product_list(
        AdapterRuntimeEntry entry) = 0;
    // Restricted to product roots; no roots (absent or empty) is the whole list.
    virtual boost::asio::awaitable<ozmira_shared::Result<std::vector<Product>>> query_product_list(
        AdapterRuntimeEntry entry, std::optional<std::vector<std::string>> roots) = 0;
    virtual boost::asio::awaitable<ozmira_shared::Result<ContractsByProduct>> contract_list(
        AdapterRuntimeEntry entry, std::vector<std::string> product_ids) = 0;
};

}  // namespace ozmira_halvo::infra::adapters
