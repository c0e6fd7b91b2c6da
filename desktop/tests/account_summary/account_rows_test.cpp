// One connection's rows from its worker's reply, and the summary's rows kept across a change of
// the context: which records stand, which placeholders fill the gaps and why, and which rows a
// changed session, registry or connection takes away.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "account_summary_rig.hpp"
#include "ozmira_shared/codec/api.hpp"

namespace ozmira_halvo::account_summary_test {
namespace {

using ozmira_shared::dtos::accounts::AdapterAccountSnapshot;
using services::trading_account_services::build_connection_account_rows;
using state::trading_account_state::AccountContext;
using state::trading_account_state::AccountContextEntry;
using state::trading_account_state::AccountSummaryState;

// Builds the single connection that the cases below vary. The defaults describe a connected one
// whose adapter supports snapshots, so a case names only what differs.
AccountContextEntry rows_target(std::vector<std::string> accounts, bool connected = true,
                                bool supported = true) {
    return {"vkm", "c1", "Main", std::move(accounts), 3, connected, supported};
}

// Parses the reply, builds the rows and renders them as lines. Without a reply the snapshot stays
// an empty optional, which is what the failed, disconnected and unsupported cases pass in.
std::vector<std::string> rows_of(const AccountContextEntry& target,
                                 const std::optional<std::string>& reply, bool failed = false) {
    std::optional<AdapterAccountSnapshot> snapshot;
    if (reply) {
        auto read = ozmira_shared::codec::read_text<AdapterAccountSnapshot>(*reply);
        // Non-fatal, because GoogleTest's ASSERT macros return without a value and do not compile
        // in a function that returns one.
        EXPECT_TRUE(read) << *reply;
        if (read) snapshot = std::move(*read);
    }
    AccountSummarySnapshot table;
    table.rows = build_connection_account_rows(target, snapshot, failed);
    // The rendered lines show neither the adapter type nor the connection name, so both are
    // checked here.
    for (const auto& row : table.rows) {
        EXPECT_EQ(row.adapter_type, "vkm");
        EXPECT_EQ(row.connection_name, "Main");
    }
    return row_lines(table);
}

TEST(ConnectionAccountRows, RecordsStandAndPlaceholdersFillTheGaps) {
    struct Case {
        const char* what;
        AccountContextEntry target;
        std::optional<std::string> reply;
        bool failed;
        std::vector<std::string> expected;
    };
    // Expected lines read connection, account, currency, status and value, with "-" for an absent
    // currency or value. Rows are sorted by account, then by currency with none first: accounts
    // listed as B, A come out as A, B, and records in USD, none, EUR come out as none, EUR, USD. A
    // record marked removed also suppresses the placeholder, unlike an account that the reply
    // merely leaves out.
    const std::vector<Case> cases = {
        {"a reply without the account",
         rows_target({"A", "B"}),
         account_reply_json({account_record_json("A", "USD", 5)}),
         false,
         {"c1 A USD ready 5", "c1 B - no_data -"}},
        {"an account the registry does not list is ignored",
         rows_target({"A"}),
         account_reply_json({account_record_json("X", "USD", 1), account_record_json("A", {}, 2)}),
         false,
         {"c1 A - ready 2"}},
        {"two currencies: the one without first",
         rows_target({"A"}),
         account_reply_json({account_record_json("A", "USD", 1), account_record_json("A", {}, 2),
                             account_record_json("A", "EUR", 3)}),
         false,
         {"c1 A - ready 2", "c1 A EUR ready 3", "c1 A USD ready 1"}},
        {"the same currency twice: the later record",
         rows_target({"A"}),
         account_reply_json(
             {account_record_json("A", "USD", 1), account_record_json("A", "USD", 9)}),
         false,
         {"c1 A USD ready 9"}},
        {"a removed account has no row at all",
         rows_target({"A", "B"}),
         account_reply_json(
             {account_record_json("A", "USD", 1, true), account_record_json("B", {}, 4)}),
         false,
         {"c1 B - ready 4"}},
        {"an id listed twice gets one placeholder",
         rows_target({"A", "A"}),
         account_reply_json({}),
         false,
         {"c1 A - no_data -"}},
        {"a failed collection",
         rows_target({"B", "A"}),
         std::nullopt,
         true,
         {"c1 A - error -", "c1 B - error -"}},
        {"not connected",
         rows_target({"A"}, false),
         std::nullopt,
         false,
         {"c1 A - disconnected -"}},
        {"no account snapshots for the adapter",
         rows_target({"A"}, true, false),
         std::nullopt,
         false,
         {"c1 A - unsupported -"}},
        {"no accounts listed",
         rows_target({}),
         account_reply_json({account_record_json("A", {}, 1)}),
         false,
         {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(rows_of(c.target, c.reply, c.failed), c.expected) << c.what;
}

// A summary holding one row of each of two connections for the context `held`.
struct HeldSummary {
    // Takes the summary through one complete cycle. The sync has to come first, since apply_cycle
    // refuses rows collected for a context other than the current one or from an older revision.
    HeldSummary() {
        held.token = "t1";
        held.registry_revision = 4;
        held.entries = {{"cqg", "c1", "One", {"A"}, 1, true, true},
                        {"vkm", "c2", "Two", {"B"}, 1, true, true}};
        summary.sync_context(held);
        state::trading_account_state::AccountRowMap rows;
        // Without a reply each listed account gets a placeholder row, which is enough here because
        // the kept rows are checked by connection id.
        for (const auto& entry : held.entries)
            for (auto& row : build_connection_account_rows(entry, std::nullopt, false))
                rows.emplace(state::trading_account_state::account_row_key(row), row);
        EXPECT_TRUE(summary.apply_cycle(held, summary.snapshot().revision, std::move(rows)));
        // Settles the delivery of the setup itself, so that emit_pending later reports only what
        // the tested sync caused.
        summary.mark_delivered(summary.snapshot().revision);
    }
    std::vector<std::string> connections() const {
        std::vector<std::string> ids;
        for (const auto& row : summary.snapshot().rows) ids.push_back(row.connection_id);
        return ids;
    }

    AccountSummaryState summary{std::make_shared<state::TransitionGate>()};
    AccountContext held;
};

TEST(AccountSummaryContext, AChangedContextKeepsOnlyTheRowsOfUnchangedConnections) {
    struct Case {
        const char* what;
        void (*change)(AccountContext&);
        std::vector<std::string> kept;
    };
    // Rows are dropped by connection, not by account: when c1's accounts grow from A to A and Z,
    // the row for A goes too. A new token drops everything although both entries are equal.
    const std::vector<Case> cases = {
        {"the same context", [](AccountContext&) {}, {"c1", "c2"}},
        {"a new registry revision alone",
         [](AccountContext& c) { c.registry_revision = 5; },
         {"c1", "c2"}},
        {"one connection's adapter revision",
         [](AccountContext& c) { c.entries[1].adapter_revision = 2; },
         {"c1"}},
        {"one connection went offline",
         [](AccountContext& c) { c.entries[0].connected = false; },
         {"c2"}},
        {"one connection's accounts",
         [](AccountContext& c) {
             c.entries[0].accounts = {"A", "Z"};
         },
         {"c2"}},
        {"a connection left", [](AccountContext& c) { c.entries.pop_back(); }, {"c1"}},
        {"another session", [](AccountContext& c) { c.token = "t2"; }, {}},
        {"signed out", [](AccountContext& c) { c = {}; }, {}},
    };
    for (const auto& c : cases) {
        // Each case gets a fresh summary, since a sync can change the context, rows and revision
        // that the next case would start from.
        HeldSummary f;
        const auto before = f.summary.snapshot().revision;
        AccountContext next = f.held;
        c.change(next);
        const auto synced = f.summary.sync_context(next);
        EXPECT_EQ(f.connections(), c.kept) << c.what;
        EXPECT_EQ(synced.rows, f.summary.snapshot().rows) << c.what;
        // Judged on the whole context, not on the rows: a new registry revision keeps both rows,
        // yet still raises the revision by one and leaves a delivery pending.
        const bool same = next == f.held;
        EXPECT_EQ(synced.revision, same ? before : before + 1) << c.what;
        EXPECT_EQ(f.summary.emit_pending(), !same) << c.what << ": left to deliver";
    }
}

TEST(AccountSummaryContext, TheRevisionStopsAtItsTopAndACycleOfAnOlderRevisionIsDropped) {
    HeldSummary f;
    // Starts at the ceiling, where a changed context can no longer add one; the revision is
    // expected to stay there instead of wrapping round to a low number.
    f.summary.set_revision_for_test(AccountSummaryState::kMaxRevision);
    AccountContext next = f.held;
    next.registry_revision = 9;
    EXPECT_EQ(f.summary.sync_context(next).revision, AccountSummaryState::kMaxRevision);
    // The revision matches and only the context is stale, because the sync above has moved the
    // summary on to next.
    EXPECT_FALSE(f.summary.apply_cycle(f.held, AccountSummaryState::kMaxRevision, {}))
        << "collected for the context before";
    // The reverse case: the context is current and only the revision is one behind.
    EXPECT_FALSE(f.summary.apply_cycle(next, AccountSummaryState::kMaxRevision - 1, {}))
        << "collected from an older revision";
    // An equal revision is still accepted at the top. Only the registry revision changed, so the
    // sync kept both rows, and the empty result shows that a cycle replaces the rows as a whole.
    auto applied = f.summary.apply_cycle(next, AccountSummaryState::kMaxRevision, {});
    ASSERT_TRUE(applied);
    EXPECT_EQ(applied->revision, AccountSummaryState::kMaxRevision);
    EXPECT_TRUE(applied->rows.empty());
}

}  // namespace
}  // namespace ozmira_halvo::account_summary_test
