// The adapter-management payloads: the catalogue edit, the lifecycle request and the broker login
// are read strictly (from text and from the command layer's value tree alike: the tag anywhere,
// members of other names refused, the login's second name, 32-bit revisions, exact kind names),
// and the snapshot and phases are written as the front end orders them.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "dtos/broker_connection_dtos/adapter_management_dto.hpp"
#include "ozmira_shared/codec/api.hpp"

namespace {
namespace codec = ozmira_shared::codec;
using namespace ozmira_halvo::dtos::broker_connection_dtos;

// "ok" when `text` reads, else the refusal; the value tree's refusal is the text's without its
// position, which the test checks for every case.
template <class T>
std::string read_both(const std::string& text, const char* tree_error) {
    // The same JSON reaches T by two routes: straight from the text here, and through a generic
    // value tree below. The strict reading rules have to hold on both, so one table row exercises
    // both readers.
    auto read = codec::read_text<T>(text);
    // Parsing to a value tree applies no rule of T; those come in with read_value. The case texts
    // must therefore be well-formed JSON, and their refusals are about names, types and ranges.
    auto tree = codec::parse_value(text);
    EXPECT_TRUE(tree) << text;
    auto from_tree = codec::read_value<T>(*tree);
    // Success becomes the word "ok", so that a reading and a refusal can be compared as plain
    // strings in the same table column.
    std::string text_outcome = read ? "ok" : read.error().text();
    const std::string tree_outcome = from_tree ? "ok" : from_tree.error().text();
    const auto at = text_outcome.rfind(" at line ");
    // The expected tree outcome is chosen in three steps: the case's own tree_error if it has one,
    // the text outcome unchanged if it holds no position (as "ok" does), and otherwise the text's
    // refusal with the position cut off.
    EXPECT_EQ(tree_outcome, tree_error                ? tree_error
                            : at == std::string::npos ? text_outcome
                                                      : text_outcome.substr(0, at))
        << "value tree of " << text;
    // The position stays in the returned string, so check_refusals also verifies the line and
    // column that the text reader reports.
    return text_outcome;
}

// Rows are brace-initialised in member order, so a new member belongs at the end with a default,
// or every row has to change.
struct Refusal {
    const char* name;
    std::string text;
    // The whole message is compared, position included. Columns count from 1 along `text`, so
    // editing a case's JSON usually shifts its column too.
    std::string error;                 // "ok": reads
    // Null means that the tree must refuse, or accept, just as the text does. Only the case with a
    // repeated tag sets it: the text reader refuses the second `operation`, while the tree holds
    // just one and reads.
    const char* tree_error = nullptr;  // where the value tree differs from the text
};

// T appears in no parameter, so it cannot be deduced and the caller has to name the record it
// wants read.
template <class T>
void check_refusals(const std::vector<Refusal>& cases) {
    // EXPECT_EQ lets the loop go on after a mismatch, so one run reports every failing row, each
    // under its case name.
    for (const auto& c : cases) EXPECT_EQ(read_both<T>(c.text, c.tree_error), c.error) << c.name;
}

TEST(AdapterManagementRecords, MutationsReadByTheirTagWhereverItStands) {
    // The tag stands last here, so the reader meets the revision and the id before it can know
    // which variant they belong to.
    const auto delete_one = codec::read_text<AdapterManagementMutation>(
        R"({"expected_revision":7,"connection_id":"a","operation":"delete"})");
    ASSERT_TRUE(delete_one) << delete_one.error().text();
    // std::get throws if the variant holds another alternative, so this line checks which record
    // the tag selected as well as the values in it.
    EXPECT_EQ(std::get<DeleteAdapterInstance>(*delete_one), (DeleteAdapterInstance{7, "a"}));

    // 4294967295 is 2^32 - 1, the largest revision that fits in 32 bits. One more, 4294967296, is
    // among the refusals of the next test.
    const auto delete_many = codec::read_text<AdapterManagementMutation>(
        R"({"operation":"delete_many","expected_revision":4294967295,"connection_ids":["a","b"]})");
    ASSERT_TRUE(delete_many) << delete_many.error().text();
    EXPECT_EQ(std::get<DeleteAdapterInstances>(*delete_many),
              (DeleteAdapterInstances{4294967295u, {"a", "b"}}));

    // Revision 0 is the lower end of the range and must read as a value, not count as a missing
    // field.
    const auto flags = codec::read_text<AdapterManagementMutation>(
        R"({"operation":"set_load_on_login","expected_revision":0,"connection_id":"a","load_on_login":true})");
    ASSERT_TRUE(flags) << flags.error().text();
    EXPECT_EQ(std::get<SetLoadOnLogin>(*flags), (SetLoadOnLogin{0, "a", true}));

    // The login under its second name, without a password; an instance's unknown keys ignored.
    const auto create = codec::read_text<AdapterManagementMutation>(
        R"({"operation":"create","expected_revision":1,"instance":{"connection_id":"c1","adapter_type":"cqg","display_name":"CQG","future":1},"cqg_login":{"broker_username":"u"}})");
    ASSERT_TRUE(create) << create.error().text();
    // The instance tolerates a key such as `future`, while the mutation around it and the login
    // beside it refuse members they do not know.
    const auto& created = std::get<CreateAdapterInstance>(*create);
    EXPECT_EQ(created.instance.connection_id, "c1");
    // Both spellings of the login fill the same member, broker_login. The absent password becomes
    // nullopt, which is different from an empty string.
    EXPECT_EQ(created.broker_login, (AdapterLoginInput{"u", std::nullopt}));

    // An explicit null login reads as nullopt and is no error. Leaving the member out is accepted
    // too, as the first case of the next test shows for create.
    const auto update = codec::read_text<AdapterManagementMutation>(
        R"({"operation":"update","expected_revision":2,"instance":{"connection_id":"c1"},"broker_login":null})");
    ASSERT_TRUE(update) << update.error().text();
    EXPECT_EQ(std::get<UpdateAdapterInstance>(*update).broker_login, std::nullopt);
}

TEST(AdapterManagementRecords, MutationsRefuseWhatBreaksTheReadingRules) {
    // This fragment is 33 characters long and counts towards the columns below. In the case with
    // both logins, 44 characters of head, 33 of instance, 36 and 39 for the two logins and the
    // closing brace give column 153.
    const std::string instance = R"("instance":{"connection_id":"c1"})";
    // Every refusal in this table is placed at the last character of the text, not at the
    // offending member: the misspelt tag `Delete` stands near the start, yet the column is 64, the
    // closing brace. This holds for a fault inside the nested login as well.
    check_refusals<AdapterManagementMutation>({
        {"create without a login",
         R"({"operation":"create","expected_revision":1,)" + instance + "}", "ok"},
        {"tag in another case",
         R"({"operation":"Delete","expected_revision":1,"connection_id":"a"})",
         "unknown variant `Delete`, expected one of `set_load_products_on_login`, "
         "`set_load_on_login`, `create`, `update`, `delete_many`, `delete` at line 1 column 64"},
        {"no tag", R"({"expected_revision":1,"connection_id":"a"})",
         "missing field `operation` at line 1 column 43"},
        {"tag given twice",
         R"({"operation":"delete","operation":"delete","expected_revision":1,"connection_id":"a"})",
         "duplicate field `operation` at line 1 column 85",
         // A value tree keeps one member of a name, the later.
         "ok"},
        {"a member of another variant",
         R"({"operation":"delete","expected_revision":1,"connection_id":"a","connection_ids":[]})",
         "unknown field `connection_ids`, expected `expected_revision` or `connection_id` at line "
         "1 "
         "column 84"},
        {"a member of no variant",
         R"({"operation":"delete","expected_revision":1,"connection_id":"a","force":true})",
         "unknown field `force`, expected `expected_revision` or `connection_id` at line 1 column "
         "77"},
        {"an unknown member before the tag",
         R"({"force":{"deep":[1]},"operation":"delete","expected_revision":1,"connection_id":"a"})",
         "unknown field `force`, expected `expected_revision` or `connection_id` at line 1 column "
         "85"},
        {"login under both names",
         R"({"operation":"create","expected_revision":1,)" + instance +
             R"(,"cqg_login":{"broker_username":"u"},"broker_login":{"broker_username":"v"}})",
         "duplicate field `broker_login` at line 1 column 153"},
        {"the login's second name outside create and update",
         R"({"operation":"delete","expected_revision":1,"connection_id":"a","cqg_login":null})",
         "unknown field `cqg_login`, expected `expected_revision` or `connection_id` at line 1 "
         "column 81"},
        {"a login with a member of another name",
         R"({"operation":"create","expected_revision":1,)" + instance +
             R"(,"broker_login":{"broker_username":"u","password":"p"}})",
         "unknown field `password`, expected `broker_username` or `broker_password` at line 1 "
         "column 132"},
        {"missing field", R"({"operation":"delete_many","expected_revision":1})",
         "missing field `connection_ids` at line 1 column 49"},
        {"revision -1", R"({"operation":"delete","expected_revision":-1,"connection_id":"a"})",
         "invalid value: integer `-1`, expected u32 at line 1 column 65"},
        {"revision 1.5", R"({"operation":"delete","expected_revision":1.5,"connection_id":"a"})",
         "invalid type: floating point `1.5`, expected u32 at line 1 column 66"},
        {"revision 4294967296",
         R"({"operation":"delete","expected_revision":4294967296,"connection_id":"a"})",
         "invalid value: integer `4294967296`, expected u32 at line 1 column 73"},
        {"the array form", R"(["delete",1,"a"])",
         "invalid type: sequence, expected struct DeleteAdapterInstance at line 1 column 16"},
        {"not an object", R"("delete")",
         "invalid type: string \"delete\", expected internally tagged enum "
         "AdapterManagementMutation at line 1 column 8"},
    });
}

TEST(AdapterManagementRecords, LifecycleRequestsAndLoginsAreStrict) {
    const auto request = codec::read_text<AdapterLifecycleRequest>(
        R"({"expected_revision":3,"adapter_type":"ctp","connection_id":"c","load":true})");
    ASSERT_TRUE(request) << request.error().text();
    // The kind is given as the string "ctp", not as an enumerator; the reader still accepts only
    // the four names listed in the refusals below.
    EXPECT_EQ(*request, (AdapterLifecycleRequest{3, "ctp", "c", true}));

    // The head is 38 characters long, so a kind that follows it starts at column 39: "VKM" with
    // its quotes ends at column 43, and " ctp" with its blank at 44.
    const std::string head = R"({"expected_revision":3,"adapter_type":)";
    // Unlike the tagged mutations, this record is refused where the fault stands: a bad value at
    // its last character, an unknown key at the key's closing quote (column 83 for `force`). Only
    // a missing field has to wait for the closing brace.
    check_refusals<AdapterLifecycleRequest>({
        {"tt can be named", head + R"("tt","connection_id":"c","load":false})", "ok"},
        {"no load", head + R"("vkm","connection_id":"c"})",
         "missing field `load` at line 1 column 64"},
        {"an extra key", head + R"("vkm","connection_id":"c","load":true,"force":true})",
         "unknown field `force`, expected one of `expected_revision`, `adapter_type`, "
         "`connection_id`, `load` at line 1 column 83"},
        {"kind in capitals", head + R"("VKM","connection_id":"c","load":true})",
         "unknown variant `VKM`, expected one of `vkm`, `cqg`, `ctp`, `tt` at line 1 column 43"},
        {"kind with a blank", head + R"(" ctp","connection_id":"c","load":true})",
         "unknown variant ` ctp`, expected one of `vkm`, `cqg`, `ctp`, `tt` at line 1 column 44"},
        {"kind a number", head + R"(1,"connection_id":"c","load":true})",
         "invalid type: integer `1`, expected a string at line 1 column 39"},
        {"revision too large",
         R"({"expected_revision":4294967296,"adapter_type":"vkm","connection_id":"c","load":true})",
         "invalid value: integer `4294967296`, expected u32 at line 1 column 31"},
        {"load null", head + R"("vkm","connection_id":"c","load":null})",
         "invalid type: null, expected a boolean at line 1 column 75"},
    });

    check_refusals<AdapterLoginInput>({
        {"no password", R"({"broker_username":"u"})", "ok"},
        {"password null", R"({"broker_username":"u","broker_password":null})", "ok"},
        {"an empty password is a password", R"({"broker_username":"u","broker_password":""})",
         "ok"},
        {"no user name", R"({"broker_password":"p"})",
         "missing field `broker_username` at line 1 column 23"},
        {"an extra key", R"({"broker_username":"u","remember":true})",
         "unknown field `remember`, expected `broker_username` or `broker_password` at line 1 "
         "column 33"},
    });
    // The table above shows only that an empty password reads. This checks that it stays present
    // as "" and does not collapse into nullopt, which is what an absent password gives.
    const auto empty =
        codec::read_text<AdapterLoginInput>(R"({"broker_username":"u","broker_password":""})");
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->broker_password, std::optional<std::string>(""));
}

TEST(AdapterManagementRecords, SnapshotWritesItsNineKeysInOrder) {
    // A default snapshot writes eight keys: cached_product_ids is unset and its key is left out
    // altogether, not written as null.
    AdapterManagementSnapshot bare;
    EXPECT_EQ(
        *codec::write_text(bare),
        R"({"revision":0,"runtime_revision":0,"instances":[],"profiles":[],"pending_ids":[],"restart_required":false,"runtime_statuses":{},"loadable_adapter_types":[]})");

    AdapterManagementSnapshot full;
    // Setting the optional to an empty list is enough to bring in the ninth key, written as [] and
    // placed first. Unset and empty are thus two different things to whoever reads the snapshot.
    full.cached_product_ids = std::vector<std::string>{};
    full.revision = 4294967295u;
    // 2^64 - 1 must come out with all its digits, 18446744073709551615. A writer that went through
    // a double would round it.
    full.runtime_revision = std::numeric_limits<std::uint64_t>::max();
    // Only the id and the type are filled in, so the expected text also pins the defaults of an
    // instance: an empty display name, a null endpoint and an empty configuration object.
    full.instances.push_back({});
    full.instances.back().connection_id = "v1";
    full.instances.back().adapter_type = "vkm";
    // The profile gets nothing but its id. The "vkm", "production" and "configured" in the
    // expected text are the record's own defaults and are not taken from the instance above.
    full.profiles.push_back({});
    full.profiles.back().connection_id = "v1";
    full.pending_ids = {"v1"};
    full.restart_required = true;
    // The entries are given out of order on purpose of the check: z, b, a, c, d here must be
    // written as a, b, c, d, z, with each phase still attached to its own id.
    full.runtime_statuses = {{"z", AdapterRuntimePhase::failed},
                             {"b", AdapterRuntimePhase::unloading},
                             {"a", AdapterRuntimePhase::unloaded},
                             {"c", AdapterRuntimePhase::loading},
                             {"d", AdapterRuntimePhase::loaded}};
    // A list keeps the order it was given, so "vkm" stays ahead of "cqg", unlike the statuses
    // above, which are written by key.
    full.loadable_adapter_types = {"vkm", "cqg"};
    EXPECT_EQ(
        *codec::write_text(full),
        R"({"cached_product_ids":[],"revision":4294967295,"runtime_revision":18446744073709551615,)"
        R"("instances":[{"connection_id":"v1","adapter_type":"vkm","display_name":"","endpoint":null,"configuration":{}}],)"
        R"("profiles":[{"connection_id":"v1","adapter_kind":"vkm","display_name":"","broker_username":"","api_endpoint":null,"environment":"production","credentials_ready":false,"enabled":false,"status":"configured","rtt_ms":null,"discovered_accounts":[],"last_error":null}],)"
        R"("pending_ids":["v1"],"restart_required":true,)"
        R"("runtime_statuses":{"a":"unloaded","b":"unloading","c":"loading","d":"loaded","z":"failed"},)"
        R"("loadable_adapter_types":["vkm","cqg"]})");
}

}  // namespace
