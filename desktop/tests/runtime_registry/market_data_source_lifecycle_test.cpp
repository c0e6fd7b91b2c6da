// Market-data sources tied to window incarnations: owner checks, the guarded operation, revision
// registration, and release under the generations lock.
#include "state/marketdata_state/market_data_source_lifecycle.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "ozmira_shared/error/error_handler.hpp"

namespace ozmira_halvo::state {
namespace {

using ozmira_shared::Result;

MarketDataSourceIdDto window_source(std::string label) {
    return {MarketDataSourceType::window, std::move(label), "dock", "panel-1"};
}
MarketDataSourceIdDto task_source() {
    return {MarketDataSourceType::task, "monitoring", "central", std::nullopt};
}

// A guarded operation that records the token it ran with.
struct Recorder {
    std::vector<std::optional<std::uint64_t>> calls;
    auto op() {
        return [this](std::optional<std::uint64_t> token) -> Result<std::uint64_t> {
            calls.push_back(token);
            return token.value_or(0) + 1000;
        };
    }
};

void expect_window_closed(const ApiError& e, const std::string& label) {
    EXPECT_EQ(e.error_code, "MD2003");
    EXPECT_EQ(e.error_key, "MD2003.sourceWindowClosed");
    EXPECT_EQ(e.error_msg,
              "market-data source window '" + label + "' is closed or has been replaced");
}

void expect_mismatch(const ApiError& e) {
    EXPECT_EQ(e.error_code, "MD2003");
    EXPECT_EQ(e.error_key, std::nullopt);
    EXPECT_EQ(e.error_msg, "market-data source lifecycle does not match its owner");
}

TEST(CheckSourceOwner, TaskNeedsNothingWindowNeedsALiveGeneration) {
    AppRuntime r;
    auto task = check_source_owner(r, task_source());
    ASSERT_TRUE(task);
    EXPECT_EQ(*task, std::nullopt);

    auto none = check_source_owner(r, window_source("main"));
    ASSERT_FALSE(none);
    expect_window_closed(none.error(), "main");

    const auto gen = r.next_window_generation("main");
    EXPECT_EQ(check_source_owner(r, window_source("main")).value(), gen);
    r.mark_window_closing("main");
    EXPECT_FALSE(check_source_owner(r, window_source("main")));
}

TEST(CheckSourceLifecycle, OwnerKindTokenAndWindowState) {
    AppRuntime r;
    const auto gen = r.next_window_generation("main");
    r.next_window_generation("fenced");
    r.mark_window_closing("fenced");

    struct Row {
        const char* name;
        MarketDataSourceIdDto id;
        std::optional<std::uint64_t> token;
        bool runs;
        enum { Ok, Closed, Mismatch } outcome;
    };
    const std::vector<Row> rows = {
        {"task without token", task_source(), std::nullopt, true, Row::Ok},
        {"task with token", task_source(), gen, false, Row::Mismatch},
        {"window without token", window_source("main"), std::nullopt, false, Row::Mismatch},
        {"window with its generation", window_source("main"), gen, true, Row::Ok},
        {"window with an older generation", window_source("main"), gen - 1, false, Row::Closed},
        {"fenced window", window_source("fenced"), gen + 1, false, Row::Closed},
        {"unknown window", window_source("other"), gen, false, Row::Closed},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Recorder rec;
        auto result = check_source_lifecycle(r, row.id, row.token, rec.op());
        EXPECT_EQ(rec.calls.size(), row.runs ? 1u : 0u);
        if (row.outcome == Row::Ok) {
            ASSERT_TRUE(result);
            EXPECT_EQ(*result, row.token.value_or(0) + 1000);
            EXPECT_EQ(rec.calls.front(), row.token);
        } else {
            ASSERT_FALSE(result);
            if (row.outcome == Row::Closed)
                expect_window_closed(result.error(), row.id.source);
            else
                expect_mismatch(result.error());
        }
    }
}

// A task source needs no window at all, even while every window is closing.
TEST(CheckSourceLifecycle, TaskSourceRunsWhileEveryWindowCloses) {
    AppRuntime r;
    r.next_window_generation("main");
    r.mark_window_closing("main");
    Recorder rec;
    EXPECT_TRUE(check_source_lifecycle(r, task_source(), std::nullopt, rec.op()));
    EXPECT_EQ(rec.calls.size(), 1u);
}

// The acquisition path: the owner check obtains the token, then the window is fenced before the
// guarded operation; the acquisition does not run. Reopening the window does not revive the
// source, whose token is the old generation.
TEST(CheckSourceLifecycle, FenceBetweenOwnerCheckAndOperationRefuses) {
    AppRuntime r;
    r.next_window_generation("main");
    const auto id = window_source("main");
    auto token = check_source_owner(r, id);
    ASSERT_TRUE(token);
    r.mark_window_closing("main");
    Recorder rec;
    auto refused = check_source_lifecycle(r, id, *token, rec.op());
    ASSERT_FALSE(refused);
    expect_window_closed(refused.error(), "main");
    r.next_window_generation("main");
    EXPECT_FALSE(check_source_lifecycle(r, id, *token, rec.op()));
    EXPECT_TRUE(rec.calls.empty());
}

// Errors of the guarded operation pass through unchanged.
TEST(CheckSourceLifecycle, OperationErrorsPassThrough) {
    AppRuntime r;
    const auto gen = r.next_window_generation("main");
    auto failed = check_source_lifecycle(
        r, window_source("main"), gen, [](std::optional<std::uint64_t>) -> Result<int> {
            return ozmira_shared::Err(ozmira_shared::error::api_error_from_code("MD3002"));
        });
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().error_code, "MD3002");
}

TEST(RegisterSourceRevision, TokensOwnersAndRefusedKeys) {
    AppRuntime r;
    marketdata_state::MarketDataSourceRevisionState state;
    const auto gen = r.next_window_generation("main");
    const auto id = window_source("main");

    auto first = state.with_write([&](auto& revs) {
        return register_revision_if_live(r, "main", revs, "window:main:dock:panel-1", id);
    });
    auto second = state.with_write([&](auto& revs) {
        return register_revision_if_live(r, "main", revs, "window:main:dock:panel-1", id);
    });
    ASSERT_TRUE(first && *first && second && *second);
    EXPECT_LT(**first, **second) << "a later registration of the key takes a larger token";
    state.with_read([&](const auto& revs) {
        EXPECT_TRUE(revs.scopes.scope_token_matches("window:main:dock:panel-1", **second));
        EXPECT_EQ(revs.owners.at("window:main:dock:panel-1"),
                  (marketdata_state::RevisionOwner{gen, "main"}));
    });

    // A task source records no owner window.
    auto task = state.with_write([&](auto& revs) {
        return register_source_revision(revs, task_source(), "task:monitoring:central",
                                        std::nullopt);
    });
    ASSERT_TRUE(task);
    state.with_read([&](const auto& revs) {
        EXPECT_EQ(revs.owners.at("task:monitoring:central"), marketdata_state::RevisionOwner{});
    });

    // An empty key is refused and stores nothing.
    auto empty =
        state.with_write([&](auto& revs) { return register_source_revision(revs, id, "", gen); });
    ASSERT_FALSE(empty);
    EXPECT_EQ(empty.error().error_key, "MD2003.sourceGenerationExhausted");
    EXPECT_EQ(empty.error().error_msg,
              "invalid market-data source revision for '': RTS0003: subscription scope must not be "
              "empty");
    state.with_read([&](const auto& revs) { EXPECT_EQ(revs.owners.count(""), 0u); });

    // Without a live generation nothing is registered.
    r.mark_window_closing("main");
    auto closed = state.with_write([&](auto& revs) {
        return register_revision_if_live(r, "main", revs, "window:main:other", id);
    });
    EXPECT_FALSE(closed);
    state.with_read(
        [&](const auto& revs) { EXPECT_EQ(revs.owners.count("window:main:other"), 0u); });
}

// The clean-up of a closed window: fenced, its sources released under the generations lock with
// exactly the fenced generation, then its entry removed. A window that still owns sources and is
// closed this way leaves no source a later check accepts.
TEST(WindowMarketDataRelease, ReleasesTheFencedIncarnationOnly) {
    AppRuntime r;
    const auto old_gen = r.next_window_generation("popup");
    const auto id = window_source("popup");
    // Sources owned by (label, generation), as a subscription state would keep them.
    std::vector<std::pair<std::string, std::uint64_t>> owned = {
        {"popup", old_gen}, {"popup", old_gen}, {"main", 99}};

    const auto fenced = r.mark_window_closing("popup");
    ASSERT_EQ(fenced, old_gen);
    Recorder rec;
    EXPECT_FALSE(check_source_lifecycle(r, id, old_gen, rec.op()))
        << "no acquisition for a fenced window";

    const auto released =
        r.with_market_data("popup", *fenced, [&](std::string_view label, std::uint64_t g) {
            return std::erase_if(owned,
                                 [&](const auto& s) { return s.first == label && s.second == g; });
        });
    EXPECT_EQ(released, 2u);
    EXPECT_TRUE(r.clear_window("popup", *fenced));
    EXPECT_EQ(owned.size(), 1u);
    EXPECT_FALSE(check_source_owner(r, id));
}

}  // namespace
}  // namespace ozmira_halvo::state
