// The two metadata load commands a CQG session runs for the desktop program, on its runtime task
// with the session lent to them: the product list (the product preload for a list of allowed
// roots) and the contract list (the contracts of each product code, one after another). After a
// load succeeds, and before it answers, the recovery pass runs over a copy of every order status
// the session holds, so orders and fills of contracts the load made known can reach their
// canonical contract; a failed pass is logged and the load's answer stands.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "adapters/cqg/services/metadata/contracts.hpp"
#include "main/result.hpp"
#include "ozmira_shared/nats/nats_payload/instrument.hpp"

namespace tessaro::adapters::cqg::services::session {

// How long each wait of a metadata load lasts: the category list, each product list and each
// symbol list request of a contract load.
inline constexpr std::chrono::seconds kCqgMetadataRequestTimeout{10};

// The products of the allowed roots, or the preload's error unchanged (no recovery pass then).
boost::asio::awaitable<Result<std::vector<ozmira_shared::nats::nats_payload::Product>>>
run_cqg_product_list_command(metadata::contracts::CqgContractLoadSession load,
                             std::vector<std::string> allowed_roots);

// The non-empty contract lists by product code, or the first load's error (no recovery pass
// then, and nothing of the earlier codes). An empty list asks CQG nothing.
boost::asio::awaitable<Result<ozmira_shared::nats::nats_payload::ContractsByProduct>>
run_cqg_contract_list_command(metadata::contracts::CqgContractLoadSession load,
                              std::vector<std::string> product_codes);

// Which load the recovery pass follows; it names the pass's WARN line.
enum class CqgLoadKind : std::uint8_t { products, contracts };

// The recovery pass after a successful load, over a copy of every cached order status; its
// failure is logged at WARN with the pass's code and message, and goes no further.
boost::asio::awaitable<void> recover_cqg_contracts_after_load(
    metadata::contracts::CqgContractLoadSession load, CqgLoadKind kind);

}  // namespace tessaro::adapters::cqg::services::session
