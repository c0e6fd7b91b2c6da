// Each user's "adapter_instances.json" on disk: the reader and the writer, opening or creating the
// file, and the one-time VKM endpoint migration. Every refusal must leave the file as it was.
#include "services/config_services/adapter_management_file.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <limits>

#include "ozmira_shared/codec/api.hpp"
#include "ozmira_shared/testing/nats_test_server.hpp"
#include "unremovable_folder.hpp"

namespace ozmira_halvo::services::config_services {
namespace {

namespace fs = std::filesystem;
using domain::broker_connection_dm::BrokerConnectionRecord;
using domain::broker_connection_dm::TessaroKind;
using domain::config_dm::AdapterEndpointConfig;
using domain::config_dm::AdapterInstanceConfig;
using domain::config_dm::ManagedAdapterProfile;
using domain::general_dm::AppEnvironment;

// The highest revision a file can hold. A change that has to raise it is refused, as one more
// would wrap round to 0.
constexpr std::uint32_t kLastRevision = std::numeric_limits<std::uint32_t>::max();

// Instances of other kinds get an endpoint, but a vkm instance starts without one, which leaves
// the endpoint migration something to fill in.
AdapterInstanceConfig instance(std::string id, std::string type) {
    AdapterInstanceConfig made;
    made.connection_id = std::move(id);
    made.adapter_type = std::move(type);
    made.display_name = "Account " + made.connection_id;
    made.configuration = {{"environment", "demo"}};
    if (made.adapter_type != "vkm")
        made.endpoint = AdapterEndpointConfig{"front.example.com", 41205};
    return made;
}

// The packaged configuration: a VKM, a CQG and a CTP instance.
RuntimeConfig packaged() {
    // The tests address these instances by position: 0 is the VKM, 1 the CQG and 2 the CTP
    // instance. No load flag is set, so opening a new user's file has to make the flags explicit.
    RuntimeConfig config;
    config.runtime_id = "ozmira-halvo-vkm";
    config.adapter_instances = {instance("main", "vkm"), instance("feed", "cqg"),
                                instance("china", "ctp")};
    return config;
}

// A profile without a revision has no credential revision, which the writer stores as null. If one
// is given, it must lie between 1 and the revision of the file.
ManagedAdapterProfile profile(std::string username, std::optional<std::uint32_t> revision = {}) {
    return ManagedAdapterProfile{std::move(username), AppEnvironment::demo, true, revision};
}

BrokerConnectionRecord connection(std::string id, TessaroKind kind, std::string username) {
    BrokerConnectionRecord record;
    record.connection_id = std::move(id);
    record.adapter_kind = kind;
    record.broker_username = std::move(username);
    // The instances above say demo and the connection says production, so a test can tell which of
    // the two a profile took its environment from.
    record.environment = AppEnvironment::production;
    record.credentials_ready = true;
    return record;
}

// Reads the raw bytes, so a comparison also notices a rewrite that changes only the layout. A
// missing file reads as an empty string; tests for which that matters ask fs::exists as well.
std::string contents(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

void put(const fs::path& path, std::string_view text) {
    fs::create_directories(path.parent_path());
    // The text bypasses the writer under test, so damaged files can be made. The stream is a
    // temporary, which is flushed and closed at the end of this statement, before the test reads
    // the file.
    std::ofstream(path, std::ios::binary) << text;
}

// The key is optional in an error, so the code stands in when there is none.
std::string key(const ApiError& error) {
    return error.error_key.value_or(error.error_code);
}

// GoogleTest builds a new fixture for each test, so every test has its own folder and may change
// config_ freely. Within one test both persist, and tests that loop over cases have to reset what
// a case changed.
class AdapterManagementFiles : public ::testing::Test {
protected:
    fs::path user_file() const { return dir_.path() / "alice" / "adapter_instances.json"; }
    fs::path installation_file() const { return dir_.path() / "adapter_instances.json"; }
    AdapterManagementLocation location() const {
        return {user_file(), installation_file(), "alice"};
    }
    // Writes `file` as the user's, through the writer under test.
    void save(const fs::path& path, const AdapterManagementFile& file) const {
        // A failed ASSERT leaves only this helper. The test is marked as failed but carries on
        // after the call.
        ASSERT_TRUE(write_adapter_instances_file(path, file));
    }
    AdapterManagementFile on_disk(const fs::path& path) const {
        // The result has two layers: an error if the file cannot be used, an empty optional if
        // there is none, and otherwise the file. Both layers are checked before the value is
        // taken, and an empty file is returned on failure so the test does not dereference
        // nothing.
        auto read = parse_saved_adapter_instances(path, config_);
        EXPECT_TRUE(read && *read) << contents(path);
        return read && *read ? **read : AdapterManagementFile{};
    }
    // A file of the user's holding the packaged VKM and CQG instances with explicit loaders.
    AdapterManagementFile users_file(std::uint32_t revision = 3) const {
        AdapterManagementFile file;
        file.runtime_id = config_.runtime_id;
        file.revision = revision;
        file.instances = {config_.adapter_instances[0], config_.adapter_instances[1]};
        // The two instances are of different kinds and each is its kind's loader, so the
        // product-loader upkeep finds nothing to change in this file.
        for (auto& i : file.instances) i.load_products_on_login = true;
        // The credential revision equals the revision of the file, the highest value the reader
        // accepts. The other profile has none, so both forms pass through the writer.
        file.profiles["alice"]["main"] = profile("vkm-trader", revision);
        file.profiles["alice"]["feed"] = profile("cqg-trader");
        return file;
    }

    ozmira_shared::testing::TempFolder dir_;
    RuntimeConfig config_ = packaged();
};

// ---- the reader and the writer ---------------------------------------------------------------

constexpr std::string_view kAliceFile = R"({
  "runtime_id": "ozmira-halvo-vkm",
  "revision": 3,
  "instances": [
    {"connection_id": "main", "adapter_type": "vkm", "display_name": "Main",
     "configuration": {"environment": "demo"}},
    {"connection_id": "ticks", "adapter_type": "tt", "display_name": "Ticks",
     "endpoint": {"host": "tt.example.com", "port": 443}}
  ],
  "profiles": {"alice": {"main": {"broker_username": "trader", "environment": "demo",
                                  "credentials_ready": true, "credential_revision": 3}}},
  "retired_ids": ["old"],
  "vkm_endpoints_migrated": false
})";

// The same texts go through the reader of a path and the reader of a text, and both have to reach
// the same verdict. Unknown members are refused in the file and in a profile but ignored in an
// instance.
TEST_F(AdapterManagementFiles, EveryDamageReadsAsAStorageFailure) {
    const auto with = [](std::string_view from, std::string_view to) {
        std::string text(kAliceFile);
        // Only the first match is replaced, and a text that is not found fails the test, since the
        // case would otherwise run on the unchanged file. Punctuation steers the match: the
        // environment with a comma after it occurs only in the profile, as in the instance a brace
        // follows it.
        const auto at = text.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        if (at != std::string::npos) text.replace(at, from.size(), to);
        return text;
    };
    const std::string username = R"("broker_username": "trader")";
    const std::string revision = R"("credential_revision": 3)";
    // The numbers sit at the edges of their ranges. 4294967296 is 2 to the power of 32, one more
    // than a 32-bit revision holds. With the file at revision 3, a credential revision of 3 is
    // accepted, while 0 and 4 are refused; null and a missing member both mean that there is none.
    const struct {
        const char* name;
        std::string text;
        bool accepted;
    } cases[] = {
        {"the file as written", std::string(kAliceFile), true},
        {"not JSON", "{\"runtime_id\": ", false},
        {"a list", "[]", false},
        {"a member the file does not define",
         with(R"("revision": 3,)", R"("revision": 3, "note": "x",)"), false},
        {"a member a profile does not define",
         with(revision, R"("credential_revision": 3, "password": "secret")"), false},
        {"a member an instance does not define (ignored)",
         with(R"("display_name": "Main",)", R"("display_name": "Main", "colour": "red",)"), true},
        {"no revision", with(R"("revision": 3,)", ""), false},
        {"no profiles",
         std::string(kAliceFile.substr(0, kAliceFile.find("\"profiles\""))) +
             std::string(kAliceFile.substr(kAliceFile.find("\"retired_ids\""))),
         false},
        {"no retired ids nor migration flag",
         with(R"(,
  "retired_ids": ["old"],
  "vkm_endpoints_migrated": false)",
              ""),
         true},
        {"a negative revision", with(R"("revision": 3,)", R"("revision": -1,)"), false},
        {"a revision past 32 bits", with(R"("revision": 3,)", R"("revision": 4294967296,)"), false},
        {"another runtime", with(R"("ozmira-halvo-vkm")", R"("ozmira-halvo-cqg")"), false},
        {"an instance that breaks the saved-instance rules",
         with(R"("connection_id": "main")", R"("connection_id": "Main")"), false},
        {"a credential revision equal to the revision", std::string(kAliceFile), true},
        {"a credential revision of 0", with(revision, R"("credential_revision": 0)"), false},
        {"a credential revision above the revision", with(revision, R"("credential_revision": 4)"),
         false},
        {"a credential revision of null", with(revision, R"("credential_revision": null)"), true},
        {"no credential revision", with(", " + revision, ""), true},
        {"a profile of a tt instance", with(R"({"main": {)", R"({"ticks": {)"), false},
        {"a profile of no instance", with(R"({"main": {)", R"({"gone": {)"), false},
        {"a blank broker user name", with(username, R"("broker_username": "  ")"), false},
        {"a broker user name of 128 bytes",
         with(username, R"("broker_username": ")" + std::string(128, 'u') + "\""), true},
        {"a broker user name of 129 bytes",
         with(username, R"("broker_username": ")" + std::string(129, 'u') + "\""), false},
        {"a control character in the broker user name",
         with(username, R"("broker_username": "tra\u0007der")"), false},
        {"another environment", with(R"("environment": "demo",)", R"("environment": "uat",)"),
         false},
        {"profiles of another user too", with(R"("profiles": {)", R"("profiles": {"bob": {}, )"),
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        put(user_file(), c.text);
        auto read = parse_saved_adapter_instances(user_file(), config_);
        EXPECT_EQ(read.has_value(), c.accepted);
        if (!read) {
            EXPECT_EQ(key(read.error()), "AM0001.storageFailure");
            EXPECT_TRUE(read.error().error_fields.empty()) << "the cause is not passed on";
            EXPECT_EQ(contents(user_file()), c.text) << "a damaged file is left as it is";
        }
        EXPECT_EQ(parse_adapter_instances_text(c.text, config_).has_value(), c.accepted);
    }
}

TEST_F(AdapterManagementFiles, AMissingFileOrFolderIsNoFileAndAnythingElseUnreadableFails) {
    auto missing = parse_saved_adapter_instances(user_file(), config_);
    ASSERT_TRUE(missing);
    EXPECT_EQ(*missing, std::nullopt) << "no user folder";
    // With the folder in place and still no file, the answer has to be the same as without the
    // folder.
    fs::create_directories(user_file().parent_path());
    EXPECT_EQ(*parse_saved_adapter_instances(user_file(), config_), std::nullopt);
    // read_saved_adapter_instances differs from the parser in this one case: instead of an empty
    // optional it hands out the packaged instances at revision 0 with no profiles.
    const auto fresh = read_saved_adapter_instances(user_file(), config_);
    ASSERT_TRUE(fresh);
    EXPECT_EQ(fresh->runtime_id, "ozmira-halvo-vkm");
    EXPECT_EQ(fresh->instances, config_.adapter_instances);
    EXPECT_EQ(fresh->revision, 0u);
    EXPECT_TRUE(fresh->profiles.empty());
    EXPECT_FALSE(fs::exists(user_file())) << "reading writes nothing";

    // An ordinary file that a path then uses as a folder. Such a path cannot be opened, and this
    // must not be mistaken for a file that does not exist yet, or a new one might be created in
    // its place.
    put(dir_.path() / "file", "x");
    for (const fs::path& unreadable :
         {user_file() /* a folder */, dir_.path() / "file" / "x.json"}) {
        SCOPED_TRACE(unreadable.string());
        // The folder now stands where the file itself should be. The path exists but cannot be
        // read as a file, so it is a failure.
        if (unreadable == user_file()) fs::create_directories(user_file());
        auto read = parse_saved_adapter_instances(unreadable, config_);
        ASSERT_FALSE(read);
        EXPECT_EQ(key(read.error()), "AM0001.storageFailure");
    }
}

TEST_F(AdapterManagementFiles, TheWriterWritesEveryMemberInOrderAndReadsBack) {
    AdapterManagementFile file = users_file();
    // The retired ids are a set, so they are written in alphabetical order whatever the order
    // here; the text is checked for alpha before zeta.
    file.retired_ids = {"zeta", "alpha"};
    save(user_file(), file);
    EXPECT_EQ(on_disk(user_file()), file);
    const std::string text = contents(user_file());
    std::size_t last = 0;
    for (const char* member : {"\"runtime_id\"", "\"revision\"", "\"instances\"", "\"profiles\"",
                               "\"retired_ids\"", "\"vkm_endpoints_migrated\""}) {
        // The quotes are part of the search, so "revision" is not found inside
        // "credential_revision". The first member lies after the opening brace, which puts it
        // above the starting value of 0.
        const auto at = text.find(member);
        ASSERT_NE(at, std::string::npos) << member;
        EXPECT_GT(at, last) << member;
        last = at;
    }
    // The cqg profile has no credential revision. It is written out as null and not dropped, so
    // the file shows every member.
    EXPECT_NE(text.find(R"("credential_revision": null)"), std::string::npos) << text;
    EXPECT_LT(text.find("\"alpha\""), text.find("\"zeta\""));

    // The parent of the target is an ordinary file, so no folder can be made there, and the writer
    // has to return the failure as an error.
    put(dir_.path() / "blocked", "a file where the folder should be");
    auto refused =
        write_adapter_instances_file(dir_.path() / "blocked" / "adapter_instances.json", file);
    ASSERT_FALSE(refused);
    EXPECT_EQ(key(refused.error()), "AM0001.storageFailure");
}

// ---- opening or creating ---------------------------------------------------------------------

TEST_F(AdapterManagementFiles, ANewUserGetsThePackagedInstancesTheyHaveConnectionsFor) {
    const std::vector<BrokerConnectionRecord> connections = {
        connection("feed", TessaroKind::cqg, "cqg-trader"),
        connection("nowhere", TessaroKind::vkm, "lost"),      // names no instance
        connection("china", TessaroKind::cqg, "wrong-kind"),  // the instance is ctp
        connection("main", TessaroKind::vkm, "vkm-trader"),
        connection("main", TessaroKind::vkm, "second-record"),  // the first one counts
    };
    // An instance is taken only if a connection matches it in both id and kind. Of the five
    // records only main and feed do so, and the second record for main must not replace the first.
    auto opened = open_or_create_adapter_management_file(location(), config_, connections);
    ASSERT_TRUE(opened) << opened.error().error_msg;
    // Creating the file does not count as a change: the revision stays 0 although the load flags
    // were made explicit on the way.
    EXPECT_EQ(opened->revision, 0u);
    ASSERT_EQ(opened->instances.size(), 2u);
    // The connections name feed first, but the packaged configuration has main first, and its
    // order wins.
    EXPECT_EQ(opened->instances[0].connection_id, "main") << "in packaged order";
    EXPECT_EQ(opened->instances[1].connection_id, "feed");
    EXPECT_EQ(opened->instances[0].load_products_on_login, true);
    EXPECT_EQ(opened->instances[1].load_products_on_login, true);
    ASSERT_EQ(opened->profiles.size(), 1u);
    const auto& mine = opened->profiles.at("alice");
    ASSERT_EQ(mine.size(), 2u);
    // The environment is the connection's production and not the instance's demo. The credential
    // revision stays empty.
    EXPECT_EQ(mine.at("main"),
              (ManagedAdapterProfile{"vkm-trader", AppEnvironment::production, true, {}}));
    EXPECT_EQ(mine.at("feed").broker_username, "cqg-trader");
    EXPECT_EQ(on_disk(user_file()), *opened);
    EXPECT_FALSE(fs::exists(installation_file()));

    // No connections are passed this time. The instances are still there, so the second open reads
    // the file and does not derive it again.
    auto again = open_or_create_adapter_management_file(location(), config_, {});
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, *opened) << "once created, the file is the user's";
}

TEST_F(AdapterManagementFiles, TheInstallationWideFileSeedsTheUsersFileAndStaysUntouched) {
    AdapterManagementFile installed;
    installed.runtime_id = config_.runtime_id;
    installed.revision = 7;
    installed.instances = config_.adapter_instances;
    installed.profiles["alice"]["main"] = profile("kept-trader", 7);
    installed.profiles["bob"]["feed"] = profile("bobs-trader");
    // All three kinds of retired id are here: main belongs to an instance alice keeps, china to
    // one she has no connection for, and zombie to no instance at all. Only main remains in her
    // file.
    installed.retired_ids = {"main", "china", "zombie"};
    installed.vkm_endpoints_migrated = true;
    save(installation_file(), installed);
    const std::string before = contents(installation_file());

    // Alice has connections for main and feed only, so the china instance is left out although the
    // installation-wide file has it. For main there is both a stored profile and a connection
    // record, and the stored profile has to win.
    auto opened = open_or_create_adapter_management_file(
        location(), config_,
        {connection("main", TessaroKind::vkm, "record-trader"),
         connection("feed", TessaroKind::cqg, "alice-cqg")});
    ASSERT_TRUE(opened) << opened.error().error_msg;
    // Revision and migration flag are taken over with the content. A reset revision would fall
    // below the credential revision of 7 in the kept profile, and the reader would refuse the
    // file.
    EXPECT_EQ(opened->revision, 7u);
    EXPECT_TRUE(opened->vkm_endpoints_migrated);
    ASSERT_EQ(opened->instances.size(), 2u);
    EXPECT_EQ(opened->profiles.size(), 1u) << "bob's profiles stay behind";
    EXPECT_EQ(opened->profiles.at("alice").at("main"), profile("kept-trader", 7))
        << "a profile the base has is not replaced";
    EXPECT_EQ(opened->profiles.at("alice").at("feed").broker_username, "alice-cqg");
    EXPECT_EQ(opened->retired_ids, std::set<std::string>{"main"});
    EXPECT_EQ(on_disk(user_file()), *opened);
    EXPECT_EQ(contents(installation_file()), before);

    // A user with no connection gets an empty file.
    auto carol = open_or_create_adapter_management_file(
        {dir_.path() / "carol" / "adapter_instances.json", installation_file(), "carol"}, config_,
        {});
    ASSERT_TRUE(carol);
    EXPECT_TRUE(carol->instances.empty());
    EXPECT_TRUE(carol->profiles.empty());
    EXPECT_TRUE(carol->retired_ids.empty());
}

// The last case is refused by the open and not by the reader: the reader accepts a file with
// profiles of several users, but a user's own file may hold that user's only.
TEST_F(AdapterManagementFiles, AnExistingFileGetsOnlyItsProductLoadersAndARevisionForThem) {
    const struct {
        const char* name;
        std::function<void(AdapterManagementFile&)> edit;
        std::optional<std::uint32_t> revision_after;  // none: refused, file unchanged
        bool written;
    } cases[] = {
        {"explicit, consistent loaders", [](auto&) {}, 3u, false},
        {"loaders to make explicit",
         [](auto& f) {
             // Both instances need a change: the only vkm instance has no flag, and the only cqg
             // instance is switched off. Both become loaders in one write, so the revision goes
             // from 3 to 4 and not to 5.
             f.instances[0].load_products_on_login.reset();
             f.instances[1].load_products_on_login = false;
         },
         4u, true},
        {"loaders to make explicit at the last revision",
         [](auto& f) {
             // The missing flag calls for a write, and the write for a higher revision, which does
             // not exist. The whole open is refused. In the next case nothing needs writing, so
             // the last revision opens normally.
             f.revision = kLastRevision;
             f.instances[0].load_products_on_login.reset();
         },
         std::nullopt, false},
        {"explicit loaders at the last revision", [](auto& f) { f.revision = kLastRevision; },
         kLastRevision, false},
        {"another user's profiles",
         [](auto& f) { f.profiles["bob"]["feed"] = profile("bobs-trader"); }, std::nullopt, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AdapterManagementFile file = users_file();
        c.edit(file);
        save(user_file(), file);
        const std::string before = contents(user_file());
        // The time is compared as well as the bytes, because a rewrite with equal content would
        // not show in the bytes.
        const auto modified = fs::last_write_time(user_file());

        // The packaged configuration has a matching ctp instance, so this connection would add it
        // if the file were being created.
        auto opened = open_or_create_adapter_management_file(
            location(), config_, {connection("china", TessaroKind::ctp, "ignored")});
        if (!c.revision_after) {
            ASSERT_FALSE(opened);
            EXPECT_EQ(key(opened.error()), "AM0001.storageFailure");
            EXPECT_EQ(contents(user_file()), before);
            // A refused open has no value, so the checks below must not run for it.
            continue;
        }
        ASSERT_TRUE(opened) << opened.error().error_msg;
        EXPECT_EQ(opened->revision, *c.revision_after);
        EXPECT_EQ(opened->instances.size(), 2u) << "connections do not add to an existing file";
        for (const auto& i : opened->instances) EXPECT_TRUE(i.load_products_on_login.has_value());
        EXPECT_EQ(on_disk(user_file()), *opened);
        if (!c.written) {
            EXPECT_EQ(contents(user_file()), before);
            EXPECT_EQ(fs::last_write_time(user_file()), modified);
        }
    }
}

TEST_F(AdapterManagementFiles, AFileThatCannotBeReadOrWouldBeDamagedIsNeverWritten) {
    const struct {
        const char* name;
        // Runs after the files are removed and config_ is reset, since it may write a file or add
        // an instance to config_.
        std::function<void()> prepare;
        std::vector<BrokerConnectionRecord> connections;
    } cases[] = {
        {"a damaged user file",
         [this] { put(user_file(), "{\"runtime_id\": 1}"); },
         {connection("main", TessaroKind::vkm, "t")}},
        {"a damaged installation-wide file",
         [this] { put(installation_file(), "not json"); },
         {connection("main", TessaroKind::vkm, "t")}},
        {"an installation-wide file of another runtime",
         [this] {
             AdapterManagementFile other;
             other.runtime_id = "another-runtime";
             // The file is complete and well formed but names another runtime id, so it is refused
             // for that and not for its syntax. With no connections in this case, nothing else
             // could refuse it.
             put(installation_file(), *ozmira_shared::codec::write_pretty(other));
         },
         {}},
        // The reader would refuse these files at every later read, so they are not created.
        {"a connection with a blank broker user name",
         [] {},
         {connection("main", TessaroKind::vkm, " ")}},
        {"a connection of a tt instance",
         [this] { config_.adapter_instances.push_back(instance("ticks", "tt")); },
         {connection("ticks", TessaroKind::tt, "tt-trader")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The whole folder goes, not just the file, so that a backup left by an earlier case
        // cannot stand in for the damaged file of this one.
        fs::remove_all(dir_.path() / "alice");
        fs::remove(installation_file());
        // The tt case adds an instance to config_, which would otherwise still be there in later
        // cases.
        config_ = packaged();
        c.prepare();
        const bool had_user_file = fs::exists(user_file());
        const std::string before = had_user_file ? contents(user_file()) : "";
        const std::string installed =
            fs::exists(installation_file()) ? contents(installation_file()) : "";

        auto opened = open_or_create_adapter_management_file(location(), config_, c.connections);
        ASSERT_FALSE(opened);
        EXPECT_EQ(key(opened.error()), "AM0001.storageFailure");
        // A refused open must neither create a file nor remove the damaged one.
        EXPECT_EQ(fs::exists(user_file()), had_user_file);
        if (had_user_file) {
            EXPECT_EQ(contents(user_file()), before);
        }
        if (!installed.empty()) {
            EXPECT_EQ(contents(installation_file()), installed);
        }
    }
}

TEST_F(AdapterManagementFiles, AFolderThatRefusesWritesLeavesTheFileAsItWas) {
    AdapterManagementFile file = users_file();
    file.instances[0].load_products_on_login.reset();  // the open must write
    save(user_file(), file);
    const std::string before = contents(user_file());
    ozmira_desktop_test::UnremovableFolder locked(user_file().parent_path());
    bool read_only = locked.parent_writable();  // immutable: not even root adds a file there
    // Permission bits do not hold root back, so taking away the write permission is tried only for
    // other users. If neither way works, the test is skipped, because the open would simply
    // succeed.
    if (!read_only && ::geteuid() != 0)
        read_only = ::chmod(user_file().parent_path().c_str(), 0555) == 0;
    if (!read_only) GTEST_SKIP() << "no way to make a folder refuse writes here";

    // The result is judged only after the folder accepts writes again. A failed ASSERT leaves the
    // test at once and would otherwise leave a read-only folder for the clean-up.
    auto opened = open_or_create_adapter_management_file(location(), config_, {});
    ::chmod(user_file().parent_path().c_str(), 0755);
    locked.release();
    ASSERT_FALSE(opened);
    EXPECT_EQ(key(opened.error()), "AM0001.storageFailure");
    EXPECT_EQ(contents(user_file()), before);
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(user_file().parent_path()))
        names.push_back(entry.path().filename().string());
    // A directory is listed in no particular order, so the names are sorted before they are
    // compared.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"adapter_instances.json", "backup"}))
        << "no temporary file is left";
}

// ---- the VKM endpoint migration --------------------------------------------------------------

domain::general_dm::NetworkSettings network() {
    using ozmira_shared::nats::nats_payload::NetworkEndpoint;
    domain::general_dm::NetworkSettings settings;
    // Only the third entry is usable: the first has a blank host and the second port 0. The blanks
    // around the third host must be gone in the migrated instance, which gets prod.example.com and
    // 9001.
    settings.production.trade = {NetworkEndpoint{"  ", 9000}, NetworkEndpoint{"10.0.0.1", 0},
                                 NetworkEndpoint{" prod.example.com ", 9001}};
    settings.production.market_data = {NetworkEndpoint{"prod-md.example.com", 9002}};
    settings.demo.trade = {NetworkEndpoint{"demo.example.com", 8001}};
    // Demo has no market-data entry, which leads to the case where the trade endpoint is used for
    // market data too.
    settings.demo.market_data = {};
    return settings;
}

TEST_F(AdapterManagementFiles, TheMigrationRunsOnceAndWritesOnlyWhenItHasWork) {
    AdapterManagementFile file = users_file();
    // This instance has a trade endpoint of its own but none for market data. The migration has to
    // keep the first although the network settings offer another, copy it to the second and drop
    // the endpoint source.
    file.instances[0].endpoint = AdapterEndpointConfig{"vkm.example.com", 443};
    file.instances[0].configuration["endpoint_source"] = "network-settings";
    save(user_file(), file);

    ASSERT_TRUE(migrate_vkm_endpoints(user_file(), config_, network(), AppEnvironment::production));
    const auto migrated = on_disk(user_file());
    EXPECT_TRUE(migrated.vkm_endpoints_migrated);
    // Everything the migration does is one change, so the revision rises by one, from 3 to 4.
    EXPECT_EQ(migrated.revision, 4u);
    EXPECT_EQ(migrated.instances[0].endpoint, (AdapterEndpointConfig{"vkm.example.com", 443}));
    EXPECT_EQ(migrated.instances[0].market_data_endpoint, migrated.instances[0].endpoint);
    EXPECT_EQ(migrated.instances[0].configuration,
              (std::map<std::string, std::string>{{"environment", "demo"}}));
    EXPECT_EQ(migrated.instances[1], file.instances[1]) << "only vkm instances move";
    EXPECT_EQ(migrated.profiles, file.profiles);

    const std::string once = contents(user_file());
    // The application's environment differs from the first run, yet the file stays the same to the
    // byte, because the flag stops the second run.
    ASSERT_TRUE(migrate_vkm_endpoints(user_file(), config_, network(), AppEnvironment::demo));
    EXPECT_EQ(contents(user_file()), once) << "a second run changes nothing";

    // Without vkm instances there is nothing to migrate, and the flag stays off.
    AdapterManagementFile no_vkm = users_file();
    no_vkm.instances.erase(no_vkm.instances.begin());
    // The profile has to go with its instance, as the reader refuses a file with a profile of no
    // instance.
    no_vkm.profiles["alice"].erase("main");
    save(user_file(), no_vkm);
    const std::string unmigrated = contents(user_file());
    ASSERT_TRUE(migrate_vkm_endpoints(user_file(), config_, network(), AppEnvironment::demo));
    EXPECT_EQ(contents(user_file()), unmigrated);
    // A user without a file is given the packaged instances. With the VKM one removed there is
    // nothing to migrate there either, so no file is created.
    config_.adapter_instances.erase(config_.adapter_instances.begin());
    const fs::path nobody = dir_.path() / "dave" / "adapter_instances.json";
    ASSERT_TRUE(migrate_vkm_endpoints(nobody, config_, network(), AppEnvironment::demo));
    EXPECT_FALSE(fs::exists(nobody));
}

TEST_F(AdapterManagementFiles, VkmInstancesWithoutEndpointsTakeTheFirstUsableNetworkSettings) {
    const auto ep = [](const char* host, std::uint16_t port) {
        return AdapterEndpointConfig{host, port};
    };
    using Endpoint = std::optional<AdapterEndpointConfig>;
    // The instance's own environment decides which network settings are used, and the
    // application's counts only if the instance has none. The two endpoints are filled separately:
    // in the last case the trade endpoint comes from the settings while own-md stays.
    const struct {
        const char* name;
        std::optional<std::string> environment;  // of the instance; none: the application's
        AppEnvironment application;
        Endpoint market_data_before;
        Endpoint endpoint_after;
        Endpoint market_data_after;
        std::string environment_after;
    } cases[] = {
        {"production: blank and port-0 entries skipped, the host trimmed",
         "production",
         AppEnvironment::demo,
         {},
         ep("prod.example.com", 9001),
         ep("prod-md.example.com", 9002),
         "production"},
        {"no environment: the application's",
         {},
         AppEnvironment::production,
         {},
         ep("prod.example.com", 9001),
         ep("prod-md.example.com", 9002),
         "production"},
        {"demo without market-data entries: the endpoint is copied",
         "demo",
         AppEnvironment::production,
         {},
         ep("demo.example.com", 8001),
         ep("demo.example.com", 8001),
         "demo"},
        {"a market-data endpoint of its own stays", "production", AppEnvironment::demo,
         ep("own-md", 1), ep("prod.example.com", 9001), ep("own-md", 1), "production"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AdapterManagementFile file = users_file();
        auto& vkm = file.instances[0];
        // The map is replaced, which also removes the environment the helper had set. It is
        // present only if the case names one.
        vkm.configuration = {{"endpoint_source", "runtime-discovery"}};
        if (c.environment) vkm.configuration["environment"] = *c.environment;
        vkm.market_data_endpoint = c.market_data_before;
        save(user_file(), file);

        ASSERT_TRUE(migrate_vkm_endpoints(user_file(), config_, network(), c.application));
        const auto migrated = on_disk(user_file()).instances[0];
        EXPECT_EQ(migrated.endpoint, c.endpoint_after);
        EXPECT_EQ(migrated.market_data_endpoint, c.market_data_after);
        // The environment that was used is stored in the instance even if it came from the
        // application, and the endpoint source is gone.
        EXPECT_EQ(migrated.configuration,
                  (std::map<std::string, std::string>{{"environment", c.environment_after}}));
    }

    // No usable entry leaves the instance without endpoints.
    AdapterManagementFile file = users_file();
    save(user_file(), file);
    domain::general_dm::NetworkSettings empty;
    ASSERT_TRUE(migrate_vkm_endpoints(user_file(), config_, empty, AppEnvironment::demo));
    const auto migrated = on_disk(user_file());
    // The migration counts as done although it found no endpoint, so a later run does not fill one
    // in.
    EXPECT_TRUE(migrated.vkm_endpoints_migrated);
    EXPECT_EQ(migrated.instances[0].endpoint, std::nullopt);
    EXPECT_EQ(migrated.instances[0].market_data_endpoint, std::nullopt);
}

TEST_F(AdapterManagementFiles, AMigrationThatCannotCompleteWritesNothing) {
    // A user without a file reads the packaged instances; one the saved-instance rules refuse
    // stops the migration before anything is written.
    config_.adapter_instances[0].configuration["region"] = "eu";
    auto refused = migrate_vkm_endpoints(user_file(), config_, network(), AppEnvironment::demo);
    ASSERT_FALSE(refused);
    // The refused content comes from the packaged configuration and not from a damaged file, hence
    // this key and not a storage failure.
    EXPECT_EQ(key(refused.error()), "AM0001.invalidConfiguration");
    EXPECT_FALSE(fs::exists(user_file()));

    config_ = packaged();
    ASSERT_TRUE(migrate_vkm_endpoints(user_file(), config_, network(), AppEnvironment::demo));
    // The packaged instances start at revision 0, so the migrated file is the first one written
    // and has revision 1.
    EXPECT_EQ(on_disk(user_file()).revision, 1u) << "the packaged instances, migrated";

    // The vkm instance is not migrated yet, so there is work to do, but the revision cannot rise
    // to record it. The main profile's credential revision is raised along with the file's and
    // stays in range, so the file itself is readable.
    AdapterManagementFile last = users_file(kLastRevision);
    save(user_file(), last);
    const std::string before = contents(user_file());
    auto full = migrate_vkm_endpoints(user_file(), config_, network(), AppEnvironment::demo);
    ASSERT_FALSE(full);
    EXPECT_EQ(key(full.error()), "AM0001.storageFailure") << "the revision cannot grow";
    EXPECT_EQ(contents(user_file()), before);

    // Damaged, and no backup that reads stands in for it.
    fs::remove_all(user_file().parent_path() / "backup");
    put(user_file(), "{");
    auto damaged = migrate_vkm_endpoints(user_file(), config_, network(), AppEnvironment::demo);
    ASSERT_FALSE(damaged);
    EXPECT_EQ(key(damaged.error()), "AM0001.storageFailure");
    // The damaged text must survive as it is, and the packaged instances must not take its place:
    // they are only for a user who has no file.
    EXPECT_EQ(contents(user_file()), "{");
}

}  // namespace
}  // namespace ozmira_halvo::services::config_services
