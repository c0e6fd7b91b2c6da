/*
 * Builds the adapter's errors in layers: ctp_error takes the catalogue entry of CT0001 and sets
 * the plain key, and the other builders start from it, some setting a longer key, most adding
 * fields. Numeric codes from the native side are first mapped to a reason of the table, with a
 * general reason for codes that have no case of their own. Nothing here is shared or kept between
 * calls.
 */
#include "adapters/ctp/errors.hpp"

#include <fmt/format.h>

#include <string>

#include "ozmira_shared/error/error_handler.hpp"
#include "ozmira_shared/utils/text.hpp"
#include "ozmira_shared/utils/white_space.hpp"

namespace tessaro::adapters::ctp {

namespace {

std::string ctp_error_key(CtpReason reason) {
    return "CT0001." + std::string(reason.text());
}

}  // namespace

ozmira_shared::error::ApiError ctp_error(CtpReason reason) {
    return ozmira_shared::error::api_error_from_code("CT0001").with_key(ctp_error_key(reason));
}

ozmira_shared::error::ApiError ctp_error_with_native_code(CtpReason reason, std::int32_t code,
                                                          std::string_view message) {
    auto error = ctp_error(reason);
    // Added before the branch, so both key forms carry the code.
    error.with_field("ctp_error_code", std::to_string(code));
    // Trimming only decides which key applies: a message of three spaces counts as blank.
    if (!ozmira_shared::utils::white_space::trim_white_space(message).empty()) {
        error.with_key(ctp_error_key(reason) + ".ctp");
        // The front's text reaches the user's notice and the log: no direction-changing or
        // control character of it arrives as it was sent.
        std::string shown;
        ozmira_shared::utils::text::append_outside_text_escaped(shown, message);
        error.with_field("ctp_error_message", std::move(shown));
    } else {
        error.with_key(ctp_error_key(reason) + ".ctpCodeOnly");
    }
    return error;
}

ozmira_shared::error::ApiError ctp_connection_lost_error(std::int32_t reason) {
    auto error = ctp_error("connectionLost");
    error.with_key("CT0001.connectionLost.ctpReason");
    error.with_field("ctp_disconnect_reason", std::to_string(reason));
    // The cast makes a negative reason print as its bit pattern: -1 gives 0xFFFFFFFF and 4097
    // gives 0x1001.
    error.with_field("ctp_disconnect_hex",
                     fmt::format("0x{:X}", static_cast<std::uint32_t>(reason)));
    return error;
}

ozmira_shared::error::ApiError ctp_return_code_error(std::int32_t code) {
    // These values mirror CtpBridgeResult and must change together with it. Success has no case,
    // so callers must sort out 0 first; here it would become nativeFailure.
    switch (code) {
        case -1:
            return ctp_error("requestDisconnected");
        case -2:
            return ctp_error("requestInFlightLimit");
        case -3:
            return ctp_error("requestRateLimit");
        case -5:
            return ctp_error("tradingDayChanged");
        default:
            return ctp_error("nativeFailure").with_field("ctp_return_code", std::to_string(code));
    }
}

ozmira_shared::error::ApiError ctp_callback_overflow_error(std::string_view lane,
                                                           std::size_t capacity) {
    return ctp_error("callbackOverflow")
        .with_field("lane", lane)
        .with_field("capacity", std::to_string(capacity));
}

ozmira_shared::error::ApiError ctp_price_refusal(CtpPriceRefusal refusal, double price,
                                                 double tick) {
    auto error = ctp_error("invalidOrder");
    error.with_key(refusal == CtpPriceRefusal::off_tick ? "CT0001.invalidOrder.priceOffTick"
                                                        : "CT0001.invalidOrder.priceNotPositive");
    // The "{}" format keeps the number short: 0.2 reads "0.2", where std::to_string would give
    // "0.200000".
    error.with_field("price", fmt::format("{}", price));
    error.with_field("tick_size", fmt::format("{}", tick));
    // ctp_error brought the catalogue's action along, so it is cleared on this error alone.
    error.error_action.reset();
    return error;
}

// The request matters only for ids 25 and 26 and for the default; the other listed ids give the
// same reason for an insert and a cancel.
CtpReason ctp_order_reject_reason(std::int32_t error_id, CtpOrderRequest request) {
    const bool insert = request == CtpOrderRequest::Insert;
    switch (error_id) {
        case 22:
            return "duplicateOrder";
        case 25:
        case 26:
            // Each literal is wrapped by itself because CtpReason's constructor runs at compile
            // time; a bare choice between two literals would be a run-time pointer, which it
            // cannot accept.
            return insert ? CtpReason("orderRejected") : CtpReason("cancelUnavailable");
        case 28:
            return "tradingRightUnavailable";
        case 29:
            return "closeOnly";
        case 30:
        case 50:
        case 51:
            return "closePositionUnavailable";
        case 31:
            return "insufficientFunds";
        default:
            return insert ? CtpReason("orderRejected") : CtpReason("cancelRejected");
    }
}

// The id stays visible even when no case matches: 99 on an insert gives orderRejected with
// ctp_error_code "99".
ozmira_shared::error::ApiError ctp_order_reject_error(std::int32_t error_id,
                                                      CtpOrderRequest request) {
    return ctp_error(ctp_order_reject_reason(error_id, request))
        .with_field("ctp_error_code", std::to_string(error_id));
}

}  // namespace tessaro::adapters::ctp
