/*
 * Runs validate_operation_identity against a table of small departures from a passing input. A row
 * receives a fresh identity, route and clock reading, edits them through its lambda, and states
 * whether the check should still pass. The loop at the end makes the call and, for a refusal, also
 * compares the error key, which is the same for all the refused rows.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "ozmira_shared/domain/orders/operation_identity.hpp"
#include "support.hpp"

namespace ozmira_shared::domain::orders {
namespace {

using namespace testing;

TEST(OperationIdentityCheck, Table) {
    struct Case {
        const char* name;
        std::function<void(OperationIdentity&, AuthDisconnectRequest&, std::uint64_t&)> change;
        bool passes;
    };
    // The unchanged identity is created at 1000 and due at 31000, a window of exactly 30000 ms, so
    // a deadline of created_ms + 30001 is one too long. Both ends of the window count as inside
    // it: 31000 passes, 31001 and 999 do not. List and string limits are tried on both sides: 64
    // accounts of 256 bytes pass, 65 accounts or a 257-byte order id fail.
    const Case cases[] = {
        {"as built", [](auto&, auto&, auto&) {}, true},
        {"checked at the deadline itself", [](auto&, auto&, auto& now) { now = 31'000; }, true},
        {"one millisecond after", [](auto&, auto&, auto& now) { now = 31'001; }, false},
        {"before it was created", [](auto&, auto&, auto& now) { now = 999; }, false},
        {"deadline equal to creation",
         [](auto& id, auto&, auto& now) {
             // The clock moves to 1000 as well, so it lies on both bounds and the empty window
             // itself is what gets refused.
             id.deadline_ms = id.created_ms;
             now = id.created_ms;
         },
         false},
        {"window above 30 s",
         [](auto& id, auto&, auto&) { id.deadline_ms = id.created_ms + 30'001; }, false},
        {"generation 0 even on a route of 0",
         [](auto& id, auto& route, auto&) {
             // Both sides become 0 and therefore agree; the refusal comes from the zero, not from
             // a mismatch.
             id.target.worker_generation = 0;
             route.worker_generation = 0;
         },
         false},
        {"another generation", [](auto&, auto& route, auto&) { route.worker_generation = 4; },
         false},
        {"another connection", [](auto&, auto& route, auto&) { route.connection_id = "C1"; },
         false},
        {"another adapter", [](auto&, auto& route, auto&) { route.adapter_type = "cqg"; }, false},
        {"operation id not a UUID", [](auto& id, auto&, auto&) { id.operation_id = "op-1"; },
         false},
        {"operation id in upper case",
         [](auto& id, auto&, auto&) { id.operation_id = "6F1C3A52-8D3E-4B7A-9C1E-2F4A5B6C7D8E"; },
         true},
        {"operation id without hyphens",
         [](auto& id, auto&, auto&) { id.operation_id = "6f1c3a528d3e4b7a9c1e2f4a5b6c7d8e"; },
         true},
        {"operation id in braces",
         [](auto& id, auto&, auto&) { id.operation_id = "{6f1c3a52-8d3e-4b7a-9c1e-2f4a5b6c7d8e}"; },
         true},
        {"owner in upper-case hex",
         [](auto& id, auto&, auto&) { id.owner_profile = std::string(64, 'F'); }, true},
        {"owner of 63 digits",
         [](auto& id, auto&, auto&) { id.owner_profile = std::string(63, 'a'); }, false},
        {"owner with a g",
         [](auto& id, auto&, auto&) { id.owner_profile = std::string(63, 'a') + "g"; }, false},
        {"hash of 65 digits",
         [](auto& id, auto&, auto&) { id.payload_hash = std::string(65, '0'); }, false},
        {"no accounts", [](auto& id, auto&, auto&) { id.accounts.clear(); }, false},
        {"no order ids", [](auto& id, auto&, auto&) { id.order_ids.clear(); }, false},
        {"65 accounts", [](auto& id, auto&, auto&) { id.accounts.assign(65, "A"); }, false},
        {"64 accounts of 256 bytes",
         [](auto& id, auto&, auto&) { id.accounts.assign(64, std::string(256, 'A')); }, true},
        {"an empty account", [](auto& id, auto&, auto&) { id.accounts.push_back(""); }, false},
        {"a 257-byte order id",
         [](auto& id, auto&, auto&) { id.order_ids = {std::string(257, 'o')}; }, false},
        {"duplicates are not looked at",
         [](auto& id, auto&, auto&) {
             // Unsorted and with B twice, yet accepted.
             id.accounts = {"B", "A", "B"};
         },
         true},
    };
    for (const auto& c : cases) {
        OperationIdentity id = identity();
        AuthDisconnectRequest route = kRoute;
        std::uint64_t now = 5'000;
        c.change(id, route, now);
        const auto r = validate_operation_identity(id, route, now);
        EXPECT_EQ(static_cast<bool>(r), c.passes) << c.name;
        // The error exists only on a refusal, so a row that wrongly passes is reported above
        // without touching it.
        if (!r) {
            EXPECT_EQ(r.error().error_key, "OR0001.operationInvalid") << c.name;
        }
    }
}

}  // namespace
}  // namespace ozmira_shared::domain::orders
