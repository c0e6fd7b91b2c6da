// The compiled-in configuration: its plug-in sections, the one update feed, the version the front
// end is told, no declared window, the one capability, and the runtime section the real loader
// accepts against the packaged runtime file.
#include "lib/app_context/app_configuration.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "lib/app_context/app_context.hpp"
#include "services/adapter_services/runtime_config_loader.hpp"

namespace ozmira_halvo::app_context_test {
namespace {

namespace ac = lib::app_context;
namespace codec = ozmira_shared::codec;

// Built on first use and then shared by the tests as a constant, so the pointers and references
// they take into it stay valid for the whole run.
const ac::AppContext& built_context() {
    static const ac::AppContext context = ac::build_app_context();
    return context;
}

TEST(AppConfiguration, HoldsExactlyTheRuntimeAndUpdaterSections) {
    const auto& context = built_context();
    // "Runtime" shows that the lookup is case-sensitive, and the empty name that it does not fall
    // back to some section.
    for (const char* absent : {"store", "opener", "process", "Runtime", ""}) {
        EXPECT_EQ(context.plugin_section(absent), nullptr) << absent;
    }
    ASSERT_NE(context.plugin_section("runtime"), nullptr);
    ASSERT_NE(context.plugin_section("updater"), nullptr);
    EXPECT_TRUE(context.plugin_section("runtime")->is_object());
    EXPECT_TRUE(context.plugin_section("updater")->is_object());
    // The names above are only samples; the count is what rules out a further section.
    EXPECT_EQ(context.config.plugin_settings.size(), 2U);
}

TEST(AppConfiguration, TheUpdaterNamesOneFeedOnTheBuiltHostAndTheBuiltKey) {
    const codec::Value& updater = *built_context().plugin_section("updater");
    const codec::Value* endpoints = updater.find("endpoints");
    ASSERT_NE(endpoints, nullptr);
    ASSERT_TRUE(endpoints->is_array());
    ASSERT_EQ(endpoints->as_array().size(), 1U);
    // The ASSERTs above come first because indexing an empty or missing list here would be
    // undefined.
    const std::string& feed = endpoints->as_array()[0].as_string();
    EXPECT_EQ(feed, "https://" + std::string(ac::built_release_host()) +
                        "/halvo/v3/vkm-terminal/vesk/latest.json");
    EXPECT_TRUE(feed.ends_with("latest.json"));
    // The tests build with the test host and the test signer's key (the presets).
    EXPECT_EQ(ac::built_release_host(), "releases.test");
    ASSERT_NE(updater.find("pubkey"), nullptr);
    // Only the length of the key is compared, so a different key of the same length would pass
    // here.
    EXPECT_EQ(updater.find("pubkey")->as_string().size(), 152U);
    ASSERT_NE(updater.find("windows"), nullptr);
    EXPECT_EQ(updater.find("windows")->find("installMode")->as_string(), "passive");
    // Member order as the shell's updater reads them.
    const auto& members = updater.as_object();
    // Members are compared by position, which find cannot do: it would succeed in whatever order
    // they stood.
    ASSERT_EQ(members.size(), 3U);
    EXPECT_EQ(members[0].first, "endpoints");
    EXPECT_EQ(members[1].first, "pubkey");
    EXPECT_EQ(members[2].first, "windows");
}

// These values are spelled out instead of being derived, so a change to the configuration has to
// be made here as well.
TEST(AppConfiguration, IdentityApplicationBuildAndPackagingSections) {
    const ac::AppConfiguration& config = built_context().config;
    EXPECT_EQ(config.identity.version, "0.3.1");
    EXPECT_EQ(config.identity.identifier, "com.ozmira.halvo");
    EXPECT_EQ(config.identity.main_program_name, "ozmira_halvo");

    EXPECT_TRUE(config.application.windows.empty());
    EXPECT_EQ(config.application.capability_references, std::vector<std::string>{"default"});
    EXPECT_TRUE(config.application.shell_global_object);
    // This and the asset protocol must be absent, which is different from being present but empty.
    EXPECT_FALSE(config.application.content_security_policy);
    EXPECT_FALSE(config.application.asset_protocol);
    EXPECT_TRUE(config.application.asset_protocol_scope.empty());
    EXPECT_EQ(config.application.pattern, ac::PagePattern::plain);

    // The development address is parsed, and it is a loopback one.
    EXPECT_EQ(config.build.dev_server.scheme, "http");
    EXPECT_EQ(config.build.dev_server.host, "127.0.0.1");
    EXPECT_EQ(config.build.dev_server.port, 1420);
    EXPECT_EQ(config.build.dev_server.path, "/");
    EXPECT_EQ(config.build.front_end_dist, "../dist");

    // The list is compared in order as well as in content.
    EXPECT_EQ(
        config.packaging.icons,
        (std::vector<std::string>{"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                                  "icons/icon.icns", "icons/icon.ico"}));
    // Looked up on disk relative to the test folder. 16x16.png is not in the configured list
    // above, but the file must exist all the same.
    for (const char* png : {"32x32.png", "128x128.png", "128x128@2x.png", "16x16.png"}) {
        EXPECT_TRUE(std::filesystem::is_regular_file(
            std::filesystem::path(OZMIRA_DESKTOP_TESTS_DIR) / ".." / "icons" / png))
            << png;
    }
    EXPECT_EQ(config.packaging.version_resource.product_version, "0.3.1");
    // The fixed form has four numbers and the version text three, so 0.3.1 becomes 0, 3, 1 with a
    // 0 in last place.
    EXPECT_EQ(config.packaging.version_resource.fixed_version,
              (std::array<std::uint16_t, 4>{0, 3, 1, 0}));
}

TEST(AppConfiguration, TheRealLoaderAcceptsTheBuiltRuntimeSection) {
    // The loader is given a folder and not a file, so the folder is taken from the path of the
    // packaged runtime file.
    const std::filesystem::path folder =
        std::filesystem::path(OZMIRA_PACKAGED_RUNTIME_YAML).parent_path();
    auto config = services::adapter_services::load_runtime_config_from(folder, built_context());
    // The ASSERT also guards the lines below, which dereference the result.
    ASSERT_TRUE(config) << config.error();
    EXPECT_EQ(config->runtime_id, "ozmira-halvo-vkm");
    EXPECT_EQ(config->brand.logo, "/assets/vkm/logo.svg");
}

}  // namespace
}  // namespace ozmira_halvo::app_context_test

namespace ozmira_halvo::app_context_test {
namespace {

// The numbers are checked one by one and then as text again, so a parse that swapped or dropped a
// part cannot hide.
TEST(AppPackageInfo, TheVersionIsParsedFromTheConfigurationsText) {
    const auto& package = built_context().package;
    EXPECT_EQ(package.name, "Ozmira Halvo");
    EXPECT_EQ(package.version.major, 0U);
    EXPECT_EQ(package.version.minor, 3U);
    EXPECT_EQ(package.version.patch, 1U);
    EXPECT_TRUE(package.version.pre_release.empty());
    EXPECT_TRUE(package.version.build.empty());
    EXPECT_EQ(package.version.text(), "0.3.1");
    EXPECT_EQ(package.authors, "you");
    EXPECT_EQ(package.package_name, "ozmira_halvo");

    // A full version must come back unchanged: 1.20.3, then the pre-release "rc.1" after the
    // hyphen and the build "b.7" after the plus sign.
    EXPECT_EQ(ac::parse_package_version("1.20.3-rc.1+b.7").text(), "1.20.3-rc.1+b.7");
    // Covers no text, too few and too many numbers, a leading zero, a hyphen or plus with nothing
    // after it, a "v" in front, letters, an empty middle part and a negative number.
    for (const char* bad : {"", "0.3", "0.3.1.2", "00.3.1", "0.3.1-", "0.3.1+", "v0.3.1", "a.b.c",
                            "0..1", "0.3.-1"}) {
        // The type of exception matters: one that is not an invalid_argument fails the row too.
        EXPECT_THROW(ac::parse_package_version(bad), std::invalid_argument) << bad;
    }
}

}  // namespace
}  // namespace ozmira_halvo::app_context_test
