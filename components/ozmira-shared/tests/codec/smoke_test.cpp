/*
 * Reads a record from JSON text and writes it back, then checks the error for a missing member.
 */
#include <gtest/gtest.h>
#include "ozmira_shared/codec/codec.hpp"
namespace codec = ozmira_shared::codec;
struct S { std::string a; std::optional<int> b; std::vector<double> c; };
template <> struct ozmira_shared::codec::Describe<S> {
  static constexpr auto decl = record<S>("S").members(field("a", &S::a), field("b", &S::b).omit_when_absent(), field("c", &S::c).defaulted());
};
TEST(Smoke, Basic) {
  auto r = codec::read_text<S>(R"({"a":"x","b":5,"c":[1,2.5]})");
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(codec::write_text(*r), R"({"a":"x","b":5,"c":[1.0,2.5]})");
  // This input has seven characters, so the missing member is reported at its closing brace.
  auto e = codec::read_text<S>(R"({"b":5})");
  EXPECT_EQ(e.error().text(), "missing field `a` at line 1 column 7");
}
