// A temporary file made ahead of its save: filled and renamed into place while its name still
// holds it, refused unwritten when anything else stands there, and never made through a name that
// is taken.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <string>

#include "infra/persistence/file_system.hpp"
#include "support.hpp"

namespace {

using namespace persistence_test;
using ozmira_halvo::infra::persistence::FolderSync;
using ozmira_halvo::infra::persistence::PreparedTemporary;
using ozmira_halvo::infra::persistence::ReplaceStep;

TEST(PreparedTemporary, FilledWhileIntactAndRefusedUnwrittenWhenAnythingElseStandsAtItsName) {
    struct Row {
        const char* name;
        // Done to the folder between the file's making and its save.
        std::function<void(const fs::path& temporary, const fs::path& outside)> meddle;
        bool filled;
    };
    const Row rows[] = {
        {"left alone", [](const fs::path&, const fs::path&) {}, true},
        {"a link to another file put in its place",
         [](const fs::path& temporary, const fs::path& outside) {
             fs::remove(temporary);
             fs::create_symlink(outside, temporary);
         },
         false},
        {"another file put in its place",
         [](const fs::path& temporary, const fs::path&) {
             fs::remove(temporary);
             write_file(temporary, "planted");
         },
         false},
        {"a second name given to it",
         [](const fs::path& temporary, const fs::path& outside) {
             fs::remove(outside);
             fs::create_hard_link(temporary, outside);
         },
         false},
        {"written to through its name",
         [](const fs::path& temporary, const fs::path&) { write_file(temporary, "planted"); },
         false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TempFolder dir;
        const fs::path target = dir / "record.json";
        const fs::path temporary = dir / "spare.1.1.tmp";
        const fs::path outside = dir / "outside";
        write_file(target, "old");
        write_file(outside, "outside");

        auto made = PreparedTemporary::create(temporary);
        ASSERT_TRUE(made) << made.error();
        EXPECT_TRUE(made->intact());
        EXPECT_EQ(mode_of(temporary), 0600U);
        row.meddle(temporary, outside);
        EXPECT_EQ(made->intact(), row.filled);

        auto saved = ozmira_halvo::infra::persistence::replace_file_atomically(
            target, std::move(*made), "new", FolderSync::now);
        if (row.filled) {
            ASSERT_TRUE(saved);
            EXPECT_EQ(read_file(target), "new");
            EXPECT_FALSE(fs::exists(temporary));
            continue;
        }
        ASSERT_FALSE(saved);
        EXPECT_EQ(saved.error().step, ReplaceStep::open_temporary);
        EXPECT_EQ(saved.error().os_errno, EEXIST);
        EXPECT_EQ(read_file(target), "old");
        // Whatever stood at the name is left as it was, and nothing went through it.
        EXPECT_TRUE(fs::exists(fs::symlink_status(temporary)));
        EXPECT_NE(read_file(outside), "new");
        EXPECT_NE(read_file(temporary), "new");
    }
}

TEST(PreparedTemporary, ATakenNameIsNeverOpenedAndAnUnusedFileGoesWithItsHolder) {
    TempFolder dir;
    const fs::path temporary = dir / "spare.1.1.tmp";
    const fs::path outside = dir / "outside";
    fs::create_symlink(outside, temporary);
    auto through_link = PreparedTemporary::create(temporary);
    ASSERT_FALSE(through_link);
    EXPECT_EQ(through_link.error(), EEXIST);
    EXPECT_FALSE(fs::exists(outside)) << "the link's target was created";
    fs::remove(temporary);

    { ASSERT_TRUE(PreparedTemporary::create(temporary)); }
    EXPECT_FALSE(fs::exists(fs::symlink_status(temporary)));

    // Dropped after something else took its name: that is not removed.
    {
        auto made = PreparedTemporary::create(temporary);
        ASSERT_TRUE(made);
        fs::remove(temporary);
        write_file(temporary, "planted");
    }
    EXPECT_EQ(read_file(temporary), "planted");
}

}  // namespace
