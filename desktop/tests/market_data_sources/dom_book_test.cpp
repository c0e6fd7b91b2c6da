// Depth books: whole books and increments, the price order (signed zero, not-a-number), the reads;
// ticks reach the page only for contracts whose depth is wanted and never leave a stale book
// behind; a worker's depth over a real server.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "../event_intake/intake_support.hpp"
#include "outbound_events/app_event_bus.hpp"
#include "ozmira_shared/codec/api.hpp"
#include "services/marketdata_services/market_data_dom_ticks.hpp"
#include "sources_support.hpp"

namespace ozmira_halvo::state::broker_state {
namespace {

namespace np = ozmira_shared::nats::nats_payload;
namespace md = marketdata_state;
using test_support::Symbols;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

using Levels = std::vector<np::MarketDataDomLevel>;

np::MarketDataDomPrice tick(std::string contract, std::uint64_t first_id, Levels bids,
                            Levels offers = {}, std::uint64_t id = 0) {
    np::MarketDataDomPrice t;
    t.contract_id = std::move(contract);
    t.bid_dom = std::move(bids);
    t.offer_dom = std::move(offers);
    t.last_incremental_price_id = first_id;
    t.incremental_price_id = id;
    return t;
}

// Levels compared by their bits, so that a not-a-number price compares equal to itself.
std::string picture(const Levels& levels) {
    std::string out;
    for (const auto& level : levels) out += fmt::format("{}@{} ", level.v, level.p);
    return out;
}

TEST(DomBook, TicksBuildTheBookStepByStep) {
    MarketDataDomBookState books;
    const struct {
        const char* name;
        np::MarketDataDomPrice tick;
        Levels bids;    // highest first
        Levels offers;  // lowest first
    } steps[] = {
        {"a whole book",
         tick("CU", 0, {{10, 100.5}, {5, 100.0}}, {{7, 101.0}}, 10),
         {{10, 100.5}, {5, 100.0}},
         {{7, 101.0}}},
        {"an increment removes one bid",
         tick("CU", 10, {{0, 100.5}}, {}, 11),
         {{5, 100.0}},
         {{7, 101.0}}},
        {"an increment adds and replaces",
         tick("CU", 11, {{8, 99.5}, {6, 100.0}}, {{3, 102.0}}, 12),
         {{6, 100.0}, {8, 99.5}},
         {{7, 101.0}, {3, 102.0}}},
        {"volume 0 for a price not held changes nothing",
         tick("CU", 12, {{0, 98.0}}, {{0, 103.0}}),
         {{6, 100.0}, {8, 99.5}},
         {{7, 101.0}, {3, 102.0}}},
        {"ids are not compared: an older increment still applies",
         tick("CU", 3, {{1, 97.0}}, {}, 4),
         {{6, 100.0}, {8, 99.5}, {1, 97.0}},
         {{7, 101.0}, {3, 102.0}}},
        {"a whole book with only an offer", tick("CU", 0, {}, {{9, 101.5}}, 20), {}, {{9, 101.5}}},
        {"-0.0 and 0.0 are one level",
         tick("CU", 20, {{4, -0.0}, {2, 0.0}}),
         {{2, -0.0}},
         {{9, 101.5}}},
        {"not-a-number sorts above every price, as one level",
         tick("CU", 20, {{3, kNaN}, {1, 1e308}, {5, kNaN}}, {{6, kNaN}, {1, -1e308}}),
         {{5, kNaN}, {1, 1e308}, {2, -0.0}},
         {{1, -1e308}, {9, 101.5}, {6, kNaN}}},
        {"a not-a-number price is removed like any other",
         tick("CU", 20, {{0, kNaN}}),
         {{1, 1e308}, {2, -0.0}},
         {{1, -1e308}, {9, 101.5}, {6, kNaN}}},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        const auto book = books.dom_book_apply(step.tick);
        EXPECT_EQ(book.contract_id, "CU");
        EXPECT_EQ(picture(book.bid_dom), picture(step.bids));
        EXPECT_EQ(picture(book.offer_dom), picture(step.offers));
        EXPECT_EQ(book.last_incremental_price_id, step.tick.last_incremental_price_id);
        EXPECT_EQ(book.incremental_price_id, step.tick.incremental_price_id);
        // The snapshot is the same picture.
        const auto read = books.dom_book_snapshot("CU");
        ASSERT_TRUE(read);
        EXPECT_EQ(picture(read->bid_dom), picture(step.bids));
        EXPECT_EQ(picture(read->offer_dom), picture(step.offers));
    }
}

TEST(DomBook, ReadsRetainAndClear) {
    MarketDataDomBookState books;
    auto first = tick("CU", 0, {{1, 10.0}});
    first.latency.vkm_received_ms = 7;
    books.dom_book_apply(first);
    books.dom_book_apply(tick("AL", 0, {{2, 20.0}}));
    books.dom_book_apply(tick("ZN", 0, {{3, 30.0}}));
    // The last tick's latency, the requested id as given.
    EXPECT_EQ(books.dom_book_snapshot("CU")->latency.vkm_received_ms, 7u);
    EXPECT_FALSE(books.dom_book_snapshot("cu"));
    EXPECT_FALSE(books.dom_book_snapshot("NI"));

    books.dom_book_retain(Symbols{"CU", "ZN", "NI"});
    EXPECT_TRUE(books.dom_book_snapshot("CU"));
    EXPECT_FALSE(books.dom_book_snapshot("AL"));
    EXPECT_TRUE(books.dom_book_snapshot("ZN"));
    books.dom_book_retain({});
    EXPECT_FALSE(books.dom_book_snapshot("CU"));

    books.dom_book_apply(tick("CU", 0, {{1, 10.0}}));
    books.dom_book_clear();
    EXPECT_FALSE(books.dom_book_snapshot("CU"));
}

// The pair the coordinators compare: each domain's own (generation, desired revision).
TEST(DesiredRevision, FollowsEachDomainsWantedSet) {
    test_support::SourcesApp f;
    const auto prices = market_data_desired_revision(f.app, false);
    const auto depth = market_data_desired_revision(f.app, true);
    ASSERT_TRUE(prices && depth);
    const auto panel = test_support::window_panel("main");
    ASSERT_TRUE(md::market_data_reconcile_symbols(
        *f.depth, panel, md::market_data_acquire_source(*f.depth, panel, 3).value(), 1,
        Symbols{"CU"}));
    const auto raised = market_data_desired_revision(f.app, true);
    ASSERT_TRUE(raised);
    EXPECT_EQ(raised->first, depth->first);
    EXPECT_GT(raised->second, depth->second);
    EXPECT_EQ(market_data_desired_revision(f.app, false), prices);
}

// What reached the page: one entry per push on "trade:md:dom".
struct DomPushes {
    std::mutex mutex;
    std::vector<std::string> pushes;
    std::vector<std::string> taken() {
        std::lock_guard lock(mutex);
        return std::exchange(pushes, {});
    }
    std::size_t size() {
        std::lock_guard lock(mutex);
        return pushes.size();
    }
};

struct DomTickApp : test_support::SourcesApp {
    DomTickApp() {
        app.manage(std::make_shared<outbound_events::AppEventBus>(
            [this](const std::optional<std::string>&, std::string_view event,
                   std::string_view json) -> outbound_events::AppEventBus::EmitResult {
                if (event == "trade:md:dom") {
                    std::lock_guard lock(pushes.mutex);
                    pushes.pushes.emplace_back(json);
                }
                return {};
            }));
        app.manage(std::make_shared<auth_state::SessionState>(std::make_shared<TransitionGate>()));
        test_support::manage_provider_routing_states(app);
    }
    // The ladder panel's depth source wants exactly `symbols`.
    void want(const Symbols& symbols) {
        if (!generation) generation = md::market_data_acquire_source(*depth, ladder, 3).value();
        ASSERT_TRUE(
            md::market_data_reconcile_symbols(*depth, ladder, *generation, ++revision, symbols));
    }
    DomPushes pushes;
    md::MarketDataSourceId ladder = test_support::window_panel("main", "ladder");
    std::optional<std::uint64_t> generation;
    std::uint64_t revision = 0;
};

TEST(DomTicks, OnlyWantedContractsKeepABookAndReachThePage) {
    DomTickApp f;
    namespace mds = services::marketdata_services;
    mds::apply_adapter_dom_tick(f.app, "vkm", "c1", tick("CU", 0, {{1, 10.0}}));
    EXPECT_TRUE(f.pushes.taken().empty());
    EXPECT_FALSE(f.books->dom_book_snapshot("CU"));

    f.want({"CU", "AL"});
    mds::apply_adapter_dom_tick(f.app, "vkm", "c1", tick("CU", 0, {{1, 10.0}}));
    mds::apply_dom_tick(f.app, tick("AL", 0, {{2, 20.0}}));
    auto pushed = f.pushes.taken();
    ASSERT_EQ(pushed.size(), 2u);
    EXPECT_NE(pushed[0].find("\"contract_id\":\"CU\""), std::string::npos) << pushed[0];
    EXPECT_NE(pushed[0].find("\"backend_received_ms\":"), std::string::npos) << pushed[0];
    EXPECT_NE(pushed[0].find("\"kind\":\"trade-md-dom-price-update\""), std::string::npos);
    EXPECT_NE(pushed[1].find("\"contract_id\":\"AL\""), std::string::npos) << pushed[1];
    EXPECT_TRUE(f.books->dom_book_snapshot("CU")->latency.backend_received_ms);

    // CU is no longer wanted: its next tick takes the book with it, and nothing is pushed. When
    // it is wanted again, its book starts from the next tick, not from the old picture.
    f.want({"AL"});
    mds::apply_dom_tick(f.app, tick("CU", 1, {{5, 9.0}}));
    EXPECT_TRUE(f.pushes.taken().empty());
    EXPECT_FALSE(f.books->dom_book_snapshot("CU"));
    f.want({"AL", "CU"});
    mds::apply_dom_tick(f.app, tick("CU", 1, {{5, 9.0}}));
    EXPECT_EQ(picture(f.books->dom_book_snapshot("CU")->bid_dom), picture({{5, 9.0}}));
    // A session is not needed for the worker's own contract.
    EXPECT_EQ(f.pushes.taken().size(), 1u);
}

// Ticks racing the depth coordinator's retain, as a worker sends them: once CU is no longer
// wanted, its book is retained away and the worker has gone quiet for CU, no book of CU is left.
TEST(DomTicksConcurrency, NoBookOutlivesItsSubscriptionWhileTicksRaceTheRetain) {
    DomTickApp f;
    std::atomic<bool> stop{false};
    std::atomic<int> quiet_for{-1};  // the cycle for which the worker sends no CU, or -1
    std::atomic<int> quiet_seen{-1};
    std::thread worker([&] {
        for (std::uint64_t n = 0; !stop.load(); ++n) {
            const bool cu = n % 2 == 1;
            if (const int quiet = quiet_for.load(); cu && quiet >= 0) {
                quiet_seen = quiet;  // every CU tick before this one has been handled
                continue;
            }
            services::marketdata_services::apply_dom_tick(
                f.app, tick(cu ? "CU" : "AL", n, {{n + 1, 1.0}}));
        }
    });
    int stale = 0;
    bool flowing = true;
    for (int c = 0; c < 100 && flowing; ++c) {
        f.want({"CU", "AL"});
        quiet_for = -1;
        flowing =
            test_support::eventually([&] { return f.books->dom_book_snapshot("CU").has_value(); });
        f.want({"AL"});
        f.books->dom_book_retain(Symbols{"AL"});
        quiet_for = c;
        flowing = flowing && test_support::eventually([&] { return quiet_seen.load() == c; });
        if (f.books->dom_book_snapshot("CU")) ++stale;
    }
    stop = true;
    worker.join();
    EXPECT_TRUE(flowing);
    EXPECT_EQ(stale, 0);
    EXPECT_TRUE(f.books->dom_book_snapshot("AL"));
}

TEST(DomTicks, AWorkersDepthReachesThePageOnlyForASubscribedContract) {
    // The worker answers the depth subscription and then publishes a book for a contract nobody
    // asked for, and one for the contract that was asked for.
    auto book_of = [](const char* contract, double price) {
        return *ozmira_shared::codec::to_value(tick(contract, 0, {{4, price}}, {{2, price + 1}}));
    };
    test_support::FakeWorkerScript script;
    test_support::FakeWorkerStep step;
    step.reply = test_support::json(R"({"ok":true})");
    step.publish = {{"mktdata-dom.price.evt", book_of("AL2502", 20000.0), std::nullopt, 0},
                    {"mktdata-dom.price.evt", book_of("CU2501", 71230.0), std::nullopt, 0}};
    script.rules = {{"mktdata-dom.subscribe.req", {step}}};
    test_support::IntakeApp f(script);
    REQUIRE_NATS(f);
    const md::MarketDataSourceId ladder{md::MarketDataSourceType::window, "main", "dock", "l1"};
    ASSERT_TRUE(md::market_data_reconcile_symbols(
        *f.depth, ladder, md::market_data_acquire_source(*f.depth, ladder, 1).value(), 1,
        Symbols{"CU2501"}));
    outbound_events::BrokerSessionListenerSet set;
    ASSERT_TRUE(f.start(set));

    // The worker may still be connecting: a request nobody received yet is sent again.
    const auto subject = "broker.vkm." + f.id + ".mktdata-dom.subscribe.req";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    auto answer = f.test.block_on(f.publisher->request(
        subject, R"({"service":"halvo","symbols":["CU2501"]})", std::chrono::seconds(10)));
    while (!answer &&
           answer.error().kind ==
               ozmira_shared::nats::nats_client::NatsRequestErrorKind::NoResponders &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        answer = f.test.block_on(f.publisher->request(
            subject, R"({"service":"halvo","symbols":["CU2501"]})", std::chrono::seconds(10)));
    }
    ASSERT_TRUE(answer) << answer.error().describe();
    // The two books arrive in order on one stream: once CU2501's is on the page, AL2502's was
    // handled before it.
    const auto pushed = f.recorder->wait_for("trade:md:dom", {"contract_id", "CU2501"});
    ASSERT_EQ(pushed.size(), 1u);
    EXPECT_NE(pushed[0].find("71230"), std::string::npos) << pushed[0];
    EXPECT_EQ(f.recorder->count("trade:md:dom", {"contract_id", "AL2502"}), 0u);
    EXPECT_EQ(f.recorder->count("trade:md:dom"), 1u);
    EXPECT_FALSE(f.books->dom_book_snapshot("AL2502"));
    EXPECT_TRUE(f.books->dom_book_snapshot("CU2501"));
    f.stop(set);
}

}  // namespace
}  // namespace ozmira_halvo::state::broker_state
