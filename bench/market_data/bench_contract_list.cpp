// A fully cached contract list query beside its bare peer, in the same run as the other market-data
// benchmarks: 50 products of 20 contracts each (1,000 contracts) cached under the route of one
// connected CQG connection; the query checks the session, resolves the connection, captures the
// route, splits the products and hands the found map back under the fence, awaited on the
// program's runtime from a caller that sits on it already (as a command does). Peer: the bare
// `split_contract_products` over the same index and route. Goal: within 2x.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "ozmira_shared/async/runtime.hpp"
#include "platform/shell/app_handle.hpp"
#include "services/application_services/app_lifecycle_coordinator.hpp"
#include "services/broker_connection_services/adapter_connection_coordinator.hpp"
#include "services/metadata_services/contract_service.hpp"
#include "state/auth_state/session_state.hpp"
#include "state/broker_connection_state/broker_connection_state.hpp"
#include "state/broker_state/contract_metadata_state.hpp"
#include "state/broker_state/metadata_route_fence_state.hpp"
#include "state/config_state/runtime_config_state.hpp"

namespace {

namespace bs = ozmira_halvo::state::broker_state;
namespace dm = ozmira_halvo::domain::broker_connection_dm;
namespace ms = ozmira_halvo::services::metadata_services;

// Builds the application state that both benchmarks share, with every state managed by one app
// handle. The member initialisers run before the constructor body, so the runtime, the core and
// the states already exist when the body wires and fills them. The connection id "cqg-1" ties the
// record, the adapter revision, the configuration and the route together, so change it in all of
// them and in the query below.
struct CachedListApp {
    CachedListApp() {
        // The core keeps a plain pointer to a member of this struct, so the fixture has to stay
        // where it was built for as long as the core is used.
        core->runtime = &runtime;
        app.manage(lifecycle);
        app.manage(session);
        app.manage(records);
        app.manage(fence);
        app.manage(index);
        app.manage(config);
        namespace bc = ozmira_halvo::services::broker_connection_services;
        // The queue is built here and not as a member initialiser; it needs the executor of the
        // runtime member.
        auto revisions = bc::new_adapter_connection_queue(
            runtime.executor(), {std::make_shared<bc::NoConnectionServices>(),
                                 std::make_shared<bc::AdapterListenerRegistry>()});
        app.manage(revisions);
        (void)session->try_begin({"alice", "token", {}});
        dm::BrokerConnectionRecord record;
        record.connection_id = "cqg-1";
        record.adapter_kind = dm::TessaroKind::cqg;
        record.enabled = true;
        record.status = dm::BrokerConnectionStatus::connected;
        records->upsert(record);
        (void)revisions->begin_adapter_revision("cqg-1");
        ozmira_halvo::domain::config_dm::RuntimeConfig runtime_config;
        ozmira_halvo::domain::config_dm::AdapterInstanceConfig instance;
        instance.connection_id = "cqg-1";
        instance.adapter_type = "cqg";
        runtime_config.adapter_instances.push_back(instance);
        config->store_config(runtime_config);

        ms::ContractsByProduct batch;
        for (int p = 0; p < 50; ++p) {
            // The escaped backslash is a single character in the key, so the codes run from CME\P0
            // to CME\P49. The same string goes into the product list and keys the batch, which
            // lets every product be found.
            const std::string code = "CME\\P" + std::to_string(p);
            products.push_back(code);
            auto& list = batch.contracts_by_product[code];
            for (int d = 0; d < 20; ++d) {
                ms::Contract contract;
                // With d from 0 to 19 the values run from 202501 to 202520, so no two contracts of
                // a product share one.
                contract.contract_date = std::to_string(202501 + d);
                contract.native_code = "P" + std::to_string(p) + "-" + std::to_string(d);
                contract.tick_size = 0.25;
                list.push_back(contract);
            }
        }
        // The epoch and revision come from the fence instead of being made up here, so the batch
        // is merged under the route that is current at this point. The bare split reuses this
        // stored copy.
        route = fence->with_current_route("cqg-1", [](std::uint64_t epoch, std::uint64_t revision) {
            return bs::MetadataRoute{"cqg-1", "cqg", epoch, revision};
        });
        index->contract_metadata_merge(route, batch);
        index->contract_metadata_replace(batch);
    }
    // The runtime is shut down before the states are cleared, and both happen while all members
    // are still alive.
    ~CachedListApp() {
        runtime.shutdown();
        core->states.clear();
    }

    // Declared first and so destroyed last, after the core that points to it and the states.
    ozmira_shared::async::Runtime runtime{{.worker_threads = 1, .blocking_threads = 1}};
    std::shared_ptr<ozmira_halvo::platform::shell::AppCore> core =
        std::make_shared<ozmira_halvo::platform::shell::AppCore>();
    ozmira_halvo::platform::shell::AppHandle app{core};
    // Must stay above the session and the connection records, whose initialisers both call its
    // transition gate.
    std::shared_ptr<ozmira_halvo::services::application_services::AppLifecycleCoordinator>
        lifecycle = std::make_shared<
            ozmira_halvo::services::application_services::AppLifecycleCoordinator>();
    std::shared_ptr<ozmira_halvo::state::auth_state::SessionState> session =
        std::make_shared<ozmira_halvo::state::auth_state::SessionState>(
            lifecycle->transition_gate());
    std::shared_ptr<ozmira_halvo::state::broker_connection_state::BrokerConnectionState> records =
        std::make_shared<ozmira_halvo::state::broker_connection_state::BrokerConnectionState>(
            lifecycle->transition_gate());
    std::shared_ptr<bs::MetadataRouteFenceState> fence =
        std::make_shared<bs::MetadataRouteFenceState>();
    std::shared_ptr<bs::ContractMetadataState> index =
        std::make_shared<bs::ContractMetadataState>();
    std::shared_ptr<ozmira_halvo::state::config_state::RuntimeConfigState> config =
        std::make_shared<ozmira_halvo::state::config_state::RuntimeConfigState>();
    std::vector<std::string> products;
    bs::MetadataRoute route;
};

// The queries run inside one task on the runtime, so the figure is the query's own, not a hop
// onto the runtime per call.
void BM_CachedContractList(benchmark::State& state) {
    CachedListApp a;
    const auto iterations = static_cast<int>(state.range(0));
    for (auto _ : state) {
        // The lambda captures nothing and takes its inputs by value, so the coroutine frame owns
        // the handle and the product list across each suspension.
        auto done = a.runtime.block_on([](ozmira_halvo::platform::shell::AppHandle app,
                                          std::vector<std::string> products,
                                          int n) -> boost::asio::awaitable<std::size_t> {
            std::size_t found = 0;
            for (int i = 0; i < n; ++i) {
                auto answer = co_await ms::query_contract_list(app, products, "cqg-1");
                // Zero can never equal the expected total, so one failed query fails the check
                // after the block.
                if (!answer) co_return 0;
                found += answer->contracts_by_product.size();
            }
            co_return found;
        }(a.app, a.products, iterations));
        // Products are counted, not contracts: 50 products over 100 queries must give 5,000. A
        // total below that means some product was missing from an answer.
        if (!done || *done != a.products.size() * static_cast<std::size_t>(iterations))
            state.SkipWithError("the query was not answered from the cache");
    }
    // One item is one query, so the item rate is per query while the reported time covers the
    // whole batch of 100.
    state.SetItemsProcessed(state.iterations() * iterations);
}
BENCHMARK(BM_CachedContractList)
    ->Name("ContractList/cached query of 50 products")
    ->Arg(100)
    ->Unit(benchmark::kMicrosecond);

// Calls the split directly on the benchmark's thread, with no runtime, session check or fresh
// route capture, over a fixture filled the same way.
void BM_BareCachedSplit(benchmark::State& state) {
    CachedListApp a;
    const auto iterations = static_cast<int>(state.range(0));
    for (auto _ : state) {
        std::size_t found = 0;
        for (int i = 0; i < iterations; ++i)
            found += ms::split_contract_products(*a.index, a.products, a.route).found.size();
        // Keeps the sum observable, so the compiler cannot drop the splits as unused work.
        benchmark::DoNotOptimize(found);
    }
    state.SetItemsProcessed(state.iterations() * iterations);
}
// The argument has to match the cached query's 100, or the two times per iteration no longer
// compare directly.
BENCHMARK(BM_BareCachedSplit)
    ->Name("ContractList/bare split of 50 products")
    ->Arg(100)
    ->Unit(benchmark::kMicrosecond);

}  // namespace
