// The event streams that read product batches and depth updates, over a real NATS server: a message
// that does not read between two that do is dropped with one warning, and both good ones reach
// their handler in the order they were published. Each test runs in a fresh process of its own,
// where the log is installed and written to a file the test reads.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "../../../components/ozmira-shared/tests/utils/child_capture.hpp"
#include "../event_intake/intake_support.hpp"
#include "infra/nats_manager/nats_manager.hpp"
#include "ozmira_shared/nats/nats_payload/instrument.hpp"
#include "ozmira_shared/nats/nats_payload/market_depth.hpp"
#include "ozmira_shared/testing/fresh_process.hpp"
#include "ozmira_shared/utils/logging.hpp"
#include "state/marketdata_state/market_data_dom_state.hpp"

namespace ozmira_halvo::test_support {
namespace {
namespace metadata_streams {

namespace np = ozmira_shared::nats::nats_payload;
using ozmira_shared::nats::nats_client::NatsClient;

// Runs `body` with the log installed and its output going to a file; the log's text once the
// guard has written everything out. For a fresh process only: the log is installed once.
std::string with_captured_log(const std::function<void()>& body) {
    ::setenv("RUST_LOG", "warn", 1);
    ::setenv("NO_COLOR", "1", 1);
    char path[] = "/tmp/ozm-metadata-streams-XXXXXX";
    const int file = ::mkstemp(path);
    EXPECT_GE(file, 0);
    if (file < 0) return {};
    std::fflush(stdout);
    const int saved = ::dup(STDOUT_FILENO);
    ::dup2(file, STDOUT_FILENO);
    {
        auto guard = ozmira_shared::utils::logging::init_logging("warn");
        body();
    }
    std::fflush(stdout);
    ::dup2(saved, STDOUT_FILENO);
    ::close(saved);
    ::close(file);
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    ::unlink(path);
    return text.str();
}

// `product` with its product type written as `type`.
std::string metadata_streams_product_with_type(std::string product, const std::string& type) {
    const std::string member = R"("product_type":1)";
    product.replace(product.find(member), member.size(), R"("product_type":)" + type);
    return product;
}

void publish_in_order(NatsClient& publisher, const std::string& subject,
                      const std::vector<std::string>& bodies) {
    // One connection: the server hands its messages on in the order they were sent.
    for (const auto& body : bodies) ASSERT_TRUE(publisher.publish(subject, body));
    ASSERT_TRUE(publisher.flush(std::chrono::seconds(5)));
}

TEST(MetadataStreams, ABadProductBatchBetweenTwoGoodOnesIsDroppedWithOneWarning) {
    if (ozmira_shared::testing::nats_server_program().empty())
        GTEST_SKIP() << "nats-server is not installed";
    ozmira_shared::testing::in_fresh_process([] {
        const std::string log = with_captured_log([] {
            auto server = ozmira_shared::testing::NatsTestServer::start();
            ASSERT_TRUE(server) << server.error();
            TestApp test;
            test.manage_nats(**server);
            std::mutex mutex;
            std::vector<np::ProductBatchEvent> batches;
            std::function<void(np::ProductBatchEvent)> handler = [&](np::ProductBatchEvent b) {
                std::lock_guard lock(mutex);
                batches.push_back(std::move(b));
            };
            const std::string subject = "broker.vkm.streams.metadata.product.evt";
            auto task =
                test.block_on(infra::nats_manager::start_event_listener<np::ProductBatchEvent>(
                    test.app, subject, "product batch", handler));
            ASSERT_TRUE(task) << task.error().error_msg;
            auto publisher = NatsClient::connect((*server)->client_settings());
            ASSERT_TRUE(publisher);
            const std::string product =
                R"({"contract_multiplier":15,"exchange_name":"SHFE","gtc_enabled":false,)"
                R"("product_name":"ag","product_type":1,"tick_size":1,"underlying_product_name":""})";
            // The middle batch fails on its one product's type: the whole batch goes.
            publish_in_order(
                *publisher, subject,
                {R"({"products":[]})",
                 R"({"products":[)" + metadata_streams_product_with_type(product, "1.0") + "]}",
                 R"({"products":[)" + product + R"(],"is_complete":true})"});
            EXPECT_TRUE(eventually([&] {
                std::lock_guard lock(mutex);
                return batches.size() >= 2;
            }));
            task->abort();
            test.runtime.shutdown();
            std::lock_guard lock(mutex);
            ASSERT_EQ(batches.size(), 2U);
            EXPECT_TRUE(batches[0].products.empty());
            EXPECT_FALSE(batches[0].is_complete);
            EXPECT_EQ(batches[1].products.size(), 1U);
            EXPECT_TRUE(batches[1].is_complete);
        });
        const auto warnings = ozmira_test::log_lines_with(log, "Invalid adapter event");
        ASSERT_EQ(warnings.size(), 1U) << log;
        EXPECT_NE(warnings[0].find("product batch"), std::string::npos) << warnings[0];
        EXPECT_NE(warnings[0].find("expected i32"), std::string::npos) << warnings[0];
    });
}

TEST(MetadataStreams, ABadDepthUpdateBetweenTwoGoodOnesIsDroppedWithOneWarning) {
    if (ozmira_shared::testing::nats_server_program().empty())
        GTEST_SKIP() << "nats-server is not installed";
    ozmira_shared::testing::in_fresh_process([] {
        const std::string log = with_captured_log([] {
            IntakeApp f;
            ASSERT_TRUE(f.ready());
            outbound_events::BrokerSessionListenerSet set;
            ASSERT_TRUE(f.start(set));
            // Depth goes to the page for a contract whose depth some window wants.
            namespace md = state::marketdata_state;
            const md::MarketDataSourceId ladder{md::MarketDataSourceType::window, "main", "dock",
                                                "ladder"};
            ASSERT_TRUE(md::market_data_reconcile_symbols(
                *f.depth, ladder, md::market_data_acquire_source(*f.depth, ladder, 1).value(), 1,
                std::vector<std::string>{"CU2501"}));
            const auto book = [](const std::string& bids) {
                return R"({"contract_id":"CU2501","bid_dom":)" + bids +
                       R"(,"offer_dom":[],"last_incremental_price_id":0,"incremental_price_id":1})";
            };
            const auto stream = outbound_events::SessionStream::market_data_dom_price;
            // The middle update's volume has a fraction: the whole update goes.
            publish_in_order(
                *f.publisher, f.subjects()[static_cast<std::size_t>(stream)],
                {book("[[3,71230.5]]"), book("[[2.5,71240.5]]"), book("[[4,71250.5]]")});
            auto doms = f.recorder->wait_for("trade:md:dom", {"contract_id", "CU2501"}, 2);
            f.stop(set);
            ASSERT_EQ(doms.size(), 2U);
            EXPECT_NE(doms[0].find("71230.5"), std::string::npos) << doms[0];
            EXPECT_NE(doms[1].find("71250.5"), std::string::npos) << doms[1];
        });
        const auto warnings = ozmira_test::log_lines_with(log, "Invalid adapter session event");
        ASSERT_EQ(warnings.size(), 1U) << log;
        EXPECT_NE(warnings[0].find("expected u64"), std::string::npos) << warnings[0];
    });
}

}  // namespace metadata_streams
}  // namespace
}  // namespace ozmira_halvo::test_support
