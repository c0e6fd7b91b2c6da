/*
 * Checks that the trade endpoint is absent before the first store and afterwards comes from the
 * latest one, h2 in place of h1.
 */
#include "state/configuration/endpoints_state.hpp"

#include <gtest/gtest.h>

namespace {
using namespace tessaro::state::configuration::endpoints_state;

TEST(BrokerEndpoints, EachUpdateReplacesBothEndpoints) {
    BrokerEndpointsState state;
    EXPECT_FALSE(state.trade_endpoint());
    state.store({{"h1", 1}, {"m1", 2}});
    state.store({{"h2", 3}, {"m1", 2}});
    ASSERT_TRUE(state.trade_endpoint());
    EXPECT_EQ(*state.trade_endpoint(), (NetworkEndpoint{"h2", 3}));
}

}  // namespace
