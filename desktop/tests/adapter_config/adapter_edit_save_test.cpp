// One edit of the adapter management view applied to a user's record: the refusals of each kind
// of edit, the broker login and its password, the profiles taken over from connection records,
// and the connection records the record's profiles make.
#include <gtest/gtest.h>

#include <functional>
#include <limits>

#include "adapter_config_fixtures.hpp"
#include "domain/config_dm/adapter_instance_rules.hpp"
#include "services/config_services/adapter_management_service.hpp"

namespace ozmira_halvo::adapter_config_test::edit_save {
namespace {

namespace mutations = dtos::broker_connection_dtos;
using mutations::AdapterLoginInput;
using mutations::AdapterManagementMutation;
using ozmira_shared::nats::nats_payload::NetworkEndpoint;
using services::config_services::AdapterConnectionConfigSave;
using services::config_services::profile_from_saved_instance;
using services::config_services::rebuild_profiles_from_instances;
using services::config_services::rebuild_runtime_entries;
using services::config_services::save_adapter_connection_config;

// Most of these tests are tables of cases that `run_cases` passes through
// `save_adapter_connection_config`: each starts from a fresh copy of alice's record, applies one
// edit and expects either a refusal key or a saved record with the next revision. A saved result
// carries the new record and, where a password was typed, the credential to store. The last three
// tests follow the saved profiles further, into the connection records of a sign-in, the records
// the view shows and the entry a password is stored under.
constexpr std::uint32_t kMax = std::numeric_limits<std::uint32_t>::max();
// The user who makes the edits; "bob" in the cases below is another user of the same record.
constexpr const char* kUser = "alice";

// alice's record at revision 3: a VKM, two CQG (the first loads products), a CTP and a TT
// instance; her VKM profile has its password from revision 2, her CQG one was taken over.
AdapterManagementFile alices_record() {
    // The order is part of the fixture: cases reach "main", "feed" and "feed2" as `instances[0]`,
    // `[1]` and `[2]`.
    auto record = make_record({make_instance("main", "vkm"), make_instance("feed", "cqg"),
                               make_instance("feed2", "cqg"), make_instance("china", "ctp"),
                               make_instance("ticks", "tt")});
    // Gives the instances explicit product flags. Of the two CQG ones, "feed" becomes the loader
    // and "feed2" does not, which the loader cases depend on.
    domain::config_dm::normalize_product_loaders(record.instances);
    record.profiles[kUser]["main"] = make_profile("trader", 2);
    record.profiles[kUser]["feed"] = make_profile("cqg-trader");
    return record;
}

// An unknown id yields an empty instance, so a comparison fails with a message instead of the test
// ending in an exception. That instance is static because a reference is returned; a found one
// refers into `record` and lives no longer than it.
const AdapterInstanceConfig& instance_named(const AdapterManagementFile& record,
                                            const std::string& id) {
    for (const auto& i : record.instances)
        if (i.connection_id == id) return i;
    static const AdapterInstanceConfig none;
    return none;
}

// Works on a copy, so a case can state the one field in which its instance differs.
AdapterInstanceConfig with(AdapterInstanceConfig instance,
                           const std::function<void(AdapterInstanceConfig&)>& edit) {
    edit(instance);
    return instance;
}

// A missing password and a blank one are separate inputs; the cases below use both and expect both
// to count as "no password typed".
AdapterLoginInput login(std::string name, std::optional<std::string> password) {
    return AdapterLoginInput{std::move(name), std::move(password)};
}

// The optional parts come last, so a short case can leave them out. `prepare` changes the record
// before the edit, and `check` looks at the result of an edit that was saved; a case with a
// refusal does not reach it.
struct SaveCase {
    const char* name;
    AdapterManagementMutation mutation;
    std::string refusal;  // empty: saved
    std::function<void(const AdapterConnectionConfigSave&)> check = {};
    std::function<void(AdapterManagementFile&)> prepare = {};
    std::vector<BrokerConnectionRecord> connections = {};
};

void run_cases(const std::vector<SaveCase>& cases) {
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto record = alices_record();
        if (c.prepare) c.prepare(record);
        // Taken after `prepare`, so the comparison below covers the save alone, and the expected
        // revision counts from the prepared one.
        const auto before = record;
        auto saved = save_adapter_connection_config(record, packaged_config(), kUser, c.connections,
                                                    c.mutation);
        EXPECT_EQ(record, before) << "the record handed in is a copy";
        if (!c.refusal.empty()) {
            // A failed ASSERT leaves `run_cases`, so the cases after it are not run; the trace
            // names the one that stopped it.
            ASSERT_FALSE(saved);
            EXPECT_EQ(saved.error().error_code, "AM0001");
            // The refusals share one code and differ in the part after the dot, which is what a
            // case states.
            EXPECT_EQ(key_of(saved.error()), "AM0001." + c.refusal);
            EXPECT_TRUE(saved.error().error_fields.empty());
            continue;
        }
        ASSERT_TRUE(saved) << key_of(saved.error());
        // One edit raises the revision by one, whatever it changes: from 3 to 4 for a record that
        // `prepare` left alone. This is where the credential revision 4 in later cases comes from.
        EXPECT_EQ(saved->record.revision, before.revision + 1);
        for (const auto& i : saved->record.instances)
            EXPECT_TRUE(i.load_products_on_login.has_value()) << i.connection_id;
        if (c.check) c.check(*saved);
    }
}

// Six kinds of edit are tried twice each, and two more cases follow, 14 in all. The record is at 3
// and the edits expect 2, so they are stale before their content matters.
TEST(AdapterEditSave, EveryEditOfAnotherRevisionIsStaleAndTheLastRevisionCannotGrow) {
    const std::vector<AdapterManagementMutation> edits = {
        mutations::SetLoadProductsOnLogin{2, "feed2", true},
        mutations::SetLoadOnLogin{2, "main", true},
        mutations::CreateAdapterInstance{2, make_instance("new", "cqg"), std::nullopt},
        mutations::UpdateAdapterInstance{2, make_instance("feed", "cqg"), std::nullopt},
        mutations::DeleteAdapterInstances{2, {"feed2"}},
        mutations::DeleteAdapterInstance{2, "feed2"},
    };
    std::vector<SaveCase> cases;
    for (const auto& edit : edits) {
        cases.push_back({"one revision behind", edit, "staleEdit"});
        auto at_last = edit;
        // Sets the expected revision in whichever edit the variant holds; the cast gives
        // `std::visit` the variant that the mutation type derives from.
        std::visit([](auto& e) { e.expected_revision = kMax; },
                   static_cast<AdapterManagementMutation::variant&>(at_last));
        cases.push_back({"at the last revision", at_last, "storageFailure", {}, [](auto& record) {
                             // The record gets the revision the edit expects, so the edit is not
                             // stale. It is refused because the highest 32-bit number has no
                             // successor: adding one would wrap around to 0.
                             record.revision = kMax;
                         }});
    }
    // A new password is stored under the revision the save would create, which does not exist here
    // either, so the refusal is the same.
    cases.push_back(
        {"a new password at the last revision",
         mutations::CreateAdapterInstance{kMax, make_instance("new", "cqg"), login("t", "pw")},
         "storageFailure",
         {},
         [](auto& record) { record.revision = kMax; }});
    // The revisions must be equal: 4 against a record at 3 is refused as well, although "feed2"
    // could be deleted.
    cases.push_back({"one revision ahead, though the edit itself is sound",
                     mutations::DeleteAdapterInstance{4, "feed2"}, "staleEdit"});
    run_cases(cases);
}

// The refusals separate three situations: an id that is not in the record is a stale edit, a type
// that cannot be started is unavailable, and turning off the one remaining loader breaks the
// minimum. The type is compared letter by letter, so "VKM" is not "vkm".
TEST(AdapterEditSave, TheStartUpFlagsNeedAnInstanceOfAKindWithAWorker) {
    run_cases({
        {"products of no instance", mutations::SetLoadProductsOnLogin{3, "nowhere", true},
         "staleEdit"},
        {"products of tt", mutations::SetLoadProductsOnLogin{3, "ticks", true},
         "runtimeUnavailable"},
        {"the only cqg loader off", mutations::SetLoadProductsOnLogin{3, "feed", false},
         "minimumProductLoader"},
        {"a second cqg loader", mutations::SetLoadProductsOnLogin{3, "feed2", true}, "",
         [](const auto& saved) {
             // The second loader joins the first; turning one on does not turn the other off. A
             // flag edit has no password, hence no credential.
             EXPECT_EQ(instance_named(saved.record, "feed").load_products_on_login, true);
             EXPECT_EQ(instance_named(saved.record, "feed2").load_products_on_login, true);
             EXPECT_FALSE(saved.credential);
         }},
        {"the first loader off once another loads",
         mutations::SetLoadProductsOnLogin{3, "feed", false}, "",
         [](const auto& saved) {
             // Allowed here because `prepare` made "feed2" a loader too, so one CQG loader remains
             // after "feed" is turned off.
             EXPECT_EQ(instance_named(saved.record, "feed").load_products_on_login, false);
         },
         [](auto& record) { record.instances[2].load_products_on_login = true; }},
        {"log-in start of no instance", mutations::SetLoadOnLogin{3, "nowhere", true}, "staleEdit"},
        {"log-in start of tt", mutations::SetLoadOnLogin{3, "ticks", true}, "runtimeUnavailable"},
        {"log-in start of a type not spelled exactly",
         mutations::SetLoadOnLogin{3, "main", true},
         "runtimeUnavailable",
         {},
         [](auto& record) { record.instances[0].adapter_type = "VKM"; }},
        {"log-in start of ctp", mutations::SetLoadOnLogin{3, "china", true}, "",
         [](const auto& saved) {
             // The flag is set on the named instance, and "main" keeps its unset value instead of
             // being given an explicit false.
             EXPECT_EQ(instance_named(saved.record, "china").load_on_login, true);
             EXPECT_EQ(instance_named(saved.record, "main").load_on_login, std::nullopt);
         }},
    });
}

// A login is checked in parts: the type must be one that has a broker login, the user name is
// trimmed and must then have 1 to 128 bytes and no tab inside, and a new connection needs a
// password that is not blank. Without a login the instance is saved alone.
TEST(AdapterEditSave, ACreatedInstanceIsAppendedWithItsLoginIfAny) {
    // A record that is full: "c0" to "c31" are 32 instances, and the case below tries to add one
    // more.
    std::vector<AdapterInstanceConfig> thirty_two;
    for (int i = 0; i < 32; ++i)
        thirty_two.push_back(make_instance("c" + std::to_string(i), "cqg"));
    run_cases({
        {"an id already there",
         mutations::CreateAdapterInstance{3, make_instance("feed", "vkm"), std::nullopt},
         "duplicateIdentity"},
        {"the 33rd instance",
         mutations::CreateAdapterInstance{3, make_instance("new", "cqg"), std::nullopt},
         "invalidConfiguration",
         {},
         [&](auto& record) {
             record.instances = thirty_two;
             // The profiles belong to "main" and "feed", which the replaced list no longer has.
             // Clearing them and setting the loaders again leaves a consistent record, so the
             // number of instances is the reason for the refusal.
             record.profiles.clear();
             domain::config_dm::normalize_product_loaders(record.instances);
         }},
        {"a vkm instance without its market-data endpoint",
         mutations::CreateAdapterInstance{
             3, with(make_instance("new", "vkm"), [](auto& i) { i.market_data_endpoint.reset(); }),
             std::nullopt},
         "invalidConfiguration"},
        {"an instance the saved-instance rules refuse",
         mutations::CreateAdapterInstance{
             3, with(make_instance("new", "cqg"), [](auto& i) { i.display_name = "Desk "; }),
             std::nullopt},
         "invalidConfiguration"},
        {"no login: no profile",
         mutations::CreateAdapterInstance{3, make_instance("new", "cqg"), std::nullopt}, "",
         [](const auto& saved) {
             // Appended at the end, so the positions of the existing instances do not change.
             EXPECT_EQ(saved.record.instances.back().connection_id, "new");
             EXPECT_EQ(saved.record.instances.back().load_products_on_login, false)
                 << "feed loads cqg products already";
             EXPECT_FALSE(saved.record.profiles.at(kUser).contains("new"));
             EXPECT_FALSE(saved.credential);
         }},
        {"a login with a password",
         mutations::CreateAdapterInstance{
             3,
             with(make_instance("new", "ctp"),
                  [](auto& i) { i.configuration["environment"] = "production"; }),
             login(" trader ", "  pass word  ")},
         "",
         [](const auto& saved) {
             // The name " trader " is saved without its blanks, the environment comes from the
             // instance's configuration, and the credential revision is that of the saved record,
             // 3 + 1 = 4.
             EXPECT_EQ(saved.record.profiles.at(kUser).at("new"),
                       (ManagedAdapterProfile{"trader", AppEnvironment::production, true, 4}));
             ASSERT_TRUE(saved.credential);
             EXPECT_EQ(saved.credential->password, "  pass word  ") << "exactly as typed";
             // The credential brings its own connection record, whose id, kind and user name match
             // the new profile, so the password can be stored for the right login.
             EXPECT_EQ(saved.credential->record.connection_id, "new");
             EXPECT_EQ(saved.credential->record.adapter_kind, TessaroKind::ctp);
             EXPECT_EQ(saved.credential->record.broker_username, "trader");
             EXPECT_EQ(saved.credential->record.status, BrokerConnectionStatus::configured);
         }},
        {"a login for tt",
         mutations::CreateAdapterInstance{3, make_instance("new", "tt"), login("t", "pw")},
         "invalidConfiguration"},
        {"a login without a password for a new connection",
         mutations::CreateAdapterInstance{3, make_instance("new", "cqg"), login("t", "  ")},
         "credentialsRequired"},
        {"a blank user name",
         mutations::CreateAdapterInstance{3, make_instance("new", "cqg"), login(" \t ", "pw")},
         "credentialsRequired"},
        {"a user name of 128 bytes",
         mutations::CreateAdapterInstance{3, make_instance("new", "cqg"),
                                          login(std::string(128, 'u'), "pw")},
         ""},
        {"a user name of 129 bytes",
         mutations::CreateAdapterInstance{3, make_instance("new", "cqg"),
                                          login(std::string(129, 'u'), "pw")},
         "credentialsRequired"},
        {"a user name holding a tab",
         mutations::CreateAdapterInstance{3, make_instance("new", "cqg"), login("tra\tder", "pw")},
         "credentialsRequired"},
    });
}

// An update finds its instance by id and type together. The stored password stays valid as long as
// the user name, compared after trimming, is the same; another name, or a profile that has no
// password ready, requires a new one.
TEST(AdapterEditSave, AnUpdateKeepsTheTypeAndTheSecretOfTheSameUserName) {
    // Repeats the values the record already holds for "main", so the cases that use it are about
    // the login or the start-up flag alone.
    const auto main_instance = make_instance("main", "vkm");
    run_cases({
        {"no instance of the id",
         mutations::UpdateAdapterInstance{3, make_instance("nowhere", "cqg"), std::nullopt},
         "staleEdit"},
        {"another type",
         mutations::UpdateAdapterInstance{3, make_instance("main", "ctp"), std::nullopt},
         "staleEdit"},
        {"the same user name, a blank password",
         mutations::UpdateAdapterInstance{3, main_instance, login("trader", " \t ")}, "",
         [](const auto& saved) {
             // The record moves on to revision 4, but the profile keeps 2, because the password is
             // still stored under that revision and would not be found under another.
             EXPECT_EQ(saved.record.profiles.at(kUser).at("main").credential_revision, 2u);
             EXPECT_FALSE(saved.credential) << "the stored secret stays";
         }},
        {"the same user name, no password",
         mutations::UpdateAdapterInstance{3, main_instance, login(" trader", std::nullopt)}, "",
         [](const auto& saved) { EXPECT_FALSE(saved.credential); }},
        {"another user name without a password",
         mutations::UpdateAdapterInstance{3, main_instance, login("other", "")},
         "credentialsRequired"},
        {"a profile without a stored password",
         mutations::UpdateAdapterInstance{3, main_instance, login("trader", std::nullopt)},
         "credentialsRequired",
         {},
         [](auto& record) { record.profiles[kUser]["main"].credentials_ready = false; }},
        {"another user name with a password",
         mutations::UpdateAdapterInstance{3, main_instance, login("other", "pw")}, "",
         [](const auto& saved) {
             EXPECT_EQ(saved.record.profiles.at(kUser).at("main").broker_username, "other");
             // A password was typed, so the profile now points to the revision of this save, and
             // the credential to store comes with it.
             EXPECT_EQ(saved.record.profiles.at(kUser).at("main").credential_revision, 4u);
             ASSERT_TRUE(saved.credential);
             EXPECT_EQ(saved.credential->record.environment, AppEnvironment::demo);
         }},
        {"no login: the profile takes the instance's environment",
         mutations::UpdateAdapterInstance{
             3,
             with(make_instance("feed", "cqg"),
                  [](auto& i) { i.configuration["environment"] = "production"; }),
             std::nullopt},
         "",
         [](const auto& saved) {
             // Even without a login the profile follows the edited instance, here from demo to
             // production, while its user name and its missing credential revision stay as they
             // were.
             EXPECT_EQ(saved.record.profiles.at(kUser).at("feed"),
                       (ManagedAdapterProfile{"cqg-trader", AppEnvironment::production, true,
                                              std::nullopt}));
         }},
        {"no product flag keeps the stored one",
         mutations::UpdateAdapterInstance{
             3, with(make_instance("feed", "cqg"), [](auto& i) { i.display_name = "Renamed"; }),
             std::nullopt},
         "",
         [](const auto& saved) {
             // Read by position to show that the edited instance is still second in the list.
             EXPECT_EQ(saved.record.instances[1].display_name, "Renamed") << "in place";
             // The instance sent has no product flag, which means "leave it": the stored true
             // survives. An explicit false, as in the next case, is a request to turn it off.
             EXPECT_EQ(saved.record.instances[1].load_products_on_login, true);
         }},
        {"the only cqg loader turned off",
         mutations::UpdateAdapterInstance{
             3,
             with(make_instance("feed", "cqg"), [](auto& i) { i.load_products_on_login = false; }),
             std::nullopt},
         "minimumProductLoader"},
        {"the log-in start as sent",
         mutations::UpdateAdapterInstance{3, main_instance, std::nullopt}, "",
         [](const auto& saved) {
             // Unlike the product flag, a log-in start that is not set replaces the stored one:
             // `prepare` set it to true, and the save leaves it unset.
             EXPECT_EQ(instance_named(saved.record, "main").load_on_login, std::nullopt);
         },
         [](auto& record) { record.instances[0].load_on_login = true; }},
        {"a login for tt",
         mutations::UpdateAdapterInstance{3, make_instance("ticks", "tt"), login("t", "pw")},
         "invalidConfiguration"},
    });
}

// A deletion takes the whole list or nothing: an empty list, an id given twice or one unknown id
// refuses the edit. The ids of deleted instances go into `retired_ids`, and their profiles go for
// all users of the record.
TEST(AdapterEditSave, DeletedInstancesAreRetiredWithEveryUsersProfileOfThem) {
    run_cases({
        {"no id", mutations::DeleteAdapterInstances{3, {}}, "invalidConfiguration"},
        {"an id twice", mutations::DeleteAdapterInstances{3, {"feed2", "feed2"}},
         "invalidConfiguration"},
        {"an unknown id among known ones",
         mutations::DeleteAdapterInstances{3, {"feed2", "nowhere"}}, "staleEdit"},
        {"the only cqg loader", mutations::DeleteAdapterInstances{3, {"feed", "china"}}, "",
         [](const auto& saved) {
             // The remaining instances keep their order: of main, feed, feed2, china, ticks the
             // second and fourth are gone.
             std::vector<std::string> ids;
             for (const auto& i : saved.record.instances) ids.push_back(i.connection_id);
             EXPECT_EQ(ids, (std::vector<std::string>{"main", "feed2", "ticks"}));
             // Turning the last loader off is refused, but deleting it is allowed, because the
             // duty passes to the next instance of the kind.
             EXPECT_EQ(instance_named(saved.record, "feed2").load_products_on_login, true)
                 << "the next cqg instance loads products";
             // The new ids join the ones retired earlier, here "old"; the set keeps them sorted.
             EXPECT_EQ(saved.record.retired_ids, (std::set<std::string>{"china", "feed", "old"}));
             // The profile of "feed" is gone for alice, who made the edit, and for bob, who did
             // not. Bob's profile of "main" is untouched, as that instance still exists.
             EXPECT_FALSE(saved.record.profiles.at(kUser).contains("feed"));
             EXPECT_FALSE(saved.record.profiles.at("bob").contains("feed"));
             EXPECT_TRUE(saved.record.profiles.at("bob").contains("main"));
         },
         [](auto& record) {
             record.retired_ids = {"old"};
             record.profiles["bob"]["feed"] = make_profile("bobs");
             record.profiles["bob"]["main"] = make_profile("bobs");
         }},
        {"one by its own edit", mutations::DeleteAdapterInstance{3, "main"}, "",
         [](const auto& saved) {
             // The edit for a single instance retires the id and drops the profile just as the
             // list form does.
             EXPECT_TRUE(saved.record.retired_ids.contains("main"));
             EXPECT_FALSE(saved.record.profiles.at(kUser).contains("main"));
         }},
    });
}

// The takeover happens as part of whatever edit is saved, which is why most cases merely set a
// flag. A connection is taken over if its id names an instance of the same kind that has a broker
// login, and if the user has no profile for it and the id is not retired.
TEST(AdapterEditSave, ConnectionRecordsBecomeProfilesOnlyWhereNoneIsSaved) {
    auto ctp = make_connection("china", TessaroKind::ctp, "ctp-trader");
    // The instance "china" is in the demo environment, so the expected profile shows that a
    // takeover uses the environment of the connection record.
    ctp.environment = AppEnvironment::production;
    const std::vector<BrokerConnectionRecord> connections = {
        ctp,
        make_connection("main", TessaroKind::vkm, "someone-else"),    // has a profile already
        make_connection("ticks", TessaroKind::tt, "tt-trader"),       // tt has no broker login
        make_connection("feed2", TessaroKind::vkm, "wrong-kind"),     // the instance is cqg
        make_connection("gone", TessaroKind::cqg, "retired-trader"),  // no instance
    };
    run_cases({
        {"taken over without a credential revision",
         mutations::SetLoadOnLogin{3, "main", true},
         "",
         [](const auto& saved) {
             // Of the five connections "china" alone passes the conditions; the profiles of "main"
             // and "feed" were there before.
             const auto& profiles = saved.record.profiles.at(kUser);
             EXPECT_EQ(profiles.at("china"),
                       (ManagedAdapterProfile{"ctp-trader", AppEnvironment::production, true,
                                              std::nullopt}));
             EXPECT_EQ(profiles.at("main").broker_username, "trader");
             EXPECT_FALSE(profiles.contains("ticks"));
             EXPECT_FALSE(profiles.contains("feed2"));
         },
         {},
         connections},
        {"a new password then sets the revision",
         mutations::UpdateAdapterInstance{3, make_instance("china", "ctp"),
                                          login("ctp-trader", "pw")},
         "",
         [](const auto& saved) {
             // The takeover comes first and the login second: the profile is made without a
             // revision, and the typed password then gives it revision 4, all in one save.
             EXPECT_EQ(saved.record.profiles.at(kUser).at("china").credential_revision, 4u);
         },
         {},
         connections},
        {"a retired id is never taken over", mutations::SetLoadOnLogin{3, "main", true}, "",
         [](const auto& saved) { EXPECT_FALSE(saved.record.profiles.at(kUser).contains("china")); },
         [](auto& record) { record.retired_ids = {"china"}; }, connections},
        {"a user without profiles gets a map of them",
         mutations::SetLoadOnLogin{3, "main", true},
         "",
         [](const auto& saved) { EXPECT_EQ(saved.record.profiles.at(kUser).size(), 1u); },
         [](auto& record) { record.profiles.clear(); },
         {make_connection("feed", TessaroKind::cqg, "cqg-trader")}},
        {"a connection whose user name the file cannot keep",
         mutations::SetLoadOnLogin{3, "main", true},
         "storageFailure",
         {},
         {},
         {make_connection("china", TessaroKind::ctp, "  ")}},
    });
}

// Records that no profile covers are kept if their instance still exists with the same kind; the
// ones made from profiles follow them, in the order of the instances.
TEST(AdapterEditProfiles, SignInRecordsAreTheConfiguredOnesWithTheProfilesMadeAnew) {
    auto record = alices_record();
    record.retired_ids = {"gone"};
    // A connected record for an instance that has a profile: it has to give way to one made from
    // the profile, so its status must not survive.
    auto live_main = make_connection("main", TessaroKind::vkm, "trader");
    live_main.status = BrokerConnectionStatus::connected;
    const std::vector<BrokerConnectionRecord> stored = {
        live_main,
        make_connection("gone", TessaroKind::cqg, "x"),      // retired
        make_connection("feed2", TessaroKind::vkm, "x"),     // the instance is cqg
        make_connection("ticks", TessaroKind::tt, "tt"),     // configured as tt: kept
        make_connection("feed2", TessaroKind::cqg, "kept"),  // no profile: kept as it is
    };
    const auto entries = rebuild_runtime_entries(record, kUser, stored);
    std::vector<std::pair<std::string, std::string>> shown;
    for (const auto& e : entries) shown.emplace_back(e.connection_id, e.broker_username);
    // Of the five stored records, "gone" drops out as retired, the VKM "feed2" for its kind, and
    // "main" because its profile makes a new one. "ticks" and the CQG "feed2" remain in stored
    // order, then come "main" and "feed" from alice's profiles.
    EXPECT_EQ(shown,
              (std::vector<std::pair<std::string, std::string>>{
                  {"ticks", "tt"}, {"feed2", "kept"}, {"main", "trader"}, {"feed", "cqg-trader"}}));
    EXPECT_EQ(entries[2].status, BrokerConnectionStatus::configured) << "made from the profile";
    EXPECT_TRUE(rebuild_runtime_entries(record, "bob", {}).empty());
}

// A live record is shown if its credentials are ready and its kind, user name, display name and
// endpoint match the saved login. The environment has to match for CQG but not for VKM. Otherwise
// the view shows the record the profile makes.
TEST(AdapterEditProfiles, TheViewShowsTheLiveRecordWhereItAgreesWithTheSavedProfile) {
    auto record = alices_record();
    // The record that the saved profile and its instance make by themselves. `at` throws for an id
    // without a profile, so this works for "main" and "feed".
    const auto made = [&](const char* id) {
        return domain::config_dm::materialize_managed_profile(record.profiles.at(kUser).at(id),
                                                              instance_named(record, id));
    };
    // Starts from the saved form, adds the marks of a running connection and then applies the one
    // difference under test. The status and the round-trip time do not stop a match; they let the
    // comparison tell which of the two records was shown.
    const auto live = [&](const char* id,
                          const std::function<void(BrokerConnectionRecord&)>& edit) {
        auto connected = made(id);
        connected.status = BrokerConnectionStatus::connected;
        connected.rtt_ms = 12;
        edit(connected);
        return connected;
    };
    const struct {
        const char* name;
        BrokerConnectionRecord live;
        bool shown_live;
    } cases[] = {
        {"the same login", live("feed", [](auto&) {}), true},
        {"another user name", live("feed", [](auto& r) { r.broker_username = "x"; }), false},
        {"not ready", live("feed", [](auto& r) { r.credentials_ready = false; }), false},
        {"another name", live("feed", [](auto& r) { r.display_name = "x"; }), false},
        {"another endpoint", live("feed", [](auto& r) { r.api_endpoint->port = 1; }), false},
        {"no endpoint", live("feed", [](auto& r) { r.api_endpoint.reset(); }), false},
        {"another cqg environment",
         live("feed", [](auto& r) { r.environment = AppEnvironment::production; }), false},
        {"another vkm environment",
         live("main", [](auto& r) { r.environment = AppEnvironment::production; }), true},
        {"another kind", live("feed", [](auto& r) { r.adapter_kind = TessaroKind::ctp; }), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // "feed" is replaced by the record of its profile or the live one, while "china" has no
        // profile and comes through unchanged. With "main" from the profiles, that makes three.
        const std::vector<BrokerConnectionRecord> base = {
            make_connection("feed", TessaroKind::cqg, "base"),
            make_connection("china", TessaroKind::ctp, "base-ctp")};
        const auto shown = rebuild_profiles_from_instances(record, kUser, base, {c.live});
        ASSERT_EQ(shown.size(), 3u);
        EXPECT_EQ(shown[0].connection_id, "china") << "a base record without a profile stays";
        EXPECT_EQ(shown[1].connection_id, "main");
        EXPECT_EQ(shown[2].connection_id, "feed");
        // The live record belongs to "main" or "feed", and this picks the place where it would be
        // shown.
        const auto& target = c.live.connection_id == "main" ? shown[1] : shown[2];
        if (c.shown_live) {
            EXPECT_EQ(target, c.live);
        } else {
            EXPECT_EQ(target, made(c.live.connection_id.c_str()));
        }
    }
    // With no base and no live records, the profiles alone make the list, in the order of the
    // instances.
    EXPECT_EQ(rebuild_profiles_from_instances(record, kUser, {}, {}),
              (std::vector<BrokerConnectionRecord>{made("main"), made("feed")}));
}

// The returned connection serves as the key of the stored password: for a profile with a
// credential revision, the id is extended by that revision, and the other fields stay usable.
// Revision 2 of "main" gives "main::managed::2", so a password saved later, at 4, gets an entry of
// its own.
TEST(AdapterEditProfiles, ThePasswordOfAProfileLiesUnderItsCredentialRevision) {
    const auto record = alices_record();
    const auto connection = make_connection("main", TessaroKind::vkm, "trader");
    EXPECT_EQ(profile_from_saved_instance(&record, kUser, connection).connection_id,
              "main::managed::2");
    EXPECT_EQ(profile_from_saved_instance(&record, kUser, connection).broker_username, "trader");
    const auto taken_over = make_connection("feed", TessaroKind::cqg, "cqg-trader");
    EXPECT_EQ(profile_from_saved_instance(&record, kUser, taken_over), taken_over)
        << "no credential revision: the plain entry";
    // Bob has no profile of this connection, and the next line has no record at all: in both cases
    // the connection comes back unchanged, and its password is looked for under the plain id.
    EXPECT_EQ(profile_from_saved_instance(&record, "bob", connection), connection);
    EXPECT_EQ(profile_from_saved_instance(nullptr, kUser, connection), connection);
}

}  // namespace
}  // namespace ozmira_halvo::adapter_config_test::edit_save
