// The program's command table: the names pages may invoke, their kinds, that every bound row's
// entry takes its row's parameters, and that the page's generated table lists the same keys.
#include "api/register/command_table.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <string>

#include "api/register/command_frame.hpp"
#include "ozmira_shared/codec/api.hpp"

namespace ozmira_halvo::command_frame_test {
namespace {

namespace reg = api::register_;

// The row count, the length bounds and the list of sync names are written out by hand, so adding,
// removing or renaming a row, or changing its kind, can mean editing this test along with the
// table.
TEST(CommandTable, HoldsEveryCommandOnceWithItsKind) {
    const auto rows = reg::command_table().rows();
    EXPECT_EQ(rows.size(), 101U);
    std::set<std::string_view> names;
    std::set<std::string_view> sync;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // A set's insert reports false in `second` when the name is already there, which is how a
        // repeated row shows up.
        EXPECT_TRUE(names.insert(row.name).second) << "twice";
        EXPECT_GE(row.name.size(), 5U);
        EXPECT_LE(row.name.size(), 34U);
        // Digits, capitals and hyphens fail here, since only lower-case letters and underscores
        // may occur in a name.
        EXPECT_EQ(row.name.find_first_not_of("abcdefghijklmnopqrstuvwxyz_"),
                  std::string_view::npos);
        // The addresses are compared, not the contents: the lookup has to return the very element
        // that `rows()` exposes, so a table that handed out copies would fail.
        EXPECT_EQ(reg::command_table().find(row.name), &row);
        if (row.kind == reg::CommandKind::sync) sync.insert(row.name);
        EXPECT_FALSE(row.owner.empty());
        EXPECT_FALSE(row.result.empty());
    }
    // The sets must be equal, so a row that becomes sync without being listed fails just as a
    // listed one that stops being sync does.
    EXPECT_EQ(sync,
              (std::set<std::string_view>{
                  "get_product_market_data_providers", "get_session", "list_broker_connections",
                  "get_runtime_config", "confirm_main_window_close", "create_workspace",
                  "delete_workspace", "list_workspaces", "rename_workspace", "show_window_by_label",
                  "get_account_summary", "list_trading_accounts", "app_stats", "get_app_settings",
                  "system_stats"}));
    EXPECT_EQ(*names.begin(), std::string_view("acknowledge_order_alert"));
}

TEST(CommandTable, EveryBoundRowTakesItsParametersAndTheRestAreListed) {
    std::ostringstream unbound;
    std::size_t bound = 0;
    for (const auto& row : reg::command_table().rows()) {
        // A row without an entry is reported in the output but does not fail the test.
        if (row.entry == nullptr) {
            unbound << "  " << row.name << " (" << row.owner << ")\n";
            continue;
        }
        ++bound;
        EXPECT_TRUE(reg::entry_serves(row, *row.entry)) << row.name;
    }
    // Rows still waiting for their body, with the area that serves each.
    std::cout << "bound rows: " << bound << "; not bound yet:\n" << unbound.str();
    // At least one bound row is required, otherwise the loop could pass without having checked a
    // single entry.
    EXPECT_GT(bound, 0U);
}

// The page's table, as written in the generated file: name to kind and argument keys.
std::map<std::string, std::string> page_commands() {
    // A file that cannot be opened gives an empty text, so the marker is not found and the empty
    // map returned then fails the comparison in the test below.
    std::ifstream in(OZMIRA_FRONT_END_GENERATED_TYPES);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::string start = "export const COMMANDS = ";
    const auto from = text.find(start);
    if (from == std::string::npos) return {};
    const auto to = text.find(" as const", from);
    // `from` is the position of the marker itself, so its length is added to the start and taken
    // off the count, leaving just the object literal between the marker and " as const".
    auto table = ozmira_shared::codec::parse_value(
        std::string_view(text).substr(from + start.size(), to - from - start.size()));
    EXPECT_TRUE(table) << (table ? "" : table.error().text());
    std::map<std::string, std::string> out;
    if (!table) return out;
    for (const auto& [name, shape] : table->as_object())
        out[name] = ozmira_shared::codec::value_text(shape);
    return out;
}

TEST(CommandTable, ThePagesGeneratedTableNamesTheSameArguments) {
    std::map<std::string, std::string> expected;
    for (const auto& row : reg::command_table().rows()) {
        std::string args;
        bool raw = false;
        for (const auto& param : row.params()) {
            if (param.kind == reg::ParamKind::raw) raw = true;
            // Neither a window nor a raw parameter is listed among the argument keys; a raw one
            // shows only as the `raw` member added at the end.
            if (param.kind == reg::ParamKind::window || param.kind == reg::ParamKind::raw) continue;
            // A required `a` followed by an optional `b` gives "a","b?", in the order of the row's
            // parameters.
            args += std::string(args.empty() ? "" : ",") + "\"" + std::string(param.name) +
                    (param.optional ? "?" : "") + "\"";
        }
        // Members sorted by name, as the value tree writes them.
        expected[std::string(row.name)] = "{\"args\":[" + args + "],\"kind\":\"" +
                                          (row.kind == reg::CommandKind::sync ? "sync" : "async") +
                                          "\"" + (raw ? ",\"raw\":true" : "") + "}";
    }
    // Whole maps are compared, so a command found on one side only fails as well as one whose
    // arguments differ.
    EXPECT_EQ(page_commands(), expected);
}

}  // namespace
}  // namespace ozmira_halvo::command_frame_test
