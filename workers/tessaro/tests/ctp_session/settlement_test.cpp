// Account session requests and the settlement confirmation over a real nats-server: the request
// handler answers on a reply subject the test holds, the native session is a real owner thread on
// the bridge stand-in (which takes the day checks and the confirmation), and scripted steps stand
// for the bridge's answer and the account refresh.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <limits>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "../support/worker_harness.hpp"
#include "adapters/ctp/errors.hpp"
#include "adapters/ctp/native/bridge_library.hpp"
#include "adapters/ctp/services/accounts/session.hpp"
#include "adapters/ctp/services/lifecycle/authenticated_session.hpp"
#include "adapters/ctp/services/lifecycle/native_session.hpp"
#include "ozmira_shared/async/clock.hpp"
#include "ozmira_shared/async/runtime.hpp"
#include "ozmira_shared/codec/codec.hpp"
#include "ozmira_shared/wire/ack.hpp"

namespace {
namespace async = ozmira_shared::async;
namespace fs = std::filesystem;
namespace asio = boost::asio;
namespace ctp = tessaro::adapters::ctp;
namespace lifecycle = ctp::services::lifecycle;
using ozmira_shared::dtos::accounts::SettlementSession;
using ozmira_shared::dtos::accounts::TradingReadiness;
using ozmira_shared::nats::nats_client::NatsClient;
using ozmira_shared::nats::nats_client::NatsMessage;
using tessaro_test::eventually;
using tessaro_test::NatsFixture;
using tessaro_test::read_file;
using tessaro_test::TempFolder;
using namespace std::chrono_literals;

constexpr const char* kSettlementStatement = "Settlement statement 20260105\nBalance 1000.00\n";

// Steps for what the bridge's answer and the account refresh do until they are built; each step
// the confirmation reaches records itself.
class SettlementSteps final : public lifecycle::CtpSessionSteps {
public:
    // Events of other owners that arrive during the wait, in this order.
    std::vector<ctp::native::CtpNativeEvent> arriving;
    // What the refresh returns.
    lifecycle::CtpAccountState fresh;
    mutable std::mutex mutex;
    mutable std::vector<std::string> ran;
    mutable std::optional<std::int32_t> waited_for;

    SettlementSteps() {
        fresh.session_id = "refresh-session";
        fresh.trading_day = "20260105";
        fresh.readiness = TradingReadiness::trading_ready;
        fresh.statement = kSettlementStatement;
        fresh.statement_id = "refresh-statement";
        fresh.accounts = {"00012345"};
        fresh.broker_id = "9999";
        fresh.investor_id = "00012345";
        fresh.position_records = {{std::vector<std::uint8_t>(224), 2}};
        fresh.valid = true;
    }
    std::vector<std::string> steps_run() const {
        std::lock_guard lock(mutex);
        return ran;
    }

    // Parks the arriving events, then waits for the bridge's last answer (kind 18) to the
    // request; anything else the callback state holds is parked too.
    asio::awaitable<tessaro::Result<void>> handle_ctp_account_events(
        ctp::native::CtpNativeSession& session, std::int32_t request_id, const std::string&,
        const std::vector<std::string>&, const std::string&, const std::string&,
        ctp::native::CtpEventLanes& side_lanes) const override {
        record("wait");
        {
            std::lock_guard lock(mutex);
            waited_for = request_id;
        }
        for (const auto& event : arriving) {
            if (auto parked = ctp::native::requeue_ctp_native_event(side_lanes, event); !parked)
                co_return parked;
        }
        for (;;) {
            auto polled = ctp::native::poll_ctp_native_event(*session.callback_state);
            if (!polled) co_return tessaro::Err(polled.error());
            if (!*polled) {
                co_await session.callback_state->notify().notified();
                continue;
            }
            ctp::native::CtpNativeEvent event = std::move(**polled);
            if (event.kind == 18 && event.request_id == request_id && event.is_last)
                co_return tessaro::Ok;
            if (auto parked = ctp::native::requeue_ctp_native_event(side_lanes, std::move(event));
                !parked)
                co_return parked;
        }
    }
    asio::awaitable<tessaro::Result<lifecycle::CtpAccountState>> run_ctp_account_session(
        ctp::native::CtpNativeSession&, ctp::native::CtpEventLanes&,
        const ctp::services::login::CtpValidatedLogin&, const std::string&) const override {
        record("refresh");
        co_return fresh;
    }
    // Records each replayed event by its kind and first payload byte.
    asio::awaitable<tessaro::Result<void>> publish_ctp_market_data(
        ctp::native::CtpNativeEvent event, lifecycle::CtpSessionContext& context, const NatsClient&,
        const tessaro::WorkerIdentity&, ctp::native::CtpNativeSession&) const override {
        record("market_data " + std::to_string(event.kind) + " " +
               std::string(1, static_cast<char>(event.payload.at(0))));
        if (event.kind != 5) context.deferred_events.push_back(std::move(event));
        co_return tessaro::Ok;
    }
    asio::awaitable<tessaro::Result<void>> query_ctp_instruments(
        lifecycle::CtpSessionContext& context, ctp::native::CtpNativeSession&) const override {
        record("instruments");
        context.instruments_loaded = true;
        co_return tessaro::Ok;
    }
    tessaro::Result<void> publish_ctp_account_snapshot(
        lifecycle::CtpAccountState& state,
        const lifecycle::CtpInstrumentCatalogue&) const override {
        record("snapshot");
        state.positions = {{std::nullopt, state.accounts.front(), {}}};
        return tessaro::Ok;
    }
    // The publication cycle's steps: nothing pending.
    asio::awaitable<tessaro::Result<void>> poll_ctp_market_event(
        lifecycle::CtpSessionContext&, const NatsClient&, const tessaro::WorkerIdentity&,
        ctp::native::CtpNativeSession&) const override {
        co_return tessaro::Ok;
    }
    asio::awaitable<tessaro::Result<void>> route_ctp_order_event(
        ctp::services::orders::CtpOrderSession&, lifecycle::CtpSessionContext& context,
        const NatsClient&, const tessaro::WorkerIdentity&,
        ctp::native::CtpNativeSession&) const override {
        context.deferred_events.clear();
        co_return tessaro::Ok;
    }
    asio::awaitable<tessaro::Result<void>> publish_ctp_order(
        ctp::services::orders::CtpOrderSession&, const NatsClient&, const tessaro::WorkerIdentity&,
        ctp::native::CtpNativeSession&) const override {
        co_return tessaro::Ok;
    }

private:
    void record(std::string step) const {
        std::lock_guard lock(mutex);
        ran.push_back(std::move(step));
    }
};

ctp::native::CtpNativeEvent settlement_event(std::uint32_t kind, char marker) {
    ctp::native::CtpNativeEvent event;
    event.kind = kind;
    event.api = kind == 5 ? 1 : 0;
    event.payload.assign(kind == 5 ? 328 : 224, 0);
    event.payload[0] = static_cast<std::uint8_t>(marker);
    event.is_last = true;
    return event;
}

// A login whose statement of 20260105 awaits the user's decision, its native session on the
// stand-in scripted by `confirm_rule`, and the handler run on a runtime of the test's choosing.
class SettlementFixture {
public:
    explicit SettlementFixture(std::shared_ptr<async::VirtualClock> clock = nullptr,
                               const std::string& confirm_rule =
                                   R"({"call": "confirm_settlement", "events": [{"kind": 18}]})")
        : clock_(clock), runtime_(async::RuntimeOptions{1, 1, clock, {}}) {
        fs::copy_file(OZMIRA_CTP_BRIDGE_STAND_IN, folder_.path() / ctp::native::kBridgeFileName);
        std::ofstream(folder_.path() / "scenario.json")
            << R"({"calls": [{"call": "check_day"}, )" << confirm_rule << "]}";
        set("OZMIRA_CTP_STAND_IN_SCENARIO", (folder_.path() / "scenario.json").string());
        set("OZMIRA_CTP_STAND_IN_CALLS", (folder_.path() / "calls.txt").string());
        auto started = nats.runtime().block_on(
            ctp::native::start_ctp_native_owner(folder_.path(), 0, std::nullopt));
        auto identity = tessaro::build_worker_identity("ctp", "c1");
        auto client = NatsClient::connect(nats.server().client_settings());
        auto replies = nats.client().subscribe("t.settlement.reply");
        if (!started || !*started || !identity || !client || !replies) {
            ADD_FAILURE() << "no native session, identity, client or reply subscription";
            return;
        }
        native.emplace(std::move(**started));
        identity_.emplace(std::move(*identity));
        worker_client_.emplace(std::move(*client));
        replies_.emplace(std::move(*replies));

        auto& state = context.account_state.emplace();
        state.session_id = "session-1";
        state.revision = 4;
        state.trading_day = "20260105";
        state.readiness = TradingReadiness::action_required;
        state.statement = kSettlementStatement;
        state.statement_day = "20260105";
        state.statement_id = "statement-1";
        state.accounts = {"00012345"};
        state.broker_id = "9999";
        state.investor_id = "00012345";
        state.valid = true;
        context.order_session.emplace();
    }
    ~SettlementFixture() {
        task_.reset();
        if (native)
            (void)nats.runtime().block_on(
                lifecycle::native_session::release_ctp_native(std::move(*native)));
        for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
            if (it->second)
                ::setenv(it->first.c_str(), it->second->c_str(), 1);
            else
                ::unsetenv(it->first.c_str());
        }
    }
    SettlementFixture(const SettlementFixture&) = delete;
    SettlementFixture& operator=(const SettlementFixture&) = delete;

    bool ready() const { return native.has_value() && replies_.has_value(); }

    // Starts the handler on one request; `reply` empty sends none.
    void send(std::string body, std::string reply = "t.settlement.reply") {
        NatsMessage message{"broker.ctp.c1.account.session.req", std::move(reply), std::move(body)};
        task_.emplace(runtime_.spawn(
            async::co_invoke([this, message = std::move(message)]() -> asio::awaitable<void> {
                lifecycle::authenticated_session::CtpSessionRun run{
                    context, *worker_client_, *identity_, *native,
                    worker_, login_,          steps,      std::nullopt};
                auto result =
                    co_await lifecycle::authenticated_session::handle_ctp_account_session_request(
                        message, run);
                std::lock_guard lock(mutex_);
                result_ = std::move(result);
            })));
    }
    // The handler's result once it ended (with a deadline), as "ok" or its error key.
    std::string result() {
        const bool ended = eventually([&] {
            std::lock_guard lock(mutex_);
            return result_.has_value();
        });
        if (!ended) return "(still running)";
        (void)runtime_.block_on(task_->join());
        std::lock_guard lock(mutex_);
        return *result_ ? std::string("ok") : result_->error().error_key.value_or("");
    }
    // The answer within `limit`, if one came.
    std::optional<ozmira_shared::nats::NatsAck<SettlementSession>> answer(
        std::chrono::milliseconds limit = 5s) {
        auto got = nats.runtime().block_on(async::timeout(limit, replies_->next()));
        if (!got || !*got || !**got) return std::nullopt;
        auto read =
            ozmira_shared::codec::read_text<ozmira_shared::nats::NatsAck<SettlementSession>>(
                (**got)->payload);
        if (!read) {
            ADD_FAILURE() << "not an acknowledgement: " << (**got)->payload;
            return std::nullopt;
        }
        return std::move(*read);
    }
    std::string calls() const { return read_file(folder_.path() / "calls.txt"); }
    bool confirmation_sent() const {
        return calls().find("confirm_settlement") != std::string::npos;
    }

    NatsFixture nats;
    SettlementSteps steps;
    lifecycle::CtpSessionContext context;
    std::optional<ctp::native::CtpNativeSession> native;

private:
    void set(const char* name, const std::string& value) {
        const char* old = std::getenv(name);
        saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
        ::setenv(name, value.c_str(), 1);
    }

    TempFolder folder_;
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
    std::shared_ptr<async::VirtualClock> clock_;
    std::optional<tessaro::WorkerIdentity> identity_;
    std::optional<NatsClient> worker_client_;
    std::optional<ozmira_shared::nats::nats_client::NatsSubscription> replies_;
    const tessaro::WorkerRuntimeIdentity worker_{"ctp", "c1", 7};
    const ctp::services::login::CtpValidatedLogin login_;
    async::Runtime runtime_;
    std::mutex mutex_;
    std::optional<tessaro::Result<void>> result_;
    std::optional<async::TaskHandle<void>> task_;
};

std::string settlement_body(const std::string& decision = "null", std::uint64_t generation = 7) {
    return R"({"target":{"adapter_type":"ctp","connection_id":"c1","worker_generation":)" +
           std::to_string(generation) + R"(},"decision":)" + decision + "}";
}

std::string settlement_decision(bool accepted, const std::string& session = "session-1") {
    return R"({"session_id":")" + session + R"(","statement_id":"statement-1","accepted":)" +
           (accepted ? "true" : "false") + "}";
}

std::string settlement_answer_key(
    const std::optional<ozmira_shared::nats::NatsAck<SettlementSession>>& answer) {
    if (!answer) return "(no answer)";
    if (answer->ok) return answer->data ? "snapshot" : "ok without data";
    return answer->error ? answer->error->error_key.value_or("") : "(error without error)";
}

TEST(CtpAccountSessionRequest, EachRequestIsAnsweredOnceAsItsBodyAndTheStateAllow) {
    std::string padded = settlement_body();
    padded.append(
        ctp::services::lifecycle::authenticated_session::kMaxCtpAccountSessionRequestBytes -
            padded.size(),
        ' ');
    struct Case {
        const char* name;
        std::string body;
        TradingReadiness readiness;
        std::string statement;
        bool no_state;
        bool query_in_flight;
        std::string answer;
        std::string result;
        TradingReadiness after;  // the readiness afterwards
    };
    const auto action = TradingReadiness::action_required;
    const auto ready = TradingReadiness::trading_ready;
    const auto authenticated = TradingReadiness::authenticated;
    const std::string text = kSettlementStatement;
    const std::string accept = settlement_body(settlement_decision(true));
    const std::string decline = settlement_body(settlement_decision(false));
    const std::string stale = "CT0001.staleSession";
    const std::string unavailable = "CT0001.settlementUnavailable";
    const std::vector<Case> cases = {
        {"exactly 4096 bytes", padded, action, text, false, false, "snapshot", "ok", action},
        {"4097 bytes, refused unread", padded + " ", action, text, false, false, stale, "ok",
         action},
        {"a second JSON value", settlement_body() + " {}", action, text, false, false, stale, "ok",
         action},
        {"an older worker generation", settlement_body("null", 6), action, text, false, false,
         stale, "ok", action},
        {"another adapter",
         R"({"target":{"adapter_type":"cqg","connection_id":"c1","worker_generation":7}})", action,
         text, false, false, stale, "ok", action},
        {"no account state", settlement_body(), action, text, true, false,
         "CT0001.reconciliationRequired", "ok", action},
        {"declined", decline, action, text, false, false, "snapshot", "ok", action},
        {"a decision for another session", settlement_body(settlement_decision(true, "session-0")),
         action, text, false, false, stale, "ok", action},
        {"accepted while trading ready", accept, ready, text, false, false, "snapshot", "ok",
         ready},
        {"declined while trading ready", decline, ready, text, false, false, "snapshot", "ok",
         ready},
        {"accepted while authenticated", accept, authenticated, text, false, false, unavailable,
         "ok", authenticated},
        {"a statement of white space", accept, action, " \n\t\u3000\u00a0", false, false,
         unavailable, "ok", action},
        {"a read query in flight", accept, action, text, false, true, "CT0001.requestInFlightLimit",
         "CT0001.requestInFlightLimit", authenticated},
    };
    for (const Case& c : cases) {
        SettlementFixture f;
        ASSERT_TRUE(f.ready()) << c.name;
        f.context.account_state->readiness = c.readiness;
        f.context.account_state->statement = c.statement;
        if (c.no_state) f.context.account_state.reset();
        if (c.query_in_flight) {
            // Admitted and sent, its answers still to come.
            auto& queue = f.native->read_queries;
            const auto now = std::chrono::steady_clock::now();
            ASSERT_TRUE(queue.admit(ctp::state::queries::CtpReadQueryKind::TradingAccount, now));
            auto sent = queue.pop(now);
            ASSERT_TRUE(sent && *sent) << c.name;
        }
        f.send(c.body);
        const auto answer = f.answer();
        EXPECT_EQ(settlement_answer_key(answer), c.answer) << c.name;
        EXPECT_EQ(f.result(), c.result) << c.name;
        EXPECT_EQ(settlement_answer_key(f.answer(300ms)), "(no answer)") << c.name << ": once";
        EXPECT_FALSE(f.confirmation_sent()) << c.name;
        if (c.no_state) continue;
        EXPECT_EQ(f.context.account_state->readiness, c.after) << c.name;
        EXPECT_EQ(f.context.account_state->revision, 4u) << c.name;
        if (answer && answer->data) {
            // The snapshot is the state as it stands.
            const SettlementSession& shown = *answer->data;
            EXPECT_EQ(shown.session_id, "session-1") << c.name;
            EXPECT_EQ(shown.revision, 4u) << c.name;
            EXPECT_EQ(shown.readiness, c.after) << c.name;
            EXPECT_EQ(shown.statement, std::optional<std::string>(c.statement)) << c.name;
            EXPECT_EQ(shown.statement_id, std::optional<std::string>("statement-1")) << c.name;
            EXPECT_EQ(shown.accounts, std::vector<std::string>{"00012345"}) << c.name;
        }
    }
}

TEST(CtpAccountSessionRequest, ARequestWithoutAReplySubjectIsDropped) {
    SettlementFixture f;
    ASSERT_TRUE(f.ready());
    f.send(settlement_body(settlement_decision(true)), "");
    EXPECT_EQ(f.result(), "ok");
    EXPECT_FALSE(f.confirmation_sent());
    EXPECT_EQ(f.context.account_state->readiness, TradingReadiness::action_required);
    EXPECT_EQ(settlement_answer_key(f.answer(300ms)), "(no answer)");
}

// An accepted statement: the confirmation goes to the bridge with the reserved id, the events that
// arrived during the wait are replayed in arrival order, the refreshed state replaces the old one
// under its session id with the revision one up, and only then comes the answer.
TEST(CtpSettlementConfirmation, AnAcceptedStatementIsConfirmedAndTheRefreshedStateAnswered) {
    struct Case {
        const char* name;
        std::optional<std::string> refreshed_statement;
        bool instruments_loaded;
        std::int32_t lots;
        std::optional<std::string> statement_id;  // in the answer
        bool instruments_queried;
    };
    const Case cases[] = {
        {"the same statement", kSettlementStatement, false, 2, "statement-1", true},
        {"another statement", "Settlement statement 20260105, corrected\n", false, 2,
         "refresh-statement", true},
        {"instruments already loaded", kSettlementStatement, true, 2, "statement-1", false},
        {"no position held", kSettlementStatement, false, 0, "statement-1", false},
    };
    for (const Case& c : cases) {
        SettlementFixture f;
        ASSERT_TRUE(f.ready()) << c.name;
        f.steps.fresh.statement = c.refreshed_statement;
        f.steps.fresh.position_records[0].position = c.lots;
        f.context.instruments_loaded = c.instruments_loaded;
        f.steps.arriving = {settlement_event(5, 'a'), settlement_event(6, 'x'),
                            settlement_event(5, 'b'), settlement_event(5, 'c')};
        auto positions = f.nats.client().subscribe("broker.ctp.c1.trade.position.evt");
        ASSERT_TRUE(positions) << c.name;

        f.send(settlement_body(settlement_decision(true)));
        const auto answer = f.answer(10s);
        ASSERT_EQ(settlement_answer_key(answer), "snapshot") << c.name;
        EXPECT_EQ(f.result(), "ok") << c.name;
        const SettlementSession& shown = *answer->data;
        EXPECT_EQ(shown.session_id, "session-1") << c.name;
        EXPECT_EQ(shown.revision, 5u) << c.name;
        EXPECT_EQ(shown.readiness, TradingReadiness::trading_ready) << c.name;
        EXPECT_EQ(shown.statement_id, c.statement_id) << c.name;
        EXPECT_EQ(shown.statement, c.refreshed_statement) << c.name;
        EXPECT_EQ(f.context.account_state->revision, 5u) << c.name;

        // Every step had run when the answer came; the trade-control lane first, each lane in
        // arrival order.
        std::vector<std::string> expected = {
            "wait",           "refresh", "market_data 6 x", "market_data 5 a", "market_data 5 b",
            "market_data 5 c"};
        if (c.instruments_queried) expected.push_back("instruments");
        expected.push_back("snapshot");
        EXPECT_EQ(f.steps.steps_run(), expected) << c.name;

        // The bridge got the id the queue reserved, between a day check before and one after.
        const std::string calls = f.calls();
        ASSERT_TRUE(f.steps.waited_for) << c.name;
        const std::string confirm = "confirm_settlement broker=9999 investor=00012345 request=" +
                                    std::to_string(*f.steps.waited_for);
        const auto confirm_at = calls.find(confirm + "\n");
        ASSERT_NE(confirm_at, std::string::npos) << c.name << "\n" << calls;
        EXPECT_EQ(*f.steps.waited_for, f.native->read_queries.last_request_id()) << c.name;
        EXPECT_LT(calls.find("check_day day=20260105"), confirm_at) << c.name;
        EXPECT_NE(calls.find("check_day day=20260105", confirm_at), std::string::npos) << c.name;
        // The new position packet went out before the answer.
        auto packet = f.nats.runtime().block_on(async::timeout(2s, positions->next()));
        ASSERT_TRUE(packet && *packet && **packet) << c.name;
        EXPECT_EQ((**packet)->payload,
                  R"({"trader_account":"00012345","trader_account_positions":[]})")
            << c.name;
        EXPECT_FALSE(f.context.positions_dirty) << c.name;
    }
}

// A confirmation that fails is answered with its error, ends the session, and leaves the state as
// it was but for its readiness, "authenticated", so no order is taken on an unconfirmed day.
TEST(CtpSettlementConfirmation, AFailedConfirmationIsAnsweredAndEndsTheSession) {
    struct Case {
        const char* name;
        std::string confirm_rule;
        std::string fresh_investor;
        std::vector<std::string> fresh_accounts;
        bool fresh_valid;
        std::uint32_t revision;
        std::string key;
    };
    const std::string answered = R"({"call": "confirm_settlement", "events": [{"kind": 18}]})";
    const std::vector<Case> cases = {
        {"another investor",
         answered,
         "00012346",
         {"00012345"},
         true,
         4,
         "CT0001.accountAuthority"},
        {"another account list",
         answered,
         "00012345",
         {"00012345", "00012346"},
         true,
         4,
         "CT0001.accountAuthority"},
        {"a refresh not marked valid",
         answered,
         "00012345",
         {"00012345"},
         false,
         4,
         "CT0001.accountAuthority"},
        {"the revision at its largest",
         answered,
         "00012345",
         {"00012345"},
         true,
         std::numeric_limits<std::uint32_t>::max(),
         "CT0001.reconciliationRequired"},
        {"the bridge refuses the confirmation",
         R"({"call": "confirm_settlement", "result": -1})",
         "00012345",
         {"00012345"},
         true,
         4,
         "CT0001.requestDisconnected"},
    };
    for (const Case& c : cases) {
        SettlementFixture f(nullptr, c.confirm_rule);
        ASSERT_TRUE(f.ready()) << c.name;
        f.steps.fresh.investor_id = c.fresh_investor;
        f.steps.fresh.accounts = c.fresh_accounts;
        f.steps.fresh.valid = c.fresh_valid;
        f.context.account_state->revision = c.revision;
        f.steps.arriving = {settlement_event(5, 'a')};

        f.send(settlement_body(settlement_decision(true)));
        EXPECT_EQ(settlement_answer_key(f.answer(10s)), c.key) << c.name;
        EXPECT_EQ(f.result(), c.key) << c.name;
        EXPECT_TRUE(f.confirmation_sent()) << c.name;
        const auto& state = *f.context.account_state;
        EXPECT_EQ(state.readiness, TradingReadiness::authenticated) << c.name;
        EXPECT_EQ(state.revision, c.revision) << c.name;
        EXPECT_EQ(state.session_id, "session-1") << c.name;
        EXPECT_EQ(state.investor_id, "00012345") << c.name;
        EXPECT_EQ(state.accounts, std::vector<std::string>{"00012345"}) << c.name;
        EXPECT_EQ(state.statement_id, std::optional<std::string>("statement-1")) << c.name;
        // Nothing set aside is replayed after a failure.
        for (const auto& step : f.steps.steps_run())
            EXPECT_EQ(step.rfind("market_data", 0), std::string::npos) << c.name;
    }
}

// The bridge never answers: after 15 s of the session's clock the confirmation ends with
// CT0001.nativeTimeout, answered, and the state reads "authenticated".
TEST(CtpSettlementConfirmation, NoAnswerWithinFifteenSecondsIsATimeout) {
    auto clock = std::make_shared<async::VirtualClock>();
    SettlementFixture f(clock, R"({"call": "confirm_settlement"})");
    ASSERT_TRUE(f.ready());
    f.send(settlement_body(settlement_decision(true)));
    ASSERT_TRUE(eventually([&] {
        const auto ran = f.steps.steps_run();
        return !ran.empty() && ran.front() == "wait";
    }));
    // The stage's timer is the one sleeper on the session's clock.
    ASSERT_TRUE(clock->wait_for_sleepers(1));
    clock->advance(14900ms);
    EXPECT_EQ(settlement_answer_key(f.answer(300ms)), "(no answer)");
    clock->advance(100ms);
    EXPECT_EQ(settlement_answer_key(f.answer()), "CT0001.nativeTimeout");
    EXPECT_EQ(f.result(), "CT0001.nativeTimeout");
    EXPECT_EQ(f.context.account_state->readiness, TradingReadiness::authenticated);
    EXPECT_EQ(f.context.account_state->revision, 4u);
    EXPECT_EQ(f.steps.steps_run(), std::vector<std::string>{"wait"});
}

TEST(CtpStaleAccountSession, TheDecisionIsJudgedAgainstTheState) {
    struct Case {
        const char* name;
        TradingReadiness readiness;
        std::optional<std::string> statement;
        std::optional<std::string> statement_id;
        std::string decision_session;
        std::string decision_statement;
        bool accepted;
        std::string judged;  // "true", "false" or the error key
    };
    const auto action = TradingReadiness::action_required;
    const Case cases[] = {
        {"accepted", action, "text", "st", "s", "st", true, "true"},
        {"declined", action, "text", "st", "s", "st", false, "false"},
        {"another session", action, "text", "st", "s2", "st", true, "CT0001.staleSession"},
        {"another statement", action, "text", "st", "s", "st2", true, "CT0001.staleSession"},
        {"no statement id", action, "text", std::nullopt, "s", "", true, "CT0001.staleSession"},
        {"no statement", action, std::nullopt, "st", "s", "st", true,
         "CT0001.settlementUnavailable"},
        {"an ideographic space only", action, "\u3000", "st", "s", "st", true,
         "CT0001.settlementUnavailable"},
        {"a zero-width space is text", action, "\u200b", "st", "s", "st", true, "true"},
        {"trading ready", TradingReadiness::trading_ready, "text", "st", "s", "st", true, "false"},
        {"authenticated", TradingReadiness::authenticated, "text", "st", "s", "st", true,
         "CT0001.settlementUnavailable"},
        {"unavailable", TradingReadiness::unavailable, "text", "st", "s", "st", false,
         "CT0001.settlementUnavailable"},
        {"stale before unavailable", TradingReadiness::unavailable, "text", "st", "s2", "st", false,
         "CT0001.staleSession"},
    };
    for (const Case& c : cases) {
        lifecycle::CtpAccountState state;
        state.session_id = "s";
        state.readiness = c.readiness;
        state.statement = c.statement;
        state.statement_id = c.statement_id;
        const ozmira_shared::dtos::accounts::SettlementDecision decision{
            c.decision_session, c.decision_statement, c.accepted};
        auto judged = ctp::services::accounts::ctp_stale_account_session(state, decision);
        const std::string got =
            judged ? (*judged ? "true" : "false") : judged.error().error_key.value_or("");
        EXPECT_EQ(got, c.judged) << c.name;
    }
}

}  // namespace
