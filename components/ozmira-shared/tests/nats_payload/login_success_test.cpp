// The login acknowledgement's data as the desktop program reads it: which texts are a
// LoginSuccess and which are not.
#include "ozmira_shared/nats/nats_payload/login_success.hpp"

#include <gtest/gtest.h>

#include "ozmira_shared/codec/api.hpp"

namespace ozmira_shared::nats::nats_payload {
namespace {

struct LoginReadCase {
    const char* text;
    std::optional<LoginSuccess> expected;  // none: refused
};

void PrintTo(const LoginReadCase& c, std::ostream* os) {
    *os << c.text;
}

class LoginSuccessReading : public ::testing::TestWithParam<LoginReadCase> {};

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
        LoginReadCase{R"({"token":"t"})", LoginSuccess{"t", std::nullopt, std::nullopt}},
        LoginReadCase{R"({"token":"t","userDetails":{"trader_accs":["A","B"]},"wsRttMs":12})",
                      LoginSuccess{"t", LoginUserDetails{{"A", "B"}}, 12}},
        LoginReadCase{R"({"other":[1,{"x":null}],"token":"t"})",
                      LoginSuccess{"t", std::nullopt, std::nullopt}},
        LoginReadCase{R"({"token":"t","userDetails":null,"wsRttMs":null})",
                      LoginSuccess{"t", std::nullopt, std::nullopt}},
        LoginReadCase{R"(["t"])", LoginSuccess{"t", std::nullopt, std::nullopt}},
        LoginReadCase{R"(["t",null,7])", LoginSuccess{"t", std::nullopt, 7}},
        LoginReadCase{R"({"token":"t","token":"u"})", std::nullopt},
        LoginReadCase{R"({"token":"t","wsRttMs":-1})", std::nullopt},
        LoginReadCase{R"({"token":"t","wsRttMs":12.5})", std::nullopt},
        LoginReadCase{R"({"token":"t","userDetails":"x"})", std::nullopt},
        LoginReadCase{R"({"Token":"t"})", std::nullopt},
        LoginReadCase{R"({"token":5})", std::nullopt}, LoginReadCase{R"([])", std::nullopt},
        LoginReadCase{R"(["t",null,7,8])", std::nullopt}, LoginReadCase{"null", std::nullopt}));

}  // namespace
}  // namespace ozmira_shared::nats::nats_payload

namespace ozmira_shared::nats::nats_payload {
namespace {

// The worker's reply: an absent round-trip time is left out, absent user details are null.
TEST(LoginSuccessWriting, AbsentRoundTripTimeIsLeftOut) {
    const std::pair<LoginSuccess, const char*> cases[] = {
        {LoginSuccess{"t", std::nullopt, std::nullopt}, R"({"token":"t","userDetails":null})"},
        {LoginSuccess{"t", LoginUserDetails{{"A"}}, 12},
         R"({"token":"t","userDetails":{"trader_accs":["A"]},"wsRttMs":12})"},
    };
    for (const auto& [success, text] : cases) {
        auto written = codec::write_text(success);
        ASSERT_TRUE(written);
        EXPECT_EQ(*written, text);
    }
}

}  // namespace
}  // namespace ozmira_shared::nats::nats_payload
