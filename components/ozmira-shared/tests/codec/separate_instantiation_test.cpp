// A record whose codec is instantiated in another source file: callers need only api.hpp.
#include <gtest/gtest.h>

#include "separate_record.hpp"

namespace {

namespace codec = ozmira_shared::codec;

TEST(SeparateInstantiation, EntryPointsLinkFromTheRecordsOwnSource) {
    auto r = codec::read_text<separate::Tick>(R"({"symbol":"X","price":1})");
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(r->price, 1.0);
    EXPECT_EQ(*codec::write_text(*r), R"({"symbol":"X","price":1.0})");
    EXPECT_EQ(codec::read_text<separate::Tick>("[]").error().text(),
              "invalid length 0, expected struct Tick with 2 elements at line 1 column 2");
}

}  // namespace
