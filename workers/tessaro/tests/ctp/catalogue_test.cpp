// The instrument catalogue: one native record decoded by its rules, entries inserted under the
// catalogue's invariants (a refused entry leaves the catalogue as it was), the product and
// contract lists, and the look-up of a native instrument.
#include "adapters/ctp/domain/marketdata/catalogue.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "../support/ctp_instrument_records.hpp"

namespace {
using namespace tessaro::adapters::ctp::domain::marketdata;
using tessaro_test::ctp_records::instrument_record;
using tessaro_test::ctp_records::InstrumentFields;
using tessaro_test::ctp_records::Record;

// Flattens the two-layer result into one comparable word. A failure yields its error key, which
// must be set because the optional is dereferenced unchecked; a success with an empty optional is
// a record passed over on purpose, so "skip" is not an error.
std::string catalogue_outcome(const tessaro::Result<std::optional<CtpCatalogueEntry>>& decoded) {
    if (!decoded) return *decoded.error().error_key;
    return *decoded ? "entry" : "skip";
}

// Decodes a record that is expected to give an entry. It returns a value, so the fatal ASSERT
// macros cannot be used here; a failed decode is reported by EXPECT and the caller goes on with a
// default entry.
CtpCatalogueEntry catalogue_entry(const InstrumentFields& fields) {
    auto decoded = decode_ctp_instrument_record(instrument_record(fields));
    EXPECT_TRUE(decoded && *decoded) << catalogue_outcome(decoded);
    // The first star opens the Result and the second the optional inside it, so both must be
    // tested before the value is read.
    return decoded && *decoded ? **decoded : CtpCatalogueEntry{};
}

TEST(CtpInstrumentRecord, EachRuleDecidesBetweenEntrySkipAndFailure) {
    struct Case {
        const char* name;
        InstrumentFields fields;
        const char* outcome;
    };
    // Starts from the default fields and applies one change, so a case differs from the accepted
    // first row just in what its lambda touches. The lambda runs at once, which is why those for
    // NaN and infinity may capture by reference.
    const auto with = [](auto change) {
        InstrumentFields fields;
        change(fields);
        return fields;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // Limits are tested on both sides: years 1999 and 2000, 2100 and 2101, months 12 and 13. For
    // the tick, 1e100 itself is refused while the nearest double below it passes. The error key is
    // part of the rule: values outside their range give queryFailed, whereas a control character
    // in a text gives nativeFailure.
    const Case cases[] = {
        {"a futures instrument", {}, "entry"},
        {"no record", with([](auto& f) { f.present = 0; }), "skip"},
        {"presence flag 2", with([](auto& f) { f.present = 2; }), "CT0001.queryFailed"},
        {"an option", with([](auto& f) { f.instrument_class = 0x32; }), "skip"},
        {"not trading", with([](auto& f) { f.trading = 0; }), "skip"},
        {"trading flag 2", with([](auto& f) { f.trading = 2; }), "CT0001.queryFailed"},
        {"not trading, even when broken", with([](auto& f) {
             // Year 1 would fail the year range by itself, so "skip" shows that the trading flag
             // is decided before the delivery date is judged. With the order turned round, one
             // dead instrument with odd dates would become a failure.
             f.trading = 0;
             f.year = 1;
         }),
         "skip"},
        {"a hyphen in the exchange", with([](auto& f) { f.exchange = "SH-FE"; }),
         "CT0001.queryFailed"},
        {"no product", with([](auto& f) { f.product = ""; }), "CT0001.queryFailed"},
        {"a space in the instrument", with([](auto& f) { f.instrument = "ag 2501"; }),
         "CT0001.queryFailed"},
        {"an underscore", with([](auto& f) { f.instrument = "ag_2501"; }), "entry"},
        {"a control character in the name", with([](auto& f) { f.description = "a\x01z"; }),
         "CT0001.nativeFailure"},
        {"year 1999", with([](auto& f) { f.year = 1999; }), "CT0001.queryFailed"},
        {"year 2000", with([](auto& f) { f.year = 2000; }), "entry"},
        {"year 2100", with([](auto& f) { f.year = 2100; }), "entry"},
        {"year 2101", with([](auto& f) { f.year = 2101; }), "CT0001.queryFailed"},
        {"month 0", with([](auto& f) { f.month = 0; }), "CT0001.queryFailed"},
        {"month 12", with([](auto& f) { f.month = 12; }), "entry"},
        {"month 13", with([](auto& f) { f.month = 13; }), "CT0001.queryFailed"},
        {"multiple 0", with([](auto& f) { f.multiple = 0; }), "CT0001.queryFailed"},
        {"tick 0", with([](auto& f) { f.tick = 0; }), "CT0001.queryFailed"},
        {"tick negative", with([](auto& f) { f.tick = -0.5; }), "CT0001.queryFailed"},
        {"tick NaN", with([&](auto& f) { f.tick = nan; }), "CT0001.queryFailed"},
        {"tick infinite", with([&](auto& f) { f.tick = inf; }), "CT0001.queryFailed"},
        {"tick 1e100", with([](auto& f) { f.tick = 1e100; }), "CT0001.queryFailed"},
        {"tick just below 1e100", with([](auto& f) { f.tick = std::nextafter(1e100, 0.0); }),
         "entry"},
        {"expiry 30 February", with([](auto& f) { f.expiry = "20250230"; }), "CT0001.queryFailed"},
        {"expiry of seven digits", with([](auto& f) { f.expiry = "2025011"; }),
         "CT0001.queryFailed"},
        {"expiry 29 February of a common year", with([](auto& f) { f.expiry = "20250229"; }),
         "CT0001.queryFailed"},
        {"no expiry", with([](auto& f) { f.expiry = ""; }), "entry"},
    };
    // The left side is a std::string, so the comparison with the char pointer is by content and
    // not by address.
    for (const Case& c : cases)
        EXPECT_EQ(catalogue_outcome(decode_ctp_instrument_record(instrument_record(c.fields))),
                  c.outcome)
            << c.name;

    // A buffer of 463 zero bytes reports a key that no row of the table gives, so a record that
    // does not fit the layout can be told from one whose values break a rule.
    EXPECT_EQ(catalogue_outcome(decode_ctp_instrument_record(Record(463, 0))),
              "CT0001.nativeIncompatible");
}

// The delivery month is set apart from both the instrument code and the expiry, so the assertions
// show which native field feeds which part of the entry.
TEST(CtpInstrumentRecord, AnEntryCarriesTheContractAndItsProduct) {
    InstrumentFields fields;
    // 2024 is a leap year, so this day is accepted where 20250229 in the table above is refused.
    // It also falls in February while the delivery month below is March.
    fields.expiry = "20240229";
    fields.year = 2024;
    fields.month = 3;
    fields.trailing = 0xab;
    fields.tick = 0.5;
    const CtpCatalogueEntry entry = catalogue_entry(fields);
    // The key is exchange, product and a six-digit year and month joined by backslashes; month 3
    // is padded to 03. The date comes from the year and month fields: the code ag2501 is kept as
    // it stands and is not read for a month.
    EXPECT_EQ(entry.contract_key, "SHFE\\ag\\202403");
    EXPECT_EQ(entry.instrument_id, "ag2501");
    EXPECT_EQ(entry.contract.contract_date, "202403");
    EXPECT_EQ(entry.contract.native_code, "ag2501");
    EXPECT_EQ(entry.contract.expiry_date, "2024-02-29");
    // A futures contract has no call or put side, strike or term, and these stay absent instead of
    // being filled with zero.
    EXPECT_FALSE(entry.contract.c_p);
    EXPECT_FALSE(entry.contract.strike_price);
    EXPECT_FALSE(entry.contract.contract_term);
    EXPECT_EQ(entry.contract.tick_size, 0.5);
    EXPECT_EQ(entry.product.exchange_name, "SHFE");
    EXPECT_EQ(entry.product.product_name, "ag");
    EXPECT_EQ(entry.product.underlying_product_name, "ag");
    EXPECT_EQ(entry.product.contract_multiplier, 15.0);
    EXPECT_EQ(entry.product.tick_size, 0.5);
    EXPECT_EQ(entry.product.product_type, 1);
    EXPECT_FALSE(entry.product.gtc_enabled);
    EXPECT_FALSE(entry.product.option_type);
    // The fill byte 0xab set above must come back in all eight trailing bytes, so they are carried
    // over unread.
    EXPECT_EQ(entry.trailing,
              (std::array<std::uint8_t, 8>{0xab, 0xab, 0xab, 0xab, 0xab, 0xab, 0xab, 0xab}));
    // The new-order check's limits: one lot up to the native volume field, every CTP hedge flag.
    using HedgeFlag = ozmira_shared::nats::nats_payload::CanonicalHedgeFlag;
    EXPECT_EQ(entry.min_order_volume, 1);
    // The largest signed 32-bit value, 2^31 - 1.
    EXPECT_EQ(entry.max_order_volume, 2'147'483'647);
    // Vectors compare element by element, so the order of the flags is part of what is expected.
    EXPECT_EQ(entry.hedge_flags, (std::vector<HedgeFlag>{HedgeFlag::speculate, HedgeFlag::arbitrage,
                                                         HedgeFlag::hedge}));

    // An empty expiry is allowed and must leave the date absent, not empty. Year 2025 with month 1
    // also repeats the padding check: 202501, not 20251.
    fields.expiry = "";
    fields.month = 1;
    fields.year = 2025;
    EXPECT_EQ(catalogue_entry(fields).contract.contract_date, "202501");
    EXPECT_FALSE(catalogue_entry(fields).contract.expiry_date);
}

// Builds the fields that decide an entry's key and its product's multiple. The year is left at its
// default, which the expected keys below show as 2025: month 1 of SHFE and ag gives
// SHFE\ag\202501.
InstrumentFields catalogue_contract(const std::string& exchange, const std::string& product,
                                    const std::string& instrument, std::int32_t month,
                                    std::int32_t multiple = 15) {
    InstrumentFields fields;
    fields.exchange = exchange;
    fields.product = product;
    fields.instrument = instrument;
    fields.month = month;
    fields.multiple = multiple;
    return fields;
}

// The instrument index as instrument -> its keys; an index entry that does not point at the
// catalogue's own entry of its key shows as "stray".
std::map<std::string, std::vector<std::string>> indexed_keys(
    const CtpInstrumentCatalogue& catalogue) {
    std::map<std::string, std::vector<std::string>> keys;
    for (const auto& [instrument, listed] : catalogue.instruments) {
        for (const auto& [key, entry] : listed) {
            const auto held = catalogue.contracts.find(key);
            // The order of the tests matters. The entry is dereferenced last, once its address is
            // known to be that of a live element of contracts, so an index pointer left behind by
            // a removed or copied entry is reported as "stray" without being read.
            const bool own = held != catalogue.contracts.end() && entry == &held->second &&
                             entry->instrument_id == instrument;
            keys[instrument].push_back(own ? key : "stray");
        }
    }
    return keys;
}

// Fills a catalogue with the held entries, adds one more and compares the outcome; an empty
// outcome stands for success.
TEST(CtpInstrumentCatalogue, ARefusedEntryLeavesTheCatalogueAsItWas) {
    struct Case {
        const char* name;
        std::vector<InstrumentFields> held;
        InstrumentFields added;
        const char* outcome;
    };
    // Two rules refuse an entry here. One key may name one instrument: ag2501 and ag2501b both in
    // month 1 meet at SHFE\ag\202501. One product has one multiple: 10 and 5 clash under SHFE\ag
    // although the months differ, but not between ag and au. The same instrument code may appear
    // on two exchanges, since the exchange makes the keys differ.
    const Case cases[] = {
        {"one key, two instruments",
         {catalogue_contract("SHFE", "ag", "ag2501", 1)},
         catalogue_contract("SHFE", "ag", "ag2501b", 1),
         "CT0001.queryFailed"},
        {"the same record twice",
         {catalogue_contract("SHFE", "ag", "ag2501", 1)},
         catalogue_contract("SHFE", "ag", "ag2501", 1),
         ""},
        {"multiples 10 and 5",
         {catalogue_contract("SHFE", "ag", "ag2501", 1, 10)},
         catalogue_contract("SHFE", "ag", "ag2502", 2, 5),
         "CT0001.queryFailed"},
        {"another product, another multiple",
         {catalogue_contract("SHFE", "ag", "ag2501", 1, 10)},
         catalogue_contract("SHFE", "au", "au2502", 2, 5),
         ""},
        {"one instrument on two exchanges",
         {catalogue_contract("SHFE", "ag", "ag2501", 1)},
         catalogue_contract("INE", "ag", "ag2501", 1),
         ""},
    };
    for (const Case& c : cases) {
        CtpInstrumentCatalogue catalogue;
        for (const auto& held : c.held)
            ASSERT_TRUE(insert_ctp_catalogue_entry(catalogue, catalogue_entry(held))) << c.name;
        // The copy must be taken after the held entries are in and before the attempt, or the
        // comparison below would prove nothing.
        const CtpInstrumentCatalogue before = catalogue;
        auto inserted = insert_ctp_catalogue_entry(catalogue, catalogue_entry(c.added));
        EXPECT_EQ(inserted ? std::string() : *inserted.error().error_key, c.outcome) << c.name;
        if (!inserted) {
            EXPECT_EQ(catalogue, before) << c.name;
            // The two catalogues hold their entries at different addresses, so their index
            // pointers cannot be compared directly. Reducing both to key names makes them
            // comparable and still exposes an index entry added or left dangling by the refused
            // insert.
            EXPECT_EQ(indexed_keys(catalogue), indexed_keys(before)) << c.name;
        } else {
            // Binding a reference to a member of the returned temporary keeps the whole entry
            // alive until the end of this block.
            const auto& key = catalogue_entry(c.added).contract_key;
            ASSERT_TRUE(catalogue.contracts.contains(key)) << c.name;
            EXPECT_TRUE(catalogue.instruments.at(c.added.instrument).contains(key)) << c.name;
        }
    }
}

TEST(CtpInstrumentCatalogue, AKeyThatSeveralInstrumentsClaimLeavesTheBuiltCatalogue) {
    // As the instrument query builds a catalogue: a second instrument under one product and
    // month names neither, so the key goes (and its product with it when nothing else holds
    // it), however many claim it after; the rest of the front's list stays.
    struct Case {
        const char* name;
        std::vector<InstrumentFields> listed;
        std::vector<std::string> keys;      // the contract keys left
        std::vector<std::string> products;  // "EXCH\product" of the products left
        std::map<std::string, std::set<std::string>> ambiguous;
    };
    // The second case depends on its order. zz2501a takes the key, zz2501b clashes and the key is
    // removed, so zz2501c then finds it free; it must still be kept out because the key is already
    // recorded as ambiguous. The repeated zz2501a must not bring it back either. zz2502 keeps the
    // product alive, whereas in the first case DCE\zz goes with its one key.
    const Case cases[] = {
        {"two instruments of one key, alone in their product",
         {catalogue_contract("DCE", "zz", "zz2501a", 1),
          catalogue_contract("DCE", "zz", "zz2501b", 1),
          catalogue_contract("SHFE", "ag", "ag2501", 1)},
         {"SHFE\\ag\\202501"},
         {"SHFE\\ag"},
         {{"DCE\\zz\\202501", {"zz2501a", "zz2501b"}}}},
        {"three claimants; the product's other month stays",
         {catalogue_contract("DCE", "zz", "zz2502", 2),
          catalogue_contract("DCE", "zz", "zz2501a", 1),
          catalogue_contract("DCE", "zz", "zz2501b", 1),
          catalogue_contract("DCE", "zz", "zz2501c", 1),
          catalogue_contract("DCE", "zz", "zz2501a", 1)},
         {"DCE\\zz\\202502"},
         {"DCE\\zz"},
         {{"DCE\\zz\\202501", {"zz2501a", "zz2501b", "zz2501c"}}}},
        {"one instrument listed twice is no conflict",
         {catalogue_contract("DCE", "zz", "zz2501", 1),
          catalogue_contract("DCE", "zz", "zz2501", 1)},
         {"DCE\\zz\\202501"},
         {"DCE\\zz"},
         {}},
    };
    for (const Case& c : cases) {
        CtpInstrumentCatalogue catalogue;
        // Has to live as long as the catalogue being built: it is the memory of keys already
        // withdrawn, passed to each add in turn.
        CtpAmbiguousContracts ambiguous;
        // A clash is a success here, unlike with insert_ctp_catalogue_entry, which refuses the
        // second instrument of a key with queryFailed. The query can thus go on to the rest of the
        // list.
        for (const auto& listed : c.listed)
            ASSERT_TRUE(add_ctp_catalogue_entry(catalogue, ambiguous, catalogue_entry(listed)))
                << c.name;
        std::vector<std::string> keys, products;
        for (const auto& [key, entry] : catalogue.contracts) keys.push_back(key);
        for (const auto& [key, product] : catalogue.products)
            products.push_back(key.first + "\\" + key.second);
        EXPECT_EQ(keys, c.keys) << c.name;
        EXPECT_EQ(products, c.products) << c.name;
        std::map<std::string, std::set<std::string>> claimed;
        // Copied into a set so that neither the order of the claimants nor a repeated claim
        // affects the comparison.
        for (const auto& [key, instruments] : ambiguous)
            claimed[key] = std::set<std::string>(instruments.begin(), instruments.end());
        EXPECT_EQ(claimed, c.ambiguous) << c.name;
        // The index names only what the catalogue holds.
        std::map<std::string, std::vector<std::string>> expected;
        // Rebuilds the index from the contracts left. A pointer kept for a withdrawn key would
        // appear as "stray" or as an instrument that is not expected.
        for (const auto& [key, entry] : catalogue.contracts)
            expected[entry.instrument_id].push_back(key);
        EXPECT_EQ(indexed_keys(catalogue), expected) << c.name;
    }
}

TEST(CtpInstrumentCatalogue, HoldsAtMostOneHundredThousandContracts) {
    CtpInstrumentCatalogue catalogue;
    // One decoded entry is reused and just its key and instrument change. Product and multiple
    // stay the same, so the capacity is the one rule that can refuse an insert here.
    CtpCatalogueEntry entry = catalogue_entry({});
    // Keys of their own, made without decoding 100,000 records.
    for (std::size_t i = 0; i < kCtpCatalogueCapacity; ++i) {
        entry.contract_key = "SHFE\\ag\\" + std::to_string(i);
        entry.instrument_id = "ag" + std::to_string(i);
        // ASSERT ends the test at the first refusal instead of printing one failure for each
        // remaining entry.
        ASSERT_TRUE(insert_ctp_catalogue_entry(catalogue, entry)) << i;
    }
    entry.contract_key = "SHFE\\ag\\x";
    entry.instrument_id = "agx";
    auto refused = insert_ctp_catalogue_entry(catalogue, entry);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().error_key, "CT0001.queryFailed");
    EXPECT_EQ(catalogue.contracts.size(), kCtpCatalogueCapacity);
    // The refusal has to come before the index is touched; otherwise agx would point at an entry
    // the catalogue does not hold.
    EXPECT_FALSE(catalogue.instruments.contains("agx"));
    // A full catalogue takes no replacement either.
    entry.contract_key = "SHFE\\ag\\0";
    // Key and instrument are those inserted at i = 0, so with room to spare this would pass like
    // "the same record twice" above. The capacity is therefore checked even when the insert would
    // not grow the catalogue.
    entry.instrument_id = "ag0";
    EXPECT_FALSE(insert_ctp_catalogue_entry(catalogue, entry));
}

// The entries go in out of order, ag2503 before ag2501 and SHFE before DCE, so a sorted list is
// the work of the catalogue. The code ag2501 is used on both SHFE and INE to give the look-up an
// ambiguous instrument.
CtpInstrumentCatalogue listed_catalogue() {
    CtpInstrumentCatalogue catalogue;
    for (const auto& fields :
         {catalogue_contract("SHFE", "ag", "ag2503", 3),
          catalogue_contract("SHFE", "ag", "ag2501", 1), catalogue_contract("DCE", "m", "m2505", 5),
          catalogue_contract("SHFE", "au", "au2502", 2),
          catalogue_contract("INE", "sc", "ag2501", 1)})
        EXPECT_TRUE(insert_ctp_catalogue_entry(catalogue, catalogue_entry(fields)));
    return catalogue;
}

TEST(CtpInstrumentCatalogue, ListsProductsAndContractsByKey) {
    const CtpInstrumentCatalogue catalogue = listed_catalogue();
    std::vector<std::string> products;
    for (const auto& product : list_ctp_catalogue_products(catalogue))
        products.push_back(product.exchange_name + "\\" + product.product_name);
    EXPECT_EQ(products, (std::vector<std::string>{"DCE\\m", "INE\\sc", "SHFE\\ag", "SHFE\\au"}));

    const auto dates = [](const std::vector<ozmira_shared::nats::nats_payload::Contract>& list) {
        std::vector<std::string> out;
        for (const auto& contract : list) out.push_back(contract.contract_date);
        return out;
    };
    // An empty list of products asks for all of them, which here makes four.
    const auto every = list_ctp_catalogue_contracts(catalogue, {}).contracts_by_product;
    ASSERT_EQ(every.size(), 4u);
    EXPECT_EQ(dates(every.at("SHFE\\ag")), (std::vector<std::string>{"202501", "202503"}));

    // Four names are asked and three come back: the repeated SHFE\ag collapses into one, and a
    // name the catalogue does not know is answered with an empty list instead of being left out.
    const auto asked =
        list_ctp_catalogue_contracts(catalogue, {"SHFE\\ag", "CZCE\\SR", "SHFE\\ag", "SHFE"})
            .contracts_by_product;
    // The size is asserted first because at() throws on an absent key.
    ASSERT_EQ(asked.size(), 3u);
    EXPECT_EQ(dates(asked.at("SHFE\\ag")), (std::vector<std::string>{"202501", "202503"}));
    EXPECT_TRUE(asked.at("CZCE\\SR").empty());
    EXPECT_TRUE(asked.at("SHFE").empty()) << "an exchange is no product";
    EXPECT_EQ(asked.at("SHFE\\ag").front(), catalogue.contracts.at("SHFE\\ag\\202501").contract);
}

TEST(CtpInstrumentCatalogue, FindsAnInstrumentOnlyWhenOneEntryQualifies) {
    const CtpInstrumentCatalogue catalogue = listed_catalogue();
    // Without an exchange both entries for ag2501 qualify, and the answer is null instead of
    // whichever comes first. Naming the exchange below settles it.
    EXPECT_EQ(find_ctp_catalogue_entry(catalogue, "ag2501", ""), nullptr) << "on two exchanges";
    const CtpCatalogueEntry* shfe = find_ctp_catalogue_entry(catalogue, "ag2501", "SHFE");
    ASSERT_NE(shfe, nullptr);
    EXPECT_EQ(shfe->contract_key, "SHFE\\ag\\202501");
    const CtpCatalogueEntry* ine = find_ctp_catalogue_entry(catalogue, "ag2501", "INE");
    ASSERT_NE(ine, nullptr);
    EXPECT_EQ(ine->contract_key, "INE\\sc\\202501");
    ASSERT_NE(find_ctp_catalogue_entry(catalogue, "m2505", ""), nullptr);
    // A single m2505 exists, but on DCE; a given exchange must match even when there is nothing
    // else to choose from.
    EXPECT_EQ(find_ctp_catalogue_entry(catalogue, "m2505", "SHFE"), nullptr);
    EXPECT_EQ(find_ctp_catalogue_entry(catalogue, "zz9999", ""), nullptr);
}

// The index points into the catalogue's own entries: a copy must not look up the original's,
// which may be gone by then.
TEST(CtpInstrumentCatalogue, ACopiedOrMovedCatalogueLooksUpItsOwnEntries) {
    // Held by pointer so that it can be destroyed before the look-ups below.
    auto original = std::make_unique<CtpInstrumentCatalogue>(listed_catalogue());
    const auto expected = indexed_keys(*original);
    CtpInstrumentCatalogue copied(*original);
    // Filled before the assignment, so its old index has to be replaced along with its entries.
    CtpInstrumentCatalogue assigned = listed_catalogue();
    assigned = *original;
    // Goes through both a move construction and a move assignment; the last of the chain is the
    // one tested.
    CtpInstrumentCatalogue moved_from = *original;
    CtpInstrumentCatalogue moved(std::move(moved_from));
    CtpInstrumentCatalogue move_assigned;
    move_assigned = std::move(moved);
    // From here on, an index that still pointed into the original would refer to freed memory.
    original.reset();
    // References, because copying a catalogue into the table would test that copy instead.
    const struct {
        const char* name;
        const CtpInstrumentCatalogue& catalogue;
    } cases[] = {{"copied", copied}, {"copy-assigned", assigned}, {"moved", move_assigned}};
    for (const auto& c : cases) {
        EXPECT_EQ(indexed_keys(c.catalogue), expected) << c.name;
        // Compares addresses: an equal entry held by another catalogue would not pass.
        EXPECT_EQ(find_ctp_catalogue_entry(c.catalogue, "ag2501", "INE"),
                  &c.catalogue.contracts.at("INE\\sc\\202501"))
            << c.name;
    }
}

TEST(CtpInstrumentCatalogue, PrunesTheTickTimesOfContractsNoLongerListed) {
    const CtpInstrumentCatalogue catalogue = listed_catalogue();
    // The December key is not listed and must go. The key without a time is listed and must stay,
    // since a missing time means no timed tick yet and not a contract that has left.
    std::map<std::string, std::optional<std::int64_t>, std::less<>> tick_times{
        {"SHFE\\ag\\202501", 5}, {"SHFE\\ag\\202412", 7}, {"DCE\\m\\202505", std::nullopt}};
    prune_ctp_tick_times(tick_times, catalogue);
    // With one of the three keys gone, a size of two shows that both listed keys were kept.
    EXPECT_EQ(tick_times.size(), 2u);
    EXPECT_FALSE(tick_times.contains("SHFE\\ag\\202412"));
}

}  // namespace
