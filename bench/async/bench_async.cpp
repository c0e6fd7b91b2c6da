// What the async kit adds on top of Asio, per operation. Run by hand:
//     build/<dir>/bench/async/bench_async
// Each benchmark runs whole batches inside one block_on so that the cost of entering the runtime
// from the benchmark thread does not dominate.
#include <benchmark/benchmark.h>

#include <boost/asio/steady_timer.hpp>
#include <thread>
#include <vector>

#include "ozmira_shared/async/async.hpp"

namespace asio = boost::asio;
using namespace std::chrono_literals;
using namespace ozmira_shared::async;

namespace {

constexpr int kBatch = 1000;

// Spawn a task and join it.
void BM_SpawnJoin(benchmark::State& state) {
    Runtime rt({.worker_threads = 2});
    for (auto _ : state) {
        auto r = rt.block_on([]() -> asio::awaitable<int> {
            auto ex = co_await asio::this_coro::executor;
            int sum = 0;
            for (int i = 0; i < kBatch; ++i) {
                auto t = spawn(ex, [](int v) -> asio::awaitable<int> { co_return v; }(i));
                sum += (co_await t.join()).value_or(0);
            }
            co_return sum;
        }());
        benchmark::DoNotOptimize(r);
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_SpawnJoin)->UseRealTime();

// A plain thread completes an awaiting task through a one-shot: the C-callback bridge. The
// thread is fed over a queue it reads with blocking_recv_for, so each item is a hop out to a
// plain thread and one back.
void BM_OneshotFromForeignThread(benchmark::State& state) {
    Runtime rt({.worker_threads = 1});
    auto requests = unbounded<OneshotSender<int>>();
    std::thread foreign([rx = requests.second]() mutable {
        int i = 0;
        while (true) {
            auto tx = rx.blocking_recv_for(std::chrono::seconds(60));
            if (!tx) break;
            (void)tx->send(i++);
        }
    });
    for (auto _ : state) {
        auto r = rt.block_on([&]() -> asio::awaitable<int> {
            int sum = 0;
            for (int i = 0; i < kBatch; ++i) {
                auto ch = oneshot<int>();
                (void)requests.first.send(std::move(ch.first));
                sum += (co_await ch.second.recv()).value_or(0);
            }
            co_return sum;
        }());
        benchmark::DoNotOptimize(r);
    }
    requests.first.close();
    foreign.join();
    state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_OneshotFromForeignThread)->UseRealTime();

// select over two branches that are ready at once: the cost of the race machinery alone.
void BM_SelectTwoReady(benchmark::State& state) {
    Runtime rt({.worker_threads = 1});
    for (auto _ : state) {
        auto r = rt.block_on([]() -> asio::awaitable<int> {
            int sum = 0;
            for (int i = 0; i < kBatch; ++i) {
                auto v = co_await select([](int x) -> asio::awaitable<int> { co_return x; }(i),
                                         [](int x) -> asio::awaitable<int> { co_return x; }(i));
                sum += static_cast<int>(v.index());
            }
            co_return sum;
        }());
        benchmark::DoNotOptimize(r);
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_SelectTwoReady)->UseRealTime();

// Ping-pong between two tasks over bounded queues (two hops per item).
void BM_BoundedQueuePingPong(benchmark::State& state) {
    Runtime rt({.worker_threads = 2});
    for (auto _ : state) {
        auto r = rt.block_on([]() -> asio::awaitable<int> {
            auto ex = co_await asio::this_coro::executor;
            auto ping = bounded<int>(16);
            auto pong = bounded<int>(16);
            auto echo = spawn(ex, [](Receiver<int> in, Sender<int> out) -> asio::awaitable<void> {
                while (auto v = co_await in.recv()) (void)co_await out.send(*v);
            }(ping.second, pong.first));
            int sum = 0;
            for (int i = 0; i < kBatch; ++i) {
                (void)co_await ping.first.send(i);
                sum += (co_await pong.second.recv()).value_or(0);
            }
            ping.first.close();
            (void)co_await echo.join();
            co_return sum;
        }());
        benchmark::DoNotOptimize(r);
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_BoundedQueuePingPong)->UseRealTime();

// Throughput of try_send/recv with the queue never empty.
void BM_QueueThroughput(benchmark::State& state) {
    Runtime rt({.worker_threads = 2});
    for (auto _ : state) {
        auto r = rt.block_on([]() -> asio::awaitable<long> {
            auto ex = co_await asio::this_coro::executor;
            auto ch = bounded<int>(1024);
            auto producer = spawn(ex, [](Sender<int> tx) -> asio::awaitable<void> {
                for (int i = 0; i < 100 * kBatch; ++i) (void)co_await tx.send(i);
            }(ch.first));
            ch.first = Sender<int>();
            long sum = 0;
            while (auto v = co_await ch.second.recv()) sum += *v;
            (void)co_await producer.join();
            co_return sum;
        }());
        benchmark::DoNotOptimize(r);
    }
    state.SetItemsProcessed(state.iterations() * 100 * kBatch);
}
BENCHMARK(BM_QueueThroughput)->UseRealTime();

// The price of a time-out around an operation that finishes in time.
void BM_TimeoutNotExpiring(benchmark::State& state) {
    Runtime rt({.worker_threads = 1});
    for (auto _ : state) {
        auto r = rt.block_on([]() -> asio::awaitable<int> {
            int sum = 0;
            for (int i = 0; i < kBatch; ++i) {
                auto v =
                    co_await timeout(10s, [](int x) -> asio::awaitable<int> { co_return x; }(i));
                sum += v.value_or(0);
            }
            co_return sum;
        }());
        benchmark::DoNotOptimize(r);
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_TimeoutNotExpiring)->UseRealTime();

// Notify round trip between two tasks.
void BM_NotifyPingPong(benchmark::State& state) {
    Runtime rt({.worker_threads = 2});
    for (auto _ : state) {
        auto r = rt.block_on([]() -> asio::awaitable<int> {
            auto ex = co_await asio::this_coro::executor;
            Notify a, b;
            auto peer = spawn(ex, [](Notify& in, Notify& out) -> asio::awaitable<void> {
                for (int i = 0; i < kBatch; ++i) {
                    co_await in.notified();
                    out.notify_one();
                }
            }(a, b));
            for (int i = 0; i < kBatch; ++i) {
                a.notify_one();
                co_await b.notified();
            }
            (void)co_await peer.join();
            co_return 0;
        }());
        benchmark::DoNotOptimize(r);
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_NotifyPingPong)->UseRealTime();

// A short sleep on the runtime's clock while `range(0)` other tasks sleep for an hour, as the
// time-outs of the orders sent in the last minutes do: each short sleep is one timer falling due
// with all of them parked. Its peer is a bare Asio timer's wait of the same length, in the same
// run; the row with none parked is the floor the others must stay near.
constexpr auto kShortSleep = 20us;
constexpr int kShortBatch = 200;

void BM_ShortSleepBesideParkedSleepers(benchmark::State& state) {
    const auto parked = static_cast<int>(state.range(0));
    Runtime rt({.worker_threads = 1});
    auto sleepers = rt.block_on([parked]() -> asio::awaitable<std::vector<TaskHandle<void>>> {
        auto ex = co_await asio::this_coro::executor;
        std::vector<TaskHandle<void>> tasks;
        tasks.reserve(static_cast<std::size_t>(parked));
        for (int i = 0; i < parked; ++i)
            tasks.push_back(spawn(ex, []() -> asio::awaitable<void> { co_await sleep_for(1h); }()));
        co_return tasks;
    }());
    for (auto _ : state) {
        auto r = rt.block_on([]() -> asio::awaitable<int> {
            for (int i = 0; i < kShortBatch; ++i) co_await sleep_for(kShortSleep);
            co_return 0;
        }());
        benchmark::DoNotOptimize(r);
    }
    state.SetItemsProcessed(state.iterations() * kShortBatch);
    if (sleepers)
        for (auto& t : *sleepers) t.abort();
}
BENCHMARK(BM_ShortSleepBesideParkedSleepers)->Arg(0)->Arg(1000)->Arg(10000)->UseRealTime();

void BM_BareAsioTimerShortWait(benchmark::State& state) {
    asio::io_context context;
    asio::steady_timer timer(context);
    for (auto _ : state) {
        for (int i = 0; i < kShortBatch; ++i) {
            timer.expires_after(kShortSleep);
            timer.async_wait([](boost::system::error_code) {});
            context.run();
            context.restart();
        }
    }
    state.SetItemsProcessed(state.iterations() * kShortBatch);
}
BENCHMARK(BM_BareAsioTimerShortWait)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();

// A command handed to a serving task and answered through a one-shot, the way a broker session
// takes an order: arg 0 waits on its lane alone; arg 1 and arg 2 wait as a session does, on its
// state, its socket's frames, two lanes and its keepalive together (1: a select of the five
// waits, 2: wait_any over them), and run the command raced against the session's replacement.
void BM_SessionHandOver(benchmark::State& state) {
    const int shape = static_cast<int>(state.range(0));
    Runtime rt({.worker_threads = 1});
    for (auto _ : state) {
        auto r = rt.block_on([shape]() -> asio::awaitable<int> {
            auto ex = co_await asio::this_coro::executor;
            auto lane = bounded<Sender<int>>(16);
            auto other = bounded<int>(16);
            auto frames = bounded<int>(16);
            Watch<int> replaced(0);
            auto replaced_rx = replaced.subscribe();
            auto& clock = clock_of(ex);
            auto server =
                spawn(ex,
                      [](Receiver<Sender<int>> in, Receiver<int> second, Receiver<int> reads,
                         WatchReceiver<int> watch, int shaped, Clock& c) -> asio::awaitable<void> {
                          for (;;) {
                              if (shaped != 0) {
                                  if (shaped == 1) {
                                      auto woke = co_await select(watch.changed(), reads.ready(),
                                                                  in.ready(), second.ready(),
                                                                  sleep_until(c.now() + 1h));
                                      if (woke.index() != 2) co_return;
                                  } else {
                                      auto executor = co_await asio::this_coro::executor;
                                      std::vector<WaitSource> sources{
                                          watch.changed_source(), reads.ready_source(),
                                          in.ready_source(), second.ready_source(),
                                          *c.deadline_source(executor, c.now() + 1h)};
                                      if (co_await wait_any(sources) == 0) co_return;
                                  }
                                  auto got = in.try_recv();
                                  if (!got) co_return;
                                  auto answered = co_await select(
                                      [](WatchReceiver<int>& w) -> asio::awaitable<void> {
                                          (void)co_await w.changed();
                                      }(watch),
                                      [](Sender<int> reply) -> asio::awaitable<int> {
                                          (void)reply.try_send(1);
                                          co_return 1;
                                      }(std::move(*got)));
                                  if (answered.index() != 1) co_return;
                              } else {
                                  auto got = co_await in.recv();
                                  if (!got) co_return;
                                  (void)got->try_send(1);
                              }
                          }
                      }(lane.second, other.second, frames.second, replaced_rx, shape, clock));
            int sum = 0;
            for (int i = 0; i < kBatch; ++i) {
                auto reply = bounded<int>(1);
                (void)co_await lane.first.send(std::move(reply.first));
                sum += (co_await reply.second.recv()).value_or(0);
            }
            lane.first.close();
            replaced.send(1);
            (void)co_await server.join();
            co_return sum;
        }());
        benchmark::DoNotOptimize(r);
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_SessionHandOver)->Arg(0)->Arg(1)->Arg(2)->UseRealTime();
