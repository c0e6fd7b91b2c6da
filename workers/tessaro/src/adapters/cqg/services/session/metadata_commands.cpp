/*
 * Runs a product or contract preload for the desktop program and then gives cached orders another
 * chance to find their contract. Both list commands follow the same path: the preload runs first,
 * an error leaves at once, and only a success goes on to the shared recovery step before the
 * answer is returned. That step copies the cached order statuses out of the session and hands them
 * to the order contract recovery, whose failure ends in a log line.
 */
#include "adapters/cqg/services/session/metadata_commands.hpp"

#include <utility>

#include "adapters/cqg/api/connection/server_msg.hpp"
#include "adapters/cqg/services/metadata/products.hpp"
#include "adapters/cqg/services/session/order_contract_path.hpp"
#include "adapters/cqg/webapi/messages/order_status.hpp"
#include "ozmira_shared/utils/logging.hpp"

namespace tessaro::adapters::cqg::services::session {

namespace {

namespace asio = boost::asio;
namespace contracts = metadata::contracts;
namespace logging = ozmira_shared::utils::logging;
namespace payload = ozmira_shared::nats::nats_payload;

// The recovery trigger belongs to the session's runtime.
constexpr std::string_view kCqgMetadataCommandsTarget =
    "tessaro::adapters::cqg::services::session::cqg_session_service::runtime";

// The recovery pass over `statuses`, reading the session's frames while it resolves.
asio::awaitable<Result<void>> run_cqg_recovery_pass(contracts::CqgContractLoadSession& load,
                                                    std::vector<webapi::OrderStatus> statuses) {
    // The by-value vector lives in this coroutine's frame, so the reference given to the recovery
    // stays valid while that suspends.
    co_return co_await recover_cqg_order_contracts(
        load.session, CqgRecoveryReads{load.frames, load.request_ids}, statuses);
}

}  // namespace

asio::awaitable<void> recover_cqg_contracts_after_load(contracts::CqgContractLoadSession load,
                                                       CqgLoadKind kind) {
    // The pass suspends while it waits for frames, so it works on its own vector. A cache entry
    // added or erased meanwhile cannot invalidate what it iterates.
    std::vector<webapi::OrderStatus> statuses;
    const auto& cached = load.session.caches.cached_order_statuses;
    statuses.reserve(cached.size());
    for (const auto& [key, status] : cached) statuses.push_back(status);
    auto recovered = co_await run_cqg_recovery_pass(load, std::move(statuses));
    if (recovered) co_return;
    const ozmira_shared::error::ApiError& error = recovered.error();
    const std::vector<logging::LogField> fields = {
        {"broker_instance", std::string(load.session.broker_instance)},
        {"username", api::connection::cqg_quoted_username(load.session.username)},
        {"error_code", error.error_code},
        {"error_msg", error.error_msg}};
    // Nothing is returned or thrown here, so a caller cannot tell a failed pass from a good one.
    // Only the message text depends on the kind.
    logging::log_event(logging::Level::Warn, kCqgMetadataCommandsTarget,
                       kind == CqgLoadKind::products
                           ? "CQG cached order-contract resolution after product load failed"
                           : "CQG cached order-contract resolution after contract load failed",
                       fields);
}

asio::awaitable<Result<std::vector<payload::Product>>> run_cqg_product_list_command(
    contracts::CqgContractLoadSession load, std::vector<std::string> allowed_roots) {
    auto products = co_await metadata::preload_cqg_products(
        load, load.session.caches.product_categories, std::move(allowed_roots),
        kCqgMetadataRequestTimeout);
    if (!products) co_return Err(std::move(products).error());
    // Awaited before the answer, so the requester waits for the pass too; the products are already
    // held locally and its outcome cannot change them.
    co_await recover_cqg_contracts_after_load(load, CqgLoadKind::products);
    co_return std::move(*products);
}

asio::awaitable<Result<payload::ContractsByProduct>> run_cqg_contract_list_command(
    contracts::CqgContractLoadSession load, std::vector<std::string> product_codes) {
    auto loaded = co_await contracts::preload_cqg_contracts(
        load, load.session.caches.product_categories, std::move(product_codes),
        kCqgMetadataRequestTimeout);
    if (!loaded) co_return Err(std::move(loaded).error());
    co_await recover_cqg_contracts_after_load(load, CqgLoadKind::contracts);
    payload::ContractsByProduct answer;
    // The lists are moved out of the preload's result, which is not read again. No filter is
    // applied here: what the preload returned is what the answer holds.
    for (auto& [code, list] : *loaded) answer.contracts_by_product.emplace(code, std::move(list));
    co_return answer;
}

}  // namespace tessaro::adapters::cqg::services::session
