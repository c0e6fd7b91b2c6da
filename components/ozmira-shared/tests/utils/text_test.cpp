#include "ozmira_shared/utils/text.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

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
        {"\u0085|\u009f", R"("\u{85}|\u{9f}")"},   // C1 controls
        {"\u00e9\u4e2d", "\"\u00e9\u4e2d\""},      // other non-ASCII stays as it is
        {"\xc2", "\"\xc2\""},                      // a lone lead byte is copied, not read past
    };
    for (const Case& c : cases) {
        std::string out;
        append_debug_quoted(out, c.in);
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

}  // namespace
}  // namespace ozmira_shared::utils::text
