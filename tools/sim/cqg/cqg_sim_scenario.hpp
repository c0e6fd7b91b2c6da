// The CQG simulator's scenarios as JSON (what the program reads from its scenario file, and what
// a test may write for it), and its client-frame log as JSON lines.
//
// A scenario (every member optional):
//   {"connections": [                       connection i plays entry i, the last one all later ones
//      {"rules": [{"kind": "logon",         a kind of sim_client_kind_name():
//      "information_request",
//                                           "trade_subscription", "order_request",
//                                           "market_data_subscription", "logon", "logoff", "ping",
//                                           "pong", "empty"
//                  "request_id": 7,         only a first element of this request id
//                  "times": 1,              at most this many matches on a connection
//                  "answers": [<action>...]}],
//       "timeline": [<action>...],          from the websocket's opening
//       "orders": {"outcomes": ["fill", "reject"],   the answers to order requests (SimOrderPlay),
//                  "price_scale": 0.25, "trade_date": 20270315,   every member optional
//                  "reject_code": 1, "reject_text": "..."},
//       "symbol_resolutions": {"F.US.EPH27": <ContractMetadata>},   by the symbol requested
//       "contract_metadata": [<ContractMetadata>...],   by each one's contract_id
//       "symbol_tree": {"categories": {"categories": [<SymbolCategory>...]},   SimSymbolNode
//                       "category:C1": {"symbols": [<Symbol>...], "reports": 1}}}]}
// The messages (ContractMetadata, Symbol, SymbolCategory) are in the same JSON form.
// An action holds one deed and optionally "delay_ms" (from the match, or the opening):
//   {"server_msg": {...}}                   a ServerMsg in the messages' JSON form
//   (testing/json.hpp)
//   {"bytes": "0a03"}                       a binary frame of these bytes (hex)
//   {"text": "..."}                         a text frame
//   {"ping": "payload"}                     a websocket ping
//   {"close": {"code": 1000, "reason": "bye"}}   a close frame ({} for one without payload)
//   {"drop": true}                          the connection reset
//   {"silence": true}                       nothing more sent on it
//   {"stop_reading": true}                  nothing more read from it
//
// A log line: {"connection": 0, "arrived_ms": 1.5, "binary": true, "size": 12, "bytes": "0a..",
//   "kind": "logon", "request_id": null, "rule": 0, "message": {...}} for a decoded frame (the
//   ClientMsg in JSON form, a password shown as "<hidden>" and then "bytes" null), or
//   {..., "error": "<why it did not decode>"} for a text or undecodable one; "rule" is null when no
//   rule answered; "arrived_ms" counts from `epoch` on the simulator's clock.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "cqg_sim.hpp"

namespace ozmira_sim::cqg {

// False with `why` (the member path and what is wrong) when `in` is not of the form above.
bool read_sim_action(const nlohmann::json& in, SimAction& out, std::string& why);
bool read_sim_scenario(const nlohmann::json& in, SimScenario& out, std::string& why);

nlohmann::json sim_client_frame_json(const SimClientFrame& frame, SimTime epoch);

}  // namespace ozmira_sim::cqg
