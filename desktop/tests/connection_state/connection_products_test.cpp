// The products of the connection that serves product metadata, fetched through its driver and made
// the live catalogue under the route fence: which connections it serves, its refusals, and a
// route change while the driver is still answering.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "ozmira_shared/async/notify.hpp"
#include "ozmira_shared/async/select.hpp"
#include "quiet_driver.hpp"
#include "services/broker_connection_services/broker_connection_service.hpp"
#include "state/broker_state/broker_metadata_state.hpp"
#include "test_app.hpp"

namespace ozmira_halvo::services::broker_connection_services {
namespace {

namespace asio = boost::asio;
namespace async = ozmira_shared::async;
using namespace std::chrono_literals;
using domain::broker_connection_dm::TessaroKind;
using infra::adapters::AdapterRuntimeEntry;
using ozmira_shared::Result;
using ozmira_shared::nats::nats_payload::Product;
using state::broker_state::BrokerMetadataState;
using state::broker_state::RouteIdentity;

using test_support::listed_product;

// A CQG driver whose product list waits until the test lets it answer.
class HeldDriver final : public test_support::QuietDriver {
public:
    HeldDriver() : QuietDriver(TessaroKind::cqg) {}

    // Read only after the release, so a test may set it at any time before that.
    std::vector<Product> answer;
    // The first signal tells the test that the driver was asked, and the second lets it answer.
    // The release may be given before the driver waits for it, so the signal has to be kept until
    // then.
    std::shared_ptr<async::Notify> entered = std::make_shared<async::Notify>();
    std::shared_ptr<async::Notify> release = std::make_shared<async::Notify>();

    asio::awaitable<Result<std::vector<Product>>> product_list(AdapterRuntimeEntry) override {
        entered->notify_one();
        co_await release->notified();
        co_return answer;
    }
};

struct ProductsFixture {
    test_support::TestApp test;
    test_support::BrokerApp broker{test};
    std::shared_ptr<BrokerMetadataState> metadata = std::make_shared<BrokerMetadataState>();
    std::shared_ptr<HeldDriver> driver = std::make_shared<HeldDriver>();

    ProductsFixture() {
        test.app.manage(metadata);
        // The driver has to be registered before a connection is run, because connecting goes
        // through these runtimes.
        broker.runtimes->register_driver(driver);
        (void)broker.sign_in();
        // An earlier catalogue, owned by another connection.
        metadata->broker_metadata_merge_products({listed_product("OLD", "P")});
        // Together with the product above this is the mark of an untouched catalogue: a refused
        // fetch must leave both the product and its owner.
        metadata->broker_metadata_set_owner({"earlier", "ctp"});
    }
    // A connected CQG connection with its configured instance and its running runtime.
    void run_connection(const std::string& id) {
        broker.add_live_connection(id, TessaroKind::cqg);
        // Connecting reads the stored record, so the connection has to be added first.
        ASSERT_TRUE(test.block_on(broker.runtimes->connect(*broker.records->get(id), {"u", "p"})));
    }
    // Starts the command; `during` runs once the driver is answering, then the driver answers.
    Result<std::vector<Product>> fetch(const std::string& id,
                                       const std::function<void()>& during = {}) {
        // The command runs on the test app's runtime, which leaves this thread free to change the
        // state while the driver waits.
        auto task = test.runtime.spawn(get_broker_connection_products(test.app, id));
        // Without a change to make there is no wait for the driver. A refused command may never
        // ask it, and the wait would then run into its 30 seconds.
        if (during) {
            auto entered = test.block_on(async::timeout(30s, driver->entered->notified()));
            // A non-fatal check, as ASSERT cannot be used in a function that returns a value. It
            // also lets the driver be released and the task end.
            EXPECT_TRUE(entered) << "the driver was never asked";
            during();
        }
        // Must come before the join, since the command cannot finish while the driver holds its
        // answer.
        driver->release->notify_one();
        auto done = test.block_on(async::timeout(30s, task.join()));
        // The outer layer is the timeout and the next one the task itself. What remains after both
        // is the command's own result, which may well be a refusal.
        if (!done || !*done) throw std::runtime_error("the command did not end");
        return std::move(**done);
    }
    std::vector<std::string> catalogue() const {
        std::vector<std::string> names;
        // The names are joined as stored, without trimming, so spaces around an exchange name stay
        // visible.
        for (const auto& p : metadata->broker_metadata_live_snapshot().products)
            names.push_back(p.exchange_name + "/" + p.product_name);
        return names;
    }
};

void expect_refused(const Result<std::vector<Product>>& r, const std::string& code,
                    const std::string& message) {
    // Stops here on a success, because the checks below need an error to read.
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().error_code, code);
    EXPECT_EQ(r.error().error_msg, message);
    // Only this code has its key checked; for the others, code and message are enough.
    if (code == "IN0001") {
        EXPECT_EQ(r.error().error_key, "IN0001.runtimeAdapterUnavailable");
    }
}

const std::string kUnavailable = "No connected adapter instance is available for 'metadata'";

TEST(ConnectionProducts, OnlyTheMetadataSourceIsServedAndNoRefusalTouchesTheCatalogue) {
    {
        SCOPED_TRACE("the id differs in letter case: it is the source, but no record matches it");
        ProductsFixture f;
        // The connection runs as "CQ1" and is asked for as "cq1". Choosing the source ignores case
        // but finding the record does not, so the refusal is "not found" and not "unavailable".
        f.run_connection("CQ1");
        f.broker.select_metadata("CQ1", "cqg");
        expect_refused(f.fetch("cq1"), "KQ0003", "Broker connection 'cq1' not found");
        EXPECT_EQ(f.catalogue(), std::vector<std::string>{"OLD/P"});
    }
    {
        SCOPED_TRACE("a connected VKM connection serves metadata");
        ProductsFixture f;
        // This connection is live and selected as the source, so its adapter kind is what has it
        // refused.
        f.broker.add_live_connection("v1", TessaroKind::vkm);
        f.broker.select_metadata("v1", "vkm");
        expect_refused(f.fetch("v1"), "IN0001", kUnavailable);
    }
    {
        SCOPED_TRACE("a connected CQG connection that is not the source");
        ProductsFixture f;
        // Both connections run on the same driver and differ only in which of them is selected.
        f.run_connection("a1");
        f.run_connection("b1");
        f.broker.select_metadata("a1", "cqg");
        expect_refused(f.fetch("b1"), "IN0001", kUnavailable);
        EXPECT_EQ(f.catalogue(), std::vector<std::string>{"OLD/P"});
    }
    {
        SCOPED_TRACE("nothing connected");
        ProductsFixture f;
        (void)f.broker.add_connection("c1", TessaroKind::cqg, false);
        // The instance and the selection are in place, which leaves the missing connection as the
        // reason for the refusal.
        f.broker.configure_instance("c1", "cqg");
        f.broker.select_metadata("c1", "cqg");
        expect_refused(f.fetch("c1"), "IN0001", kUnavailable);
    }
    {
        SCOPED_TRACE("the source has no running runtime");
        ProductsFixture f;
        // Live according to its record, but never connected through the runtimes. It passes the
        // checks for the source and fails only when its runtime is looked up, hence the other
        // code.
        f.broker.add_live_connection("c1", TessaroKind::cqg);
        f.broker.select_metadata("c1", "cqg");
        expect_refused(f.fetch("c1"), "KQ0003", "Broker connection 'c1' is not active");
    }
}

TEST(ConnectionProducts, AnswersInTheDriversOrderAndTheConnectionOwnsTheCatalogue) {
    ProductsFixture f;
    f.run_connection("c1");
    f.broker.select_metadata("c1", "cqg");
    // One plain product, one with spaces around its exchange, and one whose names are blank.
    f.driver->answer = {listed_product("CME", "ZN"), listed_product(" CBOT ", "ZB"),
                        listed_product("", " ")};
    auto r = f.fetch("c1");
    ASSERT_TRUE(r) << r.error().error_msg;
    // The caller gets all three as the driver sent them, spaces and blank entry included. The
    // catalogue below holds just two, because the blank product has no usable key.
    ASSERT_EQ(r->size(), 3U);
    EXPECT_EQ((*r)[0].product_name, "ZN");
    EXPECT_EQ((*r)[1].exchange_name, " CBOT ");
    // The earlier owner's catalogue is gone; the products are indexed by their trimmed key.
    EXPECT_EQ(f.catalogue(), (std::vector<std::string>{" CBOT /ZB", "CME/ZN"}));
    // The owner changes along with the products, so the earlier connection no longer matches.
    EXPECT_TRUE(f.metadata->broker_metadata_owner_matches(RouteIdentity{"c1", "cqg"}));
    EXPECT_FALSE(f.metadata->broker_metadata_owner_matches(RouteIdentity{"earlier", "ctp"}));
}

// Anything that moves the route while the driver answers discards the answer: the route's
// revision, the global epoch, or another metadata source.
TEST(ConnectionProducts, ARouteChangeDuringTheFetchDiscardsTheAnswer) {
    struct Change {
        const char* name;
        std::function<void(ProductsFixture&)> apply;
    };
    const std::vector<Change> changes = {
        {"the connection's route advanced",
         [](auto& f) { (void)f.broker.fence->advance_route("c1", [] {}); }},
        {"every route advanced",
         [](auto& f) { f.broker.fence->advance_all_routes([] { return true; }, [] {}); }},
        {"the connection disconnected",
         [](auto& f) {
             // Only the stored status is changed here; the test does not advance a route itself.
             auto r = *f.broker.records->get("c1");
             r.status = domain::broker_connection_dm::BrokerConnectionStatus::disconnected;
             f.broker.records->upsert(r);
         }},
        {"another connection became the source",
         [](auto& f) {
             // The fetched connection stays connected and running, but it is no longer the one
             // that serves metadata.
             f.broker.add_live_connection("a0", TessaroKind::ctp);
             f.broker.select_metadata("a0", "ctp");
         }},
    };
    for (const auto& change : changes) {
        SCOPED_TRACE(change.name);
        ProductsFixture f;
        f.run_connection("c1");
        f.broker.select_metadata("c1", "cqg");
        f.driver->answer = {listed_product("CME", "ZN")};
        // The change comes after the driver was asked and before it answers. The command has
        // passed its first checks by then, so it must check the route again before it stores the
        // products.
        auto r = f.fetch("c1", [&] { change.apply(f); });
        // The late refusal is the same as for a connection that was unavailable from the start.
        expect_refused(r, "IN0001", kUnavailable);
        // The driver did answer with "CME/ZN", yet neither the product nor the new owner reached
        // the catalogue.
        EXPECT_EQ(f.catalogue(), std::vector<std::string>{"OLD/P"});
        EXPECT_TRUE(f.metadata->broker_metadata_owner_matches(RouteIdentity{"earlier", "ctp"}));
    }
}

}  // namespace
}  // namespace ozmira_halvo::services::broker_connection_services
