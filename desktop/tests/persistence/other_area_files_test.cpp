// Golden tables of the files the store keeps for other areas: the adapter management file and the
// two catalogue files.
#include <gtest/gtest.h>

#include <string>

#include "domain/config_dm/adapter_profile_dm.hpp"
#include "domain/metadata_dm/catalog_files_dm.hpp"
#include "infra/persistence/dtos/broker_connections_file.hpp"
#include "infra/persistence/persistence.hpp"
#include "ozmira_shared/domain/orders/operation.hpp"
#include "support.hpp"

namespace {

using namespace persistence_test;
namespace codec = ozmira_shared::codec;
using namespace ozmira_halvo::domain::config_dm;
using namespace ozmira_halvo::domain::metadata_dm;

// The expected texts are spelled out whole, so a renamed member, a changed member order or a
// default that stops being written fails here. The first file is checked in the indented form and
// the second in the compact one.
TEST(AdapterManagementFileForms, EverythingWrittenMapsAndSetAscending) {
    // With nothing in it, the file must still show its members: empty lists as [], the map as {}
    // and the flag as false, none of them left out.
    AdapterManagementFile empty{"ozmira-halvo-vkm", 0, {}, {}, {}, false};
    EXPECT_EQ(*ozmira_halvo::infra::persistence::pretty_json(empty), R"({
  "runtime_id": "ozmira-halvo-vkm",
  "revision": 0,
  "instances": [],
  "profiles": {},
  "retired_ids": [],
  "vkm_endpoints_migrated": false
})");

    // The retired ids go in as zeta, alpha, mid and must come out as alpha, mid, zeta, so that the
    // order in which they were added never shows in the file.
    AdapterManagementFile file{"rt", 7, {}, {}, {"zeta", "alpha", "mid"}, true};
    // Profile "b" is put in before "a" on purpose: the text below has "a" first, which holds only
    // if the inner map is written by key.
    file.profiles["bob"]["b"] = ManagedAdapterProfile{
        "trader", ozmira_halvo::domain::general_dm::AppEnvironment::demo, true, 7};
    // The {} leaves the environment at its zero value, which the text below shows as "production".
    // A credential revision that is not there is written as null instead of being left out.
    file.profiles["bob"]["a"] = ManagedAdapterProfile{"t2", {}, false, std::nullopt};
    // Two members stay unset here and are written differently: endpoint appears as null, while
    // load_on_login does not appear at all.
    AdapterInstanceConfig vkm;
    vkm.connection_id = "a";
    vkm.adapter_type = "vkm";
    vkm.display_name = "VKM";
    vkm.load_products_on_login = true;
    vkm.market_data_endpoint = AdapterEndpointConfig{"md.example", 443};
    // These keys are also given out of order; endpoint_source must be written before environment.
    vkm.configuration = {{"environment", "demo"}, {"endpoint_source", "runtime-discovery"}};
    file.instances.push_back(vkm);
    EXPECT_EQ(
        *codec::write_text(file),
        R"({"runtime_id":"rt","revision":7,"instances":[{"connection_id":"a","adapter_type":"vkm","display_name":"VKM",)"
        R"("load_products_on_login":true,"endpoint":null,"market_data_endpoint":{"host":"md.example","port":443},)"
        R"("configuration":{"endpoint_source":"runtime-discovery","environment":"demo"}}],)"
        R"("profiles":{"bob":{"a":{"broker_username":"t2","environment":"production","credentials_ready":false,"credential_revision":null},)"
        R"("b":{"broker_username":"trader","environment":"demo","credentials_ready":true,"credential_revision":7}}},)"
        R"("retired_ids":["alpha","mid","zeta"],"vkm_endpoints_migrated":true})");
    // Text read into the type and written again must come out the same, so reading loses nothing
    // that writing put there, including the null endpoint and the null credential revision.
    EXPECT_EQ(reread<AdapterManagementFile>(*codec::write_text(file)), *codec::write_text(file));
}

// Strictness depends on the level: an unknown member is refused in the file itself and in a
// profile, but skipped in an instance, where missing strings become empty. A profile without its
// environment is refused.
TEST(AdapterManagementFileForms, ReadingIsStrictAboutNamesAndLenientAboutDefaults) {
    // The closing brace is left off so that rows can add members before closing it. The text is 60
    // characters long, so in the row adding a comment member the key's closing quote stands at
    // column 70, the place the error names.
    const std::string head = R"({"runtime_id":"rt","revision":1,"instances":[],"profiles":{})";
    // Each row pairs an input with either the text it is written back as or the exact error.
    // Retired ids b, a, b come back as a, b, since they are kept as a set. Numbers must fit their
    // type: revision -1 is no u32 and port 70000 no u16, as the largest u16 is 65535. The error
    // column is where reading stopped, such as the closing brace when a member is missing.
    run<AdapterManagementFile>({
        {head + "}",
         R"({"runtime_id":"rt","revision":1,"instances":[],"profiles":{},"retired_ids":[],"vkm_endpoints_migrated":false})"},
        {head + R"(,"retired_ids":["b","a","b"]})",
         R"({"runtime_id":"rt","revision":1,"instances":[],"profiles":{},"retired_ids":["a","b"],"vkm_endpoints_migrated":false})"},
        {head + R"(,"comment":1})",
         "unknown field `comment`, expected one of `runtime_id`, `revision`, `instances`, "
         "`profiles`, `retired_ids`, "
         "`vkm_endpoints_migrated` at line 1 column 70"},
        {R"({"runtime_id":"rt","revision":1,"instances":[]})",
         "missing field `profiles` at line 1 column 47"},
        {R"({"runtime_id":"rt","revision":-1,"instances":[],"profiles":{}})",
         "invalid value: integer `-1`, expected u32 at line 1 column 32"},
        {R"({"runtime_id":"rt","revision":1,"instances":[{"connection_id":"c","future_key":[1]}],"profiles":{}})",
         R"({"runtime_id":"rt","revision":1,"instances":[{"connection_id":"c","adapter_type":"","display_name":"","endpoint":null,"configuration":{}}],"profiles":{},"retired_ids":[],"vkm_endpoints_migrated":false})"},
        {R"({"runtime_id":"rt","revision":1,"instances":[{"endpoint":{},"load_on_login":false}],"profiles":{}})",
         R"({"runtime_id":"rt","revision":1,"instances":[{"connection_id":"","adapter_type":"","display_name":"","load_on_login":false,"endpoint":{"host":"","port":0},"configuration":{}}],"profiles":{},"retired_ids":[],"vkm_endpoints_migrated":false})"},
        {R"({"runtime_id":"rt","revision":1,"instances":[{"endpoint":{"port":70000}}],"profiles":{}})",
         "invalid value: integer `70000`, expected u16 at line 1 column 70"},
        {R"({"runtime_id":"rt","revision":1,"instances":[],"profiles":{"u":{"c":{"broker_username":"x","environment":"demo","credentials_ready":true,"note":1}}}})",
         "unknown field `note`, expected one of `broker_username`, `environment`, "
         "`credentials_ready`, `credential_revision` at line 1 column 143"},
        {R"({"runtime_id":"rt","revision":1,"instances":[],"profiles":{"u":{"c":{"broker_username":"x","environment":"staging","credentials_ready":true}}}})",
         "unknown variant `staging`, expected `production` or `demo` at line 1 column 114"},
        {R"({"runtime_id":"rt","revision":1,"instances":[],"profiles":{"u":{"c":{"broker_username":"x","credentials_ready":true}}}})",
         "missing field `environment` at line 1 column 116"},
    });
}

TEST(CatalogueFileForms, TheOwnCatalogueRefusesUnknownMembersAtEveryLevel) {
    // What a file with no members reads as: the display formats have defaults as a pair. Once
    // display_formats is given, both of its members are needed, and null does not stand for the
    // default.
    const std::string empty =
        R"({"contracts":[],"products":[],"display_formats":{"future":"yymm","forward":"ddmmyy"},"retired_contracts":[]})";
    // An object may also be given as an array of its members in order, so ["cqg","CME","ES"] fills
    // the three members of a product mapping. Two elements are too few because those members have
    // no defaults, while [] is a whole file because the file's members do. One element too many is
    // refused where it starts: the fifth of the file array at column 48. Names and variants match
    // by exact case, so Contracts and YYMM are unknown.
    run<HalvoContractsFile>({
        {"{}", empty},
        {"[]", empty},
        {R"({"contracts":[{"id":"X\\Y\\202503","mappings":[]}]})",
         R"({"contracts":[{"id":"X\\Y\\202503","mappings":[]}],"products":[],"display_formats":{"future":"yymm","forward":"ddmmyy"},"retired_contracts":[]})"},
        {R"({"products":[{"mappings":[["cqg","CME","ES"]],"kind":"forward","id":"CME\\ES"}],"display_formats":["mmyy","yymmdd"]})",
         R"({"contracts":[],"products":[{"id":"CME\\ES","kind":"forward","mappings":[{"adapter_type":"cqg","adapter_exchange_name":"CME","product_name":"ES"}]}],"display_formats":{"future":"mmyy","forward":"yymmdd"},"retired_contracts":[]})"},
        {R"({"products":[],"comment":"x"})",
         "unknown field `comment`, expected one of `contracts`, `products`, `display_formats`, "
         "`retired_contracts` at line 1 column 24"},
        {R"({"Contracts":[]})",
         "unknown field `Contracts`, expected one of `contracts`, `products`, `display_formats`, "
         "`retired_contracts` at line 1 column 12"},
        {R"({"display_formats":null})",
         "invalid type: null, expected struct ContractDisplayFormats at line 1 column 23"},
        {R"({"display_formats":{"future":"yymm"}})", "missing field `forward` at line 1 column 36"},
        {R"({"display_formats":{"future":"yymm","forward":"ddmmyy","other":"yymm"}})",
         "unknown field `other`, expected `future` or `forward` at line 1 column 62"},
        {R"({"display_formats":{"future":"YYMM","forward":"ddmmyy"}})",
         "unknown variant `YYMM`, expected one of `yymm`, `mmyy`, `ddmmyy`, `yymmdd` at line 1 "
         "column 35"},
        {R"({"products":[{"id":"a","kind":"future","mappings":[{"adapter_type":"cqg","adapter_exchange_name":"e","product_name":"p","term":"t"}]}]})",
         "unknown field `term`, expected one of `adapter_type`, `adapter_exchange_name`, "
         "`product_name` at line 1 column 126"},
        {R"({"products":[{"id":"a","kind":"future","mappings":[["cqg","e"]]}]})",
         "invalid length 2, expected struct ProductSourceMapping with 3 elements at line 1 column "
         "62"},
        {R"({"products":[{"id":"a","kind":"future","mappings":[["cqg","e","p","t"]]}]})",
         "trailing characters at line 1 column 67"},
        {R"({"contracts":[{"id":"c","mappings":[{"adapter_type":"cqg","adapter_instance_id":"i"}]}]})",
         "unknown field `adapter_instance_id`, expected one of `adapter_type`, "
         "`adapter_exchange_name`, `product_name`, "
         "`term`, `native_code` at line 1 column 79"},
        {R"([[],[],{"future":"yymm","forward":"ddmmyy"},[],[]])",
         "trailing characters at line 1 column 48"},
        {"5", "invalid type: integer `5`, expected struct HalvoContractsFile at line 1 column 1"},
    });
}

// Unlike the catalogue above, this file lets unknown members pass, both beside the records and
// inside a row. A missing or repeated known member is still an error.
TEST(CatalogueFileForms, ContractSourceRowsSkipUnknownMembers) {
    // The written form of one row, shared by the inputs that differ only in shape: members in
    // reverse order with an extra one, and a plain array of six values.
    const std::string row =
        R"({"adapter_type":"cqg","adapter_instance_id":"c1","adapter_exchange_name":"CME","product_name":"ES","term":"202503","native_code":"ESH5"})";
    // In the row that wraps a record directly in an array, the outer array stands for the file, so
    // its first element is taken as the records list and a map is refused there.
    run<ContractSourcesFile>({
        {R"({"records":[],"other":1})", R"({"records":[]})"},
        {"{}", R"({"records":[]})"},
        {"[]", R"({"records":[]})"},
        {R"({"records":[{"native_code":"ESH5","term":"202503","product_name":"ES","adapter_exchange_name":"CME","adapter_instance_id":"c1","adapter_type":"cqg","seventh":true}]})",
         R"({"records":[)" + row + "]}"},
        {R"({"records":[["cqg","c1","CME","ES","202503","ESH5"]]})",
         R"({"records":[)" + row + "]}"},
        {"[" + row + "]", "invalid type: map, expected a sequence at line 1 column 1"},
        {R"({"records":[{"adapter_type":"cqg","adapter_instance_id":"c1","adapter_exchange_name":"CME","product_name":"ES","term":"202503"}]})",
         "missing field `native_code` at line 1 column 127"},
        {R"({"records":[],"records":[]})", "duplicate field `records` at line 1 column 23"},
        {"null", "invalid type: null, expected struct ContractSourcesFile at line 1 column 4"},
    });
}

TEST(JournalFileForms, TheAmendmentIsLeftOutWhenThereIsNoneAndTheMapsAreAlwaysWritten) {
    using ozmira_shared::domain::orders::OrderOperation;
    TempFolder dir;
    // The subfolder is not made by the test, so the first save also has to create it.
    const fs::path path = dir / "order-operations-v1/op-1.json";
    OrderOperation operation;
    ASSERT_TRUE(ozmira_halvo::infra::persistence::save_json_atomic(path, operation));
    std::string text = read_file(path);
    EXPECT_EQ(text.find("\"amendment\""), std::string::npos) << text;
    // The closing brace is part of the searched text, which pins the two empty maps as the last
    // members of the file.
    EXPECT_NE(text.find("\n  \"account_results\": {},\n  \"account_references\": {}\n}"),
              std::string::npos)
        << text;

    // A default amendment is enough: the member is written because a value is there, whatever it
    // holds.
    operation.amendment.emplace();
    operation.account_results["B"] = {};
    operation.account_results["A"] = {};
    ASSERT_TRUE(ozmira_halvo::infra::persistence::save_json_atomic(path, operation));
    text = read_file(path);
    const auto progress = text.find("\n  \"progress\": ");
    const auto amendment = text.find("\n  \"amendment\": {");
    const auto results = text.find("\n  \"account_results\": {\n    \"A\": ");
    // A text that is not found gives npos, the largest position, so without this check the first
    // comparison below would pass for a missing amendment.
    ASSERT_NE(amendment, std::string::npos) << text;
    EXPECT_LT(progress, amendment);
    EXPECT_LT(amendment, results);
    EXPECT_LT(text.find("\"A\": "), text.find("\"B\": "));
    auto loaded = ozmira_halvo::infra::persistence::load_json_or_backup<OrderOperation>(path);
    // The result has two layers: the load may fail, or succeed without a value. Only a failure has
    // a message to show.
    ASSERT_TRUE(loaded && *loaded) << (loaded ? "" : loaded.error().error_msg);
    EXPECT_EQ(**loaded, operation);
}

// An entry needs its environment, but its endpoint and credentials flag may be missing and unknown
// members are skipped. The file needs timestamps, while its connections default to an empty list.
TEST(BrokerConnectionsFileForms, EntriesReadLenientlyTheFileNeedsItsTimeStamp) {
    using ozmira_halvo::infra::persistence::dtos::BrokerConnectionsFile;
    const std::string stamp = R"("timestamps":{"create_time":"2025-01-01T00:00:00Z"})";
    // Supplies the four members the rows do not vary; the caller adds the rest as bare member
    // text, without a leading comma.
    const auto entry = [](const std::string& members) {
        return R"({"connection_id":"c1","adapter_kind":"cqg","display_name":"CQG","broker_username":"u",)" +
               members + "}";
    };
    // What both entries of the third row are written as: the missing or null endpoint becomes
    // null, the missing flag false, and the unknown member enabled is gone.
    const std::string written_entry =
        R"({"connection_id":"c1","adapter_kind":"cqg","display_name":"CQG","broker_username":"u","api_endpoint":null,"environment":"demo","credentials_ready":false})";
    // An adapter kind may also be given as a map with one key and null, so {"tt":null} is written
    // back as "tt". That entry is an array of six values that stops before the last member,
    // credentials_ready, which then reads as false. In the last row the file itself is an array
    // holding only its first member, the timestamps.
    run<BrokerConnectionsFile>({
        {"{" + stamp + "}", "{" + stamp + R"(,"connections":[]})"},
        {R"({"connections":[]})", "missing field `timestamps` at line 1 column 18"},
        {"{" + stamp + R"(,"connections":[)" + entry(R"("environment":"demo")") + "," +
             entry(R"("environment":"demo","enabled":true,"api_endpoint":null)") + "]}",
         "{" + stamp + R"(,"connections":[)" + written_entry + "," + written_entry + "]}"},
        {"{" + stamp + R"(,"connections":[)" +
             entry(
                 R"("environment":"production","api_endpoint":{"ip":"10.0.0.1","port":443},"credentials_ready":true)") +
             "]}",
         "{" + stamp +
             R"(,"connections":[{"connection_id":"c1","adapter_kind":"cqg","display_name":"CQG","broker_username":"u","api_endpoint":{"ip":"10.0.0.1","port":443},"environment":"production","credentials_ready":true}]})"},
        {"{" + stamp + R"(,"connections":[)" + entry(R"("credentials_ready":true)") + "]}",
         "missing field `environment` at line 1 column 179"},
        {"{" + stamp + R"(,"connections":[{"connection_id":"t","adapter_kind":"VKM"}]})",
         "unknown variant `VKM`, expected one of `vkm`, `cqg`, `ctp`, `tt` at line 1 column 109"},
        {"{" + stamp + R"(,"connections":[["t",{"tt":null},"T","u",null,"demo"]]})",
         "{" + stamp +
             R"(,"connections":[{"connection_id":"t","adapter_kind":"tt","display_name":"T","broker_username":"u","api_endpoint":null,"environment":"demo","credentials_ready":false}]})"},
        {R"([{"create_time":"2025-01-01T00:00:00Z"}])", "{" + stamp + R"(,"connections":[]})"},
    });
}

}  // namespace
