// The login and broker connection records: what the login request and the connection id request
// take and refuse (from text and from the command layer's value tree alike), the exact kind
// names, and the written forms the front end relies on (member order, null against left out,
// counts at their largest).
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "domain/broker_connection_dm/broker_connection_dm.hpp"
#include "dtos/auth_dtos/session_dtos.hpp"
#include "dtos/broker_connection_dtos/broker_connection_dto.hpp"
#include "ozmira_shared/codec/api.hpp"

namespace {
namespace codec = ozmira_shared::codec;
namespace auth = ozmira_halvo::dtos::auth_dtos;
namespace bc = ozmira_halvo::domain::broker_connection_dm;
using ozmira_halvo::dtos::broker_connection_dtos::BrokerConnectionIdRequest;

// The error text of a read, without the position that only text reads carry; "ok" when it reads.
template <class T>
std::string tree_outcome(const std::string& text) {
    // The text becomes an untyped value tree before the record is read from it, so a refusal by
    // the typed read can no longer say where in the text it arose. A text that does not even parse
    // gets its own prefix, which keeps a syntax error from passing for a record's refusal.
    auto tree = codec::parse_value(text);
    if (!tree) return "unparsable: " + tree.error().text();
    auto read = codec::read_value<T>(*tree);
    return read ? "ok" : read.error().text();
}

std::string without_position(const std::string& text) {
    const auto at = text.rfind(" at line ");
    return at == std::string::npos ? text : text.substr(0, at);
}

// Reads `text` both ways: the same record, or the same refusal.
template <class T>
struct ReaderCase {
    const char* name;
    std::string text;
    std::string error;  // empty: reads as `expected`
    // Stays default in rows that name an error, because check_reader looks at it only when `error`
    // is empty.
    T expected{};
    // The value tree's refusal where it words it otherwise: the text without its position.
    const char* tree_error = nullptr;
};

template <class T>
void check_reader(const std::vector<ReaderCase<T>>& cases) {
    for (const auto& c : cases) {
        // The trace puts the row's name on failures raised further down. It matters most for the
        // ASSERT lines: they return from the whole function, so the rows after a failed one do not
        // run and the name shows where the run stopped.
        SCOPED_TRACE(c.name);
        auto read = codec::read_text<T>(c.text);
        if (c.error.empty()) {
            // Has to stop on a refusal, since the next line dereferences the result.
            ASSERT_TRUE(read) << read.error().text();
            EXPECT_EQ(*read, c.expected);
            auto tree = codec::parse_value(c.text);
            ASSERT_TRUE(tree);
            auto from_tree = codec::read_value<T>(*tree);
            ASSERT_TRUE(from_tree) << from_tree.error().text();
            EXPECT_EQ(*from_tree, c.expected);
        } else {
            ASSERT_FALSE(read);
            EXPECT_EQ(read.error().text(), c.error);
            // By default the tree must refuse with the same words as the text reader, less the
            // position. A row sets `tree_error` only where the two differ: for the array of four
            // in the login cases the text reader stops at the fourth element with "trailing
            // characters", while the tree already knows the length and names it.
            EXPECT_EQ(tree_outcome<T>(c.text),
                      c.tree_error ? c.tree_error : without_position(c.error))
                << "value tree";
        }
    }
}

// The first two members are required and the third falls back to false, so arrays of two and three
// read while one and none are refused. Leaving the flag out is not the same as sending null, which
// is refused. Columns count from 1 and point at the last character consumed: in
// `{"username":null,...}` the brace, the key, the colon and null take 1 + 10 + 1 + 4 characters,
// hence column 16. A missing member is reported at the closing brace.
TEST(LoginRecords, LoginRequestReadsObjectsAndShortArraysAndRefusesNull) {
    check_reader<auth::LoginRequest>({
        {"no remember key", R"({"username":"alice","password":"pw"})", "", {"alice", "pw", false}},
        {"remembered",
         R"({"username":"alice","password":"pw","remember_credentials":true})",
         "",
         {"alice", "pw", true}},
        {"an unknown key is ignored",
         R"({"username":"a","password":"p","theme":{"x":[1]}})",
         "",
         {"a", "p", false}},
        {"texts taken as given",
         R"({"username":"  alice ","password":""})",
         "",
         {"  alice ", "", false}},
        {"remember null", R"({"username":"alice","password":"pw","remember_credentials":null})",
         "invalid type: null, expected a boolean at line 1 column 63"},
        {"no password", R"({"username":"alice"})", "missing field `password` at line 1 column 20"},
        {"no user name", R"({"password":"pw"})", "missing field `username` at line 1 column 17"},
        {"user name null", R"({"username":null,"password":"pw"})",
         "invalid type: null, expected a string at line 1 column 16"},
        {"password a number", R"({"username":"a","password":5})",
         "invalid type: integer `5`, expected a string at line 1 column 28"},
        {"array of two", R"(["alice","pw"])", "", {"alice", "pw", false}},
        {"array of three", R"(["alice","pw",true])", "", {"alice", "pw", true}},
        {"array of one", R"(["alice"])",
         "invalid length 1, expected struct LoginRequest with 3 elements at line 1 column 9"},
        {"empty array", "[]",
         "invalid length 0, expected struct LoginRequest with 3 elements at line 1 column 2"},
        {"array of four",
         R"(["alice","pw",true,1])",
         "trailing characters at line 1 column 20",
         {},
         "invalid length 4, expected fewer elements in array"},
        {"array with null remember", R"(["alice","pw",null])",
         "invalid type: null, expected a boolean at line 1 column 18"},
        {"a text", R"("alice")",
         "invalid type: string \"alice\", expected struct LoginRequest at line 1 column 7"},
    });
}

// Unlike the login request, this record has no array form, and the refusal comes before any
// character is consumed, hence column 0. The request id may be missing or null, and both read as
// none; a value of another type is still refused.
TEST(BrokerConnectionRecords, ConnectionIdRequestNeedsTheIdAndIgnoresOtherKeys) {
    check_reader<BrokerConnectionIdRequest>({
        {"id and an extra key", R"({"connection_id":"a","extra":1})", "", {"a", std::nullopt}},
        {"request id", R"({"connection_id":"a","request_id":"r"})", "", {"a", "r"}},
        {"request id null", R"({"connection_id":"a","request_id":null})", "", {"a", std::nullopt}},
        {"no id", R"({"request_id":"r"})", "missing field `connection_id` at line 1 column 18"},
        {"id a number", R"({"connection_id":7})",
         "invalid type: integer `7`, expected a string at line 1 column 18"},
        {"request id a number", R"({"connection_id":"a","request_id":1})",
         "invalid type: integer `1`, expected a string at line 1 column 35"},
        {"the array form", R"(["a","r"])",
         "invalid type: sequence, expected struct BrokerConnectionIdRequest at line 1 column 0"},
    });
}

// Checks the lookup by name, the reader and the name function against one table, so the three
// cannot drift apart. Matching is exact: other case, a space on either side, a lone first letter
// and an empty text all give no kind.
TEST(BrokerConnectionRecords, KindsAreTheFourExactLowerCaseNames) {
    const struct {
        const char* text;
        std::optional<bc::TessaroKind> kind;
    } cases[] = {
        {"vkm", bc::TessaroKind::vkm}, {"cqg", bc::TessaroKind::cqg}, {"ctp", bc::TessaroKind::ctp},
        {"tt", bc::TessaroKind::tt},   {"VKM", std::nullopt},         {"Cqg", std::nullopt},
        {" ctp", std::nullopt},        {"ctp ", std::nullopt},        {"", std::nullopt},
        {"t", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(bc::tessaro_kind_from_name(c.text), c.kind) << c.text;
        // The name is put between quotes without any escaping, which holds only while the names in
        // the table contain no quote or backslash.
        auto read = codec::read_text<bc::TessaroKind>("\"" + std::string(c.text) + "\"");
        EXPECT_EQ(read ? std::optional(*read) : std::nullopt, c.kind) << c.text;
        // Only a row with a kind can be turned back into a name; the others have nothing to
        // dereference.
        if (c.kind) {
            EXPECT_EQ(bc::tessaro_kind_name(*c.kind), c.text);
        }
    }
}

// Four members are set and the other eight keep their defaults, so the expected text also pins
// those defaults: production, configured, both flags false, an empty list, and null for the absent
// values. Absent members are written as null here, not left out.
TEST(BrokerConnectionRecords, RecordWritesTwelveKeysInOrderWithNulls) {
    bc::BrokerConnectionRecord bare;
    bare.connection_id = "cqg-1";
    bare.adapter_kind = bc::TessaroKind::cqg;
    bare.display_name = "CQG";
    bare.broker_username = "trader";
    EXPECT_EQ(
        *codec::write_text(bare),
        R"({"connection_id":"cqg-1","adapter_kind":"cqg","display_name":"CQG","broker_username":"trader","api_endpoint":null,"environment":"production","credentials_ready":false,"enabled":false,"status":"configured","rtt_ms":null,"discovered_accounts":[],"last_error":null})");

    // Starts from the bare record and changes exactly the eight members that were at their
    // defaults, so each of the twelve keys has been seen with a chosen value by the end.
    bc::BrokerConnectionRecord full = bare;
    full.api_endpoint = ozmira_shared::nats::nats_payload::NetworkEndpoint{"10.0.0.1", 443};
    full.environment = ozmira_halvo::domain::general_dm::AppEnvironment::demo;
    full.credentials_ready = true;
    full.enabled = true;
    full.status = bc::BrokerConnectionStatus::failed;
    // 2^64 - 1 must come out digit by digit. Passing through a double on the way would round it to
    // 18446744073709551616.
    full.rtt_ms = std::numeric_limits<std::uint64_t>::max();
    full.discovered_accounts = {"A1", "A2"};
    full.last_error = "CT0001.nativeTimeout";
    EXPECT_EQ(
        *codec::write_text(full),
        R"({"connection_id":"cqg-1","adapter_kind":"cqg","display_name":"CQG","broker_username":"trader","api_endpoint":{"ip":"10.0.0.1","port":443},"environment":"demo","credentials_ready":true,"enabled":true,"status":"failed","rtt_ms":18446744073709551615,"discovered_accounts":["A1","A2"],"last_error":"CT0001.nativeTimeout"})");

    const std::pair<bc::BrokerConnectionStatus, const char*> statuses[] = {
        {bc::BrokerConnectionStatus::configured, R"("configured")"},
        {bc::BrokerConnectionStatus::connecting, R"("connecting")"},
        {bc::BrokerConnectionStatus::connected, R"("connected")"},
        {bc::BrokerConnectionStatus::disconnected, R"("disconnected")"},
        {bc::BrokerConnectionStatus::failed, R"("failed")"},
    };
    for (const auto& [status, text] : statuses) EXPECT_EQ(*codec::write_text(status), text);
}

TEST(LoginRecords, WrittenFormsKeepTheirKeysAndLeaveOutOnlyTheOptionalOnes) {
    using ozmira_halvo::dtos::broker_connection_dtos::AdapterRuntimePhase;
    // The worker has no connection status, and both product members are none. All three keys must
    // be missing from the text, not null, while the required members of the worker stay.
    auth::ApplicationStartupProgress started{
        {{"vkm-1", "VKM", AdapterRuntimePhase::loading, std::nullopt}}, std::nullopt, std::nullopt};
    auth::ApplicationStartupProgress loading{
        {{"cqg-1", "CQG", AdapterRuntimePhase::loaded, bc::BrokerConnectionStatus::connected}},
        auth::ApplicationStartupProductsPhase::loading,
        "cqg"};
    // The members are filled by position: stage, adapters starting, adapters ready, four counts,
    // then the names still connecting. The counts are all 2^32 - 1, which a signed 32-bit
    // conversion would turn into -1. Because they are equal, the text shows their range and key
    // order but not which count went where.
    auth::LoginStartupStatus largest{auth::LoginStartupStage::connections_connecting,
                                     {},
                                     {"vkm"},
                                     4294967295u,
                                     4294967295u,
                                     4294967295u,
                                     4294967295u,
                                     {"cqg-1"}};
    // The texts are written while the table is being built, so the loop below only compares. Note
    // the two treatments of an absent value: the preferences write `"password":null`, whereas the
    // start-up progress drops its optional keys altogether.
    const struct {
        const char* name;
        std::string written;
        std::string expected;
    } cases[] = {
        {"session", *codec::write_text(auth::UserSession{"alice", "local-token-alice-1", {}}),
         R"({"username":"alice","token":"local-token-alice-1","trader_accs":[]})"},
        {"preferences without a password",
         *codec::write_text(auth::LoginPreferences{"", std::nullopt, false, {"bob", "alice"}}),
         R"({"username":"","password":null,"remember_credentials":false,"recent_usernames":["bob","alice"]})"},
        {"start-up before any product phase", *codec::write_text(started),
         R"({"workers":[{"connection_id":"vkm-1","display_name":"VKM","phase":"loading"}]})"},
        {"start-up loading products", *codec::write_text(loading),
         R"({"workers":[{"connection_id":"cqg-1","display_name":"CQG","phase":"loaded","connection_status":"connected"}],"products_phase":"loading","product_source":"cqg"})"},
        {"counts at their largest",
         *codec::write_text(auth::AdapterLoginProgress{"cqg-1", "", largest}),
         R"({"connection_id":"cqg-1","request_id":"","status":{"stage":"connections_connecting","adapters_starting":[],"adapters_ready":["vkm"],"total_saved_connections":4294967295,"connected_connections":4294967295,"waiting_connections":4294967295,"failed_connections":4294967295,"connecting_connection_names":["cqg-1"]}})"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.written, c.expected) << c.name;
}

}  // namespace
