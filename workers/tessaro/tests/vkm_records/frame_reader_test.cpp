// The websocket frame read in one pass against the value tree it replaces: one table of frames,
// each decoded through the frame's entry point and through the tree's entry point on the parsed
// frame, which must agree exactly (the record, or the error with its code, text, key, action and
// fields); the rows say which frames must be read from their own text, so the table cannot pass
// by always falling back to the tree. The envelope the router and the provider-result tap read,
// and the price's decimal places, are compared the same way.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "adapters/vkm/api/connection/ws_router.hpp"
#include "adapters/vkm/api/marketdata/market_data.hpp"
#include "adapters/vkm/dtos/decoding/payload_decoding.hpp"
#include "adapters/vkm/dtos/decoding/vkm_frame.hpp"
#include "ozmira_shared/codec/api.hpp"

namespace {

namespace codec = ozmira_shared::codec;
namespace pd = tessaro::adapters::vkm::dtos::decoding::payload_decoding;
namespace md = tessaro::adapters::vkm::api::marketdata::market_data;
namespace conn = tessaro::adapters::vkm::api::connection;
using codec::Value;
using pd::VkmFrame;

// What one entry point gave: the record written out, or every part of the error.
template <class R>
std::string outcome_of(const R& r) {
    // The record is written out whole, so two results match only if their written members match;
    // comparing text also spares the record types an equality operator.
    if (r) return "ok " + codec::write_text(*r).value();
    const auto& e = r.error();
    // The key and action are optional, and "-" marks an absent one, so an error that lost its key
    // differs from one that carries it.
    std::string out = "error " + e.error_code + " | " + e.error_msg + " | key " +
                      e.error_key.value_or("-") + " | action " + e.error_action.value_or("-");
    // Fields are appended in the order they are held, so the same fields in another order count as
    // a difference.
    for (const auto& f : e.error_fields) out += " | " + f.key + "=" + f.value;
    return out;
}

// Each entry point through both carriers, and whether a frame holds the record it reads.
struct EntryPoint {
    // Serves as the lookup name for entry_point, and the rows put the same text into the
    // envelope's type member.
    const char* type;
    // Takes the frame by mutable reference because decoding may change it, for instance by moving
    // the record out.
    std::function<std::string(VkmFrame&)> frame;
    std::function<std::string(const Value&)> tree;
    // Takes the record out to answer, so it needs a frame that no entry point has used yet.
    std::function<bool(VkmFrame&)> holds_record;
};

// The record type is deduced from what the frame decoder returns, so holds_record asks for the
// very type that decoder hands out and the two cannot drift apart when a decoder changes its
// record.
template <class FrameDecode, class TreeDecode>
EntryPoint entry(const char* type, FrameDecode frame_decode, TreeDecode tree_decode,
                 const char* code) {
    using Record = std::remove_cvref_t<decltype(*frame_decode(std::declval<VkmFrame&>(), code))>;
    // The first two closures copy the decoder and the code pointer, because they outlive this
    // call; the code is a string literal at each call, so the pointer stays valid. The third needs
    // the record type alone and captures nothing.
    return {type, [=](VkmFrame& f) { return outcome_of(frame_decode(f, code)); },
            [=](const Value& v) { return outcome_of(tree_decode(v, code)); },
            [](VkmFrame& f) { return f.take_record<Record>().has_value(); }};
}

// The returned reference stays valid between calls because the list is a function-local static,
// built on the first call. A new frame type needs an entry here before a row can name it.
const EntryPoint& entry_point(std::string_view type) {
    static const std::vector<EntryPoint> all{
        entry(
            "MarketDataPrice", pd::decode_vkm_frame_market_data_price,
            [](const Value& v, std::string_view c) {
                return pd::decode_vkm_market_data_price(v, c);
            },
            "VKM0002"),
        entry(
            "MarketDataDOMPrice", pd::decode_vkm_frame_market_data_dom,
            [](const Value& v, std::string_view c) { return pd::decode_vkm_market_data_dom(v, c); },
            "VKM0002"),
        entry(
            "pbOrderInfo", pd::decode_vkm_frame_trade_order,
            [](const Value& v, std::string_view c) { return pd::decode_vkm_trade_order(v, c); },
            "VKM1102"),
        entry(
            "pbStrategyOrderInfo", pd::decode_vkm_frame_strategy_trade_order,
            [](const Value& v, std::string_view c) {
                return pd::decode_vkm_strategy_trade_order(v, c);
            },
            "VKM1102"),
        entry(
            "pbFillInfo", pd::decode_vkm_frame_trade_fill,
            [](const Value& v, std::string_view c) { return pd::decode_vkm_trade_fill(v, c); },
            "VKM1002"),
        entry(
            "pbTraderAccountPositionPacket", pd::decode_vkm_frame_positions_packet,
            [](const Value& v, std::string_view c) {
                return pd::decode_vkm_positions_packet(v, c);
            },
            "VKM1202"),
        entry(
            "pbAccountInfo", pd::decode_vkm_frame_account,
            [](const Value& v, std::string_view c) { return pd::decode_vkm_account(v, c); },
            "VKM0002"),
    };
    // The comparison is by content: the string_view on the left makes this a text comparison and
    // not one of pointers.
    for (const auto& e : all)
        if (type == e.type) return e;
    // Records the failure without stopping, since this function has to return a reference; the
    // first entry is handed back merely to satisfy that, and the test has already failed.
    ADD_FAILURE() << "no entry point for " << type;
    return all.front();
}

// ---- the frames

const std::string kFramePrice =
    R"({"contract_id":"SHFE\\ag\\202501","instrument_status_value":0,"last":{"v":3,"p":6021.25},)"
    R"("bid":{"v":41,"p":6021.0},"offer":{"v":17,"p":"6021.25"},"limit_up":6500.0,)"
    R"("limit_down":"5500","o":6030.5,"c":6033.75,"h":6040.0,"l":6010.25,"prev_sett":6033.75,)"
    R"("sett":null,"vol":1234567,"timestamp":"2025-12-17T09:30:00.123","tradeday":"20251217",)"
    R"("open_interest":2500000})";
// The last bid level has no price and the last offer level is an empty object. The row still
// expects a successful read from the text, so missing level members must be accepted.
const std::string kFrameDepth =
    R"({"contract_id":"C1","bid_dom":[{"v":10,"p":6021.0},{"v":17,"p":6020.75},{"v":3}],)"
    R"("offer_dom":[{"p":6021.25,"v":12},{}],"last_incremental_price_id":880123455,)"
    R"("incremental_price_id":880123456})";
// Members without the surrounding braces or a trailing comma, so both order records can splice
// them in. It must stay defined above them, since objects in one source file are initialized in
// order of definition. A failure row also cuts it just before "lots" to get a record that stops
// early.
const std::string kFrameOrderRequired =
    R"("exchange_name":"SHFE","contract_name":"rb","contract_date":"2501","order_id":"o1",)"
    R"("order_status":2,"order_type":1,"order_side":1,"lots":3,"client_order_id":"c1")";
// The child id list holds elements of each JSON kind, and an unknown member carries nested data.
// Both must be dealt with from the text alone, as the usual row demands a record built without the
// tree.
const std::string kFrameOrder =
    "{" + kFrameOrderRequired +
    R"(,"trader_account":"T1","price_1":"101.5","price_2":null,)"
    R"("process_status_child_client_order_ids":[" A ","",7,1.5e300,null,)"
    R"(true,{},["x"]],"is_fixed_price":true,"remarks":null,)"
    R"("broker_contract_symbol":"rb2501","exchange_update_time":null,)"
    R"("insert_time":"09:00","unknown":{"a":[1,{"b":null}]}})";
// Reuses the required order members but adds a group and three nulls, so a null in those optional
// members has to read without falling back to the tree.
const std::string kFrameStrategyOrder =
    "{" + kFrameOrderRequired +
    R"(,"trader_account":"T1","st_group":"g1",)"
    R"("broker_contract_symbol":null,"exchange_update_time":null,)"
    R"("insert_time":null})";
// The price is a quoted number while the commission is a plain one, and several members are empty
// texts, all within a frame that must read successfully.
const std::string kFrameFill =
    R"({"api_id":"A","exchange_name":"SHFE","product_name":"ag","contract_date":"202501",)"
    R"("trader_account":"T1","fill_id":"F1","order_id":"O1","client_order_id":"C1","side":1,)"
    R"("lots":2,"price":"6.5","filled_time":"09:00:00","open_close":0,"hedge_flag":2,)"
    R"("commission":0.5,"broker_fill_id":"","user_id":"","order_reference":"",)"
    R"("original_user_id":""})";
// Kept apart from its packet so that a failure row can put a good position first and a spoiled
// copy second, which makes both carriers report an error from inside the second element.
const std::string kFramePositionRow =
    R"({"exchange_name":"SHFE","contract_name":"ag","contract_date":"202501","buys":3,)"
    R"("sells":1,"buy_avg_price":6.5,"sell_avg_price":6.75,"last_price":"6.6","un_pl":1.5,)"
    R"("closed_pl":-2,"commission":0.25,"used_margin":100,"trader_account":"T1",)"
    R"("hedge_flag":2,"trade_day":"20250102","total_closed_pl":3,"settle_used_margin":4,)"
    R"("buy_avg_price_settle":5,"sell_avg_price_settle":6,"position_profit":7,)"
    R"("settle_unpl":8,"defer_fee":9,"buy_unpl_ratio":0.1,"sell_unpl_ratio":0.2})";
const std::string kFramePositions =
    R"({"TraderAccount":"T1","TraderAccountPositions":[)" + kFramePositionRow + "]}";
// Mixes whole numbers and fractions, such as Equity 101 beside Balance 100.5, so both spellings
// must come out the same through either carrier.
const std::string kFrameAccount =
    R"({"TraderAccount":"T1","Currency":"CNY","Balance":100.5,"Equity":101,"Cash":99,)"
    R"("UsedMargin":1,"ClosedPL":0,"UnPL":-0.5,"Commission":0.1})";

// `result` in the usual envelope of `type`.
std::string accepted(std::string_view type, std::string_view result) {
    // The result goes in unquoted and unchecked, so the rows can pass null, a quoted text or a
    // list as easily as a record.
    return R"({"type":")" + std::string(type) + R"(","response_code":0,"result":)" +
           std::string(result) + "}";
}

// A record text with `member` set to `value` (added at the end; a repeat when already there).
std::string with(std::string record, std::string_view member_and_value) {
    // Drops the closing brace and puts it back after the addition: {"a":1} with "a":2 becomes
    // {"a":1,"a":2}. The record must be an object with at least one member and must end in its
    // brace; an empty one would give a stray comma.
    record.pop_back();
    return record + "," + std::string(member_and_value) + "}";
}

struct FrameRow {
    // Shown in the trace when a row fails; it plays no part in the decoding.
    std::string name;
    std::string type;  // the entry point
    std::string frame;
    // Checked in both directions: a true row fails if the record was not built in place, and a
    // false row fails if it was. It says nothing about success on false rows, where the tree may
    // give a record or an error.
    bool read_from_text;  // the frame's entry point must not need the tree
};

std::vector<FrameRow> frame_rows() {
    std::vector<FrameRow> rows;
    // Points at the shared records instead of copying them. The names must match those known to
    // entry_point, since they select the decoder as well as fill the envelope.
    const std::pair<const char*, const std::string*> records[] = {
        {"MarketDataPrice", &kFramePrice}, {"MarketDataDOMPrice", &kFrameDepth},
        {"pbOrderInfo", &kFrameOrder},     {"pbStrategyOrderInfo", &kFrameStrategyOrder},
        {"pbFillInfo", &kFrameFill},       {"pbTraderAccountPositionPacket", &kFramePositions},
        {"pbAccountInfo", &kFrameAccount},
    };
    for (const auto& [type, result] : records) {
        const std::string t = type;
        const std::string& r = *result;
        rows.push_back({t + ": the usual frame", t, accepted(t, r), true});
        // Here the record arrives before the type that says how to read it and before the code
        // that accepts it, yet the frame must still manage without the tree.
        rows.push_back({t + ": result before type", t,
                        R"({"result":)" + r + R"(,"response_code":0,"type":")" + t + R"("})",
                        true});
        // Uses the four JSON white space characters, space, tab, line feed and carriage return,
        // before and after the object as well as between its tokens.
        rows.push_back({t + ": laid out with white space", t,
                        "\n{ \"type\" : \"" + t +
                            "\" ,\r\n\t\"response_code\" : 0 , \"result\" :\n" + r + " }\n",
                        true});
        rows.push_back(
            {t + ": escaped member names", t,
             R"({"\u0074ype":")" + t + R"(","response_\u0063ode":0,"r\u0065sult":)" + r + "}",
             true});
        // The skipped member opens 100 lists inside the frame object, 101 levels in all, which is
        // under the nesting limit, so skipping it must not send the frame to the tree.
        rows.push_back({t + ": other envelope members, nested deep", t,
                        R"({"type":")" + t + R"(","message":"ok","x":)" + std::string(100, '[') +
                            std::string(100, ']') + R"(,"response_code":0,"result":)" + r + "}",
                        true});
        // Everything below is answered by the tree.
        rows.push_back({t + ": rejected", t,
                        R"({"type":")" + t +
                            R"(","response_code":7,"error_code":"E1","error_message":"no",)"
                            R"("action_message":"retry","result":)" +
                            r + "}",
                        false});
        rows.push_back(
            {t + ": code missing", t, R"({"type":")" + t + R"(","result":)" + r + "}", false});
        // The integer-looking -0 is a float to the codec, so a check that merely compares the code
        // with zero would wrongly take this for the accepted case.
        rows.push_back({t + ": code negative zero, a float", t,
                        R"({"type":")" + t + R"(","response_code":-0,"result":)" + r + "}", false});
        rows.push_back({t + ": code a float", t,
                        R"({"type":")" + t + R"(","response_code":0.0,"result":)" + r + "}",
                        false});
        rows.push_back({t + ": code a text", t,
                        R"({"type":")" + t + R"(","response_code":"0","result":)" + r + "}",
                        false});
        // The code is 2^64 - 1, which fits an unsigned 64-bit integer but not i64; narrowed
        // carelessly it would wrap to -1.
        rows.push_back(
            {t + ": code beyond i64", t,
             R"({"type":")" + t + R"(","response_code":18446744073709551615,"result":)" + r + "}",
             false});
        rows.push_back(
            {t + ": result missing", t, R"({"type":")" + t + R"(","response_code":0})", false});
        rows.push_back({t + ": result null", t, accepted(t, "null"), false});
        rows.push_back({t + ": result a text", t, accepted(t, R"("x")"), false});
        rows.push_back({t + ": result an empty list", t, accepted(t, "[]"), false});
        // The members that a record requires are absent here, so nothing can be built in place and
        // the tree supplies the outcome.
        rows.push_back({t + ": result an empty object", t, accepted(t, "{}"), false});
        // The first result is empty and the second is good. The tree keeps the later one, so
        // answering from the first would give a different outcome.
        rows.push_back(
            {t + ": result twice, the later counts", t,
             R"({"type":")" + t + R"(","response_code":0,"result":{},"result":)" + r + "}", false});
        rows.push_back(
            {t + ": type twice", t,
             R"({"type":"pong","type":")" + t + R"(","response_code":0,"result":)" + r + "}",
             false});
        // The earlier code 3 would reject the frame and the later 0 accepts it; a reader that
        // stopped at the first would disagree with the tree.
        rows.push_back(
            {t + ": code twice", t,
             R"({"type":")" + t + R"(","response_code":3,"response_code":0,"result":)" + r + "}",
             false});
        // The record itself is well formed, but the type does not announce it, so the frame must
        // not hand it out as already read.
        rows.push_back({t + ": type of another kind", t, accepted("pong", r), false});
        rows.push_back({t + ": type not a text", t,
                        R"({"type":7,"response_code":0,"result":)" + r + "}", false});
        // Puts 120 lists inside the result: with the frame and the record around them that is 122
        // levels, still below the limit, so the record must be read in place for each type.
        rows.push_back(
            {t + ": an unknown member of result nested deep", t,
             accepted(t, with(r, R"("deep":)" + std::string(120, '[') + std::string(120, ']'))),
             true});
    }

    // The record readers' own failures, each on its path, and the member repeated (the text
    // refuses it, the tree keeps the later value).
    const std::pair<std::string, std::string> failures[] = {
        {"MarketDataPrice", R"({"instrument_status_value":0})"},
        {"MarketDataPrice", with(kFramePrice, R"("contract_id":5)")},
        {"MarketDataPrice", with(kFramePrice, R"("limit_up":"abc")")},
        {"MarketDataPrice", with(kFramePrice, R"("limit_up":"  ")")},
        {"MarketDataPrice", with(kFramePrice, R"("limit_down":" 1e400 ")")},
        {"MarketDataPrice", with(kFramePrice, R"("limit_down":[1])")},
        {"MarketDataPrice", with(kFramePrice, R"("limit_down":true)")},
        {"MarketDataPrice", with(kFramePrice, R"("bid":{"v":-1,"p":1})")},
        {"MarketDataPrice", with(kFramePrice, R"("last":{"v":1,"p":{}})")},
        {"MarketDataPrice", with(kFramePrice, R"("offer":[])")},
        {"MarketDataPrice", with(kFramePrice, R"("open_interest":-5)")},
        {"MarketDataPrice", with(kFramePrice, R"("open_interest":99999999999999999999)")},
        {"MarketDataPrice", with(kFramePrice, R"("open_interest":1.5)")},
        {"MarketDataPrice", with(kFramePrice, R"("vol":"1")")},
        {"MarketDataPrice", with(kFramePrice, R"("o":"1")")},
        {"MarketDataPrice", with(kFramePrice, R"("timestamp":1)")},
        {"MarketDataPrice", with(kFramePrice, R"("contract_id":"again")")},
        {"MarketDataPrice", with(R"({"contract_id":"c","last":{"p":1,"p":"2"}})", R"("x":0)")},
        {"MarketDataDOMPrice", R"({"bid_dom":[]})"},
        {"MarketDataDOMPrice", with(kFrameDepth, R"("bid_dom":[{"v":1},{"v":2},{"v":-3}])")},
        {"MarketDataDOMPrice", with(kFrameDepth, R"("offer_dom":[{"p":"6021"}])")},
        {"MarketDataDOMPrice", with(kFrameDepth, R"("offer_dom":{"p":1})")},
        {"MarketDataDOMPrice", with(kFrameDepth, R"("incremental_price_id":-1)")},
        {"pbOrderInfo",
         "{" + kFrameOrderRequired.substr(0, kFrameOrderRequired.find(R"(,"lots")")) + "}"},
        {"pbOrderInfo", with(kFrameOrder, R"("client_order_id":"   ")")},
        {"pbOrderInfo", with(kFrameOrder, R"("lots":2147483648)")},
        {"pbOrderInfo", with(kFrameOrder, R"("order_status":2.0)")},
        {"pbOrderInfo", with(kFrameOrder, R"("price_1":101.5)")},
        {"pbOrderInfo", with(kFrameOrder, R"("is_fixed_price":1)")},
        {"pbOrderInfo", with(kFrameOrder, R"("amount_filled":null)")},
        {"pbOrderInfo", with(kFrameOrder, R"("api_id":1)")},
        {"pbOrderInfo", with(kFrameOrder, R"("process_status_child_client_order_ids":"  ")")},
        {"pbOrderInfo", with(kFrameOrder, R"("process_status_child_client_order_ids":9)")},
        {"pbOrderInfo", with(kFrameOrder, R"("process_status_child_client_order_ids":null)")},
        {"pbOrderInfo", with(kFrameOrder, R"("lots":"x","Lots":1)")},
        {"pbStrategyOrderInfo", with(kFrameStrategyOrder, R"("st_group":1)")},
        {"pbStrategyOrderInfo", with(kFrameStrategyOrder, R"("client_order_id":"")")},
        {"pbFillInfo", with(kFrameFill, R"("price":"")")},
        {"pbFillInfo", with(kFrameFill, R"("side":"1")")},
        {"pbFillInfo", R"({"fill_id":"F"})"},
        {"pbTraderAccountPositionPacket", R"({"TraderAccount":"T1","TraderAccountPositions":[)" +
                                              kFramePositionRow + "," +
                                              with(kFramePositionRow, R"("buys":"3")") + "]}"},
        {"pbTraderAccountPositionPacket", R"({"TraderAccount":"T1"})"},
        {"pbTraderAccountPositionPacket", R"({"TraderAccount":"T1","TraderAccountPositions":{}})"},
        {"pbAccountInfo", with(kFrameAccount, R"("Balance":"x")")},
        {"pbAccountInfo", with(kFrameAccount, R"("TraderAccount":null)")},
    };
    // Each failing record travels in an accepted envelope, so the outcome depends on the record
    // and not on the response code. The name is cut to 60 characters as a label; substr simply
    // returns less when the record is shorter.
    for (const auto& [type, result] : failures)
        rows.push_back({type + ": " + result.substr(0, 60), type, accepted(type, result), false});
    // A repeated member whose earlier value would fail: the tree keeps only the later one.
    rows.push_back(
        {"a repeated member, the later one read", "MarketDataPrice",
         accepted("MarketDataPrice", R"({"contract_id":7,"vol":"x","contract_id":"C1","vol":4})"),
         false});
    return rows;
}

TEST(VkmFrameReader, EveryEntryPointGivesWhatTheTreeGives) {
    for (const auto& row : frame_rows()) {
        SCOPED_TRACE(row.name);
        const auto parsed = codec::parse_value(row.frame);
        // Fatal, because the tree is dereferenced below. It also means each row has to be valid
        // JSON; frames that do not parse have a test of their own.
        ASSERT_TRUE(parsed) << row.frame;
        const EntryPoint& decode = entry_point(row.type);
        // A new frame for each row, built on text that the row keeps alive for the whole
        // iteration.
        VkmFrame frame(row.frame);
        // Kept in a variable because it is needed twice: for the comparison with the tree and for
        // the success check further down.
        const std::string from_frame = decode.frame(frame);
        EXPECT_EQ(from_frame, decode.tree(*parsed));
        // The rows read from text must be: a frame holds the record its entry point hands out
        // (built without a tree), and only those rows.
        VkmFrame probe(row.frame);
        // Asked of a second frame, since the entry point may already have taken the record out of
        // the first one.
        EXPECT_EQ(decode.holds_record(probe), row.read_from_text);
        if (row.read_from_text) {
            // Searching backwards from position 0 can match only at the start, so this tests for
            // the "ok " prefix. Without it, a true row could pass with both carriers agreeing on
            // an error.
            EXPECT_EQ(from_frame.rfind("ok ", 0), 0u) << from_frame;
        }
    }
}

// The envelope the router and the provider-result tap read: from the one pass, or from the tree.
struct EnvelopeView {
    // Unset when the message is not an object, has no type, or has one that is not a text, so null
    // and ["pong"] both compare as no type.
    std::optional<std::string> type;
    bool device_data_request = false;
    friend bool operator==(const EnvelopeView&, const EnvelopeView&) = default;
};

EnvelopeView tree_envelope(const Value& message) {
    EnvelopeView out;
    // The kind is checked before the lookup, as the rows include a list, a bare text and null, for
    // which the type must stay unset.
    if (message.is_object())
        if (const Value* t = message.find("type"); t && t->is_string()) out.type = t->as_string();
    // Asked of the message whatever its kind, so the request check itself has to cope with lists,
    // texts and null.
    out.device_data_request = conn::is_vkm_device_data_request(message);
    return out;
}

TEST(VkmFrameReader, TheEnvelopeReadsAsTheTreeReadsIt) {
    struct Row {
        const char* frame;
        // Whether envelope() must return a pointer. Both carriers agreeing is not enough, because
        // a frame that always went to the tree would agree too.
        bool read_in_one_pass;
    };
    // A type of the wrong kind, such as null, is still read in one pass with the type unset. What
    // sends a frame to the tree in this table is a repeated type, event or error_code, a frame
    // that is not an object, or a record that cannot be read.
    const Row rows[] = {
        {R"({"type":"MarketDataPrice","response_code":0,"result":{"contract_id":"c"}})", true},
        // A record that fails to read in place leaves the whole frame to the tree.
        {R"({"type":"MarketDataPrice","response_code":0,"result":{}})", false},
        {R"({"event":"server:request_device_data","data":{"type":1}})", true},
        {R"({"type":"server:request_device_data"})", true},
        {R"({"event":"server:request_device_data","type":"x"})", true},
        {R"({"event":7,"type":"server:request_device_data"})", true},
        {R"({"event":"x","type":"server:request_device_data"})", true},
        {R"({"type":"server:request_device_data","response_code":0})", true},
        {R"({"type":"server:request_device_data","error_code":null})", true},
        {R"({"type":"server:request_device_data","error_message":"m"})", true},
        {R"({"type":"server:request_d\u0065vice_data"})", true},
        {R"({"type":null})", true},
        {R"({"type":["pong"]})", true},
        {R"({})", true},
        {R"({"type":"pong","type":"auth"})", false},
        {R"({"event":"a","event":"server:request_device_data"})", false},
        {R"({"type":"server:request_device_data","error_code":1,"error_code":2})", false},
        {R"([{"type":"pong"}])", false},
        {R"("pong")", false},
        {R"(null)", false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.frame);
        const auto parsed = codec::parse_value(row.frame);
        ASSERT_TRUE(parsed);
        VkmFrame frame(row.frame);
        EXPECT_EQ(frame.envelope() != nullptr, row.read_in_one_pass);
        EnvelopeView from_frame;
        // A null pointer is the signal that the single pass gave up; the caller must then go
        // through message(), as the other branch does.
        if (const auto* envelope = frame.envelope()) {
            from_frame.type = envelope->type;
        } else {
            // Only the type is taken from the tree here. The request flag is left to the frame's
            // own overload below, so that this overload is exercised on both paths.
            from_frame.type = tree_envelope(frame.message()).type;
        }
        from_frame.device_data_request = conn::is_vkm_device_data_request(frame);
        EXPECT_EQ(from_frame, tree_envelope(*parsed));
    }
}

// When the text is not valid JSON, the frame must offer no envelope, report the same error text as
// the parser, and give a null message that a caller can still inspect.
TEST(VkmFrameReader, WhatDoesNotParseIsLeftToTheTreeWithItsError) {
    // The last two frames are ordinary literals, not raw ones, because the compiler has to turn
    // \xff and \x01 into single bytes: the first is not valid UTF-8 and the second is a bare
    // control character inside a text.
    const char* const frames[] = {
        "",
        "   ",
        R"({"type":"pong")",
        R"({"type":"pong"} x)",
        R"({"type":"pong",})",
        R"({"type" "pong"})",
        R"({type:"pong"})",
        R"({"type":"MarketDataPrice","response_code":0,"result":{"contract_id":"c",}})",
        R"({"type":"MarketDataPrice","response_code":0,"result":{"contract_id":"c\x"}})",
        R"({"type":"MarketDataPrice","response_code":01,"result":{}})",
        R"({"type":"MarketDataPrice","response_code":0,"result":{"contract_id":"c","vol":1e400}})",
        "{\"type\":\"pong\",\"x\":\"\xff\"}",
        "{\"type\":\"pong\",\"x\":\"\x01\"}",
    };
    // Copied into strings so that the nested frames, which are assembled at run time, can join the
    // same loop.
    std::vector<std::string> all(std::begin(frames), std::end(frames));
    // Nesting: the limit counts from the top of the frame, read or skipped.
    all.push_back(R"({"type":"pong","x":)" + std::string(127, '[') + std::string(127, ']') + "}");
    // One list fewer than the frame above, because the result object is a level too: 1 + 1 + 126
    // and 1 + 127 both come to 128, one past the limit.
    all.push_back(
        R"({"type":"MarketDataPrice","response_code":0,"result":{"contract_id":"c","x":)" +
        std::string(126, '[') + std::string(126, ']') + "}}");
    for (const auto& text : all) {
        // Only the start of the text goes into the trace, as the nested frames run to more than
        // 250 characters.
        SCOPED_TRACE(text.substr(0, 80));
        const auto parsed = codec::parse_value(text);
        // Fatal, since the parser's error is read below and exists only if parsing failed.
        ASSERT_FALSE(parsed);
        VkmFrame frame(text);
        EXPECT_EQ(frame.envelope(), nullptr);
        ASSERT_FALSE(frame.tree());
        // Compares the full error text, so a shorter message of the frame's own would not pass.
        EXPECT_EQ(frame.tree().error().text(), parsed.error().text());
        EXPECT_TRUE(frame.message().is_null());
    }
    // One level less parses, and is read in one pass.
    const std::string deepest =
        R"({"type":"pong","x":)" + std::string(126, '[') + std::string(126, ']') + "}";
    // One object and 126 lists make 127 levels, the deepest that parses; together with the 128
    // above this fixes the limit from both sides.
    ASSERT_TRUE(codec::parse_value(deepest));
    EXPECT_NE(VkmFrame(deepest).envelope(), nullptr);
}

TEST(VkmFrameReader, ThePricesDecimalPlacesReadAsTheTreeReadsThem) {
    // The cases cover what a decimal count could get wrong: a trailing zero in a text, white space
    // around it, exponents, texts that are no number, levels that are not objects, repeated
    // members, escaped names, and a "last" that sits one level too deep to be the price.
    const std::string prices[] = {
        R"({"last":{"p":6021.25},"bid":{"p":6021.0},"offer":{"p":"6021.250"}})",
        R"({"last":{"p":6021},"bid":{"p":"  6021.5 "},"offer":{"p":null}})",
        R"({"last":{"p":"1.5E-3"},"bid":{"p":1e-7},"offer":{"p":"abc"}})",
        R"({"last":{"v":1},"bid":[1],"offer":"x"})",
        R"({"last":{"p":1.25,"p":2.5},"bid":{"p":1.125},"bid":{"v":2}})",
        R"({"l\u0061st":{"\u0070":0.001}})",
        R"({})",
        R"({"x":{"last":{"p":0.5}}})",
        R"({"last":{"p":100000000000000000000.5}})",
    };
    for (const auto& result : prices) {
        SCOPED_TRACE(result);
        // The record is wrapped because the tree version takes the whole message, while the text
        // version is given the bare result.
        const auto message = codec::parse_value(accepted("MarketDataPrice", result));
        ASSERT_TRUE(message);
        // No expected count is written down: the tree's answer is the reference, so a change to
        // its rule has to be made in the text version as well.
        EXPECT_EQ(md::vkm_result_price_decimals(result), md::vkm_price_decimals(*message));
    }
}

}  // namespace
