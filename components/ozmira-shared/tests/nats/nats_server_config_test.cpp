/*
 * Checks the text, the server name, the secret and the on-disk form of a generated nats-server
 * configuration. The text and name functions are compared with exact strings, while the fixture
 * tests run write_nats_config in a temporary folder and then inspect the file, its permission bits
 * and the store folder beside it. The secret comes back in the returned value and only its bcrypt
 * hash is expected in the file, so the tests link the two with bcrypt_matches.
 */
#include "ozmira_shared/nats/nats_server_config.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "ozmira_shared/testing/nats_test_server.hpp"

namespace ozmira_shared::nats::nats_server {
namespace {

namespace fs = std::filesystem;

// Binary mode hands the bytes over unchanged, which the search for '\r' relies on. A file that
// cannot be opened reads as an empty string.
std::string read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

unsigned mode_of(const fs::path& path) {
    struct stat st {};
    ::stat(path.c_str(), &st);
    // The mask drops the file type bits, so a regular file with st_mode 0100600 compares equal to
    // 0600.
    return st.st_mode & 0777;
}

TEST(NatsConfigText, ExactLayout) {
    // Default endpoints supply both ports and the loopback host, so changing a default breaks this
    // test as well as changing the layout.
    const std::string text = nats_config_text("ozmira-halvo-42-1700000000000", NatsServerEndpoints{},
                                              "/home/u/.local/share/app/store", "$2b$10$hash");
    EXPECT_EQ(text,
              "\n"
              "server_name: \"ozmira-halvo-42-1700000000000\"\n"
              "port: 14222\n"
              "host: 127.0.0.1\n"
              "http: 127.0.0.1:18222\n"
              "max_payload: 32MB\n"
              "jetstream {\n"
              "  store_dir: \"/home/u/.local/share/app/store\"\n"
              "}\n"
              "authorization {\n"
              "  token: \"$2b$10$hash\"\n"
              "}\n");
}

TEST(NatsConfigText, BackslashesAreDoubled) {
    struct Case {
        const char* path;
        const char* written;
    };
    // The last case already holds two backslashes and must come out with four: escaping works on
    // each character and does not look for text that is already escaped.
    for (const Case& c : {Case{R"(C:\Data\store)", R"(C:\\Data\\store)"}, Case{"/plain/store", "/plain/store"},
                          Case{R"(a\\b)", R"(a\\\\b)"}}) {
        EXPECT_EQ(escape_config_path(c.path), c.written) << c.path;
    }
}

TEST(NatsServerName, ProcessIdAndMilliseconds) {
    using namespace std::chrono;
    EXPECT_EQ(nats_server_name(1234, system_clock::time_point(milliseconds(1'700'000'000'123))),
              "ozmira-halvo-1234-1700000000123");
    // A clock before the epoch counts as 0.
    EXPECT_EQ(nats_server_name(7, system_clock::time_point(-seconds(5))), "ozmira-halvo-7-0");
}

TEST(NatsSecret, RandomAndHashedWithBcrypt) {
    auto a = NatsSecret::generate();
    auto b = NatsSecret::generate();
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->expose().size(), 64u);
    EXPECT_NE(a->expose(), b->expose());
    auto hash = a->bcrypt_hash();
    ASSERT_TRUE(hash) << hash.error();
    // rfind with position 0 can match only at the start, so this is a prefix test; the prefix
    // names the bcrypt variant and a cost of 10.
    EXPECT_EQ(hash->rfind("$2b$10$", 0), 0u);
    EXPECT_EQ(hash->find(a->expose()), std::string::npos);
    // Bcrypt mixes in a random salt, so hashing the same secret again gives other text and only a
    // matching function can confirm the pair.
    EXPECT_TRUE(bcrypt_matches(a->expose(), *hash));
    EXPECT_FALSE(bcrypt_matches(b->expose(), *hash));
}

class WriteNatsConfig : public ::testing::Test {
protected:
    testing::TempFolder temp;
};

TEST_F(WriteNatsConfig, WritesPrivateFileWithHashButNotSecret) {
    // The "app" parent does not exist yet, so the call has to create the whole chain of folders.
    const fs::path base = temp.path() / "app" / "nats";
    auto prepared = write_nats_config(base, NatsServerEndpoints{});
    ASSERT_TRUE(prepared) << prepared.error().error_msg;
    EXPECT_EQ(prepared->config_path, base / "nats.conf");
    EXPECT_TRUE(fs::is_directory(base / "store"));
    const std::string text = read(prepared->config_path);
    EXPECT_EQ(text.front(), '\n');
    EXPECT_EQ(text.substr(text.size() - 2), "}\n");
    EXPECT_EQ(text.find('\r'), std::string::npos);
    EXPECT_EQ(text.find(prepared->secret.expose()), std::string::npos) << "the secret is in the file";
    // The 8 is the length of the searched text up to and including its opening quote, so begin is
    // the first character of the hash.
    const auto begin = text.find("token: \"") + 8;
    EXPECT_TRUE(bcrypt_matches(prepared->secret.expose(), text.substr(begin, text.find('"', begin) - begin)));
    EXPECT_EQ(mode_of(prepared->config_path), 0600u);
    EXPECT_EQ(mode_of(base), 0700u);
}

TEST_F(WriteNatsConfig, ReplacesOldFileAndKeepsStore) {
    const fs::path base = temp.path() / "nats";
    fs::create_directories(base / "store" / "jetstream");
    std::ofstream(base / "store" / "jetstream" / "data") << "kept";
    // The old content is far longer than a configuration, so overwriting it without truncation
    // would leave a tail of x characters for the checks below to find.
    std::ofstream(base / "nats.conf") << std::string(5000, 'x');
    ::chmod((base / "nats.conf").c_str(), 0644);
    ::chmod(base.c_str(), 0755);

    auto first = write_nats_config(base, NatsServerEndpoints{});
    ASSERT_TRUE(first);
    const std::string text1 = read(first->config_path);
    EXPECT_EQ(text1.find(std::string(20, 'x')), std::string::npos);
    EXPECT_LT(text1.size(), 5000u);
    // The file started as 0644 and the folder as 0755, so these two checks show that existing
    // entries are tightened, not just new ones.
    EXPECT_EQ(mode_of(first->config_path), 0600u);
    EXPECT_EQ(mode_of(base), 0700u);
    EXPECT_EQ(read(base / "store" / "jetstream" / "data"), "kept");

    // A second run differs only in its server name and token hash.
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    auto second = write_nats_config(base, NatsServerEndpoints{});
    ASSERT_TRUE(second);
    // Both runs share one process id, so only the millisecond part of the name can differ, hence
    // the pause.
    EXPECT_NE(first->server_name, second->server_name);
    EXPECT_NE(first->secret.expose(), second->secret.expose());
    const std::string text2 = read(second->config_path);
    auto without_varying = [](std::string t, const std::string& name) {
        t.replace(t.find(name), name.size(), "NAME");
        // The offset is looked up after the name was replaced, because that replacement changes
        // the length of the text before the token.
        const auto begin = t.find("token: \"") + 8;
        t.replace(begin, t.find('"', begin) - begin, "HASH");
        return t;
    };
    EXPECT_EQ(without_varying(text1, first->server_name), without_varying(text2, second->server_name));
}

TEST_F(WriteNatsConfig, UnwritableFolderIsNt0001) {
    // A regular file standing where a parent folder is needed makes creation fail whatever the
    // user's rights, even for root.
    const fs::path blocker = temp.path() / "file";
    std::ofstream(blocker) << "not a folder";
    auto prepared = write_nats_config(blocker / "nats", NatsServerEndpoints{});
    ASSERT_FALSE(prepared);
    EXPECT_EQ(prepared.error().error_code, "NT0001");
    ASSERT_EQ(prepared.error().error_fields.size(), 1u);
    EXPECT_EQ(prepared.error().error_fields[0].key, "detail");
    EXPECT_NE(prepared.error().error_fields[0].value.find("(os error"), std::string::npos);
}

}  // namespace
}  // namespace ozmira_shared::nats::nats_server
