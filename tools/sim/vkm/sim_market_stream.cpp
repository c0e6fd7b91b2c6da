/*
 * Writes a paced stream of price frames, and depth frames if asked, to the simulator's websockets,
 * and builds the text of those frames. `start` spawns a coroutine on the simulator's executor that
 * shares a `Run` with the streamer: the coroutine counts what it has written and reports its end
 * there, while the test's thread sets the stop flag, reads the count and waits. Price frames leave
 * with a placeholder for the send time, which `sim_stamp_send_time` replaces later.
 */
#include "sim_market_stream.hpp"

#include <time.h>

#include <atomic>
#include <boost/asio.hpp>
#include <charconv>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>

namespace ozmira_sim::vkm {

namespace asio = boost::asio;

// Shared by the streamer, the coroutine and a posted cancel, so a stopped run stays alive until
// its coroutine has ended, even when `start` has already made the next one.
struct SimMarketStreamer::Run {
    SimMarketStream stream;
    SimWsTap tap;
    std::atomic<bool> stopping{false};
    std::atomic<std::uint64_t> sent{0};
    mutable std::mutex mutex;
    mutable std::condition_variable finished_cv;
    bool finished = false;
    std::optional<asio::steady_timer> pace;  // touched on the simulator's thread only

    void finish() {
        {
            // Set under the mutex so that a waiter cannot check the flag, miss the notification
            // and then sleep until its limit.
            std::lock_guard lock(mutex);
            finished = true;
        }
        finished_cv.notify_all();
    }
};

namespace {

std::string sim_stream_price_text(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", value);
    return text;
}

asio::awaitable<void> sim_market_stream_loop(std::shared_ptr<SimMarketStreamer::Run> run) {
    const SimMarketStream& stream = run->stream;
    run->pace.emplace(co_await asio::this_coro::executor);
    const auto start = std::chrono::steady_clock::now();
    const auto interval = stream.per_second > 0
                              ? std::chrono::duration<double>(1.0 / stream.per_second)
                              : std::chrono::duration<double>(0);
    // At `per_second` 0 nothing in the loop suspends, so a posted cancel cannot get in between;
    // the atomic flag is what ends the stream early.
    for (std::uint64_t sequence = 1; sequence <= stream.prices && !run->stopping; ++sequence) {
        if (stream.per_second > 0) {
            // Deadlines from the start, not from the last frame: a late wake-up catches up
            // instead of slowing the whole stream down.
            const auto due =
                start + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                            interval * static_cast<double>(sequence - 1));
            // At 10,000 per second, price 1 is due at the start and price 10,001 one second later.
            // A price already overdue is written without waiting.
            if (due > std::chrono::steady_clock::now()) {
                run->pace->expires_at(due);
                co_await run->pace->async_wait(asio::as_tuple(asio::use_awaitable));
                // A cancelled wait returns normally because of `as_tuple`, so the flag is checked
                // again before another frame goes out.
                if (run->stopping) break;
            }
        }
        // `sequence` counts from 1, hence the minus one: with two contracts, prices 1, 2 and 3 go
        // to the first, the second and the first.
        const std::string& contract = stream.contracts[(sequence - 1) % stream.contracts.size()];
        run->tap.write_to_all(sim_price_frame(contract, sequence, kSimSendStamp));
        if (stream.depth) run->tap.write_to_all(sim_depth_frame(contract, sequence));
        run->sent.store(sequence);
    }
    // Destroyed here, on the simulator's thread: the `Run` itself may be released last on the
    // test's thread. A cancel that arrives later finds it empty and does nothing.
    run->pace.reset();
    run->finish();
}

}  // namespace

std::uint64_t sim_monotonic_ns() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::uint64_t>(now.tv_sec) * 1'000'000'000ULL +
           static_cast<std::uint64_t>(now.tv_nsec);
}

void sim_stamp_send_time(std::string& frame) {
    const auto at = frame.find(kSimSendStamp);
    // A frame without the placeholder, such as a depth frame, is left as it is.
    if (at != std::string::npos)
        frame.replace(at, kSimSendStamp.size(), std::to_string(sim_monotonic_ns()));
}

std::string sim_price_frame(const std::string& contract, std::uint64_t sequence,
                            std::string_view stamp) {
    // Climbs by 0.5 per price from 3500.0 to 3599.5 and starts again every 200. Sequence 1 gives
    // last 3500.50, bid 3500.00 and offer 3501.00.
    const double last = 3500.0 + static_cast<double>(sequence % 200) * 0.5;
    std::string frame = R"({"type":"MarketDataPrice","response_code":0,"result":{"contract_id":")";
    frame += contract;
    frame += R"(","last":{"p":)" + sim_stream_price_text(last) + R"(,"v":1},"bid":{"p":)" +
             sim_stream_price_text(last - 0.5) + R"(,"v":3},"offer":{"p":)" +
             sim_stream_price_text(last + 0.5) + R"(,"v":4},"prev_sett":3500.00,"vol":)" +
             std::to_string(sequence) + R"(,"timestamp":")" + std::string(stamp) +
             R"(","tradeday":"20260102"}})";
    return frame;
}

std::string sim_depth_frame(const std::string& contract, std::uint64_t sequence) {
    // The same formula as the price frame's last, so both agree for one sequence. Sequence 1 has
    // bids from 3500.0 down to 3498.0 and offers from 3501.0 up to 3503.0, with volumes 1 to 5.
    const double mid = 3500.0 + static_cast<double>(sequence % 200) * 0.5;
    std::vector<SimDomLevel> bids;
    std::vector<SimDomLevel> offers;
    for (int level = 0; level < 5; ++level) {
        const std::uint64_t volume = static_cast<unsigned>(level) + 1;
        bids.push_back({mid - 0.5 * (level + 1), volume});
        offers.push_back({mid + 0.5 * (level + 1), volume});
    }
    // The ids chain from frame to frame; the first has a last id of 0 and so counts as a whole
    // book.
    return sim_dom_frame(contract, bids, offers, sequence - 1, sequence);
}

std::string sim_price_text(double price) {
    char text[64];
    const auto [end, ec] = std::to_chars(text, text + sizeof text, price);
    return ec == std::errc() ? std::string(text, end) : std::string();
}

std::string sim_dom_frame(const std::string& contract, const std::vector<SimDomLevel>& bids,
                          const std::vector<SimDomLevel>& offers, std::uint64_t last_id,
                          std::uint64_t id) {
    const auto side = [](const std::vector<SimDomLevel>& levels) {
        std::string text;
        for (const SimDomLevel& level : levels) {
            if (!text.empty()) text += ',';
            text +=
                R"({"p":)" + sim_price_text(level.p) + R"(,"v":)" + std::to_string(level.v) + "}";
        }
        return text;
    };
    // `dump` adds the quotes around the contract and escapes it, so the literals beside it have
    // none. An empty side becomes an empty array.
    return R"({"type":"MarketDataDOMPrice","response_code":0,"result":{"contract_id":)" +
           nlohmann::json(contract).dump() + R"(,"bid_dom":[)" + side(bids) + R"(],"offer_dom":[)" +
           side(offers) + R"(],"last_incremental_price_id":)" + std::to_string(last_id) +
           R"(,"incremental_price_id":)" + std::to_string(id) + "}}";
}

SimMarketStreamer::SimMarketStreamer(VkmSim& sim) : sim_(sim) {}

SimMarketStreamer::~SimMarketStreamer() {
    stop();
}

void SimMarketStreamer::start(SimMarketStream stream) {
    stop();
    // The loop takes the sequence modulo the number of contracts, which must not be 0.
    if (stream.contracts.empty()) stream.contracts.emplace_back("C1");
    run_ = std::make_shared<Run>();
    run_->stream = std::move(stream);
    run_->tap = sim_.ws_tap();
    asio::co_spawn(run_->tap.executor, sim_market_stream_loop(run_), asio::detached);
}

void SimMarketStreamer::stop() {
    if (!run_) return;
    // Set before the cancel is posted: the woken loop reads it to tell a stop from a deadline
    // reached.
    run_->stopping = true;
    // The timer lives on the simulator's thread: cancelled there.
    asio::post(run_->tap.executor, [run = run_] {
        if (run->pace) run->pace->cancel();
    });
    // Does not wait for the coroutine, which may still be ending. From here `sent` returns 0 and
    // `wait_until_sent` returns true at once.
    run_.reset();
}

std::uint64_t SimMarketStreamer::sent() const {
    return run_ ? run_->sent.load() : 0;
}

bool SimMarketStreamer::wait_until_sent(std::chrono::milliseconds limit) const {
    if (!run_) return true;
    std::unique_lock lock(run_->mutex);
    // False means the limit passed first.
    return run_->finished_cv.wait_for(lock, limit, [&] { return run_->finished; });
}

}  // namespace ozmira_sim::vkm
