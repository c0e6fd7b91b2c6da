// Numbers never go through the process locale: the desktop program's web view sets it from the
// environment, and under a comma-decimal locale a number must still read and write as written.
#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <string>
#include <vector>

#include "ozmira_shared/codec/hash.hpp"
#include "records.hpp"

namespace {

using namespace fixture;
namespace codec = ozmira_shared::codec;

class CommaDecimalLocale : public ::testing::Test {
protected:
    void SetUp() override {
        previous_ = std::setlocale(LC_ALL, nullptr);
        // scripts/setup generates this locale.
        ASSERT_NE(std::setlocale(LC_ALL, "de_DE.UTF-8"), nullptr)
            << "the de_DE.UTF-8 locale is missing: run scripts/setup";
        ASSERT_STREQ(std::localeconv()->decimal_point, ",");
    }
    void TearDown() override { std::setlocale(LC_ALL, previous_.c_str()); }

private:
    std::string previous_;
};

TEST_F(CommaDecimalLocale, NumbersReadAsWritten) {
    struct Case {
        const char* text;
        double value;
        const char* written;
    };
    const std::vector<Case> cases = {
        {"101.25", 101.25, "101.25"},
        {"-0.5e1", -5.0, "-5.0"},
        {"2.5e-320", 2.5e-320, "2.5e-320"},
        // Below the smallest double: a zero of the number's sign.
        {"1.5e-400", 0.0, "0.0"},
        {"-1.5e-400", -0.0, "-0.0"},
        {"0.000001e-320", 0.0, "0.0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const std::string record = std::string(R"({"value":)") + c.text + "}";
        auto read = codec::read_text<Sample>(record);
        ASSERT_TRUE(read) << read.error().text();
        EXPECT_EQ(read->value, c.value);
        EXPECT_EQ(std::signbit(read->value), std::signbit(c.value));
        EXPECT_EQ(*codec::write_text(*read), std::string(R"({"value":)") + c.written + "}");
        auto tree = codec::parse_value(record);
        ASSERT_TRUE(tree);
        EXPECT_EQ(codec::value_text(*tree), std::string(R"({"value":)") + c.written + "}");
    }
    EXPECT_EQ(codec::read_text<Sample>(R"({"value":1.5e400})").error().text(),
              "number out of range at line 1 column 16");
    EXPECT_EQ(codec::read_text<Sample>(R"({"value":-1e400})").error().text(),
              "number out of range at line 1 column 15");
}

TEST_F(CommaDecimalLocale, TreesAndHashesAreTheSame) {
    // A 32-bit float's tree holds the double of its shortest digits.
    EXPECT_EQ(codec::value_text(*codec::to_value(std::vector<float>{101.25F, 0.1F})),
              "[101.25,0.1]");
    // SHA-256 of {"value":101.25}.
    EXPECT_EQ(*codec::payload_hash_of(Sample{101.25}),
              "468e649ee4ebb2768c1ffa54f85fcc0ccbda961ef70374ec0033d500b038125f");
}

}  // namespace
