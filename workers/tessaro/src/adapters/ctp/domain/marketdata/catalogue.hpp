// The instrument catalogue of one CTP connection: every tradable futures instrument the front
// listed, under its canonical contract key "EXCH\product\YYYYMM", with its product. It is the only
// source of instrument knowledge on the CTP side: the product and contract lists answer from it,
// and depth, order, trade and position records find their contract through it. It is built whole
// from one instrument query and replaced whole; a query that fails leaves the installed one.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "main/result.hpp"
#include "ozmira_shared/error/api_error.hpp"
#include "ozmira_shared/nats/nats_payload/instrument.hpp"
#include "ozmira_shared/nats/nats_payload/order_enums.hpp"

namespace tessaro::adapters::ctp::domain::marketdata {

// The instrument answer (kind 10): 464 bytes.
inline constexpr std::size_t kCtpInstrumentPayloadBytes = 464;
// The most contracts one catalogue holds.
inline constexpr std::size_t kCtpCatalogueCapacity = 100000;
// The most lots the native order record's volume field holds.
inline constexpr std::int32_t kCtpMaxOrderVolume = 2'147'483'647;

struct CtpCatalogueEntry {
    ozmira_shared::nats::nats_payload::Contract contract;
    ozmira_shared::nats::nats_payload::Product product;
    std::string contract_key;
    std::string instrument_id;
    // The instrument payload's last 8 bytes, carried as they came; nothing here reads them.
    std::array<std::uint8_t, 8> trailing{};
    // What one order on the instrument may carry, the new-order check's source: the lots and the
    // hedge flags. The front's record names no volume bounds, so an order takes 1 lot up to what
    // the native volume field holds; a futures instrument takes the three CTP hedge flags.
    std::int32_t min_order_volume = 1;
    std::int32_t max_order_volume = kCtpMaxOrderVolume;
    std::vector<ozmira_shared::nats::nats_payload::CanonicalHedgeFlag> hedge_flags;

    friend bool operator==(const CtpCatalogueEntry&, const CtpCatalogueEntry&) = default;
};

// The instrument index's hash, so a record's instrument id is looked up by view without a copy.
struct CtpInstrumentIdHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const noexcept {
        return std::hash<std::string_view>{}(text);
    }
};

// The last traded price of each contract the session has published one for, by contract key.
using CtpLastPrices = std::map<std::string, double, std::less<>>;

struct CtpInstrumentCatalogue {
    // Keyed by the contract key; byte order, so a product's contracts run by delivery month.
    std::map<std::string, CtpCatalogueEntry, std::less<>> contracts;
    // Keyed by (exchange, product): the product every contract of that pair shares.
    std::map<std::pair<std::string, std::string>, ozmira_shared::nats::nats_payload::Product>
        products;
    // Native instrument id -> the contract keys listing it (one per exchange that lists it), each
    // to its entry in `contracts`, so a record finds its entry in one search. Hashed: every
    // depth, order, trade and position record looks its instrument up here, and nothing walks it
    // in order. The entries stay put: a map's nodes move with it, the catalogue never erases one,
    // and a copy points its own index at its own entries.
    std::unordered_map<std::string, std::map<std::string, const CtpCatalogueEntry*, std::less<>>,
                       CtpInstrumentIdHash, std::equal_to<>>
        instruments;

    CtpInstrumentCatalogue() = default;
    CtpInstrumentCatalogue(const CtpInstrumentCatalogue& other);
    CtpInstrumentCatalogue& operator=(const CtpInstrumentCatalogue& other);
    CtpInstrumentCatalogue(CtpInstrumentCatalogue&&) noexcept = default;
    CtpInstrumentCatalogue& operator=(CtpInstrumentCatalogue&&) noexcept = default;
    ~CtpInstrumentCatalogue() = default;

    // The index follows from the contracts.
    friend bool operator==(const CtpInstrumentCatalogue& a, const CtpInstrumentCatalogue& b) {
        return a.contracts == b.contracts && a.products == b.products;
    }
};

// One instrument answer: the entry it describes, none for a record the catalogue does not take
// (no record, not a futures instrument, not trading), or CT0001.queryFailed for a record out of
// its rules (CT0001.nativeFailure for an unreadable text, CT0001.nativeIncompatible for a payload
// of another size).
Result<std::optional<CtpCatalogueEntry>> decode_ctp_instrument_record(
    std::span<const std::uint8_t> payload);

// Adds `entry`, checking everything before the first write: CT0001.queryFailed with 100,000
// contracts held, for a key another instrument holds, or for a product whose multiplier or tick
// differs from its earlier contracts'. The same key and instrument again replaces the entry.
Result<void> insert_ctp_catalogue_entry(CtpInstrumentCatalogue& catalogue, CtpCatalogueEntry entry);

// Contract keys that more than one instrument claimed while one catalogue was built, each with
// the instruments that claimed it.
using CtpAmbiguousContracts =
    std::map<std::string, std::set<std::string, std::less<>>, std::less<>>;

// Adds `entry` as the instrument query builds a catalogue: a contract key that a second
// instrument claims names neither, so it leaves the catalogue (with its product when no other
// contract holds it) and goes into `ambiguous`, as does every later instrument claiming it; the
// rest is insert_ctp_catalogue_entry. A front that lists two instruments under one product and
// delivery month thus costs those contracts, not the whole catalogue and the login with it.
Result<void> add_ctp_catalogue_entry(CtpInstrumentCatalogue& catalogue,
                                     CtpAmbiguousContracts& ambiguous, CtpCatalogueEntry entry);

// Every product, by exchange then product name.
std::vector<ozmira_shared::nats::nats_payload::Product> list_ctp_catalogue_products(
    const CtpInstrumentCatalogue& catalogue);

// The contracts of the requested product keys ("EXCH\product"), each key once and present even
// when it has none; with no key requested, every product that has contracts. Each list runs by
// contract key.
ozmira_shared::nats::nats_payload::ContractsByProduct list_ctp_catalogue_contracts(
    const CtpInstrumentCatalogue& catalogue, const std::vector<std::string>& product_keys);

// The entry of native instrument `instrument_id` on `exchange` (any exchange when empty): only
// when exactly one entry qualifies.
const CtpCatalogueEntry* find_ctp_catalogue_entry(const CtpInstrumentCatalogue& catalogue,
                                                  std::string_view instrument_id,
                                                  std::string_view exchange);

// Drops every key of `tick_times` the catalogue no longer holds.
template <class TickTimes>
void prune_ctp_tick_times(TickTimes& tick_times, const CtpInstrumentCatalogue& catalogue) {
    std::erase_if(tick_times,
                  [&](const auto& item) { return !catalogue.contracts.contains(item.first); });
}

}  // namespace tessaro::adapters::ctp::domain::marketdata
