// Which connection supplies the market data of each own-catalogue product and of each adapter
// type, per user; the two routes (prices, depth) along which a worker's tick is re-keyed to the
// subscribed symbols it feeds, with the provider connections that may still hold subscriptions
// this program sent them; and the publication of the re-keyed ticks. One revision covers all of
// it: every change of a choice moves it on, and work planned under an older revision is refused as
// stale instead of undoing the change.
//
// Choices are kept for every user who signed in and outlive a logout; nothing is stored on disk
// here (the adapter choices are saved by the "adapter_market_data" queue's owner). Every operation
// takes the one reader-writer lock inside and releases it before it returns. Lock order: this
// state first, then the market-data caches, the subscription states and the monitor state.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <shared_mutex>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>

#include "dtos/metadata_dtos/halvo_contract_dto.hpp"
#include "ozmira_shared/error/api_error.hpp"
#include "ozmira_shared/result.hpp"
#include "platform/shell/app_handle.hpp"
#include "state/metadata_state/provider_publication_state.hpp"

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

// One native contract of one connection: the adapter kind's name ("vkm", "cqg", "ctp"), the
// connection id and the contract id as its worker writes it; ordered by the three in turn, byte by
// byte.
struct NativeSourceKey {
    std::string adapter_type;
    std::string connection_id;
    std::string contract_id;
    friend auto operator<=>(const NativeSourceKey&, const NativeSourceKey&) = default;
};

// A tick's source as it arrives, looked up without building a key.
struct NativeSourceView {
    std::string_view adapter_type;
    std::string_view connection_id;
    std::string_view contract_id;
};

struct NativeSourceLess {
    using is_transparent = void;
    template <class A, class B>
    bool operator()(const A& a, const B& b) const {
        return std::tie(a.adapter_type, a.connection_id, a.contract_id) <
               std::tie(b.adapter_type, b.connection_id, b.contract_id);
    }
    bool operator()(const NativeSourceKey& a, const NativeSourceView& b) const {
        return std::tuple<std::string_view, std::string_view, std::string_view>(
                   a.adapter_type, a.connection_id, a.contract_id) <
               std::tie(b.adapter_type, b.connection_id, b.contract_id);
    }
    bool operator()(const NativeSourceView& a, const NativeSourceKey& b) const {
        return std::tie(a.adapter_type, a.connection_id, a.contract_id) <
               std::tuple<std::string_view, std::string_view, std::string_view>(
                   b.adapter_type, b.connection_id, b.contract_id);
    }
};

// For each native contract, the subscribed symbols (own-catalogue contracts and keyed native
// instruments) that take their data from it.
using ProviderRouteIndex = std::map<NativeSourceKey, std::set<std::string>, NativeSourceLess>;

// A contract path that a plan sent to no provider: no connected connection's products list it,
// nor do those of the connection that serves the unlisted ones (`provider`).
struct UnlistedContract {
    std::string contract_path;
    ProviderSource provider;
    friend auto operator<=>(const UnlistedContract&, const UnlistedContract&) = default;
};
using UnlistedContracts = std::set<UnlistedContract>;

// One domain's route: the user it was installed for, its index, the providers that were sent
// a wanted set of the domain and have not yet acknowledged an empty one since (so that their
// worker may still hold this program's subscriptions of that domain), and the contracts its last
// plan sent nowhere.
struct ProviderRoute {
    std::string owner;
    ProviderRouteIndex index;
    ProviderSources pending;
    UnlistedContracts unlisted;
};

// What a reconcile plans with: the revision, the user's choices and, per domain, the pending
// providers.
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
        ProviderRoute price_route;
        ProviderRoute depth_route;
        ProviderPublicationState publication;
        std::uint64_t revision = 0;
        std::map<std::string, ProviderChoices, std::less<>> products;  // by user name
        std::map<std::string, ProviderChoices, std::less<>> adapters;  // by user name
        bool draining = false;  // one caller drains the publication at a time

        ProviderRoute& route(bool depth) { return depth ? depth_route : price_route; }
        const ProviderRoute& route(bool depth) const { return depth ? depth_route : price_route; }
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

// The user's product choices (empty for a user without any) with the revision, read together.
std::pair<std::uint64_t, ProviderChoices> product_market_data_providers(
    const ProductMarketDataState& state, std::string_view username);

// The user's choices (empty maps for a user without any), the pending providers and the revision,
// read together.
ProductMarketDataSnapshot product_market_data_snapshot(const ProductMarketDataState& state,
                                                       std::string_view username);

// Every change of providers below (an accepted edit, a different adapter table, a reset, a
// retirement) does, under the lock: the revision moves on, the route indexes are emptied (a
// retirement empties only the connection's entries), the market-data caches are cleared, a change
// notice is recorded for the user and the published keys are rebuilt. The caller drains the
// publication afterwards (`publish_market_data_providers`) and wakes the reconciles.

// Stores the user's whole adapter table. True when it differed from the stored one: the revision
// then moves on by one (it stays at the largest value once there).
bool product_market_data_set_adapter_providers(ProductMarketDataState& state,
                                               std::string_view username, ProviderChoices adapters,
                                               const platform::shell::AppHandle& app);

// Applies the edits as one compare-and-set and answers the user's whole product table. Refused
// before the lock with "PC0001.invalidRequest" unless there are 1 to 2000 edits naming distinct
// products; "PC0001.staleEdit" when `expected_revision` is not the current one or an edit's
// `expected` is not the product's current provider (nothing applied); "PC0001.unavailable" when
// the revision cannot move on. Applied: the revision becomes `expected_revision` + 1.
ozmira_shared::Result<ProviderChoices> product_market_data_set_provider(
    ProductMarketDataState& state, std::string_view username, std::uint64_t expected_revision,
    std::span<const ProductMarketDataProviderEdit> edits, const platform::shell::AppHandle& app);

// After a change of the own catalogue: both indexes emptied (owners and pending providers stay).
void product_market_data_clear(ProductMarketDataState& state, std::string_view username,
                               const platform::shell::AppHandle& app);

// The connection leaves both routes (its index entries and its pending entry); the notice goes
// to `username` when one is given.
void product_market_data_retire_adapter(ProductMarketDataState& state,
                                        std::string_view adapter_type,
                                        std::string_view connection_id,
                                        const std::optional<std::string>& username,
                                        const platform::shell::AppHandle& app);

// Installs the domain's route planned at `expected_revision` for `username`: its index replaced,
// `sent` joining its pending providers. Answers the pending providers as they were before;
// "PC0001.staleEdit" (nothing changed) when the revision moved since the plan.
ozmira_shared::Result<ProviderSources> product_market_data_install_route(
    ProductMarketDataState& state, std::string_view username, std::uint64_t expected_revision,
    bool depth, ProviderRouteIndex index, const ProviderSources& sent);

// The contracts the domain's latest plan sent nowhere become its own; answers those that neither
// domain's last plan had sent nowhere for the same provider, which are news to log.
UnlistedContracts product_market_data_note_unlisted(ProductMarketDataState& state, bool depth,
                                                    UnlistedContracts unlisted);

// The provider acknowledged an empty wanted set of the domain: it leaves the pending providers,
// but only while the revision is still `expected_revision`.
void product_market_data_ack_reconciled(ProductMarketDataState& state,
                                        std::uint64_t expected_revision, bool depth,
                                        const ProviderSource& source);

}  // namespace ozmira_halvo::state::metadata_state
