// The CTP runner in-process over a real nats-server: a real native session on the bridge stand-in
// (through the real loading path) and scripted session steps for what the CTP runtime and the
// orders and accounts do, so each phase can fail in turn.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "../support/ctp_depth_records.hpp"
#include "../support/ctp_instrument_records.hpp"
#include "../support/ctp_login_scenario.hpp"
#include "../support/ctp_order_records.hpp"
#include "../support/worker_harness.hpp"
#include "adapters/ctp/errors.hpp"
#include "adapters/ctp/native/bridge_library.hpp"
#include "adapters/ctp/services/lifecycle/authenticated_session.hpp"
#include "adapters/ctp/services/lifecycle/native_session.hpp"
#include "adapters/ctp/services/lifecycle/worker_runner.hpp"
#include "adapters/ctp/services/orders/session.hpp"
#include "ozmira_shared/async/clock.hpp"
#include "ozmira_shared/async/runtime.hpp"
#include "ozmira_shared/nats/reply.hpp"
#include "ozmira_shared/testing/process_stop.hpp"
#include "state/accounts/account_state.hpp"

namespace {
namespace async = ozmira_shared::async;
namespace fs = std::filesystem;
namespace asio = boost::asio;
namespace ctp = tessaro::adapters::ctp;
namespace lifecycle = ctp::services::lifecycle;
namespace ctp_orders = ctp::services::orders;
using ozmira_shared::nats::nats_client::NatsClient;
using ozmira_shared::nats::nats_client::NatsMessage;
using ozmira_shared::nats::nats_client::NatsSubscription;
using tessaro_test::eventually;
using tessaro_test::NatsFixture;
using tessaro_test::read_file;
using tessaro_test::TempFolder;
using namespace std::chrono_literals;

// Scripted steps: each succeeds as a one-account login of trading day 20260105 unless the test
// names it in `failing`; each records that it ran.
class ScriptedSteps final : public lifecycle::CtpSessionSteps {
public:
    // Compared with the name a step passes to step() or quiet_step(), such as "snapshot" or
    // "route". It is read without a lock while the runner's threads call the steps, so a test sets
    // it before starting the runner.
    std::string failing;
    // The login stages wait until this is cleared (a front that takes its time).
    mutable std::atomic<bool> hold_login_stages{false};
    // Order requests leave an order awaiting its outcome.
    bool leave_orders_awaiting = false;
    // An order request waits in its handler until this is cleared (a check that reads the front).
    mutable std::atomic<bool> hold_order_requests{false};
    // Read when leave_orders_awaiting is set. The keys count up from 18, so a value of 2 leaves
    // "key-18" and "key-19" in flight.
    int orders_left_awaiting = 1;
    // The snapshot step takes accounts.front(), so the list must hold at least one account. With
    // two or more, the bring-up refuses the login with CT0001.accountAuthority.
    std::vector<std::string> accounts{"00012345"};
    // Kept apart from the login stages' trading day, which is fixed at 20260105, so that a test
    // can make the account pass report another day than the login did.
    std::string account_day = "20260105";
    std::string max_order_ref = "17";
    // Guards ran, which the runner's threads append to while the test's thread reads it. It is
    // mutable because the step interface is const.
    mutable std::mutex mutex;
    mutable std::vector<std::string> ran;

    // Returns a copy taken under the lock, so a test can search or compare it while the steps go
    // on recording.
    std::vector<std::string> steps_run() const {
        std::lock_guard lock(mutex);
        return ran;
    }

    // The step is recorded before the hold is looked at. A test can therefore wait for
    // "login_stages" to show up in steps_run() and know that the login is in progress and stays
    // there. The hold is polled with a sleep that suspends the coroutine, so the runtime can serve
    // a disconnect meanwhile.
    asio::awaitable<tessaro::Result<ctp::native::CtpLoginResult>> run_ctp_login_stages(
        ctp::native::CtpNativeSession&, const ctp::services::login::CtpValidatedLogin&,
        const ctp::deadline::CtpLogSpan&) const override {
        auto stages = step("login_stages");
        if (!stages) co_return tessaro::Err(stages.error());
        while (hold_login_stages.load()) co_await async::sleep_for(10ms);
        co_return ctp::native::CtpLoginResult{"20260105", max_order_ref, "further"};
    }
    // Builds the account state from the script's fields. What the bring-up then refuses (two
    // accounts, another day) comes from the program's own checks on this state, not from this
    // step.
    asio::awaitable<tessaro::Result<lifecycle::CtpAccountState>> run_ctp_account_session(
        ctp::native::CtpNativeSession&, ctp::native::CtpEventLanes&,
        const ctp::services::login::CtpValidatedLogin&, const std::string&) const override {
        if (auto failed = step("account_session"); !failed) co_return tessaro::Err(failed.error());
        lifecycle::CtpAccountState state;
        state.trading_day = account_day;
        state.accounts = accounts;
        state.broker_id = "9999";
        state.investor_id = "00012345";
        state.valid = true;
        co_return state;
    }
    asio::awaitable<tessaro::Result<void>> query_ctp_instruments(
        lifecycle::CtpSessionContext& context, ctp::native::CtpNativeSession&,
        ctp::native::CtpEventLanes&) const override {
        // Sets just the flag: no instrument enters the catalogue, and the flag is set even when
        // the step is told to fail.
        context.market.catalogue_loaded = true;
        co_return step("instruments");
    }
    // Gives the state one position entry with no rows for the first account. That entry is what
    // the first packet shows as "trader_account_positions":[] once the login is served.
    tessaro::Result<void> publish_ctp_account_snapshot(
        lifecycle::CtpAccountState& state,
        const tessaro::adapters::ctp::domain::marketdata::CtpInstrumentCatalogue&) const override {
        auto built = step("snapshot");
        if (built) state.positions = {{std::nullopt, state.accounts.front(), {}}};
        return built;
    }
    asio::awaitable<tessaro::Result<void>> poll_ctp_order_outcome(
        ctp_orders::CtpOrderSession&, ctp::native::CtpEventLanes&, lifecycle::CtpSessionContext&,
        const NatsClient&, const tessaro::WorkerIdentity&,
        ctp::native::CtpNativeSession&) const override {
        co_return step("order_outcome");
    }
    asio::awaitable<tessaro::Result<void>> poll_ctp_order_event(
        ctp_orders::CtpOrderSession& order_session, ctp::native::CtpEventLanes&,
        lifecycle::CtpSessionContext&, const NatsClient&, const tessaro::WorkerIdentity&,
        ctp::native::CtpNativeSession&) const override {
        // Raises the flag that asks for another refresh during the replay itself, so with
        // replays_want_refresh set a refresh followed by a replay is never final. The publication
        // cycle has to give up by its own limit.
        if (replays_want_refresh) order_session.registry.fills_changed = true;
        co_return step("order_event");
    }
    // Answers every order request {"ok":true,"data":null} on its reply subject.
    asio::awaitable<tessaro::Result<void>> handle_ctp_order_message(
        NatsMessage message, lifecycle::CtpSessionContext& context, const NatsClient& client,
        const tessaro::WorkerIdentity&, ctp::native::CtpNativeSession&) const override {
        // A request that is told to fail goes back with the error and without a reply, and it
        // leaves the registry as it was.
        if (auto failed = step("order_message"); !failed) co_return failed;
        while (hold_order_requests.load()) co_await async::sleep_for(10ms);
        if (leave_orders_awaiting && context.order_session) {
            // Orders sent whose outcome the front never reports: "key-18", "key-19", ...
            auto& registry = context.order_session->registry;
            // Replaces the whole registry, so a second order request would drop the orders left by
            // the first. The tests that use this send one order request per session.
            registry = tessaro_test::ctp_orders::fresh_registry();
            // Taken from the clock of the executor that runs the handler, so that the age of the
            // order is measured on the same clock as the sweep that ends the wait. With a virtual
            // clock, a wall-clock time here would make the age meaningless.
            const auto now = async::clock_of(co_await asio::this_coro::executor).now();
            for (int i = 0; i < orders_left_awaiting; ++i) {
                const std::string key = "key-" + std::to_string(18 + i);
                // An awaiting order needs both entries: the order under its client key, and the
                // in-flight mark under its numeric reference with the time it was sent. For i = 0
                // these are "key-18", "18" and 18.
                tessaro_test::ctp_orders::hold_sent_order(registry, key, std::to_string(18 + i));
                tessaro_test::ctp_orders::put_in_flight(registry, 18 + i, key, now);
            }
        }
        // A request published without a reply subject has nowhere to be answered, so the publish
        // is skipped and the step still succeeds.
        if (!message.reply.empty())
            (void)client.publish(message.reply, R"({"ok":true,"data":null})");
        co_return tessaro::Ok;
    }

    // The publication cycle's steps: nothing pending, unless named in `failing`.
    asio::awaitable<tessaro::Result<void>> route_ctp_order_event(
        ctp_orders::CtpOrderSession&, lifecycle::CtpSessionContext&, const NatsClient&,
        const tessaro::WorkerIdentity&, ctp::native::CtpNativeSession&) const override {
        co_return quiet_step("route");
    }
    asio::awaitable<tessaro::Result<void>> publish_ctp_order(
        ctp_orders::CtpOrderSession&, const NatsClient&, const tessaro::WorkerIdentity&,
        ctp::native::CtpNativeSession&) const override {
        co_return quiet_step("publish_order");
    }
    asio::awaitable<tessaro::Result<void>> poll_ctp_market_event(
        lifecycle::CtpSessionContext&, const NatsClient&, const tessaro::WorkerIdentity&,
        ctp::native::CtpNativeSession&) const override {
        co_return quiet_step("market_event");
    }
    // Each refresh (its TradingAccount query) records itself; the account answers as one
    // 96-byte record of the login's account, the positions as one record of 3 lots. Each replay
    // sets the refresh flag again while `replays_want_refresh` is set.
    bool replays_want_refresh = false;
    // Size of the zero-filled account record that the query returns. The cycle table sets 95 to
    // show that a record one byte short is refused with CT0001.nativeIncompatible.
    std::size_t account_payload_bytes = 96;
    // The account named by the refreshed records. It differs from the login's account in the table
    // row that expects CT0001.accountAuthority.
    std::string refreshed_account = "00012345";
    // Answers by kind: one position record, one account record, or an empty list for other kinds.
    // Only the TradingAccount query is recorded and can fail, so the number of "refresh" entries
    // equals the number of refreshes and not the number of queries.
    asio::awaitable<tessaro::Result<std::vector<std::vector<std::uint8_t>>>> run_ctp_read_query(
        ctp::state::queries::CtpReadQueryKind kind, const std::string&, const std::string&,
        ctp::native::CtpNativeSession&, ctp::native::CtpEventLanes&) const override {
        if (kind == ctp::state::queries::CtpReadQueryKind::InvestorPosition) {
            // All bytes are zero except byte 156. The cycle table reads the record back and
            // expects a position of 3.
            std::vector<std::uint8_t> position(224);
            position[156] = 3;  // lots
            co_return std::vector<std::vector<std::uint8_t>>{std::move(position)};
        }
        if (kind != ctp::state::queries::CtpReadQueryKind::TradingAccount)
            co_return std::vector<std::vector<std::uint8_t>>{};
        auto done = step("refresh");
        if (!done) co_return tessaro::Err(done.error());
        co_return std::vector<std::vector<std::uint8_t>>{
            std::vector<std::uint8_t>(account_payload_bytes)};
    }
    // Returns the refreshed account records and has no failing path here. It ignores the raw
    // payloads, so a record of the wrong size is refused by the publication cycle itself, and
    // refreshed_account alone decides whose records come back.
    tessaro::Result<std::vector<ozmira_shared::domain::accounts::AccountRecord>>
    ctp_account_authority_error(const std::vector<std::vector<std::uint8_t>>&, const std::string&,
                                const std::string&, double) const override {
        return std::vector<ozmira_shared::domain::accounts::AccountRecord>{
            {refreshed_account, "CNY", {}, {}, {}, false}};
    }

    // Records the request's kind and answers it.
    asio::awaitable<tessaro::Result<void>> run_ctp_market_session(
        NatsMessage message, lifecycle::CtpMarketRequestKind kind, lifecycle::CtpSessionContext&,
        const NatsClient& client, const tessaro::WorkerIdentity&,
        ctp::native::CtpNativeSession&) const override {
        // The name carries the numeric value of the kind, so the recorded list shows which market
        // request arrived. In the first test the mktdata-dom.subscribe request shows up as
        // "market_4".
        auto done = step("market_" + std::to_string(static_cast<int>(kind)));
        if (done) (void)client.publish(message.reply, R"({"ok":true,"data":null})");
        co_return done;
    }

private:
    // A key of the test's own, naming the step that was told to fail.
    static ozmira_shared::error::ApiError scripted_step_error(const std::string& name) {
        // The key names the step, for example CT0001.scripted_snapshot. A reply with that key
        // proves that this very step's error reached the login, which a shared key could not show.
        return ctp::ctp_error("nativeFailure").with_key("CT0001.scripted_" + name);
    }
    // Does not record its name. These steps run again and again while a session is served, at a
    // rate that depends on timing, and recording them would make the exact list compared in the
    // first test unpredictable.
    tessaro::Result<void> quiet_step(const std::string& name) const {
        if (name == failing) return tessaro::Err(scripted_step_error(name));
        return tessaro::Ok;
    }
    // Records the name first and decides the outcome after, so a failing step is listed too. The
    // lock covers just the append and is released before the error is built.
    tessaro::Result<void> step(const std::string& name) const {
        {
            std::lock_guard lock(mutex);
            ran.push_back(name);
        }
        if (name == failing) return tessaro::Err(scripted_step_error(name));
        return tessaro::Ok;
    }
};

// A program folder with the stand-in as its native bridge, the worker's own client and runtime,
// and the runner as a task of that runtime.
class RunnerFixture {
public:
    // Prepares everything but does not start the runner; start() does that, so a test can
    // subscribe in between. The steps are kept by reference and must outlive the fixture, which
    // the tests ensure by declaring them first. The default scenario lets the trading day check
    // pass however often it is called.
    explicit RunnerFixture(const lifecycle::CtpSessionSteps& steps,
                           const std::string& scenario = R"({"calls": [{"call": "check_day"}]})")
        : steps_(steps) {
        // Lays out an installed program: workers and ctp side by side under app. The runner is
        // given a path in app/workers, and the bridge copied to app/ctp under its expected file
        // name is what the real loading path has to find from there.
        fs::create_directories(root_.path() / "app" / "workers");
        fs::create_directories(root_.path() / "app" / "ctp");
        fs::create_directories(root_.path() / "tmp");
        fs::copy_file(OZMIRA_CTP_BRIDGE_STAND_IN,
                      root_.path() / "app" / "ctp" / ctp::native::kBridgeFileName);
        fs::copy_file(TESSARO_CTP_AUTH_CODES,
                      root_.path() / "app" / ctp::services::login::kCtpAuthCodeFileName);
        std::ofstream(root_.path() / "scenario.json") << scenario;
        set("TMPDIR", (root_.path() / "tmp").string());
        set("OZMIRA_CTP_STAND_IN_CALLS", (root_.path() / "calls.txt").string());
        set("OZMIRA_CTP_STAND_IN_SCENARIO", (root_.path() / "scenario.json").string());
        set("OZMIRA_WORKER_GENERATION", "7");
        // Adapter, instance and the generation 7 set in the environment must agree with the target
        // written in the requests below, and they appear again in the "disconnected" event.
        config_.tessaro = "ctp";
        config_.broker_instance = "c1";
        // The worker gets a connection of its own, apart from the one the test uses, as it would
        // have in a process of its own.
        auto client = NatsClient::connect(nats.server().client_settings());
        if (!client) {
            // GoogleTest's fatal assertions return from the function and cannot be used in a
            // constructor, so the failure is added by hand and the constructor left.
            ADD_FAILURE() << "the worker's client cannot connect";
            return;
        }
        worker_client_.emplace(std::move(*client));
    }
    ~RunnerFixture() {
        // The task handle goes first, then the runtime, and the environment is restored last. No
        // thread of the runtime is then left to read a variable while it is being put back, and
        // the handle does not outlive the runtime it belongs to.
        task_.reset();
        runtime_.reset();
        // Goes backwards so that, if a name had been set twice, its earliest saved value would be
        // written last. A variable that did not exist before is removed rather than set to an
        // empty text.
        for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
            if (it->second)
                ::setenv(it->first.c_str(), it->second->c_str(), 1);
            else
                ::unsetenv(it->first.c_str());
        }
    }
    // The running coroutine holds this fixture's address, so the object must not be copied.
    RunnerFixture(const RunnerFixture&) = delete;
    RunnerFixture& operator=(const RunnerFixture&) = delete;

    // Returns once a readiness request has been answered, so the runner's subscriptions for the
    // waiting phase are in place when a test sends its login. The assertion at the end leaves this
    // method, not the calling test.
    void start() {
        // The fixture creates no file at this path. It serves to tell the runner where the program
        // lies, from which the bridge and the authentication codes are found.
        lifecycle::worker_runner::CtpWorkerSetup setup{root_.path() / "app" / "workers" / "tessaro",
                                                       &steps_};
        // start() returns while the coroutine still runs, so setup is captured by value. A
        // reference to it would dangle as soon as this method ended.
        task_.emplace(runtime_->spawn(async::co_invoke([this, setup]() -> asio::awaitable<void> {
            auto ended = co_await lifecycle::worker_runner::run_ctp_worker(
                *worker_client_, config_, signal_, slot_, span_, setup);
            // What the caller of the runner does: release the session left in the slot.
            if (slot_) {
                // The session is moved out and the slot emptied before the release is awaited, so
                // nobody finds a half-released session in the slot during the suspension.
                auto session = std::move(*slot_);
                slot_.reset();
                (void)co_await lifecycle::native_session::release_ctp_native(std::move(session));
            }
            // The result is stored after the release has been awaited, so a test that holds a
            // result knows that the release of the session was already gone through.
            std::lock_guard lock(mutex_);
            result_ = std::move(ended);
        })));
        ASSERT_TRUE(nats.request_until_answered("broker.ctp.c1.sys.ready.req", ""));
    }
    // The runner's result once it ended (with a deadline).
    std::optional<tessaro::Result<void>> result() {
        // The result is written on a runtime thread, so both the polling and the final read take
        // the lock. An empty optional means that the deadline passed with the runner still going,
        // which runner_result_key() shows as "(still running)".
        const bool ended = eventually([&] {
            std::lock_guard lock(mutex_);
            return result_.has_value();
        });
        if (!ended) return std::nullopt;
        std::lock_guard lock(mutex_);
        return result_;
    }
    // Sends a login for generation 7 and blocks until the reply or the limit. The notice version
    // is the consent, so a test passes another text to be refused. An empty optional means no
    // reply came within the limit.
    std::optional<std::string> login(const std::string& notice = "ctp-6.7.13-terminal-info-v1",
                                     std::chrono::milliseconds limit = 20s) {
        return nats.request(
            "broker.ctp.c1.auth.login.req",
            R"({"target":{"adapter_type":"ctp","connection_id":"c1","worker_generation":7},)"
            R"("login":{"username":"u1","password":")" +
                tessaro_test::kCtpPassword +
                R"(","meta":{"instance":{"endpoint":{"ip":"127.0.0.1","port":10201},)"
                R"("market_data_endpoint":{"ip":"127.0.0.1","port":10211},"configuration":{)"
                R"("broker_profile_id":"simnow","notice_version":")" +
                notice + R"("}}}}})",
            limit);
    }
    // The process's termination signal, as SIGINT would raise it.
    void interrupt() { signal_.trigger(); }
    // Waits for the request to return but drops the reply. The tests judge a disconnect by the
    // runner's result and by the status event instead.
    void disconnect() {
        (void)nats.request("broker.ctp.c1.auth.disconnect.req",
                           R"({"adapter_type":"ctp","connection_id":"c1","worker_generation":7})");
    }
    std::string calls() const { return read_file(root_.path() / "calls.txt"); }
    tessaro::adapters::ctp::deadline::CtpLogSpan span_{"ctp_worker", {}};

    // Declared ahead of the worker's client and the runtime. Members are destroyed in reverse
    // order, so the server is still there while those two are taken down.
    NatsFixture nats;

private:
    // The old value is copied before setenv, since the pointer from getenv may no longer be valid
    // after the variable changes. An empty optional records that the variable was not set.
    void set(const char* name, const std::string& value) {
        const char* old = std::getenv(name);
        saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
        ::setenv(name, value.c_str(), 1);
    }

    const lifecycle::CtpSessionSteps& steps_;
    TempFolder root_;
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
    tessaro::AppConfig config_;
    std::optional<NatsClient> worker_client_;
    std::optional<async::Runtime> runtime_{std::in_place, async::RuntimeOptions{}};
    tessaro::infra::process::TerminationSignal signal_;
    // Where the runner puts the native session it starts. A session still here when the runner
    // ends belongs to the caller, which is why the task above releases it.
    std::optional<ctp::native::CtpNativeSession> slot_;
    std::optional<async::TaskHandle<void>> task_;
    std::mutex mutex_;
    std::optional<tessaro::Result<void>> result_;
};

// The payload of the subscription's next message within `limit`, if one came.
std::optional<std::string> runner_next_payload(
    NatsFixture& nats, ozmira_shared::nats::nats_client::NatsSubscription& from,
    std::chrono::milliseconds limit) {
    // Three layers are unwrapped: whether the wait ended in time, whether next() succeeded, and
    // whether it held a message. Any of them missing gives an empty optional, so a caller cannot
    // tell a quiet subject from a subscription that ended.
    auto got = nats.runtime().block_on(async::timeout(limit, from.next()));
    if (!got || !*got || !**got) return std::nullopt;
    return (**got)->payload;
}

// Without an error key the whole reply is returned, so a failed comparison prints what was really
// answered.
std::string runner_reply_key(const std::optional<std::string>& reply) {
    if (!reply) return "(no reply)";
    const auto at = reply->find(R"("errorKey":")");
    if (at == std::string::npos) return *reply;
    // The searched text "errorKey":" is 12 characters long, so the value begins 12 after its
    // start. In {"errorKey":"CT0001.alreadyConnected"} it is found at 1, the value begins at 13
    // and ends before the next quote.
    const auto start = at + 12;
    return reply->substr(start, reply->find('"', start) - start);
}

// Turns the outcomes into one comparable text: no result yet, success, or the error's key. An
// error without a key gives an empty text, which matches none of the keys the tests expect.
std::string runner_result_key(const std::optional<tessaro::Result<void>>& result) {
    if (!result) return "(still running)";
    return *result ? std::string("ok") : result->error().error_key.value_or("");
}

TEST(CtpRunner, AConsentedLoginIsAcknowledgedWithItsAccountAndServedUntilADisconnect) {
    ScriptedSteps steps;
    RunnerFixture runner(steps);
    // Subscribed before the runner starts. NATS hands a plain subscription nothing that was
    // published earlier, so a later subscription could miss the first packet.
    auto status = runner.nats.client().subscribe("broker.ctp.c1.sys.conn.evt");
    ASSERT_TRUE(status);
    auto positions = runner.nats.client().subscribe("broker.ctp.c1.trade.position.evt");
    ASSERT_TRUE(positions);
    runner.start();

    EXPECT_EQ(runner.login(), R"({"ok":true,"data":{"trader_accs":["00012345"]}})");
    // An order request right after the acknowledgement finds its subject in place.
    EXPECT_EQ(runner.nats.request("broker.ctp.c1.outright-order.ops.req", "{}"),
              R"({"ok":true,"data":null})");
    // A second login is refused and the running session is left alone: the requests after it are
    // still answered.
    EXPECT_EQ(runner_reply_key(runner.login()), "CT0001.alreadyConnected");
    EXPECT_EQ(runner.nats.request("broker.ctp.c1.sys.ready.req", ""), R"({"ok":true,"data":null})");
    // A market request goes to the market session with its kind; one without a reply subject is
    // dropped before it.
    ASSERT_TRUE(runner.nats.client().publish("broker.ctp.c1.mktdata.subscribe.req", "{}"));
    // This is the request recorded as "market_4" in the list below. The publish without a reply
    // subject has no entry there, which shows that it never reached the market session.
    EXPECT_EQ(runner.nats.request("broker.ctp.c1.mktdata-dom.subscribe.req", "{}"),
              R"({"ok":true,"data":null})");
    // An account session request reaches its handler: the state the bring-up installed.
    const auto settlement = runner.nats.request(
        "broker.ctp.c1.account.session.req",
        R"({"target":{"adapter_type":"ctp","connection_id":"c1","worker_generation":7}})");
    ASSERT_TRUE(settlement);
    // Compared as a prefix because the session id that follows is not known to the test; the
    // account list is looked for separately.
    EXPECT_EQ(settlement->rfind(R"({"ok":true,"data":{"session_id":)", 0), 0u) << *settlement;
    EXPECT_NE(settlement->find(R"("accounts":["00012345"])"), std::string::npos) << *settlement;
    // The tick checks the trading day at once and every second: the bring-up's check and two more.
    EXPECT_TRUE(eventually([&] {
        const std::string calls = runner.calls();
        std::size_t checks = 0;
        for (auto at = calls.find("check_day day=20260105"); at != std::string::npos;
             at = calls.find("check_day day=20260105", at + 1))
            ++checks;
        // One check belongs to the bring-up, so a third proves that the tick has run at least
        // twice on its own.
        return checks >= 3;
    }));
    EXPECT_EQ(runner_next_payload(runner.nats, *positions, 5s),
              R"({"trader_account":"00012345","trader_account_positions":[]})");

    runner.disconnect();
    EXPECT_EQ(runner_result_key(runner.result()), "ok");
    EXPECT_EQ(runner_next_payload(runner.nats, *status, 5s),
              R"({"target":{"adapter_type":"ctp","connection_id":"c1","worker_generation":7},)"
              R"("status":"disconnected"})");
    // The wait of 300 ms after the first event shows that ending the session does not announce it
    // a second time.
    EXPECT_EQ(runner_next_payload(runner.nats, *status, 300ms), std::nullopt) << "announced once";
    // The whole list in order: the bring-up's six phases, then the two served requests. There is
    // no "refresh", since nothing in this session reported changed fills, and the publication
    // cycle's quiet steps leave no trace.
    const std::vector<std::string> expected = {"login_stages",  "account_session", "instruments",
                                               "snapshot",      "order_outcome",   "order_event",
                                               "order_message", "market_4"};
    EXPECT_EQ(steps.steps_run(), expected);
    EXPECT_TRUE(eventually([&] { return runner.calls().find("destroy") != std::string::npos; }));
}

// The program's steps for the account pass, the instrument query and the position packet, over the
// stand-in; the login stages and the order side answer as a quiet front would.
class PositionRoadSteps final : public lifecycle::CtpSessionSteps {
public:
    asio::awaitable<tessaro::Result<ctp::native::CtpLoginResult>> run_ctp_login_stages(
        ctp::native::CtpNativeSession&, const ctp::services::login::CtpValidatedLogin&,
        const ctp::deadline::CtpLogSpan&) const override {
        co_return ctp::native::CtpLoginResult{"20260105", "17", "further"};
    }
    asio::awaitable<tessaro::Result<void>> poll_ctp_order_outcome(
        ctp_orders::CtpOrderSession&, ctp::native::CtpEventLanes&, lifecycle::CtpSessionContext&,
        const NatsClient&, const tessaro::WorkerIdentity&,
        ctp::native::CtpNativeSession&) const override {
        co_return tessaro::Ok;
    }
    asio::awaitable<tessaro::Result<void>> poll_ctp_order_event(
        ctp_orders::CtpOrderSession&, ctp::native::CtpEventLanes&, lifecycle::CtpSessionContext&,
        const NatsClient&, const tessaro::WorkerIdentity&,
        ctp::native::CtpNativeSession&) const override {
        co_return tessaro::Ok;
    }
    asio::awaitable<tessaro::Result<void>> route_ctp_order_event(
        ctp_orders::CtpOrderSession&, lifecycle::CtpSessionContext&, const NatsClient&,
        const tessaro::WorkerIdentity&, ctp::native::CtpNativeSession&) const override {
        co_return tessaro::Ok;
    }
    asio::awaitable<tessaro::Result<void>> publish_ctp_order(
        ctp_orders::CtpOrderSession&, const NatsClient&, const tessaro::WorkerIdentity&,
        ctp::native::CtpNativeSession&) const override {
        co_return tessaro::Ok;
    }
    asio::awaitable<tessaro::Result<void>> poll_ctp_market_event(
        lifecycle::CtpSessionContext&, const NatsClient&, const tessaro::WorkerIdentity&,
        ctp::native::CtpNativeSession&) const override {
        co_return tessaro::Ok;
    }
};

std::string position_road_rule(const std::string& call, int kind,
                               const std::vector<tessaro_test::ctp_records::Record>& records) {
    std::string events;
    for (std::size_t i = 0; i < records.size(); ++i) {
        events += (i == 0 ? "" : ", ") + std::string(R"({"kind": )") + std::to_string(kind) +
                  R"(, "last": )" + (i + 1 == records.size() ? "1" : "0") + R"(, "payload": ")" +
                  tessaro_test::ctp_records::hex_of(records[i]) + "\"}";
    }
    // The instrument query is matched by its call name alone, so its rule has no kind of its own.
    // The events inside it still carry the kind.
    const std::string kind_member =
        call == "query_instruments" ? "" : R"(, "kind": )" + std::to_string(kind);
    return R"({"call": ")" + call + "\"" + kind_member + R"(, "events": [)" + events + "]}";
}

// The stand-in's answers of the account pass and the instrument query on the position road: silver
// 2502 held long, 2 lots today at 5000 and 3 from earlier days at 5200 (multiple 10), and the
// day's statement, confirmed.
std::string position_road_rules() {
    namespace records = tessaro_test::ctp_records;
    // Cost is lots times price times multiple: 2 x 5000 x 10 = 100000 for today's lots and 3 x
    // 5200 x 10 = 156000 for the earlier ones. Together 256000 over 5 lots x 10 gives the average
    // of 5120 that the packet must show.
    records::PositionFields today;
    today.position = today.today = 2;
    today.open_cost = 2 * 5000.0 * 10;
    // Starts as a copy of today's record, so the fields that differ must all be set again. Leaving
    // out today = 0 would count the two lots of today twice.
    records::PositionFields history = today;
    history.date = '2';
    history.position = history.previous = 3;
    history.today = 0;
    history.open_cost = 3 * 5200.0 * 10;
    records::InstrumentFields silver;
    silver.instrument = "ag2502";
    silver.month = 2;
    // Must equal the factor 10 used in the open costs above. The average price divides by it, so a
    // different multiple would change the 5120 expected in the packet.
    silver.multiple = 10;
    records::SettlementFields statement;
    statement.content = "statement 1000.00\n";
    // The two position records go out as one answer of two events, so they must be joined into a
    // single row. The rules for settlement carry the day 20260105 and the statement's text.
    return position_road_rule("query_account", 13, {records::investor_record()}) + ", " +
           position_road_rule("query_account", 14, {records::trading_account_record()}) + ", " +
           position_road_rule(
               "query_account", 15,
               {records::position_record(today), records::position_record(history)}) +
           ", " +
           position_road_rule("query_account", 16, {records::settlement_record("20260105")}) +
           ", " + position_road_rule("query_account", 17, {records::settlement_record(statement)}) +
           ", " + position_road_rule("query_instruments", 10, {records::instrument_record(silver)});
}

// What those answers aggregate into: the packet's one row, member by member.
void expect_position_road_packet(const std::string& packet) {
    // Checked as fragments, so that members not listed here may change freely. Buys of 5 are 2 of
    // today and 3 of earlier days, and ag2502 is split into the contract "ag" and the date
    // "202502".
    for (const char* member :
         {R"({"trader_account":"00012345","trader_account_positions":[{"investment_unit":"",)",
          R"("exchange_name":"SHFE","contract_name":"ag","contract_date":"202502","buys":5,)",
          R"("buy_today_quantity":2,"sell_today_quantity":0,"buy_previous_day_quantity":3,)",
          R"("buy_avg_price":5120.0,)", R"("hedge_flag":"speculate","trade_day":"20260105")"}) {
        EXPECT_NE(packet.find(member), std::string::npos) << member << " in " << packet;
    }
}

TEST(CtpRunner, TheLoginsFirstPositionsPacketCarriesTheAggregatedRows) {
    // The day check rule has no count and so stays valid for the whole session; the account and
    // instrument rules supply the front's data for the login.
    const std::string scenario =
        R"({"calls": [{"call": "check_day"}, )" + position_road_rules() + "]}";
    PositionRoadSteps steps;
    RunnerFixture runner(steps, scenario);
    auto positions = runner.nats.client().subscribe("broker.ctp.c1.trade.position.evt");
    ASSERT_TRUE(positions);
    runner.start();

    EXPECT_EQ(runner.login(), R"({"ok":true,"data":{"trader_accs":["00012345"]}})");
    const auto packet = runner_next_payload(runner.nats, *positions, 5s);
    ASSERT_TRUE(packet);
    expect_position_road_packet(*packet);
    // The day's statement is confirmed, so the packet's build made the login ready to trade.
    const auto settlement = runner.nats.request(
        "broker.ctp.c1.account.session.req",
        R"({"target":{"adapter_type":"ctp","connection_id":"c1","worker_generation":7}})");
    ASSERT_TRUE(settlement);
    EXPECT_NE(settlement->find(R"("readiness":"trading_ready")"), std::string::npos) << *settlement;
    runner.disconnect();
    EXPECT_EQ(runner_result_key(runner.result()), "ok");
}

// The worker program started as the desktop program starts it, over the bridge stand-in playing
// a scenario (its calls logged beside it), asked until it is ready and logged in.
struct StandInProgram {
    // Declared before the worker, so it is destroyed after it: the program is gone before the
    // folder with its scenario and call log disappears.
    TempFolder stand_in;
    std::optional<tessaro_test::WorkerRun> worker;

    // "" once logged in, else what went wrong with the worker's output.
    std::string start(NatsFixture& nats, const std::string& scenario) {
        std::ofstream(stand_in.path() / "scenario.json") << scenario;
        // The variables go to the child process alone, through its environment list. This
        // process's own environment is not touched and needs no restoring.
        auto environment = nats.worker_environment();
        environment.push_back(
            {"OZMIRA_CTP_STAND_IN_CALLS", (stand_in.path() / "calls.txt").string()});
        environment.push_back(
            {"OZMIRA_CTP_STAND_IN_SCENARIO", (stand_in.path() / "scenario.json").string()});
        worker.emplace(tessaro_test::WorkerOptions{{"--tessaro", "ctp", "--broker-instance", "c1"},
                                                   environment});
        if (!nats.request_until_answered("broker.ctp.c1.sys.ready.req", ""))
            return "never ready: " + worker->out();
        // The limit is longer than the in-process tests use, as the whole program does the login
        // here. A missing reply compares unequal to the expected text and is reported as "not at
        // all".
        const auto login =
            nats.request("broker.ctp.c1.auth.login.req", tessaro_test::kCtpLogin, 60s);
        if (login != R"({"ok":true,"data":{"trader_accs":["00012345"]}})")
            return "the login was answered " + login.value_or("not at all") + ": " + worker->out();
        return "";
    }
    std::string calls() const { return read_file(stand_in.path() / "calls.txt"); }
};

// The worker program started as the desktop program starts it, from its installed folder with
// the bridge stand-in beside it, logged in over the stand-in's scripted front: the account pass,
// the catalogue and the order reconciliation run for real; the login's positions packet, the
// order the front left open (published unresolved) and, after the disconnect, "disconnected" are
// what the desktop program sees on the bus.
TEST(CtpWorkerProgram, ALoginPublishesItsPositionsAndOpenOrdersThenDisconnected) {
    // An order of an earlier run the front reports in an unknown state, and no trades.
    const auto open_order = tessaro_test::ctp_orders::native_order("41", "  77", 'a', 0);
    // The order query of kind 21 returns the open order, and the one of kind 22 ends with an event
    // that has no payload, meaning no trades. The reconciliation therefore has nothing that would
    // settle the order's outcome.
    const std::string scenario = tessaro_test::ctp_login_scenario(
        R"(, {"call": "check_day"}, )" + position_road_rules() + ", " +
        position_road_rule("query_orders", 21, {open_order}) +
        R"(, {"call": "query_orders", "kind": 22, "events": [{"kind": 22}]})");
    NatsFixture nats;
    // Each star stands for exactly one part of a subject, so this covers trade.position,
    // trade.order and sys.conn. One subscription keeps them in the order in which the server
    // delivered them.
    auto events = nats.client().subscribe("broker.ctp.c1.*.*.evt");
    ASSERT_TRUE(events);
    StandInProgram program;
    ASSERT_EQ(program.start(nats, scenario), "");
    auto& worker = *program.worker;

    std::vector<NatsMessage> seen;
    const auto seen_on = [&](const std::string& subject) {
        return std::find_if(seen.begin(), seen.end(),
                            [&](const NatsMessage& m) { return m.subject == subject; });
    };
    // Reads on until the subject has been seen and keeps whatever else arrives, so a message that
    // comes early is not lost to a later wait. If the subject is already in seen, it returns at
    // once without reading.
    const auto take_until = [&](const std::string& subject) {
        const auto deadline = std::chrono::steady_clock::now() + tessaro_test::kPatience;
        while (seen_on(subject) == seen.end() && std::chrono::steady_clock::now() < deadline) {
            // Waits in steps of one second, so that the overall deadline is looked at again even
            // when nothing arrives.
            auto got = nats.runtime().block_on(async::timeout(1s, events->next()));
            if (got && *got && **got) seen.push_back(std::move(***got));
        }
        return seen_on(subject) != seen.end();
    };
    ASSERT_TRUE(take_until("broker.ctp.c1.trade.position.evt")) << worker.out();
    expect_position_road_packet(seen_on("broker.ctp.c1.trade.position.evt")->payload);
    ASSERT_TRUE(take_until("broker.ctp.c1.trade.order.evt")) << worker.out();
    // Copied out of the message, because the later wait appends to seen and may move its elements.
    const std::string update = seen_on("broker.ctp.c1.trade.order.evt")->payload;
    EXPECT_NE(update.find(R"("errorKey":"CT0001.orderUnresolved")"), std::string::npos) << update;
    const auto settlement = nats.request(
        "broker.ctp.c1.account.session.req",
        R"({"target":{"adapter_type":"ctp","connection_id":"c1","worker_generation":7}})");
    ASSERT_TRUE(settlement);
    // The unresolved order does not hold back readiness: the confirmed statement still makes the
    // login ready to trade.
    EXPECT_NE(settlement->find(R"("readiness":"trading_ready")"), std::string::npos) << *settlement;

    EXPECT_EQ(nats.request("broker.ctp.c1.auth.disconnect.req",
                           R"({"adapter_type":"ctp","connection_id":"c1","worker_generation":7})"),
              R"({"ok":true,"data":null})");
    EXPECT_EQ(worker.wait_exit(), 0) << worker.out();
    // The events were queued by the subscription while the program was ending, so they can still
    // be read after its exit.
    ASSERT_TRUE(take_until("broker.ctp.c1.sys.conn.evt")) << worker.out();
    EXPECT_EQ(seen.back().subject, "broker.ctp.c1.sys.conn.evt") << "announced last";
    EXPECT_EQ(seen.back().payload,
              R"({"target":{"adapter_type":"ctp","connection_id":"c1","worker_generation":7},)"
              R"("status":"disconnected"})");
    EXPECT_EQ(std::count_if(
                  seen.begin(), seen.end(),
                  [](const NatsMessage& m) { return m.subject == "broker.ctp.c1.sys.conn.evt"; }),
              1);

    const std::string calls = program.calls();
    std::size_t destroys = 0;
    for (auto at = calls.find("destroy"); at != std::string::npos;
         at = calls.find("destroy", at + 1))
        ++destroys;
    // Counts the occurrences in the call log. More than one would mean that two places released
    // the same native session, none that it was left open.
    EXPECT_EQ(destroys, 1u) << "released once\n" << calls;
    // Looks at the start of each name in the worker's folder: a folder beginning with
    // "ozmira-ctp-" would have been left behind by the session.
    for (const auto& entry : fs::directory_iterator(worker.folder()))
        EXPECT_NE(entry.path().filename().string().rfind("ozmira-ctp-", 0), 0u)
            << "a flow folder was left: " << entry.path();
    EXPECT_EQ(worker.out().find(tessaro_test::kCtpPassword), std::string::npos)
        << "the password is never logged";
}

// The market-data front's answer to a subscription call for `instrument` (kind 11 subscribed, 12
// unsubscribed), error id 0, its last answer.
std::string program_subscription_answer(int kind, const std::string& instrument) {
    namespace records = tessaro_test::ctp_records;
    // Filled with zeros, so apart from the instrument's text at offset 0, in a field of 81 bytes,
    // the record reads as zero, the error id included.
    records::Record answer(332, 0);
    records::put_text(answer, 0, 81, instrument);
    return R"({"kind": )" + std::to_string(kind) + R"(, "api": 1, "last": 1, "payload": ")" +
           records::hex_of(answer) + "\"}";
}

// The worker program logged in over the stand-in and asked for prices as the desktop program asks
// for them: the contract of the login's catalogue is subscribed at the market-data front, the
// front's confirmation answers the request, the contract's ticks reach the bus, the contract
// list answers from the same catalogue, and the withdrawal unsubscribes it at the front.
TEST(CtpWorkerProgram, AWantedContractIsSubscribedAtTheFrontAndItsPricesReachTheBus) {
    namespace records = tessaro_test::ctp_records;
    records::DepthFields tick;
    tick.instrument = "ag2502";
    tick.trading_day = tick.action_day = "20260105";
    tick.last = 5123;
    // With "times": 1 this rule is used up by the first subscription call, so the second one, the
    // withdrawal, falls to the rule after it. The tick follows the confirmation in the same
    // answer, so a price comes without a further call.
    const std::string subscribed = R"({"call": "subscription", "times": 1, "events": [)" +
                                   program_subscription_answer(11, "ag2502") +
                                   R"(, {"kind": 5, "api": 1, "payload": ")" +
                                   records::hex_of(records::depth_record(tick)) + "\"}]}";
    const std::string unsubscribed = R"({"call": "subscription", "times": 1, "events": [)" +
                                     program_subscription_answer(12, "ag2502") + "]}";
    // The subscription rules stand in the order in which the calls will come. Swapped, the first
    // request would be met with an answer of kind 12.
    const std::string scenario = tessaro_test::ctp_login_scenario(
        R"(, {"call": "check_day"}, )" + position_road_rules() +
        R"(, {"call": "query_orders", "kind": 21, "events": [{"kind": 21}]})"
        R"(, {"call": "query_orders", "kind": 22, "events": [{"kind": 22}]}, )" +
        subscribed + ", " + unsubscribed);
    NatsFixture nats;
    auto prices = nats.client().subscribe("broker.ctp.c1.mktdata.price.evt");
    ASSERT_TRUE(prices);
    StandInProgram program;
    ASSERT_EQ(program.start(nats, scenario), "");
    auto& worker = *program.worker;

    // The doubled backslashes are JSON escapes: the symbol that arrives is SHFE\ag\202502. The
    // reply comes after the front has confirmed the subscription.
    EXPECT_EQ(nats.request("broker.ctp.c1.mktdata.subscribe.req",
                           R"({"service":"halvo","symbols":["SHFE\\ag\\202502"]})", 10s),
              R"({"ok":true,"data":null})")
        << worker.out();
    const auto price = runner_next_payload(nats, *prices, tessaro_test::kPatience);
    ASSERT_TRUE(price) << worker.out();
    EXPECT_NE(price->find(R"("contract_id":"SHFE\\ag\\202502")"), std::string::npos) << *price;
    EXPECT_NE(price->find("5123"), std::string::npos) << *price;

    // The query is JSON text inside a JSON string and is escaped twice. The outer reading turns
    // four backslashes into two and the inner one into a single one, giving SHFE\ag.
    const auto contracts = nats.request(
        "broker.ctp.c1.metadata.contract-list.req",
        R"({"data_type":"contract_list","token":"t","query":"[\"SHFE\\\\ag\"]"})", 10s);
    ASSERT_TRUE(contracts) << worker.out();
    EXPECT_EQ(contracts->rfind(R"({"ok":true,"data":{"contracts_by_product":{"SHFE\\ag":[)", 0), 0u)
        << *contracts;
    EXPECT_NE(contracts->find(R"("contract_date":"202502")"), std::string::npos) << *contracts;

    // An empty list for the same service states that it wants nothing any more, which withdraws
    // ag2502. There is no separate request for unsubscribing here.
    EXPECT_EQ(nats.request("broker.ctp.c1.mktdata.subscribe.req",
                           R"({"service":"halvo","symbols":[]})", 10s),
              R"({"ok":true,"data":null})")
        << worker.out();
    EXPECT_EQ(nats.request("broker.ctp.c1.auth.disconnect.req",
                           R"({"adapter_type":"ctp","connection_id":"c1","worker_generation":7})"),
              R"({"ok":true,"data":null})");
    EXPECT_EQ(worker.wait_exit(), 0) << worker.out();
    const std::string calls = program.calls();
    const auto subscribe_at = calls.find("subscription instrument=ag2502 subscribe=1");
    const auto unsubscribe_at = calls.find("subscription instrument=ag2502 subscribe=0");
    EXPECT_NE(subscribe_at, std::string::npos) << calls;
    EXPECT_NE(unsubscribe_at, std::string::npos) << calls;
    // Compares positions in the log, so the subscription must have been called before its
    // withdrawal. The two checks above are needed first, as a text that was not found has the
    // largest position and could pass this comparison.
    EXPECT_LT(subscribe_at, unsubscribe_at) << calls;
}

TEST(CtpRunner, EachFailingPhaseAnswersTheLoginWithItsErrorAndEndsTheRunner) {
    // For each phase, the key in the login's reply and the runner's own result. The two differ on
    // purpose: a failure during the bring-up is told to whoever logged in, and the runner itself
    // still ends with success.
    struct Case {
        const char* failing;
        const char* reply_key;
        const char* result;
    };
    const Case cases[] = {
        {"login_stages", "CT0001.scripted_login_stages", "ok"},
        {"account_session", "CT0001.scripted_account_session", "ok"},
        {"instruments", "CT0001.scripted_instruments", "ok"},
        {"snapshot", "CT0001.scripted_snapshot", "ok"},
        {"order_outcome", "CT0001.scripted_order_outcome", "ok"},
        {"order_event", "CT0001.scripted_order_event", "ok"},
    };
    // Every case gets its own server, runner and steps, because a failed bring-up ends the runner
    // and a second login has nobody left to answer it.
    for (const Case& c : cases) {
        ScriptedSteps steps;
        steps.failing = c.failing;
        RunnerFixture runner(steps);
        auto status = runner.nats.client().subscribe("broker.ctp.c1.sys.conn.evt");
        ASSERT_TRUE(status);
        runner.start();
        EXPECT_EQ(runner_reply_key(runner.login()), c.reply_key) << c.failing;
        EXPECT_EQ(runner_result_key(runner.result()), c.result) << c.failing;
        EXPECT_TRUE(eventually([&] { return runner.calls().find("destroy") != std::string::npos; }))
            << c.failing << ": the session is released";
        EXPECT_EQ(runner_next_payload(runner.nats, *status, 300ms), std::nullopt)
            << c.failing << ": nothing announced before authentication";
    }
}

TEST(CtpRunner, ALoginWithoutConsentStartsNothingAndALaterConsentedOneProceeds) {
    ScriptedSteps steps;
    // Makes the consented login at the end stop early with a key that can be recognised, since the
    // test is about what happens before that stage.
    steps.failing = "login_stages";
    RunnerFixture runner(steps);
    runner.start();
    EXPECT_EQ(runner_reply_key(runner.login("")), "CT0001.consentRequired");
    // The right version with a space after it is refused as well, so the text is compared exactly
    // and not trimmed.
    EXPECT_EQ(runner_reply_key(runner.login("ctp-6.7.13-terminal-info-v1 ")),
              "CT0001.consentRequired");
    // A refusal comes before the native session is created, and the runner goes on waiting: the
    // next login is handled as if it were the first.
    EXPECT_EQ(runner.calls().find("create"), std::string::npos);
    EXPECT_EQ(runner_reply_key(runner.login()), "CT0001.scripted_login_stages");
    EXPECT_NE(runner.calls().find("create mode=1"), std::string::npos);
}

// A disconnect request or the termination signal while the login stages run: the runner ends
// with success, the login unanswered, the started session released, nothing announced.
TEST(CtpRunner, ADisconnectOrASignalDuringTheLoginStagesEndsTheRunnerWithoutAReply) {
    for (const bool by_signal : {false, true}) {
        SCOPED_TRACE(by_signal ? "the termination signal" : "a disconnect request");
        ScriptedSteps steps;
        steps.hold_login_stages = true;
        RunnerFixture runner(steps);
        auto status = runner.nats.client().subscribe("broker.ctp.c1.sys.conn.evt");
        ASSERT_TRUE(status);
        runner.start();
        // A text that no reply would hold. If it is empty after the join, the request really ended
        // without an answer, and was not merely left unassigned.
        std::optional<std::string> reply = "(none yet)";
        // login() blocks until a reply or its limit of 5 seconds, so it runs on a thread of its
        // own while this one ends the runner.
        std::thread login([&] { reply = runner.login("ctp-6.7.13-terminal-info-v1", 5s); });
        // Without this wait the disconnect could arrive before the login was taken up, and the
        // test would cover the waiting phase instead.
        EXPECT_TRUE(eventually([&] {
            const auto ran = steps.steps_run();
            return !ran.empty() && ran.back() == "login_stages";
        }));
        if (by_signal)
            runner.interrupt();
        else
            runner.disconnect();
        EXPECT_EQ(runner_result_key(runner.result()), "ok");
        // Must come before reply is read, as the other thread writes it.
        login.join();
        EXPECT_EQ(reply, std::nullopt) << "the login is left unanswered";
        EXPECT_TRUE(eventually([&] { return runner.calls().find("destroy") != std::string::npos; }))
            << "the caller released the session in the slot";
        EXPECT_EQ(runner_next_payload(runner.nats, *status, 300ms), std::nullopt)
            << "nothing announced before authentication";
        steps.hold_login_stages = false;
    }
}

TEST(CtpRunner, AnOrderAwaitedFifteenSecondsIsPublishedUnknownAndEndsTheSession) {
    ScriptedSteps steps;
    steps.leave_orders_awaiting = true;
    RunnerFixture runner(steps);
    auto status = runner.nats.client().subscribe("broker.ctp.c1.sys.conn.evt");
    auto updates = runner.nats.client().subscribe("broker.ctp.c1.trade.order.evt");
    ASSERT_TRUE(status && updates);
    runner.start();
    ASSERT_EQ(runner.login(), R"({"ok":true,"data":{"trader_accs":["00012345"]}})");
    // Taken before the request goes out, and thus before the order's wait begins, so the 15
    // seconds checked below cannot come out too short because of the delivery time.
    const auto sent = std::chrono::steady_clock::now();
    ASSERT_EQ(runner.nats.request("broker.ctp.c1.outright-order.ops.req", "{}"),
              R"({"ok":true,"data":null})");
    // Unlike a failed bring-up, an error in an authenticated session is the runner's own result.
    // The wait inside result() has to be longer than the fifteen seconds the order is awaited.
    EXPECT_EQ(runner_result_key(runner.result()), "CT0001.orderUnresolved");
    EXPECT_GE(std::chrono::steady_clock::now() - sent, 15s);
    const auto update = runner_next_payload(runner.nats, *updates, 5s);
    ASSERT_TRUE(update);
    EXPECT_NE(update->find(R"("client_order_id":"key-18")"), std::string::npos) << *update;
    EXPECT_NE(update->find(R"("errorKey":"CT0001.orderUnresolved")"), std::string::npos) << *update;
    EXPECT_EQ(runner_next_payload(runner.nats, *updates, 300ms), std::nullopt) << "published once";
    EXPECT_NE(runner_next_payload(runner.nats, *status, 5s), std::nullopt) << "then disconnected";
}

TEST(CtpRunner, WhileWaitingReadinessIsAnsweredOnlyWithAReplySubject) {
    ScriptedSteps steps;
    RunnerFixture runner(steps);
    auto answers = runner.nats.client().subscribe("test.ready.answers");
    auto status = runner.nats.client().subscribe("broker.ctp.c1.sys.conn.evt");
    ASSERT_TRUE(answers && status);
    runner.start();
    // Sent first and without a reply subject. If the runner failed on it, the second request would
    // get no answer; if it answered both, the check for a second answer would show it.
    ASSERT_TRUE(runner.nats.client().publish("broker.ctp.c1.sys.ready.req", ""));
    ASSERT_TRUE(
        runner.nats.client().publish("broker.ctp.c1.sys.ready.req", "", "test.ready.answers"));
    EXPECT_EQ(runner_next_payload(runner.nats, *answers, 5s), R"({"ok":true,"data":null})");
    EXPECT_EQ(runner_next_payload(runner.nats, *answers, 300ms), std::nullopt) << "answered once";
    runner.disconnect();
    EXPECT_EQ(runner_result_key(runner.result()), "ok");
    EXPECT_TRUE(steps.steps_run().empty());
    EXPECT_EQ(runner_next_payload(runner.nats, *status, 300ms), std::nullopt)
        << "a worker that never logged in announces nothing";
    EXPECT_EQ(runner.calls().find("create"), std::string::npos) << "nothing native started";
}

// One readiness request published over a bare socket with `reply` as its reply subject, as any
// client of the server may send it; true once the server took it (its PONG after the PUB).
bool publish_ready_request_bare(NatsFixture& nats, const std::string& reply) {
    // Speaks the NATS text protocol directly, so that no client library stands between the test
    // and the server to turn down an unusual reply subject.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(nats.server().endpoints().client_port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Limits each receive to five seconds, so a server that stays silent fails the test instead of
    // blocking it.
    const timeval limit{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    bool taken = false;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
        // With verbose off the server does not confirm single commands. The PING behind the PUB
        // takes that place: commands are handled in order, so the PONG means that the PUB was
        // taken. The 0 is the payload's size, and the empty line after it is that empty payload.
        const std::string lines =
            std::string(R"(CONNECT {"verbose":false,"pedantic":false,"user":")") +
            std::string(ozmira_shared::nats::nats_client::kLocalNatsUser) + R"(","pass":")" +
            nats.server().password() + "\"}\r\nPUB broker.ctp.c1.sys.ready.req " + reply +
            " 0\r\n\r\nPING\r\n";
        std::size_t sent = 0;
        // A send may take just part of the text, so it goes on from what was sent. MSG_NOSIGNAL
        // turns a closed connection into an error return; otherwise SIGPIPE would end the test
        // process.
        while (sent < lines.size()) {
            const auto n = ::send(fd, lines.data() + sent, lines.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) break;
            sent += static_cast<std::size_t>(n);
        }
        std::string answer;
        char buffer[512];
        // Pieces are collected because the server's greeting comes first and a reply may be split
        // across receives. An error line ends the wait too, and counts as not taken.
        while (sent == lines.size() && answer.find("PONG") == std::string::npos &&
               answer.find("-ERR") == std::string::npos) {
            const auto n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0) break;
            answer.append(buffer, static_cast<std::size_t>(n));
        }
        taken =
            answer.find("PONG") != std::string::npos && answer.find("-ERR") == std::string::npos;
    }
    ::close(fd);
    return taken;
}

TEST(CtpRunner, AReadinessReplyThatCannotBeSentEndsTheRunnerWithItsError) {
    ScriptedSteps steps;
    RunnerFixture runner(steps);
    auto status = runner.nats.client().subscribe("broker.ctp.c1.sys.conn.evt");
    ASSERT_TRUE(status);
    runner.start();
    // A reply subject the server takes within its line but too long for an answer's own line:
    // the worker's client refuses to send it.
    const std::string reply = "_INBOX." + std::string(4035, 'r');
    // The subject has 7 + 4035 = 4042 characters. The request's line holds "PUB ", the 27
    // characters of the readiness subject, this reply and the size, 4076 characters with the
    // spaces, and the server still accepts it.
    ASSERT_TRUE(publish_ready_request_bare(runner.nats, reply));
    const auto result = runner.result();
    ASSERT_TRUE(result) << "the runner ended";
    // The first dereference opens the optional, which was asserted above; what is tested here is
    // the runner's result, and it must be an error.
    EXPECT_FALSE(*result) << "with the failed send's error";
    EXPECT_TRUE(steps.steps_run().empty());
    EXPECT_EQ(runner.calls().find("create"), std::string::npos);
    EXPECT_EQ(runner_next_payload(runner.nats, *status, 300ms), std::nullopt);
}

TEST(CtpRunner, OrdersLeftOpenAtTheEndArePublishedUnresolvedBeforeDisconnected) {
    ScriptedSteps steps;
    steps.leave_orders_awaiting = true;
    steps.orders_left_awaiting = 2;
    RunnerFixture runner(steps);
    // One subscription for both subjects, so their order on the wire shows.
    auto events = runner.nats.client().subscribe("broker.ctp.c1.*.*.evt");
    ASSERT_TRUE(events);
    runner.start();
    ASSERT_EQ(runner.login(), R"({"ok":true,"data":{"trader_accs":["00012345"]}})");
    ASSERT_EQ(runner.nats.request("broker.ctp.c1.outright-order.ops.req", "{}"),
              R"({"ok":true,"data":null})");
    runner.disconnect();
    EXPECT_EQ(runner_result_key(runner.result()), "ok");
    std::vector<std::string> seen;
    // Reads until two seconds pass without a message, so the count below would also show an event
    // too many.
    while (auto payload = runner_next_payload(runner.nats, *events, 2s)) {
        // The first positions packet arrives at a moment that this test does not control, and is
        // left out of the order being checked.
        if (payload->find(R"("trader_account_positions")") != std::string::npos) continue;
        seen.push_back(*payload);
    }
    ASSERT_EQ(seen.size(), 3u);
    // The two updates must come in the order of their references, "key-18" and then "key-19", and
    // both ahead of the status event.
    for (std::size_t i = 0; i < 2; ++i) {
        EXPECT_NE(seen[i].find(R"("client_order_id":"key-)" + std::to_string(18 + i) + "\""),
                  std::string::npos)
            << seen[i];
        EXPECT_NE(seen[i].find(R"("errorKey":"CT0001.orderUnresolved")"), std::string::npos)
            << seen[i];
    }
    EXPECT_NE(seen[2].find(R"("status":"disconnected")"), std::string::npos) << seen[2];
}

TEST(CtpRunner, AFrontDisconnectionEndsTheSessionAtTheNextTick) {
    ScriptedSteps steps;
    // The bring-up's check and the first tick's pass; the next one is followed by the front's
    // disconnection.
    RunnerFixture runner(steps, R"({"calls": [
        {"call": "check_day", "times": 2},
        {"call": "check_day", "times": 1, "events": [{"kind": 2}]},
        {"call": "check_day"}]})");
    auto status = runner.nats.client().subscribe("broker.ctp.c1.sys.conn.evt");
    ASSERT_TRUE(status);
    runner.start();
    ASSERT_EQ(runner.login(), R"({"ok":true,"data":{"trader_accs":["00012345"]}})");
    // The rule after the event lets further day checks pass, so what ends the session is the
    // front's event and not a failed check.
    EXPECT_EQ(runner_result_key(runner.result()), "CT0001.reconciliationRequired");
    EXPECT_NE(runner_next_payload(runner.nats, *status, 5s), std::nullopt);
}

// One publication cycle on its own: a real native session on the stand-in for the lane checks, a
// real server for the packets, the process-wide account store.
TEST(CtpPublicationCycle, PacketsGoOutFlushedBeforeTheAccountStoreIsWritten) {
    TempFolder folder;
    fs::copy_file(OZMIRA_CTP_BRIDGE_STAND_IN, folder.path() / ctp::native::kBridgeFileName);
    std::ofstream(folder.path() / "scenario.json") << R"({"calls": [{"call": "check_day"}]})";
    ::setenv("OZMIRA_CTP_STAND_IN_SCENARIO", (folder.path() / "scenario.json").c_str(), 1);
    NatsFixture nats;
    // The variable with the scenario is needed while the session is created, and is removed right
    // after so that it does not reach later tests.
    auto started = nats.runtime().block_on(
        ctp::native::start_ctp_native_owner(folder.path(), 0, std::nullopt));
    ::unsetenv("OZMIRA_CTP_STAND_IN_SCENARIO");
    ASSERT_TRUE(started && *started);
    ctp::native::CtpNativeSession native = std::move(**started);
    auto identity = tessaro::build_worker_identity("ctp", "c1");
    ASSERT_TRUE(identity);
    auto packets = nats.client().subscribe("broker.ctp.c1.trade.position.evt");
    ASSERT_TRUE(packets);
    // One store serves all the cases and its generation keeps growing, so each case compares with
    // the value taken just before its own cycle.
    tessaro::state::accounts::account_state::AccountStateStore store(
        async::SteadyClock::instance());
    const tessaro::WorkerRuntimeIdentity worker{"ctp", "c1", 7};
    const ctp::services::login::CtpValidatedLogin login;

    // The switches set up the context before the cycle; the key and the counts say what the cycle
    // must have done. Rows that leave out the last members get revision 0, a full account record
    // and the login's own account.
    struct Case {
        const char* name;
        bool order_session;
        bool deferred_event;
        bool refresh_required;
        bool replays_want_refresh;
        bool dirty;
        const char* key;
        std::size_t refreshes;
        std::size_t published;
        bool store_written;
        std::uint32_t revision = 0;
        std::size_t account_payload_bytes = 96;
        const char* refreshed_account = "00012345";
    };
    // Rows worth noting: when each replay asks again, the cycle stops after 3 refreshes and
    // publishes nothing. A dirty state with no position entry sends no packet yet still writes the
    // store. At revision 4294967295, the largest 32-bit value, one more would wrap to 0, so the
    // cycle fails after its refresh.
    const Case cases[] = {
        {"nothing pending", false, false, false, false, false, "ok", 0, 0, false},
        {"no order session with a deferred event", false, true, false, false, false,
         "CT0001.reconciliationRequired", 0, 0, false},
        {"trades after every replay", true, false, true, true, false,
         "CT0001.reconciliationRequired", 3, 0, false},
        {"one refresh", true, false, true, false, false, "ok", 1, 1, true},
        {"dirty with no packet", true, false, false, false, true, "ok", 0, 0, true},
        {"the revision at its largest", true, false, true, false, false,
         "CT0001.reconciliationRequired", 1, 0, false, 4294967295u},
        {"an account record of 95 bytes", true, false, true, false, false,
         "CT0001.nativeIncompatible", 1, 0, false, 0, 95},
        {"another account", true, false, true, false, false, "CT0001.accountAuthority", 1, 0, false,
         0, 96, "00099999"},
    };
    for (const Case& c : cases) {
        ScriptedSteps steps;
        steps.replays_want_refresh = c.replays_want_refresh;
        steps.account_payload_bytes = c.account_payload_bytes;
        steps.refreshed_account = c.refreshed_account;
        lifecycle::CtpSessionContext context;
        context.account_state.emplace();
        context.account_state->accounts = {"00012345"};
        context.account_state->trading_day = "20260105";
        context.account_state->account_records = {{"00012345", "CNY", {}, {}, {}, false}};
        context.account_state->revision = c.revision;
        if (c.order_session) context.order_session.emplace();
        // This flag on the order registry is what asks the cycle for a refresh; without an order
        // session there is nowhere to set it.
        if (c.order_session) context.order_session->registry.fills_changed = c.refresh_required;
        if (c.deferred_event) context.deferred_events.emplace_back();
        context.positions_dirty = c.dirty;
        // The run takes the context, the native session and the steps it works on from this scope,
        // so it is built anew for each case and does not outlive them.
        lifecycle::authenticated_session::CtpSessionRun run{
            context, nats.client(), *identity, native, worker, login, steps, std::nullopt};
        run.accounts = &store;
        // The locked view is a temporary and gone at the end of this line. Holding it across the
        // cycle would block the cycle's own write to the store.
        const auto generation = store.lock_account_state().generation();

        auto cycle =
            *nats.runtime().block_on(lifecycle::authenticated_session::publish_ctp_positions(run));
        EXPECT_EQ(cycle ? std::string("ok") : cycle.error().error_key.value_or(""), c.key)
            << c.name;
        const auto ran = steps.steps_run();
        EXPECT_EQ(static_cast<std::size_t>(std::count(ran.begin(), ran.end(), "refresh")),
                  c.refreshes)
            << c.name;
        // Counting ends after 200 ms without a packet, which also empties the subscription for the
        // next case.
        std::size_t published = 0;
        while (runner_next_payload(nats, *packets, 200ms)) ++published;
        EXPECT_EQ(published, c.published) << c.name;
        EXPECT_EQ(store.lock_account_state().generation() != generation, c.store_written) << c.name;
        // The mark that packets are due is taken back just on success. A failed cycle makes no
        // promise about it here.
        if (cycle) {
            EXPECT_FALSE(context.positions_dirty) << c.name;
        }
        if (c.refreshes > 0 && cycle) {
            // A refresh raises the revision by exactly one, and the position of 3 shows that the
            // record from the scripted query was decoded and kept.
            EXPECT_EQ(context.account_state->revision, c.revision + 1) << c.name;
            ASSERT_EQ(context.account_state->position_records.size(), 1u) << c.name;
            EXPECT_EQ(context.account_state->position_records[0].position, 3) << c.name;
        }
        // Holds for the failing row too: without an order session the deferred event makes the
        // cycle fail, and it is still taken out of the list.
        EXPECT_TRUE(context.deferred_events.empty()) << c.name;
    }
    (void)nats.runtime().block_on(lifecycle::native_session::release_ctp_native(std::move(native)));
}

TEST(CtpPublicationCycle, AFlushPastItsDeadlineKeepsThePacketsForTheNextCycle) {
    TempFolder folder;
    fs::copy_file(OZMIRA_CTP_BRIDGE_STAND_IN, folder.path() / ctp::native::kBridgeFileName);
    NatsFixture nats;
    auto started = nats.runtime().block_on(
        ctp::native::start_ctp_native_owner(folder.path(), 0, std::nullopt));
    ASSERT_TRUE(started && *started);
    ctp::native::CtpNativeSession native = std::move(**started);
    auto identity = tessaro::build_worker_identity("ctp", "c1");
    ASSERT_TRUE(identity);
    auto packets = nats.client().subscribe("broker.ctp.c1.trade.position.evt");
    ASSERT_TRUE(packets);
    // The cycle publishes over a client of its own, so the flush that gets stuck is on this
    // connection and not on the one the test reads packets with.
    auto worker_client = NatsClient::connect(nats.server().client_settings());
    ASSERT_TRUE(worker_client);
    tessaro::state::accounts::account_state::AccountStateStore store(
        async::SteadyClock::instance());
    const tessaro::WorkerRuntimeIdentity worker{"ctp", "c1", 7};
    const ctp::services::login::CtpValidatedLogin login;
    ScriptedSteps steps;
    lifecycle::CtpSessionContext context;
    context.account_state.emplace();
    context.account_state->accounts = {"00012345"};
    // Two accounts give two packets that can be told apart, and fix which one has to come last.
    context.account_state->positions = {{std::nullopt, "00012345", {}},
                                        {std::nullopt, "00012346", {}}};
    context.positions_dirty = true;
    lifecycle::authenticated_session::CtpSessionRun run{
        context, *worker_client, *identity, native, worker, login, steps, std::nullopt};
    run.accounts = &store;
    const auto generation = store.lock_account_state().generation();

    // The server holds still: both packets leave the client, their flush is never answered.
    ASSERT_TRUE(ozmira_shared::testing::stop_process(nats.server().pid()));
    auto stalled =
        *nats.runtime().block_on(lifecycle::authenticated_session::publish_ctp_positions(run));
    // The server is resumed before the outcome is checked. A failed assertion leaves the test, and
    // a server still stopped could then not be shut down in the usual way.
    ASSERT_EQ(::kill(static_cast<pid_t>(nats.server().pid()), SIGCONT), 0);
    ASSERT_FALSE(stalled);
    EXPECT_EQ(stalled.error().error_key, "CT0001.nativeTimeout");
    // The mark and both entries are kept, since the client cannot know whether the packets
    // arrived. The next cycle has to send them again from this state.
    EXPECT_TRUE(context.positions_dirty);
    EXPECT_EQ(context.account_state->positions.size(), 2u);
    EXPECT_EQ(store.lock_account_state().generation(), generation) << "the store is untouched";

    // The next cycle sends both again; a packet may arrive twice, none is lost.
    auto again =
        *nats.runtime().block_on(lifecycle::authenticated_session::publish_ctp_positions(run));
    EXPECT_TRUE(again) << again.error().error_key.value_or("");
    std::vector<std::string> seen;
    while (auto packet = runner_next_payload(nats, *packets, 500ms)) seen.push_back(*packet);
    // At least two, because the packets of the stalled cycle were already with the server's
    // connection and may be delivered as well. The last one must be the second account's, from the
    // repeated cycle.
    EXPECT_GE(seen.size(), 2u);
    EXPECT_EQ(seen.back(), R"({"trader_account":"00012346","trader_account_positions":[]})");
    EXPECT_FALSE(context.positions_dirty);
    EXPECT_NE(store.lock_account_state().generation(), generation);
    (void)nats.runtime().block_on(lifecycle::native_session::release_ctp_native(std::move(native)));
}

// The loop on its own, over subscriptions the test holds, on a runtime of the test's choosing.
struct SessionLoopFixture {
    TempFolder folder;
    NatsFixture nats;
    // Optional because the constructor can stop early. A test asserts that it holds a session
    // before it starts the loop.
    std::optional<ctp::native::CtpNativeSession> native;
    std::optional<tessaro::WorkerIdentity> identity;
    std::optional<NatsClient> worker_client;
    const tessaro::WorkerRuntimeIdentity worker{"ctp", "c1", 7};
    const ctp::services::login::CtpValidatedLogin login;
    ScriptedSteps steps;
    lifecycle::CtpSessionContext context;
    // The readiness and login subscriptions are passed to the loop next to the run and are not
    // part of the context, so the fixture has to keep them alive as long as the loop runs.
    std::optional<NatsSubscription> ready;
    std::optional<NatsSubscription> logins;
    // Guards ended, which the loop's thread writes and the test's thread polls.
    std::mutex mutex;
    std::optional<tessaro::Result<void>> ended;
    std::optional<async::TaskHandle<void>> task;

    SessionLoopFixture() {
        fs::copy_file(OZMIRA_CTP_BRIDGE_STAND_IN, folder.path() / ctp::native::kBridgeFileName);
        // The stand-in reads its scenario when the session is created: every day check passes.
        std::ofstream(folder.path() / "scenario.json") << R"({"calls": [{"call": "check_day"}]})";
        ::setenv("OZMIRA_CTP_STAND_IN_SCENARIO", (folder.path() / "scenario.json").c_str(), 1);
        auto started = nats.runtime().block_on(
            ctp::native::start_ctp_native_owner(folder.path(), 0, std::nullopt));
        ::unsetenv("OZMIRA_CTP_STAND_IN_SCENARIO");
        if (!started || !*started) {
            ADD_FAILURE() << "no native session";
            return;
        }
        native.emplace(std::move(**started));
        auto made_identity = tessaro::build_worker_identity("ctp", "c1");
        auto client = NatsClient::connect(nats.server().client_settings());
        if (!made_identity || !client) {
            ADD_FAILURE() << "no identity or client";
            return;
        }
        identity.emplace(std::move(*made_identity));
        worker_client.emplace(std::move(*client));
        context.account_state.emplace();
        context.account_state->accounts = {"00012345"};
        context.order_session.emplace();
        // The loop reads from the subscriptions it is given, so short subjects of the test's own
        // do as well as the real ones.
        context.order_session->outright_orders = subscribed("t.outright");
        context.order_session->strategy_orders = subscribed("t.strategy");
        context.order_session->amendment_checks = subscribed("t.amendment");
        context.account_session_subscription = subscribed("t.account");
        // The position in this list matters, as it is the index in market_subscriptions: 0 product
        // lists, 1 contract lists, 2 prices, 3 depth.
        const char* market[] = {"t.products", "t.contracts", "t.prices", "t.depth"};
        for (std::size_t i = 0; i < 4; ++i) context.market_subscriptions[i] = subscribed(market[i]);
        ready = subscribed("t.ready");
        logins = subscribed("t.logins");
    }
    ~SessionLoopFixture() {
        // Releases the session on the server fixture's runtime. The loop uses the same session, so
        // it must have ended by then; the tests join its task first.
        if (native)
            (void)nats.runtime().block_on(
                lifecycle::native_session::release_ctp_native(std::move(*native)));
    }
    SessionLoopFixture(const SessionLoopFixture&) = delete;
    SessionLoopFixture& operator=(const SessionLoopFixture&) = delete;

    NatsSubscription subscribed(const char* subject) {
        auto made = worker_client->subscribe(subject);
        EXPECT_TRUE(made) << subject;
        return std::move(*made);
    }
    // The run is built inside the coroutine and lives as long as the loop does. It works on this
    // fixture's members, so the fixture must stay in place until the task has ended.
    void start(async::Runtime& runtime) {
        task.emplace(runtime.spawn(async::co_invoke([this]() -> asio::awaitable<void> {
            lifecycle::authenticated_session::CtpSessionRun run{
                context, *worker_client, *identity, *native, worker, login, steps, std::nullopt};
            auto result = co_await lifecycle::authenticated_session::run_ctp_authenticated_session(
                run, *ready, *logins);
            std::lock_guard lock(mutex);
            ended = std::move(result);
        })));
    }
    std::string result_now() {
        std::lock_guard lock(mutex);
        return ended ? runner_result_key(ended) : std::string("(still running)");
    }
    // The outcome of the wait is not used: if the deadline passes, the text "(still running)"
    // comes back and fails the caller's comparison.
    std::string result_eventually() {
        eventually([&] {
            std::lock_guard lock(mutex);
            return ended.has_value();
        });
        return result_now();
    }
};

// Ending any one of the ten subscriptions ends the session with CT0001.connectionLost.
TEST(CtpSessionLoop, TheEndOfAnySubscriptionEndsTheSession) {
    const std::vector<std::string> ends = {
        "outright orders", "strategy orders", "amendment checks", "account sessions", "readiness",
        "logins",          "product lists",   "contract lists",   "prices",           "depth"};
    // An ended subscription ends the loop, so each of the ten needs a fixture and a runtime of its
    // own.
    for (const auto& end : ends) {
        SessionLoopFixture f;
        ASSERT_TRUE(f.native) << end;
        auto& session = f.context;
        // Pointers into the fixture's own optionals, which stay in place while the loop reads
        // them, so ending one here ends the very object the loop waits on.
        const std::map<std::string, NatsSubscription*> by_name = {
            {"outright orders", &*session.order_session->outright_orders},
            {"strategy orders", &*session.order_session->strategy_orders},
            {"amendment checks", &*session.order_session->amendment_checks},
            {"account sessions", &*session.account_session_subscription},
            {"readiness", &*f.ready},
            {"logins", &*f.logins},
            {"product lists", &*session.market_subscriptions[0]},
            {"contract lists", &*session.market_subscriptions[1]},
            {"prices", &*session.market_subscriptions[2]},
            {"depth", &*session.market_subscriptions[3]}};
        // One thread: the subscription is ended on the loop's own thread, as the session's own
        // code would end it, never beside the loop reading it.
        async::Runtime loop_runtime{async::RuntimeOptions{1, 1, {}, {}}};
        f.start(loop_runtime);
        // The loop serves: a readiness request is answered.
        ASSERT_TRUE(f.nats.request_until_answered("t.ready", "")) << end << ": " << f.result_now();
        NatsSubscription* const ending = by_name.at(end);
        // The closure is a temporary that lasts until block_on returns, so its captured pointer
        // stays valid for the whole coroutine.
        ASSERT_TRUE(loop_runtime.block_on([ending]() -> asio::awaitable<void> {
            ending->unsubscribe();
            co_return;
        }()));
        EXPECT_EQ(f.result_eventually(), "CT0001.connectionLost") << end;
        (void)loop_runtime.block_on(f.task->join());
        // The runtime is declared after the fixture and is therefore destroyed first. Without the
        // reset, the handle in the fixture would be left over from a runtime that is gone.
        f.task.reset();  // the task's state must go before its runtime
    }
}

// The session's own clock drives the sweep: an order awaited 14.9 s is left alone, at 15.0 s it is
// resolved and queued for publication, and the session ends with CT0001.orderUnresolved.
// Requests of every kind arriving together: each one is served, none is taken off its
// subscription and then dropped because a request of another kind was served first.
TEST(CtpSessionLoop, RequestsArrivingTogetherAreEachAnswered) {
    ScriptedSteps steps;
    RunnerFixture runner(steps);
    auto answers = runner.nats.client().subscribe("test.together.*");
    ASSERT_TRUE(answers);
    runner.start();
    ASSERT_EQ(runner.login(), R"({"ok":true,"data":{"trader_accs":["00012345"]}})");
    // With four subjects this makes 1200 requests, enough for several kinds to be waiting at the
    // same moment.
    constexpr int kEach = 300;
    const char* const subjects[] = {
        "broker.ctp.c1.sys.ready.req", "broker.ctp.c1.mktdata.subscribe.req",
        "broker.ctp.c1.metadata.contract-list.req", "broker.ctp.c1.outright-order.ops.req"};
    for (int i = 0; i < kEach; ++i) {
        // The kinds alternate and each has its own reply subject, "test.together.0" for readiness
        // up to "test.together.3" for orders, so the answers can be counted by kind.
        for (std::size_t k = 0; k < std::size(subjects); ++k) {
            ASSERT_TRUE(runner.nats.client().publish(subjects[k], "{}",
                                                     "test.together." + std::to_string(k)));
        }
    }
    std::map<std::string, int> answered;
    int total = 0;
    const int expected = kEach * static_cast<int>(std::size(subjects));
    const auto deadline = std::chrono::steady_clock::now() + tessaro_test::kPatience;
    // An empty wait of two seconds does not end the count; the overall deadline does.
    while (total < expected && std::chrono::steady_clock::now() < deadline) {
        auto got = runner.nats.runtime().block_on(async::timeout(2s, answers->next()));
        if (!got || !*got || !**got) continue;
        ++answered[(**got)->subject];
        ++total;
    }
    // Checked by kind and not by the total, as one answer too many for one kind could otherwise
    // hide one missing for another.
    for (std::size_t k = 0; k < std::size(subjects); ++k)
        EXPECT_EQ(answered["test.together." + std::to_string(k)], kEach) << subjects[k];
    runner.disconnect();
    EXPECT_EQ(runner_result_key(runner.result()), "ok");
}

// Order requests one after another (an amendment's checks, each holding the session while it
// reads the front) and account session requests among them (the watch's and each page's read):
// every account request is served right after the order in hand (the second's tick, due
// meanwhile, running first), none behind the orders that came meanwhile, which would hold a
// settlement read past its deadline.
TEST(CtpSessionLoop, AccountSessionRequestsAreNotHeldBehindOrderRequests) {
    SessionLoopFixture f;
    ASSERT_TRUE(f.native);
    // Time moves when the test advances it, so the second's tick cannot fall due before the test
    // wants it to.
    auto clock = std::make_shared<async::VirtualClock>();
    auto replies = f.nats.client().subscribe("test.replies.*");
    ASSERT_TRUE(replies);
    // Told once everything published before it has reached the loop's connection: one
    // connection hands its messages over in the order they came.
    std::atomic<bool> delivered{false};
    auto marker = f.worker_client->subscribe("t.marker", [&](NatsMessage&&) { delivered = true; });
    // Both connections are flushed so that the server knows the subscriptions before anything is
    // published to them.
    ASSERT_TRUE(marker && f.nats.client().flush(std::chrono::seconds(10)) &&
                f.worker_client->flush(std::chrono::seconds(10)));
    // One thread and the virtual clock: the requests are handled one at a time, which makes the
    // order of the replies a fixed result.
    async::Runtime loop_runtime{async::RuntimeOptions{1, 1, clock, {}}};
    f.steps.hold_order_requests = true;
    f.start(loop_runtime);
    ASSERT_TRUE(f.nats.request_until_answered("t.ready", "")) << f.result_now();
    ASSERT_TRUE(f.nats.client().publish("t.amendment", "{}", "test.replies.order"));
    // Waits until the first request is inside its handler, so that whatever is published next
    // finds the loop busy.
    ASSERT_TRUE(eventually([&] {
        const auto ran = f.steps.steps_run();
        return std::count(ran.begin(), ran.end(), "order_message") == 1;
    })) << f.result_now();
    // While the first is in hand: more order requests, and account requests among them.
    for (int i = 0; i < 5; ++i)
        ASSERT_TRUE(f.nats.client().publish("t.amendment", "{}", "test.replies.order"));
    // Three account requests alternate with three more orders. With the first order and the five
    // before this, that makes 9 orders and 3 account requests, or 12 replies.
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(f.nats.client().publish("t.account", "{}", "test.replies.account"));
        ASSERT_TRUE(f.nats.client().publish("t.amendment", "{}", "test.replies.order"));
    }
    ASSERT_TRUE(f.nats.client().publish("t.marker", ""));
    ASSERT_TRUE(eventually([&] { return delivered.load(); }));
    // The order in hand takes a second: the tick is due when it ends.
    clock->advance(1s);
    // The hold is lifted after the second has passed. The handler sleeps 10 ms between looks at
    // it, on the virtual clock, so the clock must move once more for it to wake and see the
    // change.
    f.steps.hold_order_requests = false;
    clock->advance(10ms);

    std::vector<std::string> answered;
    while (answered.size() < 12) {
        auto got = f.nats.runtime().block_on(async::timeout(10s, replies->next()));
        if (!got || !*got || !**got) break;
        answered.push_back((**got)->subject.substr(std::string("test.replies.").size()));
    }
    // The order in hand ends first. The three account requests come next, although five orders had
    // arrived before them, and the other eight orders follow.
    EXPECT_EQ(answered,
              (std::vector<std::string>{"order", "account", "account", "account", "order", "order",
                                        "order", "order", "order", "order", "order", "order"}));
    EXPECT_EQ(f.result_now(), "(still running)");
    // Ends the loop on its own thread by closing one of its subscriptions, so that the task can be
    // joined.
    ASSERT_TRUE(loop_runtime.block_on([&]() -> asio::awaitable<void> {
        f.ready->unsubscribe();
        co_return;
    }()));
    (void)f.result_eventually();
    (void)loop_runtime.block_on(f.task->join());
    f.task.reset();  // the task's state must go before its runtime
}

TEST(CtpSessionLoop, TheSweepRunsOnTheSessionsClock) {
    SessionLoopFixture f;
    ASSERT_TRUE(f.native);
    auto clock = std::make_shared<async::VirtualClock>();
    async::Runtime loop_runtime{async::RuntimeOptions{1, 1, clock, {}}};
    auto& registry = f.context.order_session->registry;
    // The order is put in place before the loop starts, as the registry belongs to the loop from
    // then on.
    registry = tessaro_test::ctp_orders::fresh_registry();
    tessaro_test::ctp_orders::hold_sent_order(registry, "key-18", "18");
    // Marked as sent at the clock's present time, so the age of the order is exactly what the test
    // advances from here.
    tessaro_test::ctp_orders::put_in_flight(registry, 18, "key-18", clock->now());
    f.start(loop_runtime);
    ASSERT_TRUE(f.nats.request_until_answered("t.ready", "")) << f.result_now();

    clock->advance(std::chrono::milliseconds(14900));
    // A request served after the advance shows the round after it has run.
    ASSERT_TRUE(f.nats.request("t.ready", "", 5s)) << f.result_now();
    EXPECT_EQ(f.result_now(), "(still running)");

    // 14900 + 100 = 15000 ms: the limit itself already counts as too long.
    clock->advance(std::chrono::milliseconds(100));
    EXPECT_EQ(f.result_eventually(), "CT0001.orderUnresolved");
    // Read after the result was seen. The loop has finished by then, so nothing changes the
    // registry any more.
    EXPECT_TRUE(registry.changed_orders.contains("key-18"));
    const auto& stored = registry.orders.at("key-18").last_error;
    EXPECT_EQ(stored ? stored->error_key : std::nullopt, "CT0001.orderUnresolved");
    (void)loop_runtime.block_on(f.task->join());
    f.task.reset();  // the task's state must go before its runtime
}

// The order subjects' authority and the order context, as a table.
TEST(CtpOrderContext, TheLoginsAccountTradingDayAndOrderReferenceAreChecked) {
    struct Case {
        const char* name;
        std::string connection;
        std::string account;
        std::string day;
        std::string max_ref;
        const char* key;
    };
    // The reference may have up to 12 digits, or be empty, and a 13th digit or a letter is refused
    // as an invalid order. The day must exist in the calendar, so 30 February fails just as month
    // 13 does. Problems with account, connection or day give the authority key.
    const Case cases[] = {
        {"a 12-digit reference", "c1", "00012345", "20260105", "123456789012", "ok"},
        {"an empty reference", "c1", "00012345", "20260105", "", "ok"},
        {"a 13-digit reference", "c1", "00012345", "20260105", "1234567890123",
         "CT0001.invalidOrder"},
        {"a reference with a letter", "c1", "00012345", "20260105", "12a", "CT0001.invalidOrder"},
        {"the year 2101", "c1", "00012345", "21010105", "1", "CT0001.accountAuthority"},
        {"month 13", "c1", "00012345", "20261305", "1", "CT0001.accountAuthority"},
        {"30 February", "c1", "00012345", "20260230", "1", "CT0001.accountAuthority"},
        {"no account", "c1", "", "20260105", "1", "CT0001.accountAuthority"},
        {"no connection", "", "00012345", "20260105", "1", "CT0001.accountAuthority"},
    };
    for (const Case& c : cases) {
        auto context =
            ctp_orders::ctp_account_authority_for_order(c.connection, c.account, c.day, c.max_ref);
        EXPECT_EQ(context ? std::string("ok") : context.error().error_key.value_or(""), c.key)
            << c.name;
        if (context) {
            // The login's largest reference becomes the registry's starting point for the
            // references of new orders, and the registry starts with no orders.
            EXPECT_EQ(context->registry.last_order_ref, c.max_ref);
            EXPECT_EQ(context->registry.investor_id, c.account);
            EXPECT_TRUE(context->registry.orders.empty());
        }
    }
}

TEST(CtpRunner, TheBringUpRefusesAnythingButOneAccountOfTheLoginsDay) {
    struct Case {
        const char* name;
        std::vector<std::string> accounts;
        std::string day;
        std::string max_ref;
        const char* key;
    };
    // The login itself reports the day 20260105, so the account pass naming 20260106 is a mismatch
    // although the day is valid. The account names are made up, since these checks do not look at
    // their form.
    const Case cases[] = {
        {"two accounts", {"a1", "a2"}, "20260105", "17", "CT0001.accountAuthority"},
        {"another trading day", {"a1"}, "20260106", "17", "CT0001.accountAuthority"},
        {"a 13-digit reference", {"a1"}, "20260105", "1234567890123", "CT0001.invalidOrder"},
    };
    for (const Case& c : cases) {
        ScriptedSteps steps;
        steps.accounts = c.accounts;
        steps.account_day = c.day;
        steps.max_order_ref = c.max_ref;
        RunnerFixture runner(steps);
        runner.start();
        EXPECT_EQ(runner_reply_key(runner.login()), c.key) << c.name;
        // The refusal went to the login as its reply, so the runner ends with success, as with the
        // failing phases.
        EXPECT_EQ(runner_result_key(runner.result()), "ok") << c.name;
        // Nothing of the order subjects is left subscribed.
        EXPECT_FALSE(runner.nats.request("broker.ctp.c1.outright-order.ops.req", "{}", 300ms))
            << c.name;
    }
}

}  // namespace
