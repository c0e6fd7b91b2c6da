#include "ozmira_shared/utils/month_code.hpp"

#include <gtest/gtest.h>

namespace ozmira_shared::utils {
namespace {

TEST(FuturesMonthCode, LetterOfTheMonthAndTwoYearDigits) {
    const std::pair<const char*, std::optional<std::string>> cases[] = {
        {"202503", "H25"},
        {"202501", "F25"},
        {"199912", "Z99"},
        {"203006", "M30"},
        {"202500", std::nullopt},
        {"202513", std::nullopt},
        {"2025031", std::nullopt},
        {"20253", std::nullopt},
        {"2025-3", std::nullopt},
        {"", std::nullopt},
        {"２０２５０３", std::nullopt},
    };
    for (const auto& [text, want] : cases) EXPECT_EQ(futures_month_code(text), want) << text;
}

}  // namespace
}  // namespace ozmira_shared::utils
