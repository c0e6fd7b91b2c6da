// The errors of the CTP adapter. Every one is code CT0001 with the catalogue's message and action;
// the situation is told by the key and by a few fields that carry what the CTP library said:
//   "CT0001.<reason>"                    the ordinary form, no fields unless a caller adds one
//   "CT0001.<reason>.ctp"                a native error answer with a message: ctp_error_code,
//                                        ctp_error_message
//   "CT0001.<reason>.ctpCodeOnly"        a native error answer without one: ctp_error_code
//   "CT0001.connectionLost.ctpReason"    a front's disconnection: ctp_disconnect_reason,
//                                        ctp_disconnect_hex
//   "CT0001.invalidOrder.priceOffTick"   a new order's price the instrument cannot take: price,
//   "CT0001.invalidOrder.priceNotPositive"  tick_size; without the catalogue's action
// The reasons are one table: the front end looks its texts up by these keys, so a reason outside
// the table is refused by the compiler rather than shown to a trader as an unknown error.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "main/result.hpp"
#include "ozmira_shared/error/api_error.hpp"

namespace tessaro::adapters::ctp {

// Every reason the adapter raises under CT0001.
inline constexpr std::array<std::string_view, 45> kCtpErrorReasons = {
    "nativeUnavailable",
    "nativeIncompatible",
    "nativeFailure",
    "nativeTimeout",
    "queryTimeout",
    "queryFailed",
    "requestDisconnected",
    "requestInFlightLimit",
    "requestRateLimit",
    "tradingDayChanged",
    "callbackOverflow",
    "alreadyConnected",
    "connectionLost",
    "credentialsRequired",
    "consentRequired",
    "invalidConfiguration",
    "brokerProfileUnavailable",
    "authenticationFailed",
    "tradingLoginFailed",
    "marketDataLoginFailed",
    "smsUnsupported",
    "tradingConnectTimeout",
    "authenticationTimeout",
    "tradingLoginTimeout",
    "marketDataConnectTimeout",
    "marketDataLoginTimeout",
    "settlementUnavailable",
    "accountAuthority",
    "positionInstrumentUnavailable",
    "capabilityUnavailable",
    "subscriptionFailed",
    "staleSession",
    "reconciliationRequired",
    "invalidOrder",
    "unsupportedOrder",
    "tradingUnavailable",
    "cancelUnavailable",
    "orderUnresolved",
    "duplicateOrder",
    "orderRejected",
    "cancelRejected",
    "tradingRightUnavailable",
    "closeOnly",
    "closePositionUnavailable",
    "insufficientFunds",
};

constexpr bool is_ctp_error_reason(std::string_view text) {
    for (const std::string_view reason : kCtpErrorReasons) {
        if (reason == text) return true;
    }
    return false;
}

// One reason of the table. It is made only from a text the compiler checks against the table
// (`ctp_error("nativeFailure")`); a reason chosen at run time is a copy of one made so.
class CtpReason {
public:
    // NOLINTNEXTLINE(google-explicit-constructor): the literal at the call is the point.
    consteval CtpReason(const char* text) : text_(text) {
        // Reached only for a text outside the table, which stops the compilation here.
        if (!is_ctp_error_reason(text_)) throw "not a CT0001 reason of the table";
    }
    constexpr std::string_view text() const { return text_; }
    friend constexpr bool operator==(CtpReason, CtpReason) = default;

private:
    std::string_view text_;
};

// CT0001.<reason>, without fields.
ozmira_shared::error::ApiError ctp_error(CtpReason reason);

// A native error answer under `reason`: the field ctp_error_code (the id in decimal); a message
// that is not blank once trimmed gives CT0001.<reason>.ctp and is added untrimmed as
// ctp_error_message, its control and bidirectional formatting characters escaped as for any text
// from outside ("\u{202e}"), a blank one CT0001.<reason>.ctpCodeOnly.
ozmira_shared::error::ApiError ctp_error_with_native_code(CtpReason reason, std::int32_t code,
                                                          std::string_view message);

// A front's disconnection with its native reason: CT0001.connectionLost.ctpReason with
// ctp_disconnect_reason (decimal) and ctp_disconnect_hex ("0x", the 32-bit pattern in upper-case
// hexadecimal without leading zeros).
ozmira_shared::error::ApiError ctp_connection_lost_error(std::int32_t reason);

// A bridge call's return code other than 0: requestDisconnected (-1), requestInFlightLimit (-2),
// requestRateLimit (-3), tradingDayChanged (-5); any other code is nativeFailure with the field
// ctp_return_code.
ozmira_shared::error::ApiError ctp_return_code_error(std::int32_t code);

// A full callback lane: CT0001.callbackOverflow with the fields lane and capacity.
ozmira_shared::error::ApiError ctp_callback_overflow_error(std::string_view lane,
                                                           std::size_t capacity);

// Why a new order's price is refused before it is sent: it lies between two ticks, or it is zero
// or below.
enum class CtpPriceRefusal : std::uint8_t { off_tick, not_positive };

// The refusal of a new order's `price` on an instrument of tick `tick`, told so that the trader
// can put it right: CT0001.invalidOrder.priceOffTick or CT0001.invalidOrder.priceNotPositive with
// the fields price and tick_size, each the shortest text of its number. It has no action: a price
// the trader mistyped is nothing for support to mend.
ozmira_shared::error::ApiError ctp_price_refusal(CtpPriceRefusal refusal, double price,
                                                 double tick);

// Which native request a rejection answers.
enum class CtpOrderRequest : std::uint8_t { Insert, Cancel };

// The reason a native order rejection of error id `error_id` maps to for `request`.
CtpReason ctp_order_reject_reason(std::int32_t error_id, CtpOrderRequest request);

// A native order rejection: its reason with the field ctp_error_code.
ozmira_shared::error::ApiError ctp_order_reject_error(std::int32_t error_id,
                                                      CtpOrderRequest request);

}  // namespace tessaro::adapters::ctp
