// A bench for the panel transfer coordinator: the tables of one state, the windows' commands as
// they would come through `dockview_transfer`, and the commands that wait kept by name, so that a
// test reads as the sequence of steps the windows take. Time is the bench's own (a monotonic
// instant and a wall clock that move together); nothing here waits.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "dtos/window_dtos/panel_transfer_dto.hpp"
#include "ozmira_shared/codec/api.hpp"
#include "services/window_services/panel_transfer_coordinator.hpp"
#include "state/window_state/panel_transfer_state.hpp"

namespace ozmira_halvo::panel_transfer_test {

namespace dto = dtos::window_dtos;
namespace ws = state::window_state;
using services::window_services::PanelTransferCoordinator;
using services::window_services::PanelTransferDispatch;
using services::window_services::PanelTransferNow;
using services::window_services::PanelTransferWait;

inline constexpr const char* kDesk = "Desk";
// A panel id that a move keeps: "panel_" and a UUID.
inline constexpr const char* kMovedId = "panel_0b6a2f43-8a55-4e2f-9d6e-3a0f5a6c1d27";

// "failed(uncertain)", "prepared <panel id> rev <revision>", "registered", ...
inline std::string result_text(const dto::PanelTransferResult& result) {
    return std::visit(
        [](const auto& r) -> std::string {
            using R = std::decay_t<decltype(r)>;
            if constexpr (std::is_same_v<R, dto::PanelTransferRegistered>) return "registered";
            if constexpr (std::is_same_v<R, dto::PanelTransferPrepared>)
                return "prepared " + r.panel_id + " rev " + r.write_revision;
            if constexpr (std::is_same_v<R, dto::PanelTransferCompleted>) return "completed";
            if constexpr (std::is_same_v<R, dto::PanelTransferAccepted>) return "accepted";
            if constexpr (std::is_same_v<R, dto::PanelTransferCommitted>) return "committed";
            if constexpr (std::is_same_v<R, dto::PanelTransferFailed>)
                return r.uncertain ? "failed(uncertain)" : "failed(certain)";
        },
        static_cast<const dto::PanelTransferResult::variant&>(result));
}

inline const char* stage_text(ws::TransferStage stage) {
    switch (stage) {
        case ws::TransferStage::Failed:
            return "Failed";
        case ws::TransferStage::FailedUncertain:
            return "FailedUncertain";
        case ws::TransferStage::AwaitingExport:
            return "AwaitingExport";
        case ws::TransferStage::Prepared:
            return "Prepared";
        case ws::TransferStage::AwaitingRemoval:
            return "AwaitingRemoval";
        case ws::TransferStage::Committed:
            return "Committed";
    }
    return "?";
}

// The panel a source exports for the request of a transfer: its definition names the panel, and
// each child is given by its suffix.
inline dto::TransferredPanelDto panel_for(const std::string& panel_id,
                                          const std::vector<std::string>& child_suffixes = {}) {
    namespace codec = ozmira_shared::codec;
    dto::TransferredPanelDto panel;
    panel.definition = codec::Value::object();
    panel.definition.set("id", codec::Value(panel_id));
    panel.state = codec::Value::object();
    panel.state.set("columns", codec::Value(3));
    for (const auto& suffix : child_suffixes) {
        auto child = codec::Value::object();
        child.set("panelId", codec::Value(panel_id + suffix));
        panel.children.emplace(suffix, std::move(child));
    }
    return panel;
}

class TransferBench {
public:
    using TimePoint = ws::TransferClock::time_point;

    std::string active = kDesk;
    ws::PanelTransferTables tables;
    TimePoint now = TimePoint{} + std::chrono::hours(24);
    std::uint64_t wall_ms = 1'700'000'000'000;

    // Window -> its latest token, and "<window>/<layout key>" -> that dock view's.
    std::map<std::string, std::string> tokens;
    std::map<std::string, std::string> transfers;               // name -> transfer id
    std::map<std::string, dto::PanelTransferRequest> requests;  // transfer name -> last request
    std::map<std::string, ozmira_shared::async::OneshotReceiver<dto::PanelTransferResult>> waits;
    std::uint32_t next_generation = 1;
    // New ids chosen for targets, by the transfer that chose them.
    std::map<std::string, std::string> chosen_ids;

    void advance(std::chrono::milliseconds by) {
        now += by;
        wall_ms += static_cast<std::uint64_t>(by.count());
    }

    // Sends one command; a wait is kept as `wait_as` (its request under `transfer_name`).
    std::string send(const std::string& window, dto::PanelTransferCommand command,
                     const std::string& wait_as = {}, const std::string& transfer_name = {}) {
        auto dispatch = PanelTransferCoordinator::handle(tables, window, active, std::move(command),
                                                         {now, wall_ms});
        if (auto* result = std::get_if<dto::PanelTransferResult>(&dispatch)) {
            if (const auto* registered = std::get_if<dto::PanelTransferRegistered>(result))
                tokens[window] = registered->token;
            return result_text(*result);
        }
        auto& wait = std::get<PanelTransferWait>(dispatch);
        const std::string name = transfer_name.empty() ? wait_as : transfer_name;
        transfers[name] = wait.transfer_id;
        if (auto made = tables.transfers.find(wait.transfer_id); made != tables.transfers.end()) {
            const auto& chosen = made->second.target_panel_id;
            if (chosen != made->second.source_panel_id) chosen_ids.emplace(chosen, name + ".new");
        }
        std::string answer = "wait";
        if (wait.request) {
            answer += wait.request->panel ? ", asks " + wait.source_window + " to remove"
                                          : ", asks " + wait.source_window + " to export";
            requests[name] = *wait.request;
        } else {
            answer += ", sends nothing";
        }
        waits[wait_as.empty() ? name : wait_as] = std::move(wait.outcome);
        return answer;
    }

    // "main/dashboard" names the dock view "dashboard" of the window "main"; a bare label, the
    // window's dock view "dock-<label>".
    static std::pair<std::string, std::optional<std::string>> view_of(const std::string& name) {
        const auto slash = name.find('/');
        if (slash == std::string::npos) return {name, std::nullopt};
        return {name.substr(0, slash), name.substr(slash + 1)};
    }

    std::string reg(const std::string& window, std::string workspace = kDesk,
                    std::optional<std::string> layout = std::nullopt) {
        const std::string key = layout ? *layout : "dock-" + window;
        auto answer = send(window, dto::PanelTransferRegister{std::move(workspace), key});
        if (answer == "registered") tokens[window + "/" + key] = tokens[window];
        return answer;
    }
    std::string dispose(const std::string& window, std::string token) {
        return send(window, dto::PanelTransferDispose{std::move(token)});
    }

    // A ticket of the window or dock view `source` (its latest token).
    dto::PanelTransferTicket ticket(const std::string& source, const std::string& panel_id) {
        return {tokens[source], view_of(source).first,        kDesk,
                panel_id,       static_cast<double>(wall_ms), next_generation++};
    }
    // A prepare of the window `target`, naming its receiving dock view when `target` names one.
    std::string prepare(const std::string& target, dto::PanelTransferTicket ticket,
                        const std::string& name) {
        auto [window, layout] = view_of(target);
        return send(window, dto::PanelTransferPrepare{std::move(ticket), std::move(layout)}, name,
                    name);
    }
    std::string prepare(const std::string& target, const std::string& source,
                        const std::string& panel_id, const std::string& name) {
        return prepare(target, ticket(source, panel_id), name);
    }
    std::string claim(const std::string& window, const std::string& name) {
        return send(view_of(window).first, dto::PanelTransferClaim{requests[name].request_id});
    }
    std::string reply(const std::string& window, const std::string& name, bool ok, bool uncertain,
                      std::optional<dto::TransferredPanelDto> panel) {
        return send(view_of(window).first, dto::PanelTransferReply{requests[name].request_id, ok,
                                                                   uncertain, std::move(panel)});
    }
    // The export reply the source sends for an export request: its panel as asked for.
    std::string export_ok(const std::string& window, const std::string& name,
                          const std::vector<std::string>& children = {}) {
        return reply(window, name, true, false, panel_for(requests[name].panel_id, children));
    }
    std::string commit(const std::string& window, const std::string& name,
                       const std::string& wait_as) {
        return send(view_of(window).first, dto::PanelTransferCommit{transfers[name]}, wait_as,
                    name);
    }
    std::string cancel(const std::string& window, const std::string& name) {
        return send(view_of(window).first, dto::PanelTransferCancel{transfers[name]});
    }
    std::string destroyed(const std::string& window) {
        PanelTransferCoordinator::window_destroyed(tables, window, now);
        return "done";
    }
    std::string reset() {
        PanelTransferCoordinator::reset(tables, now);
        return "done";
    }

    // What reached a waiting command: "pending", "closed" or the result.
    std::string outcome(const std::string& wait) {
        auto taken = waits[wait].try_recv();
        if (taken) {
            if (auto* prepared = std::get_if<dto::PanelTransferPrepared>(&*taken))
                prepared->panel_id = alias(prepared->panel_id);
            return result_text(*taken);
        }
        return taken.error() == ozmira_shared::async::TryRecvError::Empty ? "pending" : "closed";
    }

    // The whole register/prepare/export/commit/remove of `panel_id` from `source` to `target`.
    void move_through(const std::string& target, const std::string& source,
                      const std::string& panel_id, const std::string& name) {
        prepare(target, source, panel_id, name);
        claim(source, name);
        export_ok(source, name);
        commit(target, name, name + ".commit");
        claim(source, name);
        reply(source, name, true, false, std::nullopt);
    }

    // The tables as text: the registered windows (a dock view other than the window's default one
    // as "<window>/<layout key>"), each named transfer's stage (with its waiting commands), then
    // every identity "<window>/<dock>/<panel>" with its assigned id when another,
    // "@<revision>" and "~" for a retired one. Ids the bench did not choose (new target ids) are
    // shown as "<transfer name>.new".
    std::string summary() const {
        std::string out = "regs[";
        std::vector<std::string> views;
        for (const auto& [label, registrations] : tables.registrations)
            for (const auto& [key, registration] : registrations)
                views.push_back(key == "dock-" + label ? label : label + "/" + key);
        std::sort(views.begin(), views.end());
        for (std::size_t i = 0; i < views.size(); ++i) out += (i ? " " : "") + views[i];
        out += "]";
        for (const auto& [name, id] : transfers) {
            auto found = tables.transfers.find(id);
            if (found == tables.transfers.end()) continue;
            out += " " + name + "=" + stage_text(found->second.stage);
            if (found->second.waiters > 0) out += "(" + std::to_string(found->second.waiters) + ")";
        }
        std::vector<std::string> identities;
        for (const auto& [key, identity] : tables.identities.identities()) {
            std::string line =
                key.window_label + "/" + key.dockview_key + "/" + alias(key.panel_id);
            if (identity.assigned_panel_id != key.panel_id)
                line += "->" + alias(identity.assigned_panel_id);
            if (identity.write_revision) line += "@" + *identity.write_revision;
            if (identity.retired) line += "~";
            identities.push_back(std::move(line));
        }
        std::sort(identities.begin(), identities.end());
        for (const auto& line : identities) out += " " + line;
        if (tables.epoch != 0) out += " epoch " + std::to_string(tables.epoch);
        return out;
    }

    // "M" for the panel id that moves keep, "<transfer>.new" for one chosen by a transfer, the
    // rest of a child's id after either.
    std::string alias(const std::string& panel_id) const {
        const std::string_view moved = kMovedId;
        if (panel_id.starts_with(moved)) return "M" + panel_id.substr(moved.size());
        for (const auto& [chosen, name] : chosen_ids)
            if (panel_id.starts_with(chosen)) return name + panel_id.substr(chosen.size());
        return panel_id;
    }

    // The id a transfer chose for its target.
    std::string target_id(const std::string& name) const {
        return tables.transfers.at(transfers.at(name)).target_panel_id;
    }
};

}  // namespace ozmira_halvo::panel_transfer_test
