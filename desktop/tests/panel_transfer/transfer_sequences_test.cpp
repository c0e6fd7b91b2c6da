// The coordinator's rules as the windows meet them: sequences of commands from windows A (the
// source), B (the target), C and D of the workspace "Desk", each step's answer, what reached the
// commands that wait, and the tables afterwards (transfer_bench.hpp says how they are written).
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "transfer_bench.hpp"

namespace ozmira_halvo::panel_transfer_test {
namespace {

using namespace std::chrono_literals;

// A step holds a function rather than a finished string, so that it runs only when its turn comes:
// b.target_id("w") or b.tokens["A"] means something only after earlier steps have changed the
// bench. PT_STEP fills the struct with braces, so it has to stay an aggregate with run first and
// expected second.
struct SequenceStep {
    // Takes the bench by reference because the steps of a case build on each other: the tables,
    // the clock and the waiting commands left by one step are where the next one starts.
    std::function<std::string(TransferBench&)> run;
    // Compared as a whole, so a step that sends several commands lists their answers in one
    // string, in the form all() gives them.
    std::string expected;
};

// One scenario that stands by itself. Steps may lean on earlier steps of the same case but not on
// another case, so cases can be added, removed or reordered freely.
struct SequenceCase {
    const char* name;
    std::vector<SequenceStep> steps;
    // Compared with bench.summary() after the last step. This is what shows that a refused command
    // had no side effect: three refused registrations after A's own must still leave just
    // "regs[A]".
    std::string tables_after;
};

// Wraps an expression over `b` in a lambda without captures, so a step can use the bench and
// namespace-scope names but no local of the test. The preprocessor splits arguments at commas
// outside parentheses, and braces do not protect them. That is why a step that first moves the
// clock is written `(b.advance(15s), b.prepare(...))`, with its own parentheses, and why longer
// steps are a `[&] { ... }()` with no bare comma in the body.
#define PT_STEP(expr, expected)                                        \
    SequenceStep {                                                     \
        [](TransferBench& b) -> std::string { return expr; }, expected \
    }

// The answers of several commands, sent in the order written (a braced list is evaluated in
// order; the operands of `+` are not).
std::string all(std::initializer_list<std::string> answers) {
    std::string out;
    // The separator is chosen by the text gathered so far, not by position: {"accepted",
    // "completed"} becomes "accepted, completed", and a single answer comes back without a comma.
    for (const auto& answer : answers) out += (out.empty() ? "" : ", ") + answer;
    return out;
}

// Both windows registered, the panel exported and the target told it is prepared.
std::string exported(TransferBench& b, const std::string& panel = kMovedId) {
    // The answers of these four calls are dropped, as they only set the scene. A failure among
    // them still shows, because the export can be answered "completed" only for a transfer that
    // was prepared and claimed.
    b.reg("A");
    b.reg("B");
    b.prepare("B", "A", panel, "w");
    // The claim has to come before the export: a reply to a request nobody claimed is answered
    // "failed(certain)" and leaves the target waiting.
    b.claim("A", "w");
    // The first answer is what the source hears, the second what reached the target's waiting
    // prepare. With the default panel the result is "completed, prepared M rev 1".
    return all({b.export_ok("A", "w"), b.outcome("w")});
}

// ... and committed by the target: the removal request is out and claimed.
std::string removal_claimed(TransferBench& b) {
    // The result is not needed here; the cases that begin with exported() as a step check it.
    exported(b);
    // The same transfer is claimed a second time, which works because the commit put out a new
    // request: the claim of the export does not count for the removal. The result is "wait, asks A
    // to remove, accepted".
    return all({b.commit("B", "w", "c"), b.claim("A", "w")});
}

// Each case on a bench of its own: every step's answer, then the tables.
template <std::size_t N>
void run_sequences(const SequenceCase (&cases)[N]) {
    // The array is taken by reference with its size deduced, so a table needs no count of its own
    // to be kept in step when a case is added.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new bench for each case starts with empty tables, so names such as "w" can be reused
        // and revisions start at 1 again.
        TransferBench bench;
        // Steps are checked with EXPECT, so a wrong answer does not stop the case. The later steps
        // then run on tables the case did not foresee, which makes the first failing step the one
        // to read. Steps are numbered from 1 in the message.
        for (std::size_t i = 0; i < c.steps.size(); ++i)
            EXPECT_EQ(c.steps[i].run(bench), c.steps[i].expected) << "step " << i + 1;
        // Taken after the last step, so it also covers what that step changed without saying so in
        // its answer.
        EXPECT_EQ(bench.summary(), c.tables_after);
        // Every outcome decided was handed out before the lock would have been released.
        EXPECT_TRUE(bench.tables.pending_outcomes.empty());
    }
}

// Two kinds of failure run through these cases. After "failed(certain)" the target's imported copy
// is retired, because the source still has its panel. After "failed(uncertain)" on a removal the
// import stays live, because the source's copy may already be gone and retiring both could lose
// the panel. Compare the two removal cases: the refusal for certain ends with "B/dock-B/M@1~", the
// one the source cannot vouch for with "B/dock-B/M@1".
TEST(PanelTransferSequences, EachStepAnswersAndLeavesTheTablesAsTheRulesSay) {
    // In the tables, "~" marks a retired identity, "@1" the write revision, "->" the id a panel
    // took in its new window, and "(8)" how many commands wait on the transfer. Revisions are
    // handed out by prepares and survive a reset: in the sign-in case w takes 1 and x takes 2, so
    // v is prepared with 3 although the tables were emptied in between. A last word such as "epoch
    // 1" appears once a reset has happened.
    const SequenceCase cases[] = {
        {"a move goes through",
         {PT_STEP(all({b.reg("A"), b.reg("B")}), "registered, registered"),
          PT_STEP(b.prepare("B", "A", kMovedId, "w"), "wait, asks A to export"),
          PT_STEP(b.outcome("w"), "pending"), PT_STEP(b.claim("A", "w"), "accepted"),
          PT_STEP(b.export_ok("A", "w"), "completed"), PT_STEP(b.outcome("w"), "prepared M rev 1"),
          PT_STEP(b.summary(),
                  "regs[A B] w=Prepared "
                  "A/dock-A/M B/dock-B/M@1"),
          PT_STEP(b.commit("B", "w", "c"), "wait, asks A to remove"),
          PT_STEP(b.claim("A", "w"), "accepted"),
          PT_STEP(b.reply("A", "w", true, false, std::nullopt), "committed"),
          PT_STEP(b.outcome("c"), "completed"),
          // A late repeat of either side is answered from the tombstone.
          PT_STEP(b.reply("A", "w", true, false, std::nullopt), "completed"),
          PT_STEP(b.commit("B", "w", "again"), "completed")},
         "regs[A B] w=Committed A/dock-A/M~ B/dock-B/M@1"},

        {"a panel of another id takes a new one, its children after it",
         {PT_STEP(all({b.reg("A"), b.reg("B")}), "registered, registered"),
          PT_STEP(b.prepare("B", "A", "p1", "w"), "wait, asks A to export"),
          PT_STEP(b.claim("A", "w"), "accepted"),
          PT_STEP(b.export_ok("A", "w", {"-a", "-b"}), "completed"),
          PT_STEP(b.outcome("w"), "prepared w.new rev 1"),
          PT_STEP(std::to_string(b.target_id("w").starts_with("panel_") &&
                                 b.target_id("w").size() == 42),
                  "1")},
         "regs[A B] w=Prepared A//p1-a->w.new A//p1-b->w.new A/dock-A/p1->w.new "
         "B/dock-B/w.new-a->w.new@1 B/dock-B/w.new-b->w.new@1 B/dock-B/w.new@1"},

        {"a panel that came by a move keeps its id when it moves on",
         {PT_STEP(all({b.reg("A"), b.reg("B"), b.reg("C")}), "registered, registered, registered"),
          PT_STEP((b.move_through("B", "A", "p1", "w"), b.outcome("w.commit")), "completed"),
          PT_STEP(b.prepare("C", "B", b.target_id("w"), "v"), "wait, asks B to export"),
          PT_STEP(all({b.claim("B", "v"), b.export_ok("B", "v")}), "accepted, completed"),
          PT_STEP(b.outcome("v"), "prepared w.new rev 2")},
         "regs[A B C] v=Prepared w=Committed A/dock-A/p1->w.new~ B/dock-B/w.new@1 "
         "C/dock-C/w.new@2"},

        {"the same ticket is good for one transfer, even after it failed",
         {PT_STEP(all({b.reg("A"), b.reg("B"), b.reg("C")}), "registered, registered, registered"),
          PT_STEP(
              [&] {
                  // The ticket is made once and kept, so that the three prepares below present the
                  // very same one. Other cases pass the source window instead and can prepare
                  // again after a cancel, as the loop of the 128 transfers does.
                  const auto ticket = b.ticket("A", kMovedId);
                  // Separate statements fix the order of prepare and cancel; as operands of one
                  // `+` chain they could run in either order.
                  const auto first = b.prepare("B", ticket, "w");
                  // The cancel frees both A and B. Without it the refusals that follow could also
                  // come from the rule that a window gives one panel and receives one at a time.
                  const auto cancelled = b.cancel("B", "w");
                  // B and then C try the used ticket. C has had no part in any transfer, so its
                  // refusal shows that the ticket itself is spent, not just spent for the window
                  // that used it.
                  return first + ", " + cancelled + ", " +
                         all({b.prepare("B", ticket, "x"), b.prepare("C", ticket, "y")});
              }(),
              "wait, asks A to export, completed, failed(certain), failed(certain)"),
          PT_STEP(b.outcome("w"), "failed(certain)")},
         "regs[A B C] w=Failed"},

        {"a window gives one panel and receives one at a time, and may do both at once",
         {PT_STEP(all({b.reg("A"), b.reg("B"), b.reg("C"), b.reg("D")}),
                  "registered, registered, registered, registered"),
          PT_STEP(b.prepare("B", "A", "p1", "w"), "wait, asks A to export"),
          PT_STEP(b.prepare("C", "A", "p2", "x"), "failed(certain)"),
          PT_STEP(b.prepare("B", "D", "p3", "y"), "failed(certain)"),
          PT_STEP(b.prepare("A", "C", "p4", "z"), "wait, asks C to export")},
         "regs[A B C D] w=AwaitingExport(1) z=AwaitingExport(1)"},

        {"a commit after the prepared deadline leaves the transfer; the next prepare fails it",
         {PT_STEP(exported(b), "completed, prepared M rev 1"), PT_STEP(b.reg("C"), "registered"),
          PT_STEP((b.advance(15001ms), b.commit("B", "w", "c")), "failed(certain)"),
          PT_STEP(b.summary(), "regs[A B C] w=Prepared A/dock-A/M B/dock-B/M@1"),
          PT_STEP(b.cancel("B", "w"), "completed"),
          PT_STEP(b.prepare("C", "A", "p2", "x"), "wait, asks A to export"),
          PT_STEP(b.cancel("B", "w"), "failed(uncertain)")},
         "regs[A B C] w=Failed x=AwaitingExport(1) A/dock-A/M B/dock-B/M@1~"},

        {"a prepared transfer past its deadline is failed by the next prepare of any window",
         {PT_STEP(exported(b), "completed, prepared M rev 1"),
          PT_STEP(all({b.reg("C"), b.reg("D")}), "registered, registered"),
          PT_STEP((b.advance(15s), b.prepare("D", "C", "p2", "x")), "wait, asks C to export"),
          PT_STEP(b.commit("B", "w", "c"), "failed(certain)")},
         "regs[A B C D] w=Failed x=AwaitingExport(1) A/dock-A/M B/dock-B/M@1~"},

        {"commits share one removal request and one outcome; a ninth is refused",
         {PT_STEP(exported(b), "completed, prepared M rev 1"),
          PT_STEP(b.commit("B", "w", "c1"), "wait, asks A to remove"),
          PT_STEP(b.commit("B", "w", "c2"), "wait, sends nothing"),
          PT_STEP(
              [&] {
                  std::string out;
                  // c1 and c2 already wait, so these six bring the waiters to eight, the most a
                  // transfer takes. Each answers "wait, sends nothing", since the request of c1
                  // serves them all, and c9 in the next step is turned away.
                  for (int i = 3; i <= 8; ++i)
                      out += b.commit("B", "w", "c" + std::to_string(i)) + "; ";
                  // The text keeps its trailing "; ", and the expected string ends the same way.
                  return out;
              }(),
              "wait, sends nothing; wait, sends nothing; wait, sends nothing; wait, sends nothing; "
              "wait, sends nothing; wait, sends nothing; "),
          PT_STEP(b.commit("B", "w", "c9"), "failed(uncertain)"),
          PT_STEP(b.summary(), "regs[A B] w=AwaitingRemoval(8) A/dock-A/M B/dock-B/M@1"),
          PT_STEP(all({b.claim("A", "w"), b.reply("A", "w", true, false, std::nullopt)}),
                  "accepted, committed"),
          PT_STEP(all({b.outcome("c1"), b.outcome("c2"), b.outcome("c8")}),
                  "completed, completed, completed")},
         "regs[A B] w=Committed A/dock-A/M~ B/dock-B/M@1"},

        {"a request is claimed once, and a reply needs the claim",
         {PT_STEP(all({b.reg("A"), b.reg("B")}), "registered, registered"),
          PT_STEP(b.prepare("B", "A", kMovedId, "w"), "wait, asks A to export"),
          PT_STEP(b.export_ok("A", "w"), "failed(certain)"), PT_STEP(b.outcome("w"), "pending"),
          PT_STEP(all({b.claim("A", "w"), b.claim("A", "w")}), "accepted, failed(certain)"),
          PT_STEP(b.claim("B", "w"), "failed(certain)"),
          PT_STEP(b.export_ok("A", "w"), "completed"),
          PT_STEP(b.export_ok("A", "w"), "failed(certain)")},
         "regs[A B] w=Prepared A/dock-A/M B/dock-B/M@1"},

        {"a removal the source cannot vouch for fails uncertain and keeps the import",
         {PT_STEP(removal_claimed(b), "wait, asks A to remove, accepted"),
          PT_STEP(b.reply("A", "w", false, true, std::nullopt), "failed(uncertain)"),
          PT_STEP(b.outcome("c"), "failed(uncertain)"),
          PT_STEP(b.commit("B", "w", "again"), "failed(uncertain)")},
         "regs[A B] w=FailedUncertain A/dock-A/M B/dock-B/M@1"},

        {"a removal refused for certain retires the import",
         {PT_STEP(removal_claimed(b), "wait, asks A to remove, accepted"),
          PT_STEP(b.reply("A", "w", false, false, std::nullopt), "failed(certain)"),
          PT_STEP(b.outcome("c"), "failed(certain)"),
          PT_STEP(b.commit("B", "w", "again"), "failed(certain)")},
         "regs[A B] w=Failed A/dock-A/M B/dock-B/M@1~"},

        {"the source closed while its panel awaits removal: uncertain",
         {PT_STEP(removal_claimed(b), "wait, asks A to remove, accepted"),
          PT_STEP(b.destroyed("A"), "done"), PT_STEP(b.outcome("c"), "failed(uncertain)")},
         "regs[B] w=FailedUncertain A/dock-A/M~ B/dock-B/M@1"},

        {"the source closed while the export is awaited: certain",
         {PT_STEP(all({b.reg("A"), b.reg("B")}), "registered, registered"),
          PT_STEP(b.prepare("B", "A", kMovedId, "w"), "wait, asks A to export"),
          PT_STEP(b.destroyed("A"), "done"), PT_STEP(b.outcome("w"), "failed(certain)"),
          PT_STEP(b.claim("A", "w"), "failed(certain)")},
         "regs[B] w=Failed"},

        {"the target closed after the export: certain, and its copy retired",
         {PT_STEP(exported(b), "completed, prepared M rev 1"), PT_STEP(b.destroyed("B"), "done"),
          // Unregistered now, so a commit cannot tell what became of the source's copy.
          PT_STEP(b.commit("B", "w", "c"), "failed(uncertain)")},
         "regs[A] w=Failed A/dock-A/M B/dock-B/M@1~"},

        {"a new registration replaces the token and ends the window's transfers",
         {PT_STEP(all({b.reg("A"), b.reg("B")}), "registered, registered"),
          PT_STEP(b.prepare("B", "A", kMovedId, "w"), "wait, asks A to export"),
          PT_STEP(b.claim("A", "w"), "accepted"),
          PT_STEP(
              [&] {
                  // Made before A registers again, so it carries the token that the next line
                  // replaces.
                  const auto old_ticket = b.ticket("A", "p2");
                  // Registering again also ends w, in which A is the source, even though A had
                  // already claimed the export.
                  const auto again = b.reg("A");
                  // Three effects of the new registration, in order: B's waiting prepare is told
                  // of the failure, A's late export is refused, and the old ticket no longer
                  // matches A's token. The step after this one makes a fresh ticket, which is
                  // accepted.
                  return again + ", " +
                         all({b.outcome("w"), b.export_ok("A", "w"),
                              b.prepare("B", old_ticket, "x")});
              }(),
              "registered, failed(certain), failed(certain), failed(certain)"),
          PT_STEP(b.prepare("B", "A", "p2", "y"), "wait, asks A to export")},
         "regs[A B] w=Failed y=AwaitingExport(1)"},

        {"a dispose with another token changes nothing",
         {PT_STEP(b.reg("A"), "registered"), PT_STEP(b.dispose("A", "not-the-token"), "completed"),
          PT_STEP(b.summary(), "regs[A]"), PT_STEP(b.dispose("A", b.tokens["A"]), "completed")},
         "regs[]"},

        {"sign-in resets: every waiter answered, everything emptied, the counter kept",
         {PT_STEP(all({b.reg("A"), b.reg("B"), b.reg("C"), b.reg("D")}),
                  "registered, registered, registered, registered"),
          PT_STEP(b.prepare("B", "A", kMovedId, "w"), "wait, asks A to export"),
          PT_STEP(all({b.prepare("D", "C", "p2", "x"), b.claim("C", "x"), b.export_ok("C", "x"),
                       b.commit("D", "x", "c")}),
                  "wait, asks C to export, accepted, completed, wait, asks C to remove"),
          PT_STEP(b.reset(), "done"),
          PT_STEP(all({b.outcome("w"), b.outcome("c")}), "failed(certain), failed(uncertain)"),
          PT_STEP(b.summary(), "regs[] epoch 1"),
          PT_STEP(all({b.reg("A"), b.reg("B"), b.prepare("B", "A", kMovedId, "v")}),
                  "registered, registered, wait, asks A to export"),
          PT_STEP(all({b.claim("A", "v"), b.export_ok("A", "v"), b.outcome("v")}),
                  "accepted, completed, prepared M rev 3")},
         "regs[A B] v=Prepared A/dock-A/M B/dock-B/M@3 epoch 1"},

        {"a caller registered for another workspace loses its registration",
         {PT_STEP(all({b.reg("A"), b.reg("B")}), "registered, registered"),
          PT_STEP(b.prepare("B", "A", kMovedId, "w"), "wait, asks A to export"),
          PT_STEP((b.active = "Other", b.claim("A", "w")), "failed(certain)"),
          PT_STEP(b.outcome("w"), "failed(certain)"),
          PT_STEP(b.commit("B", "w", "c"), "failed(uncertain)"),
          PT_STEP(b.reply("A", "w", true, false, std::nullopt), "failed(uncertain)"),
          PT_STEP(all({b.cancel("B", "w"), b.prepare("B", "A", "p2", "x")}),
                  "failed(certain), failed(certain)")},
         "regs[] w=Failed"},

        {"a register of another workspace or without a layout key changes nothing",
         {PT_STEP(b.reg("A"), "registered"), PT_STEP(b.reg("A", "Other"), "failed(certain)"),
          PT_STEP(b.reg("A", kDesk, ""), "failed(certain)"),
          PT_STEP(b.reg("B", "desk"), "failed(certain)")},
         "regs[A]"},

        {"commit and cancel of no transfer, not the target's, or in the wrong stage",
         {PT_STEP(all({b.reg("A"), b.reg("B"), b.reg("C")}), "registered, registered, registered"),
          PT_STEP(all({b.commit("B", "none", "c0"), b.cancel("B", "none")}),
                  "failed(uncertain), failed(uncertain)"),
          PT_STEP(b.prepare("B", "A", kMovedId, "w"), "wait, asks A to export"),
          PT_STEP(b.commit("C", "w", "c1"), "failed(certain)"),
          PT_STEP(b.commit("B", "w", "c2"), "failed(certain)"),
          PT_STEP(b.cancel("C", "w"), "failed(uncertain)"),
          PT_STEP(all({b.claim("A", "w"), b.export_ok("A", "w"), b.commit("B", "w", "c3"),
                       b.cancel("B", "w")}),
                  "accepted, completed, wait, asks A to remove, failed(uncertain)")},
         "regs[A B C] w=AwaitingRemoval(1) A/dock-A/M B/dock-B/M@1"},

        {"a cancel ends a prepared transfer and retires the import",
         {PT_STEP(exported(b), "completed, prepared M rev 1"),
          PT_STEP(b.cancel("B", "w"), "completed"),
          PT_STEP(b.commit("B", "w", "c"), "failed(certain)")},
         "regs[A B] w=Failed A/dock-A/M B/dock-B/M@1~"},

        {"a moved-away panel cannot move again, nor its id land in a third window",
         {PT_STEP(all({b.reg("A"), b.reg("B"), b.reg("C"), b.reg("D")}),
                  "registered, registered, registered, registered"),
          PT_STEP((b.move_through("B", "A", kMovedId, "w"), b.outcome("w.commit")), "completed"),
          PT_STEP(b.prepare("C", "A", kMovedId, "x"), "failed(certain)"),
          PT_STEP(b.prepare("D", "C", kMovedId, "y"), "failed(certain)"),
          PT_STEP(b.prepare("A", "B", kMovedId, "z"), "wait, asks B to export")},
         "regs[A B C D] w=Committed z=AwaitingExport(1) A/dock-A/M~ B/dock-B/M@1"},

        {"at 128 transfers a prepare is refused until tombstones expire",
         {PT_STEP(all({b.reg("A"), b.reg("B")}), "registered, registered"),
          PT_STEP(
              [&] {
                  // Fills the table to its limit without moving the clock, so the transfers end at
                  // the same instant and expire together. That is why they still block at 14,999
                  // ms and are gone one millisecond later, leaving the new transfer as the only
                  // one.
                  for (int i = 0; i < 128; ++i) {
                      // The name "t" is reused on purpose, as no single one of these transfers is
                      // looked at again. The panel ids run from p0 to p127.
                      b.prepare("B", "A", "p" + std::to_string(i), "t");
                      // Ends the transfer so that A may give and B may receive in the next round.
                      // The ended transfer stays behind as a tombstone and goes on counting
                      // towards the limit.
                      b.cancel("B", "t");
                  }
                  // Makes sure that the refusal in the next step comes from a full table and not
                  // from a prepare that failed somewhere in the loop.
                  return std::to_string(b.tables.transfers.size());
              }(),
              "128"),
          PT_STEP(b.prepare("B", "A", "p", "w"), "failed(certain)"),
          PT_STEP((b.advance(14999ms), b.prepare("B", "A", "p", "w")), "failed(certain)"),
          PT_STEP((b.advance(1ms), b.prepare("B", "A", "p", "w")), "wait, asks A to export"),
          PT_STEP(std::to_string(b.tables.transfers.size()), "1")},
         "regs[A B] w=AwaitingExport(1)"},

        {"an unregistered caller is refused with the flag of its action",
         {PT_STEP(all({b.reg("A"), b.reg("B")}), "registered, registered"),
          PT_STEP(b.prepare("B", "A", kMovedId, "w"), "wait, asks A to export"),
          PT_STEP(all({b.prepare("D", "A", "p2", "x"), b.commit("D", "w", "c"), b.cancel("D", "w"),
                       b.claim("D", "w"), b.reply("D", "w", true, false, std::nullopt)}),
                  "failed(certain), failed(uncertain), failed(certain), failed(certain), "
                  "failed(uncertain)"),
          PT_STEP(b.prepare("B", "D", "p3", "y"), "failed(certain)")},
         "regs[A B] w=AwaitingExport(1)"},
    };
    run_sequences(cases);
}

// Main keeps a dock view for every page it has shown, each registered under its layout key:
// "main/dash" and "main/sb" are two pages of the window "main", "pop" and "pad" pop-ups.
TEST(PanelTransferSequences, EveryDockViewOfAWindowGivesAndTakesPanelsOfItsOwn) {
    // A name with a slash picks one page where a page has to be chosen: as source, as receiver or
    // for a token. Claims, replies and commits name just the window "main", and the transfer
    // settles which page is meant. Note the last case: "pop" is of the old workspace too, but
    // keeps its registration because only the window that sent a command is checked and dropped.
    const SequenceCase cases[] = {
        {"a panel moves out of the page that registered first",
         {PT_STEP(all({b.reg("main", kDesk, "dash"), b.reg("main", kDesk, "sb"), b.reg("pop")}),
                  "registered, registered, registered"),
          PT_STEP(b.prepare("pop", "main/dash", kMovedId, "w"), "wait, asks main to export"),
          // Only that page claims it: the request carries its token.
          PT_STEP(std::to_string(b.requests["w"].token == b.tokens["main/dash"]), "1"),
          PT_STEP(all({b.claim("main", "w"), b.export_ok("main", "w"), b.outcome("w")}),
                  "accepted, completed, prepared M rev 1"),
          PT_STEP(all({b.commit("pop", "w", "c"), b.claim("main", "w"),
                       b.reply("main", "w", true, false, std::nullopt), b.outcome("c")}),
                  "wait, asks main to remove, accepted, committed, completed")},
         "regs[main/dash main/sb pop] w=Committed main/dash/M~ pop/dock-pop/M@1"},

        {"a panel lands in the page it is dropped on, not in the one that registered last",
         {PT_STEP(all({b.reg("main", kDesk, "dash"), b.reg("main", kDesk, "sb"), b.reg("pop")}),
                  "registered, registered, registered"),
          PT_STEP(b.prepare("main/dash", "pop", kMovedId, "w"), "wait, asks pop to export"),
          PT_STEP(all({b.claim("pop", "w"), b.export_ok("pop", "w"), b.outcome("w")}),
                  "accepted, completed, prepared M rev 1"),
          PT_STEP(all({b.commit("main", "w", "c"), b.claim("pop", "w"),
                       b.reply("pop", "w", true, false, std::nullopt), b.outcome("c")}),
                  "wait, asks pop to remove, accepted, committed, completed")},
         "regs[main/dash main/sb pop] w=Committed main/dash/M@1 pop/dock-pop/M~"},

        {"a window of several pages names the page that receives",
         {PT_STEP(all({b.reg("main", kDesk, "dash"), b.reg("main", kDesk, "sb"), b.reg("pop")}),
                  "registered, registered, registered"),
          PT_STEP(b.prepare("main", "pop", "p1", "w"), "failed(certain)"),
          PT_STEP(b.prepare("main/none", "pop", "p1", "x"), "failed(certain)"),
          PT_STEP(b.prepare("main/sb", "pop", "p1", "y"), "wait, asks pop to export")},
         "regs[main/dash main/sb pop] y=AwaitingExport(1)"},

        {"a page registered again, or disposed, ends its own moves alone",
         {PT_STEP(all({b.reg("main", kDesk, "dash"), b.reg("main", kDesk, "sb"), b.reg("pop"),
                       b.reg("pad")}),
                  "registered, registered, registered, registered"),
          PT_STEP(all({b.prepare("pop", "main/dash", "p1", "w"),
                       b.prepare("main/sb", "pad", "p2", "x")}),
                  "wait, asks main to export, wait, asks pad to export"),
          PT_STEP(all({b.reg("main", kDesk, "sb"), b.outcome("x"), b.outcome("w")}),
                  "registered, failed(certain), pending"),
          PT_STEP(b.claim("main", "w"), "accepted"),
          PT_STEP(all({b.dispose("main", b.tokens["main/dash"]), b.outcome("w")}),
                  "completed, failed(certain)")},
         "regs[main/sb pad pop] w=Failed x=Failed"},

        {"a window whose pages are all of another workspace loses them all",
         {PT_STEP(all({b.reg("main", kDesk, "dash"), b.reg("main", kDesk, "sb"), b.reg("pop")}),
                  "registered, registered, registered"),
          PT_STEP(b.prepare("pop", "main/dash", kMovedId, "w"), "wait, asks main to export"),
          PT_STEP((b.active = "Other", b.claim("main", "w")), "failed(certain)"),
          PT_STEP(b.outcome("w"), "failed(certain)")},
         "regs[pop] w=Failed"},
    };
    run_sequences(cases);
}

// Each case spoils one thing in a ticket that would otherwise be accepted. The limits are
// inclusive: an age of 15,000 ms passes and 15,001 does not, and likewise 1,000 and 1,001 ms ahead
// of the clock. This differs from a transfer's own deadline, where reaching 15 seconds is already
// too late.
TEST(PanelTransferSequences, TicketsAreCheckedAgainstTheClocksAndTheRegistrations) {
    struct Case {
        const char* name;
        // Gets the bench as well as the ticket, because one case needs the token that B was given
        // when it registered.
        std::function<void(TransferBench&, dto::PanelTransferTicket&)> edit;
        const char* expected;
    };
    // issued_at is a double, so values that are no point in time have to be refused too. NaN
    // deserves its own case: every ordered comparison with it is false, so a test of the form "too
    // old or too far ahead" alone would let it pass.
    const double inf = std::numeric_limits<double>::infinity();
    const Case cases[] = {
        {"as issued", [](auto&, auto&) {}, "wait, asks A to export"},
        {"issued 15,000 ms ago", [](auto&, auto& t) { t.issued_at -= 15000; },
         "wait, asks A to export"},
        {"issued 15,001 ms ago", [](auto&, auto& t) { t.issued_at -= 15001; }, "failed(certain)"},
        {"dated 1,000 ms ahead", [](auto&, auto& t) { t.issued_at += 1000; },
         "wait, asks A to export"},
        {"dated 1,001 ms ahead", [](auto&, auto& t) { t.issued_at += 1001; }, "failed(certain)"},
        {"an infinite issuedAt", [&](auto&, auto& t) { t.issued_at = inf; }, "failed(certain)"},
        {"a negative infinite issuedAt", [&](auto&, auto& t) { t.issued_at = -inf; },
         "failed(certain)"},
        {"an issuedAt that is not a number",
         [](auto&, auto& t) { t.issued_at = std::numeric_limits<double>::quiet_NaN(); },
         "failed(certain)"},
        {"uiGeneration 0", [](auto&, auto& t) { t.ui_generation = 0; }, "failed(certain)"},
        {"the largest uiGeneration", [](auto&, auto& t) { t.ui_generation = 4294967295U; },
         "wait, asks A to export"},
        {"an empty panel id", [](auto&, auto& t) { t.panel_id.clear(); }, "failed(certain)"},
        {"a panel id of 256 bytes", [](auto&, auto& t) { t.panel_id = std::string(256, 'x'); },
         "wait, asks A to export"},
        {"a panel id of 257 bytes", [](auto&, auto& t) { t.panel_id = std::string(257, 'x'); },
         "failed(certain)"},
        {"dropped on its own window",
         [](auto& b, auto& t) {
             // Label and token are changed together, which makes this a valid ticket of B. The
             // refusal then comes from source and target being the same window and not from a
             // token that does not match.
             t.window_label = "B";
             t.token = b.tokens["B"];
         },
         "failed(certain)"},
        {"another token than the source's", [](auto&, auto& t) { t.token += "x"; },
         "failed(certain)"},
        {"another workspace", [](auto&, auto& t) { t.workspace_id = "Other"; }, "failed(certain)"},
        {"a source that never registered", [](auto&, auto& t) { t.window_label = "C"; },
         "failed(certain)"},
    };
    for (const auto& c : cases) {
        // Each ticket meets fresh tables, so neither an earlier transfer nor a revision already
        // handed out can influence the answer.
        TransferBench bench;
        bench.reg("A");
        // Only A and B are registered; the case of the source that never registered relies on C
        // being absent.
        bench.reg("B");
        // Has to follow the registration of A, whose token the ticket carries.
        auto ticket = bench.ticket("A", kMovedId);
        c.edit(bench, ticket);
        // The answer also decides the revision expected below: a ticket that leads to a wait has
        // taken revision 1, a refused one leaves the counter at 0.
        EXPECT_EQ(bench.prepare("B", std::move(ticket), "w"), c.expected) << c.name;
        // A refused ticket consumes no write revision.
        EXPECT_EQ(bench.tables.identities.revision_counter(),
                  std::string(c.expected).starts_with("wait") ? 1U : 0U)
            << c.name;
    }
}

// Here the source's reply is at fault, not the ticket. Whatever is wrong with it, three places
// have to agree: the answer to A, the outcome for the waiting B, and the stage in the table. A bad
// export must not leave B waiting or let the source try again.
TEST(PanelTransferSequences, AnExportThatDoesNotBelongToItsTransferFailsIt) {
    struct Case {
        const char* name;
        // Sends A's reply for "w", after first moving the clock or preparing the registry where
        // the case calls for it, and returns the answer A gets.
        std::function<std::string(TransferBench&)> reply;
        const char* expected;
    };
    // Starts from a panel that would be accepted and replaces its definition alone, so a refusal
    // can be put down to the definition. The text must be valid JSON, because the parsed value is
    // dereferenced directly; "[1]" is valid JSON that merely is no object.
    const auto with_definition = [](const char* json) {
        auto panel = panel_for(kMovedId);
        panel.definition = *ozmira_shared::codec::parse_value(json);
        return panel;
    };
    // Makes suffixes that differ from one another: children(3) gives "-0", "-1" and "-2". The
    // children are stored by suffix, so repeated ones would not add up to the 64 and 65 the limit
    // is tested with.
    const auto children = [](int count) {
        std::vector<std::string> suffixes;
        for (int i = 0; i < count; ++i) suffixes.push_back("-" + std::to_string(i));
        return suffixes;
    };
    // The cases that are accepted sit right beside a limit, 14,999 ms against 15 seconds and 64
    // children against 65, so a limit moved by one breaks one of the pair.
    const Case cases[] = {
        {"in time", [](auto& b) { return b.export_ok("A", "w"); }, "completed"},
        {"one tick before the deadline",
         [](auto& b) { return (b.advance(14999ms), b.export_ok("A", "w")); }, "completed"},
        {"at the deadline", [](auto& b) { return (b.advance(15s), b.export_ok("A", "w")); },
         "failed(certain)"},
        {"not ok, whatever its uncertain flag",
         [](auto& b) { return b.reply("A", "w", false, true, panel_for(kMovedId)); },
         "failed(certain)"},
        {"without a panel", [](auto& b) { return b.reply("A", "w", true, false, std::nullopt); },
         "failed(certain)"},
        {"a definition without an id",
         [&](auto& b) { return b.reply("A", "w", true, false, with_definition(R"({"x":1})")); },
         "failed(certain)"},
        {"a definition of another panel",
         [&](auto& b) {
             // This definition does have an id, unlike the case before it, but not that of the
             // panel the transfer was prepared for.
             return b.reply("A", "w", true, false, with_definition(R"({"id":"panel_other"})"));
         },
         "failed(certain)"},
        {"a definition that is no object",
         [&](auto& b) { return b.reply("A", "w", true, false, with_definition(R"([1])")); },
         "failed(certain)"},
        {"64 children", [&](auto& b) { return b.export_ok("A", "w", children(64)); }, "completed"},
        {"65 children", [&](auto& b) { return b.export_ok("A", "w", children(65)); },
         "failed(certain)"},
        {"a child with an empty suffix", [](auto& b) { return b.export_ok("A", "w", {""}); },
         "failed(certain)"},
        {"a child that is not the panel's",
         [](auto& b) {
             auto panel = panel_for(kMovedId, {"-a"});
             // The child keeps its key "-a" while its panelId names another panel, so the suffix
             // alone must not be taken as proof that the child belongs here.
             panel.children["-a"].set("panelId", ozmira_shared::codec::Value("other-a"));
             return b.reply("A", "w", true, false, std::move(panel));
         },
         "failed(certain)"},
        {"a child that is no object",
         [](auto& b) {
             auto panel = panel_for(kMovedId);
             // The panel is made without children and then given one that is a plain string, which
             // has no panelId to compare.
             panel.children.emplace("-a", ozmira_shared::codec::Value("x"));
             return b.reply("A", "w", true, false, std::move(panel));
         },
         "failed(certain)"},
        {"a live copy already at the target's place",
         [](auto& b) {
             (void)b.tables.identities.record_export({{}, {{kDesk, "B", "dock-B", kMovedId}}},
                                                     "another", "9");
             // The export itself is sound. It fails because the line before recorded a live copy
             // of the same panel in B's dock for another transfer. A retired entry would not block
             // it: elsewhere a panel moves back to a window it had left.
             return b.export_ok("A", "w");
         },
         "failed(certain)"},
        {"a registry with no room for the new keys",
         [](auto& b) {
             // Starts at the current size so that the registry ends with exactly one free place.
             // The export needs two new keys, one for the panel in A and one for its copy in B, so
             // it has to be refused as a whole and not half recorded.
             for (std::size_t i = b.tables.identities.size(); i < ws::kMaxPanelIdentities - 1; ++i)
                 (void)b.tables.identities.record_export(
                     {{}, {{kDesk, "D", "dock-D", "filler" + std::to_string(i)}}}, "f", "1");
             // The reply is a good one and in time, so the missing room is the only reason left
             // for the failure.
             return b.export_ok("A", "w");
         },
         "failed(certain)"},
    };
    for (const auto& c : cases) {
        TransferBench bench;
        bench.reg("A");
        bench.reg("B");
        bench.prepare("B", "A", kMovedId, "w");
        // Without the claim a reply is refused for that reason alone, and the cases would no
        // longer test what the reply contains.
        bench.claim("A", "w");
        const auto answer = c.reply(bench);
        EXPECT_EQ(answer, c.expected) << c.name;
        // Taken from the actual answer and not from c.expected, so the checks below compare the
        // three views of the transfer with each other even when the answer itself is wrong.
        const bool accepted = answer == "completed";
        // B hears of the failure at once, through the prepare it has waiting, and does not have to
        // sit out the deadline.
        EXPECT_EQ(bench.outcome("w"), accepted ? "prepared M rev 1" : "failed(certain)") << c.name;
        // Looks up the id behind the test's name "w". at() throws if there is no such entry, so
        // this also requires a failed transfer to stay in the table.
        const auto& transfer = bench.tables.transfers.at(bench.transfers["w"]);
        EXPECT_EQ(stage_text(transfer.stage), std::string(accepted ? "Prepared" : "Failed"))
            << c.name;
    }
}

#undef PT_STEP

}  // namespace
}  // namespace ozmira_halvo::panel_transfer_test
