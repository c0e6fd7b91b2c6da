/*
 * Exercises the decoding of an adapter's reply, which may be a bare acknowledgement or one wrapped
 * in an envelope as its payload. A readable acknowledgement ends as its data, as the error it
 * carries, or as an error built from the code the caller passes in. A reply that reads as neither
 * form gives that code's error with the parser's text as its detail, and is the only kind that is
 * logged. The tables run the same replies through both forms, and the last test captures a child
 * process's output to count log lines.
 */
#include "ozmira_shared/wire/ack_decode.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../utils/child_capture.hpp"
#include "ozmira_shared/codec/codec.hpp"
#include "ozmira_shared/error/error_handler.hpp"
#include "ozmira_shared/utils/logging.hpp"

// A data record that, unlike the empty one, refuses null.
struct SessionLike {
    std::string token;
    std::uint64_t expires_at = 0;
    // Comparing whole Result values, as the session test does, needs equality on the data type.
    friend bool operator==(const SessionLike&, const SessionLike&) = default;
};
template <>
struct ozmira_shared::codec::Describe<SessionLike> {
    // The quoted names are the JSON keys the decoder looks for; changing one here means changing
    // the reply texts in the tests too.
    static constexpr auto decl = record<SessionLike>("SessionLike")
                                     .members(field("token", &SessionLike::token),
                                              field("expires_at", &SessionLike::expires_at));
};

namespace ozmira_shared::nats {
namespace {

using error::api_error_from_code;
using error::ApiError;
using Texts = std::vector<std::string>;
// Data of any depth.
using Values = std::vector<codec::Value>;

// The acknowledgement is spliced in as raw text, so a malformed one stays malformed inside an
// otherwise valid envelope.
std::string enveloped(const std::string& ack) {
    return R"({"payload":)" + ack + R"(,"timestamp":"2025-03-01T08:15:30.000Z","request_id":"r"})";
}

const ApiError kWorkerError = api_error_from_code("BW0001")
                                  .with_field("worker", "vkm")
                                  .with_field("detail", "x")
                                  .with_key("BW0001.spawnFailed");
// Built from kWorkerError, so it must stay below it: namespace-scope objects in one source file
// are initialised in the order they are defined.
const std::string kWorkerErrorJson = *codec::write_text(kWorkerError);

TEST(DecodeAdapterAck, BareAndEnvelopedRepliesGiveTheSameResult) {
    struct Case {
        std::string ack;
        Result<Texts, ApiError> expected;
    };
    // The ok flag alone picks the side: with true an error beside the data is ignored, and with
    // false any data is ignored. False without an error counts as malformed, and true with missing
    // or null data as empty, since a list of texts cannot be made from null.
    const std::vector<Case> cases = {
        {R"({"ok":true,"data":[]})", Texts{}},
        {R"({"ok":true,"data":["a","b"]})", Texts{"a", "b"}},
        {R"({"ok":true,"data":["a"],"error":)" + kWorkerErrorJson + "}", Texts{"a"}},
        {R"({"ok":false,"error":)" + kWorkerErrorJson + "}", Err(kWorkerError)},
        {R"({"ok":false,"data":["a"],"error":)" + kWorkerErrorJson + "}", Err(kWorkerError)},
        {R"({"ok":false})",
         Err(api_error_from_code("ST0004").with_message("adapter returned malformed ack"))},
        {R"({"ok":false,"data":["a"]})",
         Err(api_error_from_code("ST0004").with_message("adapter returned malformed ack"))},
        {R"({"ok":true})", Err(api_error_from_code("ST0004")
                                   .with_message("adapter returned empty ack payload")
                                   .with_key("ST0004"))},
        {R"({"ok":true,"data":null})", Err(api_error_from_code("ST0004")
                                               .with_message("adapter returned empty ack payload")
                                               .with_key("ST0004"))},
    };
    for (const Case& c : cases) {
        // The third form pads the reply with the four characters JSON allows as white space. A
        // vertical tab is not one of them, and the undecodable replies below include one.
        for (const std::string& body : {c.ack, enveloped(c.ack), " \t\r\n" + c.ack + " \n\t\r"}) {
            EXPECT_EQ(decode_adapter_ack<Texts>(body, "ST0004"), c.expected) << body;
        }
    }
    // The malformed-ack error has no key; the empty-payload error keeps the code as key.
    EXPECT_EQ(decode_adapter_ack<Texts>(R"({"ok":false})", "ST0004").error().error_key,
              std::nullopt);
    // The action follows from the code passed in: ST0004 gives RETRY here, while MD0004 gives
    // CONTACT_SUPPORT below.
    EXPECT_EQ(decode_adapter_ack<Texts>(R"({"ok":true})", "ST0004").error().error_action, "RETRY");
}

TEST(DecodeAdapterAck, TheEmptyDataRecordIsTheOnlyOneThatAcceptsAMissingData) {
    for (const char* body : {R"({"ok":true})", R"({"ok":true,"data":null})"}) {
        EXPECT_TRUE(decode_adapter_ack<EmptyData>(body, "NT0003")) << body;
        EXPECT_TRUE(decode_adapter_ack<EmptyData>(enveloped(body), "NT0003")) << body;
        const auto session = decode_adapter_ack<SessionLike>(body, "AU0108");
        ASSERT_FALSE(session);
        EXPECT_EQ(session.error().error_msg, "adapter returned empty ack payload");
        EXPECT_EQ(session.error().error_key, "AU0108");
    }
    const auto session = decode_adapter_ack<SessionLike>(
        enveloped(R"({"ok":true,"data":{"token":"t","expires_at":5}})"), "AU0108");
    // The extra parentheses keep the commas in the template arguments and in the braces from
    // splitting the macro's arguments.
    EXPECT_EQ(session, (Result<SessionLike, ApiError>(SessionLike{"t", 5})));
}

// The reply is neither form: the decode code's record, with the envelope reading's text.
struct Undecodable {
    std::string body;
    // Only a fragment of the parser's text, looked up with find, so a row can leave out the
    // position when it does not matter.
    std::string detail_mentions;
    bool any_data = false;  // read the data as any JSON value instead of a list of texts
};

std::vector<Undecodable> undecodable_replies() {
    std::string deep_ok = R"({"ok":true,"data":)";
    // Copied while the text is still only the 18-byte opening, before the first loop adds brackets
    // to it.
    std::string deep_bad = deep_ok;
    // 127 open arrays and objects in all still read; one more is refused.
    for (int i = 0; i < 126; ++i) deep_ok += "[";
    deep_ok += std::string(126, ']') + "}";
    // With the outer object, 127 brackets make 128 open levels, one too many. The opening takes
    // columns 1 to 18, so the bracket that is refused stands at column 18 + 127 = 145, the
    // position expected in the last row.
    for (int i = 0; i < 127; ++i) deep_bad += "[";
    deep_bad += std::string(127, ']') + "}";
    return {
        {"", "EOF while parsing a value"},
        {"not json", "expected ident at line 1 column 2"},
        {"}", "expected value at line 1 column 1"},
        // A bare acknowledgement with anything but white space after it is read again as an
        // envelope, which then lacks its payload.
        {R"({"ok":true,"data":[]} x)", "missing field `payload` at line 1 column 21"},
        {R"({"ok":true,"data":[]}{})", "missing field `payload`"},
        {R"({"ok":true,"data":[]})" + std::string("\v"), "missing field `payload`"},
        {R"({"data":[]})", "missing field `payload`"},  // describes the envelope attempt
        {R"({"ok":true,"ok":true,"data":[]})", "missing field `payload`"},
        {R"({"ok":true,"data":{}})", "missing field `payload`"},  // data of the wrong shape
        {enveloped(R"({"ok":true,"data":{}})"), "invalid type: map, expected a sequence"},
        {R"({"payload":{"ok":true},"timestamp":"t"})", "missing field `request_id`"},
        {enveloped(R"({"ok":true})") + " x", "trailing characters"},
        {"[true]", "expected struct NatsAck"},  // the array form of an envelope
        {"5", "expected struct NatsEnvelope"},
        {enveloped(deep_bad), "recursion limit exceeded", true},
        // Bare, the too-deep data fails the acknowledgement, and the envelope reading, to which
        // it is an unknown member, refuses its nesting the same way.
        {deep_bad, "recursion limit exceeded at line 1 column 145", true},
    };
}

TEST(DecodeAdapterAck, UndecodableRepliesGiveTheCodesErrorWithTheEnvelopeReadingsText) {
    for (const Undecodable& c : undecodable_replies()) {
        // Both branches of the conditional need one result type, so map turns the list of texts
        // into Values. It touches only a successful result; the errors under test pass through
        // unchanged.
        const auto result = c.any_data
                                ? decode_adapter_ack<Values>(c.body, "MD0004")
                                : decode_adapter_ack<Texts>(c.body, "MD0004").map([](Texts t) {
                                      return Values{codec::Value(std::move(t.at(0)))};
                                  });
        ASSERT_FALSE(result) << c.body;
        const ApiError& error = result.error();
        EXPECT_EQ(error.error_code, "MD0004");
        EXPECT_EQ(error.error_key, "MD0004");
        EXPECT_EQ(error.error_action, "CONTACT_SUPPORT");
        // Must stop the test on a mismatch, because the lines after it index the first field.
        ASSERT_EQ(error.error_fields.size(), 1u);
        EXPECT_EQ(error.error_fields[0].key, "detail");
        const std::string& detail = error.error_fields[0].value;
        EXPECT_NE(detail.find(c.detail_mentions), std::string::npos) << c.body << ": " << detail;
        EXPECT_EQ(error.error_msg, "Failed to parse metadata result: " + detail);
    }
}

TEST(DecodeAdapterAck, NestingUpToTheLimitReads) {
    std::string body = R"({"ok":true,"data":)";
    // 126 arrays inside the one object make exactly 127 open levels, the deepest that still reads.
    body += std::string(126, '[') + std::string(126, ']') + "}";
    EXPECT_TRUE(decode_adapter_ack<Values>(body, "MD0004"));
}

TEST(DecodeAdapterAck, AVeryLargeReplyIsDecodedLikeAnyOther) {
    // Each text takes 43 bytes in JSON with its quotes and comma, so the list alone is about 8.6
    // million bytes, enough for the size check below.
    Texts many(200'000, std::string(40, 'p'));
    const std::string body =
        *codec::write_text(*NatsEnvelope<Texts>::wrap(NatsAck<Texts>::success(many)));
    ASSERT_GT(body.size(), 8'000'000u);
    const auto result = decode_adapter_ack<Texts>(body, "MD0004");
    ASSERT_TRUE(result);
    EXPECT_EQ(result->size(), many.size());
}

TEST(DecodeAdapterAck, OnlyAnUndecodableReplyIsLogged) {
    ozmira_test::ChildOptions options;
    // NO_COLOR asks for plain output; colour codes inside the line would break the text search at
    // the end.
    options.env = {{"RUST_LOG", std::nullopt}, {"NO_COLOR", "1"}};
    const auto child = ozmira_test::run_in_child(
        [] {
            // Kept in a named variable so that it lives until the child's function returns, after
            // the last decode.
            auto guard = utils::logging::init_logging("info");
            const std::string worker_error = R"({"ok":false,"error":)" + kWorkerErrorJson + "}";
            // Two of these replies and the worker error after them decode to errors, yet they are
            // readable acknowledgements and must leave no line. Only the final {} is neither form,
            // which accounts for the single line expected.
            for (const char* body :
                 {R"({"ok":true,"data":["a"]})", R"({"ok":false})", R"({"ok":true})"}) {
                (void)decode_adapter_ack<Texts>(body, "MD0004");
            }
            (void)decode_adapter_ack<Texts>(worker_error, "MD0004");
            (void)decode_adapter_ack<Texts>("{}", "MD0004");
            return 0;
        },
        options);
    ASSERT_EQ(child.exit_code, 0) << child.err;
    const auto lines = ozmira_test::split_lines(child.out);
    ASSERT_EQ(lines.size(), 1u) << child.out;
    EXPECT_NE(lines[0].find(" WARN [ApiError] code=MD0004 key=Some(\"MD0004\") msg=Failed to parse "
                            "metadata result: missing field `payload`"),
              std::string::npos)
        << lines[0];
}

}  // namespace
}  // namespace ozmira_shared::nats
