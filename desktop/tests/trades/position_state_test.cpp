// The position table beyond its merge rules (desktop/tests/positions): the snapshot and its
// number, repeated packets, rows told apart by an absent member, and which batches reach the
// windows.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "outbound_events/trade_position_emit_manager.hpp"
#include "ozmira_shared/codec/api.hpp"
#include "trades_support.hpp"

namespace ozmira_halvo::state::trades_state {
namespace {

namespace np = ozmira_shared::nats::nats_payload;
namespace codec = ozmira_shared::codec;
using test_support::position_row;

np::TraderAccountPositionsPacket position_packet(std::optional<std::string> connection,
                                                 std::string owner,
                                                 std::vector<np::TraderAccountPosition> rows) {
    return {std::move(connection), std::move(owner), std::move(rows)};
}

TEST(TraderPositionSnapshot, HoldsTheRowsInTableOrderAndTheLastChangesNumber) {
    TraderPositionState state;
    EXPECT_EQ(codec::write_text(trader_positions_snapshot(state)).value(),
              R"({"positions":[],"lastSeq":0})");

    auto unit = position_row("A", "cu");
    unit.investment_unit = "U1";
    // Absent and present investment units are two rows; the same packet again re-sends its rows.
    const auto packet = position_packet("c1", "A", {position_row("A", "cu"), unit});
    EXPECT_EQ(trader_positions_apply_snapshot(state, packet).positions.size(), 2U);
    const auto again = trader_positions_apply_snapshot(state, packet);
    EXPECT_EQ(again.seq, 2U);
    EXPECT_EQ(again.positions.size(), 2U);
    EXPECT_TRUE(again.removed_positions.empty());

    (void)trader_positions_apply_snapshot(state,
                                          position_packet("c2", "B", {position_row("B", "al")}));
    // A rewritten row moves to the end: the table is in the order of each row's last write.
    (void)trader_positions_apply_snapshot(
        state, position_packet("c1", "A", {position_row("A", "cu", 7), unit}));
    const auto snapshot = trader_positions_snapshot(state);
    EXPECT_EQ(snapshot.last_seq, 4U);
    ASSERT_EQ(snapshot.positions.size(), 3U);
    EXPECT_EQ(snapshot.positions[0].trader_account, "B");
    EXPECT_EQ(snapshot.positions[1].buys, 7);
    EXPECT_EQ(snapshot.positions[2].investment_unit, "U1");
    EXPECT_EQ(snapshot.positions[1].connection_id, "c1");
}

TEST(TraderPositionBatches, OnlyABatchThatChangedARowReachesTheWindows) {
    test_support::TradesApp t;
    auto& state = *t.positions;
    // An ownerless empty packet and a removal of a connection without rows: empty, not sent, and
    // each uses a number.
    outbound_events::emit_trade_positions(
        t.test.app, trader_positions_apply_snapshot(state, position_packet("c1", "", {})));
    outbound_events::emit_trade_positions(t.test.app,
                                          trader_positions_remove_for_owner(state, "c9"));
    EXPECT_TRUE(t.pushed().empty());
    EXPECT_EQ(trader_positions_snapshot(state).last_seq, 2U);

    outbound_events::emit_trade_positions(
        t.test.app, trader_positions_apply_snapshot(
                        state, position_packet("c1", "A", {position_row("A", "cu")})));
    outbound_events::emit_trade_positions(t.test.app,
                                          trader_positions_remove_for_owner(state, "c1"));
    const auto pushed = t.pushed();
    ASSERT_EQ(pushed.size(), 2U);
    EXPECT_TRUE(pushed[0].starts_with(R"(trade:positions {"kind":"trade-position-batch-update",)"))
        << pushed[0];
    EXPECT_NE(pushed[0].find(R"("seq":3)"), std::string::npos) << pushed[0];
    EXPECT_NE(pushed[0].find(R"("removed_positions":[])"), std::string::npos) << pushed[0];
    EXPECT_NE(pushed[1].find(R"("positions":[],)"), std::string::npos) << pushed[1];
    EXPECT_NE(pushed[1].find(R"("seq":4)"), std::string::npos) << pushed[1];
}

}  // namespace
}  // namespace ozmira_halvo::state::trades_state
