/*
 * Carries one command from a coroutine to a bridge export and its result back.
 * run_ctp_native_command queues the command with a one-shot reply; the owner thread's loop passes
 * it to run_ctp_owner_command, which puts checks before an order and then calls
 * execute_ctp_native_command. That picks the execute_one overload for the command's type, and each
 * overload goes through call_native_export for the text check, the lookup and the mapping of the
 * return code. The session's callback state is read here only for the order sequence.
 */
#include "adapters/ctp/native/native_command.hpp"

#include <initializer_list>
#include <string_view>

#include "adapters/ctp/errors.hpp"
#include "adapters/ctp/native/native_owner.hpp"

namespace tessaro::adapters::ctp::native {
namespace asio = boost::asio;

namespace {

// Owned strings are already NUL-terminated; one with a NUL inside would reach the bridge cut short.
bool native_command_texts_clean(std::initializer_list<std::string_view> texts) {
    for (const std::string_view text : texts) {
        if (text.find('\0') != std::string_view::npos) return false;
    }
    return true;
}

// The export, its texts checked first; `call` gets the looked-up function.
template <typename Fn, typename Call>
Result<void> call_native_export(const CtpBridgeSession& session, CtpBridgeExport<Fn> e,
                                std::initializer_list<std::string_view> texts, Call&& call) {
    // The overloads pass their texts as c_str(), which carries no length, so this check is the
    // last point where a cut text can still be noticed.
    if (!native_command_texts_clean(texts)) return Err(ctp_error("invalidConfiguration"));
    Fn fn = session.library().find(e);
    if (fn == nullptr) return Err(ctp_error("nativeIncompatible"));
    return map_ctp_return_code(call(fn, session.handle()));
}

// The text list is empty because the record is a fixed array of bytes, where a zero is ordinary
// data. The trading day is not an argument of this export; run_ctp_owner_command checks it
// beforehand.
Result<void> execute_one(const CtpBridgeSession& s, const commands::SendOrder& c) {
    return call_native_export(s, kCtpBridgeOrder, {}, [&](auto fn, void* h) {
        const auto record = c.record;  // the bridge gets a copy of its own
        return fn(h, record.data(), c.flag, c.request_id);
    });
}
// One export serves several queries, told apart by response_kind. An empty instrument passes the
// text check and reaches the bridge as "", not as a null pointer.
Result<void> execute_one(const CtpBridgeSession& s, const commands::QueryOrders& c) {
    return call_native_export(s, kCtpBridgeQueryOrders, {c.broker_id, c.investor_id, c.instrument},
                              [&](auto fn, void* h) {
                                  return fn(h, c.response_kind, c.broker_id.c_str(),
                                            c.investor_id.c_str(), c.instrument.c_str(),
                                            c.request_id);
                              });
}
Result<void> execute_one(const CtpBridgeSession& s, const commands::QueryAccount& c) {
    return call_native_export(
        s, kCtpBridgeQueryAccount, {c.broker_id, c.investor_id}, [&](auto fn, void* h) {
            return fn(h, c.response_kind, c.broker_id.c_str(), c.investor_id.c_str(), c.request_id);
        });
}
Result<void> execute_one(const CtpBridgeSession& s, const commands::ConfirmSettlement& c) {
    return call_native_export(
        s, kCtpBridgeConfirmSettlement, {c.broker_id, c.investor_id}, [&](auto fn, void* h) {
            return fn(h, c.broker_id.c_str(), c.investor_id.c_str(), c.request_id);
        });
}
// Carries no request id: the return code is the whole answer, and run_ctp_owner_command relies on
// it to stop an order.
Result<void> execute_one(const CtpBridgeSession& s, const commands::CheckDay& c) {
    return call_native_export(s, kCtpBridgeCheckDay, {c.trading_day},
                              [&](auto fn, void* h) { return fn(h, c.trading_day.c_str()); });
}
Result<void> execute_one(const CtpBridgeSession& s, const commands::QueryInstruments& c) {
    return call_native_export(s, kCtpBridgeQueryInstruments, {},
                              [&](auto fn, void* h) { return fn(h, c.request_id); });
}
Result<void> execute_one(const CtpBridgeSession& s, const commands::Subscription& c) {
    return call_native_export(s, kCtpBridgeSubscription, {c.instrument}, [&](auto fn, void* h) {
        return fn(h, c.instrument.c_str(), c.subscribe ? 1 : 0);
    });
}
Result<void> execute_one(const CtpBridgeSession& s, const commands::Init& c) {
    return call_native_export(s, kCtpBridgeInit, {c.front_address}, [&](auto fn, void* h) {
        return fn(h, c.api, c.front_address.c_str());
    });
}
// The secret is checked through view() and handed over through c_str(), so no plain std::string
// copy of it is made here.
Result<void> execute_one(const CtpBridgeSession& s, const commands::Authenticate& c) {
    return call_native_export(s, kCtpBridgeAuthenticate,
                              {c.broker_id, c.user_id, c.app_id, c.auth_code.view()},
                              [&](auto fn, void* h) {
                                  return fn(h, c.broker_id.c_str(), c.user_id.c_str(),
                                            c.app_id.c_str(), c.auth_code.c_str(), c.request_id);
                              });
}
Result<void> execute_one(const CtpBridgeSession& s, const commands::Login& c) {
    return call_native_export(s, kCtpBridgeLogin, {c.broker_id, c.user_id, c.password.view()},
                              [&](auto fn, void* h) {
                                  return fn(h, c.api, c.broker_id.c_str(), c.user_id.c_str(),
                                            c.password.c_str(), c.request_id);
                              });
}

}  // namespace

// Callers tell refusals apart by the error key, not the number: run_ctp_read_query turns
// CT0001.requestInFlightLimit back into -2 for its queue.
Result<void> map_ctp_return_code(std::int32_t code) {
    if (code == static_cast<std::int32_t>(CtpBridgeResult::Accepted)) return Ok;
    return Err(ctp_return_code_error(code));
}

Result<void> execute_ctp_native_command(const CtpBridgeSession& session,
                                        const CtpNativeCommand& command) {
    // A new alternative of the variant needs its own execute_one overload, or this visit does not
    // compile.
    return std::visit([&](const auto& c) { return execute_one(session, c); }, command);
}

Result<void> check_ctp_order_sequence(CtpCallbackState& state, std::uint64_t expected) {
    auto watermark = ctp_order_event_watermark(state);
    if (!watermark) return Err(std::move(watermark).error());
    // Any difference refuses, not just a higher number: with an order prepared at 41, a watermark
    // of 42 means an event came in that the order did not take into account.
    if (*watermark != expected) return Err(ctp_error("reconciliationRequired"));
    return Ok;
}

Result<void> run_ctp_owner_command(const CtpBridgeSession& session, CtpCallbackState& state,
                                   const CtpNativeCommand& command) {
    const auto* order = std::get_if<commands::SendOrder>(&command);
    // Cancellations are SendOrder commands too (flag 1), so they go through the checks below like
    // new orders.
    if (order == nullptr) return execute_ctp_native_command(session, command);
    if (auto checked = check_ctp_order_sequence(state, order->expected_sequence); !checked)
        return checked;
    if (auto day = execute_ctp_native_command(session, commands::CheckDay{order->trading_day});
        !day)
        return day;
    // Order events can arrive while the day check is in the bridge. If the sequence was 41 before
    // it and is 42 now, the order ends here unsent; the first check alone would miss that.
    if (auto checked = check_ctp_order_sequence(state, order->expected_sequence); !checked)
        return checked;
    return execute_ctp_native_command(session, command);
}

asio::awaitable<Result<void>> run_ctp_native_command(CtpNativeSession& session,
                                                     CtpNativeCommand command,
                                                     std::optional<deadline::CtpLogSpan> span) {
    auto [reply_tx, reply_rx] = ozmira_shared::async::oneshot<Result<void>>();
    if (!session.command_sender) co_return Err(ctp_error("nativeFailure"));
    // try_send never waits, so a full channel refuses at once instead of suspending the caller.
    if (auto queued = session.command_sender->try_send({std::move(command), std::move(reply_tx)});
        !queued)
        co_return Err(ctp_error("requestInFlightLimit"));
    // After a missed deadline the receiver goes away with this coroutine, and the owner loop skips
    // a command whose reply is closed. One it had already taken still runs to its end, so a
    // deadline error does not tell whether the bridge got the request.
    auto answer = co_await deadline::run_ctp_stage_with_deadline(
        deadline::stages::kNativeCommand.name,
        std::chrono::duration_cast<std::chrono::milliseconds>(session.startup_timeout),
        reply_rx.recv(), std::move(span));
    // The answer has three layers: the stage's own result, such as a missed deadline, then whether
    // a reply came at all, then the command's result, which is returned unchanged.
    if (!answer) co_return Err(std::move(answer).error());
    if (!*answer) co_return Err(ctp_error("nativeFailure"));  // the owner dropped the reply
    co_return std::move(**answer);
}

}  // namespace tessaro::adapters::ctp::native
