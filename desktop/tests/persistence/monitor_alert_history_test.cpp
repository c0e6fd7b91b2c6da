// The alert history folder: names by time and id, pages of 200 newest first with their cursors,
// what a walk passes over, corrupt files, acknowledgements in place, the prune by name, and a
// write whose rename fails.
#include "services/monitor_services/monitor_alert_history.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <limits>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "monitor_alert_support.hpp"
#include "ozmira_shared/codec/api.hpp"
#include "support.hpp"

namespace {

using namespace persistence_test;
using namespace ozmira_halvo::services::monitor_services;
using ozmira_halvo::domain::monitoring::MonitorAlert;
using ozmira_halvo::domain::monitoring::MonitorConstantOperand;
using ozmira_halvo::domain::monitoring::MonitorMarketDataOperand;
using ozmira_halvo::domain::monitoring::MonitorRule;
using ozmira_halvo::infra::persistence::FileSystemCalls;
using ozmira_halvo::infra::persistence::FolderSync;
using ozmira_halvo::infra::persistence::ScopedFileSystemCalls;

// A day in milliseconds: 24 * 60 * 60 * 1000 = 86,400,000.
constexpr std::uint64_t kDay = 86'400'000;
// A fixed "now" keeps names and cutoffs the same on each run. It is far below 2^53, so the
// conversion to double in at() is exact.
constexpr std::uint64_t kNowMs = 1'766'000'000'000;

std::vector<std::string> page_ids(const ozmira_halvo::dtos::monitoring::MonitorHistoryPage& page) {
    std::vector<std::string> ids;
    for (const auto& a : page.alerts) ids.push_back(a.id);
    return ids;
}

// Success becomes the empty string, so one comparison covers both outcomes and a failure prints
// its code.
std::string code(const ozmira_shared::Result<void>& r) {
    return r ? "" : r.error().error_code;
}

TEST(MonitorAlertHistory, NamesSortByTimeThenId) {
    // The fraction is dropped, not rounded: 123.75 ends as 123. Twenty padded digits make the
    // order of the names the order of the times.
    EXPECT_EQ(alert_history_file_name(history_alert(1766000000123.75, 1)),
              "00000001766000000123-" + history_id(1) + ".json");
    // Times outside the unsigned 64-bit range are clamped: -5 becomes twenty zeros and 1e30 the
    // largest value, which has exactly twenty digits. The 21 characters compared are the stamp and
    // its hyphen.
    EXPECT_EQ(alert_history_file_name(history_alert(-5, 1)).substr(0, 21), "00000000000000000000-");
    EXPECT_EQ(alert_history_file_name(history_alert(1e30, 1)).substr(0, 21),
              "18446744073709551615-");

    const std::string id = history_id(7);
    // The stamp part must be twenty characters long, and a leading plus counts as one of them. The
    // id may be in braces or without hyphens. A stamp too large for 64 bits is refused here,
    // whereas building a name clamps it.
    const struct {
        std::string name;
        std::optional<std::uint64_t> stamp;
    } names[] = {
        {"00000000000000000042-" + id + ".json", 42},
        {"+0000000000000000042-" + id + ".json", 42},
        {"0000000000000000042-" + id + ".json", std::nullopt},  // 19 digits
        {"00000000000000000042-" + id + ".json.4711.1.tmp", std::nullopt},
        {"00000000000000000042-" + id, std::nullopt},
        {"00000000000000000042-not-a-uuid.json", std::nullopt},
        {"00000000000000000042-{" + id + "}.json", 42},
        {"00000000000000000042-00000000000040008000000000000007.json", 42},
        {"99999999999999999999-" + id + ".json", std::nullopt},  // beyond 64 bits
        {"notes.json", std::nullopt},
    };
    for (const auto& n : names) EXPECT_EQ(alert_history_file_stamp(n.name), n.stamp) << n.name;
}

TEST(MonitorAlertHistory, PagesOf200NewestFirstWithTheirCursors) {
    TempFolder dir;
    const fs::path folder = dir / "alice" / "monitor-alert-history";
    // 450 alerts, two of them at the same time (ordered by id, descending).
    for (std::uint64_t i = 0; i < 450; ++i)
        ASSERT_TRUE(write_alert_history_file(
            folder, history_alert(at(kNowMs - 1000 * (i / 2 * 2)), i), FolderSync::later));
    // What every walk passes over.
    write_file(folder / "notes.txt", "x");
    // Nineteen digits, so not a history name.
    write_file(folder / ("0000000000000000042-" + history_id(1) + ".json"), "x");
    // This folder and the link below have valid names, so the walk must also look at the kind of
    // entry. Their stamps of 42 and 43 sort them behind all 450 alerts, where the third page would
    // meet them.
    fs::create_directory(folder / ("00000000000000000042-" + history_id(2) + ".json"));
    fs::create_symlink(folder / "notes.txt",
                       folder / ("00000000000000000043-" + history_id(3) + ".json"));

    // A cutoff of 0 keeps all times, so paging is tested without the retention.
    auto first = read_alert_history_page(folder, std::nullopt, std::nullopt, 0);
    ASSERT_TRUE(first) << first.error().error_code;
    ASSERT_EQ(first->alerts.size(), 200u);
    EXPECT_EQ(first->alerts[0].id, history_id(1)) << "equal times: the greater id first";
    EXPECT_EQ(first->alerts[1].id, history_id(0));
    // The cursor is the name of the last alert handed out, and the next page starts strictly below
    // it. Including it would repeat an alert, which the set below would catch.
    EXPECT_EQ(first->next_cursor, alert_history_file_name(first->alerts[199]));
    auto second = read_alert_history_page(folder, first->next_cursor, std::nullopt, 0);
    ASSERT_TRUE(second);
    ASSERT_EQ(second->alerts.size(), 200u);
    auto third = read_alert_history_page(folder, second->next_cursor, std::nullopt, 0);
    ASSERT_TRUE(third);
    // 450 - 200 - 200 leaves 50. With nothing older to fetch there is no cursor, which is how a
    // caller knows to stop.
    EXPECT_EQ(third->alerts.size(), 50u);
    EXPECT_EQ(third->next_cursor, std::nullopt);
    std::set<std::string> seen;
    for (const auto* page : {&*first, &*second, &*third})
        for (const auto& id : page_ids(*page)) EXPECT_TRUE(seen.insert(id).second) << id;
    EXPECT_EQ(seen.size(), 450u) << "no gap, no repeat";

    // A cursor that is no file name of ours is only compared, never opened as a path.
    // "../../x" sorts before every name of ours ('.' before the digits).
    auto odd = read_alert_history_page(folder, std::string("../../x"), std::nullopt, 0);
    ASSERT_TRUE(odd);
    EXPECT_TRUE(odd->alerts.empty());
    EXPECT_EQ(odd->next_cursor, std::nullopt);
    // The names here start with '0', so a cursor starting with '9' sorts above them all and gives
    // the newest page again.
    auto above = read_alert_history_page(folder, std::string("9/../../etc"), std::nullopt, 0);
    ASSERT_TRUE(above);
    ASSERT_EQ(above->alerts.size(), 200u);
    EXPECT_EQ(above->alerts[0].id, history_id(1));
}

TEST(MonitorAlertHistory, ExactlyAPageRetentionAndFilters) {
    TempFolder dir;
    const fs::path folder = dir / "monitor-alert-history";
    // One alert per millisecond, odd numbers on contract B and even ones on A.
    for (std::uint64_t i = 0; i < 200; ++i)
        ASSERT_TRUE(
            write_alert_history_file(folder, history_alert(at(kNowMs - i), i, i % 2 ? "B" : "A")));
    auto all = read_alert_history_page(folder, std::nullopt, std::nullopt, 0);
    ASSERT_TRUE(all);
    EXPECT_EQ(all->alerts.size(), 200u);
    // A full page alone does not earn a cursor; there has to be something after the 200th alert.
    EXPECT_EQ(all->next_cursor, std::nullopt);

    auto b = read_alert_history_page(folder, std::nullopt, std::string("B"), 0);
    ASSERT_TRUE(b);
    EXPECT_EQ(b->alerts.size(), 100u);
    for (const auto& a : b->alerts) EXPECT_EQ(a.rule_id, "rule-B");

    // The cutoff is inclusive: kNowMs - 9 itself stays, so alerts 0 to 9 remain.
    auto recent = read_alert_history_page(folder, std::nullopt, std::nullopt, kNowMs - 9);
    ASSERT_TRUE(recent);
    EXPECT_EQ(recent->alerts.size(), 10u) << "the ten within the cutoff";

    // A name of the history has 20 + 1 + 36 + 5 = 62 characters, so a 65-character cursor cannot
    // be one. It is refused as bad input, with another code than a corrupt file has.
    auto refused = read_alert_history_page(folder, std::string(65, '0'), std::nullopt, 0);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().error_code, "MN0001");
    // The leading space makes the filter invalid; it is refused, not trimmed.
    refused = read_alert_history_page(folder, std::nullopt, std::string(" A"), 0);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().error_code, "MN0001");

    // A folder that does not exist is an empty history and no error.
    auto missing = read_alert_history_page(dir / "none", std::nullopt, std::nullopt, 0);
    ASSERT_TRUE(missing);
    EXPECT_TRUE(missing->alerts.empty());
}

TEST(MonitorAlertHistory, CorruptFilesFailWhatReadsThem) {
    TempFolder dir;
    const fs::path folder = dir / "monitor-alert-history";
    for (std::uint64_t i = 0; i < 300; ++i)
        ASSERT_TRUE(write_alert_history_file(folder, history_alert(at(kNowMs - 1000 * i), i),
                                             FolderSync::later));
    // An old file outside the newest page whose content has another id.
    const std::string old_name = alert_history_file_name(history_alert(at(kNowMs - 299'000), 299));
    // The name carries id 299 and the content id 9999. A file counts as corrupt when the two
    // disagree, even if its content is a valid alert.
    write_file(folder / old_name,
               *ozmira_shared::codec::write_text(history_alert(at(kNowMs - 299'000), 9999)));
    EXPECT_TRUE(read_alert_history_page(folder, std::nullopt, std::nullopt, 0))
        << "without a filter only the page's files are opened";
    // The contract is known only from the content, so files have to be opened to filter them. The
    // 200 newest alerts all match and would fill the page, yet the damaged oldest one still fails
    // the call.
    auto filtered = read_alert_history_page(folder, std::nullopt, std::string("A"), 0);
    ASSERT_FALSE(filtered) << "a filter reads every candidate";
    EXPECT_EQ(filtered.error().error_code, "MN0003");

    const auto newest = history_alert(at(kNowMs), 0);
    const std::string newest_name = alert_history_file_name(newest);
    // One byte over 128 KiB (131,072), in the newest file, which the first page has to open.
    write_file(folder / newest_name, std::string(131073, ' '));
    auto page = read_alert_history_page(folder, std::nullopt, std::nullopt, 0);
    ASSERT_FALSE(page) << "a corrupt file inside the page fails it";
    EXPECT_EQ(page.error().error_code, "MN0003");
    EXPECT_EQ(read_file(folder / newest_name).size(), 131073u) << "left as it is";

    // Pads a valid record with trailing spaces to exactly 131,072 bytes, the largest size shown to
    // be accepted. The subtraction is unsigned, so the record must be shorter than that.
    std::string padded = *ozmira_shared::codec::write_text(newest);
    padded += std::string(131072 - padded.size(), ' ');
    write_file(folder / newest_name, padded);
    EXPECT_TRUE(parse_alert_history_file(folder, newest_name)) << "131,072 bytes with white space";
    // Asking for one file by name is stricter than listing: a missing file is an error here, while
    // a missing folder gives an empty page.
    EXPECT_EQ(parse_alert_history_file(folder, "missing.json").error().error_code, "MN0003");
}

TEST(MonitorAlertHistory, AnInconsistentAlertIsNeitherWrittenNorReadBack) {
    // Each row spoils one property of an otherwise valid alert, so a refusal can be traced to that
    // property. The lambdas capture nothing and therefore convert to plain function pointers.
    const struct {
        const char* name;
        void (*change)(MonitorAlert&);
    } cases[] = {
        {"a negative time", [](MonitorAlert& a) { a.triggered_at_ms = -1; }},
        {"an infinite time",
         [](MonitorAlert& a) { a.triggered_at_ms = std::numeric_limits<double>::infinity(); }},
        {"an id that is no UUID", [](MonitorAlert& a) { a.id = "alert-1"; }},
        {"a rule name other than its copy's", [](MonitorAlert& a) { a.rule_name = "Renamed"; }},
    };
    for (const auto& c : cases) {
        TempFolder dir;
        const fs::path folder = dir / "monitor-alert-history";
        auto alert = history_alert(at(kNowMs), 1);
        c.change(alert);
        EXPECT_EQ(code(write_alert_history_file(folder, alert)), "MN0003") << c.name;
        // The folder may be absent or empty; either way the refusal left no file and no temporary.
        EXPECT_FALSE(fs::exists(folder) && !fs::is_empty(folder)) << c.name << ": nothing written";

        // The same record put there by another hand is no alert of the history.
        const auto name = alert_history_file_name(alert);
        // The refused write may not have made the folder.
        fs::create_directories(folder);
        write_file(folder / name, *ozmira_shared::codec::write_text(alert));
        const auto parsed = parse_alert_history_file(folder, name);
        ASSERT_FALSE(parsed) << c.name;
        EXPECT_EQ(parsed.error().error_code, "MN0003") << c.name;
        const auto page = read_alert_history_page(folder, std::nullopt, std::nullopt, 0);
        // Two outcomes are right: a file whose name is not a history name is passed over and the
        // page is empty, while one with a valid name is opened and fails the page.
        EXPECT_TRUE(!page || page->alerts.empty()) << c.name;
    }
}

TEST(MonitorAlertHistory, AcknowledgementsRewriteOnlyWhatTheyChange) {
    TempFolder dir;
    const fs::path folder = dir / "monitor-alert-history";
    // 31 days old against a cutoff of 30 days, so this alert is out of the retention while its
    // file is still there.
    const auto expired = history_alert(at(kNowMs) - 31 * kDay, 1, "A");
    std::vector<MonitorAlert> alerts = {expired, history_alert(at(kNowMs) - 3, 2, "A"),
                                        history_alert(at(kNowMs) - 2, 3, "B"),
                                        history_alert(at(kNowMs) - 1, 4, "A")};
    // Set before the files are written, so this one is acknowledged on disk from the start.
    alerts[3].acknowledged = true;
    for (const auto& a : alerts) ASSERT_TRUE(write_alert_history_file(folder, a));
    const std::uint64_t cutoff = kNowMs - 30 * kDay;
    // Modification times set a day back, so that a rewrite shows.
    const auto day_ago = fs::file_time_type::clock::now() - std::chrono::hours(24);
    for (const auto& a : alerts) fs::last_write_time(folder / alert_history_file_name(a), day_ago);
    // A rewrite gives the file a current modification time, so a time other than the one set above
    // means it was written again.
    const auto touched = [&](const MonitorAlert& a) {
        return fs::last_write_time(folder / alert_history_file_name(a)) != day_ago;
    };

    EXPECT_EQ(code(acknowledge_alert_files(folder, expired.id, std::nullopt, cutoff)), "");
    EXPECT_FALSE(touched(expired)) << "expired: nothing done";
    // An id that no file has is a success as well, so a caller may acknowledge an alert that has
    // since been pruned.
    EXPECT_EQ(code(acknowledge_alert_files(folder, history_id(77), std::nullopt, cutoff)), "");

    // By contract: of the three alerts on A, one is expired and one acknowledged already, which
    // leaves a single file to rewrite.
    EXPECT_EQ(code(acknowledge_alert_files(folder, std::nullopt, std::string("A"), cutoff)), "");
    EXPECT_TRUE(touched(alerts[1]));
    EXPECT_FALSE(touched(alerts[2])) << "another contract";
    EXPECT_FALSE(touched(alerts[3])) << "acknowledged already";
    EXPECT_TRUE(parse_alert_history_file(folder, alert_history_file_name(alerts[1]))->acknowledged);
    EXPECT_FALSE(
        parse_alert_history_file(folder, alert_history_file_name(alerts[2]))->acknowledged);

    // By id, this time on the contract that the previous call left alone.
    EXPECT_EQ(code(acknowledge_alert_files(folder, alerts[2].id, std::nullopt, cutoff)), "");
    EXPECT_TRUE(parse_alert_history_file(folder, alert_history_file_name(alerts[2]))->acknowledged);
    EXPECT_FALSE(parse_alert_history_file(folder, alert_history_file_name(expired))->acknowledged);

    // Null acknowledges all that are within the retention.
    ASSERT_TRUE(write_alert_history_file(folder, history_alert(at(kNowMs), 5, "C")));
    EXPECT_EQ(code(acknowledge_alert_files(folder, std::nullopt, std::nullopt, cutoff)), "");
    // The name follows from time and id, so building the same alert again finds its file. The
    // acknowledgement did not rename it.
    EXPECT_TRUE(
        parse_alert_history_file(folder, alert_history_file_name(history_alert(at(kNowMs), 5, "C")))
            ->acknowledged);
}

TEST(MonitorAlertHistory, PruneByNameAlone) {
    TempFolder dir;
    const fs::path folder = dir / "monitor-alert-history";
    const std::uint64_t cutoff = kNowMs - 30 * kDay;
    // The cutoff itself stays and one millisecond less goes: the prune deletes stamps strictly
    // below the cutoff, in line with the page reader, which includes it.
    const auto stays = history_alert(at(cutoff), 1);
    const auto goes = history_alert(at(cutoff - 1), 2);
    ASSERT_TRUE(write_alert_history_file(folder, stays));
    ASSERT_TRUE(write_alert_history_file(folder, goes));
    // An expired name with garbage inside: deleted without being opened.
    write_file(folder / ("00000000000000000005-" + history_id(3) + ".json"), "garbage");
    // The tail after ".json" makes this no history name, so the prune leaves it despite its old
    // stamp.
    const std::string leftover = "00000000000000000005-" + history_id(4) + ".json.99.1.tmp";
    write_file(folder / leftover, "half");
    write_file(folder / "0000000000000000005-x.json", "not ours");
    EXPECT_EQ(code(prune_alert_history(folder, cutoff)), "");
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.insert(e.path().filename());
    EXPECT_EQ(names, (std::set<std::string>{alert_history_file_name(stays), leftover,
                                            "0000000000000000005-x.json"}));
    EXPECT_EQ(code(prune_alert_history(folder, cutoff)), "") << "nothing to do";
    EXPECT_EQ(code(prune_alert_history(dir / "none", cutoff)), "");

    // Written again while the folder still allows it; without an expired file the prune would have
    // nothing to delete and would succeed.
    ASSERT_TRUE(write_alert_history_file(folder, goes));
    // Read and search without write: the folder can still be listed, but deleting an entry needs
    // write permission on the folder.
    ASSERT_EQ(::chmod(folder.c_str(), 0500), 0);
    const auto denied = prune_alert_history(folder, cutoff);
    ::chmod(folder.c_str(), 0700);
    // Root is not bound by the permission bits, so the denial is checked for other users only. The
    // folder was made writable again beforehand so that it can be cleaned up.
    if (::geteuid() != 0) EXPECT_EQ(code(denied), "MN0003");
}

// Fails the rename of the third write, as a full device or a yanked disk would.
struct ThirdRenameFails {
    // Static because the hook is a plain function; the test resets it before its first write.
    static inline int renames = 0;
    static int rename(const char* from, const char* to) {
        // Counts first and compares for equality, so just the third call fails and later ones go
        // through.
        if (++renames == 3) {
            errno = EIO;
            return -1;
        }
        // The leading :: is needed: inside this struct a bare rename would call this function
        // again.
        return ::rename(from, to);
    }
};

TEST(MonitorAlertHistory, AFailedRenameLeavesEarlierFilesAndNoTemporary) {
    TempFolder dir;
    const fs::path folder = dir / "monitor-alert-history";
    ThirdRenameFails::renames = 0;
    const FileSystemCalls& real = ozmira_halvo::infra::persistence::file_system_calls();
    // Only the rename is replaced; both syncs stay those in use before.
    ScopedFileSystemCalls calls(
        FileSystemCalls{real.sync_file, real.sync_folder, &ThirdRenameFails::rename});
    std::vector<std::string> codes;
    for (std::uint64_t i = 0; i < 5; ++i)
        codes.push_back(code(
            write_alert_history_file(folder, history_alert(at(kNowMs + i), i), FolderSync::later)));
    // The third write, i = 2, reports the failure, and the two after it succeed: one failed write
    // does not stop the history.
    EXPECT_EQ(codes, (std::vector<std::string>{"", "", "MN0003", "", ""}));
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename());
    // Five writes less the failed one. A leftover temporary would make it five and would not end
    // in ".json".
    EXPECT_EQ(names.size(), 4u);
    for (const auto& n : names) EXPECT_TRUE(n.ends_with(".json")) << n;
    auto listing = list_alert_history(folder);
    ASSERT_TRUE(listing);
    EXPECT_EQ(listing->size(), 4u);

    // A record that is not a consistent alert is never written.
    auto inconsistent = history_alert(at(kNowMs), 9);
    // The alert's rule name now differs from the one in its copy of the rule. The rename counter
    // is already past 3, so this refusal comes from the check and not from the hook.
    inconsistent.rule_name = "other";
    EXPECT_EQ(code(write_alert_history_file(folder, inconsistent)), "MN0003");
    inconsistent = history_alert(at(kNowMs), 9);
    // Here the names agree and the rule itself is at fault: 1 second is refused where the helper's
    // 60 is accepted. The code is that of invalid input, not that of an inconsistent record.
    inconsistent.condition.stale_after_seconds = 1;
    inconsistent.condition.name = inconsistent.rule_name;
    EXPECT_EQ(code(write_alert_history_file(folder, inconsistent)), "MN0001");
}

}  // namespace
