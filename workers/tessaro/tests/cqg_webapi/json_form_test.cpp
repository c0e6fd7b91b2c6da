// The messages' JSON form (what the CQG simulator's scenarios and log hold): seeded random values
// of both envelopes, every message they reach, read back equal from their text; bad values are
// refused with their path; a secret is hidden only when asked.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "adapters/cqg/webapi/messages/envelopes_json_testing.hpp"
#include "adapters/cqg/webapi/messages/envelopes_testing.hpp"
#include "adapters/cqg/webapi/testing/round_trip.hpp"

namespace tessaro::adapters::cqg::webapi {
namespace {

// Each seed from 0 to 299 drives its own random source, and a failure prints the seed, so a bad
// value can be traced to one pass. ASSERT leaves only this function, so a failure for ServerMsg
// does not stop the run for ClientMsg.
template <class M>
void expect_json_round_trips(const char* name) {
    for (std::uint64_t seed = 0; seed < 300; ++seed) {
        M value;
        wire::RandomSource random(seed);
        fill_random(value, random, wire::kRandomDepth);
        nlohmann::json tree;
        wire::JsonWriting writing;
        write_json(value, tree, writing);
        M back;
        wire::JsonError error;
        // The tree goes through dump and parse so that the text itself is tested, not just the
        // tree in memory. dump throws on a string that is not UTF-8, so the random text has to be
        // valid.
        ASSERT_TRUE(read_json(nlohmann::json::parse(tree.dump()), back, error))
            << name << " seed " << seed << ": " << error.text(name);
        ASSERT_EQ(back, value) << name << " seed " << seed << "\n" << tree.dump();
    }
}

TEST(CqgWebapiJsonForm, RandomValuesReadBackEqual) {
    expect_json_round_trips<ServerMsg>("ServerMsg");
    expect_json_round_trips<ClientMsg>("ClientMsg");
}

TEST(CqgWebapiJsonForm, BadValuesAreRefusedWithTheirPath) {
    // The cases sit just past an edge: 4294967296 is 2^32, one more than 32 bits hold, and "abc"
    // is one and a half bytes of hex. List positions in a path count from 0, so the bad second
    // report is [1]. A null is refused, not taken as an absent member.
    const struct {
        const char* json;
        const char* error;
    } cases[] = {
        {R"({"logon_result": {"result_code": -1}})",
         "ServerMsg.logon_result.result_code: expected an unsigned integer of 32 bits"},
        {R"({"logon_result": {"result_code": 4294967296}})",
         "ServerMsg.logon_result.result_code: expected an unsigned integer of 32 bits"},
        {R"({"logon_result": {"server_time": 1.5}})",
         "ServerMsg.logon_result.server_time: expected an integer of 64 bits"},
        {R"({"logon_result": {"sesion_token": "x"}})",
         "ServerMsg.logon_result: unknown member \"sesion_token\""},
        {R"({"information_reports": [{"id": 1}, {"id": "2"}]})",
         "ServerMsg.information_reports[1].id: expected an unsigned integer of 32 bits"},
        {R"({"information_reports": [{"accounts_report": {"signature": "abc"}}]})",
         "ServerMsg.information_reports[0].accounts_report.signature: expected hex text of whole "
         "bytes"},
        {R"({"user_messages": {"text": "x"}})", "ServerMsg.user_messages: expected an array"},
        {R"({"ping": {"token": null}})", "ServerMsg.ping.token: expected a string"},
        {R"([])", "ServerMsg: expected an object"},
    };
    for (const auto& c : cases) {
        ServerMsg message;
        wire::JsonError error;
        EXPECT_FALSE(read_json(nlohmann::json::parse(c.json), message, error)) << c.json;
        EXPECT_EQ(error.text("ServerMsg"), c.error) << c.json;
    }
}

TEST(CqgWebapiJsonForm, ASecretIsHiddenOnlyWhenAsked) {
    ClientMsg message;
    message.logon.emplace().password = "pw";
    for (const bool hide : {false, true}) {
        nlohmann::json tree;
        // This object carries the request in and the result out, so each pass needs a new one: a
        // hid_secret left from an earlier pass would spoil the check below.
        wire::JsonWriting writing;
        writing.hide_secrets = hide;
        write_json(message, tree, writing);
        // Indexing a non-const tree adds a null for a missing member, so a password left out
        // altogether fails this comparison too.
        EXPECT_EQ(tree["logon"]["password"], hide ? "<hidden>" : "pw");
        EXPECT_EQ(writing.hid_secret, hide);
    }
}

}  // namespace
}  // namespace tessaro::adapters::cqg::webapi
