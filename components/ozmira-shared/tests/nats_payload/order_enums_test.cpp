#include "ozmira_shared/nats/nats_payload/order_enums.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ozmira_shared/codec/api.hpp"

namespace ozmira_shared::nats::nats_payload {
namespace {

namespace codec = ozmira_shared::codec;

template <class E>
void expect_names(const std::vector<std::string>& names) {
    for (std::size_t i = 0; i < names.size(); ++i) {
        const E value = static_cast<E>(i);
        EXPECT_EQ(*codec::write_text(value), "\"" + names[i] + "\"") << names[i];
        auto back = codec::read_text<E>("\"" + names[i] + "\"");
        ASSERT_TRUE(back) << back.error().text();
        EXPECT_EQ(*back, value);
    }
}

TEST(OrderEnums, WireNamesInIndexOrderRoundTrip) {
    expect_names<OrderKind>({"outright", "strategy"});
    expect_names<CanonicalOrderSide>({"buy", "sell"});
    expect_names<OrderType>({"market", "limit", "stop", "stop_limit", "float_limit", "others",
                             "trailing_stop", "twap", "fak_algo", "parked_limit", "parked_stop",
                             "parked_stop_limit", "pov"});
    expect_names<TimeInForce>({"day", "gtc", "gtd"});
    expect_names<CanonicalOpenClose>({"open", "close", "close_today", "auto", "open_close",
                                      "close_open", "none", "auto_oc_split"});
    expect_names<CanonicalHedgeFlag>({"speculate", "hedge", "arbitrage", "all"});
    expect_names<CanonicalOrderStatus>({"submitted",
                                        "queued",
                                        "sent",
                                        "working",
                                        "amend_pending",
                                        "cancel_pending",
                                        "filled",
                                        "cancelled",
                                        "expired",
                                        "rejected",
                                        "unconfirmed_filled",
                                        "unconfirmed_part_filled",
                                        "held_order",
                                        "transferred",
                                        "others",
                                        "armed",
                                        "triggered",
                                        "part_filled",
                                        "bal_cancelled",
                                        "cancel_held_order",
                                        "external_cancelled",
                                        "sender_disconnected",
                                        "completed",
                                        "paused",
                                        "parked"});
    // The progress rules build status masks on these positions.
    EXPECT_EQ(status_position(CanonicalOrderStatus::part_filled), 17U);
    EXPECT_EQ(status_position(CanonicalOrderStatus::parked), 24U);
}

}  // namespace
}  // namespace ozmira_shared::nats::nats_payload
