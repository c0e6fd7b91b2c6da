// The last step of an adapter management edit and the connect's blocking steps, over real files in
// a temporary folder and a credential store kept in memory that logs every call: the order of the
// credential changes, what an edit leaves in the store and on disk when a step fails, and what
// the saved instances and profiles give a connect.
#include "services/broker_connection_services/credential_persistence.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "../adapter_config/adapter_config_fixtures.hpp"
#include "infra/persistence/app_paths.hpp"
#include "infra/security/broker_credentials_store.hpp"
#include "platform/credential_store/memory_credential_backend.hpp"
#include "services/broker_connection_services/adapter_instance_tasks.hpp"
#include "services/config_services/adapter_management_file.hpp"
#include "state/config_state/runtime_config_state.hpp"
#include "test_app.hpp"

namespace ozmira_halvo::adapter_config_test::credential_persistence {
namespace {

namespace mutations = dtos::broker_connection_dtos;
using platform::credential_store::CredentialCall;
using platform::credential_store::CredentialStep;
using platform::credential_store::MemoryCredentialBackend;
using services::broker_connection_services::adapter_instances_file_task_a;
using services::broker_connection_services::load_adapter_instances_task;
using services::broker_connection_services::load_broker_profile_task;
using services::broker_connection_services::persist_broker_connections;

// The name is also spelled out in the literal entry names below, such as "alice::main", and it is
// the folder under which the record file lies, so changing it here alone breaks the expectations.
constexpr const char* kUser = "alice";
// Passwords are put into and read from the backend directly, so this has to be the service name
// the credentials store itself uses.
constexpr std::string_view kService = infra::security::kBrokerCredentialService;

// Both members share one backend: the code under test goes through the credentials store, while a
// test plants entries, sets faults and reads the log on the backend behind it.
struct Store {
    std::shared_ptr<MemoryCredentialBackend> backend = std::make_shared<MemoryCredentialBackend>();
    std::shared_ptr<infra::security::BrokerCredentialsStore> credentials =
        std::make_shared<infra::security::BrokerCredentialsStore>(backend);

    // The calls that changed the store, as "save <account>" or "remove <account>", in order.
    std::vector<std::string> changes() const {
        // Loads are left out, so the expected lists fix the order of writes but not how often an
        // entry is read. A save or remove that failed is listed too, because the backend logs the
        // call and not its success.
        std::vector<std::string> out;
        for (const auto& call : backend->calls())
            if (call.call != CredentialCall::load)
                out.push_back((call.call == CredentialCall::save ? "save " : "remove ") +
                              call.account);
        return out;
    }
    // Asks the backend rather than the credentials store, whose copy for the session could still
    // answer after the entry is gone.
    std::optional<std::string> at(std::string_view account) const {
        return backend->stored(kService, account);
    }
};

// Holds a real record file in a folder of its own, so tests do not meet on disk. The path is built
// from the folder and must stay declared after it.
struct PersistFixture : Store {
    fs::path folder = fs::temp_directory_path() / test_support::unique_id("persist");
    fs::path path = folder / kUser / "adapter_instances.json";
    RuntimeConfig config = packaged_config();

    // The user's folder must exist before the first write. EXPECT is used because ASSERT returns
    // from the function, which a constructor does not allow.
    explicit PersistFixture(const AdapterManagementFile& record) {
        fs::create_directories(path.parent_path());
        EXPECT_TRUE(services::config_services::write_adapter_instances_file(path, record));
    }
    // The order matters: while the folder is immutable its permissions cannot be changed, and
    // without write permission its contents cannot be deleted. The permission step ignores errors.
    ~PersistFixture() {
        if (immutable) set_immutable(false);
        std::error_code ignored;
        fs::permissions(path.parent_path(), fs::perms::owner_all, ignored);
        fs::remove_all(folder);
    }

    // Reads the file again on each call, so a comparison with it shows what was really written and
    // not what an edit returned. The result is dereferenced unchecked, so the file must be
    // readable.
    AdapterManagementFile on_disk() const {
        return *services::config_services::read_saved_adapter_instances(path, config);
    }
    ozmira_shared::Result<AdapterManagementFile> persist(
        const mutations::AdapterManagementMutation& mutation,
        const std::vector<BrokerConnectionRecord>& connections = {}) {
        return persist_broker_connections(path, config, kUser, connections, mutation, *credentials);
    }
    // Every later write of the record fails: nothing can be created in its folder any more (made
    // immutable where the test may, else read-only). Undone by the destructor.
    void break_writes() {
        // The immutable flag comes first because a process running as root passes over permission
        // bits. Setting it needs a privilege, so `immutable` tells whether it worked. The fallback
        // keeps read and execute permission, without which on_disk could not reach the file
        // afterwards.
        set_immutable(true);
        if (!immutable)
            fs::permissions(path.parent_path(), fs::perms::owner_read | fs::perms::owner_exec);
    }
    // Failure is silent: where the folder cannot be opened, or the file system or privileges do
    // not allow the flag, `immutable` keeps its value and the caller decides by it.
    void set_immutable(bool on) {
        const int fd = ::open(path.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) return;
        // The flags are read first and only one bit is altered, since the set call replaces the
        // whole word and would drop the others.
        int flags = 0;
        if (::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
            flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
            if (::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0) immutable = on;
        }
        ::close(fd);
    }
    bool immutable = false;
};

// alice's VKM instance "main" whose password dates from revision 4, in a record at revision 6.
AdapterManagementFile record_with_managed_password() {
    // The profile's revision, not the record's, names the password entry: 4 gives
    // "alice::main::managed::4" although the record stands at 6.
    auto record = make_record({make_instance("main", "vkm")}, 6);
    record.profiles[kUser]["main"] = make_profile("trader", 4);
    return record;
}

// The 6 matches the revision of the record built above. The edit saves revision 7, and the new
// password's entry takes that number: "alice::main::managed::7".
mutations::AdapterManagementMutation new_password_for_main(std::string password = "new") {
    return mutations::UpdateAdapterInstance{6, make_instance("main", "vkm"),
                                            mutations::AdapterLoginInput{"trader", password}};
}

TEST(PersistBrokerConnections, ANewPasswordGoesUnderANewEntryBeforeTheOldOnesGoAndTheFileLast) {
    PersistFixture f(record_with_managed_password());
    // Two old entries are planted, a managed one and a plain one without a revision, since the
    // edit has to clear both.
    f.backend->put(kService, "alice::main::managed::4", "old");
    f.backend->put(kService, "alice::main", "older");
    auto saved = f.persist(new_password_for_main());
    ASSERT_TRUE(saved) << key_of(saved.error());
    // Saving first means that a failure at that point finds the old entries still in place.
    EXPECT_EQ(f.changes(),
              (std::vector<std::string>{"save alice::main::managed::7",
                                        "remove alice::main::managed::4", "remove alice::main"}));
    EXPECT_EQ(f.at("alice::main::managed::7"), "new");
    // With the new entry known to be there, a count of one proves that both old ones are gone.
    EXPECT_EQ(f.backend->entry_count(), 1U);
    EXPECT_EQ(f.on_disk(), *saved);
    EXPECT_EQ(saved->revision, 7U);
    EXPECT_EQ(saved->profiles.at(kUser).at("main").credential_revision, 7U);
    // The session's copy follows: the new password without asking the store again.
    f.backend->erase(kService, "alice::main::managed::7");
    // The connection id carries the managed suffix, so the user name in front of it gives the very
    // entry just erased from the backend. Only the copy in the credentials store can still answer.
    auto subject = make_connection("main::managed::7", TessaroKind::vkm, "trader");
    EXPECT_EQ(*f.credentials->load(kUser, subject), "new");
}

TEST(PersistBrokerConnections, ARemovedInstanceLosesTheEntriesOfEveryUser) {
    // The profiles differ on purpose: alice's has no revision and leads to the plain entry only,
    // bob's has revision 2 and leads to a managed and a plain one, and carol's belongs to the
    // instance that stays.
    auto record = make_record({make_instance("main", "vkm"), make_instance("feed", "cqg")}, 6);
    record.profiles[kUser]["feed"] = make_profile("cqg-alice");
    record.profiles["bob"]["feed"] = make_profile("cqg-bob", 2);
    record.profiles["carol"]["main"] = make_profile("carol");
    PersistFixture f(record);
    for (const auto* account : {"alice::feed", "bob::feed::managed::2", "bob::feed", "carol::main"})
        f.backend->put(kService, account, "pw");
    auto saved = f.persist(mutations::DeleteAdapterInstance{6, "feed"},
                           {make_connection("feed", TessaroKind::cqg, "cqg-alice")});
    ASSERT_TRUE(saved) << key_of(saved.error());
    EXPECT_EQ(f.changes(),
              (std::vector<std::string>{"remove alice::feed", "remove bob::feed::managed::2",
                                        "remove bob::feed"}))
        << "alice's connection record names the entry already planned";
    EXPECT_EQ(f.at("carol::main"), "pw");
    EXPECT_EQ(f.on_disk(), *saved);
}

TEST(PersistBrokerConnections, AnEditWithoutPasswordsOnlyWritesTheFile) {
    PersistFixture f(record_with_managed_password());
    auto saved = f.persist(mutations::SetLoadOnLogin{6, "main", true});
    ASSERT_TRUE(saved);
    // Not even a load may happen here, so an edit that leaves passwords alone cannot raise a
    // keyring prompt.
    EXPECT_TRUE(f.backend->calls().empty());
    EXPECT_EQ(f.on_disk().revision, 7U);
}

// Whatever fails, the store holds what it held before and the file is the old one; only a failed
// undo leaves the outcome unknown.
TEST(PersistBrokerConnections, AFailureUndoesEveryChangeMadeNewestFirst) {
    struct Case {
        const char* name;
        std::function<void(PersistFixture&)> fault;
        std::string error;                 // the key, else the code
        std::vector<std::string> changes;  // every change, the undo included
        bool restored = true;
    };
    // The first case shows the full path: one save and two removes succeed, the file write fails,
    // and the three are undone in reverse. Putting the removed entries back needs their old
    // passwords, which are therefore read before anything changes.
    const std::vector<Case> cases = {
        {"the file cannot be written",
         [](PersistFixture& f) { f.break_writes(); },
         "AM0001.storageFailure",
         {"save alice::main::managed::7", "remove alice::main::managed::4", "remove alice::main",
          "save alice::main", "save alice::main::managed::4", "remove alice::main::managed::7"}},
        {"the store's prompt is dismissed at the new password",
         [](PersistFixture& f) {
             // The failing save is itself undone, hence the remove of an entry that was not
             // stored.
             f.backend->fail(CredentialCall::save, CredentialStep::access,
                             "user canceled the operation");
         },
         "KQ0015",
         {"save alice::main::managed::7", "remove alice::main::managed::7"}},
        {"what an entry holds cannot be read",
         [](PersistFixture& f) {
             // The old contents are read ahead of the first change, so this failure leaves the
             // list of changes empty.
             f.backend->fail(CredentialCall::load, CredentialStep::open, "no keyring");
         },
         // The store itself could not be opened: the error says which keyring to start.
         "KQ0015.storeUnavailable",
         {}},
        {"an old entry cannot be deleted, nor the new one when undoing",
         [](PersistFixture& f) {
             // The fault hits each remove. The one for revision 4 fails and that entry is saved
             // again, then the undo of revision 7 fails as well, so the new entry stays behind.
             f.backend->fail(CredentialCall::remove, CredentialStep::access, "locked");
         },
         "AM0001.outcomeUnknown",
         {"save alice::main::managed::7", "remove alice::main::managed::4",
          "save alice::main::managed::4", "remove alice::main::managed::7"},
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PersistFixture f(record_with_managed_password());
        f.backend->put(kService, "alice::main::managed::4", "old");
        f.backend->put(kService, "alice::main", "older");
        const auto before = f.on_disk();
        // The fault comes after the file and the entries are set up, which it would otherwise
        // hinder, and before the edit.
        c.fault(f);
        auto failed = f.persist(new_password_for_main());
        ASSERT_FALSE(failed);
        EXPECT_EQ(key_of(failed.error()), c.error);
        EXPECT_EQ(f.changes(), c.changes);
        // Checked even where the undo fails: the file is written last, so a failure in the store
        // comes before it is touched.
        EXPECT_EQ(f.on_disk(), before);
        if (c.restored) {
            EXPECT_EQ(f.at("alice::main::managed::4"), "old");
            EXPECT_EQ(f.at("alice::main"), "older");
            EXPECT_FALSE(f.at("alice::main::managed::7"));
        }
    }
}

// ---- the connect's blocking steps

struct TaskFixture : Store {
    // The tasks take only the application and find paths, configuration and credentials through
    // it, so the constructor hands these over before any task runs.
    test_support::TestApp test;
    fs::path folder = fs::temp_directory_path() / test_support::unique_id("tasks");
    std::shared_ptr<state::config_state::RuntimeConfigState> runtime =
        std::make_shared<state::config_state::RuntimeConfigState>();

    TaskFixture() {
        // The first argument must be the folder that save() writes under, or the tasks would not
        // find the record.
        test.app.manage(std::make_shared<infra::persistence::AppPaths>(
            folder, folder / "data", [] { return std::optional<std::string>(kUser); }));
        test.app.manage(runtime);
        test.app.manage(credentials);
        auto config = packaged_config();
        // One known VKM instance replaces the packaged ones, so that a test which saves no file
        // still has an instance to connect.
        config.adapter_instances = {make_instance("packaged", "vkm")};
        runtime->store_config(config);
    }
    // The folder may not exist, as only save() creates it. Removing a missing path is not an
    // error.
    ~TaskFixture() { fs::remove_all(folder); }
    // A failed ASSERT here ends only this function, and the test that called it runs on with the
    // failure recorded.
    void save(const AdapterManagementFile& record) const {
        fs::create_directories(folder / kUser);
        ASSERT_TRUE(services::config_services::write_adapter_instances_file(
            folder / kUser / "adapter_instances.json", record));
    }
    // The outer result tells whether the lookup worked and the inner value whether the id names a
    // VKM instance, so callers check both.
    ozmira_shared::Result<bool> names_vkm(const std::string& id) {
        return test.block_on(adapter_instances_file_task_a(test.app, kUser, id));
    }
    ozmira_shared::Result<services::broker_connection_services::SavedVkmInstance> load(
        const std::string& id) {
        return test.block_on(
            load_adapter_instances_task(test.app, kUser, id, *runtime->snapshot()));
    }
};

TEST(ConnectTasks, TheSavedVkmInstanceOfExactlyThatIdWithItsProfileAndPassword) {
    auto no_feed = make_instance("nofeed", "vkm");
    no_feed.market_data_endpoint.reset();
    struct Case {
        const char* name;
        std::vector<AdapterInstanceConfig> instances;
        std::string id;
        // The two answers can differ: "nofeed" is a VKM instance by name, yet loading it is
        // refused.
        bool names_vkm;
        std::string load;  // the refusal's key, empty: loaded
    };
    const std::vector<Case> cases = {
        {"a CQG instance",
         {make_instance("feed", "cqg")},
         "feed",
         false,
         "AM0001.invalidConfiguration"},
        {"an id in another letter case",
         {make_instance("main", "vkm")},
         "Main",
         false,
         "AM0001.invalidConfiguration"},
        {"a VKM instance after a CQG one",
         {make_instance("feed", "cqg"), make_instance("main", "vkm")},
         "main",
         true,
         ""},
        {"no market-data endpoint, before the password is looked at",
         {no_feed},
         "nofeed",
         true,
         "AM0001.invalidConfiguration"},
        {"no profile",
         {make_instance("main", "vkm")},
         "bare",
         false,
         "AM0001.invalidConfiguration"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TaskFixture f;
        auto record = make_record(c.instances);
        // Each listed instance gets a profile at revision 2. The id "bare" is in no list, so it
        // has neither an instance nor a profile.
        for (const auto& i : c.instances)
            record.profiles[kUser][i.connection_id] = make_profile("t", 2);
        f.save(record);
        // The password is stored under the requested id in the refused cases too, so a refusal
        // cannot come from a missing password.
        f.backend->put(kService, "alice::" + c.id + "::managed::2", "pw");
        const auto loads_before = f.backend->call_count(CredentialCall::load);
        auto named = f.names_vkm(c.id);
        ASSERT_TRUE(named) << key_of(named.error());
        EXPECT_EQ(*named, c.names_vkm);
        auto loaded = f.load(c.id);
        if (c.load.empty()) {
            ASSERT_TRUE(loaded) << key_of(loaded.error());
            EXPECT_EQ(loaded->password, "pw");
            EXPECT_EQ(loaded->record.connection_id, c.id);
            EXPECT_EQ(loaded->record.broker_username, "t");
            // The host is made from the instance id: "main" gives "main.example.com".
            EXPECT_EQ(loaded->trade_endpoint.ip, c.id + ".example.com");
            EXPECT_EQ(loaded->market_data_endpoint.port, 444);
        } else {
            ASSERT_FALSE(loaded);
            EXPECT_EQ(key_of(loaded.error()), c.load);
            // An unchanged count shows that neither the name check nor the refused load asked the
            // store for a password.
            EXPECT_EQ(f.backend->call_count(CredentialCall::load), loads_before);
        }
    }
}

TEST(ConnectTasks, ACredentialThatIsMissingOrWithheldAsksForCredentials) {
    struct Case {
        const char* name;
        std::function<void(TaskFixture&)> prepare;
    };
    // Each case ends in the same request for credentials, whether the profile, the password or the
    // user's consent is lacking.
    const std::vector<Case> cases = {
        {"no file: the packaged instances, no profiles", [](TaskFixture&) {}},
        {"no password stored",
         [](TaskFixture& f) {
             auto record = make_record({make_instance("packaged", "vkm")});
             record.profiles[kUser]["packaged"] = make_profile("t", 2);
             f.save(record);
         }},
        {"the store's prompt dismissed",
         [](TaskFixture& f) {
             auto record = make_record({make_instance("packaged", "vkm")});
             record.profiles[kUser]["packaged"] = make_profile("t", 2);
             f.save(record);
             // The password does exist here, so the dismissed prompt alone withholds it.
             f.backend->put(kService, "alice::packaged::managed::2", "pw");
             f.backend->fail(CredentialCall::load, CredentialStep::access,
                             "User canceled the operation");
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TaskFixture f;
        c.prepare(f);
        // Holds with the load fault set as well, because naming the instance does not depend on
        // its password.
        EXPECT_TRUE(*f.names_vkm("packaged"));
        auto loaded = f.load("packaged");
        ASSERT_FALSE(loaded);
        EXPECT_EQ(key_of(loaded.error()), "AM0001.credentialsRequired");
    }
    // A store that cannot be opened is kept apart from the cases above: entering credentials again
    // would not help, so the store's own error code comes through.
    TaskFixture f;
    f.backend->fail(CredentialCall::load, CredentialStep::open, "no keyring");
    auto record = make_record({make_instance("packaged", "vkm")});
    record.profiles[kUser]["packaged"] = make_profile("t", 2);
    f.save(record);
    auto failed = f.load("packaged");
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().error_code, "KQ0015");
}

TEST(ConnectTasks, TheBrokerLoginOfARecordComesFromItsManagedEntry) {
    struct Case {
        const char* name;
        // Revision 3 leads to "alice::feed::managed::3", and no revision leads to "alice::feed".
        std::optional<std::uint32_t> revision;  // of the applied record's profile
        std::function<void(Store&)> prepare;
        std::optional<std::string> password;  // none: no login
        std::string error;                    // the code; empty: no failure
    };
    // A missing password and a dismissed prompt both count as no login without an error, whereas
    // loading a saved VKM instance answers them with a request for credentials. Only a failing
    // store is an error here.
    const std::vector<Case> cases = {
        {"a managed entry", 3,
         [](Store& s) { s.backend->put(kService, "alice::feed::managed::3", "m"); }, "m", ""},
        {"no credential revision: the plain entry", std::nullopt,
         [](Store& s) { s.backend->put(kService, "alice::feed", "p"); }, "p", ""},
        {"nothing stored", 3, [](Store&) {}, std::nullopt, ""},
        {"the prompt dismissed", 3,
         [](Store& s) {
             s.backend->fail(CredentialCall::load, CredentialStep::access,
                             "user canceled the operation");
         },
         std::nullopt, ""},
        {"the store fails", 3,
         [](Store& s) { s.backend->fail(CredentialCall::load, CredentialStep::open, "gone"); },
         std::nullopt, "KQ0015"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TaskFixture f;
        auto record = make_record({make_instance("feed", "cqg")});
        record.profiles[kUser]["feed"] = make_profile("cqg-alice", c.revision);
        // The record goes into the runtime state and no file is written, so the revision comes
        // from the applied record. The connection passed below has the bare id "feed".
        f.runtime->replace_record(record);
        c.prepare(f);
        auto login = f.test.block_on(load_broker_profile_task(
            f.test.app, make_connection("feed", TessaroKind::cqg, "cqg-alice"), kUser));
        // The result is unwrapped in two layers: first failure or success, then whether a login is
        // present. Each early case leaves the loop body before the next layer is dereferenced.
        if (!c.error.empty()) {
            ASSERT_FALSE(login);
            EXPECT_EQ(login.error().error_code, c.error);
            continue;
        }
        ASSERT_TRUE(login) << key_of(login.error());
        if (!c.password) {
            EXPECT_FALSE(*login);
            continue;
        }
        ASSERT_TRUE(*login);
        EXPECT_EQ((*login)->first, "cqg-alice");
        EXPECT_EQ((*login)->second, *c.password);
    }
}

}  // namespace
}  // namespace ozmira_halvo::adapter_config_test::credential_persistence
