// Command subjects of a VKM or CQG worker and the tasks that serve them.
//
// A worker subscribes every command subject of its adapter, proves the subscriptions at the server
// by a round trip (the server handles one connection's commands in order, so an echo through a
// subscription made after all others shows that every earlier one is in place), all within five
// seconds, and then runs one task per subject. That task hands each message to the adapter's
// handler in a detached task of its own, so a slow request never holds up the next one; requests
// therefore run concurrently and unordered, and whatever order a handler needs is its own concern.
//
// The desktop program's readiness probe (`sys.ready.req`) is one of these subjects, so a worker
// answers it only once every command subject stands.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "main/result.hpp"
#include "main/worker_identity.hpp"
#include "messaging/task_set.hpp"
#include "ozmira_shared/nats/nats_client.hpp"
#include "ozmira_shared/nats/subject.hpp"

namespace tessaro::infra::messaging {

using ozmira_shared::nats::nats_client::NatsClient;
using ozmira_shared::nats::nats_client::NatsMessage;
using ozmira_shared::nats::nats_client::NatsSubscription;

inline constexpr std::string_view kTarget = "tessaro::infra::messaging::nats_service";

// What an adapter does with one command message: it checks the reply subject, reads the body,
// works and answers by itself. A failure is its own error text; this layer only logs it.
class CommandHandler {
public:
    virtual ~CommandHandler() = default;
    virtual boost::asio::awaitable<Result<void, std::string>> handle(NatsClient client,
                                                                     NatsMessage message) = 0;
};

// Builds one subject of a worker's scope.
using SubjectBuilder = Result<std::string> (*)(const ozmira_shared::nats::BrokerSubjectScope&);

// Each builder's subject for this worker, in the given order, or the first subject error.
Result<std::vector<std::string>> build_subjects(const WorkerIdentity& identity,
                                                std::span<const SubjectBuilder> builders);

// The 14 command subjects of a VKM worker, in subscription order, or the first subject error.
Result<std::vector<std::string>> build_vkm_command_subjects(const WorkerIdentity& identity);

// Builds every command subject of one adapter's worker, in the order its routes are numbered.
using CommandSubjectsBuilder = Result<std::vector<std::string>> (*)(const WorkerIdentity&);

// The position of `subject` among the subjects `build` makes for `identity` (the first exact
// match), none when it matches none, or the builder's error. The subjects are a function of the
// identity alone, so the last identity's list is kept, one per thread and builder, where every
// message built it anew; an error is never kept.
Result<std::optional<std::size_t>> find_command_subject(CommandSubjectsBuilder build,
                                                        const WorkerIdentity& identity,
                                                        std::string_view subject);

struct SubjectSubscription {
    std::string subject;
    NatsSubscription subscription;
};

// Subscribes every subject in order, then confirms them with a round trip. On any failure every
// subscription made so far is dropped (unsubscribed) and the error's text is returned.
boost::asio::awaitable<Result<std::vector<SubjectSubscription>, std::string>>
subscribe_command_subjects(NatsClient client, std::vector<std::string> subjects);

// Subscribes and confirms like subscribe_command_subjects, under a five-second deadline ("NATS
// command subscription readiness timed out"). Each message is started as a detached
// `process_subject_message` where the client library delivers it; one task per subject in `tasks`
// logs "Subscribing to subject" and holds the subscription until it ends, after which no message
// is started any more.
boost::asio::awaitable<Result<void, std::string>> start_command_subscriptions(
    NatsClient client, std::vector<std::string> subjects, std::shared_ptr<CommandHandler> handler,
    TaskSet& tasks);

// Logs "Subscribing to subject", then hands every message to a detached `process_subject_message`
// until the subscription ends.
boost::asio::awaitable<void> run_subject_subscription(NatsClient client,
                                                      std::shared_ptr<CommandHandler> handler,
                                                      std::string subject,
                                                      NatsSubscription subscription);

// Runs the handler; a failure is logged at WARN "Failed to process request on subject <subject>".
boost::asio::awaitable<void> process_subject_message(NatsClient client,
                                                     std::shared_ptr<CommandHandler> handler,
                                                     std::string subject, NatsMessage message);

}  // namespace tessaro::infra::messaging
