// The panel identity registry on its own: the id a moved panel takes, the registry's bound as an
// export counts it, retiring and forgetting a window, and the revision counter at its end.
#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "transfer_bench.hpp"

namespace ozmira_halvo::panel_transfer_test {
namespace {

const ws::PanelKey kSourceKey{kDesk, "A", "dock-A", "p1"};

TEST(PanelIdentityRegistry, AMovedPanelKeepsAUuidIdAndOtherIdsAreReplaced) {
    struct Case {
        const char* panel_id;
        bool kept;
    };
    const Case cases[] = {
        {"panel_0b6a2f43-8a55-4e2f-9d6e-3a0f5a6c1d27", true},
        {"panel_0b6a2f438a554e2f9d6e3a0f5a6c1d27", true},
        {"panel_{0b6a2f43-8a55-4e2f-9d6e-3a0f5a6c1d27}", true},
        {"panel_urn:uuid:0b6a2f43-8a55-4e2f-9d6e-3a0f5a6c1d27", true},
        {"panel_0b6a2f43-8a55-4e2f-9d6e-3a0f5a6c1d2", false},
        {"0b6a2f43-8a55-4e2f-9d6e-3a0f5a6c1d27", false},
        {"Panel_0b6a2f43-8a55-4e2f-9d6e-3a0f5a6c1d27", false},
        {"panel_", false},
        {"chart", false},
    };
    ws::PanelIdentityRegistry registry;
    for (const auto& c : cases) {
        const auto chosen = registry.choose_target_panel_id(kSourceKey, c.panel_id);
        ASSERT_TRUE(chosen) << c.panel_id;
        if (c.kept) {
            EXPECT_EQ(*chosen, c.panel_id);
        } else {
            EXPECT_TRUE(chosen->starts_with("panel_") && chosen->size() == 42) << *chosen;
            EXPECT_NE(*chosen, registry.choose_target_panel_id(kSourceKey, c.panel_id).value())
                << "each new id is drawn afresh";
        }
    }
    // A key that took part in a move keeps the id it was given, whatever its own id says.
    ASSERT_TRUE(
        registry.record_export({{kSourceKey}, {{kDesk, "B", "dock-B", "given"}}}, "given", "1"));
    EXPECT_EQ(registry.choose_target_panel_id(kSourceKey, kMovedId).value(), "given");
}

TEST(PanelIdentityRegistry, AnExportCountsEachNewKeyOnceAgainstTheBound) {
    struct Case {
        const char* name;
        std::size_t filled;  // identities already held, none of them the export's
        bool source_known;   // the export's source key already has an identity
        bool accepted;
    };
    // The export: the source key twice (a definition without its own dock key) and one target.
    const Case cases[] = {
        {"two new keys with room for two", ws::kMaxPanelIdentities - 2, false, true},
        {"two new keys with room for one", ws::kMaxPanelIdentities - 1, false, false},
        {"one new key with room for one", ws::kMaxPanelIdentities - 1, true, true},
        {"a full registry and nothing new", ws::kMaxPanelIdentities, true, true},
    };
    const ws::PanelKey target{kDesk, "B", "dock-B", "p1"};
    for (const auto& c : cases) {
        ws::PanelIdentityRegistry registry;
        std::size_t fillers = c.filled;
        if (c.source_known) {
            ASSERT_TRUE(registry.record_export({{}, {kSourceKey}}, "earlier", "1"));
            --fillers;
        }
        bool target_known = c.filled == ws::kMaxPanelIdentities;
        if (target_known) {
            ASSERT_TRUE(registry.record_export({{}, {target}}, "old", "1"));
            registry.retire({target});
            --fillers;
        }
        for (std::size_t i = 0; i < fillers; ++i)
            ASSERT_TRUE(registry.record_export(
                {{}, {{kDesk, "D", "dock-D", "filler" + std::to_string(i)}}}, "f", "1"));
        ASSERT_EQ(registry.size(), c.filled) << c.name;

        const bool accepted =
            registry.record_export({{kSourceKey, kSourceKey}, {target}}, "p1", "7");
        EXPECT_EQ(accepted, c.accepted) << c.name;
        const auto* source = registry.find(kSourceKey);
        if (accepted) {
            EXPECT_EQ(registry.write_revision_for(target), "7") << c.name;
            // A source key that had an identity keeps it; a new one takes the target's id.
            ASSERT_NE(source, nullptr);
            EXPECT_EQ(source->assigned_panel_id, c.source_known ? "earlier" : "p1") << c.name;
        } else {
            EXPECT_EQ(registry.size(), c.filled) << c.name << ": nothing added";
            EXPECT_EQ(source, nullptr) << c.name;
        }
    }
}

TEST(PanelIdentityRegistry, RetiringMarksWhatExistsAndCreatesNothing) {
    ws::PanelIdentityRegistry registry;
    const ws::PanelKey target{kDesk, "B", "dock-B", "p1"};
    const ws::PanelKey elsewhere{kDesk, "C", "dock-C", "p9"};
    ASSERT_TRUE(registry.record_export({{kSourceKey}, {target}}, "p1", "3"));
    registry.retire({elsewhere});
    EXPECT_EQ(registry.size(), 2U);
    EXPECT_EQ(registry.find(elsewhere), nullptr);
    EXPECT_EQ(registry.write_revision_for(elsewhere), std::nullopt);

    // A live copy at the target's main key refuses a second export there; a retired one does not.
    EXPECT_FALSE(registry.record_export({{}, {target}}, "p1", "4"));
    registry.retire_window("B");
    EXPECT_TRUE(registry.find(target)->retired);
    EXPECT_FALSE(registry.find(kSourceKey)->retired);
    EXPECT_EQ(registry.write_revision_for(target), "3") << "a retired copy keeps its revision";
    EXPECT_TRUE(registry.record_export({{}, {target}}, "p1", "4"));
    EXPECT_EQ(*registry.find(target), (ws::PanelIdentity{"p1", "4", false}));

    // Forgetting a window takes its identities in that workspace alone, the others' stay.
    registry.forget_window("another desk", "B");
    EXPECT_NE(registry.find(target), nullptr);
    registry.forget_window(kDesk, "B");
    EXPECT_EQ(registry.find(target), nullptr);
    EXPECT_EQ(registry.write_revision_for(target), std::nullopt);
    EXPECT_NE(registry.find(kSourceKey), nullptr);

    registry.clear();
    EXPECT_EQ(registry.size(), 0U);
}

TEST(PanelIdentityRegistry, TheRevisionCounterStopsAtItsLargestValue) {
    ws::PanelIdentityRegistry registry;
    EXPECT_EQ(registry.next_write_revision(), "1");
    registry.set_revision_counter(std::numeric_limits<std::uint64_t>::max() - 1);
    EXPECT_EQ(registry.next_write_revision(), "18446744073709551615");
    EXPECT_EQ(registry.next_write_revision(), "18446744073709551615");
    registry.clear();
    EXPECT_EQ(registry.next_write_revision(), "18446744073709551615") << "clear keeps the counter";
}

}  // namespace
}  // namespace ozmira_halvo::panel_transfer_test
