/*
 * Ties the stored window order to the live windows: it gives windows their positions, gathers
 * focus changes into batches, shows windows that wait their turn and builds their records. The
 * functions share WindowOrderState, which holds the entries, the focus queue and the pending list.
 * A focused label enters the queue and reaches the order through bring_to_front, from the delayed
 * task or at once when the queue is full. A record joins what the shell reports with the position
 * and flag from the order, and taking one can itself register a window.
 */
#include "services/window_services/window_order_manager.hpp"

#include <boost/asio/awaitable.hpp>
#include <set>
#include <vector>

#include "ozmira_shared/async/clock.hpp"
#include "ozmira_shared/async/runtime.hpp"
#include "ozmira_shared/error/error_handler.hpp"
#include "ozmira_shared/utils/logging.hpp"
#include "ozmira_shared/utils/text.hpp"
#include "platform/shell/shell.hpp"
#include "state/workspace_state/window_order_state.hpp"
#include "utils/window.hpp"

namespace ozmira_halvo::services::window_services {
namespace async = ozmira_shared::async;
namespace error = ozmira_shared::error;
using infra::persistence::dtos::WindowFile;
using ozmira_shared::Err;
using ozmira_shared::Ok;
using platform::shell::AppHandle;
using state::workspace_state::WindowOrderState;

namespace {

constexpr std::string_view kWindowOrderLog =
    "ozmira_halvo::services::window_services::window_order_manager";

// ["a", "b"]: the labels as a list, each quoted.
std::string label_list(const std::vector<std::string>& labels) {
    std::string text = "[";
    for (std::size_t i = 0; i < labels.size(); ++i) {
        if (i) text += ", ";
        ozmira_shared::utils::text::append_debug_quoted(text, labels[i]);
    }
    text += "]";
    return text;
}

// The focus batch's task: started by the label that found the queue empty.
boost::asio::awaitable<void> window_order_debounce_flush(AppHandle app) {
    co_await async::sleep_for(kFocusDebounce);
    auto order = app.state<WindowOrderState>();
    // The queue is read after the sleep, so labels focused during the wait belong to this batch
    // too.
    auto labels = order->drain_focus_queue();
    // The batch was applied already when the queue reached its limit.
    if (labels.empty()) co_return;
    OZ_LOG_DEBUG(kWindowOrderLog,
                 "[WindowOrder] 🪟 Focus debounce flush after {} ms ({} items): {}",
                 kFocusDebounce.count(), labels.size(), label_list(labels));
    order->bring_to_front(labels);
}

// Hands the error back after logging it, so that a return statement can log and return in one
// expression.
error::ApiError logged(error::ApiError failure) {
    error::log_api_error(failure);
    return failure;
}

}  // namespace

ozmira_shared::Result<std::uint32_t> register_window(const AppHandle& app, const std::string& label,
                                                     bool always_on_top,
                                                     std::optional<std::uint32_t> snapshot_z) {
    auto order = app.state<WindowOrderState>();
    if (snapshot_z) {
        order->set_entry(label, always_on_top, *snapshot_z);
        OZ_LOG_INFO(kWindowOrderLog, "[WindowOrder] 🪟 '{}' registered with snapshot z_index={}",
                    label, *snapshot_z);
        return *snapshot_z;
    }
    const std::uint32_t z_index = order->append_on_top({{label, always_on_top}}).front().z_index;
    OZ_LOG_INFO(kWindowOrderLog, "[WindowOrder] 🪟 '{}' registered at top (z_index={})", label,
                z_index);
    return z_index;
}

ozmira_shared::Result<void> record_focus(const AppHandle& app, const std::string& label) {
    OZ_LOG_DEBUG(kWindowOrderLog, "[event] 🎯 focused: {}", label);
    auto order = app.state<WindowOrderState>();
    // Read before the push, since 0 is the sign that this label opens a new batch. With nine
    // distinct labels queued, a tenth brings the length to 10 and the batch is applied here. The
    // task started by the first label is not cancelled: when it wakes it takes whatever has been
    // queued by then, or ends on an empty queue.
    const std::size_t before = order->queue_len();
    order->push_focus(label);
    if (order->queue_len() < kFocusQueueLimit) {
        // One task per batch: only the label that found the queue empty starts it.
        if (before == 0) app.runtime().spawn(window_order_debounce_flush(app)).detach();
        return Ok;
    }
    auto labels = order->drain_focus_queue();
    OZ_LOG_DEBUG(kWindowOrderLog,
                 "[WindowOrder] 🪟 Focus queue limit reached ({} items) — flushing immediately",
                 labels.size());
    order->bring_to_front(labels);
    return Ok;
}

ozmira_shared::Result<void> flush(const AppHandle& app, bool force) {
    auto order = app.state<WindowOrderState>();
    const auto pending = order->pending_by_z();
    if (pending.empty()) return Ok;
    auto& shell = app.shell();
    // The next position that may be shown without force. With the frontmost visible window at 4
    // and 5, 6 and 8 pending, 5 is shown and next becomes 6, then 6 is shown and next becomes 7,
    // so 8 is passed over and waits.
    std::uint32_t next = order->max_visible_z_index(shell) + 1;
    std::set<std::string, std::less<>> shown;
    for (const auto& entry : pending) {
        // The pending list can name a label at more than one position; the label is shown once in
        // a flush, at the first position that qualifies.
        if (shown.count(entry.label)) continue;
        if (!force && entry.z_index != next) continue;
        if (!shell.has_window(entry.label)) continue;
        // Visible already: it stays pending. A failed question counts as hidden.
        if (auto geometry = shell.geometry(entry.label); geometry && geometry->visible) continue;
        if (auto made = shell.show(entry.label); !made)
            return Err(
                logged(error::api_error_from_code("WN0003").with_field("detail", made.error())));
        // Removed only after the show succeeded, so a window whose show failed is still pending
        // for a later flush.
        order->remove_pending_z(entry.z_index);
        shown.insert(entry.label);
        next = entry.z_index + 1;
    }
    return Ok;
}

ozmira_shared::Result<WindowFile> window_file_from_window(const AppHandle& app,
                                                          const std::string& label) {
    auto& shell = app.shell();
    auto unreadable = [](const std::string& why) {
        return Err(logged(error::api_error_from_code("WN0004").with_field("detail", why)));
    };
    WindowFile file;
    auto title = shell.title(label);
    if (!title) return unreadable(title.error());
    file.title = std::move(*title);
    auto url = shell.url(label);
    if (!url) return unreadable(url.error());
    file.url = utils::window::normalize_window_route(*url);
    file.label = label;
    // The shell reports logical pixels, the form the record and the factory use.
    auto geometry = shell.geometry(label);
    if (!geometry) return unreadable(geometry.error());
    // While the window is minimized the four fields keep their initial state, so the record does
    // not take over a position and size reported in that state.
    if (!geometry->minimized) {
        file.x = geometry->x;
        file.y = geometry->y;
        file.width = geometry->width;
        file.height = geometry->height;
    }
    file.is_maximized = geometry->maximized;
    file.always_on_top = false;
    file.is_minimized = false;
    file.persist_workspace = true;
    file.z_index = 0;
    return file;
}

ozmira_shared::Result<WindowFile> window_file_snapshot(const AppHandle& app,
                                                       const std::string& label) {
    auto order = app.state<WindowOrderState>();
    const auto entry = order->entry(label);
    WindowFile file;
    if (!app.shell().has_window(label)) {
        file.label = label;
        file.z_index = 1;
        file.persist_workspace = true;
    } else {
        auto live = window_file_from_window(app, label);
        if (!live) return live;
        file = std::move(*live);
    }
    if (entry) {
        file.always_on_top = entry->always_on_top;
        // Position 0 becomes 1, while 1 and above are kept as they are.
        file.z_index = entry->z_index == 0 ? 1 : entry->z_index;
    } else {
        // This changes the order: the label gets an entry with the flag off, so the next snapshot
        // finds that entry and does not append the label again.
        file.z_index = order->append_on_top({{label, false}}).front().z_index;
    }
    return file;
}

}  // namespace ozmira_halvo::services::window_services
