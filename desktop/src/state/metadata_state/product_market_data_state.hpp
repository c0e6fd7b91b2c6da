// Which connection supplies the market data of each own-catalogue product and of each adapter
// type, per user, and which provider connections may still hold subscriptions this program sent
// them, per domain (prices, depth). One revision covers all of it: every change of a choice moves
// it on, and work planned under an older revision is refused as stale instead of undoing the
// change.
//
// Choices are kept for every user who signed in and outlive a logout; nothing is stored on disk
// here (the adapter choices are saved by the "adapter_market_data" queue's owner). Every operation
// takes the one reader-writer lock inside and releases it before it returns.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <shared_mutex>
#include <span>
#include <string>
#include <string_view>

#include "dtos/metadata_dtos/halvo_contract_dto.hpp"
#include "ozmira_shared/error/api_error.hpp"
#include "ozmira_shared/result.hpp"

namespace ozmira_halvo::state::metadata_state {

using dtos::metadata_dtos::ProductMarketDataProviderEdit;

// A provider connection: its adapter type (as configured) and connection id, ordered by both in
// turn, byte by byte.
struct ProviderSource {
    std::string adapter_type;
    std::string connection_id;
    friend auto operator<=>(const ProviderSource&, const ProviderSource&) = default;
};
using ProviderSources = std::set<ProviderSource>;

// Product key -> provider connection id; adapter type -> provider connection id.
using ProviderChoices = std::map<std::string, std::string>;

// What a reconcile plans with: the revision, the user's choices and, per domain, the providers
// that were sent a wanted set and have not yet acknowledged an empty one since (so that their
// worker may still hold this program's subscriptions of that domain).
struct ProductMarketDataSnapshot {
    std::uint64_t revision = 0;
    ProviderChoices products;
    ProviderChoices adapters;
    ProviderSources price_pending;
    ProviderSources depth_pending;

    const ProviderSources& pending(bool depth) const {
        return depth ? depth_pending : price_pending;
    }
};

class ProductMarketDataState {
public:
    struct Tables {
        std::uint64_t revision = 0;
        std::map<std::string, ProviderChoices, std::less<>> products;  // by user name
        std::map<std::string, ProviderChoices, std::less<>> adapters;  // by user name
        ProviderSources price_pending;
        ProviderSources depth_pending;
    };

    template <class F>
    decltype(auto) with_write(F&& f) {
        std::unique_lock lock(mutex_);
        return std::forward<F>(f)(tables_);
    }
    template <class F>
    decltype(auto) with_read(F&& f) const {
        std::shared_lock lock(mutex_);
        return std::forward<F>(f)(static_cast<const Tables&>(tables_));
    }

private:
    mutable std::shared_mutex mutex_;
    Tables tables_;
};

std::uint64_t product_market_data_current_revision(const ProductMarketDataState& state);
bool product_market_data_revision_is_current(const ProductMarketDataState& state,
                                             std::uint64_t expected);

// The user's choices (empty maps for a user without any), the pending providers and the revision,
// read together.
ProductMarketDataSnapshot product_market_data_snapshot(const ProductMarketDataState& state,
                                                       std::string_view username);

// Stores the user's whole adapter table. True when it differed from the stored one: the revision
// then moves on by one (it stays at the largest value once there).
bool product_market_data_set_adapter_providers(ProductMarketDataState& state,
                                               std::string_view username, ProviderChoices adapters);

// Applies the edits as one compare-and-set and answers the user's whole product table. Refused
// before the lock with "PC0001.invalidRequest" unless there are 1 to 2000 edits naming distinct
// products; "PC0001.staleEdit" when `expected_revision` is not the current one or an edit's
// `expected` is not the product's current provider (nothing applied); "PC0001.unavailable" when
// the revision cannot move on. Applied: the revision becomes `expected_revision` + 1.
ozmira_shared::Result<ProviderChoices> product_market_data_set_provider(
    ProductMarketDataState& state, std::string_view username, std::uint64_t expected_revision,
    std::span<const ProductMarketDataProviderEdit> edits);

// Records that the domain's reconcile planned at `expected_revision` sends wanted sets to
// `sent`: they join the domain's pending providers. Answers the pending providers as they were
// before; "PC0001.staleEdit" (nothing changed) when the revision moved since the plan.
ozmira_shared::Result<ProviderSources> product_market_data_install_route(
    ProductMarketDataState& state, std::uint64_t expected_revision, bool depth,
    const ProviderSources& sent);

// The provider acknowledged an empty wanted set of the domain: it leaves the pending providers,
// but only while the revision is still `expected_revision`.
void product_market_data_ack_reconciled(ProductMarketDataState& state,
                                        std::uint64_t expected_revision, bool depth,
                                        const ProviderSource& source);

}  // namespace ozmira_halvo::state::metadata_state
