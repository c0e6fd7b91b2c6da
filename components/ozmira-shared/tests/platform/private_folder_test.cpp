// Reaching a private folder one component at a time: links, "..", and what is refused. The cases
// of other users' folders are tested where the local server's files are written.
#include "ozmira_shared/platform/private_folder.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "test_support.hpp"

namespace {

namespace fs = std::filesystem;
namespace pf = ozmira_shared::platform::private_folder;

unsigned mode_of(const fs::path& path) {
    struct stat st {};
    ::lstat(path.c_str(), &st);
    return st.st_mode & 07777;
}

class PrivateFolderTest : public ::testing::Test {
protected:
    ozm_test::TempFile temp{"unused"};
    fs::path root() const { return temp.folder(); }
};

TEST_F(PrivateFolderTest, CreatesMissingComponentsPrivately) {
    auto folder = pf::open_private_folder(root() / "a" / "b" / "c");
    ASSERT_TRUE(folder) << folder.error();
    EXPECT_EQ(folder->path, root() / "a" / "b" / "c");
    for (const char* made : {"a", "a/b", "a/b/c"}) EXPECT_EQ(mode_of(root() / made), 0700u) << made;

    auto sub = pf::open_private_subfolder(*folder, "store");
    ASSERT_TRUE(sub) << sub.error();
    EXPECT_EQ(sub->path, root() / "a" / "b" / "c" / "store");
    EXPECT_FALSE(pf::open_private_subfolder(*folder, "../escape"));
    EXPECT_FALSE(pf::open_private_subfolder(*folder, ".."));
}

TEST_F(PrivateFolderTest, DotDotAndRelativeLinksResolveToThePhysicalPath) {
    fs::create_directories(root() / "x" / "y");
    fs::create_directory_symlink("../x/y", root() / "x" / "up-and-down");
    auto folder = pf::open_private_folder(root() / "x" / "up-and-down" / ".." / "y" / "z");
    ASSERT_TRUE(folder) << folder.error();
    // ".." after a link goes up from where the link led, as the kernel does.
    EXPECT_EQ(folder->path, root() / "x" / "y" / "z");
}

TEST_F(PrivateFolderTest, RefusesLinkLoopsAndFiles) {
    fs::create_directory_symlink("loop", root() / "loop");
    auto looped = pf::open_private_folder(root() / "loop" / "inner");
    ASSERT_FALSE(looped);
    EXPECT_NE(looped.error().find("too many levels of symbolic links"), std::string::npos)
        << looped.error();

    std::ofstream(root() / "file") << "x";
    auto file = pf::open_private_folder(root() / "file");
    ASSERT_FALSE(file);
    EXPECT_EQ(file.error(), (root() / "file").string() + " is not a folder");
}

TEST_F(PrivateFolderTest, WritesWholeFilesReplacingWhatWasThere) {
    auto folder = pf::open_private_folder(root() / "f");
    ASSERT_TRUE(folder) << folder.error();
    std::ofstream(root() / "f" / "data.tmp") << "left by a crash";
    ::chmod((root() / "f" / "data.tmp").c_str(), 0666);
    ASSERT_TRUE(pf::write_private_file(*folder, "data", "first"));
    ASSERT_TRUE(pf::write_private_file(*folder, "data", "2nd"));
    std::ifstream in(root() / "f" / "data");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text, "2nd");
    EXPECT_EQ(mode_of(root() / "f" / "data"), 0600u);
    EXPECT_FALSE(fs::exists(root() / "f" / "data.tmp"));
}

}  // namespace
