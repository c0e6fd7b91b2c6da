#include "ozmira_shared/error/error_catalogue.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "ozmira_shared/error/error_handler.hpp"

namespace ozmira_shared::error {
namespace {

TEST(ErrorCatalogue, HoldsEightyOneDistinctWellFormedCodesInTableOrder) {
    const ErrorCatalogue& catalogue = error_catalogue();
    ASSERT_EQ(catalogue.size(), 81u);

    std::set<std::string> seen;
    const std::regex code_shape("[A-Z]{2,3}[0-9]{4}");
    for (const ErrorCatalogueEntry& entry : catalogue.entries()) {
        EXPECT_TRUE(std::regex_match(entry.code, code_shape)) << entry.code;
        EXPECT_TRUE(seen.insert(entry.code).second) << "duplicate " << entry.code;
        EXPECT_EQ(catalogue.find(entry.code), &entry) << entry.code;
    }

    // The order is fixed: a few positions across the table.
    const auto entries = catalogue.entries();
    EXPECT_EQ(entries.front().code, "PC0001");
    EXPECT_EQ(entries[8].code, "FL0001");
    EXPECT_EQ(entries[31].code, "NT0002");
    EXPECT_EQ(entries[55].code, "VKM0001");
    EXPECT_EQ(entries[72].code, "OR0001");
    EXPECT_EQ(entries.back().code, "MD2104");
}

TEST(ErrorCatalogue, ActionWordsAndPlaceholdersComeFromTheKnownSets) {
    const std::set<std::string> actions = {
        "RETRY",        "CONTACT_SUPPORT",        "RESET_TO_DEFAULT",
        "CHECK_INPUTS", "CHECK_EXPORT_LOCATION",  "CHOOSE_LIGHT_OR_DARK",
        "RELOGIN",      "UPDATE_NETWORK_SETTINGS"};
    const std::set<std::string> placeholders = {
        "{detail}", "{theme}",      "{user_id}",       "{window_id}",     "{worker}",
        "{env}",    "{error_code}", "{error_message}", "{action_message}"};
    const std::regex placeholder("\\{[^}]*\\}");
    for (const ErrorCatalogueEntry& entry : error_catalogue().entries()) {
        if (entry.action) {
            EXPECT_TRUE(actions.contains(*entry.action)) << entry.code;
        }
        for (std::sregex_iterator
                 it(entry.message_template.begin(), entry.message_template.end(), placeholder),
             end;
             it != end; ++it) {
            EXPECT_TRUE(placeholders.contains(it->str())) << entry.code << ": " << it->str();
        }
    }
}

TEST(ErrorCatalogue, TheTwelveCodesWithoutActionGiveRecordsWithoutAction) {
    const std::vector<std::string> no_action = {"PC0001", "AM0001", "AS0001", "MN0001",
                                                "MN0002", "MN0003", "MN0004", "MN0005",
                                                "LO0001", "LO0002", "ST0007", "ST0010"};
    for (const std::string& code : no_action) {
        const ApiError error = api_error_from_code(code);
        EXPECT_EQ(error.error_action, std::nullopt) << code;
        EXPECT_NE(error.error_msg, "Unknown error") << code;
    }
    const auto without =
        std::count_if(error_catalogue().entries().begin(), error_catalogue().entries().end(),
                      [](const ErrorCatalogueEntry& e) { return !e.action; });
    EXPECT_EQ(without, 12);
}

TEST(ErrorCatalogue, LookupIsExactAndCaseSensitive) {
    const ErrorCatalogue& catalogue = error_catalogue();
    EXPECT_NE(catalogue.find("NT0002"), nullptr);
    for (const char* miss : {"nt0002", "NT0002 ", " NT0002", "NT000", "NT00021", "NT", "", "NT0101",
                             "OR1002", "RTS0003", "UPDATER_INSTALL_FAILED"}) {
        EXPECT_EQ(catalogue.find(miss), nullptr) << '"' << miss << '"';
    }
}

TEST(ErrorCatalogue, TheShellNameIsWebView) {
    EXPECT_EQ(api_error_from_code("WN0003").error_msg, "WebView window operation failed: {detail}");
    EXPECT_EQ(api_error_from_code("TA0001").error_msg, "WebView error: {detail}");
}

TEST(ErrorCatalogue, AddingACodeTwiceKeepsTheFirstEntry) {
    ErrorCatalogue catalogue;
    catalogue.add("XX0001", "first", "RETRY");
    catalogue.add("XX0001", "second", std::nullopt);
    ASSERT_EQ(catalogue.size(), 1u);
    EXPECT_EQ(catalogue.find("XX0001")->message_template, "first");
}

}  // namespace
}  // namespace ozmira_shared::error
