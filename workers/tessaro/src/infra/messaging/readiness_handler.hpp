// The command handler of an adapter whose broker services are not in this worker yet: it answers
// the readiness probe, so the desktop program sees a live worker, and every other request at once
// with an error acknowledgement instead of leaving it to time out. Replies are enveloped, as the
// VKM and CQG handlers answer.
#pragma once

#include <string>

#include "infra/messaging/nats_service.hpp"
#include "main/app_config.hpp"

namespace tessaro::infra::messaging {

class ReadinessOnlyHandler final : public CommandHandler {
public:
    // `ready_subject`: the worker's sys.ready.req subject; `adapter`: the kind named in errors.
    ReadinessOnlyHandler(std::string ready_subject, std::string adapter);

    boost::asio::awaitable<Result<void, std::string>> handle(NatsClient client, NatsMessage message) override;

private:
    std::string ready_subject_;
    std::string adapter_;
};

// The handler for the worker of `config`, naming `adapter` in its refusals.
std::shared_ptr<CommandHandler> readiness_only_handler(const AppConfig& config, std::string adapter);

}  // namespace tessaro::infra::messaging
