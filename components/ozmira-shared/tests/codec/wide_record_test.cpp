// A record of more members than the reader keeps in one word (64): which members were met is then
// kept member by member, and the same rules hold (each member once, every required one present).
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "ozmira_shared/codec/codec.hpp"

// Seventy members m0 ... m69; the last one may be missing.
// clang-format off
#define OZMIRA_WIDE_MEMBERS(X) \
    X(0) X(1) X(2) X(3) X(4) X(5) X(6) X(7) X(8) X(9) X(10) X(11) X(12) X(13) X(14) X(15) \
    X(16) X(17) X(18) X(19) X(20) X(21) X(22) X(23) X(24) X(25) X(26) X(27) X(28) X(29) X(30) \
    X(31) X(32) X(33) X(34) X(35) X(36) X(37) X(38) X(39) X(40) X(41) X(42) X(43) X(44) X(45) \
    X(46) X(47) X(48) X(49) X(50) X(51) X(52) X(53) X(54) X(55) X(56) X(57) X(58) X(59) X(60) \
    X(61) X(62) X(63) X(64) X(65) X(66) X(67) X(68)
// clang-format on

namespace {

struct Wide {
#define OZMIRA_WIDE_FIELD(n) std::int32_t m##n = 0;
    OZMIRA_WIDE_MEMBERS(OZMIRA_WIDE_FIELD)
#undef OZMIRA_WIDE_FIELD
    std::int32_t m69 = 0;
};

}  // namespace

template <>
struct ozmira_shared::codec::Describe<Wide> {
#define OZMIRA_WIDE_DECL(n) field("m" #n, &Wide::m##n),
    static constexpr auto decl = record<Wide>("Wide").members(
        OZMIRA_WIDE_MEMBERS(OZMIRA_WIDE_DECL) field("m69", &Wide::m69).defaulted());
#undef OZMIRA_WIDE_DECL
};

namespace {

namespace codec = ozmira_shared::codec;

// Members `from` to `to` (inclusive) with their own number as value, in order.
std::string wide_members(int from, int to) {
    std::string s;
    for (int i = from; i <= to; ++i)
        s += (s.empty() ? "" : ",") + ("\"m" + std::to_string(i) + "\":" + std::to_string(i));
    return s;
}

std::string wide_outcome(const std::string& in) {
    auto r = codec::read_text<Wide>(in);
    if (!r) return r.error().text();
    return "ok " + std::to_string(r->m0) + " " + std::to_string(r->m64) + " " +
           std::to_string(r->m68) + " " + std::to_string(r->m69);
}

TEST(WideRecord, MembersPastSixtyFourFollowTheSameRules) {
    const std::string all = "{" + wide_members(0, 69) + "}";
    EXPECT_EQ(wide_outcome(all), "ok 0 64 68 69");
    EXPECT_EQ(wide_outcome("{" + wide_members(0, 68) + "}"),
              "ok 0 64 68 0");  // the defaulted last one missing
    // In reverse order: every member found by name.
    std::string reversed;
    for (int i = 69; i >= 0; --i) reversed += (reversed.empty() ? "" : ",") + wide_members(i, i);
    EXPECT_EQ(wide_outcome("{" + reversed + "}"), "ok 0 64 68 69");
    // A required member past 64 missing, and one given twice, before and after 64.
    const std::string without_66 = "{" + wide_members(0, 65) + "," + wide_members(67, 69) + "}";
    EXPECT_EQ(wide_outcome(without_66),
              "missing field `m66` at line 1 column " + std::to_string(without_66.size()));
    const std::string twice_66 = "{" + wide_members(0, 69) + "," + wide_members(66, 66) + "}";
    EXPECT_EQ(wide_outcome(twice_66),
              "duplicate field `m66` at line 1 column " + std::to_string(twice_66.size() - 4));
    const std::string twice_3 = "{" + wide_members(0, 69) + "," + wide_members(3, 3) + "}";
    EXPECT_EQ(wide_outcome(twice_3),
              "duplicate field `m3` at line 1 column " + std::to_string(twice_3.size() - 3));
    // From a value tree the same.
    auto tree = codec::parse_value(without_66);
    ASSERT_TRUE(tree);
    EXPECT_EQ(codec::read_value<Wide>(*tree).error().text(), "missing field `m66`");
}

}  // namespace

#undef OZMIRA_WIDE_MEMBERS
