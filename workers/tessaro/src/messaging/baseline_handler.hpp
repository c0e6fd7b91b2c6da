// The command handler of a CQG worker, whose broker services are not in this worker yet: it
// answers what every worker answers without a broker (the readiness probe, so the desktop program
// sees a live worker, and endpoint updates, which it keeps for the broker login), and every other
// request at once with an error acknowledgement instead of leaving it to time out. Replies are
// enveloped, as the VKM and CQG handlers answer.
#pragma once

#include <memory>
#include <string>

#include "messaging/nats_service.hpp"

namespace tessaro::infra::messaging {

inline constexpr std::string_view kBaselineTarget = "tessaro::infra::messaging::baseline_handler";

class BaselineCommandHandler final : public CommandHandler {
public:
    // `identity`: the worker's subject scope; `adapter`: the kind named in refusals.
    BaselineCommandHandler(const WorkerIdentity& identity, std::string adapter);

    boost::asio::awaitable<Result<void, std::string>> handle(NatsClient client,
                                                             NatsMessage message) override;

private:
    std::string ready_subject_;
    std::string endpoints_subject_;
    std::string adapter_;
};

// The handler for the worker of `identity`, naming `adapter` in its refusals.
std::shared_ptr<CommandHandler> baseline_handler(const WorkerIdentity& identity,
                                                 std::string adapter);

}  // namespace tessaro::infra::messaging
