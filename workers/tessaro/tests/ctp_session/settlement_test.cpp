// Account session requests and the settlement confirmation over a real nats-server: the request
// handler answers on a reply subject the test holds, the native session is a real owner thread on
// the bridge stand-in, which takes the day checks, the confirmation and the refresh's queries and
// answers them with records written from their layouts.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "../support/ctp_account_records.hpp"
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
namespace records = tessaro_test::ctp_records;

constexpr const char* kSettlementStatement = "Settlement statement 20260105\nBalance 1000.00\n";

// The steps still to be built, scripted: the market session's publication of the events replayed
// after the confirmation, the instrument query and the position packet (which sets the readiness
// from the refreshed confirmation status, as the packet's builder does). The confirmation wait and
// the account refresh are the program's own. Each scripted step records itself.
class SettlementSteps final : public lifecycle::CtpSessionSteps {
public:
    // The step methods are const in the interface, yet they write here, hence the mutable members.
    // Steps run on the handler's runtime while the test reads from its own thread, so both sides
    // take the lock.
    mutable std::mutex mutex;
    mutable std::vector<std::string> ran;

    // Returns a copy made under the lock, so the caller can walk the list while a step might still
    // be recording.
    std::vector<std::string> steps_run() const {
        std::lock_guard lock(mutex);
        return ran;
    }

    // Records each replayed event by its kind and first payload byte.
    asio::awaitable<tessaro::Result<void>> publish_ctp_market_data(
        ctp::native::CtpNativeEvent event, lifecycle::CtpSessionContext& context, const NatsClient&,
        const tessaro::WorkerIdentity&, ctp::native::CtpNativeSession&) const override {
        // A quote with payload 61 hex is recorded as "market_data 5 a", the order report with
        // payload 78 hex as "market_data 6 x". The tests compare these exact texts. at() throws on
        // an empty payload, so a scripted event of this sort needs at least one byte.
        record("market_data " + std::to_string(event.kind) + " " +
               std::string(1, static_cast<char>(event.payload.at(0))));
        // Whatever is not a quote is handed on through the context, where route_ctp_order_event
        // later clears it. The move has to come after the record above, which still reads the
        // event.
        if (event.kind != 5) context.deferred_events.push_back(std::move(event));
        co_return tessaro::Ok;
    }
    asio::awaitable<tessaro::Result<void>> query_ctp_instruments(
        lifecycle::CtpSessionContext& context, ctp::native::CtpNativeSession&,
        ctp::native::CtpEventLanes&) const override {
        record("instruments");
        // The flag tells the session that the instruments are there. The case "instruments already
        // loaded" sets it beforehand and expects this step not to run.
        context.market.catalogue_loaded = true;
        co_return tessaro::Ok;
    }
    tessaro::Result<void> publish_ctp_account_snapshot(
        lifecycle::CtpAccountState& state,
        const tessaro::adapters::ctp::domain::marketdata::CtpInstrumentCatalogue&) const override {
        record("snapshot");
        // Builds one packet for the first account with no positions in it, whatever the refresh
        // found. That is why the test expects an empty "trader_account_positions" even with two
        // lots held. front() needs a non-empty account list.
        state.positions = {{std::nullopt, state.accounts.front(), {}}};
        // An unavailable session stays unavailable. Otherwise the confirmation status alone
        // decides, so a refresh that did not find the day confirmed would show up as
        // action_required in the answer.
        if (state.readiness != TradingReadiness::unavailable)
            state.readiness = state.settlement_confirmed ? TradingReadiness::trading_ready
                                                         : TradingReadiness::action_required;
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
        // Drops what publish_ctp_market_data set aside, so the deferred order report does not stay
        // in the context.
        context.deferred_events.clear();
        co_return tessaro::Ok;
    }
    asio::awaitable<tessaro::Result<void>> publish_ctp_order(
        ctp::services::orders::CtpOrderSession&, const NatsClient&, const tessaro::WorkerIdentity&,
        ctp::native::CtpNativeSession&) const override {
        co_return tessaro::Ok;
    }

private:
    // Takes the lock itself, so a caller must not already hold it: the mutex is not recursive.
    void record(std::string step) const {
        std::lock_guard lock(mutex);
        ran.push_back(std::move(step));
    }
};

// One scripted answer event of the stand-in carrying `record`.
std::string settlement_answer_event(int kind, const records::Record& record, bool last = true) {
    // For kind 18 this gives {"kind": 18, "last": 1, "payload": "..."} with the record's bytes in
    // hex. Hex also keeps line breaks and quotes in a statement from breaking the JSON.
    return R"({"kind": )" + std::to_string(kind) + R"(, "last": )" + (last ? "1" : "0") +
           R"(, "payload": ")" + records::hex_of(record) + R"("})";
}

// What the stand-in answers: the day checks, the confirmation (by default the confirming answer
// after a quote, an order report and two more quotes, each quote marked by its first byte), and
// the refresh's five queries for a login whose day is confirmed.
struct SettlementAnswers {
    // One rule without a result or a count. The case of a changing day replaces it with two rules,
    // which works because the text is spliced into the call list as it stands.
    std::string check_days = R"({"call": "check_day"})";
    // The four other events come before the confirming answer, so they reach the session while it
    // is still waiting and have to be kept for the replay. In hex 61, 62 and 63 are the quote
    // marks a, b and c, and 78 is the x of the order report.
    std::string confirm = R"({"call": "confirm_settlement", "events": [)"
                          R"({"kind": 5, "request_id": 0, "payload": "61"}, )"
                          R"({"kind": 6, "request_id": 0, "payload": "78"}, )"
                          R"({"kind": 5, "request_id": 0, "payload": "62"}, )"
                          R"({"kind": 5, "request_id": 0, "payload": "63"}, )" +
                          settlement_answer_event(18, records::settlement_record("20260105")) +
                          "]}";
    // Investor and account equal what the fixture puts in the state. A failing case changes one of
    // them to 00012346 to make the refresh disagree with the session.
    std::string investor = "00012345";
    std::string account = "00012345";
    // Zero stands for an account without positions: the query for kind 15 is then answered by an
    // event with no payload instead of an empty record.
    std::int32_t lots = 2;
    std::string statement = kSettlementStatement;

    std::string scenario() const {
        const auto rule = [](int kind, const std::string& events) {
            return R"(, {"call": "query_account", "kind": )" + std::to_string(kind) +
                   R"(, "events": [)" + events + "]}";
        };
        // check_days and confirm are inserted as raw text, so a case may put several rules or a
        // rule without events there, as long as the joined list remains valid JSON.
        return R"({"calls": [)" + check_days + ", " + confirm +
               rule(13, settlement_answer_event(13, records::investor_record(investor))) +
               rule(14, settlement_answer_event(14, records::trading_account_record(account))) +
               rule(15, lots == 0 ? R"({"kind": 15})"
                                  : settlement_answer_event(15, records::position_record(lots))) +
               rule(16, settlement_answer_event(16, records::settlement_record("20260105"))) +
               rule(17, settlement_answer_event(17, records::statement_record(1, statement))) +
               "]}";
    }
};

// A login whose statement of 20260105 awaits the user's decision, its native session on the
// stand-in answering as `answers` say, and the handler run on a runtime of the test's choosing.
class SettlementFixture {
public:
    // Pass a virtual clock when the test has to move the session's time itself; it is given to the
    // handler's runtime and not to the NATS fixture. With no clock passed the tests wait in real
    // time.
    explicit SettlementFixture(const SettlementAnswers& answers = {},
                               std::shared_ptr<async::VirtualClock> clock = nullptr)
        : clock_(clock), runtime_(async::RuntimeOptions{1, 1, clock, {}}) {
        // The same broker id stands in the state below and appears in the calls the bridge
        // receives.
        login_.configuration.broker_id = "9999";
        fs::copy_file(OZMIRA_CTP_BRIDGE_STAND_IN, folder_.path() / ctp::native::kBridgeFileName);
        // The stream is a temporary and closes at the end of the statement, so the scenario is
        // complete on disk before the native session starts.
        std::ofstream(folder_.path() / "scenario.json") << answers.scenario();
        set("OZMIRA_CTP_STAND_IN_SCENARIO", (folder_.path() / "scenario.json").string());
        set("OZMIRA_CTP_STAND_IN_CALLS", (folder_.path() / "calls.txt").string());
        auto started = nats.runtime().block_on(
            ctp::native::start_ctp_native_owner(folder_.path(), 0, std::nullopt));
        // Adapter and connection must agree with the target in settlement_body and with worker_,
        // or valid requests would be refused as stale.
        auto identity = tessaro::build_worker_identity("ctp", "c1");
        auto client = NatsClient::connect(nats.server().client_settings());
        auto replies = nats.client().subscribe("t.settlement.reply");
        // The server must hold the subscription before a refusal, answered at once, is sent.
        const bool subscribed = replies && nats.client().flush(std::chrono::seconds(10));
        // A constructor cannot use the ASSERT macros, which return from the function with a void
        // value. The failure is recorded instead and the members stay empty, so ready() reports
        // false and the test stops at its own assertion.
        if (!started || !*started || !identity || !client || !subscribed) {
            ADD_FAILURE() << "no native session, identity, client or reply subscription";
            return;
        }
        native.emplace(std::move(**started));
        identity_.emplace(std::move(*identity));
        worker_client_.emplace(std::move(*client));
        replies_.emplace(std::move(*replies));

        // The starting point the tests compare with: revision 4 becomes 5 after a completed
        // refresh and stays 4 when a request is refused or fails. The session, statement and
        // account ids reappear in the request bodies and expectations.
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
    // The order matters. The handler's task works on the context and the native session, so its
    // handle goes first; the native session is released next, and the environment it ran with is
    // restored last.
    ~SettlementFixture() {
        task_.reset();
        // Empty when the constructor gave up early; there is then nothing to release here.
        if (native)
            (void)nats.runtime().block_on(
                lifecycle::native_session::release_ctp_native(std::move(*native)));
        // Walked backwards, so that if a name had been set twice, its oldest value would be
        // written last and win. A variable that did not exist before is removed, not set to an
        // empty text.
        for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
            if (it->second)
                ::setenv(it->first.c_str(), it->second->c_str(), 1);
            else
                ::unsetenv(it->first.c_str());
        }
    }
    // A copy would restore the environment a second time, and the running handler refers to this
    // very object through its captured this.
    SettlementFixture(const SettlementFixture&) = delete;
    SettlementFixture& operator=(const SettlementFixture&) = delete;

    // The constructor fills all its optional members or none, so these two stand for the identity
    // and the worker's client as well. Every test that uses the fixture asserts this before send()
    // dereferences them.
    bool ready() const { return native.has_value() && replies_.has_value(); }

    // Starts the handler on one request; `reply` empty sends none.
    void send(std::string body, std::string reply = "t.settlement.reply") {
        // The subject carries the adapter and connection of this worker. An empty reply subject
        // models a requester that expects no answer.
        NatsMessage message{"broker.ctp.c1.account.session.req", std::move(reply), std::move(body)};
        // A lambda's coroutine reads its captures through the closure, which must therefore
        // outlive every suspension; co_invoke takes the closure over instead of leaving it a
        // temporary of this statement. There is one slot for task and result, so a fixture serves
        // one request.
        task_.emplace(runtime_.spawn(
            async::co_invoke([this, message = std::move(message)]() -> asio::awaitable<void> {
                // The handler works on the fixture's own context, which is how the tests see its
                // changes to the state once the task has ended.
                lifecycle::authenticated_session::CtpSessionRun run{
                    context, *worker_client_, *identity_, *native,
                    worker_, login_,          steps,      std::nullopt};
                auto result =
                    co_await lifecycle::authenticated_session::handle_ctp_account_session_request(
                        message, run);
                // Locked after the co_await, so the mutex is not held while the handler is
                // suspended. Storing the result is the coroutine's last act and is what result()
                // waits for.
                std::lock_guard lock(mutex_);
                result_ = std::move(result);
            })));
    }
    // The handler's result once it ended (with a deadline), as "ok" or its error key.
    std::string result() {
        // Polls for the stored result and then joins the task, so after an ended request the test
        // can read the context without racing the handler.
        const bool ended = eventually([&] {
            std::lock_guard lock(mutex_);
            return result_.has_value();
        });
        // Returning here keeps a hung handler from blocking the test for good in join(). The text
        // matches no expected key, so the comparison fails and shows the reason.
        if (!ended) return "(still running)";
        (void)runtime_.block_on(task_->join());
        std::lock_guard lock(mutex_);
        // An error without a key reads as an empty text, which differs from "ok" and from the keys
        // the tests expect.
        return *result_ ? std::string("ok") : result_->error().error_key.value_or("");
    }
    // The answer within `limit`, if one came.
    std::optional<ozmira_shared::nats::NatsAck<SettlementSession>> answer(
        std::chrono::milliseconds limit = 5s) {
        // Waits on the NATS fixture's runtime, not on the handler's. The limit therefore passes in
        // real time even when the session runs on a virtual clock that stands still.
        auto got = nats.runtime().block_on(async::timeout(limit, replies_->next()));
        // The limit, the subscription and the message each add a level, and a miss on any of them
        // counts as no answer.
        if (!got || !*got || !**got) return std::nullopt;
        auto read =
            ozmira_shared::codec::read_text<ozmira_shared::nats::NatsAck<SettlementSession>>(
                (**got)->payload);
        // An unreadable payload fails the test at once, because the empty value returned would
        // otherwise satisfy a test that expects silence.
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
    // The marks of up to `count` quotes still in the callback state, in the order they come out
    // (waiting a while for quotes still on their way from the bridge's market-data thread).
    std::string quotes_left(std::size_t count) {
        // With a count of 0 the loop does not run and nothing is taken or waited for. Otherwise it
        // ends after count quotes, after 10 s, or at the first polling error, and returns the
        // marks found so far.
        std::string marks;
        const auto until = std::chrono::steady_clock::now() + 10s;
        while (marks.size() < count && std::chrono::steady_clock::now() < until) {
            auto left = ctp::native::poll_ctp_native_event(*native->callback_state);
            if (!left) break;
            // No event at the moment, which is not the end: a quote may still be on its way, so it
            // pauses briefly and polls again.
            if (!*left) {
                std::this_thread::sleep_for(5ms);
                continue;
            }
            // Events of other kinds are taken out of the callback state and dropped, so call this
            // after the handler has finished with it.
            if ((*left)->kind == 5) marks += static_cast<char>((*left)->payload.at(0));
        }
        return marks;
    }

    NatsFixture nats;
    SettlementSteps steps;
    lifecycle::CtpSessionContext context;
    std::optional<ctp::native::CtpNativeSession> native;

private:
    void set(const char* name, const std::string& value) {
        // getenv returns a pointer into the environment, which setenv may invalidate. The old
        // value is copied into saved_ first, and a missing variable is kept as nullopt so the
        // destructor can tell it from an empty one.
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
    // Generation 7 is also the default in settlement_body; the case with generation 6 is refused
    // as coming from an older worker.
    const tessaro::WorkerRuntimeIdentity worker_{"ctp", "c1", 7};
    ctp::services::login::CtpValidatedLogin login_;
    // Declared after the context, the native session, the client and the login, so it is destroyed
    // before the objects its handler uses.
    async::Runtime runtime_;
    std::mutex mutex_;
    std::optional<tessaro::Result<void>> result_;
    std::optional<async::TaskHandle<void>> task_;
};

// The decision is inserted as raw JSON. "null" makes a request that decides nothing and just asks
// for the current state; otherwise pass the object from settlement_decision.
std::string settlement_body(const std::string& decision = "null", std::uint64_t generation = 7) {
    return R"({"target":{"adapter_type":"ctp","connection_id":"c1","worker_generation":)" +
           std::to_string(generation) + R"(},"decision":)" + decision + "}";
}

// The statement id is fixed to the one the fixture stores, so a case that wants a stale decision
// varies the session.
std::string settlement_decision(bool accepted, const std::string& session = "session-1") {
    return R"({"session_id":")" + session + R"(","statement_id":"statement-1","accepted":)" +
           (accepted ? "true" : "false") + "}";
}

// Folds an answer into one word or key for comparison. "snapshot" guarantees that data is present,
// which the confirmation test relies on when it dereferences it.
std::string settlement_answer_key(
    const std::optional<ozmira_shared::nats::NatsAck<SettlementSession>>& answer) {
    if (!answer) return "(no answer)";
    if (answer->ok) return answer->data ? "snapshot" : "ok without data";
    return answer->error ? answer->error->error_key.value_or("") : "(error without error)";
}

// None of these requests may reach the bridge. A refused request still gives the result "ok",
// since the session goes on; the read query in flight is the exception, where the error is also
// the handler's result and the readiness falls to authenticated.
TEST(CtpAccountSessionRequest, EachRequestIsAnsweredOnceAsItsBodyAndTheStateAllow) {
    // JSON allows white space after the value, so the padded body stays a valid request and its
    // length is all that changes. It fills the limit exactly, and the next case adds one more
    // space to pass it.
    std::string padded = settlement_body();
    padded.append(
        ctp::services::lifecycle::authenticated_session::kMaxCtpAccountSessionRequestBytes -
            padded.size(),
        ' ');
    struct Case {
        const char* name;
        std::string body;
        // Readiness and statement are written into the state before the request is sent.
        TradingReadiness readiness;
        std::string statement;
        bool no_state;
        bool query_in_flight;
        // The answer is what the requester receives, the result what the session loop gets back
        // from the handler. They are listed apart because a refusal can be answered without ending
        // the session.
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
    // Accepting or declining while trading ready yields the snapshot without another confirmation.
    // The statement of white space also holds U+3000 and U+00A0, so a test for blanks that knows
    // ASCII alone would let it through.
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
        // Each case gets a fresh server connection, native session and state, so a changed
        // readiness or an occupied query queue cannot carry over.
        SettlementFixture f;
        ASSERT_TRUE(f.ready()) << c.name;
        f.context.account_state->readiness = c.readiness;
        f.context.account_state->statement = c.statement;
        // Comes after the two assignments above, which dereference the state.
        if (c.no_state) f.context.account_state.reset();
        if (c.query_in_flight) {
            // Admitted and sent, its answers still to come.
            auto& queue = f.native->read_queries;
            const auto now = std::chrono::steady_clock::now();
            ASSERT_TRUE(queue.admit(ctp::state::queries::CtpReadQueryKind::TradingAccount, now));
            // Popping moves the admitted query to the sent stage. No answer ever arrives for it,
            // so it is still in flight when the handler wants to reserve the confirmation.
            auto sent = queue.pop(now);
            ASSERT_TRUE(sent && *sent) << c.name;
        }
        f.send(c.body);
        const auto answer = f.answer();
        EXPECT_EQ(settlement_answer_key(answer), c.answer) << c.name;
        EXPECT_EQ(f.result(), c.result) << c.name;
        // A second wait on the same subject shows that no further reply follows. It comes after
        // result(), when the handler can no longer send one.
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

// The body is a valid acceptance, so the missing reply subject is the one reason left for not
// confirming: without it nobody could learn the outcome.
TEST(CtpAccountSessionRequest, ARequestWithoutAReplySubjectIsDropped) {
    SettlementFixture f;
    ASSERT_TRUE(f.ready());
    f.send(settlement_body(settlement_decision(true)), "");
    EXPECT_EQ(f.result(), "ok");
    EXPECT_FALSE(f.confirmation_sent());
    EXPECT_EQ(f.context.account_state->readiness, TradingReadiness::action_required);
    EXPECT_EQ(settlement_answer_key(f.answer(300ms)), "(no answer)");
}

// An accepted statement: the confirmation goes to the bridge with the reserved id, the bridge's
// answer is awaited, the account data read again, the events that arrived meanwhile replayed in
// arrival order, the refreshed state put in place under its session id with the revision one up,
// and only then comes the answer.
TEST(CtpSettlementConfirmation, AnAcceptedStatementIsConfirmedAndTheRefreshedStateAnswered) {
    // A case varies what the refresh reads back and whether instruments are known. The last two
    // fields say what must follow from that.
    struct Case {
        const char* name;
        std::string refreshed_statement;
        bool instruments_loaded;
        std::int32_t lots;
        bool statement_id_kept;
        // False when the instruments are already loaded and also when no position is held, as
        // there is then nothing to look up.
        bool instruments_queried;
    };
    const Case cases[] = {
        {"the same statement", kSettlementStatement, false, 2, true, true},
        {"another statement", "Settlement statement 20260105, corrected\n", false, 2, false, true},
        {"instruments already loaded", kSettlementStatement, true, 2, true, false},
        {"no position held", kSettlementStatement, false, 0, true, false},
    };
    for (const Case& c : cases) {
        SettlementAnswers answers;
        answers.statement = c.refreshed_statement;
        answers.lots = c.lots;
        SettlementFixture f(answers);
        ASSERT_TRUE(f.ready()) << c.name;
        // Set before send(), while no handler is running on the context yet.
        f.context.market.catalogue_loaded = c.instruments_loaded;
        // Subscribed before the request, because NATS does not deliver a message to subscribers
        // that arrive after it was published.
        auto positions = f.nats.client().subscribe("broker.ctp.c1.trade.position.evt");
        ASSERT_TRUE(positions) << c.name;

        f.send(settlement_body(settlement_decision(true)));
        // The long limit covers the confirmation and the five refresh queries, which pass through
        // a real thread and a real server. The next check must be an ASSERT, since answer->data is
        // dereferenced right after it.
        const auto answer = f.answer(30s);
        ASSERT_EQ(settlement_answer_key(answer), "snapshot") << c.name;
        EXPECT_EQ(f.result(), "ok") << c.name;
        const SettlementSession& shown = *answer->data;
        EXPECT_EQ(shown.session_id, "session-1") << c.name;
        EXPECT_EQ(shown.revision, 5u) << c.name;
        EXPECT_EQ(shown.readiness, TradingReadiness::trading_ready) << c.name;
        EXPECT_EQ(shown.statement, std::optional<std::string>(c.refreshed_statement)) << c.name;
        ASSERT_TRUE(shown.statement_id) << c.name;
        // Unchanged text keeps "statement-1", while corrected text needs a new id, so that a
        // decision made on the old text can be recognised as stale.
        EXPECT_EQ(*shown.statement_id == "statement-1", c.statement_id_kept) << c.name;
        EXPECT_EQ(shown.accounts, std::vector<std::string>{"00012345"}) << c.name;
        const auto& state = *f.context.account_state;
        EXPECT_EQ(state.revision, 5u) << c.name;
        EXPECT_EQ(state.position_records.size(), c.lots == 0 ? 0u : 1u) << c.name;

        // Every step had run when the answer came: the order report first, then the quotes the
        // session had taken by then, in arrival order; the rest still wait in the callback state,
        // also in arrival order, so none is lost.
        std::vector<std::string> ran = f.steps.steps_run();
        // How many quotes the session had taken before the replay depends on thread timing, so
        // they are checked apart from the steps whose sequence is fixed.
        std::string quotes;
        std::vector<std::string> others;
        for (const auto& step : ran) {
            // rfind with position 0 can match at the start alone, which makes it a prefix test.
            // The last character of the step is the quote's mark.
            if (step.rfind("market_data 5 ", 0) == 0)
                quotes += step.back();
            else
                others.push_back(step);
        }
        std::vector<std::string> expected = {"market_data 6 x"};
        if (c.instruments_queried) expected.push_back("instruments");
        expected.push_back("snapshot");
        EXPECT_EQ(others, expected) << c.name;
        // The scenario emits quote a ahead of the report, yet the report must be replayed first.
        EXPECT_EQ(ran.front(), "market_data 6 x") << c.name;
        // If a was replayed, quotes is "a" and two more are awaited, giving "a" + "bc". If all
        // three were replayed, the count is 0 and nothing is polled.
        EXPECT_EQ(quotes + f.quotes_left(3 - quotes.size()), "abc") << c.name;

        // The bridge got the id the queue reserved, between a day check before and one after;
        // then came the refresh's own checks and queries.
        const std::string calls = f.calls();
        const std::string confirm = "confirm_settlement broker=9999 investor=00012345 request=";
        const auto confirm_at = calls.find(confirm);
        ASSERT_NE(confirm_at, std::string::npos) << c.name << "\n" << calls;
        // The id is the text from behind "request=" up to the end of that log line.
        const auto id_at = confirm_at + confirm.size();
        const std::string confirmed_id = calls.substr(id_at, calls.find('\n', id_at) - id_at);
        EXPECT_EQ(confirmed_id, "101") << c.name << ": the first id the queue hands out";
        // A check that is missing altogether fails here too, because npos is larger than any
        // position.
        EXPECT_LT(calls.find("check_day day=20260105"), confirm_at) << c.name;
        const auto after = calls.find("check_day day=20260105", confirm_at);
        ASSERT_NE(after, std::string::npos) << c.name;
        EXPECT_LT(after, calls.find("query_account kind=13 broker=9999 investor= request=102"))
            << c.name << "\n"
            << calls;
        // The new position packet went out before the answer.
        auto packet = f.nats.runtime().block_on(async::timeout(2s, positions->next()));
        ASSERT_TRUE(packet && *packet && **packet) << c.name;
        // The account and the empty list come from the scripted snapshot step, so this shows that
        // its packet was the one published.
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
        // Edits the default answers before the fixture writes the scenario, so a case names just
        // what differs from a successful run.
        std::function<void(SettlementAnswers&)> change;
        // Used both as the starting revision and as the expected one, since a failure must not
        // count it up.
        std::uint32_t revision;
        std::string key;
    };
    // A confirmation rule whose sole event is the given answer of kind 18, with no quotes or
    // reports before it.
    const auto answered_with = [](const records::Record& answer) {
        return R"({"call": "confirm_settlement", "events": [)" +
               settlement_answer_event(18, answer) + "]}";
    };
    // The failures fall at different points: in the refresh after a good confirmation, at the
    // bridge's call, or in its answer. With the revision at 4294967295 one more step would wrap to
    // 0 and look older than before, so the refreshed state is refused.
    const std::vector<Case> cases = {
        {"the refresh names another investor", [](auto& a) { a.investor = "00012346"; }, 4,
         "CT0001.accountAuthority"},
        {"the refresh names another account", [](auto& a) { a.account = "00012346"; }, 4,
         "CT0001.accountAuthority"},
        {"the day changes during the refresh",
         [](auto& a) {
             // Three checks pass and the fourth returns -5. One check comes before the
             // confirmation and one after it, so the change is noticed while the account data is
             // being read again.
             a.check_days =
                 R"({"call": "check_day", "times": 3}, {"call": "check_day", "result": -5})";
         },
         4, "CT0001.tradingDayChanged"},
        {"the revision at its largest", [](auto&) {}, std::numeric_limits<std::uint32_t>::max(),
         "CT0001.reconciliationRequired"},
        {"the bridge refuses the confirmation",
         [](auto& a) { a.confirm = R"({"call": "confirm_settlement", "result": -1})"; }, 4,
         "CT0001.requestDisconnected"},
        {"an answer that confirms the previous day",
         [&](auto& a) { a.confirm = answered_with(records::settlement_record("20260102")); }, 4,
         "CT0001.settlementUnavailable"},
        {"the bridge's error answer",
         [](auto& a) {
             // Laid out by hand: a 4-byte number at offset 0 and a text field of 244 bytes from
             // offset 4, which together fill the 248 bytes.
             records::Record error(248, 0);
             records::put_i32(error, 0, 77);
             records::put_text(error, 4, 244, "already confirmed");
             a.confirm = R"({"call": "confirm_settlement", "events": [)" +
                         settlement_answer_event(4, error) + "]}";
         },
         4, "CT0001.settlementUnavailable.ctp"},
    };
    for (const Case& c : cases) {
        SettlementAnswers answers;
        c.change(answers);
        SettlementFixture f(answers);
        ASSERT_TRUE(f.ready()) << c.name;
        f.context.account_state->revision = c.revision;

        f.send(settlement_body(settlement_decision(true)));
        EXPECT_EQ(settlement_answer_key(f.answer(30s)), c.key) << c.name;
        // The same key must reach the requester and the session loop, which ends the session on
        // it.
        EXPECT_EQ(f.result(), c.key) << c.name;
        EXPECT_TRUE(f.confirmation_sent()) << c.name;
        const auto& state = *f.context.account_state;
        EXPECT_EQ(state.readiness, TradingReadiness::authenticated) << c.name;
        // The refresh works on data of its own until it succeeds: even where it read investor or
        // account 00012346, the state must still show 00012345 and the old statement id.
        EXPECT_EQ(state.revision, c.revision) << c.name;
        EXPECT_EQ(state.session_id, "session-1") << c.name;
        EXPECT_EQ(state.investor_id, "00012345") << c.name;
        EXPECT_EQ(state.accounts, std::vector<std::string>{"00012345"}) << c.name;
        EXPECT_EQ(state.statement_id, std::optional<std::string>("statement-1")) << c.name;
        // Nothing set aside is replayed after a failure.
        EXPECT_EQ(f.steps.steps_run(), std::vector<std::string>{}) << c.name;
    }
}

// The bridge never answers: after 15 s of the session's clock the confirmation ends with
// CT0001.nativeTimeout, answered, and the state reads "authenticated".
TEST(CtpSettlementConfirmation, NoAnswerWithinFifteenSecondsIsATimeout) {
    auto clock = std::make_shared<async::VirtualClock>();
    SettlementAnswers answers;
    // The call is accepted but has no events, so the confirmation can end by its timer alone.
    answers.confirm = R"({"call": "confirm_settlement"})";
    SettlementFixture f(answers, clock);
    ASSERT_TRUE(f.ready());
    // Virtual time moves with advance() alone, so the deadline can be compared exactly with start
    // + 15s.
    const auto start = clock->now();
    f.send(settlement_body(settlement_decision(true)));
    // The stage's 15 s timer is the one sleeper once the confirmation went out.
    ASSERT_TRUE(eventually([&] {
        // Waiting for the armed timer matters: if the clock were advanced earlier, the timer would
        // start from the later time and the steps below would not reach its deadline.
        return f.confirmation_sent() && clock->sleepers() == 1 &&
               clock->next_deadline() == start + 15s;
    }));
    // At 14.9 s nothing may have been sent; the further 100 ms bring the clock to exactly 15 s,
    // which must already be enough.
    clock->advance(14900ms);
    EXPECT_EQ(settlement_answer_key(f.answer(300ms)), "(no answer)");
    clock->advance(100ms);
    EXPECT_EQ(settlement_answer_key(f.answer()), "CT0001.nativeTimeout");
    EXPECT_EQ(f.result(), "CT0001.nativeTimeout");
    EXPECT_EQ(f.context.account_state->readiness, TradingReadiness::authenticated);
    EXPECT_EQ(f.context.account_state->revision, 4u);
    // Without a confirmed day the refresh must not start, so no account query was logged.
    EXPECT_EQ(f.calls().find("query_account"), std::string::npos);
}

// Calls the judgement directly on a hand-made state, without server or bridge. True means the
// confirmation has to be sent, false that there is nothing to send, and an error that the decision
// is refused.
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
    // A state without a statement id must not match an empty id in the decision. U+3000 counts as
    // white space while U+200B does not, so the latter is a statement. The last case breaks both
    // rules and must report the stale session, which fixes the order of the checks.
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
        // The two levels are the success of the judgement and the boolean inside it; both are
        // folded into one text so a case needs a single expected value.
        const std::string got =
            judged ? (*judged ? "true" : "false") : judged.error().error_key.value_or("");
        EXPECT_EQ(got, c.judged) << c.name;
    }
}

}  // namespace
