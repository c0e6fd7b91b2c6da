// What the command frame costs a page's command, each beside its bare peer in the same run:
//   - a sync row reading and answering an outright order request through the frame (name found,
//     member found and read, reply written into its buffer, the page's reply handle), beside a
//     bare read_value + write_text of the same record from the same arguments (goal: within 1.2x);
//   - the program's own sync row "get_runtime_config" through invoke_handler, beside the bare
//     snapshot and write of the same configuration;
//   - the same echo as an async row, and the program's async row "append_order_audit_event"
//     through invoke_handler beside its bare read, append and write: the difference is the hop
//     onto the runtime and back to the caller, reported, not bounded;
//   - "get_app_settings" through invoke_handler while a writer commits the settings every 10 ms,
//     beside the same calls with no writer, in alternating rounds of the same run (1,000 calls
//     each way; goal: p99 within 2x: a reader never waits for the file).
// Run by hand (bench preset, -O2): build/bench/bench/commands/bench_commands
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "api/register/command_binding.hpp"
#include "api/register/invoke_handler.hpp"
#include "dtos/orders_dtos/order_audit_dto.hpp"
#include "infra/persistence/app_paths.hpp"
#include "latency_rows.hpp"
#include "outbound_events/app_event_bus.hpp"
#include "ozmira_shared/async/runtime.hpp"
#include "ozmira_shared/codec/api.hpp"
#include "ozmira_shared/nats/nats_payload/outright_order.hpp"
#include "ozmira_shared/testing/nats_test_server.hpp"
#include "services/orders_services/order_audit_persistence.hpp"
#include "services/settings_services/settings_commit_coordinator.hpp"
#include "state/config_state/runtime_config_state.hpp"
#include "state/orders_state/order_audit_state.hpp"
#include "state/settings_state/settings_state.hpp"

namespace {

namespace codec = ozmira_shared::codec;
namespace np = ozmira_shared::nats::nats_payload;
namespace reg = ozmira_halvo::api::register_;
namespace sh = ozmira_halvo::platform::shell;

constexpr std::string_view kOrderArgs =
    R"({"orderRequest":{"connection_id":"vkm-1","action":{"action_type":"add","payload":{)"
    R"("trader_account":"ACC-001","exchange_name":"CME","contract_name":"ES","contract_date":)"
    R"("202703","order_type":"limit","time_in_force":"day","order_side":"buy","lots":3,)"
    R"("price1":5012.25,"open_close":"open","hedge_flag":"speculate","client_order_id":)"
    R"("web-1712345678901-42","is_fixed_price":false,"remarks":"from the ladder"}}}})";

np::OutrightOrderRequest echo_order(np::OutrightOrderRequest request) {
    return request;
}
boost::asio::awaitable<np::OutrightOrderRequest> echo_order_later(
    np::OutrightOrderRequest request) {
    co_return request;
}

constexpr auto kBenchCommands = reg::index_commands(std::array{
    reg::command_row("outright_order_echo", reg::CommandKind::sync, {reg::arg("orderRequest")},
                     "OutrightOrderRequest", "bench", &reg::sync_entry<&echo_order>),
    reg::command_row("outright_order_echo_later", reg::CommandKind::async,
                     {reg::arg("orderRequest")}, "OutrightOrderRequest", "bench",
                     &reg::async_entry<&echo_order_later>),
});
constexpr reg::CommandTable kBenchTable = kBenchCommands.table();

struct BenchApp {
    BenchApp() {
        core->runtime = &runtime;
        app.manage(std::make_shared<ozmira_halvo::state::config_state::RuntimeConfigState>());
        app.state<ozmira_halvo::state::config_state::RuntimeConfigState>()->store_config({});
        auto trail = std::make_shared<ozmira_halvo::state::orders_state::OrderAuditState>();
        app.manage(trail);
        app.manage(std::make_shared<ozmira_halvo::outbound_events::AppEventBus>(
            [](const std::optional<std::string>&, std::string_view, std::string_view) {}));
        persistence =
            std::make_shared<ozmira_halvo::services::orders_services::OrderAuditPersistence>(
                trail, [] { return std::uint64_t{1'700'000'000'000}; }, std::size_t{1} << 24);
        app.manage(persistence);
        auto settings = std::make_shared<ozmira_halvo::state::settings_state::SettingsState>();
        auto paths = std::make_shared<ozmira_halvo::infra::persistence::AppPaths>(
            folder.path(), folder.path(), [] { return std::optional<std::string>(); });
        app.manage(settings);
        app.manage(paths);
        app.manage(ozmira_halvo::services::settings_services::SettingsCommitCoordinator::start(
            runtime.executor(), {settings, paths}));
    }
    ~BenchApp() {
        runtime.shutdown();
        core->states.clear();
    }
    ozmira_shared::testing::TempFolder folder;
    ozmira_shared::async::Runtime runtime{{.worker_threads = 2, .blocking_threads = 1}};
    std::shared_ptr<sh::AppCore> core = std::make_shared<sh::AppCore>();
    sh::AppHandle app{core};
    std::shared_ptr<ozmira_halvo::services::orders_services::OrderAuditPersistence> persistence;
};

BenchApp& bench_app() {
    static BenchApp app;
    return app;
}

sh::InvokeRequest request_of(std::string command, const codec::Value& args) {
    sh::InvokeRequest request;
    request.window_label = "main";
    request.command = std::move(command);
    request.args = args;
    return request;
}

// One call and its answer, waited for on the calling thread (an async row answers from its task).
template <class Dispatch>
std::size_t call_and_wait(Dispatch&& dispatch, sh::InvokeRequest request) {
    auto answered = std::make_shared<std::atomic<std::size_t>>(0);
    sh::Responder responder(
        [answered](bool, std::string json) {
            answered->store(json.size() + 1, std::memory_order_release);
            answered->notify_one();
        },
        "\"dropped\"");
    dispatch(std::move(request), std::move(responder));
    answered->wait(0, std::memory_order_acquire);
    return answered->load(std::memory_order_acquire);
}

// Runs the bare work and the frame's call one after the other in every iteration, so both meet
// the same machine (this one is shared and busy), and reports each one's median and their ratio.
template <class Bare, class Frame>
void side_by_side(benchmark::State& state, Bare&& bare, Frame&& frame) {
    using Clock = std::chrono::steady_clock;
    std::vector<double> bare_ns;
    std::vector<double> frame_ns;
    for (auto _ : state) {
        const auto start = Clock::now();
        bare();
        const auto between = Clock::now();
        frame();
        const auto end = Clock::now();
        bare_ns.push_back(std::chrono::duration<double, std::nano>(between - start).count());
        frame_ns.push_back(std::chrono::duration<double, std::nano>(end - between).count());
    }
    const auto median = [](std::vector<double>& samples) {
        const auto middle = samples.begin() + static_cast<std::ptrdiff_t>(samples.size() / 2);
        std::nth_element(samples.begin(), middle, samples.end());
        return *middle;
    };
    const double bare_median = median(bare_ns);
    const double frame_median = median(frame_ns);
    state.counters["bare_ns"] = bare_median;
    state.counters["frame_ns"] = frame_median;
    state.counters["ratio"] = frame_median / bare_median;
}

// The page's arguments as the shell hands them to the frame: a copy of the tree for each call.
sh::InvokeRequest request_copy(std::string command, const codec::Value& args) {
    return request_of(std::move(command), args);
}

void BM_SyncOrderEcho(benchmark::State& state) {
    auto& bench = bench_app();
    const auto args = *codec::parse_value(kOrderArgs);
    side_by_side(
        state,
        [&] {
            auto request = request_copy("outright_order_echo", args);
            auto order =
                codec::read_value<np::OutrightOrderRequest>(*request.args.find("orderRequest"));
            std::string body;
            body.reserve(reg::kFirstReplyRoom);
            (void)codec::write_text(
                body, ozmira_halvo::dtos::ApiResult<np::OutrightOrderRequest>{std::move(*order)});
            benchmark::DoNotOptimize(body);
        },
        [&] {
            benchmark::DoNotOptimize(call_and_wait(
                [&](sh::InvokeRequest request, sh::Responder responder) {
                    reg::dispatch_command(kBenchTable, bench.app, std::move(request),
                                          std::move(responder));
                },
                request_copy("outright_order_echo", args)));
        });
}

void BM_AsyncOrderEcho(benchmark::State& state) {
    auto& bench = bench_app();
    const auto args = *codec::parse_value(kOrderArgs);
    const auto dispatch = [&](sh::InvokeRequest request, sh::Responder responder) {
        reg::dispatch_command(kBenchTable, bench.app, std::move(request), std::move(responder));
    };
    // Beside the same echo as a sync row: the difference is the hop onto the runtime and back.
    side_by_side(
        state,
        [&] {
            benchmark::DoNotOptimize(
                call_and_wait(dispatch, request_copy("outright_order_echo", args)));
        },
        [&] {
            benchmark::DoNotOptimize(
                call_and_wait(dispatch, request_copy("outright_order_echo_later", args)));
        });
}

void BM_GetRuntimeConfig(benchmark::State& state) {
    auto& bench = bench_app();
    const auto config = bench.app.state<ozmira_halvo::state::config_state::RuntimeConfigState>();
    const auto args = codec::Value::object();
    side_by_side(
        state,
        [&] {
            std::string body;
            body.reserve(reg::kFirstReplyRoom);
            (void)codec::write_text(
                body, ozmira_halvo::dtos::ApiResult<ozmira_halvo::domain::config_dm::RuntimeConfig>{
                          *config->snapshot()});
            benchmark::DoNotOptimize(body);
        },
        [&] {
            benchmark::DoNotOptimize(call_and_wait(
                [&](sh::InvokeRequest request, sh::Responder responder) {
                    reg::invoke_handler(bench.app, std::move(request), std::move(responder));
                },
                request_copy("get_runtime_config", args)));
        });
}

codec::Value audit_args(std::uint64_t n) {
    return *codec::parse_value(
        R"({"event":{"auditId":"bench:)" + std::to_string(n) +
        R"(","timestampMs":1700000000000,"action":"submit","status":"pending",)"
        R"("source":"frontend","clientOrderId":"web-1"}})");
}

void BM_AppendOrderAuditEvent(benchmark::State& state) {
    auto& bench = bench_app();
    std::uint64_t next = 0;
    // Each call appends an event of its own id (a repeated id is not appended).
    side_by_side(
        state,
        [&] {
            const auto args = audit_args(next++);
            auto event = codec::read_value<ozmira_halvo::dtos::orders_dtos::OrderAuditEventInput>(
                *args.find("event"));
            auto recorded = ozmira_halvo::services::orders_services::emit_order_audit_appended(
                bench.app, std::move(*event));
            std::string body;
            body.reserve(reg::kFirstReplyRoom);
            (void)codec::write_text(
                body,
                ozmira_halvo::dtos::ApiResult<
                    std::optional<ozmira_halvo::dtos::orders_dtos::OrderAuditEvent>>{recorded});
            benchmark::DoNotOptimize(body);
        },
        [&] {
            benchmark::DoNotOptimize(call_and_wait(
                [&](sh::InvokeRequest request, sh::Responder responder) {
                    reg::invoke_handler(bench.app, std::move(request), std::move(responder));
                },
                request_of("append_order_audit_event", audit_args(next++))));
        });
}

// The settings as a window reads them, with and without a writer committing every 10 ms: five
// rounds each way, taking turns, 200 calls a round. The writer runs only in its rounds.
void BM_GetAppSettingsBesideAWriter(benchmark::State& state) {
    using Clock = std::chrono::steady_clock;
    namespace settings_services = ozmira_halvo::services::settings_services;
    auto& bench = bench_app();
    const auto coordinator = bench.app.state<settings_services::SettingsCommitCoordinator>();
    const auto args = codec::Value::object();
    const auto dispatch = [&](sh::InvokeRequest request, sh::Responder responder) {
        reg::invoke_handler(bench.app, std::move(request), std::move(responder));
    };
    bench_support::LatencyRow quiet{"get_app_settings", {}};
    bench_support::LatencyRow busy{"get_app_settings + writer", {}};
    std::atomic<std::uint64_t> commits = 0;
    std::atomic<std::uint64_t> failed = 0;
    // Calls spaced 500 us apart, so that a round spans about ten of the writer's commits.
    const auto round = [&](bench_support::LatencyRow& row) {
        auto next = Clock::now();
        for (int i = 0; i < 200; ++i) {
            next += std::chrono::microseconds(500);
            std::this_thread::sleep_until(next);
            const auto start = Clock::now();
            benchmark::DoNotOptimize(
                call_and_wait(dispatch, request_copy("get_app_settings", args)));
            row.us.push_back(bench_support::micros(Clock::now() - start));
        }
    };
    for (auto _ : state) {
        for (int r = 0; r < 5; ++r) {
            round(quiet);
            std::atomic<bool> writing = true;
            std::thread writer([&] {
                while (writing.load()) {
                    auto commit = bench.runtime.block_on(coordinator->commit(
                        settings_services::SettingsCommitChange::persist_current(),
                        std::chrono::seconds(5)));
                    (commit && *commit ? commits : failed).fetch_add(1);
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
                }
            });
            round(busy);
            writing = false;
            writer.join();
        }
    }
    const double quiet_p99 = bench_support::percentile(quiet, 990);
    const double busy_p99 = bench_support::percentile(busy, 990);
    bench_support::print_row(quiet);
    bench_support::print_row(busy);
    state.counters["quiet_p99_us"] = quiet_p99;
    state.counters["writer_p99_us"] = busy_p99;
    state.counters["p99_ratio"] = busy_p99 / quiet_p99;
    state.counters["commits"] = static_cast<double>(commits.load());
    state.counters["failed_commits"] = static_cast<double>(failed.load());
}

BENCHMARK(BM_SyncOrderEcho);
BENCHMARK(BM_GetRuntimeConfig);
BENCHMARK(BM_AsyncOrderEcho);
BENCHMARK(BM_AppendOrderAuditEvent);
BENCHMARK(BM_GetAppSettingsBesideAWriter)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
