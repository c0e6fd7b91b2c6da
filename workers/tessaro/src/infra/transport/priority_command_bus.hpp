// The two bounded lanes through which the commands of one websocket session reach the one task
// that writes to the socket: lane 0 the critical lane (order commands among others), lane 1 the
// control lane. Senders put commands in without waiting (a full lane is the sender's error); the
// socket writer takes from lane 0 before lane 1.
#pragma once

#include <cstddef>

#include "ozmira_shared/async/queue.hpp"

namespace tessaro::infra::transport::priority_command_bus {

template <class Command>
struct PriorityCommandBus {
    ozmira_shared::async::Sender<Command> lane0_sender;
    ozmira_shared::async::Sender<Command> lane1_sender;
    ozmira_shared::async::Receiver<Command> lane0_receiver;
    ozmira_shared::async::Receiver<Command> lane1_receiver;
};

// Lane 0 with `lane0_capacity`, then lane 1 with `lane1_capacity` (VKM: 128 and 256; CQG: 128 and
// 128).
template <class Command>
PriorityCommandBus<Command> new_priority_command_bus(std::size_t lane0_capacity,
                                                     std::size_t lane1_capacity) {
    auto lane0 = ozmira_shared::async::bounded<Command>(lane0_capacity);
    auto lane1 = ozmira_shared::async::bounded<Command>(lane1_capacity);
    return PriorityCommandBus<Command>{std::move(lane0.first), std::move(lane1.first),
                                       std::move(lane0.second), std::move(lane1.second)};
}

}  // namespace tessaro::infra::transport::priority_command_bus
