// Layout saves through the real command frame: a save for another workspace or without layouts
// leaves the cache and the token alone; the size limits at their bounds; layouts merged key by key;
// the page guard over every panel a save holds (the registry's revision, pages it does not know,
// an epoch that moved while the save waited); and the reads, from the cache, from the file, or
// none.
#include <gtest/gtest.h>

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "dock_layout_app.hpp"
#include "services/general_services/dockview_manager.hpp"
#include "services/general_services/panel_state_manager.hpp"

namespace ozmira_halvo::dock_layout_test {
namespace {

using namespace std::chrono_literals;
namespace gs = services::general_services;

// Writes an error with the codec the back end's values go through, so a test can compare a
// refusal's whole JSON and not just its code.
std::string error_json(const ozmira_shared::error::ApiError& error) {
    return *ozmira_shared::codec::write_text(error);
}

// `count` layouts "k0".."k<count-1>", each an empty object.
std::string many_layouts(std::size_t count) {
    // Put together as text: a comma goes before every member but the first, so 128 gives "k0" to
    // "k127" and 0 gives "{}".
    std::string out = "{";
    for (std::size_t i = 0; i < count; ++i)
        out += (i ? ",\"k" : "\"k") + std::to_string(i) + "\":{}";
    return out + "}";
}

// The panels "p<from>".."p<from+count-1>" as a "panels" object's members.
std::string panel_members(std::size_t from, std::size_t count) {
    // Only the members, without braces, so the caller can set them inside an object of its own:
    // from 2, count 2 gives "p2" and "p3"; count 0 gives an empty string.
    std::string out;
    for (std::size_t i = from; i < from + count; ++i)
        out += (i > from ? ",\"p" : "\"p") + std::to_string(i) + "\":{}";
    return out;
}

// Two layouts sharing `total` panels.
std::string layouts_with_panels(std::size_t total) {
    // Each layout holds only about half of the total, so the limit can be crossed by the sum
    // alone: 4097 splits into p0 to p2047 in "a" and p2048 to p4096 in "b", both far below 4096.
    // The ids run on from one layout to the next, so none is counted in both.
    const std::size_t first = total / 2;
    return R"({"a":{"panels":{)" + panel_members(0, first) + R"(}},"b":{"panels":{)" +
           panel_members(first, total - first) + "}}}";
}

// One byte per character and nothing JSON has to escape, so the length asked for is exactly the
// length in bytes the command sees.
std::string text_of(std::size_t bytes) {
    return std::string(bytes, 'x');
}

// Each row varies one quantity and keeps the others small, then saves once at the bound and once
// just above it. A refusal can therefore only come from the quantity the row names.
TEST(DockLayoutWrites, SizeLimitsAtTheirBounds) {
    struct Limit {
        const char* what;
        // The window label, the active workspace and the layouts of a save at `n`.
        std::function<std::string(std::size_t)> label;
        std::function<std::string(std::size_t)> workspace;
        std::function<std::string(std::size_t)> layouts;
        // The largest `n` still accepted; `n` + 1 must be refused.
        std::size_t bound;
    };
    // These two ignore `n`, for the rows that measure something other than the label or the
    // workspace.
    const auto main_label = [](std::size_t) { return std::string("main"); };
    const auto classic = [](std::size_t) { return std::string("Classic"); };
    const std::vector<Limit> limits = {
        {"layouts in one save", main_label, classic, many_layouts, 128},
        {"panels in all layouts", main_label, classic, layouts_with_panels, 4096},
        {"label bytes", text_of, classic, [](std::size_t) { return std::string("{}"); }, 256},
        {"workspace id bytes", main_label, text_of,
         [](std::size_t) { return std::string(R"({"k":{}})"); }, 256},
        {"layout key bytes", main_label, classic,
         [](std::size_t n) { return "{\"" + text_of(n) + "\":{}}"; }, 256},
        {"panel id bytes", main_label, classic,
         [](std::size_t n) { return R"({"k":{"panels":{")" + text_of(n) + "\":{}}}}"; }, 256},
        {"write revision bytes", main_label, classic,
         [](std::size_t n) {
             // No page is registered in this test, so the revision is compared with nothing and
             // only its length decides the answer.
             return R"({"k":{"panels":{"p":{"params":{"panelTransferRevision":")" + text_of(n) +
                    "\"}}}}}";
         },
         256},
    };
    for (const auto& limit : limits) {
        for (const std::size_t n : {limit.bound, limit.bound + 1}) {
            SCOPED_TRACE(std::string(limit.what) + " at " + std::to_string(n));
            // A new app for each size, so the accepted save cannot leave a cache entry or a used
            // token behind for the refused one.
            DockLayoutApp test;
            const auto label = limit.label(n);
            const auto workspace = limit.workspace(n);
            if (label != "main") test.open(label);
            // The active workspace has to be the one the save names: a save for another workspace
            // also answers ok but stores nothing, which would hide the limit.
            test.workspace->set_active(workspace, workspace);
            // The limit on the label belongs to the save, not to taking a token: a window with a
            // 257-byte label still gets one here, and the refusal branch below reads it as a
            // number.
            const auto token = test.token(label);
            const auto answer =
                test.update(label,
                            R"({"label":)" + DockLayoutApp::json(label) + R"(,"workspaceId":)" +
                                DockLayoutApp::json(workspace) + R"(,"dockviewLayouts":)" +
                                limit.layouts(n) + "}",
                            DockLayoutApp::json(token));
            if (n == limit.bound) {
                EXPECT_EQ(answer, (CommandAnswer{true, kDockOk}));
                // The ok answer alone does not prove a store, since saves that change nothing give
                // it too; the cache entry does.
                EXPECT_NE(test.cached(label, workspace), "absent");
            } else {
                EXPECT_EQ(answer, (CommandAnswer{
                                      false, error_json(gs::dockview_layout_too_large_error())}));
                EXPECT_EQ(test.cached(label, workspace), "absent");
                // A save refused for its size leaves the window's token unspent.
                EXPECT_EQ(test.held_token(label), std::stoull(token));
            }
        }
    }
}

// One save and what follows it: the answer ("ok", "expired", "moved") and the window's cached
// layouts afterwards ("" leaves them unchecked).
struct SaveStep {
    // The whole layout argument as JSON, either an object with named fields or an array in the
    // order label, workspace, layouts.
    std::string dto;
    // The token's JSON; empty: a fresh token from `begin` first; "last": the last one taken.
    std::string token;
    // Anything other than "ok" or "expired" is checked as "moved", so a misspelled value would be
    // too.
    std::string answer;
    std::string after;
};

// The steps of a case run in order against one app, so each starts from the cache and token the
// step before left.
struct SaveCase {
    const char* name;
    std::function<void(DockLayoutApp&)> setup;
    std::vector<SaveStep> steps;
};

std::string in_classic(std::string_view layouts) {
    return R"({"label":"main","workspaceId":"Classic","dockviewLayouts":)" + std::string(layouts) +
           "}";
}

// Layout k1 holding panel p1 (and `more`) with the revision given as JSON, or none.
std::string k1_with_p1(std::string_view revision, std::string_view more = "") {
    // The revision is spliced in as raw JSON, so a text needs its own quotes: "S" in quotes is a
    // string, a bare 5 a number. An empty one gives a panel without params at all.
    std::string panel =
        revision.empty() ? std::string(R"({"id":"p1"})")
                         : R"({"params":{"panelTransferRevision":)" + std::string(revision) + "}}";
    // `more` follows p1's value directly, so it has to begin with a comma.
    return in_classic(R"({"k1":{"panels":{"p1":)" + panel + std::string(more) + "}}}");
}

TEST(DockLayoutWrites, CasesThroughTheCommands) {
    // Registers p1 of layout k1 in Main with revision "R" and not retired. The key includes the
    // layout, which is why the same p1 under k2 counts as a page the registry does not know.
    const auto registered_p1 = [](DockLayoutApp& test) {
        test.register_page({"Classic", "main", "k1", "p1"}, "R", false);
    };
    // Reusing "last" is how a case shows whether a step spent the token. In the merge case, k2 is
    // replaced and k3 added as a stored null while k1 stays; then k1 alone turns from an object
    // into an array. The first step there leaves its result unchecked because the next one's
    // covers it.
    const std::vector<SaveCase> cases = {
        {"a save for another workspace changes nothing; the same token then works",
         nullptr,
         {{R"({"label":"main","workspaceId":"Desk","dockviewLayouts":{"k1":1}})", "", "ok",
           "absent"},
          {in_classic(R"({"k1":2})"), "last", "ok", R"({"k1":2})"}}},
        {"no layouts, or null ones: success, the token unused",
         nullptr,
         {{R"({"label":"main","workspaceId":"Classic"})", "", "ok", "absent"},
          {R"({"label":"main","workspaceId":"Classic","dockviewLayouts":null})", "last", "ok",
           "absent"},
          {R"(["main","Classic",null])", "last", "ok", "absent"},
          {in_classic(R"({"k1":1})"), "last", "ok", R"({"k1":1})"}}},
        {"an empty map makes the window's entry and uses the token",
         nullptr,
         {{in_classic("{}"), "", "ok", "{}"},
          {in_classic(R"({"k1":1})"), "last", "expired", "{}"}}},
        {"a save merges key by key",
         nullptr,
         {{in_classic(R"({"k1":{"a":1},"k2":{"b":1}})"), "", "ok", ""},
          {in_classic(R"({"k2":{"b":2},"k3":null})"), "", "ok",
           R"({"k1":{"a":1},"k2":{"b":2},"k3":null})"},
          {R"(["main","Classic",{"k1":[1]}])", "", "ok", R"({"k1":[1],"k2":{"b":2},"k3":null})"}}},
        {"layouts the back end does not read into are stored as sent",
         registered_p1,
         {{in_classic(R"({"k1":{"panels":[{"id":"p1"}]},"k2":"text","k3":{"panels":5}})"), "", "ok",
           R"({"k1":{"panels":[{"id":"p1"}]},"k2":"text","k3":{"panels":5}})"}}},
        {"a registered page needs its revision; a refusal keeps the token",
         registered_p1,
         {{k1_with_p1(R"("S")"), "", "moved", "absent"},
          {k1_with_p1("5"), "last", "moved", "absent"},
          {k1_with_p1(""), "last", "moved", "absent"},
          {k1_with_p1(R"("R")"), "last", "ok",
           R"({"k1":{"panels":{"p1":{"params":{"panelTransferRevision":"R"}}}}})"}}},
        {"one refused panel refuses the whole save",
         registered_p1,
         {{k1_with_p1(R"("S")", R"(,"p2":{})"), "", "moved", "absent"}}},
        {"a page the registry does not know is stored whatever it carries",
         registered_p1,
         {{in_classic(R"({"k1":{"panels":{"p2":{"params":{"panelTransferRevision":"any"}}}}})"), "",
           "ok", ""},
          {in_classic(R"({"k2":{"panels":{"p1":{}}}})"), "", "ok", ""}}},
        {"a retired page refuses every save of it",
         [](DockLayoutApp& test) {
             // The save carries the matching revision "R", which a live page accepts, so the
             // refusal comes from the retirement alone.
             test.register_page({"Classic", "main", "k1", "p1"}, "R", true);
         },
         {{k1_with_p1(R"("R")"), "", "moved", "absent"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DockLayoutApp test;
        if (c.setup) c.setup(test);
        // Kept outside the step loop so that a later step can send the same token again.
        std::string last;
        for (const auto& step : c.steps) {
            SCOPED_TRACE(step.dto);
            // Taking a new token replaces the one the window held, so only steps that name "last"
            // test what became of the earlier one.
            if (step.token.empty()) last = DockLayoutApp::json(test.token("main"));
            const auto answer = test.update(
                "main", step.dto, step.token == "last" || step.token.empty() ? last : step.token);
            if (step.answer == "ok") {
                EXPECT_EQ(answer, (CommandAnswer{true, kDockOk}));
            } else if (step.answer == "expired") {
                EXPECT_EQ(answer,
                          (CommandAnswer{false, error_json(gs::dockview_save_expired_error())}));
            } else {
                EXPECT_EQ(answer, (CommandAnswer{false, error_json(gs::page_moved_error())}));
            }
            if (!step.after.empty()) {
                EXPECT_EQ(test.cached("main"), step.after);
            }
        }
    }
}

// The run without a sign-in is the control: it shows that waiting alone does not refuse a save,
// only the epoch moving meanwhile.
TEST(DockLayoutWrites, ASaveThatWaitsWhileTheEpochMovesIsRefused) {
    for (const bool signs_in : {true, false}) {
        SCOPED_TRACE(signs_in ? "a sign-in while the save waits" : "no sign-in");
        DockLayoutApp test;
        // Taken before the cache is locked below, because the tokens are kept in that same cache.
        const auto token = test.token("main");
        auto held = test.dockview->cache().try_write();
        ASSERT_TRUE(held);
        // Sent without waiting for the answer: this thread holds the lock the save needs, so a
        // blocking call would never come back.
        auto answer = test.send(invocation(
            "update_dockview_layout", R"({"layoutDto":)" + in_classic(R"({"k1":1})") +
                                          R"(,"saveToken":)" + DockLayoutApp::json(token) + "}"));
        const auto until = std::chrono::steady_clock::now() + 30s;
        while (test.dockview->cache().waiters() != 1 && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(1ms);
        // One waiter means the save has reached the lock. Moving the epoch before that could let
        // the save start under the new epoch and pass.
        ASSERT_EQ(test.dockview->cache().waiters(), 1U);
        if (signs_in) test.advance_epoch();
        // Lets the save go on, only now that the epoch has moved.
        held.reset();
        const auto got = answer->wait(30s);
        ASSERT_TRUE(got);
        if (signs_in) {
            EXPECT_EQ(*got, (CommandAnswer{false, error_json(gs::page_moved_error())}));
            EXPECT_EQ(test.cached("main"), "absent");
            // The token is left for the next try.
            EXPECT_EQ(test.save("main", R"({"k1":2})", token), (CommandAnswer{true, kDockOk}));
            EXPECT_EQ(test.cached("main"), R"({"k1":2})");
        } else {
            EXPECT_EQ(*got, (CommandAnswer{true, kDockOk}));
            EXPECT_EQ(test.cached("main"), R"({"k1":1})");
        }
    }
}

// The cache is asked first, then the file, within the active workspace; a layout found in neither
// gives the plain ok reply without a result.
TEST(DockLayoutReads, FromTheCacheFromTheFileOrNone) {
    DockLayoutApp test;
    ASSERT_EQ(test.save("main", R"({"k1":{"cached":true}})", test.token("main")).json, kDockOk);
    // Another workspace's layout under the same window and key is not the active one's.
    {
        // The block ends the write lock before the reads below need the cache.
        auto cache = test.dockview->cache().try_write();
        ASSERT_TRUE(cache);
        (*cache)->layouts["Desk"]["main"]["k9"] = ozmira_shared::codec::Value("desk");
    }
    // k1 is stored with another value than the cached one, to show which source wins. The entry
    // under "popup-1" carries the label "other", so its read shows that the map's key finds it,
    // not the label inside.
    put_dock_file(test.dockview_file(),
                  R"({"workspace_id":"Classic","dockview_layouts":{)"
                  R"("main":{"label":"main","layouts":{"k1":{"stored":true},"k2":{"stored":2}}},)"
                  R"("popup-1":{"label":"other","layouts":{"k1":[3]}}},)"
                  R"("timestamps":{"create_time":"2026-01-02T03:04:05Z"}})");
    struct Read {
        const char* window;
        const char* key;
        std::string reply;
    };
    // main's k1 comes from the cache and its k2 from the file, though the cache has an entry for
    // that window: the fallback is per key. k9 exists only under "Desk", so it is not found.
    const std::vector<Read> reads = {
        {"main", "k1", R"({"result":{"k1":{"cached":true}}})"},
        {"main", "k2", R"({"result":{"k2":{"stored":2}}})"},
        {"popup-1", "k1", R"({"result":{"k1":[3]}})"},
        {"main", "k3", kDockOk},
        {"main", "k9", kDockOk},
        {"popup-2", "k1", kDockOk},
    };
    for (const auto& read : reads) {
        SCOPED_TRACE(std::string(read.window) + " " + read.key);
        EXPECT_EQ(test.read(read.window, read.key), (CommandAnswer{true, read.reply}));
    }
    // What the file gave is not put into the cache.
    EXPECT_EQ(test.cached("main"), R"({"k1":{"cached":true}})");
    EXPECT_EQ(test.cached("popup-1"), "absent");

    // No file: none; a damaged one without a backup: its error.
    std::filesystem::remove(test.dockview_file());
    // k2 was only ever in the file, so its reply also shows that the earlier read kept no copy.
    EXPECT_EQ(test.read("main", "k2"), (CommandAnswer{true, kDockOk}));
    put_dock_file(test.dockview_file(), R"({"workspace_id":)");
    const auto damaged = test.read("main", "k2");
    EXPECT_FALSE(damaged.ok);
    EXPECT_NE(damaged.json.find("\"PV0004\""), std::string::npos) << damaged.json;
    // A key the cache holds is answered even while the file cannot be read.
    EXPECT_EQ(test.read("main", "k1"),
              (CommandAnswer{true, R"({"result":{"k1":{"cached":true}}})"}));
}

}  // namespace
}  // namespace ozmira_halvo::dock_layout_test
