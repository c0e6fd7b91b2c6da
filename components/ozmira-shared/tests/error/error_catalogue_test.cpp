/*
 * Checks the shared table of error codes as a whole and the text shown to a reader. Walking the
 * entries guards the shape, uniqueness, order and vocabulary of the table, and api_error_from_code
 * turns entries into records. Records keep their placeholders in error_msg; to_display_string
 * fills or removes them only when showing. A new code, action word or placeholder name therefore
 * has to be entered in the expectations here as well.
 */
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
    // Adding or removing an entry changes this count, and may shift the positions checked below.
    ASSERT_EQ(catalogue.size(), 81u);

    std::set<std::string> seen;
    const std::regex code_shape("[A-Z]{2,3}[0-9]{4}");
    for (const ErrorCatalogueEntry& entry : catalogue.entries()) {
        // regex_match needs the whole code to fit: two or three capitals, then four digits, as in
        // VKM0001.
        EXPECT_TRUE(std::regex_match(entry.code, code_shape)) << entry.code;
        EXPECT_TRUE(seen.insert(entry.code).second) << "duplicate " << entry.code;
        // Compares addresses, so the lookup must return the stored entry itself and not a copy or
        // an earlier duplicate.
        EXPECT_EQ(catalogue.find(entry.code), &entry) << entry.code;
    }

    // The order is fixed: a few positions across the table.
    const auto entries = catalogue.entries();
    // An entry inserted before index 8 would move FL0001 and the later ones, so these few
    // positions notice most shifts.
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
    // Matches from an opening brace to the nearest closing one, so two placeholders in one
    // template are found separately.
    const std::regex placeholder("\\{[^}]*\\}");
    for (const ErrorCatalogueEntry& entry : error_catalogue().entries()) {
        if (entry.action) {
            EXPECT_TRUE(actions.contains(*entry.action)) << entry.code;
        }
        // A default-constructed iterator marks the end of the matches, so a template without
        // placeholders skips the loop.
        for (std::sregex_iterator
                 it(entry.message_template.begin(), entry.message_template.end(), placeholder),
             end;
             it != end; ++it) {
            EXPECT_TRUE(placeholders.contains(it->str())) << entry.code << ": " << it->str();
        }
    }
}

// The message part of "[CODE] message".
std::string shown_message(const ApiError& error) {
    const std::string shown = to_display_string(error);
    EXPECT_TRUE(shown.starts_with("[" + error.error_code + "] ")) << shown;
    // The 3 stands for the two brackets and the space: for OR0001 the message starts at 6 + 3 = 9.
    return shown.substr(error.error_code.size() + 3);
}

// Every template as a reader meets it ("[CODE] message"): with its fields it reads with their
// values; with none, no placeholder is left and no separator dangles. The records themselves keep
// the template, placeholders and all, as stored and exchanged records carry them.
TEST(ErrorCatalogue, EveryTemplateIsShownFilled) {
    // The group captures the bare name, which is what with_field takes as a key.
    const std::regex placeholder("\\{([^}]*)\\}");
    for (const ErrorCatalogueEntry& entry : error_catalogue().entries()) {
        SCOPED_TRACE(entry.code);
        const ApiError bare = api_error_from_code(entry.code);
        ApiError filled = bare;
        ApiError late = bare;  // fields named after the message was set: shown filled all the same
        std::string expected = entry.message_template;
        for (std::sregex_iterator
                 it(entry.message_template.begin(), entry.message_template.end(), placeholder),
             end;
             it != end; ++it) {
            const std::string name = (*it)[1].str();
            filled.with_field(name, "<" + name + ">");
            // Goes round with_field on purpose for the comparison: the field is stored but
            // error_msg keeps its template, so any filling must happen at display time.
            late.error_fields.push_back({name, "<" + name + ">"});
            // Builds the expected text without the code under test. The name goes into a regex
            // unescaped, so it must hold no special characters.
            expected =
                std::regex_replace(expected, std::regex("\\{" + name + "\\}"), "<" + name + ">");
        }
        EXPECT_EQ(bare.error_msg, entry.message_template);
        EXPECT_EQ(late.error_msg, entry.message_template);
        EXPECT_EQ(shown_message(filled), expected);
        EXPECT_EQ(shown_message(late), expected);
        const std::string shown = shown_message(bare);
        EXPECT_EQ(shown.find('{'), std::string::npos) << shown;
        // Removing a placeholder must take its punctuation along: a colon or space at the end, a
        // double space or an empty ": )" would show that it was left behind.
        EXPECT_FALSE(shown.empty() || shown.ends_with(":") || shown.ends_with(" ") ||
                     shown.find("  ") != std::string::npos ||
                     shown.find(": )") != std::string::npos)
            << shown;
    }

    // Missing fields take their separators with them. With only detail, the space before {worker}
    // goes and the colon stays; with only worker, the colon goes. In "a {b {detail}" the unclosed
    // "{b" is plain text and only " {detail}" is removed.
    const struct {
        ApiError error;
        const char* shown;
    } forms[] = {
        {api_error_from_code("OR0001"), "Failed to process order event"},
        {api_error_from_code("BW0001"), "Failed to launch broker worker"},
        {api_error_from_code("BW0001").with_field("detail", "gone"),
         "Failed to launch broker worker: gone"},
        {api_error_from_code("BW0001").with_field("worker", "vkm-1"),
         "Failed to launch broker worker vkm-1"},
        {api_error_from_code("TH0001"), "Theme not allowed"},
        {api_error_from_code("WN0002"), "Failed to build window"},
        {api_error_from_code("VKM0002"), "VKM WebSocket error"},
        {api_error_from_code("VKM0002")
             .with_field("error_code", "7")
             .with_field("error_message", "no"),
         "VKM WebSocket error 7: no"},
        {api_error_from_code("VKM0002").with_field("action_message", "wait"),
         "VKM WebSocket error (action: wait)"},
        // Braces that name no placeholder are text, in a value as in the message.
        {api_error_from_code("IN0001").with_field("detail", "{\"a\":1} {}"),
         "Internal server error: {\"a\":1} {}"},
        {api_error_from_code("IN0001").with_message("set {x} {detail"), "set {x} {detail"},
        {api_error_from_code("IN0001").with_message("a {b {detail}"), "a {b"},
    };
    for (const auto& form : forms) EXPECT_EQ(shown_message(form.error), form.shown);
}

TEST(ErrorCatalogue, TheTwelveCodesWithoutActionGiveRecordsWithoutAction) {
    // Unknown codes have no action either, so the message check proves that these are real
    // entries. The count of 12 afterwards shows that no other entry lacks an action.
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
    // Covers a wrong case, spaces on either side, a code one character short or long, and the
    // empty string; a miss gives a null pointer, so callers must test for it.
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
    // A local catalogue, so the shared table stays untouched. The second add neither replaces the
    // template nor raises the size.
    ErrorCatalogue catalogue;
    catalogue.add("XX0001", "first", "RETRY");
    catalogue.add("XX0001", "second", std::nullopt);
    ASSERT_EQ(catalogue.size(), 1u);
    EXPECT_EQ(catalogue.find("XX0001")->message_template, "first");
}

}  // namespace
}  // namespace ozmira_shared::error
