// The contracts of the products the desktop program asks a CQG connection for. CQG has no query
// for a product's contracts, so the load walks its symbol tree: from the category the product
// preload found the product under, to the product's root symbol, to its outright security node,
// to the contract leaves beneath that. The resolved nodes stay in the session's product-category
// mapping, so a later load of the same product asks only for the leaves. Runs on the session's
// runtime task, the only reader of its frames, one request at a time.
#pragma once

#include <atomic>
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "adapters/cqg/domain/metadata/product_category.hpp"
#include "adapters/cqg/services/session/cqg_session_loop.hpp"
#include "ozmira_shared/async/queue.hpp"
#include "ozmira_shared/nats/nats_payload/instrument.hpp"

namespace tessaro::adapters::cqg::services::metadata::contracts {

inline constexpr std::string_view kCqgContractsTarget =
    "tessaro::adapters::cqg::services::metadata::contracts";
// How long the session runtime lets each symbol list request of a contract load wait for its
// reply.
inline constexpr std::chrono::seconds kCqgContractReplyDeadline{10};

using domain::metadata::CqgProductCategoryMapping;
using domain::metadata::CqgProductCategoryMappings;

// What a load borrows from the session: the session record (broker instance, websocket, caches
// for the messages read meanwhile), its frames and the worker's request-id counter.
struct CqgContractLoadSession {
    session::CqgSessionRecord& session;
    ozmira_shared::async::Receiver<session::CqgSessionRead>& frames;
    std::atomic<std::uint32_t>& request_ids;
};

using CqgContracts = std::vector<ozmira_shared::nats::nats_payload::Contract>;
using CqgContractsByProductCode = std::unordered_map<std::string, CqgContracts>;

// The contracts of one product, or none when it has no resolvable contracts (no mapping, no
// category, no root or no security node found, each with its WARN), or the error:
// "MD2114.invalidCanonicalProductCode" for a code without a backslash, MD2114 for CQG's failure
// or a user message, and the request exchange's MD2113, WS0002 and AU0108 unchanged. Each
// request's reply waits at most `reply_deadline`; ids found are written back even when a later
// step fails.
boost::asio::awaitable<Result<std::optional<CqgContracts>>> load_cqg_contract_list(
    CqgContractLoadSession session, CqgProductCategoryMappings& mapping, std::string product_code,
    std::chrono::nanoseconds reply_deadline);

// Each requested product loaded in turn, never two at once. Products without contracts are left
// out; a code given twice is present once. The first error ends the loop and is all it returns.
// An empty list sends and logs nothing.
boost::asio::awaitable<Result<CqgContractsByProductCode>> preload_cqg_contracts(
    CqgContractLoadSession session, CqgProductCategoryMappings& mapping,
    std::vector<std::string> requested_products, std::chrono::nanoseconds reply_deadline);

}  // namespace tessaro::adapters::cqg::services::metadata::contracts
