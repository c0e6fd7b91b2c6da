// "order-alerts.json" read back: the snapshot, each alert with its sequence number, and the alert
// itself, in both forms, with every member's rule; and written again by the same declarations.
#include <gtest/gtest.h>

#include <string>

#include "domain/tessaro_dm/order_alert_dm.hpp"
#include "infra/orders/order_alert_repository.hpp"
#include "ozmira_shared/codec/api.hpp"

namespace {

namespace codec = ozmira_shared::codec;
using namespace ozmira_halvo::domain::tessaro_dm;

// The members are kept without their braces so that alert_with can append more before it closes
// the object. The row with no extra members in AlertMemberRules shows that these seven are enough
// for an alert to read.
constexpr const char* kAlertRequired =
    R"("alertId":"submit:client_order_id:c1:5:1","action":"submit","status":"watching",)"
    R"("matchKey":"client_order_id","matchValue":"c1","createdAtMs":5,"deadlineMs":9)";

// The separating comma is added only when there are extra members; with none it would stand before
// the closing brace and the text would no longer be valid JSON.
std::string alert_with(const std::string& members) {
    return members.empty() ? std::string("{") + kAlertRequired + "}"
                           : std::string("{") + kAlertRequired + "," + members + "}";
}

std::string snapshot_of(const std::string& alert) {
    return R"({"lastSeq":3,"alerts":[{"seq":3,"alert":)" + alert + "}]}";
}

TEST(OrderAlertSnapshotReading, TheSnapshotAndItsTwoForms) {
    EXPECT_EQ(codec::read_text<OrderAlertSnapshot>(R"({"lastSeq":0,"alerts":[]})").value(),
              OrderAlertSnapshot{});
    EXPECT_EQ(codec::read_text<OrderAlertSnapshot>(R"([0,[]])").value(), OrderAlertSnapshot{});
    // Most rows spoil a good text in one way: a missing or null member, array elements in the
    // wrong order, a negative or fractional number, a quoted number, a repeated key, or text after
    // the closing brace. 18446744073709551616 is one more than an unsigned 64-bit integer can
    // hold, so it must be refused and not wrapped to 0.
    const char* refused[] = {
        "",
        "{}",
        R"({"lastSeq":0})",
        R"({"lastSeq":0,"alerts":null})",
        R"([[],0])",
        R"({"lastSeq":-1,"alerts":[]})",
        R"({"lastSeq":1.0,"alerts":[]})",
        R"({"lastSeq":18446744073709551616,"alerts":[]})",
        R"({"lastSeq":"1","alerts":[]})",
        R"({"lastSeq":1,"lastSeq":1,"alerts":[]})",
        R"({"lastSeq":0,"alerts":[]} x)",
        R"({"lastSeq":0,"alerts":[]}{})",
    };
    for (const char* text : refused)
        EXPECT_FALSE(codec::read_text<OrderAlertSnapshot>(text)) << text;
    // Trailing white space is allowed, unlike the trailing "x" and "{}" refused above.
    EXPECT_TRUE(codec::read_text<OrderAlertSnapshot>("{\"lastSeq\":0,\"alerts\":[]} \n\t"));
    // Unknown members are skipped at all three levels, "note" in the snapshot, "z" in the numbered
    // entry and "w" in the alert, and their nested values still have to be passed over correctly
    // to find what follows.
    EXPECT_TRUE(codec::read_text<OrderAlertSnapshot>(
        R"({"note":{"x":[1,{"y":null}]},"lastSeq":0,"alerts":[{"seq":1,"z":[],"alert":)" +
        alert_with(R"("w":[[]])") + "}]}"));
    // One unreadable element fails the whole file; none of the others is returned.
    EXPECT_FALSE(codec::read_text<OrderAlertSnapshot>(
        R"({"lastSeq":2,"alerts":[{"seq":1,"alert":)" + alert_with("") + R"(},{"alert":)" +
        alert_with("") + "}]}"));
    // The failure inside the list element reaches the caller with the name of the field that was
    // missing there.
    EXPECT_EQ(codec::read_text<OrderAlertSnapshot>(R"({"lastSeq":2,"alerts":[{"alert":)" +
                                                   alert_with("") + "}]}")
                  .error()
                  .message,
              "missing field `seq`");
    // In array form the entry takes exactly two elements, the number and then the alert; one or
    // three are refused.
    EXPECT_FALSE(codec::read_text<OrderAlertWithSeq>(R"([1])"));
    EXPECT_FALSE(codec::read_text<OrderAlertWithSeq>("[1," + alert_with("") + ",2]"));
}

// Each row: the members beside the required ones, and whether the alert reads.
TEST(OrderAlertSnapshotReading, AlertMemberRules) {
    struct Case {
        std::string members;
        bool reads;
    };
    // An optional list may be empty but may not hold null. Enum spellings are exact, so "Filled"
    // fails, yet a variant may also be written as an object with a null value. Side and order type
    // are free text, so odd spacing and punctuation pass. A key repeated after a null is still a
    // duplicate. "AlertId" differs in case from the real key and so counts as an unknown member.
    const Case cases[] = {
        {"", true},
        {R"("accounts":[])", true},
        {R"("accounts":["A",null])", false},
        {R"("accounts":"A")", false},
        {R"("latestStatus":null)", true},
        {R"("latestStatus":"part_filled")", true},
        {R"("latestStatus":"Filled")", false},
        {R"("resolveReason":{"manual":null})", true},
        {R"("latestActivityKind":"matched_active_order")", true},
        {R"("side":"BUY ","orderType":"Stop Limit?")", true},
        {R"("side":1)", false},
        {R"("triggeredAtMs":1.0)", false},
        {R"("clientOrderId":null,"clientOrderId":"c")", false},
        {R"("AlertId":"x")", true},
    };
    for (const auto& c : cases) {
        auto r = codec::read_text<OrderAlertSnapshot>(snapshot_of(alert_with(c.members)));
        // The error is asked for only when the read failed, since a successful result has none to
        // print.
        EXPECT_EQ(static_cast<bool>(r), c.reads) << c.members << (r ? "" : ": " + r.error().text());
    }
    // These texts lack several members, so they also fix which problem is reported: the missing
    // alertId comes before the others that are absent, and a bad value such as "resubmit" or a
    // null status is reported ahead of the members missing after it.
    const struct {
        const char* alert;
        const char* message;
    } refused[] = {
        {R"({"action":"submit"})", "missing field `alertId`"},
        {R"({"alertId":"a","action":"resubmit"})",
         "unknown variant `resubmit`, expected one of `submit`, `amend`, `cancel`"},
        {R"({"alertId":"a","action":"submit","status":null})", "expected value"},
        {R"({"alertid":"a"})", "missing field `alertId`"},
    };
    for (const auto& c : refused) {
        auto r = codec::read_text<OrderAlert>(c.alert);
        ASSERT_FALSE(r) << c.alert;
        EXPECT_EQ(r.error().message, c.message) << c.alert;
    }
    const OrderAlert object_form =
        codec::read_text<OrderAlert>(
            R"({"alertId":"a","action":{"cancel":null},"status":"watching",)"
            R"("matchKey":"client_order_id","matchValue":"c1","createdAtMs":5,"deadlineMs":9})")
            .value();
    // The object spelling of the action gives the same enum value as the plain string would.
    EXPECT_EQ(object_form.action, OrderAlertAction::cancel);
    // An empty list must come back as a present, empty list and not as an absent one; the alert
    // store treats an empty account list as matching no account.
    EXPECT_TRUE(codec::read_text<OrderAlert>(alert_with(R"("accounts":[])"))->accounts);
    // For these optional members an explicit null and a missing key give equal alerts.
    EXPECT_EQ(codec::read_text<OrderAlert>(alert_with("")).value(),
              codec::read_text<OrderAlert>(
                  alert_with(R"("connectionId":null,"accounts":null,"clientOrderId":null,)"
                             R"("latestStatus":null,"latestActivityKind":null)"))
                  .value());
}

TEST(OrderAlertSnapshotReading, ArrayFormLengths) {
    // 23 elements: the last two take their defaults; 22 and 26 fail.
    const std::string head =
        R"([null,null,"a","submit","watching","client_order_id","c1",null,null,null,null,null,)"
        R"(null,null,null,null,5,9,null,null,null,null,null)";
    const auto alert = codec::read_text<OrderAlert>(head + "]");
    ASSERT_TRUE(alert) << alert.error().text();
    EXPECT_EQ(alert->latest_activity_at_ms, std::nullopt);
    // 24 and then 25 elements fill the two trailing places, the activity time and its kind; a 26th
    // has no member to go to.
    EXPECT_TRUE(codec::read_text<OrderAlert>(head + ",7]"));
    EXPECT_TRUE(codec::read_text<OrderAlert>(head + R"(,7,"timeout"])"));
    EXPECT_FALSE(codec::read_text<OrderAlert>(head + R"(,7,"timeout",1])"));
    // Cutting at the last comma removes the final null and leaves 22 elements, one short of the
    // minimum.
    EXPECT_FALSE(codec::read_text<OrderAlert>(head.substr(0, head.rfind(',')) + "]"));
}

TEST(OrderAlertSnapshotWriting, OmittedAndNullMembersAndTheRoundTrip) {
    OrderAlert alert = codec::read_text<OrderAlert>(alert_with("")).value();
    // Absent members fall into two groups: some are written as null, while others, such as the
    // connection, the account list and the latest activity, are left out altogether. The exact
    // comparison also fixes the order of the members.
    EXPECT_EQ(*codec::write_text(alert),
              R"({"alertId":"submit:client_order_id:c1:5:1","action":"submit","status":"watching",)"
              R"("matchKey":"client_order_id","matchValue":"c1","clientOrderId":null,)"
              R"("originalOrderId":null,"parentOrderId":null,"account":null,"symbol":null,)"
              R"("side":null,"orderType":null,"createdAtMs":5,"deadlineMs":9,"triggeredAtMs":null,)"
              R"("acknowledgedAtMs":null,"resolvedAtMs":null,"resolveReason":null,)"
              R"("latestStatus":null})");
    alert.connection_id = "c1";
    alert.accounts = std::vector<std::string>{"A", "B"};
    // An empty list is set on purpose: it must survive the round trip as present, although an
    // absent one is not written.
    alert.child_client_order_ids = std::vector<std::string>{};
    alert.latest_status = ozmira_shared::nats::nats_payload::CanonicalOrderStatus::working;
    alert.latest_activity_kind = OrderAlertActivityKind::timeout;
    alert.latest_activity_at_ms = 8;
    const OrderAlertSnapshot snapshot{4, {{4, alert}}};
    for (const auto& text : {*codec::write_text(snapshot), *codec::write_pretty(snapshot)}) {
        auto back = codec::read_text<OrderAlertSnapshot>(text);
        ASSERT_TRUE(back) << back.error().text();
        EXPECT_EQ(*back, snapshot);
    }
}

// The file's body byte for byte; the compact text is the same but for white space, and the
// value tree (the pushed form) holds the same members with the same values.
TEST(OrderAlertSnapshotWriting, TheFileTextTheCompactTextAndTheValueTree) {
    OrderAlert alert = codec::read_text<OrderAlert>(alert_with("")).value();
    alert.client_order_id = "c1";
    alert.account = "ACC";
    alert.side = "buy";
    alert.order_type = "stoplimit";
    // The largest unsigned 64-bit value and the sequence number 2^32 below show digits lost
    // through a double or a 32-bit integer: as a double, this deadline would become
    // 18446744073709551616.
    alert.deadline_ms = 18446744073709551615ULL;
    const OrderAlertSnapshot snapshot{4294967296ULL, {{4294967296ULL, alert}}};
    const std::string golden = R"({
  "lastSeq": 4294967296,
  "alerts": [
    {
      "seq": 4294967296,
      "alert": {
        "alertId": "submit:client_order_id:c1:5:1",
        "action": "submit",
        "status": "watching",
        "matchKey": "client_order_id",
        "matchValue": "c1",
        "clientOrderId": "c1",
        "originalOrderId": null,
        "parentOrderId": null,
        "account": "ACC",
        "symbol": null,
        "side": "buy",
        "orderType": "stoplimit",
        "createdAtMs": 5,
        "deadlineMs": 18446744073709551615,
        "triggeredAtMs": null,
        "acknowledgedAtMs": null,
        "resolvedAtMs": null,
        "resolveReason": null,
        "latestStatus": null
      }
    }
  ]
})";
    EXPECT_EQ(ozmira_halvo::infra::orders::order_alert_file_text(snapshot), golden);
    // An empty list stays on one line as [], and the text ends at the closing brace without a
    // newline.
    EXPECT_EQ(ozmira_halvo::infra::orders::order_alert_file_text(OrderAlertSnapshot{}),
              "{\n  \"lastSeq\": 0,\n  \"alerts\": []\n}");
    std::string squeezed;
    bool in_text = false;
    for (std::size_t i = 0; i < golden.size(); ++i) {
        const char c = golden[i];
        // A quote that is not escaped switches between inside and outside a string, so blanks are
        // dropped only between tokens and never from a key or a value.
        if (c == '"' && (i == 0 || golden[i - 1] != '\\')) in_text = !in_text;
        if (in_text || (c != ' ' && c != '\n')) squeezed.push_back(c);
    }
    EXPECT_EQ(*codec::write_text(snapshot), squeezed);
    // The numbered entry goes through the value tree without passing through text, so the large
    // deadline has to survive there too.
    const auto tree = codec::to_value(snapshot.alerts[0]);
    ASSERT_TRUE(tree);
    const auto from_tree = codec::read_value<OrderAlertWithSeq>(*tree);
    ASSERT_TRUE(from_tree) << from_tree.error().text();
    EXPECT_EQ(*from_tree, snapshot.alerts[0]);
    EXPECT_EQ(codec::read_text<OrderAlertSnapshot>(golden).value(), snapshot);
}

}  // namespace
