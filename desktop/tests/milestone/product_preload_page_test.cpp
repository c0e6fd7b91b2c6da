// The product preload of a VKM connection against the real worker and the VKM simulator: the
// source is reported before the catalogue is fetched, and the catalogue comes with the back end's
// enum tables; then the same through a page of the real front end in headless Chromium, whose
// source channel receives the notice before the command answers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "milestone_run.hpp"
#include "ozmira_shared/error/error_handler.hpp"
#include "services/metadata_services/product_service.hpp"
#include "state/broker_state/broker_metadata_state.hpp"

namespace ozmira_milestone_test {
namespace {

namespace ms = ozmira_halvo::services::metadata_services;
using ozmira_halvo::domain::metadata_dm::MetadataSnapshot;
using ozmira_halvo::domain::metadata_dm::ProductMetadataRequest;

constexpr const char* kPreloadProducts = R"([
  {"contract_multiplier": 15, "exchange_name": "SHFE", "gtc_enabled": false, "option_type": 2,
   "product_name": "ag_o", "product_type": 2, "tick_size": 0.01, "underlying_product_name": "ag"},
  {"contract_multiplier": 10, "exchange_name": "DCE", "gtc_enabled": true,
   "product_name": "m", "product_type": 1, "tick_size": 1, "underlying_product_name": ""}])";

// Invokes the command with a source channel (closed before the call when `closed`); what the
// channel and the command gave, in order.
std::string preload_page_call(const std::string& request, bool closed = false) {
    return "async () => { const seen = []; const shell = window.__OZMIRA_SHELL__;"
           " const source = new shell.Channel((n) => seen.push('notice ' + n.adapter_type + ' ' +"
           " n.connection_id + ' ' + n.loading_complete));" +
           std::string(closed ? " source.close();" : "") +
           " try { const reply = await shell.invoke('get_metadata_snapshot', { request: " +
           request +
           ", source }); const s = reply.result; seen.push('snapshot ' + s.products.length + ' '"
           " + s.loading_complete + ' ' + (s.enum_mappings ? 'mappings' : 'none')) }"
           " catch (e) { seen.push('refused: ' + JSON.stringify(e)) }"
           " return { seen: seen.join(' | ') } }";
}

TEST(ProductPreloadPage, AVkmCatalogueComesFromTheWorkerWithItsEnumTablesAfterItsSource) {
    SimulatedVkm vkm;
    MilestoneRun run;
    if (const auto why = milestone_skip_reason(run); !why.empty()) GTEST_SKIP() << why;
    ASSERT_EQ(run.failure(), "");
    ASSERT_TRUE(vkm.sim.set_instruments(kPreloadProducts, "{}"));
    auto connected = run.sign_in_and_run_session_connect(vkm);
    ASSERT_TRUE(connected) << ozmira_shared::error::to_debug_string(connected.error());

    ProductMetadataRequest request;
    request.connection_id = run.connection_id;
    request.force = true;
    std::vector<MetadataSnapshot> notices;
    ms::MetadataSourceReport report = [&notices](const MetadataSnapshot& notice) {
        notices.push_back(notice);
    };
    auto joined = run.app().runtime().block_on(
        ms::preload_adapter_products(run.app(), request, std::move(report)));
    ASSERT_TRUE(joined);
    auto& done = *joined;
    ASSERT_TRUE(done) << ozmira_shared::error::to_debug_string(done.error());
    ASSERT_EQ(notices.size(), 1U);
    EXPECT_EQ(notices[0].adapter_type, "vkm");
    EXPECT_EQ(notices[0].connection_id, run.connection_id);
    EXPECT_FALSE(notices[0].loading_complete);
    EXPECT_EQ(done->products.size(), 2U);
    EXPECT_TRUE(done->enum_mappings);
    EXPECT_TRUE(done->loading_complete);
    EXPECT_EQ(done->connection_id, run.connection_id);
    EXPECT_TRUE(run.app()
                    .state<ozmira_halvo::state::broker_state::BrokerMetadataState>()
                    ->broker_metadata_catalogue_for({run.connection_id, "vkm"}));

    ASSERT_EQ(run.attach_page(), "");
    auto seen = run.in_page(preload_page_call(R"({"connection_id":")" + run.connection_id +
                                              R"(","cached_only":false,"force":true})"));
    ASSERT_TRUE(seen) << seen.error();
    EXPECT_EQ(seen->at("seen"),
              "notice vkm " + run.connection_id + " false | snapshot 2 true mappings");
    // A channel the page closed loses the notice; the command still answers.
    auto closed = run.in_page(preload_page_call(
        R"({"connection_id":")" + run.connection_id + R"(","cached_only":false,"force":true})",
        true));
    ASSERT_TRUE(closed) << closed.error();
    EXPECT_EQ(closed->at("seen"), "snapshot 2 true mappings");
}

}  // namespace
}  // namespace ozmira_milestone_test
