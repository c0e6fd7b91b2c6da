// One order operation's road to a worker and back: how a worker's acknowledgement is read, and the
// whole exchange (intent, hand-off checks, publish, sent mark, outcome, answer) against a real
// nats-server, the real journal and the fake worker program.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "adapter_instance_support.hpp"
#include "adapters/worker_supervisor.hpp"
#include "api/register/invoke_handler.hpp"
#include "fake_worker.hpp"
#include "outbound_events/app_event_bus.hpp"
#include "own_catalogue_support.hpp"
#include "ozmira_shared/async/clock.hpp"
#include "ozmira_shared/codec/api.hpp"
#include "ozmira_shared/codec/hash.hpp"
#include "ozmira_shared/domain/orders/operation_errors.hpp"
#include "ozmira_shared/domain/orders/order_helpers.hpp"
#include "ozmira_shared/testing/nats_test_server.hpp"
#include "services/orders_services/order_operation_dispatch.hpp"
#include "services/orders_services/order_operation_journal.hpp"
#include "services/orders_services/order_operation_service.hpp"
#include "services/orders_services/outright_order_service.hpp"
#include "services/orders_services/strategy_order_service.hpp"
#include "state/orders_state/order_alert_state.hpp"
#include "state/orders_state/order_state.hpp"
#include "state/settings_state/settings_state.hpp"
#include "state/trading_account_state/account_registry_state.hpp"
#include "test_app.hpp"

namespace {

namespace fs = std::filesystem;
namespace orders = ozmira_shared::domain::orders;
namespace np = ozmira_shared::nats::nats_payload;
namespace svc = ozmira_halvo::services::orders_services;
namespace jc = ozmira_halvo::state::orders_state::journal_command;
namespace test_support = ozmira_halvo::test_support;
using ozmira_halvo::infra::adapters::BrokerWorkerSupervisor;
using ozmira_halvo::infra::adapters::BrokerWorkerSupervisorOptions;
using ozmira_halvo::infra::adapters::TessaroKind;

// The id the decoder is told to expect. The dispatch tests also use it where they build an
// operation's identity themselves, and once as an id that cannot match the one generated for an
// order.
constexpr const char* kAckId = "6f1c2d3e-4b5a-4c6d-8e7f-0123456789ab";

// Builds a whole acknowledgement from its two stages. `extra` lands inside the progress record
// behind "provider", so it has to begin with a comma. The three closing braces end the progress,
// the data and the acknowledgement, in that order.
std::string ack_text(const std::string& worker, const std::string& provider,
                     const std::string& extra = {}, const std::string& id = kAckId) {
    return R"({"ok":true,"data":{"operation_id":")" + id +
           R"(","progress":{"milestones":{"backend":{"sent":false,"received":false},)"
           R"("adapter":{"sent":true,"received":true},"provider":{"sent":false,"received":false}},)"
           R"("worker":")" +
           worker + R"(","provider":")" + provider + R"(")" + extra + "}}}";
}

// Made to be passed as `extra`: it begins with a comma and adds the error to the progress record,
// not to the outer acknowledgement.
const std::string kAckError =
    R"(,"error":{"errorCode":"OR0001","errorMsg":"refused","errorKey":"OR0001.operationRejected"})";

// Trailing spaces are white space to JSON, so the text keeps its meaning and only its size
// changes. `size` must not be below the present length, because the subtraction is unsigned and
// would wrap round.
std::string padded_to(std::string text, std::size_t size) {
    text.append(size - text.size(), ' ');
    return text;
}

TEST(OperationAck, WhatReadsAsAReceiptAndWhatIsAnUnknownOutcome) {
    const std::string accepted = ack_text("accepted", "pending");
    struct Row {
        const char* what;
        std::string payload;
        bool decodes;
    };
    // Four pairs of stages count as a receipt: accepted with pending, accepted with unknown,
    // unknown with unknown, and rejected with not_dispatched, the last only together with an
    // error. Both limits include their own value: 131'072 bytes of payload and 256 bytes of broker
    // reference still pass, one more does not.
    const std::vector<Row> rows = {
        {"accepted, broker pending", accepted, true},
        {"accepted, broker unknown", ack_text("accepted", "unknown"), true},
        {"unknown, broker unknown", ack_text("unknown", "unknown"), true},
        {"rejected with its error", ack_text("rejected", "not_dispatched", kAckError), true},
        {"inside an envelope's payload", R"({"subject":"x","payload":)" + accepted + "}", true},
        {"exactly the size limit", padded_to(accepted, 131'072), true},
        {"one byte over the size limit", padded_to(accepted, 131'073), false},
        {"an envelope whose payload is null", R"({"payload":null})", false},
        {"not JSON", "{\"ok\":tru", false},
        {"ok false with the worker's error",
         R"({"ok":false,"error":{"errorCode":"OR0001","errorMsg":"no"}})", false},
        {"ok true with an error",
         R"({"ok":true,"error":{"errorCode":"OR0001","errorMsg":"no"},"data":)" +
             accepted.substr(accepted.find("{\"operation_id")),
         false},
        {"no data", R"({"ok":true})", false},
        {"another operation", ack_text("accepted", "pending", {}, "00000000-0000-4000-8000-1"),
         false},
        {"the desktop's own milestone set",
         R"({"ok":true,"data":{"operation_id":")" + std::string(kAckId) +
             R"(","progress":{"milestones":{"backend":{"sent":true,"received":false},)"
             R"("adapter":{"sent":false,"received":false},"provider":{"sent":false,"received":false}},)"
             R"("worker":"accepted","provider":"pending"}}})",
         false},
        {"accepted with a broker verdict", ack_text("accepted", "accepted"), false},
        {"unknown with a broker rejection", ack_text("unknown", "rejected"), false},
        {"received", ack_text("received", "not_dispatched"), false},
        {"pending", ack_text("pending", "pending"), false},
        {"unknown with broker pending", ack_text("unknown", "pending"), false},
        {"rejected without an error", ack_text("rejected", "not_dispatched"), false},
        {"rejected but dispatched", ack_text("rejected", "pending", kAckError), false},
        {"accepted, broker not dispatched", ack_text("accepted", "not_dispatched"), false},
        {"empty broker reference", ack_text("accepted", "pending", R"(,"provider_reference":"")"),
         false},
        {"broker reference of 256 bytes",
         ack_text("accepted", "pending",
                  R"(,"provider_reference":")" + std::string(256, 'r') + "\""),
         true},
        {"broker reference of 257 bytes",
         ack_text("accepted", "pending",
                  R"(,"provider_reference":")" + std::string(257, 'r') + "\""),
         false},
    };
    for (const auto& row : rows) {
        auto decoded = svc::decode_operation_ack(row.payload, kAckId);
        EXPECT_EQ(static_cast<bool>(decoded), row.decodes) << row.what;
        if (!decoded) {
            // A reply that cannot be read does not prove that the worker did nothing. Whatever
            // made it unreadable, the result is the same unknown outcome, even for a reply that
            // says "ok" is false.
            EXPECT_EQ(decoded.error().error_key, "OR0001.outcomeUnknown") << row.what;
            EXPECT_TRUE(orders::has_unknown_outcome(decoded.error())) << row.what;
        }
    }
    auto rejected =
        svc::decode_operation_ack(ack_text("rejected", "not_dispatched", kAckError), kAckId);
    // A rejection that is well formed is a successful read. The worker's error is then found
    // inside the decoded progress, and it is up to the caller to turn it into a refusal.
    ASSERT_TRUE(rejected);
    EXPECT_EQ(rejected->error->error_key, "OR0001.operationRejected");
}

// A reply as the tree reads it: parsed whole, an object's "payload" member (an envelope) read in
// its place; the record as its text, or the error's text.
std::string ack_through_tree(const std::string& reply) {
    auto tree = ozmira_shared::codec::parse_value(reply);
    if (!tree) return "error: " + tree.error().text();
    // Starts at the whole reply and moves to the "payload" member if there is one, even when that
    // member is null. The pointer leads into `tree`, which lives until the function returns.
    const ozmira_shared::codec::Value* ack = &*tree;
    if (tree->is_object()) {
        if (const auto* inner = tree->find("payload")) ack = inner;
    }
    auto read = ozmira_shared::codec::read_value<orders::OrderOperationAck>(*ack);
    // The error's text becomes part of the result. The comparison below therefore asks for the
    // same message from both readers, not just for failure in both.
    if (!read) return "error: " + read.error().text();
    return "ok: " + *ozmira_shared::codec::write_text(*read);
}

// Gives the direct reader's result in the same form as the function above: "ok: " with the record
// written out again, or "error: " with the text. Two results can then be compared as plain
// strings.
std::string ack_as_read(const std::string& reply) {
    auto read = svc::read_operation_ack(reply);
    if (!read) return "error: " + read.error().text();
    return "ok: " + *ozmira_shared::codec::write_text(*read);
}

// Gives `levels` opening brackets followed by as many closing ones, so nested(2) is "[[]]". Each
// level counts as one open array for the depth limit.
std::string nested(int levels) {
    return std::string(static_cast<std::size_t>(levels), '[') +
           std::string(static_cast<std::size_t>(levels), ']');
}

TEST(OperationAck, EveryReplyReadsAsItsValueTreeReads) {
    const std::string accepted = ack_text("accepted", "pending");
    // Runs from the data object to the end of the text and so still holds the brace that closes
    // the acknowledgement. A row that puts `{"ok":true,"data":` in front of it is complete without
    // a brace of its own.
    const std::string data = accepted.substr(accepted.find("{\"operation_id"));
    const std::string receipt = data.substr(0, data.size() - 1);  // without the ack's brace
    const std::string progress_end = R"("worker":"accepted","provider":"pending")";
    // `text` with `extra` put in just before the progress record's last member.
    const auto in_progress = [&](const std::string& extra) {
        // Works on a copy, so each row starts from the same accepted reply. What is put in stands
        // before the real "worker" and "provider" members: with an extra "worker":"rejected", the
        // later "accepted" is the one that counts.
        std::string text = accepted;
        text.insert(text.find(progress_end), extra + ",");
        return text;
    };
    const std::vector<std::string> replies = {
        accepted,
        R"({"data":)" + data.substr(0, data.size() - 1) + R"(,"ok":true})",
        R"([true,)" + receipt + ",null]",
        // A member given twice: the later one stands, whatever the first was.
        R"({"ok":false,"ok":true,"data":)" + data,
        R"({"ok":true,"ok":false,"data":)" + data,
        R"({"ok":"yes","data":)" + data.substr(0, data.size() - 1) + R"(,"ok":true})",
        R"({"ok":true,"data":null,"data":)" + data,
        R"({"ok":true,"error":{"errorCode":"X","errorMsg":"m"},"error":null,"data":)" + data,
        R"({"ok":true,"data":{"operation_id":"other","operation_id":")" + std::string(kAckId) +
            R"(","progress":)" + data.substr(data.find("{\"milestones")),
        in_progress(R"("worker":"rejected")"),
        in_progress(R"("provider_reference":"r1","provider_reference":"r2")"),
        // Nesting at 127 open arrays and objects (the most there may be), 128 and 129: in a
        // member the ack skips, and in one skipped inside the members it reads.
        R"({"ok":true,"other":)" + nested(126) + R"(,"data":)" + data,
        R"({"ok":true,"other":)" + nested(127) + R"(,"data":)" + data,
        R"({"ok":true,"other":)" + nested(128) + R"(,"data":)" + data,
        in_progress(R"("other":)" + nested(124)),
        in_progress(R"("other":)" + nested(125)),
        in_progress(R"("other":)" + nested(126)),
        // Trailing text, wrong types, huge numbers, bad text.
        accepted + " x",
        accepted + "}",
        accepted + accepted,
        R"({"ok":"true","data":)" + data,
        R"({"ok":null,"data":)" + data,
        R"({"ok":1,"data":)" + data,
        R"({"data":)" + data,
        in_progress(R"("worker":5)"),
        in_progress(R"("milestones":[])"),
        "[]",
        "\"ok\"",
        R"({"ok":true,"size":1e400,"data":)" + data,
        R"({"ok":true,"size":18446744073709551616,"data":)" + data,
        R"({"ok":true,"size":-9223372036854775809,"data":)" + data,
        in_progress(R"("provider_reference":123456789012345678901234567890)"),
        "{\"ok\":true,\"note\":\"\xc3\x28\",\"data\":" + data,
        in_progress("\"provider_reference\":\"\xed\xa0\x80\""),
        // Envelopes: the "payload" member is the acknowledgement, however its key is written.
        R"({"subject":"x","payload":)" + accepted + "}",
        R"({"payloa\u0064":)" + accepted + "}",
        R"({"payload":{"ok":false},"payload":)" + accepted + "}",
        R"({"payload":)" + accepted + R"(,"payload":null})",
        R"({"ok":true,"note":"\"payload\"","data":)" + data,
        R"({"ok":true,"note":"a\nb","data":)" + data,
        R"({"payload":)" + accepted + "} x",
    };
    for (const auto& reply : replies) {
        // Cut to 200 characters, since the deeply nested replies would otherwise fill the failure
        // message.
        SCOPED_TRACE(reply.substr(0, 200));
        EXPECT_EQ(ack_as_read(reply), ack_through_tree(reply));
    }
    // What that means for the operation: a later "ok" true is an accepted operation, and nesting
    // beyond the limit anywhere leaves the outcome unknown.
    EXPECT_TRUE(svc::decode_operation_ack(R"({"ok":false,"ok":true,"data":)" + data, kAckId));
    // The same two members in the other order. The later "ok" is false here, so the operation does
    // not count as accepted.
    EXPECT_FALSE(svc::decode_operation_ack(R"({"ok":true,"ok":false,"data":)" + data, kAckId));
    // The 127 arrays and the acknowledgement's own object make 128 open levels. They stand in a
    // member the acknowledgement has no use for, yet the whole reply is given up: skipping a
    // member does not exempt it from the limit.
    EXPECT_FALSE(svc::decode_operation_ack(
        R"({"ok":true,"other":)" + nested(127) + R"(,"data":)" + data, kAckId));
    EXPECT_TRUE(svc::decode_operation_ack(R"({"payloa\u0064":)" + accepted + "}", kAckId));
}

// A signed-in user, an open journal, a fake VKM worker on a connection of the test's own, and its
// supervisor.
struct DispatchFixture : ::testing::Test {
    // A connection id of this test alone: a VKM start clears every other worker of its kind and
    // id on the machine, and the tests of this folder run side by side.
    const std::string conn = test_support::unique_id("c1");
    // The subject is built from the connection id, so requests of one test cannot reach the worker
    // of another that runs at the same time.
    std::string order_subject() const { return "broker.vkm." + conn + ".outright-order.ops.req"; }

    // The order matters. The server comes first because its address goes into the program's
    // connection settings, the user signs in before the journal is opened for that owner, and the
    // folder is emptied before the journal starts to use it. The client is taken last, which makes
    // the manager connect for the first time.
    void SetUp() override {
        if (ozmira_shared::testing::nats_server_program().empty())
            GTEST_SKIP() << "nats-server is not installed";
        auto started = ozmira_shared::testing::NatsTestServer::start();
        ASSERT_TRUE(started) << started.error();
        server = std::move(*started);
        auto settings = server->client_settings();
        // Replaces the address for the program's connection alone. The worker gets the server's
        // own address in start_worker, so whatever a test puts in between does not touch the
        // worker.
        if (const auto url = program_nats_url()) settings.url = *url;
        test.app.manage(
            ozmira_shared::nats::nats_client::NatsConnectionManager::new_disconnected(settings));
        broker.sign_in("alice");
        supervisor = std::make_shared<BrokerWorkerSupervisor>(
            BrokerWorkerSupervisorOptions{workers.program_folders()});
        test.app.manage(supervisor);
        test.app.manage(config);
        test.app.manage(accounts);
        test.app.manage(alerts);
        // Every outgoing order's alert reads its time-out from the settings.
        test.app.manage(std::make_shared<ozmira_halvo::state::settings_state::SettingsState>());
        // A bus whose receiver drops what it is given: the code under test needs one to publish
        // to, but these tests look at the journal, the alerts and the worker's requests instead.
        test.app.manage(std::make_shared<ozmira_halvo::outbound_events::AppEventBus>(
            [](const std::optional<std::string>&, std::string_view, std::string_view) {}));
        root = fs::temp_directory_path() /
               ("dispatch-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(root);
        auto journal =
            svc::open_operation_journal(test.app, root, {std::chrono::milliseconds(50), 1000});
        ASSERT_TRUE(journal);
        test.app.manage(*journal);
        owner = *ozmira_shared::codec::sha256_hex("alice");
        // Opens the owner's part of the journal before a test sends it commands. The owner is the
        // digest of the name signed in above, and the two have to agree for an operation to land
        // where record_of looks.
        ASSERT_TRUE(test.block_on(svc::submit_journal_command(test.app, owner, jc::OpenOwner{})));
        auto connected = test.block_on(
            test.app.state<ozmira_shared::nats::nats_client::NatsConnectionManager>()->client());
        ASSERT_TRUE(connected);
        client = *connected;
    }
    // Where the program's own connection goes; the server itself unless a test puts a door
    // between them.
    virtual std::optional<std::string> program_nats_url() { return std::nullopt; }

    void TearDown() override {
        // TearDown also runs when SetUp skipped or failed early, and then there may be no journal
        // to drain. Where there is one, it is drained before the folder is removed, so that no
        // write is still on its way to files that are gone.
        if (test.app.try_state<svc::OrderOperationState>()) svc::drain_operation_journal(test.app);
        supervisor.reset();
        fs::remove_all(root);
    }

    // A worker that answers the order requests in turn with `replies` (none: silent for that
    // one), each answer echoing the request's operation id.
    np::AuthDisconnectRequest start_worker_answering(
        const std::vector<std::optional<std::string>>& replies) {
        test_support::FakeWorkerScript script;
        test_support::FakeWorkerRule rule{"outright-order.ops.req", {}};
        // One step for each reply, in order: the first request gets the first reply, the second
        // the second. A test that refuses an order before it is sent must not count a step for it.
        // An empty optional leaves the step without a reply text.
        for (const auto& reply : replies) {
            test_support::FakeWorkerStep step;
            step.reply_text = reply;
            // Asks the worker to put the request's operation id where the reply holds
            // "$operation_id". A reply without that placeholder goes out as it stands, which is
            // how a row can answer with a wrong id.
            step.echo_operation_id = true;
            rule.steps.push_back(step);
        }
        script.rules.push_back(rule);
        return start_worker(script);
    }

    // Registers the connection, hands over the script, starts the worker and returns only once it
    // answers. The script is set before the worker is spawned. What comes back names the running
    // worker with its generation, and the tests use it as the target of their operations.
    np::AuthDisconnectRequest start_worker(const test_support::FakeWorkerScript& script) {
        // The instance the order routes find the connection's route by, and the broker session
        // that makes a VKM connection ready.
        test_support::add_adapter_instance(*config, conn, "vkm");
        broker.session->store_adapter_login({"vkm", conn, "trader"}, {"trader", "vkm-token", {}});
        // Some tests and the fixture derived from this one have added the connection already, so
        // it is added here only when it is not there yet.
        if (!broker.records->get(conn)) broker.add_connection(conn, TessaroKind::vkm);
        workers.script("vkm", conn, script);
        auto spawned =
            supervisor->spawn_worker(TessaroKind::vkm, conn, {server->url(), server->password()});
        EXPECT_TRUE(spawned);
        auto found = supervisor->find_worker(TessaroKind::vkm, conn);
        EXPECT_TRUE(found);
        // The worker answers its readiness request once it subscribes (polled for up to 30 s).
        const std::string ready = "broker.vkm." + conn + ".sys.ready.req";
        // The subject and the client are parameters of the coroutine, not captures, so they live
        // in its own frame for as long as it runs. A request that fails before the worker has
        // subscribed is simply tried again after 20 ms, 1'500 times at most.
        EXPECT_TRUE(test.block_on([](auto c, std::string subject) -> boost::asio::awaitable<bool> {
            for (int i = 0; i < 1'500; ++i) {
                auto r = co_await c.request(subject, "{}", std::chrono::milliseconds(500));
                if (r) co_return true;
                co_await ozmira_shared::async::sleep_for(std::chrono::milliseconds(20));
            }
            co_return false;
        }(*client, ready)));
        // The checks above do not end the function when they fail, so a worker that was not found
        // yields an empty target here instead of a read from an empty optional.
        return found.value_or(np::AuthDisconnectRequest{});
    }

    // A limit-free minimum of an order, given both its connection and its routing account. The
    // target is left empty on purpose: each caller sets the worker it wants to address, which may
    // be one that no longer runs.
    np::TargetedOutrightOrderRequest add_request(const std::string& order_id) const {
        np::NewOutrightOrder order;
        order.trader_account = "ACC";
        order.exchange_name = "CME";
        order.contract_name = "ES";
        order.contract_date = "2027-03";
        order.lots = 1;
        order.price1 = 100.0;
        order.client_order_id = order_id;
        np::TargetedOutrightOrderRequest request;
        request.request.connection_id = conn;
        request.request.routing_account = "ACC";
        request.request.action = np::OutrightOrderAction{order};
        return request;
    }

    ozmira_shared::Result<void> send(const std::string& order_id, np::AuthDisconnectRequest target,
                                     const std::string& subject, svc::HandoffRecheck recheck = {}) {
        auto request = add_request(order_id);
        request.target = target;
        // The scope is read from the request before the request is moved into the call below.
        auto scope = orders::outright_operation_scope(request.request);
        return test.block_on(svc::execute_order_operation(test.app, std::move(request), scope,
                                                          target, subject,
                                                          {*client, std::move(recheck), {}}));
    }

    // The journal's record of the order's operation.
    std::optional<orders::OrderOperation> record_of(const std::string& order_id) {
        // Asks the journal itself, which takes its commands in order, so the answer includes what
        // was queued before. Only an operation whose id list is exactly this one order is found,
        // and a failed listing looks the same as no record. The owner stays alice's even after a
        // test has signed in someone else.
        auto listed =
            test.block_on(svc::submit_journal_command(test.app, owner, jc::ListOperations{}));
        if (!listed) return std::nullopt;
        for (auto& op : *listed)
            if (op.identity.order_ids == std::vector<std::string>{order_id}) return op;
        return std::nullopt;
    }

    // The wall clock stands still at the moment the test began, so deadlines are exact; the
    // runtime's own timers run in real time.
    std::shared_ptr<ozmira_shared::async::VirtualWallClock> wall =
        std::make_shared<ozmira_shared::async::VirtualWallClock>(
            std::make_shared<ozmira_shared::async::VirtualClock>(),
            ozmira_shared::async::SystemWallClock::instance().now_unix_ms());
    // The order of these members is part of the set-up: the app's options read `wall`, the broker
    // takes the app, and the account state takes a gate from the broker. Each must be declared
    // after what it is built from.
    test_support::TestApp test{{.worker_threads = 2, .blocking_threads = 2, .wall_clock = wall}};
    test_support::BrokerApp broker{test};
    std::shared_ptr<ozmira_halvo::state::trading_account_state::TradingAccountState> accounts =
        std::make_shared<ozmira_halvo::state::trading_account_state::TradingAccountState>(
            broker.lifecycle->transition_gate());
    std::shared_ptr<ozmira_halvo::state::orders_state::OrderAlertState> alerts =
        std::make_shared<ozmira_halvo::state::orders_state::OrderAlertState>();
    std::unique_ptr<ozmira_shared::testing::NatsTestServer> server;
    test_support::FakeWorkerFolder workers;
    std::shared_ptr<BrokerWorkerSupervisor> supervisor;
    std::shared_ptr<ozmira_halvo::state::config_state::RuntimeConfigState> config =
        std::make_shared<ozmira_halvo::state::config_state::RuntimeConfigState>();
    fs::path root;
    std::string owner;
    std::optional<ozmira_shared::nats::nats_client::NatsClient> client;
};

// The worker writes the 36-character operation id in place of "$operation_id".
constexpr std::size_t kEchoGrowth = 36 - 13;

// The id of an order sent through the service is made during the send, so a scripted reply cannot
// contain it. The placeholder stands in its place until the worker answers.
std::string echoed_ack(const std::string& worker, const std::string& provider,
                       const std::string& extra = {}) {
    return ack_text(worker, provider, extra, "$operation_id");
}

TEST_F(DispatchFixture, EachAnswerOfTheWorkerIsJournaledAndAnsweredFromTheRecord) {
    struct Row {
        const char* what;
        std::optional<std::string> reply;  // none: the worker stays silent
        std::optional<std::string> key;    // none: success
        orders::WorkerStage worker;
        orders::ProviderStage provider;
    };
    using W = orders::WorkerStage;
    using P = orders::ProviderStage;
    // The two size rows are measured after the echo. The scripted text has 131'072 - 23 = 131'049
    // bytes, and the id, 23 characters longer than its placeholder, brings it to exactly 131'072.
    // The row with another operation id uses ack_text directly and so keeps a fixed id that the
    // order does not have.
    const std::vector<Row> rows = {
        {"accepted", echoed_ack("accepted", "pending"), std::nullopt, W::accepted, P::pending},
        {"enveloped", R"({"payload":)" + echoed_ack("accepted", "pending") + "}", std::nullopt,
         W::accepted, P::pending},
        {"exactly the size limit",
         padded_to(echoed_ack("accepted", "pending"), 131'072 - kEchoGrowth), std::nullopt,
         W::accepted, P::pending},
        {"one byte over", padded_to(echoed_ack("accepted", "pending"), 131'073 - kEchoGrowth),
         "OR0001.outcomeUnknown", W::unknown, P::unknown},
        {"rejected by the worker", echoed_ack("rejected", "not_dispatched", kAckError),
         "OR0001.operationRejected", W::rejected, P::not_dispatched},
        {"ok false", R"({"ok":false,"error":{"errorCode":"OR0001","errorMsg":"no"}})",
         "OR0001.outcomeUnknown", W::unknown, P::unknown},
        {"another operation id", ack_text("accepted", "pending"), "OR0001.outcomeUnknown",
         W::unknown, P::unknown},
        {"received only", echoed_ack("received", "not_dispatched"), "OR0001.outcomeUnknown",
         W::unknown, P::unknown},
        {"empty broker reference", echoed_ack("accepted", "pending", R"(,"provider_reference":"")"),
         "OR0001.outcomeUnknown", W::unknown, P::unknown},
    };
    // The replies are taken from the rows in order. Worker and table stay in step because each row
    // sends exactly one request, whatever its answer is.
    std::vector<std::optional<std::string>> replies;
    for (const auto& row : rows) replies.push_back(row.reply);
    const auto target = start_worker_answering(replies);

    int n = 0;
    for (const auto& row : rows) {
        const std::string order_id = "ord-" + std::to_string(++n);
        auto answer = send(order_id, target, order_subject());
        if (row.key) {
            ASSERT_FALSE(answer) << row.what;
            EXPECT_EQ(answer.error().error_key, row.key) << row.what;
            if (*row.key == "OR0001.outcomeUnknown") {
                EXPECT_TRUE(orders::has_unknown_outcome(answer.error())) << row.what;
            }
        } else {
            EXPECT_TRUE(answer) << row.what << ": " << answer.error().error_msg;
        }
        // Looked up after the answer has come back. By then the outcome must be in the journal,
        // because the caller's answer is drawn from that record.
        auto record = record_of(order_id);
        ASSERT_TRUE(record) << row.what;
        EXPECT_EQ(record->progress.worker, row.worker) << row.what;
        EXPECT_EQ(record->progress.provider, row.provider) << row.what;
        // True for the rejected and the unknown rows as well: in each of them the request did
        // leave the desktop, and the record has to keep that apart from what became of it.
        EXPECT_TRUE(record->progress.milestones.backend.sent) << row.what;
    }
    // Every request carried its identity first and the request's members after it.
    auto requests = workers.requests("vkm", conn, "outright-order.ops.req");
    // As many requests as rows: an outcome that stayed unknown was not followed by a second
    // attempt, which could have placed the order twice.
    ASSERT_EQ(requests.size(), rows.size());
    EXPECT_TRUE(requests.front().payload.starts_with(R"({"operation":{"operation_id":")"));
}

TEST_F(DispatchFixture, WhatIsNotHandedOverIsRecordedAsNotDispatched) {
    test_support::FakeWorkerScript script;
    // The rule has the worker listen on the order subject although no answer is planned. A request
    // that got through by mistake would then show up in the list checked at the end.
    script.rules.push_back({"outright-order.ops.req", {}});
    const auto target = start_worker(script);
    auto restarted = target;
    // One generation beyond the worker that runs, as seen by a caller whose target does not match
    // it. Connection and subject stay the same, so only the comparison of the generation can stop
    // this row.
    restarted.worker_generation += 1;

    struct Row {
        const char* what;
        np::AuthDisconnectRequest target;
        std::string subject;
        svc::HandoffRecheck recheck;
    };
    // Three points at which the way is closed: a subject without a subscriber, a worker of another
    // generation, and a recheck that fails. The recheck's own error "x" is not what the caller
    // sees; all three end in the same operationUnavailable.
    const std::vector<Row> rows = {
        {"nobody subscribes to the subject", target, "broker.vkm.c9.outright-order.ops.req", {}},
        {"the worker was restarted", restarted, order_subject(), {}},
        {"the route changed", target, order_subject(),
         [] { return ozmira_shared::Result<void>(ozmira_shared::Err(orders::order_error("x"))); }},
    };
    int n = 0;
    for (const auto& row : rows) {
        const std::string order_id = "gone-" + std::to_string(++n);
        auto answer = send(order_id, row.target, row.subject, row.recheck);
        ASSERT_FALSE(answer) << row.what;
        EXPECT_EQ(answer.error().error_key, "OR0001.operationUnavailable") << row.what;
        // The opposite of a silent worker. The request is known not to have been handed over, so
        // the outcome is certain, and the record can say rejected and not_dispatched instead of
        // unknown.
        EXPECT_FALSE(orders::has_unknown_outcome(answer.error())) << row.what;
        auto record = record_of(order_id);
        ASSERT_TRUE(record) << row.what;
        EXPECT_EQ(record->progress.worker, orders::WorkerStage::rejected) << row.what;
        EXPECT_EQ(record->progress.provider, orders::ProviderStage::not_dispatched) << row.what;
    }
    EXPECT_TRUE(workers.requests("vkm", conn, "outright-order.ops.req").empty());
}

TEST_F(DispatchFixture, ASilentWorkerLeavesTheOutcomeUnknownAtTheDeadline) {
    test_support::FakeWorkerScript script;
    // A step with no reply text: the worker takes the request and stays silent. That differs from
    // a subject nobody listens on, where the sender learns at once that the request went nowhere.
    script.rules.push_back({"outright-order.ops.req", {test_support::FakeWorkerStep{}}});
    const auto target = start_worker(script);

    // A window shorter than the usual 30 seconds, so the test waits for the deadline in real
    // time (the worker is another process, which virtual time cannot hold back).
    orders::OperationIdentity identity;
    identity.operation_id = kAckId;
    identity.owner_profile = owner;
    identity.target = target;
    identity.accounts = {"ACC"};
    identity.order_ids = {"quiet"};
    identity.created_ms = test.runtime.wall_clock().now_unix_ms();
    // The window is 1'500 ms from a wall clock that stands still. The runtime's timers run in real
    // time, so the wait does end, after about a second and a half.
    identity.deadline_ms = identity.created_ms + 1'500;
    identity.payload_hash = *ozmira_shared::codec::sha256_hex("quiet");
    // Calls the dispatch one level lower than `send` does, because the identity with its short
    // deadline has to come from the test. The function passed in writes the payload from the
    // identity, and the worker here needs no more than the operation id.
    auto answer = test.block_on(svc::dispatch_order_operation(
        test.app, owner, identity,
        [](const orders::OperationIdentity& id) -> ozmira_shared::Result<std::string> {
            return R"({"operation":{"operation_id":")" + id.operation_id + "\"}}";
        },
        order_subject(), {*client, {}, {}}));
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().error_key, "OR0001.outcomeUnknown");
    EXPECT_TRUE(orders::has_unknown_outcome(answer.error()));
    auto record = record_of("quiet");
    ASSERT_TRUE(record);
    EXPECT_EQ(record->progress.worker, orders::WorkerStage::unknown);
    // The request had gone out, so the sent mark stands beside the unknown stage. Together they
    // tell this case from one in which nothing left the desktop.
    EXPECT_TRUE(record->progress.milestones.backend.sent);
    // The deadline ends the wait without a resend: the worker saw the request once.
    EXPECT_EQ(workers.requests("vkm", conn, "outright-order.ops.req").size(), 1U);
}

TEST_F(DispatchFixture, ADeadlineOfThisVeryMillisecondIsNeverPublished) {
    test_support::FakeWorkerScript script;
    script.rules.push_back({"outright-order.ops.req", {test_support::FakeWorkerStep{}}});
    const auto target = start_worker(script);

    orders::OperationIdentity identity;
    identity.operation_id = kAckId;
    identity.owner_profile = owner;
    identity.target = target;
    identity.accounts = {"ACC"};
    identity.order_ids = {"now"};
    // The wall clock does not move, so the deadline is reached in the very millisecond of the call
    // and no time is left. A deadline equal to now already counts as passed. Creation is set 1'000
    // ms back to keep it before the deadline.
    identity.deadline_ms = wall->now_unix_ms();
    identity.created_ms = identity.deadline_ms - 1'000;
    identity.payload_hash = *ozmira_shared::codec::sha256_hex("now");
    auto answer = test.block_on(svc::dispatch_order_operation(
        test.app, owner, identity,
        [](const orders::OperationIdentity& id) -> ozmira_shared::Result<std::string> {
            return R"({"operation":{"operation_id":")" + id.operation_id + "\"}}";
        },
        order_subject(), {*client, {}, {}}));
    // Fenced at the hand-off (not delivered), or ended by the deadline timer first (unknown):
    // either way nothing went out.
    ASSERT_FALSE(answer);
    // An error without a key becomes an empty string, which matches neither of the two keys and
    // fails the check with a readable message.
    const auto key = answer.error().error_key.value_or("");
    EXPECT_TRUE(key == "OR0001.operationUnavailable" || key == "OR0001.outcomeUnknown") << key;
    auto record = record_of("now");
    ASSERT_TRUE(record);
    // Either of the two ways may have ended the operation, and they leave different stages. The
    // record is therefore only checked for what both exclude, an accepted order.
    EXPECT_NE(record->progress.worker, orders::WorkerStage::accepted);
    EXPECT_TRUE(workers.requests("vkm", conn, "outright-order.ops.req").empty());
}

TEST_F(DispatchFixture, AnOutrightOrderGoesOutOnlyOnTheRouteItWasAdmittedOn) {
    test_support::FakeWorkerScript script;
    test_support::FakeWorkerStep accept;
    accept.reply_text = echoed_ack("accepted", "pending");
    accept.echo_operation_id = true;
    script.rules.push_back({"outright-order.ops.req", {accept}});
    const auto target = start_worker(script);
    namespace auth = ozmira_halvo::services::auth_services;

    // Takes the state of this moment: the route's lease, the session's key, the revision of the
    // account registry and the running worker. It is called anew for each row, since the change
    // made by one row would leave an earlier snapshot out of date for the next.
    const auto admitted = [&] {
        auth::OrderRouteSnapshot route;
        route.connection_id = conn;
        route.adapter_kind = ozmira_halvo::domain::broker_connection_dm::TessaroKind::vkm;
        // The lease is looked up by connection and kind, so both are set in the snapshot before
        // the call.
        EXPECT_TRUE(auth::take_order_route_lease(test.app, route));
        // Despite its name, session_unavailable_error yields the key of the present session here,
        // and that key goes into the snapshot. Signing in again, even as the same user, must make
        // it differ.
        route.session_key =
            *ozmira_halvo::state::auth_state::session_unavailable_error(*broker.session);
        route.account_revision = accounts->trading_account_get();
        route.target = target;
        return route;
    };
    const auto run = [&](const std::string& order_id,
                         std::optional<auth::OrderRouteSnapshot> route) {
        svc::OutrightOperationContext context{std::move(route), *client, order_subject()};
        return test.block_on(
            svc::run_outright_operation(test.app, add_request(order_id).request, context));
    };

    auto sent = run("routed", admitted());
    EXPECT_TRUE(sent) << sent.error().error_msg;

    // A route without a worker: refused before anything is journaled.
    auto no_route = run("tt", std::nullopt);
    ASSERT_FALSE(no_route);
    // Another refusal than the rows below get. With no route at all the operation never starts, so
    // there is no record; a route that has gone out of date is noticed only at the hand-off, after
    // the intent was written.
    EXPECT_EQ(no_route.error().error_key, "IN0001.runtimeAdapterUnavailable");
    EXPECT_FALSE(record_of("tt"));

    struct Row {
        const char* what;
        std::function<void()> change;  // between admission and hand-off
    };
    // Each change leaves the worker running and reachable, so nothing but the comparison with the
    // snapshot can stop the order. In the last row the same user comes back under another token:
    // the owner's digest is unchanged and the record is still found, but the session is a
    // different one.
    const std::vector<Row> rows = {
        {"the route advanced", [&] { broker.fence->advance_route(conn, [] {}); }},
        {"the account registry changed",
         [&] {
             accounts->trading_account_replace_all(
                 {ozmira_halvo::state::trading_account_state::AccountOwnerKey::Source::session,
                  TessaroKind::vkm, conn, "trader"},
                 {"ACC"});
         }},
        {"signed in again", [&] {
             broker.session->end_for_logout();
             broker.sign_in("alice", "another-token");
         }}};
    int n = 0;
    for (const auto& row : rows) {
        const std::string order_id = "fenced-" + std::to_string(++n);
        auto route = admitted();
        // Runs after the snapshot and before the operation starts, as a change would that falls
        // between admitting an order and sending it.
        row.change();
        auto answer = run(order_id, route);
        ASSERT_FALSE(answer) << row.what;
        EXPECT_EQ(answer.error().error_key, "OR0001.operationUnavailable") << row.what;
        auto record = record_of(order_id);
        ASSERT_TRUE(record) << row.what;
        EXPECT_EQ(record->progress.worker, orders::WorkerStage::rejected) << row.what;
    }
    // The one request is that of "routed", the order whose snapshot still held.
    EXPECT_EQ(workers.requests("vkm", conn, "outright-order.ops.req").size(), 1U);
}

TEST_F(DispatchFixture, StrategyOrdersGoToTheOneConnectionTheirAccountsShare) {
    test_support::FakeWorkerScript script;
    test_support::FakeWorkerStep accept;
    accept.reply_text = echoed_ack("accepted", "pending");
    accept.echo_operation_id = true;
    // The single step answers more than one request in this test: three rows and the command
    // further down are all accepted by it.
    script.rules.push_back({"strategy-order.ops.req", {accept}});
    broker.add_connection(conn, TessaroKind::vkm);
    broker.add_connection("c2", TessaroKind::vkm);
    using ozmira_halvo::state::trading_account_state::AccountOwnerKey;
    // ACC belongs to the first connection alone, OTHER to "c2" alone and SHARED to both. No worker
    // is started for "c2", which makes it a connection that can be found but not used.
    accounts->trading_account_replace_all(
        {AccountOwnerKey::Source::session, TessaroKind::vkm, conn, "trader"}, {"ACC", "SHARED"});
    accounts->trading_account_replace_all(
        {AccountOwnerKey::Source::session, TessaroKind::vkm, "c2", "trader"}, {"SHARED", "OTHER"});
    auto cache = std::make_shared<ozmira_halvo::state::orders_state::OrderState>();
    test.app.manage(cache);
    // A control request names an order that already exists, so its route is checked against the
    // cache. This entry gives the order a connection and an account for that.
    np::Order known;
    known.order_id = "S-known";
    known.client_order_id = "S-known-client";
    known.connection_id = conn;
    known.trader_account = "ACC";
    (void)cache->apply_incoming_order(known, false);
    (void)start_worker(script);

    // Without a connection the request leaves the route to its accounts. Passing one narrows the
    // choice, which the rows with SHARED depend on.
    const auto add = [](std::string id, std::vector<std::string> traders,
                        std::optional<std::string> connection = std::nullopt) {
        np::NewStrategyOrder order;
        order.contract_name = "ES-SPREAD";
        order.contract_date = "2027-03";
        order.order_type = np::OrderType::twap;
        order.lots = 1;
        order.client_order_id = std::move(id);
        order.trader_accounts = std::move(traders);
        order.open_close = {np::CanonicalOpenClose::open};
        order.hedge_flag = {np::CanonicalHedgeFlag::speculate};
        np::StrategyOrderRequest request;
        request.connection_id = std::move(connection);
        request.action = std::move(order);
        return request;
    };
    // Pauses an order by its id. Account and connection are optional here so that a row can leave
    // them out and be refused for it.
    const auto control = [](std::string order_id, std::optional<std::string> account,
                            std::optional<std::string> connection) {
        np::StrategyOrderRequest request;
        request.connection_id = std::move(connection);
        request.routing_account = std::move(account);
        request.action =
            np::ControlStrategyOrder{np::StrategyControlAction::pause, std::move(order_id)};
        return request;
    };
    struct Row {
        const char* what;
        np::StrategyOrderRequest request;
        std::string order_id;            // the operation's order id
        std::optional<std::string> key;  // none: success
    };
    const std::string unavailable = "IN0001.runtimeAdapterUnavailable";
    // The connections of all accounts must come down to one. ACC with OTHER shares none, SHARED
    // alone fits two, and SHARED with the first connection named fits exactly one. Naming "c2"
    // also leaves one, but it has no worker to send to.
    const std::vector<Row> rows = {
        {"add on its account's connection", add("s-1", {"ACC"}), "s-1", std::nullopt},
        {"add on an unknown account", add("s-2", {"NOBODY"}), "s-2", unavailable},
        {"add over two connections", add("s-3", {"ACC", "OTHER"}), "s-3", unavailable},
        {"add on an account of two connections", add("s-4", {"SHARED"}), "s-4", unavailable},
        {"the same, narrowed to one", add("s-5", {"SHARED"}, conn), "s-5", std::nullopt},
        {"narrowed to a connection without a worker", add("s-6", {"SHARED"}, "c2"), "s-6",
         unavailable},
        {"control without an account", control("S-x", std::nullopt, std::nullopt), "S-x",
         unavailable},
        {"control of an order not cached", control("S-y", "ACC", conn), "S-y", unavailable},
        {"control of the cached order", control("S-known", "ACC", conn), "S-known", std::nullopt},
    };
    std::size_t sent = 0;
    for (const auto& row : rows) {
        auto answer = test.block_on(svc::run_strategy_operation(test.app, row.request));
        if (row.key) {
            ASSERT_FALSE(answer) << row.what;
            EXPECT_EQ(answer.error().error_key, row.key) << row.what;
            // A route that cannot be found is refused before the journal is asked, so no record
            // may exist, not even a rejected one.
            EXPECT_FALSE(record_of(row.order_id)) << row.what;
        } else {
            ++sent;
            EXPECT_TRUE(answer) << row.what << ": " << answer.error().error_msg;
            auto record = record_of(row.order_id);
            ASSERT_TRUE(record) << row.what;
            EXPECT_EQ(record->progress.worker, orders::WorkerStage::accepted) << row.what;
        }
    }
    // Counted here, before the commands below send one more order on the same subject.
    EXPECT_EQ(workers.requests("vkm", conn, "strategy-order.ops.req").size(), sent);

    // The front end's command: "success" in the reply's result, or the error record.
    const auto invoke = [&](const np::StrategyOrderRequest& request) {
        ozmira_halvo::platform::shell::InvokeRequest invoked;
        invoked.command = "strategy_order_ops";
        invoked.args = ozmira_shared::codec::Value::object();
        invoked.args.set("orderRequest", *ozmira_shared::codec::to_value(request));
        // The responder may be called from another thread and keeps its own share of the promise,
        // so the promise lasts until the last of them has let go of it.
        auto reply = std::make_shared<std::promise<std::pair<bool, std::string>>>();
        ozmira_halvo::platform::shell::Responder responder(
            [reply](bool ok, std::string json) {
                reply->set_value({ok, std::move(json)});
            },
            "dropped");
        ozmira_halvo::api::register_::invoke_handler(test.app, std::move(invoked), responder);
        auto future = reply->get_future();
        EXPECT_EQ(future.wait_for(std::chrono::seconds(60)), std::future_status::ready);
        return future.get();
    };
    auto accepted = invoke(add("s-cmd", {"ACC"}));
    EXPECT_TRUE(accepted.first);
    EXPECT_EQ(accepted.second, R"({"result":"success"})");
    auto refused = invoke(add("s-cmd-2", {"NOBODY"}));
    EXPECT_FALSE(refused.first);
    EXPECT_NE(refused.second.find("IN0001.runtimeAdapterUnavailable"), std::string::npos)
        << refused.second;
}

TEST_F(DispatchFixture, AStrategyAlertIsResolvedOnlyWhenTheSendFailed) {
    test_support::FakeWorkerScript script;
    test_support::FakeWorkerStep accept;
    accept.reply_text = echoed_ack("accepted", "pending");
    accept.echo_operation_id = true;
    // A copy of the accepting step, so the echo of the operation id stays switched on and only the
    // text changes.
    auto reject = accept;
    reject.reply_text = echoed_ack("rejected", "not_dispatched", kAckError);
    test_support::FakeWorkerStep not_ok;
    not_ok.reply_text = R"({"ok":false,"error":{"errorCode":"OR0001","errorMsg":"no"}})";
    // The worker goes through these steps in turn, so they must stand in the same order as the
    // rows: accepted, rejected, not ok.
    script.rules.push_back({"strategy-order.ops.req", {accept, reject, not_ok}});
    broker.add_connection(conn, TessaroKind::vkm);
    accounts->trading_account_replace_all(
        {ozmira_halvo::state::trading_account_state::AccountOwnerKey::Source::session,
         TessaroKind::vkm, conn, "trader"},
        {"ACC"});
    (void)start_worker(script);
    // Names only the account. ACC is on a single connection here, so the route follows from it.
    const auto add = [](std::string id) {
        np::NewStrategyOrder order;
        order.contract_name = "ES-SPREAD";
        order.contract_date = "2027-03";
        order.order_type = np::OrderType::twap;
        order.lots = 1;
        order.client_order_id = std::move(id);
        order.trader_accounts = {"ACC"};
        order.open_close = {np::CanonicalOpenClose::open};
        order.hedge_flag = {np::CanonicalHedgeFlag::speculate};
        np::StrategyOrderRequest request;
        request.action = std::move(order);
        return request;
    };
    namespace dm = ozmira_halvo::domain::tessaro_dm;
    struct Row {
        const char* what;
        std::string id;
        bool answered;
        dm::OrderAlertStatus status;
    };
    // In the worker's order: accepted, rejected before dispatch, an acknowledgement that is not ok.
    const std::vector<Row> rows = {
        {"accepted", "sa-1", true, dm::OrderAlertStatus::watching},
        {"rejected by the worker", "sa-2", false, dm::OrderAlertStatus::resolved},
        {"outcome unknown", "sa-3", false, dm::OrderAlertStatus::watching},
    };
    for (const auto& row : rows) {
        auto answer = test.block_on(svc::run_strategy_operation(test.app, add(row.id)));
        EXPECT_EQ(static_cast<bool>(answer), row.answered) << row.what;
        // The alerts are searched by the client's order id in a snapshot, as the operation's own
        // id is not known to the test. An alert must exist in all three cases, because it is armed
        // for an order that is about to be sent.
        std::optional<dm::OrderAlert> alert;
        for (const auto& entry : alerts->snapshot().alerts)
            if (entry.alert.client_order_id == row.id) alert = entry.alert;
        ASSERT_TRUE(alert) << row.what;
        // An alert ends with the send only if the order is certain not to have gone through. In
        // the third row the command fails too, but the order may still be alive, so its alert has
        // to go on watching.
        EXPECT_EQ(alert->status, row.status) << row.what;
        if (row.status == dm::OrderAlertStatus::resolved) {
            EXPECT_EQ(alert->resolve_reason, dm::OrderAlertResolveReason::send_failed) << row.what;
        }
    }
    EXPECT_EQ(workers.requests("vkm", conn, "strategy-order.ops.req").size(), rows.size());
}

TEST_F(DispatchFixture, AnotherUserAfterTheIntentStopsTheOperationBeforeItLeaves) {
    test_support::FakeWorkerScript script;
    test_support::FakeWorkerStep accept;
    accept.reply_text = echoed_ack("accepted", "pending");
    accept.echo_operation_id = true;
    script.rules.push_back({"outright-order.ops.req", {accept}});
    const auto target = start_worker(script);
    auto request = add_request("switched");
    request.target = target;
    auto scope = orders::outright_operation_scope(request.request);
    // The last member of the context is called at the points the dispatch passes. It acts at
    // intent_recorded alone, so the user changes after the record was written and before anything
    // is published.
    svc::DispatchContext context{*client, {}, [&](svc::DispatchPoint point) {
                                     if (point != svc::DispatchPoint::intent_recorded) return;
                                     broker.session->end_for_logout();
                                     broker.sign_in("bob");
                                 }};
    auto answer = test.block_on(svc::execute_order_operation(
        test.app, std::move(request), scope, target, order_subject(), std::move(context)));
    ASSERT_FALSE(answer);
    // Another key than a repeated sign-in of the same user gets at the hand-off, which is
    // operationUnavailable. Here the operation belongs to an owner who is no longer the one signed
    // in.
    EXPECT_EQ(answer.error().error_key, "OR0001.operationInvalid");
    auto record = record_of("switched");  // still alice's journal
    ASSERT_TRUE(record);
    // The intent is not left open: the record is settled as rejected and not dispatched, so a
    // later look at the journal does not take the order for one on its way.
    EXPECT_EQ(record->progress.worker, orders::WorkerStage::rejected);
    EXPECT_EQ(record->progress.provider, orders::ProviderStage::not_dispatched);
    EXPECT_TRUE(workers.requests("vkm", conn, "outright-order.ops.req").empty());
}

TEST_F(DispatchFixture, AnOutcomeThatCannotBeWrittenIsUnknown) {
    test_support::FakeWorkerScript script;
    test_support::FakeWorkerStep accept;
    accept.reply_text = echoed_ack("accepted", "pending");
    accept.echo_operation_id = true;
    script.rules.push_back({"outright-order.ops.req", {accept}});
    const auto target = start_worker(script);
    // Kept at hand so that the callback can mark the journal closed while the operation is under
    // way.
    auto journal = test.app.state<svc::OrderOperationState>();
    auto request = add_request("unwritten");
    request.target = target;
    auto scope = orders::outright_operation_scope(request.request);
    // At outcome_due the worker's reply has arrived and its result has not been written yet.
    // Closing the journal at this point makes exactly that write fail, while the intent and the
    // sent mark are already stored.
    svc::DispatchContext context{*client, {}, [&](svc::DispatchPoint point) {
                                     if (point == svc::DispatchPoint::outcome_due)
                                         journal->closed->store(true);
                                 }};
    auto answer = test.block_on(svc::execute_order_operation(
        test.app, std::move(request), scope, target, order_subject(), std::move(context)));
    // The worker accepted, but what the record says could not be learned.
    ASSERT_FALSE(answer);
    // An accepted reply alone is not enough for success. The caller is answered from the record,
    // and without one that can be trusted to hold the outcome the answer has to be unknown.
    EXPECT_EQ(answer.error().error_key, "OR0001.outcomeUnknown");
    EXPECT_TRUE(orders::has_unknown_outcome(answer.error()));
    EXPECT_EQ(workers.requests("vkm", conn, "outright-order.ops.req").size(), 1U);
    // Read from the files: with the journal marked closed, its idle writer may already have
    // ended, and what it last stored is what the record says.
    auto stored = svc::load_owner_operations(root, owner);
    ASSERT_TRUE(stored);
    // Points into `stored`, which must stay alive until the last check on the record.
    const orders::OrderOperation* record = nullptr;
    for (const auto& [id, op] : *stored)
        if (op.identity.order_ids == std::vector<std::string>{"unwritten"}) record = &op;
    ASSERT_TRUE(record);
    EXPECT_TRUE(record->progress.milestones.backend.sent);
    // The stored record ends at the sent mark. It must not claim the acceptance, since the write
    // that would have said so did not take place.
    EXPECT_NE(record->progress.worker, orders::WorkerStage::accepted);
}

// The broker's verdict comes on the worker's event stream, its acknowledgement on the request's
// reply: the journal may take the verdict first. The operation was handed over either way, and
// the command says so whichever came first; the record keeps the verdict.
TEST_F(DispatchFixture, ABrokersVerdictJournaledBeforeTheAcknowledgementLeavesTheOrderSent) {
    struct Row {
        const char* what;
        bool receipt;   // the broker's receipt goes before its verdict
        bool accepted;  // the verdict
        orders::ProviderStage provider;
    };
    // `provider` is the stage the record must end in. The middle row sends a receipt before the
    // refusal and must end where the first does: a refusal stands with or without a receipt ahead
    // of it.
    const std::vector<Row> rows = {
        {"refused", false, false, orders::ProviderStage::rejected},
        {"received, then refused", true, false, orders::ProviderStage::rejected},
        {"accepted", false, true, orders::ProviderStage::accepted},
    };
    // As a worker that wrote the order to its broker acknowledges it.
    const std::string handed_over =
        R"({"ok":true,"data":{"operation_id":"$operation_id","progress":{"milestones":)"
        R"({"backend":{"sent":false,"received":false},"adapter":{"sent":true,"received":true},)"
        R"("provider":{"sent":true,"received":false}},"worker":"accepted","provider":"pending"}}})";
    // The same reply once for each row. It says pending for the broker, which is older news than
    // the verdict already in the journal and must not replace it.
    const auto target =
        start_worker_answering(std::vector<std::optional<std::string>>(rows.size(), handed_over));

    int n = 0;
    for (const auto& row : rows) {
        const std::string order_id = "verdict-" + std::to_string(++n);
        auto request = add_request(order_id);
        request.target = target;
        auto scope = orders::outright_operation_scope(request.request);
        // Once the reply is in and before its outcome is written, the verdict is queued to the
        // journal, which takes its commands in order.
        svc::DispatchContext context{
            *client, {}, [&](svc::DispatchPoint point) {
                if (point != svc::DispatchPoint::outcome_due) return;
                const auto sent = workers.requests("vkm", conn, "outright-order.ops.req");
                // The operation id is made inside the dispatch, so the test reads it from the
                // request that was published. The last request in the list is this row's own,
                // because the rows run one after the other.
                auto body = ozmira_shared::codec::parse_value(sent.back().payload);
                ASSERT_TRUE(body && body->find("operation"));
                const auto* id = body->find("operation")->find("operation_id");
                ASSERT_TRUE(id && id->is_string());
                const std::string operation_id = id->as_string();
                if (row.receipt)
                    svc::journal_observe_operation_result(
                        test.app, owner, target,
                        orders::OrderOperationEvent{orders::ProviderReceived{operation_id, "ACC"}});
                orders::ProviderOperationResult verdict{operation_id, "ACC", row.accepted, false,
                                                        std::nullopt};
                // Only a refusal carries an error. An accepted verdict goes in without one, and
                // the record is checked for the same difference at the end.
                if (!row.accepted) verdict.error = orders::order_error("operationRejected");
                svc::journal_observe_operation_result(test.app, owner, target,
                                                      orders::OrderOperationEvent{verdict});
            }};
        auto answer = test.block_on(svc::execute_order_operation(
            test.app, std::move(request), scope, target, order_subject(), std::move(context)));
        // Success even in the rows where the broker refused: the command answers whether the order
        // was handed over. The refusal itself is kept in the record, as its stage and its error.
        EXPECT_TRUE(answer) << row.what << ": " << answer.error().error_key.value_or("");
        auto record = record_of(order_id);
        ASSERT_TRUE(record) << row.what;
        EXPECT_EQ(record->progress.provider, row.provider) << row.what;
        EXPECT_EQ(record->progress.error.has_value(), !row.accepted) << row.what;
    }
}

TEST_F(DispatchFixture, NothingIsJournaledOrSentWithoutASession) {
    test_support::FakeWorkerScript script;
    const auto target = start_worker(script);
    // The session ends after the worker was started, since starting it stores a broker login in
    // that session. The worker is still running, so an order that slipped past the check could
    // have reached it.
    broker.session->end_for_logout();
    auto answer = send("late", target, order_subject());
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().error_code, "US0002");
    EXPECT_TRUE(workers.requests("vkm", conn, "outright-order.ops.req").empty());
}

// The outright command's own fixture: connections of each kind, accounts on them, an order cache,
// the catalogue and a fake VKM worker that accepts.
struct OutrightFixture : DispatchFixture {
    // Ids of this test alone, for the same reason as the first connection's: other tests may be
    // running on the machine at the same time.
    const std::string tt = test_support::unique_id("tt");
    const std::string ctp = test_support::unique_id("ctp");
    const std::string idle = test_support::unique_id("idle");  // a vkm connection without worker

    void SetUp() override {
        DispatchFixture::SetUp();
        // A skip or a failed assertion in the base's SetUp returns from that function only.
        // Without this check the set-up would go on with a server and a journal that do not exist.
        if (IsSkipped() || HasFatalFailure()) return;
        using ozmira_halvo::state::trading_account_state::AccountOwnerKey;
        broker.add_connection(conn, TessaroKind::vkm);
        broker.add_connection(idle, TessaroKind::vkm);
        broker.add_connection(tt, TessaroKind::tt);
        broker.add_connection(ctp, TessaroKind::ctp);
        test_support::add_adapter_instance(*config, idle, "vkm");
        test_support::add_adapter_instance(*config, tt, "tt");
        test_support::add_adapter_instance(*config, ctp, "ctp");
        // SHARED is on the connection with the worker and on the idle one, so it names no single
        // route by itself. ACC, TTACC and CTPACC each lead to exactly one connection.
        accounts->trading_account_replace_all(
            {AccountOwnerKey::Source::session, TessaroKind::vkm, conn, "trader"},
            {"ACC", "SHARED"});
        accounts->trading_account_replace_all(
            {AccountOwnerKey::Source::session, TessaroKind::vkm, idle, "trader"}, {"SHARED"});
        accounts->trading_account_replace_all(
            {AccountOwnerKey::Source::session, TessaroKind::tt, tt, "trader"}, {"TTACC"});
        accounts->trading_account_replace_all(
            {AccountOwnerKey::Source::session, TessaroKind::ctp, ctp, "trader"}, {"CTPACC"});
        test.app.manage(cache);
        catalog = test_support::manage_own_catalogue(test.app, test.runtime.executor(), root);
        ozmira_halvo::domain::metadata_dm::HalvoContractsFile contracts;
        // The catalogue's contract carries the names the vkm adapter uses for it. An order placed
        // with this contract must go out as CME-V and ES-V, and not under the names in the
        // request.
        contracts.contracts = {{"CME\\ES\\202703", {{"vkm", "CME-V", "ES-V", "2703", "ESH7"}}}};
        test_support::write_own_catalogue(test.app, "alice", contracts);
        // The order that the cancels and amends refer to. A cancel that names neither connection
        // nor account finds both here.
        np::Order known;
        known.client_order_id = "K-known";
        known.connection_id = conn;
        known.trader_account = "ACC";
        (void)cache->apply_incoming_order(known, false);
    }

    // Takes the common order but clears its routing account and replaces its connection, which is
    // none by default. The service then has to work out the route from the trading account.
    np::OutrightOrderRequest add(const std::string& id, const std::string& account,
                                 std::optional<std::string> connection = std::nullopt) const {
        auto request = add_request(id).request;
        std::get<np::NewOutrightOrder>(request.action).trader_account = account;
        request.connection_id = std::move(connection);
        request.routing_account.reset();
        return request;
    }

    // Runs the whole command behind the front end's call: finding the route, applying the
    // contract, arming the alert and sending.
    ozmira_shared::Result<void> submit(
        np::OutrightOrderRequest request,
        std::optional<ozmira_halvo::domain::metadata_dm::ContractSelection> instrument = {}) {
        return test.block_on(
            svc::submit_outright_order_ops(test.app, std::move(request), std::move(instrument)));
    }

    // Counts what the first connection's worker has received. Orders for the tt, ctp or idle
    // connections would not appear here.
    std::size_t published() {
        return workers.requests("vkm", conn, "outright-order.ops.req").size();
    }

    std::shared_ptr<ozmira_halvo::state::orders_state::OrderState> cache =
        std::make_shared<ozmira_halvo::state::orders_state::OrderState>();
    test_support::OwnCatalogue catalog;
};

// By default only the order id is given, which makes the cached order decide the route. With
// connection and account passed in, the request names its route itself.
np::OutrightOrderRequest cancel_of(const std::string& id,
                                   std::optional<std::string> connection = std::nullopt,
                                   std::optional<std::string> account = std::nullopt) {
    np::OutrightOrderRequest request;
    request.connection_id = std::move(connection);
    request.routing_account = std::move(account);
    request.action = np::CancelOutrightOrder{id, std::nullopt};
    return request;
}

// Gives the account but no connection. The account's connection decides the adapter, and with it
// whether an amend can be sent as such: vkm takes it, tt and ctp refuse it in these tests.
np::OutrightOrderRequest amend_of(const std::string& id, const std::string& account) {
    np::AmendOutrightOrder amend;
    amend.client_order_id = id;
    amend.trader_account = account;
    amend.price1 = 101.0;
    np::OutrightOrderRequest request;
    request.action = amend;
    return request;
}

TEST_F(OutrightFixture, EveryRefusalComesBeforeAnythingIsJournaledOrSent) {
    test_support::FakeWorkerScript script;
    test_support::FakeWorkerStep accept;
    accept.reply_text = echoed_ack("accepted", "pending");
    accept.echo_operation_id = true;
    // Three steps for the three orders that go through at the end. The refused rows before them
    // must not use any up.
    script.rules.push_back({"outright-order.ops.req", {accept, accept, accept}});
    (void)start_worker(script);
    namespace md = ozmira_halvo::domain::metadata_dm;

    auto guarded = add("r-guard", "ACC");
    guarded.amendment = ozmira_shared::dtos::orders::AmendmentGuard{};
    auto not_routing = add("r-route", "ACC");
    // The order's own account stays ACC. The two disagree, and the request is refused instead of
    // one of them being preferred.
    not_routing.routing_account = "OTHER";
    const std::string unavailable = "IN0001.runtimeAdapterUnavailable";
    struct Row {
        const char* what;
        np::OutrightOrderRequest request;
        std::optional<md::ContractSelection> instrument;
        std::string order_id;
        std::string key;
    };
    // Each row departs from a good request in one respect, so its key shows which check refused
    // it. The cancel with an instrument uses the cached order, which can be routed, and is
    // therefore refused for the instrument. The contract "CME\GC\202703" has the right form but is
    // not in the catalogue.
    const std::vector<Row> rows = {
        {"an amendment guard", guarded, {}, "r-guard", "OR0001.amendmentInvalid"},
        {"an account on no connection", add("r-none", "NOBODY"), {}, "r-none", unavailable},
        {"a blank account", add("r-blank", "  "), {}, "r-blank", unavailable},
        {"an account on two connections", add("r-two", "SHARED"), {}, "r-two", unavailable},
        {"not the routing account", not_routing, {}, "r-route", unavailable},
        {"a cancel of an order not cached", cancel_of("r-gone"), {}, "r-gone", unavailable},
        {"an amend on tt", amend_of("r-tt", "TTACC"), {}, "r-tt", "OR0001.amendmentUnsupported"},
        {"an amend on ctp without the workflow",
         amend_of("r-ctp", "CTPACC"),
         {},
         "r-ctp",
         "OR0001.amendmentUnsupported"},
        {"a connection without worker", add("r-idle", "SHARED", idle), {}, "r-idle", unavailable},
        {"an add on tt", add("r-ttadd", "TTACC"), {}, "r-ttadd", unavailable},
        {"a deleted catalogue contract", add("r-stale", "ACC"),
         md::HalvoContractSelection{"CME\\GC\\202703"}, "r-stale", "PC0001.staleEdit"},
        {"an instrument for a cancel", cancel_of("K-known"),
         md::HalvoContractSelection{"CME\\ES\\202703"}, "K-known", "PC0001.invalidRequest"},
        {"a native instrument of another adapter", add("r-native", "ACC"),
         md::NativeContractSelection{{"cqg", "CME", "ES", "2703", "EP"}}, "r-native",
         "PC0001.adapterMismatch"},
    };
    for (const auto& row : rows) {
        auto answer = submit(row.request, row.instrument);
        ASSERT_FALSE(answer) << row.what;
        EXPECT_EQ(answer.error().error_key, row.key) << row.what;
        // Checked for the cached "K-known" as well, so this part has to run before the amend and
        // the cancel below write records under that id.
        EXPECT_FALSE(record_of(row.order_id)) << row.what;
    }
    EXPECT_EQ(published(), 0U);

    // What goes through: an add with its catalogue contract, a native amend, a cancel.
    auto sent =
        submit(add("ok-add", "SHARED", conn), md::HalvoContractSelection{"CME\\ES\\202703"});
    // SHARED alone was refused above as standing for two connections. With the connection named it
    // is settled, and the order goes out.
    EXPECT_TRUE(sent) << sent.error().error_msg;
    auto amended = submit(amend_of("K-known", "ACC"));
    EXPECT_TRUE(amended) << amended.error().error_msg;
    auto cancelled = submit(cancel_of("K-known"));
    EXPECT_TRUE(cancelled) << cancelled.error().error_key.value_or("");
    auto requests = workers.requests("vkm", conn, "outright-order.ops.req");
    ASSERT_EQ(requests.size(), 3U);
    auto body = ozmira_shared::codec::parse_value(requests[0].payload);
    ASSERT_TRUE(body);
    // The request said CME and ES. What the worker reads are the adapter's own names from the
    // catalogue.
    EXPECT_NE(requests[0].payload.find(R"("contract_name":"ES-V")"), std::string::npos)
        << requests[0].payload;
    EXPECT_NE(requests[0].payload.find(R"("exchange_name":"CME-V")"), std::string::npos);
    EXPECT_NE(requests[0].payload.find(R"("connection_id":")" + conn + "\""), std::string::npos);
    // Each request sent without its routing account carries the one it was routed by.
    for (std::size_t i : {0U, 1U, 2U}) {
        // The first request was routed by SHARED, the other two by ACC. None of the three had a
        // routing account when it was submitted.
        const char* account =
            i == 0 ? R"("routing_account":"SHARED")" : R"("routing_account":"ACC")";
        EXPECT_NE(requests[i].payload.find(account), std::string::npos) << requests[i].payload;
    }

    // Without a session nothing goes further either.
    broker.session->end_for_logout();
    auto late = submit(add("r-late", "ACC"));
    ASSERT_FALSE(late);
    // The VKM connection is no longer ready without its broker session: the route is refused.
    EXPECT_EQ(late.error().error_code, "IN0001");
    EXPECT_EQ(published(), 3U);
}

TEST_F(OutrightFixture, TheCommandAnswersSuccessOrTheErrorRecord) {
    test_support::FakeWorkerScript script;
    test_support::FakeWorkerStep accept;
    accept.reply_text = echoed_ack("accepted", "pending");
    accept.echo_operation_id = true;
    script.rules.push_back({"outright-order.ops.req", {accept}});
    (void)start_worker(script);
    // Takes the arguments as the front end would send them, as JSON text, so that reading them is
    // part of what is tested.
    const auto invoke = [&](const std::string& args) {
        ozmira_halvo::platform::shell::InvokeRequest invoked;
        invoked.command = "outright_order_ops";
        invoked.args = *ozmira_shared::codec::parse_value(args);
        auto reply = std::make_shared<std::promise<std::pair<bool, std::string>>>();
        ozmira_halvo::platform::shell::Responder responder(
            [reply](bool ok, std::string json) {
                reply->set_value({ok, std::move(json)});
            },
            "dropped");
        ozmira_halvo::api::register_::invoke_handler(test.app, std::move(invoked), responder);
        auto future = reply->get_future();
        EXPECT_EQ(future.wait_for(std::chrono::seconds(60)), std::future_status::ready);
        return future.get();
    };
    // "X" and "Y" are not in the catalogue. An order without an instrument goes out all the same,
    // so its names are passed on without being looked up.
    const auto add_text = [](const std::string& id, const std::string& account) {
        return R"({"action_type":"add","payload":{"trader_account":")" + account +
               R"(","exchange_name":"X","contract_name":"Y","contract_date":"202703",)"
               R"("order_type":"limit","time_in_force":"day","order_side":"buy","lots":1,)"
               R"("price1":100.0,"open_close":"open","hedge_flag":"speculate","client_order_id":")" +
               id + R"(","is_fixed_price":false}})";
    };
    auto plain = invoke(R"({"orderRequest":{"action":)" + add_text("cmd-1", "ACC") + "}}");
    EXPECT_EQ(plain, (std::pair<bool, std::string>{true, R"({"result":"success"})"}));
    // In the raw string the doubled backslashes are JSON escapes. Once read, the id is the same
    // CME\ES\202703 that was written to the catalogue.
    auto with_instrument =
        invoke(R"({"orderRequest":{"action":)" + add_text("cmd-2", "ACC") +
               R"(},"instrument":{"kind":"halvo","halvo_contract_id":"CME\\ES\\202703"}})");
    EXPECT_TRUE(with_instrument.first) << with_instrument.second;
    auto refused = invoke(R"({"orderRequest":{"action":)" + add_text("cmd-3", "NOBODY") + "}}");
    EXPECT_FALSE(refused.first);
    EXPECT_NE(refused.second.find("IN0001.runtimeAdapterUnavailable"), std::string::npos);
    auto unreadable = invoke(R"({"orderRequest":{"action":)" + add_text("cmd-4", "ACC") +
                             R"(},"instrument":{"kind":"other"}})");
    EXPECT_FALSE(unreadable.first);
    // The reply is a JSON string and not an error record: it begins with a quote. The instrument
    // could not be read, so the command was never started.
    EXPECT_TRUE(unreadable.second.starts_with(
        R"("invalid args `instrument` for command `outright_order_ops`: )"))
        << unreadable.second;
    // The first two orders. Neither the one without a route nor the one with an unreadable
    // instrument reached the worker.
    EXPECT_EQ(published(), 2U);
}

// A loopback door in front of the test's server: the first connection passes at once, the second
// is held (accepted, nothing relayed) until `open`, then it and every later one pass.
class HeldNatsDoor {
public:
    // Binds to port 0, so the system picks a free one, and getsockname reads back which. If a step
    // fails, the port stays 0 and no thread is started; the address then leads nowhere and the
    // connection attempt in the test shows it.
    explicit HeldNatsDoor(std::uint16_t server_port) : server_port_(server_port) {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
            ::listen(listener_, 8) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) != 0)
            return;
        port_ = ntohs(address.sin_port);
        acceptor_ = std::thread([this] { accept_loop(); });
    }
    // The order is needed. The stop flag is set first, then a held connection is let go, since the
    // accept loop would otherwise wait for it without end. The loop is joined before the relays,
    // because it alone adds to that list, and the listener is closed once nobody polls it.
    ~HeldNatsDoor() {
        stop_ = true;
        open();
        if (acceptor_.joinable()) acceptor_.join();
        for (auto& thread : relays_) thread.join();
        ::close(listener_);
    }
    std::string url() const { return "nats://127.0.0.1:" + std::to_string(port_); }
    // Waits until the second connection is held.
    bool wait_held(std::chrono::seconds deadline) {
        // Waits for the flag and not just for the signal, so it also returns at once if the
        // connection was held before the call. False means that the time ran out.
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, deadline, [&] { return held_; });
    }
    // The door stays open from then on. Calling it again does no harm, which the destructor relies
    // on when a test has already opened it.
    void open() {
        std::lock_guard lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }

private:
    void accept_loop() {
        // Counts connections in this thread alone and so needs no lock. The wait in poll ends
        // after 50 ms at the latest, which is how soon the loop notices that it should stop.
        int accepted = 0;
        while (!stop_) {
            pollfd ready{listener_, POLLIN, 0};
            if (::poll(&ready, 1, 50) <= 0) continue;
            const int visitor = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (visitor < 0) continue;
            // Only the second connection stops here. While it waits, the loop accepts nobody else,
            // and later visitors queue at the listener. The wait gives the mutex free, so
            // wait_held and `open` can get in.
            if (++accepted == 2) {
                std::unique_lock lock(mutex_);
                held_ = true;
                changed_.notify_all();
                changed_.wait(lock, [&] { return open_; });
            }
            relays_.emplace_back([this, visitor] { relay(visitor); });
        }
    }
    // Connects to the real server and passes bytes both ways until one side ends or the door is
    // being taken down. If the server cannot be reached, both sockets are closed at once and the
    // visitor sees its connection end.
    void relay(int visitor) {
        const int upstream = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(server_port_);
        if (::connect(upstream, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
            pollfd ends[2] = {{visitor, POLLIN, 0}, {upstream, POLLIN, 0}};
            char buffer[16'384];
            while (!stop_) {
                if (::poll(ends, 2, 50) <= 0) continue;
                bool closed = false;
                for (int i = 0; i < 2 && !closed; ++i) {
                    // Any event leads to a read, a hang-up too. The read then gives 0 or an error,
                    // and that ends the relay.
                    if (ends[i].revents == 0) continue;
                    const auto n = ::read(ends[i].fd, buffer, sizeof buffer);
                    // The other end is `1 - i`: what comes from the visitor at 0 goes to the
                    // server at 1, and the reverse. A send that took fewer bytes than were read
                    // ends the relay, because going on would leave a gap in the stream.
                    // MSG_NOSIGNAL turns a write to a closed socket into an error instead of a
                    // signal that would end the test program.
                    closed = n <= 0 || ::send(ends[1 - i].fd, buffer, static_cast<std::size_t>(n),
                                              MSG_NOSIGNAL) != n;
                }
                if (closed) break;
            }
        }
        ::close(upstream);
        ::close(visitor);
    }

    std::uint16_t server_port_;
    std::uint16_t port_ = 0;
    int listener_ = -1;
    // Read by the accept loop and all relays without the mutex, hence atomic. `held_` and `open_`
    // are touched only under it.
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::condition_variable changed_;
    bool held_ = false;
    bool open_ = false;
    std::thread acceptor_;
    std::vector<std::thread> relays_;  // added by the accept loop alone, joined after it
};

// Puts the door between the program and the server. The connection made in SetUp is the first and
// passes, so the set-up is not disturbed; the next one the program makes is held. The worker
// connects to the server directly and is not counted.
struct HeldClientFixture : OutrightFixture {
    std::optional<std::string> program_nats_url() override {
        // Called from SetUp once the server is running, since its port is needed here, and before
        // the connection settings are used.
        door = std::make_unique<HeldNatsDoor>(server->endpoints().client_port);
        return door->url();
    }
    // A member of the derived fixture, so it is destroyed before the server and the app in the
    // base.
    std::unique_ptr<HeldNatsDoor> door;
};

TEST_F(HeldClientFixture, ACatalogueChangeWhileTheClientIsObtainedStopsTheOrder) {
    test_support::FakeWorkerScript script;
    test_support::FakeWorkerStep accept;
    accept.reply_text = echoed_ack("accepted", "pending");
    accept.echo_operation_id = true;
    script.rules.push_back({"outright-order.ops.req", {accept}});
    (void)start_worker(script);
    // The program's connection is gone for good: the order must connect anew, and the door holds
    // that connection while the catalogue changes.
    client->close();
    // Started without waiting for it, as the test has to act while the order is still in the
    // middle of its work.
    auto running = test.runtime.spawn(svc::submit_outright_order_ops(
        test.app, add("held-1", "ACC"),
        ozmira_halvo::domain::metadata_dm::HalvoContractSelection{"CME\\ES\\202703"}));
    // From here on the order is known to be waiting for its connection: it was admitted under the
    // old catalogue and has not been journaled.
    ASSERT_TRUE(door->wait_held(std::chrono::seconds(60)));
    ozmira_halvo::domain::metadata_dm::HalvoContractsFile contracts;
    // The contract of the order is unchanged and only another one is added. The order is stopped
    // even so, because the catalogue as a whole is no longer the one it was admitted under.
    contracts.contracts = {{"CME\\ES\\202703", {{"vkm", "CME-V", "ES-V", "2703", "ESH7"}}},
                           {"CME\\NQ\\202703", {{"vkm", "CME-V", "NQ-V", "2703", "NQH7"}}}};
    test_support::write_own_catalogue(test.app, "alice", contracts);
    catalog.note_change_elsewhere();
    door->open();
    auto answer = test.block_on(running.join());
    // Two results lie inside each other. The outer one says that the task ran to its end, the
    // inner one is the command's own answer.
    ASSERT_TRUE(answer);
    ASSERT_FALSE(*answer);
    EXPECT_EQ(answer->error().error_key, "PC0001.staleEdit");
    EXPECT_FALSE(record_of("held-1"));
    EXPECT_EQ(published(), 0U);
}

TEST_F(OutrightFixture, AChangeDuringTheWaitsStopsTheOrder) {
    test_support::FakeWorkerScript script;
    (void)start_worker(script);
    std::function<void()> during;
    std::optional<ozmira_shared::Result<void>> settles;
    auto paths = std::make_shared<svc::OutrightAmendmentPaths>();
    // Stands in for the amendment workflow at a point where the command waits. It first makes the
    // row's change and then returns `settles`: empty means that no amendment took over the cancel,
    // so the command goes on and has to notice the change itself.
    paths->cancel_during_amendment = [&](ozmira_halvo::platform::shell::AppHandle,
                                         np::OutrightOrderRequest, svc::OutrightAdmission)
        -> boost::asio::awaitable<std::optional<ozmira_shared::Result<void>>> {
        during();
        co_return settles;
    };
    test.app.manage(paths);

    struct Row {
        const char* what;
        std::function<void()> change;
    };
    // The registry row changes the accounts of the idle connection, while the cancel goes through
    // the other one. It is stopped all the same, since the revision counts for the registry as a
    // whole.
    const std::vector<Row> rows = {
        {"the route advanced", [&] { broker.fence->advance_route(conn, [] {}); }},
        {"the account registry changed",
         [&] {
             accounts->trading_account_replace_all(
                 {ozmira_halvo::state::trading_account_state::AccountOwnerKey::Source::session,
                  TessaroKind::vkm, idle, "trader"},
                 {"SHARED", "MORE"});
         }},
        {"signed in again", [&] {
             broker.session->end_for_logout();
             broker.sign_in("alice", "another-token");
         }}};
    for (const auto& row : rows) {
        during = row.change;
        auto answer = submit(cancel_of("K-known", conn, "ACC"));
        ASSERT_FALSE(answer) << row.what;
        // Another key than the same changes give between admission and hand-off. Here the change
        // is noticed before the intent is written, so it is a refused route and not an operation
        // that ended.
        EXPECT_EQ(answer.error().error_key, "IN0001.runtimeAdapterUnavailable") << row.what;
    }
    // An amendment that takes care of the cancel answers for it.
    during = [] {};
    // A filled optional means that the amendment has dealt with the cancel, and its result becomes
    // the command's answer. No operation is recorded and nothing is sent for it.
    settles = ozmira_shared::Result<void>{};
    EXPECT_TRUE(submit(cancel_of("K-known", conn, "ACC")));
    EXPECT_FALSE(record_of("K-known"));
    EXPECT_EQ(published(), 0U);
}

TEST_F(OutrightFixture, AnAlertStaysOnlyWhileTheOutcomeIsOpen) {
    test_support::FakeWorkerScript script;
    test_support::FakeWorkerStep accept;
    accept.reply_text = echoed_ack("accepted", "pending");
    accept.echo_operation_id = true;
    auto reject = accept;
    reject.reply_text = echoed_ack("rejected", "not_dispatched", kAckError);
    test_support::FakeWorkerStep not_ok;
    not_ok.reply_text = R"({"ok":false,"error":{"errorCode":"OR0001","errorMsg":"no"}})";
    // In step with the first three rows. The fourth is refused before it is sent and uses no step.
    script.rules.push_back({"outright-order.ops.req", {accept, reject, not_ok}});
    (void)start_worker(script);
    namespace dm = ozmira_halvo::domain::tessaro_dm;
    struct Row {
        const char* what;
        np::OutrightOrderRequest request;
        std::optional<dm::OrderAlertStatus> status;  // none: no alert armed
    };
    const std::vector<Row> rows = {
        {"accepted", add("al-1", "ACC"), dm::OrderAlertStatus::watching},
        {"rejected by the worker", add("al-2", "ACC"), dm::OrderAlertStatus::resolved},
        {"outcome unknown", add("al-3", "ACC"), dm::OrderAlertStatus::watching},
        // No instance serves a tt connection's orders: refused with its route.
        {"no route to send on", add("al-4", "TTACC"), std::nullopt},
    };
    for (const auto& row : rows) {
        (void)submit(row.request);
        // Reads the id from the request itself. This holds because all rows are adds; a cancel or
        // an amend would be another alternative of the variant.
        const auto& id = std::get<np::NewOutrightOrder>(row.request.action).client_order_id;
        std::optional<dm::OrderAlert> alert;
        for (const auto& entry : alerts->snapshot().alerts)
            if (entry.alert.client_order_id == id) alert = entry.alert;
        // Checks both ways: an alert where one is expected, and none for an order that had no
        // route and was never about to leave.
        ASSERT_EQ(alert.has_value(), row.status.has_value()) << row.what;
        if (!alert) continue;
        EXPECT_EQ(alert->status, row.status) << row.what;
        if (row.status == dm::OrderAlertStatus::resolved) {
            EXPECT_EQ(alert->resolve_reason, dm::OrderAlertResolveReason::send_failed) << row.what;
        }
    }
}

TEST_F(OutrightFixture, ACtpCancelNamesTheOriginalOrder) {
    test_support::FakeWorkerScript script;
    test_support::FakeWorkerStep accept;
    accept.reply_text = echoed_ack("accepted", "pending");
    accept.echo_operation_id = true;
    script.rules.push_back({"outright-order.ops.req", {accept, accept}});
    // Started by hand, as start_worker only knows vkm connections. The wait for its readiness
    // below is needed for the same reason as there: a request sent before the worker subscribes
    // would reach nobody.
    workers.script("ctp", ctp, script);
    ASSERT_TRUE(
        supervisor->spawn_worker(TessaroKind::ctp, ctp, {server->url(), server->password()}));
    const std::string ready = "broker.ctp." + ctp + ".sys.ready.req";
    ASSERT_TRUE(test.block_on([](auto c, std::string subject) -> boost::asio::awaitable<bool> {
        for (int i = 0; i < 1'500; ++i) {
            auto r = co_await c.request(subject, "{}", std::chrono::milliseconds(500));
            if (r) co_return true;
            co_await ozmira_shared::async::sleep_for(std::chrono::milliseconds(20));
        }
        co_return false;
    }(*client, ready)));
    np::Order amended;
    amended.client_order_id = "child-1";
    // Marks the order as the successor of "parent-1" in an amendment. A cancel given for "child-1"
    // must then go out under "parent-1".
    amended.original_order_id = "parent-1";
    amended.connection_id = ctp;
    amended.trader_account = "CTPACC";
    (void)cache->apply_incoming_order(amended, false);
    // The same order without an original. It shows that the id is replaced only where there is an
    // original to name, and is otherwise sent as given.
    np::Order plain = amended;
    plain.client_order_id = "plain-1";
    plain.original_order_id.reset();
    (void)cache->apply_incoming_order(plain, false);

    auto first_cancel = submit(cancel_of("child-1"));
    ASSERT_TRUE(first_cancel) << first_cancel.error().error_key.value_or("");
    ASSERT_TRUE(submit(cancel_of("plain-1")));
    auto requests = workers.requests("ctp", ctp, "outright-order.ops.req");
    ASSERT_EQ(requests.size(), 2U);
    EXPECT_NE(requests[0].payload.find(R"("client_order_id":"parent-1")"), std::string::npos)
        << requests[0].payload;
    EXPECT_NE(requests[1].payload.find(R"("client_order_id":"plain-1")"), std::string::npos)
        << requests[1].payload;
    // The operation lists both ids, sorted and each once.
    auto listed = test.block_on(svc::submit_journal_command(test.app, owner, jc::ListOperations{}));
    ASSERT_TRUE(listed);
    std::vector<std::vector<std::string>> ids;
    for (const auto& op : *listed) ids.push_back(op.identity.order_ids);
    EXPECT_NE(std::find(ids.begin(), ids.end(), std::vector<std::string>{"child-1", "parent-1"}),
              ids.end());
    EXPECT_NE(std::find(ids.begin(), ids.end(), std::vector<std::string>{"plain-1"}), ids.end());
}

// The journal's sweep on the real clock, with a real server and a running fake worker: an open
// operation is resolved unknown once its worker is gone or another generation runs, and every open
// one once the messaging connection is lost; one whose worker still runs stays open.
TEST(OperationJournalSweep, WhatNobodyCanReportAnyMoreIsResolvedUnknown) {
    if (ozmira_shared::testing::nats_server_program().empty())
        GTEST_SKIP() << "nats-server is not installed";
    auto started = ozmira_shared::testing::NatsTestServer::start();
    ASSERT_TRUE(started) << started.error();
    auto server = std::move(*started);
    // An app with the ordinary clock, not the fixture's with its fixed one, so that the sweep sees
    // time pass.
    test_support::TestApp test;
    test.manage_nats(*server);
    test_support::BrokerApp broker(test);
    broker.sign_in("alice");
    test_support::FakeWorkerFolder workers;
    auto supervisor = std::make_shared<BrokerWorkerSupervisor>(
        BrokerWorkerSupervisorOptions{workers.program_folders()});
    test.app.manage(supervisor);
    const std::string conn = test_support::unique_id("sweep");
    // An empty script: the worker only has to run, so that the supervisor can find it. No order is
    // sent to it.
    workers.script("vkm", conn, {});
    ASSERT_TRUE(
        supervisor->spawn_worker(TessaroKind::vkm, conn, {server->url(), server->password()}));
    const auto running = supervisor->find_worker(TessaroKind::vkm, conn);
    ASSERT_TRUE(running);
    auto nats = test.app.state<ozmira_shared::nats::nats_client::NatsConnectionManager>();
    // Connects before the journal is opened. A sweep that found no connection would resolve the
    // live operation as well.
    ASSERT_TRUE(test.block_on(nats->client()));

    const fs::path root =
        fs::temp_directory_path() / ("journal-sweep-" + std::to_string(::getpid()));
    fs::remove_all(root);
    auto journal = svc::open_operation_journal(test.app, root, {std::chrono::milliseconds(20), 20});
    ASSERT_TRUE(journal);
    test.app.manage(*journal);
    const std::string owner = *ozmira_shared::codec::sha256_hex("alice");
    ASSERT_TRUE(test.block_on(svc::submit_journal_command(test.app, owner, jc::OpenOwner{})));

    auto renewed = *running;
    renewed.worker_generation += 1;
    // One target for each way to lose the reporter, and one that still has it: the running worker,
    // the same connection one generation on, and a connection that never had a worker.
    const std::vector<std::pair<std::string, np::AuthDisconnectRequest>> targets = {
        {"live", *running}, {"renewed", renewed}, {"gone", {"vkm", conn + "-gone", 1}}};
    int n = 0;
    for (const auto& [order, target] : targets) {
        orders::OrderOperation op;
        // Eleven zeros and one digit make up the twelve characters of the last group. That holds
        // for up to nine operations.
        op.identity.operation_id = "6f1c2d3e-4b5a-4c6d-8e7f-00000000000" + std::to_string(++n);
        op.identity.owner_profile = owner;
        op.identity.target = target;
        op.identity.accounts = {"ACC"};
        op.identity.order_ids = {order};
        op.identity.created_ms = test.runtime.wall_clock().now_unix_ms();
        op.identity.deadline_ms = op.identity.created_ms + 30'000;
        op.identity.payload_hash = *ozmira_shared::codec::sha256_hex(order);
        op.progress.milestones.backend = {true, true};
        // Pending on both sides is what makes the operations open and so a matter for the sweep.
        // They go straight into the journal without being sent.
        op.progress.worker = orders::WorkerStage::pending;
        op.progress.provider = orders::ProviderStage::pending;
        ASSERT_TRUE(
            test.block_on(svc::submit_journal_command(test.app, owner, jc::RecordIntent{op})));
    }
    // Names the orders that carry the unknown outcome both in their error and in their worker
    // stage. A failed listing gives an empty set, so the loop below simply tries again.
    const auto unknown_orders = [&] {
        std::set<std::string> found;
        auto listed =
            test.block_on(svc::submit_journal_command(test.app, owner, jc::ListOperations{}));
        if (!listed) return found;
        for (const auto& op : *listed)
            if (op.progress.error && orders::has_unknown_outcome(*op.progress.error) &&
                op.progress.worker == orders::WorkerStage::unknown)
                found.insert(op.identity.order_ids.front());
        return found;
    };
    const auto wait_for = [&](const std::set<std::string>& wanted) {
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < give_up) {
            // Asks for exactly the wanted set. If the live order were resolved along with the
            // other two before the loop saw just those two, the sets would never match and the
            // wait would end in false after 30 seconds.
            if (unknown_orders() == wanted) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    };
    // The sweeps that resolved those two left the live one open.
    EXPECT_TRUE(wait_for({"renewed", "gone"}));

    // Takes the messaging connection away from the program. The live operation's worker and
    // generation still match, so the lost connection is the reason it is now resolved too.
    server->stop();
    EXPECT_TRUE(wait_for({"live", "renewed", "gone"}));
    // What the sweep resolved is what a restart loads.
    auto on_disk = svc::load_owner_operations(root, owner);
    ASSERT_TRUE(on_disk);
    for (const auto& [id, op] : *on_disk)
        EXPECT_EQ(op.progress.worker, orders::WorkerStage::unknown);
    // Lets the journal finish its writes before the folder is deleted.
    svc::drain_operation_journal(test.app);
    supervisor.reset();
    fs::remove_all(root);
}

}  // namespace
