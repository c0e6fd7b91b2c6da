// The own catalogue's request queue ("halvo_catalog"): its serial owner answers each request from
// the catalogue state in arrival order; callers wait for admission and for the answer, and learn
// whether the signed-in user changed meanwhile.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <memory>

#include "ozmira_shared/result.hpp"
#include "platform/shell/app_handle.hpp"
#include "state/strategy_state/halvo_contract_state.hpp"

namespace ozmira_halvo::services::strategy_services {

// The catalogue state with its queue, the queue's owner already running on `executor`.
std::shared_ptr<state::strategy_state::HalvoContractState> new_halvo_catalog_state(
    const boost::asio::any_io_executor& executor);

// The catalogue's snapshot through its queue, for the signed-in user: "US0002" when nobody is
// signed in or another user is by the time the answer comes; the queue's failures as "PC0001"
// keys ("busy", "unavailable", "outcomeUnknown"). No catalogue registered: "PC0001.unavailable".
boost::asio::awaitable<ozmira_shared::Result<dtos::metadata_dtos::HalvoContractCatalog>>
request_reply_with_session(platform::shell::AppHandle app);

}  // namespace ozmira_halvo::services::strategy_services
