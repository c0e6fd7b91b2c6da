// The shell's window calls for tasks of the asynchronous runtime. Each call is posted to the
// shell's main thread and the task resumes with its answer, so no thread of the runtime waits
// while the main thread is busy. The answer is awaited for the shell's main-thread deadline (10 s
// unless set otherwise), measured on the task's own clock; past it the call gives the same error
// as the blocking form, and the posted call still runs when the main thread reaches it. A shell
// that stops before the call ran answers "the shell has stopped". Until the answer is sent, the
// call counts as its runtime's work in flight (Runtime::external_work), which a test's virtual
// clock waits for.
//
//     auto shown = co_await shell_tasks::show(app.shell(), label);
//
// Each one is the blocking call of `Shell` (shell.hpp) run on the main thread, with its meaning.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <optional>
#include <string>
#include <vector>

#include "platform/shell/shell.hpp"

namespace ozmira_halvo::platform::shell::shell_tasks {

template <class T>
using Call = boost::asio::awaitable<ShellResult<T>>;

Call<void> build_window(Shell& shell, WindowSpec spec);
Call<bool> has_window(Shell& shell, std::string label);
Call<std::vector<std::string>> window_labels(Shell& shell);
Call<void> close(Shell& shell, std::string label);
Call<void> destroy(Shell& shell, std::string label);
Call<void> show(Shell& shell, std::string label);
Call<void> hide(Shell& shell, std::string label);
Call<void> set_focus(Shell& shell, std::string label);
Call<void> set_title(Shell& shell, std::string label, std::string title);
Call<void> set_position(Shell& shell, std::string label, double x, double y);
Call<void> set_size(Shell& shell, std::string label, double width, double height);
Call<void> set_maximized(Shell& shell, std::string label, bool maximized);
Call<void> set_minimized(Shell& shell, std::string label, bool minimized);
Call<void> set_enabled(Shell& shell, std::string label, bool enabled);
Call<std::string> title(Shell& shell, std::string label);
Call<WindowGeometry> geometry(Shell& shell, std::string label);
Call<std::optional<MonitorInfo>> current_monitor(Shell& shell, std::string label);
Call<std::string> url(Shell& shell, std::string label);
Call<void> emit_to(Shell& shell, std::string label, std::string event, std::string json);

}  // namespace ozmira_halvo::platform::shell::shell_tasks
