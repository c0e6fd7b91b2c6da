// The front end compiled into the program: every file of the built folder, byte for byte, found by
// its exact path only, the scripts' hashes in upper-cased path order, and a stored entry that does
// not decompress giving nothing.
#include "lib/app_context/front_end_assets.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "lib/app_context/app_context.hpp"

namespace ozmira_halvo::app_context_test {
namespace {

namespace ac = lib::app_context;
namespace fs = std::filesystem;

// Reads in binary mode so that no byte is translated. A file that cannot be opened gives an empty
// string, the same as an empty file.
std::string read_plain_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Builds a hash source as a content security policy writes it, single quotes included. The 32
// digest bytes encode to 44 Base64 characters, and the closing zero byte that EVP_EncodeBlock adds
// still fits the buffer.
std::string sha256_expression(const std::string& bytes) {
    unsigned char digest[32];
    unsigned size = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_sha256(), nullptr);
    unsigned char encoded[64];
    const int length = EVP_EncodeBlock(encoded, digest, 32);
    return "'sha256-" + std::string(reinterpret_cast<char*>(encoded), length) + "'";
}

TEST(FrontendAssets, EveryBuiltFileIsServedByteForByteAndOnlyByItsExactPath) {
    const fs::path dist = OZMIRA_FRONT_END_DIST;
    ASSERT_TRUE(fs::is_regular_file(dist / "index.html")) << "build the front end first";
    const ac::AppContext context = ac::build_app_context(ac::embedded_front_end());
    const ac::FrontendAssetProvider& assets = *context.assets;

    std::vector<std::string> on_disk;
    for (const auto& entry : fs::recursive_directory_iterator(dist)) {
        if (entry.is_regular_file())
            on_disk.push_back("/" + fs::relative(entry.path(), dist).generic_string());
    }
    // Only the disk side is sorted. The provider's list is compared as it comes, so it has to be
    // in byte order by itself.
    std::sort(on_disk.begin(), on_disk.end());

    std::vector<std::string> listed;
    std::vector<std::pair<std::string, std::string>> scripts;
    for (const auto& [path, stored] : assets.list()) {
        listed.emplace_back(path);
        const auto plain = assets.fetch(path);
        ASSERT_TRUE(plain) << path;
        // The leading slash is dropped because joining an absolute path to the folder would
        // replace the folder.
        EXPECT_EQ(*plain, read_plain_file(dist / std::string(path.substr(1)))) << path;
        // Compression may enlarge a tiny or already compressed file, but by no more than 16 bytes.
        EXPECT_LE(stored.size(), plain->size() + 16) << path;
        if (path.ends_with(".js")) {
            // Upper-casing changes the order around characters that lie between the two cases:
            // "/a_b.js" sorts before "/ab.js", but "/A_B.JS" sorts after "/AB.JS".
            std::string upper(path);
            for (char& c : upper)
                c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            scripts.emplace_back(upper, sha256_expression(*plain));
        }
    }
    EXPECT_EQ(listed, on_disk);
    // Stable, so that paths differing only in case keep the order of the provider's list.
    std::stable_sort(scripts.begin(), scripts.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<std::string> expected_hashes;
    for (const auto& script : scripts) expected_hashes.push_back(script.second);
    const auto hashes = assets.hashes("/index.html");
    EXPECT_EQ(std::vector<std::string>(hashes.begin(), hashes.end()), expected_hashes);
    // Without this, a build with no scripts would compare two empty lists and pass.
    EXPECT_FALSE(expected_hashes.empty());

    // Near misses of a path that exists: shortened, in other case, without the leading slash, a
    // folder, and with a slash added. None falls back to the index page.
    for (const char* missing :
         {"/index.htm", "/INDEX.HTML", "index.html", "/", "", "/assets", "/index.html/"}) {
        EXPECT_FALSE(assets.fetch(missing)) << missing;
    }
    // Each fetch is a fresh buffer of its own.
    EXPECT_EQ(assets.fetch("/index.html"), assets.fetch("/index.html"));
}

TEST(FrontendAssets, AStoredEntryThatDoesNotDecompressGivesNothing) {
    const ac::FrontendAssetTable real = ac::embedded_front_end();
    ASSERT_FALSE(real.files.empty());
    const ac::FrontendAssetEntry& first = real.files.front();
    std::vector<unsigned char> blob(real.blob + first.offset,
                                    real.blob + first.offset + first.size);
    const std::vector<unsigned char> whole = blob;
    blob.resize(blob.size() / 2);                  // cut short
    std::vector<unsigned char> garbage(64, 0xFF);  // not Brotli at all
    std::vector<unsigned char> trailing = whole;   // a valid stream and more
    trailing.push_back(0x00);
    // The four pieces lie end to end in the order the offsets below assume. If the whole stream
    // has 1000 bytes, they start at 0, 500, 564 and 1565.
    const std::vector<unsigned char> all = [&] {
        std::vector<unsigned char> out = blob;
        out.insert(out.end(), garbage.begin(), garbage.end());
        out.insert(out.end(), trailing.begin(), trailing.end());
        out.insert(out.end(), whole.begin(), whole.end());
        return out;
    }();
    const ac::FrontendAssetEntry entries[] = {
        {"/cut.js", 0, blob.size()},
        {"/garbage.js", blob.size(), garbage.size()},
        {"/trailing.js", blob.size() + garbage.size(), trailing.size()},
        {"/whole.js", blob.size() + garbage.size() + trailing.size(), whole.size()},
    };
    // The table holds a pointer into the joined bytes, so they have to stay alive and unchanged
    // while the provider is used.
    const ac::FrontendAssetProvider provider(ac::FrontendAssetTable{all.data(), entries, {}, {}});
    EXPECT_FALSE(provider.fetch("/cut.js"));
    EXPECT_FALSE(provider.fetch("/garbage.js"));
    // The stream in front is complete, yet the entry is refused: one byte left over after its end
    // is enough.
    EXPECT_FALSE(provider.fetch("/trailing.js"));
    const auto plain = provider.fetch("/whole.js");
    ASSERT_TRUE(plain);
    // Also shows that the offsets are right, so the three refusals above come from the bytes and
    // not from a misplaced entry.
    EXPECT_EQ(*plain, *ac::FrontendAssetProvider(real).fetch(first.path));
}

TEST(FrontendAssets, TheDefaultWindowIconIsTheProgramsSixteenPixelImage) {
    const ac::WindowIcon icon = ac::build_app_context().default_window_icon;
    EXPECT_EQ(icon.width, 16U);
    EXPECT_EQ(icon.height, 16U);
    // Four bytes for each of the 16 times 16 pixels.
    ASSERT_EQ(icon.rgba.size(), 1024U);
    // The rounded corners are clear, the middle is drawn.
    EXPECT_LT(icon.rgba[3], 64);
    // The alpha byte of column 8 in row 8: pixel 136 starts at byte 544, and its fourth byte is
    // 547.
    EXPECT_EQ(icon.rgba[(8 * 16 + 8) * 4 + 3], 255);
}

}  // namespace
}  // namespace ozmira_halvo::app_context_test
