/*
 * Takes one page invocation from its command name to its answer. dispatch_command looks up the
 * row, checks that the entry fits it, then runs the body inline or spawns it as a detached task.
 * find_member and refuse_member answer the page themselves when a parameter fails, so their caller
 * has to stop there. Refusals leave as JSON strings, while an ApiError is written as its own
 * object.
 */
#include "api/register/command_frame.hpp"

#include <utility>

#include "dtos/api_result.hpp"
#include "ozmira_shared/async/runtime.hpp"
#include "ozmira_shared/codec/codec.hpp"

namespace ozmira_halvo::api::register_ {
namespace {

// A channel as the page's bridge writes it into the arguments.
struct PageChannelReference {
    std::uint64_t id = 0;
};

}  // namespace
}  // namespace ozmira_halvo::api::register_

template <>
struct ozmira_shared::codec::Describe<ozmira_halvo::api::register_::PageChannelReference> {
    using T = ozmira_halvo::api::register_::PageChannelReference;
    static constexpr auto decl =
        record<T>("ChannelReference").object_only().members(field("__ozmiraChannel", &T::id));
};

namespace ozmira_halvo::api::register_ {
namespace codec = ozmira_shared::codec;
using platform::shell::AppHandle;
using platform::shell::InvokeRequest;
using platform::shell::Responder;

// Kind and optionality are compared position by position. Names are not compared, so parameters of
// the same shape can trade places unnoticed.
bool entry_serves(const CommandRow& row, const CommandEntry& entry) {
    // Only the runner of the row's own kind counts: an async row whose entry has just run_sync
    // does not fit.
    const bool runs =
        row.kind == CommandKind::sync ? entry.run_sync != nullptr : entry.run_async != nullptr;
    // Equal counts keep the loop below inside entry.shape, which it indexes up to param_count.
    if (!runs || entry.shape.size() != row.param_count) return false;
    for (std::size_t i = 0; i < row.param_count; ++i) {
        const CommandParam& param = row.param_list[i];
        if (entry.shape[i] != ParamShape{param.kind, param.optional}) return false;
    }
    return true;
}

void dispatch_command(const CommandTable& table, const AppHandle& app, InvokeRequest request,
                      Responder responder) {
    const CommandRow* row = table.find(request.command);
    // The order matters: each test relies on the pointer the one before it proved non-null.
    if (row == nullptr || row->entry == nullptr || !entry_serves(*row, *row->entry)) {
        reject_with_text(responder, command_not_found_text(request.command));
        return;
    }
    // From here on request and responder are moved from, so only call may be used. It keeps a
    // pointer to the row, so the table has to outlive any spawned task.
    CommandCall call{app, std::move(request), std::move(responder), row};
    if (row->kind == CommandKind::sync) {
        row->entry->run_sync(call);
        return;
    }
    // The task owns its call by value, because this function can return long before the body
    // answers.
    app.runtime().spawn(row->entry->run_async(std::move(call))).detach();
}

std::string command_not_found_text(std::string_view command) {
    std::string text = "Command ";
    text += command;
    text += " not found";
    return text;
}

std::string invalid_args_text(std::string_view param, std::string_view command,
                              std::string_view cause) {
    std::string text = "invalid args `";
    text += param;
    text += "` for command `";
    text += command;
    text += "`: ";
    text += cause;
    return text;
}

std::string missing_key_cause(std::string_view command, std::string_view param) {
    std::string text = "command ";
    text += command;
    text += " missing required key ";
    text += param;
    return text;
}

std::string bytes_payload_cause(std::string_view command, std::string_view param) {
    std::string text = "command ";
    text += command;
    text += " expected a value for key ";
    text += param;
    text += " but the IPC call used a bytes payload";
    return text;
}

void reject_with_text(const Responder& responder, std::string_view text) {
    responder.reject(codec::value_text(codec::Value(text)));
}

void reject_with_error(const Responder& responder, const ozmira_shared::error::ApiError& error) {
    std::string body;
    body.reserve(kFirstReplyRoom);
    // A failed write may leave part of the object in body, so that text is dropped and a new
    // string is sent.
    if (auto written = codec::write_text(body, error); !written) {
        reject_with_text(responder, written.error().text());
        return;
    }
    responder.reject(std::move(body));
}

void reject_unwritable(const Responder& responder, const codec::Error& error) {
    reject_with_text(responder, "JSON error: " + error.text());
}

void resolve_unit(const Responder& responder) {
    std::string body;
    body.reserve(kFirstReplyRoom);
    // Null has one written form: this never fails.
    (void)codec::write_text(body, dtos::ApiResult<codec::Unit>{});
    responder.resolve(std::move(body));
}

MemberLookup find_member(const CommandCall& call, std::size_t index, const codec::Value*& member) {
    const CommandParam& param = call.row->param_list[index];
    const std::string_view command = call.row->name;
    // This comes before the optional check, so a bytes payload is refused even for an optional
    // parameter.
    if (call.request.raw_body) {
        reject_with_text(
            call.responder,
            invalid_args_text(param.name, command, bytes_payload_cause(command, param.name)));
        return MemberLookup::refused;
    }
    // Arguments that are no object name no member at all.
    member = call.request.args.is_object() ? call.request.args.find(param.name) : nullptr;
    // Null counts as absent only for an optional parameter. For a required one it is found, and
    // the reader decides whether null fits the type.
    if (member != nullptr && !(param.optional && member->is_null())) return MemberLookup::found;
    if (param.optional) return MemberLookup::absent;
    reject_with_text(call.responder, invalid_args_text(param.name, command,
                                                       missing_key_cause(command, param.name)));
    return MemberLookup::refused;
}

void refuse_member(const CommandCall& call, std::size_t index, const codec::Error& cause) {
    const CommandRow& row = *call.row;
    reject_with_text(call.responder,
                     invalid_args_text(row.param_list[index].name, row.name, cause.text()));
}

ozmira_shared::Result<std::uint64_t, codec::Error> read_channel_id(const codec::Value& member) {
    // {"__ozmiraChannel": 7} gives 7. A member that does not read keeps its error, since map
    // changes only the value.
    return codec::read_value<PageChannelReference>(member).map(
        [](PageChannelReference reference) { return reference.id; });
}

}  // namespace ozmira_halvo::api::register_
