// The runtime snapshot of the updater's log records, from given paths: bundles found by their
// folder's extension, paths that are not UTF-8, the fixed members of this system. The real
// program's answer is in tests/program/update_runtime_diagnostics_test.cpp.
#include "services/general_services/release_diagnostics.hpp"

#include <gtest/gtest.h>

#include "ozmira_shared/codec/api.hpp"

namespace ozmira_halvo::services::general_services {
namespace {

namespace fs = std::filesystem;

// The search starts at the path itself and climbs, so /opt/Tools.app is its own answer and
// Inner.App wins over Outer.app. The name is returned as spelled. A folder named just .app does
// not count: std::filesystem gives a name that starts with its only dot no extension.
TEST(AppBundlePath, TheNearestAncestorNamedAppInAnyCase) {
    const std::pair<const char*, const char*> cases[] = {
        {"/opt/Tools.APP/bin/ozmira_halvo", "/opt/Tools.APP"},
        {"/opt/Outer.app/Inner.App/ozmira_halvo", "/opt/Outer.app/Inner.App"},
        {"/opt/Tools.app", "/opt/Tools.app"},
        {"Tools.app/ozmira_halvo", "Tools.app"},
        {"/opt/app/.app/application/ozmira_halvo", ""},
        {"/opt/Tools.apps/ozmira_halvo", ""},
        {"/usr/bin/ozmira_halvo", ""},
    };
    for (const auto& [path, bundle] : cases) {
        const auto found = find_app_bundle_path(path);
        if (*bundle == '\0') {
            EXPECT_FALSE(found) << path << " -> " << found->native();
        } else {
            ASSERT_TRUE(found) << path;
            EXPECT_EQ(found->native(), bundle) << path;
        }
    }
}

TEST(UpdateRuntimeDiagnostics, EveryMemberInOrderWithTheSystemsFixedValues) {
    const auto plain = update_runtime_diagnostics_for(fs::path("/opt/ozmira/ozmira_halvo"),
                                                      fs::path("/opt/ozmira"));
    // The whole text is compared, so the order of the members and null for a missing one are part
    // of what is checked.
    EXPECT_EQ(ozmira_shared::codec::write_text(plain).value(),
              R"({"platform":"linux","currentExe":"/opt/ozmira/ozmira_halvo","appBundlePath":null,)"
              R"("installParentPath":null,"resourceDir":"/opt/ozmira","isAppTranslocated":false,)"
              R"("appBundleQuarantine":"not_app_bundle","executableQuarantine":"unsupported"})");

    const auto bundled =
        update_runtime_diagnostics_for(fs::path("/Volumes/x/Tools.APP/ozmira_halvo"), std::nullopt);
    EXPECT_EQ(bundled.app_bundle_path, "/Volumes/x/Tools.APP");
    // The install parent is the folder that holds the bundle, not the one that holds the program.
    EXPECT_EQ(bundled.install_parent_path, "/Volumes/x");
    EXPECT_EQ(bundled.app_bundle_quarantine, "unsupported");
    EXPECT_EQ(bundled.resource_dir, std::nullopt);

    const auto unknown =
        update_runtime_diagnostics_for(std::nullopt, fs::path("/private/AppTranslocation/r"));
    EXPECT_EQ(unknown.current_exe, std::nullopt);
    EXPECT_EQ(unknown.executable_quarantine, "unavailable");
    EXPECT_EQ(unknown.app_bundle_quarantine, "not_app_bundle");
    // Translocation is judged from the resource folder too: it is true here with no program path
    // at all.
    EXPECT_TRUE(unknown.is_app_translocated);

    const auto bundle_only =
        update_runtime_diagnostics_for(fs::path("Tools.app/ozmira_halvo"), std::nullopt);
    EXPECT_EQ(bundle_only.app_bundle_path, "Tools.app");
    // The relative bundle Tools.app has an empty parent path, which is delivered as none and not
    // as "".
    EXPECT_EQ(bundle_only.install_parent_path, std::nullopt);
}

TEST(UpdateRuntimeDiagnostics, APathThatIsNotUtf8IsDeliveredWithReplacementCharacters) {
    // \xFF cannot begin a UTF-8 character and becomes one U+FFFD, written EF BF BD. \xE2\x82 is
    // the start of a three-byte character cut short, and its two bytes together become one.
    // \xC3\xA9 is whole and stays.
    const auto odd = update_runtime_diagnostics_for(fs::path("/opt/o\xFFz/\xE2\x82/ozmira_halvo"),
                                                    fs::path("/opt/\xC3\xA9t\xC3"));
    EXPECT_EQ(odd.current_exe, "/opt/o\xEF\xBF\xBDz/\xEF\xBF\xBD/ozmira_halvo");
    EXPECT_EQ(odd.resource_dir, "/opt/\xC3\xA9t\xEF\xBF\xBD");
    EXPECT_TRUE(ozmira_shared::codec::write_text(odd));
}

}  // namespace
}  // namespace ozmira_halvo::services::general_services
