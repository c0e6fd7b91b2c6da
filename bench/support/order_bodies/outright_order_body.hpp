// An outright order request wrapped in its operation identity, as the desktop program sends it to a
// worker: what the worker order benchmarks publish.
#pragma once

#include <string>

#include "ozmira_shared/nats/nats_payload/outright_order.hpp"

namespace bench_support {

struct OrderBody {
    std::string operation_id;
    std::string text;
};

// A fresh operation id, created now, with the identity's scope and payload hash taken from the
// request.
OrderBody outright_order_body(
    const ozmira_shared::nats::nats_payload::TargetedOutrightOrderRequest& request);

}  // namespace bench_support
