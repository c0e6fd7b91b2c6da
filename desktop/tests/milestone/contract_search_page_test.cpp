// The contract search as a page of the real front end calls it, in headless Chromium, against the
// back end in this process: the page's arguments reach the search over the program's contract
// index and its answer comes back as the page reads it; arguments of the wrong type are refused.
#include <gtest/gtest.h>

#include <string>

#include "milestone_run.hpp"
#include "ozmira_shared/error/error_handler.hpp"
#include "services/metadata_services/contract_service.hpp"
#include "state/broker_state/contract_metadata_state.hpp"

namespace ozmira_milestone_test {
namespace {

// Calls the command with `args` and gives back the reply (or "refused: " and the refusal).
std::string search_page_call(const std::string& args) {
    return "async () => { let reply; try { reply = JSON.stringify(await window.__OZMIRA_SHELL__"
           ".invoke('search_contracts', " +
           args +
           ")) } catch (e) { reply = 'refused: ' + (typeof e === 'string' ? e : "
           "JSON.stringify(e)) } return { reply } }";
}

ozmira_halvo::services::metadata_services::Contract search_page_contract(std::string date) {
    ozmira_halvo::services::metadata_services::Contract contract;
    contract.contract_date = std::move(date);
    contract.tick_size = 0.25;
    return contract;
}

TEST(ContractSearchPage, ThePageSearchesTheProgramsContractIndex) {
    SimulatedVkm vkm;
    MilestoneRun run;
    if (const auto why = milestone_skip_reason(run); !why.empty()) GTEST_SKIP() << why;
    ASSERT_EQ(run.failure(), "");
    auto connected = run.sign_in_and_run_session_connect(vkm);
    ASSERT_TRUE(connected) << ozmira_shared::error::to_debug_string(connected.error());
    {
        ozmira_halvo::services::metadata_services::ContractsByProduct batch;
        batch.contracts_by_product["CME\\ES"] = {search_page_contract("202412"),
                                                 search_page_contract("202503")};
        batch.contracts_by_product["CBOT\\ES"] = {search_page_contract("202412")};
        run.app()
            .state<ozmira_halvo::state::broker_state::ContractMetadataState>()
            ->contract_metadata_replace(std::move(batch));
    }
    ASSERT_EQ(run.attach_page(), "");

    struct Step {
        const char* name;
        std::string args;
        std::string reply;
    };
    const Step steps[] = {
        {"a query ranks by grade, date and product code", R"({"req":{"query":"es 2412"}})",
         R"([{"contract_id":"CBOT\\ES\\202412","product_code":"CBOT\\ES","contract_date":"202412",)"
         R"("contract_term":null,"c_p":null,"strike_price":null,"expiry_date":null},)"
         R"({"contract_id":"CME\\ES\\202412","product_code":"CME\\ES","contract_date":"202412",)"
         R"("contract_term":null,"c_p":null,"strike_price":null,"expiry_date":null}])"},
        {"a product filter and a limit",
         R"({"req":{"query":"ES","product_code":"CME\\ES","limit":1}})",
         R"([{"contract_id":"CME\\ES\\202412","product_code":"CME\\ES","contract_date":"202412",)"
         R"("contract_term":null,"c_p":null,"strike_price":null,"expiry_date":null}])"},
        {"a blank query", R"({"req":{"query":"  "}})", "[]"},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        auto seen = run.in_page(search_page_call(step.args));
        ASSERT_TRUE(seen) << seen.error();
        // Every successful command answers in its result envelope.
        EXPECT_EQ(seen->at("reply"), R"({"result":)" + step.reply + "}");
    }
    auto refused = run.in_page(search_page_call(R"({"req":{"query":"ES","limit":"ten"}})"));
    ASSERT_TRUE(refused) << refused.error();
    EXPECT_EQ(refused->at("reply").rfind("refused: ", 0), 0u) << refused->at("reply");
}

}  // namespace
}  // namespace ozmira_milestone_test
