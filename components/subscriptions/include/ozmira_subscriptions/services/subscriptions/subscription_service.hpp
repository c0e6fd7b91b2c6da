// SubscriptionService: what each owner of market-data subscriptions keeps (a state object of the
// desktop program, a market-data session of the worker, a front-end window): its own engine,
// reached through the API. Default-constructed it holds a fresh engine.
#pragma once

#include "ozmira_subscriptions/api/subscriptions/subscription_api.hpp"

namespace ozmira_subscriptions::services::subscriptions::subscription_service {

using api::subscriptions::subscription_api::SubscriptionApi;

class SubscriptionService {
public:
    SubscriptionService() = default;

    SubscriptionApi& api() noexcept { return api_; }
    const SubscriptionApi& api() const noexcept { return api_; }

private:
    SubscriptionApi api_;
};

}  // namespace ozmira_subscriptions::services::subscriptions::subscription_service
