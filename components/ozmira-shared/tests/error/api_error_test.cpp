/*
 * Pins how an ApiError is built from a code and then altered by chained calls. The code supplies
 * the message template, action and key; with_field stores a pair and fills its placeholder in the
 * current message and action; with_message swaps the text and drops the key. Each call works on
 * what the earlier ones left, so order changes the outcome. The last test fixes the two printed
 * forms.
 */
#include "ozmira_shared/error/api_error.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ozmira_shared/error/error_handler.hpp"

namespace ozmira_shared::error {
namespace {

using Fields = std::vector<ApiErrorField>;

TEST(ApiErrorFromCode, KnownCodeGivesTemplateActionAndCodeAsKey) {
    const ApiError error = api_error_from_code("NT0002");
    EXPECT_EQ(error.error_code, "NT0002");
    EXPECT_EQ(error.error_msg, "Failed to start embedded NATS server: {detail}");
    EXPECT_EQ(error.error_action, "CONTACT_SUPPORT");
    EXPECT_EQ(error.error_key, "NT0002");
    EXPECT_TRUE(error.error_fields.empty());
}

TEST(ApiErrorFromCode, UnknownCodesGiveUnknownErrorWithTheCodeKept) {
    // Near misses of a known code, by case or by a trailing space, are treated like wholly unknown
    // ones. The record still carries the code as given, so it can be traced.
    for (const char* code : {"OR1002", "nt0002", "NT0002 ", "", "NT0101", "RTS0001"}) {
        const ApiError error = api_error_from_code(code);
        EXPECT_EQ(error.error_code, code);
        EXPECT_EQ(error.error_msg, "Unknown error") << '"' << code << '"';
        EXPECT_EQ(error.error_action, std::nullopt);
        EXPECT_EQ(error.error_key, code);  // present even for an empty code
        EXPECT_TRUE(error.error_fields.empty());
    }
}

TEST(ApiErrorWithField, FillsPlaceholdersInMessageAndAction) {
    struct Case {
        const char* name;
        ApiError start;
        const char* key;
        const char* value;
        std::string message;
        std::optional<std::string> action;
    };
    // Replacement makes a single pass: "{a}" filled with "{a}{a}" stops there. In "{{a}}" only the
    // inner "{a}" matches, so the outer braces remain and the result is "{v}". A key without a
    // placeholder leaves the message alone but is still stored as a field.
    const std::vector<Case> cases = {
        {"detail", api_error_from_code("NT0002"), "detail", "boom",
         "Failed to start embedded NATS server: boom", "CONTACT_SUPPORT"},
        {"every occurrence", ApiError{"X", "{a}-{a}-{a}", std::nullopt, "X", {}}, "a", "1", "1-1-1",
         std::nullopt},
        {"inserted text not rescanned", ApiError{"X", "{a}", std::nullopt, "X", {}}, "a", "{a}{a}",
         "{a}{a}", std::nullopt},
        {"adjacent without overlap", ApiError{"X", "{{a}}", std::nullopt, "X", {}}, "a", "v", "{v}",
         std::nullopt},
        {"placeholder in the action", ApiError{"X", "m {k}", std::string("do {k}"), "X", {}}, "k",
         "it", "m it", std::string("do it")},
        {"other placeholders stay", api_error_from_code("BW0001"), "detail", "spawn failed",
         "Failed to launch broker worker {worker}: spawn failed", "CONTACT_SUPPORT"},
        {"key without placeholder", api_error_from_code("US0002"), "port", "14222",
         "User authentication failed", "RELOGIN"},
        {"empty value", api_error_from_code("SY0001"), "detail", "", "System I/O error: ", "RETRY"},
    };
    for (const Case& c : cases) {
        // with_field changes the record in place, so the case is copied and c.start stays
        // available for the key comparison.
        ApiError error = c.start;
        error.with_field(c.key, c.value);
        EXPECT_EQ(error.error_msg, c.message) << c.name;
        EXPECT_EQ(error.error_action, c.action) << c.name;
        // The parentheses around Fields{...} are needed: the preprocessor would otherwise split
        // the macro arguments at the comma inside the braces.
        EXPECT_EQ(error.error_fields, (Fields{{c.key, c.value}})) << c.name;
        EXPECT_EQ(error.error_key, c.start.error_key) << c.name;
    }
}

TEST(ApiErrorWithField, ExistingKeyIsReplacedInPlaceAndTheMessageKeepsTheFirstValue) {
    // The first detail uses up the placeholder, so the message ends in "first" for good. The
    // second finds nothing to fill and only overwrites the stored value, which keeps its place
    // between worker and extra.
    const ApiError error = api_error_from_code("BW0001")
                               .with_field("worker", "vkm-1")
                               .with_field("detail", "first")
                               .with_field("extra", "x")
                               .with_field("detail", "second");
    EXPECT_EQ(error.error_msg, "Failed to launch broker worker vkm-1: first");
    EXPECT_EQ(error.error_fields,
              (Fields{{"worker", "vkm-1"}, {"detail", "second"}, {"extra", "x"}}));
}

TEST(ApiErrorWithField, AValueHoldingALaterPlaceholderIsFilledByTheLaterCall) {
    // After the first call the message reads "System I/O error: worker {worker} died"; the second
    // call can't tell an inserted placeholder from a template's own and fills it.
    const ApiError error = api_error_from_code("SY0001")
                               .with_field("detail", "worker {worker} died")
                               .with_field("worker", "ctp-2");
    EXPECT_EQ(error.error_msg, "System I/O error: worker ctp-2 died");
}

TEST(ApiErrorWithField, KeysCompareByteForByte) {
    const ApiError error =
        api_error_from_code("SY0001").with_field("detail", "a").with_field("Detail", "b");
    EXPECT_EQ(error.error_fields, (Fields{{"detail", "a"}, {"Detail", "b"}}));
}

TEST(ApiErrorWithField, AValueViewingTheRecordsOwnMessageIsCopiedFirst) {
    ApiError error{"X", "{a} and {a}", std::nullopt, "X", {}};
    // The argument refers to the very string being rewritten. Both placeholders must receive the
    // original text, "{a} and {a}", which gives four in the result, and the stored field must hold
    // that original too.
    error.with_field("a", error.error_msg);
    EXPECT_EQ(error.error_msg, "{a} and {a} and {a} and {a}");
    EXPECT_EQ(error.error_fields, (Fields{{"a", "{a} and {a}"}}));
}

// A key belongs to the message it was set for, so with_message clears it. A caller wanting both
// must set the message first and the key after it.
TEST(ApiErrorKeyAndMessage, OrderDecidesWhetherTheKeySurvives) {
    const ApiError message_then_key =
        api_error_from_code("NT0002").with_message("custom").with_key("NT0002.portUnavailable");
    EXPECT_EQ(message_then_key.error_msg, "custom");
    EXPECT_EQ(message_then_key.error_key, "NT0002.portUnavailable");

    const ApiError key_then_message =
        api_error_from_code("NT0002").with_key("NT0002.portUnavailable").with_message("custom");
    EXPECT_EQ(key_then_message.error_msg, "custom");
    EXPECT_EQ(key_then_message.error_key, std::nullopt);
    // Code and action stay.
    EXPECT_EQ(key_then_message.error_code, "NT0002");
    EXPECT_EQ(key_then_message.error_action, "CONTACT_SUPPORT");
}

TEST(ApiErrorKeyAndMessage, EarlierFieldsDoNotReachANewMessageButLaterOnesDo) {
    // "early" went into the old template, which with_message then discarded. Stored fields are not
    // applied to the new text, so {detail} stays in error_msg although its field is still listed.
    const ApiError error = api_error_from_code("SY0001")
                               .with_field("detail", "early")
                               .with_message("now {detail} and {port}")
                               .with_field("port", "14222");
    EXPECT_EQ(error.error_msg, "now {detail} and 14222");
    EXPECT_EQ(error.error_fields, (Fields{{"detail", "early"}, {"port", "14222"}}));
}

TEST(ApiErrorKeyAndMessage, WithKeyFromItsOwnKeyKeepsTheText) {
    ApiError error = api_error_from_code("NT0002");
    // The argument comes from the member being assigned, so it must survive its own overwriting.
    error.with_key(*error.error_key);
    EXPECT_EQ(error.error_key, "NT0002");
}

TEST(ApiErrorWithoutAction, DropsOnlyTheAction) {
    const ApiError error = api_error_from_code("NT0003").with_field("detail", "x").without_action();
    EXPECT_EQ(error.error_action, std::nullopt);
    EXPECT_EQ(error.error_code, "NT0003");
    EXPECT_EQ(error.error_msg, "Failed to connect to embedded NATS server: x");
    EXPECT_EQ(error.error_key, "NT0003");
    EXPECT_EQ(error.error_fields, (Fields{{"detail", "x"}}));
}

TEST(ApiErrorDisplay, DisplayAndDebugForms) {
    const ApiError error =
        api_error_from_code("NT0003").with_field("detail", "say \"hi\"\n\\ \x01 ü");
    EXPECT_EQ(to_display_string(error),
              "[NT0003] Failed to connect to embedded NATS server: say \"hi\"\n\\ \x01 ü");
    EXPECT_EQ(to_debug_string(error),
              "ApiError { error_code: \"NT0003\", error_msg: \"Failed to connect to embedded NATS "
              "server: say \\\"hi\\\"\\n\\\\ \\u{1} ü\", error_action: Some(\"RETRY\"), "
              "error_key: Some(\"NT0003\"), error_fields: [ApiErrorField { key: \"detail\", "
              "value: \"say \\\"hi\\\"\\n\\\\ \\u{1} ü\" }] }");

    // An unknown code has no action and with_message removes the key, so both optional members
    // print as None.
    const ApiError bare = api_error_from_code("OR1002").with_message("m");
    EXPECT_EQ(to_debug_string(bare),
              "ApiError { error_code: \"OR1002\", error_msg: \"m\", error_action: None, "
              "error_key: None, error_fields: [] }");
}

}  // namespace
}  // namespace ozmira_shared::error
