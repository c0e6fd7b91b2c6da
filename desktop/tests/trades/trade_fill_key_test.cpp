// The fill identity key against the table the page's own key builder is checked against: both
// sides must name a fill with the same text, character for character.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "ozmira_shared/codec/api.hpp"
#include "state/trades_state/trade_fill_identity.hpp"

namespace ozmira_halvo::state::trades_state {
namespace {

namespace codec = ozmira_shared::codec;

std::optional<std::string> fill_key_fixture_text(const codec::Value& row, const char* name) {
    const auto* member = row.find(name);
    if (member == nullptr || !member->is_string()) return std::nullopt;
    return member->as_string();
}

TEST(TradeFillIdentityKey, MatchesTheSharedTable) {
    std::ifstream in(OZMIRA_TRADE_FILL_KEYS);
    ASSERT_TRUE(in) << OZMIRA_TRADE_FILL_KEYS;
    std::stringstream text;
    text << in.rdbuf();
    auto table = codec::parse_value(text.str());
    ASSERT_TRUE(table) << table.error().text();
    ASSERT_TRUE(table->is_array());
    ASSERT_FALSE(table->as_array().empty());
    for (const auto& row : table->as_array()) {
        ozmira_shared::nats::nats_payload::TradeFill fill;
        fill.contract_id = "SHFE\\cu\\2603";
        fill.connection_id = fill_key_fixture_text(row, "connection_id");
        fill.trader_account = fill_key_fixture_text(row, "trader_account");
        fill.fill_id = fill_key_fixture_text(row, "fill_id");
        EXPECT_EQ(trade_fill_identity_key(fill), fill_key_fixture_text(row, "key"))
            << row.find("name")->as_string();
    }
}

}  // namespace
}  // namespace ozmira_halvo::state::trades_state
