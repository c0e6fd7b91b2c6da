// Binding a row: its entry made from the function that serves the command.
//
//     const CommandEntry entries::show_window_by_label =
//         sync_entry<&services::window_services::show_window_by_label>;
//
// The function's parameters are the row's, in the row's order, each read by its type:
//   - `AppHandle` (or `const AppHandle&`), anywhere: the application; it is no row parameter;
//   - `InvokingWindow`, anywhere: the label of the window whose page called, open or not, for a
//     body whose answer depends on who asks; it is no row parameter either;
//   - `CallingWindow`: the window that called, which must still be open;
//   - `T`: the member of the parameter's name read as T; `std::optional<T>` for an optional one;
//   - `Channel<T>` (`std::optional<Channel<T>>`): the calling page's channel for records of T;
//   - `RawRequest`: the invocation's body and headers as they came.
// It returns its result `T` (or nothing, for {"result":null}), or `Result<T>` with an ApiError,
// or, as a coroutine, `awaitable` of either. An async row may be served by a plain function too:
// it then runs in the row's task. The table's test checks that every bound row's entry takes the
// row's parameters.
//
// Include this only in the files under api/register/ that define entries: it compiles each result
// type's reply writer where it is used.
#pragma once

#include <array>
#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "api/command_callers.hpp"
#include "api/register/command_frame.hpp"
#include "dtos/api_result.hpp"
#include "ozmira_shared/codec/api.hpp"
#include "ozmira_shared/codec/codec.hpp"
#include "platform/shell/shell.hpp"

namespace ozmira_halvo::api::register_ {

// A channel the page passed: records of T sent through it reach the callback the page gave, in
// the page that called, and in no page the window shows after it (a reload, another tab's page,
// the window built again), although that one numbers its own channels from 1 again.
template <class T>
class Channel {
public:
    Channel(platform::shell::AppHandle app, platform::shell::PageChannel channel)
        : app_(std::move(app)), channel_(std::move(channel)) {}

    // Never blocks. A record that cannot be written is not sent: the writer's error.
    ozmira_shared::Result<void, ozmira_shared::codec::Error> send(const T& record) const {
        auto text = ozmira_shared::codec::write_text(record);
        if (!text) return ozmira_shared::Err(std::move(text).error());
        app_.shell().send_channel(channel_, std::move(*text));
        return {};
    }

    const std::string& window() const { return channel_.window_label; }
    std::uint64_t id() const { return channel_.id; }

private:
    platform::shell::AppHandle app_;
    platform::shell::PageChannel channel_;
};

// The invocation as it came: a raw body's bytes, or else its JSON arguments, and its headers.
struct RawRequest {
    std::optional<std::string> bytes;
    ozmira_shared::codec::Value json;
    std::vector<std::pair<std::string, std::string>> headers;
};

namespace binding {

// `outside_row`: read from the call itself, not from one of the row's parameters.
template <class P>
struct Param {
    static constexpr bool outside_row = false;
    static constexpr ParamShape shape{ParamKind::value, false};
};
template <class T>
struct Param<std::optional<T>> {
    static constexpr bool outside_row = false;
    static constexpr ParamShape shape{ParamKind::value, true};
};
template <>
struct Param<platform::shell::AppHandle> {
    static constexpr bool outside_row = true;
    static constexpr ParamShape shape{};
};
template <>
struct Param<InvokingWindow> {
    static constexpr bool outside_row = true;
    static constexpr ParamShape shape{};
};
template <>
struct Param<CallingWindow> {
    static constexpr bool outside_row = false;
    static constexpr ParamShape shape{ParamKind::window, false};
};
template <class T>
struct Param<Channel<T>> {
    static constexpr bool outside_row = false;
    static constexpr ParamShape shape{ParamKind::channel, false};
};
template <class T>
struct Param<std::optional<Channel<T>>> {
    static constexpr bool outside_row = false;
    static constexpr ParamShape shape{ParamKind::channel, true};
};
template <>
struct Param<RawRequest> {
    static constexpr bool outside_row = false;
    static constexpr ParamShape shape{ParamKind::raw, false};
};

template <class F>
struct Signature;
template <class R, class... A>
struct Signature<R (*)(A...)> {
    using Return = R;
    using Values = std::tuple<std::optional<std::remove_cvref_t<A>>...>;
    static_assert(((!std::is_lvalue_reference_v<A> ||
                    std::is_const_v<std::remove_reference_t<A>>)&&...),
                  "a serving function takes its parameters by value or by const reference");

    static constexpr std::size_t row_params =
        (std::size_t{0} + ... + (Param<std::remove_cvref_t<A>>::outside_row ? 0 : 1));
    static_assert(!(std::is_same_v<std::remove_cvref_t<A>, RawRequest> || ...) || row_params == 1,
                  "a command that takes the raw request takes nothing else from the call");
    // The row parameter each function parameter reads (the application and the invoking window
    // read none).
    static constexpr std::array<std::size_t, sizeof...(A)> row_index = [] {
        std::array<std::size_t, sizeof...(A)> out{};
        // Unread when the function takes nothing from the row.
        [[maybe_unused]] std::size_t next = 0;
        std::size_t at = 0;
        ((out[at++] = Param<std::remove_cvref_t<A>>::outside_row ? 0 : next++), ...);
        return out;
    }();
    static constexpr std::array<ParamShape, row_params> shape = [] {
        std::array<ParamShape, row_params> out{};
        [[maybe_unused]] std::size_t next = 0;
        (
            [&] {
                if constexpr (!Param<std::remove_cvref_t<A>>::outside_row)
                    out[next++] = Param<std::remove_cvref_t<A>>::shape;
            }(),
            ...);
        return out;
    }();
};
template <class R, class... A>
struct Signature<R (*)(A...) noexcept> : Signature<R (*)(A...)> {};

template <class T>
inline constexpr bool is_result = false;
template <class T, class E>
inline constexpr bool is_result<ozmira_shared::Result<T, E>> = true;

template <class T>
inline constexpr bool is_awaitable = false;
template <class T>
inline constexpr bool is_awaitable<boost::asio::awaitable<T>> = true;

template <class T>
struct Awaited {
    using type = T;
};
template <class T>
struct Awaited<boost::asio::awaitable<T>> {
    using type = T;
};

// What an optional parameter holds when present.
template <class P>
struct Unwrapped {
    using type = P;
};
template <class T>
struct Unwrapped<std::optional<T>> {
    using type = T;
};

// Reads one parameter into its slot; false after refusing the call. Each value is read in place
// and moved once, into the function's parameter: a record passes through the frame without
// further copies or moves.
template <class P>
bool read_param(CommandCall& call, std::size_t index, std::optional<P>& slot) {
    if constexpr (std::is_same_v<P, platform::shell::AppHandle>) {
        slot.emplace(call.app);
        return true;
    } else if constexpr (std::is_same_v<P, InvokingWindow>) {
        slot.emplace(InvokingWindow{call.request.window_label});
        return true;
    } else if constexpr (std::is_same_v<P, CallingWindow>) {
        // Any thread: off the loop thread the shell asks its loop.
        auto* shell = call.app.core()->shell;
        if (shell == nullptr || !shell->has_window(call.request.window_label)) {
            reject_with_text(call.responder, kNotWebviewWindowText);
            return false;
        }
        slot.emplace(CallingWindow{call.request.window_label});
        return true;
    } else if constexpr (std::is_same_v<P, RawRequest>) {
        // The body may be a whole file: it is handed over, not copied. A row reads it once.
        slot.emplace(RawRequest{std::move(call.request.raw_body), std::move(call.request.args),
                                std::move(call.request.headers)});
        return true;
    } else {
        const ozmira_shared::codec::Value* member = nullptr;
        switch (find_member(call, index, member)) {
            case MemberLookup::refused:
                return false;
            case MemberLookup::absent:
                // Only an optional parameter is ever absent.
                if constexpr (Param<P>::shape.optional) slot.emplace();
                return Param<P>::shape.optional;
            case MemberLookup::found:
                break;
        }
        using Read = typename Unwrapped<P>::type;
        if constexpr (Param<P>::shape.kind == ParamKind::channel) {
            auto id = read_channel_id(*member);
            if (!id) {
                refuse_member(call, index, id.error());
                return false;
            }
            slot.emplace(Read(call.app, {call.request.window_label, call.request.page, *id}));
        } else {
            auto read = ozmira_shared::codec::read_value<Read>(*member);
            if (!read) {
                refuse_member(call, index, read.error());
                return false;
            }
            slot.emplace(std::move(*read));
        }
        return true;
    }
}

// Every parameter in order; false after the first refusal, which answered the call.
template <class S, std::size_t... I>
bool read_params(CommandCall& call, typename S::Values& values, std::index_sequence<I...>) {
    return (read_param(call, S::row_index[I], std::get<I>(values)) && ...);
}

template <auto Fn, class S>
decltype(auto) call_with(typename S::Values& values) {
    return std::apply([](auto&... value) -> decltype(auto) { return Fn(std::move(*value)...); },
                      values);
}

// The reply body of a result, written once into one buffer.
template <class T>
void resolve_reply(const platform::shell::Responder& responder, const dtos::ApiResult<T>& reply) {
    std::string body;
    body.reserve(kFirstReplyRoom);
    if (auto written = ozmira_shared::codec::write_text(body, reply); !written) {
        reject_unwritable(responder, written.error());
        return;
    }
    responder.resolve(std::move(body));
}

template <class R>
void answer_outcome(const platform::shell::Responder& responder, R& outcome) {
    static_assert(std::is_same_v<typename R::error_type, ozmira_shared::error::ApiError>,
                  "a command fails with an ApiError");
    if (!outcome) {
        reject_with_error(responder, outcome.error());
    } else if constexpr (std::is_void_v<typename R::value_type>) {
        resolve_unit(responder);
    } else {
        resolve_reply(responder,
                      dtos::ApiResult<typename R::value_type>{std::move(outcome).value()});
    }
}

// Runs the function with what was read and answers with what it gave. A plain result goes
// straight into its reply record.
template <auto Fn, class S>
void run_and_answer(CommandCall& call, typename S::Values& values) {
    using R = typename S::Return;
    if constexpr (std::is_void_v<R>) {
        call_with<Fn, S>(values);
        resolve_unit(call.responder);
    } else if constexpr (is_result<R>) {
        auto outcome = call_with<Fn, S>(values);
        answer_outcome(call.responder, outcome);
    } else {
        resolve_reply(call.responder, dtos::ApiResult<R>{call_with<Fn, S>(values)});
    }
}

template <auto Fn>
void run_sync(CommandCall& call) {
    using S = Signature<decltype(Fn)>;
    static_assert(!is_awaitable<typename S::Return>, "a sync row runs to its end inside the call");
    typename S::Values values;
    if (!read_params<S>(call, values,
                        std::make_index_sequence<std::tuple_size_v<typename S::Values>>{}))
        return;
    run_and_answer<Fn, S>(call, values);
}

template <auto Fn>
boost::asio::awaitable<void> run_async(CommandCall call) {
    using S = Signature<decltype(Fn)>;
    using R = typename S::Return;
    typename S::Values values;
    if (!read_params<S>(call, values,
                        std::make_index_sequence<std::tuple_size_v<typename S::Values>>{}))
        co_return;
    if constexpr (is_awaitable<R>) {
        using Outcome = typename Awaited<R>::type;
        if constexpr (std::is_void_v<Outcome>) {
            co_await call_with<Fn, S>(values);
            resolve_unit(call.responder);
        } else if constexpr (is_result<Outcome>) {
            auto outcome = co_await call_with<Fn, S>(values);
            answer_outcome(call.responder, outcome);
        } else {
            // Awaited into a variable first: g++ 12 mishandles a co_await's result that initialises
            // an aggregate's member directly (the program crashed freeing it).
            auto outcome = co_await call_with<Fn, S>(values);
            resolve_reply(call.responder, dtos::ApiResult<Outcome>{std::move(outcome)});
        }
    } else {
        run_and_answer<Fn, S>(call, values);
    }
}

}  // namespace binding

// The entry of a sync row served by `Fn`.
template <auto Fn>
inline constexpr CommandEntry sync_entry{&binding::run_sync<Fn>, nullptr,
                                         binding::Signature<decltype(Fn)>::shape};

// The entry of an async row served by `Fn`.
template <auto Fn>
inline constexpr CommandEntry async_entry{nullptr, &binding::run_async<Fn>,
                                          binding::Signature<decltype(Fn)>::shape};

}  // namespace ozmira_halvo::api::register_
