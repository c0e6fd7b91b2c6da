// One session of the CTP bridge stand-in: the worker's callback, the scenario it was created
// with, and two threads of its own, "trader" and "market data", that deliver the callback records
// in the order they were queued, each on the thread of its record's api (1 market data, every
// other value trader), never on the thread that made the call. A broker scenario's
// "records_per_second" paces each thread as a front's line does: a long answer is spread over
// its time instead of arriving at once.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "stand_in_broker.hpp"
#include "stand_in_record.hpp"
#include "stand_in_scenario.hpp"

namespace ozmira_ctp_stand_in {

// The bridge's callback record: 40 bytes.
struct BridgeRecord {
    std::uint64_t context;
    std::int32_t kind;
    std::int32_t api;
    std::int32_t request_id;
    std::int32_t last;
    const void* payload;
    std::uint32_t payload_len;
    std::uint32_t reserved;
};
static_assert(sizeof(BridgeRecord) == 40);

using BridgeCallback = void (*)(void* user_data, const BridgeRecord* record);

class CallbackThread {
public:
    // `interval`: the least time between two records on average (0: as fast as it delivers).
    CallbackThread(BridgeCallback callback, void* user_data, const char* name,
                   std::chrono::nanoseconds interval = {});
    CallbackThread(const CallbackThread&) = delete;
    CallbackThread& operator=(const CallbackThread&) = delete;
    // Delivers what is still queued, then ends the thread.
    ~CallbackThread();

    void push(PendingRecord record);

private:
    void run(const std::string& name);

    BridgeCallback callback_;
    void* user_data_;
    std::chrono::nanoseconds interval_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<PendingRecord> queue_;
    bool stopping_ = false;
    std::thread thread_;
};

// One call as the scenario sees it, with what it names for a broker scenario.
struct SessionCall {
    const char* name;
    std::optional<std::int32_t> api;
    std::optional<std::int32_t> kind;
    std::optional<std::int32_t> request_id;
    std::string_view broker_id = {};
    std::string_view user_id = {};  // the user, or the investor of a query
    std::string_view secret = {};   // a login's password; never logged
    std::string_view text = {};     // the front, the instrument or the trading day
    const unsigned char* order = nullptr;
    std::uint8_t flag = 0;
};

class StandInSession {
public:
    StandInSession(BridgeCallback callback, void* user_data, std::uint64_t context,
                   Scenario scenario, bool scripted);
    StandInSession(const StandInSession&) = delete;
    StandInSession& operator=(const StandInSession&) = delete;
    ~StandInSession();

    // The return code of a session call; queues the records its scenario rule triggers.
    std::int32_t answer(const SessionCall& call);
    // Queues one record, stamped with the session's context, on the thread of its api.
    void emit(PendingRecord record);
    // Queues the scenario's records of creation.
    void created();
    // Ends the broker's ticks, queues the scenario's records of destruction and waits until both
    // threads have delivered everything; returns the destroy result.
    std::int32_t destroy();

private:
    // A broker scenario's answer to the call.
    std::int32_t broker_answer(const SessionCall& call);
    // Moves the broker's prices on every tick until the session ends.
    void run_ticks();
    void stop_ticks();

    void queue(PendingRecord record);
    PendingRecord pending(const ScriptedEvent& event, const SessionCall* call) const;

    BridgeCallback callback_;
    void* user_data_;
    std::uint64_t context_;
    Scenario scenario_;
    bool scripted_;
    std::mutex rules_mutex_;
    std::vector<std::uint32_t> rule_uses_;
    // A broker scenario's state, its calls and its ticks one at a time.
    std::mutex broker_mutex_;
    std::unique_ptr<StandInBroker> broker_;
    std::condition_variable ticks_wake_;
    bool ticks_stopping_ = false;
    // Last members: started after, and ended before, everything they read.
    std::unique_ptr<CallbackThread> trader_;
    std::unique_ptr<CallbackThread> md_;
    std::thread ticks_;  // ended before the callback threads it queues on
};

}  // namespace ozmira_ctp_stand_in
