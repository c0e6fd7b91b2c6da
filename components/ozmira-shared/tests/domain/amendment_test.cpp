// Amendment chains: the record's forms and the checks and resolutions of the chain.
#include "ozmira_shared/domain/orders/amendment.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>

#include "ozmira_shared/codec/api.hpp"
#include "ozmira_shared/domain/orders/operation.hpp"
#include "ozmira_shared/domain/orders/operation_errors.hpp"
#include "support.hpp"

namespace ozmira_shared::domain::orders {
namespace {

namespace codec = ozmira_shared::codec;
namespace np = nats::nats_payload;
using np::CanonicalOrderStatus;
using np::Order;

// The order that replaces the original. Its id and its 5 lots have to agree with child_id and
// desired_total in the amendment below, because the record check compares them. The request test
// expects this order too, with remarks and c_book added.
np::NewOutrightOrder child_order() {
    np::NewOutrightOrder o;
    o.trader_account = "ACC";
    o.exchange_name = "SHFE";
    o.contract_name = "ag";
    o.contract_date = "202501";
    o.order_type = np::OrderType::limit;
    o.time_in_force = np::TimeInForce::day;
    o.order_side = np::CanonicalOrderSide::buy;
    o.lots = 5;
    o.price1 = 101.5;
    o.open_close = np::CanonicalOpenClose::open;
    o.hedge_flag = np::CanonicalHedgeFlag::speculate;
    o.client_order_id = "alice|child";
    o.is_fixed_price = true;
    return o;
}

// A chain that passes the record check as it stands. The tests change one thing at a time in it,
// so a refusal can be traced to that change.
Amendment amendment() {
    Amendment a;
    a.chain_id = "chain";
    a.original_id = "alice|1";
    a.child_id = "alice|child";
    a.native_ids = {"N1", "N2"};
    a.desired_total = 5;
    a.filled = 0;
    a.phase = AmendmentPhase::cancelling;
    a.cancel_operation_id = "op-cancel";
    a.submit_operation_id = "op-submit";
    // The order is kept as JSON text inside a string member, not as a nested object. It is
    // therefore read and checked in a separate step after the amendment itself has been read.
    a.requested_order = *codec::write_text(child_order());
    a.withdrawn = false;
    return a;
}

TEST(AmendmentRecord, EveryMemberWrittenAndOptionalOnesNull) {
    const Amendment a = amendment();
    const std::string text = *codec::write_text(a);
    // The first 101 characters end in the middle of the name child_native_id. That fixes the order
    // of the leading members without repeating the long text of the order.
    EXPECT_EQ(
        text.substr(0, 101),
        R"({"route_identity":null,"chain_id":"chain","original_id":"alice|1","child_id":"alice|child","child_nat)");
    // The last fragment includes the closing brace, which proves that error is the final member
    // written.
    for (const char* member :
         {R"("child_native_id":null)", R"("original_total":null)", R"("phase":"cancelling")",
          R"("withdrawn":false,"original_cancelled":false,"child_terminal":false,"error":null})"})
        EXPECT_NE(text.find(member), std::string::npos) << member;
    EXPECT_EQ(codec::read_text<Amendment>(text).value(), a);
    const std::string pretty = *codec::write_pretty(a);
    EXPECT_EQ(codec::read_text<Amendment>(pretty).value(), a);

    const codec::Value tree = *codec::to_value(a);
    // The tree sorts by name, so cancel_operation_id comes before chain_id and moves to the front.
    // The count of 17 includes the members without a value, which are kept as null.
    EXPECT_EQ(tree.as_object().front().first, "cancel_operation_id");
    EXPECT_EQ(tree.as_object().back().first, "withdrawn");
    EXPECT_EQ(tree.as_object().size(), 17U);
}

TEST(AmendmentRecord, ReadingRules) {
    codec::Value tree = *codec::to_value(amendment());
    // Both helpers change a copy of the tree and return it as text, so the rows don't affect each
    // other. This one removes members by name.
    const auto without = [&](std::initializer_list<const char*> names) {
        codec::Value t = tree;
        for (const char* n : names)
            std::erase_if(t.as_object(), [&](const auto& m) { return m.first == n; });
        return codec::value_text(t);
    };
    // Replaces a member that exists or adds one that doesn't, as the row with "extra" does.
    const auto with = [&](const char* name, codec::Value v) {
        codec::Value t = tree;
        t.set(name, std::move(v));
        return codec::value_text(t);
    };
    // Members that may be missing fall back to empty or false. withdrawn isn't among them: the
    // first failing row below leaves it out and is refused.
    const auto lenient = codec::read_text<Amendment>(
        without({"route_identity", "original_cancelled", "child_terminal", "original_total"}));
    ASSERT_TRUE(lenient) << lenient.error().text();
    EXPECT_EQ(lenient->route_identity, std::nullopt);
    EXPECT_FALSE(lenient->original_cancelled);
    EXPECT_FALSE(lenient->child_terminal);
    EXPECT_EQ(codec::read_text<Amendment>(with("phase", "target_met")).value().phase,
              AmendmentPhase::target_met);
    // Reading accepts a negative fill count, and validate_amendment_record is what refuses it. A
    // record that was read is therefore not yet a valid one.
    EXPECT_EQ(codec::read_text<Amendment>(with("filled", -1)).value().filled, -1);
    EXPECT_EQ(codec::read_text<Amendment>(with("extra", codec::Value::array())).value(),
              amendment());

    // 2147483648 is one more than a signed 32-bit integer holds. In the array rows the length
    // named need not be the number of elements given: four elements are reported as 5, the place
    // of native_ids counted from zero, as child_native_id before it may be left out. Thirteen
    // elements stop at place 13, which is withdrawn.
    const std::pair<std::string, const char*> failures[] = {
        {without({"withdrawn"}), "missing field `withdrawn`"},
        {with("phase", "Completed"),
         "unknown variant `Completed`, expected one of `validating`, `cancelling`, `submitting`, "
         "`completed`, `target_met`, "
         "`original_filled`, `failed`, `withdrawn`, `unknown`"},
        {with("desired_total", 10.5), "invalid type: floating point `10.5`, expected i32"},
        {with("desired_total", 2147483648U), "invalid value: integer `2147483648`, expected i32"},
        {with("withdrawn", nullptr), "invalid type: null, expected a boolean"},
        {R"({"chain_id":"a","chain_id":"b"})", "duplicate field `chain_id`"},
        {"5", "invalid type: integer `5`, expected struct Amendment"},
        {R"([null,"c","o","k"])", "invalid length 5, expected struct Amendment with 17 elements"},
        {R"([null,"c","o","k",null,[],1,null,0,"failed","x","y","{}"])",
         "invalid length 13, expected struct Amendment with 17 elements"},
    };
    for (const auto& [text, message] : failures) {
        auto r = codec::read_text<Amendment>(text);
        ASSERT_FALSE(r) << text;
        EXPECT_EQ(r.error().message, message) << text;
    }
    // Fourteen elements reach exactly as far as withdrawn. The three places after it have
    // defaults, so the shorter array is accepted.
    auto fourteen = codec::read_text<Amendment>(
        R"([null,"c","o","k",null,[],1,null,0,"failed","x","y","{}",true])");
    ASSERT_TRUE(fourteen) << fourteen.error().text();
    EXPECT_TRUE(fourteen->withdrawn);
    EXPECT_FALSE(fourteen->child_terminal);
    EXPECT_EQ(fourteen->error, std::nullopt);
}

// An order that can be amended: part filled with 3 lots, a limit at a fixed price, good for the
// day. Its contract, side and account are those of child_order(), so the child built from it can
// be compared directly.
Order working_order() {
    Order o;
    o.contract_id = "SHFE\\ag\\202501";
    o.status = CanonicalOrderStatus::part_filled;
    o.order_type = np::OrderType::limit;
    o.time_in_force = np::TimeInForce::day;
    o.is_fixed_price = true;
    o.exchange_name = "SHFE";
    o.contract_name = "ag";
    o.contract_date = "202501";
    o.amount_filled = 3;
    o.trader_account = "ACC";
    o.client_order_id = "alice|1";
    o.original_order_id = "N1";
    o.side = np::CanonicalOrderSide::buy;
    o.canonical_open_close = np::CanonicalOpenClose::open;
    o.canonical_hedge_flag = np::CanonicalHedgeFlag::speculate;
    o.remarks = "keep";
    o.c_book = "book";
    return o;
}

np::AmendOutrightOrder amend_request() {
    np::AmendOutrightOrder a;
    a.client_order_id = "alice|1";
    a.trader_account = "ACC";
    a.price1 = 101.5;
    // Differs from the remarks of the working order on purpose. The child must carry "keep" from
    // the order, not this text from the request.
    a.remarks = "not carried";
    return a;
}

TEST(AmendmentRules, RequestChecksAndTheChildOrder) {
    // The id and the lots for the child are passed in separately. The price comes from the
    // request, and the contract, side, remarks and book come from the order being replaced.
    const auto child =
        validate_amendment_request(working_order(), amend_request(), "alice|child", 5);
    ASSERT_TRUE(child) << child.error().error_msg;
    np::NewOutrightOrder want = child_order();
    want.remarks = "keep";
    want.c_book = "book";
    EXPECT_EQ(*child, want);

    struct Case {
        const char* name;
        // Receives the order, the request and the lots by reference, so one row can spoil any of
        // the three inputs while the other two stay valid.
        std::function<void(Order&, np::AmendOutrightOrder&, std::int32_t&)> change;
        bool passes;
    };
    // The limit for the lots is what has been filled: with 3 filled, 3 passes and 2 doesn't. A
    // contract id is refused when "strategy" in any letter case is followed by a backslash, so the
    // bare word passes. The exchange name is compared exactly, and "strategy" in lower case
    // passes. An empty strategy tag counts as none.
    const Case cases[] = {
        {"exactly the filled quantity", [](auto&, auto&, auto& lots) { lots = 3; }, true},
        {"below the filled quantity", [](auto&, auto&, auto& lots) { lots = 2; }, false},
        {"not working", [](auto& o, auto&, auto&) { o.status = CanonicalOrderStatus::filled; },
         false},
        {"no status", [](auto& o, auto&, auto&) { o.status.reset(); }, false},
        {"unknown outcome", [](auto& o, auto&, auto&) { o.error = outcome_unknown_error(); },
         false},
        {"not a limit", [](auto& o, auto&, auto&) { o.order_type = np::OrderType::stop_limit; },
         false},
        {"not fixed price", [](auto& o, auto&, auto&) { o.is_fixed_price.reset(); }, false},
        {"a strategy contract in any case",
         [](auto& o, auto&, auto&) { o.contract_id = "sTrAtEgY\\S\\1"; }, false},
        {"only the word", [](auto& o, auto&, auto&) { o.contract_id = "STRATEGY"; }, true},
        {"strategy exchange", [](auto& o, auto&, auto&) { o.exchange_name = "STRATEGY"; }, false},
        {"strategy exchange in lower case",
         [](auto& o, auto&, auto&) { o.exchange_name = "strategy"; }, true},
        {"a second price", [](auto&, auto& a, auto&) { a.price2 = 1.0; }, false},
        {"an empty strategy tag", [](auto& o, auto&, auto&) { o.c_strategy = ""; }, true},
        {"a strategy tag", [](auto& o, auto&, auto&) { o.c_strategy = "S"; }, false},
        {"infinite price",
         [](auto&, auto& a, auto&) { a.price1 = std::numeric_limits<double>::infinity(); }, false},
        {"zero lots", [](auto&, auto&, auto& lots) { lots = 0; }, false},
        {"negative fills", [](auto& o, auto&, auto&) { o.amount_filled = -1; }, false},
        {"another account", [](auto&, auto& a, auto&) { a.trader_account = "B"; }, false},
        {"another order", [](auto&, auto& a, auto&) { a.client_order_id = "x"; }, false},
        {"no original id", [](auto& o, auto&, auto&) { o.original_order_id = ""; }, false},
        {"no contract date", [](auto& o, auto&, auto&) { o.contract_date.reset(); }, false},
        {"no hedge flag", [](auto& o, auto&, auto&) { o.canonical_hedge_flag.reset(); }, false},
    };
    for (const auto& c : cases) {
        // Fresh inputs for each row, since the change writes into them and would otherwise carry
        // over into the next.
        Order o = working_order();
        np::AmendOutrightOrder a = amend_request();
        std::int32_t lots = 5;
        c.change(o, a, lots);
        const auto r = validate_amendment_request(o, a, "alice|child", lots);
        EXPECT_EQ(static_cast<bool>(r), c.passes) << c.name;
        if (!r) {
            // Every refusal has the same key, so a caller can't tell from it which rule was
            // broken. The row's name is what identifies the case when this fails.
            EXPECT_EQ(r.error().error_key, "OR0001.amendmentInvalid") << c.name;
        }
    }
}

// An order of the chain reduced to what the resolution cases vary: its native id, its status and
// its filled lots. The fill count is optional, so a case can leave it unknown.
Order finished(const char* native_id, CanonicalOrderStatus status,
               std::optional<std::int32_t> filled) {
    Order o;
    o.contract_id = "c";
    o.original_order_id = native_id;
    o.status = status;
    o.amount_filled = filled;
    return o;
}

TEST(AmendmentRules, ChainResolution) {
    using S = CanonicalOrderStatus;
    Amendment a = amendment();
    // Raised from 5 to 10 so that the fills below can fall on either side of the target.
    a.desired_total = 10;
    const auto resolved =
        resolve_amendment(a, {finished("N1", S::cancelled, 4), finished("N2", S::filled, 7)});
    ASSERT_TRUE(resolved);
    EXPECT_EQ(*resolved, (AmendmentResolution{0, true}));  // 10 - 11 is not -1
    // Here 4 + 1 lots are filled of the 10 wanted, so 5 remain and the flag is false. In the case
    // before, 4 + 7 exceed the target and the remainder stops at 0.
    EXPECT_EQ(resolve_amendment(a, {finished("N1", S::filled, 4), finished("N2", S::cancelled, 1)})
                  .value(),
              (AmendmentResolution{5, false}));
    // Reduces a result to "ok" or its error key, so that success and both kinds of failure compare
    // as plain strings. Being generic, it serves the resolution and the filled total, which return
    // different types.
    const auto key = [](const auto& r) { return r ? std::string("ok") : *r.error().error_key; };
    // The orders must come in the order of native_ids. The same two ids swapped are refused, even
    // though both orders are finished and their fills are known.
    EXPECT_EQ(
        key(resolve_amendment(a, {finished("N2", S::filled, 4), finished("N1", S::filled, 7)})),
        "OR0001.amendmentUnresolved");
    EXPECT_EQ(key(resolve_amendment(a, {})), "OR0001.amendmentUnresolved");
    EXPECT_EQ(
        key(resolve_amendment(a, {finished("N1", S::working, 4), finished("N2", S::filled, 7)})),
        "OR0001.amendmentUnresolved");
    EXPECT_EQ(
        key(resolve_amendment(a, {finished("N1", S::filled, -1), finished("N2", S::filled, 7)})),
        "OR0001.amendmentUnresolved");
    // The sum is one more than a signed 32-bit integer holds. That gives the key amendmentInvalid,
    // not amendmentUnresolved, so an overflow is told apart from orders that are still open or
    // don't match.
    EXPECT_EQ(key(resolve_amendment(
                  a, {finished("N1", S::filled, 2147483647), finished("N2", S::filled, 1)})),
              "OR0001.amendmentInvalid");

    // No orders add up to 0 here, whereas resolve_amendment refuses an empty list. The total takes
    // no amendment to compare the orders with.
    EXPECT_EQ(amendment_chain_filled_total({}).value(), 0);
    EXPECT_EQ(
        amendment_chain_filled_total({finished("N1", S::filled, 4), finished("N2", S::filled, 7)})
            .value(),
        11);
    // A missing fill count is not taken as zero. The total stays unresolved, as it does for a
    // negative count, because a guess would misstate how many lots are left.
    EXPECT_EQ(key(amendment_chain_filled_total({finished("N1", S::filled, std::nullopt)})),
              "OR0001.amendmentUnresolved");
    EXPECT_EQ(key(amendment_chain_filled_total({finished("N1", S::filled, -1)})),
              "OR0001.amendmentUnresolved");
    EXPECT_EQ(key(amendment_chain_filled_total(
                  {finished("N1", S::filled, 2147483647), finished("N2", S::filled, 1)})),
              "OR0001.amendmentInvalid");
}

TEST(AmendmentRules, StoppedOperations) {
    // One operation is changed step by step, so every check also depends on the lines before it.
    OrderOperation op = testing::operation();
    op.progress.worker = WorkerStage::rejected;
    // A rejection without an error of its own gets the general key. Once the operation has an
    // error, that one is passed on in its place.
    EXPECT_EQ(amendment_stopped_error(op)->error_key, "OR0001.amendmentStopped");
    op.progress.error = order_error("brokerSaysNo");
    EXPECT_EQ(amendment_stopped_error(op)->error_key, "OR0001.brokerSaysNo");
    op.progress.worker = WorkerStage::accepted;
    op.progress.provider = ProviderStage::accepted;
    // The error set earlier is still there, yet nothing is reported. The stages decide whether the
    // operation has stopped, and the error just supplies the text.
    EXPECT_EQ(amendment_stopped_error(op), std::nullopt);
    op.progress.provider = ProviderStage::rejected;
    // A rejection by the provider is enough on its own, although the worker stage still says
    // accepted.
    EXPECT_TRUE(amendment_stopped_error(op));
}

TEST(AmendmentRules, RecordValidation) {
    EXPECT_TRUE(validate_amendment_record(amendment()));
    // The stored text must give back the very order it was written from, so the rows below start
    // from a valid order as well.
    EXPECT_EQ(parse_amendment_requested_order(amendment()).value(), child_order());
    struct Case {
        const char* name;
        std::function<void(Amendment&)> change;
        bool passes;
    };
    // Turns a change to the order into a change to the amendment: it alters a fresh child order
    // and stores its text. The function is captured by value because the returned lambda outlives
    // the parameter.
    const auto requested = [](std::function<void(np::NewOutrightOrder&)> f) {
        return [f](Amendment& a) {
            np::NewOutrightOrder o = child_order();
            f(o);
            a.requested_order = *codec::write_text(o);
        };
    };
    // The hex digits of the route identity may be upper case. The overlong order has 16384 spaces
    // appended, which JSON permits after a value, so its length is what gets it refused. Lots of 4
    // contradict the desired total of 5, and the id "x" contradicts child_id. A NaN price is
    // already null in the stored text, so that row is a limit order without a price.
    const Case cases[] = {
        {"a route identity of 64 hex digits",
         [](auto& a) { a.route_identity = std::string(64, 'C'); }, true},
        {"63 digits", [](auto& a) { a.route_identity = std::string(63, 'c'); }, false},
        {"a letter beyond f", [](auto& a) { a.route_identity = std::string(63, 'c') + "g"; },
         false},
        {"no total", [](auto& a) { a.desired_total = 0; }, false},
        {"original total of 0", [](auto& a) { a.original_total = 0; }, false},
        {"negative fills", [](auto& a) { a.filled = -1; }, false},
        {"65 native ids",
         [](auto& a) {
             // The two ids from the fixture are removed first, so exactly 65 remain. They run from
             // N0 to N64 and are all different, which keeps the rule against duplicates out of
             // this row.
             a.native_ids.clear();
             for (int i = 0; i < 65; ++i) a.native_ids.push_back("N" + std::to_string(i));
         },
         false},
        {"a duplicate native id",
         [](auto& a) {
             // Two ids that are each valid alone, so the refusal can come from nothing but the
             // repetition.
             a.native_ids = {"N1", "N1"};
         },
         false},
        {"an empty native id", [](auto& a) { a.native_ids = {""}; }, false},
        {"no native ids", [](auto& a) { a.native_ids.clear(); }, false},
        {"a 513-byte chain id", [](auto& a) { a.chain_id = std::string(513, 'c'); }, false},
        {"an empty submit operation", [](auto& a) { a.submit_operation_id.clear(); }, false},
        {"an unreadable order", [](auto& a) { a.requested_order = "{"; }, false},
        {"an order too long", [](auto& a) { a.requested_order.append(16'384, ' '); }, false},
        {"another child", requested([](auto& o) { o.client_order_id = "x"; }), false},
        {"other lots", requested([](auto& o) { o.lots = 4; }), false},
        {"a second price", requested([](auto& o) { o.price2 = 1.0; }), false},
        {"a NaN price", requested([](auto& o) { o.price1 = std::nan(""); }), false},
        {"a TWAP", requested([](auto& o) { o.twap = np::TwapOrderParams{}; }), false},
        {"good till cancelled", requested([](auto& o) { o.time_in_force = np::TimeInForce::gtc; }),
         false},
        {"not fixed", requested([](auto& o) { o.is_fixed_price = false; }), false},
    };
    for (const auto& c : cases) {
        Amendment a = amendment();
        // The change is applied to a new amendment each time, so a row is tested for its own fault
        // and not for one left by an earlier row.
        c.change(a);
        const auto r = validate_amendment_record(a);
        EXPECT_EQ(static_cast<bool>(r), c.passes) << c.name;
        if (!r) {
            EXPECT_EQ(r.error().error_key, "OR0001.amendmentInvalid") << c.name;
        }
    }
}

}  // namespace
}  // namespace ozmira_shared::domain::orders
