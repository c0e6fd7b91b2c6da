#include "ozmira_shared/utils/white_space.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace {

using ozmira_shared::utils::white_space::is_white_space;
using ozmira_shared::utils::white_space::trim_white_space;

// UTF-8 of one code point, written here independently of the code under test.
std::string utf8(char32_t cp) {
    std::string out;
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
    return out;
}

// The characters with the Unicode White_Space property.
constexpr char32_t kWhiteSpace[] = {
    0x0009, 0x000A, 0x000B, 0x000C, 0x000D, 0x0020, 0x0085, 0x00A0, 0x1680,
    0x2000, 0x2001, 0x2002, 0x2003, 0x2004, 0x2005, 0x2006, 0x2007, 0x2008,
    0x2009, 0x200A, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000,
};

// Characters that a C-locale isspace, a "looks blank" heuristic or an older Unicode table would
// wrongly count as white space, and neighbours of real white space in the encoding.
constexpr char32_t kNotWhiteSpace[] = {
    0x0000, 0x0008, 0x000E, 0x001C, 0x001D, 0x001E, 0x001F, 0x0021,  0x0084,
    0x0086, 0x009F, 0x00A1, 0x180E, 0x1681, 0x200B, 0x200C, 0x200D,  0x2027,
    0x202A, 0x202E, 0x2060, 0x205E, 0x2800, 0x3001, 0xFEFF, 0x1F600,
};

TEST(WhiteSpace, EveryWhiteSpaceCharacterIsTrimmedFromBothEnds) {
    for (char32_t cp : kWhiteSpace) {
        SCOPED_TRACE(testing::Message() << "U+" << std::hex << static_cast<unsigned>(cp));
        EXPECT_TRUE(is_white_space(cp));
        const std::string ws = utf8(cp);
        std::string padded = ws;
        padded.append("scope").append(ws);
        EXPECT_EQ(trim_white_space(padded), "scope");
        EXPECT_EQ(trim_white_space(ws + ws), "");
    }
}

TEST(WhiteSpace, LookalikesAndNeighboursAreKept) {
    for (char32_t cp : kNotWhiteSpace) {
        SCOPED_TRACE(testing::Message() << "U+" << std::hex << static_cast<unsigned>(cp));
        EXPECT_FALSE(is_white_space(cp));
        const std::string text = utf8(cp) + "x" + utf8(cp);
        EXPECT_EQ(trim_white_space(text), text);
    }
}

TEST(WhiteSpace, TrimsRunsOfMixedWhiteSpaceButNotInnerOnes) {
    const struct {
        std::string text;
        std::string trimmed;
    } cases[] = {
        {"", ""},
        {"a", "a"},
        {" \t\r\n a b \v\f", "a b"},
        {utf8(0x3000) + " " + utf8(0x00A0) + "cqg" + std::string(1, '\0') + "c1" + utf8(0x2028) +
             "\t" + utf8(0x0085),
         "cqg" + std::string(1, '\0') + "c1"},
        {"a" + utf8(0x3000) + "b", "a" + utf8(0x3000) + "b"},
        // A character whose last bytes look like an encoded white space: U+3085 ends in 0x85,
        // like U+0085, and U+4E20 is E4 B8 A0, whose tail must not pass for U+00A0.
        {"x" + utf8(0x3085), "x" + utf8(0x3085)},
        {utf8(0x4E20) + "y" + utf8(0x4E20), utf8(0x4E20) + "y" + utf8(0x4E20)},
    };
    for (const auto& c : cases) EXPECT_EQ(trim_white_space(c.text), c.trimmed) << c.text;
}

TEST(WhiteSpace, MalformedBytesAreNeverRemoved) {
    const struct {
        std::string text;
        std::string trimmed;
    } cases[] = {
        // A lone continuation byte, a truncated no-break space, an overlong space (C0 A0) and an
        // overlong next line (E0 82 85).
        {"\x85"
         "a\x85",
         "\x85"
         "a\x85"},
        {"a\xC2", "a\xC2"},
        {"\xC2"
         "a",
         "\xC2"
         "a"},
        {"\xC0\xA0"
         "a\xC0\xA0",
         "\xC0\xA0"
         "a\xC0\xA0"},
        {"\xE0\x82\x85"
         "a",
         "\xE0\x82\x85"
         "a"},
        {" \xFF ", "\xFF"},
    };
    for (const auto& c : cases) EXPECT_EQ(trim_white_space(c.text), c.trimmed);
}

TEST(WhiteSpace, TableOfTrimmedTexts) {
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
