// The user's saved adapter record: the connection record an instance and its profile make, a
// damaged file read from its newest sound backup (with the lines that say so), and the dry run of
// an edit, which reads the file and writes nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

#include "../../../components/ozmira-shared/tests/utils/child_capture.hpp"
#include "adapter_config_fixtures.hpp"
#include "infra/persistence/app_paths.hpp"
#include "infra/persistence/persistence.hpp"
#include "ozmira_shared/codec/api.hpp"
#include "ozmira_shared/testing/nats_test_server.hpp"
#include "ozmira_shared/utils/logging.hpp"
#include "services/config_services/adapter_management_file.hpp"
#include "services/config_services/adapter_management_service.hpp"
#include "state/broker_connection_state/broker_connection_state.hpp"
#include "state/config_state/runtime_config_state.hpp"
#include "test_app.hpp"

namespace ozmira_halvo::adapter_config_test::saved_record {
namespace {

namespace codec = ozmira_shared::codec;
namespace mutations = dtos::broker_connection_dtos;
using domain::config_dm::materialize_managed_profile;
using mutations::AdapterManagementMutation;
using ozmira_shared::nats::nats_payload::NetworkEndpoint;
using services::config_services::check_adapter_management_mutation;
using services::config_services::parse_saved_adapter_instances;
using services::config_services::write_adapter_instances_file;

TEST(MaterialisedProfile, TheInstanceAndProfileMakeAFreshRecordOfTheKind) {
    const struct {
        const char* name;
        const char* type;
        std::map<std::string, std::string> configuration;
        AppEnvironment profile_environment;
        TessaroKind kind;
        AppEnvironment environment;
    } cases[] = {
        {"a vkm demo setting wins over the profile",
         "vkm",
         {{"environment", "demo"}},
         AppEnvironment::production,
         TessaroKind::vkm,
         AppEnvironment::demo},
        {"a vkm production setting wins over the profile",
         "vkm",
         {{"environment", "production"}},
         AppEnvironment::demo,
         TessaroKind::vkm,
         AppEnvironment::production},
        {"only the exact spelling counts",
         "vkm",
         {{"environment", "Demo"}},
         AppEnvironment::production,
         TessaroKind::vkm,
         AppEnvironment::production},
        {"no setting takes the profile's",
         "vkm",
         {},
         AppEnvironment::demo,
         TessaroKind::vkm,
         AppEnvironment::demo},
        {"another kind takes the profile's",
         "cqg",
         {{"environment", "demo"}},
         AppEnvironment::production,
         TessaroKind::cqg,
         AppEnvironment::production},
        {"ctp",
         "ctp",
         {{"environment", "production"}},
         AppEnvironment::demo,
         TessaroKind::ctp,
         AppEnvironment::demo},
        {"the type in capitals",
         "VKM",
         {{"environment", "demo"}},
         AppEnvironment::production,
         TessaroKind::vkm,
         AppEnvironment::demo},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto instance = make_instance("desk", c.type);
        instance.configuration = c.configuration;
        auto profile = make_profile("trader", 2, c.profile_environment);
        profile.credentials_ready = false;
        const auto record = materialize_managed_profile(profile, instance);
        EXPECT_EQ(record.connection_id, "desk");
        EXPECT_EQ(record.adapter_kind, c.kind);
        EXPECT_EQ(record.display_name, "Account desk");
        EXPECT_EQ(record.broker_username, "trader");
        EXPECT_EQ(record.api_endpoint, NetworkEndpoint::make("desk.example.com", 443))
            << "the trade endpoint, never the market-data one";
        EXPECT_EQ(record.environment, c.environment);
        EXPECT_FALSE(record.credentials_ready);
        EXPECT_FALSE(record.enabled);
        EXPECT_EQ(record.status, BrokerConnectionStatus::configured);
        EXPECT_EQ(record.rtt_ms, std::nullopt);
        EXPECT_TRUE(record.discovered_accounts.empty());
        EXPECT_EQ(record.last_error, std::nullopt);
    }
    auto bare = make_instance("desk", "ctp");
    bare.endpoint.reset();
    EXPECT_EQ(materialize_managed_profile(make_profile("t"), bare).api_endpoint, std::nullopt);
}

// A user's folder in a temporary configuration folder, with a file and its backups.
class SavedRecordFiles : public ::testing::Test {
protected:
    fs::path file() const { return dir_.path() / "alice" / "adapter_instances.json"; }
    fs::path backup(std::string_view stamp) const {
        return dir_.path() / "alice" / "backup" / (std::string(stamp) + "_adapter_instances.json");
    }
    // A backup written `age` ago (backups are taken newest first by modification time).
    void put_backup(std::string_view stamp, std::string_view text, std::chrono::seconds age) const {
        put_text(backup(stamp), text);
        fs::last_write_time(backup(stamp), fs::file_time_type::clock::now() - age);
    }
    static std::string text_of(const AdapterManagementFile& record) {
        return *infra::persistence::pretty_json(record);
    }
    AdapterManagementFile at_revision(std::uint32_t revision) const {
        auto record = make_record({make_instance("main", "vkm")}, revision);
        record.instances[0].load_products_on_login = true;
        record.profiles["alice"]["main"] = make_profile("trader", revision);
        return record;
    }

    ozmira_shared::testing::TempFolder dir_;
    RuntimeConfig config_ = packaged_config();
};

TEST_F(SavedRecordFiles, ADamagedFileReadsFromItsNewestBackupThatPassesEveryRule) {
    const std::string damaged = R"({"runtime_id": "ozmira-halvo-vkm", "revision": )";
    auto foreign = at_revision(6);
    foreign.runtime_id = "ozmira-halvo-cqg";
    auto inconsistent = at_revision(5);
    inconsistent.profiles["alice"]["main"].credential_revision = 9;
    put_text(file(), damaged);
    put_backup("2025-01-05T10-00-00", text_of(foreign), std::chrono::seconds(10));
    put_backup("2025-01-04T10-00-00", text_of(inconsistent), std::chrono::seconds(20));
    put_backup("2025-01-03T10-00-00", "[", std::chrono::seconds(30));
    put_backup("2025-01-02T10-00-00", text_of(at_revision(3)), std::chrono::seconds(40));
    put_backup("2025-01-01T10-00-00", text_of(at_revision(2)), std::chrono::seconds(50));

    auto read = parse_saved_adapter_instances(file(), config_);
    ASSERT_TRUE(read && *read) << (read ? "no file" : key_of(read.error()));
    EXPECT_EQ(**read, at_revision(3)) << "the newest backup that passes, never another runtime's";
    EXPECT_EQ(file_text(file()), damaged) << "the read repairs nothing";

    // A later save replaces the damaged file and keeps it among the backups.
    auto next = at_revision(4);
    ASSERT_TRUE(write_adapter_instances_file(file(), next));
    EXPECT_EQ(**parse_saved_adapter_instances(file(), config_), next);
    std::size_t damaged_copies = 0;
    for (const auto& entry : fs::directory_iterator(file().parent_path() / "backup"))
        damaged_copies += file_text(entry.path()) == damaged;
    EXPECT_EQ(damaged_copies, 1u);

    // Without a backup that passes, the read is the plain refusal.
    fs::remove_all(file().parent_path() / "backup");
    put_text(file(), damaged);
    put_backup("2025-01-05T10-00-00", text_of(foreign), std::chrono::seconds(10));
    auto refused = parse_saved_adapter_instances(file(), config_);
    ASSERT_FALSE(refused);
    EXPECT_EQ(key_of(refused.error()), "AM0001.storageFailure");
    EXPECT_TRUE(refused.error().error_fields.empty());
}

TEST_F(SavedRecordFiles, EachRefusedFileIsAWarningNamingItAndItsRule) {
    auto foreign = at_revision(6);
    foreign.runtime_id = "ozmira-halvo-cqg";
    put_text(file(), "{");
    put_backup("2025-01-05T10-00-00", text_of(foreign), std::chrono::seconds(10));
    put_backup("2025-01-02T10-00-00", text_of(at_revision(3)), std::chrono::seconds(40));
    ozmira_test::ChildOptions options;
    options.env = {{"RUST_LOG", std::nullopt}, {"NO_COLOR", "1"}};
    const auto child = ozmira_test::run_in_child(
        [&] {
            auto guard = ozmira_shared::utils::logging::init_logging("info");
            auto read = parse_saved_adapter_instances(file(), config_);
            return read && *read && (*read)->revision == 3 ? 0 : 1;
        },
        options);
    ASSERT_EQ(child.exit_code, 0) << child.out << child.err;
    std::vector<std::string> warnings;
    for (const auto& line : ozmira_test::split_lines(child.out)) {
        if (line.find("WARN") != std::string::npos) warnings.push_back(line);
    }
    ASSERT_EQ(warnings.size(), 3u) << child.out;
    EXPECT_NE(warnings[0].find("refused " + file().string() + ": EOF while parsing"),
              std::string::npos)
        << warnings[0];
    EXPECT_NE(warnings[1].find("refused " + backup("2025-01-05T10-00-00").string() +
                               ": the file belongs to the runtime 'ozmira-halvo-cqg', not to "
                               "'ozmira-halvo-vkm'"),
              std::string::npos)
        << warnings[1];
    EXPECT_NE(warnings[2].find(file().string() + " read from its backup " +
                               backup("2025-01-02T10-00-00").string() + " at revision 3"),
              std::string::npos)
        << warnings[2];
    EXPECT_EQ(child.out.find("trader\""), std::string::npos) << "no record content is logged";
}

// The dry run of an edit against the user's file, in an application with its folders, its
// connection records and a configuration in use.
struct DryRunApp {
    DryRunApp() {
        test.app.manage(std::make_shared<infra::persistence::AppPaths>(
            dir.path(), dir.path() / "data", [] { return std::optional<std::string>("alice"); }));
        test.app.manage(records);
        test.app.manage(config);
        config->store_config(packaged_config());
    }
    fs::path file() const { return dir.path() / "alice" / "adapter_instances.json"; }

    ozmira_shared::testing::TempFolder dir;
    test_support::TestApp test;
    std::shared_ptr<state::broker_connection_state::BrokerConnectionState> records =
        std::make_shared<state::broker_connection_state::BrokerConnectionState>(
            std::make_shared<state::TransitionGate>());
    std::shared_ptr<state::config_state::RuntimeConfigState> config =
        std::make_shared<state::config_state::RuntimeConfigState>();
};

TEST(AdapterEditDryRun, TheCheckAnswersAsTheSaveWouldAndWritesNothing) {
    DryRunApp app;
    auto record = make_record({make_instance("main", "vkm")}, 3);
    record.instances[0].load_products_on_login = true;
    ASSERT_TRUE(write_adapter_instances_file(app.file(), record));
    const std::string before = file_text(app.file());
    const auto entries = [&] {
        std::vector<fs::path> found;
        for (const auto& entry : fs::recursive_directory_iterator(app.dir.path()))
            found.push_back(entry.path());
        std::sort(found.begin(), found.end());
        return found;
    };
    const auto entries_before = entries();
    app.records->upsert(make_connection("main", TessaroKind::vkm, "trader"));

    const auto check = [&](AdapterManagementMutation mutation) {
        return app.test.block_on(
            check_adapter_management_mutation(app.test.app, "alice", mutation));
    };
    auto create = mutations::CreateAdapterInstance{3, make_instance("feed", "cqg"),
                                                   mutations::AdapterLoginInput{"f", "secret"}};
    EXPECT_TRUE(check(create));
    auto stale = check(mutations::DeleteAdapterInstance{2, "main"});
    ASSERT_FALSE(stale);
    EXPECT_EQ(key_of(stale.error()), "AM0001.staleEdit");
    auto duplicate =
        check(mutations::CreateAdapterInstance{3, make_instance("main", "vkm"), std::nullopt});
    ASSERT_FALSE(duplicate);
    EXPECT_EQ(key_of(duplicate.error()), "AM0001.duplicateIdentity");
    EXPECT_EQ(file_text(app.file()), before);
    EXPECT_EQ(entries(), entries_before) << "not even a backup or a folder";

    // A user without a file starts from the configuration's instances at revision 0.
    auto fresh = app.test.block_on(check_adapter_management_mutation(
        app.test.app, "bob",
        mutations::CreateAdapterInstance{0, make_instance("feed", "cqg"), std::nullopt}));
    EXPECT_TRUE(fresh);
    EXPECT_FALSE(fs::exists(app.dir.path() / "bob"));

    // A file that cannot be read is the check's answer.
    put_text(app.file(), "{");
    auto unreadable = check(mutations::DeleteAdapterInstance{3, "main"});
    ASSERT_FALSE(unreadable);
    EXPECT_EQ(key_of(unreadable.error()), "AM0001.storageFailure");
}

}  // namespace
}  // namespace ozmira_halvo::adapter_config_test::saved_record
