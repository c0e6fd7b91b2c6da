// Release signatures made by the release server's signer: decoding, the file a signature names,
// and the streaming check of real files (a flipped byte, another key, the legacy mode).
#include <fcntl.h>
#include <gtest/gtest.h>

#include <fstream>

#include "infra/general/minisign.hpp"
#include "ozmira_shared/async/runtime.hpp"
#include "ozmira_shared/platform/process.hpp"
#include "ozmira_shared/testing/nats_test_server.hpp"
#include "release_sim.hpp"

namespace ozmira_halvo::infra::general {
namespace {

namespace fs = std::filesystem;
using ozmira_sim::sign_release_file;
using ozmira_sim::SignOptions;

constexpr const char* kName = "Ozmira Halvo_0.3.2_x64_en-US.msi";

// Checks the file through an open descriptor, which is closed on return. It leaves the file in
// place even when the check fails, unlike verify_downloaded_release_file, so a test can go on
// using it.
ozmira_shared::Result<void, std::string> verify_bytes(const ReleaseSignatureCheck& check,
                                                      const fs::path& file) {
    ozmira_shared::platform::process::UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    return verify_release_file(check, fd.get());
}

TEST(ReleaseSignatureText, TrimmedDecodedAndTheFirstFileItemDecides) {
    const auto text = sign_release_file(kName, "installer");
    // Whitespace around the base64 text is dropped before decoding.
    const auto decoded = decode_release_signature("\r\n  " + text + "\n\t ");
    ASSERT_TRUE(decoded) << decoded.error();
    EXPECT_TRUE(decoded->prehashed);
    EXPECT_TRUE(signature_names_file(*decoded, kName));
    // The name must match in full; one missing letter at the end is enough to fail.
    EXPECT_FALSE(signature_names_file(*decoded, "Ozmira Halvo_0.3.2_x64_en-US.ms"));

    // The trusted comment is split at tabs, and the first item that starts with file: decides. A
    // later match does not help, and neither file without a colon nor xfile: counts as such an
    // item.
    const struct {
        std::string comment;
        bool names;
    } comments[] = {
        {std::string("timestamp:1\tfile:") + kName, true},
        {std::string("file:") + kName + "\tfile:other.msi", true},
        {std::string("file:other.msi\tfile:") + kName, false},
        {std::string("file\tfile:") + kName, true},
        {"timestamp:1\thashed", false},
        {std::string("xfile:") + kName, false},
    };
    for (const auto& c : comments) {
        SignOptions options;
        options.trusted_comment = c.comment;
        EXPECT_EQ(signature_text_names_file(sign_release_file(kName, "x", options), kName), c.names)
            << c.comment;
    }
    // Each text fails at a different step: nothing there, not base64, not a signature file, not
    // UTF-8, and four proper lines whose AAAA decodes to just three bytes.
    const std::string refused[] = {
        "", "not base64!", ozmira_sim::release_base64("no signature file"),
        ozmira_sim::release_base64("\xFF\xFE"),
        ozmira_sim::release_base64("untrusted comment: a\nAAAA\ntrusted comment: b\nAAAA\n")};
    for (const auto& bad : refused) {
        EXPECT_FALSE(decode_release_signature(bad)) << bad;
        // Text that cannot be decoded names no file, so the answer is a plain false.
        EXPECT_FALSE(signature_text_names_file(bad, kName));
    }
    EXPECT_EQ(decode_release_signature(ozmira_sim::release_base64("\xFF\xFE")).error(),
              "invalid utf-8 sequence");
    // The name is compared while the check is being prepared, before any file is opened.
    EXPECT_EQ(
        prepare_release_signature_check(ozmira_sim::test_signer_public_key(), text, "other.msi")
            .error(),
        "release signature filename does not match");
}

// A file on disk together with its bytes in memory, which tests sign or alter. The folder must be
// declared before path, which is built from it.
struct SignedFile {
    ozmira_shared::testing::TempFolder folder;
    fs::path path = folder.path() / ".tmpabc123";
    std::string bytes;

    explicit SignedFile(std::size_t size) : bytes(size, '\0') {
        // The pattern repeats every 251 bytes, so it does not line up with blocks sized in powers
        // of two, and a skipped or swapped block would change the content.
        for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 131 + 7) % 251);
        std::ofstream(path, std::ios::binary) << bytes;
    }
};

TEST(VerifyReleaseFile, AFileOfManyBlocksPassesAndOneFlippedByteDoesNot) {
    // The extra 17 bytes leave a short last block, which must be hashed as well.
    SignedFile file(5 * 1024 * 1024 + 17);
    const auto signature = sign_release_file(kName, file.bytes);
    auto check =
        prepare_release_signature_check(ozmira_sim::test_signer_public_key(), signature, kName);
    ASSERT_TRUE(check) << check.error();
    const auto verified = verify_bytes(*check, file.path);
    EXPECT_TRUE(verified) << verified.error();

    // One bit changes in the middle of the file and the size stays the same, so just reading the
    // content can reveal it.
    file.bytes[3 * 1024 * 1024 + 5] ^= 0x01;
    std::ofstream(file.path, std::ios::binary | std::ios::trunc) << file.bytes;
    ozmira_shared::async::Runtime runtime({.worker_threads = 1, .blocking_threads = 1});
    // The same prepared check is used a second time; it is not used up by the first run.
    auto refused = runtime.block_on(verify_downloaded_release_file(*check, file.path));
    ASSERT_TRUE(refused);
    ASSERT_FALSE(*refused);
    EXPECT_EQ(refused->error(), "The signature verification failed");
    EXPECT_FALSE(fs::exists(file.path)) << "a file that fails is deleted";
}

TEST(VerifyReleaseFile, AnotherKeyOrTheLegacyModeIsRefusedAndAGoodFileKept) {
    SignedFile file(100'000);
    const auto key = ozmira_sim::test_signer_public_key();
    SignOptions other;
    other.other_key = true;
    // Preparing succeeds although the key is wrong. The mismatch is reported when the file is
    // verified.
    auto by_other =
        prepare_release_signature_check(key, sign_release_file(kName, file.bytes, other), kName);
    ASSERT_TRUE(by_other);
    EXPECT_EQ(verify_bytes(*by_other, file.path).error(),
              "The signature was created with a different key than the one provided");
    SignOptions legacy;
    legacy.legacy = true;
    auto old_mode =
        prepare_release_signature_check(key, sign_release_file(kName, file.bytes, legacy), kName);
    ASSERT_TRUE(old_mode);
    // A legacy signature decodes as well, with prehashed false. It is refused when verified,
    // because the file is read as a stream.
    EXPECT_FALSE(old_mode->signature.prehashed);
    EXPECT_EQ(verify_bytes(*old_mode, file.path).error(),
              "StreamVerifier only supports non-legacy mode signatures");

    // The same file has now been through two refusals, so this also shows that they left it
    // unchanged.
    auto good = prepare_release_signature_check(key, sign_release_file(kName, file.bytes), kName);
    ASSERT_TRUE(good);
    ozmira_shared::async::Runtime runtime({.worker_threads = 1, .blocking_threads = 1});
    auto verified = runtime.block_on(verify_downloaded_release_file(*good, file.path));
    ASSERT_TRUE(verified && *verified);
    // Success leaves the file where it is, ready for the next step.
    EXPECT_TRUE(fs::exists(file.path));
}

}  // namespace
}  // namespace ozmira_halvo::infra::general
