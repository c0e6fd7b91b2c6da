// The pure conversions behind the metadata and strategy contract replies: the key rule, the
// strategy contract list found, rewritten and read, and products and contracts with their codes.
#include <gtest/gtest.h>

#include "adapters/vkm/domain/strategy/list_dm.hpp"
#include "adapters/vkm/infra/metadata/vkm_json_key.hpp"
#include "adapters/vkm/services/metadata/instrument_mapping.hpp"
#include "ozmira_shared/codec/api.hpp"
#include "test_json.hpp"

namespace {

namespace codec = ozmira_shared::codec;
namespace payload = ozmira_shared::nats::nats_payload;
using namespace tessaro::adapters::vkm::domain::strategy::list_dm;
using namespace tessaro::adapters::vkm::services::metadata::instrument_mapping;
using tessaro::adapters::vkm::dtos::metadata::instrument_dto::OptionKindCode;
using tessaro::adapters::vkm::dtos::metadata::instrument_dto::OptionTypeCode;
using tessaro::adapters::vkm::dtos::metadata::instrument_dto::VkmContract;
using tessaro::adapters::vkm::dtos::metadata::instrument_dto::VkmProduct;
using tessaro::adapters::vkm::infra::metadata::normalize_vkm_json_key;

using vkm_metadata_test::json;

// A "_" goes in where a capital follows a lower-case letter or a digit, so a run of capitals stays
// one word: "TimeAL" gives "time_al", while "STGroup" has no such boundary and gives "stgroup". A
// run of spaces, "-" and "_" counts as one separator and vanishes at either end of the key. A dot
// is an ordinary character and neither splits a word nor is replaced.
TEST(VkmJsonKey, RewritesKeysToSnakeCase) {
    const std::pair<const char*, const char*> rows[] = {
        {"StrategyContracts", "strategy_contracts"},
        {"LegContracts", "leg_contracts"},
        {"MinActiveVol", "min_active_vol"},
        {"TimeAL", "time_al"},
        {"Leg1Id", "leg1_id"},
        {"STGroup", "stgroup"},
        {"priceFormula", "price_formula"},
        {"Price Formula", "price_formula"},
        {"tick-size", "tick_size"},
        {"contract-name", "contract_name"},
        {"  Contract  Name  ", "contract_name"},
        {"Contract -_ Name", "contract_name"},
        {"order2Type", "order2_type"},
        {"Foo_", "foo"},
        {"-Foo", "foo"},
        {"_Foo", "foo"},
        {"a.b", "a.b"},
        {"A.B", "a.b"},
        {"ÄrgerX", "Ärger_x"},  // non-ASCII kept; only ASCII letters and digits join a word
        {"___", ""},
        {"", ""},
        {"already_snake", "already_snake"},
        {"x_Y", "x_y"},  // the separator is the boundary, no second "_"
    };
    // The rows have no names, so a failure prints the input key; EXPECT lets the remaining rows
    // run after a mismatch.
    for (const auto& [key, expected] : rows)
        EXPECT_EQ(normalize_vkm_json_key(key), expected) << key;
}

// The rewrite descends through arrays and objects alike and touches member names only: "A B" and
// "Keep Case" keep their spaces and capitals, and the scalars 7, "Text" and null pass through as
// array elements.
TEST(VkmJsonKeys, RewritesKeysAtEveryDepthAndKeepsValues) {
    const auto normalized = normalize_vkm_json_keys(
        json(R"([{"ContractName":"A B","LegContracts":[{"TimeAL":1,"Price Formula":"P1 - P2"}],)"
             R"("Nested":{"InnerKey":[{"DeepKey":"Keep Case"}]}},7,"Text",null])"));
    // The comparison is on the written text, so member order matters. The writer puts members in
    // key order, not input order: TimeAL comes before Price Formula in the input, yet
    // "price_formula" is expected first. A member added to the input has to go at its sorted place
    // here.
    EXPECT_EQ(
        codec::value_text(normalized),
        R"([{"contract_name":"A B","leg_contracts":[{"price_formula":"P1 - P2","time_al":1}],)"
        R"("nested":{"inner_key":[{"deep_key":"Keep Case"}]}},7,"Text",null])");

    // Collisions: the key later in byte order wins.
    const std::pair<const char*, const char*> collisions[] = {
        {R"({"ContractName":1,"contract_name":2})", R"({"contract_name":2})"},
        {R"({"contract_name":2,"ContractName":1})", R"({"contract_name":2})"},
        {R"({"Foo_":1,"-Foo":2})", R"({"foo":1})"},  // "F" (0x46) sorts after "-" (0x2D)
        {R"({"a b":1,"a-b":2,"a_b":3})", R"({"a_b":3})"},
    };
    // The first two rows hold the same pair in opposite order and both give 2, since "C" (0x43)
    // sorts before "c" (0x63); the order in the body does not decide. In the last row space
    // (0x20), "-" (0x2D) and "_" (0x5F) rank the three spellings, so "a_b" and its 3 survive.
    for (const auto& [in, out] : collisions)
        EXPECT_EQ(codec::value_text(normalize_vkm_json_keys(json(in))), out) << in;
}

// The summary gives the keys of the first element only, which is why "Other" is missing from the
// first row. The names are sorted and keep the spelling they arrived in. Nested arrays are entered
// until something else is found, and an empty array reads the same as an empty object, "[]"; a
// scalar or null gives "<non-object>".
TEST(VkmJsonKeys, Summaries) {
    const std::pair<const char*, const char*> rows[] = {
        {R"([{"ContractName":1,"ContractDate":2,"LegContracts":[]},{"Other":1}])",
         "[ContractDate, ContractName, LegContracts]"},
        {R"([[{"b":1,"a":2}]])", "[a, b]"},
        {"[]", "[]"},
        {"[[]]", "[]"},
        {"{}", "[]"},
        {"null", "<non-object>"},
        {"[1]", "<non-object>"},
        {R"("text")", "<non-object>"},
    };
    for (const auto& [in, out] : rows) EXPECT_EQ(vkm_json_keys_summary(json(in)), out) << in;
}

// One contract with one leg, in the key spelling the conversion receives. It must stay in step
// with expected_contract(). The refusal rows also search this text for "LegContracts" and
// "TickSize":0.5; if either is respelled, find() returns npos and replace() throws
// std::out_of_range.
constexpr const char* kVkmContractText =
    R"({"ContractName":"SPR1","ContractDate":"202501","PriceFormula":"P1 - p2","TickSize":0.5,)"
    R"("MinActiveVol":2,"MaxVol":"10","LegContracts":[{"LegId":1,"ExchangeName":"SHFE",)"
    R"("ContractName":"ag","ContractDate":"202501","Side":0,"LotsMultiplier":1.5,)"
    R"("SupportMultiplier":-1,"Mode":1,"SafeDepth":3,"ActiveRegion":"-1","MinMove":1,)"
    R"("Tolerance":2,"TimeAL":30,"StopAL":40,"HedgeFlag":0}]})";

// The typed form of kVkmContractText, compared as a whole with each contract read. Values are
// carried as they came: the formula keeps its mixed "P1 - p2" and max_vol stays text.
payload::StrategyContract expected_contract() {
    payload::StrategyContract c;
    c.contract_name = "SPR1";
    c.contract_date = "202501";
    c.price_formula = "P1 - p2";
    c.tick_size = 0.5;
    c.min_active_vol = 2;
    c.max_vol = "10";
    payload::StrategyLegContract leg;
    leg.leg_id = 1;
    leg.exchange_name = "SHFE";
    leg.contract_name = "ag";
    leg.contract_date = "202501";
    leg.side = 0;
    leg.lots_multiplier = 1.5;
    leg.support_multiplier = -1;
    leg.mode = 1;
    leg.safe_depth = 3;
    // Text in the body and in the result, unlike support_multiplier above, which is the number -1.
    leg.active_region = "-1";
    leg.min_move = 1;
    leg.tolerance = 2;
    leg.time_al = 30;
    leg.stop_al = 40;
    leg.hedge_flag = 0;
    c.leg_contracts.push_back(leg);
    return c;
}

// A list is accepted or refused as a whole: one unreadable contract gives an error, not a shorter
// list.
TEST(VkmStrategyContractList, FindsReadsAndFailsWhole) {
    const std::string one = kVkmContractText;
    struct Row {
        const char* name;
        std::string body;
        std::size_t count;
        std::optional<std::string> st_group;
    };
    // A missing list counts as an empty one, and so does a body that is neither an array nor an
    // object. A group that is not text is dropped rather than converted: 7 gives no group, not
    // "7".
    const Row accepted[] = {
        {"bare array", "[" + one + "]", 1, std::nullopt},
        {"object with group", R"({"STGroup":"G1","StrategyContracts":[)" + one + "," + one + "]}",
         2, "G1"},
        {"empty list with group", R"({"STGroup":"G1","StrategyContracts":[]})", 0, "G1"},
        {"no list", R"({"STGroup":"G2"})", 0, "G2"},
        {"group as a number", R"({"STGroup":7,"StrategyContracts":[]})", 0, std::nullopt},
        {"body is text", R"("nothing")", 0, std::nullopt},
        {"body is null", "null", 0, std::nullopt},
    };
    for (const auto& row : accepted) {
        SCOPED_TRACE(row.name);
        const auto list = normalize_vkm_strategy_contract_list(json(row.body));
        // ASSERT leaves the whole test, not just this row, because the lines below dereference the
        // list.
        ASSERT_TRUE(list) << list.error().error_msg;
        EXPECT_EQ(list->contracts.size(), row.count);
        // Checks nothing for the empty lists; the count above covers those.
        for (const auto& c : list->contracts) EXPECT_EQ(c, expected_contract());
        EXPECT_EQ(list->st_group, row.st_group);
        EXPECT_EQ(list->revision, 0U);
    }

    struct Failure {
        const char* name;
        std::string body;
        const char* reader_text;  // a part of the reader's text
    };
    // The 14 characters replaced are the quoted key, 12 letters and two quotes. Renaming it leaves
    // the contract without its legs, and the error is expected to name "leg_contracts", the
    // rewritten key, since reading comes after the rewrite.
    std::string no_legs = one;
    no_legs.replace(no_legs.find(R"("LegContracts")"), 14, R"("Legs")");
    // Also 14 characters: the quoted key (10), the colon and 0.5. The number becomes text that a
    // numeric field cannot take.
    std::string wrong_type = one;
    wrong_type.replace(wrong_type.find(R"("TickSize":0.5)"), 14, R"("TickSize":"x")");
    // An explicit null is refused although an absent list is accepted above. In the "missing
    // member" row the first contract is good, which shows that it is not returned on its own.
    const Failure refused[] = {
        {"list is null", R"({"StrategyContracts":null})", "invalid type"},
        {"list is an object", R"({"StrategyContracts":{"a":1}})", "invalid type"},
        {"missing member", "[" + one + "," + no_legs + "]", "leg_contracts"},
        {"wrong type", "[" + wrong_type + "]", "invalid type"},
    };
    for (const auto& row : refused) {
        SCOPED_TRACE(row.name);
        const auto list = normalize_vkm_strategy_contract_list(json(row.body));
        ASSERT_FALSE(list);
        EXPECT_EQ(list.error().error_code, "ST0001");
        EXPECT_FALSE(list.error().error_key.has_value());
        EXPECT_TRUE(list.error().error_fields.empty());
        const std::string prefix =
            "failed to decode VKM strategy contract list (StrategyContracts): ";
        // rfind with position 0 can match only at the start, so this is a "starts with" check.
        ASSERT_EQ(list.error().error_msg.rfind(prefix, 0), 0U) << list.error().error_msg;
        EXPECT_NE(list.error().error_msg.find(row.reader_text), std::string::npos)
            << list.error().error_msg;
    }
}

// Only the option type varies between rows; the fixed values let the test see that the other
// fields are carried over.
VkmProduct vkm_product(std::optional<OptionTypeCode> code) {
    VkmProduct p;
    p.contract_multiplier = 15;
    p.exchange_name = "SHFE";
    p.gtc_enabled = true;
    p.option_type = std::move(code);
    p.product_name = "ag";
    p.product_type = 2;
    p.tick_size = 0.5;
    // The escape stands for a single backslash in the value.
    p.underlying_product_name = "SHFE\\ag";
    return p;
}

TEST(VkmInstrumentMapping, OptionTypeCodes) {
    using payload::OptionStyle;
    struct Row {
        std::optional<OptionTypeCode> code;
        std::optional<OptionStyle> style;
        const char* error;  // the message of a refusal
    };
    // Text is trimmed, including the wide space U+3000, and read as a 32-bit integer with an
    // optional sign. Text that does not read as one means no style: "2147483648" is one above the
    // maximum. "-2147483648" still fits, so it counts as a code and is refused as unknown. Absent
    // and 0 both mean no style.
    const Row rows[] = {
        {std::nullopt, std::nullopt, nullptr},
        {OptionTypeCode{0}, std::nullopt, nullptr},
        {OptionTypeCode{1}, OptionStyle::euro, nullptr},
        {OptionTypeCode{2}, OptionStyle::ame, nullptr},
        {OptionTypeCode{3}, OptionStyle::ber, nullptr},
        {OptionTypeCode{std::string("2")}, OptionStyle::ame, nullptr},
        {OptionTypeCode{std::string(" 2 ")}, OptionStyle::ame, nullptr},
        {OptionTypeCode{std::string("\u3000+3\n")}, OptionStyle::ber, nullptr},
        {OptionTypeCode{std::string("x")}, std::nullopt, nullptr},
        {OptionTypeCode{std::string("")}, std::nullopt, nullptr},
        {OptionTypeCode{std::string("1.0")}, std::nullopt, nullptr},
        {OptionTypeCode{std::string("- 1")}, std::nullopt, nullptr},
        {OptionTypeCode{std::string("2147483648")}, std::nullopt, nullptr},
        {OptionTypeCode{4}, std::nullopt, "unknown option_type code from VKM: 4 (expected 1|2|3)"},
        {OptionTypeCode{-1}, std::nullopt,
         "unknown option_type code from VKM: -1 (expected 1|2|3)"},
        {OptionTypeCode{std::string("-2147483648")}, std::nullopt,
         "unknown option_type code from VKM: -2147483648 (expected 1|2|3)"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.code ? codec::write_text(*row.code).value() : std::string("none"));
        const auto product = map_vkm_option_type_code(vkm_product(row.code));
        if (row.error) {
            ASSERT_FALSE(product);
            EXPECT_EQ(product.error().error_code, "MD0002");
            EXPECT_EQ(product.error().error_msg, row.error);
            EXPECT_FALSE(product.error().error_key.has_value());
            EXPECT_TRUE(product.error().error_fields.empty());
            // A refused row has no product to compare, and its style column is not looked at.
            continue;
        }
        ASSERT_TRUE(product) << product.error().error_msg;
        payload::Product expected;
        expected.contract_multiplier = 15;
        expected.exchange_name = "SHFE";
        expected.gtc_enabled = true;
        expected.option_type = row.style;
        expected.product_name = "ag";
        expected.product_type = 2;
        expected.tick_size = 0.5;
        expected.underlying_product_name = "SHFE\\ag";
        EXPECT_EQ(*product, expected);
    }
}

TEST(VkmInstrumentMapping, ContractsAndCallPutCodes) {
    using payload::OptionKind;
    struct Row {
        std::optional<OptionKindCode> code;
        std::optional<OptionKind> kind;
        const char* error;
    };
    // The same reading as for option types but with a smaller range: 3, a valid style there, is
    // refused here. The word "put" is not a number, so it gives no kind instead of
    // OptionKind::put.
    const Row rows[] = {
        {std::nullopt, std::nullopt, nullptr},
        {OptionKindCode{0}, std::nullopt, nullptr},
        {OptionKindCode{1}, OptionKind::call, nullptr},
        {OptionKindCode{2}, OptionKind::put, nullptr},
        {OptionKindCode{std::string(" 1 ")}, OptionKind::call, nullptr},
        {OptionKindCode{std::string("put")}, std::nullopt, nullptr},
        {OptionKindCode{3}, std::nullopt, "unknown c_p code from VKM: 3 (expected 1|2)"},
        {OptionKindCode{std::string("-1")}, std::nullopt,
         "unknown c_p code from VKM: -1 (expected 1|2)"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.code ? codec::write_text(*row.code).value() : std::string("none"));
        // Only the date and the code are set, so the checks below see what absent members turn
        // into.
        VkmContract in;
        in.contract_date = "202501";
        in.c_p = row.code;
        const auto contract = map_vkm_c_p_code(in);
        if (row.error) {
            ASSERT_FALSE(contract);
            EXPECT_EQ(contract.error().error_code, "MD0002");
            EXPECT_EQ(contract.error().error_msg, row.error);
            EXPECT_FALSE(contract.error().error_key.has_value());
            continue;
        }
        ASSERT_TRUE(contract) << contract.error().error_msg;
        EXPECT_EQ(contract->c_p, row.kind);
        // Defaults: the native code is the contract date, a missing tick size 0, the rest absent.
        EXPECT_EQ(contract->native_code, std::optional<std::string>("202501"));
        EXPECT_EQ(contract->tick_size, 0.0);
        EXPECT_FALSE(contract->strike_price.has_value());
        EXPECT_FALSE(contract->expiry_date.has_value());
        EXPECT_FALSE(contract->contract_term.has_value());
    }

    // With every optional member present the values must come through in place of the defaults,
    // for example a tick size of 1 instead of 0.
    VkmContract full;
    full.contract_date = "202506";
    full.expiry_date = "20250520";
    full.strike_price = 5200.5;
    full.contract_term = "2506";
    full.tick_size = 1;
    full.c_p = OptionKindCode{2};
    const auto mapped = map_vkm_c_p_code(full);
    ASSERT_TRUE(mapped);
    payload::Contract expected;
    expected.contract_date = "202506";
    expected.native_code = "202506";
    expected.expiry_date = "20250520";
    expected.c_p = OptionKind::put;
    expected.strike_price = 5200.5;
    expected.contract_term = "2506";
    expected.tick_size = 1;
    EXPECT_EQ(*mapped, expected);
}

}  // namespace
