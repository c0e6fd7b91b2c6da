// What the page tests of the latency monitor (Main's Stats page) share: the script that shows the
// page and reads its rows, and the checks of a row's numbers.
#pragma once

#include <map>
#include <string>

namespace ozmira_milestone_test {

// Shows Main's Stats page and answers once every stream named in `expected` ("prices", "depth",
// "orders", "fills") shows the cells its pattern gives: one letter per cell, the five hops
// ("ws→nats", "nats→be", "be emit", "emit→fe", "fe→render") then Total, Average and Longest, each
// "n" for a number or "-" for "—". Each stream's eight cells comma-separated. With no stream, it
// answers once the page is shown.
std::string latency_rows_script(const std::map<std::string, std::string>& expected);

// The checks of a stream's row as the script answers it: each hop shown a whole, non-negative
// number of milliseconds (one machine's clock); where a total is shown, it is the sum of the hops
// shown (each from the stamp the one before it ends at), no more than the longest kept, and the
// average no more than the longest.
void expect_latency_row(const std::string& stream, const std::string& cells);

}  // namespace ozmira_milestone_test
