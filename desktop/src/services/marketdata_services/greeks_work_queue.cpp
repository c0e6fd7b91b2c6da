#include "services/marketdata_services/greeks_work_queue.hpp"

#include <algorithm>

#include "ozmira_shared/async/runtime.hpp"
#include "ozmira_shared/utils/logging.hpp"

namespace ozmira_halvo::services::marketdata_services {
namespace {

constexpr std::string_view kGreeksWorkQueueLog =
    "ozmira_halvo::services::marketdata_services::greeks_work_queue";

std::string stats_text(const GreeksQueueStats& s) {
    return "received: " + std::to_string(s.received) +
           ", processed: " + std::to_string(s.processed) +
           ", deduplicated: " + std::to_string(s.deduplicated) +
           ", dropped: " + std::to_string(s.dropped) + ", errors: " + std::to_string(s.errors);
}

}  // namespace

std::size_t greeks_worker_count(unsigned processors) {
    return std::max<std::size_t>(2, processors);
}

GreeksWorkQueueState::GreeksWorkQueueState(GreeksQueueSettings settings) : settings_(settings) {
    pending_.reserve(settings_.limit);
    arrival_.reserve(settings_.limit);
}

void GreeksWorkQueueState::enqueue(std::string contract, ozmira_shared::codec::Value tick) {
    {
        std::lock_guard lock(mutex_);
        ++stats_.received;
        auto it = pending_.find(contract);
        if (it != pending_.end()) {
            it->second = std::move(tick);
            ++stats_.deduplicated;
            return;
        }
        if (pending_.size() >= settings_.limit) {
            ++stats_.dropped;
            if (settings_.log_overflow) {
                OZ_LOG_WARN(kGreeksWorkQueueLog,
                            "[GreeksWorkQueue] Queue overflow, dropping tick for {}. Stats: {}",
                            contract, stats_text(stats_));
            }
            return;
        }
        arrival_.push_back(contract);
        pending_.emplace(std::move(contract), std::move(tick));
    }
    wake_.notify_one();
}

GreeksQueueStats GreeksWorkQueueState::stats() const {
    std::lock_guard lock(mutex_);
    return stats_;
}

std::size_t GreeksWorkQueueState::pending() const {
    std::lock_guard lock(mutex_);
    return pending_.size();
}

void GreeksWorkQueueState::set_processor(Processor processor) {
    std::lock_guard lock(mutex_);
    processor_ = std::move(processor);
}

void GreeksWorkQueueState::stop() {
    stopped_.store(true);
    for (std::size_t i = 0; i < settings_.workers; ++i) wake_.notify_one();
}

bool GreeksWorkQueueState::process_one() {
    std::string contract;
    ozmira_shared::codec::Value tick;
    Processor processor;
    {
        std::lock_guard lock(mutex_);
        if (arrival_.empty()) return false;
        contract = std::move(arrival_.front());
        arrival_.erase(arrival_.begin());
        auto it = pending_.find(contract);
        tick = std::move(it->second);
        pending_.erase(it);
        processor = processor_;
    }
    const bool ok = !processor || processor(contract, tick);
    std::lock_guard lock(mutex_);
    if (ok)
        ++stats_.processed;
    else
        ++stats_.errors;
    return true;
}

namespace {

boost::asio::awaitable<void> greeks_worker(std::shared_ptr<GreeksWorkQueueState> queue) {
    for (;;) {
        co_await queue->wake().notified();
        if (queue->stopped()) co_return;
        while (!queue->stopped() && queue->process_one()) {
        }
        // More may be queued than this wake-up accounted for: let another worker (or this one)
        // pick it up.
        if (queue->pending() > 0) queue->wake().notify_one();
    }
}

}  // namespace

void start_greeks_work_queue(const std::shared_ptr<GreeksWorkQueueState>& queue,
                             const platform::shell::AppHandle& app) {
    for (std::size_t i = 0; i < queue->worker_count(); ++i)
        app.runtime().spawn(greeks_worker(queue)).detach();
}

}  // namespace ozmira_halvo::services::marketdata_services
