// The window-event handler's bookkeeping, and the route stored for a window's address.
#include "inbound_events/window_events.hpp"

#include <gtest/gtest.h>

#include "ozmira_shared/async/clock.hpp"
#include "ozmira_shared/async/runtime.hpp"
#include "services/application_services/app_lifecycle_coordinator.hpp"
#include "services/window_services/panel_transfer_coordinator.hpp"
#include "state/app_runtime.hpp"
#include "state/window_state/panel_transfer_state.hpp"
#include "state/workspace_state/window_order_state.hpp"
#include "utils/window.hpp"

namespace sh = ozmira_halvo::platform::shell;
using ozmira_halvo::inbound_events::on_window_event;
using ozmira_halvo::state::AppRuntime;
using ozmira_halvo::state::window_state::PanelTransferState;
using ozmira_halvo::state::workspace_state::WindowOrderEntry;
using ozmira_halvo::state::workspace_state::WindowOrderState;
using ozmira_halvo::utils::window::normalize_window_route;

namespace {

// An application of state only: these events touch no window. Its runtime has no threads, so the
// focus batch's task never runs here and the queue can be read as the events left it.
struct StateOnlyApp {
    // The test keeps its own shared pointers to the objects handed to the application, so it can
    // prepare them before an event and look at them after it.
    std::shared_ptr<sh::AppCore> core = std::make_shared<sh::AppCore>();
    sh::AppHandle app{core};
    std::shared_ptr<AppRuntime> runtime = std::make_shared<AppRuntime>();
    std::shared_ptr<WindowOrderState> order = std::make_shared<WindowOrderState>();
    std::shared_ptr<PanelTransferState> transfers = std::make_shared<PanelTransferState>();
    std::shared_ptr<ozmira_halvo::services::application_services::AppLifecycleCoordinator>
        lifecycle = std::make_shared<
            ozmira_halvo::services::application_services::AppLifecycleCoordinator>();
    // Only its clock is read.
    ozmira_shared::async::Runtime tasks{
        {.worker_threads = 0, .clock = std::make_shared<ozmira_shared::async::VirtualClock>()}};

    StateOnlyApp() {
        // The core gets the address of a member of this struct, so the struct has to stay in place
        // while the application is used.
        core->runtime = &tasks;
        app.manage(runtime);
        app.manage(order);
        app.manage(transfers);
        app.manage(lifecycle);
        // Three windows at places 1, 2 and 3, with just "popup" flagged. Taking out the middle one
        // shows whether the places above it close up.
        order->set_entry("main", false, 1);
        order->set_entry("popup", true, 2);
        order->set_entry("login", false, 3);
    }

    // The event is local to this call, so a test that wants to look at the close request
    // afterwards has to build the event itself.
    void send(const std::string& label, sh::WindowEvent::Kind kind, bool focused = false) {
        sh::WindowEvent event;
        event.kind = kind;
        event.focused = focused;
        if (kind == sh::WindowEvent::Kind::CloseRequested)
            event.close = std::make_shared<sh::CloseRequest>();
        on_window_event(app, label, event);
    }
};

}  // namespace

TEST(WindowEvents, ADestroyedWindowLeavesTheOrderAndTakesItsApprovalAndExclusionWithIt) {
    StateOnlyApp s;
    // Both marks are set to the opposite of what is expected after the event, so the checks below
    // cannot pass on untouched defaults.
    s.runtime->allow_close("popup");
    s.runtime->set_workspace_persisted("popup", false);
    const auto generation = s.runtime->next_window_generation("popup");
    s.send("popup", sh::WindowEvent::Kind::Destroyed);
    EXPECT_FALSE(s.runtime->is_close_allowed("popup"));
    EXPECT_TRUE(s.runtime->is_workspace_persisted("popup"));
    // The generation entry stays for the market-data clean-up.
    EXPECT_EQ(s.runtime->live_window_generation("popup"), generation);
    // The remaining windows are numbered again without a gap: "login" moves from place 3 to 2.
    EXPECT_EQ(s.order->entries_by_z(),
              (std::vector<WindowOrderEntry>{{"main", 1, false}, {"login", 2, false}}));
}

TEST(WindowEvents, ADestroyedWindowEndsItsPanelMovesAndRetiresItsCopies) {
    namespace dto = ozmira_halvo::dtos::window_dtos;
    using ozmira_halvo::services::window_services::PanelTransferCoordinator;
    using ozmira_halvo::services::window_services::PanelTransferWait;
    StateOnlyApp s;
    // The lambda limits how long the transfer tables stay locked. The event sent after it changes
    // the same tables, so the lock has to be gone by then, and just the receiver for the move's
    // outcome is carried out.
    auto receiver = [&] {
        auto tables = s.transfers->lock();
        // Registers a window's "dock" under its label and returns the token that later requests
        // use to name it.
        const auto token = [&](const std::string& label) {
            auto answer = PanelTransferCoordinator::handle(
                *tables, label, "Classic", dto::PanelTransferRegister{"Classic", "dock"}, {});
            return std::get<dto::PanelTransferRegistered>(
                       std::get<dto::PanelTransferResult>(answer))
                .token;
        };
        // "popup" is the source of the move and "main" asks for it. The recorded export of "p0"
        // gives "popup" a panel copy that its destruction can retire.
        const auto popup = token("popup");
        (void)token("main");
        (void)tables->identities.record_export({{}, {{"Classic", "popup", "dock", "p0"}}}, "p0",
                                               "1");
        // The request cannot be answered at once because the source has to export first, so the
        // answer is a wait holding the receiver.
        auto wait = PanelTransferCoordinator::handle(
            *tables, "main", "Classic",
            dto::PanelTransferPrepare{{popup, "popup", "Classic", "p1", 0, 1}, std::nullopt}, {});
        return std::move(std::get<PanelTransferWait>(wait).outcome);
    }();
    s.send("popup", sh::WindowEvent::Kind::Destroyed);
    // Asked for the export and gone: the panel never left, so the failure is certain.
    auto outcome = receiver.try_recv();
    // The receiver is polled and not waited on: the outcome has to be there when the event handler
    // returns, as this runtime has no threads to deliver it later.
    ASSERT_TRUE(outcome);
    EXPECT_EQ(std::get<dto::PanelTransferFailed>(*outcome), dto::PanelTransferFailed{false});
    auto tables = s.transfers->lock();
    EXPECT_FALSE(tables->registrations.contains("popup"));
    EXPECT_TRUE(tables->registrations.contains("main"));
    // The copy's record is still found, marked as retired, and is not erased along with the
    // window's registration.
    EXPECT_TRUE(tables->identities.find({"Classic", "popup", "dock", "p0"})->retired);
}

TEST(WindowEvents, OnlyGainedFocusIsRecorded) {
    StateOnlyApp s;
    s.send("main", sh::WindowEvent::Kind::Focused, false);
    EXPECT_EQ(s.order->queue_len(), 0u);
    s.send("main", sh::WindowEvent::Kind::Focused, true);
    s.send("popup", sh::WindowEvent::Kind::Focused, true);
    s.send("main", sh::WindowEvent::Kind::Focused, true);
    // Focus went main, popup, main. A window focused again moves to its latest place and is not
    // queued twice, which leaves popup, main.
    EXPECT_EQ(s.order->drain_focus_queue(), (std::vector<std::string>{"popup", "main"}));
    s.send("main", sh::WindowEvent::Kind::Moved);
    s.send("main", sh::WindowEvent::Kind::Resized);
    // Draining has emptied the queue, so a length of zero here shows that moving and resizing add
    // nothing.
    EXPECT_EQ(s.order->queue_len(), 0u);
}

TEST(WindowEvents, ACloseRequestFencesTheWindowAndLetsTheCloseGoAhead) {
    StateOnlyApp s;
    (void)s.runtime->next_window_generation("popup");
    // The mark and the generation above are put in place so that the event has something to end.
    // Without them the last two checks would hold even if the handler did nothing.
    s.runtime->note_closing_window("popup");
    sh::WindowEvent event;
    event.kind = sh::WindowEvent::Kind::CloseRequested;
    // Built by hand and kept, so that the test can ask after the event whether the close was
    // prevented.
    event.close = std::make_shared<sh::CloseRequest>();
    on_window_event(s.app, "popup", event);
    EXPECT_FALSE(event.close->prevented());
    EXPECT_FALSE(s.runtime->live_window_generation("popup"));
    EXPECT_FALSE(s.runtime->take_closing_window("popup"))
        << "the program's own close mark was consumed";
}

TEST(WindowRoute, EveryAddressGivesARouteStartingWithASlash) {
    // Scheme and host are cut off, while query and fragment stay with the path. An address without
    // a path gives "/". A fragment that itself starts with a slash is the route, so
    // "index.html#/main" gives "/main", but "#x" after a real path is left where it is.
    const std::pair<const char*, const char*> cases[] = {
        {"/main", "/main"},
        {"/", "/"},
        {"/login?next=1", "/login?next=1"},
        {"ozmira://localhost/monitoring", "/monitoring"},
        {"ozmira://localhost/monitoring?contract=x", "/monitoring?contract=x"},
        {"ozmira://localhost", "/"},
        {"//localhost/login", "/login"},
        {"", "/"},
        {"index.html", "/"},
        {"index.html#/main", "/main"},
        {"http://localhost:5173/main#x", "/main#x"},
    };
    for (const auto& [url, route] : cases) EXPECT_EQ(normalize_window_route(url), route) << url;
}
