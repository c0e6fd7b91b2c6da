// The market side of one CTP login: its instrument catalogue, the contract keys with a native
// subscription, and the freshness gate of published depth; and the query that builds the
// catalogue from the front's instrument list.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>

#include "adapters/ctp/domain/marketdata/catalogue.hpp"
#include "adapters/ctp/native/read_query.hpp"
#include "main/result.hpp"

namespace tessaro::adapters::ctp::native {
struct CtpNativeSession;
}

namespace tessaro::adapters::ctp::services::marketdata {

struct CtpMarketState {
    // Replaced whole by a completed instrument query, and only by one.
    domain::marketdata::CtpInstrumentCatalogue catalogue;
    bool catalogue_loaded = false;
    // The contract keys the front confirmed a subscription for.
    std::set<std::string, std::less<>> native_subscriptions;
    // Contract key -> the exchange instant (ms) of the newest depth published, none yet.
    std::map<std::string, std::optional<std::int64_t>, std::less<>> tick_times;
};

// Builds a new catalogue from the front's instrument list (a read query of Instruments, its
// events of other owners handed to `foreign` as they come) and installs it into `market` when it
// agrees with the live subscriptions: every subscribed key in both catalogues under one
// instrument, or in neither (else CT0001.queryFailed and a WARN naming the key). A query that
// fails, or is abandoned where it waits, leaves `market` as it was.
boost::asio::awaitable<Result<void>> query_native_instrument_catalogue(
    CtpMarketState& market, native::CtpNativeSession& session,
    native::CtpForeignEventRoute foreign);

}  // namespace tessaro::adapters::ctp::services::marketdata
