// The CQG product preload against the CQG simulator over a real websocket, its batches read back
// from a real nats-server: the category tree and the product lists split over reports, user
// messages and quiet requests on cue, in virtual time for the deadlines. What each preload
// answers, which requests it sent (byte for byte for the first two), which batches went out and
// what the product-category mapping holds afterwards.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "../support/log_capture.hpp"
#include "../support/worker_harness.hpp"
#include "adapters/cqg/services/metadata/products.hpp"
#include "adapters/cqg/services/session/metadata_commands.hpp"
#include "adapters/cqg/webapi/testing/frames.hpp"
#include "cqg_sim.hpp"
#include "infra/transport/bounded_sink.hpp"
#include "infra/transport/ws_client.hpp"
#include "ozmira_shared/async/async.hpp"
#include "ozmira_shared/async/select.hpp"
#include "ozmira_shared/testing/fresh_process.hpp"
#include "ozmira_shared/testing/nats_test_server.hpp"
#include "state/accounts/account_state.hpp"
#include "state/accounts/cqg_account_feed.hpp"

namespace {

namespace asio = boost::asio;
namespace async = ozmira_shared::async;
namespace session = tessaro::adapters::cqg::services::session;
namespace cpp_metadata = tessaro::adapters::cqg::services::metadata;
namespace contracts = tessaro::adapters::cqg::services::metadata::contracts;
namespace webapi = tessaro::adapters::cqg::webapi;
namespace sim = ozmira_sim::cqg;
namespace payload = ozmira_shared::nats::nats_payload;
namespace state_orders = tessaro::adapters::cqg::state::orders;
using nlohmann::json;
using ozmira_shared::nats::nats_client::NatsClient;
using ozmira_shared::nats::nats_client::NatsMessage;
using ozmira_shared::nats::nats_client::NatsSubscription;
using namespace std::chrono_literals;

constexpr std::uint32_t kCppContract = 501;

class CppWallClock final : public async::WallClock {
public:
    std::uint64_t now_unix_ms() const override { return 1'798'545'600'000; }
};

webapi::SymbolCategory cpp_category(std::string id, std::string name, std::int32_t exchange = 1,
                                    bool can_filter = true) {
    webapi::SymbolCategory category;
    category.id = std::move(id);
    category.name = std::move(name);
    category.exchange_id = exchange;
    category.can_filter = can_filter;
    return category;
}

webapi::Symbol cpp_product(const std::string& name) {
    webapi::Symbol symbol;
    symbol.id = "S-" + name;
    symbol.name = name;
    symbol.product_metadata.emplace();
    return symbol;
}

// `count` products named <prefix><number>, numbers counting down (the tree's order is not the
// sorted one).
std::vector<webapi::Symbol> cpp_products(const std::string& prefix, std::size_t count) {
    std::vector<webapi::Symbol> out;
    for (std::size_t i = count; i > 0; --i) {
        const std::string number = std::to_string(1000 + i);
        out.push_back(cpp_product(prefix + number));
    }
    return out;
}

webapi::ServerMsg cpp_user_message(std::string text) {
    webapi::ServerMsg message;
    message.user_messages.emplace_back().text = std::move(text);
    return message;
}

// The usable categories CME (C1) and CBOT (C2) among three that are not usable, over one report.
sim::SimSymbolNode cpp_category_node(std::size_t reports = 1, bool last_unmarked = false) {
    sim::SimSymbolNode node;
    webapi::SymbolCategory deleted = cpp_category("C8", "NYMEX");
    deleted.deleted = true;
    node.categories = {cpp_category("C1", " CME "), cpp_category("C7", "ICE", 0), deleted,
                       cpp_category("C2", "CBOT"), cpp_category("C9", "EUREX", 1, false)};
    node.reports = reports;
    node.last_unmarked = last_unmarked;
    return node;
}

sim::SimSymbolTree cpp_small_tree() {
    sim::SimSymbolTree tree;
    tree["categories"] = cpp_category_node();
    tree["category:C1"] = {{cpp_product("NQ"), cpp_product(" ES ")}, 2};
    tree["category:C2"] = {{cpp_product("ZN")}, 1};
    return tree;
}

// What one preload did.
struct CppOutcome {
    std::string result;                    // "ok <code> <code>..." or "err <code> <key> <message>"
    std::vector<std::string> batches;      // "<count>" per batch, "<count> complete" for the last
    std::vector<json> batch_bodies;        // the batches as read
    std::vector<std::string> batch_texts;  // the batches as published
    std::vector<std::string> requests;     // "categories <id> <depth>" or "<root> <id> <depth>"
    std::vector<std::string> frames;       // the first two requests' bytes, in hex
    std::map<std::string, std::string> categories;  // product code -> category id
    std::vector<std::string> order;  // the subjects without the session's prefix, as they came
};

std::string cpp_hex(const std::vector<std::byte>& bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    for (std::byte b : bytes) {
        out += kDigits[std::to_integer<unsigned>(b) >> 4U];
        out += kDigits[std::to_integer<unsigned>(b) & 0xfU];
    }
    return out;
}

// A real nats-server, a client publishing as a session does and a subscription to the session's
// subjects in arrival order.
struct CppBus {
    CppBus() {
        auto started = ozmira_shared::testing::NatsTestServer::start();
        EXPECT_TRUE(started) << (started ? "" : started.error());
        if (!started) return;
        server = std::move(*started);
        auto client = NatsClient::connect(server->client_settings());
        EXPECT_TRUE(client);
        if (!client) return;
        nats.emplace(std::move(*client));
        auto scoped = ozmira_shared::nats::broker_subject_scope("ozmira", "cqg", "cpp");
        EXPECT_TRUE(scoped);
        scope.emplace(std::move(*scoped));
        subjects = session::build_cqg_session_subjects(scope);
        const std::string product = subjects.product.value_or("");
        prefix =
            product.substr(0, product.size() - std::string_view("metadata.product.evt").size());
        auto subscribed = nats->subscribe(prefix + ">", [this](NatsMessage&& message) {
            std::lock_guard lock(mutex);
            seen.push_back(std::move(message));
        });
        EXPECT_TRUE(subscribed);
        if (subscribed) subscription.emplace(std::move(*subscribed));
        EXPECT_TRUE(nats->flush(10s));
    }

    // Everything published so far, once a marker published after it has come back.
    std::vector<NatsMessage> drain() {
        if (nats->is_closed()) return {};
        const std::string marker = "cpp-marker-" + std::to_string(++markers);
        EXPECT_TRUE(nats->publish(*subjects.ping, marker));
        const bool back = tessaro_test::eventually([&] {
            std::lock_guard lock(mutex);
            return !seen.empty() && seen.back().payload == marker;
        });
        EXPECT_TRUE(back);
        std::lock_guard lock(mutex);
        std::vector<NatsMessage> out;
        for (NatsMessage& message : seen)
            if (!message.payload.starts_with("cpp-marker-")) out.push_back(std::move(message));
        seen.clear();
        return out;
    }

    std::unique_ptr<ozmira_shared::testing::NatsTestServer> server;
    std::optional<NatsClient> nats;
    std::optional<ozmira_shared::nats::BrokerSubjectScope> scope;
    session::CqgSessionSubjects subjects;
    std::string prefix;  // of every subject of the session
    std::mutex mutex;
    std::vector<NatsMessage> seen;
    std::optional<NatsSubscription> subscription;
    int markers = 0;
};

struct CppRun {
    sim::SimSymbolTree tree;
    std::vector<std::string> allowed_roots;
    bool with_subject = true;
    // When set: once the simulator has read this many requests, the time moves past every
    // deadline the session waits for from then on.
    std::optional<std::size_t> time_out_after_requests = std::nullopt;
    // The order statuses the session holds before it runs.
    std::vector<webapi::OrderStatus> statuses = {};
    // What the session runs instead of one preload, with what it answers.
    std::function<asio::awaitable<std::string>(contracts::CqgContractLoadSession&)> commands = {};
};

std::string cpp_error_text(const ozmira_shared::error::ApiError& error) {
    return "err " + error.error_code + " " + error.error_key.value_or("-") + " " + error.error_msg +
           (error.error_action ? " +action" : "");
}

CppOutcome cpp_preload(CppBus& bus, const CppRun& run) {
    CppOutcome outcome;
    sim::SimOptions options;
    options.tls = false;
    sim::CqgSim server(sim::SimScenario{{sim::SimConnectionScript{{}, {}, run.tree}}}, options);
    const auto clock = std::make_shared<async::VirtualClock>();
    async::Runtime rt{async::RuntimeOptions{0, 1, clock, {}}};
    CppWallClock wall;
    async::SteadyClock steady;
    tessaro::state::accounts::account_state::AccountStateStore store{steady};
    tessaro::state::accounts::cqg_account_feed::CqgAccountFeed feed;
    session::CqgSessionPublishers publishers;
    session::CqgSessionCaches caches;
    caches.contracts.contracts_by_id[kCppContract] = {
        "CME\\ES\\202603", "F.US.EPH26", "E-mini", 0.25, 0.25, kCppContract, 2};
    const session::CqgSessionSubjects subjects =
        run.with_subject ? bus.subjects : session::CqgSessionSubjects{};
    state_orders::cache_cqg_order_statuses(caches.cached_order_statuses, run.statuses);
    std::atomic<std::uint32_t> ids{100};
    // The deadlines' cue, on a thread of its own: the runtime runs on this one. A wait for an
    // answer parked on the clock is taken past its deadline until the run is over; a write still
    // in flight (the simulator may have read it before the session saw it complete) never is:
    // every write's bound is shorter than an answer's.
    std::atomic<bool> over{false};
    std::thread cue;
    if (run.time_out_after_requests) {
        cue = std::thread([&server, &clock, &over, count = *run.time_out_after_requests] {
            if (!server.wait_for_client_frames(count)) return;
            const auto longest_write = tessaro::infra::transport::bounded_sink::cqg_write_deadline(
                tessaro::infra::transport::bounded_sink::CqgWriteClass::critical);
            while (!over.load()) {
                if (!clock->wait_for_sleepers(1, 50ms)) continue;
                const auto next = clock->next_deadline();
                if (next && *next - clock->now() > longest_write)
                    clock->advance(contracts::kCqgContractReplyDeadline);
                else
                    std::this_thread::yield();
            }
        });
    }
    auto ran = rt.block_on(async::co_invoke([&]() -> asio::awaitable<void> {
        const std::string url = server.url();
        auto connected = co_await tessaro::infra::transport::ws_client::connect_ws_client(url);
        EXPECT_TRUE(connected) << (connected ? "" : connected.error());
        if (!connected) co_return;
        auto& link = **connected;
        auto channel = async::bounded<session::CqgSessionRead>(64);
        session::CqgSessionRecord record{
            link.sink(), "cqg-1", "ann",      std::nullopt, wall, bus.nats ? &*bus.nats : nullptr,
            subjects,    caches,  publishers, feed,         store};
        const auto pump =
            [&link](async::Sender<session::CqgSessionRead> tx) -> asio::awaitable<void> {
            for (;;) {
                session::CqgSessionRead read = co_await link.read_frame();
                const bool last = !read || !*read;
                auto sent = co_await tx.send(std::move(read));
                if (!sent || last) co_return;
            }
        };
        const auto work = [&]() -> asio::awaitable<void> {
            contracts::CqgContractLoadSession load{record, channel.second, ids};
            if (run.commands) {
                outcome.result = co_await run.commands(load);
                co_return;
            }
            auto loaded = co_await cpp_metadata::preload_cqg_products(
                load, caches.product_categories, run.allowed_roots,
                contracts::kCqgContractReplyDeadline);
            if (!loaded) {
                outcome.result = cpp_error_text(loaded.error());
                co_return;
            }
            outcome.result = "ok";
            for (const payload::Product& product : *loaded)
                outcome.result +=
                    " " + payload::product_code(product.exchange_name, product.product_name);
        };
        auto pumped = pump(std::move(channel.first));
        auto worked = work();
        co_await async::select(std::move(pumped), std::move(worked));
        link.sink().close();
    }));
    over.store(true);
    if (cue.joinable()) cue.join();
    EXPECT_TRUE(ran);
    for (const auto& [code, entry] : caches.product_categories)
        outcome.categories[code] = entry.category_id.value_or("-");
    // Every product a preload recorded is in the session's catalogue too.
    if (!run.commands) {
        EXPECT_EQ(caches.products.size(), caches.product_categories.size());
    }
    for (const sim::SimClientFrame& frame : server.client_frames()) {
        if (!frame.message || frame.message->information_requests.size() != 1) {
            outcome.requests.push_back("?");
            continue;
        }
        const webapi::InformationRequest& request = frame.message->information_requests[0];
        if (outcome.frames.size() < 2) outcome.frames.push_back(cpp_hex(frame.bytes));
        const std::string id = std::to_string(request.id);
        if (request.symbol_category_list_request) {
            const auto& list = *request.symbol_category_list_request;
            outcome.requests.push_back("categories " + id + " " +
                                       std::to_string(list.field_2.value_or(0)) +
                                       (list.field_1 ? " parent" : ""));
        } else if (request.symbol_list_request) {
            const auto& list = *request.symbol_list_request;
            std::string roots;
            for (const std::string& root : list.field_1) roots += root;
            outcome.requests.push_back(roots + " " + id + " " +
                                       std::to_string(list.field_2.value_or(0)) +
                                       (list.field_3 ? " parent" : ""));
        } else if (request.symbol_resolution_request) {
            outcome.requests.push_back("resolution " + id);
        } else {
            outcome.requests.push_back("?");
        }
    }
    for (NatsMessage& message : bus.drain()) {
        // The subject without the session's prefix.
        outcome.order.push_back(message.subject.substr(bus.prefix.size()));
        if (message.subject != bus.subjects.product) continue;
        outcome.batch_texts.push_back(message.payload);
        json body = json::parse(message.payload, nullptr, false);
        const bool complete = body.value("is_complete", false);
        outcome.batches.push_back(std::to_string(body["products"].size()) +
                                  (complete ? " complete" : ""));
        outcome.batch_bodies.push_back(std::move(body));
    }
    return outcome;
}

struct CppRow {
    std::string name;
    CppRun run;
    std::string result;
    std::vector<std::string> requests;
    std::vector<std::string> batches;
    std::map<std::string, std::string> categories;  // checked when not empty
};

// The names of a batch's products, "<exchange>\<product>".
std::vector<std::string> cpp_batch_codes(const json& batch) {
    std::vector<std::string> out;
    for (const json& product : batch["products"])
        out.push_back(product.value("exchange_name", "") + "\\" +
                      product.value("product_name", ""));
    return out;
}

TEST(CqgProductPreload, EachPreloadAnswersPublishesAndMapsAsItsTreeSays) {
    CppBus bus;
    ASSERT_TRUE(bus.nats);
    const std::string both = "ok CBOT\\ZN CME\\ES CME\\NQ";
    const std::vector<std::string> both_requests = {"categories 100 3", "C1 101 1", "C2 102 1"};
    const std::map<std::string, std::string> both_mapped = {
        {"CME\\NQ", "C1"}, {"CME\\ES", "C1"}, {"CBOT\\ZN", "C2"}};

    sim::SimSymbolTree three_reports = cpp_small_tree();
    three_reports["categories"] = cpp_category_node(3);
    sim::SimSymbolTree unmarked = cpp_small_tree();
    unmarked["categories"] = cpp_category_node(3, true);

    sim::SimSymbolTree large = cpp_small_tree();
    large["category:C1"] = {cpp_products("A", 120), 2};
    large["category:C2"] = {cpp_products("B", 130), 3};
    sim::SimSymbolTree hundred = cpp_small_tree();
    hundred["category:C1"] = {cpp_products("A", 60), 1};
    hundred["category:C2"] = {cpp_products("B", 40), 1};

    // CME twice: the products of both are listed under the same exchange name.
    sim::SimSymbolTree twice = cpp_small_tree();
    twice["categories"].categories.push_back(cpp_category("C3", "CME"));
    twice["category:C3"] = {{cpp_product("ES"), cpp_product("RTY")}, 1};

    sim::SimSymbolTree user_message = cpp_small_tree();
    user_message["category:C2"].before = {cpp_user_message("Market data entitlement changed")};

    // Three roots, the third never answered; the first two bring 100 and 110 products.
    sim::SimSymbolTree quiet = cpp_small_tree();
    quiet["categories"].categories.push_back(cpp_category("C3", "EUREX"));
    quiet["category:C1"] = {cpp_products("A", 100), 1};
    quiet["category:C2"] = {cpp_products("B", 110), 1};
    quiet["category:C3"] = {{cpp_product("FGBL")}, 1};
    quiet["category:C3"].quiet = true;

    sim::SimSymbolTree unknown_root = cpp_small_tree();
    unknown_root.erase("category:C2");
    sim::SimSymbolTree no_categories = cpp_small_tree();
    no_categories.erase("categories");

    const std::vector<CppRow> rows = {
        {"no allowed roots: every usable category",
         {cpp_small_tree(), {}},
         both,
         both_requests,
         {"3 complete"},
         both_mapped},
        {"blank allowed roots only",
         {cpp_small_tree(), {" ", ""}},
         both,
         both_requests,
         {"3 complete"},
         {}},
        {"a lower-case root with blanks",
         {cpp_small_tree(), {" cme\t"}},
         "ok CME\\ES CME\\NQ",
         {"categories 100 3", "C1 101 1"},
         {"2 complete"},
         {{"CME\\NQ", "C1"}, {"CME\\ES", "C1"}}},
        {"the categories over three reports",
         {three_reports, {}},
         both,
         both_requests,
         {"3 complete"},
         {}},
        {"the last of three reports without its completeness",
         {unmarked, {}},
         both,
         both_requests,
         {"3 complete"},
         {}},
        {"no root", {cpp_small_tree(), {"LME"}}, "ok", {"categories 100 3"}, {"0 complete"}, {}},
        {"250 products", {large, {}}, "", both_requests, {"100", "100", "50 complete"}, {}},
        {"exactly 100 products", {hundred, {}}, "", both_requests, {"100", "0 complete"}, {}},
        {"one product under two roots",
         {twice, {}},
         "ok CBOT\\ZN CME\\ES CME\\NQ CME\\RTY",
         {"categories 100 3", "C1 101 1", "C2 102 1", "C3 103 1"},
         {"4 complete"},
         {{"CME\\NQ", "C1"}, {"CME\\ES", "C3"}, {"CBOT\\ZN", "C2"}, {"CME\\RTY", "C3"}}},
        {"no product subject", {cpp_small_tree(), {}, false}, both, both_requests, {}, both_mapped},
        {"a user message on the second root",
         {user_message, {}},
         "err MD2113 - Market data entitlement changed",
         both_requests,
         {},
         {{"CME\\NQ", "C1"}, {"CME\\ES", "C1"}}},
        {"a timeout on the third root",
         {quiet, {}, true, 4},
         "err MD2113 MD2113.requestTimedOut CQG metadata request timed out",
         {"categories 100 3", "C1 101 1", "C2 102 1", "C3 103 1"},
         {"100", "100"},
         {}},
        {"a root CQG does not know",
         {unknown_root, {}},
         "err MD2113 - unknown symbol node category:C2",
         both_requests,
         {},
         {}},
        {"a category list CQG refuses",
         {no_categories, {}},
         "err MD2113 - unknown symbol node categories",
         {"categories 100 3"},
         {},
         {}},
    };
    for (const CppRow& row : rows) {
        SCOPED_TRACE(row.name);
        const CppOutcome outcome = cpp_preload(bus, row.run);
        if (!row.result.empty()) {
            EXPECT_EQ(outcome.result, row.result);
        }
        EXPECT_EQ(outcome.requests, row.requests);
        EXPECT_EQ(outcome.batches, row.batches);
        if (!row.categories.empty()) {
            EXPECT_EQ(outcome.categories, row.categories);
        }
    }
}

// The batches of a large preload: full ones in arrival order as soon as a root brings the pending
// products to 100, the final rest sorted; the returned list whole and sorted.
TEST(CqgProductPreload, FullBatchesGoInArrivalOrderAndTheFinalRestSorted) {
    CppBus bus;
    ASSERT_TRUE(bus.nats);
    sim::SimSymbolTree tree = cpp_small_tree();
    tree["category:C1"] = {cpp_products("A", 120), 2};
    tree["category:C2"] = {cpp_products("B", 130), 3};
    const CppOutcome outcome = cpp_preload(bus, {tree, {}});
    ASSERT_EQ(outcome.batch_bodies.size(), 3U);
    const auto first = cpp_batch_codes(outcome.batch_bodies[0]);
    const auto second = cpp_batch_codes(outcome.batch_bodies[1]);
    const auto last = cpp_batch_codes(outcome.batch_bodies[2]);
    // A counts down from A1120: the first batch is A1120..A1021, the second the rest of A then
    // B1130..B1051, the final one B1001..B1050 sorted.
    ASSERT_EQ(first.size(), 100U);
    EXPECT_EQ(first.front(), "CME\\A1120");
    EXPECT_EQ(first.back(), "CME\\A1021");
    ASSERT_EQ(second.size(), 100U);
    EXPECT_EQ(second[19], "CME\\A1001");
    EXPECT_EQ(second[20], "CBOT\\B1130");
    ASSERT_EQ(last.size(), 50U);
    EXPECT_EQ(last.front(), "CBOT\\B1001");
    EXPECT_EQ(last.back(), "CBOT\\B1050");
    EXPECT_TRUE(std::is_sorted(last.begin(), last.end()));
    EXPECT_FALSE(outcome.batch_bodies[1].value("is_complete", true));
    // The returned list: CBOT's 130 first, then CME's 120, each sorted.
    ASSERT_TRUE(outcome.result.starts_with("ok CBOT\\B1001 CBOT\\B1002 "));
    EXPECT_NE(outcome.result.find(" CBOT\\B1130 CME\\A1001 "), std::string::npos);
    EXPECT_TRUE(outcome.result.ends_with(" CME\\A1120"));
}

// What goes on the wire: the category list request and the first product list request, written
// by hand from the field numbers; and the product event as the desktop program reads it.
TEST(CqgProductPreload, TheRequestsAndTheBatchAreTheirExactBytes) {
    CppBus bus;
    ASSERT_TRUE(bus.nats);
    const CppOutcome outcome = cpp_preload(bus, {cpp_small_tree(), {"CME"}});
    ASSERT_EQ(outcome.frames.size(), 2U);
    // ClientMsg{1: InformationRequest{1: 100, 21: SymbolCategoryListRequest{2: 3}}}.
    EXPECT_EQ(outcome.frames[0],
              "0a07"
              "0864"
              "aa01021003");
    // ClientMsg{1: InformationRequest{1: 101, 22: SymbolListRequest{1: "C1", 2: 1}}}.
    EXPECT_EQ(outcome.frames[1],
              "0a0b"
              "0865"
              "b20106"
              "0a024331"
              "1001");
    ASSERT_EQ(outcome.batch_texts.size(), 1U);
    EXPECT_EQ(outcome.batch_texts[0],
              R"({"products":[{"contract_multiplier":0.0,"exchange_name":"CME","gtc_enabled":true,)"
              R"("option_type":null,"product_name":"ES","product_type":0,"tick_size":0.0,)"
              R"("underlying_product_name":""},{"contract_multiplier":0.0,"exchange_name":"CME",)"
              R"("gtc_enabled":true,"option_type":null,"product_name":"NQ","product_type":0,)"
              R"("tick_size":0.0,"underlying_product_name":""}],"is_complete":true})");

    const CppOutcome none = cpp_preload(bus, {cpp_small_tree(), {"LME"}});
    ASSERT_EQ(none.batch_texts.size(), 1U);
    EXPECT_EQ(none.batch_texts[0], R"({"products":[],"is_complete":true})");
}

// The session's own handling goes on while the preload waits: a price and an order status the
// simulator sends before a root's products reach their subscribers before the preload's final
// batch.
TEST(CqgProductPreload, PricesAndOrdersSentDuringAPreloadArePublishedDuringIt) {
    CppBus bus;
    ASSERT_TRUE(bus.nats);
    webapi::ServerMsg price;
    webapi::RealTimeMarketData& data = price.real_time_market_data.emplace_back();
    data.contract_id = kCppContract;
    data.is_snapshot = true;
    webapi::Quote& quote = data.quotes.emplace_back();
    quote.type = 1;
    quote.scaled_price = 20000;
    quote.scaled_volume = 3;
    quote.volume.emplace().significand = 3;
    webapi::ServerMsg order;
    webapi::OrderStatus& status = order.order_statuses.emplace_back();
    status.chain_order_id = "O1";
    status.order_id = "O1";
    status.account_id = 7;
    status.status = 3;
    webapi::Order& placed = status.order.emplace();
    placed.account_id = 7;
    placed.contract_id = kCppContract;
    placed.uint32_qty = 1;
    placed.cl_order_id = "C1";
    placed.side = 1;
    placed.order_type = 2;
    sim::SimSymbolTree tree = cpp_small_tree();
    tree["category:C2"].before = {price, order};
    const CppOutcome outcome = cpp_preload(bus, {tree, {}});
    EXPECT_EQ(outcome.result, "ok CBOT\\ZN CME\\ES CME\\NQ");
    EXPECT_EQ(outcome.order, (std::vector<std::string>{"mktdata.price.evt", "mktdata-dom.price.evt",
                                                       "trade.order.evt", "metadata.product.evt"}));
}

// What a preload logs, and a batch the client refuses: logged with its subject, the preload goes
// on to its answer.
TEST(CqgProductPreload, ItsLinesNameTheSessionTheRequestsAndTheCounts) {
    ozmira_shared::testing::in_fresh_process([] {
        std::string result;
        std::string refused;
        std::string subject;
        const std::string lines = tessaro_test::capture_log_lines("info", [&] {
            CppBus bus;
            ASSERT_TRUE(bus.nats);
            subject = bus.subjects.product.value_or("");
            result = cpp_preload(bus, {cpp_small_tree(), {" cme", "x\"y"}}).result;
            bus.nats->close();
            refused = cpp_preload(bus, {cpp_small_tree(), {}}).result;
        });
        EXPECT_EQ(result, "ok CME\\ES CME\\NQ");
        EXPECT_EQ(refused, "ok CBOT\\ZN CME\\ES CME\\NQ");
        // The session's part of every INFO line.
        const std::string who = "broker_instance=cqg-1 username=\"ann\" ";
        const std::vector<std::string> expected = {
            "INFO CQG exchange category list request sent " + who + "request_id=100",
            "INFO CQG product preload exchange/category roots collected " + who +
                "total_exchange_categories=2 exchange_categories_loaded=1 allowed_roots=[\" cme\", "
                "\"x\\\"y\"]",
            "INFO CQG product list request sent " + who + "request_id=101 exchange=CME",
            "INFO CQG product preload completed " + who + "loaded_products=2",
            "WARN CQG product batch publish failed subject=" + subject + " error=",
            "INFO CQG product preload completed " + who + "loaded_products=3",
        };
        for (const std::string& line : expected)
            EXPECT_NE(lines.find(line), std::string::npos) << line << "\n" << lines;
    });
}

// An order status of a contract the session does not know, whose own metadata names its CQG
// symbol: the recovery pass after a load tries to resolve it (CQG never answers here).
webapi::OrderStatus cpp_unknown_contract_status() {
    webapi::OrderStatus status;
    status.chain_order_id = "O1";
    status.account_id = 7;
    status.order.emplace().contract_id = 777;
    webapi::ContractMetadata& metadata = status.contract_metadata.emplace_back();
    metadata.contract_id = 777;
    metadata.contract_symbol = "F.US.ESZ25";
    return status;
}

struct CppCommandRow {
    std::string name;
    CppRun run;
    std::string result;
    std::size_t resolutions;          // resolution requests the recovery pass sent
    std::vector<std::string> warned;  // the WARN lines of the pass, by load
};

// The commands: the recovery pass after a successful load only, over the cached statuses; a pass
// that fails is logged and the load's answer stands.
TEST(CqgMetadataCommands, TheRecoveryPassFollowsOnlyASuccessfulLoadAndCannotChangeItsAnswer) {
    const auto products = [](std::vector<std::string> roots) {
        return [roots](contracts::CqgContractLoadSession& load) -> asio::awaitable<std::string> {
            auto answer = co_await session::run_cqg_product_list_command(load, roots);
            if (!answer) co_return cpp_error_text(answer.error());
            co_return "products " + std::to_string(answer->size());
        };
    };
    const auto contract_list =
        [](contracts::CqgContractLoadSession& load) -> asio::awaitable<std::string> {
        // The exchange of ES, as an earlier product list left it in the session's catalogue.
        load.session.caches.products["CME\\ES"] = payload::Product{};
        auto answer = co_await session::run_cqg_contract_list_command(load, {});
        if (!answer) co_return cpp_error_text(answer.error());
        co_return "contracts " + std::to_string(answer->contracts_by_product.size());
    };
    sim::SimSymbolTree refusing = cpp_small_tree();
    refusing["category:C2"].before = {cpp_user_message("Market data entitlement changed")};
    const std::string warn = "WARN CQG cached order-contract resolution after ";
    const std::string fields =
        " failed broker_instance=cqg-1 username=\"ann\" error_code=MD2105 error_msg=";
    const std::vector<CppCommandRow> rows = {
        {"a product list whose pass fails",
         {cpp_small_tree(), {}, true, 4, {cpp_unknown_contract_status()}, products({})},
         "products 3",
         1,
         {warn + "product load" + fields}},
        {"an empty contract list whose pass fails",
         {cpp_small_tree(), {}, true, 1, {cpp_unknown_contract_status()}, contract_list},
         "contracts 0",
         1,
         {warn + "contract load" + fields}},
        {"a product list that fails",
         {refusing, {}, true, std::nullopt, {cpp_unknown_contract_status()}, products({})},
         "err MD2113 - Market data entitlement changed",
         0,
         {}},
        {"a product list without cached statuses",
         {cpp_small_tree(), {}, true, std::nullopt, {}, products({"CBOT"})},
         "products 1",
         0,
         {}},
    };
    for (const CppCommandRow& row : rows) {
        SCOPED_TRACE(row.name);
        ozmira_shared::testing::in_fresh_process([&row, &warn] {
            CppOutcome outcome;
            const std::string lines = tessaro_test::capture_log_lines("info", [&] {
                CppBus bus;
                ASSERT_TRUE(bus.nats);
                outcome = cpp_preload(bus, row.run);
            });
            EXPECT_EQ(outcome.result, row.result);
            std::size_t resolutions = 0;
            for (const std::string& request : outcome.requests)
                if (request.starts_with("resolution")) ++resolutions;
            EXPECT_EQ(resolutions, row.resolutions);
            for (const std::string& line : row.warned)
                EXPECT_NE(lines.find(line), std::string::npos) << line << "\n" << lines;
            if (row.warned.empty()) {
                EXPECT_EQ(lines.find(warn), std::string::npos) << lines;
            }
        });
    }
}

}  // namespace
