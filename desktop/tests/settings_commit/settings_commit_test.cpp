// The settings commit: remembered login names merged as the login asks, "settings.json" written
// before the settings and their revision change, nothing changed by a failed write, and the
// coordinator's queue failures (on the virtual clock) each reported under its own key.
#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>
#include <sstream>

#include "../common/virtual_time.hpp"
#include "infra/persistence/file_system.hpp"
#include "ozmira_shared/codec/api.hpp"
#include "ozmira_shared/testing/nats_test_server.hpp"
#include "services/settings_services/settings_commit_coordinator.hpp"
#include "services/settings_services/settings_service.hpp"

namespace {

namespace fs = std::filesystem;
namespace asio = boost::asio;
namespace async = ozmira_shared::async;
using namespace std::chrono_literals;
using namespace ozmira_halvo::services::settings_services;
using ozmira_halvo::infra::persistence::AppPaths;
using ozmira_halvo::state::settings_state::SettingsState;
using ozmira_halvo::test_support::ManualExecutor;
using ozmira_halvo::test_support::VirtualRuntime;
using Names = std::vector<std::string>;

TEST(RememberedLoginNames, RememberPutsFirstAndForgetDropsEveryEqualName) {
    struct Row {
        Names before;
        SettingsCommitChange change;
        Names after;
    };
    const std::vector<Row> rows = {
        {{"alice", "bob", "bob"}, SettingsCommitChange::remember("bob"), {"bob", "alice"}},
        {{"bob", "alice"}, SettingsCommitChange::forget("alice"), {"bob"}},
        {{"bob"}, SettingsCommitChange::remember("Bob"), {"Bob", "bob"}},
        {{"bob"}, SettingsCommitChange::remember("bob"), {"bob"}},
        {{}, SettingsCommitChange::remember("alice"), {"alice"}},
        {{"alice", "bob"}, SettingsCommitChange::forget("carol"), {"alice", "bob"}},
        {{"alice", " alice", "alice "},
         SettingsCommitChange::forget("alice"),
         {" alice", "alice "}},
        {{}, SettingsCommitChange::forget("alice"), {}},
        // Never an empty or blank name in the list.
        {{"alice"}, SettingsCommitChange::remember(""), {"alice"}},
        {{"alice"}, SettingsCommitChange::remember(" \t"), {"alice"}},
    };
    for (const auto& row : rows) {
        SettingsState live;
        live.set_remembered_login_usernames(row.before);
        const auto& login = std::get<SettingsCommitChange::LoginUsername>(row.change.kind);
        const auto merged = ozmira_halvo::state::settings_state::merge_remembered_login_usernames(
            live, login.forget, login.username);
        EXPECT_EQ(merged.remembered_login_usernames, row.after) << login.username;
        EXPECT_EQ(live.remembered_login_usernames(), row.before) << "the live state is untouched";
    }
}

std::string file_text(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// A configuration folder of its own with a settings file that is not the defaults, loaded as at
// start-up.
struct SettingsFolder {
    SettingsFolder() {
        std::ofstream(config / "settings.json")
            << R"({"theme": "dark", "language": "zh", "timestamps": {"create_time": )"
               R"("2024-05-01T08:00:00Z"}, "ui_scale": 120, "remembered_login_usernames": )"
               R"(["alice", "bob"]})";
        EXPECT_TRUE(load_settings_file(*paths, *settings));
    }
    fs::path settings_file() const { return config / "settings.json"; }
    std::size_t backups() const {
        std::size_t n = 0;
        if (fs::exists(config / "backup"))
            for ([[maybe_unused]] const auto& entry : fs::directory_iterator(config / "backup"))
                ++n;
        return n;
    }

    ozmira_shared::testing::TempFolder root;
    fs::path config = root.path();
    std::shared_ptr<AppPaths> paths = std::make_shared<AppPaths>(
        config, root.path(), [] { return std::optional<std::string>(); });
    std::shared_ptr<SettingsState> settings = std::make_shared<SettingsState>();
};

// The file as the program reads it again at its next start.
Names names_in_file(const SettingsFolder& folder) {
    SettingsState reread;
    EXPECT_TRUE(load_settings_file(*folder.paths, reread));
    return reread.remembered_login_usernames();
}

TEST(SettingsCommit, EachCommitWritesTheFileThenTheSettingsAndTheRevision) {
    SettingsFolder folder;
    async::Runtime rt({.worker_threads = 1, .blocking_threads = 1});
    auto coordinator =
        SettingsCommitCoordinator::start(rt.executor(), {folder.settings, folder.paths});
    EXPECT_EQ(coordinator->revisioned_settings().settings_revision, 0U);

    struct Step {
        SettingsCommitChange change;
        Names names;
    };
    const std::vector<Step> steps = {
        {SettingsCommitChange::remember("carol"), {"carol", "alice", "bob"}},
        {SettingsCommitChange::remember("bob"), {"bob", "carol", "alice"}},
        {SettingsCommitChange::forget("alice"), {"bob", "carol"}},
        {SettingsCommitChange::forget("alice"), {"bob", "carol"}},  // written all the same
    };
    std::uint64_t revision = 0;
    for (const auto& step : steps) {
        auto commit = rt.block_on(coordinator->commit(step.change, 5s));
        ASSERT_TRUE(commit) << commit.error().detail;
        ASSERT_TRUE(*commit) << (*commit).error().error_msg;
        EXPECT_EQ((*commit)->settings_revision, ++revision);
        EXPECT_EQ(coordinator->snapshot(), step.names);
        EXPECT_EQ(names_in_file(folder), step.names);
        EXPECT_EQ(coordinator->revisioned_settings().settings_revision, revision);
    }
    // The rest of the settings went through unchanged, and the file before a write was kept.
    const auto values = folder.settings->snapshot();
    EXPECT_EQ(values.theme, ozmira_halvo::domain::general_dm::Theme::dark);
    EXPECT_EQ(values.ui_scale, 120);
    EXPECT_NE(file_text(folder.settings_file()).find("\"language\": \"zh\""), std::string::npos);
    EXPECT_GE(folder.backups(), 1U);
}

// The rename that would put the new file in place fails: the file keeps its old text, the settings
// and the revision stay, and the next write that succeeds takes the next revision.
int refuse_settings_rename(const char* from, const char* to) {
    if (fs::path(to).filename() == "settings.json") return errno = EIO, -1;
    return ::rename(from, to);
}

TEST(SettingsCommit, AFailedWriteChangesNeitherFileNorSettings) {
    SettingsFolder folder;
    async::Runtime rt({.worker_threads = 1, .blocking_threads = 1});
    auto coordinator =
        SettingsCommitCoordinator::start(rt.executor(), {folder.settings, folder.paths});
    const std::string before = file_text(folder.settings_file());
    {
        const auto& system = ozmira_halvo::infra::persistence::file_system_calls();
        ozmira_halvo::infra::persistence::ScopedFileSystemCalls failing(
            {system.sync_file, system.sync_folder, &refuse_settings_rename});
        auto commit = rt.block_on(coordinator->commit(SettingsCommitChange::forget("alice"), 5s));
        ASSERT_TRUE(commit && !*commit);
        EXPECT_EQ((*commit).error().error_code, "PV0003");
    }
    EXPECT_EQ(file_text(folder.settings_file()), before);
    EXPECT_EQ(coordinator->snapshot(), (Names{"alice", "bob"}));
    EXPECT_EQ(coordinator->revisioned_settings().settings_revision, 0U);
    auto commit = rt.block_on(coordinator->commit(SettingsCommitChange::forget("alice"), 5s));
    ASSERT_TRUE(commit && *commit);
    EXPECT_EQ((*commit)->settings_revision, 1U);
    EXPECT_EQ(names_in_file(folder), Names{"bob"});
}

TEST(SettingsCommit, WithoutAConfigurationFolderEveryCommitFails) {
    auto settings = std::make_shared<SettingsState>();
    async::Runtime rt({.worker_threads = 1, .blocking_threads = 1});
    auto coordinator = SettingsCommitCoordinator::start(rt.executor(), {settings, nullptr});
    auto commit = rt.block_on(coordinator->commit(SettingsCommitChange::remember("alice"), 5s));
    ASSERT_TRUE(commit && !*commit);
    EXPECT_EQ((*commit).error().error_msg, "Internal server error: ❌ App config dir not found");
    EXPECT_TRUE(settings->remembered_login_usernames().empty());
    EXPECT_EQ(settings->revision(), 0U);
}

// What the windows receive: camelCase, the remembered names left out, the revision last.
TEST(SettingsCommit, TheWindowsSettingsCarryTheRevisionAndNoLoginNames) {
    SettingsFolder folder;
    auto text = ozmira_shared::codec::write_text(folder.settings->revisioned_settings());
    ASSERT_TRUE(text);
    EXPECT_EQ(
        *text,
        R"({"theme":"dark","language":"zh","appEnv":"production","network":{"production":)"
        R"({"trade":[{"ip":"127.0.0.1","port":8080}],"marketData":[{"ip":"127.0.0.1","port":8080}]},)"
        R"("demo":{"trade":[{"ip":"demo.ozmira.com","port":11100}],"marketData":[{"ip":)"
        R"("demo.ozmira.com","port":11100}]}},"uiScale":120,"textScale":100,)"
        R"("uiDensity":"comfortable","marketPriceFlashEnabled":true,)"
        R"("hideStrategyContractPrefix":false,"textColorPrimary":null,"textColorSecondary":null,)"
        R"("textColorTable":null,"confirmCloseActions":true,"confirmOrderAddActions":true,)"
        R"("confirmOrderAmendActions":true,"confirmOrderCancelActions":true,)"
        R"("orderAlertTimeoutMs":3000,"orderAlertSoundEnabled":true,)"
        R"("orderAlertSoundRepeatEnabled":true,"orderAlertSoundRepeatIntervalMs":60000,)"
        R"("autoLinkPopupWindows":true,"monitorHistoryRetentionDays":30,"settingsRevision":0})");
}

// The coordinator's job held on a hand-stepped executor while the virtual clock runs: the callers
// that cannot be served in time each hear why, and nothing changes.
struct BlockedCoordinator {
    VirtualRuntime vt;
    SettingsFolder folder;
    std::shared_ptr<ManualExecutor> executor = std::make_shared<ManualExecutor>();
    std::shared_ptr<SettingsCommitCoordinator> coordinator;
    std::shared_ptr<ozmira_halvo::test_support::Journal> journal =
        std::make_shared<ozmira_halvo::test_support::Journal>();

    void start(asio::any_io_executor ex, std::size_t capacity = 1) {
        coordinator = SettingsCommitCoordinator::start(
            ex, {folder.settings, folder.paths}, {.capacity = capacity, .blocking = executor});
    }
    // Records "<label> <error key or revision> @<virtual ms>".
    void call(asio::any_io_executor ex, std::string label, SettingsCommitChange change) {
        async::spawn(
            ex, async::co_invoke([this, label, change]() -> asio::awaitable<void> {
                auto commit = co_await coordinator->commit(change, 5s);
                const std::string outcome = commit
                                                ? std::to_string(commit->settings_revision)
                                                : commit.error().error_key.value_or("none") + " " +
                                                      commit.error().error_action.value_or("none");
                journal->add(label + " " + outcome + " @" + std::to_string(vt.now().count()));
            }))
            .detach();
    }
    void expect_nothing_changed(const std::string& before) const {
        EXPECT_EQ(file_text(folder.settings_file()), before);
        EXPECT_EQ(coordinator->snapshot(), (Names{"alice", "bob"}));
        EXPECT_EQ(coordinator->revisioned_settings().settings_revision, 0U);
    }
};

TEST(SettingsCommitQueue, CallersThatCannotBeServedInTimeHearWhy) {
    BlockedCoordinator s;
    const std::string before = file_text(s.folder.settings_file());
    ASSERT_TRUE(ozmira_halvo::test_support::run_scenario(
        s.vt, [&](asio::any_io_executor ex) -> asio::awaitable<void> {
            s.start(ex);
            s.call(ex, "running", SettingsCommitChange::forget("alice"));
            CO_EXPECT(co_await s.executor->wait_for_jobs(1));
            s.call(ex, "waiting", SettingsCommitChange::forget("bob"));
            s.call(ex, "no place", SettingsCommitChange::remember("carol"));
            CO_EXPECT(co_await s.journal->wait_for_count(3));
            for (const char* line : {"running IN0001.settingsCommitReplyTimedOut RETRY @5000",
                                     "waiting IN0001.settingsCommitReplyTimedOut RETRY @5000",
                                     "no place IN0001.settingsCommitAdmissionTimedOut RETRY @5000"})
                EXPECT_TRUE(s.journal->contains(line)) << line;
            s.expect_nothing_changed(before);
        }));
}

TEST(SettingsCommitQueue, AStoppedCoordinatorSaysSo) {
    BlockedCoordinator s;
    const std::string before = file_text(s.folder.settings_file());
    ASSERT_TRUE(ozmira_halvo::test_support::run_scenario(
        s.vt, [&](asio::any_io_executor ex) -> asio::awaitable<void> {
            s.start(ex);
            s.call(ex, "running", SettingsCommitChange::forget("alice"));
            CO_EXPECT(co_await s.executor->wait_for_jobs(1));
            s.coordinator->stop();
            CO_EXPECT(co_await s.journal->wait_for(
                "running IN0001.settingsCommitCoordinatorStopped RETRY @0"));
            s.call(ex, "after", SettingsCommitChange::forget("alice"));
            CO_EXPECT(co_await s.journal->wait_for(
                "after IN0001.settingsCommitCoordinatorUnavailable RETRY @0"));
        }));
    s.expect_nothing_changed(before);
}

// A job that never ran to its end answers for itself, without an offer to retry.
TEST(SettingsCommitQueue, AJobThatNeverFinishesIsTheProgramsFailure) {
    BlockedCoordinator s;
    ASSERT_TRUE(ozmira_halvo::test_support::run_scenario(
        s.vt, [&](asio::any_io_executor ex) -> asio::awaitable<void> {
            s.start(ex);
            s.call(ex, "dropped", SettingsCommitChange::forget("alice"));
            CO_EXPECT(co_await s.executor->wait_for_jobs(1));
            EXPECT_TRUE(s.executor->drop_next());
            CO_EXPECT(co_await s.journal->wait_for("dropped IN0001 CONTACT_SUPPORT @0"));
        }));
}

// ---- the revision and the order of changes ----

// Two edits at once: each built on the settings the one before it left, in the order they were
// admitted, each reply with its own revision; and a write of the settings as they are still
// counts as a write.
TEST(SettingsCommitOrder, ChangesApplyInAdmissionOrderEachOnTheLast) {
    BlockedCoordinator s;
    ASSERT_TRUE(ozmira_halvo::test_support::run_scenario(
        s.vt, [&](asio::any_io_executor ex) -> asio::awaitable<void> {
            s.start(ex, 64);
            ozmira_halvo::state::settings_state::AppSettingsChange scale;
            scale.values.ui_scale = 150;
            ozmira_halvo::state::settings_state::AppSettingsChange text;
            text.values.text_scale = 130;
            s.call(ex, "scale", SettingsCommitChange::update(scale));
            s.call(ex, "text", SettingsCommitChange::update(text));
            CO_EXPECT(co_await s.executor->wait_for_jobs(1));
            EXPECT_TRUE(s.executor->run_next());
            CO_EXPECT(co_await s.journal->wait_for("scale 1 @0"));
            CO_EXPECT(co_await s.executor->wait_for_jobs(1));
            EXPECT_TRUE(s.executor->run_next());
            CO_EXPECT(co_await s.journal->wait_for("text 2 @0"));

            const auto first_stamp = file_text(s.folder.settings_file());
            s.call(ex, "persist", SettingsCommitChange::persist_current());
            CO_EXPECT(co_await s.executor->wait_for_jobs(1));
            EXPECT_TRUE(s.executor->run_next());
            CO_EXPECT(co_await s.journal->wait_for("persist 3 @0"));
            EXPECT_NE(file_text(s.folder.settings_file()), first_stamp) << "stamped anew";
        }));
    SettingsState reread;
    ASSERT_TRUE(load_settings_file(*s.folder.paths, reread));
    EXPECT_EQ(reread.ui_scale(), 150);
    EXPECT_EQ(reread.text_scale(), 130);
    EXPECT_EQ(reread.theme().get(), ozmira_halvo::domain::general_dm::Theme::dark);
}

TEST(SettingsCommitOrder, TheRevisionStaysAtItsTop) {
    SettingsFolder folder;
    folder.settings = std::make_shared<SettingsState>(UINT64_MAX - 1);
    async::Runtime rt({.worker_threads = 1, .blocking_threads = 1});
    auto coordinator =
        SettingsCommitCoordinator::start(rt.executor(), {folder.settings, folder.paths});
    for (int i = 0; i < 2; ++i) {
        auto commit = rt.block_on(coordinator->commit(SettingsCommitChange::persist_current(), 5s));
        ASSERT_TRUE(commit && *commit);
        EXPECT_EQ((*commit)->settings_revision, UINT64_MAX);
    }
}

// ---- callers the queue cannot serve in time ----

// One change running past its caller's limit and 64 waiting behind it: a further caller finds no
// place; the running change still lands, and the ones whose callers gave up while they waited
// are skipped.
TEST(SettingsCommitQueue, AFullQueueTurnsCallersAwayAndSkipsThoseThatLeft) {
    BlockedCoordinator s;
    ASSERT_TRUE(ozmira_halvo::test_support::run_scenario(
        s.vt, [&](asio::any_io_executor ex) -> asio::awaitable<void> {
            s.start(ex, 64);
            s.call(ex, "running", SettingsCommitChange::remember("carol"));
            CO_EXPECT(co_await s.executor->wait_for_jobs(1));
            for (int i = 0; i < 64; ++i)
                s.call(ex, "waiting", SettingsCommitChange::remember("w" + std::to_string(i)));
            s.call(ex, "late", SettingsCommitChange::remember("dave"));
            CO_EXPECT(co_await s.journal->wait_for_count(66));
            EXPECT_TRUE(
                s.journal->contains("running IN0001.settingsCommitReplyTimedOut RETRY @5000"));
            EXPECT_EQ(s.journal->count("waiting IN0001.settingsCommitReplyTimedOut RETRY @5000"),
                      64u);
            EXPECT_TRUE(
                s.journal->contains("late IN0001.settingsCommitAdmissionTimedOut RETRY @5000"));
            // The slow write ends: it lands all the same, and no change behind it runs.
            EXPECT_TRUE(s.executor->run_next());
            EXPECT_FALSE(co_await s.executor->wait_for_jobs(1));
        }));
    EXPECT_EQ(s.coordinator->snapshot(), (Names{"carol", "alice", "bob"}));
    EXPECT_EQ(s.coordinator->revisioned_settings().settings_revision, 1u);
    EXPECT_EQ(names_in_file(s.folder), (Names{"carol", "alice", "bob"}));
}

}  // namespace
