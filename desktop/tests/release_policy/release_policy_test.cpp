// The release policy's rules: versions (one table with the page's tests), the feed the program
// accepts from its configuration, the manifests it fetches, the installers it accepts, and the
// errors its commands answer. The release host is the build's ("releases.test" in the test
// presets); nothing resolves it, the rules only compare texts.
#include "services/general_services/release_policy.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "domain/config_dm/runtime_config_dm.hpp"
#include "lib/app_context/release_policy_document.hpp"
#include "ozmira_shared/codec/api.hpp"
#include "ozmira_shared/error/error_handler.hpp"
#include "ozmira_shared/error/error_key.hpp"

namespace ozmira_halvo::services::general_services {
namespace {

namespace codec = ozmira_shared::codec;
using infra::general::parse_release_url;
using ozmira_shared::error::ApiError;

// Binary mode keeps line ends untranslated, which a comparison byte for byte needs. A file that
// cannot be opened gives an empty text here and no error, so the callers' checks have to notice
// it.
std::string read_file(const char* path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string host() {
    return std::string(lib::app_context::built_release_host());
}

std::string on_host(std::string_view path) {
    return "https://" + host() + std::string(path);
}

// For addresses a test relies on. A failed parse is reported with EXPECT, since ASSERT returns
// without a value and cannot be used in a function that returns one; an empty ReleaseUrl lets the
// test run on. The streamed parsed.error() is evaluated only on failure.
ReleaseUrl url(const std::string& text) {
    auto parsed = parse_release_url(text);
    EXPECT_TRUE(parsed) << text << ": " << parsed.error();
    return parsed ? *parsed : ReleaseUrl{};
}

TEST(ReleasePolicyDocument, TheCompiledInTextIsThePagesFileByteForByte) {
    EXPECT_EQ(lib::app_context::compiled_release_policy(),
              read_file(OZMIRA_RELEASE_POLICY_DOCUMENT));
    const auto policy = load_release_policy();
    ASSERT_TRUE(policy) << policy.error().text();
    // Later tests lean on these values: versions 0.3.0 and 0.3.1 count as current and 0.2.9 does
    // not, and the namespace with a channel makes paths such as /halvo/v3/vkm/.
    EXPECT_EQ(policy->namespace_, "halvo/v3");
    EXPECT_EQ(policy->minimum_version, std::make_tuple(0u, 3u, 0u));
    EXPECT_EQ(policy->channels, (std::vector<std::string>{"vkm", "vkm-terminal"}));
    EXPECT_EQ(policy->vkm_terminal_vesk_channel, "vkm-terminal/vesk");
    EXPECT_EQ(policy->vkm_terminal_vesk_build_directory, "builds");
}

// Skipped members are not checked for shape, as legacyChannels with a list of objects shows, but a
// required one may neither be absent nor come twice. A minimum version is exactly three unsigned
// numbers: two, four and a negative one are refused.
TEST(ReleasePolicyDocument, FiveMembersRequiredInAnyOrderEachOnceOthersSkipped) {
    // Holds four of the five required members and ends in a comma, so each case adds the last one,
    // minimumVersion, or leaves it out and fails.
    const std::string members = R"("channels":["vkm"],"vkmTerminalVeskChannel":"a/b",)"
                                R"("vkmTerminalVeskBuildDirectory":"builds","namespace":"n/v",)";
    const struct {
        std::string text;
        const char* error;  // empty: read
    } cases[] = {
        {"{" + members + R"("minimumVersion":[1,2,3],"legacyChannels":[{"x":1}]})", ""},
        {"{" + members + R"("vkmTerminalVeskProductName":"P"})", "missing field `minimumVersion`"},
        {"{" + members + R"("minimumVersion":[1,2]})", "tuple of size 3"},
        {"{" + members + R"("minimumVersion":[1,2,3,4]})", "trailing"},
        {"{" + members + R"("minimumVersion":[1,2,-3]})", "invalid"},
        {"{" + members + R"("minimumVersion":[1,2,3],"namespace":"m"})",
         "duplicate field `namespace`"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto read = read_release_policy(c.text);
        if (std::string_view(c.error).empty()) {
            ASSERT_TRUE(read) << read.error().text();
            EXPECT_EQ(read->minimum_version, std::make_tuple(1u, 2u, 3u));
            continue;
        }
        ASSERT_FALSE(read);
        EXPECT_NE(read.error().text().find(c.error), std::string::npos) << read.error().text();
    }
    // Names match with their case: "Namespace" is skipped like an unknown name, so a document
    // spelled that way would be refused for a missing `namespace`.
    const std::pair<const char*, ReleasePolicyField> names[] = {
        {"namespace", ReleasePolicyField::namespace_},
        {"minimumVersion", ReleasePolicyField::minimum_version},
        {"channels", ReleasePolicyField::channels},
        {"vkmTerminalVeskChannel", ReleasePolicyField::vkm_terminal_vesk_channel},
        {"vkmTerminalVeskBuildDirectory", ReleasePolicyField::vkm_terminal_vesk_build_directory},
        {"legacyChannels", ReleasePolicyField::skipped},
        {"vkmTerminalVeskProductName", ReleasePolicyField::skipped},
        {"Namespace", ReleasePolicyField::skipped},
    };
    for (const auto& [name, field] : names)
        EXPECT_EQ(release_policy_field_matcher(name), field) << name;
}

// The page reads the same table (src/application/release/release-policy.test.ts).
TEST(ReleaseVersions, EveryRowOfTheTableThePageReadsToo) {
    const auto table = codec::parse_value(read_file(OZMIRA_RELEASE_VERSIONS_TABLE));
    ASSERT_TRUE(table);
    const auto* rows = table->find("versions");
    ASSERT_TRUE(rows && rows->is_array());
    // Without this floor an empty table would run the loop zero times and pass.
    ASSERT_GT(rows->as_array().size(), 10u);
    for (const auto& row : rows->as_array()) {
        // Each row has to carry both `version` and `compatible`, since the results of find are
        // used at once.
        const auto version = row.find("version")->as_string();
        EXPECT_EQ(is_release_version_compatible(version), row.find("compatible")->as_bool())
            << '"' << version << '"';
    }
    // Larger core numbers than the page's: the back end reads 64 bits.
    EXPECT_TRUE(is_release_version_compatible("18446744073709551615.0.0"));
    // One above the largest unsigned 64-bit number: the version is refused instead of wrapping
    // round to 0.
    EXPECT_FALSE(is_release_version_compatible("18446744073709551616.0.0"));
}

// Equal addresses get one spelling: scheme and host in lower case, port 443 dropped even when
// written 0443 or left blank, an empty path turned into "/". An escaped space in the path, %20,
// stays encoded.
TEST(ReleaseUrls, ReadAsABrowserSerializesThemOrRefused) {
    const struct {
        const char* text;
        const char* serialized;  // empty: refused
    } cases[] = {
        {"HTTPS://Releases.Test:443/a/b", "https://releases.test/a/b"},
        {"https://releases.test", "https://releases.test/"},
        {"https://releases.test:0443/x", "https://releases.test/x"},
        {"https://releases.test:/x", "https://releases.test/x"},
        {"https://releases.test:8443/x?q#f", "https://releases.test:8443/x?q#f"},
        {"https://releases.test/a/./b/../c/%2E%2e/d/", "https://releases.test/a/d/"},
        {"https://releases.test/a/..", "https://releases.test/"},
        {"https://u:@releases.test/P%20Q", "https://u@releases.test/P%20Q"},
        {"  https://releases.test/x\n", "https://releases.test/x"},
        {"https://127.0.0.1:443/", "https://127.0.0.1/"},
        {"https://[0:0::1]/", "https://[::1]/"},
        {"https://releases.test:65536/", ""},
        {"https://releases.test\\x/y", ""},
        {"https://releases.test/a\tb", ""},
        {"https://127.1/", ""},
        {"https://0x7f.1/", ""},
        {"https://rel%65ases.test/", ""},
        {"https:releases.test/x", ""},
        {"https:///x", ""},
        {"git://releases.test/x", ""},
        {"file:///etc/passwd", ""},
        {"not a url", ""},
        {"/halvo/v3/vkm/releases.json", ""},
    };
    for (const auto& c : cases) {
        const auto parsed = parse_release_url(c.text);
        if (*c.serialized == '\0') {
            EXPECT_FALSE(parsed) << c.text << " read as " << parsed->serialized();
            continue;
        }
        ASSERT_TRUE(parsed) << c.text << ": " << parsed.error();
        EXPECT_EQ(parsed->serialized(), c.serialized) << c.text;
    }
    // Callers put this reason behind a prefix of their own, as the manifest and rollback tests
    // below show.
    EXPECT_EQ(parse_release_url("not a url").error(), "relative URL without a base");
    EXPECT_EQ(parse_release_url("https://releases.test:99999/").error(), "invalid port number");
    // %20 is decoded to a space, while %zz, which is not hexadecimal, and %4, which lacks its
    // second digit, stay as written; malformed escapes are no error.
    EXPECT_EQ(infra::general::percent_decode("P%20Q%zz%4"), "P Q%zz%4");
}

// Starts from the build's own configuration and replaces just the endpoints, so the other updater
// settings stay as built and a refusal comes from the endpoints alone.
lib::app_context::AppConfiguration configuration_with_endpoints(
    const std::vector<std::string>& endpoints) {
    auto configuration = lib::app_context::build_app_configuration();
    codec::Value list = codec::Value::array();
    for (const auto& endpoint : endpoints) list.push_back(endpoint);
    configuration.plugin_settings.at("updater").set("endpoints", std::move(list));
    return configuration;
}

TEST(TrustedUpdateFeed, OnlyTheOneVeskFeedOnTheReleaseHost) {
    const std::string feed = on_host("/halvo/v3/vkm-terminal/vesk/latest.json");
    const auto built = read_trusted_update_feed(lib::app_context::build_app_configuration());
    ASSERT_TRUE(built) << built.error().error_msg;
    EXPECT_EQ(built->feed.serialized(), feed);
    EXPECT_EQ(built->settings.windows.install_mode, "passive");
    EXPECT_EQ(built->settings.pubkey, lib::app_context::built_updater_pubkey());

    const auto accepted = read_trusted_update_feed(configuration_with_endpoints(
        {"https://" + host() + ":443" + "/halvo/v3/vkm-terminal/vesk/latest.json"}));
    ASSERT_TRUE(accepted);
    EXPECT_EQ(accepted->feed.serialized(), feed);

    // The list has to hold exactly one address, so naming the right feed twice is refused like an
    // empty list. /halvo/v3/vkm/latest.json fails although vkm is a listed channel: the vesk feed
    // alone is accepted.
    const std::vector<std::string> refused[] = {
        {"https://" + host() + ":8443/halvo/v3/vkm-terminal/vesk/latest.json"},
        {feed + "?channel=beta"},
        {"https://updater@" + host() + "/halvo/v3/vkm-terminal/vesk/latest.json"},
        {feed, feed},
        {},
        {on_host("/halvo/v3/vkm/latest.json")},
        {on_host("/halvo/v3/vkm-terminal/latest.json")},
        {"https://other.test/halvo/v3/vkm-terminal/vesk/latest.json"},
        {"http://" + host() + "/halvo/v3/vkm-terminal/vesk/latest.json"},
        {"not a url"},
    };
    for (const auto& endpoints : refused) {
        const auto read = read_trusted_update_feed(configuration_with_endpoints(endpoints));
        ASSERT_FALSE(read) << (endpoints.empty() ? "none" : endpoints.front());
        EXPECT_EQ(read.error().error_code, "UPDATER_RELEASE_FETCH_FAILED");
        EXPECT_EQ(read.error().error_msg, "expected one trusted signed update feed");
        // Neither key nor action is set at this stage; normalize_release_error fills them in, as
        // the ReleaseErrors test checks.
        EXPECT_FALSE(read.error().error_key);
        EXPECT_FALSE(read.error().error_action);
    }

    auto without = lib::app_context::build_app_configuration();
    without.plugin_settings.erase("updater");
    EXPECT_EQ(read_trusted_update_feed(without).error().error_msg, "missing updater configuration");
    auto unreadable = lib::app_context::build_app_configuration();
    // A text where a list belongs: here the codec's own message reaches the error, unlike the
    // fixed text for a readable list that is not trusted.
    unreadable.plugin_settings.at("updater").set("endpoints", "one");
    const auto unread = read_trusted_update_feed(unreadable);
    ASSERT_FALSE(unread);
    EXPECT_NE(unread.error().error_msg.find("invalid type"), std::string::npos)
        << unread.error().error_msg;
}

// The path has to be the namespace, a known channel and releases.json, with nothing between or
// after. vkm-terminal/vesk is accepted too, though it comes from vkmTerminalVeskChannel and not
// from the `channels` list.
TEST(ReleaseManifestUrls, AnyListedChannelOnTheReleaseHost) {
    const std::string accepted[] = {
        on_host("/halvo/v3/vkm/releases.json"),
        on_host("/halvo/v3/vkm-terminal/releases.json"),
        on_host("/halvo/v3/vkm-terminal/vesk/releases.json"),
        "https://" + host() + ":443/halvo/v3/vkm/releases.json",
    };
    for (const auto& text : accepted) {
        const auto validated = validate_release_manifest_url(text);
        EXPECT_TRUE(validated) << text << ": " << validated.error().error_msg;
    }
    const std::string refused[] = {
        on_host("/halvo/v3/kq/releases.json"),
        on_host("/halvo/v3/vkm/extra/releases.json"),
        on_host("/halvo/v3/vkm/latest.json"),
        on_host("/halvo/v2/vkm/releases.json"),
        on_host("/halvo/v3/vkm/releases.json?x=1"),
        on_host("/halvo/v3/vkm/releases.json#top"),
        "http://" + host() + "/halvo/v3/vkm/releases.json",
        "https://" + host() + ":8443/halvo/v3/vkm/releases.json",
        "https://other.test/halvo/v3/vkm/releases.json",
        "https://user@" + host() + "/halvo/v3/vkm/releases.json",
    };
    for (const auto& text : refused) {
        const auto validated = validate_release_manifest_url(text);
        ASSERT_FALSE(validated) << text;
        EXPECT_EQ(validated.error().error_code, "UPDATER_RELEASE_FETCH_FAILED");
        EXPECT_EQ(validated.error().error_msg, "untrusted release manifest URL: " + text);
    }
    // An address that cannot be parsed is called "invalid", and one that parses but breaks the
    // rules "untrusted".
    EXPECT_EQ(validate_release_manifest_url("not a url").error().error_msg,
              "invalid release manifest URL: relative URL without a base");
}

// The installer has to lie in the feed's own folder, or for the vesk feed also in builds/ under a
// folder of 64 lower-case hexadecimal digits. Its name has to be product, version and suffix,
// joined as P_0.3.1_x64_en-US.msi. The 63-digit, upper-case and deeper folders in the table fail
// the first rule.
TEST(TrustedReleaseUrls, BesideTheFeedUnderTheExpectedNameOnly) {
    const auto vesk = url(on_host("/halvo/v3/vkm-terminal/vesk/latest.json"));
    // Its channel is not the vesk one, so a builds/ folder beside this feed is not accepted; the
    // last row uses the same digits that pass under `vesk`.
    const auto plain = url(on_host("/halvo/v3/vkm/latest.json"));
    const std::string hex64(64, 'a');
    const std::string folder = on_host("/halvo/v3/vkm-terminal/vesk/");
    // The file name is decoded before it is compared: P%20Q matches the product "P Q" and %5f
    // matches the underscore. A decoded \xFF is not valid UTF-8, and that row is refused even
    // though the product holds the same byte. Letter case counts, so p_0.3.1 does not match P.
    const struct {
        const ReleaseUrl* feed;
        std::string candidate;
        const char* product;
        bool trusted;
    } cases[] = {
        {&vesk, folder + "P_0.3.1_x64_en-US.msi", "P", true},
        {&vesk, folder + "builds/" + hex64 + "/P_0.3.1_x64_en-US.msi", "P", true},
        {&vesk,
         folder + "builds/0123456789abcdef" + std::string(48, '0') + "/P_0.3.1_x64_en-US.msi", "P",
         true},
        {&vesk, folder + "P%20Q_0.3.1_x64_en-US.msi", "P Q", true},
        {&vesk, folder + "P%5f0.3.1_x64_en-US.msi", "P", true},
        {&vesk, "https://" + host() + ":443/halvo/v3/vkm-terminal/vesk/P_0.3.1_x64_en-US.msi", "P",
         true},
        {&vesk, folder + "builds/" + std::string(63, 'a') + "/P_0.3.1_x64_en-US.msi", "P", false},
        {&vesk, folder + "builds/" + std::string(64, 'A') + "/P_0.3.1_x64_en-US.msi", "P", false},
        {&vesk, folder + "builds/" + hex64 + "/x/P_0.3.1_x64_en-US.msi", "P", false},
        {&vesk, folder + "p_0.3.1_x64_en-US.msi", "P", false},
        {&vesk, folder + "P_0.3.2_x64_en-US.msi", "P", false},
        {&vesk, folder + "P%FF_0.3.1_x64_en-US.msi", "P\xFF", false},
        {&vesk, "https://" + host() + ":8443/halvo/v3/vkm-terminal/vesk/P_0.3.1_x64_en-US.msi", "P",
         false},
        {&vesk, "https://other.test/halvo/v3/vkm-terminal/vesk/P_0.3.1_x64_en-US.msi", "P", false},
        {&vesk, on_host("/halvo/v3/vkm-terminal/P_0.3.1_x64_en-US.msi"), "P", false},
        {&vesk, folder + "P_0.3.1_x64_en-US.msi?x", "P", false},
        {&plain, on_host("/halvo/v3/vkm/P_0.3.1_x64_en-US.msi"), "P", true},
        {&plain, on_host("/halvo/v3/vkm/builds/" + hex64 + "/P_0.3.1_x64_en-US.msi"), "P", false},
    };
    for (const auto& c : cases) {
        const auto candidate = url(c.candidate);
        EXPECT_EQ(
            is_trusted_release_url(*c.feed, candidate, c.product, "0.3.1", kInstallerNameSuffix),
            c.trusted)
            << c.candidate;
    }
    // A version of an earlier generation is never trusted, whatever the address.
    EXPECT_EQ(release_url_refusal(vesk, url(folder + "P_0.2.9_x64_en-US.msi"), "P", "0.2.9",
                                  kInstallerNameSuffix),
              "version 0.2.9 is not of the current release generation");
    // The feed is held to the rules too: releases.json lies in a listed channel but is no feed.
    // The message names the feed although the candidate also lies in another channel's folder.
    EXPECT_EQ(release_url_refusal(url(on_host("/halvo/v3/vkm/releases.json")),
                                  url(folder + "P_0.3.1_x64_en-US.msi"), "P", "0.3.1",
                                  kInstallerNameSuffix),
              "the update feed is not a trusted feed address");
    EXPECT_EQ(installer_file_name("", "0.3.1", kInstallerNameSuffix), "_0.3.1_x64_en-US.msi");
}

TEST(RollbackInstallerUrls, TheGenerationFirstThenTheAddress) {
    const auto feed = url(on_host("/halvo/v3/vkm-terminal/vesk/latest.json"));
    const std::string good = on_host("/halvo/v3/vkm-terminal/vesk/P_0.3.0_x64_en-US.msi");
    // 0.3.0 is the policy's minimum version itself, so the limit is inclusive.
    const auto validated =
        validate_rollback_installer_url(good, "0.3.0", feed, "P", kInstallerNameSuffix);
    ASSERT_TRUE(validated) << validated.error().error_msg;
    EXPECT_EQ(validated->serialized(), good);

    // Version 0.2.0 and the address are both wrong here; the blocked generation is what gets
    // reported, so the version is judged before the address is parsed.
    const auto blocked =
        validate_rollback_installer_url("not a url", "0.2.0", feed, "P", kInstallerNameSuffix);
    ASSERT_FALSE(blocked);
    EXPECT_EQ(blocked.error().error_code, "UPDATER_GENERATION_BLOCKED");
    EXPECT_EQ(blocked.error().error_msg,
              "rollback version 0.2.0 is not of the current release generation");
    EXPECT_EQ(blocked.error().error_key, "UPDATER_GENERATION_BLOCKED");
    EXPECT_FALSE(blocked.error().error_action);

    EXPECT_EQ(validate_rollback_installer_url("not a url", "0.3.0", feed, "P", kInstallerNameSuffix)
                  .error()
                  .error_msg,
              "invalid rollback installer URL: relative URL without a base");
    const std::string other = on_host("/halvo/v3/vkm-terminal/vesk/Q_0.3.0_x64_en-US.msi");
    const auto untrusted =
        validate_rollback_installer_url(other, "0.3.0", feed, "P", kInstallerNameSuffix);
    ASSERT_FALSE(untrusted);
    EXPECT_EQ(untrusted.error().error_code, "UPDATER_RELEASE_FETCH_FAILED");
    EXPECT_EQ(untrusted.error().error_msg, "untrusted rollback installer URL: " + other);
}

TEST(ReleaseErrors, NormalizedForTheFrontEnd) {
    ApiError fl0001 = ozmira_shared::error::api_error_from_code("FL0001");
    // With a field set, the later check for empty error_fields shows that normalizing clears them.
    fl0001.with_field("detail", "disk full");
    const ApiError cases[] = {
        ozmira_shared::error::api_error_from_code("FL0002"),
        generation_blocked_error("update signature does not name P_0.3.1_x64_en-US.msi"),
    };
    // These come back unchanged, so the front end still sees their own codes instead of the
    // general fetch failure.
    for (const auto& passes : cases) EXPECT_EQ(normalize_release_error(passes), passes);

    for (const auto& changed : {fl0001, ozmira_shared::error::api_error_from_code("IN0001"),
                                release_fetch_error("invalid rollback installer URL: x")}) {
        const auto normalized = normalize_release_error(changed);
        EXPECT_EQ(normalized.error_code, "UPDATER_RELEASE_FETCH_FAILED");
        EXPECT_EQ(normalized.error_key, "UPDATER_RELEASE_FETCH_FAILED");
        EXPECT_EQ(normalized.error_action, "RETRY");
        // The message is carried over while code, key and action are replaced and the fields
        // cleared, so the cause can still be read.
        EXPECT_EQ(normalized.error_msg, changed.error_msg);
        EXPECT_TRUE(normalized.error_fields.empty());
    }
    // Unlike normalizing, setting a key keeps the fields.
    const auto keyed = ozmira_shared::error::api_error_with_key(fl0001, "FL0001.diskFull");
    EXPECT_EQ(keyed.error_key, "FL0001.diskFull");
    EXPECT_EQ(keyed.error_fields, fl0001.error_fields);
}

// The packaged identity as the compiled-in configuration hands it over: a value tree.
TEST(ReleaseRuntimeIdentityForms, AnObjectOrExactlyTwoTexts) {
    using domain::config_dm::ReleaseRuntimeIdentity;
    const auto from_object = codec::read_value<ReleaseRuntimeIdentity>(
        *codec::parse_value(R"({"runtime_id":"ozmira-halvo-vkm","logo":"/assets/vkm/logo.svg"})"));
    const auto from_array = codec::read_value<ReleaseRuntimeIdentity>(
        *codec::parse_value(R"(["ozmira-halvo-vkm","/assets/vkm/logo.svg"])"));
    ASSERT_TRUE(from_object);
    ASSERT_TRUE(from_array);
    // The array form goes by position, runtime id first, and is checked against the object form
    // rather than against literals.
    EXPECT_EQ(from_object->runtime_id, from_array->runtime_id);
    EXPECT_EQ(from_object->logo, from_array->logo);
    // The three refusals have different causes, a short array, a long one and a second element
    // that is no text, and each row looks for a fragment that belongs to its own cause.
    const std::pair<const char*, const char*> refused[] = {
        {R"(["ozmira-halvo-vkm"])", "struct ReleaseRuntimeIdentity with 2 elements"},
        {R"(["a","b","c"])", "fewer elements in array"},
        {R"(["a",7])", "invalid type"},
    };
    for (const auto& [text, error] : refused) {
        const auto read = codec::read_value<ReleaseRuntimeIdentity>(*codec::parse_value(text));
        ASSERT_FALSE(read) << text;
        EXPECT_NE(read.error().text().find(error), std::string::npos) << read.error().text();
    }
}

}  // namespace
}  // namespace ozmira_halvo::services::general_services
