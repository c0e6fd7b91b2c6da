// The order alert and audit commands as a page of the real front end calls them, in headless
// Chromium, against the back end in this process: acknowledging and resolving alerts (each change
// pushed once, anything else answered null), the audit trail's snapshot through its filter, the
// page's own audit entries (a known id, an oversized one, a filter that does not read), and each
// profile's alerts in its own file.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "milestone_run.hpp"
#include "ozmira_shared/codec/api.hpp"
#include "services/orders_services/order_alert_service.hpp"
#include "state/auth_state/session_state.hpp"
#include "state/orders_state/order_alert_state.hpp"

namespace ozmira_milestone_test {
namespace {

namespace dm = ozmira_halvo::domain::tessaro_dm;
namespace svc = ozmira_halvo::services::orders_services;
namespace auth = ozmira_halvo::state::auth_state;

// The page keeps every alert push.
const char* kListenToAlerts = R"(async () => {
  window.__alerts = []
  window.__OZMIRA_SHELL__.listen('trade:order-alerts', (event) => window.__alerts.push(event.payload))
  return {}
})";

// Invokes `command` with the JSON `args` and gives back the reply as JSON text (a refusal as
// "refused: <text>", an error record as its JSON), and the alert pushes seen so far.
std::string alert_page_call(const std::string& command, const std::string& args) {
    // `args` is pasted in as a JavaScript object, so it must be valid JSON. A refusal is caught
    // and turned into text, which lets a step compare it like any other reply. The count is taken
    // after the reply has come and is handed over as a string. `kListenToAlerts` must have run in
    // the page before, since `window.__alerts` is read outside the try and would throw if it were
    // not set.
    return "async () => { let reply; try { reply = JSON.stringify(await window.__OZMIRA_SHELL__"
           ".invoke('" +
           command + "', " + args +
           ")) } catch (e) { reply = 'refused: ' + (typeof e === 'string' ? e : e instanceof "
           "Error ? e.message : JSON.stringify(e)) } "
           "return { reply, pushes: String(window.__alerts.length) } }";
}

dm::OrderAlert page_alert_for(const std::string& client_order_id, std::uint64_t timeout_ms,
                              std::uint64_t now_ms) {
    // The alerts differ only in client order id and times; everything else is fixed. The caller
    // passes the clock reading, so several alerts can share one starting time.
    auto alert = ozmira_halvo::state::orders_state::new_order_alert(
        dm::OrderAlertAction::submit, dm::OrderAlertMatchKey::client_order_id, client_order_id,
        client_order_id, {}, "A1", {}, "buy", "limit", timeout_ms, now_ms);
    alert.connection_id = "vkm-1";
    return alert;
}

std::string alert_file_text(const std::filesystem::path& path) {
    // A file that does not exist yet gives an empty string and no error, so this can be polled
    // until the file has been written.
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(AlertCommands, ThePageAcknowledgesResolvesAndReadsAlertsAndTheAuditTrail) {
    MilestoneRun run;
    if (const auto why = milestone_skip_reason(run); !why.empty()) GTEST_SKIP() << why;
    ASSERT_EQ(run.failure(), "");
    const auto& app = run.app();
    auto session = app.state<auth::SessionState>();
    ASSERT_TRUE(session->try_begin({"alice", "alice-token", {}}));
    ASSERT_EQ(run.attach_page(), "");
    // The listener has to be in place before the first alert is registered, because the steps
    // below compare the total number of pushes and an early one would be missing from it.
    ASSERT_TRUE(run.in_page(kListenToAlerts));

    const std::uint64_t now = app.runtime().wall_clock().now_unix_ms();
    // With 60 s to run, this alert is meant to stay watching through the steps; falling due among
    // them would add a push and upset the totals. The other has 1 ms and falls due almost at once.
    const auto watching = svc::register_order_alert(app, page_alert_for("W-1", 60'000, now));
    const auto due = svc::register_order_alert(app, page_alert_for("D-1", 1, now));
    // The due one turns active on its deadline task; the page sees three pushes then.
    ASSERT_TRUE(ozmira_desktop_test::eventually(
        [&] {
            // Three pushes are one for each of the two registrations and one for `D-1` turning
            // active. The snapshot command is used for the polling because it changes nothing and
            // pushes nothing itself.
            auto seen = run.in_page(alert_page_call("order_alert_snapshot", "{}"));
            return seen && seen->at("pushes") == "3";
        },
        30s));

    // The id is not escaped, so it must hold no quotes or backslashes.
    const auto quoted = [](const std::string& id) { return R"({"alertId":")" + id + R"("})"; };
    // A step fills either `reply_holds` or `reply`, and an empty `reply_holds` selects the exact
    // comparison. `pushes` is the running total since the listener started, not the number this
    // step caused.
    struct Step {
        const char* name;
        std::string command;
        std::string args;
        std::string reply_holds;  // empty: the reply is exactly `reply`
        std::string reply;
        const char* pushes;
    };
    // The order matters, as the steps walk one alert from active to acknowledged to resolved.
    // Those two changes take the total from 3 to 4 and from 4 to 5, while steps answered null or
    // refused leave it alone. The blank put before the id must make it unknown, so ids are not
    // trimmed here. In the snapshot `lastSeq` is 5, equal to the number of pushes.
    const Step steps[] = {
        {"a watching alert is not acknowledged", "acknowledge_order_alert", quoted(watching), "",
         R"({"result":null})", "3"},
        {"an id is used as received", "acknowledge_order_alert", quoted(" " + due), "",
         R"({"result":null})", "3"},
        {"an active alert is", "acknowledge_order_alert", quoted(due), R"("status":"acknowledged")",
         "", "4"},
        {"only once", "acknowledge_order_alert", quoted(due), "", R"({"result":null})", "4"},
        {"an acknowledged alert is resolved by hand", "resolve_order_alert", quoted(due),
         R"("resolveReason":"manual")", "", "5"},
        {"once", "resolve_order_alert", quoted(due), "", R"({"result":null})", "5"},
        {"an unknown id", "resolve_order_alert", quoted("nope"), "", R"({"result":null})", "5"},
        {"a missing id is refused", "resolve_order_alert", "{}", "refused: ", "", "5"},
        {"the snapshot", "order_alert_snapshot", "{}", R"({"result":{"lastSeq":5,"alerts":[)", "",
         "5"},
    };
    for (const auto& step : steps) {
        auto seen = run.in_page(alert_page_call(step.command, step.args));
        ASSERT_TRUE(seen) << step.name << ": " << seen.error();
        if (step.reply_holds.empty()) {
            EXPECT_EQ(seen->at("reply"), step.reply) << step.name;
        } else {
            EXPECT_NE(seen->at("reply").find(step.reply_holds), std::string::npos)
                << step.name << ": " << seen->at("reply");
        }
        EXPECT_EQ(seen->at("pushes"), step.pushes) << step.name;
    }

    // The page's own audit entries and the trail's snapshot.
    const auto entry = [](const std::string& id, std::size_t note_bytes) {
        // `note_bytes` letters pad the message, so the size of an entry can be set without
        // changing anything else in it.
        return R"({"event":{"auditId":")" + id +
               R"(","timestampMs":1700000000000,"action":"add","status":"sent","source":"page",)"
               R"("message":")" +
               std::string(note_bytes, 'x') + R"("}})";
    };
    // The trail has its own numbering, apart from the alerts. `au-1` takes 1 and `au-2` takes 2;
    // the repeated id and the oversized entry use up no number, so `lastSeq` is still 2
    // afterwards. Unlike an alert id, ` au-1 ` with blanks around it counts as the same id. A
    // limit of 1 gives the newest entry, seq 2, and not the oldest.
    const Step audit[] = {
        {"an entry", "append_order_audit_event", entry("au-1", 0), R"("seq":1)", "", "5"},
        {"its id again", "append_order_audit_event", entry(" au-1 ", 0), "", R"({"result":null})",
         "5"},
        {"the next one", "append_order_audit_event", entry("au-2", 0), R"("seq":2)", "", "5"},
        {"an entry too large to store", "append_order_audit_event", entry("au-3", 70'000),
         "order audit event too large: ", "", "5"},
        {"everything", "order_audit_snapshot", R"({"filter":{}})",
         R"("lastSeq":2,"events":[{"seq":1,)", "", "5"},
        {"the newest", "order_audit_snapshot", R"({"filter":{"limit":1}})",
         R"({"result":{"lastSeq":2,"events":[{"seq":2,)", "", "5"},
        {"a filter that does not read", "order_audit_snapshot", R"({"filter":3})",
         "refused: invalid args `filter` for command `order_audit_snapshot`", "", "5"},
    };
    for (const auto& step : audit) {
        auto seen = run.in_page(alert_page_call(step.command, step.args));
        ASSERT_TRUE(seen) << step.name << ": " << seen.error();
        if (step.reply_holds.empty()) {
            EXPECT_EQ(seen->at("reply"), step.reply) << step.name;
        } else {
            EXPECT_NE(seen->at("reply").find(step.reply_holds), std::string::npos)
                << step.name << ": " << seen->at("reply");
        }
    }

    // Each profile's alerts in its own file.
    const auto alice_file = svc::order_alert_file(
        app, run.owner_profile.empty() ? *auth::operation_owner_profile(app) : run.owner_profile);
    ASSERT_TRUE(alice_file);
    // The file may be written after the command has answered. Waiting for number 5, the last
    // change made above, makes sure the bytes kept next are the final ones; a later write would
    // otherwise look like Bob's session changing Alice's file. The file has a blank after the
    // colon, which the page's replies do not.
    ASSERT_TRUE(ozmira_desktop_test::eventually(
        [&] { return alert_file_text(*alice_file).find("\"lastSeq\": 5") != std::string::npos; },
        30s))
        << alert_file_text(*alice_file);
    const std::string alice_bytes = alert_file_text(*alice_file);
    session->end_for_logout();
    // Alice's alerts are dropped from memory between the two sessions, so what Bob sees afterwards
    // comes from his own session.
    app.state<ozmira_halvo::state::orders_state::OrderAlertState>()->clear();
    ASSERT_TRUE(session->try_begin({"bob", "bob-token", {}}));
    svc::register_order_alert(app, page_alert_for("B-1", 60'000, now));
    const auto bob_file = svc::order_alert_file(app, *auth::operation_owner_profile(app));
    ASSERT_TRUE(bob_file);
    // The checks below mean nothing if both profiles share one path, so the test stops here in
    // that case.
    ASSERT_NE(*bob_file, *alice_file);
    // Bob's own alert has to be in his file before `W-1` is looked for: a file not yet written
    // reads as empty and would pass that check without showing anything.
    ASSERT_TRUE(ozmira_desktop_test::eventually(
        [&] { return alert_file_text(*bob_file).find("B-1") != std::string::npos; }, 30s));
    EXPECT_EQ(alert_file_text(*bob_file).find("W-1"), std::string::npos);
    // Compared byte for byte, after Bob's file is known to be written, so that even a rewrite of
    // Alice's file with other content would show.
    EXPECT_EQ(alert_file_text(*alice_file), alice_bytes);
    // The page was not attached again, so this also shows that a page open since Alice's session
    // is answered with Bob's alerts.
    auto bobs = run.in_page(alert_page_call("order_alert_snapshot", "{}"));
    ASSERT_TRUE(bobs);
    EXPECT_EQ(bobs->at("reply").find("W-1"), std::string::npos) << bobs->at("reply");
}

}  // namespace
}  // namespace ozmira_milestone_test
