// Market data the simulator pushes on its own: prices (and depth snapshots) at a chosen rate for
// the contracts a test names, whether or not anyone subscribed to them, written to every open
// websocket. Each price carries, as its `timestamp`, the monotonic time (CLOCK_MONOTONIC, ns) at
// which the simulator wrote it to the socket (filled in by the websocket writer, so time spent in
// the simulator's own queue is not counted), and as its `vol` its sequence number from 1, so a
// reader downstream can tell order, loss and latency from the events alone.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "vkm_sim.hpp"

namespace ozmira_sim::vkm {

struct SimMarketStream {
    std::vector<std::string> contracts{"C1"};  // taken in turn, one per price
    std::uint64_t prices = 1000;               // price frames in all
    double per_second = 10000;                 // prices per second; 0 writes them back to back
    bool depth = false;                        // a depth snapshot after each price
};

// CLOCK_MONOTONIC in nanoseconds: the clock of the stamps, shared by every process on the host.
std::uint64_t sim_monotonic_ns();

// Stands for the send time in a queued frame until the websocket writer writes it.
inline constexpr std::string_view kSimSendStamp = "$sim_send_ns";

// Replaces the first send-time placeholder in `frame` by the time now.
void sim_stamp_send_time(std::string& frame);

// The frames as the back end writes them; `stamp` is the price's `timestamp` text.
std::string sim_price_frame(const std::string& contract, std::uint64_t sequence,
                            std::string_view stamp);
std::string sim_depth_frame(const std::string& contract, std::uint64_t sequence);

// A price as the back end writes it in its records: a decimal number, shortest form ("5000",
// "3499.5"), so that a reader counts its decimals from the text.
std::string sim_price_text(double price);

// One level of a side of the book: its price and the volume standing there.
struct SimDomLevel {
    double p = 0;
    std::uint64_t v = 0;
};

// A depth frame ("MarketDataDOMPrice") of `contract`: the bid levels best first, the offer levels
// best first, and the increment's ids (a `last_id` of 0 is a whole book).
std::string sim_dom_frame(const std::string& contract, const std::vector<SimDomLevel>& bids,
                          const std::vector<SimDomLevel>& offers, std::uint64_t last_id,
                          std::uint64_t id);

// One stream at a time on one simulator. Destroy it before the simulator.
class SimMarketStreamer {
public:
    explicit SimMarketStreamer(VkmSim& sim);
    ~SimMarketStreamer();
    SimMarketStreamer(const SimMarketStreamer&) = delete;
    SimMarketStreamer& operator=(const SimMarketStreamer&) = delete;

    // Starts `stream` (a stream still running is stopped first). Frames written while no
    // websocket is open are lost, as the back end's would be.
    void start(SimMarketStream stream);
    void stop();
    // Price frames written so far by the current stream.
    std::uint64_t sent() const;
    // Blocks until the current stream has written all its prices, within `limit` of real time.
    bool wait_until_sent(std::chrono::milliseconds limit = std::chrono::seconds(60)) const;

    struct Run;

private:
    VkmSim& sim_;
    std::shared_ptr<Run> run_;
};

}  // namespace ozmira_sim::vkm
