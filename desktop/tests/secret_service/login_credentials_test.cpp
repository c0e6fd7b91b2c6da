// The remembered login passwords and the login preferences over a real Secret Service: without
// the service the error names what is missing, and a keyring another program locked forgets no
// remembered name.
#include <gtest/gtest.h>

#include <fstream>

#include "ozmira_shared/async/runtime.hpp"
#include "platform/credential_store/secret_service_backend.hpp"
#include "private_secret_service.hpp"
#include "services/auth_services/session_service.hpp"
#include "services/settings_services/settings_commit_coordinator.hpp"
#include "services/settings_services/settings_service.hpp"

namespace {

namespace async = ozmira_shared::async;
using namespace ozmira_halvo::services::auth_services;
using ozmira_halvo::platform::credential_store::SecretServiceBackend;
using ozmira_secret_service_test::PrivateSecretService;

// Runs the login credential functions against a private session bus, started with or without a
// Secret Service. Each test starts the bus before it creates the backend, then drives the
// asynchronous calls to completion with block_on. The second test also loads a settings file and
// starts a commit coordinator on the same settings object, so that forgetting a name can be seen
// in memory and on disk.
TEST(LoginCredentialsOverSecretService, WithoutTheServiceTheErrorNamesIt) {
    std::string why;
    auto bus = PrivateSecretService::start(false, why);
    ASSERT_TRUE(bus) << why;
    async::Runtime rt({.worker_threads = 1, .blocking_threads = 1});
    auto backend = std::make_shared<SecretServiceBackend>();
    const std::string expected =
        "failed to initialize login credential store: no Secret Service is running on the "
        "session bus: ";
    auto loaded = rt.block_on(load_login_password(backend, "alice"));
    auto saved = rt.block_on(save_login_password(backend, "alice", "pw"));
    auto removed = rt.block_on(delete_login_password(backend, "alice"));
    // Results come in two layers. The outer one must hold a value before the inner one, which
    // carries the credential error, can be reached.
    ASSERT_TRUE(loaded && saved && removed);
    for (const auto* error : {&loaded->error(), &saved->error(), &removed->error()}) {
        EXPECT_EQ(error->error_code, "AU0112");
        // Searching backwards from position 0 tests for a prefix; the detail after the colon is
        // left open.
        EXPECT_EQ(error->error_msg.rfind(expected, 0), 0U) << error->error_msg;
        EXPECT_FALSE(error->error_key);
        EXPECT_FALSE(error->error_action);
    }
}

TEST(LoginCredentialsOverSecretService, ALockedKeyringForgetsNoRememberedName) {
    std::string why;
    auto service = PrivateSecretService::start(true, why);
    ASSERT_TRUE(service) << why;
    ozmira_shared::testing::TempFolder config;
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before load_settings_file reads it.
    std::ofstream(config.path() / "settings.json")
        << R"({"theme": "light", "language": "en", "timestamps": {"create_time": )"
           R"("2024-05-01T08:00:00Z"}, "remembered_login_usernames": ["alice", "bob"]})";
    auto paths = std::make_shared<ozmira_halvo::infra::persistence::AppPaths>(
        config.path(), config.path(), [] { return std::optional<std::string>(); });
    auto settings = std::make_shared<ozmira_halvo::state::settings_state::SettingsState>();
    ASSERT_TRUE(ozmira_halvo::services::settings_services::load_settings_file(*paths, *settings));
    async::Runtime rt({.worker_threads = 1, .blocking_threads = 1});
    // The coordinator shares the settings object with the test, so a name it removes is gone from
    // the list checked below.
    auto coordinator = ozmira_halvo::services::settings_services::SettingsCommitCoordinator::start(
        rt.executor(), {settings, paths});
    auto backend = std::make_shared<SecretServiceBackend>();
    // Only bob gets a password, so alice is remembered without one. The spaces and the apostrophe
    // would expose trimming or quoting on the way.
    auto saved = rt.block_on(save_login_password(backend, "bob", "  bob's  "));
    ASSERT_TRUE(saved && *saved);

    // Unlocked: alice has no password and is forgotten; bob's comes back as stored.
    auto offered = rt.block_on(login_preferences(backend, coordinator, std::nullopt, true));
    ASSERT_TRUE(offered && *offered) << (offered && !*offered ? offered->error().error_msg : "");
    // Alice comes first in the list but has nothing stored, so the offer moves on to bob.
    EXPECT_EQ((*offered)->username, "bob");
    EXPECT_EQ((*offered)->password, "  bob's  ");
    EXPECT_EQ(settings->remembered_login_usernames(), std::vector<std::string>{"bob"});

    // Locked: the store cannot say, so nothing is forgotten.
    ASSERT_TRUE(service->lock_login_keyring());
    auto again = rt.block_on(login_preferences(backend, coordinator, std::nullopt, true));
    ASSERT_TRUE(again);
    // The call itself completes, and the locked keyring appears as an inner error. Treating it as
    // "no password" would drop bob just as alice was dropped.
    ASSERT_FALSE(*again);
    EXPECT_EQ(again->error().error_code, "AU0114");
    EXPECT_NE(again->error().error_msg.find("user canceled the operation"), std::string::npos)
        << again->error().error_msg;
    EXPECT_EQ(settings->remembered_login_usernames(), std::vector<std::string>{"bob"});
    // Loading into a new object shows what the file holds: bob survived the locked keyring, and
    // the earlier removal of alice was written to disk.
    ozmira_halvo::state::settings_state::SettingsState reread;
    ASSERT_TRUE(ozmira_halvo::services::settings_services::load_settings_file(*paths, reread));
    EXPECT_EQ(reread.remembered_login_usernames(), std::vector<std::string>{"bob"});
}

}  // namespace
