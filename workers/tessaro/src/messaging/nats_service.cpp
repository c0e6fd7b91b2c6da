#include "messaging/nats_service.hpp"

#include <algorithm>
#include <atomic>
#include <boost/asio/this_coro.hpp>
#include <chrono>
#include <functional>
#include <iterator>

#include "ozmira_shared/async/runtime.hpp"
#include "ozmira_shared/async/select.hpp"
#include "ozmira_shared/error/error_handler.hpp"
#include "ozmira_shared/nats/event_listener.hpp"
#include "ozmira_shared/nats/subject.hpp"
#include "ozmira_shared/utils/logging.hpp"

namespace tessaro::infra::messaging {
namespace asio = boost::asio;
namespace async = ozmira_shared::async;
namespace nats = ozmira_shared::nats;
namespace logging = ozmira_shared::utils::logging;

namespace {
constexpr std::chrono::seconds kReadinessDeadline{5};
}

Result<std::vector<std::string>> build_subjects(const WorkerIdentity& identity,
                                                std::span<const SubjectBuilder> builders) {
    std::vector<std::string> subjects;
    subjects.reserve(builders.size());
    for (const SubjectBuilder build : builders) {
        auto subject = build(identity);
        if (!subject) return Err(std::move(subject).error());
        subjects.push_back(std::move(*subject));
    }
    return subjects;
}

Result<std::vector<std::string>> build_vkm_command_subjects(const WorkerIdentity& identity) {
    static constexpr SubjectBuilder kSubjects[] = {
        nats::sys_ready_req_subject,
        nats::auth_login_req_subject,
        nats::metadata_product_list_req_subject,
        nats::metadata_contract_list_req_subject,
        nats::metadata_enum_mappings_req_subject,
        nats::strategy_contract_list_req_subject,
        nats::strategy_contract_create_req_subject,
        nats::strategy_contract_update_req_subject,
        nats::strategy_contract_delete_req_subject,
        nats::config_endpoints_upd_subject,
        nats::mktdata_subscribe_req_subject,
        nats::mktdata_dom_subscribe_req_subject,
        nats::outright_order_ops_req_subject,
        nats::strategy_order_ops_req_subject,
    };
    return build_subjects(identity, kSubjects);
}

Result<std::optional<std::size_t>> find_command_subject(CommandSubjectsBuilder build,
                                                        const WorkerIdentity& identity,
                                                        std::string_view subject) {
    struct Built {
        CommandSubjectsBuilder build = nullptr;
        WorkerIdentity identity;
        std::vector<std::string> subjects;
    };
    // One entry per builder: a message is routed with its adapter's builder and then, for an
    // order, admitted with the order requests' one, so a single entry would be rebuilt at every
    // order. The builders are a handful of functions, so the list stays that short. A worker runs
    // one adapter, so each entry's identity stays put; tests that route for more than one adapter
    // on a thread rebuild at each change of identity.
    thread_local std::vector<Built> kept;
    auto entry = std::find_if(kept.begin(), kept.end(),
                              [build](const Built& b) { return b.build == build; });
    if (entry == kept.end() || !(entry->identity == identity)) {
        auto subjects = build(identity);
        if (!subjects) return Err(std::move(subjects).error());
        if (entry == kept.end()) {
            kept.push_back(Built{build, identity, std::move(*subjects)});
            entry = std::prev(kept.end());
        } else {
            *entry = Built{build, identity, std::move(*subjects)};
        }
    }
    for (std::size_t index = 0; index < entry->subjects.size(); ++index) {
        if (entry->subjects[index] == subject) return std::optional(index);
    }
    return std::optional<std::size_t>();
}

namespace {

// Whether the subscriptions of one start still hand messages on: false once their tasks unwind,
// so a message the library delivers while the runtime stops starts no new task.
using CommandsOpen = std::shared_ptr<std::atomic<bool>>;

asio::awaitable<Result<std::vector<SubjectSubscription>, std::string>> subscribe_handled_subjects(
    NatsClient client, std::vector<std::string> subjects,
    const std::function<NatsClient::DeliveryHandler(const std::string&)>& handler_for) {
    std::vector<SubjectSubscription> subscriptions;
    subscriptions.reserve(subjects.size());
    for (auto& subject : subjects) {
        auto subscription = handler_for ? client.subscribe(subject, handler_for(subject))
                                        : client.subscribe(subject);
        if (!subscription) co_return Err(std::move(subscription).error().text);
        subscriptions.push_back({std::move(subject), std::move(*subscription)});
    }
    auto confirmed = co_await nats::event_listener::confirm_subscription_round_trip(client);
    if (!confirmed) co_return Err(ozmira_shared::error::to_display_string(confirmed.error()));
    co_return std::move(subscriptions);
}

// Waits for the end of a subscription whose messages its handler starts as tasks, and closes the
// hand-on before the subscription goes, however the wait ends.
asio::awaitable<void> hold_handled_subscription(std::string subject, NatsSubscription subscription,
                                                CommandsOpen open) {
    if (logging::log_enabled(logging::Level::Info, kTarget)) {
        const logging::LogField fields[] = {{"subject", subject}};
        logging::log_event(logging::Level::Info, kTarget, "Subscribing to subject", fields);
    }
    struct Close {
        std::atomic<bool>& open;
        ~Close() { open.store(false); }
    } close{*open};
    while (co_await subscription.next()) {
    }
}

}  // namespace

asio::awaitable<Result<std::vector<SubjectSubscription>, std::string>> subscribe_command_subjects(
    NatsClient client, std::vector<std::string> subjects) {
    co_return co_await subscribe_handled_subjects(std::move(client), std::move(subjects), {});
}

asio::awaitable<Result<void, std::string>> start_command_subscriptions(
    NatsClient client, std::vector<std::string> subjects, std::shared_ptr<CommandHandler> handler,
    TaskSet& tasks) {
    const auto executor = co_await asio::this_coro::executor;
    // A message is started as its task where the connection delivers it (on the worker's runtime,
    // which reads the connection's socket), not by a reader task's wake-up and then the task's
    // start.
    auto open = std::make_shared<std::atomic<bool>>(true);
    const auto handler_for = [&](const std::string& subject) -> NatsClient::DeliveryHandler {
        return [executor, client, handler, subject, open](NatsMessage&& message) {
            if (!open->load()) return;
            async::spawn(executor,
                         process_subject_message(client, handler, subject, std::move(message)))
                .detach();
        };
    };
    auto subscribed = co_await async::timeout(
        kReadinessDeadline, subscribe_handled_subjects(client, std::move(subjects), handler_for));
    if (!subscribed) co_return Err(std::string("NATS command subscription readiness timed out"));
    if (!*subscribed) co_return Err(std::move(*subscribed).error());

    for (auto& pair : subscribed->value()) {
        tasks.spawn(executor, hold_handled_subscription(std::move(pair.subject),
                                                        std::move(pair.subscription), open));
    }
    co_return Ok;
}

asio::awaitable<void> run_subject_subscription(NatsClient client,
                                               std::shared_ptr<CommandHandler> handler,
                                               std::string subject, NatsSubscription subscription) {
    if (logging::log_enabled(logging::Level::Info, kTarget)) {
        const logging::LogField fields[] = {{"subject", subject}};
        logging::log_event(logging::Level::Info, kTarget, "Subscribing to subject", fields);
    }
    const auto executor = co_await asio::this_coro::executor;
    for (;;) {
        std::optional<NatsMessage> message = co_await subscription.next();
        if (!message) co_return;
        async::spawn(executor,
                     process_subject_message(client, handler, subject, std::move(*message)))
            .detach();
    }
}

asio::awaitable<void> process_subject_message(NatsClient client,
                                              std::shared_ptr<CommandHandler> handler,
                                              std::string subject, NatsMessage message) {
    auto handled = co_await handler->handle(std::move(client), std::move(message));
    if (!handled && logging::log_enabled(logging::Level::Warn, kTarget)) {
        const logging::LogField fields[] = {{"error", handled.error()}};
        logging::log_event(logging::Level::Warn, kTarget,
                           "Failed to process request on subject " + subject, fields);
    }
}

}  // namespace tessaro::infra::messaging
