/*
 * Checks that a Result holds either a value or an error, and that building, chaining, copying,
 * moving and assigning it keep the right side. The simpler tests start from parse_digit or from
 * plain values, Ok and Err, and static_asserts settle at compile time which Results can be copied
 * or moved. The lifetime tests put Tracked on both sides, so the side held cannot be told from the
 * type and a shared count of live objects exposes leaks and double destruction. ResultLifetime
 * resets that shared state before a test and expects the count back at zero afterwards.
 */
#include "ozmira_shared/result.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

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
    // ASSERT ends the test on failure, because the dereference below needs a value to be there.
    ASSERT_TRUE(good);
    EXPECT_EQ(*good, 7);

    auto bad = parse_digit('x');
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error(), "not a digit: x");
    EXPECT_EQ(bad.value_or(-1), -1);
}

TEST(Result, SameTypeForValueAndErrorStaysUnambiguous) {
    // With std::string on both sides the type cannot pick the side: a bare string becomes the
    // value, and the Err wrapper makes it the error.
    Result<std::string, std::string> value = std::string("v");
    Result<std::string, std::string> error = Err(std::string("e"));
    EXPECT_TRUE(value.has_value());
    EXPECT_FALSE(error.has_value());
    EXPECT_EQ(error.error(), "e");
}

TEST(Result, ChainsAndMaps) {
    auto doubled = parse_digit('4').map([](int v) { return v * 2; });
    EXPECT_EQ(*doubled, 8);
    // The lambda succeeds for any int, so finding the parse error at the end shows that and_then
    // passed the failure along instead of replacing it.
    auto chained = parse_digit('x').and_then([](int v) -> Result<int, std::string> { return v; });
    EXPECT_EQ(chained.error(), "not a digit: x");
    auto relabelled = parse_digit('x').map_error([](std::string e) { return e.size(); });
    EXPECT_EQ(relabelled.error(), std::string("not a digit: x").size());
}

TEST(Result, HoldsMoveOnlyValues) {
    Result<std::unique_ptr<int>, std::string> r = std::make_unique<int>(3);
    // The unique_ptr can be moved out but not copied, so value() has to be called on an rvalue
    // here.
    auto owned = std::move(r).value();
    EXPECT_EQ(*owned, 3);
}

// The explicit constructor suppresses the default one, so a Result<void, NoDefault> that
// default-constructed an error for its success state would not compile.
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

// Counts the live objects of a type, so a test sees every copy and move constructed, assigned
// over and destroyed exactly once; a copy can be made to throw.
struct Tracked {
    // Constructors add one and the destructor takes one away. Assignment leaves the count alone,
    // since both objects go on living.
    static inline int live = 0;
    static inline bool throw_on_copy = false;

    explicit Tracked(std::string t) : text(std::move(t)) { ++live; }
    Tracked(const Tracked& other) : text(other.text) {
        // Throws before the increment: no destructor runs for an object whose constructor threw,
        // so counting it first would leave the count one too high.
        if (throw_on_copy) throw std::runtime_error("copy refused");
        ++live;
    }
    Tracked(Tracked&& other) noexcept : text(std::move(other.text)) { ++live; }
    Tracked& operator=(const Tracked&) = default;
    Tracked& operator=(Tracked&&) noexcept = default;
    ~Tracked() { --live; }
    friend bool operator==(const Tracked&, const Tracked&) = default;

    std::string text;
};

struct ResultLifetime : ::testing::Test {
    void SetUp() override {
        Tracked::live = 0;
        Tracked::throw_on_copy = false;
    }
    void TearDown() override { EXPECT_EQ(Tracked::live, 0); }
};

using Both = Result<Tracked, Tracked>;

Both value_of(const char* text) {
    return Tracked(text);
}
Both error_of(const char* text) {
    return Err(Tracked(text));
}

// Every pairing of what the target and the source hold, for copy and move assignment: the target
// ends holding the source's side and text, and no object is leaked or destroyed twice.
TEST_F(ResultLifetime, AssignmentBetweenEveryPairOfSides) {
    struct Case {
        bool target_value;
        bool source_value;
    };
    for (const Case c :
         {Case{true, true}, Case{true, false}, Case{false, true}, Case{false, false}}) {
        for (const bool by_move : {false, true}) {
            SCOPED_TRACE(::testing::Message()
                         << "target value " << c.target_value << ", source value " << c.source_value
                         << ", move " << by_move);
            {
                // The enclosing block destroys both objects before the count is compared with
                // zero, so a leak is reported under the case named in the trace.
                Both target = c.target_value ? value_of("old") : error_of("old");
                Both source = c.source_value ? value_of("new") : error_of("new");
                if (by_move) {
                    target = std::move(source);
                } else {
                    target = source;
                    // Compared after a copy alone, because a move leaves the source's text
                    // unspecified.
                    EXPECT_EQ(target, source);
                }
                ASSERT_EQ(target.has_value(), c.source_value);
                EXPECT_EQ(c.source_value ? target.value().text : target.error().text, "new");
                // Two also holds after a move: the moved-from source still contains a live Tracked
                // on its side.
                EXPECT_EQ(Tracked::live, 2);
            }
            EXPECT_EQ(Tracked::live, 0);
        }
    }
}

TEST_F(ResultLifetime, CopyThatThrowsWhileSwitchingSidesLeavesTheTargetAsItWas) {
    Both target = value_of("kept");
    const Both source = error_of("refused");
    // Set once both operands exist and cleared right after the assignment, so the building of the
    // operands cannot throw.
    Tracked::throw_on_copy = true;
    EXPECT_THROW(target = source, std::runtime_error);
    Tracked::throw_on_copy = false;
    ASSERT_TRUE(target.has_value());
    EXPECT_EQ(target.value().text, "kept");
    EXPECT_EQ(Tracked::live, 2);
}

TEST_F(ResultLifetime, CopiesAndMovesKeepTheSide) {
    std::vector<Both> results;
    results.push_back(value_of("a"));
    results.push_back(error_of("b"));
    const auto copies = results;  // copy construction
    // A vector moves its elements on reallocation if their move constructor is noexcept and
    // otherwise copies copyable ones. The copies taken above serve as the reference for what must
    // survive.
    results.reserve(64);          // move construction on reallocation
    ASSERT_EQ(copies, results);
    EXPECT_TRUE(results[0].has_value());
    EXPECT_EQ(results[1].error().text, "b");
    EXPECT_NE(results[0], results[1]);
    // The texts are equal here, so the side alone must make the two unequal.
    EXPECT_NE(value_of("x"), error_of("x"));
    // Two vectors of two elements; the temporaries compared above are already gone.
    EXPECT_EQ(Tracked::live, 4);
}

TEST(Result, CopyableAndMovableAsFarAsBothSidesAre) {
    using MoveOnly = Result<std::unique_ptr<int>, std::string>;
    static_assert(!std::is_copy_constructible_v<MoveOnly> && !std::is_copy_assignable_v<MoveOnly>);
    static_assert(std::is_nothrow_move_constructible_v<MoveOnly>);
    static_assert(std::is_nothrow_move_assignable_v<MoveOnly>);
    static_assert(std::is_copy_constructible_v<Result<int, std::string>>);
    static_assert(!std::is_copy_constructible_v<Result<void, std::unique_ptr<int>>>);
    static_assert(std::is_nothrow_move_constructible_v<Result<void, std::string>>);

    Result<void, std::unique_ptr<int>> failed = Err(std::make_unique<int>(5));
    Result<void, std::unique_ptr<int>> moved = std::move(failed);
    ASSERT_FALSE(moved);
    EXPECT_EQ(*moved.error(), 5);
    // A default-constructed void Result is a success, so this assignment switches the target from
    // error to success.
    moved = Result<void, std::unique_ptr<int>>{};
    EXPECT_TRUE(moved);
    using VoidOrText = Result<void, std::string>;
    EXPECT_EQ(VoidOrText{}, VoidOrText{});
    EXPECT_NE(VoidOrText{}, VoidOrText(Err(std::string("x"))));
    EXPECT_EQ(VoidOrText(Err(std::string("x"))), VoidOrText(Err(std::string("x"))));
}

}  // namespace
