// read_text_as_tree stands in for parse_value followed by read_value: on every input it must give
// the same record or the same error text, however the text reader gets there (straight from the
// text, or through the tree where the text reader cannot answer as the tree does).
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "records.hpp"

namespace as_tree_fixture {

namespace codec = ozmira_shared::codec;

// The two variants of a leg, each with a member that reads a unit enumeration: buffered content
// also takes a unit written as an empty object ({"filled":{}}), a value tree does not.
struct LegStatus {
    fixture::Status status = fixture::Status::working;
    friend bool operator==(const LegStatus&, const LegStatus&) = default;
};
struct LegCount {
    std::int32_t count = 0;
    friend bool operator==(const LegCount&, const LegCount&) = default;
};
// Tagged among its variant's own members.
struct LegInside : std::variant<LegStatus, LegCount> {
    using variant::variant;
};
// Tagged beside its payload, whose name ("data") comes before the tag's ("kind").
struct LegBeside : std::variant<LegStatus, LegCount> {
    using variant::variant;
};

// A record that reads any JSON value in a member of its own, beside a nested record, a list of
// records and two unions: nesting inside a member it reads, and inside one it skips.
struct TreeHolder {
    std::string id;
    codec::Value tree;
    std::optional<fixture::Stamps> latency;
    std::vector<fixture::Target> targets;
    std::optional<LegInside> inside;
    std::optional<LegBeside> beside;
    friend bool operator==(const TreeHolder&, const TreeHolder&) = default;
};

}  // namespace as_tree_fixture

template <>
struct ozmira_shared::codec::Describe<as_tree_fixture::LegStatus> {
    using T = as_tree_fixture::LegStatus;
    static constexpr auto decl = record<T>("LegStatus").members(field("status", &T::status));
};
template <>
struct ozmira_shared::codec::Describe<as_tree_fixture::LegCount> {
    using T = as_tree_fixture::LegCount;
    static constexpr auto decl = record<T>("LegCount").members(field("count", &T::count));
};
template <>
struct ozmira_shared::codec::Describe<as_tree_fixture::LegInside> {
    static constexpr auto decl =
        internally_tagged<as_tree_fixture::LegInside>("LegInside", "kind", {"status", "count"});
};
template <>
struct ozmira_shared::codec::Describe<as_tree_fixture::LegBeside> {
    static constexpr auto decl = adjacently_tagged<as_tree_fixture::LegBeside>(
        "LegBeside", "kind", "data", {"status", "count"});
};
template <>
struct ozmira_shared::codec::Describe<as_tree_fixture::TreeHolder> {
    using T = as_tree_fixture::TreeHolder;
    static constexpr auto decl = record<T>("Holder").members(
        field("id", &T::id), field("tree", &T::tree).defaulted(), field("latency", &T::latency),
        field("targets", &T::targets).defaulted(), field("inside", &T::inside).defaulted(),
        field("beside", &T::beside).defaulted());
};

namespace {

namespace codec = ozmira_shared::codec;
using as_tree_fixture::TreeHolder;

// What a caller sees of one read: the record as compact text (a float's sign included), or the
// error text.
template <class T>
std::string seen(const ozmira_shared::Result<T, codec::Error>& r) {
    if (!r) return "error: " + r.error().text();
    return "ok: " + *codec::write_text(*r);
}

template <class T>
std::string through_tree(const std::string& text) {
    auto tree = codec::parse_value(text);
    if (!tree) return "error: " + tree.error().text();
    return seen(codec::read_value<T>(*tree));
}

template <class T>
std::string as_tree(const std::string& text) {
    return seen(codec::read_text_as_tree<T>(text));
}

std::string nest(int levels, const std::string& inner) {
    return std::string(static_cast<std::size_t>(levels), '[') + inner +
           std::string(static_cast<std::size_t>(levels), ']');
}

// Every text of `texts`, read both ways as T, gives one answer.
template <class T>
void expect_same_answers(const std::vector<std::string>& texts) {
    for (const auto& text : texts) {
        SCOPED_TRACE(text.substr(0, 160));
        EXPECT_EQ(as_tree<T>(text), through_tree<T>(text));
    }
}

TEST(TextAsTree, EveryMemberKindReadsAsTheTreeReadsIt) {
    // contract_id text, latency record, last_price optional float, volume optional i32, status
    // optional enumeration, legs list, labels map, halted flag.
    const std::string valid =
        R"({"contract_id":"C1","latency":{"received_ms":1,"chart_ms":2.5},"last_price":1.5,)"
        R"("volume":3,"status":"filled","legs":["working",null],"labels":{"a":"b"},"halted":true})";
    expect_same_answers<fixture::Price>({
        valid,
        " " + valid + " \n",
        R"(["C1",[1,2],null,4,"working",[],{},false])",
        // A member given twice: the tree keeps the later one, whatever the earlier one was.
        R"({"contract_id":"A","contract_id":"B"})",
        R"({"contract_id":5,"contract_id":"B"})",
        R"({"contract_id":"B","contract_id":5})",
        R"({"halted":true,"contract_id":"C","halted":false})",
        R"({"contract_id":"C","last_price":null,"last_price":2})",
        R"({"contract_id":"C","latency":{"sent_ms":1,"sent_ms":2}})",
        R"({"contract_id":"C","latency":{},"latency":{"sent_ms":"x"}})",
        R"({"contract_id":"C","labels":{"a":"1","a":"2"}})",
        R"({"contract_id":"C","other":1,"other":[2]})",
        R"({"contract_\u0069d":"A","contract_id":"B"})",
        // Wrong types and shapes.
        R"({"contract_id":1})",
        R"({"contract_id":"C","volume":"3"})",
        R"({"contract_id":"C","halted":null})",
        R"({"contract_id":"C","status":"open"})",
        R"({"contract_id":"C","legs":{"a":1}})",
        R"({"last_price":1,"volume":"x"})",
        R"({})",
        R"(["C1"])",
        R"(["C1",{},null,null,null,[],{},false,1])",
        "5",
        "null",
        "",
        // Trailing text.
        R"({"contract_id":"C"} x)",
        R"({"contract_id":"C"}})",
        R"({"contract_id":"C"}{})",
        R"({"contract_id":"C",})",
        // Invalid UTF-8 in a member read, in a member skipped, and in a key.
        "{\"contract_id\":\"\xc3\x28\"}",
        "{\"contract_id\":\"C\",\"other\":\"\xff\"}",
        "{\"contract_id\":\"C\",\"\xed\xa0\x80\":1}",
        R"({"contract_id":"\ud800"})",
        // Numbers at and beyond their limits: i32, then floats, then u64 stamps.
        R"({"contract_id":"C","volume":2147483647})",
        R"({"contract_id":"C","volume":2147483648})",
        R"({"contract_id":"C","volume":-2147483648})",
        R"({"contract_id":"C","volume":-2147483649})",
        R"({"contract_id":"C","volume":1.0})",
        R"({"contract_id":"C","volume":1e2})",
        R"({"contract_id":"C","last_price":1.7976931348623157e308})",
        R"({"contract_id":"C","last_price":1e309})",
        R"({"contract_id":"C","last_price":-1e400})",
        R"({"contract_id":"C","last_price":1e-400})",
        R"({"contract_id":"C","last_price":-1e-400})",
        R"({"contract_id":"C","last_price":-0})",
        R"({"contract_id":"C","last_price":-0.0})",
        R"({"contract_id":"C","last_price":0.1})",
        R"({"contract_id":"C","last_price":9007199254740993})",
        R"({"contract_id":"C","last_price":18446744073709551615})",
        R"({"contract_id":"C","last_price":18446744073709551616})",
        R"({"contract_id":"C","last_price":-9223372036854775809})",
        R"({"contract_id":"C","last_price":123456789012345678901234567890.5})",
        R"({"contract_id":"C","latency":{"received_ms":18446744073709551615}})",
        R"({"contract_id":"C","latency":{"received_ms":18446744073709551616}})",
        R"({"contract_id":"C","latency":{"received_ms":-1}})",
        R"({"contract_id":"C","latency":{"received_ms":-0}})",
        R"({"contract_id":"C","other":1e400})",
        R"({"contract_id":"C","other":-})",
    });
}

TEST(TextAsTree, NestingCountsAsTheTreeCountsItInMembersReadAndSkipped) {
    // The document's object is the first level: 126 more make 127 open, the most there may be.
    std::vector<std::string> texts;
    for (int inner : {125, 126, 127, 200}) {
        texts.push_back(R"({"id":"a","tree":)" + nest(inner, "") + "}");
        texts.push_back(R"({"id":"a","other":)" + nest(inner, "") + "}");
        texts.push_back(R"({"id":"a","latency":null,"other":)" + nest(inner, "1") + "}");
        texts.push_back(R"({"id":"a","targets":[)" + nest(inner - 1, "") + "]}");
        texts.push_back(R"(["a",)" + nest(inner, "") + ",null]");
    }
    // Within the limit a skipped member still reads; beyond it the tree refuses the whole text.
    EXPECT_EQ(
        as_tree<TreeHolder>(R"({"id":"a","other":)" + nest(126, "") + ",\"latency\":null}"),
        R"(ok: {"id":"a","tree":null,"latency":null,"targets":[],"inside":null,"beside":null})");
    EXPECT_EQ(as_tree<TreeHolder>(R"({"id":"a","latency":null,"other":)" + nest(127, "") + "}"),
              "error: recursion limit exceeded at line 1 column 160");
    texts.push_back(R"({"id":"a","latency":null,"tree":{"b":2,"b":[1,{"c":1,"c":2}]}})");
    texts.push_back(R"({"id":"a","latency":{"sent_ms":1},"latency":null})");
    texts.push_back(R"({"id":"a","latency":null,"targets":[{"adapter_type":"v","connection_id":)"
                    R"("c","worker_generation":1,"worker_generation":2}]})");
    expect_same_answers<TreeHolder>(texts);
}

TEST(TextAsTree, UnionsAndFlattenedMembersReadAsTheTreeReadsThem) {
    const std::string cancel = R"({"client_order_id":"A1"})";
    expect_same_answers<fixture::Request>({
        R"({"action":{"action_type":"cancel","payload":)" + cancel + "}}",
        R"({"action":{"payload":)" + cancel + R"(,"action_type":"cancel"}})",
        R"({"action":["cancel",)" + cancel + "]}",
        R"({"action":{"action_type":"add","action_type":"cancel","payload":)" + cancel + "}}",
        R"({"action":{"action_type":"cancel","payload":{},"payload":)" + cancel + "}}",
        R"({"action":{"action_type":"cancel","payload":)" + cancel + R"(},"action":5})",
        R"({"target":null,"target":{"adapter_type":"v","connection_id":"c",)"
        R"("worker_generation":1},"action":{"action_type":"cancel","payload":)" +
            cancel + "}}",
        std::string(R"({"action":{"action_type":"cancel","payload":{"client_order_id":"A1",)") +
            R"("order_type":"limit","order_type":"market"}}})",
        R"({"action":{"action_type":"close","payload":)" + cancel + "}}",
        R"({"action":{"action_type":"cancel"}})",
    });
    expect_same_answers<fixture::Event<fixture::Action>>({
        R"({"target":{"adapter_type":"v","connection_id":"c","worker_generation":1},)"
        R"("action_type":"cancel","payload":)" +
            cancel + "}",
        R"({"action_type":"cancel","payload":)" + cancel + R"(,"action_type":"add"})",
        R"({"payload":{},"action_type":"cancel","payload":)" + cancel + "}",
        R"({"action_type":"cancel","payload":)" + cancel + R"(,"other":)" + nest(127, "") + "}",
    });
    // A unit written as an empty object, where a union holds a payload back: the tree reads an
    // internally tagged variant's members, and an adjacent payload whose name comes after the
    // tag's, as a tree (refused); an adjacent payload whose name comes first, as content (taken).
    const std::string add_limit_unit =
        R"({"client_order_id":"A1","order_type":{"limit":{}},"price":1,"lots":1})";
    expect_same_answers<fixture::Request>({
        R"({"action":{"payload":)" + add_limit_unit + R"(,"action_type":"add"}})",
        R"({"action":{"action_type":"add","payload":)" + add_limit_unit + "}}",
        std::string(
            R"({"action":{"payload":{"client_order_id":"A1","order_type":{"limit":null},)") +
            R"("price":1,"lots":1},"action_type":"add"}})",
    });
    expect_same_answers<TreeHolder>({
        R"({"id":"a","latency":null,"inside":{"kind":"status","status":{"filled":{}}}})",
        R"({"id":"a","latency":null,"inside":{"status":{"filled":null},"kind":"status"}})",
        R"({"id":"a","latency":null,"inside":{"status":"filled","kind":"status","kind":"count"}})",
        R"({"id":"a","latency":null,"inside":{"kind":"count","count":1,"count":2}})",
        R"({"id":"a","latency":null,"inside":["status","filled"]})",
        R"({"id":"a","latency":null,"beside":{"kind":"status","data":{"status":{"filled":{}}}}})",
        R"({"id":"a","latency":null,"beside":{"data":{"status":{"filled":{}}},"kind":"status"}})",
        R"({"id":"a","latency":null,"beside":{"data":{"status":"filled"},"kind":"status"}})",
        R"({"id":"a","latency":null,"beside":{"data":{"count":1,"count":2},"kind":"count"}})",
    });
    EXPECT_EQ(as_tree<fixture::Request>(R"({"action":{"payload":)" + add_limit_unit +
                                        R"(,"action_type":"add"}})"),
              "error: invalid type: map, expected unit");
    // Variants that refuse members of other names, held back before their tag.
    expect_same_answers<fixture::StrictOperand>({
        R"({"value":1.5,"other":1,"kind":"constant"})",
        R"({"value":1.5,"kind":"constant"})",
        R"({"kind":"market_data","contract_id":"C","contract_id":"D"})",
    });
    expect_same_answers<fixture::StrictPayload>({
        R"({"data":{"value":1.5,"other":1},"kind":"constant"})",
        R"({"data":{"value":1.5},"kind":"constant"})",
        R"({"kind":"constant","data":{"value":1.5,"other":1}})",
    });
    expect_same_answers<fixture::Operand>({
        R"({"kind":"constant","value":1.5})",
        R"({"kind":"constant","value":1.5,"value":2})",
        R"({"kind":"market_data","kind":"constant","value":1})",
    });
}

TEST(TextAsTree, ARepeatedMemberTakesItsLaterValueWhereTheStrictReaderRefusesIt) {
    const std::string repeated = R"({"success":false,"success":true,"data":null})";
    EXPECT_EQ(as_tree<fixture::Ack<fixture::NewOrder>>(repeated),
              R"(ok: {"success":true,"data":null})");
    // The strict reader is unchanged: a member given twice refuses the record.
    EXPECT_EQ(seen(codec::read_text<fixture::Ack<fixture::NewOrder>>(repeated)),
              "error: duplicate field `success` at line 1 column 26");
}

}  // namespace
