// Options quoted as a back end quotes them: the option contracts of the simulator's contract list
// (a contract with a call/put code, `c_p` 1 for a call or 2 for a put, and a positive
// `strike_price`), each priced with Black-76 on the futures' price of the simulator's book, with
// prices that move. Installed over the responder that answers now (the book of VkmSim::trade): a
// price or depth subscription that names option contracts is answered, for those, with the
// option's quote (bid, offer and last at its price, the contract trading) or its book (five
// levels a side from that price out, one of the contract's ticks apart: its own tick size, else
// 1), and the rest of the subscription goes on to that responder; every `interval` the volatility
// takes its next step and the options still subscribed whose price changed are quoted (and
// booked) again, to every open websocket. An unsubscription ends that. Installing another
// responder ends the quotes.
#pragma once

#include <chrono>
#include <cstdint>

#include "vkm_sim.hpp"

namespace ozmira_sim::vkm {

struct SimOptionQuotes {
    double volatility = 0.2;  // the volatility the prices swing around (annualised)
    double years = 0.25;      // the time to expiry they are priced with: the options never age
    std::chrono::milliseconds interval{500};
};

// The volatility of step `step` (0 the first): `quotes.volatility` at step 0, then a swing of up
// to a tenth of it either way and back, in steps of a hundredth, forty steps to a round.
double sim_option_volatility(const SimOptionQuotes& quotes, std::uint64_t step);

// The price of a call (or a put) struck at `strike` on a future at `underlying` (Black-76, no
// discounting), rounded to the nearest multiple of `tick` and at least one tick.
double sim_option_price(bool call, double underlying, double strike, double volatility,
                        double years, double tick);

// Quotes the listed options of `sim` on a future at `underlying` from now on, as above.
void sim_quote_options(VkmSim& sim, double underlying, SimOptionQuotes quotes);

}  // namespace ozmira_sim::vkm
