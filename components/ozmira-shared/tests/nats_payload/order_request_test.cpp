// The outright and strategy order requests: their written forms (compact text for the worker, the
// value tree of the payload hash) and the reading rules on JSON text, value trees and buffered
// content.
#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

#include "ozmira_shared/codec/api.hpp"
#include "ozmira_shared/nats/nats_payload/outright_order.hpp"
#include "ozmira_shared/nats/nats_payload/strategy_order.hpp"

namespace ozmira_shared::nats::nats_payload {
namespace {

namespace codec = ozmira_shared::codec;

// Baseline order for most outright tests. It must stay equal, member by member, to
// kLimitOrderText, because the tests compare the two in both directions. Optional members such as
// price2, remarks, twap and pov are left unset so that their absence can be tested.
NewOutrightOrder limit_order() {
    NewOutrightOrder o;
    o.trader_account = "ACC1";
    o.exchange_name = "SHFE";
    o.contract_name = "ag";
    o.contract_date = "202501";
    o.order_type = OrderType::limit;
    o.time_in_force = TimeInForce::day;
    o.order_side = CanonicalOrderSide::buy;
    o.lots = 2;
    // An integer literal stored in a floating-point member: it is written as 100.0, while the
    // integer member lots is written as plain 2.
    o.price1 = 100;
    o.open_close = CanonicalOpenClose::open;
    o.hedge_flag = CanonicalHedgeFlag::speculate;
    o.client_order_id = "alice|1700000000000";
    o.is_fixed_price = true;
    return o;
}

// Exact compact text of limit_order(), in declaration order and without spaces. The helpers below
// edit it as text or as a tree, so it must remain one valid object that ends in a closing brace.
constexpr const char* kLimitOrderText =
    R"({"trader_account":"ACC1","exchange_name":"SHFE","contract_name":"ag","contract_date":"202501",)"
    R"("order_type":"limit","time_in_force":"day","order_side":"buy","lots":2,"price1":100.0,)"
    R"("open_close":"open","hedge_flag":"speculate","client_order_id":"alice|1700000000000","is_fixed_price":true})";

// The values are positional, so a member inserted or moved in the struct shifts all those after
// it. The leading nullopt is the optional time text, which is why this object writes 13 members
// while its array form needs 14 elements.
TwapOrderParams default_twap() {
    return TwapOrderParams{std::nullopt, 1800, 120, 30, true, 1, 10, 0, 1, 0, 1, 1, 5, 30};
}

// ---- writing ---------------------------------------------------------------------------------

TEST(OutrightOrderWriting, CompactTextKeepsDeclarationOrderAndLeavesAbsentMembersOut) {
    // Unset optionals vanish from the text altogether; they are not written as null.
    EXPECT_EQ(*codec::write_text(limit_order()), kLimitOrderText);

    // Starts from the baseline and sets every optional. The expected text places price2 between
    // price1 and open_close, although it is assigned after all the baseline members: position
    // follows the declaration, not the order of assignment.
    NewOutrightOrder full = limit_order();
    full.order_type = OrderType::twap;
    full.price2 = 99.5;
    full.remarks = "r";
    full.order_reference = full.client_order_id;
    full.c_book = "b";
    full.c_strategy = "s";
    full.twap = default_twap();
    // The interval 10 is a floating-point member and comes out as 10.0, whereas the last value is
    // an integer and comes out as 0.
    full.pov = PovOrderParams{0.1, 10, "2024-01-05T10:00:00Z", 0};
    EXPECT_EQ(
        *codec::write_text(full),
        R"({"trader_account":"ACC1","exchange_name":"SHFE","contract_name":"ag","contract_date":"202501",)"
        R"("order_type":"twap","time_in_force":"day","order_side":"buy","lots":2,"price1":100.0,"price2":99.5,)"
        R"("open_close":"open","hedge_flag":"speculate","client_order_id":"alice|1700000000000","is_fixed_price":true,)"
        R"("remarks":"r","order_reference":"alice|1700000000000","c_book":"b","c_strategy":"s",)"
        R"("twap":{"total_time_seconds":1800.0,"slice_time_seconds":120.0,"order_size_variation_percent":30.0,)"
        R"("fak_fill":true,"initial_offset":1,"slice_time_variation_percent":10.0,"algo_type":0,"fak_retry_time":1,)"
        R"("last_slice_retry_time":0,"fak_offset":1,"soft_reject_limit":1,"reject_wait_time_seconds":5.0,)"
        R"("time_extension_percent":30.0},)"
        R"("pov":{"participation_rate":0.1,"check_interval_seconds":10.0,"end_time_utc":"2024-01-05T10:00:00Z",)"
        R"("primary_order_style":0}})");
}

// The tree's text sorts members by name, so c_strategy leads here while the compact text starts
// with trader_account. Whatever consumes the tree's text depends on this order, and the compact
// text can't replace it.
TEST(OutrightOrderWriting, ValueTreeTextListsMembersByName) {
    NewOutrightOrder o = limit_order();
    o.c_strategy = "s";
    EXPECT_EQ(
        codec::value_text(*codec::to_value(o)),
        R"({"c_strategy":"s","client_order_id":"alice|1700000000000","contract_date":"202501","contract_name":"ag",)"
        R"("exchange_name":"SHFE","hedge_flag":"speculate","is_fixed_price":true,"lots":2,"open_close":"open",)"
        R"("order_side":"buy","order_type":"limit","price1":100.0,"time_in_force":"day","trader_account":"ACC1"})");

    // The first nullopt is the amendment guard, which is left out of the text. The action is a
    // variant, written as an object with its tag under action_type and its record under payload.
    OutrightOrderRequest request{std::nullopt, "c1", "ACC1",
                                 CancelOutrightOrder{"A1", std::nullopt}};
    EXPECT_EQ(
        *codec::write_text(request),
        R"({"connection_id":"c1","routing_account":"ACC1","action":{"action_type":"cancel","payload":{"client_order_id":"A1"}}})");
    // Sorting applies at the outer level too: action now precedes connection_id. Inside the action
    // the order is unchanged, because action_type already sorts before payload.
    EXPECT_EQ(
        codec::value_text(*codec::to_value(request)),
        R"({"action":{"action_type":"cancel","payload":{"client_order_id":"A1"}},"connection_id":"c1","routing_account":"ACC1"})");
}

TEST(OutrightOrderWriting, TargetComesFirstAndIsLeftOutWithoutOne) {
    // The request's members are written beside target, not nested under a name of their own. The
    // request has no connection_id here, so the one in the text belongs to target alone.
    TargetedOutrightOrderRequest body{
        AuthDisconnectRequest{"ctp", "c1", 7},
        OutrightOrderRequest{std::nullopt, std::nullopt, "ACC1",
                             CancelOutrightOrder{"A1", OrderType::limit}}};
    EXPECT_EQ(
        *codec::write_text(body),
        R"({"target":{"adapter_type":"ctp","connection_id":"c1","worker_generation":7},"routing_account":"ACC1",)"
        R"("action":{"action_type":"cancel","payload":{"client_order_id":"A1","order_type":"limit"}}})");
    // Without a target the body has the same shape as a plain request, and no null is left in its
    // place.
    body.target.reset();
    EXPECT_EQ(
        *codec::write_text(body),
        R"({"routing_account":"ACC1","action":{"action_type":"cancel","payload":{"client_order_id":"A1","order_type":"limit"}}})");
}

TEST(OutrightOrderWriting, NonFinitePriceIsWrittenAsNullAndNoLongerReads) {
    NewOutrightOrder o = limit_order();
    // JSON has no notation for infinity, so the writer puts null instead. Because price1 is
    // required and null is not a number, the written order can't be read back: a non-finite price
    // is caught when the text is read, not when it is written.
    o.price1 = std::numeric_limits<double>::infinity();
    const std::string text = *codec::write_text(o);
    EXPECT_NE(text.find(R"("price1":null)"), std::string::npos);
    auto back = codec::read_text<NewOutrightOrder>(text);
    ASSERT_FALSE(back);
    EXPECT_EQ(back.error().message, "invalid type: null, expected f64");
}

// ---- reading ---------------------------------------------------------------------------------

// One input, read from JSON text, and when it parses also from the value tree and buffered
// content: every path must give the same record or the same message.
template <class T>
void expect_all_paths(const std::string& text, const T& want) {
    // Each path has its own assertion before the result is dereferenced. A failure returns from
    // this helper alone, so the remaining paths are skipped for this input but the calling test
    // continues with the next.
    auto from_text = codec::read_text<T>(text);
    ASSERT_TRUE(from_text) << text << ": " << from_text.error().text();
    EXPECT_EQ(*from_text, want) << text;
    auto tree = codec::parse_value(text);
    ASSERT_TRUE(tree);
    auto from_tree = codec::read_value<T>(*tree);
    ASSERT_TRUE(from_tree) << text << ": " << from_tree.error().text();
    EXPECT_EQ(*from_tree, want);
    // Buffered content is the form a payload is kept in when it arrives before its tag, so a
    // record has to read from it exactly as it does from text.
    auto content = codec::parse_content(text);
    ASSERT_TRUE(content);
    auto from_content = codec::read_content<T>(*content);
    ASSERT_TRUE(from_content) << text << ": " << from_content.error().text();
    EXPECT_EQ(*from_content, want);
}

TEST(OutrightOrderReading, ObjectAndArrayFormsGiveTheSameRecord) {
    // The text has 100.0 for the price and the array form below has 100; both must give the same
    // floating-point value.
    expect_all_paths<NewOutrightOrder>(kLimitOrderText, limit_order());
    // The array needs all 20 positions, with null standing for each unset optional: price2 at
    // index 9, then the last six from remarks to pov.
    expect_all_paths<NewOutrightOrder>(
        R"(["ACC1","SHFE","ag","202501","limit","day","buy",2,100,null,"open","speculate","alice|1700000000000",true,)"
        R"(null,null,null,null,null,null])",
        limit_order());
    // Members in another order, nulls for absent optionals, an unknown member anywhere.
    expect_all_paths<NewOutrightOrder>(
        R"({"is_fixed_price":true,"pov":null,"client_order_id":"alice|1700000000000","hedge_flag":{"speculate":null},)"
        R"("open_close":"open","price2":null,"price1":100,"lots":2,"order_side":"buy","time_in_force":"day","x":[{"y":1}],)"
        R"("order_type":"limit","contract_date":"202501","contract_name":"ag","exchange_name":"SHFE","trader_account":"ACC1"})",
        limit_order());
}

// The text is an owned string because many rows are assembled at run time by the helpers below.
// The message is compared with the error's bare message, so moving a member inside the input does
// not change the expectation.
struct OrderReadCase {
    const char* name;
    std::string text;
    const char* message;  // without position
};

// Checks the JSON text path alone, since the other paths may word some errors differently. An
// input that reads unexpectedly has no error to look at, so the assertion stops there and the
// later rows of that call are not run.
template <class T>
void expect_read_errors(const std::vector<OrderReadCase>& cases) {
    for (const auto& c : cases) {
        auto r = codec::read_text<T>(c.text);
        ASSERT_FALSE(r) << c.name;
        EXPECT_EQ(r.error().message, c.message) << c.name;
    }
}

// Inserts before the closing brace, and the argument is a bare member without a comma. Working on
// text rather than on a tree allows a name to appear twice: adding "lots":2 leaves the first lots
// in place and ends the object with a second one.
std::string with_member(const std::string& member) {
    std::string text = kLimitOrderText;
    text.insert(text.size() - 1, "," + member);
    return text;
}

// Goes through a value tree, so the returned text is sorted by name and no longer in declaration
// order. That does not disturb the tests, because objects are read in any member order. A name
// that is not present removes nothing.
std::string without_members(std::initializer_list<std::string_view> names) {
    codec::Value tree = *codec::parse_value(kLimitOrderText);
    auto& obj = tree.as_object();
    for (auto name : names) std::erase_if(obj, [&](const auto& m) { return m.first == name; });
    return codec::value_text(tree);
}

// Returns a fresh string that callers extend in place with insert(1, ...), directly after the
// opening brace. The inserted member must therefore end with a comma, as in "lots":1.5, followed
// by the remaining members.
std::string without_member(std::string_view name) {
    return without_members({name});
}

// An integer member is judged by how the number is written: 2.0 and 1e2 are whole but still count
// as floating point, and the latter is reported as 100.0. The range ends at 2147483647, so
// 2147483648 is refused as a value rather than as a type. A repeated member is refused even when
// both values agree.
TEST(OutrightOrderReading, RecordErrors) {
    // When several members are missing, the error names the first by declaration, so
    // trader_account is reported although lots was removed too. Array lengths fail in two ways: 19
    // elements run out and are reported by count, while the 21st element is met where the array
    // should close and gives "trailing characters".
    expect_read_errors<NewOutrightOrder>({
        {"lots given twice", with_member(R"("lots":2)"), "duplicate field `lots`"},
        {"lots as 1.5", without_member("lots").insert(1, R"("lots":1.5,)"),
         "invalid type: floating point `1.5`, expected i32"},
        {"lots as 2.0", without_member("lots").insert(1, R"("lots":2.0,)"),
         "invalid type: floating point `2.0`, expected i32"},
        {"lots as 1e2", without_member("lots").insert(1, R"("lots":1e2,)"),
         "invalid type: floating point `100.0`, expected i32"},
        {"lots too large", without_member("lots").insert(1, R"("lots":2147483648,)"),
         "invalid value: integer `2147483648`, expected i32"},
        {"lots too small", without_member("lots").insert(1, R"("lots":-2147483649,)"),
         "invalid value: integer `-2147483649`, expected i32"},
        {"lots as text", without_member("lots").insert(1, R"("lots":"2",)"),
         "invalid type: string \"2\", expected i32"},
        {"price as text", without_member("price1").insert(1, R"("price1":"100",)"),
         "invalid type: string \"100\", expected f64"},
        {"flag as 1", without_member("is_fixed_price").insert(1, R"("is_fixed_price":1,)"),
         "invalid type: integer `1`, expected a boolean"},
        {"no is_fixed_price", without_member("is_fixed_price"), "missing field `is_fixed_price`"},
        {"first missing in table order", without_members({"lots", "trader_account"}),
         "missing field `trader_account`"},
        {"lots in capitals is unknown", without_member("lots").insert(1, R"("Lots":2,)"),
         "missing field `lots`"},
        {"unknown order type", without_member("order_type").insert(1, R"("order_type":"Limit",)"),
         "unknown variant `Limit`, expected one of `market`, `limit`, `stop`, `stop_limit`, "
         "`float_limit`, `others`, "
         "`trailing_stop`, `twap`, `fak_algo`, `parked_limit`, `parked_stop`, `parked_stop_limit`, "
         "`pov`"},
        {"side in capitals", without_member("order_side").insert(1, R"("order_side":"BUY",)"),
         "unknown variant `BUY`, expected `buy` or `sell`"},
        {"twap as a number", with_member(R"("twap":5)"),
         "invalid type: integer `5`, expected struct TwapOrderParams"},
        {"19 elements",
         R"(["ACC1","SHFE","ag","202501","limit","day","buy",2,100,null,"open","speculate","c",true,null,null,null,null,null])",
         "invalid length 19, expected struct NewOutrightOrder with 20 elements"},
        {"21 elements",
         R"(["ACC1","SHFE","ag","202501","limit","day","buy",2,100,null,"open","speculate","c",true,null,null,null,null,null,null,1])",
         "trailing characters"},
        {"a number", "5", "invalid type: integer `5`, expected struct NewOutrightOrder"},
    });
    // In the object form order_type may be left out, but the array form has to fill both
    // positions, so ["A1"] is refused while {"client_order_id":"A1"} reads.
    expect_read_errors<CancelOutrightOrder>({
        {"empty", "{}", "missing field `client_order_id`"},
        {"one element", R"(["A1"])",
         "invalid length 1, expected struct CancelOutrightOrder with 2 elements"},
    });
    // The price is the fourth position of an amendment, so the short array already holds every
    // required value. It still fails, because all nine positions must be present.
    expect_read_errors<AmendOutrightOrder>({
        {"no price1", R"({"client_order_id":"A1","trader_account":"T"})", "missing field `price1`"},
        {"short array", R"(["A1","T",null,1.0])",
         "invalid length 4, expected struct AmendOutrightOrder with 9 elements"},
    });
}

TEST(OutrightOrderReading, OptionalMembersReadNullAndMissingAlike) {
    const NewOutrightOrder want = limit_order();
    // Naming the optionals with null must give the same record as the baseline text, which does
    // not mention them at all.
    expect_all_paths<NewOutrightOrder>(
        with_member(R"("price2":null,"twap":null,"pov":null,"remarks":null)"), want);
    // Reading checks that lots is an integer within 32 bits and nothing about its meaning, so a
    // negative count passes through unchanged.
    auto lots =
        codec::read_text<NewOutrightOrder>(without_member("lots").insert(1, R"("lots":-1,)"));
    ASSERT_TRUE(lots);
    EXPECT_EQ(lots->lots, -1);  // not range-checked
    auto price =
        codec::read_text<CancelOutrightOrder>(R"({"client_order_id":"A1","order_type":null})");
    ASSERT_TRUE(price);
    EXPECT_EQ(price->order_type, std::nullopt);
}

TEST(AlgoParamsReading, TwapAndPovRules) {
    // The interval arrives as the integer 10 and is written back as 10.0: a floating-point member
    // accepts both notations but has one written form. The unset end time is left out again.
    auto pov = codec::read_text<PovOrderParams>(
        R"({"participation_rate":0.1,"check_interval_seconds":10,"primary_order_style":0})");
    ASSERT_TRUE(pov);
    EXPECT_EQ(pov->end_time_utc, std::nullopt);
    EXPECT_EQ(
        *codec::write_text(*pov),
        R"({"participation_rate":0.1,"check_interval_seconds":10.0,"primary_order_style":0})");

    // This text is also the base from which the lambda below builds its damaged variants, so the
    // full round trip is checked first.
    const std::string twap_text = *codec::write_text(default_twap());
    expect_all_paths<TwapOrderParams>(twap_text, default_twap());
    expect_all_paths<TwapOrderParams>(R"([null,1800,120,30,true,1,10,0,1,0,1,1,5,30])",
                                      default_twap());

    // Counterpart of without_member for the TWAP record: it parses twap_text afresh on each call,
    // so removing one member never affects a later case.
    auto without = [&](const char* name) {
        codec::Value t = *codec::parse_value(twap_text);
        std::erase_if(t.as_object(), [&](const auto& m) { return m.first == name; });
        return codec::value_text(t);
    };
    // The required member is replaced by one whose name differs in letter case. That one is
    // skipped as unknown, and the error is about the missing lower-case name.
    std::string fak_fill_in_capitals = without("fak_fill");
    fak_fill_in_capitals.insert(1, R"("FAK_FILL":true,)");
    // Two of the arrays have 13 elements yet fail differently. Dropping the last value leaves each
    // remaining one in its place, and the count is reported. Dropping the leading null moves 1800
    // into the position of the time text, and its type is refused before the length matters.
    expect_read_errors<TwapOrderParams>({
        {"no fak_fill", without("fak_fill"), "missing field `fak_fill`"},
        {"fak_fill in capitals", fak_fill_in_capitals, "missing field `fak_fill`"},
        {"algo_type 1.0", std::string(without("algo_type")).insert(1, R"("algo_type":1.0,)"),
         "invalid type: floating point `1.0`, expected i32"},
        {"algo_type too large",
         std::string(without("algo_type")).insert(1, R"("algo_type":2147483648,)"),
         "invalid value: integer `2147483648`, expected i32"},
        {"13 elements", R"([null,1800,120,30,true,1,10,0,1,0,1,1,5])",
         "invalid length 13, expected struct TwapOrderParams with 14 elements"},
        {"15 elements", R"([null,1800,120,30,true,1,10,0,1,0,1,1,5,30,1])", "trailing characters"},
        {"time position left out", R"([1800,120,30,true,1,10,0,1,0,1,1,5,30])",
         "invalid type: integer `1800`, expected a string"},
    });
    expect_read_errors<PovOrderParams>({
        {"three elements", R"([0.1,10,null])",
         "invalid length 3, expected struct PovOrderParams with 4 elements"},
    });
    // A negative algo_type is accepted; the reader limits it to the 32-bit range and does not
    // compare it with known algorithms.
    auto negative = codec::read_text<TwapOrderParams>(
        std::string(without("algo_type")).insert(1, R"("algo_type":-1,)"));
    ASSERT_TRUE(negative);
    EXPECT_EQ(negative->algo_type, -1);
}

// ---- the request and its action --------------------------------------------------------------

TEST(OutrightOrderRequestReading, ActionInEitherMemberOrderAndWithExtraMembers) {
    // All the spellings below must produce this one request: the guard, the connection and the
    // routing account unset, and a cancel with no order type.
    const OutrightOrderRequest want{std::nullopt, std::nullopt, std::nullopt,
                                    CancelOutrightOrder{"A1", std::nullopt}};
    // The tag decides which record the payload is. With the tag first the payload can be read at
    // once; with the payload first it has to be held until the tag is known. Unknown members are
    // skipped at both levels, and the array forms rely on position: tag then payload, and the
    // action as the fourth element of the request.
    for (
        const char* text : {
            R"({"action":{"action_type":"cancel","payload":{"client_order_id":"A1"}}})",
            R"({"action":{"payload":{"client_order_id":"A1"},"action_type":"cancel"}})",
            R"({"target":{"adapter_type":"vkm"},"action":{"x":1,"payload":{"client_order_id":"A1"},"target":2,"action_type":"cancel","y":3}})",
            R"({"action":{"action_type":{"cancel":null},"payload":{"client_order_id":"A1"}},"connection_id":null})",
            R"({"action":["cancel",{"client_order_id":"A1"}]})",
            R"([null,null,null,{"action_type":"cancel","payload":["A1",null]}])",
        }) {
        expect_all_paths<OutrightOrderRequest>(text, want);
    }
    // A whole worker body reads as the request it carries.
    expect_all_paths<OutrightOrderRequest>(
        R"({"operation":{"operation_id":"x"},"target":{"adapter_type":"ctp","connection_id":"c1","worker_generation":1},)"
        R"("amendment":{"native_ids":["N1"],"desired_total":3,"reservation":"r"},"connection_id":"c1","routing_account":"A",)"
        R"("action":{"action_type":"amend","payload":{"client_order_id":"A1","trader_account":"A","price1":5}}})",
        OutrightOrderRequest{
            dtos::orders::AmendmentGuard{{"N1"}, 3, "r"}, "c1", "A",
            AmendOutrightOrder{"A1", "A", std::nullopt, 5, std::nullopt, std::nullopt, std::nullopt,
                               std::nullopt, std::nullopt}});
}

// Three layers can refuse a request: its own members, the tag and payload pair, and the record
// chosen by the tag. The message shows which layer it was.
TEST(OutrightOrderRequestReading, Errors) {
    // A null connection_id still counts as given, so a second one is a duplicate. The guard is
    // stricter than the records around it: it refuses unknown members instead of skipping them.
    // The empty array reports length 3, not 0, because the three optional positions before the
    // action take defaults and the action is the first that can't.
    expect_read_errors<OutrightOrderRequest>({
        {"no action", R"({"connection_id":"c1"})", "missing field `action`"},
        {"null action", R"({"action":null})",
         "invalid type: null, expected adjacently tagged enum OutrightOrderAction"},
        {"action is text", R"({"action":"add"})",
         "invalid type: string \"add\", expected adjacently tagged enum OutrightOrderAction"},
        {"only payload", R"({"action":{"payload":{"client_order_id":"A1"}}})",
         "missing field `action_type`"},
        {"only the tag", R"({"action":{"action_type":"cancel"}})", "missing field `payload`"},
        {"tag twice", R"({"action":{"action_type":"cancel","action_type":"cancel","payload":{}}})",
         "duplicate field `action_type`"},
        {"payload twice", R"({"action":{"payload":{},"payload":{},"action_type":"cancel"}})",
         "duplicate field `payload`"},
        {"payload twice after the tag",
         R"({"action":{"action_type":"cancel","payload":{"client_order_id":"A"},"payload":{}}})",
         "duplicate field `payload`"},
        {"tag in capitals", R"({"action":{"action_type":"Add","payload":{}}})",
         "unknown variant `Add`, expected one of `add`, `cancel`, `amend`"},
        {"tag with a value", R"({"action":{"action_type":{"add":1},"payload":{}}})",
         "invalid type: integer `1`, expected unit variant"},
        {"payload of the wrong type", R"({"action":{"action_type":"cancel","payload":5}})",
         "invalid type: integer `5`, expected struct CancelOutrightOrder"},
        {"null payload", R"({"action":{"action_type":"add","payload":null}})",
         "invalid type: null, expected struct NewOutrightOrder"},
        {"empty action array", R"({"action":[]})",
         "invalid length 0, expected adjacently tagged enum OutrightOrderAction"},
        {"action array of one", R"({"action":["add"]})",
         "invalid length 1, expected adjacently tagged enum OutrightOrderAction"},
        {"connection id as a number",
         R"({"connection_id":5,"action":["cancel",{"client_order_id":"A1"}]})",
         "invalid type: integer `5`, expected a string"},
        {"guard of the wrong type",
         R"({"amendment":"g","action":["cancel",{"client_order_id":"A1"}]})",
         "invalid type: string \"g\", expected struct AmendmentGuard"},
        {"unknown member in the guard",
         R"({"amendment":{"native_ids":[],"desired_total":1,"reservation":"r","x":1},"action":["cancel",{"client_order_id":"A1"}]})",
         "unknown field `x`, expected one of `native_ids`, `desired_total`, `reservation`"},
        {"guard total 3.0",
         R"({"amendment":{"native_ids":[],"desired_total":3.0,"reservation":"r"},"action":["cancel",{"client_order_id":"A1"}]})",
         "invalid type: floating point `3.0`, expected i32"},
        {"guard of two", R"({"amendment":[[],1],"action":["cancel",{"client_order_id":"A1"}]})",
         "invalid length 2, expected struct AmendmentGuard with 3 elements"},
        {"connection id twice after null",
         R"({"connection_id":null,"connection_id":"c","action":["cancel",{"client_order_id":"A1"}]})",
         "duplicate field `connection_id`"},
        {"request of three", R"([null,null,null])",
         "invalid length 3, expected struct OutrightOrderRequest with 4 elements"},
        {"empty request array", R"([])",
         "invalid length 3, expected struct OutrightOrderRequest with 4 elements"},
        {"request is text", R"("x")",
         "invalid type: string \"x\", expected struct OutrightOrderRequest"},
    });
}

// The guard has three positions and is given four. The value tree knows its full length and
// reports 4, whereas the text reader has taken three elements and merely finds something other
// than the closing bracket.
TEST(OutrightOrderRequestReading, TreeAndContentPathsWordLeftoverElementsTheirOwnWay) {
    const std::string text =
        R"({"amendment":[["N"],1,"r",4],"action":["cancel",{"client_order_id":"A1"}]})";
    auto tree = codec::read_value<OutrightOrderRequest>(*codec::parse_value(text));
    ASSERT_FALSE(tree);
    EXPECT_EQ(tree.error().message, "invalid length 4, expected fewer elements in array");
    auto from_text = codec::read_text<OutrightOrderRequest>(text);
    ASSERT_FALSE(from_text);
    EXPECT_EQ(from_text.error().message, "trailing characters");
    // A payload held back until its tag is read from buffered content.
    auto held = codec::read_text<OutrightOrderRequest>(
        R"({"action":{"payload":["A1",null,1],"action_type":"cancel"}})");
    // The input was text, yet the wording is that of buffered content: the payload precedes its
    // tag, so it was stored first and read as a cancel afterwards. Three elements were found where
    // that record takes two.
    ASSERT_FALSE(held);
    EXPECT_EQ(held.error().message, "invalid length 3, expected 2 elements in sequence");
}

// The front end's order requests arrive as parsed values, where the action's tag is a name or a
// one-member object whose value is null: an empty object there carries data the tag cannot hold.
TEST(OrderActionTagReading, OnAParsedValueTheTagIsANameOrAnObjectWithNull) {
    // The tag is raw JSON, so a row can hold a string, an object, a number or null. The strategy
    // flag selects which request type reads it, and with that which set of tag names is valid.
    struct Case {
        std::string tag;
        bool strategy;
        std::string error;  // empty: reads as the cancel (outright) or control (strategy) action
    };
    const Case cases[] = {
        {R"("cancel")", false, ""},
        {R"({"cancel":null})", false, ""},
        {R"({"cancel":{}})", false, "invalid type: map, expected unit"},
        {R"({"cancel":null,"add":null})", false,
         "invalid value: map, expected map with a single key"},
        {R"("Cancel")", false,
         "unknown variant `Cancel`, expected one of `add`, `cancel`, `amend`"},
        {"3", false, "invalid type: integer `3`, expected string or map"},
        {"null", false, "invalid type: null, expected string or map"},
        {R"({"control":null})", true, ""},
        {R"("cancel")", true,
         "unknown variant `cancel`, expected one of `add`, `control`, `amend`"},
        {"1", true, "invalid type: integer `1`, expected string or map"},
    };
    for (const auto& c : cases) {
        // The payload always suits the accepted tag of its request type, so any error in a row
        // comes from the tag and not from the record.
        const std::string payload =
            c.strategy ? R"({"action":"pause","order_id":"O1"})" : R"({"client_order_id":"A1"})";
        const auto value = codec::parse_value(R"({"action":{"payload":)" + payload +
                                              R"(,"action_type":)" + c.tag + "}}");
        ASSERT_TRUE(value) << c.tag;
        // Stays empty when the read succeeds. One comparison at the end then covers both outcomes:
        // an unexpected success leaves "" where a message was expected, and an unexpected failure
        // leaves a message where "" was expected.
        std::string error;
        if (c.strategy) {
            auto read = codec::read_value<StrategyOrderRequest>(*value);
            if (read) {
                // A read that succeeds with the wrong alternative would leave no error text, so
                // the kind of action is checked separately.
                EXPECT_TRUE(std::holds_alternative<ControlStrategyOrder>(read->action)) << c.tag;
            }
            error = read ? "" : read.error().message;
        } else {
            auto read = codec::read_value<OutrightOrderRequest>(*value);
            if (read) {
                EXPECT_TRUE(std::holds_alternative<CancelOutrightOrder>(read->action)) << c.tag;
            }
            error = read ? "" : read.error().message;
        }
        // The codec names a tag's content that is no unit "unit variant": such a text is compared
        // up to "expected unit", every other one whole.
        if (c.error.ends_with("expected unit"))
            EXPECT_EQ(error.rfind(c.error, 0), 0U) << c.tag << ": " << error;
        else
            EXPECT_EQ(error, c.error) << c.tag << (c.strategy ? " (strategy)" : "");
    }
}

// ---- strategy --------------------------------------------------------------------------------

NewStrategyOrder strategy_order() {
    // Sets the required members alone. Unlike an outright order, this one holds lists for the
    // accounts, the open/close flags and the hedge flags, and their order is kept in the text.
    NewStrategyOrder o;
    o.contract_name = "SPD";
    o.contract_date = "202501";
    o.order_type = OrderType::limit;
    o.time_in_force = TimeInForce::day;
    o.order_side = CanonicalOrderSide::sell;
    o.lots = 3;
    o.client_order_id = "alice|1";
    o.trader_accounts = {"A", "B"};
    o.scheduled_time_utc = "2024-01-05T10:00:00.000Z";
    o.open_close = {CanonicalOpenClose::open, CanonicalOpenClose::close};
    o.hedge_flag = {CanonicalHedgeFlag::speculate, CanonicalHedgeFlag::hedge};
    return o;
}

TEST(StrategyOrderWriting, RequiredMembersOnlyAndValueTreeOrder) {
    const NewStrategyOrder o = strategy_order();
    // Neither the prices nor the other optionals are set, so the text goes from scheduled_time_utc
    // straight to open_close, and is_fixed_price is absent here although an outright order
    // requires it.
    EXPECT_EQ(
        *codec::write_text(o),
        R"({"contract_name":"SPD","contract_date":"202501","order_type":"limit","time_in_force":"day",)"
        R"("order_side":"sell","lots":3,"client_order_id":"alice|1","trader_accounts":["A","B"],)"
        R"("scheduled_time_utc":"2024-01-05T10:00:00.000Z","open_close":["open","close"],"hedge_flag":["speculate","hedge"]})");
    NewStrategyOrder full = o;
    full.price1 = 1;
    full.price2 = 2;
    full.is_fixed_price = true;
    full.lots_multiplier = std::vector<double>{1, 0.5};
    full.min_active_vol = 1;
    full.max_vol = std::vector<std::int32_t>{5, 6};
    // False is a set value and not an absent one, so this member must still show up among the keys
    // below.
    full.is_paused_on_order = false;
    full.remarks = "r";
    full.c_book = "b";
    full.c_strategy = "s";
    std::string keys;
    // The tree gets a name so that it outlives the loop, which iterates over a reference into it.
    const codec::Value tree = *codec::to_value(full);
    for (const auto& [k, v] : tree.as_object()) keys += k + ",";
    // All 21 members appear, sorted by name and not by declaration. Comparing the joined keys
    // checks both that none is lost and what their order is.
    EXPECT_EQ(keys,
              "c_book,c_strategy,client_order_id,contract_date,contract_name,hedge_flag,is_fixed_"
              "price,is_paused_on_order,"
              "lots,lots_multiplier,max_vol,min_active_vol,open_close,order_side,order_type,price1,"
              "price2,remarks,"
              "scheduled_time_utc,time_in_force,trader_accounts,");
    // Reads the complete record back through all paths, including the fractional multiplier 0.5
    // and the integer list max_vol.
    expect_all_paths<NewStrategyOrder>(*codec::write_text(full), full);

    // A required list that is empty is written as [] and not left out. Dropping it would make the
    // text unreadable, since a strategy order without open_close is refused.
    NewStrategyOrder empty_lists = o;
    empty_lists.open_close.clear();
    EXPECT_NE(codec::write_text(empty_lists)->find(R"("open_close":[])"), std::string::npos);

    // The six empty braces are unset optionals, so an amendment that changes nothing consists of
    // its order_id alone.
    EXPECT_EQ(*codec::write_text(AmendStrategyOrder{"O1", {}, {}, {}, {}, {}, {}}),
              R"({"order_id":"O1"})");
    // Two levels of naming meet here: action_type picks the control record, and action inside the
    // payload is the verb to carry out.
    EXPECT_EQ(*codec::write_text(
                  StrategyOrderAction{ControlStrategyOrder{StrategyControlAction::resume, "O1"}}),
              R"({"action_type":"control","payload":{"action":"resume","order_id":"O1"}})");
    EXPECT_EQ(wire_name(StrategyControlAction::pause), "pause");
}

// The strategy request has three positions, with the action in the middle and the routing account
// last, so its array form can't be swapped with that of the outright request.
TEST(StrategyOrderReading, FormsAndErrors) {
    expect_all_paths<StrategyOrderRequest>(
        R"({"action":{"action_type":"control","payload":{"action":"cancel","order_id":"O1"}}})",
        StrategyOrderRequest{
            std::nullopt, ControlStrategyOrder{StrategyControlAction::cancel, "O1"}, std::nullopt});
    // Arrays nest: the request, and within its action the payload ["pause","O1"], are both read by
    // position, while the tag uses its object form.
    expect_all_paths<StrategyOrderRequest>(
        R"([null,{"action_type":{"control":null},"payload":["pause","O1"]},null])",
        StrategyOrderRequest{std::nullopt, ControlStrategyOrder{StrategyControlAction::pause, "O1"},
                             std::nullopt});
    // Members meant for other readers, such as operation and target, are skipped whatever they
    // contain. The null lots reads as unset, and the integer price becomes 100.0.
    expect_all_paths<StrategyOrderRequest>(
        R"({"operation":{},"target":{},"connection_id":"c","action":["amend",{"order_id":"O1","lots":null,"price1":100}],"routing_account":"A"})",
        StrategyOrderRequest{"c", AmendStrategyOrder{"O1", std::nullopt, 100.0, {}, {}, {}, {}},
                             "A"});
    // The array has 21 positions, and the nulls fall on the unset optionals: two before the
    // open/close list and eight after the hedge list.
    expect_all_paths<NewStrategyOrder>(
        R"(["SPD","202501","limit","day","sell",3,"alice|1",["A","B"],"2024-01-05T10:00:00.000Z",null,null,)"
        R"(["open","close"],["speculate","hedge"],null,null,null,null,null,null,null,null])",
        strategy_order());

    // Cancelling is a verb inside the control record here, so "cancel" is refused as a tag. Type
    // errors surface before missing members: the max_vol row lacks nearly every required member,
    // yet the fraction 0.5 is what gets reported. The repeated order_id shows that a payload held
    // back for its tag keeps its duplicates, so they are still refused.
    expect_read_errors<StrategyOrderRequest>({
        {"cancel is not a strategy tag", R"({"action":{"action_type":"cancel","payload":{}}})",
         "unknown variant `cancel`, expected one of `add`, `control`, `amend`"},
        {"control verb in capitals",
         R"({"action":["control",{"action":"Cancel","order_id":"O1"}]})",
         "unknown variant `Cancel`, expected one of `cancel`, `pause`, `resume`"},
        {"tag object with a value", R"({"action":{"action_type":{"control":1},"payload":{}}})",
         "invalid type: integer `1`, expected unit variant"},
        {"no payload", R"({"action":{"action_type":"add"}})", "missing field `payload`"},
        {"request of two", R"([null,["control",["pause","O1"]]])",
         "invalid length 2, expected struct StrategyOrderRequest with 3 elements"},
        {"empty request", R"([])",
         "invalid length 0, expected struct StrategyOrderRequest with 3 elements"},
        {"lots 3.0", R"({"action":["amend",{"order_id":"O","lots":3.0}]})",
         "invalid type: floating point `3.0`, expected i32"},
        {"max_vol with a fraction", R"({"action":["add",{"max_vol":[1,0.5]}]})",
         "invalid type: floating point `0.5`, expected i32"},
        {"20 elements",
         R"({"action":["add",["SPD","202501","limit","day","sell",3,"c",[],"t",null,null,[],[],null,null,null,null,null,null,null]]})",
         "invalid length 20, expected struct NewStrategyOrder with 21 elements"},
        {"no open_close",
         R"({"action":["add",{"contract_name":"S","contract_date":"D","order_type":"limit","time_in_force":"day","order_side":"buy","lots":1,"client_order_id":"c","trader_accounts":[],"scheduled_time_utc":"t","hedge_flag":[]}]})",
         "missing field `open_close`"},
        {"repeated member",
         R"({"action":{"payload":{"order_id":"O","order_id":"P"},"action_type":"amend"}})",
         "duplicate field `order_id`"},
    });
    // A held-back control verb is read by name only, as on every other path.
    auto index = codec::read_text<StrategyOrderRequest>(
        R"({"action":{"payload":{"action":2,"order_id":"O1"},"action_type":"control"}})");
    // In the order the refusal message lists the verbs, 2 would be the place of resume. Accepting
    // it would let a number choose an action, so the read has to fail on the type.
    ASSERT_FALSE(index);
    EXPECT_EQ(index.error().message, "invalid type: integer `2`, expected string or map");
}

}  // namespace
}  // namespace ozmira_shared::nats::nats_payload
