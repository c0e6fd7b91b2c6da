// What the desktop program reads of a worker's metadata: products, contracts grouped by product,
// product batches, strategy contracts, the broker's code tables and depth updates. One table per
// record family; each row is an input and either the record read (as the codec writes it back) or
// the reader's message.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "ozmira_shared/codec/api.hpp"
#include "ozmira_shared/nats/nats_payload/enum_mappings.hpp"
#include "ozmira_shared/nats/nats_payload/instrument.hpp"
#include "ozmira_shared/nats/nats_payload/market_depth.hpp"
#include "ozmira_shared/nats/nats_payload/strategy_contract.hpp"

namespace ozmira_shared::nats::nats_payload {
namespace {

namespace codec = ozmira_shared::codec;

// The record read from `text`, written back compactly, or "error: " and the reader's message.
template <class T>
std::string metadata_read_outcome(const std::string& text) {
    auto read = codec::read_text<T>(text);
    if (!read) return "error: " + read.error().message;
    auto written = codec::write_text(*read);
    return written ? *written : "unwritable: " + written.error().message;
}

struct MetadataReaderRow {
    const char* name;
    std::string (*read)(const std::string&);
    std::string text;
    std::string outcome;
};

void check_metadata_rows(const std::vector<MetadataReaderRow>& rows) {
    for (const auto& row : rows) EXPECT_EQ(row.read(row.text), row.outcome) << row.name;
}

// `text` with its one occurrence of `from` replaced by `to`.
std::string metadata_edit(std::string text, const std::string& from, const std::string& to) {
    const auto at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from << " in " << text;
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
}

constexpr auto* kProduct = &metadata_read_outcome<Product>;
constexpr auto* kProducts = &metadata_read_outcome<std::vector<Product>>;
constexpr auto* kContract = &metadata_read_outcome<Contract>;
constexpr auto* kByProduct = &metadata_read_outcome<ContractsByProduct>;
constexpr auto* kBatch = &metadata_read_outcome<ProductBatchEvent>;

TEST(WorkerMetadataReading, ProductsContractsMapsAndBatches) {
    const std::string product =
        R"({"contract_multiplier":10,"exchange_name":"SHFE","gtc_enabled":true,"product_name":"ag",)"
        R"("product_type":1,"tick_size":1,"underlying_product_name":""})";
    const std::string product_read =
        R"({"contract_multiplier":10.0,"exchange_name":"SHFE","gtc_enabled":true,"option_type":null,)"
        R"("product_name":"ag","product_type":1,"tick_size":1.0,"underlying_product_name":""})";
    const std::string type_1 = R"("product_type":1)";
    const std::string contract = R"({"contract_date":"202501","tick_size":0.5})";
    const std::string contract_read =
        R"({"contract_date":"202501","expiry_date":null,"c_p":null,"strike_price":null,)"
        R"("contract_term":null,"tick_size":0.5})";
    check_metadata_rows({
        {"product without option_type", kProduct, product, product_read},
        {"option_type null", kProduct,
         metadata_edit(product, type_1, R"("option_type":null,"product_type":1)"), product_read},
        {"option_type in capitals", kProduct,
         metadata_edit(product, type_1, R"("option_type":"EURO","product_type":1)"),
         "error: unknown variant `EURO`, expected one of `euro`, `ame`, `ber`"},
        {"product_type 2", kProduct, metadata_edit(product, type_1, R"("product_type":2)"),
         metadata_edit(product_read, type_1, R"("product_type":2)")},
        {"product_type 2.0", kProduct, metadata_edit(product, type_1, R"("product_type":2.0)"),
         "error: invalid type: floating point `2.0`, expected i32"},
        {"product_type 2e0", kProduct, metadata_edit(product, type_1, R"("product_type":2e0)"),
         "error: invalid type: floating point `2.0`, expected i32"},
        {"product_type as text", kProduct, metadata_edit(product, type_1, R"("product_type":"2")"),
         "error: invalid type: string \"2\", expected i32"},
        {"product_type 2^31", kProduct,
         metadata_edit(product, type_1, R"("product_type":2147483648)"),
         "error: invalid value: integer `2147483648`, expected i32"},
        {"product_type -2^31", kProduct,
         metadata_edit(product, type_1, R"("product_type":-2147483648)"),
         metadata_edit(product_read, type_1, R"("product_type":-2147483648)")},
        {"product_type null", kProduct, metadata_edit(product, type_1, R"("product_type":null)"),
         "error: invalid type: null, expected i32"},
        {"tick_size as text", kProduct,
         metadata_edit(product, R"("tick_size":1)", R"("tick_size":"0.5")"),
         "error: invalid type: string \"0.5\", expected f64"},
        {"first missing member named", kProduct,
         R"({"exchange_name":"SHFE","gtc_enabled":true,"product_name":"ag","product_type":1,"tick_size":1})",
         "error: missing field `contract_multiplier`"},
        {"gtc_enabled as 1", kProduct,
         metadata_edit(product, R"("gtc_enabled":true)", R"("gtc_enabled":1)"),
         "error: invalid type: integer `1`, expected a boolean"},
        {"zero tick, negative multiplier and empty names kept", kProduct,
         R"({"contract_multiplier":-5,"exchange_name":"","gtc_enabled":false,"product_name":"",)"
         R"("product_type":0,"tick_size":0,"underlying_product_name":""})",
         R"({"contract_multiplier":-5.0,"exchange_name":"","gtc_enabled":false,"option_type":null,)"
         R"("product_name":"","product_type":0,"tick_size":0.0,"underlying_product_name":""})"},
        {"positional product", kProduct, R"([10,"SHFE",true,"ame","ag",2,1,"au"])",
         R"({"contract_multiplier":10.0,"exchange_name":"SHFE","gtc_enabled":true,)"
         R"("option_type":"ame","product_name":"ag","product_type":2,"tick_size":1.0,)"
         R"("underlying_product_name":"au"})"},
        {"positional product of three", kProduct, R"([10,"SHFE",true])",
         "error: invalid length 3, expected struct Product with 8 elements"},
        {"product as text", kProduct, R"("ag")",
         "error: invalid type: string \"ag\", expected struct Product"},
        {"exchange name not UTF-8", kProduct, metadata_edit(product, R"("SHFE")", "\"SH\xff\""),
         "error: invalid unicode code point"},
        {"exchange name truncated UTF-8", kProduct,
         metadata_edit(product, R"("SHFE")", "\"SH\xc3\""), "error: invalid unicode code point"},
        {"null product list", kProducts, "null", "error: invalid type: null, expected a sequence"},
        {"one bad product fails the list", kProducts,
         "[" + product + "," + metadata_edit(product, type_1, R"("product_type":1.5)") + "]",
         "error: invalid type: floating point `1.5`, expected i32"},

        {"contract of date and tick only", kContract, contract, contract_read},
        {"option contract", kContract,
         R"({"contract_date":"202501","c_p":"call","strike_price":3200,"tick_size":0.5})",
         R"({"contract_date":"202501","expiry_date":null,"c_p":"call","strike_price":3200.0,)"
         R"("contract_term":null,"tick_size":0.5})"},
        {"c_p in capitals", kContract, R"({"contract_date":"202501","c_p":"CALL","tick_size":0.5})",
         "error: unknown variant `CALL`, expected `call` or `put`"},
        {"strike as text", kContract,
         R"({"contract_date":"202501","strike_price":"3200","tick_size":0.5})",
         "error: invalid type: string \"3200\", expected f64"},
        {"native_code null then a code", kContract,
         R"({"contract_date":"d","native_code":null,"tick_size":1,"native_code":"X"})",
         "error: duplicate field `native_code`"},
        {"a member given twice alike", kContract,
         R"({"contract_date":"d","tick_size":1,"tick_size":1})",
         "error: duplicate field `tick_size`"},
        {"no contract_date", kContract, R"({"tick_size":1})",
         "error: missing field `contract_date`"},
        {"no tick_size", kContract, R"({"contract_date":"d"})", "error: missing field `tick_size`"},
        {"tick_size in other letters is unknown", kContract,
         R"({"contract_date":"d","Tick_Size":1})", "error: missing field `tick_size`"},
        {"nested unknown member skipped", kContract,
         R"({"contract_date":"202501","x":{"a":[1,{"b":null}],"c":"\u00e9"},"tick_size":0.5})",
         contract_read},
        {"empty contract_date kept", kContract, R"({"contract_date":"","tick_size":-1})",
         R"({"contract_date":"","expiry_date":null,"c_p":null,"strike_price":null,)"
         R"("contract_term":null,"tick_size":-1.0})"},
        {"positional contract of seven", kContract,
         R"(["202501","N1","2025-01-15","put",10,"T",1])",
         R"({"contract_date":"202501","native_code":"N1","expiry_date":"2025-01-15","c_p":"put",)"
         R"("strike_price":10.0,"contract_term":"T","tick_size":1.0})"},
        {"positional contract of one", kContract, R"(["202501"])",
         "error: invalid length 2, expected struct Contract with 7 elements"},
        {"positional contract of eight", kContract, R"(["202501",null,null,null,null,null,1,2])",
         "error: trailing characters"},

        {"empty map", kByProduct, R"({"contracts_by_product":{}})",
         R"({"contracts_by_product":{}})"},
        {"no map", kByProduct, "{}", "error: missing field `contracts_by_product`"},
        {"null map", kByProduct, R"({"contracts_by_product":null})",
         "error: invalid type: null, expected a map"},
        {"null list under a key", kByProduct, R"({"contracts_by_product":{"SHFE\\ag":null}})",
         "error: invalid type: null, expected a sequence"},
        {"one contract in place of its list", kByProduct,
         R"({"contracts_by_product":{"SHFE\\ag":)" + contract + "}}",
         "error: invalid type: map, expected a sequence"},
        {"a repeated key keeps its later list", kByProduct,
         R"({"contracts_by_product":{"SHFE\\ag":[)" + contract + R"(],"DCE\\m":[],"SHFE\\ag":[]}})",
         R"({"contracts_by_product":{"DCE\\m":[],"SHFE\\ag":[]}})"},
        {"one bad contract fails the map", kByProduct,
         R"({"contracts_by_product":{"DCE\\m":[],"SHFE\\ag":[{"contract_date":"d"}]}})",
         "error: missing field `tick_size`"},

        {"empty batch", kBatch, R"({"products":[]})", R"({"products":[],"is_complete":false})"},
        {"batch of one, complete", kBatch, R"({"is_complete":true,"products":[)" + product + "]}",
         R"({"products":[)" + product_read + R"(],"is_complete":true})"},
        {"batch without products", kBatch, R"({"is_complete":true})",
         "error: missing field `products`"},
        {"is_complete null", kBatch, R"({"products":[],"is_complete":null})",
         "error: invalid type: null, expected a boolean"},
        {"positional batch of one", kBatch, R"([[]])", R"({"products":[],"is_complete":false})"},
        {"text after the batch", kBatch, R"({"products":[]}x)", "error: trailing characters"},
        {"white space after the batch", kBatch, "{\"products\":[]} \t\r\n",
         R"({"products":[],"is_complete":false})"},
    });
}

constexpr auto* kStrategyList = &metadata_read_outcome<StrategyContractList>;
constexpr auto* kStrategy = &metadata_read_outcome<StrategyContract>;
constexpr auto* kLeg = &metadata_read_outcome<StrategyLegContract>;

TEST(WorkerMetadataReading, StrategyContracts) {
    const std::string leg =
        R"({"leg_id":1,"exchange_name":"SHFE","contract_name":"ag","contract_date":"202501",)"
        R"("side":0,"lots_multiplier":1,"support_multiplier":-1,"mode":1,"safe_depth":-1,)"
        R"("active_region":"-1","min_move":1,"tolerance":-1,"time_al":-1,"stop_al":-1,"hedge_flag":0})";
    const std::string leg_read =
        metadata_edit(leg, R"("lots_multiplier":1)", R"("lots_multiplier":1.0)");
    const std::string strategy =
        R"({"contract_name":"SPD","contract_date":"202501","price_formula":"p1-p2","tick_size":1,)"
        R"("min_active_vol":1,"max_vol":"10","leg_contracts":[)" +
        leg + "]}";
    const std::string strategy_read =
        R"({"contract_name":"SPD","contract_date":"202501","price_formula":"p1-p2","tick_size":1.0,)"
        R"("min_active_vol":1.0,"max_vol":"10","leg_contracts":[)" +
        leg_read + "]}";
    const std::string empty_list = R"({"contracts":[],"st_group":null,"revision":0})";
    check_metadata_rows({
        {"contracts alone", kStrategyList, R"({"contracts":[]})", empty_list},
        {"group null and revision 7", kStrategyList,
         R"({"contracts":[],"st_group":null,"revision":7})",
         R"({"contracts":[],"st_group":null,"revision":7})"},
        {"largest revision", kStrategyList,
         R"({"revision":18446744073709551615,"st_group":"G","contracts":[]})",
         R"({"contracts":[],"st_group":"G","revision":18446744073709551615})"},
        {"revision negative", kStrategyList, R"({"contracts":[],"revision":-1})",
         "error: invalid value: integer `-1`, expected u64"},
        {"revision with a fraction", kStrategyList, R"({"contracts":[],"revision":7.0})",
         "error: invalid type: floating point `7.0`, expected u64"},
        {"revision with an exponent", kStrategyList, R"({"contracts":[],"revision":7e0})",
         "error: invalid type: floating point `7.0`, expected u64"},
        {"revision null", kStrategyList, R"({"contracts":[],"revision":null})",
         "error: invalid type: null, expected u64"},
        {"revision past 2^64", kStrategyList, R"({"contracts":[],"revision":18446744073709551616})",
         "error: invalid type: floating point `1.8446744073709552e19`, expected u64"},
        {"st_group as a number", kStrategyList, R"({"contracts":[],"st_group":7})",
         "error: invalid type: integer `7`, expected a string"},
        {"st_group null then a group", kStrategyList,
         R"({"contracts":[],"st_group":null,"st_group":"G"})", "error: duplicate field `st_group`"},
        {"positional list of one", kStrategyList, "[[]]", empty_list},
        {"positional list of four", kStrategyList, R"([[],null,0,0])",
         "error: trailing characters"},
        {"list with one contract", kStrategyList, R"({"contracts":[)" + strategy + "]}",
         R"({"contracts":[)" + strategy_read + R"(],"st_group":null,"revision":0})"},
        {"a 32-bit member at 2^31 fails the list", kStrategyList,
         R"({"contracts":[)" + metadata_edit(strategy, R"("leg_id":1)", R"("leg_id":2147483648)") +
             "]}",
         "error: invalid value: integer `2147483648`, expected i32"},
        {"null list", kStrategyList, "null",
         "error: invalid type: null, expected struct StrategyContractList"},

        {"contract", kStrategy, strategy, strategy_read},
        {"no leg_contracts", kStrategy,
         R"({"contract_name":"S","contract_date":"d","price_formula":"p","tick_size":1,)"
         R"("min_active_vol":1,"max_vol":"1"})",
         "error: missing field `leg_contracts`"},
        {"no tick_size nor max_vol", kStrategy,
         R"({"contract_name":"S","contract_date":"d","price_formula":"p","min_active_vol":1,)"
         R"("leg_contracts":[]})",
         "error: missing field `tick_size`"},
        {"max_vol as a number", kStrategy,
         metadata_edit(strategy, R"("max_vol":"10")", R"("max_vol":10)"),
         "error: invalid type: integer `10`, expected a string"},
        {"zero and negative figures, empty texts and no legs", kStrategy,
         R"({"contract_name":"","contract_date":"d","price_formula":"","tick_size":0,)"
         R"("min_active_vol":-1,"max_vol":"","leg_contracts":[]})",
         R"({"contract_name":"","contract_date":"d","price_formula":"","tick_size":0.0,)"
         R"("min_active_vol":-1.0,"max_vol":"","leg_contracts":[]})"},
        {"contract_name in other letters is unknown", kStrategy,
         metadata_edit(strategy, R"("contract_name":"SPD")", R"("Contract_Name":"SPD")"),
         "error: missing field `contract_name`"},
        {"nested unknown member skipped", kStrategy,
         metadata_edit(strategy, R"("max_vol":"10",)", R"("max_vol":"10","x":[{"y":[[]]}],)"),
         strategy_read},
        {"a member given twice alike", kStrategy,
         metadata_edit(strategy, R"("max_vol":"10",)", R"("max_vol":"10","max_vol":"10",)"),
         "error: duplicate field `max_vol`"},
        {"positional contract of seven", kStrategy, R"(["S","d","p",1,1,"1",[]])",
         R"({"contract_name":"S","contract_date":"d","price_formula":"p","tick_size":1.0,)"
         R"("min_active_vol":1.0,"max_vol":"1","leg_contracts":[]})"},
        {"positional contract of six", kStrategy, R"(["S","d","p",1,1,"1"])",
         "error: invalid length 6, expected struct StrategyContract with 7 elements"},
        {"contract as text", kStrategy, R"("S")",
         "error: invalid type: string \"S\", expected struct StrategyContract"},
        {"formula not UTF-8", kStrategy, metadata_edit(strategy, "p1-p2", "p1\xe2\x82-p2"),
         "error: invalid unicode code point"},

        {"side with a fraction", kLeg, metadata_edit(leg, R"("side":0)", R"("side":1.0)"),
         "error: invalid type: floating point `1.0`, expected i32"},
        {"mode with an exponent", kLeg, metadata_edit(leg, R"("mode":1)", R"("mode":1e0)"),
         "error: invalid type: floating point `1.0`, expected i32"},
        {"hedge_flag as digits", kLeg,
         metadata_edit(leg, R"("hedge_flag":0)", R"("hedge_flag":"0")"),
         "error: invalid type: string \"0\", expected i32"},
        {"support_multiplier with a fraction", kLeg,
         metadata_edit(leg, R"("support_multiplier":-1)", R"("support_multiplier":1.5)"),
         "error: invalid type: floating point `1.5`, expected i32"},
        {"leg as a number", kLeg, "5",
         "error: invalid type: integer `5`, expected struct StrategyLegContract"},
    });
}

using Tables = std::vector<std::pair<EnumMappings::Table EnumMappings::*, EnumMappings::Table>>;

EnumMappings enum_mappings_of(const Tables& tables) {
    EnumMappings m;
    for (const auto& [member, table] : tables) m.*member = table;
    return m;
}

TEST(WorkerMetadataReading, EnumMappingsTables) {
    using M = EnumMappings;
    std::string seventeen = "[";
    for (int i = 0; i < 17; ++i) seventeen += std::string(i ? "," : "") + "{}";
    const struct {
        const char* name;
        std::string text;
        Tables want;
        std::string error;  // when it fails
    } rows[] = {
        {"empty object", "{}", {}, ""},
        {"empty array", "[]", {}, ""},
        {"one table",
         R"({"order_side":{"1":"Buy","2":"Sell"}})",
         {{&M::order_side, {{"1", "Buy"}, {"2", "Sell"}}}},
         ""},
        {"names outside the seventeen skipped whatever they hold",
         R"({"Order_Side":{"1":"Buy"},"order_sides":[1,{}],"x":null,"c_p":{"0":"Call"}})",
         {{&M::c_p, {{"0", "Call"}}}},
         ""},
        {"a table twice",
         R"({"order_side":{},"order_side":{}})",
         {},
         "duplicate field `order_side`"},
        {"a null table", R"({"order_side":null})", {}, "invalid type: null, expected a map"},
        {"a table of pairs",
         R"({"order_side":[["1","Buy"]]})",
         {},
         "invalid type: sequence, expected a map"},
        {"a numeric label",
         R"({"order_side":{"1":1}})",
         {},
         "invalid type: integer `1`, expected a string"},
        {"a repeated code keeps the later label",
         R"({"hedge_flag":{"1":"a","1":"b"}})",
         {{&M::hedge_flag, {{"1", "b"}}}},
         ""},
        {"a leading zero is another code",
         R"({"hedge_flag":{"1":"a","01":"b"}})",
         {{&M::hedge_flag, {{"1", "a"}, {"01", "b"}}}},
         ""},
        {"three positional tables",
         R"([{"0":"a"},{"1":"b"},{"2":"c"}])",
         {{&M::strategy_control_action, {{"0", "a"}}},
          {&M::twap_algo_type, {{"1", "b"}}},
          {&M::strategy_leg_contract_mode, {{"2", "c"}}}},
         ""},
        {"seventeen positional tables", seventeen + R"(])", {}, ""},
        {"seventeen then a last one set",
         seventeen.substr(0, seventeen.size() - 2) + R"({"9":"x"}])",
         {{&M::server_request_device_data_type, {{"9", "x"}}}},
         ""},
        {"eighteen positional tables", seventeen + R"(,{}])", {}, "trailing characters"},
        {"a null first element", "[null]", {}, "invalid type: null, expected a map"},
        {"null", "null", {}, "invalid type: null, expected struct EnumMappings"},
        {"a number", "5", {}, "invalid type: integer `5`, expected struct EnumMappings"},
        {"white space only", " \n ", {}, "EOF while parsing a value"},
        {"a second value", "{} {}", {}, "trailing characters"},
        {"a label not UTF-8", "{\"c_p\":{\"0\":\"\xc0\xaf\"}}", {}, "invalid unicode code point"},
    };
    for (const auto& row : rows) {
        auto read = codec::read_text<EnumMappings>(row.text);
        if (row.error.empty()) {
            ASSERT_TRUE(read) << row.name << ": " << read.error().text();
            EXPECT_EQ(*read, enum_mappings_of(row.want)) << row.name;
        } else {
            ASSERT_FALSE(read) << row.name;
            EXPECT_EQ(read.error().message, row.error) << row.name;
        }
    }
}

constexpr auto* kDepth = &metadata_read_outcome<MarketDataDomPrice>;

TEST(WorkerMetadataReading, DepthUpdates) {
    const std::string depth = R"({"contract_id":"SHFE\\ag\\202501","bid_dom":[],"offer_dom":[],)"
                              R"("last_incremental_price_id":0,"incremental_price_id":1})";
    const std::string depth_read =
        R"({"contract_id":"SHFE\\ag\\202501","latency":{},"bid_dom":[],"offer_dom":[],)"
        R"("last_incremental_price_id":0,"incremental_price_id":1})";
    const std::string bids = R"("bid_dom":[])";
    const auto with_bids = [&](const std::string& levels) {
        return metadata_edit(depth, bids, R"("bid_dom":)" + levels);
    };
    const auto read_with_bids = [&](const std::string& levels) {
        return metadata_edit(depth_read, bids, R"("bid_dom":)" + levels);
    };
    check_metadata_rows({
        {"no latency", kDepth, depth, depth_read},
        {"latency null", kDepth, metadata_edit(depth, bids, R"("latency":null,)" + bids),
         "error: invalid type: null, expected struct PipelineTimestamps"},
        {"latency empty", kDepth, metadata_edit(depth, bids, R"("latency":{},)" + bids),
         depth_read},
        {"latency with a stamp", kDepth,
         metadata_edit(depth, bids,
                       R"("latency":{"sent_to_nats_ms":5,"vkm_received_ms":null},)" + bids),
         metadata_edit(depth_read, R"("latency":{})", R"("latency":{"sent_to_nats_ms":5})")},
        {"latency twice", kDepth,
         metadata_edit(depth, bids, R"("latency":{},"latency":{},)" + bids),
         "error: duplicate field `latency`"},
        {"level members in either order", kDepth, with_bids(R"([{"p":1.5,"v":2},{"v":3,"p":1}])"),
         read_with_bids(R"([{"v":2,"p":1.5},{"v":3,"p":1.0}])")},
        {"level as volume then price", kDepth, with_bids("[[2,1.5]]"),
         read_with_bids(R"([{"v":2,"p":1.5}])")},
        {"level array with a fractional volume", kDepth, with_bids("[[2.5,1]]"),
         "error: invalid type: floating point `2.5`, expected u64"},
        {"level array of three", kDepth, with_bids("[[2,1,0]]"), "error: trailing characters"},
        {"volume 0", kDepth, with_bids(R"([{"v":0,"p":1}])"),
         read_with_bids(R"([{"v":0,"p":1.0}])")},
        {"volume negative", kDepth, with_bids(R"([{"v":-1,"p":1}])"),
         "error: invalid value: integer `-1`, expected u64"},
        {"volume 2.0", kDepth, with_bids(R"([{"v":2.0,"p":1}])"),
         "error: invalid type: floating point `2.0`, expected u64"},
        {"volume 1e2", kDepth, with_bids(R"([{"v":1e2,"p":1}])"),
         "error: invalid type: floating point `100.0`, expected u64"},
        {"price as text", kDepth, with_bids(R"([{"v":1,"p":"1"}])"),
         "error: invalid type: string \"1\", expected f64"},
        {"price null", kDepth, with_bids(R"([{"v":1,"p":null}])"),
         "error: invalid type: null, expected f64"},
        {"a third level member skipped", kDepth, with_bids(R"([{"v":1,"x":[{}],"p":2}])"),
         read_with_bids(R"([{"v":1,"p":2.0}])")},
        {"unsorted, repeated and crossed levels kept", kDepth,
         metadata_edit(with_bids(R"([[1,5],[1,9],[1,9]])"), R"("offer_dom":[])",
                       R"("offer_dom":[[1,2]])"),
         metadata_edit(read_with_bids(R"([{"v":1,"p":5.0},{"v":1,"p":9.0},{"v":1,"p":9.0}])"),
                       R"("offer_dom":[])", R"("offer_dom":[{"v":1,"p":2.0}])")},
        {"ids at both ends", kDepth,
         metadata_edit(depth, R"(0,"incremental_price_id":1)",
                       R"(18446744073709551615,"incremental_price_id":0)"),
         metadata_edit(depth_read, R"(0,"incremental_price_id":1)",
                       R"(18446744073709551615,"incremental_price_id":0)")},
        {"id past 2^64", kDepth,
         metadata_edit(depth, R"("incremental_price_id":1)",
                       R"("incremental_price_id":18446744073709551616)"),
         "error: invalid type: floating point `1.8446744073709552e19`, expected u64"},
        {"no offer_dom", kDepth, metadata_edit(depth, R"("offer_dom":[],)", ""),
         "error: missing field `offer_dom`"},
        {"neither list", kDepth, metadata_edit(depth, R"("bid_dom":[],"offer_dom":[],)", ""),
         "error: missing field `bid_dom`"},
        {"trailing white space", kDepth, depth + "  \r\n\t", depth_read},
        {"a second record", kDepth, depth + depth, "error: trailing characters"},
        {"a stray character", kDepth, depth + " ,", "error: trailing characters"},
        {"unknown top-level member skipped", kDepth,
         metadata_edit(depth, bids, R"("venue":{"a":[1,2,{"b":"c"}]},)" + bids), depth_read},
        {"numeric contract_id", kDepth, R"({"contract_id":5,"bid_dom":[]})",
         "error: invalid type: integer `5`, expected a string"},
        {"positional", kDepth, R"(["c",{},[[1,2]],[],0,1])",
         R"({"contract_id":"c","latency":{},"bid_dom":[{"v":1,"p":2.0}],"offer_dom":[],)"
         R"("last_incremental_price_id":0,"incremental_price_id":1})"},
        {"positional ending after the contract", kDepth, R"(["c"])",
         "error: invalid length 2, expected struct MarketDataDomPrice with 6 elements"},
        {"positional of seven", kDepth, R"(["c",{},[],[],0,1,2])", "error: trailing characters"},
    });
}

}  // namespace
}  // namespace ozmira_shared::nats::nats_payload
