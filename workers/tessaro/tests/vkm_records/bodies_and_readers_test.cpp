// The login and refresh bodies and the user details as golden bytes; the metadata readers; the
// amendment check request and the CTP order reference read from text; the operation kinds' text.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "adapters/vkm/dtos/login/login_body_dto.hpp"
#include "adapters/vkm/dtos/login/login_user_details_dto.hpp"
#include "adapters/vkm/dtos/metadata/instrument_dto.hpp"
#include "api/orders/amendment_check_reader.hpp"
#include "api/orders/payload_kinds.hpp"
#include "vkm_test_support.hpp"

namespace {

namespace lb = tessaro::adapters::vkm::dtos::login::login_body_dto;
namespace lu = tessaro::adapters::vkm::dtos::login::login_user_details_dto;
namespace vmeta = tessaro::adapters::vkm::dtos::metadata::instrument_dto;
namespace acr = tessaro::api::orders::amendment_check_reader;
namespace pk = tessaro::api::orders::payload_kinds;
using vkm_records_test::parsed;

TEST(VkmLoginBodies, AreWrittenByteForByte) {
    struct Row {
        const char* user;
        const char* password;
        const char* golden;
    };
    const Row rows[] = {
        {" trader ", "p\"a\\s\ns\x01",
         R"({"user_id":" trader ","password":"p\"a\\s\ns\u0001",)"
         R"("login_version":"1.0.0","ip_address":"127.0.0.1",)"
         R"("mac_address":"00:00:00:00:00:00","mobile_device_id":"desktop"})"},
        {"u", "pässwörd/é",
         R"({"user_id":"u","password":"pässwörd/é","login_version":"1.0.0",)"
         R"("ip_address":"127.0.0.1","mac_address":"00:00:00:00:00:00",)"
         R"("mobile_device_id":"desktop"})"},
    };
    for (const auto& row : rows) {
        std::string out = "prefix:";
        lb::write_vkm_login_body(lb::build_vkm_login_body(row.user, row.password), out);
        EXPECT_EQ(out, std::string("prefix:") + row.golden);
    }
    std::string refresh;
    lb::write_vkm_refresh_token_body(lb::VkmRefreshTokenBody{"a\\b\t"}, refresh);
    EXPECT_EQ(refresh, R"({"refresh_token":"a\\b\t"})");
}

TEST(VkmLoginUserDetails, ReadsTheAccountsAndWritesThemBack) {
    struct Row {
        const char* in;
        std::optional<std::vector<std::string>> accounts;  // none: the read fails
    };
    const Row rows[] = {
        {"{}", std::vector<std::string>{}},
        {R"({"trader_accs":[" A1 ","A1"],"other":{"x":[1]}})",
         std::vector<std::string>{" A1 ", "A1"}},
        {R"([["B"]])", std::vector<std::string>{"B"}},
        {"[]", std::vector<std::string>{}},
        {R"({"trader_accs":null})", std::nullopt},
        {R"({"trader_accs":"A1"})", std::nullopt},
        {R"({"trader_accs":["A1",2]})", std::nullopt},
        {R"([["A"],["B"]])", std::nullopt},
        {"null", std::nullopt},
        {"\"A1\"", std::nullopt},
    };
    for (const auto& row : rows) {
        auto r = lu::read_login_user_details(parsed(row.in));
        EXPECT_EQ(bool(r), row.accounts.has_value()) << row.in;
        if (r && row.accounts) {
            EXPECT_EQ(r->trader_accs, *row.accounts) << row.in;
        }
    }
    EXPECT_EQ(lu::read_login_user_details(parsed(R"([["A"],["B"]])")).error().message,
              "invalid length 2, expected fewer elements in array");
    EXPECT_EQ(lu::read_login_user_details(parsed("null")).error().message,
              "invalid type: null, expected struct LoginUserDetails");

    std::string out;
    lu::write_login_user_details(lu::LoginUserDetails{}, out);
    EXPECT_EQ(out, R"({"trader_accs":[]})");
    out.clear();
    lu::write_login_user_details(lu::LoginUserDetails{{" A\"1 ", "账户"}}, out);
    EXPECT_EQ(out, R"({"trader_accs":[" A\"1 ","账户"]})");
}

TEST(VkmMetadataRecords, ReadProductsContractsAndTheirCodes) {
    const char* product =
        R"({"contract_multiplier":10,"exchange_name":"X","gtc_enabled":true,"option_type":2,)"
        R"("product_name":"p","product_type":3,"tick_size":0.5,"underlying_product_name":"",)"
        R"("foo":[1]})";
    auto p = vmeta::read_vkm_product(parsed(product));
    ASSERT_TRUE(p);
    EXPECT_EQ(p->contract_multiplier, 10.0);
    EXPECT_EQ(p->option_type, (vmeta::OptionTypeCode{std::int32_t{2}}));
    auto as_array = vmeta::read_vkm_product(parsed(R"([10,"X",true,2,"p",3,0.5,""])"));
    ASSERT_TRUE(as_array);
    EXPECT_EQ(*as_array, *p);

    struct Row {
        const char* in;
        const char* outcome;  // "ok" or the failure text
    };
    const Row products[] = {
        {R"([10,"X",true,null,"p",3,0.5,""])", "ok"},
        {R"([10,"X",true,null,"p",3,0.5])",
         "invalid length 7, expected struct VkmProduct with 8 elements"},
        {R"([10,"X",true,null,"p",3,0.5,"",1])",
         "invalid length 9, expected fewer elements in array"},
        {R"({"exchange_name":"X"})", "missing field `contract_multiplier`"},
        {R"({"contract_multiplier":"10"})", "invalid type: string \"10\", expected f64"},
        {R"([10,"X",1,null,"p",3,0.5,""])", "invalid type: integer `1`, expected a boolean"},
        {R"([10,"X",true,null,"p",2.0,0.5,""])",
         "invalid type: floating point `2.0`, expected i32"},
        {R"([10,"X",true,"2","p",3,0.5,""])", "ok"},
        {R"([10,"X",true,"","p",3,0.5,""])", "ok"},
        {R"([10,"X",true,-1,"p",3,0.5,""])", "ok"},
        {R"([10,"X",true,2147483648,"p",3,0.5,""])",
         "data did not match any variant of untagged enum OptionTypeCode"},
        {R"([10,"X",true,2.0,"p",3,0.5,""])",
         "data did not match any variant of untagged enum OptionTypeCode"},
        {R"([10,"X",true,1e2,"p",3,0.5,""])",
         "data did not match any variant of untagged enum OptionTypeCode"},
        {R"([10,"X",true,[],"p",3,0.5,""])",
         "data did not match any variant of untagged enum OptionTypeCode"},
        {R"({"exchange_name":5,"tick_size":"x"})", "invalid type: integer `5`, expected a string"},
        {R"({"contract_multiplier":1,"exchange_name":"X","gtc_enabled":true,"product_name":"p",)"
         R"("product_type":1,"Tick_Size":1,"underlying_product_name":""})",
         "missing field `tick_size`"},
        {"\"p\"", "invalid type: string \"p\", expected struct VkmProduct"},
    };
    for (const auto& row : products) {
        auto r = vmeta::read_vkm_product(parsed(row.in));
        EXPECT_EQ(r ? std::string("ok") : r.error().message, row.outcome) << row.in;
    }
    EXPECT_EQ(vmeta::read_vkm_product(parsed(R"([1,"X",true,"2","p",3,0.5,""])"))->option_type,
              (vmeta::OptionTypeCode{std::string("2")}));

    const Row contracts[] = {
        {R"({"contract_date":"202501"})", "ok"},
        {R"(["202501",null,null,null,null,null])", "ok"},
        {R"(["202501",null,"1",2.5,"T",0.1])", "ok"},
        {R"(["202501",null,null,null,null])",
         "invalid length 5, expected struct VkmContract with 6 elements"},
        {R"(["202501",null,null,null,null,null,null])",
         "invalid length 7, expected fewer elements in array"},
        {R"({"contract_date":null})", "invalid type: null, expected a string"},
        {"{}", "missing field `contract_date`"},
        {R"({"contract_date":"d","c_p":true})",
         "data did not match any variant of untagged enum OptionKindCode"},
    };
    for (const auto& row : contracts) {
        auto r = vmeta::read_vkm_contract(parsed(row.in));
        EXPECT_EQ(r ? std::string("ok") : r.error().message, row.outcome) << row.in;
    }
    EXPECT_EQ(*vmeta::read_vkm_contract(parsed(R"(["d",null,null,null,null,null])")),
              *vmeta::read_vkm_contract(parsed(R"({"contract_date":"d"})")));

    EXPECT_TRUE(vmeta::read_vkm_product_list(parsed("[]"))->empty());
    auto third_bad = vmeta::read_vkm_product_list(
        parsed(std::string("[") + product + "," + product +
               R"(,{"contract_multiplier":1,)"
               R"("exchange_name":"X","gtc_enabled":true,"product_name":"p","product_type":1,)"
               R"("underlying_product_name":""}])"));
    ASSERT_FALSE(third_bad);
    EXPECT_EQ(third_bad.error().message, "missing field `tick_size`");
    EXPECT_EQ(vmeta::read_vkm_product_list(parsed("{}")).error().message,
              "invalid type: map, expected a sequence");

    auto by_product = vmeta::read_vkm_contracts_by_product(parsed(R"({"X\\p":[]})"));
    ASSERT_TRUE(by_product);
    ASSERT_EQ(by_product->size(), 1u);
    EXPECT_TRUE(by_product->at("X\\p").empty());
    EXPECT_TRUE(vmeta::read_vkm_contracts_by_product(parsed("{}"))->empty());
    EXPECT_EQ(vmeta::read_vkm_contracts_by_product(parsed(R"({"X\\p":null})")).error().message,
              "invalid type: null, expected a sequence");
    EXPECT_EQ(vmeta::read_vkm_contracts_by_product(parsed("[]")).error().message,
              "invalid type: sequence, expected a map");
    EXPECT_EQ(vmeta::read_option_kind_code(parsed("1"))->code,
              vmeta::IntOrTextCode(std::int32_t{1}));
    EXPECT_EQ(vmeta::read_option_kind_code(parsed("null")).error().message,
              "data did not match any variant of untagged enum OptionKindCode");
}

const char* const kCheckTarget =
    R"("target":{"adapter_type":"ctp","connection_id":"c1","worker_generation":3})";

TEST(AmendmentCheckReader, ReadsTheTargetBesideTheCheckInTextOrder) {
    struct Row {
        std::string body;
        std::string outcome;  // "ok" or the failure text with its position
    };
    const std::string t = kCheckTarget;
    const std::vector<Row> rows = {
        {"{" + t + R"(,"account":"A","reserve":true,"native_ids":["1"],"candidate":null})", "ok"},
        {R"({"native_ids":[],"account":"A",)" + t + "} \n", "ok"},
        {R"({"account":"A","native_ids":["1"],"x":{"y":[1,2]},"z":[]})", "ok"},
        {R"({"account":"A","native_ids":["1"],"target":null})", "ok"},
        {R"({"account":"A","native_ids":["1"],"reserve":null})",
         "invalid type: null, expected a boolean at line 1 column 49"},
        {R"({"account":"A","native_ids":["1"],"reserve":"true"})",
         "invalid type: string \"true\", expected a boolean at line 1 column 51"},
        {R"({"account":"A","native_ids":[1]})",
         "invalid type: integer `1`, expected a string at line 1 column 32"},
        {R"({"account":"A","native_ids":"1"})",
         "invalid type: string \"1\", expected a sequence at line 1 column 32"},
        {R"({"account":"A","account":"A","native_ids":[]})",
         "duplicate field `account` at line 1 column 45"},
        {"{" + t + "," + t + R"(,"account":"A","native_ids":[]})",
         "duplicate field `target` at line 1 column 84"},
        {R"({"native_ids":[]})", "missing field `account` at line 1 column 17"},
        {R"({"account":"A"})", "missing field `native_ids` at line 1 column 15"},
        {R"({"target":5,"account":1})",
         "invalid type: integer `5`, expected struct AuthDisconnectRequest at line 1 column 11"},
        {R"([])", "invalid type: sequence, expected struct WorkerEvent at line 1 column 0"},
        {"", "EOF while parsing a value at line 1 column 0"},
        {R"({"account":"A","native_ids":[]} {})", "trailing characters at line 1 column 33"},
    };
    for (const auto& row : rows) {
        auto r = acr::decode_amendment_check_request(row.body);
        EXPECT_EQ(r ? std::string("ok") : r.error().text(), row.outcome) << row.body;
    }
    auto full = acr::decode_amendment_check_request(R"({"reserve":true,)" + t +
                                                    R"(,"native_ids":["9","8"],"account":"A"})");
    ASSERT_TRUE(full);
    ASSERT_TRUE(full->target);
    EXPECT_EQ(full->target->worker_generation, 3u);
    EXPECT_TRUE(full->payload.reserve);
    EXPECT_EQ(full->payload.native_ids, (std::vector<std::string>{"9", "8"}));
    EXPECT_FALSE(full->payload.candidate);
}

TEST(PayloadKinds, OperationTextsAndTheCtpOrderReference) {
    using ozmira_shared::domain::orders::OperationAction;
    EXPECT_EQ(pk::operation_action_text(OperationAction::submit), "Submit");
    EXPECT_EQ(pk::operation_action_text(OperationAction::cancel), "Cancel");
    EXPECT_EQ(pk::operation_action_text(OperationAction::amend), "Amend");
    EXPECT_EQ(pk::operation_action_text(OperationAction::pause), "Pause");
    EXPECT_EQ(pk::operation_action_text(OperationAction::resume), "Resume");

    auto ref = pk::read_native_order_reference(R"( ["f1","s1","20250101",3,-4,"000012"] )");
    ASSERT_TRUE(ref);
    EXPECT_EQ(*ref, (pk::NativeOrderReference{"f1", "s1", "20250101", 3, -4, "000012"}));
    struct Row {
        const char* in;
        const char* text;
    };
    const Row rows[] = {
        {"", "EOF while parsing a value at line 1 column 0"},
        {R"({"a":1})", "invalid type: map, expected a tuple of size 6 at line 1 column 0"},
        {R"(["f","s","d",1,2])",
         "invalid length 5, expected a tuple of size 6 at line 1 column 17"},
        {R"(["f","s","d","SHFE","123"])",
         "invalid type: string \"SHFE\", expected i32 at line 1 column 19"},
        {R"(["f","s","d",1,2,"r","x"])", "trailing characters at line 1 column 22"},
        {R"(["f","s","d",1,2,"r"]x)", "trailing characters at line 1 column 22"},
    };
    for (const auto& row : rows) {
        auto r = pk::read_native_order_reference(row.in);
        ASSERT_FALSE(r) << row.in;
        EXPECT_EQ(r.error().text(), row.text) << row.in;
    }
}

}  // namespace
