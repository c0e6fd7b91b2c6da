// The monitoring rules file: what loads (and what is refused with which code), the exact written
// form, a failed save that leaves the last good file, and saves that finish out of order.
#include "services/monitor_services/monitor_rules_file.hpp"

#include <sys/stat.h>

#include <string>
#include <thread>
#include <vector>

#include "ozmira_shared/codec/api.hpp"
#include "support.hpp"

namespace {

using namespace persistence_test;
using ozmira_halvo::domain::monitoring::MonitorConstantOperand;
using ozmira_halvo::domain::monitoring::MonitorMarketDataOperand;
using ozmira_halvo::domain::monitoring::MonitorRule;
using ozmira_halvo::services::monitor_services::load_monitor_json_file;
using ozmira_halvo::services::monitor_services::MonitorRulesSaveOrder;
using ozmira_halvo::services::monitor_services::save_monitor_json_file;

// A rule the load accepts as it stands. Tests that need a refused set start from it and spoil one
// thing, such as the data age or a repeated id.
MonitorRule rules_file_rule(std::string id) {
    MonitorRule r;
    r.id = std::move(id);
    r.name = "Above";
    r.enabled = true;
    r.left = MonitorMarketDataOperand{"A"};
    r.right = MonitorConstantOperand{100};
    r.stale_after_seconds = 60;
    return r;
}

// The ids run from r0 to r(n-1) and never repeat, so when 129 of these are refused, the number of
// rules is the cause and not a duplicate id.
std::vector<MonitorRule> rules_file_rules(int n) {
    std::vector<MonitorRule> out;
    for (int i = 0; i < n; ++i) out.push_back(rules_file_rule("r" + std::to_string(i)));
    return out;
}

// Goes straight to the codec instead of through the save, because the save would refuse some of
// the sets these tests need on disk, such as one with 129 rules.
std::string rules_file_text(const std::vector<MonitorRule>& rules) {
    return *ozmira_shared::codec::write_pretty(rules);
}

// The load's answer: "" with the rule count, or the error code.
std::string load_outcome(const fs::path& path) {
    auto loaded = load_monitor_json_file(path);
    return loaded ? "ok " + std::to_string(loaded->size()) : loaded.error().error_code;
}

// The order in which a directory is iterated is unspecified, so the names are sorted before they
// are compared with a fixed list.
std::vector<std::string> rules_folder_names(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

TEST(MonitorRulesFile, LoadsOneArrayOfAValidRuleSet) {
    TempFolder dir;
    const fs::path path = dir / "alice" / "monitor-rules.json";
    // A missing file means an empty rule set, unlike a file that exists with zero bytes, which is
    // refused below.
    EXPECT_EQ(load_outcome(path), "ok 0") << "no file";

    // The pretty form ends in a line break and a closing bracket. The trailing comma case cuts
    // those two characters off and puts them back behind a comma.
    const std::string one = rules_file_text(rules_file_rules(1));
    auto invalid = rules_file_rule("a");
    invalid.stale_after_seconds = 1;
    // The JSON of one rule sits at the front of 8,388,608 bytes and spaces fill the rest. White
    // space after the array is allowed, so one more space changes only the size and the outcome
    // turns from "ok 1" to MN0003.
    std::string exact(std::size_t{8} * 1024 * 1024, ' ');
    exact.replace(0, one.size(), one);
    // Two kinds of refusal are kept apart: MN0003 when the bytes are too many or do not decode as
    // an array of rules, MN0001 when they decode but the rule set breaks a rule of validity.
    const struct {
        const char* name;
        std::string bytes;
        std::string outcome;
    } cases[] = {
        {"the empty array", "[]", "ok 0"},
        {"white space around", " \t\r\n[]\n ", "ok 0"},
        {"zero bytes", "", "MN0003"},
        {"white space only", " \n", "MN0003"},
        {"a byte-order mark", "\xEF\xBB\xBF[]", "MN0003"},
        {"an object", "{}", "MN0003"},
        {"a trailing comma", one.substr(0, one.size() - 2) + ",\n]", "MN0003"},
        {"a second value", "[] []", "MN0003"},
        {"exactly 8 MiB", exact, "ok 1"},
        {"one byte more", exact + " ", "MN0003"},
        {"129 rules", rules_file_text(rules_file_rules(129)), "MN0001"},
        {"a repeated id", rules_file_text({rules_file_rule("a"), rules_file_rule("a")}), "MN0001"},
        {"an invalid rule", rules_file_text({invalid}), "MN0001"},
        {"a rule without its data age", R"([["a","n",true,{"kind":"constant","value":1},"gt"]])",
         "MN0003"},
    };
    for (const auto& c : cases) {
        write_file(path, c.bytes);
        EXPECT_EQ(load_outcome(path), c.outcome) << c.name;
        EXPECT_EQ(read_file(path), c.bytes) << c.name << ": a load never writes";
    }
    // The file has to go first, since a folder cannot be created where a file already stands.
    fs::remove(path);
    fs::create_directory(path);
    EXPECT_EQ(load_outcome(path), "MN0003") << "a folder at the path";
}

TEST(MonitorRulesFile, WritesTheIndentedFormAndDropsUnknownKeys) {
    TempFolder dir;
    const fs::path path = dir / "bob" / "nested" / "monitor-rules.json";
    // Neither "bob" nor "nested" has been made here, so the save has to create the missing parent
    // folders itself.
    ASSERT_TRUE(save_monitor_json_file(path, {}));
    EXPECT_EQ(read_file(path), "[]");

    // The input has an unknown key, a whole number as the constant, and no additionalConditions,
    // matchMode or conditionJoins. The load accepts all of this.
    write_file(
        path,
        R"([{"id":"r1","name":"Above","enabled":true,"note":"kept?","left":{"kind":"market_data",)"
        R"("contract_id":"A","field":"last_price"},"comparison":"gt","right":{"kind":"constant",)"
        R"("value":100},"staleAfterSeconds":60}])");
    auto loaded = load_monitor_json_file(path);
    ASSERT_TRUE(loaded);
    ASSERT_TRUE(save_monitor_json_file(path, *loaded));
    // Saving normalises the rule: "note" is gone, 100 becomes 100.0, and the three absent keys
    // appear with their defaults. Key order and indentation are part of the comparison.
    EXPECT_EQ(read_file(path), R"([
  {
    "id": "r1",
    "name": "Above",
    "enabled": true,
    "left": {
      "kind": "market_data",
      "contract_id": "A",
      "field": "last_price"
    },
    "comparison": "gt",
    "right": {
      "kind": "constant",
      "value": 100.0
    },
    "staleAfterSeconds": 60,
    "additionalConditions": [],
    "matchMode": "all",
    "conditionJoins": []
  }
])");
    // The rules file must be alone in its folder, which shows that no temporary file outlives a
    // successful save.
    EXPECT_EQ(rules_folder_names(path.parent_path()),
              std::vector<std::string>{"monitor-rules.json"});
}

TEST(MonitorRulesFile, AFailedSaveLeavesTheLastGoodFile) {
    TempFolder dir;
    const fs::path path = dir / "carol" / "monitor-rules.json";
    ASSERT_TRUE(save_monitor_json_file(path, rules_file_rules(2)));
    const std::string good = read_file(path);

    // The save validates the list as the load does, so it cannot write a file that the next load
    // would refuse.
    auto refused = save_monitor_json_file(path, rules_file_rules(129));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().error_code, "MN0001");
    EXPECT_TRUE(refused.error().error_fields.empty());
    EXPECT_EQ(read_file(path), good);

    // A folder that takes no new file: the temporary file cannot be made, nothing is left.
    ASSERT_EQ(::chmod(path.parent_path().c_str(), 0500), 0);
    // Mode 0500 still lets the folder be listed and entered but not added to. The result is only
    // stored here and checked after the mode is restored, so a failing assertion cannot leave a
    // locked folder behind.
    auto denied = save_monitor_json_file(path, rules_file_rules(3));
    ::chmod(path.parent_path().c_str(), 0700);
    // Root is not bound by the permission bits, so for root this save may succeed and its outcome
    // is not checked.
    if (::geteuid() != 0) {
        ASSERT_FALSE(denied);
        EXPECT_EQ(denied.error().error_code, "MN0003");
        EXPECT_EQ(read_file(path), good);
    }
    EXPECT_EQ(rules_folder_names(path.parent_path()),
              std::vector<std::string>{"monitor-rules.json"});

    // A bare file name has no parent folder, and the save refuses it instead of writing to the
    // working directory.
    auto no_folder = save_monitor_json_file("monitor-rules.json", rules_file_rules(1));
    ASSERT_FALSE(no_folder);
    EXPECT_EQ(no_folder.error().error_code, "MN0003");
}

TEST(MonitorRulesFile, ASaveHandedOverLaterAlwaysStands) {
    TempFolder dir;
    const fs::path path = dir / "dave" / "monitor-rules.json";
    MonitorRulesSaveOrder order;
    // The order in which tickets are taken decides which list is newer, not the order in which the
    // saves run.
    const auto first = order.take_ticket();
    const auto second = order.take_ticket();
    // The second save lands first (the first one's job was held on the pool past its waiter's
    // deadline); the first one, finishing late, must not put the older list back.
    ASSERT_TRUE(order.save(second, path, rules_file_rules(2)));
    // The overtaken save still reports success. It just leaves the two rules on disk, as the load
    // afterwards shows.
    ASSERT_TRUE(order.save(first, path, rules_file_rules(1)));
    EXPECT_EQ(load_outcome(path), "ok 2");

    // Another user's file keeps its own order.
    const fs::path other = dir / "erin" / "monitor-rules.json";
    // The first ticket is already out of date for dave's path, yet it is accepted here, because
    // tickets are compared per path.
    ASSERT_TRUE(order.save(first, other, rules_file_rules(3)));
    EXPECT_EQ(load_outcome(other), "ok 3");

    // Saves on several threads at once: whatever the interleaving, the newest ticket's list stands.
    std::vector<std::uint64_t> tickets;
    // Ticket i saves i + 1 rules, so the count on disk tells which save stood. The newest ticket,
    // index 7, gives "ok 8".
    for (int i = 0; i < 8; ++i) tickets.push_back(order.take_ticket());
    std::vector<std::thread> savers;
    // The threads start with the newest ticket, which makes it likely that older saves arrive
    // after it and have to be dropped.
    for (int i = 7; i >= 0; --i)
        savers.emplace_back(
            [&, i] { (void)order.save(tickets[i], path, rules_file_rules(i + 1)); });
    // The lambdas refer to locals of this test, and the file is final only when the last saver is
    // done, so the join comes before the load.
    for (auto& t : savers) t.join();
    EXPECT_EQ(load_outcome(path), "ok 8");
}

}  // namespace
