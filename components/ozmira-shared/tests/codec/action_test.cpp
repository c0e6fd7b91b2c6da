// Adjacently tagged actions: the tag and payload in either order, the [tag, payload] form, and
// the failures users see.
#include <gtest/gtest.h>

#include "records.hpp"

namespace {

using namespace fixture;
namespace codec = ozmira_shared::codec;

// Reads and writes tagged actions through the codec and compares each outcome with exact text. An
// input of the read tests takes two routes: straight from JSON text, where errors carry a
// position, and through an in-memory form (a value tree or buffered content), where they carry
// none. A row pairs the input with its expected result, and the string "ok" stands for success, so
// one comparison covers both success and failure. The write tests pin the member order of the
// compact, pretty and tree forms and read the compact text back.
struct ActionCase {
    const char* input;
    std::string text;  // "ok" or the error text from JSON text
    std::string tree;  // from a value tree (members sorted: action_type before payload)
};

// The two routes differ most where a member repeats. The text reader stops at the second name:
// with `action_type` twice at the front, that name ends at column 37. The value tree holds one
// entry per name and the later one wins, so a second payload of `{}` replaces the good one and the
// tree reports a missing `client_order_id` instead.
TEST(ReadAction, EitherMemberOrderAndArrayForm) {
    // Columns count from one and depend on when the payload is read. With the tag first, the `add`
    // payload is read in place and its missing `order_type` is reported at the payload's own
    // closing brace, column 55. With the payload first, it has to wait for the tag, so the same
    // failure is reported at the outer closing brace, column 56.
    const std::vector<ActionCase> cases = {
        {R"({"action_type":"cancel","payload":{"client_order_id":"A1"}})", "ok", "ok"},
        {R"({"payload":{"client_order_id":"A1"},"action_type":"cancel"})", "ok", "ok"},
        {R"({"x":1,"payload":{"client_order_id":"A1"},"y":[2],"action_type":"cancel","z":{}})",
         "ok", "ok"},
        {R"({"action_type":{"cancel":null},"payload":{"client_order_id":"A1"}})", "ok", "ok"},
        {R"(["cancel",{"client_order_id":"A1"}])", "ok", "ok"},
        {R"(["cancel",["A1",null]])", "ok", "ok"},
        {R"({"payload":{"client_order_id":"A1"}})",
         "missing field `action_type` at line 1 column 36", "missing field `action_type`"},
        {R"({"action_type":"cancel"})", "missing field `payload` at line 1 column 24",
         "missing field `payload`"},
        {R"({})", "missing field `action_type` at line 1 column 2", "missing field `action_type`"},
        {R"({"action_type":"cancel","action_type":"cancel","payload":{"client_order_id":"A1"}})",
         "duplicate field `action_type` at line 1 column 37", "ok"},
        {R"({"payload":{"client_order_id":"A1"},"payload":{"client_order_id":"A1"},"action_type":"cancel"})",
         "duplicate field `payload` at line 1 column 45", "ok"},
        {R"({"action_type":"cancel","payload":{"client_order_id":"A1"},"payload":{}})",
         "duplicate field `payload` at line 1 column 68", "missing field `client_order_id`"},
        {R"({"payload":{"client_order_id":"A1"},"action_type":"cancel","action_type":"cancel"})",
         "duplicate field `action_type` at line 1 column 72", "ok"},
        {R"({"action_type":"Add","payload":{}})",
         "unknown variant `Add`, expected one of `add`, `cancel`, `amend` at line 1 column 20",
         "unknown variant `Add`, expected one of `add`, `cancel`, `amend`"},
        {R"({"action_type":{"add":1},"payload":{}})",
         "invalid type: integer `1`, expected unit variant at line 1 column 23",
         "invalid type: integer `1`, expected unit variant"},
        {R"({"action_type":{"add":null,"cancel":null},"payload":{}})",
         "expected value at line 1 column 26",
         "invalid value: map, expected map with a single key"},
        {R"({"action_type":3,"payload":{}})", "expected value at line 1 column 16",
         "invalid type: integer `3`, expected string or map"},
        // The payload is read by the rules of the variant the tag names, whichever came first.
        {R"({"action_type":"add","payload":{"client_order_id":"A1"}})",
         "missing field `order_type` at line 1 column 55", "missing field `order_type`"},
        {R"({"payload":{"client_order_id":"A1"},"action_type":"add"})",
         "missing field `order_type` at line 1 column 56", "missing field `order_type`"},
        {R"({"payload":{"client_order_id":"A1","lots":1.5},"action_type":"add"})",
         "invalid type: floating point `1.5`, expected i32 at line 1 column 67",
         "invalid type: floating point `1.5`, expected i32"},
        {R"({"action_type":"cancel","payload":5})",
         "invalid type: integer `5`, expected struct CancelOutrightOrder at line 1 column 35",
         "invalid type: integer `5`, expected struct CancelOutrightOrder"},
        {R"([])",
         "invalid length 0, expected adjacently tagged enum OutrightOrderAction at line 1 column 2",
         "invalid length 0, expected adjacently tagged enum OutrightOrderAction"},
        {R"(["add"])",
         "invalid length 1, expected adjacently tagged enum OutrightOrderAction at line 1 column 7",
         "invalid length 1, expected adjacently tagged enum OutrightOrderAction"},
        {R"(["cancel",{"client_order_id":"A1"},3])", "trailing characters at line 1 column 36",
         "invalid length 3, expected fewer elements in array"},
        // In the array form the tag is a JSON string and nothing else.
        {R"([{"cancel":null},{"client_order_id":"A1"}])",
         "invalid type: map, expected variant identifier at line 1 column 1",
         "invalid type: map, expected variant identifier"},
        {R"([3,{"client_order_id":"A1"}])",
         "invalid type: integer `3`, expected variant identifier at line 1 column 2",
         "invalid type: integer `3`, expected variant identifier"},
        {R"([null,{"client_order_id":"A1"}])",
         "invalid type: null, expected variant identifier at line 1 column 5",
         "invalid type: null, expected variant identifier"},
        {R"(["Cancel",{"client_order_id":"A1"}])",
         "unknown variant `Cancel`, expected one of `add`, `cancel`, `amend` at line 1 column 9",
         "unknown variant `Cancel`, expected one of `add`, `cancel`, `amend`"},
        {R"("cancel")",
         "invalid type: string \"cancel\", expected adjacently tagged enum OutrightOrderAction at "
         "line 1 column 8",
         "invalid type: string \"cancel\", expected adjacently tagged enum OutrightOrderAction"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        auto a = codec::read_text<Action>(c.input);
        EXPECT_EQ(a ? "ok" : a.error().text(), c.text);
        auto v = codec::parse_value(c.input);
        // Every row is well-formed JSON, including those refused as an action, so a failure here
        // means the row itself is mistyped. ASSERT leaves the whole test, and the remaining rows
        // then do not run.
        ASSERT_TRUE(v);
        auto b = codec::read_value<Action>(*v);
        EXPECT_EQ(b ? "ok" : b.error().text(), c.tree);
        // Rows refused by either route are already settled by their error texts; only a row read
        // on both has values to look at.
        if (a && b) {
            // The rows that succeed on both routes all name `cancel`, the second alternative,
            // hence index 1. A new successful row with another tag would fail here and make
            // std::get throw.
            EXPECT_EQ(a->index(), 1U);
            EXPECT_EQ(std::get<CancelOrder>(*a).client_order_id, "A1");
            EXPECT_EQ(std::get<CancelOrder>(*b).client_order_id, "A1");
        }
    }
}

// In the first row the repeated name lies inside the payload, yet the error stands at column 80,
// the outer closing brace: the payload is judged as a `cancel` only once the tag after it is
// known.
TEST(ReadAction, BufferedPayloadKeepsDuplicateAndLengthChecks) {
    // A payload held back before its tag is buffered content: its repeats and lengths are checked.
    const std::vector<std::pair<const char*, const char*>> cases = {
        {R"({"payload":{"client_order_id":"A","client_order_id":"B"},"action_type":"cancel"})",
         "duplicate field `client_order_id` at line 1 column 80"},
        {R"({"payload":["A",null,3],"action_type":"cancel"})",
         "invalid length 3, expected 2 elements in sequence at line 1 column 47"},
        {R"({"payload":{"client_order_id":"A","order_type":{"limit":{}}},"action_type":"cancel"})",
         "ok"},
    };
    for (const auto& [in, text] : cases) {
        SCOPED_TRACE(in);
        auto a = codec::read_text<Action>(in);
        EXPECT_EQ(a ? "ok" : a.error().text(), text);
        // Read as buffered content (document order kept) the outcome is the same, unpositioned.
        auto c = codec::read_content<Action>(*codec::parse_content(in));
        // The table keeps only the positioned text. Cutting from " at line " turns the first row's
        // message into "duplicate field `client_order_id`", while "ok" has no such part and stays
        // whole.
        std::string expected = text;
        if (auto at = expected.find(" at line "); at != std::string::npos) expected.resize(at);
        EXPECT_EQ(c ? "ok" : c.error().text(), expected);
    }
}

TEST(WriteAction, TagFirstThenPayload) {
    const Action add = NewOrder{"N1", OrderType::stop_limit, 101.5, 2};
    EXPECT_EQ(
        *codec::write_text(add),
        R"({"action_type":"add","payload":{"client_order_id":"N1","order_type":"stop_limit","price":101.5,"lots":2}})");
    // Reading the written text back shows that the tag selects the same alternative; std::get
    // would throw if it selected a different one.
    auto back = codec::read_text<Action>(*codec::write_text(add));
    ASSERT_TRUE(back);
    EXPECT_EQ(std::get<NewOrder>(*back), std::get<NewOrder>(add));
    // An absent optional in an amend is left out rather than written as null, so the payload has a
    // single member. Each nesting level indents by two spaces.
    EXPECT_EQ(*codec::write_pretty(Action{AmendOrder{"X", std::nullopt}}),
              "{\n  \"action_type\": \"amend\",\n  \"payload\": {\n    \"client_order_id\": "
              "\"X\"\n  }\n}");
}

TEST(WriteAction, InternalTagStandsAmongTheMembers) {
    const Operand op = Constant{2.5};
    EXPECT_EQ(*codec::write_text(op), R"({"kind":"constant","value":2.5})");
    // The tree sorts by name, so the tag loses its leading place: `contract_id`, `field`, `kind`.
    // A reader of this form therefore cannot count on meeting the tag before the members it
    // governs.
    EXPECT_EQ(codec::value_text(*codec::to_value(Operand{MarketData{"c", "last"}})),
              R"({"contract_id":"c","field":"last","kind":"market_data"})");
    auto back = codec::read_text<Operand>(*codec::write_text(op));
    ASSERT_TRUE(back);
    EXPECT_EQ(std::get<Constant>(*back).value, 2.5);
}

}  // namespace
