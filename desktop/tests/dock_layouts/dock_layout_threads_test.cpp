// Eight windows saving their layouts at once while persists and hydrations run beside them (also
// under ThreadSanitizer): no token is issued twice, a window's tokens only grow, a save is refused
// only as expired and only as often as a hydration withdrew its token, the file stays readable,
// and afterwards every window's next save lands.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "dock_layout_app.hpp"
#include "services/general_services/dockview_manager.hpp"

namespace ozmira_halvo::dock_layout_test {
namespace {

namespace gs = services::general_services;
namespace pdto = infra::persistence::dtos;

TEST(DockLayoutThreads, EightWindowsSaveWhilePersistsAndHydrationsRun) {
    DockLayoutApp test;
    constexpr int kWindows = 8;
    constexpr int kRounds = 30;
    std::vector<std::string> labels;
    for (int w = 0; w < kWindows; ++w) {
        labels.push_back("w" + std::to_string(w));
        test.open(labels.back());
    }
    std::vector<std::vector<std::uint64_t>> issued(kWindows);
    std::vector<int> expired(kWindows, 0);
    std::atomic<bool> saving{true};
    std::atomic<int> hydrations{0};

    std::vector<std::thread> windows;
    for (int w = 0; w < kWindows; ++w) {
        windows.emplace_back([&, w] {
            for (int round = 0; round < kRounds; ++round) {
                const auto token = test.token(labels[w]);
                if (token.empty()) return;
                issued[w].push_back(std::stoull(token));
                const auto answer =
                    test.save(labels[w], R"({"k":{"round":)" + std::to_string(round) + "}}", token);
                if (answer.ok) continue;
                EXPECT_NE(answer.json.find("WN0001.layoutSaveExpired"), std::string::npos)
                    << answer.json;
                ++expired[w];
            }
        });
    }
    pdto::AllWindowsDockviewLayoutFile record{
        "Classic",
        {{"w0", pdto::DockviewLayout{"w0", {{"k", ozmira_shared::codec::Value("hydrated")}}}}},
        pdto::Timestamps::now()};
    std::thread hydrator([&] {
        while (saving) {
            // Counted first: a save refused for it may answer before this thread runs on.
            ++hydrations;
            EXPECT_TRUE(
                test.runtime.block_on(gs::hydrate_dockview_cache(test.app, "Classic", record)));
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    std::thread persister([&] {
        while (saving) {
            const auto written =
                test.runtime.block_on(gs::DockviewManager::persist_for_windows(test.app, labels));
            EXPECT_TRUE(written && *written);
        }
    });
    for (auto& t : windows) t.join();
    saving = false;
    hydrator.join();
    persister.join();

    std::set<std::uint64_t> every;
    for (int w = 0; w < kWindows; ++w) {
        SCOPED_TRACE(labels[w]);
        ASSERT_EQ(issued[w].size(), static_cast<std::size_t>(kRounds));
        for (std::size_t i = 1; i < issued[w].size(); ++i)
            EXPECT_LT(issued[w][i - 1], issued[w][i]);
        every.insert(issued[w].begin(), issued[w].end());
        EXPECT_LE(expired[w], hydrations.load());
    }
    EXPECT_EQ(every.size(), static_cast<std::size_t>(kWindows * kRounds)) << "a token issued twice";
    EXPECT_TRUE(stored_dock_file(test.dockview_file()));
    for (const auto& label : labels) {
        EXPECT_EQ(test.save(label, R"({"k":"last"})", test.token(label)),
                  (CommandAnswer{true, kDockOk}));
        EXPECT_EQ(test.cached(label), R"({"k":"last"})");
    }
}

}  // namespace
}  // namespace ozmira_halvo::dock_layout_test
