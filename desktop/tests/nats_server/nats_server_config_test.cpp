/*
 * Checks the text, the secret and the on-disk result of preparing a NATS server configuration. The
 * first tests pin the pure pieces: layout, escaping, server name and bcrypt hash. The
 * WriteNatsConfig tests then run write_nats_config against real folders in a temporary directory
 * and compare paths, modes and file contents, both for accepted setups and for refusals with code
 * NT0001. The plain secret is returned to the caller only, and the file holds its hash, so the
 * tests read the file back and match the two with bcrypt_matches.
 */
#include "infra/nats_server/nats_server_config.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "ozmira_shared/testing/nats_test_server.hpp"

namespace ozmira_halvo::infra::nats_server {
namespace {

namespace fs = std::filesystem;
namespace testing = ozmira_shared::testing;

std::string read(const fs::path& path) {
    // Binary mode keeps each byte as written, which the search for '\r' in a later test depends
    // on. A file that cannot be opened reads as an empty string.
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Follows symbolic links, because stat does: for a link this is the mode of its target.
unsigned mode_of(const fs::path& path) {
    struct stat st {};
    ::stat(path.c_str(), &st);
    // The mask keeps the nine permission bits and drops the file type and the sticky bit, so a
    // folder of mode 01777 gives 0777.
    return st.st_mode & 0777;
}

TEST(NatsConfigText, ExactLayout) {
    // Default endpoints supply the ports 14222 and 18222 expected below. The whole text is
    // compared, so a change in spacing, order or the leading blank line fails here.
    const std::string text =
        nats_config_text("ozmira-halvo-42-1700000000000", NatsServerEndpoints{},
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
              "  user: \"ozmira-halvo\"\n"
              "  password: \"$2b$10$hash\"\n"
              "}\n");
}

TEST(NatsConfigText, BackslashesAndQuotesAreEscaped) {
    struct Case {
        const char* path;
        const char* written;
    };
    // Escaping does not look for sequences that are already escaped: the two backslashes in the
    // third case become four. A path without backslashes or quotes passes unchanged.
    for (const Case& c :
         {Case{R"(C:\Data\store)", R"(C:\\Data\\store)"}, Case{"/plain/store", "/plain/store"},
          Case{R"(a\\b)", R"(a\\\\b)"}, Case{R"(/o"neil/store)", R"(/o\"neil/store)"}}) {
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
    // The secret's 64 characters stay within the 72 bytes that bcrypt reads, so all of them count.
    // The salt makes the hash unpredictable, hence the checks on its prefix and through
    // bcrypt_matches instead of an equality.
    auto hash = a->bcrypt_hash();
    ASSERT_TRUE(hash) << hash.error();
    EXPECT_EQ(hash->rfind("$2b$10$", 0), 0u);
    EXPECT_EQ(hash->find(a->expose()), std::string::npos);
    EXPECT_TRUE(bcrypt_matches(a->expose(), *hash));
    EXPECT_FALSE(bcrypt_matches(b->expose(), *hash));
}

class WriteNatsConfig : public ::testing::Test {
protected:
    testing::TempFolder temp;
};

TEST_F(WriteNatsConfig, WritesPrivateFileWithHashButNotSecret) {
    // The test creates neither "app" nor "nats", so write_nats_config has to make the missing
    // parent as well as the base folder.
    const fs::path base = temp.path() / "app" / "nats";
    auto prepared = write_nats_config(base, NatsServerEndpoints{});
    ASSERT_TRUE(prepared) << prepared.error().error_msg;
    EXPECT_EQ(prepared->config_path, base / "nats.conf");
    EXPECT_TRUE(fs::is_directory(base / "store"));
    const std::string text = read(prepared->config_path);
    EXPECT_EQ(text.front(), '\n');
    EXPECT_EQ(text.substr(text.size() - 2), "}\n");
    EXPECT_EQ(text.find('\r'), std::string::npos);
    EXPECT_EQ(text.find(prepared->secret.expose()), std::string::npos)
        << "the secret is in the file";
    EXPECT_EQ(text.find("token"), std::string::npos) << "a token would show on the monitoring port";
    // 11 is the length of the searched text, password: " with its opening quote, so begin is the
    // first character of the hash. A bcrypt hash contains no quote, so the next one ends it.
    const auto begin = text.find("password: \"") + 11;
    EXPECT_TRUE(bcrypt_matches(prepared->secret.expose(),
                               text.substr(begin, text.find('"', begin) - begin)));
    EXPECT_EQ(mode_of(prepared->config_path), 0600u);
    EXPECT_EQ(mode_of(base), 0700u);
}

TEST_F(WriteNatsConfig, ReplacesOldFileAndKeepsStore) {
    const fs::path base = temp.path() / "nats";
    fs::create_directories(base / "store" / "jetstream");
    std::ofstream(base / "store" / "jetstream" / "data") << "kept";
    // The old file is longer than any text expected here, so writing over it without truncating
    // would leave a tail of x characters behind.
    std::ofstream(base / "nats.conf") << std::string(5000, 'x');
    ::chmod((base / "nats.conf").c_str(), 0644);
    ::chmod(base.c_str(), 0755);

    auto first = write_nats_config(base, NatsServerEndpoints{});
    ASSERT_TRUE(first);
    const std::string text1 = read(first->config_path);
    // Looks for a run of 20, since a single x may well occur in the store path or the hash.
    EXPECT_EQ(text1.find(std::string(20, 'x')), std::string::npos);
    EXPECT_LT(text1.size(), 5000u);
    EXPECT_EQ(mode_of(first->config_path), 0600u);
    // A base folder owned by this user that others can read but not write is accepted and narrowed
    // from 0755 to 0700; one that its group can write is refused in a later test.
    EXPECT_EQ(mode_of(base), 0700u);
    EXPECT_EQ(read(base / "store" / "jetstream" / "data"), "kept");

    // A second run differs only in its server name and password hash.
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    // Both runs have the same process id, so a name made of process id and milliseconds changes
    // only with the clock; that is why the pause comes before this call.
    auto second = write_nats_config(base, NatsServerEndpoints{});
    ASSERT_TRUE(second);
    EXPECT_NE(first->server_name, second->server_name);
    EXPECT_NE(first->secret.expose(), second->secret.expose());
    const std::string text2 = read(second->config_path);
    // Works on its own copy of the text. The password position is searched after the name is
    // replaced, because that replacement shifts everything behind it.
    auto without_varying = [](std::string t, const std::string& name) {
        t.replace(t.find(name), name.size(), "NAME");
        const auto begin = t.find("password: \"") + 11;
        t.replace(begin, t.find('"', begin) - begin, "HASH");
        return t;
    };
    EXPECT_EQ(without_varying(text1, first->server_name),
              without_varying(text2, second->server_name));
}

TEST_F(WriteNatsConfig, UnwritableFolderIsNt0001) {
    // A regular file in the middle of the path fails for root too, whereas permission bits would
    // not stop root. The detail names this blocking file, not the longer folder that was asked
    // for.
    const fs::path blocker = temp.path() / "file";
    std::ofstream(blocker) << "not a folder";
    auto prepared = write_nats_config(blocker / "nats", NatsServerEndpoints{});
    ASSERT_FALSE(prepared);
    EXPECT_EQ(prepared.error().error_code, "NT0001");
    ASSERT_EQ(prepared.error().error_fields.size(), 1u);
    EXPECT_EQ(prepared.error().error_fields[0].key, "detail");
    EXPECT_EQ(prepared.error().error_fields[0].value, (blocker).string() + " is not a folder");
}

// Folders another user could change are refused and left as they were: never chmodded, never
// written into, never followed into.
TEST_F(WriteNatsConfig, FoldersAnotherUserCanChangeAreRefused) {
    constexpr uid_t kOther = 65534;  // nobody
    const bool can_chown = ::geteuid() == 0;
    struct Case {
        const char* name;
        // These cases are skipped without root, so an ordinary user's run covers just the three
        // cases marked false.
        bool needs_other_user;
        // Prepares the setup under `root`; returns the base folder to ask for and the folder whose
        // mode must stay as it was.
        std::function<std::pair<fs::path, fs::path>(const fs::path& root)> setup;
        // Only the end is compared because the text starts with a path inside the temporary
        // folder, which varies.
        std::string refusal;  // the end of the detail
    };
    const std::vector<Case> cases = {
        {"parent owned by another user", true,
         [](const fs::path& root) {
             fs::create_directories(root / "theirs");
             ::chown((root / "theirs").c_str(), kOther, kOther);
             return std::pair{root / "theirs" / "nats", root / "theirs"};
         },
         "theirs is owned by another user (uid 65534)"},
        {"base folder owned by another user", true,
         [](const fs::path& root) {
             // Mode 0755 rules out a refusal for being writable by others, leaving the owner as
             // the only reason.
             fs::create_directories(root / "nats");
             ::chmod((root / "nats").c_str(), 0755);
             ::chown((root / "nats").c_str(), kOther, kOther);
             return std::pair{root / "nats", root / "nats"};
         },
         "nats is owned by another user (uid 65534)"},
        {"symbolic link to a folder of another user", true,
         [](const fs::path& root) {
             fs::create_directories(root / "elsewhere");
             ::chmod((root / "elsewhere").c_str(), 0755);
             ::chown((root / "elsewhere").c_str(), kOther, kOther);
             // The link belongs to the user running the test, so the refusal comes from its
             // target, and the detail names "elsewhere" rather than "nats".
             fs::create_directory_symlink(root / "elsewhere", root / "nats");
             return std::pair{root / "nats", root / "elsewhere"};
         },
         "elsewhere is owned by another user (uid 65534)"},
        {"parent writable by others", false,
         [](const fs::path& root) {
             // Mode 0777 has no sticky bit; with that bit set, a folder writable by all is
             // accepted on the way, as a later test shows.
             fs::create_directories(root / "open");
             ::chmod((root / "open").c_str(), 0777);
             return std::pair{root / "open" / "nats", root / "open"};
         },
         "open is writable by other users"},
        {"base folder writable by its group", false,
         [](const fs::path& root) {
             fs::create_directories(root / "nats");
             ::chmod((root / "nats").c_str(), 0770);
             return std::pair{root / "nats", root / "nats"};
         },
         "nats is writable by other users"},
        {"store folder is a symbolic link", false,
         [](const fs::path& root) {
             fs::create_directories(root / "nats");
             fs::create_directories(root / "other-store");
             // Refused although this user made both the link and its target. A user's own link is
             // followed on the way to the base folder, but not in place of the store.
             fs::create_directory_symlink(root / "other-store", root / "nats" / "store");
             return std::pair{root / "nats", root / "other-store"};
         },
         "store is a symbolic link"},
    };
    for (const auto& c : cases) {
        if (c.needs_other_user && !can_chown) continue;  // only root can give a folder away
        SCOPED_TRACE(c.name);
        // c is a reference into the vector, so the pointer difference is the case's index. A root
        // per case keeps the repeated folder name "nats" from colliding.
        const fs::path root = temp.path() / std::to_string(&c - cases.data());
        fs::create_directories(root);
        const auto [base, watched] = c.setup(root);
        const unsigned mode_before = mode_of(watched);

        auto prepared = write_nats_config(base, NatsServerEndpoints{});
        ASSERT_FALSE(prepared);
        EXPECT_EQ(prepared.error().error_code, "NT0001");
        const std::string& detail = prepared.error().error_fields.at(0).value;
        EXPECT_TRUE(detail.ends_with(c.refusal)) << detail;
        EXPECT_EQ(mode_of(watched), mode_before) << "a refused folder was chmodded";
        // The watched folder is the base itself in some cases and its parent in others, so both
        // possible places for the file are checked.
        EXPECT_FALSE(fs::exists(watched / "nats.conf"));
        EXPECT_FALSE(fs::exists(watched / "nats" / "nats.conf"));
    }
}

// A sticky folder writable by all (as /tmp) may lie on the way; a symbolic link made by this user
// is followed, and the paths given to the server are the physical ones that were checked.
TEST_F(WriteNatsConfig, StickySharedFolderAndOwnLinksAreAccepted) {
    const fs::path shared = temp.path() / "shared";
    fs::create_directories(shared);
    ::chmod(shared.c_str(), 01777);
    fs::create_directories(shared / "mine" / "real");
    // The relative target resolves against "mine", the folder holding the link, so the physical
    // base becomes shared/mine/real/nats.
    fs::create_directory_symlink("real", shared / "mine" / "link");

    auto prepared = write_nats_config(shared / "mine" / "link" / "nats", NatsServerEndpoints{});
    ASSERT_TRUE(prepared) << prepared.error().error_msg;
    EXPECT_EQ(prepared->base_folder, shared / "mine" / "real" / "nats");
    EXPECT_EQ(prepared->config_path, shared / "mine" / "real" / "nats" / "nats.conf");
    EXPECT_EQ(prepared->store_folder, shared / "mine" / "real" / "nats" / "store");
    EXPECT_NE(
        read(prepared->config_path).find("store_dir: \"" + prepared->store_folder.string() + "\""),
        std::string::npos);
    EXPECT_EQ(mode_of(shared), 01777u & 0777u) << "the shared folder is left as it is";
}

// A "nats.conf" that is a symbolic link is replaced; the file it pointed to is not written.
TEST_F(WriteNatsConfig, LinkAtTheFileNameIsReplacedNotFollowed) {
    const fs::path base = temp.path() / "nats";
    fs::create_directories(base);
    std::ofstream(temp.path() / "victim") << "keep me";
    fs::create_symlink(temp.path() / "victim", base / "nats.conf");
    auto prepared = write_nats_config(base, NatsServerEndpoints{});
    ASSERT_TRUE(prepared) << prepared.error().error_msg;
    // is_symlink looks at the entry itself, while mode_of below would follow a link and report the
    // victim's mode.
    EXPECT_FALSE(fs::is_symlink(base / "nats.conf"));
    EXPECT_EQ(read(temp.path() / "victim"), "keep me");
    EXPECT_EQ(mode_of(base / "nats.conf"), 0600u);
}

// Without an application data folder: the user's runtime folder, else a new private folder of an
// unguessable name (never one fixed name in the shared temporary folder).
TEST_F(WriteNatsConfig, FallbackFolderIsPrivateToThisUser) {
    const char* saved = std::getenv("XDG_RUNTIME_DIR");
    // Copies the value, since the setenv call below may invalidate the pointer that getenv
    // returned.
    const std::optional<std::string> previous =
        saved ? std::optional<std::string>(saved) : std::nullopt;

    const fs::path runtime = temp.path() / "runtime";
    fs::create_directories(runtime);
    ::chmod(runtime.c_str(), 0700);
    ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    auto in_runtime = write_nats_config(std::nullopt, NatsServerEndpoints{});
    ASSERT_TRUE(in_runtime) << in_runtime.error().error_msg;
    EXPECT_EQ(in_runtime->config_path, runtime / "ozmira-halvo" / "nats" / "nats.conf");

    ::unsetenv("XDG_RUNTIME_DIR");
    auto first = fallback_nats_base_folder();
    auto second = fallback_nats_base_folder();
    // Restored before the assertion, because a failing ASSERT leaves the test at once. If the
    // variable was unset at the start, it is already back to that state.
    if (previous) ::setenv("XDG_RUNTIME_DIR", previous->c_str(), 1);
    ASSERT_TRUE(first && second);
    EXPECT_NE(*first, *second);
    for (const auto& folder : {*first, *second}) {
        EXPECT_EQ(folder.filename(), "nats");
        EXPECT_TRUE(folder.parent_path().filename().string().starts_with("ozmira-halvo-"))
            << folder;
        EXPECT_EQ(mode_of(folder.parent_path()), 0700u);
        // These folders lie outside the fixture's temporary folder, so the test removes them
        // itself, from the private parent down.
        fs::remove_all(folder.parent_path());
    }
}

}  // namespace
}  // namespace ozmira_halvo::infra::nats_server
