// The panel move coordinator on command sequences read from the input: each step takes a few
// bytes (which window, which action, which transfer or request, and the action's values), run
// against one state with its own clock. After every step the tables keep their rules
// (desktop/tests/panel_transfer/table_invariants.hpp), and after the closing sign-in reset every
// command that waited holds exactly its one outcome. No crash, leak or undefined behaviour.
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "ozmira_shared/async/oneshot.hpp"
#include "services/window_services/panel_transfer_coordinator.hpp"
#include "table_invariants.hpp"

namespace {

namespace dto = ozmira_halvo::dtos::window_dtos;
namespace ws = ozmira_halvo::state::window_state;
namespace codec = ozmira_shared::codec;
using ozmira_halvo::services::window_services::PanelTransferCoordinator;
using ozmira_halvo::services::window_services::PanelTransferDispatch;
using ozmira_halvo::services::window_services::PanelTransferNow;
using ozmira_halvo::services::window_services::PanelTransferWait;

constexpr std::array<const char*, 4> kWindows = {"A", "B", "C", "D"};
constexpr std::array<const char*, 3> kWorkspaces = {"Desk", "Desk", "Other"};
constexpr std::array<const char*, 4> kPanels = {
    "chart", "panel_0b6a2f43-8a55-4e2f-9d6e-3a0f5a6c1d27", "ladder", ""};

class Input {
public:
    Input(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    bool empty() const { return at_ >= size_; }
    std::uint8_t byte() { return at_ < size_ ? data_[at_++] : 0; }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t at_ = 0;
};

struct Run {
    ws::PanelTransferTables tables;
    ws::TransferClock::time_point now{std::chrono::hours(24)};
    std::uint64_t wall_ms = 1'700'000'000'000;
    std::array<std::string, kWindows.size()> tokens;
    // Every transfer and request id seen, so that later steps can name them (or stale ones).
    std::vector<std::string> transfer_ids;
    std::vector<dto::PanelTransferRequest> requests;
    std::vector<ozmira_shared::async::OneshotReceiver<dto::PanelTransferResult>> waits;

    void send(const std::string& window, const std::string& workspace,
              dto::PanelTransferCommand command) {
        auto dispatch = PanelTransferCoordinator::handle(tables, window, workspace,
                                                         std::move(command), {now, wall_ms});
        if (auto* result = std::get_if<dto::PanelTransferResult>(&dispatch)) {
            if (auto* registered = std::get_if<dto::PanelTransferRegistered>(result))
                for (std::size_t i = 0; i < kWindows.size(); ++i)
                    if (window == kWindows[i]) tokens[i] = registered->token;
            return;
        }
        auto& wait = std::get<PanelTransferWait>(dispatch);
        transfer_ids.push_back(wait.transfer_id);
        if (wait.request) requests.push_back(*wait.request);
        waits.push_back(std::move(wait.outcome));
    }

    // The panel a source hands back: as asked, or wrong in one of the ways an export can be.
    static dto::TransferredPanelDto panel_for(const std::string& panel_id, std::uint8_t shape) {
        dto::TransferredPanelDto panel;
        panel.definition = codec::Value::object();
        panel.definition.set("id", codec::Value(shape % 7 == 1 ? panel_id + "x" : panel_id));
        if (shape % 5 == 2) {
            auto params = codec::Value::object();
            params.set("dockviewKey", codec::Value("own-dock"));
            panel.definition.set("params", std::move(params));
        }
        const std::size_t children = shape % 3 == 0 ? 0 : (shape % 11 == 4 ? 65 : shape % 4);
        for (std::size_t i = 0; i < children; ++i) {
            const std::string suffix = shape % 13 == 6 && i == 0 ? "" : "-" + std::to_string(i);
            auto child = codec::Value::object();
            child.set("panelId", codec::Value(panel_id + suffix));
            panel.children.emplace(suffix, std::move(child));
        }
        return panel;
    }

    void step(Input& in) {
        const std::uint8_t what = in.byte();
        const std::string window = kWindows[(what >> 4) % kWindows.size()];
        const std::string workspace = kWorkspaces[in.byte() % kWorkspaces.size()];
        const auto pick = in.byte();
        const auto token_of = [&](std::size_t i) {
            return pick % 5 == 0 ? std::string("stale") : tokens[i % tokens.size()];
        };
        const auto transfer_id = [&] {
            return transfer_ids.empty() || pick % 9 == 0 ? std::string("unknown")
                                                         : transfer_ids[pick % transfer_ids.size()];
        };
        const auto request = [&]() -> std::optional<dto::PanelTransferRequest> {
            if (requests.empty()) return std::nullopt;
            return requests[pick % requests.size()];
        };
        switch (what % 12) {
            case 0:
                send(window, workspace,
                     dto::PanelTransferRegister{workspace, pick % 7 == 0 ? "" : "dock-" + window});
                break;
            case 1:
                send(window, workspace, dto::PanelTransferDispose{token_of(what >> 4)});
                break;
            case 2:
            case 3: {
                const auto source = in.byte();
                const auto age = static_cast<std::int8_t>(in.byte());
                dto::PanelTransferTicket ticket{token_of(source),
                                                kWindows[source % kWindows.size()],
                                                workspace,
                                                kPanels[(source >> 2) % kPanels.size()],
                                                static_cast<double>(wall_ms) + age * 250.0,
                                                static_cast<std::uint32_t>(in.byte() % 4)};
                if (pick % 17 == 3) ticket.issued_at = std::numeric_limits<double>::quiet_NaN();
                send(window, workspace, dto::PanelTransferPrepare{ticket, std::nullopt});
                break;
            }
            case 4: {
                const auto found = request();
                send(window, workspace,
                     dto::PanelTransferClaim{found ? found->request_id : "unknown"});
                break;
            }
            case 5:
            case 6: {
                const auto found = request();
                const auto flags = in.byte();
                std::optional<dto::TransferredPanelDto> panel;
                if (found && !found->panel && flags % 4 != 0)
                    panel = panel_for(found->panel_id, in.byte());
                send(window, workspace,
                     dto::PanelTransferReply{found ? found->request_id : "unknown", flags % 5 != 1,
                                             (flags >> 3) % 2 == 1, std::move(panel)});
                break;
            }
            case 7:
                send(window, workspace, dto::PanelTransferCommit{transfer_id()});
                break;
            case 8:
                send(window, workspace, dto::PanelTransferCancel{transfer_id()});
                break;
            case 9: {
                const auto by = std::chrono::milliseconds(pick) * 100;
                now += by;
                wall_ms += static_cast<std::uint64_t>(by.count());
                break;
            }
            case 10:
                PanelTransferCoordinator::window_destroyed(tables, window, now);
                break;
            default:
                if (pick % 8 == 0) PanelTransferCoordinator::reset(tables, now);
                break;
        }
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Input in(data, size);
    Run run;
    while (!in.empty()) {
        run.step(in);
        if (!ozmira_halvo::panel_transfer_test::table_fault(run.tables).empty()) std::abort();
    }
    // A sign-in ends every move: nobody may be left waiting.
    PanelTransferCoordinator::reset(run.tables, run.now);
    if (!ozmira_halvo::panel_transfer_test::table_fault(run.tables).empty()) std::abort();
    if (!run.tables.waiters.empty()) std::abort();
    for (auto& wait : run.waits) {
        if (!wait.try_recv()) std::abort();
        // One outcome, and only one.
        if (wait.try_recv()) std::abort();
    }
    return 0;
}
