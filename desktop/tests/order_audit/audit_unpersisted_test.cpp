// An audit entry the trail keeps but the day-file writer could not take (its queue full behind a
// writer stuck on a file that does not answer): still answered and shown, and reported to the user
// as a "system-error" that names it, once per entry.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>
#include <string>
#include <vector>

#include "outbound_events/app_event_bus.hpp"
#include "ozmira_shared/async/runtime.hpp"
#include "ozmira_shared/testing/nats_test_server.hpp"
#include "platform/shell/app_handle.hpp"
#include "services/orders_services/order_audit_persistence.hpp"
#include "state/orders_state/order_audit_state.hpp"

namespace {

namespace svc = ozmira_halvo::services::orders_services;

TEST(OrderAuditUnpersisted, AnEntryNotQueuedForItsDayFileIsReportedByItsId) {
    ozmira_shared::testing::TempFolder folder;
    ozmira_shared::async::Runtime runtime{{.worker_threads = 1, .blocking_threads = 1}};
    auto core = std::make_shared<ozmira_halvo::platform::shell::AppCore>();
    core->runtime = &runtime;
    ozmira_halvo::platform::shell::AppHandle app{core};
    auto trail = std::make_shared<ozmira_halvo::state::orders_state::OrderAuditState>();
    auto persistence = std::make_shared<svc::OrderAuditPersistence>(
        trail, [] { return 1ULL; }, 1);
    std::mutex mutex;
    std::vector<std::string> pushes;
    app.manage(persistence);
    app.manage(std::make_shared<ozmira_halvo::outbound_events::AppEventBus>(
        [&](const std::optional<std::string>&, std::string_view event, std::string_view json) {
            std::lock_guard lock(mutex);
            pushes.push_back(std::string(event) + " " + std::string(json));
        }));
    // The day file is a FIFO nobody reads: the writer blocks on its first line, so a queue of one
    // cannot take a third.
    // (Made after the folder is opened: its read-back would wait on the FIFO too.)
    ASSERT_TRUE(persistence->hydrate(folder.path()));
    const auto day_file = folder.path() / svc::order_audit_file_name(1);
    ASSERT_EQ(::mkfifo(day_file.c_str(), 0600), 0);

    std::vector<std::string> ids = {"a-1", "a-2", "a-3", "a-4"};
    for (const auto& id : ids) {
        ozmira_halvo::dtos::orders_dtos::OrderAuditEventInput input;
        input.audit_id = id;
        input.timestamp_ms = 1;
        input.action = "add";
        input.status = "pending";
        input.source = "frontend";
        const auto stored = svc::emit_order_audit_appended(app, input);
        ASSERT_TRUE(stored) << id;  // answered whatever became of its line
    }
    std::size_t errors = 0;
    std::size_t shown = 0;
    {
        std::lock_guard lock(mutex);
        for (const auto& push : pushes) {
            if (push.starts_with("frontend:orders:audit ")) ++shown;
            if (!push.starts_with("sys:error ")) continue;
            ++errors;
            EXPECT_NE(push.find("\"OR0001\""), std::string::npos) << push;
            EXPECT_NE(push.find("order audit event not persisted: a-"), std::string::npos) << push;
        }
    }
    EXPECT_EQ(shown, ids.size());
    EXPECT_GE(errors, 2U);  // at most two lines are with the writer
    EXPECT_LE(errors, 3U);  // the first one always is

    // Unblock the writer and let it finish.
    const int reader = ::open(day_file.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    (void)persistence->drain(runtime, std::chrono::seconds(20));
    ::close(reader);
    runtime.shutdown();
    core->states.clear();
}

}  // namespace
