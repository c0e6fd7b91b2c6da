// The simulator program's websocket side: what a scenario file sets up before it serves, and the
// commands it takes on its standard input while it runs, so that a test in another process can
// do with the websocket what an in-process test does.
//
// The scenario's "ws" member (all members optional):
//   {"auth": "accept" | "reject" | "reject_without_code" | "silent" | "error",
//    "auth_error_code": "SOCKET0009",        the code of the "error" answer to authentication
//    "pong": true,                           answer each "ping" with a pong
//    "stop_reading": false, "stall_handshake": false, "refuse_upgrade": false,
//    "orders": {"order_status": 1, "order_type": 5, "order_id_prefix": "VKM-", "user_id": "U1"},
//                                            answer order commands with one order update each
//    "trading": {"price": 5000, "order_id_prefix": "VKM-", "user_id": "U1", "trade_day": ""},
//                                            trade outright orders at `price` (SimTrading);
//                                            "orders" and "trading" exclude each other
//    "options": {"volatility": 0.2, "years": 0.25, "interval_ms": 500}}
//                                            with "trading": the listed options quoted on the
//                                            futures at its `price`, moving
//                                            (sim_option_quotes.hpp)
//
// Commands, one a line; each is answered with one line, "ok", "error <why>", or for "frames" the
// frame log as one JSON line:
//   push <text>          a text frame to every open websocket (any text, JSON or not)
//   push-binary <text>   the same bytes as a binary frame
//   ws <json>            the websocket behaves as the "ws" member says from now on
//   close | reset        every open websocket closed (close frame) or reset
//   stop-accepting       new connections refused
//   expire-tokens        the tokens issued so far are no longer accepted
//   frames               {"frames":[{"text","binary","arrived_ms","answered_ms","answers"}]},
//                        times in milliseconds since the program started (monotonic), answered_ms
//                        null for a frame without answer
#pragma once

#include <chrono>
#include <nlohmann/json.hpp>
#include <string>

#include "vkm_sim.hpp"

namespace ozmira_sim::vkm {

// Applies a "ws" member; false (with `why`) when it is not of the form above.
bool apply_sim_ws_scenario(VkmSim& sim, const nlohmann::json& ws, std::string& why);

// Carries out one command line and returns the line that answers it.
std::string run_sim_command(VkmSim& sim, const std::string& line,
                            std::chrono::steady_clock::time_point started);

}  // namespace ozmira_sim::vkm
