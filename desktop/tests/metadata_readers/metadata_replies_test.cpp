// The worker's metadata and strategy contract replies as the request helpers read them, over a
// real NATS server with a scripted worker: an acknowledgement that is ok but carries no data is an
// error under the request's own code for every one of the five replies, never an empty record;
// bare and enveloped replies read alike; an unreadable code dictionary is its decode error with the
// reader's text as detail.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "ozmira_shared/async/runtime.hpp"
#include "ozmira_shared/error/error_handler.hpp"
#include "ozmira_shared/nats/nats_client.hpp"
#include "ozmira_shared/nats/nats_payload/enum_mappings.hpp"
#include "ozmira_shared/nats/nats_payload/instrument.hpp"
#include "ozmira_shared/nats/nats_payload/strategy_contract.hpp"
#include "ozmira_shared/nats/request.hpp"
#include "ozmira_shared/testing/fake_responder.hpp"
#include "ozmira_shared/testing/nats_test_server.hpp"

namespace {
namespace metadata_replies {

using namespace std::chrono_literals;
namespace np = ozmira_shared::nats::nats_payload;
namespace request = ozmira_shared::nats::request;
using ozmira_shared::error::ApiError;
using ozmira_shared::nats::nats_client::NatsClient;
using ozmira_shared::testing::FakeReply;
using ozmira_shared::testing::FakeResponder;
using ozmira_shared::testing::NatsTestServer;

constexpr const char* kRepliesSubject = "broker.test.metadata.replies";

// The acknowledgement `ack`, enveloped as the worker's replies may be.
std::string enveloped_reply(const std::string& ack) {
    return R"({"timestamp":"2026-12-29T08:00:00Z","request_id":"r-1","payload":)" + ack + "}";
}

// A worker that answers the request body naming a reply with that reply.
class MetadataReplies : public ::testing::Test {
protected:
    void SetUp() override {
        if (ozmira_shared::testing::nats_server_program().empty())
            GTEST_SKIP() << "nats-server is not installed";
        auto started = NatsTestServer::start();
        ASSERT_TRUE(started) << started.error();
        server = std::move(*started);
        auto worker =
            FakeResponder::start(server->url(), server->password(), kRepliesSubject,
                                 [this](const std::string& body) -> std::optional<FakeReply> {
                                     std::lock_guard lock(replies_mutex);
                                     const auto found = replies.find(body);
                                     if (found == replies.end()) return std::nullopt;
                                     return FakeReply{found->second};
                                 });
        ASSERT_TRUE(worker) << worker.error();
        responder = std::move(*worker);
        auto connected = NatsClient::connect(server->client_settings());
        ASSERT_TRUE(connected) << connected.error().text;
        client.emplace(std::move(*connected));
    }

    // The reply decoded as T under `code`, for the request whose body is `name`.
    template <class T>
    ozmira_shared::Result<T> ask(const std::string& name, const std::string& code) {
        auto done = runtime.block_on(
            request::request_ack<T>(*client, kRepliesSubject, name, "MD0001", code, 10s));
        EXPECT_TRUE(done) << "the request's task failed";
        if (!done) return ozmira_shared::Err(ApiError{});
        return std::move(*done);
    }

    // The responder reads the table from its own thread.
    void set_reply(const std::string& name, std::string reply) {
        std::lock_guard lock(replies_mutex);
        replies[name] = std::move(reply);
    }

    std::mutex replies_mutex;
    std::map<std::string, std::string> replies = {
        {"absent", R"({"ok":true})"},
        {"null", R"({"ok":true,"data":null})"},
        {"enveloped absent", enveloped_reply(R"({"ok":true})")},
        {"enveloped null", enveloped_reply(R"({"ok":true,"data":null,"error":null})")},
    };
    ozmira_shared::async::Runtime runtime;
    std::unique_ptr<NatsTestServer> server;
    std::unique_ptr<FakeResponder> responder;
    std::optional<NatsClient> client;
};

// Each reply's decode error for an acknowledgement without data: the code's error with the
// empty-payload message and the code as its key.
template <class T>
void expect_empty_ack_refused(const ozmira_shared::Result<T>& read, const std::string& reply,
                              const std::string& code) {
    ASSERT_FALSE(read) << reply << " under " << code;
    EXPECT_EQ(read.error().error_code, code) << reply;
    EXPECT_EQ(read.error().error_msg, "adapter returned empty ack payload") << reply;
    EXPECT_EQ(read.error().error_key, code) << reply;
    // The reader's own text for the null it was handed is not the worker's fault: dropped.
    EXPECT_TRUE(read.error().error_fields.empty()) << reply;
}

TEST_F(MetadataReplies, AnOkReplyWithoutDataIsAnErrorUnderEachRequestsCode) {
    for (const std::string reply : {"absent", "null", "enveloped absent", "enveloped null"}) {
        expect_empty_ack_refused(ask<std::vector<np::Product>>(reply, "MD2113"), reply, "MD2113");
        expect_empty_ack_refused(ask<np::ContractsByProduct>(reply, "MD2116"), reply, "MD2116");
        expect_empty_ack_refused(ask<np::StrategyContractList>(reply, "ST0001"), reply, "ST0001");
        expect_empty_ack_refused(ask<np::StrategyContract>(reply, "ST0007"), reply, "ST0007");
        expect_empty_ack_refused(ask<np::EnumMappings>(reply, "MD0006"), reply, "MD0006");
    }
}

TEST_F(MetadataReplies, BareAndEnvelopedRepliesReadAlike) {
    const std::string products =
        R"([{"contract_multiplier":15,"exchange_name":"SHFE","gtc_enabled":false,)"
        R"("product_name":"ag","product_type":1,"tick_size":1,"underlying_product_name":""}])";
    const std::string contracts =
        R"({"contracts_by_product":{"SHFE\\ag":[{"contract_date":"202501","tick_size":1}],)"
        R"("SHFE\\ag":[{"contract_date":"202502","native_code":"ag2502","tick_size":1}]}})";
    const std::string strategy =
        R"({"contract_name":"SPD","contract_date":"202501","price_formula":"p1-p2",)"
        R"("tick_size":1,"min_active_vol":1,"max_vol":"10","leg_contracts":[]})";
    const std::string list = R"({"contracts":[)" + strategy + R"(],"st_group":"G"})";
    const std::string dictionary = R"({"order_side":{"1":"Buy","1":"BUY"},"Order_Side":{}})";
    const std::map<std::string, std::string> data = {{"products", products},
                                                     {"contracts", contracts},
                                                     {"strategy list", list},
                                                     {"strategy", strategy},
                                                     {"dictionary", dictionary}};
    for (const auto& [name, value] : data) {
        const std::string ack = R"({"ok":true,"data":)" + value + "}";
        set_reply("bare " + name, ack);
        set_reply("enveloped " + name, enveloped_reply(ack));
    }

    for (const std::string form : {"bare ", "enveloped "}) {
        auto read_products = ask<std::vector<np::Product>>(form + "products", "MD2113");
        ASSERT_TRUE(read_products) << form << read_products.error().error_msg;
        ASSERT_EQ(read_products->size(), 1U);
        EXPECT_EQ((*read_products)[0].contract_multiplier, 15.0);
        EXPECT_EQ((*read_products)[0].option_type, std::nullopt);

        // The later list of a repeated product key stands.
        auto read_contracts = ask<np::ContractsByProduct>(form + "contracts", "MD2116");
        ASSERT_TRUE(read_contracts) << form << read_contracts.error().error_msg;
        ASSERT_EQ(read_contracts->contracts_by_product.size(), 1U);
        const auto& silver = read_contracts->contracts_by_product.at("SHFE\\ag");
        ASSERT_EQ(silver.size(), 1U);
        EXPECT_EQ(silver[0].native_code, std::optional<std::string>("ag2502"));

        auto read_list = ask<np::StrategyContractList>(form + "strategy list", "ST0001");
        ASSERT_TRUE(read_list) << form << read_list.error().error_msg;
        EXPECT_EQ(read_list->revision, 0U);
        EXPECT_EQ(read_list->st_group, std::optional<std::string>("G"));
        ASSERT_EQ(read_list->contracts.size(), 1U);

        auto read_strategy = ask<np::StrategyContract>(form + "strategy", "ST0007");
        ASSERT_TRUE(read_strategy) << form << read_strategy.error().error_msg;
        EXPECT_EQ(*read_strategy, read_list->contracts[0]);

        // The later label of a repeated code stands; a name outside the tables is skipped.
        auto read_dictionary = ask<np::EnumMappings>(form + "dictionary", "MD0006");
        ASSERT_TRUE(read_dictionary) << form << read_dictionary.error().error_msg;
        np::EnumMappings want;
        want.order_side = {{"1", "BUY"}};
        EXPECT_EQ(*read_dictionary, want);
    }
}

TEST_F(MetadataReplies, AnUnreadableDictionaryIsItsDecodeErrorWithTheReadersText) {
    set_reply("enveloped null table", enveloped_reply(R"({"ok":true,"data":{"order_side":null}})"));
    set_reply("bare label number", R"({"ok":true,"data":{"c_p":{"0":0}}})");
    set_reply("enveloped eighteen tables",
              enveloped_reply(
                  R"({"ok":true,"data":[{},{},{},{},{},{},{},{},{},{},{},{},{},{},{},{},{},{}]})"));
    const struct {
        const char* reply;
        const char* detail_starts;  // the reader's message, before its position
    } rows[] = {
        {"enveloped null table", "invalid type: null, expected a map at line 1 column "},
        {"bare label number", ""},
        {"enveloped eighteen tables", "trailing characters at line 1 column "},
    };
    for (const auto& row : rows) {
        auto read = ask<np::EnumMappings>(row.reply, "MD0006");
        ASSERT_FALSE(read) << row.reply;
        EXPECT_EQ(read.error().error_code, "MD0006") << row.reply;
        ASSERT_EQ(read.error().error_fields.size(), 1U) << row.reply;
        const auto& detail = read.error().error_fields[0];
        EXPECT_EQ(detail.key, "detail") << row.reply;
        EXPECT_FALSE(detail.value.empty()) << row.reply;
        EXPECT_EQ(detail.value.rfind(row.detail_starts, 0), 0U)
            << row.reply << ": " << detail.value;
        EXPECT_EQ(read.error().error_msg, "Failed to parse enum mappings result: " + detail.value)
            << row.reply;
    }
}

}  // namespace metadata_replies
}  // namespace
