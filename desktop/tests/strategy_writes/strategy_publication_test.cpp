// The publication of a committed strategy contract list, over open windows of the real shell (the
// scripted backend), the linked window state with the subscribers the program's start-up wires,
// and the workspace's real linked window file on virtual time: every window hears of the list,
// a rename moves the linked groups that selected the old key (and is remembered as an alias), a
// key no longer listed clears its groups, only the changed groups' windows are told, and an older
// list changes nothing.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "../linked_windows/linked_desk_calls.hpp"
#include "bootstrap/strategy_subscribers.hpp"
#include "infra/persistence/persistence.hpp"
#include "services/application_services/app_lifecycle_coordinator.hpp"
#include "services/strategy_services/strategy_contract_service.hpp"
#include "state/auth_state/session_state.hpp"

namespace ozmira_desktop_test {
namespace {

namespace ss = ozmira_halvo::services::strategy_services;

constexpr const char* kPublishedOldKey = "STRATEGY\\Spread A\\202512";
constexpr const char* kPublishedNewKey = "STRATEGY\\Spread A2\\202512";
constexpr const char* kPublishedOtherKey = "STRATEGY\\Spread B\\202512";

struct PublicationDesk {
    std::shared_ptr<ozmira_halvo::services::application_services::AppLifecycleCoordinator>
        lifecycle = std::make_shared<
            ozmira_halvo::services::application_services::AppLifecycleCoordinator>();
    LinkedDesk desk{{"main", "chart", "orders", "depth"}};
    DeskCalls call{desk};

    PublicationDesk() {
        // Nobody signed in: the monitoring hook has nothing to do, the rest goes on.
        desk.test.app.manage(lifecycle);
        desk.test.app.manage(std::make_shared<ozmira_halvo::state::auth_state::SessionState>(
            lifecycle->transition_gate()));
        desk.test.app.manage(ozmira_halvo::bootstrap::strategy_contract_subscribers(desk.test.app));
    }

    // A committed list of contracts named `names` (date "202512") at `revision`, published for
    // the desk's workspace.
    void publish(const std::vector<std::string>& names, std::uint64_t revision,
                 std::optional<ss::StrategyContractRename> rename = std::nullopt) {
        ss::StrategyContractList list;
        for (const auto& name : names) {
            ss::StrategyContract contract;
            contract.contract_name = name;
            contract.contract_date = " 202512 ";
            list.contracts.push_back(contract);
        }
        list.revision = revision;
        desk.run_void([&]() -> boost::asio::awaitable<void> {
            co_await ss::strategy_contract_refresh(desk.test.app, list, rename, "Classic");
        });
    }
    std::optional<std::string> selected(const std::string& group) {
        return call.get(group).value().selected_instrument;
    }
    // Whether `label` has heard of `n` committed lists: the event reaches the windows through
    // the shell's own thread, after the publication returns.
    bool heard_lists(const std::string& label, std::size_t n) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (committed_events(label) != n) {
            if (std::chrono::steady_clock::now() > until) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return true;
    }
    std::size_t committed_events(const std::string& label) {
        std::size_t n = 0;
        const auto window = desk.test.backend->window(label);
        if (!window) return n;
        for (const auto& text : window->delivered)
            n += text.find(R"("kind":"strategy-contracts-committed")") != std::string::npos ? 1 : 0;
        return n;
    }
    std::map<std::string, std::string> aliases() {
        return desk.run<std::map<std::string, std::string>>(
            [&]() -> boost::asio::awaitable<std::map<std::string, std::string>> {
                auto workspaces = co_await desk.linked->workspaces().read();
                co_return workspaces->at("Classic").strategy_key_aliases;
            });
    }
    std::optional<std::string> stored_selection(const std::string& group) {
        auto stored = ozmira_halvo::infra::persistence::load_json_or_backup<
            ozmira_halvo::infra::persistence::dtos::LinkedWindowStateFile>(
            desk.linked_file("Classic"));
        EXPECT_TRUE(stored && *stored);
        if (!stored || !*stored) return std::nullopt;
        return (*stored)->groups.at(group).selected_instrument;
    }
};

wd::LinkedWindowStatePatchDto selecting_key(std::string text) {
    return {PatchText::set(std::move(text)), {}};
}

TEST(StrategyContractPublication, RenamesMoveAndDelistingsClearOnlyTheGroupsThatSelectedThem) {
    PublicationDesk d;
    ASSERT_TRUE(d.call.join("group-a", "chart"));
    ASSERT_TRUE(d.call.join("group-b", "orders"));
    ASSERT_TRUE(d.call.join("group-c", "depth"));
    ASSERT_TRUE(d.call.patch("group-a", "main", selecting_key(kPublishedOldKey)));
    ASSERT_TRUE(d.call.patch("group-b", "main", selecting_key(kPublishedOtherKey)));
    ASSERT_TRUE(d.call.patch("group-c", "main", selecting_key("ES")));
    d.call.settle();
    const auto told = [&](const std::string& label) { return d.desk.kinds(label).size(); };
    // Each group's window was told of its own selection.
    for (const char* label : {"chart", "orders", "depth"}) ASSERT_EQ(told(label), 1u) << label;

    // An update renamed A: its group follows, the others are untouched and not told.
    d.publish({"Spread A2", "Spread B"}, 5,
              ss::StrategyContractRename{kPublishedOldKey, kPublishedNewKey});
    EXPECT_EQ(d.selected("group-a"), kPublishedNewKey);
    EXPECT_EQ(d.call.get("group-a")->version, 2u);
    EXPECT_EQ(d.selected("group-b"), kPublishedOtherKey);
    EXPECT_EQ(d.selected("group-c"), "ES") << "not a strategy key";
    EXPECT_EQ(told("chart"), 2u);
    EXPECT_EQ(told("main"), 0u);
    EXPECT_EQ(told("orders"), 1u);
    EXPECT_EQ(told("depth"), 1u);
    EXPECT_EQ(
        d.aliases(),
        (std::map<std::string, std::string>{{"STRATEGY\\SPREAD A\\202512", kPublishedNewKey}}));
    for (const char* label : {"main", "chart", "orders", "depth"})
        EXPECT_TRUE(d.heard_lists(label, 1)) << "every window hears of the list: " << label;
    d.call.settle();
    EXPECT_EQ(d.stored_selection("group-a"), kPublishedNewKey)
        << "the workspace's file was written again";

    // A list older than the one applied changes nothing, though the windows still hear of it.
    d.publish({"Spread A2"}, 4);
    EXPECT_EQ(d.selected("group-b"), kPublishedOtherKey);
    EXPECT_EQ(told("orders"), 1u);
    EXPECT_TRUE(d.heard_lists("orders", 2));

    // A newer list without B clears B's group alone; its window alone is told.
    d.publish({"Spread A2"}, 6);
    EXPECT_EQ(d.selected("group-b"), std::nullopt);
    EXPECT_EQ(d.selected("group-a"), kPublishedNewKey);
    EXPECT_EQ(told("orders"), 2u);
    EXPECT_EQ(told("chart"), 2u);
    d.call.settle();
    EXPECT_EQ(d.stored_selection("group-b"), std::nullopt);

    // A rename whose new key no list holds is ignored by the groups.
    d.publish({"Spread A2"}, 7, ss::StrategyContractRename{kPublishedNewKey, "STRATEGY\\Gone\\1"});
    EXPECT_EQ(d.selected("group-a"), kPublishedNewKey);
    EXPECT_EQ(told("chart"), 2u);
}

}  // namespace
}  // namespace ozmira_desktop_test
