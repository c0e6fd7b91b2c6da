// The fill history: what each delivery becomes (a new fill, a correction of one held, or
// nothing), the numbers it uses, what is stored and what the windows are sent; the retirement
// barrier of a cleared connection; the snapshot.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "dtos/trades_dtos/trade_fill_dto.hpp"
#include "ozmira_shared/codec/api.hpp"
#include "services/metadata_services/worker_event_routes.hpp"
#include "services/trades_services/trade_fill_service.hpp"
#include "trades_support.hpp"

namespace ozmira_halvo::state::trades_state {
namespace {

namespace np = ozmira_shared::nats::nats_payload;
namespace codec = ozmira_shared::codec;
using Kind = TradeFillIngest::Kind;
using test_support::keyed_fill;
using test_support::on_connection;

// Works on its own copy, so the caller's fill stays as it was and calls can be nested; the inner
// change is applied first.
np::TradeFill with(np::TradeFill fill, const std::function<void(np::TradeFill&)>& change) {
    change(fill);
    return fill;
}

// Each case feeds its earlier deliveries into a state of its own and then judges only the last
// one, by its outcome and by the snapshots taken before and after it.
TEST(TradeFillIngest, EachDeliveryBecomesANewFillACorrectionOrNothing) {
    struct Case {
        std::string name;
        std::vector<np::TradeFill> before;
        np::TradeFill last;
        Kind kind;
        // Numbering starts at 0, and base fills and corrections draw from the same sequence. An
        // ignored case has 0 here merely to fill the place; the loop never compares it.
        std::uint64_t seq;        // of the last delivery's entry, when stored
        std::size_t history;      // base fills stored after it
        std::size_t corrections;  // corrections stored after it
        // Left empty where the kind, the number and the counts already say everything; the loop
        // tests it before calling, since calling an empty std::function throws.
        std::function<void(const np::TradeFill&)> check;  // the entry of the last delivery
    };
    // The returned function captures the value by copy because it runs after this call has
    // returned.
    const auto stamp = [](std::uint64_t ms) {
        return [ms](np::TradeFill& f) { f.latency.backend_received_ms = ms; };
    };
    // The cases together set what counts as a correction: a changed exchange, product name, price,
    // contract id or contract date does, a changed quantity alone does not. A blank fill id or
    // account leaves nothing to recognise a repeat by, so even an identical delivery is stored
    // again: two such fills get the numbers 0 and 1.
    const std::vector<Case> cases = {
        {"the first fill is numbered 0", {}, keyed_fill(), Kind::new_fill, 0, 1, 0, {}},
        {"the same fill again is ignored",
         {keyed_fill()},
         keyed_fill(),
         Kind::ignored,
         0,
         1,
         0,
         {}},
        {"an exchange learnt later corrects the fill with the re-delivery's stamps",
         {keyed_fill()},
         with(with(keyed_fill(), [](auto& f) { f.exchange_name = "SGX"; }), stamp(77)),
         Kind::normalization,
         1,
         1,
         1,
         [](const np::TradeFill& f) {
             EXPECT_EQ(f.exchange_name, "SGX");
             EXPECT_EQ(f.price, 101.5);
             EXPECT_EQ(f.latency.backend_received_ms, 77U);
         }},
        {"a third delivery equal to the correction is ignored",
         {keyed_fill(), with(keyed_fill(), [](auto& f) { f.exchange_name = "SGX"; })},
         with(keyed_fill(), [](auto& f) { f.exchange_name = "SGX"; }),
         Kind::ignored,
         0,
         1,
         1,
         {}},
        {"a different quantity alone is ignored",
         {keyed_fill()},
         with(keyed_fill(), [](auto& f) { f.qty = 9; }),
         Kind::ignored,
         0,
         1,
         0,
         {}},
        // A delivery without a price knows nothing of the price: the stored one stays.
        {"a re-delivery without a price keeps the stored price",
         {keyed_fill()},
         with(keyed_fill(), [](auto& f) { f.price.reset(); }),
         Kind::ignored,
         0,
         1,
         0,
         {}},
        {"a re-delivery without a price still corrects what it carries, the price kept",
         {keyed_fill()},
         with(keyed_fill(),
              [](auto& f) {
                  // Both changes are needed: the missing price alone would be ignored, so the
                  // product name is what makes this a correction.
                  f.price.reset();
                  f.product_name = "cu";
              }),
         Kind::normalization,
         1,
         1,
         1,
         [](const np::TradeFill& f) {
             // A correction is a whole fill and not a list of differences: the price this delivery
             // lacks is filled in from the stored one.
             EXPECT_EQ(f.product_name, "cu");
             EXPECT_EQ(f.price, 101.5);
         }},
        {"a different price corrects the fill",
         {keyed_fill()},
         with(keyed_fill(), [](auto& f) { f.price = 101.25; }),
         Kind::normalization,
         1,
         1,
         1,
         [](const np::TradeFill& f) { EXPECT_EQ(f.price, 101.25); }},
        {"a different contract id corrects the fill",
         {keyed_fill()},
         with(keyed_fill(), [](auto& f) { f.contract_id = "SHFE\\cu\\2604"; }),
         Kind::normalization,
         1,
         1,
         1,
         [](const np::TradeFill& f) { EXPECT_EQ(f.contract_id, "SHFE\\cu\\2604"); }},
        {"a second correction carries both changes and replaces the first",
         {keyed_fill(), with(keyed_fill(), [](auto& f) { f.product_name = "cu"; })},
         with(keyed_fill(), [](auto& f) { f.contract_date = "202603"; }),
         Kind::normalization,
         2,
         1,
         1,
         [](const np::TradeFill& f) {
             // The last delivery does not carry this name. It comes from the first correction, so
             // a later delivery is merged over the latest known form of the fill and not over its
             // base. The numbers run 0 for the base, 1 for the first correction and 2 for this
             // one, while only one correction remains stored.
             EXPECT_EQ(f.product_name, "cu");
             EXPECT_EQ(f.contract_date, "202603");
         }},
        {"an absent member never changes the stored one",
         {with(keyed_fill(), [](auto& f) { f.broker_contract_symbol = "cu2603"; })},
         keyed_fill(),
         Kind::ignored,
         0,
         1,
         0,
         {}},
        {"without an id every delivery is a fill of its own",
         {with(keyed_fill(), [](auto& f) { f.fill_id = "  "; })},
         with(keyed_fill(), [](auto& f) { f.fill_id = "  "; }),
         Kind::new_fill,
         1,
         2,
         0,
         {}},
        {"a connection with a blank account has no identity",
         {with(keyed_fill(), [](auto& f) { f.trader_account = " "; })},
         with(keyed_fill(), [](auto& f) { f.trader_account = " "; }),
         Kind::new_fill,
         1,
         2,
         0,
         {}},
        {"the same id on another connection is another fill",
         {keyed_fill()},
         on_connection("c2", keyed_fill()),
         Kind::new_fill,
         1,
         2,
         0,
         {}},
        {"eight digits become the date-only form",
         {},
         with(keyed_fill(), [](auto& f) { f.trade_date = "20250131"; }),
         Kind::new_fill,
         0,
         1,
         0,
         [](const np::TradeFill& f) { EXPECT_EQ(f.trade_date, "2025-01-31"); }},
        {"a date and time keep the date",
         {},
         with(keyed_fill(), [](auto& f) { f.trade_date = "2025-01-31T08:00:00Z"; }),
         Kind::new_fill,
         0,
         1,
         0,
         [](const np::TradeFill& f) { EXPECT_EQ(f.trade_date, "2025-01-31"); }},
        {"an unreadable date is dropped, the fill kept",
         {},
         with(keyed_fill(), [](auto& f) { f.trade_date = "31/01/2025"; }),
         Kind::new_fill,
         0,
         1,
         0,
         [](const np::TradeFill& f) { EXPECT_FALSE(f.trade_date.has_value()); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TradeFillState state;
        for (const auto& fill : c.before) (void)trade_fill_state_ingest(state, fill);
        // Taken before the last delivery so that an ignored one can be compared with the whole
        // snapshot, its last number included, and so that the base fill can be checked for
        // changes.
        const auto before = trade_fill_state_snapshot(state);
        const auto outcome = trade_fill_state_ingest(state, c.last);
        EXPECT_EQ(outcome.kind, c.kind);
        const auto after = trade_fill_state_snapshot(state);
        EXPECT_EQ(after.fills.size(), c.history);
        EXPECT_EQ(after.normalization_updates.size(), c.corrections);
        // An ignored delivery answers without an entry, so the checks further down, which read
        // that entry, have to be skipped.
        if (c.kind == Kind::ignored) {
            EXPECT_FALSE(outcome.fill.has_value());
            EXPECT_EQ(after, before);  // nothing stored, no number used
            continue;
        }
        // Stops the case here if the entry is missing, as the lines below dereference it.
        ASSERT_TRUE(outcome.fill.has_value());
        EXPECT_EQ(outcome.fill->seq, c.seq);
        // The last delivery took the newest number, so the snapshot's number must be the same one.
        EXPECT_EQ(after.last_seq, c.seq);
        // What was answered is what is stored: the base fill, or the key's one correction.
        if (c.kind == Kind::new_fill) {
            // New fills are appended, which is why the answered entry is the last of the history.
            EXPECT_EQ(after.fills.back(), *outcome.fill);
        } else {
            EXPECT_EQ(after.normalization_updates.back(), *outcome.fill);
            // The base fill is never patched.
            EXPECT_EQ(after.fills.front(), before.fills.front());
        }
        if (c.check) c.check(outcome.fill->fill);
    }
}

// Goes through the service and the route instead of the bare state: three deliveries of one fill,
// of which the identical second one must leave no message.
TEST(TradeFillIngest, TheRouteSendsANewFillAndACorrectionAndNothingForAnIgnoredOne) {
    test_support::TradesApp t;
    // The outcome of the ingest is handed straight to the route, which decides from it whether to
    // send and under which kind.
    const auto send = [&](np::TradeFill fill) {
        services::metadata_services::emit_fill_ingest(
            t.test.app, services::trades_services::ingest_trade_fill(t.test.app, std::move(fill)),
            true);
    };
    send(keyed_fill());
    send(keyed_fill());
    send(with(keyed_fill(), [](auto& f) { f.exchange_name = "SGX"; }));
    const auto pushed = t.pushed();
    // Has to stop the test on a wrong count, because both messages are read by index below.
    ASSERT_EQ(pushed.size(), 2U);
    // The nesting is the stored entry, which has the number, around the fill record itself.
    EXPECT_TRUE(pushed[0].starts_with(R"(trade:trades:fills {"fill":{"fill":)")) << pushed[0];
    EXPECT_NE(pushed[0].find(R"("kind":"trade-fill-update")"), std::string::npos) << pushed[0];
    EXPECT_NE(pushed[0].find(R"("seq":0)"), std::string::npos) << pushed[0];
    EXPECT_NE(pushed[1].find(R"("kind":"trade-fill-normalization-update")"), std::string::npos)
        << pushed[1];
    EXPECT_NE(pushed[1].find(R"("exchange_name":"SGX")"), std::string::npos) << pushed[1];
    // The number is 1 and not 2, as the ignored delivery in between used none.
    EXPECT_NE(pushed[1].find(R"("seq":1)"), std::string::npos) << pushed[1];
}

// Fills of c1, of c2 and of no connection are mixed so that the clear has to pick out the right
// ones, and the numbers are then followed through further deliveries and clears.
TEST(TradeFillBarrier, AClearDropsTheConnectionsFillsBehindANumberOfItsOwn) {
    TradeFillState state;
    // Six different ids make six base fills of c1, numbered 0 to 5.
    for (int i = 0; i < 6; ++i) (void)trade_fill_state_ingest(state, keyed_fill(std::to_string(i)));
    (void)trade_fill_state_ingest(state,
                                  with(keyed_fill("0"), [](auto& f) { f.exchange_name = "SHFE"; }));
    (void)trade_fill_state_ingest(state, on_connection("c2", keyed_fill("0")));
    (void)trade_fill_state_ingest(state, with(on_connection("c2", keyed_fill("1")),
                                              [](auto& f) { f.connection_id.reset(); }));
    (void)trade_fill_state_ingest(state, on_connection("c2", keyed_fill("2")));
    // The count behind the 9: 0 to 5 for the loop, 6 for the correction of fill "0", 7 for the
    // first c2 fill, 8 for the one without a connection and 9 for the last c2 fill.
    ASSERT_EQ(trade_fill_state_snapshot(state).last_seq, 9U);

    // The clear takes the next number, 10, for itself and records it as the barrier of c1. Every
    // entry of c1 stored so far is numbered below it, so a window can tell retired entries from
    // later ones by number alone.
    trade_fill_state_clear_connection(state, "c1");
    auto snapshot = trade_fill_state_snapshot(state);
    EXPECT_EQ(snapshot.last_seq, 10U);
    EXPECT_EQ(snapshot.retired_connection_sequences,
              (std::map<std::string, std::uint64_t>{{"c1", 10}}));
    std::vector<std::uint64_t> kept;
    for (const auto& entry : snapshot.fills) kept.push_back(entry.seq);
    EXPECT_EQ(kept, (std::vector<std::uint64_t>{7, 8, 9}));  // other connections, none, in order
    // The only correction belonged to a c1 fill, and it must go with its base; otherwise it would
    // correct a fill that is no longer there.
    EXPECT_TRUE(snapshot.normalization_updates.empty());

    // The next fill of any connection is numbered above the barrier; a late delivery of a cleared
    // fill is a new fill again, and the other connection's fills are still known.
    const auto late = trade_fill_state_ingest(state, keyed_fill("3"));
    // The clear also forgets which fills of c1 were known. If the identity were kept, this repeat
    // of id "3" would be ignored and the fill would stay lost.
    EXPECT_EQ(late.kind, Kind::new_fill);
    EXPECT_EQ(late.fill->seq, 11U);
    EXPECT_EQ(trade_fill_state_ingest(state, on_connection("c2", keyed_fill("2"))).kind,
              Kind::ignored);
    // The surviving c2 fill can still be corrected after the others were removed around it. The
    // number is 12 because the ignored delivery just before used none after 11.
    const auto corrected = trade_fill_state_ingest(
        state, with(on_connection("c2", keyed_fill("2")), [](auto& f) { f.price = 99.0; }));
    EXPECT_EQ(corrected.kind, Kind::normalization);
    EXPECT_EQ(corrected.fill->seq, 12U);

    // Clearing again, even with nothing left, replaces the barrier and uses a number.
    trade_fill_state_clear_connection(state, "c1");
    // The first of the two clears takes 13 and removes the late fill; the second finds nothing of
    // c1 and still takes 14, which replaces 13 as the barrier.
    trade_fill_state_clear_connection(state, "c1");
    snapshot = trade_fill_state_snapshot(state);
    EXPECT_EQ(snapshot.retired_connection_sequences->at("c1"), 14U);
    EXPECT_EQ(snapshot.last_seq, 14U);
    // A fill that arrives after repeated clears is numbered above the newest barrier, so it does
    // not count as retired.
    EXPECT_EQ(trade_fill_state_ingest(state, keyed_fill("9")).fill->seq, 15U);
}

TEST(TradeFillSnapshot, WritesTheMembersTheWindowsRead) {
    TradeFillState state;
    // With nothing stored, every member is still written, the lists and the map of barriers as
    // empty ones.
    EXPECT_EQ(codec::write_text(trade_fill_state_snapshot(state)).value(),
              R"({"lastSeq":0,"fills":[],"normalizationUpdates":[],)"
              R"("retiredConnectionSequences":{}})");
    (void)trade_fill_state_ingest(state, keyed_fill());
    // An empty history and one with a single fill both report 0, so the number alone can't tell
    // them apart; the list of fills has to be looked at.
    EXPECT_EQ(trade_fill_state_snapshot(state).last_seq, 0U);  // one fill, numbered 0
    (void)trade_fill_state_ingest(state,
                                  with(keyed_fill(), [](auto& f) { f.exchange_name = "SGX"; }));
    (void)trade_fill_state_ingest(state, keyed_fill("43"));
    (void)trade_fill_state_ingest(state, with(keyed_fill("43"), [](auto& f) { f.price = 1.0; }));
    (void)trade_fill_state_ingest(state, with(keyed_fill(), [](auto& f) { f.price = 2.0; }));
    // Traced: the first fill is 0 and its exchange correction 1, fill "43" is 2 and its price
    // correction 3, and the second correction of the first fill is 4 and replaces 1.
    const auto snapshot = trade_fill_state_snapshot(state);
    std::vector<std::uint64_t> bases;
    std::vector<std::uint64_t> corrections;
    for (const auto& entry : snapshot.fills) bases.push_back(entry.seq);
    for (const auto& entry : snapshot.normalization_updates) corrections.push_back(entry.seq);
    EXPECT_EQ(bases, (std::vector<std::uint64_t>{0, 2}));
    // The replacement stands after the correction of "43" although its fill is older: corrections
    // are listed by their own numbers, not in the order of their base fills.
    EXPECT_EQ(corrections, (std::vector<std::uint64_t>{3, 4}));
    // The number covers both lists; here the newest entry is a correction, above the last base
    // fill's 2.
    EXPECT_EQ(snapshot.last_seq, 4U);
}

}  // namespace
}  // namespace ozmira_halvo::state::trades_state
