// The decoding entry points: each record's edge cases as a table of `result` texts in and the
// exact failure (path and reader text) out through its entry point, with its code, key, action
// and fields; the rows that decode are compared member by member, and a full row read again as
// the equal array gives the same record.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "adapters/vkm/dtos/decoding/payload_decoding.hpp"
#include "vkm_test_support.hpp"

namespace {

namespace pd = tessaro::adapters::vkm::dtos::decoding::payload_decoding;
namespace to = tessaro::adapters::vkm::dtos::orders::trade_order_dto;
namespace tf = tessaro::adapters::vkm::dtos::trades::trade_fill_dto;
namespace tp = tessaro::adapters::vkm::dtos::trades::trader_position_dto;
namespace mp = tessaro::adapters::vkm::dtos::marketdata::market_data_price_dto;
namespace vdom = tessaro::adapters::vkm::dtos::marketdata::market_data_dom_dto;
namespace ac = tessaro::adapters::vkm::dtos::accounts::account_dto;
using vkm_records_test::accepted_message;
using vkm_records_test::decode_failure_of;
using vkm_records_test::DecodeFailure;
using vkm_records_test::parsed;

// Only the `result` text stands in a row. accepted_message turns it into the message that is
// decoded, so a row can reach the record reader but cannot test a rejected envelope; that is done
// by the entry point tests at the end.
struct FailRow {
    std::string result;  // the `result` text
    DecodeFailure expected;
};

// Runs every row through one entry point and compares the path and reader text that
// decode_failure_of takes out of the error, given the same code and record name. Decode is a
// template parameter because each entry point returns a different record type.
template <class Decode>
void expect_failures(Decode decode, std::string_view code, std::string_view dto,
                     const std::vector<FailRow>& rows) {
    for (const auto& row : rows) {
        const auto message = accepted_message(row.result);
        auto r = decode(message, code);
        // A row that decodes has no error to look at, so the fatal check leaves this helper and
        // the rows after it are not run. It returns only from the helper: the calling test goes on
        // with its next statement.
        ASSERT_FALSE(r) << row.result;
        EXPECT_EQ(decode_failure_of(r.error(), code, dto), row.expected) << row.result;
    }
}

// gtest's fatal ASSERT macros need a function returning void, and this one hands the result back,
// so a failed decode is only recorded here. A caller has to check the returned value itself before
// it dereferences it.
template <class Decode>
auto expect_decodes(Decode decode, std::string_view code, const std::string& result) {
    auto r = decode(accepted_message(result), code);
    // The error text is read only when there is no value, as error() on a decoded result would not
    // be valid.
    EXPECT_TRUE(r) << result << (r ? "" : r.error().error_msg);
    return r;
}

// ---- the outright order

const char* const kOrderRequired =
    R"("exchange_name":"SHFE","contract_name":"rb","contract_date":"2501","order_id":"o1",)"
    R"("order_status":2,"order_type":1,"order_side":1,"lots":3,"client_order_id":"c1")";

// Builds an object from the nine required members plus the text in `extra`, which must be bare
// members without braces or a leading comma. A key that is already among the required ones appears
// twice in the text, and the rows rely on the later value counting: `"lots":2147483648` in `extra`
// replaces the 3.
std::string order_with(std::string_view extra) {
    std::string s = "{";
    s += kOrderRequired;
    // The comma goes in only when something follows it; with an empty `extra` it would leave a
    // trailing comma, which is not valid JSON.
    if (!extra.empty()) s += "," + std::string(extra);
    return s + "}";
}

TEST(VkmTradeOrderRecord, TheRequiredMembersAloneGiveEveryDefault) {
    auto r = expect_decodes(pd::decode_vkm_trade_order, "VKM1102", order_with(""));
    ASSERT_TRUE(r);
    // Starting from a default-constructed record and setting just the nine required members makes
    // the comparison cover the optional ones too: each must come out exactly as the struct's own
    // default.
    to::VkmTradeOrder want;
    want.exchange_name = "SHFE";
    want.contract_name = "rb";
    want.contract_date = "2501";
    want.order_id = "o1";
    want.order_status = 2;
    want.order_type = 1;
    want.order_side = 1;
    want.lots = 3;
    want.client_order_id = "c1";
    EXPECT_EQ(*r, want);
}

TEST(VkmTradeOrderRecord, MembersReadByTheirRules) {
    // The checks capture nothing, so each lambda converts to a plain function pointer and a row
    // can hold its JSON next to its expectations.
    struct Row {
        const char* extra;
        void (*check)(const to::VkmTradeOrder&);
    };
    // The last row holds near misses of real keys: `Lots` differs in case and `order_id ` has a
    // trailing blank. Both count as unknown, so their wrongly typed values raise no error and
    // `lots` keeps the 3 from the required members. An unknown member may hold nested values as
    // well.
    const Row rows[] = {
        {R"("price_1":null,"price_2":"")",
         [](const to::VkmTradeOrder& o) {
             // The two prices treat empty input differently. For `price_1` null becomes the empty
             // string, so null and "" cannot be told apart afterwards; `price_2` is optional and
             // keeps "" as a present, empty text, while null leaves it without a value.
             EXPECT_EQ(o.price_1, "");
             EXPECT_EQ(o.price_2, std::optional<std::string>(""));
         }},
        {R"("price_1":"101.5","price_2":null,"remarks":null)",
         [](const to::VkmTradeOrder& o) {
             EXPECT_EQ(o.price_1, "101.5");
             EXPECT_FALSE(o.price_2);
             EXPECT_EQ(o.remarks, "");
         }},
        {R"("lots":-2147483648,"client_order_id":" c 1 ")",
         [](const to::VkmTradeOrder& o) {
             // This is the lowest i32 value, so the lower bound itself is accepted. The table of
             // failures has the other side: 2147483648, one above the maximum, is refused.
             EXPECT_EQ(o.lots, -2147483648);
             // The blanks around and inside the id are kept as sent. Only an id made up of nothing
             // but blanks is refused, as the failure rows show.
             EXPECT_EQ(o.client_order_id, " c 1 ");
         }},
        {R"("process_status_child_client_order_ids":[" A ","",7,null,true,{},["x"]])",
         [](const to::VkmTradeOrder& o) {
             // The list is cleaned rather than checked. Of the seven elements, " A " is trimmed to
             // "A" and the number 7 becomes the text "7", while the empty string, null, the
             // boolean, the object and the nested array are dropped without an error.
             EXPECT_EQ(o.process_status_child_client_order_ids,
                       (std::vector<std::string>{"A", "7"}));
         }},
        {R"("process_status_child_client_order_ids":" B ","is_fixed_price":true)",
         [](const to::VkmTradeOrder& o) {
             // A bare string in place of the array is read as a list of one, trimmed in the same
             // way.
             EXPECT_EQ(o.process_status_child_client_order_ids, (std::vector<std::string>{"B"}));
             EXPECT_TRUE(o.is_fixed_price);
         }},
        {R"("Lots":"x","unknown":{"a":[1,{"b":null}]},"order_id ":5)",
         [](const to::VkmTradeOrder& o) { EXPECT_EQ(o.lots, 3); }},
    };
    for (const auto& row : rows) {
        auto r = expect_decodes(pd::decode_vkm_trade_order, "VKM1102", order_with(row.extra));
        // A row that did not decode has already been reported by expect_decodes, so it is passed
        // over and the remaining rows still run.
        if (r) row.check(*r);
    }
}

TEST(VkmTradeOrderRecord, FailsWithOneExactError) {
    // Written out in full because order_with puts `lots` in every object, and text added at the
    // end can replace a member but not take it away.
    const std::string bare = R"({"exchange_name":"SHFE","contract_name":"rb","contract_date":"d",)"
                             R"("order_id":"o","order_status":1,"order_type":1,"order_side":1,)"
                             R"("client_order_id":"c"})";  // lots missing
    // Members that are present are read before absent ones are reported, and absent ones are
    // reported in declaration order: `{"lots":1}` names `exchange_name`. Null is not the same as
    // absent: `amount_filled` may be left out but not be null. In the array form the length
    // reported is the first position that has to be there: `[]` gives 3 because positions 0 to 2
    // have defaults, and eleven elements give 22, the position of `client_order_id`.
    expect_failures(
        pd::decode_vkm_trade_order, "VKM1102", "VkmTradeOrder",
        {
            {order_with(R"("price_1":101.5)"),
             {"price_1", "invalid type: floating point `101.5`, expected a string"}},
            {order_with(R"("order_status":2.0)"),
             {"order_status", "invalid type: floating point `2.0`, expected i32"}},
            {order_with(R"("order_status":"2")"),
             {"order_status", "invalid type: string \"2\", expected i32"}},
            {order_with(R"("lots":2147483648)"),
             {"lots", "invalid value: integer `2147483648`, expected i32"}},
            {order_with(R"("client_order_id":"   ")"),
             {"client_order_id", "expected a non-empty string"}},
            {order_with(R"("is_fixed_price":1)"),
             {"is_fixed_price", "invalid type: integer `1`, expected a boolean"}},
            {order_with(R"("amount_filled":null)"),
             {"amount_filled", "invalid type: null, expected i32"}},
            {order_with(R"("is_fixed_price":null)"),
             {"is_fixed_price", "invalid type: null, expected a boolean"}},
            // The member whose key sorts first fails first.
            {order_with(R"("api_id":1,"lots":"x")"),
             {"api_id", "invalid type: integer `1`, expected a string"}},
            {bare, {"<root>", "missing field `lots`"}},
            {R"({"lots":1})", {"<root>", "missing field `exchange_name`"}},
            {R"("x")", {"<root>", "invalid type: string \"x\", expected struct VkmTradeOrder"}},
            {"null", {"<root>", "invalid type: null, expected struct VkmTradeOrder"}},
            // The array form.
            {"[]", {"<root>", "invalid length 3, expected struct VkmTradeOrder with 47 elements"}},
            {R"(["","","","SHFE","rb","d","o",1,1,1,1])",
             {"<root>", "invalid length 22, expected struct VkmTradeOrder with 47 elements"}},
            {R"(["","","","SHFE","rb","d","o","1",1,1,1])",
             {"[7]", "invalid type: string \"1\", expected i32"}},
        });
}

// Every member in declaration order, as an object and as the equal array.
const char* const kOrderMembers[][2] = {
    {"api_id", R"("a")"},
    {"user_id", R"("u")"},
    {"trader_account", R"("T1")"},
    {"exchange_name", R"("SHFE")"},
    {"contract_name", R"("rb")"},
    {"contract_date", R"("2501")"},
    {"order_id", R"("o1")"},
    {"order_status", "2"},
    {"order_type", "1"},
    {"order_side", "1"},
    {"lots", "3"},
    {"amount_filled", "1"},
    {"price_1", R"("4000")"},
    {"price_2", "null"},
    {"average_price", R"("3999.5")"},
    {"non_exec_reason", R"("")"},
    {"process_status", "4"},
    {"process_status_child_client_order_ids", R"(["k1",2])"},
    {"process_status_reason", R"("r")"},
    {"process_status_updated_time", R"("t1")"},
    {"last_updated_time", R"("t2")"},
    {"submit_time", R"("t3")"},
    {"client_order_id", R"("c1")"},
    {"original_order_id", R"("o0")"},
    {"good_till_date", R"("")"},
    {"open_close", "1"},
    {"hedge_flag", "2"},
    {"idb", R"("i")"},
    {"c_book", R"("b")"},
    {"c_strategy", R"("s")"},
    {"fok_fak", R"("fak")"},
    {"min_volume", "1"},
    {"trade_date", R"("20250101")"},
    {"is_fixed_price", "true"},
    {"remarks", R"("rm")"},
    {"order_reference", R"("12")"},
    {"broker_contract_symbol", R"("rb2501")"},
    {"exchange_update_time", "null"},
    {"insert_time", R"("09:00")"},
    {"related_order", R"("")"},
    {"related_order_id", R"("")"},
    {"auto_close_price", R"("")"},
    {"auto_cancel_time", R"("")"},
    {"upstream_open_close", "3"},
    {"original_user_id", R"("ou")"},
    {"prev_client_order_id", R"("c0")"},
    {"twap_start_time_utc", R"("")"},
};

// Writes the first `count` rows of kOrderMembers both as an object and as an array, so the two
// texts hold the same values and differ only in form. `count` must not exceed the 47 rows, since
// the loop indexes the table directly. The table's order matters for the array alone, where the
// position decides the member.
std::pair<std::string, std::string> order_forms(std::size_t count) {
    std::string object = "{", array = "[";
    for (std::size_t i = 0; i < count; ++i) {
        // The comma operator keeps both appends under the one `if`, so neither text starts with a
        // comma.
        if (i) object += ",", array += ",";
        object += "\"" + std::string(kOrderMembers[i][0]) + "\":" + kOrderMembers[i][1];
        array += kOrderMembers[i][1];
    }
    return {object + "}", array + "]"};
}

TEST(VkmTradeOrderRecord, TheArrayFormReadsTheSameRecordAsTheObject) {
    const auto [object, array] = order_forms(std::size(kOrderMembers));
    auto a = expect_decodes(pd::decode_vkm_trade_order, "VKM1102", object);
    auto b = expect_decodes(pd::decode_vkm_trade_order, "VKM1102", array);
    // Both results are dereferenced below, so a failure of either one has to end the test here.
    ASSERT_TRUE(a && b);
    EXPECT_EQ(*a, *b);
    // The sent value is `["k1",2]`, so this also shows that the number is turned into text when
    // the record comes in as an array.
    EXPECT_EQ(a->process_status_child_client_order_ids, (std::vector<std::string>{"k1", "2"}));
    EXPECT_EQ(a->insert_time, std::optional<std::string>("09:00"));
    EXPECT_FALSE(a->exchange_update_time);
    // The reader without a path gives the same record from either form.
    EXPECT_EQ(*to::read_vkm_trade_order_object(parsed(object)), *a);
    EXPECT_EQ(*to::read_vkm_trade_order_array(parsed(array)), *a);

    // Positions 36-38 may be left out of the object but not cut off the array.
    auto [short_object, short_array] = order_forms(36);
    // With a count of 36 the object holds rows 0 to 35 and ends at `order_reference`. It still
    // decodes, because a key that is left out takes its default wherever it stands in the record.
    EXPECT_TRUE(pd::decode_vkm_trade_order(accepted_message(short_object + ""), "VKM1102"));
    (void)short_object;
    // The same 36 values fail as an array, at the first position that is absent. The second row
    // swaps the closing bracket of the full array for one more element: 47 + 1 = 48, and the error
    // then gives the real element count and not a position.
    expect_failures(
        pd::decode_vkm_trade_order, "VKM1102", "VkmTradeOrder",
        {{short_array,
          {"<root>", "invalid length 36, expected struct VkmTradeOrder with 47 elements"}},
         {array.substr(0, array.size() - 1) + ",1]",
          {"<root>", "invalid length 48, expected fewer elements in array"}}});
    // Rows 0 to 38, so the array ends at `insert_time`. Positions 39 to 46 may be cut off together
    // and then take their defaults.
    auto [upto39, array39] = order_forms(39);
    (void)upto39;
    auto cut = expect_decodes(pd::decode_vkm_trade_order, "VKM1102", array39);
    ASSERT_TRUE(cut);
    // The table has 3 for this member and "ou" for the next one, so 0 and "" can only come from
    // the defaults.
    EXPECT_EQ(cut->upstream_open_close, 0);
    EXPECT_EQ(cut->original_user_id, "");
}

TEST(VkmTradeOrderRecord, KeysAreMatchedByteForByte) {
    // The index is the position in the declaration order, the same one the array form uses: `idb`
    // is row 27 of kOrderMembers and the last member is 46. An unknown key gives no value.
    EXPECT_EQ(to::vkm_trade_order_field_index("idb"), std::optional<std::size_t>(27));
    EXPECT_EQ(to::vkm_trade_order_field_index("process_status_child_client_order_ids"),
              std::optional<std::size_t>(17));
    EXPECT_EQ(to::vkm_trade_order_field_index("twap_start_time_utc"),
              std::optional<std::size_t>(46));
    // Each probe is close to a real key: other case, a trailing blank, a hyphen for the
    // underscore, the empty key and beginnings of longer names. `min_vol` is a key of the strategy
    // order, while this record has `min_volume`.
    for (const char* other : {"Lots", "lots ", "order-id", "", "min_vol", "price"})
        EXPECT_FALSE(to::vkm_trade_order_field_index(other)) << other;
}

// ---- the strategy order

TEST(VkmStrategyTradeOrderRecord, ReadsAndFailsByItsRules) {
    // The object is left open on purpose: each use adds its own members, starting with a comma,
    // and the closing brace.
    const std::string base = std::string("{") + kOrderRequired;
    auto r = expect_decodes(pd::decode_vkm_strategy_trade_order, "VKM1102",
                            base + R"(,"open_close":[],"hedge_flag":[1,2],"idb":null,)"
                                   R"("time_in_force":3,"min_vol":2,"st_group":null})");
    ASSERT_TRUE(r);
    // `open_close` and `hedge_flag` are lists of integers here, where the outright order has
    // single integers. An empty list is a valid value, but null is not, as the first failure row
    // shows.
    EXPECT_TRUE(r->open_close.empty());
    EXPECT_EQ(r->hedge_flag, (std::vector<std::int32_t>{1, 2}));
    // Three ways to a default stand side by side: null leaves the optional `idb` without a value,
    // null turns `st_group` into the empty string, and `condition_type`, which is not in the
    // object at all, becomes 0.
    EXPECT_FALSE(r->idb);
    EXPECT_EQ(r->time_in_force, std::optional<std::int32_t>(3));
    EXPECT_EQ(r->min_vol, 2);
    EXPECT_EQ(r->st_group, "");
    EXPECT_EQ(r->condition_type, 0);

    // Fifteen elements fill positions 0 to 14. Positions 15 to 18 have defaults, so the first one
    // that has to be there is 19, which holds "c1" in the full array below; that is why the
    // failure row expects length 19 and not 15.
    std::string fifteen = R"(["","","","X","c","d","o",1,1,1,1,0,"",null,""])";
    // One value for each of the 43 positions. The failure table adds a forty-fourth to it, and the
    // decode after the table shows that it is accepted as it stands, so that failure comes from
    // the extra element alone.
    std::string all43 =
        R"(["g","u","t","X","c","d","o",1,1,1,1,0,"",null,"","","","","","c1","",null,"","","","","",)"
        R"(null,0,false,0,"",null,[],"","",[],[],0,"","","",""])";
    // A value of the wrong type wins over an absent member: `{"lots":null}` is reported at `lots`
    // although `exchange_name` is not there either. An error inside a list carries the element's
    // index in its path, as in `hedge_flag[1]`.
    expect_failures(
        pd::decode_vkm_strategy_trade_order, "VKM1102", "VkmStrategyTradeOrder",
        {
            {base + R"(,"open_close":null})",
             {"open_close", "invalid type: null, expected a sequence"}},
            {base + R"(,"hedge_flag":[1,"x"]})",
             {"hedge_flag[1]", "invalid type: string \"x\", expected i32"}},
            {base + R"(,"average_price":1,"lots":"x"})",
             {"average_price", "invalid type: integer `1`, expected a string"}},
            {R"({"lots":null})", {"lots", "invalid type: null, expected i32"}},
            {R"({"Order_ID":"x"})", {"<root>", "missing field `exchange_name`"}},
            {"true",
             {"<root>", "invalid type: boolean `true`, expected struct VkmStrategyTradeOrder"}},
            {R"([1,2,3])", {"[0]", "invalid type: integer `1`, expected a string"}},
            {R"(["","",""])",
             {"<root>",
              "invalid length 3, expected struct VkmStrategyTradeOrder with 43 elements"}},
            {fifteen,
             {"<root>",
              "invalid length 19, expected struct VkmStrategyTradeOrder with 43 elements"}},
            {all43.substr(0, all43.size() - 1) + ",1]",
             {"<root>", "invalid length 44, expected fewer elements in array"}},
        });
    EXPECT_TRUE(expect_decodes(pd::decode_vkm_strategy_trade_order, "VKM1102", all43));

    // This lookup returns a plain number, unlike the outright order's optional. An unknown key
    // gives 43, the number of members and so one past the last valid index; a caller has to
    // compare with it before using the result as a position.
    EXPECT_EQ(to::vkm_strategy_trade_order_field_index("lots"), 10);
    EXPECT_EQ(to::vkm_strategy_trade_order_field_index("related_order_id"), 42);
    EXPECT_EQ(to::vkm_strategy_trade_order_field_index("process_status_child_client_order_ids"),
              33);
    // A beginning of a key (`lo`), a key with a letter added (`lotsx`) and the outright order's
    // `min_volume` all have to miss, so neither a prefix nor a name from the sister record may
    // match.
    for (const char* other : {"LOTS", "lo", "lotsx", " order_id", "min_volume", "conditions", ""})
        EXPECT_EQ(to::vkm_strategy_trade_order_field_index(other), 43) << other;
    // A key far longer than any of the real names tested here has to miss in the ordinary way as
    // well.
    EXPECT_EQ(to::vkm_strategy_trade_order_field_index(std::string(100, 'a')), 43);
}

// ---- the fill

TEST(VkmTradeFillRecord, ReadsAndFailsByItsRules) {
    // The twelve required members without braces, so that each use can add more members before
    // closing the object.
    const std::string required =
        R"("api_id":"a","exchange_name":"X","product_name":"p","contract_date":"d",)"
        R"("trader_account":"T","fill_id":"f","order_id":"o","client_order_id":"c","side":1,)"
        R"("lots":2,"price":"4321.5","filled_time":"t")";
    auto r =
        expect_decodes(pd::decode_vkm_trade_fill, "VKM1002",
                       "{" + required + R"(,"commission":2,"hedge_flag":null,"error_code":""})");
    ASSERT_TRUE(r);
    // The integer 2 is accepted for a floating point member. The reverse does not hold: an integer
    // member refuses even `2.0`, as the outright order's rows show.
    EXPECT_EQ(r->commission, 2.0);
    EXPECT_FALSE(r->hedge_flag);
    EXPECT_EQ(r->error_code, std::optional<std::string>(""));
    // `c_strategy` is absent here and becomes the empty string, but an explicit null is an error
    // in the table below. `hedge_flag` takes null, and `error_code` keeps a present but empty
    // text.
    EXPECT_EQ(r->c_strategy, "");
    EXPECT_EQ(r->price, "4321.5");

    // Thirteen elements for twelve required members: the null at position 8 belongs to an optional
    // one that stands between `client_order_id` and `side`. The comparison with the object, which
    // does not have that key, shows that null and absent give the same record.
    const std::string array13 = R"(["a","X","p","d","T","f","o","c",null,1,2,"4321.5","t"])";
    auto a = expect_decodes(pd::decode_vkm_trade_fill, "VKM1002", array13);
    auto o = expect_decodes(pd::decode_vkm_trade_fill, "VKM1002", "{" + required + "}");
    ASSERT_TRUE(a && o);
    EXPECT_EQ(*a, *o);

    // Replaces the closing bracket with 18 more values, 13 + 18 = 31 positions. Position 18 has to
    // be a string: the last failure row puts null there and gets `[18]`.
    const std::string array31 =
        array13.substr(0, array13.size() - 1) +
        R"(,0,null,null,null,null,"",0,"",null,"",null,"","",null,null,null,null,null])";
    EXPECT_TRUE(expect_decodes(pd::decode_vkm_trade_fill, "VKM1002", array31));
    // The array of eight stops before the optional position 8, so the length reported is 9, the
    // position of `side`. `price` has to arrive as text; a number is refused in both the object
    // and the array form.
    expect_failures(
        pd::decode_vkm_trade_fill, "VKM1002", "VkmTradeFill",
        {
            {"{" + required + R"(,"c_strategy":null})",
             {"c_strategy", "invalid type: null, expected a string"}},
            {"{" + required + R"(,"commission":"2.5"})",
             {"commission", "invalid type: string \"2.5\", expected f64"}},
            {"{" + required + R"(,"commission":null})",
             {"commission", "invalid type: null, expected f64"}},
            {"{" + required + R"(,"error_code":17})",
             {"error_code", "invalid type: integer `17`, expected a string"}},
            {"{" + required + R"(,"action_message":1,"price":2})",
             {"action_message", "invalid type: integer `1`, expected a string"}},
            {R"({"price":2,"side":1})", {"price", "invalid type: integer `2`, expected a string"}},
            {R"({"Price":{},"fill_price":[1]})", {"<root>", "missing field `api_id`"}},
            {R"({"api_id":"a","exchange_name":"X","product_name":"p","contract_date":"d",)"
             R"("trader_account":"T","fill_id":"f","order_id":"o","client_order_id":"c",)"
             R"("lots":2,"price":"1"})",
             {"<root>", "missing field `side`"}},
            {R"(["a","X","p","d","T","f","o","c"])",
             {"<root>", "invalid length 9, expected struct VkmTradeFill with 31 elements"}},
            {R"(["a","X","p","d","T","f","o","c",null,1,2,101.5,"t"])",
             {"[11]", "invalid type: floating point `101.5`, expected a string"}},
            {array31.substr(0, array31.size() - 1) + ",1]",
             {"<root>", "invalid length 32, expected fewer elements in array"}},
            {array13.substr(0, array13.size() - 1) + R"(,0,null,null,null,null,null])",
             {"[18]", "invalid type: null, expected a string"}},
        });
    EXPECT_EQ(tf::vkm_trade_fill_field_index("api_id"), 0);
    EXPECT_EQ(tf::vkm_trade_fill_field_index("action_message"), 30);
    // As with the strategy order, an unknown key gives the number of members, here 31.
    EXPECT_EQ(tf::vkm_trade_fill_field_index("Price"), 31);
}

// ---- prices

TEST(VkmMarketDataPriceRecord, ReadsAndFailsByItsRules) {
    // A price level may be an object or an array in the order `v`, `p`, and its price may be a
    // number or a text, with blanks around it ignored. `limit_up` is read from text, while `o` has
    // to be a number: `"101.5"` for it is a failure row.
    auto r = expect_decodes(
        pd::decode_vkm_market_data_price, "VKM0002",
        R"({"contract_id":"C1","instrument_status_value":-1,"last":[3,"99.5"],"bid":{"P":1},)"
        R"("offer":{"v":4,"p":" 101.5 "},"limit_up":" 101.5 ","limit_down":"","o":101,"c":null,)"
        R"("vol":7,"timestamp":"","tradeday":"20250101","open_interest":-1,"extra":{"a":[]}})");
    ASSERT_TRUE(r);
    // Members that are not set here are expected at their defaults even though the input names
    // some of them: the empty `limit_down`, the null `c` and the `open_interest` of -1. A negative
    // `open_interest` is thus dropped quietly, while a negative `vol` is an error.
    mp::VkmMarketDataPrice want;
    want.contract_id = "C1";
    want.instrument_status_value = -1;
    want.last = mp::VkmPriceLevel{3, 99.5};
    // The only key sent for `bid` is `P`, which does not match `p`. The level is still there, with
    // both of its members at their defaults.
    want.bid = mp::VkmPriceLevel{};
    want.offer = mp::VkmPriceLevel{4, 101.5};
    want.limit_up = 101.5;
    want.o = 101.0;
    want.vol = 7;
    want.timestamp = "";
    want.tradeday = "20250101";
    EXPECT_EQ(*r, want);
    // Every position after the first may be cut off in this record, unlike in the orders, so an
    // array holding just the id is complete.
    auto only = expect_decodes(pd::decode_vkm_market_data_price, "VKM0002", R"(["C2"])");
    ASSERT_TRUE(only);
    mp::VkmMarketDataPrice just_id;
    just_id.contract_id = "C2";
    EXPECT_EQ(*only, just_id);

    // The failing member comes from the order of the keys and not of the text: with `vol` written
    // before `bid` and both wrong, `bid` is reported. Paths lead into the level, as `last.p` or
    // `last[1]` depending on the level's form, and `[3].p` when the record itself is an array. A
    // text that is no number and a boolean get different messages.
    expect_failures(
        pd::decode_vkm_market_data_price, "VKM0002", "VkmMarketDataPrice",
        {
            {"{}", {"<root>", "missing field `contract_id`"}},
            {R"({"contract_id":null})", {"contract_id", "invalid type: null, expected a string"}},
            {R"({"contract_id":"C","limit_up":"abc"})",
             {"limit_up", "expected finite string price"}},
            {R"({"contract_id":"C","o":"101.5"})",
             {"o", "invalid type: string \"101.5\", expected f64"}},
            {R"({"contract_id":"C","vol":-1})",
             {"vol", "invalid value: integer `-1`, expected u64"}},
            {R"({"contract_id":"C","open_interest":2.5})",
             {"open_interest", "invalid type: floating point `2.5`, expected i128"}},
            {R"({"contract_id":"C","instrument_status_value":2147483648})",
             {"instrument_status_value", "invalid value: integer `2147483648`, expected i32"}},
            {R"({"contract_id":"C","last":[1,2,3]})",
             {"last", "invalid length 3, expected fewer elements in array"}},
            {R"({"contract_id":"C","last":{"p":"x"}})", {"last.p", "expected finite string price"}},
            {R"({"contract_id":"C","last":[1,true]})",
             {"last[1]", "expected numeric or string price"}},
            {R"({"contract_id":"C","last":"x"})",
             {"last", "invalid type: string \"x\", expected struct VkmPriceLevel"}},
            {R"({"contract_id":"C","vol":-1,"bid":5})",
             {"bid", "invalid type: integer `5`, expected struct VkmPriceLevel"}},
            {R"({"contract_id":"C","timestamp":5})",
             {"timestamp", "invalid type: integer `5`, expected a string"}},
            {R"(["C",null,null,{"p":"z"}])", {"[3].p", "expected finite string price"}},
            {"[]",
             {"<root>", "invalid length 0, expected struct VkmMarketDataPrice with 17 elements"}},
            {R"(["C",null,null,null,null,null,null,null,null,null,null,null,null,null,null,null,null,1])",
             {"<root>", "invalid length 18, expected fewer elements in array"}},
            {"null", {"<root>", "invalid type: null, expected struct VkmMarketDataPrice"}},
        });
}

// ---- depth

TEST(VkmMarketDataDomRecord, ReadsAndFailsByItsRules) {
    // One list may mix both forms of a level. In the array form the volume comes first, so
    // `[4,102]` is volume 4 at price 102. Keys in the wrong case are ignored, which leaves
    // `{"P":1,"V":2}` equal to an empty level.
    auto r = expect_decodes(pd::decode_vkm_market_data_dom, "VKM0002",
                            R"({"contract_id":"C","bid_dom":[{"p":101.5,"v":3},[4,102]],)"
                            R"("offer_dom":[{},{"P":1,"V":2}],"incremental_price_ID":7})");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->bid_dom, (std::vector<vdom::VkmDomLevel>{{3, 101.5}, {4, 102.0}}));
    EXPECT_EQ(r->offer_dom, (std::vector<vdom::VkmDomLevel>{{}, {}}));
    // The key sent ends in a capital `ID`, yet it fills the member with the lower-case name.
    EXPECT_EQ(r->incremental_price_id, std::optional<std::uint64_t>(7));
    EXPECT_FALSE(r->last_incremental_price_id);
    auto only = expect_decodes(pd::decode_vkm_market_data_dom, "VKM0002", R"(["C"])");
    ASSERT_TRUE(only);
    vdom::VkmMarketDataDomPrice just_id;
    just_id.contract_id = "C";
    EXPECT_EQ(*only, just_id);

    // Both spellings of the incremental price id lead to one member, so sending both is a
    // duplicate. It is reported for the whole record and before the second value is read, since
    // the "x" there causes no type error. Unlike a price level, a depth level takes its price only
    // as a number. `bid_dom` may be left out but not be null.
    expect_failures(
        pd::decode_vkm_market_data_dom, "VKM0002", "VkmMarketDataDomPrice",
        {
            {"{}", {"<root>", "missing field `contract_id`"}},
            {R"({"contract_id":"C","bid_dom":null})",
             {"bid_dom", "invalid type: null, expected a sequence"}},
            {R"({"contract_id":"C","bid_dom":[null]})",
             {"bid_dom[0]", "invalid type: null, expected struct VkmDomLevel"}},
            {R"({"contract_id":"C","bid_dom":[[102.5,4]]})",
             {"bid_dom[0][0]", "invalid type: floating point `102.5`, expected u64"}},
            {R"({"contract_id":"C","offer_dom":[{"p":"101.5"}]})",
             {"offer_dom[0].p", "invalid type: string \"101.5\", expected f64"}},
            {R"({"contract_id":"C","bid_dom":[[1,2,3]]})",
             {"bid_dom[0]", "invalid length 3, expected fewer elements in array"}},
            {R"({"contract_id":"C","incremental_price_ID":"x"})",
             {"incremental_price_ID", "invalid type: string \"x\", expected u64"}},
            {R"({"contract_id":"C","incremental_price_ID":1,"incremental_price_id":"x"})",
             {"<root>", "duplicate field `incremental_price_id`"}},
            {R"({"contract_id":"C","last_incremental_price_id":-1})",
             {"last_incremental_price_id", "invalid value: integer `-1`, expected u64"}},
            {"[]",
             {"<root>", "invalid length 0, expected struct VkmMarketDataDomPrice with 5 elements"}},
            {R"(["C",[],[],null,null,1])",
             {"<root>", "invalid length 6, expected fewer elements in array"}},
        });
}

// ---- positions

const char* const kPositionRow =
    R"({"exchange_name":"X","contract_name":"c","contract_date":"d","buys":-3,"sells":1,)"
    R"("buy_avg_price":1,"sell_avg_price":2,"un_pl":12,"closed_pl":0,"commission":0,)"
    R"("used_margin":0,"trader_account":"T","hedge_flag":1,"trade_day":"t",)"
    R"("total_closed_pl":0,"settle_used_margin":0,"buy_avg_price_settle":0,)"
    R"("sell_avg_price_settle":0,"position_profit":0,"settle_unpl":0,"defer_fee":0,)"
    R"("buy_unpl_ratio":0,"sell_unpl_ratio":0,"investment_unit":"x")";
// The same position as kPositionRow in the array form, with null at position 7 for the
// `last_price` the object leaves out. `investment_unit` has no place here: the record has 24
// members and that key is not one of them, so the object's "x" is ignored.
const char* const kPositionArray =
    R"(["X","c","d",-3,1,1,2,null,12,0,0,0,"T",1,"t",0,0,0,0,0,0,0,0,0])";

// Adds `row_extra` to the open row and closes the row, the list and the packet. The text has to
// start with a comma, and a key that is already in the row is replaced by the later value, which
// is how the failure rows change `buys`. `Seq` is a key the packet does not know and has to be
// ignored.
std::string position_packet(std::string_view row_extra) {
    std::string row = kPositionRow;
    row += row_extra;
    return R"({"TraderAccount":"A1","Seq":5,"TraderAccountPositions":[)" + row + "}]}";
}

TEST(VkmPositionsRecord, ReadsAndFailsByItsRules) {
    auto a = expect_decodes(pd::decode_vkm_positions_packet, "VKM1202", position_packet(""));
    auto b = expect_decodes(pd::decode_vkm_positions_packet, "VKM1202",
                            std::string(R"(["A1",[)") + kPositionArray + "]]");
    ASSERT_TRUE(a && b);
    // The object packet and the array packet each use their own form for the row as well, so this
    // one comparison covers both levels.
    EXPECT_EQ(*a, *b);
    ASSERT_EQ(a->TraderAccountPositions.size(), 1u);
    EXPECT_EQ(a->TraderAccountPositions[0].buys, -3);
    EXPECT_EQ(a->TraderAccountPositions[0].un_pl, 12.0);
    EXPECT_FALSE(a->TraderAccountPositions[0].last_price);
    auto empty = expect_decodes(pd::decode_vkm_positions_packet, "VKM1202", R"(["A1",[]])");
    ASSERT_TRUE(empty);
    // An empty list is a valid packet for an account without positions; only null or an absent
    // list fails.
    EXPECT_EQ(*empty, (tp::VkmTraderAccountPositionsPacket{"A1", {}}));

    // Cuts at the last comma, which drops the final element and leaves 23. The other text swaps
    // the bracket for one more value and has 25, so the two lie one below and one above the
    // required 24.
    std::string row23 = kPositionArray;
    row23 = row23.substr(0, row23.rfind(',')) + "]";
    std::string row25 = std::string(kPositionArray);
    row25 = row25.substr(0, row25.size() - 1) + ",0]";
    // The path starts in the form of the packet and goes on in the form of the row:
    // `TraderAccountPositions[0].buys` for objects and `[1][0][3]` for arrays. A member absent
    // from a row is reported at the row and not at the root. 9223372036854775808 is one above the
    // largest i64. A row array has no positions that may be cut off, so 23 elements already fail.
    expect_failures(
        pd::decode_vkm_positions_packet, "VKM1202", "VkmTraderAccountPositionsPacket",
        {
            {R"({"traderAccount":"A","trader_account_positions":[]})",
             {"<root>", "missing field `TraderAccount`"}},
            {R"({"TraderAccount":"A"})", {"<root>", "missing field `TraderAccountPositions`"}},
            {R"({"TraderAccount":"A","TraderAccountPositions":null})",
             {"TraderAccountPositions", "invalid type: null, expected a sequence"}},
            {position_packet(R"(,"last_price":101.5)"),
             {"TraderAccountPositions[0].last_price",
              "invalid type: floating point `101.5`, expected a string"}},
            {position_packet(R"(,"buys":1.5)"),
             {"TraderAccountPositions[0].buys",
              "invalid type: floating point `1.5`, expected i64"}},
            {position_packet(R"(,"buys":9223372036854775808)"),
             {"TraderAccountPositions[0].buys",
              "invalid value: integer `9223372036854775808`, expected i64"}},
            {position_packet(R"(,"hedge_flag":1.0)"),
             {"TraderAccountPositions[0].hedge_flag",
              "invalid type: floating point `1.0`, expected i32"}},
            {position_packet(R"(,"used_margin":"x","buys":"y")"),
             {"TraderAccountPositions[0].buys", "invalid type: string \"y\", expected i64"}},
            {position_packet(R"(,"un_pl":null)"),
             {"TraderAccountPositions[0].un_pl", "invalid type: null, expected f64"}},
            {R"({"TraderAccount":"A","TraderAccountPositions":[{"exchange_name":"X"}]})",
             {"TraderAccountPositions[0]", "missing field `contract_name`"}},
            {std::string(R"({"TraderAccount":"A","TraderAccountPositions":[)") + kPositionArray +
                 ",null]}",
             {"TraderAccountPositions[1]",
              "invalid type: null, expected struct VkmTraderAccountPosition"}},
            {R"(["A",[)" + row23 + "]]",
             {"[1][0]",
              "invalid length 23, expected struct VkmTraderAccountPosition with 24 elements"}},
            {R"(["A",[)" + row25 + "]]",
             {"[1][0]", "invalid length 25, expected fewer elements in array"}},
            {R"(["A1"])",
             {"<root>",
              "invalid length 1, expected struct VkmTraderAccountPositionsPacket with 2 elements"}},
            {R"(["A",[["X","c","d",1.5]]])",
             {"[1][0][3]", "invalid type: floating point `1.5`, expected i64"}},
        });
}

// ---- accounts

TEST(VkmAccountRecord, ReadsAndFailsByItsRules) {
    // `balance`, `UNPL` and `Margin` are not keys of this record, and `Currency` and `Balance` are
    // null. None of them leaves a trace, so the record equals one with just the account name set.
    auto only = expect_decodes(pd::decode_vkm_account, "VKM0002",
                               R"({"TraderAccount":"A1","Currency":null,"Balance":null,)"
                               R"("balance":5,"UNPL":1,"Margin":3})");
    ASSERT_TRUE(only);
    ac::VkmAccount just_id;
    just_id.TraderAccount = "A1";
    EXPECT_EQ(*only, just_id);
    auto obj = expect_decodes(pd::decode_vkm_account, "VKM0002",
                              R"({"TraderAccount":"A1","Balance":1,"Equity":2,"Cash":3,)"
                              R"("UsedMargin":4,"ClosedPL":5,"UnPL":6,"Commission":7})");
    // The null at position 1 stands for `Currency`, which the object leaves out. The other eight
    // values follow in the order in which the object names them.
    auto arr = expect_decodes(pd::decode_vkm_account, "VKM0002", R"(["A1",null,1,2,3,4,5,6,7])");
    ASSERT_TRUE(obj && arr);
    EXPECT_EQ(*obj, *arr);
    EXPECT_EQ(obj->Commission, std::optional<double>(7.0));
    // A name made of blanks alone is accepted here, unlike the `client_order_id` of an outright
    // order.
    auto blank = expect_decodes(pd::decode_vkm_account, "VKM0002", R"({"TraderAccount":"  "})");
    EXPECT_TRUE(blank);

    // All nine positions have to be in the array although most of them may be null: `["A1"]` fails
    // with length 1, while the object with just the account name decodes. Amounts must be numbers,
    // so even a text like "1000.5" is refused. `Balance` is reported before `UnPL`, whatever their
    // order in the text.
    expect_failures(
        pd::decode_vkm_account, "VKM0002", "VkmAccount",
        {
            {R"({"TraderAccount":"A","Balance":"1000.5"})",
             {"Balance", "invalid type: string \"1000.5\", expected f64"}},
            {R"({"TraderAccount":"A","Balance":true})",
             {"Balance", "invalid type: boolean `true`, expected f64"}},
            {R"({"TraderAccount":"A","UnPL":"x","Balance":"y"})",
             {"Balance", "invalid type: string \"y\", expected f64"}},
            {R"({"Balance":1,"Equity":2,"Cash":3,"UsedMargin":4,"ClosedPL":5,"UnPL":6,"Commission":7})",
             {"<root>", "missing field `TraderAccount`"}},
            {R"({"TraderAccount":12345})",
             {"TraderAccount", "invalid type: integer `12345`, expected a string"}},
            {R"({"TraderAccount":"A","Currency":840})",
             {"Currency", "invalid type: integer `840`, expected a string"}},
            {R"(["A1"])",
             {"<root>", "invalid length 1, expected struct VkmAccount with 9 elements"}},
            {R"(["A1",null,1,2,3,4,5,6,7,8])",
             {"<root>", "invalid length 10, expected fewer elements in array"}},
            {R"([null,null,1,2,3,4,5,6,7])", {"[0]", "invalid type: null, expected a string"}},
            {R"("A1")", {"<root>", "invalid type: string \"A1\", expected struct VkmAccount"}},
        });
}

// ---- the envelope decides first

TEST(VkmDecodingEntryPoints, ARejectedMessageIsTheBackEndsErrorAndNoRecordIsRead) {
    // These rows hold whole messages and not just a `result`, because the envelope is what they
    // test.
    struct Row {
        const char* message;
        const char* code;
        const char* error_msg;
        std::optional<std::string> action;
        std::vector<std::pair<std::string, std::string>> fields;
    };
    // The fields expected when the message has no error texts of its own. `detail` joins the same
    // fallback values into one line.
    const std::vector<std::pair<std::string, std::string>> unknown = {
        {"error_code", "unknown"},
        {"error_message", "VKM request rejected"},
        {"action_message", "n/a"},
        {"detail", "code=unknown message=VKM request rejected action=n/a"}};
    // A message without `response_code` is rejected, and so are `0.0` and `"0"`: the integer 0
    // used in the next test is not matched by a float or a text. The fields are the same in the
    // first three rows, but the text and the action depend on the caller's code. The last row
    // carries a `result` that would decode, and the error still wins.
    const Row rows[] = {
        {R"({"result":{}})", "VKM0002",
         "VKM WebSocket error unknown: VKM request rejected (action: n/a)", "CONTACT_SUPPORT",
         unknown},
        {R"({"response_code":0.0,"result":{}})", "VKM1102", "Unknown error", std::nullopt, unknown},
        {R"({"response_code":"0","result":{}})", "VKM1002", "Unknown error", std::nullopt, unknown},
        {R"({"response_code":5,"error_code":"E1","error_message":"bad","action_message":"fix",)"
         R"("result":{"contract_id":"C"}})",
         "VKM0002",
         "VKM WebSocket error E1: bad (action: fix)",
         "CONTACT_SUPPORT",
         {{"error_code", "E1"},
          {"error_message", "bad"},
          {"action_message", "fix"},
          {"detail", "code=E1 message=bad action=fix"}}},
    };
    for (const auto& row : rows) {
        const auto message = parsed(row.message);
        // Every row goes through the price entry point, also those with an order or fill code. The
        // code is the caller's argument and is not tied to the record being read.
        auto r = pd::decode_vkm_market_data_price(message, row.code);
        ASSERT_FALSE(r) << row.message;
        EXPECT_EQ(r.error().error_code, row.code);
        EXPECT_EQ(r.error().error_msg, row.error_msg);
        EXPECT_EQ(r.error().error_action, row.action);
        EXPECT_EQ(r.error().error_key, std::optional<std::string>(row.code));
        std::vector<std::pair<std::string, std::string>> fields;
        // Copied into plain pairs so that the whole list, including its order, can be compared and
        // printed in one check.
        for (const auto& f : r.error().error_fields) fields.emplace_back(f.key, f.value);
        EXPECT_EQ(fields, row.fields) << row.message;
        EXPECT_EQ(message, parsed(row.message));  // the decoder leaves its input as it was
    }
}

TEST(VkmDecodingEntryPoints, EachEntryPointNamesItsRecordUnderItsCallersCode) {
    // The envelope is accepted, but it has no `result`. Each entry point then reads the record as
    // null and fails at the root; the `message` member is not used in its place.
    const std::string text = R"({"response_code":0,"message":[1,{"x":2}]})";
    const auto message = parsed(text);
    // The failures differ only in the record's name, so a wrong name in one entry point shows up
    // as a mismatch for that one alone.
    const auto root_null = [](std::string_view dto) {
        return DecodeFailure{"<root>", "invalid type: null, expected struct " + std::string(dto)};
    };
    EXPECT_EQ(decode_failure_of(pd::decode_vkm_trade_order(message, "VKM1102").error(), "VKM1102",
                                "VkmTradeOrder"),
              root_null("VkmTradeOrder"));
    EXPECT_EQ(decode_failure_of(pd::decode_vkm_strategy_trade_order(message, "VKM1102").error(),
                                "VKM1102", "VkmStrategyTradeOrder"),
              root_null("VkmStrategyTradeOrder"));
    EXPECT_EQ(decode_failure_of(pd::decode_vkm_trade_fill(message, "VKM1002").error(), "VKM1002",
                                "VkmTradeFill"),
              root_null("VkmTradeFill"));
    EXPECT_EQ(decode_failure_of(pd::decode_vkm_market_data_price(message, "VKM0002").error(),
                                "VKM0002", "VkmMarketDataPrice"),
              root_null("VkmMarketDataPrice"));
    EXPECT_EQ(decode_failure_of(pd::decode_vkm_market_data_dom(message, "VKM0002").error(),
                                "VKM0002", "VkmMarketDataDomPrice"),
              root_null("VkmMarketDataDomPrice"));
    EXPECT_EQ(decode_failure_of(pd::decode_vkm_positions_packet(message, "VKM1202").error(),
                                "VKM1202", "VkmTraderAccountPositionsPacket"),
              root_null("VkmTraderAccountPositionsPacket"));
    EXPECT_EQ(decode_failure_of(pd::decode_vkm_account(message, "VKM0002").error(), "VKM0002",
                                "VkmAccount"),
              root_null("VkmAccount"));
    // Checked after all seven entry points have read the same message, so a change made by any of
    // them would show here.
    EXPECT_EQ(message, parsed(text));
    // The whole message text of one failure, as the caller receives it.
    auto e = pd::decode_vkm_market_data_price(message, "VKM0002").error();
    // The other tests compare the path and the reader text separately. Here the whole sentence is
    // fixed, with the record name, the path and the reader text in their places, so a change of
    // its wording fails this check.
    EXPECT_EQ(e.error_msg,
              "failed to decode VKM response payload for VkmMarketDataPrice at <root>: invalid "
              "type: null, expected struct VkmMarketDataPrice");
}

}  // namespace
