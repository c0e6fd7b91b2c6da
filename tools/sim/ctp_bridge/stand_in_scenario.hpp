// The scenario of the CTP bridge stand-in: what each bridge call answers and which callback
// records it triggers, read from a JSON file when a session is created.
//
//   {
//     "calls": [
//       {"call": "init", "api": 0, "result": 0, "events": [{"kind": 1}]},
//       {"call": "query_account", "kind": 13, "times": 1,
//        "events": [{"kind": 13, "last": 0, "payload": "0a0b"}, {"kind": 13}]},
//       {"call": "check_day", "delay_ms": 2000}  the call takes 2 s before it answers
//     ],
//     "on_create": [ ...events ],   delivered once the session exists
//     "on_destroy": [ ...events ],  delivered while destroy runs, with the session's context
//     "destroy_result": 0
//   }
//
// or {"broker": {...}}: a broker the stand-in plays (stand_in_broker.hpp), whose answers follow
// from its state rather than from rules; a scenario holds one or the other.
//
// A call takes the first rule of its name whose filters match ("api" for init and login, "kind"
// for the two query calls) and that is not used up ("times": how many calls it answers). An event
// names its "kind"; the rest defaults to a record the worker accepts: "api" from the kind's API
// rule (the call's own api where either may send it), "request_id" "same" (the call's request id,
// 0 for a call without one), "last" 1, a zeroed payload of the kind's size. "payload" (hex) fills
// the payload from its start; "payload_len", "null_payload", "context" and an explicit "api" make
// the malformed records a test asks for.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "stand_in_broker.hpp"

namespace ozmira_ctp_stand_in {

inline constexpr std::uint32_t kStandInPayloadSizes[25] = {
    0,  0,  4,   4,   248, 328, 224, 208, 4,   36,  464, 332, 332,
    32, 96, 224, 576, 576, 576, 72,  72,  224, 208, 96,  328};

struct ScriptedEvent {
    std::int32_t kind = 0;
    std::optional<std::int32_t> api;         // none: from the kind and the call
    std::optional<std::int32_t> request_id;  // none: the call's
    std::int32_t last = 1;
    std::vector<unsigned char> payload;  // exactly payload_len bytes
    bool null_payload = false;
    std::optional<std::uint64_t> context;  // none: the session's
};

struct CallRule {
    std::string call;
    std::optional<std::int32_t> api;
    std::optional<std::int32_t> kind;
    std::optional<std::uint32_t> times;  // none: every matching call
    std::int32_t result = 0;
    std::uint32_t delay_ms = 0;  // how long the call takes before it answers
    std::vector<ScriptedEvent> events;
};

struct Scenario {
    std::vector<CallRule> calls;
    std::vector<ScriptedEvent> on_create;
    std::vector<ScriptedEvent> on_destroy;
    std::optional<std::int32_t> destroy_result;
    // A broker to play (stand_in_broker.hpp) in place of the scripted calls.
    std::optional<BrokerScenario> broker;
};

// The names of the session calls a rule may name.
bool is_session_call(std::string_view call);

// The scenario in `text`, or why it is not one (thrown as std::runtime_error).
Scenario parse_scenario(std::string_view text);

}  // namespace ozmira_ctp_stand_in
