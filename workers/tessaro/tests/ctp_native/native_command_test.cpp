// Native commands: the owner thread started on the scriptable bridge stand-in through the real
// loading path, the return-code table, texts with a NUL byte, the order checks on the owner
// thread, and the bounded channel's refusals.
#include "adapters/ctp/native/native_command.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>

#include "../support/ctp_stand_in.hpp"
#include "adapters/ctp/domain/orders/order_record.hpp"
#include "adapters/ctp/errors.hpp"
#include "adapters/ctp/native/native_owner.hpp"
#include "adapters/ctp/services/lifecycle/native_session.hpp"
#include "ozmira_shared/async/clock.hpp"
#include "ozmira_shared/async/queue.hpp"
#include "ozmira_shared/async/runtime.hpp"
#include "ozmira_shared/testing/nats_test_server.hpp"

namespace {
namespace async = ozmira_shared::async;
namespace fs = std::filesystem;
using namespace tessaro::adapters::ctp::native;
namespace lifecycle = tessaro::adapters::ctp::services::lifecycle;
using namespace std::chrono_literals;

// A native session on a fresh copy of the stand-in scripted by `scenario`, with its call log.
struct StandInCommandSession {
    ozmira_shared::testing::TempFolder folder;
    tessaro_test::ScopedEnvironment environment;
    async::Runtime runtime{async::RuntimeOptions{0, 1, {}, {}}};
    std::optional<CtpNativeSession> session;

    explicit StandInCommandSession(const std::string& scenario) {
        fs::copy_file(OZMIRA_CTP_BRIDGE_STAND_IN, folder.path() / kBridgeFileName);
        std::ofstream(folder.path() / "scenario.json", std::ios::binary) << scenario;
        environment.set("OZMIRA_CTP_STAND_IN_SCENARIO", (folder.path() / "scenario.json").string());
        environment.set("OZMIRA_CTP_STAND_IN_CALLS", (folder.path() / "calls.txt").string());
        auto joined = runtime.block_on(start_ctp_native_owner(folder.path(), 0, std::nullopt));
        if (!joined) {
            ADD_FAILURE() << "the start-up task failed";
            return;
        }
        auto started = std::move(*joined);
        if (!started) {
            ADD_FAILURE() << "no session: " << started.error().error_key.value_or("");
            return;
        }
        session.emplace(std::move(*started));
    }
    ~StandInCommandSession() {
        if (session)
            (void)runtime.block_on(
                lifecycle::native_session::release_ctp_native(std::move(*session)));
    }

    tessaro::Result<void> run(CtpNativeCommand command) {
        return *runtime.block_on(run_ctp_native_command(*session, std::move(command)));
    }
    // The calls after create, one a line.
    std::vector<std::string> session_calls() const {
        std::ifstream file(folder.path() / "calls.txt");
        std::vector<std::string> lines;
        bool created = false;
        for (std::string line; std::getline(file, line);) {
            if (line.rfind("create", 0) == 0) {
                created = true;
                continue;
            }
            if (created) lines.push_back(line);
        }
        return lines;
    }
    CtpCallbackState& callback_state() { return *session->callback_state; }

    // Puts `command` on the channel as a caller would, keeping its reply receiver.
    async::OneshotReceiver<tessaro::Result<void>> queue_raw(CtpNativeCommand command) {
        auto [tx, rx] = async::oneshot<tessaro::Result<void>>();
        EXPECT_TRUE(session->command_sender->try_send({std::move(command), std::move(tx)}));
        return std::move(rx);
    }
    // Waits (with a deadline) until the call log holds `line`.
    bool wait_for_call(const std::string& line) const {
        const auto until = std::chrono::steady_clock::now() + 30s;
        for (;;) {
            for (const auto& seen : session_calls()) {
                if (seen == line) return true;
            }
            if (std::chrono::steady_clock::now() > until) return false;
            std::this_thread::sleep_for(5ms);
        }
    }
};

std::string command_outcome_key(const tessaro::Result<void>& result) {
    return result ? std::string("ok") : result.error().error_key.value_or("");
}

std::string return_code_of(const tessaro::Result<void>& result) {
    if (result) return "";
    for (const auto& field : result.error().error_fields) {
        if (field.key == "ctp_return_code") return field.value;
    }
    return "(none)";
}

TEST(CtpNativeCommand, EachReturnCodeMapsToItsKeyAndAnUnknownOneIsKeptAsAField) {
    struct Case {
        std::int32_t code;
        const char* key;
        const char* field;  // ctp_return_code, "(none)" without one
    };
    const Case cases[] = {
        {0, "ok", ""},
        {-1, "CT0001.requestDisconnected", "(none)"},
        {-2, "CT0001.requestInFlightLimit", "(none)"},
        {-3, "CT0001.requestRateLimit", "(none)"},
        {-4, "CT0001.nativeFailure", "-4"},
        {-5, "CT0001.tradingDayChanged", "(none)"},
        {7, "CT0001.nativeFailure", "7"},
    };
    std::string rules;
    for (const Case& c : cases) {
        if (!rules.empty()) rules += ",";
        rules += R"({"call": "check_day", "times": 1, "result": )" + std::to_string(c.code) + "}";
    }
    StandInCommandSession native(R"({"calls": [)" + rules + "]}");
    ASSERT_TRUE(native.session);
    for (const Case& c : cases) {
        const auto result = native.run(commands::CheckDay{"20260105"});
        EXPECT_EQ(command_outcome_key(result), c.key) << c.code;
        EXPECT_EQ(return_code_of(result), c.field) << c.code;
    }
    EXPECT_EQ(native.session_calls().size(), std::size(cases));
    EXPECT_EQ(native.session_calls().front(), "check_day day=20260105");
}

TEST(CtpNativeCommand, EveryCommandReachesItsExportWithItsArguments) {
    StandInCommandSession native(R"({"calls": [
        {"call": "init"}, {"call": "authenticate"}, {"call": "login"},
        {"call": "query_orders"}, {"call": "query_account"}, {"call": "confirm_settlement"},
        {"call": "query_instruments"}, {"call": "subscription"}]})");
    ASSERT_TRUE(native.session);
    const CtpNativeCommand sent[] = {
        commands::Init{"tcp://10.0.0.1:41205", kTraderApi},
        commands::Authenticate{"9999", "u1", "app",
                               tessaro::adapters::ctp::CtpSecretText("secret-code"), 1},
        commands::Login{"9999", "u1", tessaro::adapters::ctp::CtpSecretText("secret-password"),
                        kMarketDataApi, 3},
        commands::QueryOrders{"9999", "inv", "", 21, 101},
        commands::QueryAccount{"9999", "inv", 14, 102},
        commands::ConfirmSettlement{"9999", "inv", 103},
        commands::QueryInstruments{104},
        commands::Subscription{"rb2605", false},
    };
    for (const auto& command : sent) EXPECT_EQ(command_outcome_key(native.run(command)), "ok");
    const std::vector<std::string> expected = {
        "init api=0 front=tcp://10.0.0.1:41205",
        "authenticate broker=9999 user=u1 app=app request=1",
        "login api=1 broker=9999 user=u1 request=3",
        "query_orders kind=21 broker=9999 investor=inv instrument= request=101",
        "query_account kind=14 broker=9999 investor=inv request=102",
        "confirm_settlement broker=9999 investor=inv request=103",
        "query_instruments request=104",
        "subscription instrument=rb2605 subscribe=0",
    };
    EXPECT_EQ(native.session_calls(), expected);
}

TEST(CtpNativeCommand, ATextWithANulByteIsRefusedBeforeTheBridgeIsCalled) {
    StandInCommandSession native(R"({"calls": [{"call": "login"}, {"call": "init"}]})");
    ASSERT_TRUE(native.session);
    const CtpNativeCommand refused[] = {
        commands::Login{"9999", "u1",
                        tessaro::adapters::ctp::CtpSecretText(std::string_view("pass\0word", 9)),
                        kTraderApi, 2},
        commands::Init{std::string("tcp://a\0b", 9), kTraderApi},
        commands::Subscription{std::string("rb\0", 3), true},
    };
    for (const auto& command : refused)
        EXPECT_EQ(command_outcome_key(native.run(command)), "CT0001.invalidConfiguration");
    EXPECT_TRUE(native.session_calls().empty());
}

// An order prepared on the current order-event sequence.
commands::SendOrder order_on(CtpCallbackState& state, std::uint8_t flag = 0) {
    commands::SendOrder order;
    order.trading_day = "20260105";
    order.record.fill(0x11);
    order.expected_sequence = state.order_event_sequence();
    order.request_id = 201;
    order.flag = flag;
    return order;
}

// One record from the bridge's side, with the session's token.
void deliver_record(CtpCallbackState& state, std::int32_t kind, std::int32_t api) {
    std::vector<std::uint8_t> payload(kExpectedPayloadSizes[static_cast<std::size_t>(kind)]);
    CtpBridgeEvent record{state.session_token(),
                          kind,
                          api,
                          0,
                          1,
                          payload.empty() ? nullptr : payload.data(),
                          static_cast<std::uint32_t>(payload.size()),
                          0};
    on_ctp_bridge_event(&state, &record);
}

TEST(CtpNativeCommand, AnOrderIsSentOnlyOnTheViewItWasPreparedOn) {
    struct Case {
        const char* name;
        std::function<void(CtpCallbackState&, commands::SendOrder&)> spoil;
        const char* key;
        bool day_checked;
    };
    const Case cases[] = {
        {"a trade_control event waits",
         [](CtpCallbackState& state, commands::SendOrder&) { deliver_record(state, 1, 0); },
         "CT0001.reconciliationRequired", false},
        {"the sequence moved on",
         [](CtpCallbackState&, commands::SendOrder& order) { ++order.expected_sequence; },
         "CT0001.reconciliationRequired", false},
        {"the front disconnected",
         [](CtpCallbackState& state, commands::SendOrder&) {
             deliver_record(state, 2, 0);
             (void)take_ctp_trade_control_event(state);  // read, but the flag stays
         },
         "CT0001.reconciliationRequired", false},
        {"a lane overflowed",
         [](CtpCallbackState& state, commands::SendOrder&) {
             state.mark_fault(CtpFault::CallbackOverflow);
         },
         "CT0001.callbackOverflow", false},
        {"the session is being released",
         [](CtpCallbackState& state, commands::SendOrder&) { state.retire_session_token(); },
         "CT0001.reconciliationRequired", false},
    };
    for (const Case& c : cases) {
        StandInCommandSession native(R"({"calls": [{"call": "check_day"}, {"call": "order"}]})");
        ASSERT_TRUE(native.session);
        auto order = order_on(native.callback_state());
        c.spoil(native.callback_state(), order);
        EXPECT_EQ(command_outcome_key(native.run(order)), c.key) << c.name;
        EXPECT_TRUE(native.session_calls().empty()) << c.name;
    }

    StandInCommandSession changed_day(
        R"({"calls": [{"call": "check_day", "result": -5}, {"call": "order"}]})");
    ASSERT_TRUE(changed_day.session);
    EXPECT_EQ(command_outcome_key(changed_day.run(order_on(changed_day.callback_state()))),
              "CT0001.tradingDayChanged");
    EXPECT_EQ(changed_day.session_calls(), std::vector<std::string>{"check_day day=20260105"});

    StandInCommandSession clear(R"({"calls": [{"call": "check_day"}, {"call": "order"}]})");
    ASSERT_TRUE(clear.session);
    EXPECT_EQ(command_outcome_key(clear.run(order_on(clear.callback_state()))), "ok");
    EXPECT_EQ(command_outcome_key(clear.run(order_on(clear.callback_state(), 1))), "ok");
    const std::vector<std::string> expected = {
        "check_day day=20260105", "order record=set flag=0 request=201", "check_day day=20260105",
        "order record=set flag=1 request=201"};
    EXPECT_EQ(clear.session_calls(), expected);
}

TEST(CtpNativeCommand, QuotesDoNotHoldAnOrderAndOtherCommandsRunThroughAFault) {
    StandInCommandSession native(R"({"calls": [{"call": "check_day"}, {"call": "order"}]})");
    ASSERT_TRUE(native.session);
    // Depth records queue all through a trading day: only the trade_control lane is the order's.
    deliver_record(native.callback_state(), 5, kMarketDataApi);
    EXPECT_EQ(command_outcome_key(native.run(order_on(native.callback_state()))), "ok");

    native.callback_state().mark_fault(CtpFault::NativeFailure);
    EXPECT_EQ(command_outcome_key(native.run(commands::CheckDay{"20260106"})), "ok");
    EXPECT_EQ(command_outcome_key(native.run(order_on(native.callback_state()))),
              "CT0001.nativeFailure");
    const std::vector<std::string> expected = {
        "check_day day=20260105", "order record=set flag=0 request=201", "check_day day=20260106"};
    EXPECT_EQ(native.session_calls(), expected);
}

TEST(CtpNativeCommand, CommandsQueuedWhenTheLastSenderGoesAreAnsweredBeforeTheRelease) {
    StandInCommandSession native(R"({"calls": [
        {"call": "check_day", "times": 1, "delay_ms": 300}, {"call": "check_day"}]})");
    ASSERT_TRUE(native.session);
    std::vector<async::OneshotReceiver<tessaro::Result<void>>> replies;
    for (const char* day : {"d1", "d2", "d3"})
        replies.push_back(native.queue_raw(commands::CheckDay{day}));
    native.session->command_sender.reset();  // the last sender: nothing new can come
    for (auto& reply : replies) {
        auto answer = native.runtime.block_on(reply.recv());
        ASSERT_TRUE(answer && *answer) << "each queued command has its one reply";
        EXPECT_EQ(command_outcome_key(**answer), "ok");
    }
    auto ended = native.runtime.block_on(native.session->released_signal.recv());
    ASSERT_TRUE(ended);
    EXPECT_TRUE(*ended) << "the exit notice fired";
    native.session.reset();
    std::ifstream file(native.folder.path() / "calls.txt");
    std::string log((std::istreambuf_iterator<char>(file)), {});
    const auto destroyed = log.find("destroy");
    EXPECT_NE(destroyed, std::string::npos) << log;
    EXPECT_LT(log.find("check_day day=d3"), destroyed) << log;
}

TEST(CtpNativeCommand, TheBridgeTellsACancellationFromAnInsertByTheFlagAlone) {
    namespace orders = tessaro::adapters::ctp::domain::orders;
    const orders::CtpOrderIdentity identity{"20260105", "17", "SHFE", "", 3, 123456};
    auto insert = orders::build_ctp_order_record(
        "9999", "inv", identity, "ag2506", orders::CtpOrderOperands{3500.5, 2, '0', '0', '1'});
    auto cancel = orders::build_ctp_order_record("9999", "inv", identity, "ag2506", std::nullopt);
    ASSERT_TRUE(insert && cancel);
    StandInCommandSession native(R"({"calls": [{"call": "check_day"}, {"call": "order"}]})");
    ASSERT_TRUE(native.session);
    struct Case {
        const orders::CtpOrderInsertRecord* record;
        std::uint8_t flag;
        const char* key;
        const char* logged;
    };
    const Case cases[] = {
        {&*insert, 0, "ok", "order record=set flag=0 request=201"},
        {&*cancel, 1, "ok", "order record=set flag=1 request=201"},
        // A cancellation sent as an insert would be a zero-lot new order with the same reference.
        {&*cancel, 0, "CT0001.nativeFailure", "order record=set flag=0 request=201 refused=volume"},
    };
    for (const Case& c : cases) {
        auto order = order_on(native.callback_state(), c.flag);
        order.record = *c.record;
        const auto result = native.run(order);
        EXPECT_EQ(command_outcome_key(result), c.key) << c.logged;
        if (!result) {
            EXPECT_EQ(return_code_of(result), "-4");
        }
        EXPECT_EQ(native.session_calls().back(), c.logged);
    }
}

TEST(CtpNativeCommand, WithTheOwnerHeldInASlowCallANinthCommandIsRefusedAtOnce) {
    StandInCommandSession native(R"({"calls": [
        {"call": "check_day", "times": 1, "delay_ms": 1000}, {"call": "query_instruments"}]})");
    ASSERT_TRUE(native.session);
    auto slow = native.queue_raw(commands::CheckDay{"slow"});
    ASSERT_TRUE(native.wait_for_call("check_day day=slow"));
    std::vector<async::OneshotReceiver<tessaro::Result<void>>> queued;
    for (std::size_t i = 0; i < kNativeCommandCapacity; ++i)
        queued.push_back(native.queue_raw(commands::QueryInstruments{static_cast<int>(300 + i)}));
    EXPECT_EQ(command_outcome_key(native.run(commands::CheckDay{"ninth"})),
              "CT0001.requestInFlightLimit");
    ASSERT_TRUE(native.wait_for_call("query_instruments request=307"));
    for (const auto& line : native.session_calls())
        EXPECT_EQ(line.find("ninth"), std::string::npos) << "the bridge saw the ninth";
}

TEST(CtpNativeCommand, ACommandTimingOutBehindASlowCallIsNeverExecuted) {
    StandInCommandSession native(R"({"calls": [
        {"call": "check_day", "times": 1, "delay_ms": 7000}, {"call": "check_day"}]})");
    ASSERT_TRUE(native.session);
    {
        // Its caller gives up while it runs: the answer is discarded.
        auto slow = native.queue_raw(commands::CheckDay{"slow"});
        ASSERT_TRUE(native.wait_for_call("check_day day=slow"));
    }
    EXPECT_EQ(command_outcome_key(native.run(commands::CheckDay{"queued"})),
              "CT0001.nativeTimeout");
    // The owner is free again and answers the next command; the timed-out one it skipped.
    EXPECT_EQ(command_outcome_key(native.run(commands::CheckDay{"after"})), "ok");
    const std::vector<std::string> expected = {"check_day day=slow", "check_day day=after"};
    EXPECT_EQ(native.session_calls(), expected);
}

TEST(CtpNativeCommand, AReleaseWhoseOwnerIsStuckInACallTimesOutAndTheOwnerEndsAlone) {
    StandInCommandSession native(R"({"calls": [{"call": "check_day", "delay_ms": 7000}]})");
    ASSERT_TRUE(native.session);
    auto slow = native.queue_raw(commands::CheckDay{"stuck"});
    ASSERT_TRUE(native.wait_for_call("check_day day=stuck"));
    auto released = *native.runtime.block_on(
        lifecycle::native_session::release_ctp_native(std::move(*native.session)));
    native.session.reset();
    EXPECT_EQ(command_outcome_key(released), "CT0001.nativeTimeout");
    EXPECT_TRUE(native.wait_for_call("destroy")) << "the owner tore the session down on its own";
}

// A session handle whose channel nobody reads: what the sending side does on its own.
struct UnreadCommandChannel {
    std::shared_ptr<async::VirtualClock> clock = [] {
        auto clock = std::make_shared<async::VirtualClock>();
        clock->set_auto_advance(true);
        return clock;
    }();
    async::Runtime runtime{async::RuntimeOptions{0, 1, clock, {}}};
    std::optional<async::Receiver<CtpNativeCommandMessage>> receiver;
    CtpNativeSession session;

    UnreadCommandChannel() {
        auto [tx, rx] = async::bounded<CtpNativeCommandMessage>(kNativeCommandCapacity);
        session.command_sender.emplace(std::move(tx));
        receiver.emplace(std::move(rx));
    }
    tessaro::Result<void> run(CtpNativeCommand command) {
        return *runtime.block_on(run_ctp_native_command(session, std::move(command)));
    }
};

TEST(CtpNativeCommand, TheSenderRefusesAtOnceWhatTheOwnerCannotTake) {
    UnreadCommandChannel full;
    std::vector<async::OneshotReceiver<tessaro::Result<void>>> waiting;
    for (std::size_t i = 0; i < kNativeCommandCapacity; ++i) {
        auto [tx, rx] = async::oneshot<tessaro::Result<void>>();
        ASSERT_TRUE(
            full.session.command_sender->try_send({commands::CheckDay{"d"}, std::move(tx)}));
        waiting.push_back(std::move(rx));
    }
    const auto before = full.clock->now();
    EXPECT_EQ(command_outcome_key(full.run(commands::CheckDay{"ninth"})),
              "CT0001.requestInFlightLimit");
    EXPECT_EQ(full.clock->now(), before) << "refused without waiting";
    for (std::size_t i = 0; i < kNativeCommandCapacity; ++i) {
        auto queued = full.receiver->try_recv();
        ASSERT_TRUE(queued);
        EXPECT_EQ(std::get<commands::CheckDay>(queued->command).trading_day, "d");
    }
    EXPECT_FALSE(full.receiver->try_recv()) << "the ninth never reached the channel";

    UnreadCommandChannel gone;
    gone.receiver.reset();
    EXPECT_EQ(command_outcome_key(gone.run(commands::QueryInstruments{1})),
              "CT0001.requestInFlightLimit");

    UnreadCommandChannel released;
    released.session.command_sender.reset();
    const auto released_at = released.clock->now();
    EXPECT_EQ(command_outcome_key(released.run(commands::QueryInstruments{1})),
              "CT0001.nativeFailure");
    EXPECT_EQ(released.clock->now(), released_at) << "failed without waiting";
}

TEST(CtpNativeCommand, ACommandWhoseCallerGaveUpIsLeftClosedForTheOwner) {
    UnreadCommandChannel channel;
    const auto before = channel.clock->now();
    EXPECT_EQ(command_outcome_key(channel.run(commands::CheckDay{"late"})), "CT0001.nativeTimeout");
    EXPECT_EQ(channel.clock->now() - before, 5s);
    auto queued = channel.receiver->try_recv();
    ASSERT_TRUE(queued);
    EXPECT_TRUE(queued->reply.is_closed()) << "the owner skips it unexecuted";
}

}  // namespace
