// The CQG simulator as a program: a scenario file answers a scripted client's logon and accounts
// request over wss, and its log holds both client messages as lines of JSON.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "../support/cqg_test_client.hpp"
#include "../support/vkm_sim_program.hpp"
#include "adapters/cqg/webapi/messages/envelopes_json_testing.hpp"
#include "adapters/cqg/webapi/messages/envelopes_testing.hpp"
#include "adapters/cqg/webapi/testing/json_values.hpp"
#include "ozmira_shared/platform/private_folder.hpp"

namespace cqg_sim_program {

namespace fs = std::filesystem;
namespace webapi = tessaro::adapters::cqg::webapi;
using tessaro_test_support::CqgTestClient;
using tessaro_test_support::SimProgram;

// Runs the simulator as a separate program against a scenario and checks both what a client
// receives and what is logged. The JSON here is only the base: the test adds the paths for the
// certificate authority and the log, writes the result to a private folder and starts the program
// with it. The port is taken from the program's first output line, then the client connects, sends
// a logon and an accounts request, and reads one answer after each. The client is closed and the
// program ended before the log is read. The log is then compared with the very messages that were
// sent.
const char* const kScenario = R"({
  "connections": [{"rules": [
    {"kind": "logon", "answers": [{"server_msg": {"logon_result": {"result_code": 0,
      "base_time": "2026-12-29T00:00:00", "protocol_version_minor": 2, "protocol_version_major": 2,
      "server_time": 1000}}}]},
    {"kind": "information_request", "request_id": 1, "answers": [{"server_msg": {
      "information_reports": [{"id": 1, "status_code": 0, "accounts_report": {"brokerages": [
        {"id": 7, "name": "Broker", "sales_series": [{"number": "S1", "name": "Series",
          "accounts": [{"account_id": 42, "brokerage_account_number": "B-42", "name": "Main",
                        "last_statement_date": 0}]}]}]}}]}}]}
  ]}]})";

TEST(CqgSimProgram, ScenarioFileAnswersAScriptedClientAndLogsItsMessages) {
    const fs::path root =
        ozmira_shared::platform::private_folder::make_private_temp_folder("cqg-simprog-").value();
    auto scenario = nlohmann::json::parse(kScenario);
    // Both output paths lie in a folder created for this run, so they can be filled in only now
    // and not in the constant.
    scenario["authority_out"] = (root / "authority.pem").string();
    scenario["log"] = (root / "client_frames.jsonl").string();
    // The stream is a temporary that closes at the end of this statement, so the scenario is
    // completely written before the program starts.
    std::ofstream(root / "scenario.json") << scenario.dump();

    SimProgram program(root / "scenario.json", OZMIRA_CQG_SIM_PROGRAM);
    const std::string line = program.line();
    ASSERT_TRUE(line.starts_with("listening wss://localhost:")) << line;
    // The line also has colons after "wss" and after "localhost", so the last one is searched. For
    // a line ending in "localhost:40001" the substring is "40001".
    const auto port = static_cast<std::uint16_t>(std::stoi(line.substr(line.rfind(':') + 1)));
    ::setenv("SSL_CERT_FILE", (root / "authority.pem").c_str(), 1);
    std::string error;
    // OpenSSL takes its default trust file from SSL_CERT_FILE, so the variable is set just before
    // the connection and cleared right after it. The result is checked only after the clearing, so
    // a failed connection does not leave the variable set for other tests in this process.
    auto peer = CqgTestClient::connect(port, true, error);
    ::unsetenv("SSL_CERT_FILE");
    ASSERT_TRUE(peer) << error;

    webapi::ClientMsg logon;
    logon.logon.emplace().user_name = "trader";
    logon.logon->password = "secret-pw";
    logon.logon->client_version = "1.0";
    webapi::ClientMsg accounts;
    // The id 1 has to match the request_id of the second rule in the scenario, or that rule would
    // not be the one to answer.
    accounts.information_requests.emplace_back().id = 1;
    accounts.information_requests.back().accounts_request.emplace();
    ASSERT_TRUE(peer->send(logon));
    // The answer to the logon is read before the accounts request goes out, so each answer is
    // matched to its own message.
    const auto logon_result = peer->read_server_msg(error);
    ASSERT_TRUE(logon_result) << error;
    ASSERT_TRUE(logon_result->logon_result);
    EXPECT_EQ(logon_result->logon_result->server_time, 1000);
    ASSERT_TRUE(peer->send(accounts));
    const auto reports = peer->read_server_msg(error);
    ASSERT_TRUE(reports) << error;
    ASSERT_EQ(reports->information_reports.size(), 1U);
    const auto& report = reports->information_reports[0];
    ASSERT_TRUE(report.accounts_report);
    ASSERT_EQ(report.accounts_report->brokerages.size(), 1U);
    const auto& account = report.accounts_report->brokerages[0].sales_series.at(0).accounts.at(0);
    EXPECT_EQ(account.account_id, 42);
    EXPECT_EQ(account.brokerage_account_number, "B-42");
    // Destroys the client first, then ends the program and expects exit status 0. The log is
    // opened only after that, so it is no longer being written.
    peer.reset();
    EXPECT_EQ(program.end(), 0);

    std::ifstream log(root / "client_frames.jsonl");
    std::vector<nlohmann::json> lines;
    // Each line must be a complete JSON value by itself. A broken or partly written line makes
    // parse throw and fails the test.
    for (std::string text; std::getline(log, text);) lines.push_back(nlohmann::json::parse(text));
    ASSERT_EQ(lines.size(), 2U);
    EXPECT_EQ(lines[0]["kind"], "logon");
    // The rule is logged by its position in the connection's rules, counted from 0: the logon
    // matched rule 0, the information request rule 1.
    EXPECT_EQ(lines[0]["rule"], 0);
    EXPECT_EQ(lines[0]["message"]["logon"]["user_name"], "trader");
    // The password is neither shown nor readable from the bytes.
    EXPECT_EQ(lines[0]["message"]["logon"]["password"], "<hidden>");
    EXPECT_TRUE(lines[0]["bytes"].is_null());
    // Searches the whole line as text, so the password may not turn up under any other member
    // either.
    EXPECT_EQ(lines[0].dump().find("secret-pw"), std::string::npos);
    EXPECT_EQ(lines[1]["kind"], "information_request");
    EXPECT_EQ(lines[1]["request_id"], 1);
    EXPECT_EQ(lines[1]["rule"], 1);
    std::vector<std::byte> sent;
    // Encodes the same request again to get the bytes the client sent. The logged hex text must
    // equal these, which also shows that only the logon's bytes are withheld.
    ASSERT_TRUE(webapi::encode_cqg_client_msg(accounts, sent));
    EXPECT_EQ(lines[1]["bytes"], webapi::wire::json_hex_text(sent));
    webapi::ClientMsg logged;
    webapi::wire::JsonError json_error;
    // The logged message is not only for reading: parsed back, it must give a ClientMsg equal to
    // the one sent.
    ASSERT_TRUE(read_json(lines[1]["message"], logged, json_error)) << json_error.text("ClientMsg");
    EXPECT_EQ(logged, accounts);
    // Equal times are allowed, since two messages may arrive within the clock's resolution.
    EXPECT_LE(lines[0]["arrived_ms"].get<double>(), lines[1]["arrived_ms"].get<double>());
    fs::remove_all(root);
}

}  // namespace cqg_sim_program
