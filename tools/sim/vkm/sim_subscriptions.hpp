// The subscriptions the VKM back end stand-in has received, read from its websocket frame log in
// arrival order: the four market-data events (price and depth, subscribe and unsubscribe) with
// their contract ids, whether "contract_id" came as one string or as an array, and the four trade
// topics (orders, fills, account information, positions). Each authentication frame starts a new
// connection number, so a test can tell what was sent again after a re-authentication.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "vkm_sim.hpp"

namespace ozmira_sim::vkm {

struct SimSubscription {
    std::size_t connection = 0;  // 1 for frames after the first "session:authenticate", ...
    std::string event;           // "user:md_price:subscribe", "user:trade_order:subscribe", ...
    std::vector<std::string> contract_ids;  // market-data events only
    bool contract_id_array = false;         // "contract_id" was an array (else one string)
    std::string data;                       // the frame's "data" as compact JSON text
};

// Every subscription frame of `frames` in order; other frames (authentication, pings, orders)
// only count connections.
std::vector<SimSubscription> sim_subscriptions(const std::vector<SimWsFrame>& frames);

}  // namespace ozmira_sim::vkm
