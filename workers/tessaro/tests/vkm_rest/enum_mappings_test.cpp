// The VKM enum table: fetched from the simulator with a token it issued, the back end's and the
// transport's failures as their exact errors, and the cache that hands every reader a whole table.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "adapters/vkm/infra/metadata/enum_mappings_client.hpp"
#include "adapters/vkm/services/session/login_service.hpp"
#include "adapters/vkm/state/metadata/enum_mappings_state.hpp"
#include "ozmira_shared/async/async.hpp"
#include "ozmira_shared/codec/api.hpp"
#include "ozmira_shared/platform/private_folder.hpp"
#include "vkm_sim.hpp"

namespace {
namespace fs = std::filesystem;
using namespace tessaro::adapters::vkm::infra::metadata::enum_mappings_client;
using ozmira_shared::nats::nats_payload::AuthLoginRequest;
using ozmira_shared::nats::nats_payload::NetworkEndpoint;
using tessaro::adapters::vkm::services::session::login_service::vkm_login_exchange;
using tessaro::adapters::vkm::state::metadata::enum_mappings_state::EnumMappingsCache;
using namespace ozmira_sim::vkm;

// Every table present; a few filled.
std::string enum_table_json(const std::string& order_type) {
    std::string out = "{";
    const char* names[] = {"strategy_control_action",
                           "twap_algo_type",
                           "strategy_leg_contract_mode",
                           "strategy_leg_contract_side",
                           "product_type",
                           "option_type",
                           "c_p",
                           "execorder_status",
                           "order_status",
                           "order_type",
                           "order_side",
                           "open_close",
                           "hedge_flag",
                           "condition_type",
                           "instrument_status",
                           "strategy_message_type",
                           "server_request_device_data_type"};
    for (const char* name : names) {
        if (out.size() > 1) out += ",";
        out += "\"" + std::string(name) + "\":";
        out += std::string(name) == "order_type" ? order_type : "{}";
    }
    return out + ", \"unknown_table\": {\"9\": \"x\"}}";
}

class VkmEnumFetch : public ::testing::Test {
protected:
    void SetUp() override {
        root =
            ozmira_shared::platform::private_folder::make_private_temp_folder("vkm-enum-").value();
        ::setenv("OZMIRA_VKM_TLS_CERT_CACHE_DIR", (root / "cache").c_str(), 1);
        sim.set_user("trader", {"s3cret", {"A1"}});
    }
    void TearDown() override {
        ::unsetenv("OZMIRA_VKM_TLS_CERT_CACHE_DIR");
        fs::remove_all(root);
    }
    NetworkEndpoint endpoint() const { return NetworkEndpoint{"127.0.0.1", sim.port()}; }
    std::string issued_token() {
        AuthLoginRequest request;
        request.username = "trader";
        request.password = "s3cret";
        auto result = rt.block_on(vkm_login_exchange(endpoint(), request));
        EXPECT_TRUE(result && *result) << "login failed";
        return (*result)->find("token")->as_string();
    }
    ozmira_shared::Result<EnumMappings> fetch(std::string token) {
        auto result = rt.block_on(fetch_vkm_enum_mappings(endpoint(), std::move(token)));
        EXPECT_TRUE(result);
        return std::move(result).value();
    }

    ozmira_shared::async::Runtime rt{{.worker_threads = 2, .blocking_threads = 1}};
    VkmSim sim;
    fs::path root;
};

TEST_F(VkmEnumFetch, ReadsTheTableWithTheSessionsToken) {
    sim.set_enum_mappings(enum_table_json(R"({"1": "Limit", "2": "Market"})"));
    const std::string token = issued_token();
    const auto table = fetch(token);
    ASSERT_TRUE(table) << table.error().error_msg;
    EXPECT_EQ(table->order_type, (EnumMappings::Table{{"1", "Limit"}, {"2", "Market"}}));
    EXPECT_TRUE(table->order_side.empty());
    const auto log = sim.requests();
    ASSERT_EQ(log.back().target, "/user/metadata/enum_mappings");
    EXPECT_EQ(log.back().method, "GET");
    EXPECT_EQ(log.back().headers.at("authorization"), "JWT " + token);
}

TEST_F(VkmEnumFetch, FailuresAreTheirExactErrors) {
    struct Row {
        const char* name;
        int status;
        const char* body;
        const char* code;
        const char* message_start;
        std::optional<std::string> key;
    };
    const Row rows[] = {
        {"null result", 200, R"({"response_code":0,"result":null})", "MD0005",
         "VKM enum mappings response missing payload", std::nullopt},
        {"no result", 200, R"({"response_code":0,"message":"ok"})", "MD0005",
         "VKM enum mappings response missing payload", std::nullopt},
        {"number", 200, R"({"response_code":0,"result":5})", "MD0006",
         "failed to decode VKM enum mappings: ", std::nullopt},
        {"text", 200, R"({"response_code":0,"result":"x"})", "MD0006",
         "failed to decode VKM enum mappings: ", std::nullopt},
        {"a table of the wrong type", 200, R"({"response_code":0,"result":{"order_type":[1]}})",
         "MD0006", "failed to decode VKM enum mappings: invalid type", std::nullopt},
        {"no response_code", 200, R"({"result":{}})", "VKM0001",
         "VKM REST error unknown: VKM request rejected (action: n/a)", "VKM0001"},
        {"rejected", 200,
         R"({"response_code":7,"error_code":"MD9","error_message":"nope","action_message":"later"})",
         "VKM0001", "VKM REST error MD9: nope (action: later)", "VKM0001"},
        {"unavailable", 503, "down", "HT0002", "Request failed with status 503", std::nullopt},
        {"not JSON", 200, "<html>", "HT0003", "", std::nullopt},
    };
    const std::string token = issued_token();
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        SimReply reply;
        reply.status = row.status;
        reply.body = row.body;
        sim.script("/user/metadata/enum_mappings", reply);
        const auto result = fetch(token);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().error_code, row.code);
        EXPECT_TRUE(result.error().error_msg.starts_with(row.message_start))
            << result.error().error_msg;
        if (row.key || row.code[0] == 'M') {
            EXPECT_EQ(result.error().error_key, row.key);
        }
        if (row.code[0] == 'M') {
            EXPECT_EQ(result.error().error_action, std::optional<std::string>("CONTACT_SUPPORT"));
        }
    }
    sim.clear_script("/user/metadata/enum_mappings");

    // A token the back end did not issue (or that expired) is refused with 401.
    const auto refused = fetch("jwt-forged");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().error_code, "HT0002");
    sim.expire_tokens();
    EXPECT_EQ(fetch(token).error().error_code, "HT0002");
}

TEST(VkmEnumCache, StoresReplacesAndEmpties) {
    EnumMappingsCache cache;
    EXPECT_FALSE(*cache.read_vkm_enum_mappings());
    EnumMappings table;
    table.order_side = {{"3", "Buy"}};
    cache.store_vkm_enum_mappings(table);
    EXPECT_EQ(*cache.read_vkm_enum_mappings(), std::optional<EnumMappings>(table));
    cache.store_vkm_enum_mappings(std::nullopt);
    EXPECT_FALSE(*cache.read_vkm_enum_mappings());
}

// Readers racing a writer that swaps two tables: every table a reader holds stays one of them
// whole while the writer replaces it.
TEST(VkmEnumCache, ReadersNeverSeeHalfATable) {
    EnumMappingsCache cache;
    EnumMappings first;
    EnumMappings second;
    for (int i = 0; i < 50; ++i) {
        first.order_type[std::to_string(i)] = "A";
        first.order_side[std::to_string(i)] = "A";
        second.order_type[std::to_string(i + 100)] = "B";
        second.order_side[std::to_string(i + 100)] = "B";
    }
    cache.store_vkm_enum_mappings(first);
    std::atomic<bool> stop{false};
    std::atomic<int> torn{0};
    std::vector<std::thread> readers;
    for (int r = 0; r < 2; ++r)
        readers.emplace_back([&] {
            while (!stop.load()) {
                const auto held = cache.read_vkm_enum_mappings();
                const auto& table = *held;
                if (!table || !(*table == first || *table == second)) ++torn;
            }
        });
    for (int i = 0; i < 2000; ++i) cache.store_vkm_enum_mappings(i % 2 ? first : second);
    stop = true;
    for (auto& reader : readers) reader.join();
    EXPECT_EQ(torn.load(), 0);
}

}  // namespace
