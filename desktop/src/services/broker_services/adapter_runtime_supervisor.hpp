// The broker runtimes the desktop program runs per connection, and the adapter drivers by kind
// that connect and disconnect them.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "domain/broker_connection_dm/broker_connection_dm.hpp"
#include "ozmira_shared/error/api_error.hpp"
#include "ozmira_shared/result.hpp"

namespace ozmira_halvo::services::broker_services {

using domain::broker_connection_dm::TessaroKind;

// The desktop side of one adapter kind.
class AdapterDriver {
public:
    virtual ~AdapterDriver() = default;
    virtual TessaroKind kind() const = 0;
    // Disconnects the connection's broker session.
    virtual boost::asio::awaitable<ozmira_shared::Result<void>> disconnect(std::string connection_id) = 0;
};

struct TessaroRuntimeEntry {
    TessaroKind adapter_kind = TessaroKind::vkm;
};

class TessaroRuntimeSupervisor {
public:
    void register_driver(std::shared_ptr<AdapterDriver> driver);
    std::shared_ptr<AdapterDriver> driver_for(TessaroKind kind) const;

    void insert_runtime(std::string connection_id, TessaroRuntimeEntry entry);
    void remove_runtime(const std::string& connection_id);
    // A copy of the runtime table, in its order.
    std::vector<std::pair<std::string, TessaroRuntimeEntry>> runtimes() const;

private:
    mutable std::shared_mutex runtimes_mutex_;
    std::map<std::string, TessaroRuntimeEntry> runtimes_;
    mutable std::shared_mutex drivers_mutex_;
    std::map<TessaroKind, std::shared_ptr<AdapterDriver>> drivers_;
};

// Disconnects every runtime the table holds when it is called, one after the other through its
// kind's driver, removing each entry once its disconnect has finished (successfully or not). A
// runtime whose kind has no driver keeps its entry and fails with "KQ0004". Each failure is
// logged; the first is returned. No lock is held while a disconnect runs, so a runtime added
// meanwhile is left alone.
boost::asio::awaitable<std::optional<ozmira_shared::error::ApiError>> disconnect_all_broker_runtimes(
    std::shared_ptr<TessaroRuntimeSupervisor> supervisor);

}  // namespace ozmira_halvo::services::broker_services
