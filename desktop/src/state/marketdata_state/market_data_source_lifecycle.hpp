// Market-data sources tied to window incarnations. A window-owned source carries the generation
// its window had when the source was acquired (its window lifecycle token); once the window is
// fenced for closing, closed or replaced under the same label, every later operation on the old
// sources is refused. The guarded market-data operation runs while the window registry's
// generations lock is held, so a window cannot be fenced in the middle of it.
//
//     auto token = check_source_owner(runtime, id);                 // obtains the live generation
//     if (!token) return Err(token.error());
//     return check_source_lifecycle(runtime, id, *token, [&](std::optional<std::uint64_t> t) {
//         return market_data_check_source_token(state, id, t);      // runs under the lock
//     });
//
// Lock order: the revision registry, then the window generations, then the subscription state
// that the operation changes; never the other way round.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "domain/marketdata_dm/marketdata_dm.hpp"
#include "dtos/marketdata_dtos/marketdata_dto.hpp"
#include "ozmira_shared/error/api_error.hpp"
#include "ozmira_shared/result.hpp"
#include "state/app_runtime.hpp"
#include "state/marketdata_state/market_data_source_revision_state.hpp"

namespace ozmira_halvo::state {

using domain::marketdata_dm::MarketDataSourceType;
using dtos::marketdata_dtos::MarketDataSourceIdDto;
using ozmira_shared::error::ApiError;

// "MD2003.sourceWindowClosed": the source's window is closed, fenced or replaced.
ApiError source_window_closed_error(std::string_view label);
// "MD2003" without a key: a task source with a token, or a window source without one.
ApiError source_lifecycle_mismatch_error();

// The owner's window lifecycle token: none for a task source, the window's live generation for a
// window source, or "MD2003.sourceWindowClosed".
ozmira_shared::Result<std::optional<std::uint64_t>> check_source_owner(
    const AppRuntime& runtime, const MarketDataSourceIdDto& id);

// Runs `op(token)` only while the source's owner is what the token says:
//   - task source, no token: at once, without the registry lock;
//   - window source with a token: under the generations lock, when the window's entry is open
//     with exactly that generation; otherwise "MD2003.sourceWindowClosed";
//   - anything else: the lifecycle-mismatch error, and nothing runs.
// `op` returns a Result; its error passes through unchanged.
template <class F>
auto check_source_lifecycle(const AppRuntime& runtime, const MarketDataSourceIdDto& id,
                            std::optional<std::uint64_t> token, F&& op)
    -> std::invoke_result_t<F, std::optional<std::uint64_t>> {
    using R = std::invoke_result_t<F, std::optional<std::uint64_t>>;
    if (id.kind == MarketDataSourceType::task && !token) return std::forward<F>(op)(std::nullopt);
    if (id.kind != MarketDataSourceType::window || !token)
        return R(ozmira_shared::Err(source_lifecycle_mismatch_error()));
    auto ran = runtime.with_live_window_generation(
        id.source, [&](std::uint64_t generation) -> std::optional<R> {
            if (generation != *token) return std::nullopt;
            return std::forward<F>(op)(token);
        });
    if (!ran || !*ran) return R(ozmira_shared::Err(source_window_closed_error(id.source)));
    return std::move(**ran);
}

// Registers a new revision of the source under `revision_key` (replacing the key's earlier token
// and owner record) and returns its token; an empty or blank key is refused with
// "MD2003.sourceGenerationExhausted" and nothing is stored. The caller holds the revision
// registry's write lock.
ozmira_shared::Result<std::uint64_t> register_source_revision(
    marketdata_state::SourceRevisions& revisions, const MarketDataSourceIdDto& id,
    std::string revision_key, std::optional<std::uint64_t> window_token);

// `register_source_revision` with the window's live generation as its token, run under the
// generations lock; none (and the key dropped) when the window has no live generation.
std::optional<ozmira_shared::Result<std::uint64_t>> register_revision_if_live(
    const AppRuntime& runtime, std::string_view label, marketdata_state::SourceRevisions& revisions,
    std::string revision_key, const MarketDataSourceIdDto& id);

}  // namespace ozmira_halvo::state
