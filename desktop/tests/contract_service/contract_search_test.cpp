// The contract search over a real index of generated contracts, and the route checks and the
// fenced store of a contract request against the real route fence and states.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "services/metadata_services/contract_service.hpp"
#include "services/metadata_services/product_service.hpp"
#include "state/broker_state/contract_metadata_state.hpp"
#include "test_app.hpp"

namespace {

using namespace ozmira_halvo;
using dtos::metadata_dtos::ContractSearchRequest;
using services::metadata_services::Contract;
using services::metadata_services::ContractsByProduct;
using state::broker_state::ContractMetadataState;

// Searches a fixed contract index, and drives the route check and the fenced store of a loaded
// contract batch. The search tests share one index that is built on first use and then only read,
// so their rows may run in any order. Each route test builds its own application, takes a route or
// a ticket, moves the route on, and then compares what the caller is answered with what reached
// the index.
Contract dated_contract(std::string date, std::optional<std::string> term = std::nullopt) {
    Contract contract;
    contract.contract_date = std::move(date);
    contract.contract_term = std::move(term);
    contract.tick_size = 0.25;
    return contract;
}

// "CME\ES" with 700 dates, "CBOT\ES" and "CME\MES" with a December 2024 contract, both termed
// "ES.Z".
const ContractMetadataState& search_index() {
    // The static pointer is set by the first call and the state is never deleted, so the reference
    // stays valid until the process ends. A test that needs another set of contracts must build
    // its own state.
    static const auto* index = [] {
        auto* state = new ContractMetadataState();
        ContractsByProduct batch;
        auto& es = batch.contracts_by_product["CME\\ES"];
        // The dates run from 300000 to 300699. None of them contains 2412, so that query can only
        // meet the December contracts, while 700 entries are more than both the default of 100 and
        // the ceiling of 500.
        for (int i = 0; i < 700; ++i) es.push_back(dated_contract(std::to_string(300000 + i)));
        es.push_back(dated_contract("202412", "ES.Z"));
        batch.contracts_by_product["CBOT\\ES"] = {dated_contract("202412")};
        // This product code differs from the query "es", but its term "ES.Z" starts with it. That
        // makes it the witness for whether a search was narrowed to the ES products.
        batch.contracts_by_product["CME\\MES"] = {dated_contract("202412", "ES.Z")};
        state->contract_metadata_replace(std::move(batch));
        return state;
    }();
    return *index;
}

// The ids stay in the order the search answered, so comparing the whole vector also checks the
// ranking.
std::vector<std::string> searched(const ContractSearchRequest& request) {
    std::vector<std::string> ids;
    for (const auto& item : services::metadata_services::search_contracts(search_index(), request))
        ids.push_back(item.contract_id);
    return ids;
}

TEST(ContractSearch, AnswersFromTheIndexNarrowedRankedAndLimited) {
    struct Row {
        const char* what;
        ContractSearchRequest request;
        std::function<void(const std::vector<std::string>&)> check;
    };
    // Builds a check that looks at the number of hits alone, for rows where the limit is the
    // point.
    const auto count = [](std::size_t n) {
        return [n](const std::vector<std::string>& ids) { EXPECT_EQ(ids.size(), n); };
    };
    const std::vector<Row> rows = {
        {"spaces only", {"   ", std::nullopt, std::nullopt}, count(0)},
        {"no limit: 100", {"ES", std::nullopt, std::nullopt}, count(100)},
        {"limit 0: one", {"ES", std::nullopt, 0}, count(1)},
        {"limit 1000: 500", {"ES", std::nullopt, 1000}, count(500)},
        {"\"es 2412\": only the ES products; equal grade and date by product code",
         {"es 2412", std::nullopt, std::nullopt},
         [](const std::vector<std::string>& ids) {
             // Both hits carry the date 202412, so the product code decides and CBOT comes before
             // CME. The MES contract is left out although its term matches.
             EXPECT_EQ(ids, (std::vector<std::string>{"CBOT\\ES\\202412", "CME\\ES\\202412"}));
         }},
        {"a dot before the first digit: no narrowing",
         {"es.z", std::nullopt, std::nullopt},
         [](const std::vector<std::string>& ids) {
             // The term alone can match here. The CBOT contract was made without one and drops
             // out, and the MES contract now appears.
             EXPECT_EQ(ids, (std::vector<std::string>{"CME\\ES\\202412", "CME\\MES\\202412"}));
         }},
        {"a product filter: no narrowing, that product only",
         {"es 2412", "  CME\\MES ", std::nullopt},
         [](const std::vector<std::string>& ids) {
             // The same text found no MES contract without the filter. The spaces around the
             // filter are ignored.
             EXPECT_EQ(ids, std::vector<std::string>{"CME\\MES\\202412"});
         }},
        {"a blank filter is none", {"ES", "   ", 3}, count(3)},
        {"the filter keeps its case", {"es", "cme\\es", std::nullopt}, count(0)},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        row.check(searched(row.request));
    }
    // The query ignores letter case, unlike the product filter. Only two contracts match, so the
    // limit of 7 cuts nothing.
    EXPECT_EQ(searched({"es 2412", std::nullopt, 7}), searched({"ES 2412", std::nullopt, 7}));
}

// A signed-in application with a connected CQG instance "c1".
struct ContractRouteApp {
    ContractRouteApp() {
        test.app.manage(index);
        session_identity = broker.sign_in();
        // Kept from the moment the connection is added, so a later adapter revision makes every
        // route built from it outdated.
        revision = broker.add_connection("c1", domain::broker_connection_dm::TessaroKind::cqg);
        broker.configure_instance("c1", "cqg");
        broker.select_metadata("c1", "cqg");
    }
    services::metadata_services::ContractRequestRoute route() const {
        return {session_identity, "c1", revision, domain::broker_connection_dm::TessaroKind::cqg,
                services::metadata_services::AdapterCapability::metadata};
    }

    // The broker helper is built from this application, so it has to be declared after it.
    test_support::TestApp test;
    test_support::BrokerApp broker{test};
    std::shared_ptr<ContractMetadataState> index = std::make_shared<ContractMetadataState>();
    std::string session_identity;
    std::uint64_t revision = 0;
};

TEST(ContractRoute, AMovedAdapterRevisionFailsTheRouteOfAStillConnectedInstance) {
    ContractRouteApp f;
    EXPECT_TRUE(services::metadata_services::contract_route_is_current(f.test.app, f.route()));
    // Only the revision moves; the connection itself is left in place. The route built next still
    // carries the old number.
    ASSERT_TRUE(f.broker.revisions->begin_adapter_revision("c1"));
    const auto moved =
        services::metadata_services::contract_route_is_current(f.test.app, f.route());
    ASSERT_FALSE(moved);
    EXPECT_EQ(moved.error().error_key, "IN0001.runtimeAdapterUnavailable");
    EXPECT_EQ(moved.error().error_msg, "No connected adapter instance is available for 'metadata'");
}

TEST(ContractRoute, ContractsOfAChangedRouteAreAnsweredButNotCached) {
    ContractRouteApp f;
    const state::broker_state::RouteIdentity route{"c1", "cqg"};
    // Run by the fence whenever a test asks for a ticket, so each ticket comes with a freshly
    // resolved adapter.
    const auto resolve = [&] {
        return services::metadata_services::resolve_runtime_adapter_for_connection(
            f.test.app, f.session_identity, std::string("c1"));
    };
    ContractsByProduct loaded;
    loaded.contracts_by_product["CME\\ES"] = {dated_contract("202503")};
    const auto store = [&](state::broker_state::RouteTicket ticket) {
        // The epoch and revision are copied out before the ticket is moved into the call below.
        const state::broker_state::MetadataRoute stored{"c1", "cqg", ticket.epoch, ticket.revision};
        return services::metadata_services::store_contract_metadata_fenced(
            f.test.app, *f.broker.fence, *f.index, std::move(ticket), std::nullopt,
            f.session_identity, std::string("c1"), stored, loaded);
    };

    auto stale = f.broker.fence->with_current_route(route, resolve);
    ASSERT_TRUE(stale);
    f.broker.fence->advance_route("c1", [] {});
    // The ticket was taken before the route advanced. The caller still gets its contracts, but the
    // index must stay empty for that product.
    EXPECT_EQ(store(*stale), loaded);
    EXPECT_FALSE(f.index->contract_metadata_read("CME\\ES"));

    // A ticket taken after the advance matches the route again, so the same batch is now both
    // answered and stored.
    auto current = f.broker.fence->with_current_route(route, resolve);
    ASSERT_TRUE(current);
    EXPECT_EQ(store(*current), loaded);
    EXPECT_EQ(f.index->contract_metadata_read("CME\\ES")->size(), 1U);
}

}  // namespace
