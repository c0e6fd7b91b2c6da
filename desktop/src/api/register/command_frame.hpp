// The frame every command runs in: its row found by exact name, its parameters decoded one by
// one before its body runs, and one answer: {"result": ...}, the body's ApiError, or one of the
// frame's own refusals, a plain JSON string:
//   "Command <name> not found"                 (no such row, or a row not bound yet)
//   "invalid args `<param>` for command `<name>`: <cause>", the cause being
//       "command <name> missing required key <param>",
//       "command <name> expected a value for key <param> but the IPC call used a bytes payload",
//       or the reader's message for a member that does not read as its type
//   "current webview is not a WebviewWindow"   (the calling window is gone)
//   "JSON error: <message>"                    (a result that cannot be written; nothing of it
//                                               is sent)
// These are the texts the page has always been given for these failures; it shows them as they
// stand.
//
// Sync rows run and answer inside the call, on the shell's loop thread, so their answers leave in
// the order the calls came. Async rows decode and run in a task of their own, detached: the frame
// neither waits for nor cancels it, and sets no deadline of its own (the bodies bound their
// waits). A task that ends without answering (the runtime shutting down) leaves its reply to the
// responder, which answers the page when its last copy goes.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "api/register/command_table.hpp"
#include "ozmira_shared/codec/error.hpp"
#include "ozmira_shared/codec/value.hpp"
#include "ozmira_shared/error/api_error.hpp"
#include "ozmira_shared/result.hpp"
#include "platform/shell/app_handle.hpp"
#include "platform/shell/shell_types.hpp"

namespace ozmira_halvo::api::register_ {

// One invocation on its way through its row's entry.
struct CommandCall {
    platform::shell::AppHandle app;
    platform::shell::InvokeRequest request;
    platform::shell::Responder responder;
    const CommandRow* row = nullptr;
};

// What a bound row runs (command_binding.hpp makes it from the serving function): one of the two
// runners, as the row's kind says, and the parameters the function takes, which must be the
// row's.
struct CommandEntry {
    void (*run_sync)(CommandCall& call) = nullptr;
    boost::asio::awaitable<void> (*run_async)(CommandCall call) = nullptr;
    std::span<const ParamShape> shape;
};

// Whether `entry` can serve `row`: a runner of the row's kind, and the row's parameters.
bool entry_serves(const CommandRow& row, const CommandEntry& entry);

// Answers one invocation through its row of `table` (every invocation, exactly once).
void dispatch_command(const CommandTable& table, const platform::shell::AppHandle& app,
                      platform::shell::InvokeRequest request, platform::shell::Responder responder);

// The refusal texts (unquoted).
std::string command_not_found_text(std::string_view command);
std::string invalid_args_text(std::string_view param, std::string_view command,
                              std::string_view cause);
std::string missing_key_cause(std::string_view command, std::string_view param);
std::string bytes_payload_cause(std::string_view command, std::string_view param);
inline constexpr std::string_view kNotWebviewWindowText = "current webview is not a WebviewWindow";

// Answers. A text is sent as a JSON string.
void reject_with_text(const platform::shell::Responder& responder, std::string_view text);
// The error's own object; should it not write, a JSON string of why.
void reject_with_error(const platform::shell::Responder& responder,
                       const ozmira_shared::error::ApiError& error);
// "JSON error: " and the writer's message.
void reject_unwritable(const platform::shell::Responder& responder,
                       const ozmira_shared::codec::Error& error);
// {"result":null}
void resolve_unit(const platform::shell::Responder& responder);

// The start of a reply body: it grows from there as the result needs.
inline constexpr std::size_t kFirstReplyRoom = 128;

// Finding the member of the `index`th parameter of the call's row.
enum class MemberLookup : std::uint8_t {
    found,
    // An optional parameter whose member is missing or null.
    absent,
    // Refused already: a bytes payload, or a required member missing.
    refused,
};
MemberLookup find_member(const CommandCall& call, std::size_t index,
                         const ozmira_shared::codec::Value*& member);
// Refuses the call for the `index`th parameter with the reader's message.
void refuse_member(const CommandCall& call, std::size_t index,
                   const ozmira_shared::codec::Error& cause);

// The id of a channel reference as the page writes it ({"__ozmiraChannel": <id>}).
ozmira_shared::Result<std::uint64_t, ozmira_shared::codec::Error> read_channel_id(
    const ozmira_shared::codec::Value& member);

}  // namespace ozmira_halvo::api::register_
