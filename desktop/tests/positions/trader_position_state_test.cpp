// The position table's merge and removal rules: what a packet replaces, what it reports removed,
// and which rows it must leave alone.
#include "state/trades_state/trader_position_state.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ozmira_halvo::state::trades_state {
namespace {

namespace np = ozmira_shared::nats::nats_payload;

// Rows made here differ only in account, contract and buys, and carry no connection. Two rows with
// the same account and contract are thus the same position, whatever their buys.
np::TraderAccountPosition row(std::string account, std::string contract, std::int64_t buys = 1) {
    np::TraderAccountPosition r;
    r.trader_account = std::move(account);
    r.exchange_name = "SHFE";
    r.contract_name = std::move(contract);
    r.contract_date = "2603";
    r.buys = buys;
    r.trade_day = "20261219";
    return r;
}

// Gives the row as it should look after a merge, when the packet's connection has been put on it.
np::TraderAccountPosition on(std::string connection, np::TraderAccountPosition r) {
    r.connection_id = std::move(connection);
    return r;
}

np::TraderAccountPositionsPacket packet(std::optional<std::string> connection, std::string owner,
                                        std::vector<np::TraderAccountPosition> rows) {
    return {std::move(connection), std::move(owner), std::move(rows)};
}

// Each case builds a state from the packets in `before`, then checks only what the `last` one
// reports. Rows that must be left alone are checked by their absence from both expected lists.
TEST(TraderPositionState, APacketReplacesWhatItsOwnerCoveredAndNothingElse) {
    struct Case {
        std::string name;
        std::vector<np::TraderAccountPositionsPacket> before;
        np::TraderAccountPositionsPacket last;
        std::vector<np::TraderAccountPosition> positions;
        std::vector<np::TraderAccountPosition> removed;
    };
    // What a packet may remove depends on the accounts its owner listed last. In the fourth case C
    // reported A's cu row and A itself has sent nothing, so A's empty packet covers just account
    // A: the cu row goes, although C sent it, and B's al row stays. In the sixth, cu comes with 1
    // buy, then al, then cu with 9 buys, and the answer is cu with 9 followed by al.
    const std::vector<Case> cases = {
        {"a row the owner no longer lists is removed, the one it lists again re-sent",
         {packet("c1", "A", {row("A", "cu"), row("A", "al")})},
         packet("c1", "A", {row("A", "cu", 5)}),
         {on("c1", row("A", "cu", 5))},
         {on("c1", row("A", "al"))}},
        {"an account the owner stopped listing is retired with it",
         {packet("c1", "A", {row("A", "cu"), row("B", "cu")})},
         packet("c1", "A", {row("A", "cu")}),
         {on("c1", row("A", "cu"))},
         {on("c1", row("B", "cu"))}},
        {"an empty packet retires every account the owner last listed",
         {packet("c1", "A", {row("A", "cu"), row("B", "al")})},
         packet("c1", "A", {}),
         {},
         {on("c1", row("A", "cu")), on("c1", row("B", "al"))}},
        {"an empty packet of an owner never seen retires only its own account",
         {packet("c1", "B", {row("B", "al")}), packet("c1", "C", {row("A", "cu")})},
         packet("c1", "A", {}),
         {},
         {on("c1", row("A", "cu"))}},
        {"an empty packet without an owner changes nothing",
         {packet("c1", "A", {row("A", "cu")})},
         packet("c1", "", {}),
         {},
         {}},
        {"two rows of one position: one row in the first's place with the second's values",
         {},
         packet("c1", "A", {row("A", "cu", 1), row("A", "al"), row("A", "cu", 9)}),
         {on("c1", row("A", "cu", 9)), on("c1", row("A", "al"))},
         {}},
        {"the same account on another connection is untouched",
         {packet("c2", "A", {row("A", "cu")}), packet("c1", "A", {row("A", "al")})},
         packet("c1", "A", {}),
         {},
         {on("c1", row("A", "al"))}},
        {"the packet's connection stamps every row, absent included",
         {},
         packet(std::nullopt, "A", {on("elsewhere", row("A", "cu"))}),
         {row("A", "cu")},
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TraderPositionState state;
        // Stays 0 when a case has no earlier packets, so the first merge of a fresh state is
        // expected to be number 1.
        std::uint64_t seq = 0;
        for (const auto& p : c.before) seq = trader_positions_apply_snapshot(state, p).seq;
        const auto batch = trader_positions_apply_snapshot(state, c.last);
        EXPECT_EQ(batch.seq, seq + 1) << "every merge is numbered, even one that changed nothing";
        // Whole rows are compared, in order, so the connection put on them and the sequence of the
        // packet count as much as the values.
        EXPECT_EQ(batch.positions, c.positions);
        EXPECT_EQ(batch.removed_positions, c.removed);
    }
}

// Two connections and one packet without any hold rows of the same owner A, so a removal that went
// by owner instead of connection would take too much.
TEST(TraderPositionState, RemovingAConnectionTakesAllItsRowsAndForgetsItsOwners) {
    TraderPositionState state;
    (void)trader_positions_apply_snapshot(state,
                                          packet("c1", "A", {row("A", "cu"), row("B", "al")}));
    (void)trader_positions_apply_snapshot(state, packet("c2", "A", {row("A", "cu")}));
    (void)trader_positions_apply_snapshot(state, packet(std::nullopt, "A", {row("A", "zn")}));

    // The second argument is the connection's id, not a packet's owner: rows of both accounts, A
    // and B, leave with c1.
    const auto removed = trader_positions_remove_for_owner(state, "c1");
    // Three merges came before, so this removal is the fourth change: removals and merges share
    // one count.
    EXPECT_EQ(removed.seq, 4U);
    EXPECT_TRUE(removed.positions.empty());
    EXPECT_EQ(removed.removed_positions, (std::vector<np::TraderAccountPosition>{
                                             on("c1", row("A", "cu")), on("c1", row("B", "al"))}));

    // Asking again for a connection already removed is allowed and gives an empty batch.
    const auto again = trader_positions_remove_for_owner(state, "c1");
    EXPECT_EQ(again.seq, 5U) << "numbered even with nothing to remove";
    EXPECT_TRUE(again.removed_positions.empty());

    // A's remembered accounts went with its rows: B's row, now reported by B itself, is not
    // retired by A's next packet.
    (void)trader_positions_apply_snapshot(state, packet("c1", "B", {row("B", "al")}));
    // Had the first packet's list of A and B been kept for owner A, this packet, which names only
    // A, would report B's al row as removed, as in the second case of the table above.
    const auto fresh = trader_positions_apply_snapshot(state, packet("c1", "A", {row("A", "cu")}));
    EXPECT_TRUE(fresh.removed_positions.empty());
    // The c2 row has outlived both removals of c1 and the new c1 packets. The zn row that came
    // without a connection is not in this answer either, so it belongs to neither of them.
    EXPECT_EQ(trader_positions_remove_for_owner(state, "c2").removed_positions,
              std::vector<np::TraderAccountPosition>{on("c2", row("A", "cu"))});
}

}  // namespace
}  // namespace ozmira_halvo::state::trades_state
