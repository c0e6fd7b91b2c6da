// The records that put the back end's sequence numbers on order updates and fills, and the order
// snapshot: the text form of command replies (declaration order) and the value tree of pushes
// (name order) carry the same members and values, an absent amendment or `meta` in neither.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "domain/tessaro_dm/trade_fill_dm.hpp"
#include "dtos/orders_dtos/order_dto.hpp"
#include "ozmira_shared/codec/api.hpp"

namespace {
namespace codec = ozmira_shared::codec;
namespace orders_dtos = ozmira_halvo::dtos::orders_dtos;
using ozmira_halvo::domain::tessaro_dm::TradeFillWithSeq;

orders_dtos::OrderWithSeq order_view(std::uint64_t seq, bool amended) {
    orders_dtos::OrderWithSeq view;
    view.seq = seq;
    view.order.client_order_id = "C1";
    if (amended) {
        view.amendment.emplace();
        view.amendment->chain_id = "chain-1";
        view.amendment->original_id = "C1";
        view.amendment->child_id = "C1-a";
    }
    return view;
}

// The top-level member names of a text, in the order they stand in it.
std::vector<std::string> top_level_names(const std::string& text) {
    auto content = codec::parse_content(text);
    EXPECT_TRUE(content) << text;
    std::vector<std::string> names;
    if (content)
        for (const auto& [name, value] : content->as_object()) names.push_back(name);
    return names;
}

template <class T>
void expect_forms(const char* name, const T& record, const std::vector<std::string>& text_names,
                  const std::string& text_start) {
    SCOPED_TRACE(name);
    auto text = codec::write_text(record);
    ASSERT_TRUE(text);
    EXPECT_EQ(text->rfind(text_start, 0), 0u) << *text;
    EXPECT_EQ(top_level_names(*text), text_names) << *text;
    EXPECT_EQ(text->find("null,\"amendment\""), std::string::npos) << *text;
    // The value tree: the same members and values, only in name order.
    auto tree = codec::to_value(record);
    ASSERT_TRUE(tree);
    auto reparsed = codec::parse_value(*text);
    ASSERT_TRUE(reparsed);
    EXPECT_EQ(codec::value_text(*tree), codec::value_text(*reparsed));
}

TEST(SequenceRecords, AbsentMembersAreLeftOutAndNumbersWrittenWhole) {
    expect_forms("an order without amendment: exactly seq and order", order_view(7, false),
                 {"seq", "order"}, R"({"seq":7,"order":{)");
    expect_forms("an order with its amendment, after the order", order_view(8, true),
                 {"seq", "order", "amendment"}, R"({"seq":8,"order":{)");
    expect_forms("a number past 32 bits", order_view(4'294'967'296, false), {"seq", "order"},
                 R"({"seq":4294967296,"order":{)");

    TradeFillWithSeq fill;
    fill.seq = 18'446'744'073'709'551'615ULL;
    fill.fill.fill_id = "F1";
    expect_forms("a fill: seq before fill", fill, {"seq", "fill"},
                 R"({"seq":18446744073709551615,"fill":{)");

    expect_forms("an empty snapshot", orders_dtos::OrderSnapshot{}, {"lastSeq", "orders"},
                 R"({"lastSeq":0,"orders":[]})");
    orders_dtos::OrderSnapshot snapshot;
    snapshot.last_seq = 4'294'967'297;
    snapshot.orders = {order_view(4'294'967'296, false), order_view(4'294'967'297, true)};
    expect_forms("a snapshot of two orders", snapshot, {"lastSeq", "orders"},
                 R"({"lastSeq":4294967297,"orders":[{"seq":4294967296,"order":{)");
    snapshot.meta = *codec::parse_value(R"({"page":1})");
    expect_forms("meta, once something sets it", snapshot, {"lastSeq", "orders", "meta"},
                 R"({"lastSeq":4294967297,)");

    EXPECT_EQ(*codec::write_text(orders_dtos::OrderSnapshot{}), R"({"lastSeq":0,"orders":[]})");
    EXPECT_EQ(codec::value_text(*codec::to_value(orders_dtos::OrderSnapshot{})),
              R"({"lastSeq":0,"orders":[]})");
}

}  // namespace
