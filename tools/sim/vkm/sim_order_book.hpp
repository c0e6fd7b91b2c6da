// The simulator's answers to order commands: the echo of sim_order_responder and the order book of
// VkmSim::trade (vkm_sim.hpp says what each answers).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "vkm_sim.hpp"

namespace ozmira_sim::vkm {

// The tick size of the contract (exchange, product, contract date) when the simulator lists it
// at the time of a command; none when it does not.
using SimListedContract = std::function<std::optional<double>(
    const std::string& exchange, const std::string& product, const std::string& date)>;

// The frames of a contract that trades at `price`: its quote (bid, offer and last at `price`, the
// contract trading) and its whole book (five levels a side from `price` out, `tick` apart), as the
// book of VkmSim::trade answers a price and a depth subscription with them; `id` numbers the book.
std::string sim_quote_frame(const std::string& contract, double price);
std::string sim_book_frame(const std::string& contract, double price, double tick,
                           std::uint64_t id);

// The responder VkmSim::trade installs; `served_table` reads the enum table the simulator serves
// at the time of each command (the codes its answers carry), `listed` the contracts it serves.
SimWsResponder sim_trading_responder(SimTrading trading, std::function<std::string()> served_table,
                                     SimListedContract listed);

}  // namespace ozmira_sim::vkm
