// The contract list query over real state: a VKM worker stood in for by a scripted responder on a
// real nats-server, a CQG connection's driver, the real contract-source commit queue writing real
// files, and the route fence moving while the worker answers.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "../broker_connections/stand_in_driver.hpp"
#include "domain/metadata_dm/catalog_files_dm.hpp"
#include "infra/persistence/app_paths.hpp"
#include "infra/persistence/persistence.hpp"
#include "ozmira_shared/async/select.hpp"
#include "ozmira_shared/testing/fake_responder.hpp"
#include "ozmira_shared/testing/nats_test_server.hpp"
#include "quiet_driver.hpp"
#include "services/metadata_services/contract_service.hpp"
#include "services/metadata_services/contract_source_commit_coordinator.hpp"
#include "services/metadata_services/product_service.hpp"
#include "state/broker_state/contract_metadata_state.hpp"
#include "test_app.hpp"

namespace {

using namespace ozmira_halvo;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
namespace ms = services::metadata_services;
using domain::broker_connection_dm::TessaroKind;
using domain::metadata_dm::ContractSourceRecord;
using ozmira_shared::Result;
using ozmira_shared::nats::nats_payload::Contract;
using ozmira_shared::nats::nats_payload::ContractsByProduct;
using ozmira_shared::nats::nats_payload::OptionKind;
using ozmira_shared::testing::FakeReply;
using ozmira_shared::testing::FakeResponder;
using ozmira_shared::testing::NatsTestServer;

// The scripted worker listens on this one subject. respond() passes it to FakeResponder, so
// received() shows a request only when the query publishes to exactly this name.
constexpr const char* kVkmSubject = "broker.vkm.v1.metadata.contract-list.req";

// A driver whose contract list records each call's products and answers the same contracts.
class ListingDriver final : public test_support::QuietDriver {
public:
    // The kind handed to the base matches the fixture's c1 record. Queries for c1 therefore end up
    // in this driver, while those for v1, a VKM record, go out over NATS.
    ListingDriver() : QuietDriver(TessaroKind::cqg) {}

    // One inner list per call, in call order, with the codes as they arrived. This lets a test
    // tell one request for two products from two requests for one each.
    std::vector<std::vector<std::string>> calls;
    boost::asio::awaitable<Result<infra::adapters::AdapterRuntimeEntry>> connect(
        domain::broker_connection_dm::BrokerConnectionRecord record,
        infra::adapters::BrokerLoginCredentials) override {
        // Connecting succeeds for any record and ignores the credentials. The entry carries the
        // record's own connection_id, so it belongs to the connection that asked for it.
        co_return infra::adapters::AdapterRuntimeEntry{
            1, record.connection_id, {}, TessaroKind::cqg};
    }
    boost::asio::awaitable<Result<ContractsByProduct>> contract_list(
        infra::adapters::AdapterRuntimeEntry, std::vector<std::string> products) override {
        // The list is copied rather than moved, because the loop below still reads it.
        calls.push_back(products);
        ContractsByProduct answer;
        for (const auto& code : products) {
            Contract contract;
            contract.contract_date = "202503";
            contract.native_code = "EPH5";
            // Each product gets the same date and native code, so results and committed sources
            // differ by product alone. A code given twice would be assigned twice and leave one
            // entry.
            answer.contracts_by_product[code] = {contract};
        }
        co_return answer;
    }
};

struct ContractListApp {
    // The order matters: the server has to be running before manage_nats is given it, and the
    // driver has to be registered and c1 recorded before c1 is connected. Alice is signed in
    // first, so her folder is the one in which the tests look for commits.
    ContractListApp() {
        fs::create_directories(folder);
        test.app.manage(std::make_shared<infra::persistence::AppPaths>(
            folder / "config", folder / "data", [] { return std::optional<std::string>(); }));
        // The app and the tests share this one index object, so a test can look directly at what a
        // query has cached.
        test.app.manage(index);
        // Only the contract-list step is filled in, and it forwards to the broker's runtimes. That
        // is the path by which a query for c1 reaches ListingDriver; preload stays empty, as no
        // test here uses it.
        test.app.manage(std::make_shared<ms::MetadataDriverSteps>(ms::MetadataDriverSteps{
            .preload = {},
            .contract_list = [runtimes = broker.runtimes](platform::shell::AppHandle,
                                                          std::string id,
                                                          std::vector<std::string> products) {
                return runtimes->contract_list(std::move(id), std::move(products));
            }}));
        test.app.manage(ms::new_contract_source_commit_coordinator(test.app));
        auto started = NatsTestServer::start();
        // This throws because GoogleTest's fatal assertions return from the function they stand
        // in, which a constructor does not allow.
        if (!started) throw std::runtime_error(started.error());
        server = std::move(*started);
        test.manage_nats(*server);
        broker.runtimes->register_driver(driver);
        identity = broker.sign_in("alice");
        broker.add_live_connection("v1", TessaroKind::vkm);
        broker.add_live_connection("c1", TessaroKind::cqg);
        (void)test.block_on(broker.runtimes->connect(*broker.records->get("c1"), {"u", "p"}));
    }
    ~ContractListApp() {
        // The responder is stopped first, while the server it is connected to is still alive as a
        // member.
        responder.reset();
        fs::remove_all(folder);
    }
    // Returns void because ASSERT_TRUE needs it. A failed start leaves only this function, not the
    // calling test, and responder then keeps its earlier value, which is null on a first call.
    void respond(ozmira_shared::testing::FakeScript script) {
        auto started =
            FakeResponder::start(server->url(), server->password(), kVkmSubject, std::move(script));
        ASSERT_TRUE(started) << started.error();
        responder = std::move(*started);
    }
    Result<ContractsByProduct> query(std::vector<std::string> products,
                                     std::optional<std::string> connection_id) {
        // Two results are nested here: the outer one tells whether the query ended within 60
        // seconds, the inner one is the query's own answer. Running out of time throws, so an
        // error returned to a test is one the service reported.
        auto done = test.block_on(ozmira_shared::async::timeout(
            60s, ms::query_contract_list(test.app, std::move(products), std::move(connection_id))));
        if (!done) throw std::runtime_error("the query did not end");
        return std::move(*done);
    }
    // Reads the file back from disk instead of asking the coordinator. A missing or unreadable
    // file gives the same empty list as a file without records, so an empty result means only that
    // no record could be read for that user.
    std::vector<ContractSourceRecord> committed(const std::string& user) const {
        auto read =
            infra::persistence::load_json_or_backup<domain::metadata_dm::ContractSourcesFile>(
                folder / "config" / user / "contract_sources.json");
        if (!read || !*read) return {};
        return (*read)->records;
    }

    fs::path folder = fs::temp_directory_path() / test_support::unique_id("contract-list");
    // broker is built from test and so has to be declared after it. Likewise server stands before
    // responder: members are destroyed in reverse order, so the server outlives the responder.
    test_support::TestApp test;
    test_support::BrokerApp broker{test};
    std::shared_ptr<state::broker_state::ContractMetadataState> index =
        std::make_shared<state::broker_state::ContractMetadataState>();
    std::shared_ptr<ListingDriver> driver = std::make_shared<ListingDriver>();
    std::unique_ptr<NatsTestServer> server;
    std::unique_ptr<FakeResponder> responder;
    std::string identity;
};

// Wraps the data in a successful reply. The text is inserted as it stands, so it must already be
// valid JSON.
std::string list_ack(const std::string& data) {
    return R"({"ok":true,"data":)" + data + R"(,"error":null})";
}

// Gives "date/native" per contract in the order of the answer, with "-" where the native code is
// absent: "2509/-". A failed result and a product not in the answer both give an empty list.
std::vector<std::string> listed_dates(const Result<ContractsByProduct>& r,
                                      const std::string& code) {
    std::vector<std::string> out;
    if (!r) return out;
    const auto found = r->contracts_by_product.find(code);
    if (found == r->contracts_by_product.end()) return out;
    for (const auto& c : found->second)
        out.push_back(c.contract_date + "/" + c.native_code.value_or("-"));
    return out;
}

TEST(ContractList, AVkmWorkerIsAskedOnceForTheMissingProductsThenTheCacheAnswers) {
    ContractListApp f;
    f.respond([](const std::string&) {
        // The dates arrive as 2512, 2506, 2509, 2506, so the sorting shows. The two 2506 entries
        // differ only in native code, which makes their relative order visible. The other two
        // products are the ones that must yield no source record: one has three parts, the other a
        // blank date.
        return FakeReply{
            list_ack(R"({"contracts_by_product":{"SHFE\\ag":[)"
                     R"({"contract_date":"2512","tick_size":1},)"
                     R"({"contract_date":"2506","native_code":"ag2506a","tick_size":1},)"
                     R"({"contract_date":"2509","tick_size":1},)"
                     R"({"contract_date":"2506","native_code":"ag2506b","tick_size":1}],)"
                     R"("SHFE\\au\\x":[{"contract_date":"2506","tick_size":1}],)"
                     R"("DCE\\m":[{"contract_date":" ","tick_size":1}]}})")};
    });
    auto r = f.query({"SHFE\\ag", "SHFE\\ag", "SHFE\\au\\x", "DCE\\m"}, "v1");
    ASSERT_TRUE(r) << r.error().error_msg;
    // Sorted by date; one date twice keeps the worker's order.
    EXPECT_EQ(listed_dates(r, "SHFE\\ag"),
              (std::vector<std::string>{"2506/ag2506a", "2506/ag2506b", "2509/-", "2512/-"}));
    EXPECT_EQ(listed_dates(r, "SHFE\\au\\x").size(), 1U);
    ASSERT_EQ(f.responder->received().size(), 1U);
    // The products travel as a JSON array inside a JSON string, so the single backslash of a code
    // is escaped twice and appears as four. The repeated code is sent twice: the request is not
    // reduced to distinct products.
    EXPECT_NE(f.responder->received()[0].find(R"("query":"[\"SHFE\\\\ag\",\"SHFE\\\\ag\",)"),
              std::string::npos)
        << f.responder->received()[0];
    EXPECT_NE(f.responder->received()[0].find(R"("token":"vkm-token")"), std::string::npos);
    // Sources: the two-part product only, the date standing in for a missing native code; the
    // blank date none.
    const std::vector<ContractSourceRecord> sources = {
        {"vkm", "v1", "SHFE", "ag", "2506", "ag2506a"},
        {"vkm", "v1", "SHFE", "ag", "2506", "ag2506b"},
        {"vkm", "v1", "SHFE", "ag", "2509", "2509"},
        {"vkm", "v1", "SHFE", "ag", "2512", "2512"}};
    EXPECT_EQ(f.committed("alice"), sources);
    // Cached now: no second request; codes compare exactly.
    auto again = f.query({"SHFE\\ag"}, "v1");
    EXPECT_EQ(listed_dates(again, "SHFE\\ag").size(), 4U);
    EXPECT_EQ(f.responder->received().size(), 1U);
    // Another letter case misses the cache and costs a second request. The scripted reply has no
    // product of that spelling, yet the query still succeeds.
    auto other_case = f.query({"shfe\\ag"}, "v1");
    ASSERT_TRUE(other_case);
    EXPECT_EQ(f.responder->received().size(), 2U);
}

TEST(ContractList, FailuresOfTheWorkerAndTheRequestAreReportedAndNothingIsKept) {
    struct Row {
        const char* name;
        std::optional<std::string> reply;  // none: no responder at all
        std::string code;
        std::string key_or_action;
    };
    const std::vector<Row> rows = {
        {"no worker", std::nullopt, "MD0001", "RETRY"},
        {"a refusal", R"({"ok":false,"data":null,"error":{"errorCode":"MD0002","errorMsg":"no"}})",
         "MD0002", ""},
        {"a reply that does not read", "not json", "MD0007", "RETRY"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        ContractListApp f;
        // The script refers to row instead of copying it. That holds because f is destroyed at the
        // end of each pass, while rows lives on.
        if (row.reply) f.respond([&](const std::string&) { return FakeReply{*row.reply}; });
        auto r = f.query({"SHFE\\ag"}, "v1");
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().error_code, row.code) << r.error().error_msg;
        // An empty expectation means the action is not checked, as for the refusal, rather than
        // that it must be empty.
        if (!row.key_or_action.empty()) {
            EXPECT_EQ(r.error().error_action, row.key_or_action);
        }
        if (row.code == "MD0007") {
            // The catalogue's text with the reader's words as its detail.
            EXPECT_EQ(r.error().error_msg.rfind("Failed to read the metadata reply: ", 0), 0U)
                << r.error().error_msg;
            ASSERT_FALSE(r.error().error_fields.empty());
            EXPECT_EQ(r.error().error_fields[0].key, "detail");
        }
        // Both places a success would write to are checked: the shared index and the user's file.
        EXPECT_FALSE(f.index->contract_metadata_read("SHFE\\ag"));
        EXPECT_TRUE(f.committed("alice").empty());
    }
}

TEST(ContractList, RefusedConnectionsAndTheEmptyList) {
    struct Row {
        const char* name;
        std::function<void(ContractListApp&)> setup;
        std::optional<std::string> connection_id;
        std::string code;
        std::string key;
    };
    // Returns a setup step that rewrites c1's stored record. The inner lambda captures by value
    // because it runs later, after the arguments of set_record are gone.
    const auto set_record = [](bool enabled, auto status) {
        return [=](ContractListApp& f) {
            auto record = *f.broker.records->get("c1");
            record.enabled = enabled;
            record.status = status;
            f.broker.records->upsert(record);
        };
    };
    using Status = domain::broker_connection_dm::BrokerConnectionStatus;
    // The empty id is a given id that matches no connection, not an absent one, and is refused
    // like an unknown id. For the signed-out row the blank key means that only the code is
    // compared.
    const std::vector<Row> rows = {
        {"an unknown id", [](ContractListApp&) {}, "zz", "IN0001",
         "IN0001.runtimeAdapterUnavailable"},
        {"the empty id", [](ContractListApp&) {}, "", "IN0001", "IN0001.runtimeAdapterUnavailable"},
        {"a disabled CQG connection", set_record(false, Status::connected), "c1", "IN0001",
         "IN0001.runtimeAdapterUnavailable"},
        {"a CQG connection still connecting", set_record(true, Status::connecting), "c1", "IN0001",
         "IN0001.runtimeAdapterUnavailable"},
        {"nobody signed in", [](ContractListApp& f) { f.broker.session->end_for_logout(); }, "c1",
         "US0002", ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        ContractListApp f;
        row.setup(f);
        auto r = f.query({"CME\\ES"}, row.connection_id);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().error_code, row.code);
        if (!row.key.empty()) {
            EXPECT_EQ(r.error().error_key, row.key);
        }
        // The refusal has to come before the driver is asked; the right error code alone would not
        // show that.
        EXPECT_TRUE(f.driver->calls.empty());
    }
    ContractListApp f;
    // With a usable connection, asking for no products is a success with an empty answer, not an
    // error.
    auto empty = f.query({}, "c1");
    ASSERT_TRUE(empty) << empty.error().error_msg;
    EXPECT_TRUE(empty->contracts_by_product.empty());
}

TEST(ContractList, ADriverConnectionIsAskedOnceForAllMissingProducts) {
    ContractListApp f;
    auto first = f.query({"CME\\ES"}, "c1");
    ASSERT_TRUE(first) << first.error().error_msg;
    // ES is cached by the first query, so the driver is asked only for NQ and ZN, in one call and
    // in the order requested. The answer still holds all three, the cached product joined with the
    // new ones.
    auto r = f.query({"CME\\ES", "CME\\NQ", "CBOT\\ZN"}, "c1");
    ASSERT_TRUE(r) << r.error().error_msg;
    EXPECT_EQ(r->contracts_by_product.size(), 3U);
    EXPECT_EQ(f.driver->calls,
              (std::vector<std::vector<std::string>>{{"CME\\ES"}, {"CME\\NQ", "CBOT\\ZN"}}));
    // Three records after two queries: ES, asked for twice, is stored once.
    EXPECT_EQ(f.committed("alice").size(), 3U);
}

TEST(ContractList, ARouteThatMovesDuringTheRequestKeepsNothingAndCommitsNothing) {
    struct Row {
        const char* name;
        std::function<void(ContractListApp&)> move;
        bool answered;  // the cached part answered (else the query fails)
    };
    const std::vector<Row> rows = {
        {"the route advanced",
         [](ContractListApp& f) {
             f.test.app.state<state::broker_state::MetadataRouteFenceState>()->advance_route("v1",
                                                                                             [] {});
         },
         true},
        {"a logout", [](ContractListApp& f) { f.broker.session->end_for_logout(); }, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        ContractListApp f;
        // The 300ms delay holds the reply back after the request has been received. The route or
        // session is changed in that gap, so the query meets the change only when its answer
        // arrives.
        f.respond([&](const std::string&) {
            return FakeReply{
                list_ack(
                    R"({"contracts_by_product":{"SHFE\\ag":[{"contract_date":"2506","tick_size":1}]}})"),
                300ms};
        });
        // Spawned rather than run through query(), which would block this thread until the answer
        // was in and leave no moment to make the move.
        auto task = f.test.runtime.spawn(
            ms::query_contract_list(f.test.app, {"SHFE\\ag"}, std::string("v1")));
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        // Waits until the worker has the request, so the move cannot happen before the query has
        // set out. The deadline keeps a request that does not arrive from hanging the test; the
        // assertion after the loop then fails.
        while (f.responder->received().empty() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(5ms);
        ASSERT_FALSE(f.responder->received().empty());
        row.move(f);
        auto done = f.test.block_on(ozmira_shared::async::timeout(60s, task.join()));
        // Three layers are opened here: the timeout, the join of the task, and the query's own
        // result, which **done reaches. The first two must succeed in both rows; only the last may
        // be an error.
        ASSERT_TRUE(done && *done);
        auto& r = **done;
        // A moved fence route answers the cached part (none here); a logout fails the check of
        // the session after the request.
        EXPECT_EQ(r.has_value(), row.answered);
        if (r) {
            EXPECT_TRUE(r->contracts_by_product.empty());
        }
        EXPECT_FALSE(f.index->contract_metadata_read("SHFE\\ag"));
        EXPECT_TRUE(f.committed("alice").empty());
        // The guest folder is checked as well, so that after the logout a commit landing under
        // that user instead of alice would be noticed.
        EXPECT_TRUE(f.committed("guest").empty());
    }
}

TEST(ContractList, SurfaceItemsTakeTheContractsOfTheirOptionKind) {
    ContractListApp f;
    // The loader below takes no connection id, so the metadata connection has to be selected
    // beforehand for the request to reach v1's worker.
    f.broker.select_metadata("v1", "vkm");
    f.respond([](const std::string&) {
        return FakeReply{list_ack(R"({"contracts_by_product":{"SHFE\\ag_o":[)"
                                  R"({"contract_date":"2506C6","c_p":"call","tick_size":1},)"
                                  R"({"contract_date":"2506P6","c_p":"put","tick_size":1},)"
                                  R"({"contract_date":"2506","tick_size":1},)"
                                  R"({"contract_date":"2509C6","c_p":"call","tick_size":1}]}})")};
    });
    // EXPECT is used because a fatal assertion cannot stand in a lambda that returns a value. A
    // failed load is reported here, so the empty list it then returns cannot pass for a product
    // without contracts.
    const auto symbols = [&](std::string product, OptionKind kind) {
        auto done = f.test.block_on(
            ms::load_contract_metadata_for_subscription(f.test.app, std::move(product), kind));
        EXPECT_TRUE(done) << (done ? "" : done.error().error_msg);
        return done ? *done : std::vector<std::string>{};
    };
    // Each symbol is the product code, a backslash and the contract date. The plain 2506 contract
    // has no option kind and so appears under neither call nor put.
    EXPECT_EQ(symbols("SHFE\\ag_o", OptionKind::call),
              (std::vector<std::string>{"SHFE\\ag_o\\2506C6", "SHFE\\ag_o\\2509C6"}));
    EXPECT_EQ(symbols("SHFE\\ag_o", OptionKind::put),
              (std::vector<std::string>{"SHFE\\ag_o\\2506P6"}));
    // The reply does not list this product, and the load still succeeds, with no symbols.
    EXPECT_TRUE(symbols("SHFE\\cu_o", OptionKind::call).empty());
}

}  // namespace
