#include "ozmira_shared/platform/managed_child.hpp"

#include <cstdio>

#include "ozmira_shared/utils/logging.hpp"
#include "ozmira_shared/utils/text.hpp"

namespace ozmira_halvo::infra::process::managed_child {

namespace {

namespace platform = ozmira_shared::platform::process;
namespace text = ozmira_shared::utils::text;
using ozmira_shared::Err;
using ozmira_shared::Ok;
using ozmira_shared::Result;

constexpr std::string_view kManagedChildLog = "ozmira_halvo::infra::process::managed_child";

ChildExitCode exit_code_of(const platform::ExitStatus& status) {
    return ChildExitCode{static_cast<std::uint32_t>(status.code), status.to_string()};
}

}  // namespace

std::string_view child_stop_mode_name(ChildStopMode mode) {
    return mode == ChildStopMode::Terminate ? "Terminate" : "Reap";
}

std::string ChildTerminationOutcome::debug_string() const {
    std::string out;
    if (const auto* v = std::get_if<AlreadyExited>(&value)) {
        out = "AlreadyExited { status: ";
        text::append_debug_quoted(out, v->status);
    } else if (const auto* v = std::get_if<Terminated>(&value)) {
        out = "Terminated { status: ";
        text::append_debug_quoted(out, v->status);
        out += ", initial_inspection_error: ";
        text::append_debug_optional(out, v->initial_inspection_error);
    } else if (const auto* v = std::get_if<TimedOut>(&value)) {
        out = "TimedOut { initial_inspection_error: ";
        text::append_debug_optional(out, v->initial_inspection_error);
    } else if (const auto* v = std::get_if<Failed>(&value)) {
        out = "Failed { stage: ";
        out += child_stop_mode_name(v->stage);
        out += ", detail: ";
        text::append_debug_quoted(out, v->detail);
        out += ", initial_inspection_error: ";
        text::append_debug_optional(out, v->initial_inspection_error);
    }
    out += " }";
    return out;
}

Result<ManagedChild, platform::SpawnError> launch_managed_child(const ManagedChildSpec& request) {
    platform::ProcessSpec spec;
    spec.program = request.program;
    spec.args = request.arguments;
    spec.environment.reserve(request.environment_overrides.size());
    for (const auto& [name, value] : request.environment_overrides) {
        spec.environment.push_back({name, value});
    }
    spec.working_directory = request.working_directory;
    spec.standard_input = platform::Stdio::null();

    auto child = platform::spawn(spec);
    if (!child) {
        auto error = std::move(child).error();
        if (error.step == platform::SpawnStep::Job) {
            std::string message = "[Process] Failed to create kill-on-close job object for '";
            message += request.label;
            message += "'.";
            const ozmira_shared::utils::logging::LogField field{"error", error.message};
            ozmira_shared::utils::logging::log_event(ozmira_shared::utils::logging::Level::Error,
                                                     kManagedChildLog, message, {&field, 1});
        }
        return Err(std::move(error));
    }
    const auto pid = child->pid();
    return ManagedChild{std::move(*child), pid};
}

Result<ManagedChild, std::string> spawn_managed_child(
    std::string_view program, const std::vector<std::string>& arguments,
    const std::vector<std::pair<std::string, std::string>>& environment_overrides,
    bool /*inherit_handles*/, std::uint32_t /*creation_flags*/, std::string_view label) {
    auto child = launch_managed_child(ManagedChildSpec{
        std::string(program), arguments, environment_overrides, {}, std::string(label)});
    if (!child) return Err(std::move(child).error().message);
    return std::move(*child);
}

Result<std::optional<ChildExitCode>, std::string> poll_child_exit_code(ManagedChild& child) {
    auto polled = child.process.try_wait();
    if (!polled) return Err(std::move(polled).error().message);
    if (!*polled) return std::optional<ChildExitCode>{};
    return std::optional<ChildExitCode>{exit_code_of(**polled)};
}

Result<void, std::string> terminate_process(ManagedChild& child) {
    auto killed = child.process.kill();
    if (!killed) return Err(std::move(killed).error().message);
    return Ok;
}

Result<void, std::string> request_child_stop(ManagedChild& child) {
    auto asked = child.process.terminate();
    if (!asked) return Err(std::move(asked).error().message);
    return Ok;
}

ChildTerminationOutcome terminate_and_reap_with(const ChildStopOperations& operations,
                                                std::uint32_t polls,
                                                std::chrono::milliseconds interval) {
    using Outcome = ChildTerminationOutcome;
    std::optional<std::string> initial_error;
    {
        auto first = operations.poll();
        if (!first) {
            initial_error = std::move(first).error();
        } else if (*first) {
            return Outcome::AlreadyExited{std::move((*first)->status)};
        }
    }

    if (auto terminated = operations.terminate(); !terminated) {
        // The request may have failed because the child ended meanwhile.
        auto again = operations.poll();
        if (again && *again) {
            return Outcome::Terminated{std::move((*again)->status), std::move(initial_error)};
        }
        return Outcome::Failed{ChildStopMode::Terminate, std::move(terminated).error(),
                               std::move(initial_error)};
    }

    for (std::uint32_t attempt = 1; attempt <= polls; ++attempt) {
        auto polled = operations.poll();
        if (!polled) {
            return Outcome::Failed{ChildStopMode::Reap, std::move(polled).error(),
                                   std::move(initial_error)};
        }
        if (*polled) {
            return Outcome::Terminated{std::move((*polled)->status), std::move(initial_error)};
        }
        if (attempt < polls) operations.pause(interval);
    }
    return Outcome::TimedOut{std::move(initial_error)};
}

ChildTerminationOutcome terminate_and_reap_child(ManagedChild& child, std::uint32_t polls,
                                                 std::chrono::milliseconds interval) {
    ChildStopOperations operations{
        [&] { return poll_child_exit_code(child); },
        [&] { return terminate_process(child); },
        // Waiting on the child's pidfd instead of sleeping blindly: the same bound, but the
        // next poll comes as soon as the child has ended.
        [&](std::chrono::milliseconds pause) { (void)child.process.wait_for(pause); },
    };
    return terminate_and_reap_with(operations, polls, interval);
}

}  // namespace ozmira_halvo::infra::process::managed_child
