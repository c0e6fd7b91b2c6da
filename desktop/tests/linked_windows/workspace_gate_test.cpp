// Late linked window work across a workspace switch. The switch here is the steps the workspace
// commands take under the workspace change gate: the outgoing workspace's file written, every
// linked record dropped (the next workspace has no file), the next workspace made active. A
// delayed write that wakes after it leaves the dropped workspace's file as the switch wrote it; a
// change that waits at the gate lands in the workspace the switch opened; and changes racing a
// switch on real threads are each counted once, in one workspace or the other.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "linked_desk_calls.hpp"

namespace ozmira_desktop_test {
namespace {

namespace pdtos = ozmira_halvo::infra::persistence::dtos;
using namespace std::chrono_literals;

// The switch's steps under the gate, from the active workspace to `to`, which has no file.
boost::asio::awaitable<void> switch_to_workspace_without_file(LinkedDesk& desk, std::string to) {
    auto gate = co_await desk.gate->hold_exclusive();
    auto written = co_await desk.manager->persist(desk.test.app);
    EXPECT_TRUE(written);
    co_await ws::reset_linked_window_state(desk.test.app);
    desk.test.workspace->set_active(to, to);
}

// Looks every virtual millisecond, for a virtual second at most.
boost::asio::awaitable<bool> gate_test_holds(const std::function<bool()>& condition) {
    for (int tick = 0; tick < 1000; ++tick) {
        if (condition()) co_return true;
        co_await ozmira_shared::async::sleep_for(1ms);
    }
    co_return condition();
}

boost::asio::awaitable<std::optional<hs::general_state::WorkspaceLinkedState>> desk_record_of(
    LinkedDesk& desk, std::string id) {
    auto workspaces = co_await desk.linked->workspaces().read();
    auto found = workspaces->find(id);
    if (found == workspaces->end()) co_return std::nullopt;
    co_return found->second;
}

TEST(WorkspaceGate, ADelayedWriteAfterTheSwitchLeavesTheDroppedWorkspacesFile) {
    LinkedDesk desk;
    desk.test.workspace->set_active("A", "A");
    DeskCalls call{desk};
    ASSERT_TRUE(call.create("Spreads"));
    ASSERT_TRUE(call.patch("group-custom-4", "main", {PatchText::set("ES"), {}}));
    std::string switched;
    desk.run_void([&]() -> boost::asio::awaitable<void> {
        // Both delayed writes of A still wait.
        const std::string to = "B";
        co_await switch_to_workspace_without_file(desk, to);
        switched = desk_file_bytes(desk.linked_file("A"));
        co_await ozmira_shared::async::sleep_for(300ms);
        // The shut-down's write of the active workspace, which has no record either.
        auto written = co_await desk.manager->persist(desk.test.app);
        EXPECT_TRUE(written);
    });
    ASSERT_NE(switched.find("group-custom-4"), std::string::npos) << switched;
    EXPECT_EQ(desk_file_bytes(desk.linked_file("A")), switched) << "byte for byte";
    EXPECT_FALSE(std::filesystem::exists(desk.linked_file("B")));
    EXPECT_TRUE(desk.manager->persist_blocking(desk.test.app));
    EXPECT_FALSE(std::filesystem::exists(desk.linked_file("B")));
}

TEST(WorkspaceGate, AChangeHeldAtTheGateLandsInTheWorkspaceTheSwitchOpened) {
    using Change = std::function<boost::asio::awaitable<bool>(LinkedDesk&)>;
    const struct {
        const char* name;
        Change change;
        std::function<bool(const hs::general_state::WorkspaceLinkedState&)> landed;
    } cases[] = {
        {"join",
         [](LinkedDesk& d) -> boost::asio::awaitable<bool> {
             wd::LinkedWindowStateGroupReq req{"group-a", "main"};
             auto joined = co_await wa::join_linked_window_state_group(d.test.app, std::move(req));
             co_return static_cast<bool>(joined);
         },
         [](const auto& record) { return record.members.at("group-a").contains("main"); }},
        {"create",
         [](LinkedDesk& d) -> boost::asio::awaitable<bool> {
             wd::CreateLinkedWindowGroupReq req{"Spreads", std::nullopt};
             auto created = co_await wa::create_linked_window_group(d.test.app, std::move(req));
             co_return static_cast<bool>(created);
         },
         [](const auto& record) { return record.groups.size() == 4; }},
        {"update",
         [](LinkedDesk& d) -> boost::asio::awaitable<bool> {
             wd::UpdateLinkedWindowGroupReq req{"group-b", "Rates", std::nullopt};
             auto updated = co_await wa::update_linked_window_group(d.test.app, std::move(req));
             co_return static_cast<bool>(updated);
         },
         [](const auto& record) { return record.groups.at(1).label == "Rates"; }},
        {"delete",
         [](LinkedDesk& d) -> boost::asio::awaitable<bool> {
             wd::DeleteLinkedWindowGroupReq req{"group-c"};
             auto deleted = co_await wa::delete_linked_window_group(d.test.app, std::move(req));
             co_return static_cast<bool>(deleted);
         },
         [](const auto& record) { return record.groups.size() == 2; }},
        {"update-state",
         [](LinkedDesk& d) -> boost::asio::awaitable<bool> {
             wd::UpdateLinkedWindowStateReq req{"group-a", "main", {PatchText::set("ES"), {}}};
             auto patched = co_await wa::update_linked_window_state(d.test.app, std::move(req));
             co_return static_cast<bool>(patched);
         },
         [](const auto& record) { return record.group_states.at("group-a").version == 1; }},
    };
    for (const auto& c : cases) {
        LinkedDesk desk;
        desk.test.workspace->set_active("A", "A");
        desk.run_void([&]() -> boost::asio::awaitable<void> {
            auto executor = co_await boost::asio::this_coro::executor;
            std::optional<bool> done;
            {
                auto gate = co_await desk.gate->hold_exclusive();
                ozmira_shared::async::spawn(executor, ozmira_shared::async::co_invoke(
                                                          [&]() -> boost::asio::awaitable<void> {
                                                              done = co_await c.change(desk);
                                                          }));
                std::function<bool()> at_gate = [&] { return desk.gate->waiting() == 1; };
                const bool waiting = co_await gate_test_holds(at_gate);
                EXPECT_TRUE(waiting) << c.name;
                EXPECT_FALSE(done) << c.name << " waits at the gate";
                auto written = co_await desk.manager->persist(desk.test.app);
                EXPECT_TRUE(written);
                co_await ws::reset_linked_window_state(desk.test.app);
                desk.test.workspace->set_active("B", "B");
            }
            std::function<bool()> finished = [&] { return done.has_value(); };
            const bool ran = co_await gate_test_holds(finished);
            EXPECT_TRUE(ran && *done) << c.name;
            co_await ozmira_shared::async::sleep_for(300ms);
            const std::string a_id = "A";
            const std::string b_id = "B";
            const auto a = co_await desk_record_of(desk, a_id);
            const auto b = co_await desk_record_of(desk, b_id);
            EXPECT_FALSE(a) << c.name << " changed the dropped workspace";
            EXPECT_TRUE(b && c.landed(*b)) << c.name;
        });
        EXPECT_FALSE(std::filesystem::exists(desk.linked_file("A")))
            << c.name << ": A had nothing held when the switch wrote it";
    }
}

TEST(WorkspaceGate, PatchesRacingASwitchOnThreadsAreEachCountedOnce) {
    constexpr int kPatches = 40;
    const std::vector<std::string> groups{"group-a", "group-b", "group-c"};
    LinkedDesk desk({"main"}, /*threads=*/true);
    desk.test.workspace->set_active("A", "A");
    std::atomic<int> finished{0};
    for (const auto& group : groups) {
        for (int n = 0; n < kPatches; ++n) {
            (void)desk.test.runtime.spawn(ozmira_shared::async::co_invoke(
                [&desk, &finished, group, n]() -> boost::asio::awaitable<void> {
                    wd::UpdateLinkedWindowStateReq req{
                        group, "main", {PatchText::set(group + "-" + std::to_string(n)), {}}};
                    auto patched =
                        co_await wa::update_linked_window_state(desk.test.app, std::move(req));
                    EXPECT_TRUE(patched);
                    finished.fetch_add(1);
                }));
        }
    }
    ASSERT_TRUE(
        ozmira_halvo::test_support::holds_within([&] { return finished.load() >= kPatches; }, 30s));
    auto switched = desk.test.runtime.block_on(
        ozmira_shared::async::co_invoke([&]() -> boost::asio::awaitable<void> {
            const std::string to = "B";
            co_await switch_to_workspace_without_file(desk, to);
        }));
    ASSERT_TRUE(switched);
    const int total = static_cast<int>(groups.size()) * kPatches;
    ASSERT_TRUE(
        ozmira_halvo::test_support::holds_within([&] { return finished.load() == total; }, 30s));

    // Every patch changed its group once: in A before the switch, as the switch wrote A's file,
    // or in B after it; the delayed writes of A that woke later wrote nothing over it.
    const std::string a_bytes = desk_file_bytes(desk.linked_file("A"));
    auto a = ozmira_halvo::infra::persistence::load_json_or_backup<pdtos::LinkedWindowStateFile>(
        desk.linked_file("A"));
    ASSERT_TRUE(a && *a);
    auto b = desk.test.runtime.block_on(desk_record_of(desk, std::string("B")));
    ASSERT_TRUE(b);
    for (const auto& group : groups) {
        std::uint64_t before = 0;
        std::uint64_t after = 0;
        if (auto found = (*a)->groups.find(group); found != (*a)->groups.end())
            before = found->second.version;
        if (*b) {
            if (auto found = (*b)->group_states.find(group); found != (*b)->group_states.end())
                after = found->second.version;
        }
        EXPECT_EQ(before + after, static_cast<std::uint64_t>(kPatches)) << group;
    }
    // B's writes land 150 ms after its last change, in B's folder alone.
    ASSERT_TRUE(ozmira_halvo::test_support::holds_within(
        [&] {
            auto file =
                ozmira_halvo::infra::persistence::load_json_or_backup<pdtos::LinkedWindowStateFile>(
                    desk.linked_file("B"));
            return !*b || (file && *file);
        },
        30s));
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(desk_file_bytes(desk.linked_file("A")), a_bytes);
}

}  // namespace
}  // namespace ozmira_desktop_test
