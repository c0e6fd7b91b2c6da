// The CTP worker program logging in through the bridge stand-in playing a broker whose line is
// paced as a front's: its answers spread over their time on the stand-in's own threads, a real
// front's catalogue of tens of thousands of instruments and a statement of megabytes among them.
// Each case is a login as the desktop program sends it, then the account session and a contract
// list asked for as the desktop program asks.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "../support/ctp_login_scenario.hpp"
#include "../support/worker_harness.hpp"

namespace {
using namespace tessaro_test;

// A broker for the login of kCtpLogin (broker 9999, user u1, its password, the two fronts), whose
// line carries `records_per_second`, with `instruments` (JSON objects, comma-joined) and the
// statement `lines`.
std::string front_scenario(std::uint32_t records_per_second, const std::string& instruments,
                           const std::vector<std::string>& lines) {
    std::string statement;
    for (const std::string& line : lines) {
        if (!statement.empty()) statement += ",";
        statement += "\"" + line + "\"";
    }
    return R"({"broker": {"broker_id": "9999", "user_id": "u1", "password": ")" + kCtpPassword +
           R"(",)"
           R"("investor_id": "u1", "account_id": "u1", "currency": "CNY",)"
           R"("trading_front": "tcp://127.0.0.1:10201", "market_data_front": "tcp://127.0.0.1:10211",)"
           R"("trading_day": "20260105", "front_id": 1, "balance": 1000000,)"
           R"("statement_day": "20260104", "tick_ms": 60000, "records_per_second": )" +
           std::to_string(records_per_second) + R"(, "statement": [)" + statement +
           R"(], "instruments": [)" + instruments + "]}}";
}

std::string instrument(const std::string& exchange, const std::string& product,
                       const std::string& id, int year, int month) {
    return R"({"exchange":")" + exchange + R"(","product":")" + product + R"(","instrument":")" +
           id + R"(","name":"x","year":)" + std::to_string(year) + R"(,"month":)" +
           std::to_string(month) + R"(,"multiple":10,"tick":1,"bid":5000})";
}

// A real front's catalogue: six exchanges of 50 products each with 50 delivery months, 15,000
// futures.
std::string front_catalogue() {
    const char* exchanges[] = {"SHFE", "DCE", "CZCE", "CFFEX", "INE", "GFEX"};
    std::string list;
    for (int e = 0; e < 6; ++e) {
        for (int p = 0; p < 50; ++p) {
            char product[8];
            std::snprintf(product, sizeof product, "%c%02d", 'a' + e, p);
            for (int m = 0; m < 50; ++m) {
                const int year = 2026 + m / 12, month = m % 12 + 1;
                char id[16];
                std::snprintf(id, sizeof id, "%s%02d%02d", product, year % 100, month);
                if (!list.empty()) list += ",";
                list += instrument(exchanges[e], product, id, year, month);
            }
        }
    }
    return list;
}

// A statement of about `bytes` bytes in code page 936: lines of Chinese and figures.
std::vector<std::string> statement_of(std::size_t bytes) {
    // 24 characters of two bytes and 52 of one: 100 bytes a line with its line feed.
    const std::string line =
        "交易结算单 成交记录 Trade Record 持仓汇总 Positions 客户权益 平仓盈亏 手续费: "
        "1,234,567.89 "
        "CNY";
    std::vector<std::string> lines(bytes / 100, line);
    return lines;
}

struct FrontCase {
    const char* name;
    std::string scenario;
    // What the account session answers with, found in its reply.
    std::vector<std::string> settlement_has;
    std::vector<std::string> settlement_lacks;
    // A contract list of these product keys, and what it answers with and without.
    std::string contract_query;
    std::vector<std::string> contracts_have;
    std::vector<std::string> contracts_lack;
    std::string worker_says;  // a log line the worker writes on the way
};

void connect_and_check(const FrontCase& c) {
    SCOPED_TRACE(c.name);
    NatsFixture nats;
    ASSERT_TRUE(nats.ready());
    TempFolder folder;
    const auto scenario = folder.path() / "scenario.json";
    std::ofstream(scenario, std::ios::binary) << c.scenario;
    auto environment = nats.worker_environment();
    environment.push_back({"OZMIRA_CTP_STAND_IN_SCENARIO", scenario.string()});
    WorkerRun worker(WorkerOptions{{"--tessaro", "ctp", "--broker-instance", "c1"}, environment});
    ASSERT_TRUE(nats.request_until_answered("broker.ctp.c1.sys.ready.req", ""));

    // The catalogue's 90 s and each query's own deadline bound the login; a front that keeps up
    // its pace connects well within them.
    const auto login = nats.request("broker.ctp.c1.auth.login.req", kCtpLogin, 150s);
    ASSERT_TRUE(login) << worker.out();
    ASSERT_EQ(login->rfind(R"({"ok":true,"data":)", 0), 0u) << *login << "\n" << worker.out();
    EXPECT_NE(login->find(R"("u1")"), std::string::npos) << *login;

    const auto settlement = nats.request(
        "broker.ctp.c1.account.session.req",
        R"({"target":{"adapter_type":"ctp","connection_id":"c1","worker_generation":7}})", 30s);
    ASSERT_TRUE(settlement);
    ASSERT_EQ(settlement->rfind(R"({"ok":true,"data":)", 0), 0u) << settlement->substr(0, 400);
    for (const std::string& text : c.settlement_has)
        EXPECT_NE(settlement->find(text), std::string::npos) << text;
    for (const std::string& text : c.settlement_lacks)
        EXPECT_EQ(settlement->find(text), std::string::npos) << text;

    const auto contracts = nats.request(
        "broker.ctp.c1.metadata.contract-list.req",
        R"({"data_type":"contract_list","token":"","query":")" + c.contract_query + R"("})", 30s);
    ASSERT_TRUE(contracts);
    ASSERT_EQ(contracts->rfind(R"({"ok":true,"data":)", 0), 0u) << contracts->substr(0, 400);
    for (const std::string& text : c.contracts_have)
        EXPECT_NE(contracts->find(text), std::string::npos) << text;
    for (const std::string& text : c.contracts_lack)
        EXPECT_EQ(contracts->find(text), std::string::npos) << text;
    if (!c.worker_says.empty()) EXPECT_TRUE(worker.output_contains(c.worker_says)) << worker.out();
    EXPECT_TRUE(worker.running()) << worker.out();
}

TEST(CtpFrontLoad, ALoginThroughAFrontPacedAsANetworkConnectsWithItsWholeCatalogueAndStatement) {
    // The statement's text as the account session gives it: converted, whole, its last line
    // there too.
    const auto five_megabytes = statement_of(std::size_t{5} * 1024 * 1024);
    const std::string& statement_line = five_megabytes.front();
    // 300 futures of one product and month name no contract: the key leaves the catalogue, the
    // product's other contracts and the rest stay.
    std::string shared;
    for (int i = 0; i < 300; ++i) {
        if (!shared.empty()) shared += ",";
        shared += instrument("DCE", "zz", "zz2606x" + std::to_string(i), 2026, 6);
    }
    shared += "," + instrument("DCE", "zz", "zz2607", 2026, 7) + "," +
              instrument("DCE", "b00", "b002606", 2026, 6);
    const FrontCase cases[] = {
        // A front's line at a pace that a worker built without optimisation keeps up with on a
        // busy two-core machine, with room: the lane's 1,024 records are half a second of it, and
        // such a worker kept up with 16,000 records a second on two cores shared with sixteen
        // busy processes. The catalogue's 7.5 s leave the queries queued behind it half of their
        // 15 s.
        {"15,000 instruments and a 5 MB statement at 2,000 records a second",
         front_scenario(2'000, front_catalogue(), five_megabytes),
         {R"("readiness":"action_required")", statement_line, R"("statement_day":"20260104")"},
         {R"("error_key":")"},
         R"([\"SHFE\\\\a00\", \"GFEX\\\\f49\"])",
         {R"("native_code":"a002601")", R"("native_code":"f493002")"},
         {},
         ""},
        {"a front without a statement for the day",
         front_scenario(10'000, instrument("SHFE", "ag", "ag2606", 2026, 6), {}),
         {R"("readiness":"unavailable")", R"("error_key":"CT0001.settlementUnavailable")",
          R"("statement":null)", R"("statement_id":null)"},
         {},
         R"([\"SHFE\\\\ag\"])",
         {R"("native_code":"ag2606")"},
         {},
         ""},
        {"300 futures sharing one product and month",
         front_scenario(10'000, shared, statement_of(1000)),
         {R"("readiness":"action_required")"},
         {},
         R"([\"DCE\\\\zz\", \"DCE\\\\b00\"])",
         {R"("native_code":"zz2607")", R"("native_code":"b002606")"},
         {R"("zz2606x)"},
         "CTP instrument catalogue leaves out a contract key that several instruments share"},
    };
    for (const FrontCase& c : cases) connect_and_check(c);
}

}  // namespace
