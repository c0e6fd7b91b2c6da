// Every test leaves the worker's process-wide state as it found it: the order-operation registry
// (installed once and never replaced) and the broker endpoints store. Installed, either changes
// what later tests of the same process see (every event then leads with the registry's route), so
// the outcome of a test would depend on which tests ran before it. A test that needs them runs
// its body in a process of its own (ozmira_shared/testing/fresh_process.hpp, whose child ends
// inside the test); this listener fails a test after which this process holds either.
#include <gtest/gtest.h>

#include "services/orders/operation_registry.hpp"
#include "state/configuration/endpoints_state.hpp"

namespace {

class ProcessStateCheck final : public ::testing::EmptyTestEventListener {
    void OnTestEnd(const ::testing::TestInfo& test) override {
        // Still inside the test: a failure added here is the test's own.
        if (tessaro::services::orders::operation_registry::installed_operation_registry() !=
            nullptr) {
            ADD_FAILURE() << test.test_suite_name() << "." << test.name()
                          << " left the order-operation registry installed in this process";
        }
        if (tessaro::state::configuration::endpoints_state::read_broker_endpoints()) {
            ADD_FAILURE() << test.test_suite_name() << "." << test.name()
                          << " left broker endpoints stored in this process";
        }
    }
};

// Appended after the result printer, so told of a test's end before it (the end of a test goes to
// the listeners in reverse order): the test's line already shows the failure.
const bool kProcessStateChecked = [] {
    ::testing::UnitTest::GetInstance()->listeners().Append(new ProcessStateCheck);
    return true;
}();

}  // namespace
