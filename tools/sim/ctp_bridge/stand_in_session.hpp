// One session of the CTP bridge stand-in: the worker's callback, the scenario it was created
// with, and two threads of its own, "trader" and "market data", that deliver the callback records
// in the order they were queued, each on the thread of its record's api (1 market data, every
// other value trader), never on the thread that made the call.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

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

// A record waiting for its thread, owning its payload.
struct PendingRecord {
    std::uint64_t context = 0;
    std::int32_t kind = 0;
    std::int32_t api = 0;
    std::int32_t request_id = 0;
    std::int32_t last = 1;
    std::vector<unsigned char> payload;
    std::uint32_t payload_len = 0;
    bool null_payload = false;
};

class CallbackThread {
public:
    CallbackThread(BridgeCallback callback, void* user_data, const char* name);
    CallbackThread(const CallbackThread&) = delete;
    CallbackThread& operator=(const CallbackThread&) = delete;
    // Delivers what is still queued, then ends the thread.
    ~CallbackThread();

    void push(PendingRecord record);

private:
    void run(const std::string& name);

    BridgeCallback callback_;
    void* user_data_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<PendingRecord> queue_;
    bool stopping_ = false;
    std::thread thread_;
};

// One call as the scenario sees it.
struct SessionCall {
    const char* name;
    std::optional<std::int32_t> api;
    std::optional<std::int32_t> kind;
    std::optional<std::int32_t> request_id;
};

class StandInSession {
public:
    StandInSession(BridgeCallback callback, void* user_data, std::uint64_t context,
                   Scenario scenario, bool scripted);
    StandInSession(const StandInSession&) = delete;
    StandInSession& operator=(const StandInSession&) = delete;

    // The return code of a session call; queues the records its scenario rule triggers.
    std::int32_t answer(const SessionCall& call);
    // Queues one record, stamped with the session's context, on the thread of its api.
    void emit(PendingRecord record);
    // Queues the scenario's records of creation.
    void created();
    // Queues the scenario's records of destruction and waits until both threads have delivered
    // everything; returns the destroy result.
    std::int32_t destroy();

private:
    void queue(PendingRecord record);
    PendingRecord pending(const ScriptedEvent& event, const SessionCall* call) const;

    BridgeCallback callback_;
    void* user_data_;
    std::uint64_t context_;
    Scenario scenario_;
    bool scripted_;
    std::mutex rules_mutex_;
    std::vector<std::uint32_t> rule_uses_;
    // Last members: started after, and ended before, everything they read.
    std::unique_ptr<CallbackThread> trader_;
    std::unique_ptr<CallbackThread> md_;
};

}  // namespace ozmira_ctp_stand_in
