// The runtime configuration state: its copies, the instance updates a user's record makes, the
// phases and invalidated ids they clear, and readers beside writers and a record application on
// other threads.
#include "state/config_state/runtime_config_state.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <thread>

#include "adapter_config_fixtures.hpp"

namespace ozmira_halvo::adapter_config_test::state_rules {
namespace {

using state::config_state::AdapterRuntimePhase;
using state::config_state::RuntimeConfigState;
using state::config_state::RuntimePhases;

constexpr auto kDeadline = std::chrono::seconds(30);

std::vector<std::string> ids_of(const std::vector<AdapterInstanceConfig>& instances) {
    std::vector<std::string> ids;
    for (const auto& i : instances) ids.push_back(i.connection_id);
    return ids;
}

AdapterInstanceConfig flagged(std::string id, std::string type, std::optional<bool> on_login,
                              std::optional<bool> products) {
    auto made = make_instance(std::move(id), std::move(type));
    made.load_on_login = on_login;
    made.load_products_on_login = products;
    return made;
}

TEST(RuntimeConfigStateCopies, ReadersGetIndependentCopiesAndMissingEntriesReadAsNothing) {
    RuntimeConfigState state;
    EXPECT_EQ(state.snapshot(), std::nullopt);
    EXPECT_EQ(state.clone_record(), std::nullopt);
    EXPECT_FALSE(state.applied_user_is("")) << "no user stored, not even the empty name";
    EXPECT_EQ(state.value_for_key("a"), AdapterRuntimePhase::unloaded);
    EXPECT_TRUE(state.clone_map().empty());

    RuntimeConfig config = packaged_config();
    config.adapter_instances = {make_instance("a", "vkm")};
    state.store_config(config);
    auto copy = state.snapshot();
    ASSERT_EQ(copy, config);
    copy->adapter_instances.clear();
    EXPECT_EQ(state.snapshot(), config) << "a changed copy changes nothing held";

    state.replace_record(make_record({make_instance("a", "vkm")}));
    auto record = state.clone_record();
    ASSERT_TRUE(record);
    record->revision = 99;
    EXPECT_EQ(state.clone_record()->revision, 3u);
    state.replace_record(std::nullopt);
    EXPECT_EQ(state.clone_record(), std::nullopt);

    state.put_value("a", AdapterRuntimePhase::failed);
    EXPECT_EQ(state.value_for_key("a"), AdapterRuntimePhase::failed);
    state.put_value("a", AdapterRuntimePhase::loaded);
    state.put_value("A", AdapterRuntimePhase::loading);
    EXPECT_EQ(state.clone_map(), (RuntimePhases{{"A", AdapterRuntimePhase::loading},
                                                {"a", AdapterRuntimePhase::loaded}}))
        << "ids compare byte for byte";

    state.set_key_flag("b", false);
    EXPECT_FALSE(state.contains_key("b"));
    state.set_key_flag("b", true);
    state.set_key_flag("b", true);
    EXPECT_TRUE(state.contains_key("b"));
    EXPECT_FALSE(state.contains_key("B"));
    state.set_key_flag("b", false);
    EXPECT_FALSE(state.contains_key("b"));
}

TEST(RuntimeConfigStateUpdates, TheRecordsChangedInstancesReplaceAppendOrRemove) {
    const struct {
        const char* name;
        std::vector<AdapterInstanceConfig> configured;
        std::vector<AdapterInstanceConfig> record;
        std::vector<std::string> changed;
        std::vector<std::string> ids_after;
        std::vector<std::string> display_names_after;
    } cases[] = {
        {"a record applied to no instances comes in the order of the changed ids",
         {},
         {make_instance("b", "cqg"), make_instance("a", "vkm")},
         {"a", "b"},
         {"a", "b"},
         {"Account a", "Account b"}},
        {"a changed id the configuration lacks is appended",
         {make_instance("z", "vkm")},
         {make_instance("a", "cqg"), make_instance("z", "vkm")},
         {"a"},
         {"z", "a"},
         {"Account z", "Account a"}},
        {"an id in the configuration only goes, every instance of it",
         {make_instance("a", "vkm"), make_instance("b", "cqg"), make_instance("a", "ctp")},
         {make_instance("b", "cqg")},
         {"a"},
         {"b"},
         {"Account b"}},
        {"an id in neither leaves the instances",
         {make_instance("a", "vkm")},
         {make_instance("a", "vkm")},
         {"gone"},
         {"a"},
         {"Account a"}},
        {"the record's first instance of a repeated id replaces the configuration's first",
         {make_instance("a", "vkm"), make_instance("a", "vkm")},
         {[] {
              auto first = make_instance("a", "vkm");
              first.display_name = "First";
              return first;
          }(),
          [] {
              auto second = make_instance("a", "vkm");
              second.display_name = "Second";
              return second;
          }()},
         {"a"},
         {"a", "a"},
         {"First", "Account a"}},
        {"unchanged ids are not replaced",
         {make_instance("a", "vkm")},
         {[] {
             auto renamed = make_instance("a", "vkm");
             renamed.display_name = "Renamed";
             return renamed;
         }()},
         {},
         {"a"},
         {"Account a"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RuntimeConfigState state;
        RuntimeConfig config = packaged_config();
        config.adapter_instances = c.configured;
        state.store_config(config);
        const auto record = make_record(c.record);
        state.apply_update(record, c.changed);
        const auto after = state.snapshot();
        ASSERT_TRUE(after);
        EXPECT_EQ(ids_of(after->adapter_instances), c.ids_after);
        std::vector<std::string> names;
        for (const auto& i : after->adapter_instances) names.push_back(i.display_name);
        EXPECT_EQ(names, c.display_names_after);
        EXPECT_EQ(state.clone_record(), record) << "the record is kept whole";
    }
}

TEST(RuntimeConfigStateUpdates, ARemovedIdLosesItsPhaseAndMarkOthersKeepTheirs) {
    RuntimeConfigState state;
    RuntimeConfig config = packaged_config();
    config.adapter_instances = {make_instance("a", "vkm"), make_instance("b", "cqg")};
    state.store_config(config);
    for (const char* id : {"a", "b", "gone"}) {
        state.put_value(id, AdapterRuntimePhase::loaded);
        state.set_key_flag(id, true);
    }
    state.apply_update(make_record({make_instance("b", "cqg")}), {"a", "b", "gone"});
    EXPECT_EQ(state.clone_map(), (RuntimePhases{{"b", AdapterRuntimePhase::loaded}}));
    EXPECT_FALSE(state.contains_key("a"));
    EXPECT_FALSE(state.contains_key("gone"));
    EXPECT_TRUE(state.contains_key("b"));

    // Without a configuration nothing of it changes, phases included; the record is still kept.
    RuntimeConfigState empty;
    empty.put_value("a", AdapterRuntimePhase::failed);
    const auto record = make_record({});
    empty.apply_update(record, {"a"});
    EXPECT_EQ(empty.snapshot(), std::nullopt);
    EXPECT_EQ(empty.value_for_key("a"), AdapterRuntimePhase::failed);
    EXPECT_EQ(empty.clone_record(), record);
}

TEST(RuntimeConfigStateUpdates, MergingCopiesBothLoadFlagsFromTheSameIdAndTypeOnly) {
    const struct {
        const char* name;
        AdapterInstanceConfig configured;
        std::vector<AdapterInstanceConfig> record;
        std::optional<bool> on_login;
        std::optional<bool> products;
    } cases[] = {
        {"same id and type",
         flagged("a", "vkm", true, true),
         {flagged("a", "vkm", false, std::nullopt)},
         false,
         std::nullopt},
        {"another type keeps the flags",
         flagged("a", "vkm", true, true),
         {flagged("a", "cqg", false, false)},
         true,
         true},
        {"the first of a repeated id and type",
         flagged("a", "vkm", {}, {}),
         {flagged("a", "cqg", false, false), flagged("a", "vkm", true, false),
          flagged("a", "vkm", false, true)},
         true,
         false},
        {"no instance of the id",
         flagged("a", "vkm", true, {}),
         {flagged("b", "vkm", false, false)},
         true,
         std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RuntimeConfigState state;
        RuntimeConfig config = packaged_config();
        config.adapter_instances = {c.configured};
        state.store_config(config);
        state.merge_instances(make_record(c.record));
        const auto merged = state.snapshot()->adapter_instances.at(0);
        EXPECT_EQ(merged.load_on_login, c.on_login);
        EXPECT_EQ(merged.load_products_on_login, c.products);
        EXPECT_EQ(merged.display_name, c.configured.display_name) << "only the flags are merged";
    }
}

TEST(RuntimeConfigStateApplication, TheApplicationHoldsTheUserWhileItReplacesEverything) {
    RuntimeConfigState state;
    state.store_config(packaged_config());
    state.put_value("old", AdapterRuntimePhase::unloaded);
    state.set_key_flag("old", true);
    {
        auto application = state.begin_record_application();
        EXPECT_EQ(application.applied_user(), std::nullopt);
        // The phases can be read and the configuration updated inside the application.
        EXPECT_EQ(state.clone_map().size(), 1u);
        state.apply_update(make_record({make_instance("a", "vkm")}), {"a", "old"});
        application.clear_runtime_bookkeeping();
        application.store_user("alice");
        EXPECT_EQ(application.applied_user(), "alice");
    }
    EXPECT_TRUE(state.applied_user_is("alice"));
    EXPECT_FALSE(state.applied_user_is("Alice"));
    EXPECT_TRUE(state.clone_map().empty());
    EXPECT_FALSE(state.contains_key("old"));
    EXPECT_EQ(ids_of(state.snapshot()->adapter_instances), std::vector<std::string>{"a"});
}

TEST(RuntimeConfigStateApplication, AUserCheckWaitsForTheApplicationInProgress) {
    RuntimeConfigState state;
    {
        auto first = state.begin_record_application();
        first.store_user("alice");
    }
    std::promise<void> reader_started;
    auto started = reader_started.get_future();
    std::future<bool> seen_bob;
    {
        auto application = state.begin_record_application();
        seen_bob = std::async(std::launch::async, [&] {
            reader_started.set_value();
            return state.applied_user_is("bob");
        });
        ASSERT_EQ(started.wait_for(kDeadline), std::future_status::ready);
        application.clear_runtime_bookkeeping();
        application.store_user("bob");
    }
    ASSERT_EQ(seen_bob.wait_for(kDeadline), std::future_status::ready);
    EXPECT_TRUE(seen_bob.get()) << "the check saw the user only once the application ended";
}

// Readers on other threads see each update whole: the instance list of one record or of the
// other, never a mix, and no reader waits on a writer for long.
TEST(RuntimeConfigStateThreads, ReadersBesideUpdatesAndApplicationsSeeWholeStates) {
    RuntimeConfigState state;
    state.store_config(packaged_config());
    const auto first = make_record({make_instance("a", "vkm"), make_instance("b", "cqg")}, 1);
    const auto second = make_record({make_instance("c", "ctp")}, 2);
    const std::vector<std::string> all_ids = {"a", "b", "c"};
    const std::vector<std::string> first_ids = {"a", "b"};
    const std::vector<std::string> second_ids = {"c"};

    std::atomic<bool> stop{false};
    std::atomic<int> saw_first{0}, saw_second{0}, torn{0};
    std::vector<std::thread> readers;
    for (int r = 0; r < 3; ++r) {
        readers.emplace_back([&] {
            while (!stop.load()) {
                const auto ids = ids_of(state.snapshot()->adapter_instances);
                if (ids == first_ids) {
                    ++saw_first;
                } else if (ids == second_ids) {
                    ++saw_second;
                } else if (!ids.empty()) {
                    ++torn;
                }
                (void)state.clone_map();
                (void)state.clone_record();
                (void)state.contains_key("a");
                (void)state.value_for_key("c");
                (void)state.applied_user_is("alice");
            }
        });
    }
    std::thread writer([&] {
        for (int round = 0; !stop.load(); ++round) {
            const auto& record = round % 2 == 0 ? first : second;
            if (round % 5 == 0) {
                auto application = state.begin_record_application();
                state.apply_update(record, all_ids);
                application.clear_runtime_bookkeeping();
                application.store_user(round % 2 == 0 ? "alice" : "bob");
            } else {
                state.apply_update(record, all_ids);
            }
            state.put_value(record.instances[0].connection_id, AdapterRuntimePhase::loading);
            state.set_key_flag(record.instances[0].connection_id, true);
        }
    });
    const auto deadline = std::chrono::steady_clock::now() + kDeadline;
    while ((saw_first.load() < 100 || saw_second.load() < 100) &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    stop = true;
    writer.join();
    for (auto& reader : readers) reader.join();
    EXPECT_GE(saw_first.load(), 100);
    EXPECT_GE(saw_second.load(), 100);
    EXPECT_EQ(torn.load(), 0);
}

}  // namespace
}  // namespace ozmira_halvo::adapter_config_test::state_rules
