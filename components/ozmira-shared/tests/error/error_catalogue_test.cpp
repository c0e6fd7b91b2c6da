#include "ozmira_shared/error/error_catalogue.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "ozmira_shared/codec/api.hpp"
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

// Every template, as it leaves the program (written for a peer or shown as "[CODE] message"):
// filled with its fields it reads with their values; with none of them, no placeholder is left and
// no separator dangles. Inside the program the record keeps its placeholders for a later field.
TEST(ErrorCatalogue, EveryTemplateLeavesFilled) {
    const std::regex placeholder("\\{([^}]*)\\}");
    for (const ErrorCatalogueEntry& entry : error_catalogue().entries()) {
        SCOPED_TRACE(entry.code);
        ApiError filled = api_error_from_code(entry.code);
        ApiError bare = api_error_from_code(entry.code);
        for (std::sregex_iterator
                 it(entry.message_template.begin(), entry.message_template.end(), placeholder),
             end;
             it != end; ++it) {
            filled.with_field((*it)[1].str(), "<" + (*it)[1].str() + ">");
        }
        for (const ApiError& error : {filled, bare}) {
            auto written = codec::write_text(error);
            ASSERT_TRUE(written);
            auto read = codec::read_text<ApiError>(*written);
            ASSERT_TRUE(read);
            const std::string& text = read->error_msg;
            EXPECT_EQ(text.find('{'), std::string::npos) << text;
            EXPECT_FALSE(text.ends_with(":") || text.ends_with(" ") || text.empty()) << text;
            EXPECT_EQ(text.find(": )"), std::string::npos) << text;
            EXPECT_EQ(to_display_string(error), "[" + entry.code + "] " + text);
        }
        EXPECT_EQ(bare.error_msg, entry.message_template);
    }
    // The forms a reader meets, among them the order event's.
    const struct {
        const char* code;
        const char* shown;
    } bare_forms[] = {
        {"OR0001", "Failed to process order event"},
        {"BW0001", "Failed to launch broker worker"},
        {"TH0001", "Theme not allowed"},
        {"VKM0002", "VKM WebSocket error"},
        {"AU0111", "No trade endpoint configured for environment"},
    };
    for (const auto& form : bare_forms) {
        EXPECT_EQ(filled_error_text(api_error_from_code(form.code).error_msg), form.shown);
    }
    EXPECT_EQ(
        filled_error_text(api_error_from_code("BW0001").with_field("detail", "gone").error_msg),
        "Failed to launch broker worker: gone");
    EXPECT_EQ(to_display_string(api_error_from_code("VKM0002")
                                    .with_field("error_code", "7")
                                    .with_field("error_message", "no")),
              "[VKM0002] VKM WebSocket error 7: no");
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
