#include "stand_in_session.hpp"

#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "stand_in_controls.hpp"

namespace ozmira_ctp_stand_in {

namespace {

// A broker's pace as the time between two records; none for a scripted scenario.
std::chrono::nanoseconds record_interval(const Scenario& scenario) {
    if (!scenario.broker || scenario.broker->records_per_second == 0) return {};
    return std::chrono::nanoseconds(1'000'000'000LL / scenario.broker->records_per_second);
}

}  // namespace

CallbackThread::CallbackThread(BridgeCallback callback, void* user_data, const char* name,
                               std::chrono::nanoseconds interval)
    : callback_(callback), user_data_(user_data), interval_(interval) {
    thread_ = std::thread([this, thread_name = std::string(name)] { run(thread_name); });
}

CallbackThread::~CallbackThread() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_one();
    thread_.join();
}

void CallbackThread::push(PendingRecord record) {
    {
        std::lock_guard lock(mutex_);
        queue_.push_back(std::move(record));
    }
    wake_.notify_one();
}

void CallbackThread::run(const std::string& name) {
    pthread_setname_np(pthread_self(), name.c_str());
    using Clock = std::chrono::steady_clock;
    // When the next record is due: each one a whole interval after the one before, so a sleep
    // that overran is made up by the records after it and the rate holds on average, as bytes do
    // on a line; a line that fell idle starts again from the moment something arrives, but never
    // sooner than an interval after its last record. A line makes up at most a few milliseconds
    // of its pace at once, as a socket's buffer holds only so much: a thread held off the
    // processor for longer (a loaded machine) goes on at its pace rather than firing everything
    // it owes in one burst.
    constexpr auto kMostMadeUp = std::chrono::milliseconds(5);
    Clock::time_point due = Clock::now();
    std::unique_lock lock(mutex_);
    for (;;) {
        if (queue_.empty()) {
            wake_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
            // Not simply now: a caller that queues an answer's records one by one, slower than
            // this thread hands them over but faster than the pace (held back between them on a
            // loaded machine), would find the line idle before each and have it fire every one
            // at once.
            due = std::max(due, Clock::now());
        }
        if (queue_.empty()) return;  // stopping, and everything delivered
        PendingRecord next = std::move(queue_.front());
        queue_.pop_front();
        const bool paced = interval_.count() > 0 && !stopping_;
        lock.unlock();
        if (paced) {
            std::this_thread::sleep_until(due);
            due = std::max(due + interval_, Clock::now() - kMostMadeUp);
        }
        const BridgeRecord record{
            next.context,     next.kind, next.api,
            next.request_id,  next.last, next.null_payload ? nullptr : next.payload.data(),
            next.payload_len, 0};
        if (callback_ != nullptr) callback_(user_data_, &record);
        lock.lock();
    }
}

StandInSession::StandInSession(BridgeCallback callback, void* user_data, std::uint64_t context,
                               Scenario scenario, bool scripted)
    : callback_(callback),
      user_data_(user_data),
      context_(context),
      scenario_(std::move(scenario)),
      scripted_(scripted),
      rule_uses_(scenario_.calls.size(), 0),
      trader_(std::make_unique<CallbackThread>(callback, user_data, "ctp-sim-trader",
                                               record_interval(scenario_))),
      md_(std::make_unique<CallbackThread>(callback, user_data, "ctp-sim-md",
                                           record_interval(scenario_))) {
    if (scenario_.broker) {
        broker_ = std::make_unique<StandInBroker>(*scenario_.broker);
        ticks_ = std::thread([this] { run_ticks(); });
    }
}

StandInSession::~StandInSession() {
    stop_ticks();
}

void StandInSession::stop_ticks() {
    if (!ticks_.joinable()) return;
    {
        std::lock_guard lock(broker_mutex_);
        ticks_stopping_ = true;
    }
    ticks_wake_.notify_one();
    ticks_.join();
}

void StandInSession::run_ticks() {
    pthread_setname_np(pthread_self(), "ctp-sim-ticks");
    std::unique_lock lock(broker_mutex_);
    const auto period = std::chrono::milliseconds(broker_->tick_ms());
    auto next = std::chrono::steady_clock::now() + period;
    for (;;) {
        if (ticks_wake_.wait_until(lock, next, [&] { return ticks_stopping_; })) return;
        next += period;
        for (PendingRecord& record : broker_->tick()) {
            record.context = context_;
            queue(std::move(record));
        }
    }
}

std::int32_t StandInSession::broker_answer(const SessionCall& call) {
    const std::string_view name = call.name;
    const std::int32_t request_id = call.request_id.value_or(0);
    BrokerAnswer answer;
    std::lock_guard lock(broker_mutex_);
    StandInBroker& broker = *broker_;
    if (name == "init") {
        answer = broker.init(call.api.value_or(0), call.text);
    } else if (name == "authenticate") {
        answer = broker.authenticate(call.broker_id, call.user_id, request_id);
    } else if (name == "login") {
        answer = broker.login(call.api.value_or(0), call.broker_id, call.user_id, call.secret,
                              request_id);
    } else if (name == "query_account") {
        answer =
            broker.query_account(call.kind.value_or(0), call.broker_id, call.user_id, request_id);
    } else if (name == "query_orders") {
        answer = broker.query_orders(call.kind.value_or(0), call.text, request_id);
    } else if (name == "confirm_settlement") {
        answer = broker.confirm_settlement(call.broker_id, call.user_id, request_id);
    } else if (name == "check_day") {
        return broker.check_day(call.text);
    } else if (name == "query_instruments") {
        answer = broker.query_instruments(request_id);
    } else if (name == "subscription") {
        answer = broker.subscription(call.text, call.flag != 0);
    } else if (name == "order") {
        answer = broker.order(call.order, call.flag, request_id);
        // A line cut right after the front took an insert: the front has the order, and its
        // reports of it never reach the caller.
        if (call.flag == 0 && std::getenv("OZMIRA_CTP_STAND_IN_LOSE_ORDER_REPORTS") != nullptr)
            answer.records.clear();
    } else {
        return -4;
    }
    for (PendingRecord& record : answer.records) {
        record.context = context_;
        queue(std::move(record));
    }
    return answer.result;
}

PendingRecord StandInSession::pending(const ScriptedEvent& event, const SessionCall* call) const {
    PendingRecord record;
    record.context = event.context.value_or(context_);
    record.kind = event.kind;
    if (event.api) {
        record.api = *event.api;
    } else if (event.kind == 5 || event.kind == 11 || event.kind == 12) {
        record.api = 1;
    } else if (event.kind == 1 || event.kind == 2 || event.kind == 3 || event.kind == 4 ||
               event.kind == 9) {
        record.api = call != nullptr && call->api ? *call->api : 0;
    } else {
        record.api = 0;
    }
    record.request_id =
        event.request_id.value_or(call != nullptr ? call->request_id.value_or(0) : 0);
    record.last = event.last;
    record.payload = event.payload;
    record.payload_len = static_cast<std::uint32_t>(event.payload.size());
    record.null_payload = event.null_payload;
    return record;
}

void StandInSession::queue(PendingRecord record) {
    (record.api == 1 ? *md_ : *trader_).push(std::move(record));
}

void StandInSession::emit(PendingRecord record) {
    record.context = context_;
    queue(std::move(record));
}

std::int32_t StandInSession::answer(const SessionCall& call) {
    if (const auto forced = forced_result(call.name)) return *forced;
    if (!scripted_) return -1;  // no front to talk to
    if (broker_) return broker_answer(call);
    std::uint32_t delay_ms = 0;
    std::int32_t result = -1;
    {
        std::lock_guard lock(rules_mutex_);
        for (std::size_t i = 0; i < scenario_.calls.size(); ++i) {
            const CallRule& rule = scenario_.calls[i];
            if (rule.call != call.name) continue;
            if (rule.api && rule.api != call.api) continue;
            if (rule.kind && rule.kind != call.kind) continue;
            if (rule.times && rule_uses_[i] >= *rule.times) continue;
            ++rule_uses_[i];
            for (const ScriptedEvent& event : rule.events) queue(pending(event, &call));
            delay_ms = rule.delay_ms;
            result = rule.result;
            break;
        }
    }
    // A slow call holds its caller, as a real front request can.
    if (delay_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
    return result;
}

void StandInSession::created() {
    for (const ScriptedEvent& event : scenario_.on_create) queue(pending(event, nullptr));
}

std::int32_t StandInSession::destroy() {
    stop_ticks();
    for (const ScriptedEvent& event : scenario_.on_destroy) queue(pending(event, nullptr));
    // Both threads deliver what is queued and end: no callback runs once destroy has returned.
    trader_.reset();
    md_.reset();
    if (const auto forced = forced_result("destroy")) return *forced;
    return scenario_.destroy_result.value_or(0);
}

}  // namespace ozmira_ctp_stand_in
