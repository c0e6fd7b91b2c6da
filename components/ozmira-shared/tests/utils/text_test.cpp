#include "ozmira_shared/utils/text.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "ozmira_shared/utils/utf8_lossy.hpp"

namespace ozmira_shared::utils::text {
namespace {

TEST(DebugQuoted, EscapesWhatWouldHideWhereAValueEnds) {
    struct Case {
        std::string in;
        std::string out;
    };
    const Case cases[] = {
        {"", R"("")"},
        {"plain", R"("plain")"},
        {"say \"hi\"", R"("say \"hi\"")"},
        {"C:\\path", R"("C:\\path")"},
        {"a\nb\rc\td", R"("a\nb\rc\td")"},
        {std::string("a\0b", 3), R"("a\0b")"},
        {"\x01\x1f\x7f", R"("\u{1}\u{1f}\u{7f}")"},
        {"\u0085|\u009f", R"("\u{85}|\u{9f}")"},  // C1 controls
        {"\u00e9\u4e2d", "\"\u00e9\u4e2d\""},     // other non-ASCII stays as it is
        {"\xc2", "\"\xc2\""},                     // a lone lead byte is copied, not read past
        // Nothing invisible, joining or spacing other than the space stands unmarked.
        {"it's a b", R"("it's a b")"},
        {"\u00a0|\u3000|\u2028|\u2029", R"("\u{a0}|\u{3000}|\u{2028}|\u{2029}")"},  // Zs, Zl, Zp
        {"\u200b\ufeff\u202e\u00ad", R"("\u{200b}\u{feff}\u{202e}\u{ad}")"},        // Cf
        {"e\u0301|\u00e9",
         "\"e\\u{301}|\u00e9\""},  // a combining accent; the composed letter stays
        {"\ue000|\U0010ffff|\u0378", R"("\u{e000}|\u{10ffff}|\u{378}")"},  // Co, Cn
        {"\U0001f600\u4e2d\u0627", "\"\U0001f600\u4e2d\u0627\""},  // symbols and letters stay
        {"\xed\xa0\x80", "\"\xed\xa0\x80\""},  // an encoded surrogate is not UTF-8: copied
    };
    for (const Case& c : cases) {
        std::string out;
        append_debug_quoted(out, c.in);
        EXPECT_EQ(out, c.out) << c.in;
    }
}

// A value of a megabyte (a bad reply) is quoted in part and marked with its length; a value at
// the limit keeps its exact form; a cut never splits a character.
TEST(DebugQuoted, LongValuesAreCutAndMarked) {
    struct Case {
        const char* name;
        std::string in;
        std::string out;
    };
    const std::string at_limit(kDebugQuoteLimit, 'a');
    const std::string two_byte_across = std::string(kDebugQuoteLimit - 1, 'b') + "\u00e9" + "tail";
    const Case cases[] = {
        {"at the limit", at_limit, "\"" + at_limit + "\""},
        {"one byte over", at_limit + "z",
         "\"" + at_limit + "\"... (" + std::to_string(kDebugQuoteLimit + 1) + " bytes)"},
        {"a megabyte", std::string(1 << 20, 'x'),
         "\"" + std::string(kDebugQuoteLimit, 'x') + "\"... (1048576 bytes)"},
        {"a character across the limit", two_byte_across,
         "\"" + std::string(kDebugQuoteLimit - 1, 'b') + "\"... (" +
             std::to_string(two_byte_across.size()) + " bytes)"},
    };
    for (const Case& c : cases) {
        std::string out;
        append_debug_quoted(out, c.in);
        EXPECT_EQ(out, c.out) << c.name;
    }
}

TEST(ControlsEscaped, OnlyControlCharactersAreEscaped) {
    std::string out;
    append_controls_escaped(
        out, "forged\n2025-01-01T00:00:00Z  INFO x \"q\" C:\\d \x1b[31mred\u009b\r\t");
    EXPECT_EQ(out, R"(forged\n2025-01-01T00:00:00Z  INFO x "q" C:\d \u{1b}[31mred\u{9b}\r\t)");
}

// A received text shown to a user: controls as a log line writes them, and every bidirectional
// formatting character escaped too; other text, quotes and bytes that are not UTF-8 as they are.
TEST(OutsideTextEscaped, ControlsAndBidirectionalFormattingAreEscaped) {
    struct Case {
        std::string in;
        std::string out;
    };
    const Case cases[] = {
        {"", ""},
        {"bad password", "bad password"},
        {std::string("a\0b\u202ec", 7), R"(a\0b\u{202e}c)"},
        {"\u202a\u202b\u202c\u202d|\u2066\u2067\u2068\u2069|\u200e\u200f\u061c",
         R"(\u{202a}\u{202b}\u{202c}\u{202d}|\u{2066}\u{2067}\u{2068}\u{2069}|\u{200e}\u{200f}\u{61c})"},
        {"line\nforged\x1b[31m\u009b", R"(line\nforged\u{1b}[31m\u{9b})"},
        {"\"q\" C:\\d \u00e9\u4e2d\u0627\u200b", "\"q\" C:\\d \u00e9\u4e2d\u0627\u200b"},
        {"\xff\xe2\x80", "\xff\xe2\x80"},
    };
    for (const Case& c : cases) {
        std::string out;
        append_outside_text_escaped(out, c.in);
        EXPECT_EQ(out, c.out) << c.in;
    }
}

TEST(DebugQuoted, OptionalTexts) {
    std::string out;
    append_debug_optional(out, std::nullopt);
    out += ' ';
    append_debug_optional(out, std::string("x\"y"));
    EXPECT_EQ(out, R"(None Some("x\"y"))");
}

// One replacement for each maximal ill-formed part, as browsers decode.
TEST(Utf8Lossy, EachIllFormedPartBecomesOneReplacement) {
    const std::pair<std::string, std::string> cases[] = {
        {"plain \xC3\xA9", "plain \xC3\xA9"},
        {"a\xFF"
         "b",
         "a\xEF\xBF\xBD"
         "b"},
        {"\xE2\x82", "\xEF\xBF\xBD"},  // cut off: one
        {"\xE2\x82x", "\xEF\xBF\xBDx"},
        {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},                  // overlong: two strays
        {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // a surrogate
        {"\xF0\x9F\x98", "\xEF\xBF\xBD"},
        {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
        {"\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(to_utf8_lossy(in), out);
}

}  // namespace
}  // namespace ozmira_shared::utils::text
