/*
 * Decodes native instrument records into catalogue entries, builds the catalogue from them and
 * answers lookups and lists out of it. A decoded entry goes through the add step, which sets aside
 * contract keys claimed by two instruments and passes the rest to the insert step. The catalogue's
 * three maps change together: contracts own the entries, products hold what a product's contracts
 * share, and the instrument index points into the contracts. Every insert, drop and copy therefore
 * has to keep those pointers on live entries.
 */
#include "adapters/ctp/domain/marketdata/catalogue.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "adapters/ctp/domain/orders/order_record.hpp"
#include "adapters/ctp/domain/payloads/payload_fields.hpp"
#include "adapters/ctp/domain/payloads/text_fields.hpp"
#include "adapters/ctp/errors.hpp"

namespace tessaro::adapters::ctp::domain::marketdata {
namespace nats_payload = ozmira_shared::nats::nats_payload;

namespace {

// Byte offset and width of a text in the instrument payload. The fields lie end to end: 4 + 9 = 13
// starts the product, 13 + 81 = 94 the instrument, and so on to 419 + 9 = 428, where the delivery
// year begins.
struct TextField {
    std::size_t at;
    std::size_t width;
};
constexpr TextField kExchangeField{4, 9};
constexpr TextField kProductField{13, 81};
constexpr TextField kInstrumentField{94, 81};
constexpr TextField kDescriptionField{175, 244};
constexpr TextField kExpiryField{419, 9};
constexpr std::size_t kDeliveryYearAt = 428, kDeliveryMonthAt = 432, kVolumeMultipleAt = 436;
constexpr std::size_t kClassAt = 440, kTradingAt = 444, kPriceTickAt = 448, kTrailingAt = 456;
// The class of a futures instrument, the character '1'.
constexpr std::int32_t kFuturesClass = 0x31;

// The payload must already have its full size, because subspan does not check its bounds.
Result<std::string_view> read_text(std::span<const std::uint8_t> payload, TextField field) {
    return payloads::read_ctp_native_text(payload.subspan(field.at, field.width));
}

// An exchange, product or instrument id: letters, digits and underscores, at least one.
bool is_ctp_identifier(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '_';
    });
}

// "YYYYMM" of a checked delivery year and month.
std::string delivery_month_text(std::int32_t year, std::int32_t month) {
    // Six digits and the closing zero fit because the caller has held the year to 2000 to 2100 and
    // the month to 1 to 12; year 2025 and month 3 give "202503".
    char text[8];
    std::snprintf(text, sizeof text, "%04d%02d", static_cast<int>(year), static_cast<int>(month));
    return text;
}

}  // namespace

Result<std::optional<CtpCatalogueEntry>> decode_ctp_instrument_record(
    std::span<const std::uint8_t> payload) {
    using Decoded = std::optional<CtpCatalogueEntry>;
    // The size comes first: every fixed offset read below relies on it.
    if (payload.size() != kCtpInstrumentPayloadBytes) return Err(ctp_error("nativeIncompatible"));
    const std::int32_t present = payloads::read_ctp_i32(payload, 0);
    if (present == 0) return Decoded();
    if (present != 1) return Err(ctp_error("queryFailed"));
    // Class and trading flag are settled before any text or number is checked, so a record the
    // catalogue does not take cannot fail on its other fields.
    if (payloads::read_ctp_i32(payload, kClassAt) != kFuturesClass) return Decoded();
    const std::int32_t trading = payloads::read_ctp_i32(payload, kTradingAt);
    if (trading == 0) return Decoded();
    if (trading != 1) return Err(ctp_error("queryFailed"));

    auto exchange = read_text(payload, kExchangeField);
    if (!exchange) return Err(std::move(exchange).error());
    auto product = read_text(payload, kProductField);
    if (!product) return Err(std::move(product).error());
    auto instrument = read_text(payload, kInstrumentField);
    if (!instrument) return Err(std::move(instrument).error());
    // Read only to hold the record to its rules: the name is not shown anywhere.
    if (auto description = read_text(payload, kDescriptionField); !description)
        return Err(std::move(description).error());
    if (!is_ctp_identifier(*exchange) || !is_ctp_identifier(*product) ||
        !is_ctp_identifier(*instrument))
        return Err(ctp_error("queryFailed"));

    const std::int32_t year = payloads::read_ctp_i32(payload, kDeliveryYearAt);
    const std::int32_t month = payloads::read_ctp_i32(payload, kDeliveryMonthAt);
    const std::int32_t multiple = payloads::read_ctp_i32(payload, kVolumeMultipleAt);
    const double tick = payloads::read_ctp_f64(payload, kPriceTickAt);
    // The finite test is needed beside the two bounds, since NaN compares false with both and
    // would pass them.
    if (year < 2000 || year > 2100 || month < 1 || month > 12 || multiple < 1 ||
        !std::isfinite(tick) || tick <= 0 || tick >= 1e100)
        return Err(ctp_error("queryFailed"));

    auto expiry = read_text(payload, kExpiryField);
    if (!expiry) return Err(std::move(expiry).error());
    std::optional<std::string> expiry_date;
    // An empty expiry is accepted and leaves the date unset; "20250317" becomes "2025-03-17".
    if (!expiry->empty()) {
        if (!orders::is_ctp_trading_day(*expiry)) return Err(ctp_error("queryFailed"));
        expiry_date = std::string(expiry->substr(0, 4)) + "-" + std::string(expiry->substr(4, 2)) +
                      "-" + std::string(expiry->substr(6, 2));
    }

    CtpCatalogueEntry entry;
    entry.contract.contract_date = delivery_month_text(year, month);
    entry.contract.native_code = std::string(*instrument);
    entry.contract.expiry_date = std::move(expiry_date);
    entry.contract.tick_size = tick;
    entry.product.exchange_name = std::string(*exchange);
    entry.product.product_name = std::string(*product);
    entry.product.underlying_product_name = std::string(*product);
    entry.product.contract_multiplier = static_cast<double>(multiple);
    entry.product.tick_size = tick;
    entry.product.product_type = 1;
    entry.product.gtc_enabled = false;
    // The key is made of exchange, product and delivery month, not the instrument id, so two
    // instruments of one product and month get the same key. The add step deals with that case.
    entry.contract_key =
        nats_payload::contract_identifier(*exchange, *product, entry.contract.contract_date);
    entry.instrument_id = std::string(*instrument);
    // The trailing bytes start at 456 and run 8 long, ending exactly at the payload's 464.
    std::memcpy(entry.trailing.data(), payload.data() + kTrailingAt, entry.trailing.size());
    using HedgeFlag = nats_payload::CanonicalHedgeFlag;
    entry.hedge_flags = {HedgeFlag::speculate, HedgeFlag::arbitrage, HedgeFlag::hedge};
    return Decoded(std::move(entry));
}

Result<void> insert_ctp_catalogue_entry(CtpInstrumentCatalogue& catalogue,
                                        CtpCatalogueEntry entry) {
    if (catalogue.contracts.size() >= kCtpCatalogueCapacity) return Err(ctp_error("queryFailed"));
    // One search: where the key stands is also where a new entry goes.
    const auto place = catalogue.contracts.lower_bound(entry.contract_key);
    // lower_bound gives the first key not below the wanted one, which may be a different key, so
    // equality is tested before the place counts as held.
    const auto held = place != catalogue.contracts.end() && place->first == entry.contract_key
                          ? place
                          : catalogue.contracts.end();
    if (held != catalogue.contracts.end() && held->second.instrument_id != entry.instrument_id)
        return Err(ctp_error("queryFailed"));
    auto product_key = std::make_pair(entry.product.exchange_name, entry.product.product_name);
    const auto product = catalogue.products.find(product_key);
    // Exact comparison: one product has one multiplier and one tick, to the last bit.
    if (product != catalogue.products.end() &&
        (product->second.contract_multiplier != entry.product.contract_multiplier ||
         product->second.tick_size != entry.product.tick_size))
        return Err(ctp_error("queryFailed"));

    // Writing starts here, after the last refusal, so a refused entry leaves all three maps as
    // they were.
    catalogue.products.insert_or_assign(std::move(product_key), entry.product);
    // For a new instrument this creates an empty index entry, which the insertion branch below
    // fills.
    auto& listed = catalogue.instruments[entry.instrument_id];
    if (held != catalogue.contracts.end()) {
        // The same key and instrument: the index already points at this entry.
        held->second = std::move(entry);
    } else {
        std::string key = entry.contract_key;
        // The hint is still valid, as nothing has touched the contracts since the search. A map
        // node keeps its address when others are added, so the index can hold a plain pointer to
        // the new entry.
        const auto added =
            catalogue.contracts.emplace_hint(place, std::move(key), std::move(entry));
        listed.emplace(added->first, &added->second);
    }
    return Ok;
}

namespace {

// Takes the contract `held` out, with its index entry, and its product when no other contract of
// that product is left.
void drop_ctp_catalogue_contract(CtpInstrumentCatalogue& catalogue,
                                 decltype(CtpInstrumentCatalogue::contracts)::iterator held) {
    // The instrument id and product key are copied out, because both are needed when the entry
    // they come from is being taken apart or is gone.
    const std::string instrument = held->second.instrument_id;
    auto product_key =
        std::make_pair(held->second.product.exchange_name, held->second.product.product_name);
    if (const auto listed = catalogue.instruments.find(instrument);
        listed != catalogue.instruments.end()) {
        // The index entry goes before the contract: erasing the contract first would leave the
        // index a dangling pointer and make the iterator used here invalid.
        listed->second.erase(held->first);
        if (listed->second.empty()) catalogue.instruments.erase(listed);
    }
    catalogue.contracts.erase(held);
    // A product's contract keys share the prefix "EXCH\product\" and sort together.
    const std::string prefix = product_key.first + "\\" + product_key.second + "\\";
    // With the contract gone, the first key at or after the prefix tells whether the product has
    // others: after "SHFE\cu\202503" is dropped, a remaining "SHFE\cu\202504" is found and keeps
    // the product.
    const auto next = catalogue.contracts.lower_bound(prefix);
    const bool still_listed = next != catalogue.contracts.end() &&
                              next->first.starts_with(prefix) &&
                              next->first.find('\\', prefix.size()) == std::string::npos;
    if (!still_listed) catalogue.products.erase(product_key);
}

}  // namespace

Result<void> add_ctp_catalogue_entry(CtpInstrumentCatalogue& catalogue,
                                     CtpAmbiguousContracts& ambiguous, CtpCatalogueEntry entry) {
    // This test has to come first. A shared key is no longer among the contracts, so a third
    // claimant would otherwise look like the first one and be inserted.
    if (const auto shared = ambiguous.find(entry.contract_key); shared != ambiguous.end()) {
        shared->second.insert(std::move(entry.instrument_id));
        return Ok;
    }
    const auto held = catalogue.contracts.find(entry.contract_key);
    if (held == catalogue.contracts.end() || held->second.instrument_id == entry.instrument_id)
        return insert_ctp_catalogue_entry(catalogue, std::move(entry));
    // Say A holds the key and B now claims it: both ids are noted and A's contract is dropped, so
    // neither is listed. The holder's id must be noted before the drop destroys its entry.
    auto& claimants = ambiguous[entry.contract_key];
    claimants.insert(held->second.instrument_id);
    claimants.insert(std::move(entry.instrument_id));
    drop_ctp_catalogue_contract(catalogue, held);
    return Ok;
}

// Copying the index member by member would leave its pointers on the other catalogue's entries, so
// it is rebuilt from the contracts just copied.
CtpInstrumentCatalogue::CtpInstrumentCatalogue(const CtpInstrumentCatalogue& other)
    : contracts(other.contracts), products(other.products) {
    for (const auto& [key, entry] : contracts)
        instruments[entry.instrument_id].emplace(key, &entry);
}

CtpInstrumentCatalogue& CtpInstrumentCatalogue::operator=(const CtpInstrumentCatalogue& other) {
    // The temporary selects the move assignment, so this does not call itself. Moving hands the
    // map nodes over, which keeps the rebuilt pointers valid, and a copy that throws leaves this
    // catalogue unchanged.
    if (this != &other) *this = CtpInstrumentCatalogue(other);
    return *this;
}

std::vector<nats_payload::Product> list_ctp_catalogue_products(
    const CtpInstrumentCatalogue& catalogue) {
    std::vector<nats_payload::Product> products;
    products.reserve(catalogue.products.size());
    for (const auto& [key, product] : catalogue.products) products.push_back(product);
    return products;
}

nats_payload::ContractsByProduct list_ctp_catalogue_contracts(
    const CtpInstrumentCatalogue& catalogue, const std::vector<std::string>& product_keys) {
    nats_payload::ContractsByProduct listed;
    auto& by_product = listed.contracts_by_product;
    // Without a request the lists grow from the contracts themselves, so a product without
    // contracts does not appear.
    if (product_keys.empty()) {
        for (const auto& [key, entry] : catalogue.contracts)
            by_product[nats_payload::product_code(entry.product.exchange_name,
                                                  entry.product.product_name)]
                .push_back(entry.contract);
        return listed;
    }
    // The map holds each requested key once, present even when nothing is listed under it.
    for (const std::string& key : product_keys) by_product.try_emplace(key);
    for (auto& [key, contracts] : by_product) {
        // A product's contract keys share the prefix "EXCH\product\" and sort together.
        const std::string prefix = key + "\\";
        // Keys with one prefix are neighbours in the sorted map, so the walk stops at the first
        // that lacks it. The closing backslash keeps a request for "SHFE\a" from taking in
        // "SHFE\ag\202506".
        for (auto at = catalogue.contracts.lower_bound(prefix);
             at != catalogue.contracts.end() && at->first.starts_with(prefix); ++at) {
            // Only the contract date may follow: a requested "SHFE" is no product and lists none.
            if (at->first.find('\\', prefix.size()) != std::string::npos) continue;
            contracts.push_back(at->second.contract);
        }
    }
    return listed;
}

const CtpCatalogueEntry* find_ctp_catalogue_entry(const CtpInstrumentCatalogue& catalogue,
                                                  std::string_view instrument_id,
                                                  std::string_view exchange) {
    const auto listed = catalogue.instruments.find(instrument_id);
    if (listed == catalogue.instruments.end()) return nullptr;
    const CtpCatalogueEntry* found = nullptr;
    // The walk does not stop at the first match, because a second one makes the answer null. An id
    // listed on two exchanges is thus found only with the exchange named; two keys on that same
    // exchange still give null.
    for (const auto& [key, entry] : listed->second) {
        if (!exchange.empty() && entry->product.exchange_name != exchange) continue;
        if (found != nullptr) return nullptr;  // two qualify: the caller must name the exchange
        found = entry;
    }
    // The pointer leads into the catalogue's own entry, so it must not be used once that entry is
    // erased or the catalogue is destroyed.
    return found;
}

}  // namespace tessaro::adapters::ctp::domain::marketdata
