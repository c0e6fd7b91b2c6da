// Orders named by identifier in one request: each resolves to its canonical order only when the
// registry knows it settled, and no order may be named twice.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../support/ctp_order_records.hpp"
#include "adapters/ctp/domain/orders/publication.hpp"
#include "adapters/ctp/services/orders/resolution.hpp"

namespace ctp_order_resolution_test {
using namespace tessaro::adapters::ctp::domain::orders;
using tessaro::adapters::ctp::services::orders::CtpResolvedReferences;
using tessaro::adapters::ctp::services::orders::resolve_ctp_order;
using tessaro::adapters::ctp::services::orders::resolve_ctp_orders;
using tessaro_test::ctp_orders::fill_of;
using tessaro_test::ctp_orders::reported;
using tessaro_test::ctp_orders::sent_order;

// The padding in "  78" is part of the name: resolution_registry reports order 43 under exactly
// this text, blanks included, and the alias has to match it.
constexpr const char* kAliasOf2 = R"(ctp:["ctp-1","8001234","20260105","SHFE","  78"])";
// Names the same order as the alias, but by its own reference 43 instead of the exchange and "
// 78". The refusal cases below alter one element of this text at a time.
constexpr const char* kNativeOf2 = R"(ctp:["ctp-1","8001234","20260105",3,123456,"43"])";

// "client-1" (42) reported with 3 lots traded and 2 lots of fills applied; "client-2" (43)
// working, nothing traded; "client-3" (44) sent and unresolved.
CtpOrderRegistry resolution_registry() {
    CtpOrderRegistry registry = tessaro_test::ctp_orders::fresh_registry();
    // EXPECT rather than ASSERT throughout, because a gtest ASSERT returns without a value and
    // cannot be used in a function that returns the registry.
    EXPECT_TRUE(register_ctp_order(registry, "client-1", sent_order("42")));
    EXPECT_TRUE(register_ctp_order(registry, "client-2", sent_order("43")));
    EXPECT_TRUE(register_ctp_order(registry, "client-3", sent_order("44")));
    EXPECT_TRUE(apply_ctp_order_event(registry, reported('1', 3)));
    // Two fills of one lot under different trade ids bring the applied total to 2, one short of
    // the 3 lots reported above, which keeps client-1 unsettled.
    EXPECT_TRUE(apply_ctp_trade_event(registry, fill_of("T1", 1)));
    EXPECT_TRUE(apply_ctp_trade_event(registry, fill_of("T2", 1)));
    EXPECT_TRUE(apply_ctp_order_event(registry, reported('3', 0, "  78", "43")));
    EXPECT_TRUE(flag_ctp_order_entry(registry, "client-3"));
    return registry;
}

std::string resolution_key(const tessaro::Result<ozmira_shared::nats::nats_payload::Order>& r) {
    return r ? "ok" : r.error().error_key.value_or("");
}

TEST(CtpOrderResolution, ASettledOrderResolvesToItsCanonicalOrder) {
    const CtpOrderRegistry registry = resolution_registry();
    // A full copy taken before the lookups, so that the comparison at the end catches a change
    // anywhere in the registry.
    const CtpOrderRegistry before = registry;
    for (const char* identifier : {"client-2", kAliasOf2, kNativeOf2}) {
        // Starts empty for each spelling: all three name client-2, and a set carried over would
        // already hold it.
        CtpResolvedReferences resolved;
        auto order = resolve_ctp_order(identifier, registry, resolved);
        ASSERT_TRUE(order) << identifier;
        const CtpOrderEntry& entry = registry.orders.at("client-2");
        // The expected order is built from the registry entry under the canonical reference, so
        // the answer may not depend on which spelling was asked for.
        EXPECT_EQ(*order, build_ctp_order_update("ctp-1", "8001234", "client-2", entry.order,
                                                 entry.progress, entry.average_fill_price));
        // The set records the canonical reference and not the text given. This is what lets an
        // alias and "client-2" in one request be recognised as the same order.
        EXPECT_EQ(resolved, CtpResolvedReferences{"client-2"});
    }
    EXPECT_EQ(registry, before) << "resolution only reads";
}

TEST(CtpOrderResolution, UnknownUnsettledAndRepeatedOrdersAreRefused) {
    const CtpOrderRegistry registry = resolution_registry();
    struct Case {
        const char* name;
        std::vector<std::string> identifiers;
        const char* key;
    };
    // Unknown, foreign and unsettled orders share this key, whereas an empty or repeating request
    // is refused as invalidOrder.
    const char* kRefused = "CT0001.reconciliationRequired";
    const Case cases[] = {
        {"an alias, then the order's own reference",
         {kAliasOf2, "client-2"},
         "CT0001.invalidOrder"},
        {"the native form, then the alias", {kNativeOf2, kAliasOf2}, "CT0001.invalidOrder"},
        {"3 reported against 2 applied", {"client-1"}, kRefused},
        {"an unresolved order", {"client-3"}, kRefused},
        {"no such order", {"client-9"}, kRefused},
        {"another connection", {R"(ctp:["ctp-2","8001234","20260105",3,123456,"43"])"}, kRefused},
        {"another account", {R"(ctp:["ctp-1","8001235","20260105",3,123456,"43"])"}, kRefused},
        {"another trading day", {R"(ctp:["ctp-1","8001234","20260106",3,123456,"43"])"}, kRefused},
        {"no identifier", {}, "CT0001.invalidOrder"},
        {"one named twice", {"client-2", "client-2"}, "CT0001.invalidOrder"},
    };
    for (const Case& c : cases) {
        auto orders = resolve_ctp_orders(c.identifiers, registry);
        ASSERT_FALSE(orders) << c.name;
        EXPECT_EQ(orders.error().error_key, c.key) << c.name;
    }
    // The alias alone is accepted, so the refusals above that pair it with another name come from
    // the repetition and not from the alias.
    auto one = resolve_ctp_orders({kAliasOf2}, registry);
    ASSERT_TRUE(one);
    EXPECT_EQ(one->size(), 1u);
}

}  // namespace ctp_order_resolution_test
