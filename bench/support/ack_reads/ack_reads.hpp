// The order acknowledgement's read, timed three ways on the text a worker writes for an accepted
// outright add: as the program reads it (read_operation_ack: straight from the text, answering as
// its value tree does), through its value tree, and by simdjson On-Demand. Compiled at the
// preset's optimisation (not as test code), so that no reader is timed unoptimised.
#pragma once

#include <cstddef>
#include <vector>

namespace ozmira_bench {

struct AckReadTimes {
    bool agree = false;  // every reader gave the sample's record (nothing is timed otherwise)
    std::vector<double> direct, through_tree, simdjson;  // nanoseconds per read, per round
};

// `rounds` rounds of 1,000 reads each.
AckReadTimes time_ack_reads(std::size_t rounds);

}  // namespace ozmira_bench
