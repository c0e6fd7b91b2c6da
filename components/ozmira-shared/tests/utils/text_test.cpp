#include "ozmira_shared/utils/text.hpp"

#include <gtest/gtest.h>

#include <string>

namespace ozmira_shared::utils::text {
namespace {

TEST(TrimWhiteSpace, TrimsUnicodeWhiteSpaceAtBothEndsOnly) {
    struct Case {
        std::string in;
        std::string out;
    };
    const Case cases[] = {
        {"", ""},
        {"   ", ""},
        {" a b ", "a b"},
        {"\t\n\v\f\rx\r\n", "x"},
        {"\u0085x\u00a0", "x"},                          // next line, no-break space (2 bytes)
        {"\u2003\u2028x\u2029\u202f\u205f\u3000", "x"},  // 3-byte separators
        {"\u1680x", "x"},
        {"x\u200b", "x\u200b"},      // zero-width space is not white space
        {"\u00e9", "\u00e9"},        // a 2-byte letter is kept whole
        {"a\u3000b", "a\u3000b"},    // inner white space stays
        {"\xa0x", "\xa0x"},          // a stray continuation byte is not white space
        {"x\xe3\x80", "x\xe3\x80"},  // a truncated sequence at the end is kept
        {std::string("\0x", 2), std::string("\0x", 2)},  // NUL is not white space
    };
    for (const Case& c : cases) EXPECT_EQ(trim_white_space(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace ozmira_shared::utils::text
