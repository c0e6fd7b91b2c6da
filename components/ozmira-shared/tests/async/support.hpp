// Runtimes for the kit's own tests.
#pragma once

#include <memory>

#include "ozmira_shared/async/runtime.hpp"

namespace ozmira_shared::async::test_support {

// One thread (the test's, inside block_on) on a virtual clock that jumps to the next deadline
// whenever every task is idle: waits of minutes take no real time and interleavings are fixed.
struct VirtualRuntime {
    std::shared_ptr<VirtualClock> clock = std::make_shared<VirtualClock>();
    Runtime rt{[this] {
        clock->set_auto_advance(true);
        return RuntimeOptions{.worker_threads = 0, .blocking_threads = 1, .clock = clock};
    }()};
};

// Several worker threads on a virtual clock that the test moves by hand.
struct ThreadedVirtualRuntime {
    std::shared_ptr<VirtualClock> clock = std::make_shared<VirtualClock>();
    Runtime rt{RuntimeOptions{.worker_threads = 4, .blocking_threads = 2, .clock = clock}};
};

}  // namespace ozmira_shared::async::test_support
