/*
 * Checks how front-end files are read from one folder by URL path, and how the text around a page
 * is built: the scripts put into its head and its content security policy. The fixture writes a
 * small folder to disk before each file test, with one more file just outside it, and the tests
 * read through an object rooted at that folder. The page tests need no disk and only search the
 * returned strings.
 */
#include "platform/shell/front_end_files.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "lib/app_context/app_configuration.hpp"
#include "program_runner.hpp"

namespace sh = ozmira_halvo::platform::shell;
namespace fs = std::filesystem;

namespace {

class FrontEndFilesTest : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = dir_.path() / "dist";
        fs::create_directories(root_ / "assets");
        write(root_ / "index.html", "<html><head><title>x</title></head><body></body></html>");
        write(root_ / "assets" / "app.js", "console.log(1)");
        // The explicit length of 4 keeps the leading zero byte; built from the bare literal, the
        // string would be empty. The size check on this file relies on it.
        write(root_ / "assets" / "engine.wasm", std::string("\0asm", 4));
        // Lies beside the root, so a path that climbs one level would find a real file.
        write(dir_.path() / "secret.txt", "not served");
    }
    static void write(const fs::path& path, const std::string& content) {
        // The temporary stream closes at the end of the statement, so the content is on disk
        // before a test reads it.
        std::ofstream(path, std::ios::binary) << content;
    }

    ozmira_desktop_test::TempDir dir_;
    fs::path root_;
};

}  // namespace

TEST_F(FrontEndFilesTest, ServesFilesInsideItsFolderWithTheirTypes) {
    sh::FrontEndFiles files(root_);
    EXPECT_TRUE(files.available());
    struct Case {
        const char* path;
        const char* type;
    };
    // An empty path and "/" both give the index page, and %61 decodes to "a", naming app.js again.
    for (const Case& c :
         {Case{"/", "text/html; charset=utf-8"}, Case{"", "text/html; charset=utf-8"},
          Case{"/index.html", "text/html; charset=utf-8"},
          Case{"/assets/app.js", "text/javascript; charset=utf-8"},
          Case{"/assets/%61pp.js", "text/javascript; charset=utf-8"},
          Case{"/assets/engine.wasm", "application/wasm"}}) {
        auto file = files.read(c.path);
        ASSERT_TRUE(file) << c.path;
        EXPECT_EQ(file->content_type, c.type) << c.path;
    }
    EXPECT_EQ(files.read("/assets/engine.wasm")->content.size(), 4u);
}

TEST_F(FrontEndFilesTest, RefusesEveryWayOutOfItsFolder) {
    sh::FrontEndFiles files(root_);
    // %2e decodes to a dot, %00 to a zero byte, and %zz is no valid escape. "/./index.html" is
    // refused although it would stay inside the folder.
    for (const char* path : {"/../secret.txt", "/assets/../../secret.txt", "/%2e%2e/secret.txt",
                             "/assets/%2E%2E/%2e%2e/secret.txt", "/./index.html",
                             "/assets\\..\\..\\secret.txt", "/index.html%00.js", "/%zz"}) {
        auto file = files.read(path);
        ASSERT_FALSE(file) << path;
        EXPECT_EQ(file.error(), sh::FrontEndFileError::Refused) << path;
    }
    EXPECT_EQ(files.read("/missing.js").error(), sh::FrontEndFileError::NotFound);
    // A folder counts as not found, since the path itself is well formed.
    EXPECT_EQ(files.read("/assets").error(), sh::FrontEndFileError::NotFound);
    EXPECT_FALSE(sh::FrontEndFiles(dir_.path() / "nothing").available());
}

TEST(FrontEndPages, InjectedScriptsRunFirstAndCannotCloseTheirElement) {
    const std::string page =
        "<!doctype html><html><HEAD><script type=\"module\" src=\"./a.js\"></script></HEAD></html>";
    const std::string out =
        sh::inject_head_scripts(page, {"var a = '</SCRIPT><script>alert(1)';", "b()"}, "n0nce");
    // The closing tag comes out as <\/script>, which a JavaScript string reads as the same text
    // but an HTML parser does not take as the element's end.
    const auto first =
        out.find("<script nonce=\"n0nce\">var a = '<\\/script><script>alert(1)';</script>");
    ASSERT_NE(first, std::string::npos) << out;
    const auto second = out.find("<script nonce=\"n0nce\">b()</script>");
    ASSERT_NE(second, std::string::npos);
    EXPECT_LT(second, out.find("./a.js"));
    EXPECT_GT(first, out.find("<HEAD>"));
}

TEST(FrontEndPages, ThePolicyAllowsOnlyTheProgramsOwnScripts) {
    const std::string plain = sh::content_security_policy();
    EXPECT_NE(plain.find("script-src 'self' 'wasm-unsafe-eval';"), std::string::npos) << plain;
    // "wasm-" is 5 characters long, so the first match must lie inside the wasm keyword; an
    // earlier plain 'unsafe-eval' would shift it.
    EXPECT_EQ(plain.find("unsafe-eval'"), plain.find("wasm-unsafe-eval'") + 5);
    const std::string headless = sh::content_security_policy("abc", "ws://127.0.0.1:9");
    EXPECT_NE(headless.find("'nonce-abc'"), std::string::npos);
    // The release host alone beside the page's own origin: the history a page reads itself.
    const std::string release =
        "https://" + std::string(ozmira_halvo::lib::app_context::built_release_host());
    // The closing semicolon in the searched text pins the end of the list, so a further source
    // would fail the check.
    EXPECT_NE(plain.find("connect-src 'self' " + release + ";"), std::string::npos) << plain;
    EXPECT_NE(headless.find("connect-src 'self' " + release + " ws://127.0.0.1:9;"),
              std::string::npos)
        << headless;
}
