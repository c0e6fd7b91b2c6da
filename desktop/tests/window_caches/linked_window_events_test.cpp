// The three linked-window events through the real shell over the scripted backend: a state update
// reaches each open member once and no other window, a deletion and a list change reach every open
// window once, and a window whose page refuses the event does not keep the others from theirs.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "../window_manager/window_app.hpp"
#include "outbound_events/app_event_bus.hpp"
#include "services/window_services/linked_window_state_manager.hpp"

namespace ozmira_halvo::services::window_services {
namespace {

struct LinkedDesk {
    test_support::WindowApp test;

    LinkedDesk() {
        test.app.manage(outbound_events::AppEventBus::for_shell(test.core));
        for (const char* label : {"main", "chart", "orders"}) {
            platform::shell::WindowSpec spec;
            spec.label = label;
            EXPECT_TRUE(test.shell->build_window(std::move(spec)));
        }
    }

    // The linked-window events the window's page was handed, by kind, in order.
    std::vector<std::string> kinds(const std::string& label) const {
        std::vector<std::string> found;
        const auto window = test.backend->window(label);
        if (!window) return found;
        for (const auto& text : window->delivered) {
            if (text.find(R"("event":"frontend:linked-window-state")") == std::string::npos)
                continue;
            for (const char* kind : {"linked-window-state-updated", "linked-window-group-deleted",
                                     "linked-window-groups-changed"})
                if (text.find(std::string(R"("kind":")") + kind + '"') != std::string::npos)
                    found.emplace_back(kind);
        }
        return found;
    }
};

TEST(LinkedWindowEvents, EachWindowIsToldOnce) {
    LinkedDesk desk;
    const LinkedWindowStateSnapshotDto snapshot{"group-a", 3, "ES", std::nullopt, "main"};
    // "closed" joined and closed without leaving; "main" is listed twice.
    emit_linked_window_state(desk.test.app, snapshot, {"main", "closed", "chart", "main"});
    emit_linked_window_state(desk.test.app, snapshot, {});
    using Kinds = std::vector<std::string>;
    EXPECT_EQ(desk.kinds("main"), Kinds{"linked-window-state-updated"});
    EXPECT_EQ(desk.kinds("chart"), Kinds{"linked-window-state-updated"});
    EXPECT_EQ(desk.kinds("orders"), Kinds{}) << "not a member";
    const auto text = desk.test.backend->window("chart")->delivered.back();
    EXPECT_NE(text.find(R"("state":{"groupId":"group-a","version":3,"selectedInstrument":"ES",)"
                        R"("selectedAccount":null,"updatedByWindowLabel":"main"})"),
              std::string::npos)
        << text;

    emit_linked_window_group_deleted(desk.test.app, "group-custom-4");
    emit_linked_window_groups(desk.test.app, infra::persistence::dtos::default_link_groups());
    const Kinds both{"linked-window-group-deleted", "linked-window-groups-changed"};
    EXPECT_EQ(desk.kinds("orders"), both);
    const auto listed = desk.test.backend->window("orders")->delivered.back();
    EXPECT_NE(listed.find(R"("groups":{"groups":[{"groupId":"group-a","label":"Group A",)"),
              std::string::npos)
        << listed;
    for (const char* label : {"main", "chart"}) {
        auto kinds = desk.kinds(label);
        EXPECT_EQ(Kinds(kinds.begin() + 1, kinds.end()), both) << label;
    }
}

TEST(LinkedWindowEvents, ARefusedSendKeepsNoOtherWindowFromItsEvent) {
    LinkedDesk desk;
    desk.test.backend->fail("deliver", "chart", "the page of window 'chart' is not ready");
    emit_linked_window_state(desk.test.app, {"group-b", 1, std::nullopt, "ACC", "orders"},
                             {"chart", "main", "orders"});
    emit_linked_window_group_deleted(desk.test.app, "group-b");
    using Kinds = std::vector<std::string>;
    EXPECT_EQ(desk.kinds("chart"), Kinds{});
    EXPECT_EQ(desk.kinds("main"),
              (Kinds{"linked-window-state-updated", "linked-window-group-deleted"}));
    EXPECT_EQ(desk.kinds("orders"),
              (Kinds{"linked-window-state-updated", "linked-window-group-deleted"}));
}

}  // namespace
}  // namespace ozmira_halvo::services::window_services
