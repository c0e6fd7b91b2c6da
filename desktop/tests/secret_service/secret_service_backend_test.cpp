// The credential store over a real Secret Service (GNOME Keyring on a private bus): passwords of
// both services come back exactly as stored, a missing entry is "none", deletes touch only their
// entry, a bus without the service and a locked keyring are failures that say so.
#include "platform/credential_store/secret_service_backend.hpp"

#include <gtest/gtest.h>

#include "infra/security/broker_credentials_store.hpp"
#include "private_secret_service.hpp"

namespace {

using ozmira_halvo::platform::credential_store::CredentialBackend;
using ozmira_halvo::platform::credential_store::SecretServiceBackend;
using ozmira_secret_service_test::PrivateSecretService;

constexpr std::string_view kLogin = "org.ozmira.halvo.login";
constexpr std::string_view kBroker = ozmira_halvo::infra::security::kBrokerCredentialService;
constexpr std::string_view kNoService = "no Secret Service is running on the session bus: ";

std::unique_ptr<PrivateSecretService> start_service(bool keyring) {
    std::string why;
    auto service = PrivateSecretService::start(keyring, why);
    EXPECT_TRUE(service) << why;
    return service;
}

// "saved", "removed", the secret or "none", or "failed at open: ..." / "failed: ...".
std::string failed(const ozmira_halvo::platform::credential_store::CredentialFailure& failure) {
    const bool open =
        failure.step == ozmira_halvo::platform::credential_store::CredentialStep::open;
    return std::string(open ? "failed at open: " : "failed: ") + failure.description;
}

std::string save(const CredentialBackend& backend, std::string_view service,
                 std::string_view account, std::string_view secret) {
    auto saved = backend.save(service, account, secret);
    return saved ? "saved" : failed(saved.error());
}

std::string load(const CredentialBackend& backend, std::string_view service,
                 std::string_view account) {
    auto loaded = backend.load(service, account);
    if (!loaded) return failed(loaded.error());
    return loaded->value_or("none");
}

std::string remove(const CredentialBackend& backend, std::string_view service,
                   std::string_view account) {
    auto removed = backend.remove(service, account);
    return removed ? "removed" : failed(removed.error());
}

TEST(SecretServiceBackend, SecretsComeBackExactlyAsStoredForEachEntry) {
    auto service = start_service(true);
    ASSERT_TRUE(service);
    const SecretServiceBackend backend;
    struct Row {
        std::string_view service;
        std::string account;
        std::string secret;
    };
    const std::vector<Row> rows = {
        {kLogin, "alice", "  pw with spaces  "},
        {kLogin, "Alice", "another user: letter case counts"},
        {kLogin, " alice", "and so do blanks"},
        {kLogin, "张三", "密码 ünïcödé"},
        {kBroker, "alice::cqg-1", "\ttab and quote\" and backslash\\"},
        {kBroker, "alice::ctp::ctp-a::managed::4294967295", "p"},
        // The same account under the other service is another entry.
        {kBroker, "alice", "the broker's, not the login's"},
    };
    for (const auto& row : rows)
        EXPECT_EQ(save(backend, row.service, row.account, row.secret), "saved");
    for (const auto& row : rows) EXPECT_EQ(load(backend, row.service, row.account), row.secret);
    // A second save replaces the first.
    EXPECT_EQ(save(backend, kLogin, "alice", "changed"), "saved");
    EXPECT_EQ(load(backend, kLogin, "alice"), "changed");
    EXPECT_EQ(service->stored_items(), rows.size());
}

TEST(SecretServiceBackend, AMissingEntryIsNoneAndDeletingItIsDone) {
    auto service = start_service(true);
    ASSERT_TRUE(service);
    const SecretServiceBackend backend;
    EXPECT_EQ(load(backend, kLogin, "nobody"), "none");
    EXPECT_EQ(remove(backend, kLogin, "nobody"), "removed");
    EXPECT_EQ(save(backend, kLogin, "alice", "a"), "saved");
    EXPECT_EQ(save(backend, kLogin, "bob", "b"), "saved");
    EXPECT_EQ(save(backend, kBroker, "alice", "c"), "saved");
    EXPECT_EQ(remove(backend, kLogin, "alice"), "removed");
    EXPECT_EQ(load(backend, kLogin, "alice"), "none");
    EXPECT_EQ(load(backend, kLogin, "bob"), "b");
    EXPECT_EQ(load(backend, kBroker, "alice"), "c");
    EXPECT_EQ(service->stored_items(), 2U);
}

TEST(SecretServiceBackend, WithoutAServiceEveryCallSaysWhatIsMissing) {
    auto bus = start_service(false);
    ASSERT_TRUE(bus);
    ozmira_shared::testing::TempFolder nowhere;
    for (const std::string& address :
         {bus->bus_address(), "unix:path=" + (nowhere.path() / "no-bus").string()}) {
        PrivateSecretService::use_bus_address(address);
        const SecretServiceBackend backend;
        for (const auto& outcome :
             {load(backend, kLogin, "alice"), save(backend, kLogin, "alice", "pw"),
              remove(backend, kBroker, "alice::cqg-1")}) {
            EXPECT_EQ(outcome.rfind("failed at open: " + std::string(kNoService), 0), 0U)
                << address << ": " << outcome;
            EXPECT_EQ(outcome.find("pw"), std::string::npos);
        }
    }
    // Through the broker store: KQ0015 naming the missing service.
    PrivateSecretService::use_bus_address(bus->bus_address());
    auto backend = std::make_shared<SecretServiceBackend>();
    ozmira_halvo::infra::security::BrokerCredentialsStore store(backend);
    ozmira_halvo::domain::broker_connection_dm::BrokerConnectionRecord cqg;
    cqg.connection_id = "cqg-1";
    cqg.adapter_kind = ozmira_halvo::domain::broker_connection_dm::TessaroKind::cqg;
    for (const auto& error :
         {store.load("alice", cqg).error(), store.save("alice", cqg, "pw").error(),
          store.remove("alice", cqg).error()}) {
        EXPECT_EQ(error.error_code, "KQ0015");
        EXPECT_EQ(
            error.error_msg.rfind("Broker credential store failed: " + std::string(kNoService), 0),
            0U)
            << error.error_msg;
    }
}

// A keyring another program locked: the entries in it are there but cannot be read or deleted.
// That is a failure, never "none", so nothing reads as a password the user no longer has. The
// unlock prompt finds no prompter here and is dismissed, which the failure says.
TEST(SecretServiceBackend, ALockedKeyringIsAFailureNeverNone) {
    auto service = start_service(true);
    ASSERT_TRUE(service);
    const SecretServiceBackend backend;
    ASSERT_EQ(save(backend, kLogin, "alice", "pw"), "saved");
    ASSERT_TRUE(service->lock_login_keyring());
    const std::string dismissed = "user canceled the operation";
    const auto loaded = load(backend, kLogin, "alice");
    EXPECT_EQ(loaded.rfind("failed: ", 0), 0U) << loaded;
    EXPECT_NE(loaded.find(dismissed), std::string::npos) << loaded;
    const auto removed = remove(backend, kLogin, "alice");
    EXPECT_NE(removed.find(dismissed), std::string::npos) << removed;
    EXPECT_EQ(service->stored_items(), 1U);
    // An entry that is in no keyring at all is still simply missing.
    EXPECT_EQ(load(backend, kLogin, "bob"), "none");
}

}  // namespace
