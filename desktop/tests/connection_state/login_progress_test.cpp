// The progress a VKM login reports to the windows: exactly what each stage sends, and nothing for
// a login without a context or whose request is no longer current.
#include "services/broker_connection_services/login_progress.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "outbound_events/app_event_bus.hpp"
#include "test_app.hpp"

namespace ozmira_halvo::services::broker_connection_services {
namespace {

using dtos::auth_dtos::LoginStartupStage;

// Shared between the fixture and the event callback; `mutex` guards `lines` on both sides.
struct ProgressEvents {
    std::mutex mutex;
    std::vector<std::string> lines;  // "<window or *> <event> <json>"
};

// The members initialise in declaration order, and that order matters: the broker needs the app,
// and the identity and the token come from calls on the broker. The constructor body runs last, so
// nothing sent during this set-up reaches `lines`.
struct ProgressFixture {
    test_support::TestApp test;
    test_support::BrokerApp broker{test};
    std::shared_ptr<ProgressEvents> events = std::make_shared<ProgressEvents>();
    std::string identity = broker.sign_in();
    std::uint64_t token =
        broker.add_connection("v1", domain::broker_connection_dm::TessaroKind::vkm);

    ProgressFixture() {
        // The callback captures its own shared pointer to the events instead of `this`, so they
        // stay alive as long as the bus keeps the callback. An event without a window is recorded
        // under "*".
        test.app.manage(std::make_shared<outbound_events::AppEventBus>(
            [events = events](const std::optional<std::string>& window, std::string_view event,
                              std::string_view json) {
                std::lock_guard lock(events->mutex);
                events->lines.push_back(window.value_or("*") + " " + std::string(event) + " " +
                                        std::string(json));
            }));
    }
    // Carries the identity and token obtained at set-up, even when called after the session or
    // revision has changed; the stale cases rely on this.
    LoginProgressContext context() const { return {"req-7", identity, "v1", token}; }
    std::vector<std::string> lines() {
        std::lock_guard lock(events->mutex);
        return events->lines;
    }
};

// `starting` and `ready` are pasted in as raw JSON, so a name must bring its own quotes: an empty
// `starting` with `"vkm"` as `ready` gives `"adapters_starting":[],"adapters_ready":["vkm"]`. The
// whole line is compared as text, so the field order counts as well.
std::string progress_line(std::string_view stage, std::string_view starting,
                          std::string_view ready) {
    return std::string(R"(* adapter-login-progress {"connection_id":"v1","request_id":"req-7",)") +
           R"("status":{"stage":")" + std::string(stage) + R"(","adapters_starting":[)" +
           std::string(starting) + R"(],"adapters_ready":[)" + std::string(ready) +
           R"(],"total_saved_connections":0,"connected_connections":0,"waiting_connections":0,)"
           R"("failed_connections":0,"connecting_connection_names":[]}})";
}

// One fixture receives all four stages, so the comparison also proves their order and that no
// stage sends a second event. The adapter moves from the starting list to the ready list at the
// second stage and stays there.
TEST(LoginProgress, EachStageListsTheVkmAdapterOnceWithEveryCountZero) {
    ProgressFixture f;
    for (auto stage :
         {LoginStartupStage::adapter_starting, LoginStartupStage::adapter_ready,
          LoginStartupStage::session_authenticating, LoginStartupStage::startup_settled})
        emit_adapter_login_progress(f.test.app, f.context(), stage);
    EXPECT_EQ(f.lines(), (std::vector<std::string>{
                             progress_line("adapter_starting", R"("vkm")", ""),
                             progress_line("adapter_ready", "", R"("vkm")"),
                             progress_line("session_authenticating", "", R"("vkm")"),
                             progress_line("startup_settled", "", R"("vkm")"),
                         }));
}

TEST(LoginProgress, NothingIsSentWithoutAContextOrForARequestNoLongerCurrent) {
    const std::vector<std::pair<const char*, std::function<void(ProgressFixture&)>>> cases = {
        {"the adapter revision moved on",
         [](ProgressFixture& f) { (void)f.broker.revisions->begin_adapter_revision("v1"); }},
        {"signed out", [](ProgressFixture& f) { f.broker.session->end_for_logout(); }},
        {"signed in again",
         [](ProgressFixture& f) {
             // A session is live again afterwards, but the context still holds the identity of the
             // first sign-in, so a check for just any session would wrongly let the event through.
             f.broker.session->end_for_logout();
             (void)f.broker.sign_in("alice", "another-token");
         }},
    };
    for (const auto& [name, make_stale] : cases) {
        SCOPED_TRACE(name);
        // A fresh fixture for each case keeps one cause of staleness from hiding another.
        ProgressFixture f;
        make_stale(f);
        emit_adapter_login_progress(f.test.app, f.context(), LoginStartupStage::adapter_ready);
        EXPECT_EQ(f.lines(), std::vector<std::string>{});
    }
    ProgressFixture f;
    // Here the session and revision are still current, so the absent context alone must stop the
    // event.
    emit_adapter_login_progress(f.test.app, std::nullopt, LoginStartupStage::adapter_starting);
    EXPECT_EQ(f.lines(), std::vector<std::string>{});
}

}  // namespace
}  // namespace ozmira_halvo::services::broker_connection_services
