/*
 * Ties market-data sources to the live generation of the window that owns them. An owner check
 * reads that generation as a token, and registration stores a token beside the new revision so
 * that later operations can be compared with it. Task sources have no window and pass through with
 * an empty token.
 */
#include "state/marketdata_state/market_data_source_lifecycle.hpp"

#include <fmt/format.h>

#include <utility>

#include "ozmira_runtime_safety/error.hpp"
#include "ozmira_shared/error/error_handler.hpp"

namespace ozmira_halvo::state {

using ozmira_shared::error::api_error_from_code;

ApiError source_window_closed_error(std::string_view label) {
    return api_error_from_code("MD2003")
        .with_message(
            fmt::format("market-data source window '{}' is closed or has been replaced", label))
        .with_key("MD2003.sourceWindowClosed");
}

ApiError source_lifecycle_mismatch_error() {
    return api_error_from_code("MD2003").with_message(
        "market-data source lifecycle does not match its owner");
}

ozmira_shared::Result<std::optional<std::uint64_t>> check_source_owner(
    const AppRuntime& runtime, const MarketDataSourceIdDto& id) {
    if (id.kind == MarketDataSourceType::task) return std::optional<std::uint64_t>{};
    // This is only a snapshot: the window may close right after the call, which is why
    // check_source_lifecycle compares the token again under the generations lock.
    auto generation = runtime.live_window_generation(id.source);
    if (!generation) return ozmira_shared::Err(source_window_closed_error(id.source));
    return std::optional<std::uint64_t>{*generation};
}

ozmira_shared::Result<std::uint64_t> register_source_revision(
    marketdata_state::SourceRevisions& revisions, const MarketDataSourceIdDto& id,
    std::string revision_key, std::optional<std::uint64_t> window_token) {
    // The scope is registered before the owner is written, so a refused key returns early with the
    // owners map untouched.
    auto token = revisions.scopes.register_scope(revision_key);
    if (!token)
        return ozmira_shared::Err(
            api_error_from_code("MD2003")
                .with_message(fmt::format("invalid market-data source revision for '{}': {}",
                                          revision_key,
                                          ozmira_runtime_safety::error::to_string(token.error())))
                .with_key("MD2003.sourceGenerationExhausted"));
    marketdata_state::RevisionOwner owner{window_token, std::nullopt};
    if (id.kind == MarketDataSourceType::window) owner.window_label = id.source;
    revisions.owners.insert_or_assign(std::move(revision_key), std::move(owner));
    return *token;
}

std::optional<ozmira_shared::Result<std::uint64_t>> register_revision_if_live(
    const AppRuntime& runtime, std::string_view label, marketdata_state::SourceRevisions& revisions,
    std::string revision_key, const MarketDataSourceIdDto& id) {
    // The callback runs only for a live window, so the outer optional tells whether it ran and the
    // inner Result whether the registration succeeded. The generation recorded is the one seen at
    // that moment.
    return runtime.with_live_window_generation(label, [&](std::uint64_t generation) {
        return register_source_revision(revisions, id, std::move(revision_key), generation);
    });
}

}  // namespace ozmira_halvo::state
