// "broker_connections.json" read into live connection records: real files in a temporary folder,
// with backups where a damaged file falls back to one.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "infra/persistence/broker_connections.hpp"
#include "ozmira_shared/testing/nats_test_server.hpp"

namespace ozmira_halvo::infra::persistence {
namespace {

namespace fs = std::filesystem;
using domain::broker_connection_dm::BrokerConnectionRecord;
using domain::broker_connection_dm::BrokerConnectionStatus;
using domain::broker_connection_dm::TessaroKind;

// The temporary stream is destroyed at the end of its statement, so the text is flushed and the
// file closed before a test loads it. Binary mode keeps the bytes as given, which the later
// comparison with the file needs.
void write_connections_file(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// A fragment without braces, to be placed as the first member of a file's object. A file that
// lacks it fails to load.
const std::string kConnectionsStamp = R"("timestamps":{"create_time":"2025-01-01T00:00:00Z"})";

// The extra text goes in just before the closing brace, so it must be empty or begin with a comma.
// Nothing is escaped. Without an environment in that text the entry is incomplete, which one case
// uses on purpose.
std::string connections_entry(const std::string& id, const std::string& more) {
    return R"({"connection_id":")" + id +
           R"(","adapter_kind":"cqg","display_name":"CQG","broker_username":"u")" + more + "}";
}

// The comma goes before each entry except the first, so an empty list still gives valid JSON.
std::string connections_file_of(const std::vector<std::string>& entries) {
    std::string text = "{" + kConnectionsStamp + R"(,"connections":[)";
    for (std::size_t i = 0; i < entries.size(); ++i) text += (i ? "," : "") + entries[i];
    return text + "]}";
}

// A record read from a file: disconnected and disabled, whatever the entry said.
BrokerConnectionRecord stored_record(const std::string& id, TessaroKind kind = TessaroKind::cqg) {
    BrokerConnectionRecord r;
    r.connection_id = id;
    r.adapter_kind = kind;
    // The names match those written in the JSON texts of the cases, "TT" for a tt entry and "CQG"
    // for the others.
    r.display_name = kind == TessaroKind::tt ? "TT" : "CQG";
    r.broker_username = "u";
    // The entry has to say this too, as the loader has no default for the environment.
    r.environment = domain::general_dm::AppEnvironment::demo;
    r.status = BrokerConnectionStatus::disconnected;
    return r;
}

// An empty list and no list mean different things: the first is a successful load without
// connections, as for a missing file, and the second is a load that must fail.
struct ConnectionsFileCase {
    const char* name;
    std::optional<std::string> file;    // none: no file
    std::optional<std::string> backup;  // a readable older copy
    // The records read, or none when the load must fail.
    std::optional<std::vector<BrokerConnectionRecord>> records;
};

TEST(BrokerConnectionsFile, EntriesBecomeDisconnectedRecordsInFileOrder) {
    // Environment, endpoint and the credentials flag are taken over from the entry, while its
    // "connected" status is not.
    auto with_credentials = stored_record("c2");
    with_credentials.credentials_ready = true;
    with_credentials.environment = domain::general_dm::AppEnvironment::production;
    with_credentials.api_endpoint =
        ozmira_shared::nats::nats_payload::NetworkEndpoint{"10.0.0.1", 443};
    // The two records differ only in the user name, so a dropped, merged or swapped duplicate
    // would show.
    auto first = stored_record("same");
    auto second = stored_record("same");
    second.broker_username = "v";

    // A missing file is a valid empty start, but a file that exists and cannot be read whole is an
    // error unless a backup helps. One bad entry fails the whole file instead of being skipped. In
    // the repeated-key case both values are the same, so the repetition alone is what spoils it.
    const std::vector<ConnectionsFileCase> cases = {
        {"no file", std::nullopt, std::nullopt, std::vector<BrokerConnectionRecord>{}},
        {"time stamp only", "{" + kConnectionsStamp + "}", std::nullopt,
         std::vector<BrokerConnectionRecord>{}},
        {"no time stamp", R"({"connections":[]})", std::nullopt, std::nullopt},
        {"no time stamp, but a readable backup", R"({"connections":[]})",
         connections_file_of({connections_entry("b1", R"(,"environment":"demo")")}),
         std::vector<BrokerConnectionRecord>{stored_record("b1")}},
        {"defaults, null endpoint, and an enabled flag that is not the record's",
         connections_file_of(
             {connections_entry("c1",
                                R"(,"environment":"demo","enabled":true,"api_endpoint":null)"),
              connections_entry(
                  "c2",
                  R"(,"environment":"production","api_endpoint":{"ip":"10.0.0.1","port":443},"credentials_ready":true,"status":"connected")")}),
         std::nullopt, std::vector<BrokerConnectionRecord>{stored_record("c1"), with_credentials}},
        {"two entries of one id, both in order",
         connections_file_of(
             {connections_entry("same", R"(,"environment":"demo")"),
              R"({"connection_id":"same","adapter_kind":"cqg","display_name":"CQG","broker_username":"v","environment":"demo"})"}),
         std::nullopt, std::vector<BrokerConnectionRecord>{first, second}},
        {"a tt entry",
         connections_file_of(
             {R"({"connection_id":"t1","adapter_kind":"tt","display_name":"TT","broker_username":"u","environment":"demo"})"}),
         std::nullopt, std::vector<BrokerConnectionRecord>{stored_record("t1", TessaroKind::tt)}},
        {"an entry without its environment spoils the file",
         connections_file_of({connections_entry("c1", "")}), std::nullopt, std::nullopt},
        {"a key given twice spoils the file, the backup is read",
         connections_file_of(
             {connections_entry("c1", R"(,"environment":"demo","environment":"demo")")}),
         connections_file_of({connections_entry("b1", R"(,"environment":"demo")")}),
         std::vector<BrokerConnectionRecord>{stored_record("b1")}},
        {"a damaged file without a readable backup", "{" + kConnectionsStamp, "not json",
         std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new folder for each case, so that a backup written for one cannot rescue the next.
        ozmira_shared::testing::TempFolder dir;
        // Only the write helper creates the "alice" folder, so in the case without a file the
        // parent folder is missing as well.
        const auto path = dir.path() / "alice" / "broker_connections.json";
        if (c.file) write_connections_file(path, *c.file);
        // The loader finds backups in a "backup" folder beside the file, under the file's own name
        // with a date in front.
        if (c.backup)
            write_connections_file(
                dir.path() / "alice" / "backup" / "2025-01-01_broker_connections.json", *c.backup);
        auto loaded = load_broker_connection_records(path);
        if (!c.records) {
            ASSERT_FALSE(loaded);
            EXPECT_EQ(loaded.error().error_code, "PV0004") << loaded.error().error_msg;
            if (c.file) {
                // A failed load must leave the damaged file byte for byte as it was, so it is read
                // back in binary mode.
                std::ifstream in(path, std::ios::binary);
                // The parentheses around the first iterator keep this from being parsed as a
                // function declaration; the empty braces give the end iterator.
                std::string kept((std::istreambuf_iterator<char>(in)), {});
                EXPECT_EQ(kept, *c.file) << "the file was changed";
            }
            // A failed result holds no records, so the checks below must not run on it.
            continue;
        }
        // The message is evaluated only when the assertion fails, so a successful result is never
        // asked for its error.
        ASSERT_TRUE(loaded) << loaded.error().error_msg;
        // Comparing the vectors checks the order of the entries along with each record.
        EXPECT_EQ(*loaded, *c.records);
        if (!c.file) {
            EXPECT_FALSE(fs::exists(path)) << "a missing file was created";
        }
    }
}

}  // namespace
}  // namespace ozmira_halvo::infra::persistence
