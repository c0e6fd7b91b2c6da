// The product preload over real state: the connection path through a CQG or CTP driver that
// answers when the test lets it, the request's edge cases (cached only, forced, unknown or
// unusable instances, a session gone), a route that moves while the driver answers, and two
// forced loads of one route whose later lease wins.
#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bootstrap/workflow_routes.hpp"
#include "outbound_events/app_event_bus.hpp"
#include "ozmira_shared/async/notify.hpp"
#include "ozmira_shared/async/select.hpp"
#include "quiet_driver.hpp"
#include "services/broker_connection_services/broker_connection_service.hpp"
#include "services/metadata_services/product_service.hpp"
#include "state/broker_state/broker_metadata_state.hpp"
#include "state/config_state/runtime_config_state.hpp"
#include "test_app.hpp"

namespace ozmira_halvo::services::metadata_services {
namespace {

namespace asio = boost::asio;
namespace async = ozmira_shared::async;
using namespace std::chrono_literals;
using domain::broker_connection_dm::BrokerConnectionStatus;
using domain::broker_connection_dm::TessaroKind;
using domain::metadata_dm::MetadataSnapshot;
using domain::metadata_dm::ProductMetadataRequest;
using infra::adapters::AdapterRuntimeEntry;
using ozmira_shared::Result;
using ozmira_shared::nats::nats_payload::Product;
using state::broker_state::BrokerMetadataState;
using state::broker_state::MetadataRouteFenceState;
using state::broker_state::RouteIdentity;

// A driver of one kind whose product list records the roots it was given and, while `held`,
// waits for the test to release that call (calls released in any order).
class GatedDriver final : public test_support::QuietDriver {
public:
    explicit GatedDriver(TessaroKind kind) : QuietDriver(kind) {}

    std::vector<Product> answer;
    bool held = false;
    std::shared_ptr<async::Notify> entered = std::make_shared<async::Notify>();

    asio::awaitable<Result<std::vector<Product>>> query_product_list(
        AdapterRuntimeEntry, std::optional<std::vector<std::string>> roots) override {
        auto gate = std::make_shared<async::Notify>();
        {
            std::lock_guard lock(mutex_);
            roots_.push_back(roots.value_or(std::vector<std::string>{"<none>"}));
            if (held) gates_.push_back(gate);
        }
        entered->notify_one();
        if (held) co_await gate->notified();
        co_return answer;
    }
    std::vector<std::vector<std::string>> roots() const {
        std::lock_guard lock(mutex_);
        return roots_;
    }
    std::size_t calls() const { return roots().size(); }
    // Lets the `index`th held call (in the order they came) answer.
    void release(std::size_t index) {
        std::lock_guard lock(mutex_);
        gates_.at(index)->notify_one();
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::vector<std::string>> roots_;
    std::vector<std::shared_ptr<async::Notify>> gates_;
};

struct PreloadFixture {
    test_support::TestApp test;
    test_support::BrokerApp broker{test};
    std::shared_ptr<BrokerMetadataState> metadata = std::make_shared<BrokerMetadataState>();
    std::shared_ptr<GatedDriver> cqg = std::make_shared<GatedDriver>(TessaroKind::cqg);
    std::shared_ptr<GatedDriver> ctp = std::make_shared<GatedDriver>(TessaroKind::ctp);
    std::string identity;
    // How often the market data was told that a catalogue was stored.
    std::shared_ptr<std::atomic<int>> told = std::make_shared<std::atomic<int>>(0);

    // `program_steps`: the program's own steps after a stored catalogue (its start-up's routes) in
    // place of the count.
    explicit PreloadFixture(bool program_steps = false) {
        test.app.manage(metadata);
        if (program_steps)
            bootstrap::register_workflow_routes(test.app);
        else
            test.app.manage(std::make_shared<MetadataDriverSteps>(MetadataDriverSteps{
                .preload = &broker_connection_services::preload_connection_products,
                .contract_list = {},
                .products_loaded = [told = told](const platform::shell::AppHandle&) { ++*told; }}));
        broker.runtimes->register_driver(cqg);
        broker.runtimes->register_driver(ctp);
        identity = broker.sign_in();
        cqg->answer = {test_support::listed_product("CME", "ZN"),
                       test_support::listed_product(" CBOT ", "ZB "),
                       test_support::listed_product("CBOT", "ZB")};
        ctp->answer = {test_support::listed_product("SHFE", "ag")};
    }
    // A connected connection of `kind` with its configured instance and its running runtime.
    void run_connection(const std::string& id, TessaroKind kind) {
        broker.add_live_connection(id, kind);
        ASSERT_TRUE(test.block_on(broker.runtimes->connect(*broker.records->get(id), {"u", "p"})));
    }
    void set_roots(std::vector<std::string> roots) {
        auto config = test.app.state<state::config_state::RuntimeConfigState>();
        auto current = config->snapshot().value_or(domain::config_dm::RuntimeConfig{});
        current.cqg_preload_roots = std::move(roots);
        config->store_config(std::move(current));
    }
    Result<MetadataSnapshot> preload(ProductMetadataRequest request,
                                     std::vector<MetadataSnapshot>* notices = nullptr) {
        MetadataSourceReport report;
        if (notices)
            report = [notices](const MetadataSnapshot& notice) { notices->push_back(notice); };
        auto done = test.block_on(async::timeout(
            30s, preload_adapter_products(test.app, std::move(request), std::move(report))));
        if (!done) throw std::runtime_error("the preload did not end");
        return std::move(*done);
    }
    // Starts a preload that the test awaits later.
    auto spawn(ProductMetadataRequest request) {
        return test.runtime.spawn(preload_adapter_products(test.app, std::move(request), {}));
    }
    template <class Task>
    Result<MetadataSnapshot> join(Task& task) {
        auto done = test.block_on(async::timeout(30s, task.join()));
        if (!done || !*done) throw std::runtime_error("the preload did not end");
        return std::move(**done);
    }
    void wait_entered(GatedDriver& driver) {
        EXPECT_TRUE(test.block_on(async::timeout(30s, driver.entered->notified())))
            << "the driver was never asked";
    }
};

ProductMetadataRequest preload_request(std::optional<std::string> id, bool cached_only,
                                       bool force) {
    ProductMetadataRequest request;
    request.connection_id = std::move(id);
    request.cached_only = cached_only;
    request.force = force;
    return request;
}

std::vector<std::string> product_names(const std::vector<Product>& products) {
    std::vector<std::string> out;
    for (const auto& p : products) out.push_back(p.exchange_name + "/" + p.product_name);
    return out;
}

void expect_empty_preload(const Result<MetadataSnapshot>& r) {
    ASSERT_TRUE(r) << r.error().error_key.value_or(r.error().error_code);
    EXPECT_TRUE(r->products.empty());
    EXPECT_FALSE(r->adapter_type);
    EXPECT_FALSE(r->connection_id);
    EXPECT_EQ(r->revision, 0U);
    EXPECT_FALSE(r->enum_mappings);
    EXPECT_TRUE(r->loading_complete);
}

void expect_preload_unavailable(const Result<MetadataSnapshot>& r) {
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().error_key, "IN0001.runtimeAdapterUnavailable");
    EXPECT_EQ(r.error().error_msg, "No connected adapter instance is available for 'metadata'");
}

TEST(ProductPreload, TheDriverPathGivesOneProductPerKeyFromTheConfiguredRootsAndStoresIt) {
    struct Row {
        TessaroKind kind;
        std::string id;
        std::vector<std::string> expected_roots;
        std::vector<std::string> expected;  // the catalogue, in key order
    };
    const std::vector<Row> rows = {
        // The later of two products of one trimmed key stands for both.
        {TessaroKind::cqg, "c1", {"ZN", "ZB"}, {"CBOT/ZB", "CME/ZN"}},
        {TessaroKind::ctp, "t1", {}, {"SHFE/ag"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.id);
        PreloadFixture f;
        f.run_connection(row.id, row.kind);
        f.set_roots({"ZN", "ZB"});
        std::vector<MetadataSnapshot> notices;
        auto r = f.preload(preload_request(row.id, false, true), &notices);
        ASSERT_TRUE(r) << r.error().error_key.value_or(r.error().error_code);
        auto& driver = row.kind == TessaroKind::cqg ? *f.cqg : *f.ctp;
        EXPECT_EQ(driver.roots(), std::vector<std::vector<std::string>>{row.expected_roots});
        EXPECT_EQ(product_names(r->products), row.expected);
        EXPECT_EQ(r->revision, 2U);
        EXPECT_FALSE(r->enum_mappings);
        EXPECT_TRUE(r->loading_complete);
        const std::string kind(domain::broker_connection_dm::tessaro_kind_name(row.kind));
        EXPECT_EQ(r->adapter_type, kind);
        EXPECT_EQ(r->connection_id, row.id);
        // The source was reported once, before the load.
        ASSERT_EQ(notices.size(), 1U);
        EXPECT_EQ(notices[0].adapter_type, kind);
        EXPECT_EQ(notices[0].connection_id, row.id);
        EXPECT_FALSE(notices[0].loading_complete);
        EXPECT_TRUE(notices[0].products.empty());
        // Stored for the route; the live catalogue is not taken over by a named connection that
        // did not own it.
        auto stored = f.metadata->broker_metadata_catalogue_for({row.id, kind});
        ASSERT_TRUE(stored);
        EXPECT_EQ(product_names(stored->products), row.expected);
        // The market data routes its symbols again: a contract path goes to the connection
        // whose loaded products list it.
        EXPECT_EQ(*f.told, 1);
        // A second, unforced request is served from the stored catalogue without the driver,
        // and stores nothing new.
        auto again = f.preload(preload_request(row.id, false, false));
        ASSERT_TRUE(again);
        EXPECT_EQ(product_names(again->products), row.expected);
        EXPECT_EQ(driver.calls(), 1U);
        EXPECT_EQ(*f.told, 1);
    }
}

// With the program's own steps, every window hears of each catalogue stored, wherever its load was
// asked for (a Load Products in Main, say, while a Market Depth pop-up derives its connection from
// the stored catalogues); a request served from the stored catalogue tells none.
TEST(ProductPreload, EveryWindowHearsOfEachStoredCatalogue) {
    PreloadFixture f(/*program_steps=*/true);
    auto notices = std::make_shared<std::atomic<int>>(0);
    f.test.app.manage(std::make_shared<outbound_events::AppEventBus>(
        [notices](const std::optional<std::string>&, std::string_view event, std::string_view) {
            if (event == "adapter-management-changed") ++*notices;
        }));
    f.run_connection("t1", TessaroKind::ctp);
    const int before = *notices;
    ASSERT_TRUE(f.preload(preload_request("t1", false, true)));
    EXPECT_EQ(*notices - before, 1);
    ASSERT_TRUE(f.preload(preload_request("t1", false, false)));
    EXPECT_EQ(*notices - before, 1);
}

TEST(ProductPreload, RequestsThatLoadNothingAnswerWithoutAskingTheDriver) {
    struct Row {
        std::string name;
        std::function<void(PreloadFixture&)> setup;
        ProductMetadataRequest request;
        // The products answered ("" for the empty complete snapshot).
        std::vector<std::string> expected;
    };
    const auto stored_catalogue = [](PreloadFixture& f) {
        MetadataSnapshot stored;
        stored.adapter_type = "cqg";
        stored.connection_id = "c1";
        stored.products = {test_support::listed_product("EUREX", "FGBL")};
        stored.revision = 7;
        stored.loading_complete = true;
        f.metadata->broker_metadata_store_catalogue(stored);
    };
    const std::vector<Row> rows = {
        {"cached only, nothing stored",
         [](PreloadFixture&) {},
         preload_request("c1", true, false),
         {}},
        {"cached only, a stored catalogue",
         stored_catalogue,
         preload_request("c1", true, false),
         {"EUREX/FGBL"}},
        {"cached only and forced, a stored catalogue",
         stored_catalogue,
         preload_request("c1", true, true),
         {"EUREX/FGBL"}},
        {"an id no instance carries",
         [](PreloadFixture&) {},
         preload_request("zz", false, true),
         {}},
        {"no id and no selected source",
         [](PreloadFixture&) {},
         preload_request(std::nullopt, false, true),
         {}},
        {"the CQG record disabled",
         [](PreloadFixture& f) {
             auto record = *f.broker.records->get("c1");
             record.enabled = false;
             f.broker.records->upsert(record);
         },
         preload_request("c1", false, true),
         {}},
        {"logout under way (nobody signed in)",
         [](PreloadFixture& f) { f.broker.session->end_for_logout(); },
         preload_request("c1", false, true),
         {}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        PreloadFixture f;
        f.run_connection("c1", TessaroKind::cqg);
        row.setup(f);
        std::vector<MetadataSnapshot> notices;
        Result<MetadataSnapshot> r = ozmira_shared::Err(ozmira_shared::error::ApiError{});
        if (row.name.starts_with("logout")) {
            // The command refuses without a session; the sign-in's entry falls back.
            auto refused = f.preload(row.request);
            ASSERT_FALSE(refused);
            EXPECT_EQ(refused.error().error_code, "US0002");
            auto done = f.test.block_on(
                async::timeout(30s, preload_adapter_products_login(
                                        f.test.app, row.request, f.identity,
                                        [&](const MetadataSnapshot& n) { notices.push_back(n); })));
            ASSERT_TRUE(done);
            r = std::move(*done);
        } else {
            r = f.preload(row.request, &notices);
        }
        if (row.expected.empty()) {
            expect_empty_preload(r);
        } else {
            ASSERT_TRUE(r) << r.error().error_code;
            EXPECT_EQ(product_names(r->products), row.expected);
        }
        EXPECT_EQ(f.cqg->calls(), 0U);
        EXPECT_EQ(*f.told, 0);
        // Only a request that resolved its instance reports it.
        if (row.name.starts_with("cached only, a") || row.name.starts_with("cached only and"))
            EXPECT_EQ(notices.size(), 1U);
        else
            EXPECT_TRUE(notices.empty());
    }
}

// Every catalogue stored chooses the shared source again as the sign-in chooses it (vkm, then cqg,
// then ctp, live with a stored catalogue), so a connection loaded after the sign-in, or after
// another, serves the loads that name no connection in that order; and a source that is no
// longer live leaves those loads to the one chosen now, never to nothing while another catalogue
// is held.
TEST(ProductPreload, EveryStoredCatalogueChoosesTheSharedSourceAndOneNotLiveIsPassedOver) {
    struct Row {
        std::string name;
        std::vector<std::string> loads;  // forced, named loads, in order
        std::function<void(PreloadFixture&)> before_last;
        std::function<void(PreloadFixture&)> after;
        std::string shared;                        // the connection a load naming none answers
        std::vector<std::string> shared_products;  // and its products
    };
    const auto unusable = [](PreloadFixture& f) {
        f.metadata->broker_metadata_set_selected_identity(RouteIdentity{"gone", "cqg"});
    };
    const auto c1_goes = [](PreloadFixture& f) {
        auto record = *f.broker.records->get("c1");
        record.status = BrokerConnectionStatus::disconnected;
        f.broker.records->upsert(std::move(record));
    };
    const std::vector<std::string> cqg = {"CBOT/ZB", "CME/ZN"};
    const std::vector<std::string> ctp = {"SHFE/ag"};
    const std::vector<Row> rows = {
        {"none selected: the loaded connection", {"t1"}, {}, {}, "t1", ctp},
        {"cqg loaded after ctp takes its place", {"t1", "c1"}, {}, {}, "c1", cqg},
        {"ctp loaded after cqg leaves it", {"c1", "t1"}, {}, {}, "c1", cqg},
        {"the selected one not live: the loaded connection", {"t1"}, unusable, {}, "t1", ctp},
        {"the selected one not live: cqg before ctp", {"c1", "t1"}, unusable, {}, "c1", cqg},
        {"the source gone: the next one held", {"c1", "t1"}, {}, c1_goes, "t1", ctp},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        PreloadFixture f;
        f.run_connection("c1", TessaroKind::cqg);
        f.run_connection("t1", TessaroKind::ctp);
        for (std::size_t i = 0; i < row.loads.size(); ++i) {
            if (i + 1 == row.loads.size() && row.before_last) row.before_last(f);
            auto loaded = f.preload(preload_request(row.loads[i], false, true));
            ASSERT_TRUE(loaded) << loaded.error().error_key.value_or(loaded.error().error_code);
        }
        if (row.after) row.after(f);
        auto shared = f.preload(preload_request(std::nullopt, false, false));
        ASSERT_TRUE(shared) << shared.error().error_key.value_or(shared.error().error_code);
        EXPECT_EQ(shared->connection_id, row.shared);
        EXPECT_EQ(product_names(shared->products), row.shared_products);
    }
}

TEST(ProductPreload, ARouteThatMovesWhileTheDriverAnswersStoresNothing) {
    PreloadFixture f;
    f.run_connection("c1", TessaroKind::cqg);
    f.cqg->held = true;
    auto task = f.spawn(preload_request("c1", false, true));
    f.wait_entered(*f.cqg);
    f.test.app.state<MetadataRouteFenceState>()->advance_route("c1", [] {});
    f.cqg->release(0);
    expect_preload_unavailable(f.join(task));
    EXPECT_FALSE(f.metadata->broker_metadata_catalogue_for({"c1", "cqg"}));
    EXPECT_TRUE(f.metadata->broker_metadata_live_snapshot().products.empty());
    EXPECT_EQ(*f.told, 0);
}

TEST(ProductPreload, OfTwoForcedLoadsOfOneRouteOnlyTheLaterLeaseCommits) {
    PreloadFixture f;
    f.run_connection("c1", TessaroKind::cqg);
    f.cqg->held = true;
    auto earlier = f.spawn(preload_request("c1", false, true));
    f.wait_entered(*f.cqg);
    f.cqg->answer = {test_support::listed_product("CME", "LATER")};
    auto later = f.spawn(preload_request("c1", false, true));
    f.wait_entered(*f.cqg);
    f.cqg->release(1);
    auto committed = f.join(later);
    ASSERT_TRUE(committed) << committed.error().error_code;
    EXPECT_EQ(product_names(committed->products), std::vector<std::string>{"CME/LATER"});
    f.cqg->release(0);
    expect_preload_unavailable(f.join(earlier));
    auto stored = f.metadata->broker_metadata_catalogue_for({"c1", "cqg"});
    ASSERT_TRUE(stored);
    EXPECT_EQ(product_names(stored->products), std::vector<std::string>{"CME/LATER"});
    EXPECT_EQ(*f.told, 1);
}

}  // namespace
}  // namespace ozmira_halvo::services::metadata_services
