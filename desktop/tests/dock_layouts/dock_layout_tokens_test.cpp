// Save tokens through the real command frame: numbered from "1" across windows, single use,
// superseded by the window's next one, read only in their decimal spellings, bound to the window
// that took them, refused once the counter is spent, and at most 128 open windows holding one.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "dock_layout_app.hpp"
#include "services/general_services/dockview_manager.hpp"

namespace ozmira_halvo::dock_layout_test {
namespace {

namespace gs = services::general_services;

std::string expired_json() {
    return *ozmira_shared::codec::write_text(gs::dockview_save_expired_error());
}
std::string too_large_json() {
    return *ozmira_shared::codec::write_text(gs::dockview_layout_too_large_error());
}

const std::string kK1 = R"({"k1":{"grid":1}})";

TEST(DockLayoutTokens, NumberedFromOneAcrossWindowsAndUsedOnce) {
    DockLayoutApp test;
    test.open("popup-1");
    EXPECT_EQ(test.begin("main"), (CommandAnswer{true, R"({"result":"1"})"}));
    EXPECT_EQ(test.begin("popup-1"), (CommandAnswer{true, R"({"result":"2"})"}));
    EXPECT_EQ(test.begin("main"), (CommandAnswer{true, R"({"result":"3"})"}));

    // Token 1 was superseded by 3; 3 works once.
    EXPECT_EQ(test.save("main", kK1, "1"), (CommandAnswer{false, expired_json()}));
    EXPECT_EQ(test.cached("main"), "absent");
    EXPECT_EQ(test.save("main", kK1, "3"), (CommandAnswer{true, kDockOk}));
    EXPECT_EQ(test.cached("main"), kK1);
    EXPECT_FALSE(test.held_token("main"));
    EXPECT_EQ(test.save("main", R"({"k1":{"grid":2}})", "3"),
              (CommandAnswer{false, expired_json()}));
    EXPECT_EQ(test.cached("main"), kK1);
    // The other window's token is its own and still stands.
    EXPECT_EQ(test.held_token("popup-1"), 2U);
}

TEST(DockLayoutTokens, AnEarlierTokenIsRefusedAndTheNewestWorksOnce) {
    DockLayoutApp test;
    test.set_token_counter(4);
    EXPECT_EQ(test.token("main"), "5");
    EXPECT_EQ(test.token("main"), "6");
    EXPECT_EQ(test.save("main", kK1, "5"), (CommandAnswer{false, expired_json()}));
    EXPECT_EQ(test.save("main", kK1, "6"), (CommandAnswer{true, kDockOk}));
    EXPECT_EQ(test.save("main", kK1, "6"), (CommandAnswer{false, expired_json()}));
}

TEST(DockLayoutTokens, SpellingsOfTheToken) {
    struct Spelling {
        std::string token;  // as JSON
        bool accepted;
    };
    const std::vector<Spelling> spellings = {
        {R"("6")", true},   {R"("+6")", true},
        {R"("006")", true}, {R"(" 6")", false},
        {R"("6 ")", false}, {R"("6.0")", false},
        {R"("-6")", false}, {R"("+")", false},
        {R"("")", false},   {R"("18446744073709551622")", false},
    };
    for (const auto& spelling : spellings) {
        SCOPED_TRACE(spelling.token);
        DockLayoutApp test;
        test.set_token_counter(5);
        ASSERT_EQ(test.token("main"), "6");
        const auto answer = test.update(
            "main", R"({"label":"main","workspaceId":"Classic","dockviewLayouts":)" + kK1 + "}",
            spelling.token);
        if (spelling.accepted) {
            EXPECT_EQ(answer, (CommandAnswer{true, kDockOk}));
            EXPECT_EQ(test.cached("main"), kK1);
        } else {
            EXPECT_EQ(answer, (CommandAnswer{false, expired_json()}));
            EXPECT_EQ(test.cached("main"), "absent");
            EXPECT_EQ(test.held_token("main"), 6U);
        }
    }
    // A number where the text belongs is the frame's refusal of the argument.
    DockLayoutApp test;
    ASSERT_EQ(test.token("main"), "1");
    const auto answer = test.update(
        "main", R"({"label":"main","workspaceId":"Classic","dockviewLayouts":)" + kK1 + "}", "1");
    EXPECT_FALSE(answer.ok);
    EXPECT_TRUE(
        answer.json.starts_with("\"invalid args `saveToken` for command `update_dockview_layout`"))
        << answer.json;
    EXPECT_EQ(test.held_token("main"), 1U);
}

TEST(DockLayoutTokens, BoundToTheWindowThatTookIt) {
    DockLayoutApp test;
    test.open("popup-1");
    const auto a = test.token("main");
    // Window B sends A's token under its own label: B holds no such token.
    EXPECT_EQ(test.save("popup-1", kK1, a), (CommandAnswer{false, expired_json()}));
    // A window's save naming another window is refused even with its own valid token.
    EXPECT_EQ(
        test.update("main",
                    R"({"label":"popup-1","workspaceId":"Classic","dockviewLayouts":)" + kK1 + "}",
                    DockLayoutApp::json(a)),
        (CommandAnswer{false, expired_json()}));
    EXPECT_EQ(test.cached("popup-1"), "absent");
    EXPECT_EQ(test.cached("main"), "absent");
    EXPECT_EQ(test.save("main", kK1, a), (CommandAnswer{true, kDockOk}));
    // A page whose window is gone is not a calling window.
    EXPECT_FALSE(test.begin("gone").ok);
}

TEST(DockLayoutTokens, NoTokenPastTheCountersLargestValue) {
    DockLayoutApp test;
    test.set_token_counter(std::numeric_limits<std::uint64_t>::max() - 1);
    EXPECT_EQ(test.token("main"), "18446744073709551615");
    EXPECT_EQ(test.begin("main"), (CommandAnswer{false, expired_json()}));
    // Nothing else changed: the last token still works.
    EXPECT_EQ(test.held_token("main"), std::numeric_limits<std::uint64_t>::max());
    EXPECT_EQ(test.save("main", kK1, "18446744073709551615"), (CommandAnswer{true, kDockOk}));
    EXPECT_EQ(test.begin("main"), (CommandAnswer{false, expired_json()}));
    EXPECT_FALSE(test.held_token("main"));
}

TEST(DockLayoutTokens, AtMost128OpenWindowsHoldOne) {
    DockLayoutApp test;
    for (int i = 0; i < 128; ++i) {
        const auto label = "w" + std::to_string(i);
        test.open(label);
        ASSERT_FALSE(test.token(label).empty()) << label;
    }
    test.open("late");
    EXPECT_EQ(test.begin("late"), (CommandAnswer{false, too_large_json()}));
    // "main" holds none either and is refused alike; a holder still gets its next token.
    EXPECT_EQ(test.begin("main"), (CommandAnswer{false, too_large_json()}));
    EXPECT_EQ(test.begin("w0"), (CommandAnswer{true, R"({"result":"129"})"}));
    // A closed window's token no longer counts: it goes at the next issue.
    test.close("w5");
    EXPECT_EQ(test.begin("late"), (CommandAnswer{true, R"({"result":"130"})"}));
    EXPECT_FALSE(test.held_token("w5"));
    // The prune stands even when the issue is then refused.
    test.open("later");
    {
        auto cache = test.dockview->cache().try_write();
        ASSERT_TRUE(cache);
        (*cache)->save_tokens.insert_or_assign("gone", 1);
    }
    EXPECT_EQ(test.begin("later"), (CommandAnswer{false, too_large_json()}));
    EXPECT_FALSE(test.held_token("gone"));
    EXPECT_FALSE(test.held_token("later"));
}

}  // namespace
}  // namespace ozmira_halvo::dock_layout_test
