// The VKM websocket client over loopback TLS, beside a bare Beast websocket client on the same
// simulator in the same run. Run by hand: build/<dir>/bench/vkm_ws/bench_vkm_ws
//
// - CriticalCommandAck: submit_vkm_ws_command on the critical lane of an authenticated client,
//   to its write acknowledgement; p50 and p99 (us) as counters.
// - BareWrite: one async_write of the same text on a bare Beast TLS websocket to the same server.
//   Goal: the command's p50 at most twice the bare write's, its p99 under 1 ms.
// - PriceFrames: "MarketDataPrice" frames pushed by the simulator through the client's read loop,
//   the router and the price handler (decoded, converted, written; the publisher counts them).
// - BareRead: the same frames read by the bare client. Goal: at least half the bare read rate.
//
// Both sides run on a runtime of the worker's own size (main/runtime_size) and are driven from the
// benchmark's thread through block_on, so each pays the same hand-over. Each row also counts, per
// command or frame, the exceptions thrown and the wake-ups (voluntary context switches) of the
// process's threads, the simulator's included; the peers' rows count theirs, so the difference is
// the client's.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <chrono>
#include <filesystem>
#include <map>
#include <thread>
#include <vector>

#include "adapters/vkm/api/connection/ws_router.hpp"
#include "adapters/vkm/api/marketdata/market_data.hpp"
#include "adapters/vkm/infra/rest/endpoint_address.hpp"
#include "adapters/vkm/infra/rest/pinned_client.hpp"
#include "adapters/vkm/services/session/login_service.hpp"
#include "adapters/vkm/services/session/ws_frames.hpp"
#include "adapters/vkm/state/websocket/ws_command_bus.hpp"
#include "adapters/vkm/websocket/ws_client.hpp"
#include "main/runtime_size.hpp"
#include "ozmira_shared/async/async.hpp"
#include "ozmira_shared/platform/private_folder.hpp"
#include "process_counters.hpp"
#include "vkm_sim.hpp"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace async = ozmira_shared::async;
namespace ws = tessaro::adapters::vkm::infra::websocket;
namespace conn = tessaro::adapters::vkm::api::connection;
namespace frames = tessaro::adapters::vkm::services::session::ws_frames;
namespace md = tessaro::adapters::vkm::api::marketdata::market_data;
using ozmira_shared::codec::Value;
using ozmira_shared::nats::nats_payload::NetworkEndpoint;
using tessaro::adapters::vkm::state::ws_session_state::VkmWsSessionState;

const std::string kPriceFrame =
    R"({"type":"MarketDataPrice","response_code":0,"result":{"contract_id":"SHFE\\ag\\202501",)"
    R"("instrument_status_value":0,"last":{"v":3,"p":6021.25},"bid":{"v":41,"p":6021.0},)"
    R"("offer":{"v":17,"p":"6021.25"},"limit_up":6500.0,"limit_down":"5500",)"
    R"("o":6030.5,"c":6033.75,"h":6040.0,"l":6010.25,"prev_sett":6033.75,"sett":null,)"
    R"("vol":1234567,"timestamp":"2025-12-17T09:30:00.123","tradeday":"20251217",)"
    R"("open_interest":2500000}})";

// A command as order delivery writes one (about the size of an outright add).
const std::string kCommand =
    R"({"data":{"client_order_id":"op-0000000001","contract_date":"202501",)"
    R"("contract_name":"ag","exchange_name":"SHFE","hedge_flag":1,"lots":3,"open_close":0,)"
    R"("order_side":1,"order_type":5,"price1":"6021.25","trader_account":"A1"},)"
    R"("event":"user:trade_order:add","request_guid":"5b0c1a52-8f55-4d1a-9a61-0c3f6d2e7a10"})";

constexpr int kFramesPerRound = 20000;

// The simulator, a login's token, the pinned TLS context, a runtime.
struct WsBenchBase {
    WsBenchBase() {
        folder = ozmira_shared::platform::private_folder::make_private_temp_folder("bench-vkm-ws-")
                     .value();
        ::setenv("OZMIRA_VKM_TLS_CERT_CACHE_DIR", (folder / "cache").c_str(), 1);
        sim.set_user("trader", {"s3cret", {"A1"}});
        endpoint = NetworkEndpoint{"127.0.0.1", sim.port()};
        ozmira_shared::nats::nats_payload::AuthLoginRequest request;
        request.username = "trader";
        request.password = "s3cret";
        auto login = rt.block_on(
            tessaro::adapters::vkm::services::session::login_service::vkm_login_exchange(endpoint,
                                                                                         request));
        token = (*login)->find("token")->as_string();
        auto connector =
            rt.block_on(tessaro::adapters::vkm::infra::rest::build_vkm_ws_tls_connector(endpoint));
        tls = **connector;
    }
    ~WsBenchBase() {
        rt.shutdown();
        ::unsetenv("OZMIRA_VKM_TLS_CERT_CACHE_DIR");
        std::filesystem::remove_all(folder);
    }

    std::filesystem::path folder;
    ozmira_sim::vkm::VkmSim sim;
    NetworkEndpoint endpoint;
    async::Runtime rt{{.worker_threads = tessaro::kWorkerRuntimeSize.worker_threads,
                       .blocking_threads = tessaro::kWorkerRuntimeSize.blocking_threads}};
    std::string token;
    ws::TlsConnector tls;
};

// The worker's client, authenticated, with prices routed to the real handler.
struct OurClient : WsBenchBase {
    OurClient() {
        auto lanes = ws::new_vkm_ws_lanes();
        session.reset(std::move(lanes.first));
        ws::VkmWsClientConfig config;
        config.url = tessaro::adapters::vkm::infra::rest::vkm_ws_url(endpoint, "ws");
        config.tls_connector = tls;
        config.command_receivers = std::move(lanes.second);
        config.session_state = &session;
        config.auth_message_builder = [t = token]() -> std::optional<std::string> {
            return frames::write_vkm_ws_envelope("session:authenticate", Value(nullptr), t).value();
        };
        config.ping_tick = [] {
            return frames::write_vkm_ws_envelope("ping", Value(nullptr)).value();
        };
        conn::VkmWsRouterHandlers handlers;
        handlers.price =
            [price = md::VkmMarketDataContext{[this](std::string_view, std::string_view)
                                                  -> ozmira_shared::Result<void, std::string> {
                                                  prices.fetch_add(1, std::memory_order_release);
                                                  return ozmira_shared::Ok;
                                              },
                                              "broker.vkm.bench.mktdata.price.evt"}](
                conn::VkmFrame& message) -> ozmira_shared::Result<void> {
            return md::handle_vkm_market_data(price, message);
        };
        router = std::make_shared<conn::VkmWsRouter>(std::move(handlers), session);
        config.on_connected = [r = router] { r->connected(); };
        config.router = [r = router](const ws::WsFrame& frame) { return r->route(frame); };
        client = rt.spawn(ws::run_vkm_ws_client(std::move(config), shutdown.subscribe()));
        while (!session.read().authenticated) std::this_thread::yield();
    }
    ~OurClient() {
        shutdown.send(true);
        (void)rt.block_on(client.join());
    }

    VkmWsSessionState session;
    std::shared_ptr<conn::VkmWsRouter> router;
    async::Watch<bool> shutdown{false};
    async::TaskHandle<ozmira_shared::Result<void>> client;
    std::atomic<long> prices{0};
};

// A bare Beast TLS websocket on the same server, authenticated the same way.
struct BareClient : WsBenchBase {
    using Stream = beast::websocket::stream<beast::ssl_stream<asio::ip::tcp::socket>>;

    BareClient() : stream(rt.context(), *tls) {
        auto connect = [this]() -> asio::awaitable<void> {
            auto& tcp = beast::get_lowest_layer(stream);
            const asio::ip::tcp::endpoint to(asio::ip::make_address("127.0.0.1"), sim.port());
            co_await tcp.async_connect(to, asio::use_awaitable);
            tcp.set_option(asio::ip::tcp::no_delay(true));
            co_await stream.next_layer().async_handshake(asio::ssl::stream_base::client,
                                                         asio::use_awaitable);
            const std::string host = "127.0.0.1:" + std::to_string(sim.port());
            co_await stream.async_handshake(host, "/ws", asio::use_awaitable);
            const std::string auth =
                frames::write_vkm_ws_envelope("session:authenticate", Value(nullptr), token)
                    .value();
            co_await stream.async_write(asio::buffer(auth), asio::use_awaitable);
            beast::flat_buffer answer;
            co_await stream.async_read(answer, asio::use_awaitable);
        };
        (void)rt.block_on(async::co_invoke(connect));
    }

    Stream stream;
};

std::chrono::nanoseconds percentile(std::vector<std::chrono::nanoseconds>& samples, double p) {
    if (samples.empty()) return {};
    const auto at = static_cast<std::size_t>(p * static_cast<double>(samples.size() - 1));
    std::nth_element(samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(at),
                     samples.end());
    return samples[at];
}

void report_latency(benchmark::State& state, std::vector<std::chrono::nanoseconds>& samples) {
    state.counters["p50_us"] = static_cast<double>(percentile(samples, 0.50).count()) / 1000.0;
    state.counters["p99_us"] = static_cast<double>(percentile(samples, 0.99).count()) / 1000.0;
}

// Exceptions and wake-ups of this process from construction to report(), per unit.
class Counted {
public:
    Counted() : thrown_(ozmira_thrown_count()), switches_(ozmira_bench::read_thread_switches()) {}
    void report(benchmark::State& state, double units) const {
        const auto delta =
            ozmira_bench::switch_delta(switches_, ozmira_bench::read_thread_switches());
        state.counters["exceptions"] = static_cast<double>(ozmira_thrown_count() - thrown_) / units;
        state.counters["wakeups"] = static_cast<double>(delta.voluntary) / units;
        state.counters["threads_woken"] = static_cast<double>(delta.woken);
    }

private:
    std::uint64_t thrown_;
    std::map<long, ozmira_bench::ThreadSwitches> switches_;
};

void CriticalCommandAck(benchmark::State& state) {
    OurClient ours;
    std::vector<std::chrono::nanoseconds> samples;
    const Counted counted;
    for (auto _ : state) {
        const auto begin = std::chrono::steady_clock::now();
        auto acked =
            ours.rt.block_on(tessaro::adapters::vkm::state::websocket::submit_vkm_ws_command(
                ours.session, tessaro::adapters::vkm::state::websocket::kCriticalLane, kCommand));
        samples.push_back(std::chrono::steady_clock::now() - begin);
        if (!acked || !*acked) {
            state.SkipWithError("command not acknowledged");
            break;
        }
    }
    counted.report(state, static_cast<double>(samples.size()));
    report_latency(state, samples);
}
BENCHMARK(CriticalCommandAck)->Iterations(20000)->UseRealTime();

void BareWrite(benchmark::State& state) {
    BareClient bare;
    std::vector<std::chrono::nanoseconds> samples;
    auto write = [&bare]() -> asio::awaitable<bool> {
        auto [error, size] = co_await bare.stream.async_write(asio::buffer(kCommand),
                                                              asio::as_tuple(asio::use_awaitable));
        (void)size;
        co_return !error;
    };
    const Counted counted;
    for (auto _ : state) {
        const auto begin = std::chrono::steady_clock::now();
        auto written = bare.rt.block_on(async::co_invoke(write));
        samples.push_back(std::chrono::steady_clock::now() - begin);
        if (!written || !*written) {
            state.SkipWithError("write failed");
            break;
        }
    }
    counted.report(state, static_cast<double>(samples.size()));
    report_latency(state, samples);
}
BENCHMARK(BareWrite)->Iterations(20000)->UseRealTime();

void PriceFrames(benchmark::State& state) {
    OurClient ours;
    long seen = 0;
    const Counted counted;
    for (auto _ : state) {
        for (int i = 0; i < kFramesPerRound; ++i) ours.sim.ws_push(kPriceFrame);
        seen += kFramesPerRound;
        while (ours.prices.load(std::memory_order_acquire) < seen) std::this_thread::yield();
    }
    counted.report(state, static_cast<double>(seen));
    state.SetItemsProcessed(seen);
}
BENCHMARK(PriceFrames)->Iterations(10)->UseRealTime()->Unit(benchmark::kMillisecond);

void BareRead(benchmark::State& state) {
    BareClient bare;
    auto read = [&bare]() -> asio::awaitable<bool> {
        beast::flat_buffer buffer;
        for (int i = 0; i < kFramesPerRound; ++i) {
            buffer.clear();
            auto [error, size] =
                co_await bare.stream.async_read(buffer, asio::as_tuple(asio::use_awaitable));
            (void)size;
            if (error) co_return false;
        }
        co_return true;
    };
    long seen = 0;
    const Counted counted;
    for (auto _ : state) {
        for (int i = 0; i < kFramesPerRound; ++i) bare.sim.ws_push(kPriceFrame);
        auto done = bare.rt.block_on(async::co_invoke(read));
        if (!done || !*done) {
            state.SkipWithError("read failed");
            break;
        }
        seen += kFramesPerRound;
    }
    counted.report(state, static_cast<double>(seen));
    state.SetItemsProcessed(seen);
}
BENCHMARK(BareRead)->Iterations(10)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
