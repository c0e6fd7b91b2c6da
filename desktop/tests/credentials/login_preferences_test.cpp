// The remembered login passwords and the login preferences over the in-memory credential store
// and a real "settings.json": the blank rule, the error of each operation, which remembered user
// the Login window is offered, names whose password is gone forgotten through the settings commit,
// nothing forgotten when the store fails, and the password handed to the Login window alone.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>

#include "../command_frame/command_harness.hpp"
#include "ozmira_shared/testing/nats_test_server.hpp"
#include "platform/credential_store/memory_credential_backend.hpp"
#include "services/auth_services/session_service.hpp"
#include "services/settings_services/settings_commit_coordinator.hpp"
#include "services/settings_services/settings_service.hpp"

namespace {

namespace fs = std::filesystem;
namespace async = ozmira_shared::async;
using namespace std::chrono_literals;
using namespace ozmira_halvo::services::auth_services;
using ozmira_halvo::dtos::auth_dtos::LoginPreferences;
using ozmira_halvo::infra::persistence::AppPaths;
using ozmira_halvo::platform::credential_store::CredentialCall;
using ozmira_halvo::platform::credential_store::CredentialStep;
using ozmira_halvo::platform::credential_store::MemoryCredentialBackend;
using ozmira_halvo::services::settings_services::SettingsCommitCoordinator;
using ozmira_halvo::state::settings_state::SettingsState;
using Names = std::vector<std::string>;

// Runs the remembered login passwords and the choice of the user offered at login against an
// in-memory credential store and a temporary settings folder. The first fixture calls the password
// operations directly and turns each answer into a short text. The second writes a settings file,
// loads it, and starts a commit coordinator over it, so a forgotten name can be followed from the
// answer to the live settings and the file. The last test sends the same request through the
// command frame, where the window's name decides whether the password is included.
constexpr std::string_view kLogin = kLoginCredentialService;

// Key and action appear only when they are set, and fields only as a bare word. An exact
// comparison with code and message therefore also proves that the error has none of the three.
std::string error_text(const ozmira_shared::error::ApiError& error) {
    std::string text = error.error_code + " " + error.error_msg;
    if (error.error_key) text += " key=" + *error.error_key;
    if (error.error_action) text += " action=" + *error.error_action;
    if (!error.error_fields.empty()) text += " fields";
    return text;
}

struct LoginPasswords : ::testing::Test {
    // Password operations are given to this runtime and waited for with block_on, so each helper
    // below returns a finished answer.
    async::Runtime rt{{.worker_threads = 1, .blocking_threads = 1}};
    std::shared_ptr<MemoryCredentialBackend> backend = std::make_shared<MemoryCredentialBackend>();

    // The password, "none", or the error.
    std::string load(std::string user) {
        // The answer has two layers: the outer one fails when the task did not complete, the inner
        // one holds the store's own error. The "join: " prefix keeps the first apart from the
        // second in a failed comparison.
        auto loaded = rt.block_on(load_login_password(backend, std::move(user)));
        if (!loaded) return "join: " + loaded.error().detail;
        if (!*loaded) return error_text(loaded->error());
        // A stored password spelled "none" would look like a missing one here, so tests must not
        // use that word as a password.
        return (*loaded)->value_or("none");
    }
    std::string save(std::string user, std::string password) {
        auto saved =
            rt.block_on(save_login_password(backend, std::move(user), std::move(password)));
        if (!saved) return "join: " + saved.error().detail;
        return *saved ? "saved" : error_text(saved->error());
    }
    std::string remove(std::string user) {
        auto removed = rt.block_on(delete_login_password(backend, std::move(user)));
        if (!removed) return "join: " + removed.error().detail;
        return *removed ? "removed" : error_text(removed->error());
    }
};

TEST_F(LoginPasswords, ABlankUserNameNeverReachesTheStore) {
    // For a blank name all three operations succeed without doing anything: nothing is found,
    // saved or removed. A caller can't learn from "saved" that an entry exists.
    for (const std::string user : {"", "   ", "\t\n", "\u3000"}) {
        EXPECT_EQ(load(user), "none");
        EXPECT_EQ(save(user, "pw"), "saved");
        EXPECT_EQ(remove(user), "removed");
    }
    EXPECT_TRUE(backend->calls().empty());
    EXPECT_EQ(backend->entry_count(), 0U);
}

TEST_F(LoginPasswords, EachUserNameAsGivenIsAnEntryOfItsOwn) {
    // The name is not trimmed and its case counts, so these are three entries. A caller that wants
    // " bob" and "bob" to be one user has to trim before it calls.
    EXPECT_EQ(save("bob", " pw "), "saved");
    EXPECT_EQ(save("Bob", "other"), "saved");
    EXPECT_EQ(save(" bob", "third"), "saved");
    EXPECT_EQ(backend->stored(kLogin, "bob"), " pw ");
    EXPECT_EQ(load("bob"), " pw ");
    EXPECT_EQ(load("Bob"), "other");
    EXPECT_EQ(load(" bob"), "third");
    EXPECT_EQ(remove("Bob"), "removed");
    EXPECT_EQ(load("Bob"), "none");
    // Removing "Bob" must leave the entry that differs from it only in case.
    EXPECT_EQ(load("bob"), " pw ");
    EXPECT_EQ(remove("carol"), "removed");  // no entry: done
}

TEST_F(LoginPasswords, StoreFailuresAreTheOperationsErrorsWithTheStoresWords) {
    struct Row {
        CredentialCall call;
        CredentialStep step;
        std::string expected;
    };
    // A failed open gives one code and text for all three operations, while a failed access has a
    // code for each: AU0114 for load, AU0113 for save and AU0115 for delete.
    const std::vector<Row> rows = {
        {CredentialCall::load, CredentialStep::open,
         "AU0112 failed to initialize login credential store: no bus"},
        {CredentialCall::save, CredentialStep::open,
         "AU0112 failed to initialize login credential store: no bus"},
        {CredentialCall::remove, CredentialStep::open,
         "AU0112 failed to initialize login credential store: no bus"},
        {CredentialCall::load, CredentialStep::access,
         "AU0114 failed to load login password: no bus"},
        {CredentialCall::save, CredentialStep::access,
         "AU0113 failed to save login password: no bus"},
        {CredentialCall::remove, CredentialStep::access,
         "AU0115 failed to delete login password: no bus"},
    };
    for (const auto& row : rows) {
        // Replaces the fixture's backend, which the helpers read on each call, so the failure of
        // the previous row is gone.
        backend = std::make_shared<MemoryCredentialBackend>();
        backend->fail(row.call, row.step, "no bus");
        const std::string outcome = row.call == CredentialCall::load   ? load("alice")
                                    : row.call == CredentialCall::save ? save("alice", "secret")
                                                                       : remove("alice");
        EXPECT_EQ(outcome, row.expected);
        // The password given to save must not appear in the error text that may be shown or
        // logged.
        EXPECT_EQ(outcome.find("secret"), std::string::npos);
    }
}

// The remembered names in "settings.json" and in the live settings, a coordinator over them, and
// the passwords in the store.
struct RememberedLogins {
    // The coordinator runs on `runtime`, or on the object's own.
    explicit RememberedLogins(const Names& names, async::Runtime* runtime = nullptr) {
        // For alice and bob the list becomes "alice", "bob" with the quotes included. Names are
        // not escaped, so one with a quote or a backslash would break the file.
        std::string list;
        for (const auto& name : names) list += (list.empty() ? "\"" : ", \"") + name + "\"";
        // The stream is a temporary that closes at the end of this statement, so the file is
        // complete before it is loaded below.
        std::ofstream(root.path() / "settings.json")
            << R"({"theme": "light", "language": "en", "timestamps": {"create_time": )"
               R"("2024-05-01T08:00:00Z"}, "remembered_login_usernames": [)"
            << list << "]}";
        // The live settings must hold the names before the coordinator starts, because its
        // snapshot is what the tests compare.
        EXPECT_TRUE(
            ozmira_halvo::services::settings_services::load_settings_file(*paths, *settings));
        coordinator = SettingsCommitCoordinator::start(
            (runtime != nullptr ? *runtime : rt).executor(), {settings, paths});
    }

    // Reads the file into a fresh state, so the answer shows what was written to disk and not what
    // the live settings hold.
    Names names_in_file() const {
        SettingsState reread;
        EXPECT_TRUE(ozmira_halvo::services::settings_services::load_settings_file(*paths, reread));
        return reread.remembered_login_usernames();
    }

    // Without a second argument the request counts as coming from the login window, so the answer
    // includes the password.
    ozmira_shared::Result<LoginPreferences> ask(std::optional<std::string> requested,
                                                bool to_login_window = true) {
        auto answer = rt.block_on(
            login_preferences(backend, coordinator, std::move(requested), to_login_window));
        EXPECT_TRUE(answer) << answer.error().detail;
        // A task that did not complete has already been reported above. It is turned into an empty
        // error so that the caller's own check fails too and does not read a missing answer.
        return answer ? std::move(*answer) : ozmira_shared::Err(ozmira_shared::error::ApiError{});
    }

    // Declared first and so destroyed last, after the coordinator, which runs on it unless the
    // test passed another runtime.
    async::Runtime rt{{.worker_threads = 1, .blocking_threads = 1}};
    // Comes before the paths because they are built from its folder.
    ozmira_shared::testing::TempFolder root;
    std::shared_ptr<AppPaths> paths = std::make_shared<AppPaths>(
        root.path(), root.path(), [] { return std::optional<std::string>(); });
    std::shared_ptr<SettingsState> settings = std::make_shared<SettingsState>();
    std::shared_ptr<SettingsCommitCoordinator> coordinator;
    std::shared_ptr<MemoryCredentialBackend> backend = std::make_shared<MemoryCredentialBackend>();
};

LoginPreferences preferences(std::string user, std::optional<std::string> password, Names names) {
    LoginPreferences out;
    out.username = std::move(user);
    // Has to be read before the next line moves the password away. In these expectations the flag
    // is true exactly when there is a password.
    out.remember_credentials = password.has_value();
    out.password = std::move(password);
    out.recent_usernames = std::move(names);
    return out;
}

TEST(LoginPreferencesOffered, TheRequestedOrFirstRememberedUserWithAPasswordLeft) {
    struct Row {
        const char* name;
        Names remembered;
        std::map<std::string, std::string> passwords;
        std::optional<std::string> requested;
        LoginPreferences expected;
        Names remembered_after;
    };
    // In the row about letter case, "Bob" is asked for and remembered but has no password, so it
    // is forgotten and "bob" is offered, with "bob" alone left in the list. A user who was never
    // remembered leads to the first name instead, and the list stays as it was.
    const std::vector<Row> rows = {
        {"nothing remembered", {}, {{"alice", "pa"}}, std::nullopt, preferences("", {}, {}), {}},
        {"requested, trimmed",
         {"alice", "bob"},
         {{"alice", "pa"}, {"bob", "pb"}},
         " bob\t",
         preferences("bob", "pb", {"alice", "bob"}),
         {"alice", "bob"}},
        {"not remembered: the first",
         {"alice", "bob"},
         {{"alice", "pa"}, {"bob", "pb"}},
         "carol",
         preferences("alice", "pa", {"alice", "bob"}),
         {"alice", "bob"}},
        {"blank request: the first",
         {"alice", "bob"},
         {{"alice", "pa"}, {"bob", "pb"}},
         "  ",
         preferences("alice", "pa", {"alice", "bob"}),
         {"alice", "bob"}},
        {"first without a password",
         {"alice", "bob"},
         {{"bob", "pb"}},
         std::nullopt,
         preferences("bob", "pb", {"bob"}),
         {"bob"}},
        {"requested without a password",
         {"alice", "bob"},
         {{"alice", "pa"}},
         "bob",
         preferences("alice", "pa", {"alice"}),
         {"alice"}},
        {"no password left", {"alice", "bob"}, {}, "bob", preferences("", {}, {}), {}},
        {"letter case counts",
         {"Bob", "bob"},
         {{"bob", "lower"}},
         "Bob",
         preferences("bob", "lower", {"bob"}),
         {"bob"}},
        {"kept exactly",
         {"alice"},
         {{"alice", "  p w  "}},
         std::nullopt,
         preferences("alice", "  p w  ", {"alice"}),
         {"alice"}},
    };
    // Each row gets its own folder, coordinator and store, because a row may change the list of
    // names.
    for (const auto& row : rows) {
        RememberedLogins logins(row.remembered);
        for (const auto& [user, password] : row.passwords)
            logins.backend->put(kLogin, user, password);
        auto answer = logins.ask(row.requested);
        ASSERT_TRUE(answer) << row.name << ": " << error_text(answer.error());
        EXPECT_EQ(*answer, row.expected) << row.name;
        // The live list and the file are checked separately: a name dropped from only one of them
        // would come back, or vanish, at the next start.
        EXPECT_EQ(logins.coordinator->snapshot(), row.remembered_after) << row.name;
        EXPECT_EQ(logins.names_in_file(), row.remembered_after) << row.name;
        // With no names to try, the store is not asked at all, even though it holds a password for
        // alice. This must be checked before the second request below.
        if (row.remembered.empty()) {
            EXPECT_TRUE(logins.backend->calls().empty()) << row.name;
        }
        // Only the Login window is handed the password; everything else is the same.
        auto other = logins.ask(row.requested, false);
        ASSERT_TRUE(other) << row.name;
        EXPECT_EQ(other->username, row.expected.username) << row.name;
        EXPECT_EQ(other->recent_usernames, row.expected.recent_usernames) << row.name;
        EXPECT_EQ(other->password, std::nullopt) << row.name;
        // The flag is false although a password is remembered, because it goes together with the
        // password that is handed out.
        EXPECT_FALSE(other->remember_credentials) << row.name;
    }
}

// A store that cannot be read, or cannot be reached at all, is no forgotten password: the command
// fails and every name stays remembered.
TEST(LoginPreferencesOffered, AStoreFailureForgetsNothing) {
    // The store holds no passwords in this test, so a failure wrongly taken as a missing password
    // would empty the list.
    for (const auto step : {CredentialStep::access, CredentialStep::open}) {
        RememberedLogins logins({"alice", "bob"});
        logins.backend->fail(CredentialCall::load, step, "locked");
        auto answer = logins.ask(std::nullopt);
        ASSERT_FALSE(answer);
        // The store's error reaches the caller with its own code, so it can tell a store that did
        // not open from one that could not be read.
        EXPECT_EQ(answer.error().error_code, step == CredentialStep::open ? "AU0112" : "AU0114");
        EXPECT_EQ(logins.coordinator->snapshot(), (Names{"alice", "bob"}));
        EXPECT_EQ(logins.names_in_file(), (Names{"alice", "bob"}));
        // Revision 0 means that no commit was made at all, which is stronger than finding the same
        // names afterwards.
        EXPECT_EQ(logins.coordinator->revisioned_settings().settings_revision, 0U);
    }
}

// The forget step's commit fails: the command fails with its error and the list stays.
TEST(LoginPreferencesOffered, AFailedForgetEndsTheCommandAndKeepsTheList) {
    RememberedLogins logins({"alice", "bob"});
    // No password is in the store, so the request has to forget names, and that needs the
    // coordinator that is stopped here.
    logins.coordinator->stop();
    auto answer = logins.ask(std::nullopt);
    // The key is optional; an absent one becomes an empty text and fails the check below with a
    // readable message.
    ASSERT_FALSE(answer);
    // The owner ends on its own thread: a commit finds it gone, or sees it go.
    const auto key = answer.error().error_key.value_or("");
    EXPECT_TRUE(key == "IN0001.settingsCommitCoordinatorUnavailable" ||
                key == "IN0001.settingsCommitCoordinatorStopped")
        << key;
    // An answer could have been given from the names in memory, but the command fails and the file
    // keeps both names.
    EXPECT_EQ(logins.names_in_file(), (Names{"alice", "bob"}));
}

// Through the command frame, as the pages call them.
TEST(LoginPreferencesCommand, TheLoginWindowAloneIsHandedThePassword) {
    ozmira_halvo::command_frame_test::CommandHarness harness;
    // The coordinator has to run on the harness's runtime, since the commands that wait for its
    // commits run there.
    RememberedLogins logins({"alice"}, &harness.runtime);
    logins.backend->put(kLogin, "alice", "pw");
    // Registered under the interface type and not as the memory class, because that is the type
    // the application's code can ask for.
    harness.app.manage<ozmira_halvo::platform::credential_store::CredentialBackend>(logins.backend);
    harness.app.manage(logins.coordinator);
    using ozmira_halvo::command_frame_test::invocation;
    EXPECT_EQ(harness.call(invocation("get_login_preferences", "{}", "login")).json,
              R"({"result":{"username":"alice","password":"pw","remember_credentials":true,)"
              R"("recent_usernames":["alice"]}})");
    // The name must be exactly "login": a capital letter or an empty name is treated like another
    // window. The explicit null also shows that it means the same as leaving the argument out.
    for (const char* window : {"main", "popup-1", "Login", ""})
        EXPECT_EQ(
            harness.call(invocation("get_login_preferences", R"({"username":null})", window)).json,
            R"({"result":{"username":"alice","password":null,"remember_credentials":false,)"
            R"("recent_usernames":["alice"]}})")
            << window;
    // An argument of the wrong type ends the command with a text that names the argument and the
    // command, and the first member false marks the answer as failed.
    EXPECT_EQ(
        harness.call(invocation("get_login_preferences", R"({"username":5})", "login")),
        (ozmira_halvo::command_frame_test::CommandAnswer{
            false, R"("invalid args `username` for command `get_login_preferences`: invalid type: )"
                   R"(integer `5`, expected a string")"}));
    // The settings the windows receive, at the revision the commits left them.
    const auto settings = harness.call(invocation("get_app_settings"));
    EXPECT_TRUE(settings.ok);
    // Five requests with the password in place have changed no setting, so the revision is still
    // 0.
    EXPECT_NE(settings.json.find(R"("settingsRevision":0})"), std::string::npos) << settings.json;
    // From here the remembered name has no password behind it, so the next request must forget it.
    logins.backend->erase(kLogin, "alice");
    EXPECT_EQ(harness.call(invocation("get_login_preferences", "{}", "login")).json,
              R"({"result":{"username":"","password":null,"remember_credentials":false,)"
              R"("recent_usernames":[]}})");
    // Forgetting the name was one commit, so the revision goes from 0 to 1 and the windows can see
    // that their settings are out of date.
    EXPECT_NE(harness.call(invocation("get_app_settings")).json.find(R"("settingsRevision":1})"),
              std::string::npos);
}

}  // namespace
