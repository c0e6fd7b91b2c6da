// Recording the back end's answers to order operations: which messages give which account a
// result, explicit answers over inferred ones, attribution only without doubt, the session
// generation, the bounds, and what the publisher takes from the state and gives back.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "adapters/vkm/api/orders/provider_results.hpp"
#include "adapters/vkm/state/provider_result.hpp"
#include "ozmira_shared/async/async.hpp"
#include "ozmira_shared/domain/orders/operation_errors.hpp"
#include "vkm_orders_support.hpp"

namespace {

namespace pr = tessaro::adapters::vkm::state::provider_result;
namespace publisher = tessaro::adapters::vkm::api::orders::provider_results;
namespace async = ozmira_shared::async;
namespace asio = boost::asio;
namespace orders = ozmira_shared::domain::orders;
namespace codec = ozmira_shared::codec;
using orders::OperationAction;
using pr::Value;
using vkm_orders_test::parsed_frame;
using vkm_orders_test::sample_mappings;

// Status codes of sample_mappings().
constexpr int kWorking = 0;
constexpr int kPartFilled = 1;
constexpr int kFilled = 2;
constexpr int kCancelled = 3;
constexpr int kPaused = 4;
constexpr int kRejected = -1;

// The defaults fit those of Update: an add for account A1 and order C1 registered from just an id
// is matched by update_text({}). Tests name only what departs from that pair.
struct OpSpec {
    std::string id;
    OperationAction action = OperationAction::submit;
    std::vector<std::string> accounts = {"A1"};
    std::vector<std::string> order_ids = {"C1"};
    std::string event = "user:trade_order:outright:add";
    std::string data = "{}";  // the command's data (an amend's expected values)
};

// An outright ("pbOrderInfo") or strategy ("pbStrategyOrderInfo") order update.
struct Update {
    // A strategy update may name several accounts here, joined as in "A1|A2".
    std::string account = "A1";
    std::string client_order_id = "C1";
    std::string order_id = "";
    int status = kWorking;
    // Empty means that the update carries no usable time. Tests about baselines and replacement
    // must set it, because those rules compare times.
    std::string last_updated_time = "";
    std::string price_1 = "";
    bool strategy = false;
};

// Builds the JSON by joining texts without escaping, so account, ids, price and time must not
// contain quotes or backslashes. Only the middle part differs between the two kinds; the fields
// used for matching are appended once for both.
std::string update_text(const Update& u) {
    std::string result;
    if (u.strategy) {
        result = R"({"st_group":"G1","user_id":"U1","exchange_name":"VKM","contract_name":"SPR",)"
                 R"("contract_date":"202503","order_type":5,"order_side":1,"lots":0,)"
                 R"("amount_filled":0,"average_price":"","non_exec_reason":"","pause_reason":"",)"
                 R"("idb":"","min_vol":3,"is_fixed_price":false,"open_close":[],"hedge_flag":[],)"
                 R"("related_order":"","related_order_id":"",)";
    } else {
        result = R"({"user_id":"U1","exchange_name":"SHFE","contract_name":"ag",)"
                 R"("contract_date":"202501","order_type":5,"order_side":2,"lots":3,)"
                 R"("amount_filled":0,"open_close":0,"hedge_flag":1,"broker_contract_symbol":"",)"
                 R"("exchange_update_time":"","insert_time":"",)";
    }
    // order_status goes in as a number, but price_1 as a quoted text. An amend is therefore
    // confirmed by comparing its numeric price with a decimal text.
    result += R"("trader_account":")" + u.account + R"(","client_order_id":")" + u.client_order_id +
              R"(","order_id":")" + u.order_id + R"(","order_status":)" + std::to_string(u.status) +
              R"(,"price_1":")" + u.price_1 + R"(","last_updated_time":")" + u.last_updated_time +
              R"("})";
    return std::string(R"({"type":")") + (u.strategy ? "pbStrategyOrderInfo" : "pbOrderInfo") +
           R"(","response_code":0,"result":)" + result + "}";
}

// The error names its operation by request_guid and its command by request_event. Both have to fit
// the registered operation; with the cancel event, an error for op-1 leaves an add without a
// result.
std::string error_text(const std::string& guid, const std::string& event) {
    return R"({"type":"error","response_code":1,"request_guid":")" + guid +
           R"(","request_event":")" + event + R"(","error_code":"OR9"})";
}

std::string rejection_text(const std::string& reason, const std::string& client_order_id,
                           const std::string& account) {
    return R"({"type":"OrderRejectionDto","response_code":0,"result":{"NonExecReason":")" + reason +
           R"(","client_order_id":")" + client_order_id + R"(","TraderAccount":")" + account +
           R"("}})";
}

// The order is named only by OrderID inside the arguments, and no account is given. In the tests
// kind 1 rejects a pause, kind 2 a resume, and kind 3 has no effect.
std::string central_text(int kind, const std::string& order_id) {
    return R"({"type":"pbCentralSTMessage","response_code":0,"result":{"strategy_message_type":)" +
           std::to_string(kind) + R"(,"arguments":{"OrderID":")" + order_id + R"("}}})";
}

// The success text is inserted as raw JSON, so "true" and "false" become booleans. An empty text
// leaves the is_success key out altogether, which the tests treat like a success: no result is
// recorded.
std::string strategy_reply_text(const std::string& client_order_id, const std::string& success) {
    return R"({"type":"pbRspAddCentralSTOrder","response_code":0,"result":{"client_order_id":")" +
           client_order_id + R"(","order_id":"S-9")" +
           (success.empty() ? std::string() : R"(,"is_success":)" + success) + "}}";
}

class ProviderResultRecording : public ::testing::Test {
protected:
    // Registration takes its generation from the session, while record() uses this stored number.
    // A test that authenticates again must store the new value here, or its messages would count
    // as coming from the older session.
    void SetUp() override { generation = session.authenticate(); }

    // Returns a bool so that callers can wrap it in ASSERT_TRUE and stop; ASSERT cannot be used in
    // a function that returns a value. The EXPECT inside adds the id of the operation that was
    // refused.
    bool register_op(const OpSpec& op) {
        orders::OperationIdentity identity;
        identity.operation_id = op.id;
        identity.action = op.action;
        identity.accounts = op.accounts;
        identity.order_ids = op.order_ids;
        Value command = Value::object();
        command.set("event", Value(op.event));
        // For an amend this object holds the values that a later update must show before the amend
        // counts as confirmed, so it has to be part of the registered command.
        command.set("data", parsed_frame(op.data));
        auto registered = pr::register_vkm_operation(state, session, identity, command);
        EXPECT_TRUE(registered) << op.id;
        return registered.has_value();
    }

    // Feeds one message into the state as if the session had received it. Without a second
    // argument the current generation applies; a test passes another one to play a message of a
    // newer session.
    void record(const std::string& text, std::optional<std::uint64_t> at = std::nullopt) {
        const Value message = parsed_frame(text);
        const auto mappings = sample_mappings();
        state.with([&](pr::VkmProviderResult& s) {
            pr::record_vkm_provider_result(s, at ? at : std::optional(generation), message,
                                           std::optional(mappings));
        });
    }

    // An operation's results as "account:+i" (accepted, inferred) / "account:-e" (rejected,
    // explicit), joined by blanks; "gone" when the state no longer holds it.
    std::string results_of(const std::string& id) {
        // Looks in all three places an operation can be held, so a test need not know whether it
        // is still pending, already matched or carried over. An empty text means held without a
        // result, which is not the same as "gone".
        return state.with([&](pr::VkmProviderResult& s) -> std::string {
            const pr::VkmRegistration* found = nullptr;
            for (auto* map : {&s.pending, &s.matched, &s.carried_over}) {
                if (auto it = map->find(id); it != map->end()) found = &it->second;
            }
            if (found == nullptr) return "gone";
            std::string out;
            for (const auto& [account, result] : found->answer.results) {
                if (!out.empty()) out += " ";
                out +=
                    account + ":" + (result.accepted ? "+" : "-") + (result.inferred ? "i" : "e");
                // These checks run on each result that any test reads: it must name its own
                // operation, an accepted one must have no error, and a rejected one must carry the
                // operationRejected key. The back end's own code, such as OR9, is not used as that
                // key.
                EXPECT_EQ(result.operation_id, id);
                if (result.accepted) {
                    EXPECT_FALSE(result.error.has_value());
                } else {
                    EXPECT_TRUE(result.error &&
                                result.error->error_key == "OR0001.operationRejected");
                }
            }
            return out;
        });
    }

    pr::VkmProviderResultState state;
    tessaro::adapters::vkm::state::ws_session_state::VkmWsSessionState session;
    // Generation of the latest authentication that the test knows of, kept in step by hand.
    std::uint64_t generation = 0;
};

// A step registers an operation or records a message.
struct Step {
    // When set, the step registers this operation and its message is not looked at; otherwise the
    // message is recorded.
    std::optional<OpSpec> op;
    std::string message;
};

// Each row plays its steps in order on an empty state. The order matters: an update placed before
// the registration serves as the baseline that pause, resume and amend need, and one placed after
// it can give the result.
TEST_F(ProviderResultRecording, MessagesGiveResultsPerAccount) {
    const std::string add = "user:trade_order:outright:add";
    const std::string cancel_event = "user:trade_order:outright:cancel";
    const OpSpec submit{"op-1"};
    const OpSpec cancel{"op-1", OperationAction::cancel, {"A1"}, {"C1"}, cancel_event};
    const OpSpec cancel_again{"op-2", OperationAction::cancel, {"A1"}, {"C1"}, cancel_event};
    // The operation is registered under S-9 since the strategy messages name that id in OrderID,
    // and the status updates for these rows carry it as client_order_id.
    const OpSpec pause{
        "op-1", OperationAction::pause, {"A1"}, {"S-9"}, "user:trade_order:strategy:control"};
    const OpSpec resume{
        "op-1", OperationAction::resume, {"A1"}, {"S-9"}, "user:trade_order:strategy:control"};
    // Only the price is an expected value: lots is null here, and an update showing 3 lots still
    // confirms the amend. In the confirming row the baseline has 101 at t0, then 101.50 arrives at
    // t1; it is later, equals 101.5 and differs from the baseline, so the result is accepted.
    const OpSpec amend{"op-1",
                       OperationAction::amend,
                       {"A1"},
                       {"C1"},
                       "user:trade_order:outright:amend",
                       R"({"price1":101.5,"lots":null})"};
    // A strategy add for two accounts needs a result for each. A strategy update naming A1|A2
    // provides both at once, and a failed add reply, which names no account, rejects both.
    const OpSpec two_accounts{
        "op-1", OperationAction::submit, {"A1", "A2"}, {"S-1"}, "user:trade_order:strategy:add"};
    // The baseline time, one and a half seconds before t1. Rows that use t1 for both updates test
    // that an equal time is not enough to confirm.
    const std::string t0 = "2025-01-02T03:04:05Z";
    const std::string t1 = "2025-01-02T03:04:06.5Z";

    const struct {
        const char* name;
        std::vector<Step> steps;
        std::map<std::string, std::string> expected;  // operation -> results_of
    } rows[] = {
        {"a working order accepts its add, inferred",
         {{submit, ""}, {std::nullopt, update_text({})}},
         {{"op-1", "A1:+i"}}},
        {"a part-filled order accepts its add too",
         {{submit, ""}, {std::nullopt, update_text({.status = kPartFilled})}},
         {{"op-1", "A1:+i"}}},
        {"a rejected order rejects its add, inferred",
         {{submit, ""}, {std::nullopt, update_text({.status = kRejected})}},
         {{"op-1", "A1:-i"}}},
        {"the back end's error replaces an inferred result; a later update changes nothing",
         {{submit, ""},
          {std::nullopt, update_text({})},
          {std::nullopt, error_text("op-1", add)},
          {std::nullopt, update_text({.status = kFilled})}},
         {{"op-1", "A1:-e"}}},
        {"an error naming another command's event is not this operation's",
         {{submit, ""}, {std::nullopt, error_text("op-1", cancel_event)}},
         {{"op-1", ""}}},
        {"the order is matched by its back-end id too",
         {{OpSpec{"op-1", OperationAction::submit, {"A1"}, {"VKM-1"}}, ""},
          {std::nullopt, update_text({.client_order_id = "other", .order_id = "VKM-1"})}},
         {{"op-1", "A1:+i"}}},
        {"another account's update, or one without identifiers, gives nothing",
         {{submit, ""},
          {std::nullopt, update_text({.account = "A2"})},
          {std::nullopt, update_text({.client_order_id = ""})}},
         {{"op-1", ""}}},
        {"a cancelled order accepts a cancel; a working one does not",
         {{cancel, ""},
          {std::nullopt, update_text({.status = kWorking})},
          {std::nullopt, update_text({.status = kCancelled})}},
         {{"op-1", "A1:+i"}}},
        {"a cancel rejection with a listed reason rejects the one cancel of that order",
         {{cancel, ""}, {std::nullopt, rejection_text("CANCEL_REJECTED", "C1", "A1")}},
         {{"op-1", "A1:-e"}}},
        {"two cancels of one order and account: a rejection belongs to neither",
         {{cancel, ""},
          {cancel_again, ""},
          {std::nullopt, rejection_text("CANCEL_REJECTED", "C1", "A1")}},
         {{"op-1", ""}, {"op-2", ""}}},
        {"a rejection reason outside the list is ignored",
         {{cancel, ""}, {std::nullopt, rejection_text("TOO_LATE", "C1", "A1")}},
         {{"op-1", ""}}},
        {"a strategy message of kind 1 rejects the pause; kind 3 is ignored",
         {{pause, ""},
          {std::nullopt, central_text(3, "S-9")},
          {std::nullopt, central_text(1, "S-9")}},
         {{"op-1", "A1:-e"}}},
        {"kind 2 rejects a resume, not a pause",
         {{resume, ""}, {std::nullopt, central_text(2, "S-9")}},
         {{"op-1", "A1:-e"}}},
        {"a pause is accepted by a later paused update after a working one",
         {{std::nullopt, update_text({.client_order_id = "S-9", .last_updated_time = t0})},
          {pause, ""},
          {std::nullopt,
           update_text({.client_order_id = "S-9", .status = kPaused, .last_updated_time = t1})}},
         {{"op-1", "A1:+i"}}},
        {"a resume is accepted by a later working update after a paused one",
         {{std::nullopt,
           update_text({.client_order_id = "S-9", .status = kPaused, .last_updated_time = t0})},
          {resume, ""},
          {std::nullopt,
           update_text({.client_order_id = "S-9", .status = kWorking, .last_updated_time = t1})}},
         {{"op-1", "A1:+i"}}},
        {"a pause without a baseline infers nothing",
         {{pause, ""},
          {std::nullopt,
           update_text({.client_order_id = "S-9", .status = kPaused, .last_updated_time = t1})}},
         {{"op-1", ""}}},
        {"an amend is confirmed by a later update with the new price as a decimal text",
         {{std::nullopt, update_text({.last_updated_time = t0, .price_1 = "101"})},
          {amend, ""},
          {std::nullopt, update_text({.last_updated_time = t1, .price_1 = "101.50"})}},
         {{"op-1", "A1:+i"}}},
        {"the same update stamped no later than the baseline confirms nothing",
         {{std::nullopt, update_text({.last_updated_time = t1, .price_1 = "101"})},
          {amend, ""},
          {std::nullopt, update_text({.last_updated_time = t1, .price_1 = "101.50"})}},
         {{"op-1", ""}}},
        {"an amend whose values the back end already had confirms nothing",
         {{std::nullopt, update_text({.last_updated_time = t0, .price_1 = "101.5"})},
          {amend, ""},
          {std::nullopt, update_text({.last_updated_time = t1, .price_1 = "101.50"})}},
         {{"op-1", ""}}},
        {"a strategy update names its accounts joined by |",
         {{two_accounts, ""},
          {std::nullopt,
           update_text({.account = "A1|A2", .client_order_id = "S-1", .strategy = true})}},
         {{"op-1", "A1:+i A2:+i"}}},
        {"a successful strategy add reply records no result; a failed one rejects every account",
         {{two_accounts, ""},
          {std::nullopt, strategy_reply_text("S-1", "")},
          {std::nullopt, strategy_reply_text("S-1", "true")},
          {std::nullopt, strategy_reply_text("S-1", "false")}},
         {{"op-1", "A1:-e A2:-e"}}},
        {"a response code with a fraction, or a type not listed, is ignored",
         {{submit, ""},
          {std::nullopt, R"({"type":"pbOrderInfo","response_code":0.5,"result":{}})"},
          {std::nullopt, R"({"type":"pbFillInfo","response_code":0,"request_guid":"op-1"})"},
          {std::nullopt, R"({"type":"error","response_code":1.0,"request_guid":"op-1",)"
                         R"("request_event":"user:trade_order:outright:add"})"}},
         {{"op-1", ""}}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Clears operations, snapshots and results of the previous row, which reuse the same ids.
        // The session is kept, so the stored generation stays valid for the next row.
        state.with([](pr::VkmProviderResult& s) { s = pr::VkmProviderResult{}; });
        for (const Step& step : row.steps) {
            if (step.op) {
                ASSERT_TRUE(register_op(*step.op));
            } else {
                record(step.message);
            }
        }
        // Only the operations listed are compared, so a row about two operations has to list both:
        // for the two cancels of one order, each must be present with an empty result.
        for (const auto& [id, expected] : row.expected) EXPECT_EQ(results_of(id), expected) << id;
    }
}

TEST_F(ProviderResultRecording, WithoutASessionOrForAnOlderOneNothingIsRecorded) {
    ASSERT_TRUE(register_op({"op-1"}));
    const Value message = parsed_frame(update_text({}));
    state.with([&](pr::VkmProviderResult& s) {
        // Neither a message without a generation nor one from before the current session may leave
        // a trace, though this update would otherwise accept op-1. The snapshot index is checked
        // as well, because a stale snapshot could later serve as a baseline.
        pr::record_vkm_provider_result(s, std::nullopt, message, sample_mappings());
        pr::record_vkm_provider_result(s, generation - 1, message, sample_mappings());
    });
    EXPECT_EQ(results_of("op-1"), "");
    EXPECT_TRUE(state.with([](pr::VkmProviderResult& s) { return s.order_snapshots.empty(); }));

    // A newer session carries the operation over; a carried-over operation takes nothing more.
    record(update_text({}), generation + 1);
    EXPECT_EQ(results_of("op-1"), "");
    EXPECT_TRUE(state.with([](pr::VkmProviderResult& s) {
        // The first authentication gave generation 1, so the record with generation + 1 alone
        // moved the state to 2. No call to roll the state is needed before recording.
        return s.carried_over.contains("op-1") && s.session_generation == 2;
    }));
    // Even an explicit error with the operation's own id and event no longer counts after the
    // change of session.
    record(error_text("op-1", "user:trade_order:outright:add"), generation + 1);
    EXPECT_EQ(results_of("op-1"), "");
}

// Times are nanoseconds since 1970 in UTC, and text that is not a complete valid time gives no
// value at all. Baseline and replacement checks rest on this, so a wrongly read offset could turn
// an older update into a newer one.
TEST_F(ProviderResultRecording, UpdateTimesAndValues) {
    const auto at = [](const char* text) {
        Value v = Value::object();
        v.set("last_updated_time", Value(text));
        return pr::vkm_last_updated_time(v);
    };
    const std::int64_t utc = *at("2025-01-02T03:04:05Z");
    EXPECT_EQ(utc, 1'735'787'045'000'000'000);
    EXPECT_EQ(at("2025-01-02T03:04:05"), utc) << "no offset reads as UTC";
    // 05:04:05 at two hours ahead of UTC is 03:04:05 UTC, hence the same instant as the plain
    // text.
    EXPECT_EQ(at("2025-01-02T05:04:05+02:00"), utc);
    EXPECT_EQ(at("2025-01-02T03:04:05.25Z"), utc + 250'000'000);
    // In turn: no text, a date without a time, a day that does not exist, another date format, and
    // a valid time followed by extra characters.
    for (const char* bad : {"", "2025-01-02", "2025-02-30T00:00:00Z", "02/01/2025 03:04:05",
                            "2025-01-02T03:04:05Zjunk"}) {
        EXPECT_FALSE(at(bad)) << bad;
    }
    // A number in the field is not taken as a time, even though it could be read as one.
    EXPECT_FALSE(pr::vkm_last_updated_time(parsed_frame(R"({"last_updated_time":5})")));

    const struct {
        const char* a;
        const char* b;
        // Selects how values are compared. When true, a number and a decimal text can be equal, so
        // 101.5 matches "101.50"; when false, 101 and 101.0 differ. Null does not equal 0 even in
        // the numeric comparison.
        bool numeric;
        bool equal;
    } rows[] = {
        {"101.5", R"("101.50")", true, true},
        {"101", "101.0", true, true},
        {"101", "101.0", false, false},
        {R"("x")", R"("x")", true, true},
        {R"("1e400")", R"("1e400")", true, true},  // out of range: compared as JSON
        {"null", "0", true, false},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(pr::vkm_values_equal(parsed_frame(row.a), parsed_frame(row.b), row.numeric),
                  row.equal)
            << row.a << " " << row.b;
    }
}

// All these orders are working, so none may give way: C0 to C1023 fill the index and C1024 is left
// out.
TEST_F(ProviderResultRecording, TheSnapshotIndexHoldsAtMost1024Pairs) {
    for (int i = 0; i < 1025; ++i)
        record(update_text({.client_order_id = "C" + std::to_string(i)}));
    state.with([](pr::VkmProviderResult& s) {
        EXPECT_EQ(s.order_snapshots.size(), 1024U);
        EXPECT_FALSE(s.order_snapshots.contains(pr::order_snapshot_key("A1", "C1024")));
    });
    // A stored pair is replaced only by a strictly later update.
    record(update_text({.client_order_id = "C1", .last_updated_time = "2025-01-02T03:04:05Z"}));
    // The three updates for C1 carry status 0, 2 and 4. The second has the same time as the first
    // and the third is a second earlier, so the stored status must still be 0.
    record(update_text(
        {.client_order_id = "C1", .status = kFilled, .last_updated_time = "2025-01-02T03:04:05Z"}));
    record(update_text(
        {.client_order_id = "C1", .status = kPaused, .last_updated_time = "2025-01-02T03:04:04Z"}));
    state.with([](pr::VkmProviderResult& s) {
        const Value& stored = s.order_snapshots.at(pr::order_snapshot_key("A1", "C1")).message;
        EXPECT_EQ(codec::value_text(*stored.find("result")->find("order_status")), "0");
    });
}

// Room is made from the oldest snapshot whose order is ended now: one that ended and then came
// back to life stays, and one that ended after it was first stored can go.
TEST_F(ProviderResultRecording, TheSnapshotThatGivesWayIsTheOldestEndedOneNow) {
    // Starting at 10 keeps the seconds two digits wide: at(0) gives 03:04:10Z and at(3) gives
    // 03:04:13Z. Arguments up to 49 produce a valid second.
    const auto at = [](int second) {
        return "2025-01-02T03:04:" + std::to_string(10 + second) + "Z";
    };
    const auto name = [](std::size_t i) { return "S" + std::to_string(i); };
    for (std::size_t i = 0; i < pr::kMaxOrderSnapshots; ++i)
        record(update_text({.client_order_id = name(i), .last_updated_time = at(0)}));
    // S1 ended, then lives again; S2 and S5 end.
    record(
        update_text({.client_order_id = "S1", .status = kCancelled, .last_updated_time = at(1)}));
    // The later time is essential: a stored snapshot is replaced only by a strictly later update,
    // so with at(1) again S1 would remain cancelled and be the first to go.
    record(update_text({.client_order_id = "S1", .status = kWorking, .last_updated_time = at(2)}));
    // S5 ends before S2 does, yet S2 is expected to go first. Age therefore counts from when the
    // pair was first stored, not from when its order ended.
    record(update_text({.client_order_id = "S5", .status = kFilled, .last_updated_time = at(1)}));
    record(update_text({.client_order_id = "S2", .status = kFilled, .last_updated_time = at(1)}));
    const auto held = [&](const std::string& id) {
        return state.with([&](pr::VkmProviderResult& s) {
            return s.order_snapshots.contains(pr::order_snapshot_key("A1", id));
        });
    };
    record(update_text({.client_order_id = "N1"}));
    EXPECT_TRUE(held("N1"));
    EXPECT_TRUE(held("S1")) << "live again: it stays";
    EXPECT_FALSE(held("S2")) << "the oldest ended one went";
    EXPECT_TRUE(held("S5"));
    // N1 is working and S1 lives again, so S5 is the only ended order left to make room for N2.
    record(update_text({.client_order_id = "N2"}));
    EXPECT_TRUE(held("N2"));
    EXPECT_FALSE(held("S5"));
    // No ended order left: a new pair is not kept.
    record(update_text({.client_order_id = "N3"}));
    EXPECT_FALSE(held("N3"));
    // S1 ends again and gives way next.
    record(update_text({.client_order_id = "S1", .status = kFilled, .last_updated_time = at(3)}));
    // S1 was ended, revived and ended again. Its present state alone decides, so it can go now
    // although it was passed over when N1 arrived.
    record(update_text({.client_order_id = "N4"}));
    EXPECT_TRUE(held("N4"));
    EXPECT_FALSE(held("S1"));
    state.with([](pr::VkmProviderResult& s) {
        // Every accepted pair took the place of exactly one ended pair, so the index is still at
        // its limit.
        EXPECT_EQ(s.order_snapshots.size(), pr::kMaxOrderSnapshots);
    });
}

// The four bounds limit what is in flight, never how many orders a session sends. Full of live
// entries, each refuses (or leaves out) a new one as it always did; full of settled ones, the
// oldest settled gives way.
TEST_F(ProviderResultRecording, EachBoundGivesWayOnlyToWhatHasSettled) {
    const auto n = [](std::size_t i) { return std::to_string(i); };
    // Plays a publisher whose publications all succeed: it takes a copy of what is due, then hands
    // each result back as published. Taking and giving back are separate accesses to the state, so
    // a result may change in between; the drop receives the copy so that it can tell.
    const auto publish_all = [&] {
        auto due = state.with(
            [](pr::VkmProviderResult& s) { return pr::collect_vkm_provider_publications(s); });
        for (const auto& entry : due.results) {
            state.with([&](pr::VkmProviderResult& s) {
                pr::drop_published_vkm_provider_result(s, entry.second);
            });
        }
    };
    // Registers directly and not through register_op, which would report the expected refusal as a
    // test failure. True only when the refusal carries the operationBacklogFull key, so another
    // error does not pass for a full state.
    const auto refused = [&](const std::string& id, const std::string& order) {
        orders::OperationIdentity identity;
        identity.operation_id = id;
        identity.accounts = {"A1"};
        identity.order_ids = {order};
        Value command = Value::object();
        command.set("event", Value(std::string("user:trade_order:outright:add")));
        auto registered = pr::register_vkm_operation(state, session, identity, command);
        return !registered && registered.error().error_key == "OR0001.operationBacklogFull";
    };

    // Registrations and keys, full of live ones: a new operation is refused; every key is
    // counted, so a further operation's key would be left out.
    for (std::size_t i = 0; i < pr::kMaxRegistrations; ++i)
        ASSERT_TRUE(register_op({"live-" + n(i), OperationAction::submit, {"A1"}, {"L" + n(i)}}));
    EXPECT_TRUE(refused("over", "X"));
    // One account with one order makes one key, as the count of 1 after "next" is registered
    // shows. Filling the registrations therefore fills the keys to their own bound as well.
    state.with(
        [](pr::VkmProviderResult& s) { EXPECT_EQ(s.key_counts.size(), pr::kMaxCorrelationKeys); });
    // Answered and published, they settle: their registrations and keys are released and the
    // session goes on.
    for (std::size_t i = 0; i < pr::kMaxRegistrations; ++i)
        record(update_text({.client_order_id = "L" + n(i)}));
    // Recording the updates gives each operation its result, but the operation settles only once
    // that result is handed back as published. Without this call the registration of "next" below
    // would find the state still full.
    publish_all();
    state.with([](pr::VkmProviderResult& s) {
        EXPECT_TRUE(s.pending.empty());
        EXPECT_TRUE(s.key_counts.empty());
        EXPECT_EQ(s.matched.size(), pr::kMaxMatched);
    });
    ASSERT_TRUE(register_op({"next", OperationAction::submit, {"A1"}, {"N1"}}));
    state.with([](pr::VkmProviderResult& s) { EXPECT_EQ(s.key_counts.size(), 1U); });

    // Matched, full of settled ones: the oldest goes for the next one.
    record(update_text({.client_order_id = "N1"}));
    publish_all();
    state.with([](pr::VkmProviderResult& s) {
        EXPECT_EQ(s.matched.size(), pr::kMaxMatched);
        // Operations became matched in the order live-0, live-1 and so on, so live-0 is the one
        // that makes room for "next".
        EXPECT_FALSE(s.matched.contains("live-0"));
        EXPECT_TRUE(s.matched.contains("next"));
    });

    // A new session carries the 1,024 matched ones over, all settled: each new operation takes
    // the place of the oldest of them, and none is refused.
    generation = session.authenticate();
    state.with([&](pr::VkmProviderResult& s) {
        // Moves the state to the new session explicitly, so that the carried-over operations can
        // be counted before any registration or message changes them.
        ASSERT_TRUE(pr::roll_vkm_provider_state(s, generation));
        EXPECT_EQ(s.carried_over.size(), pr::kMaxRegistrations);
    });
    ASSERT_TRUE(register_op({"after", OperationAction::submit, {"A1"}, {"R1"}}));
    state.with([](pr::VkmProviderResult& s) {
        // Carried-over and pending operations share one bound. Registering "after" adds one
        // pending operation and removes one carried over, which leaves the sum unchanged.
        EXPECT_EQ(s.carried_over.size() + s.pending.size(), pr::kMaxRegistrations);
        // live-0 had already gone from the matched operations before the change of session, which
        // makes live-1 the oldest here.
        EXPECT_FALSE(s.carried_over.contains("live-1")) << "the oldest settled one went";
        EXPECT_TRUE(s.carried_over.contains("live-2"));
    });
    // Once the new session's own operations hold every place, they are refused again.
    for (std::size_t i = 1; i < pr::kMaxRegistrations; ++i)
        ASSERT_TRUE(register_op({"again-" + n(i), OperationAction::submit, {"A1"}, {"G" + n(i)}}));
    // "after" holds one place and the loop starting at 1 fills the rest, so no settled operation
    // is left to push out. The limit then refuses new ones exactly as it did in the first session.
    EXPECT_TRUE(refused("over-again", "Y"));

    // Snapshots, full of live orders: a new pair is not kept; full of ended ones, the oldest ended
    // gives way.
    const auto at = [](int second) {
        return "2025-01-02T03:04:" + std::to_string(10 + second) + "Z";
    };
    // The updates recorded above left snapshots of their own. Starting empty makes S0 to S1023 the
    // entire content, so that which pair is oldest is known.
    state.with([](pr::VkmProviderResult& s) { s.order_snapshots.clear(); });
    for (std::size_t i = 0; i < pr::kMaxOrderSnapshots; ++i)
        record(update_text({.client_order_id = "S" + n(i), .last_updated_time = at(0)}));
    record(update_text({.client_order_id = "S-over"}));
    state.with([](pr::VkmProviderResult& s) {
        EXPECT_EQ(s.order_snapshots.size(), pr::kMaxOrderSnapshots);
        EXPECT_FALSE(s.order_snapshots.contains(pr::order_snapshot_key("A1", "S-over")));
    });
    // S7 ends first but was stored after S3, so S3 must be the one to give way to S-new.
    record(update_text({.client_order_id = "S7", .status = kFilled, .last_updated_time = at(1)}));
    record(
        update_text({.client_order_id = "S3", .status = kCancelled, .last_updated_time = at(1)}));
    record(update_text({.client_order_id = "S-new"}));
    state.with([](pr::VkmProviderResult& s) {
        EXPECT_EQ(s.order_snapshots.size(), pr::kMaxOrderSnapshots);
        EXPECT_TRUE(s.order_snapshots.contains(pr::order_snapshot_key("A1", "S-new")));
        EXPECT_FALSE(s.order_snapshots.contains(pr::order_snapshot_key("A1", "S3")))
            << "the oldest ended order went";
        EXPECT_TRUE(s.order_snapshots.contains(pr::order_snapshot_key("A1", "S7")));
    });
}

// What the publisher takes: what changed since it was last published, and the received notice of
// an acknowledged strategy add; what it gives back settles the operation.
TEST_F(ProviderResultRecording, PublishedResultsLeaveOnlyWhenUnchanged) {
    ASSERT_TRUE(register_op({"op-1", OperationAction::submit, {"A1", "A2"}, {"S-1"}}));
    // Only A1 gets a result, so one is due and the operation keeps waiting for A2.
    record(update_text({.account = "A1", .client_order_id = "S-1"}));
    auto due = state.with(
        [](pr::VkmProviderResult& s) { return pr::collect_vkm_provider_publications(s); });
    ASSERT_EQ(due.results.size(), 1U);
    // A copy, kept as the value that was handed to the publisher while the state moves on.
    const auto published = due.results[0].second;
    EXPECT_TRUE(published.accepted && published.inferred);

    // Replaced by the back end's rejection while being published: it stays due, with the new value.
    record(error_text("op-1", "user:trade_order:outright:add"));
    // The copy says accepted and inferred, while the state now holds an explicit rejection. Since
    // the two differ, the drop must leave the new value due, or the rejection would be lost.
    state.with(
        [&](pr::VkmProviderResult& s) { pr::drop_published_vkm_provider_result(s, published); });
    due = state.with(
        [](pr::VkmProviderResult& s) { return pr::collect_vkm_provider_publications(s); });
    // The error names no account, so it replaces the result of A1 and also gives A2 its first one:
    // two rejections are due.
    ASSERT_EQ(due.results.size(), 2U);
    EXPECT_FALSE(due.results[0].second.accepted);
    EXPECT_FALSE(due.results[0].second.inferred);

    // Both published: the operation is matched and its keys are released.
    for (const auto& entry : due.results) {
        const auto& result = entry.second;
        state.with(
            [&](pr::VkmProviderResult& s) { pr::drop_published_vkm_provider_result(s, result); });
    }
    // An operation leaves pending when each of its accounts has a published result. Its keys are
    // then released, so it no longer counts against the bound on keys.
    state.with([](pr::VkmProviderResult& s) {
        EXPECT_TRUE(s.pending.empty());
        EXPECT_TRUE(s.matched.contains("op-1"));
        EXPECT_TRUE(s.key_counts.empty());
        EXPECT_TRUE(pr::collect_vkm_provider_publications(s).empty());
    });
}

// A successful add reply yields no result but one received notice covering all accounts of the
// operation. The notice is due until it is marked, and marking it does not settle the operation.
TEST_F(ProviderResultRecording, AnAcknowledgedAddIsDueAsReceivedUntilMarked) {
    ASSERT_TRUE(register_op({"op-1", OperationAction::submit, {"A1", "A2"}, {"S-1"}}));
    record(strategy_reply_text("S-1", "true"));
    auto due = state.with(
        [](pr::VkmProviderResult& s) { return pr::collect_vkm_provider_publications(s); });
    ASSERT_EQ(due.received.size(), 1U);
    EXPECT_EQ(due.received[0].accounts, (std::vector<std::string>{"A1", "A2"}));
    state.with(
        [](pr::VkmProviderResult& s) { pr::mark_vkm_provider_received_published(s, "op-1"); });
    EXPECT_TRUE(state.with([](pr::VkmProviderResult& s) {
        // Two conditions hold together: nothing more is due, and op-1 is still pending because
        // neither account has a result yet.
        return pr::collect_vkm_provider_publications(s).empty() && s.pending.contains("op-1");
    })) << "still waiting for its accounts' results";
}

// Before the change of session op-1 has an unpublished result and op-2 has none. The result must
// still be published afterwards, and each operation then has to leave the state by its own path.
TEST_F(ProviderResultRecording, CarriedOverOperationsAreDroppedOnceNothingRemains) {
    ASSERT_TRUE(register_op({"op-1"}));
    ASSERT_TRUE(register_op({"op-2", OperationAction::submit, {"A1"}, {"C2"}}));
    record(update_text({}));
    // The new generation is stored before the next record, which makes that message the one that
    // carries both operations over.
    generation = session.authenticate();
    record(update_text({.client_order_id = "C2"}));  // carries both over; op-2 takes nothing
    auto due = state.with(
        [](pr::VkmProviderResult& s) { return pr::collect_vkm_provider_publications(s); });
    ASSERT_EQ(due.results.size(), 1U);
    EXPECT_EQ(due.results[0].second.operation_id, "op-1");
    state.with([&](pr::VkmProviderResult& s) {
        // A carried-over operation leaves the state as soon as its last due result is published,
        // unlike one of the current session, which is kept as matched.
        pr::drop_published_vkm_provider_result(s, due.results[0].second);
        // op-2 has no result whose publication could remove it, so it is pruned by name.
        pr::prune_vkm_provider_operation(s, "op-2");
        EXPECT_FALSE(s.carried_over.contains("op-1"));
        EXPECT_FALSE(s.carried_over.contains("op-2")) << "nothing to publish";
    });
}

// Each operation is answered and published before the next is registered, so pending never fills
// up. After 1,025 rounds op-1 to op-1024 remain and op-0 has made room.
TEST_F(ProviderResultRecording, AtMost1024MatchedAreKeptOldestOut) {
    for (int i = 0; i < 1025; ++i) {
        const std::string id = "op-" + std::to_string(i);
        const std::string order = "C" + std::to_string(i);
        ASSERT_TRUE(register_op({id, OperationAction::submit, {"A1"}, {order}}));
        record(error_text(id, "user:trade_order:outright:add"));
        auto due = state.with(
            [](pr::VkmProviderResult& s) { return pr::collect_vkm_provider_publications(s); });
        ASSERT_EQ(due.results.size(), 1U);
        state.with([&](pr::VkmProviderResult& s) {
            pr::drop_published_vkm_provider_result(s, due.results[0].second);
        });
    }
    state.with([](pr::VkmProviderResult& s) {
        EXPECT_TRUE(s.pending.empty()) << "matched operations leave room for new ones";
        EXPECT_EQ(s.matched.size(), 1024U);
        EXPECT_FALSE(s.matched.contains("op-0"));
        EXPECT_TRUE(s.matched.contains("op-1"));
        EXPECT_TRUE(s.matched.contains("op-1024"));
        // The settled ones are kept for late answers, but after one more collection (which
        // finds the last one settled) no collection walks any of them.
        EXPECT_TRUE(pr::collect_vkm_provider_publications(s).empty());
        EXPECT_TRUE(s.due.empty());
    });
}

// The session's publisher in virtual time, with a publication that fails when the test says so (a
// server refusing at chosen instants cannot be had otherwise): what it publishes, and when it
// tries again.
class ProviderResultPublisher : public ProviderResultRecording {
protected:
    // The retry test below waits through 121 seconds of delays in all; on a clock that moves
    // forward by itself it need not advance the time by hand.
    ProviderResultPublisher() { clock->set_auto_advance(true); }

    struct Attempt {
        // Reading of the virtual clock. The tests use only differences between attempts, so where
        // the clock starts does not matter.
        std::chrono::milliseconds at;
        std::string kind;
        std::string account;
        std::string verdict;  // "+i", "-e", ... for a result
    };

    // The context points at the fixture's own state and session, so a test can inspect or change
    // the very objects the publisher works on. They must outlive the publisher.
    publisher::VkmProviderResultPublisherContext publisher_context() {
        publisher::VkmProviderResultPublisherContext context;
        context.results = &state;
        context.session = &session;
        context.mappings = [] {
            return std::make_shared<const std::optional<vkm_orders_test::EnumMappings>>(
                sample_mappings());
        };
        context.publish = [this](const orders::OperationIdentity& identity,
                                 const orders::OrderOperationEvent& event)
            -> asio::awaitable<tessaro::Result<void>> {
            // Tests built on this fixture must name their operation op-1, or this check fails on
            // every publication.
            EXPECT_EQ(identity.operation_id, "op-1");
            Attempt attempt{std::chrono::duration_cast<std::chrono::milliseconds>(
                                clock->now().time_since_epoch()),
                            "", "", ""};
            if (const auto* received = std::get_if<orders::ProviderReceived>(&event)) {
                attempt.kind = "provider_received";
                attempt.account = received->account;
            } else if (const auto* result = std::get_if<orders::ProviderOperationResult>(&event)) {
                attempt.kind = "provider_result";
                attempt.account = result->account;
                attempt.verdict =
                    std::string(result->accepted ? "+" : "-") + (result->inferred ? "i" : "e");
            }
            // Noted before success or failure is decided, so failed tries count too. It also comes
            // before the hook, which therefore sees 1 on the first try.
            attempts.push_back(attempt);
            // Runs while the publication is still under way, which lets a test change the state
            // between the publisher's taking a value and giving it back.
            if (on_publish) on_publish(attempts.size());
            // A failure returns before the notification below, so a test waiting on it wakes only
            // after a success.
            if (failures > 0) {
                --failures;
                co_return tessaro::Err(orders::order_error("operationUnavailable"));
            }
            published.notify_one();
            co_return tessaro::Ok;
        };
        return context;
    }

    // Declared before the runtime, since members are initialised in order of declaration and the
    // runtime's options use this clock.
    std::shared_ptr<async::VirtualClock> clock = std::make_shared<async::VirtualClock>();
    async::Runtime rt{{.worker_threads = 0, .blocking_threads = 1, .clock = clock}};
    std::vector<Attempt> attempts;
    // How many of the next publications fail; each failure counts it down, and at zero they
    // succeed.
    int failures = 0;
    std::function<void(std::size_t)> on_publish;
    async::Notify published;
};

// Only one message is delivered, so each retry has to come from the publisher's own timer.
TEST_F(ProviderResultPublisher, AFailedPublicationIsRetriedAfter1sDoublingTo30s) {
    ASSERT_TRUE(register_op({"op-1"}));
    failures = 8;
    auto body = [this]() -> asio::awaitable<void> {
        auto executor = co_await asio::this_coro::executor;
        auto sink = publisher::start_vkm_provider_result_publisher(executor, publisher_context());
        EXPECT_TRUE(sink(parsed_frame(update_text({}))));
        // Waits through all eight failures, because only the ninth attempt succeeds and notifies.
        co_await published.notified();
    };
    ASSERT_TRUE(rt.block_on(async::co_invoke(body)));

    ASSERT_EQ(attempts.size(), 9U);
    std::vector<long> gaps;
    for (std::size_t i = 1; i < attempts.size(); ++i)
        gaps.push_back(
            std::chrono::duration_cast<std::chrono::seconds>(attempts[i].at - attempts[i - 1].at)
                .count());
    // The delay doubles from 1 to 16 seconds; the next step would be 32 and is capped at 30, where
    // it stays. Eight gaps follow from nine attempts.
    EXPECT_EQ(gaps, (std::vector<long>{1, 2, 4, 8, 16, 30, 30, 30}));
    // The same result is offered at each retry; failing to publish does not alter the verdict.
    for (const auto& attempt : attempts) EXPECT_EQ(attempt.verdict, "+i");
    EXPECT_TRUE(state.with([](pr::VkmProviderResult& s) {
        return s.matched.contains("op-1") && pr::collect_vkm_provider_publications(s).empty();
    }));
}

TEST_F(ProviderResultPublisher, AResultReplacedWhileBeingPublishedGoesOutAgain) {
    ASSERT_TRUE(register_op({"op-1", OperationAction::submit, {"A1", "A2"}, {"S-1"}}));
    // Declared outside the coroutine because the hook has to reach the sink, and optional because
    // the publisher can be started only once an executor is available in the coroutine.
    std::optional<publisher::VkmProviderResultSink> sink;
    // While the first result is being published, the back end's rejection replaces it.
    on_publish = [&](std::size_t count) {
        // The first attempt is the received notice for A1. By then the publisher has already taken
        // the inferred result of A1, so that copy still goes out after the notices, and the
        // rejection follows in a further run.
        if (count == 1) {
            EXPECT_TRUE((*sink)(parsed_frame(error_text("op-1", "user:trade_order:outright:add"))));
        }
    };
    auto body = [&]() -> asio::awaitable<void> {
        auto executor = co_await asio::this_coro::executor;
        sink.emplace(publisher::start_vkm_provider_result_publisher(executor, publisher_context()));
        EXPECT_TRUE((*sink)(parsed_frame(strategy_reply_text("S-1", "true"))));
        EXPECT_TRUE(
            (*sink)(parsed_frame(update_text({.account = "A1", .client_order_id = "S-1"}))));
        // One notification stands for one successful publication, and this test needs five. The
        // state is therefore asked again after each wake-up, until both accounts are published and
        // the operation is matched.
        while (state.with([](pr::VkmProviderResult& s) { return !s.matched.contains("op-1"); }))
            co_await published.notified();
        // The sink outlives the coroutine, so it is released here by hand while the runtime is
        // still running. In the other tests the sink is a local variable of the body.
        sink.reset();
    };
    ASSERT_TRUE(rt.block_on(async::co_invoke(body)));

    std::vector<std::string> seen;
    for (const auto& attempt : attempts) {
        EXPECT_EQ(attempt.at, attempts[0].at) << "no timer: every run came from a message";
        seen.push_back(attempt.kind + " " + attempt.account + attempt.verdict);
    }
    // Both notices precede the results. A1 appears twice, first inferred and then as the explicit
    // rejection that replaced it, while A2 has only the rejection. Notices have no verdict, so
    // their entries end with the account.
    EXPECT_EQ(seen, (std::vector<std::string>{"provider_received A1", "provider_received A2",
                                              "provider_result A1+i", "provider_result A1-e",
                                              "provider_result A2-e"}));
}

TEST_F(ProviderResultPublisher, AnyBackEndMessageRetriesWhatFailedButOnlyThen) {
    ASSERT_TRUE(register_op({"op-1"}));
    failures = 1;
    // A message that concerns no order and gives no result. Its only possible effect is to prompt
    // the publisher to retry what is still due.
    const std::string price = R"({"type":"MarketDataPrice","response_code":0,"result":{}})";
    auto body = [&]() -> asio::awaitable<void> {
        auto executor = co_await asio::this_coro::executor;
        auto sink = publisher::start_vkm_provider_result_publisher(executor, publisher_context());
        EXPECT_TRUE(sink(parsed_frame(price)));  // nothing due: nobody is woken
        co_await async::sleep_for(std::chrono::milliseconds(100));
        EXPECT_TRUE(sink(parsed_frame(update_text({}))));  // fails
        // Shorter than the first retry delay of 1 second, so the publisher's timer has not fired
        // when the next message arrives.
        co_await async::sleep_for(std::chrono::milliseconds(400));
        EXPECT_TRUE(sink(parsed_frame(price)));  // before the publisher's own wake-up
        co_await published.notified();
    };
    ASSERT_TRUE(rt.block_on(async::co_invoke(body)));
    ASSERT_EQ(attempts.size(), 2U);
    // A gap of 400 milliseconds proves that the price message caused the retry; the timer alone
    // would have given 1,000.
    EXPECT_EQ(attempts[1].at - attempts[0].at, std::chrono::milliseconds(400));
}

}  // namespace
