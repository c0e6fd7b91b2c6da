// Products and their market-data providers: the grammar of the symbols that name a product, the
// check of a user's provider edits, and the reconcile that every coordinator attempt runs, which
// splits a domain's wanted symbols among their providers and sends each provider its share.
//
// Symbol forms (only those beginning with "[" name a product):
//   ["adapter", adapter type, exchange, product, term, native code]   a native instrument
//   ["halvo", "<exchange>\<product>\<term>"]                         an own-catalogue contract
//   any other text                                                    a plain symbol
// A product key is the compact JSON array ["adapter", adapter type, exchange, product] or
// ["halvo", exchange, product], compared byte for byte wherever it is a map key.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "domain/config_dm/runtime_config_dm.hpp"
#include "domain/metadata_dm/contract_selection_dm.hpp"
#include "dtos/metadata_dtos/halvo_contract_dto.hpp"
#include "ozmira_shared/error/api_error.hpp"
#include "ozmira_shared/result.hpp"
#include "platform/shell/app_handle.hpp"
#include "state/metadata_state/product_market_data_state.hpp"

namespace ozmira_halvo::services::marketdata_services {

using ozmira_shared::error::ApiError;

struct NativeSymbolProductKey {
    std::string key;
    std::string adapter_type;
    std::string adapter_exchange_name;
    std::string product_name;
    std::string term;
    std::string native_code;
    friend bool operator==(const NativeSymbolProductKey&, const NativeSymbolProductKey&) = default;
};

struct CatalogueSymbolProductKey {
    std::string key;
    std::string contract_id;  // as the symbol gives it: three texts joined by backslashes
    friend bool operator==(const CatalogueSymbolProductKey&,
                           const CatalogueSymbolProductKey&) = default;
};

using SymbolProductKey = std::variant<NativeSymbolProductKey, CatalogueSymbolProductKey>;

// The product key of either form.
const std::string& symbol_product_key_text(const SymbolProductKey& key);

// A contract id split at every backslash, empty parts kept.
std::vector<std::string> split_contract_id(std::string_view contract_id);

// None for a plain symbol (empty, or not beginning with "["; nothing is trimmed). A text that is
// no JSON array of strings, or of another shape, is "PC0001.invalidRequest"; an own-catalogue
// contract id that is not three parts is "PC0001.invalidId".
ozmira_shared::Result<std::optional<SymbolProductKey>> parse_symbol_product_key(
    std::string_view symbol);

// Checks provider edits before they are applied, in order, answering the first failure: the
// product key must be the canonical compact ["halvo", exchange, product] text
// ("PC0001.invalidRequest"); the catalogue must know the product ("PC0001.staleEdit"); a chosen
// provider must be a configured instance (searched in configuration order) with that connection
// id, of an adapter type the product maps to, and of a kind that can supply market data
// ("PC0001.providerUnavailable"). Clearing a choice never fails on the provider. An empty list is
// valid.
ozmira_shared::Result<void> validate_product_provider_edits(
    const dtos::metadata_dtos::HalvoContractCatalog& catalog,
    std::span<const domain::config_dm::AdapterInstanceConfig> adapter_instances,
    std::span<const dtos::metadata_dtos::ProductMarketDataProviderEdit> edits);

// Each provider's share of a domain's wanted symbols, in provider order, with the error of the
// keyed symbols that could not be routed (kept: the others are still served), and the route that
// re-keys each provider's native contract to the keyed symbols it serves.
struct MarketDataProviderPlan {
    std::map<state::metadata_state::ProviderSource, std::set<std::string>> groups;
    std::optional<ApiError> provider_error;
    state::metadata_state::ProviderRouteIndex routes;
};

// Where each symbol goes: a plain symbol to `plain_provider(symbol)` (its error ends the plan;
// none: no provider can serve it, and it is left out without an error), a native key to the
// provider chosen for its adapter type, an own-catalogue key to the one chosen for its product; a
// keyed symbol goes as the exchange, product and term its provider knows it by. A keyed symbol
// without a chosen provider is left out; one whose provider is not a loadable configured instance
// (`instances`: connection id -> adapter type), or whose contract the catalogue cannot map to the
// provider's adapter type, is left out with "PC0001.providerUnavailable". A symbol that does not
// parse ends the plan with its error.
ozmira_shared::Result<MarketDataProviderPlan> plan_market_data_providers(
    std::span<const std::string> symbols,
    const state::metadata_state::ProductMarketDataSnapshot& providers,
    const std::map<std::string, std::string>& instances,
    const std::optional<dtos::metadata_dtos::HalvoContractCatalog>& catalog,
    const std::function<ozmira_shared::Result<std::optional<state::metadata_state::ProviderSource>>(
        std::string_view symbol)>& plain_provider);

// The service operation of every coordinator attempt: the signed-in user's providers (the
// adapter table read through the "adapter_market_data" queue when a symbol names a product), the
// plan (a contract path to the chosen market-data connection, in the adapter table the state
// holds, of the first adapter type in the order VKM, CQG, CTP whose loaded catalogue lists its
// product; a strategy contract's key only to the connected instance that serves strategy
// contracts, and to none while none does; any other plain symbol, and a path none lists, to the
// connected instance that serves plain symbols, but such a path to none while that instance's
// stored catalogue does not list its product either, the contract logged once while it stays
// so), the providers recorded as pending, and one
// provider reconciliation per planned or pending provider, all at once and all awaited; each
// provider's share of `resent` (planned as the symbols are) is subscribed afresh. Success when
// every provider succeeded, else the error of the last failed provider in provider order (or the
// plan's kept error). "US0002" without a session; "PC0001.staleEdit" when the sign-in, the
// catalogue or the provider table changed.
boost::asio::awaitable<ozmira_shared::Result<void>> reconcile_product_market_data(
    platform::shell::AppHandle app, std::vector<std::string> symbols,
    std::vector<std::string> resent, bool depth);

// Where the wanted symbols go changed, the providers themselves did not (a connection's catalogue
// was loaded, so a contract path may have a connection that lists it now): both domains' whole
// wanted sets are sent again, so that the next attempts plan every symbol afresh (a coordinator
// wakes for nothing while its engine has nothing pending), and the price and then the depth
// coordinator are asked: "MD2003.sourceCoordinatorUnavailable" when one has stopped.
ozmira_shared::Result<void> route_market_data_again(const platform::shell::AppHandle& app);

// After a change of providers (whose notice the provider state recorded): drains the provider
// publication, so the windows learn of the change before any newer tick, then asks the price
// coordinator and, once that succeeded, the depth one to reconcile:
// "MD2003.sourceCoordinatorUnavailable" when one has stopped.
ozmira_shared::Result<void> announce_market_data_provider_change(
    const platform::shell::AppHandle& app);

// The signed-in user's product provider edits: 1 to 2000 ("PC0001.invalidRequest" before the
// session is read); the catalogue through `request_catalogue`, after which the session key
// and the catalogue instance must still be those read before it ("PC0001.staleEdit"); the edits
// checked against that catalogue and the configured instances, then applied as one
// compare-and-set at the provider revision read before the wait; then announced. Answers the
// user's product providers; a failure applies nothing, but an announcement that could not reach a
// coordinator leaves the applied edits in place.
// The own catalogue as the edit reads it: through the "halvo_catalog" queue, for the signed-in
// user (the catalogue coordinator's request_reply_with_session).
using CatalogueRequest = std::function<boost::asio::awaitable<
    ozmira_shared::Result<dtos::metadata_dtos::HalvoContractCatalog>>(platform::shell::AppHandle)>;

boost::asio::awaitable<ozmira_shared::Result<state::metadata_state::ProviderChoices>>
set_product_market_data_providers(
    platform::shell::AppHandle app,
    std::vector<dtos::metadata_dtos::ProductMarketDataProviderEdit> edits,
    CatalogueRequest request_catalogue);

}  // namespace ozmira_halvo::services::marketdata_services
