// The CQG worker's eight subjects served by the real worker program, against a real nats-server
// and the CQG simulator program: every route's frame (reply subject, body, session), the login
// with its masked log line and its failures unchanged, and the routes that reach a live session.
// Replies are read back as the envelopes the desktop program reads.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "../support/vkm_sim_program.hpp"
#include "../support/worker_harness.hpp"
#include "infra/time/unix_time.hpp"
#include "ozmira_shared/codec/api.hpp"
#include "ozmira_shared/domain/orders/operation_request.hpp"
#include "ozmira_shared/domain/orders/order_helpers.hpp"
#include "ozmira_shared/platform/os_random.hpp"
#include "ozmira_shared/platform/private_folder.hpp"

namespace {
using namespace tessaro_test;
using nlohmann::json;
namespace codec = ozmira_shared::codec;
namespace orders = ozmira_shared::domain::orders;
namespace payload = ozmira_shared::nats::nats_payload;
using tessaro_test_support::SimProgram;

// Subjects are this prefix plus a route name. The "h1" in it has to match the --broker-instance
// given to the worker in CqwWorld and the target built in cqw_order; change one and the others
// must follow.
const std::string kCqwPrefix = "broker.cqg.h1.";
// An unusual text on purpose: the tests search the worker's whole output and the reply for it, so
// it must not occur there by chance.
const std::string kCqwSecret = "s3cret-Pa55";

// A logon answered by `logon_result`, the accounts request by one account "ACC-7".
json cqw_scenario(const json& logon_result) {
    // Only two kinds of client message get an answer: the logon, and the information request with
    // id 1. A symbol resolution matches neither rule, and the last test relies on that silence.
    json scenario = json::parse(R"({"tls": false, "bind": "127.0.0.1", "connections": [{"rules": [
      {"kind": "logon", "answers": [{"server_msg": {"logon_result": {}}}]},
      {"kind": "information_request", "request_id": 1, "answers": [{"server_msg": {
        "information_reports": [{"id": 1, "status_code": 0, "accounts_report": {"brokerages": [
          {"id": 7, "name": "Broker", "sales_series": [{"number": "S1", "name": "Series",
            "accounts": [{"account_id": 7, "brokerage_account_number": "ACC-7", "name": "Main",
                          "last_statement_date": 0}]}]}]}}]}}]}
    ]}]})");
    // The path goes by position, so the logon must stay the first rule of the first connection.
    // With the rules swapped, this assignment would quietly add a logon_result to the accounts
    // answer and leave the real one empty.
    scenario["connections"][0]["rules"][0]["answers"][0]["server_msg"]["logon_result"] =
        logon_result;
    return scenario;
}

// Result code 0 makes this the accepted logon, where the failing test uses 103. The session token
// "tok-1" comes back to the test as the token in the login reply.
json cqw_logon_ok() {
    return {{"result_code", 0},
            {"base_time", "2026-12-29T00:00:00"},
            {"protocol_version_minor", 2},
            {"protocol_version_major", 2},
            {"session_token", "tok-1"},
            {"server_time", 1000}};
}

// The CQG simulator as a program, with the client frames it read.
class CqwSim {
public:
    // The order of steps matters: the folder exists first, then the log path is put into the
    // scenario, then the scenario is written, and only then does the program start and read it.
    explicit CqwSim(json scenario)
        : root_(ozmira_shared::platform::private_folder::make_private_temp_folder("cqg-handler-")
                    .value()) {
        scenario["log"] = (root_ / "client_frames.jsonl").string();
        // The stream is a temporary, so it is flushed and closed at the end of this statement and
        // the program started next finds a complete file.
        std::ofstream(root_ / "scenario.json") << scenario.dump();
        program_.emplace(root_ / "scenario.json", OZMIRA_CQG_SIM_PROGRAM);
        // The program announces its address as "listening <url>". With any other line url_ stays
        // empty, which is why the tests assert a non-empty url before they start a worker.
        const std::string line = program_->line();
        const std::string head = "listening ";
        if (line.starts_with(head)) url_ = line.substr(head.size());
    }
    // The program goes before the folder because its frame log lives there. Without the explicit
    // reset it would outlast remove_all, since members are destroyed only after the destructor's
    // body.
    ~CqwSim() {
        program_.reset();
        std::filesystem::remove_all(root_);
    }
    const std::string& url() const { return url_; }

    // The kinds of the client messages read so far, in order.
    std::vector<std::string> kinds() const {
        std::vector<std::string> out;
        std::ifstream log(root_ / "client_frames.jsonl");
        for (std::string text; std::getline(log, text);) {
            // The simulator may still be writing while the log is read. With exceptions off, a
            // half-written last line parses to a discarded value and is skipped, so a caller that
            // polls sees it on a later call.
            auto line = json::parse(text, nullptr, false);
            if (!line.is_discarded()) out.push_back(line.value("kind", ""));
        }
        return out;
    }
    std::string log_text() const { return read_file(root_ / "client_frames.jsonl"); }

private:
    std::filesystem::path root_;
    // Optional for two reasons: the program can start only once the constructor's body has written
    // the scenario, and the destructor has to end it before the folder is removed.
    std::optional<SimProgram> program_;
    std::string url_;
};

// A CQG worker "h1" of generation 7 on a fresh server.
class CqwWorld {
public:
    // The worker gets its environment from the fixture, so nats_ must already be built when
    // worker_ is. The member order below guarantees that, not the order written here.
    CqwWorld()
        : worker_(WorkerOptions{{"--tessaro", "cqg", "--broker-instance", "h1"},
                                nats_.worker_environment()}) {}

    // The checks stop at the first failure. The last one keeps asking over the broker, because a
    // started process need not have subscribed yet. The probe that gets its answer leaves one
    // "ready probe received" line, which a later test counts.
    bool ready() {
        return nats_.ready() && worker_.started() &&
               nats_.request_until_answered(kCqwPrefix + "sys.ready.req", "").has_value();
    }

    // The reply's envelope, or null when none came within `limit`.
    json ask(const std::string& route, const std::string& body,
             std::chrono::milliseconds limit = 10s) {
        // Three outcomes are possible: no reply gives JSON null, a reply that is no JSON gives a
        // discarded value, and otherwise the envelope comes back. The first two both fail
        // is_object(), so tests check that before they read fields.
        auto reply = nats_.request(kCqwPrefix + route, body, limit);
        if (!reply) return nullptr;
        return json::parse(*reply, nullptr, false);
    }

    // The message carries no reply subject, unlike one sent by ask(). The tests for dropped
    // requests depend on this difference.
    void publish(const std::string& route, const std::string& body) {
        EXPECT_TRUE(nats_.client().publish(kCqwPrefix + route, body));
    }

    // The simulator's url already holds its scheme and port, so it goes whole into the ip field
    // and port 0 means nothing is to be added. The market-data endpoint is only a filler that
    // completes the body.
    json store_trade_endpoint(const std::string& url) {
        return ask("config.endpoints.upd", json{{"trade", {{"ip", url}, {"port", 0}}},
                                                {"market_data", {{"ip", "127.0.0.1"}, {"port", 1}}}}
                                               .dump());
    }

    // The limit is longer than the default of ask() because this reply waits for a connection, the
    // logon exchange and the accounts request.
    json login(const std::string& password = kCqwSecret) {
        return ask("auth.login.req",
                   json{{"username", "ann"}, {"password", password}, {"meta", nullptr}}.dump(),
                   30s);
    }

    // How often `text` stands in the worker's log now.
    std::size_t occurrences(const std::string& text) const {
        // Works on one copy of the output, so the count is a snapshot. A test that waits for a
        // line has to call this repeatedly, or compare a count from before with one from after.
        const std::string out = worker_.out();
        std::size_t count = 0;
        // The search resumes one character after each hit, so overlapping hits count too: "aa"
        // stands twice in "aaa".
        for (auto at = out.find(text); at != std::string::npos; at = out.find(text, at + 1))
            ++count;
        return count;
    }

    NatsFixture& nats() { return nats_; }
    WorkerRun& worker() { return worker_; }

private:
    // Declared before the worker so that the server is up first and, as members are destroyed in
    // reverse order, goes away only after the worker.
    NatsFixture nats_;
    WorkerRun worker_;
};

// Null stands for several cases: no reply, no payload, or a payload without an error. A null
// result alone therefore does not prove success; cqw_ok does.
json cqw_error(const json& envelope) {
    if (!envelope.is_object() || !envelope.contains("payload")) return nullptr;
    return envelope["payload"].value("error", json());
}

// An envelope without an error gives an empty key, so a comparison with an expected key fails with
// a readable message and does not throw.
std::string cqw_key(const json& envelope) {
    const json error = cqw_error(envelope);
    return error.is_object() ? error.value("errorKey", std::string()) : std::string();
}

// A missing reply, a missing payload and a missing ok field all count as false.
bool cqw_ok(const json& envelope) {
    return envelope.is_object() && envelope.contains("payload") &&
           envelope["payload"].value("ok", false);
}

// An outright add for account "ACC-7" with its operation identity for this worker.
std::string cqw_order(const std::string& operation_id, std::size_t remarks = 0) {
    // The account is the one the simulator's accounts report names, so with a session the order
    // gets past the account and is refused for its contract.
    payload::NewOutrightOrder add;
    add.trader_account = "ACC-7";
    add.exchange_name = "CME";
    add.contract_name = "ES";
    add.contract_date = "202503";
    add.order_type = payload::OrderType::limit;
    add.time_in_force = payload::TimeInForce::day;
    add.order_side = payload::CanonicalOrderSide::buy;
    add.lots = 1;
    add.price1 = 5012.25;
    add.client_order_id = "C-" + operation_id.substr(0, 8);
    // The remarks serve only to make the body long; with the default of 0 the field is left unset.
    if (remarks > 0) add.remarks = std::string(remarks, 'r');
    payload::TargetedOutrightOrderRequest request;
    // Broker, instance and generation repeat those of the worker under test, and the identity
    // below copies this same target.
    request.target = payload::AuthDisconnectRequest{"cqg", "h1", 7};
    request.request.action = payload::OutrightOrderAction{add};
    // Accounts, order ids and action are derived from the request and not typed again, so the
    // identity agrees with the body. The action must be set before this line.
    const auto scope = orders::outright_operation_scope(request.request);
    orders::OperationIdentity identity;
    identity.operation_id = operation_id;
    identity.owner_profile = std::string(64, 'c');
    identity.target = *request.target;
    identity.accounts = scope.accounts;
    identity.order_ids = scope.order_ids;
    identity.action = scope.action;
    // The creation time is the current clock and the deadline is computed from it, so a body is
    // meant to be built right before it is sent and not shared between tests.
    identity.created_ms = tessaro::infra::time::now_unix_ms();
    identity.deadline_ms = orders::operation_deadline_ms(identity.created_ms);
    // The hash is taken over the finished request. A field changed after this line no longer
    // matches it, which the tampered order in the last test uses on purpose.
    identity.payload_hash = *orders::operation_payload_hash(request);
    return *codec::write_text(orders::OutrightOrderOperationBody{identity, request});
}

// A new id for each call lets a test find its own order in replies and receipts by plain text
// search.
std::string cqw_operation_id() {
    return ozmira_shared::platform::os_random::uuid_v4().value();
}

// The receipts the worker publishes, as texts.
class CqwReceipts {
public:
    // The callback captures this, so the object must stay where it was built; the mutex member
    // already rules out copying and moving. It also uses the fixture's client, so it has to be
    // declared after the CqwWorld it listens to.
    explicit CqwReceipts(NatsFixture& nats) {
        auto subscribed = nats.client().subscribe(
            kCqwPrefix + "order-operation.result.evt",
            [this](ozmira_shared::nats::nats_client::NatsMessage&& message) {
                std::lock_guard lock(mutex_);
                seen_.push_back(std::move(message.payload));
            });
        // A constructor cannot use the ASSERT macros, which return from the function. The failure
        // is recorded here, and the check below keeps an absent subscription from being moved
        // from.
        EXPECT_TRUE(subscribed);
        if (subscribed) subscription_.emplace(std::move(*subscribed));
    }
    // False means only "not seen so far". A positive check has to poll, and a negative one needs a
    // later receipt to show that the earlier one would have arrived.
    bool any_names(const std::string& text) const {
        std::lock_guard lock(mutex_);
        for (const auto& one : seen_)
            if (one.find(text) != std::string::npos) return true;
        return false;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> seen_;
    // Declared last, so it is destroyed first: the subscription is gone before the texts and the
    // mutex its callback uses.
    std::optional<ozmira_shared::nats::nats_client::NatsSubscription> subscription_;
};

struct CqwFrameRow {
    std::string name;
    std::string route;
    std::string body;
    std::string key;  // the error's key in the reply
};

// No endpoint is stored and no simulator runs, so no session can exist. The rows mostly pair a bad
// body with a good one on the same route: the first must name the payload, the second the session,
// which fixes the order of the two checks.
TEST(CqgWorkerRequests, EachRouteChecksItsBodyAndItsSessionBeforeAnyWork) {
    CqwWorld world;
    ASSERT_TRUE(world.ready());
    const std::string metadata = R"({"data_type":"product_list","token":"t"})";
    // Valid for both the price and the depth route, so a refusal of this body can come only from
    // the missing session.
    const std::string prices = R"({"service":"halvo","symbols":["F.US.EPH25"]})";
    const std::vector<CqwFrameRow> rows = {
        {"login before any endpoint", "auth.login.req",
         R"({"username":"ann","password":"pw","meta":null})", "AU0111.missingTradeEndpoint"},
        {"login body", "auth.login.req", R"({"username":7})", "AU0110.invalidLoginPayload"},
        {"product-list body", "metadata.product-list.req", "[1,", "MD2110.invalidPayload"},
        {"product list without session", "metadata.product-list.req", metadata,
         "MD2111.sessionNotConnected"},
        // The roots are checked only once a session exists.
        {"product list with bad roots, no session", "metadata.product-list.req",
         R"({"data_type":"product_list","token":"t","query":"null"})",
         "MD2111.sessionNotConnected"},
        {"contract-list body", "metadata.contract-list.req", "{}", "MD2114.invalidPayload"},
        {"contract list with unreadable roots, no session", "metadata.contract-list.req",
         R"({"data_type":"contract_list","token":"t","query":"{"})", "MD2115.sessionNotConnected"},
        {"price body", "mktdata.subscribe.req", R"({"service":"nobody","symbols":[]})",
         "MD2101.invalidPayload"},
        {"price set without session", "mktdata.subscribe.req", prices,
         "MD2102.sessionNotConnected"},
        {"depth body", "mktdata-dom.subscribe.req", R"({"symbols":[]})", "MD2120.invalidPayload"},
        {"depth set without session", "mktdata-dom.subscribe.req", prices,
         "MD2121.sessionNotConnected"},
    };
    // The reply is asserted to be an object before its fields are read, because get<bool>() on a
    // null value would throw and hide the row's name.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const json reply = world.ask(row.route, row.body);
        ASSERT_TRUE(reply.is_object()) << "no reply";
        EXPECT_FALSE(reply["payload"]["ok"].get<bool>());
        EXPECT_EQ(cqw_key(reply), row.key) << reply.dump();
    }
    // The order's answer is its receipt: refused before dispatch, with the session's error.
    const std::string operation = cqw_operation_id();
    const json order = world.ask("outright-order.ops.req", cqw_order(operation));
    // The envelope is ok although the order was refused: the receipt was delivered, and the
    // refusal stands inside it. A test that looked at ok alone would take this for an accepted
    // order.
    ASSERT_TRUE(cqw_ok(order)) << order.dump();
    EXPECT_NE(order.dump().find("OR2102.sessionNotConnected"), std::string::npos) << order.dump();
    EXPECT_NE(order.dump().find(R"("worker":"rejected")"), std::string::npos) << order.dump();
    EXPECT_NE(order.dump().find(operation), std::string::npos) << order.dump();

    // Readiness answers null data inside the envelope, with no session.
    const json ready = world.ask("sys.ready.req", "");
    ASSERT_TRUE(cqw_ok(ready));
    EXPECT_TRUE(ready["payload"]["data"].is_null());
    EXPECT_TRUE(ready.contains("request_id"));
    // The version is the text "1", not a number.
    EXPECT_EQ(ready["version"], "1");
}

struct CqwSilentRow {
    std::string route;
    std::string body;
    std::string line;  // the WARN the worker logs; empty: the route logs nothing of its own
};

// With no reply to wait for, each row waits for the line that logs the message's arrival and only
// then looks for the warning.
TEST(CqgWorkerRequests, RequestsWithoutReplySubjectAreDroppedWithTheirLine) {
    CqwWorld world;
    ASSERT_TRUE(world.ready());
    const std::vector<CqwSilentRow> rows = {
        {"sys.ready.req", "", ""},
        {"auth.login.req", "{}",
         "Failed to process request on subject broker.cqg.h1.auth.login.req error=CQG login "
         "request missing reply subject"},
        {"metadata.product-list.req", "{}", "WARN CQG product-list request missing reply subject"},
        {"metadata.contract-list.req", "{}",
         "WARN CQG contract-list request missing reply subject"},
        {"mktdata.subscribe.req", "{}", "WARN CQG market-data request missing reply subject"},
        {"mktdata-dom.subscribe.req", "{}",
         "WARN CQG DOM market-data request missing reply subject"},
        {"outright-order.ops.req", "{}", "WARN CQG outright-order request missing reply subject"},
        {"config.endpoints.upd",
         R"({"trade":{"ip":"10.9.9.9","port":1},"market_data":{"ip":"10.9.9.9","port":2}})", ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.route);
        const std::string arrival = "subject=" + kCqwPrefix + row.route;
        // Counted before publishing because the subject may already stand in the log: ready() has
        // sent a probe on the ready route. Only a growing count proves that this message arrived.
        const std::size_t before = world.occurrences(arrival);
        world.publish(row.route, row.body);
        EXPECT_TRUE(eventually([&] { return world.occurrences(arrival) > before; }));
        if (!row.line.empty()) {
            EXPECT_TRUE(world.worker().output_contains(row.line));
        }
    }
    // The probe without a reply subject logs nothing; the endpoints update was not stored.
    EXPECT_EQ(world.occurrences("ready probe received"), 1U) << world.worker().out();
    // The address is used nowhere else in the test, so a single hit would mean that the dropped
    // update was logged.
    EXPECT_EQ(world.occurrences("10.9.9.9"), 0U);
    // The loop has already seen the update arrive. Had it been stored, this login would find an
    // endpoint and fail in some other way.
    EXPECT_EQ(cqw_key(world.login()), "AU0111.missingTradeEndpoint");
}

TEST(CqgWorkerRequests, AFailedLoginIsAnsweredWithTheConnectErrorUnchanged) {
    // The text_message is what the client must read as errorMsg, word for word.
    json rejected = {{"result_code", 103}, {"text_message", "bad password"}};
    CqwSim sim(cqw_scenario(rejected));
    ASSERT_FALSE(sim.url().empty());
    CqwWorld world;
    ASSERT_TRUE(world.ready());
    // The endpoint has to be stored before the login; otherwise the login stops at
    // AU0111.missingTradeEndpoint and never reaches the simulator.
    ASSERT_TRUE(cqw_ok(world.store_trade_endpoint(sim.url())));
    const json reply = world.login();
    const json error = cqw_error(reply);
    ASSERT_TRUE(error.is_object()) << reply.dump();
    EXPECT_EQ(error["errorCode"], "AU0110");
    EXPECT_EQ(error["errorMsg"], "bad password");
    EXPECT_EQ(error["errorAction"], "RETRY");
    EXPECT_TRUE(world.worker().output_contains(
        "WARN CQG login rejected broker_instance=h1 username=ann code=AU0110 message="));
    // The password went out once, in the logon; no log line and no reply carries it.
    EXPECT_TRUE(world.worker().output_contains("password=********"));
    EXPECT_EQ(world.worker().out().find(kCqwSecret), std::string::npos);
    EXPECT_EQ(reply.dump().find(kCqwSecret), std::string::npos);
    // The body is valid, so the refusal shows that the failed login left no session behind.
    EXPECT_EQ(world.ask("metadata.product-list.req", R"({"data_type":"p","token":"t"})")
                      .dump()
                      .find("MD2111.sessionNotConnected") != std::string::npos,
              true);
}

struct CqwRootsRow {
    std::string name;
    // No value leaves the field out of the body, except in the row named "JSON null".
    std::optional<std::string> query;
    bool sent;  // the command reached the session (its answer is the session's)
};

// One login serves all the steps below, so their order counts: the session must be up before the
// routes are tried, and the receipts are compared across several orders.
TEST(CqgWorkerRequests, ALoggedInSessionServesEveryRoute) {
    CqwSim sim(cqw_scenario(cqw_logon_ok()));
    ASSERT_FALSE(sim.url().empty());
    CqwWorld world;
    ASSERT_TRUE(world.ready());
    // Subscribed before the first order is sent, since a receipt published earlier would be
    // missed.
    CqwReceipts receipts(world.nats());
    ASSERT_TRUE(cqw_ok(world.store_trade_endpoint(sim.url())));
    const json login = world.login();
    ASSERT_TRUE(cqw_ok(login)) << login.dump();
    EXPECT_EQ(login["payload"]["data"]["token"], "tok-1");
    // The account name comes only from the accounts report, so its presence shows that the reply
    // waited for that answer and not just for the logon.
    EXPECT_NE(login.dump().find("ACC-7"), std::string::npos);
    EXPECT_TRUE(world.worker().output_contains(
        "INFO received CQG login request broker_instance=h1 username=ann password=******** "
        "host=" +
        sim.url() + " port=0"));
    EXPECT_EQ(world.worker().out().find(kCqwSecret), std::string::npos);
    // The frames are logged by another process, hence the polling. Three or more frames mean the
    // session sent more than a logon and one accounts request.
    EXPECT_TRUE(eventually([&] {
        const auto kinds = sim.kinds();
        return kinds.size() >= 3 && kinds[0] == "logon";
    }));

    // The roots: the ones that are no array of strings are refused before any command.
    const std::vector<CqwRootsRow> roots = {
        {"absent", std::nullopt, true},
        {"JSON null", std::nullopt, true},
        {"spaced array", " [\"ES\"] ", true},
        {"the text null", "null", false},
        {"an object", "{\"a\":1}", false},
        {"numbers", "[1,2]", false},
        {"an array and more", "[\"ES\"] x", false},
    };
    for (const auto& row : roots) {
        SCOPED_TRACE(row.name);
        json body = {{"data_type", "product_list"}, {"token", "t"}};
        if (row.query) body["query"] = *row.query;
        // Two rows carry no query, and only the name tells them apart. If this row were renamed,
        // it would silently repeat the "absent" case.
        if (row.name == "JSON null") body["query"] = nullptr;
        const json reply = world.ask("metadata.product-list.req", body.dump());
        ASSERT_TRUE(reply.is_object());
        const json error = cqw_error(reply);
        // An error comes back for accepted roots as well as refused ones; the key alone tells
        // whether the command got past the root check.
        ASSERT_TRUE(error.is_object()) << reply.dump();
        if (row.sent) {
            // The session's own answer: it does not serve product lists yet.
            EXPECT_EQ(error["errorKey"], "MD2113.commandUnavailable") << reply.dump();
        } else {
            EXPECT_EQ(error["errorKey"], "MD2110.invalidRootQuery") << reply.dump();
            EXPECT_TRUE(error["errorMsg"].get<std::string>().starts_with(
                "invalid CQG product-list root query: "));
        }
    }
    // An unreadable contract-list query is served as all roots.
    const json contracts = world.ask("metadata.contract-list.req",
                                     R"({"data_type":"contract_list","token":"t","query":"{"})");
    // The same kind of text is refused by the product-list route. Here the session's own error
    // shows that the command went through.
    EXPECT_EQ(cqw_error(contracts)["errorKey"], "MD2113.commandUnavailable") << contracts.dump();

    // Prices log their snapshot line whatever the answer; depth never. The session resolves the
    // symbol with the simulator, which never answers: each answer comes after a 10 s round.
    const json prices = world.ask("mktdata.subscribe.req",
                                  R"({"service":"spreader","symbols":["F.US.EPH25"]})", 30s);
    // Any answer will do here. The 30 s limit leaves room for the unanswered 10 s round, which the
    // default limit of ask() would not.
    ASSERT_TRUE(prices.is_object());
    EXPECT_TRUE(world.worker().output_contains(
        "INFO processed CQG market-data service snapshot broker_instance=h1 service=spreader"));
    const json depth = world.ask("mktdata-dom.subscribe.req",
                                 R"({"service":"halvo","symbols":["F.US.EPH25"]})", 30s);
    ASSERT_TRUE(depth.is_object());
    // The one line is from the price request above; a line logged for depth would make it two.
    EXPECT_EQ(world.occurrences("processed CQG market-data service snapshot"), 1U);

    // An order: its receipt is published, then the session's answer settles it (the simulator
    // never resolved the contract, so the session refuses it without writing anything).
    const std::string operation = cqw_operation_id();
    const json order = world.ask("outright-order.ops.req", cqw_order(operation));
    ASSERT_TRUE(cqw_ok(order)) << order.dump();
    EXPECT_NE(order.dump().find(operation), std::string::npos);
    EXPECT_NE(order.dump().find("OR2104.contractNotResolved"), std::string::npos) << order.dump();
    // The receipt travels on its own subject and may arrive after the reply, so it is polled for.
    EXPECT_TRUE(eventually([&] { return receipts.any_names(operation); }));

    // An invalid identity is answered by admission and never decoded; so is a body too long.
    const std::string broken = cqw_operation_id();
    std::string tampered = cqw_order(broken);
    const auto lots = tampered.find("\"lots\":1");
    ASSERT_NE(lots, std::string::npos) << tampered;
    // The replacement has the same 8 characters as the original, so the body stays valid JSON of
    // equal length and only the hash is wrong.
    tampered.replace(lots, 8, "\"lots\":2");  // no longer the body the identity's hash names
    const json refused = world.ask("outright-order.ops.req", tampered);
    ASSERT_TRUE(refused.is_object());
    EXPECT_NE(refused.dump().find("OR0001"), std::string::npos) << refused.dump();
    EXPECT_EQ(refused.dump().find("OR2101"), std::string::npos) << refused.dump();
    // The identity and its hash are built over the long remarks too, so they match the body and
    // its length is the only thing left to refuse.
    const json long_body =
        world.ask("outright-order.ops.req", cqw_order(cqw_operation_id(), 140'000));
    ASSERT_TRUE(long_body.is_object());
    EXPECT_NE(long_body.dump().find("OR0001"), std::string::npos)
        << long_body.dump().substr(0, 400);

    // Without a reply subject an order is not admitted: no receipt claims it.
    const std::string unsent = cqw_operation_id();
    world.publish("outright-order.ops.req", cqw_order(unsent));
    EXPECT_TRUE(
        world.worker().output_contains("WARN CQG outright-order request missing reply subject"));
    const std::string after = cqw_operation_id();
    ASSERT_TRUE(cqw_ok(world.ask("outright-order.ops.req", cqw_order(after))));
    EXPECT_TRUE(eventually([&] { return receipts.any_names(after); }));
    // Absence cannot be waited for, so a second order acts as a marker. Its receipt has arrived by
    // now, and one for the order sent before it would be expected ahead of it.
    EXPECT_FALSE(receipts.any_names(unsent));
}

}  // namespace
