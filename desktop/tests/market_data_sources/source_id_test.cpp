// A source identity as its key and a key as its identity: the forms, the checks in their order,
// the error records the pages see, and which keys come back as the identity that built them.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "sources_support.hpp"
#include "state/marketdata_state/market_data_source_id.hpp"

namespace ozmira_halvo::state::marketdata_state {
namespace {

using test_support::expect_error;

// Either the key or the refusal: code and message (MD3001-MD3003 carry no error key).
struct KeyOutcome {
    // Set when the identity is expected to build, empty when a refusal is expected. The loop below
    // picks its branch from this alone, so a row for a refusal has to leave it empty; `code` and
    // `message` are read only then.
    std::optional<std::string> key;
    std::string code;
    std::string message;
};

KeyOutcome built(std::string key) {
    return {std::move(key), {}, {}};
}
KeyOutcome refused(std::string code, std::string message) {
    return {std::nullopt, std::move(code), std::move(message)};
}

// An absent part and an empty one are different inputs here: `std::nullopt` for the dock says no
// key was given, while "" is a key that was given but is blank. The rows below rely on the two
// being refused with different messages.
MarketDataSourceId window(std::string label, std::optional<std::string> dock,
                          std::optional<std::string> panel) {
    return {MarketDataSourceType::window, std::move(label), std::move(dock), std::move(panel)};
}
// The panel defaults to absent because a task's key is made of name and id alone. One row passes a
// panel anyway, to pin that it does not reach the key.
MarketDataSourceId task(std::string name, std::optional<std::string> id,
                        std::optional<std::string> panel = std::nullopt) {
    return {MarketDataSourceType::task, std::move(name), std::move(id), std::move(panel)};
}

TEST(MarketDataSourceKey, BuildsEachFormOrRefusesInTheCheckOrder) {
    // Used by the rows where exactly one of the pair is present. That check comes before the check
    // for blank parts, so window("main", "", nullopt) gets this message and not the one about a
    // missing dockview key.
    const std::string both = "window source id must include both dockview key and panel id";
    const struct {
        const char* name;
        MarketDataSourceId id;
        KeyOutcome outcome;
    } rows[] = {
        {"whole window", window("main", std::nullopt, std::nullopt), built("window:main")},
        {"panel", window("main", "dock", "p1"), built("window:main:dock:p1")},
        {"parts copied verbatim", window(" Main ", " d ", "P 1"), built("window: Main : d :P 1")},
        {"label first", window("", std::nullopt, "p1"),
         refused("MD3002", "window source id is missing window label")},
        {"dockview key alone", window("main", "dock", std::nullopt), refused("MD3002", both)},
        {"empty dockview key alone: emptiness is looked at only for a pair",
         window("main", "", std::nullopt), refused("MD3002", both)},
        {"panel id alone", window("main", std::nullopt, "p1"), refused("MD3002", both)},
        {"empty dockview key", window("main", "", "p1"),
         refused("MD3002", "window source id is missing dockview key")},
        {"empty panel id", window("main", "dock", ""),
         refused("MD3002", "window source id is missing panel id")},
        {"both empty: the dockview key first", window("main", "", ""),
         refused("MD3002", "window source id is missing dockview key")},
        {"task", task("monitoring", "central"), built("task:monitoring:central")},
        {"a task's panel id is ignored", task("monitoring", "central", "p1"),
         built("task:monitoring:central")},
        {"task without id", task("monitoring", std::nullopt),
         refused("MD3003", "task source id is missing task id")},
        {"task with empty id", task("monitoring", ""),
         refused("MD3003", "task source id is missing task id")},
        {"task with neither: the id first", task("", ""),
         refused("MD3003", "task source id is missing task id")},
        {"task without name", task("", "central"),
         refused("MD3003", "task source id is missing task name")},
        {"a part holding ':' still builds", window("a:b", std::nullopt, std::nullopt),
         built("window:a:b")},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        auto key = market_data_source_id_from_dto(row.id);
        // Success rows end with the `continue`; without it they would fall through to the check
        // that the call was refused. The ASSERT comes before the dereference, so a wrongly refused
        // row stops the test instead of reading a key that is not there.
        if (row.outcome.key) {
            ASSERT_TRUE(key) << key.error().error_msg;
            EXPECT_EQ(*key, *row.outcome.key);
            continue;
        }
        ASSERT_FALSE(key) << *key;
        expect_error(key.error(), row.outcome.code, row.outcome.message, std::nullopt);
        EXPECT_TRUE(key.error().error_fields.empty());
        // The catalogue's suggested action stays.
        EXPECT_TRUE(key.error().error_action.has_value());
    }
}

TEST(MarketDataSourceKey, ParsesEachFormOrNamesTheFault) {
    // The number of parts is judged before their content. "window:" has two parts, which is no
    // window form, so it is MD3004 although its label is blank; "window::dock:p1" has the right
    // four and reaches the MD3002 check for the label. Blank parts are then reported from left to
    // right, so "task::" names the task name first, whereas building a key from a task with
    // neither part names the id first. Kinds are matched with their case, hence the refusal of
    // "Window:a".
    const struct {
        const char* text;
        // Empty for a refusal. Where it is set, the row's code and message stay blank and are not
        // looked at.
        std::optional<MarketDataSourceId> id;
        std::string code;
        std::string message;
    } rows[] = {
        {"window:main", window("main", std::nullopt, std::nullopt), {}, {}},
        {"window:main:dock:p1", window("main", "dock", "p1"), {}, {}},
        {"task:monitoring:central", task("monitoring", "central"), {}, {}},
        {"", std::nullopt, "MD3001", "empty market data source id provided"},
        {"task::central", std::nullopt, "MD3003", "task source id is missing task name"},
        {"task:monitoring:", std::nullopt, "MD3003", "task source id is missing task id"},
        {"task::", std::nullopt, "MD3003", "task source id is missing task name"},
        {"window::dock:p1", std::nullopt, "MD3002", "window source id is missing window label"},
        {"window:main::p1", std::nullopt, "MD3002", "window source id is missing dockview key"},
        {"window:main:dock:", std::nullopt, "MD3002", "window source id is missing panel id"},
        {"window:", std::nullopt, "MD3004", "unknown or invalid market data source kind 'window'"},
        {"Window:a", std::nullopt, "MD3004", "unknown or invalid market data source kind 'Window'"},
        {"TASK:a:b", std::nullopt, "MD3004", "unknown or invalid market data source kind 'TASK'"},
        {"window:a:b", std::nullopt, "MD3004",
         "unknown or invalid market data source kind 'window'"},
        {"task:monitoring", std::nullopt, "MD3004",
         "unknown or invalid market data source kind 'task'"},
        {"window:a:b:c:d", std::nullopt, "MD3004",
         "unknown or invalid market data source kind 'window'"},
        {"main", std::nullopt, "MD3004", "unknown or invalid market data source kind 'main'"},
        {":", std::nullopt, "MD3004", "unknown or invalid market data source kind ''"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text);
        auto id = parse_market_data_source_id(row.text);
        if (row.id) {
            ASSERT_TRUE(id) << id.error().error_msg;
            EXPECT_EQ(*id, *row.id);
            continue;
        }
        ASSERT_FALSE(id);
        // Only the malformed shapes carry a key, the code itself.
        expect_error(id.error(), row.code, row.message,
                     row.code == "MD3004" ? std::optional<std::string>("MD3004") : std::nullopt);
        EXPECT_TRUE(id.error().error_fields.empty());
    }
}

// Keys whose parts hold no ":" come back as the identity that built them; a part holding ":"
// builds a key that does not (a refusal, or another identity).
TEST(MarketDataSourceKey, RoundTripsOnlyWithoutColonsInTheParts) {
    // Letters, digits, spaces and "-" in the parts survive the trip; only ":" divides a key. Both
    // window forms and the task form are covered.
    const std::vector<MarketDataSourceId> clean = {
        window("main", std::nullopt, std::nullopt),
        window("Main 2", "dock-a", "panel 7"),
        task("monitoring", "central"),
    };
    for (const auto& id : clean) {
        const auto key = market_data_source_id_from_dto(id).value();
        SCOPED_TRACE(key);
        auto back = parse_market_data_source_id(key);
        ASSERT_TRUE(back) << back.error().error_msg;
        EXPECT_EQ(*back, id);
        // The second trip has to give the same text as well, since the key is what records are
        // looked up by: an identity that compared equal but built another key would miss its own
        // entry.
        EXPECT_EQ(market_data_source_id_from_dto(*back).value(), key);
    }
    // How the trip fails depends on the number of parts that result. "a:b" gives "window:a:b",
    // three parts, which is refused. "a:b:c" gives "window:a:b:c", four parts, which parses
    // without an error as label "a", dockview key "b" and panel "c". So a successful parse does
    // not prove that the identity is the one that built the key.
    const std::vector<MarketDataSourceId> colons = {
        window("a:b", std::nullopt, std::nullopt),
        window("a:b:c", std::nullopt, std::nullopt),
        window("m", "d:k", "p"),
        window("m", "d", "p:q"),
        task("mon:x", "c"),
        task("mon", "c:d"),
    };
    for (const auto& id : colons) {
        const auto key = market_data_source_id_from_dto(id).value();
        SCOPED_TRACE(key);
        auto back = parse_market_data_source_id(key);
        // Either result is accepted, a refusal or a different identity. The order matters, because
        // `*back` may be read only when the parse succeeded.
        EXPECT_TRUE(!back || *back != id);
    }
}

}  // namespace
}  // namespace ozmira_halvo::state::marketdata_state
