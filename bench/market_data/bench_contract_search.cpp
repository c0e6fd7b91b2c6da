// Contract search and worker-event admission beside their bare peers, in the same run as the
// other market-data benchmarks.
//
// - ContractSearch: the search command's shape over 20,000 indexed contracts (5 exchanges, 80
//   products each, 50 monthly dates): three times the command's limit of 50 asked of the index,
//   then each hit graded, ordered by grade, date and product code and cut to 50. Queries: "AB2501"
//   (a few matches, so the whole index is scanned), "AB" (a letters-only symbol query, stopping at
//   the limit) and "ZZ9999" (nothing matches). Peer: a bare substring scan of the compacted keys,
//   computed beforehand. Goals: under 5 ms, within 3x of the scan.
// - WorkerEventAdmission: one order update's authorized apply through the route fence (the
//   record, the session, the adapter revision, the running worker, the predicate; a trivial apply
//   under the lock and publish after it), reported as p50 and p99 over single calls, beside a bare
//   mutex lock and map lookup. Goals: under 2 us, within 4x.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "adapters/worker_supervisor.hpp"
#include "ozmira_shared/async/runtime.hpp"
#include "platform/shell/app_handle.hpp"
#include "services/application_services/app_lifecycle_coordinator.hpp"
#include "services/broker_connection_services/adapter_connection_coordinator.hpp"
#include "services/metadata_services/contract_service.hpp"
#include "services/metadata_services/worker_event_admission.hpp"
#include "single_calls.hpp"
#include "state/auth_state/session_state.hpp"
#include "state/broker_connection_state/adapter_connection_state.hpp"
#include "state/broker_connection_state/broker_connection_state.hpp"
#include "state/broker_state/contract_metadata_state.hpp"
#include "state/broker_state/contract_symbol_lookup.hpp"
#include "state/broker_state/metadata_route_fence_state.hpp"

namespace {

namespace bs = ozmira_halvo::state::broker_state;
using ozmira_shared::nats::nats_payload::Contract;

constexpr std::size_t kLimit = 50;
constexpr const char* kExchanges[] = {"SHFE", "DCE", "CZCE", "INE", "CFFEX"};

std::string product_name(int n) {
    return {static_cast<char>('a' + n % 26), static_cast<char>('a' + (n / 26) % 26)};
}

std::string month(int m) {
    const int year = 2025 + m / 12;
    const int mm = m % 12 + 1;
    return std::to_string(year) + (mm < 10 ? "0" : "") + std::to_string(mm);
}

bs::ContractsByProduct all_contracts() {
    bs::ContractsByProduct batch;
    for (const char* exchange : kExchanges) {
        for (int p = 0; p < 80; ++p) {
            auto& contracts =
                batch.contracts_by_product[std::string(exchange) + "\\" + product_name(p)];
            for (int m = 0; m < 50; ++m) {
                Contract c;
                c.contract_date = month(m);
                c.native_code = product_name(p) + month(m).substr(2);
                c.tick_size = 1;
                contracts.push_back(std::move(c));
            }
        }
    }
    return batch;
}

const bs::ContractMetadataState& index() {
    static const auto* state = [] {
        auto* s = new bs::ContractMetadataState();
        s->contract_metadata_replace(all_contracts());
        return s;
    }();
    return *state;
}

const char* const kQueries[] = {"AB2501", "AB", "ZZ9999"};

void BM_ContractSearch(benchmark::State& state) {
    const std::string query = kQueries[state.range(0)];
    const auto& contracts = index();
    std::size_t found = 0;
    for (auto _ : state) {
        auto hits = contracts.search_contract_metadata(std::nullopt, query, kLimit * 3);
        // Each hit graded once, then ordered by grade, date and product code.
        std::vector<std::pair<std::uint8_t, const bs::ContractSearchHit*>> graded;
        graded.reserve(hits.size());
        for (const auto& hit : hits)
            graded.emplace_back(bs::contract_match_grade(hit.first, hit.second, query), &hit);
        std::stable_sort(graded.begin(), graded.end(), [](const auto& a, const auto& b) {
            if (a.first != b.first) return a.first < b.first;
            if (a.second->second.contract_date != b.second->second.contract_date)
                return a.second->second.contract_date < b.second->second.contract_date;
            return a.second->first < b.second->first;
        });
        if (graded.size() > kLimit) graded.resize(kLimit);
        found = graded.size();
        benchmark::DoNotOptimize(graded.data());
    }
    state.SetLabel(query + ", " + std::to_string(found) + " found");
}
BENCHMARK(BM_ContractSearch)
    ->Name("ContractSearch/ours")
    ->DenseRange(0, 2)
    ->Unit(benchmark::kMicrosecond);

void BM_BareKeyScan(benchmark::State& state) {
    const std::string query = bs::compact_contract_key(kQueries[state.range(0)]);
    std::vector<std::pair<std::string, std::string>> keys;  // (product code, compact key)
    for (const auto& [code, contracts] : all_contracts().contracts_by_product)
        for (const auto& c : contracts)
            keys.emplace_back(code, bs::compact_contract_key(code + "\\" + c.contract_date));
    std::size_t found = 0;
    for (auto _ : state) {
        std::vector<const std::pair<std::string, std::string>*> hits;
        for (const auto& key : keys) {
            if (key.second.find(query) == std::string::npos) continue;
            hits.push_back(&key);
            if (hits.size() == kLimit * 3) break;
        }
        found = hits.size();
        benchmark::DoNotOptimize(hits.data());
    }
    state.SetLabel(query + ", " + std::to_string(found) + " found");
}
BENCHMARK(BM_BareKeyScan)
    ->Name("ContractSearch/bare key scan")
    ->DenseRange(0, 2)
    ->Unit(benchmark::kMicrosecond);

// The command's own search at its default limit of 100 (300 candidates asked of the index),
// reported with p50 and p99 over single calls.
void BM_SearchContractsService(benchmark::State& state) {
    const ozmira_halvo::dtos::metadata_dtos::ContractSearchRequest request{kQueries[state.range(0)],
                                                                           std::nullopt, 100};
    std::vector<std::chrono::nanoseconds::rep> samples;
    samples.reserve(1 << 16);
    std::size_t found = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        auto items = ozmira_halvo::services::metadata_services::search_contracts(index(), request);
        const auto end = std::chrono::steady_clock::now();
        found = items.size();
        benchmark::DoNotOptimize(items.data());
        if (samples.size() < samples.capacity())
            samples.push_back(
                std::chrono::duration_cast<std::chrono::nanoseconds>(end - start).count());
    }
    if (samples.empty()) return;
    std::sort(samples.begin(), samples.end());
    state.counters["p50_us"] = static_cast<double>(samples[samples.size() / 2]) / 1000.0;
    state.counters["p99_us"] = static_cast<double>(samples[samples.size() * 99 / 100]) / 1000.0;
    state.SetLabel(std::string(kQueries[state.range(0)]) + ", " + std::to_string(found) + " found");
}
BENCHMARK(BM_SearchContractsService)
    ->Name("ContractSearch/search_contracts L=100")
    ->DenseRange(0, 2)
    ->Unit(benchmark::kMicrosecond);

// The states the admission reads, for one signed-in user with one connected tt connection (no
// worker to compare: the worker lookup still runs).
struct AdmissionApp {
    AdmissionApp() {
        core->runtime = &runtime;
        app.manage(lifecycle);
        app.manage(session);
        app.manage(records);
        app.manage(fence);
        app.manage(std::make_shared<ozmira_halvo::infra::adapters::BrokerWorkerSupervisor>(
            ozmira_halvo::infra::adapters::BrokerWorkerSupervisorOptions{}));
        namespace bc = ozmira_halvo::services::broker_connection_services;
        auto revisions = bc::new_adapter_connection_queue(
            runtime.executor(), {std::make_shared<bc::NoConnectionServices>(),
                                 std::make_shared<bc::AdapterListenerRegistry>()});
        app.manage(revisions);
        (void)session->try_begin({"alice", "token", {}});
        route.session_key = *ozmira_halvo::state::auth_state::session_unavailable_error(*session);
        ozmira_halvo::domain::broker_connection_dm::BrokerConnectionRecord record;
        record.connection_id = route.connection_id;
        record.adapter_kind = ozmira_halvo::domain::broker_connection_dm::TessaroKind::tt;
        record.enabled = true;
        record.status =
            ozmira_halvo::domain::broker_connection_dm::BrokerConnectionStatus::connected;
        records->upsert(record);
        route.adapter_revision = *revisions->begin_adapter_revision(route.connection_id);
    }
    ~AdmissionApp() {
        runtime.shutdown();
        core->states.clear();
    }

    ozmira_shared::async::Runtime runtime{{.worker_threads = 1, .blocking_threads = 1}};
    std::shared_ptr<ozmira_halvo::platform::shell::AppCore> core =
        std::make_shared<ozmira_halvo::platform::shell::AppCore>();
    ozmira_halvo::platform::shell::AppHandle app{core};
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
    ozmira_halvo::domain::broker_connection_dm::WorkerEventRoute route{"tt-1", "tt", "",
                                                                       {},     0,    nullptr};
};

void BM_WorkerEventAdmission(benchmark::State& state) {
    AdmissionApp a;
    int applied = 0;
    bench_support::time_single_calls(state, [&] {
        return ozmira_halvo::services::metadata_services::with_authorized_worker_event(
            a.app, a.route, std::nullopt, 1, [&](int n) { return applied += n; },
            [](int total) { benchmark::DoNotOptimize(total); });
    });
    if (applied == 0) state.SkipWithError("the event was not admitted");
}
BENCHMARK(BM_WorkerEventAdmission)->Name("WorkerEventAdmission/ours");

void BM_BareLockAndLookup(benchmark::State& state) {
    std::mutex mutex;
    std::map<std::string, std::uint64_t> revisions{{"tt-1", 1}, {"vkm-1", 2}, {"cqg-1", 3}};
    const std::string key = "tt-1";
    bench_support::time_single_calls(state, [&] {
        std::lock_guard lock(mutex);
        return revisions.find(key)->second;
    });
}
BENCHMARK(BM_BareLockAndLookup)->Name("WorkerEventAdmission/bare lock and lookup");

}  // namespace
