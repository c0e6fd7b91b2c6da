// The trading day the bridge stand-in's broker keeps in the files beside its scenario: every
// change it answered outlives a kill of the process that drove it at any moment, and another
// process playing the same broker meanwhile sees it; a file that does not read as the day is kept
// aside with a line that says so, never written over.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "../support/ctp_stand_in_broker.hpp"
#include "ozmira_shared/testing/test_child.hpp"

namespace {

namespace fs = std::filesystem;
namespace ctp_orders = tessaro::adapters::ctp::domain::orders;
namespace ctp_payloads = tessaro::adapters::ctp::domain::payloads;
namespace order_enums = tessaro::adapters::ctp::domain::orders::order_enums;
using tessaro_test::CtpStandIn;
using tessaro_test::SeenCtpRecord;
using tessaro_test::StandInLogin;

constexpr const char* kDayScenarioVariable = "OZMIRA_STAND_IN_DAY_SCENARIO";
constexpr const char* kDaySeedVariable = "OZMIRA_STAND_IN_DAY_SEED";

std::string day_file_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

void write_day_file(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// The files set aside beside `folder`'s day: name to bytes.
std::map<std::string, std::string> set_aside_files(const fs::path& folder) {
    std::map<std::string, std::string> kept;
    for (const auto& entry : fs::directory_iterator(folder))
        if (entry.path().filename().string().find(".unreadable-") != std::string::npos)
            kept[entry.path().string()] = day_file_text(entry.path());
    return kept;
}

// The changes the stand-in answered: each order's last answered status by its exchange number,
// the trades' ids, and whether the statement was confirmed.
struct AnsweredDay {
    std::map<std::string, char> orders;
    std::set<std::string> trades;
    bool confirmed = false;

    // A line the driving process reported: "order <number> <status>", "trade <id>", "confirmed".
    void take(const std::string& line) {
        if (line.starts_with("order ") && line.size() > 8) {
            orders[line.substr(6, line.size() - 8)] = line.back();
        } else if (line.starts_with("trade ")) {
            trades.insert(line.substr(6));
        } else if (line == "confirmed") {
            confirmed = true;
        }
    }
};

// Checks that the day `bridge` reads holds every answered change: each order (a resting one may
// since have been cancelled by a change that was never answered), each trade, the confirmation,
// and a position that is what the trades read add up to.
void expect_day_holds(CtpStandIn& bridge, const StandInLogin& login, const AnsweredDay& answered) {
    std::map<std::string, char> orders;
    for (const SeenCtpRecord& row : tessaro_test::query_stand_in_rows(bridge, 21)) {
        const auto order = tessaro_test::stand_in_order(row, login);
        EXPECT_TRUE(orders.emplace(order.exchange_order_id, order.native_status).second)
            << "order " << order.exchange_order_id << " read twice";
    }
    for (const auto& [number, status] : answered.orders) {
        const auto found = orders.find(number);
        if (found == orders.end()) {
            ADD_FAILURE() << "order " << number << " answered as '" << status << "' is lost";
            continue;
        }
        if (status == '3')
            EXPECT_TRUE(found->second == '3' || found->second == '5') << number;
        else
            EXPECT_EQ(found->second, status) << number;
    }
    std::set<std::string> trades;
    std::int32_t long_lots = 0;
    for (const SeenCtpRecord& row : tessaro_test::query_stand_in_rows(bridge, 22)) {
        const auto trade = tessaro_test::stand_in_trade(row, login);
        trades.insert(trade.trade_id);
        const bool opens = trade.open_close == order_enums::CanonicalOpenClose::open;
        EXPECT_EQ(trade.side, opens ? order_enums::CanonicalOrderSide::buy
                                    : order_enums::CanonicalOrderSide::sell);
        long_lots += opens ? trade.volume : -trade.volume;
    }
    for (const std::string& trade : answered.trades)
        EXPECT_TRUE(trades.contains(trade)) << "trade " << trade << " is lost";
    if (answered.confirmed)
        EXPECT_EQ(tessaro_test::query_stand_in_rows(bridge, 16).size(), 1u)
            << "the confirmation is lost";
    std::int32_t position = 0;
    for (const SeenCtpRecord& row : tessaro_test::query_stand_in_rows(bridge, 15)) {
        EXPECT_EQ(ctp_payloads::read_ctp_i32(tessaro_test::stand_in_record_bytes(row), 144), '2')
            << "only long positions are ever opened";
        position += ctp_payloads::read_ctp_i32(tessaro_test::stand_in_record_bytes(row), 156);
    }
    EXPECT_EQ(position, long_lots) << "the position is not what the day's trades left";
}

// One change in the session of `login`, its number told on `report` once the stand-in answered:
// a buy that rests, a buy that fills, a cancel of one of `resting`, a sell that closes a lot
// (refused without a position), or the statement's confirmation. False when the stand-in
// answered other than a broker does.
bool make_change(CtpStandIn& bridge, const StandInLogin& login, std::uint64_t& reference,
                 std::vector<std::string>& resting, std::mt19937& random,
                 const std::function<void(const std::string&)>& report) {
    const std::string ref = std::to_string(++reference);
    const auto pick = random() % 10;
    if (pick < 4) {
        const auto seen = tessaro_test::send_to_stand_in(
            bridge, login, ref, ctp_orders::CtpOrderOperands{7700, 1, '0', '0', '1'}, 2);
        if (seen.size() != 2) return false;
        const auto order = tessaro_test::stand_in_order(seen[1], login);
        if (order.native_status != '3') return false;
        resting.push_back(order.exchange_order_id);
        report("order " + order.exchange_order_id + " 3");
        return true;
    }
    if (pick < 8) {
        const bool buy = pick < 7;
        const auto volume = static_cast<std::int32_t>(1 + random() % 3);
        const auto seen = tessaro_test::send_to_stand_in(
            bridge, login, ref,
            buy ? ctp_orders::CtpOrderOperands{7801, volume, '0', '0', '1'}
                : ctp_orders::CtpOrderOperands{7800, 1, '1', '1', '1'},
            4);
        if (!buy && seen.size() == 1 && seen[0].kind == 19) return true;  // no lot to close
        if (seen.size() != 4 || seen[3].kind != 7) return false;
        const auto order = tessaro_test::stand_in_order(seen[2], login);
        if (order.native_status != '0') return false;
        report("order " + order.exchange_order_id + " 0");
        report("trade " + tessaro_test::stand_in_trade(seen[3], login).trade_id);
        return true;
    }
    if (pick < 9 && !resting.empty()) {
        const auto at = resting.begin() + static_cast<std::ptrdiff_t>(random() % resting.size());
        const std::string number = *at;
        resting.erase(at);
        const auto seen =
            tessaro_test::send_to_stand_in(bridge, login, ref, std::nullopt, 1, number);
        if (seen.size() != 1 || seen[0].kind != 6) return false;
        if (tessaro_test::stand_in_order(seen[0], login).native_status != '5') return false;
        report("order " + number + " 5");
        return true;
    }
    const std::size_t before = bridge.callback().count();
    if (bridge.find(tessaro::adapters::ctp::native::kCtpBridgeConfirmSettlement)(
            bridge.handle(), "9999", "100001", 12) != 0)
        return false;
    const auto seen = bridge.callback().wait_from(
        before, [](const SeenCtpRecord& record) { return record.kind == 18; });
    if (seen.empty() || seen.back().kind != 18) return false;
    report("confirmed");
    return true;
}

// The child's side: a worker's session trading on the scenario's broker as fast as the stand-in
// answers, each answered change reported on standard output (unbuffered, one line each) until
// the parent kills it.
TEST(StandInDayKillChild, TradeUntilKilled) {
    const char* scenario = std::getenv(kDayScenarioVariable);
    if (scenario == nullptr) GTEST_SKIP() << "started by StandInDayKill only";
    const auto report = [](const std::string& text) {
        const std::string line = text + "\n";
        if (::write(STDOUT_FILENO, line.data(), line.size()) != static_cast<ssize_t>(line.size()))
            std::_Exit(3);
    };
    std::mt19937 random(static_cast<std::mt19937::result_type>(
        std::strtoul(std::getenv(kDaySeedVariable), nullptr, 10)));
    CtpStandIn bridge{CtpStandIn::SameScenario{scenario}};
    const auto login = tessaro_test::log_in_to_stand_in(bridge);
    if (!login) std::_Exit(2);
    std::uint64_t reference = std::stoull(login->max_order_ref);
    std::vector<std::string> resting;
    report("ready");
    for (;;)
        if (!make_change(bridge, *login, reference, resting, random, report)) std::_Exit(4);
}

TEST(StandInDayKill, EveryAnsweredChangeOutlivesKillsAtRandomMomentsAndIsSeenByAnotherProcess) {
    ozmira_shared::testing::TempFolder folder;
    const fs::path scenario = folder.path() / "day.json";
    write_day_file(scenario, tessaro_test::kStandInBrokerScenario);
    const auto seed = std::random_device{}();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);

    // This process plays the broker too, all along, as a second worker on the same day does.
    CtpStandIn watcher{CtpStandIn::SameScenario{scenario}};
    const auto watching = tessaro_test::log_in_to_stand_in(watcher);
    ASSERT_TRUE(watching);
    std::uint64_t watcher_reference = 1'000'000;
    std::vector<std::string> watcher_resting;

    std::mutex mutex;
    std::condition_variable changed;
    AnsweredDay answered;
    // Two workers trading at once on the day, each killed at a moment nobody chose.
    struct Driver {
        std::optional<ozmira_shared::testing::TestChild> child;
        std::thread reader;
        bool ready = false;
        bool ended = false;
    };
    for (int round = 0; round < 80 && !HasFailure(); ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        std::vector<Driver> drivers(2);
        for (Driver& driver : drivers) {
            auto started = ozmira_shared::testing::TestChild::start(
                "StandInDayKillChild.TradeUntilKilled",
                {std::string(kDayScenarioVariable) + "=" + scenario.string(),
                 std::string(kDaySeedVariable) + "=" + std::to_string(random())});
            ASSERT_TRUE(started);
            driver.child.emplace(std::move(*started));
        }
        for (Driver& driver : drivers) {
            driver.reader = std::thread([&] {
                driver.child->read_lines([&](std::string_view line) {
                    std::lock_guard lock(mutex);
                    if (line == "ready") driver.ready = true;
                    answered.take(std::string(line));
                    changed.notify_all();
                    return true;
                });
                std::lock_guard lock(mutex);
                driver.ended = true;
                changed.notify_all();
            });
        }
        {
            std::unique_lock lock(mutex);
            changed.wait_for(lock, std::chrono::seconds(60), [&] {
                return std::all_of(drivers.begin(), drivers.end(),
                                   [](const Driver& d) { return d.ready || d.ended; });
            });
        }
        // This process makes a change of its own while they trade.
        std::this_thread::sleep_for(std::chrono::microseconds(random() % 20'000));
        EXPECT_TRUE(make_change(watcher, *watching, watcher_reference, watcher_resting, random,
                                [&](const std::string& line) {
                                    std::lock_guard lock(mutex);
                                    answered.take(line);
                                }));
        for (Driver& driver : drivers) {
            std::this_thread::sleep_for(std::chrono::microseconds(random() % 20'000));
            driver.child->kill();
        }
        for (Driver& driver : drivers) {
            driver.reader.join();
            const int status = driver.child->wait();
            EXPECT_TRUE(driver.ready) << "a child never logged in";
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
                << "a child stopped by itself: status " << status;
        }
        std::lock_guard lock(mutex);
        expect_day_holds(watcher, *watching, answered);
    }

    // A copy started afresh, as the worker of a program started again, reads the same day.
    CtpStandIn restarted{CtpStandIn::SameScenario{scenario}};
    const auto login = tessaro_test::log_in_to_stand_in(restarted);
    ASSERT_TRUE(login);
    expect_day_holds(restarted, *login, answered);
    EXPECT_GE(std::stoull(login->max_order_ref), watcher_reference);
    EXPECT_TRUE(set_aside_files(folder.path()).empty()) << "a kill left a file that does not read";
}

// A day in the files (three resting orders) made unreadable one way or another, then a worker's
// session on it: the file that does not read is kept aside, byte for byte, with a line on
// standard error naming it and where it went; the session reads what can be read, and its own
// order is kept in files that read.
TEST(StandInDay, AFileThatDoesNotReadIsKeptAsideWithALineAndNeverWrittenOver) {
    struct Case {
        const char* name;
        bool journal;  // the journal made unreadable, else the state file
        std::function<std::string(const std::string&)> spoil;
        std::size_t orders_read;  // of the three
    };
    const auto replace = [](std::string text, const std::string& from, const std::string& to) {
        for (std::size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size())
            text.replace(at, from.size(), to);
        return text;
    };
    const Case cases[] = {
        {"a state file cut short", false,
         [](const std::string& text) { return text.substr(0, text.size() / 2); }, 0},
        {"an empty state file", false, [](const std::string&) { return std::string(); }, 0},
        {"JSON that is no day", false, [](const std::string&) { return std::string("[1, 2]"); }, 0},
        {"a day of an instrument the scenario does not list", false,
         [&](const std::string& text) { return replace(text, "ag2606", "zz2606"); }, 0},
        {"a journal entry that does not read", true,
         [](const std::string& text) {
             // The second line is the first entry: the second order.
             const std::size_t first = text.find('\n') + 1;
             const std::size_t second = text.find('\n', first);
             return text.substr(0, first) + R"({"orders": 7})" + text.substr(second);
         },
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CtpStandIn before{std::string(tessaro_test::kStandInBrokerScenario)};
        const fs::path folder = before.scenario_file().parent_path();
        const fs::path spoilt =
            folder / (c.journal ? "scenario.state.journal" : "scenario.state.json");
        {
            const auto login = tessaro_test::log_in_to_stand_in(before);
            ASSERT_TRUE(login);
            for (const char* ref : {"1", "2", "3"})
                ASSERT_EQ(tessaro_test::send_to_stand_in(
                              before, *login, ref,
                              ctp_orders::CtpOrderOperands{7700, 1, '0', '0', '1'}, 2)
                              .size(),
                          2u);
            ASSERT_EQ(before.destroy(), 0);
        }
        ASSERT_TRUE(fs::exists(spoilt));
        const std::string bad = c.spoil(day_file_text(spoilt));
        write_day_file(spoilt, bad);

        CtpStandIn after{CtpStandIn::SameScenario{before.scenario_file()}};
        testing::internal::CaptureStderr();
        const auto login = tessaro_test::log_in_to_stand_in(after);
        const auto sent =
            login ? tessaro_test::send_to_stand_in(
                        after, *login, "4", ctp_orders::CtpOrderOperands{7700, 1, '0', '0', '1'}, 2)
                  : std::vector<SeenCtpRecord>{};
        const std::string complaints = testing::internal::GetCapturedStderr();
        ASSERT_TRUE(login);
        ASSERT_EQ(sent.size(), 2u);

        const auto kept = set_aside_files(folder);
        const auto aside = std::find_if(kept.begin(), kept.end(),
                                        [&](const auto& file) { return file.second == bad; });
        ASSERT_NE(aside, kept.end()) << "the file that does not read is not kept";
        EXPECT_NE(complaints.find(spoilt.string() + " does not read"), std::string::npos)
            << complaints;
        EXPECT_NE(complaints.find("kept as " + aside->first), std::string::npos) << complaints;
        EXPECT_NE(day_file_text(spoilt), bad);

        // The day as the session and a copy started afresh read it: what could be read, and the
        // session's own order, from files that read.
        const auto read_back = [&](CtpStandIn& bridge, const StandInLogin& as) {
            const auto rows = tessaro_test::query_stand_in_rows(bridge, 21);
            EXPECT_EQ(rows.size(), c.orders_read + 1);
            if (!rows.empty())
                EXPECT_EQ(tessaro_test::stand_in_order(rows.back(), as).order_ref, "4");
        };
        read_back(after, *login);
        ASSERT_EQ(after.destroy(), 0);
        CtpStandIn again{CtpStandIn::SameScenario{before.scenario_file()}};
        testing::internal::CaptureStderr();
        const auto again_login = tessaro_test::log_in_to_stand_in(again);
        ASSERT_TRUE(again_login);
        read_back(again, *again_login);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        EXPECT_EQ(set_aside_files(folder), kept) << "nothing more set aside";
    }
}

}  // namespace

namespace {

// A journal whose last line a kill cut short (the process killed inside its write, before the
// call answered): that line is no entry, every entry before it is read, nothing is set aside or
// complained of, and the next change cuts it off before it appends.
TEST(StandInDay, AJournalLineCutShortByAKillIsNoEntryAndTheEntriesBeforeItStay) {
    CtpStandIn before{std::string(tessaro_test::kStandInBrokerScenario)};
    const fs::path folder = before.scenario_file().parent_path();
    const fs::path journal = folder / "scenario.state.journal";
    std::vector<std::string> numbers;
    {
        const auto login = tessaro_test::log_in_to_stand_in(before);
        ASSERT_TRUE(login);
        for (const char* ref : {"1", "2", "3"}) {
            const auto seen = tessaro_test::send_to_stand_in(
                before, *login, ref, ctp_orders::CtpOrderOperands{7700, 1, '0', '0', '1'}, 2);
            ASSERT_EQ(seen.size(), 2u);
            numbers.push_back(tessaro_test::stand_in_order(seen[1], *login).exchange_order_id);
        }
        ASSERT_EQ(before.destroy(), 0);
    }
    ASSERT_TRUE(fs::exists(journal));
    const std::string whole = day_file_text(journal);
    // The last line, the third order's entry, cut in its middle.
    const std::size_t last = whole.rfind('\n', whole.size() - 2) + 1;
    write_day_file(journal, whole.substr(0, last + (whole.size() - last) / 2));

    const auto read_numbers = [](CtpStandIn& bridge, const StandInLogin& as) {
        std::vector<std::string> read;
        for (const SeenCtpRecord& row : tessaro_test::query_stand_in_rows(bridge, 21))
            read.push_back(tessaro_test::stand_in_order(row, as).exchange_order_id);
        return read;
    };
    CtpStandIn after{CtpStandIn::SameScenario{before.scenario_file()}};
    testing::internal::CaptureStderr();
    const auto login = tessaro_test::log_in_to_stand_in(after);
    ASSERT_TRUE(login);
    EXPECT_EQ(read_numbers(after, *login), (std::vector<std::string>{numbers[0], numbers[1]}));
    const auto sent = tessaro_test::send_to_stand_in(
        after, *login, "4", ctp_orders::CtpOrderOperands{7700, 1, '0', '0', '1'}, 2);
    ASSERT_EQ(sent.size(), 2u);
    numbers[2] = tessaro_test::stand_in_order(sent[1], *login).exchange_order_id;
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    ASSERT_EQ(after.destroy(), 0);

    CtpStandIn again{CtpStandIn::SameScenario{before.scenario_file()}};
    const auto again_login = tessaro_test::log_in_to_stand_in(again);
    ASSERT_TRUE(again_login);
    EXPECT_EQ(read_numbers(again, *again_login), numbers);
    EXPECT_TRUE(set_aside_files(folder).empty());
    const std::string now = day_file_text(journal);
    EXPECT_EQ(now.back(), '\n') << "the cut line is gone: every line whole";
}

}  // namespace
