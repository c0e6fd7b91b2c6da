/*
 * Checks how date-only texts are validated, normalized and dropped. The strict check accepts
 * nothing but the dashed ten-character form, while normalization also trims white space, expands
 * eight bare digits and ignores what follows a leading date. The optional variant passes an absent
 * value through and turns unusable text into an absent one, with a warning unless the text is
 * blank. Those warnings are counted on the standard output of a forked child, one per input.
 */
#include "ozmira_shared/utils/date.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "child_capture.hpp"
#include "ozmira_shared/utils/logging.hpp"

namespace ozmira_shared::utils::date {
namespace {

TEST(DateOnly, ParseAcceptsOnlyTheExactForm) {
    struct Case {
        const char* text;
        bool valid;
    };
    // Month and day are checked against 1 to 12 and 1 to 31 separately, without a calendar:
    // 2024-02-31 passes, while month 13 and day 32 fail. Year 0000 is accepted.
    const Case cases[] = {
        {"2024-01-05", true},      {"0000-01-01", true},  {"2024-02-31", true},
        {"9999-12-31", true},      {"2024-00-05", false}, {"2024-13-05", false},
        {"2024-01-00", false},     {"2024-01-32", false}, {" 2024-01-05", false},
        {"2024-01-05 ", false},    {"2024/01/05", false}, {"2024-1-5", false},
        {"20240105", false},       {"2024-01-5x", false}, {"", false},
        {"２０２４-01-05", false},
    };
    for (const Case& c : cases) EXPECT_EQ(parse_date_only(c.text), c.valid) << c.text;
}

TEST(DateOnly, NormalizeAcceptedForms) {
    struct Case {
        std::string text;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"2024-01-05", "2024-01-05"},
        {"  2024-01-05\n", "2024-01-05"},
        {"\t2024-01-05\r\n", "2024-01-05"},
        {"\u00a02024-01-05\u3000", "2024-01-05"},  // Unicode white space is trimmed too
        {"20240105", "2024-01-05"},
        {" 20241231 ", "2024-12-31"},
        {"2024-01-05T09:30:00+08:00", "2024-01-05"},
        {"2024-01-05T23:30:00-05:00", "2024-01-05"},  // no zone conversion
        {"2024-01-05 12:00", "2024-01-05"},
        {"2024-01-05garbage", "2024-01-05"},  // what follows the date is not looked at
        {"2024-02-31", "2024-02-31"},
        {"0000-01-01", "0000-01-01"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(normalize_date_only(c.text), std::optional<std::string>(c.expected)) << c.text;
    }
}

// Run in a child so the warnings can be counted on the installed logging's output.
struct Dropped {
    std::optional<std::string> input;
    bool warns;
};

TEST(DateOnly, DroppedInputsWarnOnceExceptBlanksAndAbsentValues) {
    const std::vector<Dropped> cases = {
        {"2024/01/05", true},
        {"05.01.2024", true},
        {"2024-1-5", true},
        {"2024-01-5", true},  // nine characters
        {"20241305", true},   // month 13
        {"20240100", true},   // day 00
        {"2024010", true},
        {"２０２４0105", true},         // digits outside ASCII
        {"2024-01-0\xc3\xa9xx", true},  // bytes ten and eleven inside one character
        {"yesterday", true},
        {"", false},
        {" \t\n ", false},
        {std::nullopt, false},
    };
    for (const Dropped& c : cases) {
        ozmira_test::ChildOptions options;
        // The child starts without an inherited log filter and with colours turned off, so the
        // caller's environment cannot change the line that is matched below.
        options.env = {{"RUST_LOG", std::nullopt}, {"NO_COLOR", "1"}};
        const auto child = ozmira_test::run_in_child(
            [&c] {
                // The guard needs a name so that it lives until the lambda returns; a temporary
                // would end before the call that logs.
                auto guard = logging::init_logging("info");
                // The child reports through its exit code: 0 when the input was dropped, 1 when a
                // date came back.
                return normalize_optional_date_only(c.input) == std::nullopt ? 0 : 1;
            },
            options);
        const std::string label = c.input.value_or("<absent>");
        EXPECT_EQ(child.exit_code, 0) << label;
        const auto lines = ozmira_test::split_lines(child.out);
        if (c.warns) {
            // ASSERT, because lines[0] is read next and must exist.
            ASSERT_EQ(lines.size(), 1u) << label;
            // No warning case has white space around it, so the logged text equals the input. The
            // input is present here, since the absent case expects no warning.
            const std::string trimmed(c.input->begin(), c.input->end());
            EXPECT_TRUE(
                lines[0].ends_with(" WARN [date] invalid date-only input dropped: " + trimmed))
                << lines[0];
        } else {
            EXPECT_TRUE(lines.empty()) << label << ": " << child.out;
        }
    }
}

TEST(DateOnly, OptionalPassesTextsThrough) {
    EXPECT_EQ(normalize_optional_date_only(std::string("20240105")), "2024-01-05");
    EXPECT_EQ(normalize_optional_date_only(std::nullopt), std::nullopt);
}

}  // namespace
}  // namespace ozmira_shared::utils::date
