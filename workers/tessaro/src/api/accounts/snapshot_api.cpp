#include "api/accounts/snapshot_api.hpp"

#include <chrono>

#include "messaging/bounded_publish.hpp"
#include "ozmira_shared/codec/api.hpp"
#include "ozmira_shared/utils/logging.hpp"

namespace tessaro::api::accounts::snapshot_api {
namespace asio = boost::asio;
namespace logging = ozmira_shared::utils::logging;
using infra::messaging::PublishOutcome;

namespace {
constexpr std::chrono::seconds kInitialWait{30};
constexpr std::chrono::milliseconds kReplyDeadline{500};

void warn(std::string_view message, std::string_view stage, const std::string& subject,
          std::string_view outcome = {}) {
    if (!logging::log_enabled(logging::Level::Warn, kTarget)) return;
    std::vector<logging::LogField> fields = {{"stage", std::string(stage)}, {"subject", subject}};
    if (!outcome.empty()) fields.push_back({"outcome", std::string(outcome)});
    logging::log_event(logging::Level::Warn, kTarget, message, fields);
}
}  // namespace

asio::awaitable<void> serve_account_snapshot(
    ozmira_shared::nats::nats_client::NatsClient client, std::string subject,
    ozmira_shared::nats::nats_client::NatsSubscription subscription,
    state::accounts::account_state::AccountStateStore& store) {
    for (;;) {
        auto message = co_await subscription.next();
        if (!message) co_return;
        if (message->reply.empty()) continue;

        ozmira_shared::dtos::accounts::AdapterAccountSnapshot snapshot;
        bool expired = false;
        {
            auto guard = store.lock_account_state();
            expired = guard.expire_initial_wait(kInitialWait);
            snapshot = guard.snapshot_account_store();
        }
        if (expired)
            warn("Account summary initial wait timed out", "initial_account_summary", subject);

        auto bytes = ozmira_shared::codec::write_text(snapshot);
        if (!bytes) {
            // A record value with no written form (an enumeration value outside its declaration):
            // nothing is sent, and the requester's own deadline answers it.
            warn("Account snapshot could not be written; a later request can retry",
                 "account_snapshot_reply", subject, "encode_failed");
            continue;
        }
        auto sent = co_await infra::messaging::publish_with_deadline(
            client, message->reply, std::move(*bytes), kReplyDeadline);
        if (sent.outcome == PublishOutcome::TimedOut) {
            warn("Account snapshot reply timed out; a later request can retry",
                 "account_snapshot_reply", subject, "timeout");
        } else if (sent.outcome == PublishOutcome::Failed) {
            warn("Account snapshot reply failed; a later request can retry",
                 "account_snapshot_reply", subject, "publish_failed");
        }
    }
}

}  // namespace tessaro::api::accounts::snapshot_api
