// Products, contracts, strategy contracts and network endpoints.
#include "ozmira_shared/nats/nats_payload/instrument.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "ozmira_shared/codec/api.hpp"
#include "ozmira_shared/codec/describe.hpp"
#include "ozmira_shared/nats/nats_payload/network_endpoint.hpp"
#include "ozmira_shared/nats/nats_payload/strategy_contract.hpp"
#include "reading.hpp"

namespace ozmira_shared::nats::nats_payload {
namespace {

namespace codec = ozmira_shared::codec;

using ozmira_shared::testing::read_error;

TEST(InstrumentRecords, ProductAndContractForms) {
    // Members are filled by position, so reordering the struct's members changes what these values
    // mean.
    const Product p{10, "SHFE", true, std::nullopt, "ag", 1, 1, ""};
    // The multiplier 10 is written as 10.0 because it is a floating-point member, while the
    // integer product_type stays 1.
    const std::string text = *codec::write_text(p);
    EXPECT_EQ(
        text,
        R"({"contract_multiplier":10.0,"exchange_name":"SHFE","gtc_enabled":true,"option_type":null,"product_name":"ag",)"
        R"("product_type":1,"tick_size":1.0,"underlying_product_name":""})");
    EXPECT_EQ(codec::read_text<Product>(text).value(), p);
    auto missing = std::string(text);
    // The 19 characters are the whole member with its trailing comma, which leaves valid JSON
    // behind. An absent option_type must read the same as an explicit null.
    missing.erase(missing.find(R"("option_type":null,)"), 19);
    EXPECT_EQ(codec::read_text<Product>(missing).value().option_type, std::nullopt);

    // An absent native_code is left out of the text altogether, whereas the other absent optionals
    // are written as null.
    Contract c{"202603", std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, 0};
    EXPECT_EQ(
        *codec::write_text(c),
        R"({"contract_date":"202603","expiry_date":null,"c_p":null,"strike_price":null,"contract_term":null,"tick_size":0.0})");
    c.native_code = "N1";
    c.c_p = OptionKind::put;
    // The first 45 characters end just after the comma behind "N1", which shows that native_code,
    // once set, comes directly after contract_date.
    EXPECT_EQ(codec::write_text(c)->substr(0, 45),
              R"({"contract_date":"202603","native_code":"N1",)");
    EXPECT_EQ(codec::read_text<Contract>(*codec::write_text(c)).value(), c);

    // The key contains a backslash, which JSON must escape on writing and restore on reading; the
    // round trip covers both.
    const ContractsByProduct grouped{{{"SHFE\\ag", {c}}}};
    EXPECT_EQ(codec::read_text<ContractsByProduct>(*codec::write_text(grouped)).value(), grouped);
    // An empty map is a valid value, but the member holding it must be present.
    EXPECT_TRUE(codec::read_text<ContractsByProduct>(R"({"contracts_by_product":{}})"));
    EXPECT_EQ(read_error<ContractsByProduct>("{}"), "missing field `contracts_by_product`");

    // Variant names match by exact case, so EURO is refused although euro exists. The other
    // members are valid, leaving this as the only possible complaint.
    EXPECT_EQ(
        read_error<Product>(
            R"({"contract_multiplier":1,"exchange_name":"X","gtc_enabled":true,"option_type":"EURO","product_name":"p","product_type":1,"tick_size":1,"underlying_product_name":""})"),
        "unknown variant `EURO`, expected one of `euro`, `ame`, `ber`");
    // option_type is missing here as well, yet only tick_size is reported, since an optional
    // member may be absent.
    EXPECT_EQ(
        read_error<Product>(
            R"({"contract_multiplier":1,"exchange_name":"X","gtc_enabled":true,"product_name":"p","product_type":1,"underlying_product_name":""})"),
        "missing field `tick_size`");
    // Several members are missing from this element; the error names the first of them in the
    // order they are written.
    EXPECT_EQ(read_error<std::vector<Product>>(R"([{"contract_multiplier":1}])"),
              "missing field `exchange_name`");
}

TEST(InstrumentRecords, ANonFiniteTickTravelsAsNullWithoutDroppingTheBatch) {
    // JSON has no spelling for NaN or infinity. Both figures must become null so that one odd
    // product does not cost the reader the rest of its batch.
    Product p{std::numeric_limits<double>::quiet_NaN(), "X", false, OptionStyle::ame, "p", 2,
              std::numeric_limits<double>::infinity(),  "u"};
    const ProductBatchEvent batch{{p}, true};
    const std::string text = *codec::write_text(batch);
    EXPECT_EQ(
        text,
        R"({"products":[{"contract_multiplier":null,"exchange_name":"X","gtc_enabled":false,"option_type":"ame",)"
        R"("product_name":"p","product_type":2,"tick_size":null,"underlying_product_name":"u"}],"is_complete":true})");
    auto back = codec::read_text<ProductBatchEvent>(text);
    ASSERT_TRUE(back) << back.error().text();
    EXPECT_TRUE(
        std::isnan(back->products[0].tick_size));  // the infinity is gone: NaN stands for it
    // isnan is needed because NaN compares unequal to itself, so EXPECT_EQ on the figure would
    // fail even when the reading is right.
    EXPECT_TRUE(std::isnan(back->products[0].contract_multiplier));
    // Writing the re-read batch gives the same text: infinity has become NaN, but both are written
    // as null, so nothing further is lost on a second trip.
    EXPECT_EQ(*codec::write_text(*back), text);
    const Contract c{"d",          std::nullopt, std::nullopt, std::nullopt,
                     std::nullopt, std::nullopt, std::nan("")};
    // This equality holds although NaN == NaN is false for plain doubles, so comparing contracts
    // must count two NaN ticks as equal. A plain member-by-member comparison would fail here.
    EXPECT_EQ(codec::read_text<Contract>(*codec::write_text(c)).value(), c);
    // Missing is still missing.
    EXPECT_EQ(
        read_error<Contract>(
            R"({"contract_date":"d","expiry_date":null,"c_p":null,"strike_price":null,"contract_term":null})"),
        "missing field `tick_size`");
    // Null is accepted for the tick, but a number in quotes is not converted.
    EXPECT_EQ(read_error<Contract>(R"({"contract_date":"d","tick_size":"1"})"),
              "invalid type: string \"1\", expected f64");
}

TEST(InstrumentRecords, FiguresThatReadNullAreDescribedNullable) {
    codec::TypeCollection types;
    const std::string product = codec::typescript_export(codec::named_description<Product>(types));
    EXPECT_NE(product.find("tick_size: number | null"), std::string::npos) << product;
    EXPECT_NE(product.find("contract_multiplier: number | null"), std::string::npos) << product;
    // The semicolon matters: without it the search would also match "number | null". An integer
    // has no NaN to carry, so it must not be described as nullable.
    EXPECT_NE(product.find("product_type: number;"), std::string::npos) << product;
}

TEST(InstrumentRecords, OptionProductsAndIdentifiers) {
    // An underlying name made only of spaces and tabs counts as none. The three products after it
    // each carry a single sign of being an option (an underlying name, an option style, a product
    // type of 3), and one is enough.
    EXPECT_FALSE(is_option_product(Product{1, "X", false, std::nullopt, "p", 1, 1, "  \t"}));
    EXPECT_TRUE(is_option_product(Product{1, "X", false, std::nullopt, "p", 1, 1, "au"}));
    EXPECT_TRUE(is_option_product(Product{1, "X", false, OptionStyle::euro, "p", 1, 1, ""}));
    EXPECT_TRUE(is_option_product(Product{1, "X", false, std::nullopt, "p", 3, 1, ""}));
    EXPECT_EQ(product_code("SHFE", "ag"), "SHFE\\ag");
    EXPECT_EQ(contract_identifier("SHFE", "ag", "202501"), "SHFE\\ag\\202501");
    EXPECT_EQ(contract_identifier("", "ag", ""), "\\ag\\");
    EXPECT_EQ(strategy_contract_key("SPD", "202501"), "STRATEGY\\SPD\\202501");
}

// The baseline for the rule checks below: it must pass validation unchanged, because each case
// breaks it in its own way and expects a message for that change alone. Values are given by
// position.
StrategyContract valid_contract() {
    StrategyLegContract leg{1, "SHFE", "ag", "202501", 0, 1.2, 2, 1, -1, "1,2", 1, -1, -1, -1, 0};
    return StrategyContract{"SPD", "202501", "p1-p2", 0.5, 3, "10", {leg}};
}

TEST(StrategyContractRecords, FormsAndRules) {
    const StrategyContractList list{{valid_contract()}, std::nullopt, 0};
    const std::string text = *codec::write_text(list);
    // An absent st_group is written as null, not left out, and the closing brace shows that these
    // two members end the record.
    EXPECT_NE(text.find(R"("st_group":null,"revision":0})"), std::string::npos);
    EXPECT_EQ(codec::read_text<StrategyContractList>(text).value(), list);
    // On reading, both members may be missing: the revision falls back to 0 and the group to none.
    auto no_revision = codec::read_text<StrategyContractList>(R"({"contracts":[]})");
    ASSERT_TRUE(no_revision);
    EXPECT_EQ(no_revision->revision, 0U);
    EXPECT_EQ(no_revision->st_group, std::nullopt);
    // A record may also arrive as an array of its members in order, but the count must be exact:
    // six values for seven members are refused, not padded.
    EXPECT_EQ(read_error<StrategyContract>(R"(["SPD","202501","p",0.5,3,"10"])"),
              "invalid length 6, expected struct StrategyContract with 7 elements");
    EXPECT_EQ(read_error<StrategyLegContract>(R"({"leg_id":1})"), "missing field `exchange_name`");
    // In memory the key has single backslashes, in the form strategy_contract_key returns; the raw
    // string shows them doubled by JSON escaping.
    EXPECT_EQ(*codec::write_text(StrategyContractDeleteRequest{"t", {"STRATEGY\\SPD\\202501"}}),
              R"({"token":"t","strategy_contracts":["STRATEGY\\SPD\\202501"]})");
}

// Only one message comes back, so the order of the rules is part of the behaviour. Cases that
// break two rules at once pin that order.
TEST(StrategyContractValidation, FirstFailingRuleGivesItsMessage) {
    struct Case {
        const char* name;
        // A plain function pointer is enough because the lambdas capture nothing; a case that
        // captured a variable would not compile.
        void (*change)(StrategyContract&);
        const char* message;  // empty: passes
    };
    // Some values sit on an edge. The blank name includes U+3000, the ideographic space, so blank
    // means more than ASCII whitespace. NaN is false in every ordered comparison, so a rule
    // written as "tick <= 0" would let it through. 1e-300 passes, as any finite tick above zero
    // will do. A minimum volume of 0.5 breaks both the range and the whole-number rule, and the
    // range is reported.
    const Case cases[] = {
        {"valid", [](StrategyContract&) {}, ""},
        {"blank name", [](StrategyContract& c) { c.contract_name = " \t\u3000"; },
         "contract_name is required"},
        {"blank date", [](StrategyContract& c) { c.contract_date = ""; },
         "contract_date is required"},
        {"blank formula", [](StrategyContract& c) { c.price_formula = " "; },
         "price_formula is required"},
        {"NaN tick", [](StrategyContract& c) { c.tick_size = std::nan(""); },
         "tick_size must be greater than 0"},
        {"infinite tick",
         [](StrategyContract& c) { c.tick_size = std::numeric_limits<double>::infinity(); },
         "tick_size must be greater than 0"},
        {"negative tick", [](StrategyContract& c) { c.tick_size = -0.01; },
         "tick_size must be greater than 0"},
        {"tiny tick", [](StrategyContract& c) { c.tick_size = 1e-300; }, ""},
        {"min active vol 0.5", [](StrategyContract& c) { c.min_active_vol = 0.5; },
         "min_active_vol must be greater than or equal to 1"},
        {"min active vol 1.5", [](StrategyContract& c) { c.min_active_vol = 1.5; },
         "min_active_vol must be a whole number"},
        {"blank max vol and no legs",
         [](StrategyContract& c) {
             // Both max_vol and the legs are wrong here; the message shows that max_vol is checked
             // first.
             c.max_vol = "";
             c.leg_contracts.clear();
         },
         "max_vol is required"},
        {"no legs", [](StrategyContract& c) { c.leg_contracts.clear(); },
         "at least one leg_contract is required"},
        {"blank leg exchange", [](StrategyContract& c) { c.leg_contracts[0].exchange_name = ""; },
         "each leg requires exchange_name, contract_name, contract_date"},
        {"leg lots multiplier 0",
         [](StrategyContract& c) { c.leg_contracts[0].lots_multiplier = 0; },
         "each leg lots_multiplier must be greater than 0"},
        {"support 1 below threshold 2",
         [](StrategyContract& c) { c.leg_contracts[0].support_multiplier = 1; },
         "each leg support_multiplier must be -1 or greater than or equal to 2"},
        {"support disabled",
         [](StrategyContract& c) { c.leg_contracts[0].support_multiplier = -1; }, ""},
        {"huge multiplier saturates",
         [](StrategyContract& c) { c.leg_contracts[0].lots_multiplier = 1e12; },
         "each leg support_multiplier must be -1 or greater than or equal to 2147483647"},
        {"multiplier 3, support 3",
         [](StrategyContract& c) {
             // Support equal to the multiplier passes, so the limit is inclusive. The limit
             // follows lots_multiplier, and in the case above, 1e12 is capped at 2147483647, the
             // largest 32-bit signed integer.
             c.leg_contracts[0].lots_multiplier = 3;
             c.leg_contracts[0].support_multiplier = 3;
         },
         ""},
        {"blank region before min move",
         [](StrategyContract& c) {
             // Two rules broken in the same leg: the region is reported before the minimum move.
             c.leg_contracts[0].active_region = " ";
             c.leg_contracts[0].min_move = 0;
         },
         "each leg requires active_region"},
        {"min move 0", [](StrategyContract& c) { c.leg_contracts[0].min_move = 0; },
         "each leg min_move must be greater than or equal to 1"},
        {"first leg reported first",
         [](StrategyContract& c) {
             // The copy is taken before the first leg is damaged, so the second leg's only fault
             // is its blank exchange. Legs are checked one at a time, each through its rules;
             // testing the exchange of every leg first would report the second leg instead.
             StrategyLegContract second = c.leg_contracts[0];
             second.exchange_name = "";
             c.leg_contracts[0].min_move = 0;
             c.leg_contracts.push_back(second);
         },
         "each leg min_move must be greater than or equal to 1"},
    };
    for (const auto& c : cases) {
        // Each case gets a fresh contract, so one case's change cannot leak into the next.
        StrategyContract contract = valid_contract();
        c.change(contract);
        // The caller chooses the error code, and it must come back unchanged whichever rule fails.
        const auto r = validate_strategy_contract(contract, "ST0003");
        if (std::string(c.message).empty()) {
            EXPECT_TRUE(r) << c.name << ": " << (r ? "" : r.error().error_msg);
            continue;
        }
        // An assertion rather than an expectation, because the lines below read the error, which
        // exists only on failure.
        ASSERT_FALSE(r) << c.name;
        EXPECT_EQ(r.error().error_code, "ST0003") << c.name;
        EXPECT_EQ(r.error().error_msg, c.message) << c.name;
        EXPECT_EQ(r.error().error_key, std::nullopt) << c.name;
    }
}

TEST(NetworkEndpointRecord, FormsAndRules) {
    const NetworkEndpoint e = NetworkEndpoint::make("10.0.0.5", 443);
    EXPECT_EQ(*codec::write_text(e), R"({"ip":"10.0.0.5","port":443})");
    // Members of an object may come in any order, while the array form on the next line goes by
    // position.
    EXPECT_EQ(codec::read_text<NetworkEndpoint>(R"({"port":443,"ip":"10.0.0.5"})").value(), e);
    EXPECT_EQ(codec::read_text<NetworkEndpoint>(R"(["10.0.0.5",443])").value(), e);
    EXPECT_EQ(default_network_endpoint(), NetworkEndpoint::make("127.0.0.1", 8080));
    // 65536 is one past the largest 16-bit value, 65535. It must be refused, not wrapped round to
    // 0.
    EXPECT_EQ(read_error<NetworkEndpoint>(R"({"ip":"h","port":65536})"),
              "invalid value: integer `65536`, expected u16");
    EXPECT_EQ(read_error<NetworkEndpoint>(R"({"ip":"h","port":-1})"),
              "invalid value: integer `-1`, expected u16");
    // A fraction is the wrong type, not a value out of range, so the wording differs from the two
    // cases above, and 8080.5 is not cut to 8080.
    EXPECT_EQ(read_error<NetworkEndpoint>(R"({"ip":"h","port":8080.5})"),
              "invalid type: floating point `8080.5`, expected u16");
    EXPECT_EQ(read_error<NetworkEndpoint>(R"({"ip":"h","port":"80"})"),
              "invalid type: string \"80\", expected u16");
    // The unknown member host is not what gets reported; the error names the required ip it fails
    // to supply.
    EXPECT_EQ(read_error<NetworkEndpoint>(R"({"host":"h","port":80})"), "missing field `ip`");
}

}  // namespace
}  // namespace ozmira_shared::nats::nats_payload
