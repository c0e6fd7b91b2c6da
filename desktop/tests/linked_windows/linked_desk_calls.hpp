// The linked window and window shell commands called as the command table calls them, each run
// to its end on the desk's runtime.
#pragma once

#include <string>
#include <utility>

#include "api/window_api/linked_window_state_api.hpp"
#include "api/window_api/window_shell_api.hpp"
#include "linked_desk.hpp"
#include "ozmira_shared/codec/patch.hpp"

namespace ozmira_desktop_test {

namespace wa = ozmira_halvo::api::window_api;
namespace wd = ozmira_halvo::dtos::window_dtos;

// A member of a linked window patch: absent, null or a text.
using PatchText = ozmira_shared::codec::Patch<std::string>;

// Turns the asynchronous window commands into plain blocking calls: a method packs its arguments
// into the request type, has the desk's runtime run the command's coroutine to its end and hands
// back the answer. The one state is the reference to the desk, so a test can mix these calls with
// direct access to the desk's caches and files. Changes to the groups reach their file after a
// delay, so a test calls settle before it reads that file.
template <class T>
using DeskResult = ozmira_shared::Result<T>;

struct DeskCalls {
    // Held by reference, so the desk has to outlive this object; tests declare the desk first.
    LinkedDesk& desk;

    // Answers with the bare list and not a result, so listing has no refusal to check.
    wd::LinkedWindowGroupMetadataListDto list() {
        return desk.run<wd::LinkedWindowGroupMetadataListDto>(
            [&] { return wa::list_linked_window_groups(desk.test.app); });
    }
    DeskResult<wd::LinkedWindowGroupMetadataDto> create(std::string label,
                                                        std::optional<std::string> color = {}) {
        // Capturing by reference works because run returns after the coroutine has ended, so the
        // parameters outlive it. The request is built inside the lambda and moved into the
        // command.
        return desk.run<DeskResult<wd::LinkedWindowGroupMetadataDto>>([&] {
            wd::CreateLinkedWindowGroupReq req{label, color};
            return wa::create_linked_window_group(desk.test.app, std::move(req));
        });
    }
    DeskResult<wd::LinkedWindowGroupMetadataDto> update(std::string group, std::string label,
                                                        std::optional<std::string> color = {}) {
        return desk.run<DeskResult<wd::LinkedWindowGroupMetadataDto>>([&] {
            wd::UpdateLinkedWindowGroupReq req{group, label, color};
            return wa::update_linked_window_group(desk.test.app, std::move(req));
        });
    }
    DeskResult<void> remove(std::string group) {
        return desk.run<DeskResult<void>>([&] {
            wd::DeleteLinkedWindowGroupReq req{group};
            return wa::delete_linked_window_group(desk.test.app, std::move(req));
        });
    }
    DeskResult<wd::LinkedWindowStateSnapshotDto> get(std::string group) {
        return desk.run<DeskResult<wd::LinkedWindowStateSnapshotDto>>([&] {
            wd::GetLinkedWindowStateReq req{group};
            return wa::get_linked_window_state(desk.test.app, std::move(req));
        });
    }
    // Joining answers with the group's snapshot, while leaving reports just success or an error;
    // both use the same request type.
    DeskResult<wd::LinkedWindowStateSnapshotDto> join(std::string group, std::string window) {
        return desk.run<DeskResult<wd::LinkedWindowStateSnapshotDto>>([&] {
            wd::LinkedWindowStateGroupReq req{group, window};
            return wa::join_linked_window_state_group(desk.test.app, std::move(req));
        });
    }
    DeskResult<void> leave(std::string group, std::string window) {
        return desk.run<DeskResult<void>>([&] {
            wd::LinkedWindowStateGroupReq req{group, window};
            return wa::leave_linked_window_state_group(desk.test.app, std::move(req));
        });
    }
    // Members of the patch left at their default are absent, so a test can change one and leave
    // the other out.
    DeskResult<wd::LinkedWindowStateSnapshotDto> patch(std::string group, std::string window,
                                                       wd::LinkedWindowStatePatchDto patch) {
        return desk.run<DeskResult<wd::LinkedWindowStateSnapshotDto>>([&] {
            wd::UpdateLinkedWindowStateReq req{group, window, patch};
            return wa::update_linked_window_state(desk.test.app, std::move(req));
        });
    }
    // An empty optional is an ordinary answer here, not an error.
    std::optional<wd::WindowShellSnapshotDto> shell(std::string window) {
        return desk.run<std::optional<wd::WindowShellSnapshotDto>>([&] {
            wd::WindowLabelRequest req{window};
            return wa::get_current_window_shell_state(desk.test.app, std::move(req));
        });
    }
    // Names the workspace explicitly, while shell takes the window alone, so a test that wants
    // another workspace's shell goes to the cache.
    void put_shell(std::string window, std::string workspace, wd::WindowShellSnapshotDto snapshot) {
        desk.run_void([&] {
            wd::UpdateWindowShellStateReq req{window, workspace, snapshot};
            return wa::update_window_shell_state(desk.test.app, std::move(req));
        });
    }
    // Lets the delayed writes that are due run (virtual time).
    void settle() {
        // The sleep of 200 ms outlasts the 150 ms write delay, so a write requested just before
        // falls due at 150 ms, ahead of the wake-up. On a desk with real threads this is a real
        // wait.
        desk.run_void([]() -> boost::asio::awaitable<void> {
            co_await ozmira_shared::async::sleep_for(std::chrono::milliseconds(200));
        });
    }
    // Whether the active workspace has a record in the linked window state.
    bool has_record(const std::string& workspace) {
        // Reads the state directly and not through a command, so the check itself cannot create
        // the record it looks for.
        return desk.run<bool>([&]() -> boost::asio::awaitable<bool> {
            auto workspaces = co_await desk.linked->workspaces().read();
            co_return workspaces->contains(workspace);
        });
    }
};

// Keeps the order of the list, so comparing the ids also checks the groups' places.
inline std::vector<std::string> group_ids(const wd::LinkedWindowGroupMetadataListDto& list) {
    std::vector<std::string> ids;
    for (const auto& group : list.groups) ids.push_back(group.group_id);
    return ids;
}

}  // namespace ozmira_desktop_test
