// The records of the front end's product metadata and contract search: what the snapshot and the
// search hit write, and what the two request readers take from a command call's parsed arguments
// and refuse, with the command frame's rejection around a refusal.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include "api/register/command_frame.hpp"
#include "domain/metadata_dm/metadata_snapshot_dm.hpp"
#include "dtos/metadata_dtos/contract_search_dto.hpp"
#include "ozmira_shared/codec/api.hpp"

namespace {
namespace metadata_records {

namespace codec = ozmira_shared::codec;
namespace payload = ozmira_shared::nats::nats_payload;
using ozmira_halvo::domain::metadata_dm::deserialize_product_metadata_request;
using ozmira_halvo::domain::metadata_dm::MetadataSnapshot;
using ozmira_halvo::domain::metadata_dm::ProductMetadataRequest;
using ozmira_halvo::domain::metadata_dm::serialize_metadata_snapshot;
using ozmira_halvo::dtos::metadata_dtos::contract_search_item;
using ozmira_halvo::dtos::metadata_dtos::ContractSearchItemDto;
using ozmira_halvo::dtos::metadata_dtos::ContractSearchRequest;
using ozmira_halvo::dtos::metadata_dtos::deserialize_contract_search_request;
using ozmira_halvo::dtos::metadata_dtos::serialize_contract_search_item;

// Uses EXPECT because the ASSERT macros return without a value and so cannot be used in a function
// that returns one. After a failed parse the caller goes on with a default value, and the test is
// already marked as failed.
codec::Value parsed(const std::string& text) {
    auto value = codec::parse_value(text);
    EXPECT_TRUE(value) << text;
    return value ? *value : codec::Value{};
}

// Leaves the option type, the underlying product name and the night flag-like members untouched,
// so their defaults take part in the written text.
payload::Product silver() {
    payload::Product p;
    p.contract_multiplier = 15;
    p.exchange_name = "SHFE";
    p.product_name = "ag";
    p.product_type = 1;
    p.tick_size = 1;
    return p;
}

// The written form of silver(), to be kept in step with it. The multiplier and the tick size were
// assigned as whole numbers but are written as 15.0 and 1.0, while the product type stays 1.
// Members silver() does not set appear too: false, null and an empty text.
constexpr const char* kSilverText =
    R"({"contract_multiplier":15.0,"exchange_name":"SHFE","gtc_enabled":false,)"
    R"("option_type":null,"product_name":"ag","product_type":1,"tick_size":1.0,)"
    R"("underlying_product_name":""})";

// Optional members of the snapshot vanish when they are none, but an empty product list is still
// written as `[]`. This differs from the product inside the list, whose missing option type is
// written as null.
TEST(MetadataSnapshotWriting, AbsentMembersAreLeftOutAndTheRevisionKeepsEveryDigit) {
    payload::EnumMappings mappings;
    mappings.c_p = {{"C", "call"}};
    // Once a dictionary is present, its tables are written even when they have no entries. Only
    // `c_p` is filled, so its place as the seventh key and the order of the empty tables around it
    // are both fixed by this text.
    const std::string empty_tables =
        R"("strategy_control_action":{},"twap_algo_type":{},"strategy_leg_contract_mode":{},)"
        R"("strategy_leg_contract_side":{},"product_type":{},"option_type":{},"c_p":{"C":"call"},)"
        R"("execorder_status":{},"order_status":{},"order_type":{},"order_side":{},)"
        R"("open_close":{},"hedge_flag":{},"condition_type":{},"instrument_status":{},)"
        R"("strategy_message_type":{},"server_request_device_data_type":{})";
    // The snapshots are filled by position: adapter type, connection id, products, revision,
    // loading flag, dictionary. The revision 2^53 + 1 is the first whole number a double cannot
    // hold; sent through one it would come out as 9007199254740992 instead of 9007199254740993.
    const struct {
        const char* name;
        MetadataSnapshot snapshot;
        std::string text;
    } cases[] = {
        {"no connection and no dictionary",
         {std::nullopt, std::nullopt, {}, 0, true, std::nullopt},
         R"({"products":[],"revision":0,"loading_complete":true})"},
        {"connection and dictionary",
         {"cqg", "cqg-1", {silver()}, 7, false, mappings},
         std::string(R"({"adapter_type":"cqg","connection_id":"cqg-1","products":[)") +
             kSilverText + R"(],"revision":7,"loading_complete":false,"enum_mappings":{)" +
             empty_tables + "}}"},
        {"a revision above 2^53",
         {std::nullopt, std::nullopt, {}, (std::uint64_t{1} << 53) + 1, false, std::nullopt},
         R"({"products":[],"revision":9007199254740993,"loading_complete":false})"},
        {"the largest revision",
         {std::nullopt, "c", {}, std::numeric_limits<std::uint64_t>::max(), true, std::nullopt},
         R"({"connection_id":"c","products":[],"revision":18446744073709551615,)"
         R"("loading_complete":true})"},
    };
    for (const auto& c : cases) {
        auto text = serialize_metadata_snapshot(c.snapshot);
        ASSERT_TRUE(text) << c.name << ": " << text.error().text();
        EXPECT_EQ(*text, c.text) << c.name;
    }
}

// Nothing in this request is required, so a missing or null request, absent arguments and an empty
// array all give the defaults: no connection and both flags false. A flag that is present must be
// a real boolean, though, and null does not count as leaving it out. Unknown members are refused
// here, unlike in the contract search request.
TEST(ProductMetadataRequestReading, DefaultsForwardMembersAndArrayForms) {
    const ProductMetadataRequest defaults{};
    // `args` is the whole arguments object of a call, not the request itself; the reader picks out
    // the `request` key. That is why the first row can carry another key next to it without being
    // refused.
    const struct {
        const char* name;
        std::string args;
        std::optional<ProductMetadataRequest> want;
        std::string error;  // the reader's message when `want` is none
    } cases[] = {
        {"request absent", R"({"source":{"__ozmiraChannel":3}})", defaults, ""},
        {"request null", R"({"request":null})", defaults, ""},
        {"no arguments object", "null", defaults, ""},
        {"force alone", R"({"request":{"force":true}})",
         ProductMetadataRequest{std::nullopt, false, true}, ""},
        {"every member", R"({"request":{"connection_id":"vkm-1","cached_only":true,"force":true}})",
         ProductMetadataRequest{"vkm-1", true, true}, ""},
        {"connection null", R"({"request":{"connection_id":null,"cached_only":true}})",
         ProductMetadataRequest{std::nullopt, true, false}, ""},
        {"a foreign member", R"({"request":{"adapter_type":"cqg"}})", std::nullopt,
         "unknown field `adapter_type`, expected one of `connection_id`, `cached_only`, `force`"},
        {"cached_only as text", R"({"request":{"cached_only":"true"}})", std::nullopt,
         "invalid type: string \"true\", expected a boolean"},
        {"cached_only as a number", R"({"request":{"cached_only":1}})", std::nullopt,
         "invalid type: integer `1`, expected a boolean"},
        {"force null", R"({"request":{"force":null}})", std::nullopt,
         "invalid type: null, expected a boolean"},
        {"connection as a number", R"({"request":{"connection_id":5}})", std::nullopt,
         "invalid type: integer `5`, expected a string"},
        {"an empty array", R"({"request":[]})", defaults, ""},
        {"an array of three", R"({"request":["ctp-2",false,true]})",
         ProductMetadataRequest{"ctp-2", false, true}, ""},
        {"an array of four", R"({"request":[null,false,false,false]})", std::nullopt,
         "invalid length 4, expected fewer elements in array"},
        {"a text", R"({"request":"vkm-1"})", std::nullopt,
         "invalid type: string \"vkm-1\", expected struct ProductMetadataRequest"},
        {"a flag", R"({"request":true})", std::nullopt,
         "invalid type: boolean `true`, expected struct ProductMetadataRequest"},
    };
    // `want` decides the branch, so a row with a wanted record ignores its `error`. The refusals
    // are compared through `message`, and the expected texts hold no position because the reader
    // works on a parsed tree.
    for (const auto& c : cases) {
        auto read = deserialize_product_metadata_request(parsed(c.args));
        if (c.want) {
            ASSERT_TRUE(read) << c.name << ": " << read.error().text();
            EXPECT_EQ(*read, *c.want) << c.name;
        } else {
            ASSERT_FALSE(read) << c.name;
            EXPECT_EQ(read.error().message, c.error) << c.name;
        }
    }
}

// Only `query` is required, which explains the array forms: none is refused, one element is
// enough, three fill the record and four are too many. The query is not trimmed, so a text of
// spaces and a tab comes through unchanged. Leaving `req` out is an error here, whereas leaving
// out `request` in the metadata call gives defaults.
TEST(ContractSearchRequestReading, SkipsForeignMembersAndRefusesLimitsOutsideSixteenBits) {
    // The limit covers 0 to 65535 at both ends. 65536 and -1 are integers of the wrong size and
    // give "invalid value", while 2.5 is not an integer at all and gives "invalid type". In the
    // raw strings `\\` is the JSON escape for one backslash, the same single backslash that `\\`
    // means in the ordinary literals.
    const struct {
        const char* name;
        std::string args;
        std::optional<ContractSearchRequest> want;
        std::string error;
    } cases[] = {
        {"a foreign member", R"({"req":{"query":"ag","connection_id":"vkm-1"}})",
         ContractSearchRequest{"ag", std::nullopt, std::nullopt}, ""},
        {"every member", R"({"req":{"query":"ag","product_code":"SHFE\\ag","limit":20}})",
         ContractSearchRequest{"ag", "SHFE\\ag", 20}, ""},
        {"a whitespace query, kept as sent", R"({"req":{"query":"  \t"}})",
         ContractSearchRequest{"  \t", std::nullopt, std::nullopt}, ""},
        {"query missing", R"({"req":{"product_code":"SHFE\\ag"}})", std::nullopt,
         "missing field `query`"},
        {"query null", R"({"req":{"query":null}})", std::nullopt,
         "invalid type: null, expected a string"},
        {"limit 65535", R"({"req":{"query":"a","limit":65535}})",
         ContractSearchRequest{"a", std::nullopt, 65535}, ""},
        {"limit 0", R"({"req":{"query":"a","limit":0}})",
         ContractSearchRequest{"a", std::nullopt, 0}, ""},
        {"limit null", R"({"req":{"query":"a","limit":null,"product_code":null}})",
         ContractSearchRequest{"a", std::nullopt, std::nullopt}, ""},
        {"limit 65536", R"({"req":{"query":"a","limit":65536}})", std::nullopt,
         "invalid value: integer `65536`, expected u16"},
        {"limit -1", R"({"req":{"query":"a","limit":-1}})", std::nullopt,
         "invalid value: integer `-1`, expected u16"},
        {"limit 2.5", R"({"req":{"query":"a","limit":2.5}})", std::nullopt,
         "invalid type: floating point `2.5`, expected u16"},
        {"an empty array", R"({"req":[]})", std::nullopt,
         "invalid length 0, expected struct ContractSearchRequest with 3 elements"},
        {"an array of one", R"({"req":["ag"]})",
         ContractSearchRequest{"ag", std::nullopt, std::nullopt}, ""},
        {"an array of three", R"({"req":["ag","SHFE\\ag",5]})",
         ContractSearchRequest{"ag", "SHFE\\ag", 5}, ""},
        {"an array of four", R"({"req":["ag",null,null,null]})", std::nullopt,
         "invalid length 4, expected fewer elements in array"},
        {"a text", R"({"req":"ag"})", std::nullopt,
         "invalid type: string \"ag\", expected struct ContractSearchRequest"},
        {"req absent", R"({"request":{"query":"ag"}})", std::nullopt, "missing field `req`"},
        {"req null", R"({"req":null})", std::nullopt,
         "invalid type: null, expected struct ContractSearchRequest"},
    };
    // A wanted record is compared whole, so a row also proves that the members it does not mention
    // were read as none.
    for (const auto& c : cases) {
        auto read = deserialize_contract_search_request(parsed(c.args));
        if (c.want) {
            ASSERT_TRUE(read) << c.name << ": " << read.error().text();
            EXPECT_EQ(*read, *c.want) << c.name;
        } else {
            ASSERT_FALSE(read) << c.name;
            EXPECT_EQ(read.error().message, c.error) << c.name;
        }
    }
}

// The command frame refuses a call whose argument does not read with the reader's message,
// naming the command and the argument.
TEST(MetadataRequestRefusal, TheCommandFrameNamesCommandAndArgument) {
    namespace frame = ozmira_halvo::api::register_;
    // The reader returns only its own message; the frame adds the prefix. The argument name comes
    // first and the command name second, and both are plain texts, so swapping them would still
    // build and only this comparison would show it.
    auto request = deserialize_product_metadata_request(parsed(R"({"request":{"x":1}})"));
    ASSERT_FALSE(request);
    EXPECT_EQ(frame::invalid_args_text("request", "get_metadata_snapshot", request.error().text()),
              "invalid args `request` for command `get_metadata_snapshot`: unknown field `x`, "
              "expected one of `connection_id`, `cached_only`, `force`");
    // The same prefix around a refusal that concerns the whole array and not a single member, with
    // the argument key `req` this time.
    auto search = deserialize_contract_search_request(parsed(R"({"req":[]})"));
    ASSERT_FALSE(search);
    EXPECT_EQ(frame::invalid_args_text("req", "search_contracts", search.error().text()),
              "invalid args `req` for command `search_contracts`: invalid length 0, expected "
              "struct ContractSearchRequest with 3 elements");
}

// The contract id is not set anywhere here: it is built from the product code, a backslash and the
// contract date, so `SHFE\ag` and `202501` give `SHFE\ag\202501`. Every absent member is written
// as null, in contrast to the snapshot, which leaves such keys out.
TEST(ContractSearchItemWriting, EveryMemberWrittenAbsentAndNonFiniteAsNull) {
    payload::Contract future;
    future.contract_date = "202501";
    payload::Contract option;
    option.contract_date = "202503C5000";
    option.contract_term = "202503";
    option.c_p = payload::OptionKind::put;
    option.expiry_date = "2025-02-24";
    // Works on a copy of `option`, so the strikes in the table do not affect one another and
    // `option` itself never gets one.
    const auto strike = [&](double value) {
        payload::Contract c = option;
        c.strike_price = value;
        return contract_search_item("SHFE\\ag", c);
    };
    // JSON has no way to write NaN or infinity, so both end up as null. On the wire they can no
    // longer be told from a contract without a strike, such as the future in the first row.
    const struct {
        const char* name;
        ContractSearchItemDto item;
        std::string text;
    } cases[] = {
        {"a future", contract_search_item("SHFE\\ag", future),
         R"({"contract_id":"SHFE\\ag\\202501","product_code":"SHFE\\ag","contract_date":"202501",)"
         R"("contract_term":null,"c_p":null,"strike_price":null,"expiry_date":null})"},
        {"an option", strike(5000.5),
         R"({"contract_id":"SHFE\\ag\\202503C5000","product_code":"SHFE\\ag",)"
         R"("contract_date":"202503C5000","contract_term":"202503","c_p":"put",)"
         R"("strike_price":5000.5,"expiry_date":"2025-02-24"})"},
        {"a NaN strike", strike(std::nan("")),
         R"({"contract_id":"SHFE\\ag\\202503C5000","product_code":"SHFE\\ag",)"
         R"("contract_date":"202503C5000","contract_term":"202503","c_p":"put",)"
         R"("strike_price":null,"expiry_date":"2025-02-24"})"},
        {"an infinite strike", strike(-std::numeric_limits<double>::infinity()),
         R"({"contract_id":"SHFE\\ag\\202503C5000","product_code":"SHFE\\ag",)"
         R"("contract_date":"202503C5000","contract_term":"202503","c_p":"put",)"
         R"("strike_price":null,"expiry_date":"2025-02-24"})"},
    };
    for (const auto& c : cases) {
        // Writing must succeed for the NaN and infinite strikes too: they are turned into null,
        // not reported as an error.
        auto text = serialize_contract_search_item(c.item);
        ASSERT_TRUE(text) << c.name << ": " << text.error().text();
        EXPECT_EQ(*text, c.text) << c.name;
    }
    // A finite strike reads back as the same double.
    const double sum = 0.1 + 0.2;
    // 0.1 + 0.2 is the double 0.30000000000000004, not the one nearest 0.3. A writer that kept
    // only 15 significant digits would print 0.3 and read back a neighbouring value.
    auto text = serialize_contract_search_item(strike(sum));
    ASSERT_TRUE(text);
    auto back = codec::read_text<ContractSearchItemDto>(*text);
    ASSERT_TRUE(back) << back.error().text();
    // Needed before the value is taken out: a strike written as null would read back as none.
    ASSERT_TRUE(back->strike_price);
    // The comparison is exact on purpose; a tolerance would hide the lost last digit that this
    // step looks for.
    EXPECT_EQ(*back->strike_price, sum);
}

}  // namespace metadata_records
}  // namespace
