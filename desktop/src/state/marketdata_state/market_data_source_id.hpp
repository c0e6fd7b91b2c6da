// Who owns a market-data subscription, as one key string: every subscription state and the
// subscription engine file a source under this key.
//
//     window, whole window      "window:<label>"
//     window, one panel         "window:<label>:<dockview key>:<panel id>"
//     task                      "task:<name>:<id>"          ("task:monitoring:central")
//
// The parts are copied verbatim (nothing trimmed, folded or escaped), so a part holding ":" still
// builds a key, but that key does not parse back. Both directions are pure: no state, no locks.
#pragma once

#include <string>
#include <string_view>

#include "dtos/marketdata_dtos/marketdata_dto.hpp"
#include "ozmira_shared/error/api_error.hpp"
#include "ozmira_shared/result.hpp"

namespace ozmira_halvo::state::marketdata_state {

// The identity the program holds for a source: the same four members as the record the pages send.
using MarketDataSourceId = dtos::marketdata_dtos::MarketDataSourceIdDto;
using domain::marketdata_dm::MarketDataSourceType;

// The key of a source, or the reason its identity is incomplete (MD3002 for a window, MD3003 for
// a task; no error key). A window names either no panel (no dockview key and no panel id) or one
// panel (both, neither empty); a task needs its id, then its name; a task's panel id is ignored.
ozmira_shared::Result<std::string> market_data_source_id_from_dto(const MarketDataSourceId& id);

// The identity a key names: the inverse of the builder for keys whose parts hold no ":". Empty
// text is MD3001; a piece missing from a known form is MD3002 or MD3003; any other shape is
// MD3004 with the error key "MD3004" (the kind words are matched exactly, case included).
ozmira_shared::Result<MarketDataSourceId> parse_market_data_source_id(std::string_view key);

}  // namespace ozmira_halvo::state::marketdata_state
