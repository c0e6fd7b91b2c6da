// A signed-in application with a ctp connection served by the fake worker over a real nats-server,
// the real operation journal and order cache: what the amendment tests drive a chain through.
//
// The fake worker answers "order-amendment.check.req" with the snapshots a test scripts (one per
// request, in order) and "outright-order.ops.req" with receipts echoing the operation id. The
// broker's verdicts reach the journal the way the worker's events do, through the journal's
// observation hooks, fed by the test once the operation's receipt is journaled.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "adapters/worker_supervisor.hpp"
#include "fake_worker.hpp"
#include "outbound_events/app_event_bus.hpp"
#include "ozmira_shared/async/clock.hpp"
#include "ozmira_shared/codec/api.hpp"
#include "ozmira_shared/codec/hash.hpp"
#include "ozmira_shared/domain/orders/amendment_check.hpp"
#include "ozmira_shared/domain/orders/operation_errors.hpp"
#include "ozmira_shared/platform/os_random.hpp"
#include "ozmira_shared/testing/nats_test_server.hpp"
#include "services/orders_services/order_amendment_service.hpp"
#include "services/orders_services/order_operation_journal.hpp"
#include "services/orders_services/order_operation_service.hpp"
#include "state/config_state/runtime_config_state.hpp"
#include "state/orders_state/order_state.hpp"
#include "state/trading_account_state/account_registry_state.hpp"
#include "test_app.hpp"

namespace amendment_tests {

namespace fs = std::filesystem;
namespace orders = ozmira_shared::domain::orders;
namespace np = ozmira_shared::nats::nats_payload;
namespace svc = ozmira_halvo::services::orders_services;
namespace jc = ozmira_halvo::state::orders_state::journal_command;
namespace test_support = ozmira_halvo::test_support;
namespace codec = ozmira_shared::codec;
using orders::AmendmentPhase;
using ozmira_halvo::infra::adapters::BrokerWorkerSupervisor;
using ozmira_halvo::infra::adapters::BrokerWorkerSupervisorOptions;
using ozmira_halvo::infra::adapters::TessaroKind;
using Status = np::CanonicalOrderStatus;

// Both subjects are only the endings of what a worker receives: await_ops_request matches with
// ends_with, so the part that names the connection, which differs from test to test, need not be
// known.
inline constexpr const char* kCheckSubject = "order-amendment.check.req";
inline constexpr const char* kOpsSubject = "outright-order.ops.req";
// One id serves as order id and client order id of the cached order, as the client order id an
// amendment names, and as the key shown_phase looks for. The broker's own id of that order is a
// separate one, "N1".
inline constexpr const char* kOriginal = "alice|1";

// What a crash test hands its child.
inline constexpr const char* kCrashRootVariable = "OZMIRA_AMEND_CRASH_ROOT";
// The root variable alone turns SetUp into a crash child's. This one and the two below are then
// read without a further test, so whoever starts the child sets all four together.
inline constexpr const char* kCrashConnectionVariable = "OZMIRA_AMEND_CRASH_CONNECTION";
inline constexpr const char* kCrashNatsUrlVariable = "OZMIRA_AMEND_CRASH_NATS_URL";
inline constexpr const char* kCrashNatsPasswordVariable = "OZMIRA_AMEND_CRASH_NATS_PASSWORD";

// "$operation_id" stays in the text as a placeholder, which the fake worker replaces by the id of
// the request it answers. `extra` is pasted unchanged after the provider stage, still inside
// "progress", so it has to be empty or begin with a comma and be valid JSON, as the ,"error":{...}
// of rejected_receipt is.
inline std::string receipt_text(const std::string& worker, const std::string& provider,
                                const std::string& extra = {}, bool provider_sent = false) {
    return R"({"ok":true,"data":{"operation_id":"$operation_id",)"
           R"("progress":{"milestones":{"backend":{"sent":false,"received":false},)"
           R"("adapter":{"sent":true,"received":true},"provider":{"sent":)" +
           std::string(provider_sent ? "true" : "false") +
           R"(,"received":false}},)"
           R"("worker":")" +
           worker + R"(","provider":")" + provider + R"(")" + extra + "}}}";
}

// The echo flag is what fills the placeholder of receipt_text. A test writes its script before the
// operation exists and so cannot put the id there itself.
inline test_support::FakeWorkerStep receipt_step(const std::string& text) {
    test_support::FakeWorkerStep step;
    step.reply_text = text;
    step.echo_operation_id = true;
    return step;
}

// The worker has taken the operation and the broker has yet to answer. broker_verdict waits for
// just this worker stage in the journal, so an operation answered with rejected_receipt can't be
// given a verdict.
inline std::string accepted_receipt() {
    return receipt_text("accepted", "pending");
}

// The receipt of an operation the worker has handed to its broker (as a CTP worker answers once
// its front took the request): accepted, the provider hop sent.
inline std::string handed_on_receipt() {
    return receipt_text("accepted", "pending", {}, true);
}

// "not_dispatched" says that the operation never went on to the broker. Code and message are the
// same for each refusal, so a test tells refusals apart by `key`, which is pasted in without
// escaping.
inline std::string rejected_receipt(const std::string& key) {
    return receipt_text(
        "rejected", "not_dispatched",
        R"(,"error":{"errorCode":"OR0001","errorMsg":"refused","errorKey":")" + key + R"("})");
}

// A test usually scripts the worker, calls start_worker, puts original_order in the cache and
// starts the service, then alternates await_ops_request and broker_verdict. The helpers share
// `conn`, `owner` and `target`: use_connection sets the first, open_journal the second and
// start_worker the third, so each of these has to run before a helper that reads its value.
struct AmendmentFixture : ::testing::Test {
    // Orders, requests and snapshots are built for the connection held here at the time of the
    // call. After another use_connection they belong to the new one, and `requests` reads the new
    // worker's log.
    std::string conn;

    void SetUp() override {
        // A crash test's child runs a chain against its parent's server, connection and journal.
        const char* crash_root = std::getenv(kCrashRootVariable);
        const bool crash_child =
            std::string_view(::testing::UnitTest::GetInstance()->current_test_info()->name())
                .starts_with("CrashChild");
        // In an ordinary run of the whole program the child's test would wait for a kill that
        // nobody sends. The name prefix "CrashChild" is what keeps it out, so a new child test
        // needs it too.
        if (crash_child && !crash_root) GTEST_SKIP() << "started by the crash test only";
        // The child connects to the server its parent already runs and starts none of its own. It
        // is handed address and password, and `server` stays empty.
        if (crash_root) {
            nats_url = std::getenv(kCrashNatsUrlVariable);
            nats_password = std::getenv(kCrashNatsPasswordVariable);
            ozmira_shared::nats::nats_client::NatsClientSettings settings;
            settings.url = nats_url;
            settings.user = std::string(ozmira_shared::nats::nats_client::kLocalNatsUser);
            settings.password = nats_password;
            settings.connect_timeout = std::chrono::milliseconds(2'000);
            settings.request_timeout = std::chrono::milliseconds(10'000);
            test.app.manage(
                ozmira_shared::nats::nats_client::NatsConnectionManager::new_disconnected(
                    settings));
        } else {
            if (ozmira_shared::testing::nats_server_program().empty())
                GTEST_SKIP() << "nats-server is not installed";
            auto started = ozmira_shared::testing::NatsTestServer::start();
            ASSERT_TRUE(started) << started.error();
            server = std::move(*started);
            test.manage_nats(*server);
            nats_url = server->url();
            nats_password = server->password();
        }
        // open_journal hashes the same name into `owner`. The two have to change together, or the
        // journal commands would be made for a user who is not signed in.
        broker.sign_in("alice");
        // The supervisor is given the program folders of `workers`, so what start_worker spawns is
        // the fake worker with the script laid down for it.
        supervisor = std::make_shared<BrokerWorkerSupervisor>(
            BrokerWorkerSupervisorOptions{workers.program_folders()});
        test.app.manage(supervisor);
        test.app.manage(accounts);
        test.app.manage(cache);
        test.app.manage(config);
        // The order book's changes go to the pages through the bus; nobody reads them here.
        test.app.manage(std::make_shared<ozmira_halvo::outbound_events::AppEventBus>(
            [](const std::optional<std::string>&, std::string_view, std::string_view) {}));
        if (crash_root) {
            // The child takes over the parent's connection id and journal folder, so that the
            // parent finds the chain again under its own `conn` after the kill. The folder isn't
            // emptied on this path.
            use_connection(std::getenv(kCrashConnectionVariable));
            root = crash_root;
        } else {
            use_connection();
            // Process id and test name keep tests that run at the same time apart. An earlier
            // process may have had the same id and left its folder behind, hence the removal
            // before use.
            root = fs::temp_directory_path() /
                   ("amend-" + std::to_string(::getpid()) + "-" +
                    ::testing::UnitTest::GetInstance()->current_test_info()->name());
            fs::remove_all(root);
        }
        // This comes last because the journal needs `root` and the states managed above. A fixture
        // that clears the flag in its constructor opens the journal itself: the crash test does so
        // once its child is dead, so that the two processes don't have the folder open together.
        if (journal_at_start) open_journal();
    }
    void TearDown() override {
        // TearDown also runs after a skipped or failed SetUp, and some tests never open a journal,
        // so its state is looked for first. The journal is drained before its folder is removed at
        // the end.
        if (test.app.try_state<svc::OrderOperationState>()) svc::drain_operation_journal(test.app);
        supervisor.reset();
        fs::remove_all(root);
    }

    // Opening the journal and binding its user go together, since the later commands are addressed
    // to `owner`. A failed ASSERT leaves only this function and not the test, so a test that calls
    // it directly goes on unless it checks for the failure.
    void open_journal() {
        auto journal =
            svc::open_operation_journal(test.app, root, {std::chrono::milliseconds(50), 1000});
        ASSERT_TRUE(journal);
        test.app.manage(*journal);
        owner = *codec::sha256_hex("alice");
        ASSERT_TRUE(test.block_on(svc::submit_journal_command(test.app, owner, jc::OpenOwner{})));
    }

    // A new ctp connection of its own (configured, recorded, serving "ACC") becomes `conn`.
    void use_connection(std::optional<std::string> id = std::nullopt) {
        conn = id ? *id : test_support::unique_id("ctp");
        ozmira_halvo::domain::config_dm::AdapterInstanceConfig instance;
        instance.connection_id = conn;
        instance.adapter_type = "ctp";
        instance.display_name = "CTP";
        instance.endpoint = {{"127.0.0.1", 41205}};
        instance.configuration = {{"broker_id", "9999"}, {"app_id", "halvo"}};
        // The instance is added to those already there and the whole configuration is stored
        // again, so a second call leaves the first connection configured and only moves `conn` on.
        runtime.adapter_instances.push_back(instance);
        config->store_config(runtime);
        broker.add_connection(conn, TessaroKind::ctp);
        accounts->trading_account_replace_all(
            {ozmira_halvo::state::trading_account_state::AccountOwnerKey::Source::session,
             TessaroKind::ctp, conn, "trader"},
            {"ACC"});
    }

    // The worker of the connection, ready; its route identity.
    np::AuthDisconnectRequest start_worker(test_support::FakeWorkerScript script) {
        // The script is laid down before the process is spawned, so that the worker's answers are
        // in place from its first request on.
        workers.script("ctp", conn, script);
        auto spawned = supervisor->spawn_worker(TessaroKind::ctp, conn, {nats_url, nats_password});
        EXPECT_TRUE(spawned);
        auto found = supervisor->find_worker(TessaroKind::ctp, conn);
        EXPECT_TRUE(found);
        auto connected = test.block_on(
            test.app.state<ozmira_shared::nats::nats_client::NatsConnectionManager>()->client());
        EXPECT_TRUE(connected);
        const std::string ready = "broker.ctp." + conn + ".sys.ready.req";
        // The lambda captures nothing and takes client and subject by value, so the coroutine's
        // frame owns both while it is suspended.
        EXPECT_TRUE(test.block_on([](auto c, std::string subject) -> boost::asio::awaitable<bool> {
            // Any reply counts as ready and its content isn't looked at. The pauses alone add up
            // to 30 s (1,500 times 20 ms), and each try can wait another 500 ms for its answer.
            for (int i = 0; i < 1'500; ++i) {
                auto r = co_await c.request(subject, "{}", std::chrono::milliseconds(500));
                if (r) co_return true;
                co_await ozmira_shared::async::sleep_for(std::chrono::milliseconds(20));
            }
            co_return false;
        }(*connected, ready)));
        // If no worker was found the test has already failed above, but it runs on with an empty
        // identity. The value is kept because broker_verdict reports its events as coming from
        // this worker.
        target = found.value_or(np::AuthDisconnectRequest{});
        return target;
    }

    // One order of the chain as the worker reports it.
    np::Order chain_order(const std::string& native_id, std::optional<Status> status,
                          std::optional<std::int32_t> filled) const {
        // Status and filled count are optional so that a test can script a worker that leaves them
        // out. The native id goes into original_order_id, the field that ties the order to the
        // chain's list of ids.
        np::Order order;
        order.connection_id = conn;
        order.trader_account = "ACC";
        order.original_order_id = native_id;
        order.status = status;
        order.amount_filled = filled;
        order.order_type = np::OrderType::limit;
        return order;
    }

    // A snapshot acknowledgement of the worker, naming the answering process unless another
    // generation is given.
    test_support::FakeWorkerStep snapshot_step(
        std::vector<np::Order> chain, std::vector<std::string> ids,
        std::optional<std::string> reservation = {},
        std::optional<std::uint64_t> generation = std::nullopt) const {
        // The generation is 0 here when none was given, and that 0 never reaches the reply because
        // it is replaced below. `reservation` is the native id set aside for the child, such as
        // "R1".
        orders::AmendmentSnapshot snapshot{{"ctp", conn, generation.value_or(0)},
                                           std::move(chain),
                                           std::move(ids),
                                           std::move(reservation)};
        codec::Value data = *codec::to_value(snapshot);
        // The typed field holds a number and can't carry a placeholder, so the text is put in
        // after encoding, for the worker to fill in its own generation. With a generation given,
        // say 7, the encoded 7 stays and the answer speaks for that process instead.
        if (!generation) {
            codec::Value answering = *data.find("target");
            answering.set("worker_generation", "$worker_generation");
            data.set("target", std::move(answering));
        }
        codec::Value ack = codec::Value::object();
        ack.set("ok", true);
        ack.set("data", std::move(data));
        test_support::FakeWorkerStep step;
        step.reply = std::move(ack);
        return step;
    }

    // The working day limit order being amended, as cached.
    np::Order original_order(std::int32_t lots, std::int32_t filled = 0) const {
        // The native id "N1" is what links this cached order to chain_order("N1", ...) in the
        // scripted snapshots; chain_parent overwrites it when its chain has another id.
        np::Order o;
        o.order_id = kOriginal;
        o.client_order_id = kOriginal;
        o.connection_id = conn;
        o.trader_account = "ACC";
        o.original_order_id = "N1";
        o.status = Status::working;
        o.lots = lots;
        o.amount_filled = filled;
        o.order_type = np::OrderType::limit;
        o.time_in_force = np::TimeInForce::day;
        o.is_fixed_price = true;
        o.exchange_name = "SHFE";
        o.contract_name = "ag";
        o.contract_date = "202501";
        o.side = np::CanonicalOrderSide::buy;
        o.canonical_open_close = np::CanonicalOpenClose::open;
        o.canonical_hedge_flag = np::CanonicalHedgeFlag::speculate;
        return o;
    }

    // `lots` is the total wanted for the whole chain and not what is left to fill: with 10 wanted
    // and 5 filled, the child is sent for 5. Without a value the request leaves the quantity out
    // and carries the price alone.
    np::OutrightOrderRequest amend_request(std::optional<std::int32_t> lots) const {
        np::AmendOutrightOrder amend;
        amend.client_order_id = kOriginal;
        amend.trader_account = "ACC";
        amend.lots = lots;
        amend.price1 = 101.5;
        np::OutrightOrderRequest request;
        request.connection_id = conn;
        request.routing_account = "ACC";
        request.action = np::OutrightOrderAction{amend};
        return request;
    }

    // Each call asks the journal again, so the result is its state at that moment. A failed
    // listing fails the test and gives an empty list, which the lookups below report as "not
    // found".
    std::vector<orders::OrderOperation> journal_operations() {
        auto listed =
            test.block_on(svc::submit_journal_command(test.app, owner, jc::ListOperations{}));
        EXPECT_TRUE(listed);
        return listed.value_or(std::vector<orders::OrderOperation>{});
    }

    // The parent is recognised by its amendment part; the submission that journal_chain records
    // for the child has none. This returns the first parent listed, so a test with chains on
    // several connections needs parent_record_of.
    std::optional<orders::OrderOperation> parent_record() {
        for (auto& op : journal_operations())
            if (op.amendment) return op;
        return std::nullopt;
    }

    // The amendment parent of a connection's chain.
    std::optional<orders::OrderOperation> parent_record_of(const std::string& connection_id) {
        for (auto& op : journal_operations())
            if (op.amendment && op.identity.target.connection_id == connection_id) return op;
        return std::nullopt;
    }

    // A parent in phase "validating" amending the cached original (10 lots) on the route, its
    // chain of one broker order `native_id`; not yet journaled.
    orders::OrderOperation chain_parent(const svc::AmendmentRoute& route,
                                        const std::string& native_id) {
        np::AmendOutrightOrder amend;
        amend.client_order_id = kOriginal;
        amend.trader_account = "ACC";
        amend.lots = 10;
        amend.price1 = 101.5;
        // The same child id has to appear in the scope, in the validated request and in the
        // amendment, so it is made once, before all three.
        const std::string child_id = *ozmira_shared::platform::os_random::uuid_v4();
        orders::OperationScope scope;
        scope.accounts = {"ACC"};
        scope.action = orders::OperationAction::amend;
        scope.order_ids = {kOriginal, child_id, native_id};
        orders::OrderOperation parent;
        parent.identity =
            *svc::build_amend_operation(route.owner_profile(), amend, scope, route.target(), *wall);
        parent.progress.milestones.backend = {true, true};
        parent.progress.worker = orders::WorkerStage::pending;
        parent.progress.provider = orders::ProviderStage::pending;
        auto original = original_order(10);
        original.original_order_id = native_id;
        // Validation turns the original and the change into the order the child will carry. It is
        // stored below as text, and journal_chain parses it back to build the child's submission.
        auto requested = orders::validate_amendment_request(original, amend, child_id, 10);
        EXPECT_TRUE(requested);
        orders::Amendment a;
        a.route_identity = route.route_identity;
        a.chain_id = native_id;
        a.original_id = kOriginal;
        a.child_id = child_id;
        a.native_ids = {native_id};
        // Wanted and original total are both 10, so this amendment leaves the quantity alone and
        // its new term is the price of 101.5.
        a.desired_total = 10;
        a.original_total = 10;
        // The ids of the cancel and of the child's submission are settled before either exists.
        // The parent can therefore name both from the start, and the submission's record is found
        // through it later, even after a restart.
        a.cancel_operation_id = *ozmira_shared::platform::os_random::uuid_v4();
        a.submit_operation_id = *ozmira_shared::platform::os_random::uuid_v4();
        a.requested_order = *codec::write_text(*requested);
        parent.amendment = std::move(a);
        return parent;
    }

    // No value means that the operation isn't journaled yet, so this can be polled inside
    // `eventually`.
    std::optional<orders::OrderOperation> record(const std::string& operation_id) {
        for (auto& op : journal_operations())
            if (op.identity.operation_id == operation_id) return op;
        return std::nullopt;
    }

    // Polls (every 10 ms, at most 30 s) until `condition` holds.
    template <class Condition>
    bool eventually(Condition condition) {
        // This is the real clock and not the fixture's `steady`, which moves only when it is told
        // to. The calling thread sleeps between checks, so the awaited change has to come from
        // other threads or from the worker process.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < until) {
            if (condition()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        // One last check after the deadline, so that a condition that came true during the final
        // sleep still counts.
        return condition();
    }

    std::vector<test_support::FakeWorkerRecord> requests(const std::string& suffix) const {
        return workers.requests("ctp", conn, suffix);
    }

    // The body the worker received as a value tree.
    static codec::Value body_of(const test_support::FakeWorkerRecord& request) {
        return codec::parse_value(request.payload).value_or(codec::Value());
    }

    // A body without an operation, or with an id that is not a string, gives an empty string.
    static std::string operation_id_of(const test_support::FakeWorkerRecord& request) {
        auto body = body_of(request);
        const codec::Value* operation = body.find("operation");
        const codec::Value* id = operation ? operation->find("operation_id") : nullptr;
        return id && id->is_string() ? id->as_string() : std::string();
    }

    // Waits for the `n`th (from 0) operation request the worker received; its operation id.
    std::string await_ops_request(std::size_t n) {
        // The count runs over the worker's whole log, so `n` numbers cancels and submissions
        // together: in a simple chain 0 is the cancel of the original and 1 the child. If the
        // request never comes the test is marked failed and goes on with an empty id.
        EXPECT_TRUE(workers.wait_for("ctp", conn,
                                     [&](const auto& lines) {
                                         std::size_t count = 0;
                                         for (const auto& line : lines)
                                             if (line.event == "request" &&
                                                 line.subject.ends_with(kOpsSubject))
                                                 ++count;
                                         return count > n;
                                     }))
            << "operation request " << n << " never reached the worker";
        auto all = requests(kOpsSubject);
        return all.size() > n ? operation_id_of(all[n]) : std::string();
    }

    // The broker's verdict on an operation, once the worker's receipt is journaled, fed as the
    // worker's operation event.
    void broker_verdict(const std::string& operation_id, bool accepted,
                        std::optional<ozmira_shared::error::ApiError> error = {}) {
        // The verdict has to follow the journaled receipt, as the broker's answer follows the
        // worker's. The request shows up in the worker's log before its receipt is in the journal,
        // so await_ops_request alone is not enough.
        ASSERT_TRUE(eventually([&] {
            auto op = record(operation_id);
            return op && op->progress.worker == orders::WorkerStage::accepted;
        })) << "no receipt journaled for "
            << operation_id;
        svc::journal_observe_operation_result(
            test.app, owner, target,
            orders::OrderOperationEvent{
                orders::ProviderOperationResult{operation_id, "ACC", accepted, false, error}});
    }

    // The members from here on are initialised in the order they stand, and several use earlier
    // ones: `wall` needs `steady`, `test` needs `wall`, `broker` needs `test`, and `accounts`
    // needs the gate of `broker`. Moving one above what it uses would read an object that doesn't
    // exist yet.
    std::shared_ptr<ozmira_shared::async::VirtualClock> steady =
        std::make_shared<ozmira_shared::async::VirtualClock>();
    // The wall clock stands still unless a test moves it; the runtime's timers run in real time.
    std::shared_ptr<ozmira_shared::async::VirtualWallClock> wall =
        std::make_shared<ozmira_shared::async::VirtualWallClock>(
            steady, ozmira_shared::async::SystemWallClock::instance().now_unix_ms());
    test_support::TestApp test{{.worker_threads = 2, .blocking_threads = 2, .wall_clock = wall}};
    test_support::BrokerApp broker{test};
    std::shared_ptr<ozmira_halvo::state::trading_account_state::TradingAccountState> accounts =
        std::make_shared<ozmira_halvo::state::trading_account_state::TradingAccountState>(
            broker.lifecycle->transition_gate());
    std::shared_ptr<ozmira_halvo::state::orders_state::OrderState> cache =
        std::make_shared<ozmira_halvo::state::orders_state::OrderState>();
    // The fixture's working copy of the configuration. A change to it reaches the application only
    // through store_config.
    ozmira_halvo::domain::config_dm::RuntimeConfig runtime;
    std::shared_ptr<ozmira_halvo::state::config_state::RuntimeConfigState> config =
        std::make_shared<ozmira_halvo::state::config_state::RuntimeConfigState>();
    std::unique_ptr<ozmira_shared::testing::NatsTestServer> server;
    std::string nats_url;
    std::string nats_password;
    bool journal_at_start = true;  // the journal opened (and its owner bound) by SetUp
    test_support::FakeWorkerFolder workers;
    std::shared_ptr<BrokerWorkerSupervisor> supervisor;
    fs::path root;
    std::string owner;
    np::AuthDisconnectRequest target;
};

// The defaults describe a parent left "unknown" with no child submission journaled.
// `submit_outcome` is read only when `submitted` is true, since without a submission there is no
// record to attach it to.
struct ChainSetup {
    bool submitted = false;  // the chain went through "submitting" with the child reserved "R1"
    std::optional<orders::OperationProgress> submit_outcome;  // the child submission's outcome
    AmendmentPhase phase = AmendmentPhase::unknown;           // where the chain was left
    bool withdrawn = false;                                   // the user cancelled it since
};

// Only the adapter hop is marked, as sent and received; the other hops keep their defaults.
// `error` stays empty for an outcome that is not a refusal.
inline orders::OperationProgress submit_progress(
    orders::WorkerStage worker, orders::ProviderStage provider,
    std::optional<ozmira_shared::error::ApiError> error) {
    orders::OperationProgress progress;
    progress.milestones.adapter = {true, true};
    progress.worker = worker;
    progress.provider = provider;
    progress.error = std::move(error);
    return progress;
}

// The chain is written with the journal's own commands instead of being run by the workflow, so a
// test can start from any phase the journal lets it reach and needs no worker until the
// reconciliation.
struct ReconcileFixture : AmendmentFixture {
    // Journals a chain of the route as the workflow would have left it.
    orders::OrderOperation journal_chain(const svc::AmendmentRoute& route,
                                         const ChainSetup& setup) {
        orders::OrderOperation parent = chain_parent(route, "N1");
        auto recorded =
            test.block_on(svc::submit_journal_command(test.app, owner, jc::RecordIntent{parent}));
        EXPECT_TRUE(recorded);
        const auto move = [&](orders::Amendment next) {
            // Each update names the phase it expects to find, so the steps have to follow one
            // another. The record the journal returns replaces `parent`, and the next step builds
            // on what was really stored.
            const AmendmentPhase expected = parent.amendment->phase;
            auto moved = test.block_on(svc::submit_journal_command(
                test.app, owner,
                jc::UpdateAmendment{expected, next, std::nullopt, parent.identity.operation_id}));
            EXPECT_TRUE(moved) << moved.error().error_key.value_or("?");
            if (moved && !moved->empty()) parent = moved->front();
        };
        if (setup.submitted) {
            // The chain passes through "cancelling" to "submitting", where the original is
            // cancelled with 5 of its 10 lots filled and "R1" is reserved for the child.
            auto next = *parent.amendment;
            next.phase = AmendmentPhase::cancelling;
            move(next);
            next = *parent.amendment;
            next.phase = AmendmentPhase::submitting;
            next.original_cancelled = true;
            next.filled = 5;
            next.child_native_id = "R1";
            move(next);
            // The stored order asks for the full 10 lots. With 5 already filled the child is cut
            // to the other 5, while the guard below still carries the total of 10.
            auto child = *orders::parse_amendment_requested_order(*parent.amendment);
            child.lots = 5;
            np::OutrightOrderRequest request;
            request.amendment = ozmira_shared::dtos::orders::AmendmentGuard{{"N1"}, 10, "R1"};
            request.connection_id = conn;
            request.routing_account = "ACC";
            request.action = np::OutrightOrderAction{child};
            auto body = svc::build_outright_operation(
                owner, np::TargetedOutrightOrderRequest{route.target(), request},
                orders::outright_operation_scope(request), route.target(), *wall);
            EXPECT_TRUE(body);
            orders::OrderOperation submit;
            submit.identity = body->operation;
            // The id the builder gave is replaced by the one the parent has named since it was
            // made. Otherwise the parent would point to a submission that isn't in the journal.
            submit.identity.operation_id = parent.amendment->submit_operation_id;
            submit.progress.milestones.backend = {true, true};
            submit.progress.worker = orders::WorkerStage::pending;
            submit.progress.provider = orders::ProviderStage::pending;
            EXPECT_TRUE(test.block_on(
                svc::submit_journal_command(test.app, owner, jc::RecordIntent{submit})));
            if (setup.submit_outcome) {
                EXPECT_TRUE(test.block_on(svc::submit_journal_command(
                    test.app, owner,
                    jc::RecordOutcome{orders::OrderOperationReceipt{submit.identity.operation_id,
                                                                    *setup.submit_outcome}})));
            }
        }
        // The move is left out when the chain already stands in the wanted phase, for example
        // "submitting" after the steps above.
        auto next = *parent.amendment;
        next.phase = setup.phase;
        if (parent.amendment->phase != setup.phase) move(next);
        // The withdrawal comes after the final phase, as a user's cancel would reach a chain
        // already left there. It names the route, connection, account and original order instead
        // of an operation id.
        if (setup.withdrawn) {
            EXPECT_TRUE(test.block_on(svc::submit_journal_command(
                test.app, owner,
                jc::WithdrawAmendment{route.route_identity, conn, "ACC", kOriginal})));
        }
        // Read again from the journal, because the withdrawal above does not update `parent`.
        return *record(parent.identity.operation_id);
    }

    // The phase the cached original order shows.
    std::optional<AmendmentPhase> shown_phase() {
        // Both ids are compared because the original's id is the same on each connection the
        // fixture makes. No value means that the order isn't cached or shows no amendment.
        for (const auto& view : cache->snapshot().orders)
            if (view.order.order_id == kOriginal && view.order.connection_id == conn &&
                view.amendment)
                return view.amendment->phase;
        return std::nullopt;
    }
};

}  // namespace amendment_tests
