// The serialized forms of the error record and the command reply.
#include "ozmira_shared/error/api_error.hpp"

#include <gtest/gtest.h>

#include "ozmira_shared/codec/codec.hpp"

namespace {

namespace codec = ozmira_shared::codec;
using ozmira_shared::error::ApiError;
using ozmira_shared::error::ApiErrorField;

// Pins how the error record is written and what is accepted when it is read. The record from
// bare(), with no action, key or fields, is the smallest case and serves both tests. Writing is
// compared in compact, pretty and tree form, then read back for equality. Reading runs each row
// through JSON text and through a value tree, and compares errors with their position cut off, so
// that one expected text fits both.
ApiError bare() {
    return ApiError{"OR0001", "Operation invalid", std::nullopt, std::nullopt, {}};
}

TEST(ApiErrorForm, WrittenMembersAndOrder) {
    EXPECT_EQ(
        *codec::write_text(bare()),
        R"({"errorCode":"OR0001","errorMsg":"Operation invalid","errorAction":null,"errorFields":[]})");
    // The key here is empty but present, so it is written as "", whereas the absent key of bare()
    // is left out. The fields form a list and not a map, so two entries named "detail" both
    // survive in order, and `{detail}` in the message is written unchanged.
    ApiError full{
        "VKM0002", "decode: {detail}", "CONTACT_SUPPORT", "", {{"detail", "x"}, {"detail", "y"}}};
    EXPECT_EQ(
        *codec::write_text(full),
        R"({"errorCode":"VKM0002","errorMsg":"decode: {detail}","errorAction":"CONTACT_SUPPORT","errorKey":"",)"
        R"("errorFields":[{"key":"detail","value":"x"},{"key":"detail","value":"y"}]})");
    // The value tree sorts the members; the text forms keep the order above.
    EXPECT_EQ(
        codec::value_text(*codec::to_value(full)),
        R"({"errorAction":"CONTACT_SUPPORT","errorCode":"VKM0002","errorFields":[{"key":"detail","value":"x"},)"
        R"({"key":"detail","value":"y"}],"errorKey":"","errorMsg":"decode: {detail}"})");
    EXPECT_EQ(*codec::write_pretty(bare()),
              "{\n  \"errorCode\": \"OR0001\",\n  \"errorMsg\": \"Operation invalid\",\n  "
              "\"errorAction\": null,\n  \"errorFields\": []\n}");
    // Equality after the round trip needs the reader to undo both ways of writing an absent value:
    // the null action and the omitted key have to come back as none.
    for (const ApiError& e : {bare(), full}) {
        auto back = codec::read_text<ApiError>(*codec::write_text(e));
        ASSERT_TRUE(back);
        EXPECT_EQ(*back, e);
    }
}

TEST(ApiErrorForm, Reading) {
    const ApiError base = bare();
    struct Case {
        const char* input;
        std::string outcome;  // "ok" or the error without position
    };
    // The array form is stricter than the object form. An object may leave out `errorAction`, but
    // an array must reach that position: two elements are refused, three pass, and the last two
    // fall back to defaults. Leaving out `errorFields` is fine, while giving it as null is an
    // error. Unknown names are skipped, so `error_code` ends up as a missing `errorCode`.
    const std::vector<Case> cases = {
        {R"({"errorCode":"OR0001","errorMsg":"Operation invalid"})", "ok"},
        {R"({"errorMsg":"Operation invalid","errorCode":"OR0001","errorAction":null,"errorKey":null,"detail":{"a":[1]}})",
         "ok"},
        {R"({"errorCode":"OR0001","errorMsg":"Operation invalid","errorFields":[]})", "ok"},
        {R"(["OR0001","Operation invalid",null])", "ok"},
        {R"(["OR0001","Operation invalid",null,null,[]])", "ok"},
        {R"({"errorMsg":"m"})", "missing field `errorCode`"},
        {R"({})", "missing field `errorCode`"},
        {R"({"errorCode":"OR0001"})", "missing field `errorMsg`"},
        {R"({"error_code":"OR0001","error_msg":"m"})", "missing field `errorCode`"},
        {R"({"errorCode":"OR0001","errorMsg":"m","errorFields":null})",
         "invalid type: null, expected a sequence"},
        {R"({"errorCode":"OR0001","errorCode":"OR0001","errorMsg":"m"})",
         "duplicate field `errorCode`"},
        {R"({"errorCode":5,"errorMsg":"m"})", "invalid type: integer `5`, expected a string"},
        {R"({"errorCode":"a","errorMsg":"m","errorAction":1})",
         "invalid type: integer `1`, expected a string"},
        {R"(["OR0001","m"])", "invalid length 2, expected struct ApiError with 5 elements"},
        {R"([])", "invalid length 0, expected struct ApiError with 5 elements"},
        {R"(true)", "invalid type: boolean `true`, expected struct ApiError"},
        {R"({"errorCode":"a","errorMsg":"m","errorFields":[{"key":"k","value":1}]})",
         "invalid type: integer `1`, expected a string"},
        {R"({"errorCode":"a","errorMsg":"m","errorFields":[{"key":"k","value":null}]})",
         "invalid type: null, expected a string"},
        {R"({"errorCode":"a","errorMsg":"m","errorFields":[["k"]]})",
         "invalid length 1, expected struct ApiErrorField with 2 elements"},
        {R"({"errorCode":"a","errorMsg":"m","errorFields":[{"value":"v"}]})",
         "missing field `key`"},
        {R"({"errorCode":"a","errorMsg":"m","errorFields":["k"]})",
         "invalid type: string \"k\", expected struct ApiErrorField"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        auto t = codec::read_text<ApiError>(c.input);
        std::string got = t ? "ok" : t.error().text();
        // Only the text route adds a position. Without this cut, the outcome column would have to
        // differ between the routes.
        if (auto at = got.find(" at line "); at != std::string::npos) got.resize(at);
        EXPECT_EQ(got, c.outcome);
        auto v = codec::read_value<ApiError>(*codec::parse_value(c.input));
        // The value tree cannot hold a repeated name; every other outcome is the same.
        if (c.outcome.rfind("duplicate", 0) != 0) {
            // The prefix test above it skips rows whose outcome starts with "duplicate", because
            // the parsed tree has already merged the two names and reads without that error.
            EXPECT_EQ(v ? "ok" : v.error().text(), c.outcome);
        }
        if (t && c.outcome == "ok") {
            // Works for each "ok" row because they all use the code of bare(); a new accepted row
            // needs "OR0001" as well.
            EXPECT_EQ(t->error_code, base.error_code);
        }
    }
    // An array of six elements is refused on every carrier.
    EXPECT_EQ(codec::read_text<ApiError>(R"(["a","m",null,null,[],1])").error().text(),
              "trailing characters at line 1 column 23");
    // The two routes notice the extra element differently. The text reader has its five elements
    // and meets a sixth at column 23, where it wanted the end of the array; the tree already knows
    // that the length is 6.
    EXPECT_EQ(codec::read_value<ApiError>(*codec::parse_value(R"(["a","m",null,null,[],1])"))
                  .error()
                  .text(),
              "invalid length 6, expected fewer elements in array");

    // Null key and action read as none; the key is then left out again, the action written null.
    auto e = codec::read_text<ApiError>(
        R"({"errorCode":"a","errorMsg":"m","errorKey":null,"errorFields":[["k","1"],{"value":"2","key":"k"}]})");
    ASSERT_TRUE(e);
    EXPECT_FALSE(e->error_key);
    // The first entry is given by position, key then value, and the second as an object with its
    // members reversed. Both read into the same kind of pair, and the equal keys are not merged.
    EXPECT_EQ(e->error_fields, (std::vector<ApiErrorField>{{"k", "1"}, {"k", "2"}}));
    EXPECT_EQ(
        *codec::write_text(*e),
        R"({"errorCode":"a","errorMsg":"m","errorAction":null,"errorFields":[{"key":"k","value":"1"},{"key":"k","value":"2"}]})");
}

}  // namespace
