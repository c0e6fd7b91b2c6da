// The program's bounded request queues: their names, capacities, the one deadline their callers
// pass for both stages, and how their failures reach the caller.
//
//   "adapter_connections"  keyed owner, 16 in the channel and 16 held; connect, disconnect and
//                          lifecycle requests of broker connections; 120 s; "AM0001" keys
//   "adapter_management"   serial owner, 64; adapter management changes; 120 s; "AM0001" keys
//   "adapter_market_data"  serial owner, 64; the adapter market-data providers; 5 s; "PC0001" keys
//   "halvo_catalog"        serial owner, 64; the own catalogue; 5 s; "PC0001" keys
//   "settings_commit"      serial owner, 64; settings changes; 5 s; "IN0001" keys
//
// Each queue is created at start-up by its coordinator's constructor and held by one managed state
// object, through which every caller reaches it.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <utility>

#include "infra/runtime/bounded_request_queue.hpp"
#include "ozmira_shared/error/api_error.hpp"

namespace ozmira_halvo::infra::runtime {

struct NamedQueue {
    std::string_view name;
    std::size_t capacity;
    std::chrono::seconds deadline;  // admission, then reply from admission
};

inline constexpr NamedQueue kAdapterConnectionsQueue{"adapter_connections", 16,
                                                     std::chrono::seconds(120)};
inline constexpr NamedQueue kAdapterManagementQueue{"adapter_management", 64,
                                                    std::chrono::seconds(120)};
inline constexpr NamedQueue kAdapterMarketDataQueue{"adapter_market_data", 64,
                                                    std::chrono::seconds(5)};
inline constexpr NamedQueue kHalvoCatalogQueue{"halvo_catalog", 64, std::chrono::seconds(5)};
inline constexpr NamedQueue kSettingsCommitQueue{"settings_commit", 64, std::chrono::seconds(5)};

// "PC0001" with the key "PC0001.busy" (Busy), "PC0001.unavailable" (Unavailable) or
// "PC0001.outcomeUnknown" (ReplyTimedOut, ReplyDropped): the catalogue's and the market-data
// providers' callers.
ozmira_shared::error::ApiError request_queue_error_to_product_catalog_error(
    RequestQueueError error);

// The catalogue's version counter: the catalogue coordinator adds one for every mutation it
// applies; work that waited on the catalogue compares it before and after.
using CatalogVersion = std::shared_ptr<std::atomic<std::uint64_t>>;

// The "halvo_catalog" queue with the given capacity, its version counter (0) and the receiving
// side. The caller starts the serial owner with a copy of the handle and of the counter: because
// the owner keeps a handle, the channel never closes while the owner runs.
template <class Request, class Reply>
struct CatalogRequestQueue {
    BoundedRequestQueue<Request, Reply> queue;
    CatalogVersion version;
    ozmira_shared::async::Receiver<QueuedRequest<Request, Reply>> receiver;
};

template <class Request, class Reply>
CatalogRequestQueue<Request, Reply> new_catalog_request_queue(std::size_t capacity) {
    auto [queue, receiver] =
        bounded_request_queue<Request, Reply>(kHalvoCatalogQueue.name, capacity);
    return {std::move(queue), std::make_shared<std::atomic<std::uint64_t>>(0), std::move(receiver)};
}

}  // namespace ozmira_halvo::infra::runtime
