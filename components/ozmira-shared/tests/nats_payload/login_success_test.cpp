// The login acknowledgement's data as the desktop program reads it: which texts are a
// LoginSuccess and which are not.
#include <gtest/gtest.h>

#include "ozmira_shared/nats/nats_payload/login_success.hpp"

namespace ozmira_shared::nats::nats_payload {
namespace {

struct ReadCase {
    const char* text;
    std::optional<LoginSuccess> expected;  // none: refused
};

void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.text; }

class LoginSuccessReading : public ::testing::TestWithParam<ReadCase> {};

TEST_P(LoginSuccessReading, ReadsOrRefuses) {
    const auto& c = GetParam();
    auto read = codec::read_text<LoginSuccess>(c.text);
    if (c.expected) {
        ASSERT_TRUE(read) << read.error().text();
        EXPECT_EQ(*read, *c.expected);
    } else {
        EXPECT_FALSE(read);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Texts, LoginSuccessReading,
    ::testing::Values(
        ReadCase{R"({"token":"t"})", LoginSuccess{"t", std::nullopt, std::nullopt}},
        ReadCase{R"({"token":"t","userDetails":{"trader_accs":["A","B"]},"wsRttMs":12})",
                 LoginSuccess{"t", LoginUserDetails{{"A", "B"}}, 12}},
        ReadCase{R"({"other":[1,{"x":null}],"token":"t"})", LoginSuccess{"t", std::nullopt, std::nullopt}},
        ReadCase{R"({"token":"t","userDetails":null,"wsRttMs":null})", LoginSuccess{"t", std::nullopt, std::nullopt}},
        ReadCase{R"(["t"])", LoginSuccess{"t", std::nullopt, std::nullopt}},
        ReadCase{R"(["t",null,7])", LoginSuccess{"t", std::nullopt, 7}},
        ReadCase{R"({"token":"t","token":"u"})", std::nullopt},
        ReadCase{R"({"token":"t","wsRttMs":-1})", std::nullopt},
        ReadCase{R"({"token":"t","wsRttMs":12.5})", std::nullopt},
        ReadCase{R"({"token":"t","userDetails":"x"})", std::nullopt},
        ReadCase{R"({"Token":"t"})", std::nullopt},
        ReadCase{R"({"token":5})", std::nullopt},
        ReadCase{R"([])", std::nullopt},
        ReadCase{R"(["t",null,7,8])", std::nullopt},
        ReadCase{"null", std::nullopt}));

}  // namespace
}  // namespace ozmira_shared::nats::nats_payload
