// The own catalogue as Main's real page reaches it, in headless Chromium, over the whole back end
// in this process: the signed-in user's catalogue read (the defaults, nothing written), a change of
// the display formats written to the user's "halvo_contracts.json" and announced to the page as a
// provider change for that user, the same change again refused as stale with the file as it was.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "milestone_run.hpp"

namespace ozmira_milestone_test {
namespace {

std::string catalogue_page_file_text(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// In the page: the provider notices it hears, and each call's reply (or "refused: " and why).
constexpr const char* kCatalogueCalls = R"(async () => {
    const shell = window.__OZMIRA_SHELL__
    const notices = []
    shell.listen('halvo-market-data-providers-changed', (event) => notices.push(event.payload))
    const call = async (command, args) => {
        try {
            return JSON.stringify(await shell.invoke(command, args))
        } catch (e) {
            return 'refused: ' + (typeof e === 'string' ? e : JSON.stringify(e))
        }
    }
    const change = { mutation: { kind: 'set_display_formats',
        expected: { future: 'yymm', forward: 'ddmmyy' },
        formats: { future: 'mmyy', forward: 'ddmmyy' } } }
    const read = await call('get_halvo_contract_catalog', {})
    const changed = await call('mutate_halvo_product', change)
    for (let i = 0; i < 600 && notices.length === 0; i++)
        await new Promise((r) => setTimeout(r, 50))
    const again = await call('mutate_halvo_product', change)
    return { read, changed, again, notices: JSON.stringify(notices) }
})";

TEST(OwnCataloguePage, MainsPageReadsAndChangesTheUsersCatalogue) {
    MilestoneRun run;
    if (const auto skip = milestone_skip_reason(run); !skip.empty()) GTEST_SKIP() << skip;
    ASSERT_EQ(run.failure(), "");
    ASSERT_EQ(run.attach_page(), "");
    ASSERT_EQ(sign_in_to_main(run, "trader four"), "");
    const auto file = run.data_folder().parent_path().parent_path() / "config" /
                      "com.ozmira.halvo" / "trader four" / "halvo_contracts.json";

    auto seen = run.in_window("main", kCatalogueCalls);
    ASSERT_TRUE(seen) << seen.error();
    EXPECT_NE(seen->at("read").find(R"("display_formats":{"future":"yymm","forward":"ddmmyy"})"),
              std::string::npos)
        << seen->at("read");
    EXPECT_NE(seen->at("changed").find(R"("display_formats":{"future":"mmyy","forward":"ddmmyy"})"),
              std::string::npos)
        << seen->at("changed");
    EXPECT_NE(seen->at("notices").find(R"("username":"trader four")"), std::string::npos)
        << seen->at("notices");
    EXPECT_EQ(seen->at("again").rfind("refused: ", 0), 0U) << seen->at("again");
    EXPECT_NE(seen->at("again").find("PC0001.staleEdit"), std::string::npos) << seen->at("again");
    EXPECT_NE(catalogue_page_file_text(file).find("mmyy"), std::string::npos)
        << catalogue_page_file_text(file);
}

}  // namespace
}  // namespace ozmira_milestone_test
