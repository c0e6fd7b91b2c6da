// The CT0001 errors: the reason table, the four key forms with their fields in order, the native
// code tables and the texts a trader and the worker's final line show.
#include "adapters/ctp/errors.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "main/worker_error.hpp"
#include "ozmira_shared/error/error_handler.hpp"

namespace {
namespace ctp = tessaro::adapters::ctp;
using ozmira_shared::error::ApiError;
using ozmira_shared::error::ApiErrorField;
using CtpErrorFields = std::vector<ApiErrorField>;

// Shared by every expected error in this file: the catalogue text never varies with the reason, so
// what went wrong can be read only from the key and the fields.
constexpr const char* kCtpCatalogueMessage = "CTP native runtime is unavailable or failed";

// Pins the whole error, not just its key: code, message and action are the same for each case,
// while key and fields come from the caller. The checks are EXPECT, so one run reports every part
// that differs, and `what` tells which table row it was.
void expect_ctp_error_form(const ApiError& error, const std::string& key,
                           const CtpErrorFields& fields, const std::string& what) {
    EXPECT_EQ(error.error_code, "CT0001") << what;
    EXPECT_EQ(error.error_msg, kCtpCatalogueMessage) << what;
    EXPECT_EQ(error.error_action, std::optional<std::string>("CONTACT_SUPPORT")) << what;
    // Wrapping the key in an optional makes an error with no key fail here too, rather than pass
    // as some default text.
    EXPECT_EQ(error.error_key, std::optional<std::string>(key)) << what;
    // Vector equality is ordered, so two right fields in the wrong order fail. A caller that
    // expects no fields passes {} and so also proves that nothing extra was attached.
    EXPECT_EQ(error.error_fields, fields) << what;
}

// The list is matched entry by entry, so adding, removing, renaming or moving a reason in the
// table has to be repeated here.
TEST(CtpErrors, TheReasonTableIsTheFortyFiveReasonsTheFrontEndKnows) {
    const std::vector<std::string> expected = {"nativeUnavailable",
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
                                               "insufficientFunds"};
    // Copied into strings so that the comparison is by text and a failure prints readable names. A
    // vector comparison also catches a duplicate or a change in the count.
    const std::vector<std::string> table(ctp::kCtpErrorReasons.begin(),
                                         ctp::kCtpErrorReasons.end());
    EXPECT_EQ(table, expected);
    // What the compiler refuses to build (a reason outside the table) it also answers here.
    static_assert(!ctp::is_ctp_error_reason("orderCancelled"));
    // The check takes the bare reason. The full key, with its CT0001 prefix, is not a reason and
    // must not pass for one.
    static_assert(!ctp::is_ctp_error_reason("CT0001.nativeFailure"));
    // The last entry of the table, so the lookup has to reach the end of the array to find it.
    static_assert(ctp::is_ctp_error_reason("insufficientFunds"));
}

// Four builders are covered in turn: the plain key, the native code with or without a message, the
// disconnect reason and the callback overflow.
TEST(CtpErrors, EachKeyFormCarriesItsFieldsInOrder) {
    expect_ctp_error_form(ctp::ctp_error("invalidOrder"), "CT0001.invalidOrder", {}, "plain");

    // One call of ctp_error_with_native_code, with the key and the fields it must give. The reason
    // has the library's own type, so each row's literal goes through the same conversion as in the
    // adapter code.
    struct NativeCase {
        ctp::CtpReason reason;
        std::int32_t code;
        std::string message;
        std::string key;
        CtpErrorFields fields;
    };
    const NativeCase native[] = {
        {"queryFailed", 7, "   ", "CT0001.queryFailed.ctpCodeOnly", {{"ctp_error_code", "7"}}},
        {"queryFailed", 7, "", "CT0001.queryFailed.ctpCodeOnly", {{"ctp_error_code", "7"}}},
        {"queryFailed",
         7,
         " 查询过于频繁 ",
         "CT0001.queryFailed.ctp",
         {{"ctp_error_code", "7"}, {"ctp_error_message", " 查询过于频繁 "}}},
        {"authenticationFailed",
         -1,
         "bad code",
         "CT0001.authenticationFailed.ctp",
         {{"ctp_error_code", "-1"}, {"ctp_error_message", "bad code"}}},
        // A front's text cannot reverse what the notice shows around it, nor forge a log line.
        {"queryFailed",
         7,
         "bad\u202e",
         "CT0001.queryFailed.ctp",
         {{"ctp_error_code", "7"}, {"ctp_error_message", "bad\\u{202e}"}}},
        {"orderRejected",
         31,
         "\u2066资金\u2069 不足",
         "CT0001.orderRejected.ctp",
         {{"ctp_error_code", "31"}, {"ctp_error_message", "\\u{2066}资金\\u{2069} 不足"}}},
    };
    // The label joins key and code because several rows share a key; the two code-only rows still
    // read alike.
    for (const auto& c : native) {
        expect_ctp_error_form(ctp::ctp_error_with_native_code(c.reason, c.code, c.message), c.key,
                              c.fields, c.key + " " + std::to_string(c.code));
    }

    // Both texts describe the same 32 bits: the decimal one is signed, the hexadecimal one is not.
    struct LostCase {
        std::int32_t reason;
        std::string decimal;
        std::string hex;
    };
    // The hexadecimal text has a lower-case 0x, upper-case digits and no padding, so 4097 gives
    // 0x1001 and 0 gives 0x0. All bits set reads as -1 in decimal but 0xFFFFFFFF in hexadecimal,
    // which holds only if the value is made unsigned before it is formatted.
    const LostCase lost[] = {
        {4097, "4097", "0x1001"},
        {static_cast<std::int32_t>(0xFFFFFFFFU), "-1", "0xFFFFFFFF"},
        {0, "0", "0x0"},
        {0x2001, "8193", "0x2001"},
    };
    for (const auto& c : lost) {
        expect_ctp_error_form(
            ctp::ctp_connection_lost_error(c.reason), "CT0001.connectionLost.ctpReason",
            {{"ctp_disconnect_reason", c.decimal}, {"ctp_disconnect_hex", c.hex}}, c.decimal);
    }

    // The lane comes before the capacity, and the number 1024 is carried as decimal text. This
    // form adds no suffix to the key although it has fields.
    expect_ctp_error_form(ctp::ctp_callback_overflow_error("quote", 1024),
                          "CT0001.callbackOverflow", {{"lane", "quote"}, {"capacity", "1024"}},
                          "overflow");
}

// Return codes and order rejections have separate tables; an order rejection also depends on which
// request was refused.
TEST(CtpErrors, BridgeReturnCodesAndOrderRejectionsMapByTheirTables) {
    struct CodeCase {
        std::int32_t code;
        std::string key;
        CtpErrorFields fields;
    };
    // Codes with a reason of their own carry no fields, since the key already says it all. The
    // rest fall back to nativeFailure and keep the number: -4 sits between mapped codes yet is not
    // one of them, and the positive 1 takes the same path.
    const CodeCase codes[] = {
        {-1, "CT0001.requestDisconnected", {}},
        {-2, "CT0001.requestInFlightLimit", {}},
        {-3, "CT0001.requestRateLimit", {}},
        {-4, "CT0001.nativeFailure", {{"ctp_return_code", "-4"}}},
        {-5, "CT0001.tradingDayChanged", {}},
        {1, "CT0001.nativeFailure", {{"ctp_return_code", "1"}}},
    };
    for (const auto& c : codes)
        expect_ctp_error_form(ctp::ctp_return_code_error(c.code), c.key, c.fields, c.key);

    // Reasons are held without the CT0001 prefix, which the loop adds. One id has two expected
    // reasons, one for an insert and one for a cancel.
    struct RejectCase {
        std::int32_t id;
        std::string insert;
        std::string cancel;
    };
    // Ids 25 and 26 mean something special only for a cancel; for an insert they stay the general
    // orderRejected. An id outside the table, such as 99, falls back to orderRejected or
    // cancelRejected by request. Id 0 takes the same fallback: the function does not read it as
    // success.
    const RejectCase rejects[] = {
        {22, "duplicateOrder", "duplicateOrder"},
        {25, "orderRejected", "cancelUnavailable"},
        {26, "orderRejected", "cancelUnavailable"},
        {28, "tradingRightUnavailable", "tradingRightUnavailable"},
        {29, "closeOnly", "closeOnly"},
        {30, "closePositionUnavailable", "closePositionUnavailable"},
        {50, "closePositionUnavailable", "closePositionUnavailable"},
        {51, "closePositionUnavailable", "closePositionUnavailable"},
        {31, "insufficientFunds", "insufficientFunds"},
        {99, "orderRejected", "cancelRejected"},
        {0, "orderRejected", "cancelRejected"},
    };
    for (const auto& c : rejects) {
        // The id is kept even when the reason already names it, and the key gets no ".ctpCodeOnly"
        // suffix, unlike the errors built by ctp_error_with_native_code.
        const CtpErrorFields fields = {{"ctp_error_code", std::to_string(c.id)}};
        expect_ctp_error_form(ctp::ctp_order_reject_error(c.id, ctp::CtpOrderRequest::Insert),
                              "CT0001." + c.insert, fields, "insert " + std::to_string(c.id));
        expect_ctp_error_form(ctp::ctp_order_reject_error(c.id, ctp::CtpOrderRequest::Cancel),
                              "CT0001." + c.cancel, fields, "cancel " + std::to_string(c.id));
    }
}

TEST(CtpErrors, AnErrorReadsAsItsCodeAndCatalogueMessageAndARunEndingOnItIsPrefixed) {
    // An error with fields and a suffixed key is chosen on purpose, so that the display text can
    // be seen to leave both out.
    const ApiError error = ctp::ctp_connection_lost_error(4097);
    const std::string text = "[CT0001] CTP native runtime is unavailable or failed";
    EXPECT_EQ(ozmira_shared::error::to_display_string(error), text);
    // Wrapping changes only what is shown: the text gains a prefix, while the log key stays the
    // full key with its suffix, so logs can still tell apart errors whose texts are equal.
    const auto run = tessaro::WorkerError::ctp_adapter(error);
    EXPECT_EQ(run.text(), "CTP adapter error: " + text);
    EXPECT_EQ(run.log_error_key(), std::optional<std::string>("CT0001.connectionLost.ctpReason"));
}

}  // namespace
