// The start-up check of the packaged CTP bundle over real folders: where the worker's CTP folder
// is, which files it must hold, how the shipped manifest is compared with the compiled-in one; and
// the record of the outcome.
#include <gtest/gtest.h>

#include <fstream>

#include "ctp_bundle.hpp"
#include "ozmira_shared/codec/api.hpp"
#include "ozmira_shared/testing/nats_test_server.hpp"
#include "services/adapter_services/ctp_bundle_manifest.hpp"
#include "services/adapter_services/worker_resources.hpp"
#include "state/config_state/packaged_resources_state.hpp"

namespace ozmira_halvo::services::adapter_services {
namespace {

namespace fs = std::filesystem;
using state::config_state::PackagedResourcesState;

// A manifest with the four compared fields and the packaging fields beside them.
constexpr std::string_view kBundleCompiled = R"({
  "version": "6.7.13_20260225", "bridge_abi": 5, "platform": "linux-x86_64",
  "archive": "v6.7.13_20260225_trader_linux64.zip",
  "archive_sha256": "5f0c6b1e2d3a4958b7c6d5e4f3a2b1c0d9e8f7a6b5c4d3e2f1a0b9c8d7e6f5a4",
  "provenance": "built here", "files": [{"destination": "thosttraderapi_se.so"}]
})";

// A worker program (any regular file serves: the check never runs it).
void place_worker(const fs::path& program) {
    // An output stream does not create missing folders, so the parent comes first. For a program
    // directly in the root the parent already exists and the call changes nothing.
    fs::create_directories(program.parent_path());
    // The unnamed stream is destroyed at the end of the statement, so the file is flushed and
    // closed before a check looks for it.
    std::ofstream(program) << "worker";
}

// Each case puts one worker and one bundle in a fresh folder, so the check can pass only if it
// looks for the bundle exactly there. The two false cases hold a complete bundle in the place that
// belongs to the other layout, which shows that the check does not try both places.
TEST(CtpBundleCheck, TheBundleIsLookedForWhereTheWorkerLooksForItsBridge) {
    const struct {
        const char* name;
        fs::path program;  // relative to the installation's resource folder
        fs::path bundle;
        bool verified;
    } cases[] = {
        {"a package: the worker in workers/", "workers/tessaro", "ctp", true},
        {"a worker beside the program", "tessaro", "resources/bin/ctp", true},
        {"a worker beside the program does not look beside itself", "tessaro", "ctp", false},
        {"a worker in workers/ does not look inside resources/", "workers/tessaro",
         "workers/resources/bin/ctp", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ozmira_shared::testing::TempFolder root;
        place_worker(root.path() / c.program);
        test_support::write_ctp_bundle(root.path() / c.bundle, kBundleCompiled);
        const auto checked =
            check_packaged_ctp_bundle({root.path(), std::nullopt}, kBundleCompiled);
        // The error is read only when the check failed, since a verified result holds none.
        EXPECT_EQ(checked.has_value(), c.verified) << (checked ? "" : checked.error());
    }
    // The name of the program's folder decides the rule. Under workers the result is a sibling of
    // that folder: bin/workers/tessaro goes up to bin and gives bin/ctp. With any other folder,
    // resources/bin/ctp is added beside the program.
    EXPECT_EQ(ctp_native_folder("/opt/halvo/bin/workers/tessaro"), "/opt/halvo/bin/ctp");
    EXPECT_EQ(ctp_native_folder("/opt/halvo/bin/tessaro"), "/opt/halvo/bin/resources/bin/ctp");
    // The parent path of a bare "workers" is empty, so there is no folder to go up to and ctp
    // stays inside workers.
    EXPECT_EQ(ctp_native_folder("workers/tessaro"), "workers/ctp")
        << "a workers folder without parent";
    // Here the parent of workers is the root folder, which is not empty, so the sibling rule
    // applies as usual.
    EXPECT_EQ(ctp_native_folder("/workers/tessaro"), "/ctp");

    ozmira_shared::testing::TempFolder empty;
    // With neither worker nor bundle present, the missing worker is what gets reported, as the
    // bundle's place is derived from the worker's path.
    EXPECT_EQ(check_packaged_ctp_bundle({empty.path(), empty.path()}, kBundleCompiled).error(),
              "the worker program was not found");
}

// One entry is spoiled per round in an otherwise complete bundle, so the error has to name that
// very path. The loop runs over the same list of names that the production code exports.
TEST(CtpBundleCheck, EachFileMustBeThereAsAFileAndTheWarningNamesTheFirstThatIsNot) {
    for (const auto missing : kCtpBundleFiles) {
        for (const bool as_folder : {false, true}) {
            SCOPED_TRACE(std::string(missing) + (as_folder ? " as a folder" : " missing"));
            ozmira_shared::testing::TempFolder root;
            place_worker(root.path() / "workers/tessaro");
            const fs::path native = root.path() / "ctp";
            test_support::write_ctp_bundle(native, kBundleCompiled);
            // The file has to go before the folder is made, because a regular file of that name
            // would keep the folder from being created.
            fs::remove(native / missing);
            // A folder of the right name exists as a path, so this round fails a check that only
            // asks whether the path exists.
            if (as_folder) fs::create_directories(native / missing);
            const auto checked =
                check_packaged_ctp_bundle({root.path(), std::nullopt}, kBundleCompiled);
            ASSERT_FALSE(checked);
            EXPECT_EQ(checked.error(), (native / missing).string() + " is not a file");
        }
    }
}

// The comparison gives nothing when the manifests agree, otherwise a message with the first
// differing field. In "another version first" the ABI, the platform and the digest differ too, yet
// version is named. An array has no fields at all, so it also fails at version.
TEST(CtpBundleCheck, OnlyTheFourFieldsOfTheManifestsAreCompared) {
    const struct {
        const char* name;
        std::string_view shipped;
        std::optional<std::string_view> failed_field;  // none: verified
    } cases[] = {
        {"the same manifest", kBundleCompiled, std::nullopt},
        {"another file list, archive name and provenance",
         R"({"version": "6.7.13_20260225", "bridge_abi": 5, "platform": "linux-x86_64",
             "archive_sha256": "5f0c6b1e2d3a4958b7c6d5e4f3a2b1c0d9e8f7a6b5c4d3e2f1a0b9c8d7e6f5a4",
             "archive": "other.zip", "provenance": "elsewhere", "files": [], "extra": {"a": 1}})",
         std::nullopt},
        {"the ABI as a number with a fraction",
         R"({"version": "6.7.13_20260225", "bridge_abi": 5.0, "platform": "linux-x86_64",
             "archive_sha256": "5f0c6b1e2d3a4958b7c6d5e4f3a2b1c0d9e8f7a6b5c4d3e2f1a0b9c8d7e6f5a4"})",
         std::nullopt},
        {"the ABI as text",
         R"({"version": "6.7.13_20260225", "bridge_abi": "5", "platform": "linux-x86_64",
             "archive_sha256": "5f0c6b1e2d3a4958b7c6d5e4f3a2b1c0d9e8f7a6b5c4d3e2f1a0b9c8d7e6f5a4"})",
         "bridge_abi"},
        {"another ABI",
         R"({"version": "6.7.13_20260225", "bridge_abi": 5.5, "platform": "linux-x86_64",
             "archive_sha256": "5f0c6b1e2d3a4958b7c6d5e4f3a2b1c0d9e8f7a6b5c4d3e2f1a0b9c8d7e6f5a4"})",
         "bridge_abi"},
        {"no platform",
         R"({"version": "6.7.13_20260225", "bridge_abi": 5,
             "archive_sha256": "5f0c6b1e2d3a4958b7c6d5e4f3a2b1c0d9e8f7a6b5c4d3e2f1a0b9c8d7e6f5a4"})",
         "platform"},
        {"the digest in capitals",
         R"({"version": "6.7.13_20260225", "bridge_abi": 5, "platform": "linux-x86_64",
             "archive_sha256": "5F0C6B1E2D3A4958B7C6D5E4F3A2B1C0D9E8F7A6B5C4D3E2F1A0B9C8D7E6F5A4"})",
         "archive_sha256"},
        {"another version first",
         R"({"version": "6.7.12", "bridge_abi": "5", "platform": "windows-x86_64"})", "version"},
        {"not an object", R"(["version", "bridge_abi"])", "version"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The order of the arguments matters: the compiled-in text comes first, the shipped one
        // second, and the parse errors below tell them apart.
        const auto mismatch = ctp_manifest_mismatch(kBundleCompiled, c.shipped);
        if (!c.failed_field) {
            EXPECT_EQ(mismatch, std::nullopt);
        } else {
            // Comparing the optional itself with the text makes an unexpected match fail the test
            // without reading an empty optional.
            EXPECT_EQ(mismatch, "manifest.json differs from the compiled-in manifest in \"" +
                                    std::string(*c.failed_field) + "\"");
        }
    }
    // A field both leave out passes; values of any kind compare as JSON values.
    EXPECT_EQ(
        ctp_manifest_mismatch(R"({"bridge_abi": 5})", R"({"bridge_abi": 5, "version": null})"),
        "manifest.json differs from the compiled-in manifest in \"version\"");
    // The comparison goes into nested values: key order in an object does not count, and 5 equals
    // 5.0 just as -1.0 equals -1 inside the array.
    EXPECT_EQ(ctp_manifest_mismatch(R"({"platform": {"os": "linux", "abi": [5, -1.0]}})",
                                    R"({"platform": {"abi": [5.0, -1], "os": "linux"}})"),
              std::nullopt);
    // Unlike the keys of an object, the elements of an array compare by position.
    EXPECT_TRUE(ctp_manifest_mismatch(R"({"platform": [5, 6]})", R"({"platform": [6, 5]})"));
    // The integer is 2^53 + 1, which a double cannot hold. Converting it to double would round it
    // to 9007199254740992 and make the two look equal.
    EXPECT_TRUE(ctp_manifest_mismatch(R"({"bridge_abi": 9007199254740993})",
                                      R"({"bridge_abi": 9007199254740992.0})"))
        << "a double only equals the integer it is exactly";
    // The sign counts, so integers may not be compared by magnitude alone.
    EXPECT_TRUE(ctp_manifest_mismatch(R"({"bridge_abi": -5})", R"({"bridge_abi": 5})"));

    // Searching backwards from position 0 can only match at the start, so this tests the prefix
    // and leaves the parser's own wording open.
    EXPECT_EQ(ctp_manifest_mismatch(kBundleCompiled, "{\"version\": ")
                  .value()
                  .rfind("manifest.json is not JSON: ", 0),
              0u);
    // Empty text is not JSON either. The shipped side is valid here, so the message has to blame
    // the compiled-in one.
    EXPECT_EQ(ctp_manifest_mismatch("", kBundleCompiled)
                  .value()
                  .rfind("the compiled-in manifest is not JSON: ", 0),
              0u);
}

// All files are in place, so the check gets as far as the manifest, where 6.7.13 is not a valid
// JSON number. The comparison's message comes through as the check's error, still starting with
// the file name.
TEST(CtpBundleCheck, AShippedManifestThatIsNotJsonFailsTheCheck) {
    ozmira_shared::testing::TempFolder root;
    place_worker(root.path() / "workers/tessaro");
    test_support::write_ctp_bundle(root.path() / "ctp", "{\"version\": 6.7.13}");
    const auto checked = check_packaged_ctp_bundle({root.path(), std::nullopt}, kBundleCompiled);
    ASSERT_FALSE(checked);
    EXPECT_EQ(checked.error().rfind("manifest.json is not JSON: ", 0), 0u) << checked.error();
}

TEST(CtpBundleCheck, TheCompiledInManifestIsThePackagingDataWithTheComparedFields) {
    // Binary mode keeps line endings as they are on disk, which the exact comparison below depends
    // on.
    std::ifstream file(OZMIRA_CTP_BUNDLE_MANIFEST, std::ios::binary);
    ASSERT_TRUE(file);
    // The empty braces become the end-of-stream iterator, so the whole file is read, white space
    // included.
    const std::string packaged((std::istreambuf_iterator<char>(file)), {});
    EXPECT_EQ(compiled_ctp_bundle_manifest(), packaged);
    auto manifest = ozmira_shared::codec::parse_value(compiled_ctp_bundle_manifest());
    ASSERT_TRUE(manifest) << manifest.error().text();
    // Presence needs its own test: a field that both manifests lack compares as equal, so a field
    // lost from the packaging data would silently stop being checked.
    for (const auto field : kComparedManifestFields)
        EXPECT_NE(manifest->find(field), nullptr) << field;
    EXPECT_EQ(manifest->find("platform")->as_string(), "linux-x86_64");
    // A bundle with another bridge ABI needs this number changed along with the packaging data.
    EXPECT_EQ(manifest->find("bridge_abi")->as_unsigned(), 5u);
}

// Two records take the outcomes in opposite order, so the first one is seen to win whether it is
// false or true.
TEST(PackagedResourcesRecord, FalseUntilRecordedAndTheFirstRecordWins) {
    using domain::broker_connection_dm::TessaroKind;
    PackagedResourcesState refused;
    EXPECT_FALSE(refused.ctp_resources_verified());
    EXPECT_FALSE(is_loadable_adapter_kind(refused, TessaroKind::ctp)) << "nothing recorded yet";
    // The return value tells whether this call set the outcome, not what the outcome is: recording
    // false for the first time returns true.
    EXPECT_TRUE(refused.record_ctp_resources_verified(false));
    // A later success cannot lift an earlier refusal, so ctp stays unloadable for this record.
    EXPECT_FALSE(refused.record_ctp_resources_verified(true));
    EXPECT_FALSE(refused.ctp_resources_verified());

    PackagedResourcesState verified;
    EXPECT_TRUE(verified.record_ctp_resources_verified(true));
    EXPECT_FALSE(verified.record_ctp_resources_verified(false));
    EXPECT_TRUE(verified.ctp_resources_verified());

    // Only ctp depends on the record: vkm and cqg load with either one, and tt with neither.
    for (const auto kind :
         {TessaroKind::vkm, TessaroKind::cqg, TessaroKind::ctp, TessaroKind::tt}) {
        SCOPED_TRACE(static_cast<int>(kind));
        const bool always = kind == TessaroKind::vkm || kind == TessaroKind::cqg;
        EXPECT_EQ(is_loadable_adapter_kind(refused, kind), always);
        EXPECT_EQ(is_loadable_adapter_kind(verified, kind), kind != TessaroKind::tt);
    }
}

}  // namespace
}  // namespace ozmira_halvo::services::adapter_services
