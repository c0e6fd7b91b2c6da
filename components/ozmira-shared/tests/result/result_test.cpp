#include "ozmira_shared/result.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

using ozmira_shared::Err;
using ozmira_shared::Ok;
using ozmira_shared::Result;

Result<int, std::string> parse_digit(char c) {
    if (c < '0' || c > '9') return Err(std::string("not a digit: ") + c);
    return c - '0';
}

TEST(Result, CarriesValueOrError) {
    auto good = parse_digit('7');
    ASSERT_TRUE(good);
    EXPECT_EQ(*good, 7);

    auto bad = parse_digit('x');
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error(), "not a digit: x");
    EXPECT_EQ(bad.value_or(-1), -1);
}

TEST(Result, SameTypeForValueAndErrorStaysUnambiguous) {
    Result<std::string, std::string> value = std::string("v");
    Result<std::string, std::string> error = Err(std::string("e"));
    EXPECT_TRUE(value.has_value());
    EXPECT_FALSE(error.has_value());
    EXPECT_EQ(error.error(), "e");
}

TEST(Result, ChainsAndMaps) {
    auto doubled = parse_digit('4').map([](int v) { return v * 2; });
    EXPECT_EQ(*doubled, 8);
    auto chained = parse_digit('x').and_then([](int v) -> Result<int, std::string> { return v; });
    EXPECT_EQ(chained.error(), "not a digit: x");
    auto relabelled = parse_digit('x').map_error([](std::string e) { return e.size(); });
    EXPECT_EQ(relabelled.error(), std::string("not a digit: x").size());
}

TEST(Result, HoldsMoveOnlyValues) {
    Result<std::unique_ptr<int>, std::string> r = std::make_unique<int>(3);
    auto owned = std::move(r).value();
    EXPECT_EQ(*owned, 3);
}

struct NoDefault {
    explicit NoDefault(int v) : value(v) {}
    int value;
};

TEST(Result, VoidResultWhoseErrorHasNoDefault) {
    Result<void, NoDefault> ok = Ok;
    Result<void, NoDefault> failed = Err(NoDefault(7));
    EXPECT_TRUE(ok);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().value, 7);
}

TEST(Result, VoidSuccessAndFailure) {
    Result<void, std::string> ok = Ok;
    Result<void, std::string> failed = Err(std::string("boom"));
    EXPECT_TRUE(ok);
    EXPECT_FALSE(failed);
    EXPECT_EQ(failed.error(), "boom");
    EXPECT_EQ(std::move(failed).map_error([](std::string e) { return e.size(); }).error(), 4u);
}

}  // namespace
