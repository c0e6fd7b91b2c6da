// The requests the worker makes of the CTP bridge once its session exists, and the one way to
// make them. Asynchronous code never calls the bridge: `run_ctp_native_command` hands a command to
// the session's owner thread through a bounded channel of 8 and waits (5 s) for its answer; on the
// owner thread `execute_ctp_native_command` turns it into one call of a bridge export and maps the
// export's return code. The answer only says whether the bridge took the request; what the front
// answers arrives later as callback records.
#pragma once

#include <array>
#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "adapters/ctp/deadline.hpp"
#include "adapters/ctp/native/bridge_library.hpp"
#include "adapters/ctp/native/callback_state.hpp"
#include "adapters/ctp/secret_text.hpp"
#include "main/result.hpp"
#include "ozmira_shared/async/oneshot.hpp"

namespace tessaro::adapters::ctp::native {

namespace commands {

// The order record goes to the bridge as it stands; the trading day is not passed with it but
// checked by the owner thread just before.
struct SendOrder {
    std::string trading_day;
    std::array<std::uint8_t, kOrderRecordBytes> record{};
    std::uint64_t expected_sequence = 0;  // the order-event sequence the order was prepared on
    std::int32_t request_id = 0;
    std::uint8_t flag = 0;  // 0 a new order, 1 a cancellation
};
struct QueryOrders {
    std::string broker_id;
    std::string investor_id;
    std::string instrument;  // empty for orders and trades
    std::int32_t response_kind = 0;
    std::int32_t request_id = 0;
};
struct QueryAccount {
    std::string broker_id;
    std::string investor_id;
    std::int32_t response_kind = 0;
    std::int32_t request_id = 0;
};
struct ConfirmSettlement {
    std::string broker_id;
    std::string investor_id;
    std::int32_t request_id = 0;
};
struct CheckDay {
    std::string trading_day;
};
struct QueryInstruments {
    std::int32_t request_id = 0;
};
struct Subscription {
    std::string instrument;
    bool subscribe = true;
};
struct Init {
    std::string front_address;
    std::int32_t api = kTraderApi;
};
// The secrets travel in buffers of their own, wiped when the command is gone.
struct Authenticate {
    std::string broker_id;
    std::string user_id;
    std::string app_id;
    CtpSecretText auth_code;
    std::int32_t request_id = 0;
};
struct Login {
    std::string broker_id;
    std::string user_id;
    CtpSecretText password;
    std::int32_t api = kTraderApi;
    std::int32_t request_id = 0;
};

}  // namespace commands

using CtpNativeCommand =
    std::variant<commands::SendOrder, commands::QueryOrders, commands::QueryAccount,
                 commands::ConfirmSettlement, commands::CheckDay, commands::QueryInstruments,
                 commands::Subscription, commands::Init, commands::Authenticate, commands::Login>;

struct CtpNativeCommandMessage {
    CtpNativeCommand command;
    ozmira_shared::async::OneshotSender<Result<void>> reply;
};

// The result of a session call's return code: success for 0, else `ctp_return_code_error`.
Result<void> map_ctp_return_code(std::int32_t code);

// One call of the bridge export that `command` names. A text holding a NUL byte is
// CT0001.invalidConfiguration before any lookup; a missing export CT0001.nativeIncompatible. Runs
// only on the owner thread.
Result<void> execute_ctp_native_command(const CtpBridgeSession& session,
                                        const CtpNativeCommand& command);

// The order lane as the order was prepared on it: the order-lane check, no trade_control event
// waiting, and the order-event sequence still at `expected` (else CT0001.reconciliationRequired).
Result<void> check_ctp_order_sequence(CtpCallbackState& state, std::uint64_t expected);

// What the owner thread does with one command: an order only after the sequence check, a check of
// its trading day and the sequence check again; any other command directly.
Result<void> run_ctp_owner_command(const CtpBridgeSession& session, CtpCallbackState& state,
                                   const CtpNativeCommand& command);

struct CtpNativeSession;

// Hands `command` to the session's owner thread and waits for its answer as the stage
// "native_command" (the session's start-up duration). A released session is CT0001.nativeFailure
// at once; a full channel or a gone owner thread CT0001.requestInFlightLimit at once.
boost::asio::awaitable<Result<void>> run_ctp_native_command(
    CtpNativeSession& session, CtpNativeCommand command,
    std::optional<deadline::CtpLogSpan> span = std::nullopt);

}  // namespace tessaro::adapters::ctp::native
