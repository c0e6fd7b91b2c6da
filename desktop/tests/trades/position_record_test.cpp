// The position row as the program reads and writes it: every optional member left out when it
// has no value and written in its place when it has one, and the refusals that name the member.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ozmira_shared/codec/api.hpp"
#include "ozmira_shared/nats/nats_payload/positions.hpp"

namespace ozmira_halvo::state::trades_state {
namespace {

namespace np = ozmira_shared::nats::nats_payload;
namespace codec = ozmira_shared::codec;

// The required members, in declared order, with the optional ones' places marked by @n@.
constexpr std::string_view kPositionRowTemplate =
    R"({@1@"exchange_name":"SHFE","contract_name":"cu","contract_date":"2603",)"
    R"("buys":2,"sells":0,@2@"buy_avg_price":70100.5,"sell_avg_price":0.0,@3@"un_pl":10.0,)"
    R"("closed_pl":0.0,"commission":1.5,"used_margin":9000.0,"trader_account":"ACC1",@4@)"
    R"("trade_day":"2026-12-19","total_closed_pl":0.0,"settle_used_margin":0.0,)"
    R"("buy_avg_price_settle":0.0,"sell_avg_price_settle":0.0,"position_profit":0.0,)"
    R"("settle_unpl":0.0,"defer_fee":0.0,"buy_unpl_ratio":0.0,"sell_unpl_ratio":0.0})";

// Builds the JSON text of one row. Each pair in `present` names a place from 1 to 4 and a member
// without its comma. Members of the same place keep the order of the list, and a pair with any
// other place is dropped silently. For example, {2, "open_buys":null} turns
// `"sells":0,@2@"buy_avg_price"` into `"sells":0,"open_buys":null,"buy_avg_price"`.
std::string position_row_text(std::vector<std::pair<int, std::string>> present = {}) {
    std::string text(kPositionRowTemplate);
    // Every mark has to go, also at a place without members, because a mark left behind would make
    // the text invalid JSON. The template must hold all four: a mark that is not found makes
    // replace throw std::out_of_range.
    for (int place = 1; place <= 4; ++place) {
        const std::string mark = "@" + std::to_string(place) + "@";
        std::string members;
        // The comma follows each member because every mark stands directly before another required
        // member.
        for (const auto& [at, member] : present)
            if (at == place) members += member + ",";
        text.replace(text.find(mark), mark.size(), members);
    }
    return text;
}

// Gives the row written again, or the refusal's text when it can't be read, so a failed comparison
// in the tests shows the reason instead of ending in an access to a missing row.
std::string read_position_back(std::string_view text) {
    auto row = codec::read_text<np::TraderAccountPosition>(text);
    if (!row) return row.error().text();
    return codec::write_text(*row).value();
}

TEST(PositionRecord, AnOptionalMemberIsWrittenInItsPlaceOnlyWithAValue) {
    // Without any optional member, or with each one null: no optional key written.
    EXPECT_EQ(read_position_back(position_row_text()), position_row_text());
    // A null is accepted on reading but is not kept: the text that comes back equals the one with
    // no optional key at all.
    EXPECT_EQ(read_position_back(position_row_text({{1, R"("investment_unit":null)"},
                                                    {1, R"("connection_id":null)"},
                                                    {2, R"("open_buys":null)"},
                                                    {3, R"("last_price":null)"},
                                                    {4, R"("hedge_flag":null)"}})),
              position_row_text());
    // The list has to stay in declared order, as the comparison of all members at once depends on
    // it. The large numbers are the ends of the 64-bit and 32-bit signed ranges, which must
    // survive the round trip unchanged.
    const std::vector<std::pair<int, std::string>> members = {
        {1, R"("investment_unit":"U1")"},
        {1, R"("connection_id":"c1")"},
        {2, R"("open_buys":9223372036854775807)"},
        {2, R"("open_sells":-9223372036854775808)"},
        {2, R"("buy_today_quantity":2147483647)"},
        {2, R"("sell_today_quantity":-2147483648)"},
        {2, R"("buy_previous_day_quantity":3)"},
        {2, R"("sell_previous_day_quantity":4)"},
        {3, R"("last_price":"70110")"},
        {4, R"("hedge_flag":"hedge")"},
    };
    // One member at a time also shows that the nine others stay unwritten, and the failure message
    // names the member at fault.
    for (const auto& member : members) {
        const auto text = position_row_text({member});
        EXPECT_EQ(read_position_back(text), text) << member.second;
    }
    // All at once, in declared order.
    EXPECT_EQ(read_position_back(position_row_text(members)), position_row_text(members));
}

TEST(PositionRecord, ARefusalNamesTheMember) {
    // Swaps the value of a member the template already holds: with_member("sells", "1.5") turns
    // `"sells":0,` into `"sells":1.5,`. The quotes in the key keep "buys" from matching inside a
    // longer name.
    const auto with_member = [](std::string_view member, std::string_view value) {
        auto text = position_row_text();
        const std::string key = "\"" + std::string(member) + "\":";
        const auto at = text.find(key) + key.size();
        // The old value is taken to end at the next comma or brace, so this works only for members
        // whose present value contains neither.
        const auto end = text.find_first_of(",}", at);
        text.replace(at, end - at, value);
        return text;
    };
    struct Case {
        std::string name;
        std::string text;
        std::string error;
    };
    auto without_trade_day = position_row_text();
    // The trailing comma is erased with the member, so the text remains valid JSON and the refusal
    // is about the missing member, not the syntax.
    without_trade_day.erase(without_trade_day.find(R"("trade_day")"),
                            std::string_view(R"("trade_day":"2026-12-19",)").size());
    // The width cases sit exactly one above the largest value: 2147483647 is the last i32, so
    // 2147483648 is refused. The duplicate case works because the template already has "buys".
    const std::vector<Case> cases = {
        {"a member given twice", position_row_text({{2, R"("buys":3)"}}), "duplicate field `buys`"},
        {"a required member missing", without_trade_day, "missing field `trade_day`"},
        {"a 32-bit quantity one past its width",
         position_row_text({{2, R"("buy_today_quantity":2147483648)"}}),
         "invalid value: integer `2147483648`, expected i32"},
        {"a 64-bit quantity one past its width", with_member("buys", "9223372036854775808"),
         "invalid value: integer `9223372036854775808`, expected i64"},
        {"a quantity given as text", with_member("buys", R"("2")"),
         R"(invalid type: string "2", expected i64)"},
        {"a fractional quantity", with_member("sells", "1.5"),
         "invalid type: floating point `1.5`, expected i64"},
        {"the last price as a number", position_row_text({{3, R"("last_price":70110)"}}),
         "invalid type: integer `70110`, expected a string"},
    };
    for (const auto& c : cases) {
        auto row = codec::read_text<np::TraderAccountPosition>(c.text);
        ASSERT_FALSE(row) << c.name;
        // Only the start is compared, which leaves open whatever the codec adds after the message.
        EXPECT_TRUE(row.error().text().starts_with(c.error))
            << c.name << ": " << row.error().text();
    }
}

TEST(PositionRecord, APacketRefusesARowThatFails) {
    // The first row is complete, so the refusal can only come from the second, whose first missing
    // member in declared order is contract_name.
    const std::string packet = R"({"trader_account":"ACC1","trader_account_positions":[)" +
                               position_row_text() + "," + R"({"exchange_name":"SHFE"}]})";
    auto read = codec::read_text<np::TraderAccountPositionsPacket>(packet);
    ASSERT_FALSE(read);
    EXPECT_TRUE(read.error().text().starts_with("missing field `contract_name`"))
        << read.error().text();
    // The same packet without the bad row is read, which shows that the row caused the refusal and
    // not the text around it.
    auto fine = codec::read_text<np::TraderAccountPositionsPacket>(
        R"({"trader_account":"ACC1","trader_account_positions":[)" + position_row_text() + "]}");
    ASSERT_TRUE(fine) << fine.error().text();
    EXPECT_FALSE(fine->connection_id.has_value());
    EXPECT_EQ(
        codec::write_text(*fine).value(),
        R"({"trader_account":"ACC1","trader_account_positions":[)" + position_row_text() + "]}");
}

}  // namespace
}  // namespace ozmira_halvo::state::trades_state
