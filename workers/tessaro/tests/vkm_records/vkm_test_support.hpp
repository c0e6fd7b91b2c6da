// Helpers of the VKM record tests: a message built around a `result` text, and the decoding
// error's parts as one comparable row.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "ozmira_shared/codec/api.hpp"
#include "ozmira_shared/error/api_error.hpp"

namespace vkm_records_test {

namespace codec = ozmira_shared::codec;
using ozmira_shared::error::ApiError;

// A parsed message whose envelope accepts and whose `result` is `result_text` (a JSON text).
inline codec::Value accepted_message(std::string_view result_text) {
    std::string text = R"({"response_code":0,"result":)";
    text.append(result_text);
    text.push_back('}');
    auto v = codec::parse_value(text);
    EXPECT_TRUE(v) << text;
    return v ? *v : codec::Value();
}

inline codec::Value parsed(std::string_view text) {
    auto v = codec::parse_value(text);
    EXPECT_TRUE(v) << text;
    return v ? *v : codec::Value();
}

// The decoding error of the entry points, reduced to what the tables compare.
struct DecodeFailure {
    std::string field;    // the `field` field (the path text)
    std::string message;  // the reader's text after "... at <path>: "

    friend bool operator==(const DecodeFailure&, const DecodeFailure&) = default;
};

inline std::ostream& operator<<(std::ostream& os, const DecodeFailure& f) {
    return os << "{field=" << f.field << ", message=" << f.message << "}";
}

// Checks the frame every decoding error shares and returns its varying parts.
inline DecodeFailure decode_failure_of(const ApiError& e, std::string_view code,
                                       std::string_view dto) {
    EXPECT_EQ(e.error_code, code);
    EXPECT_EQ(e.error_key.value_or(""), "VKM.decodePayloadFailed");
    if (code == "VKM0002")
        EXPECT_EQ(e.error_action.value_or("none"), "CONTACT_SUPPORT");
    else
        EXPECT_FALSE(e.error_action.has_value());
    DecodeFailure out;
    if (e.error_fields.size() == 2 && e.error_fields[0].key == "dto" &&
        e.error_fields[1].key == "field") {
        EXPECT_EQ(e.error_fields[0].value, dto);
        out.field = e.error_fields[1].value;
    } else {
        ADD_FAILURE() << "fields are not dto, field";
    }
    const std::string prefix =
        "failed to decode VKM response payload for " + std::string(dto) + " at " + out.field + ": ";
    if (e.error_msg.rfind(prefix, 0) == 0)
        out.message = e.error_msg.substr(prefix.size());
    else
        ADD_FAILURE() << "message frame: " << e.error_msg;
    return out;
}

}  // namespace vkm_records_test
