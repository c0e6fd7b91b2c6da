// The runtime of one worker process, sized to its one broker connection.
//
// A worker serves a single connection: its frames are read, routed, decoded and published one
// after the other on the connection's strand, and its commands are written by one lane writer.
// One thread runs all of that with no hand-over between threads; more threads only add the
// wake-ups of handing work across (measured: this folder's README.md, "The worker's runtime"). The
// blocking pool serves the calls that block: the REST client, the device-data collection, NATS
// flushes and connects, the start-up configuration read, the pinned certificate read.
//
// OZMIRA_WORKER_THREADS and OZMIRA_WORKER_BLOCKING_THREADS (whole numbers from 1 to 64) override
// the sizes; nothing needs them by default.
#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace tessaro {

struct WorkerRuntimeSize {
    std::size_t worker_threads = 1;
    std::size_t blocking_threads = 4;

    friend bool operator==(const WorkerRuntimeSize&, const WorkerRuntimeSize&) = default;
};

inline constexpr WorkerRuntimeSize kWorkerRuntimeSize{};
inline constexpr std::size_t kMostRuntimeThreads = 64;

// The size for `environment` (every variable, as set): each override that is a whole number from
// 1 to kMostRuntimeThreads replaces its default; any other value leaves the default in force, and
// is named in `refused` ("OZMIRA_WORKER_THREADS=0").
WorkerRuntimeSize worker_runtime_size(
    const std::vector<std::pair<std::string, std::string>>& environment,
    std::vector<std::string>& refused);

}  // namespace tessaro
