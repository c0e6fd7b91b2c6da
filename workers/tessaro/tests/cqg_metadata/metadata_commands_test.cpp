// The product list and contract list commands through the real worker program's NATS subjects, as
// the desktop program sends them, against a real nats-server and the CQG simulator program: the
// products answered and published as a batch on metadata.product.evt, then the contracts of a
// product the preload mapped, and a load CQG refuses answered with its error and no batch.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "../support/vkm_sim_program.hpp"
#include "../support/worker_harness.hpp"
#include "adapters/cqg/webapi/messages/symbols_json_testing.hpp"
#include "adapters/cqg/webapi/testing/json.hpp"
#include "ozmira_shared/platform/private_folder.hpp"

namespace {
using namespace tessaro_test;
using nlohmann::json;
using tessaro_test_support::SimProgram;
namespace webapi = tessaro::adapters::cqg::webapi;

const std::string kCmcPrefix = "broker.cqg.m1.";

json cmc_report(int id, json body) {
    body["id"] = id;
    body["status_code"] = 0;
    return {{"server_msg", {{"information_reports", json::array({body})}}}};
}

json cmc_symbol(const std::string& id, const std::string& name, bool product) {
    json symbol = {{"id", id}, {"name", name}};
    if (product) symbol["product_metadata"] = json::object();
    return symbol;
}

// The logon and its accounts report, then the information requests by id: the logon's trade
// subscriptions take ids 100 and 101, so the product list's category request is 102, its one
// root's product list 103, and the contract load's three symbol list requests 104 to 106. The
// second product list (107) is refused.
json cmc_scenario(const std::string& log) {
    json rules = json::parse(R"([
      {"kind": "logon", "answers": [{"server_msg": {"logon_result": {"result_code": 0,
        "base_time": "2026-12-29T00:00:00", "protocol_version_minor": 2,
        "protocol_version_major": 2, "session_token": "tok-m", "server_time": 1000}}}]},
      {"kind": "information_request", "request_id": 1, "answers": [{"server_msg": {
        "information_reports": [{"id": 1, "status_code": 0, "accounts_report": {"brokerages": [
          {"id": 7, "name": "Broker", "sales_series": [{"number": "S1", "name": "Series",
            "accounts": [{"account_id": 7, "brokerage_account_number": "ACC-7", "name": "Main",
                          "last_statement_date": 0}]}]}]}}]}}]}])");
    const auto answer = [&rules](int id, json body) {
        rules.push_back({{"kind", "information_request"},
                         {"request_id", id},
                         {"answers", {cmc_report(id, body)}}});
    };
    answer(102,
           {{"symbol_category_list_report",
             {{"symbol_categories",
               {{{"id", "C1"}, {"name", "CME"}, {"can_filter", true}, {"exchange_id", 1}},
                {{"id", "C2"}, {"name", "CBOT"}, {"can_filter", true}, {"exchange_id", 2}}}}}}});
    answer(103, {{"symbol_list_report",
                  {{"symbols", {cmc_symbol("R1", "ES", true), cmc_symbol("R2", "NQ", true)}}}}});
    answer(104, {{"symbol_list_report", {{"symbols", {cmc_symbol("R1", "ES", true)}}}}});
    answer(105, {{"symbol_list_report", {{"symbols", {cmc_symbol("S1", "ES", false)}}}}});
    // A contract leaf in the messages' own JSON form.
    webapi::Symbol leaf_symbol;
    leaf_symbol.id = "L1";
    leaf_symbol.name = "ESH26";
    webapi::ContractMetadata& metadata = leaf_symbol.contract_metadata.emplace();
    metadata.contract_id = 5;
    metadata.contract_symbol = "ESH26";
    metadata.title = "E-mini S&P, March 2026";
    metadata.tick_size = 0.25;
    json leaf;
    webapi::wire::JsonWriting writing;
    webapi::write_json(leaf_symbol, leaf, writing);
    answer(106, {{"symbol_list_report", {{"symbols", {leaf}}}}});
    rules.push_back(
        {{"kind", "information_request"},
         {"request_id", 107},
         {"answers",
          {{{"server_msg",
             {{"information_reports",
               {{{"id", 107}, {"status_code", 104}, {"text_message", "not entitled"}}}}}}}}}});
    return {
        {"tls", false}, {"bind", "127.0.0.1"}, {"log", log}, {"connections", {{{"rules", rules}}}}};
}

// The product batches the worker publishes, as texts.
class CmcBatches {
public:
    explicit CmcBatches(NatsFixture& nats) {
        auto subscribed = nats.client().subscribe(
            kCmcPrefix + "metadata.product.evt",
            [this](ozmira_shared::nats::nats_client::NatsMessage&& message) {
                std::lock_guard lock(mutex_);
                seen_.push_back(std::move(message.payload));
            });
        EXPECT_TRUE(subscribed);
        if (subscribed) subscription_.emplace(std::move(*subscribed));
        EXPECT_TRUE(nats.client().flush(10s));
    }
    std::vector<std::string> seen() const {
        std::lock_guard lock(mutex_);
        return seen_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> seen_;
    std::optional<ozmira_shared::nats::nats_client::NatsSubscription> subscription_;
};

TEST(CqgMetadataCommands, AProductListThenAContractListAreAnsweredThroughTheWorkersSubjects) {
    const auto root =
        ozmira_shared::platform::private_folder::make_private_temp_folder("cqg-metadata-").value();
    std::ofstream(root / "scenario.json") << cmc_scenario((root / "frames.jsonl").string()).dump();
    std::optional<SimProgram> sim;
    sim.emplace(root / "scenario.json", OZMIRA_CQG_SIM_PROGRAM);
    const std::string listening = sim->line();
    ASSERT_TRUE(listening.starts_with("listening ")) << listening;
    const std::string url = listening.substr(std::string("listening ").size());

    NatsFixture nats;
    WorkerRun worker(
        WorkerOptions{{"--tessaro", "cqg", "--broker-instance", "m1"}, nats.worker_environment()});
    ASSERT_TRUE(nats.ready() && worker.started());
    ASSERT_TRUE(nats.request_until_answered(kCmcPrefix + "sys.ready.req", "").has_value());
    CmcBatches batches(nats);
    const auto ask = [&](const std::string& route, const json& body) {
        auto reply = nats.request(kCmcPrefix + route, body.dump(), 30s);
        return reply ? json::parse(*reply, nullptr, false) : json();
    };
    ASSERT_TRUE(ask("config.endpoints.upd", {{"trade", {{"ip", url}, {"port", 0}}},
                                             {"market_data", {{"ip", "127.0.0.1"}, {"port", 1}}}})
                    .dump()
                    .find("\"ok\":true") != std::string::npos);
    const json login =
        ask("auth.login.req", {{"username", "ann"}, {"password", "pw"}, {"meta", nullptr}});
    ASSERT_NE(login.dump().find("\"ok\":true"), std::string::npos) << login.dump();

    // The products of CME only, as the desktop program asks for them.
    const json products =
        ask("metadata.product-list.req",
            {{"data_type", "product_list"}, {"token", "t"}, {"query", "[\"cme\"]"}});
    ASSERT_TRUE(products["payload"].value("ok", false)) << products.dump();
    const json& listed = products["payload"]["data"];
    ASSERT_EQ(listed.size(), 2U) << products.dump();
    EXPECT_EQ(listed[0]["exchange_name"], "CME");
    EXPECT_EQ(listed[0]["product_name"], "ES");
    EXPECT_EQ(listed[1]["product_name"], "NQ");
    // The batch is published before the answer.
    const auto seen = batches.seen();
    ASSERT_EQ(seen.size(), 1U);
    EXPECT_NE(seen[0].find(R"("product_name":"NQ")"), std::string::npos) << seen[0];
    EXPECT_TRUE(seen[0].ends_with(R"(],"is_complete":true})")) << seen[0];

    // The contracts of a product the preload mapped: root, security node, leaves.
    const json contracts =
        ask("metadata.contract-list.req",
            {{"data_type", "contract_list"}, {"token", "t"}, {"query", R"(["CME\\ES"])"}});
    ASSERT_TRUE(contracts["payload"].value("ok", false)) << contracts.dump();
    const json& by_product = contracts["payload"]["data"]["contracts_by_product"];
    ASSERT_TRUE(by_product.contains("CME\\ES")) << contracts.dump();
    ASSERT_EQ(by_product["CME\\ES"].size(), 1U) << contracts.dump();
    EXPECT_EQ(by_product["CME\\ES"][0]["contract_date"], "202603") << contracts.dump();
    EXPECT_TRUE(
        worker.output_contains("INFO CQG contract preload request completed broker_instance=m1 "
                               "requested_products=[\"CME\\ES\"] resolved_products=1"));

    // CQG refuses the next category list: its text is the answer and no batch follows.
    const json refused =
        ask("metadata.product-list.req", {{"data_type", "product_list"}, {"token", "t"}});
    ASSERT_TRUE(refused["payload"].contains("error")) << refused.dump();
    EXPECT_EQ(refused["payload"]["error"]["errorMsg"], "not entitled") << refused.dump();
    EXPECT_EQ(refused["payload"]["error"]["errorCode"], "MD2113") << refused.dump();
    EXPECT_TRUE(nats.client().flush(10s));
    EXPECT_EQ(batches.seen().size(), 1U);
    EXPECT_TRUE(
        worker.output_contains("INFO CQG product preload completed broker_instance=m1 "
                               "username=\"ann\" loaded_products=2"));
    sim.reset();
    std::filesystem::remove_all(root);
}

}  // namespace
