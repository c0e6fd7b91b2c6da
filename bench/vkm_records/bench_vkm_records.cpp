// The worker's VKM websocket frames read from text to record as the message router reads them
// (the frame read in its one pass, its "type" checked, the record taken through the decoding
// entry point for frames), beside simdjson On-Demand and nlohmann::json filling the same records
// from the same text: a MarketDataPrice, a MarketDataDOMPrice with ten levels a side and a
// pbOrderInfo (an outright order). Every reader must give the expected record before anything is
// timed. Goal: each frame within twice simdjson's time.
//
// The readers run in short interleaved blocks (15 repetitions each, in random order) so a busy
// machine slows all three alike; compare the medians. Each row also counts the exceptions thrown
// per frame (goal 0). Run by hand: build/bench/bench/vkm_records/bench_vkm_records
#include <benchmark/benchmark.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "adapters/vkm/dtos/decoding/payload_decoding.hpp"
#include "ozmira_shared/codec/api.hpp"
#include "process_counters.hpp"
#include "simdjson_peer.hpp"

namespace {

namespace codec = ozmira_shared::codec;
namespace pd = tessaro::adapters::vkm::dtos::decoding::payload_decoding;
namespace mdp = tessaro::adapters::vkm::dtos::marketdata::market_data_price_dto;
namespace mdd = tessaro::adapters::vkm::dtos::marketdata::market_data_dom_dto;
namespace ord = tessaro::adapters::vkm::dtos::orders::trade_order_dto;
using vkm_bench::SimdjsonPeer;

// ---- the frames and the records they hold ---------------------------------------------------

const std::string kPriceFrame =
    R"({"type":"MarketDataPrice","response_code":0,"result":{"contract_id":"SHFE\\ag\\202501",)"
    R"("instrument_status_value":0,"last":{"v":3,"p":6021.25},"bid":{"v":41,"p":6021.0},)"
    R"("offer":{"v":17,"p":"6021.25"},"limit_up":6500.0,"limit_down":"5500",)"
    R"("o":6030.5,"c":6033.75,"h":6040.0,"l":6010.25,"prev_sett":6033.75,"sett":null,)"
    R"("vol":1234567,"timestamp":"2025-12-17T09:30:00.123","tradeday":"20251217",)"
    R"("open_interest":2500000}})";

// The values that kPriceFrame must read to. The frame sends "offer" p and "limit_down" as texts
// ("6021.25", "5500"), yet the record holds them as numbers. "sett" is null in the frame, so it is
// left unset here. Change the frame and this record together, or readers_agree aborts the program.
mdp::VkmMarketDataPrice expected_price() {
    mdp::VkmMarketDataPrice p;
    p.contract_id = "SHFE\\ag\\202501";
    p.instrument_status_value = 0;
    p.last = mdp::VkmPriceLevel{3, 6021.25};
    p.bid = mdp::VkmPriceLevel{41, 6021.0};
    p.offer = mdp::VkmPriceLevel{17, 6021.25};
    p.limit_up = 6500.0;
    p.limit_down = 5500.0;
    p.o = 6030.5;
    p.c = 6033.75;
    p.h = 6040.0;
    p.l = 6010.25;
    p.prev_sett = 6033.75;
    p.vol = 1234567;
    p.timestamp = "2025-12-17T09:30:00.123";
    p.tradeday = "20251217";
    p.open_interest = 2500000;
    return p;
}

// Serves twice: kDomFrame is written from these levels, and every reader's result is compared with
// them. Prices move in steps of 0.25, which a double holds exactly, so comparing with == is sound.
mdd::VkmMarketDataDomPrice expected_dom() {
    mdd::VkmMarketDataDomPrice d;
    d.contract_id = "SHFE\\ag\\202501";
    for (int i = 0; i < 10; ++i) {
        // Level 0 is the best price on each side, and the sides move apart. For i = 3 the bid is
        // 31 lots at 6020.25 and the offer 27 lots at 6022.0; the last levels (i = 9) are 73 at
        // 6018.75 and 57 at 6023.5.
        d.bid_dom.push_back({static_cast<std::uint64_t>(10 + 7 * i), 6021.0 - 0.25 * i});
        d.offer_dom.push_back({static_cast<std::uint64_t>(12 + 5 * i), 6021.25 + 0.25 * i});
    }
    d.last_incremental_price_id = 880123455;
    d.incremental_price_id = 880123456;
    return d;
}

// Writes the levels as a JSON array of {"v":..,"p":..} objects. Both optionals are dereferenced
// unchecked, so every level passed in must have a volume and a price. An empty list gives "[]".
std::string dom_levels_text(const std::vector<mdd::VkmDomLevel>& levels) {
    std::string out = "[";
    for (const auto& level : levels) {
        // The text is longer than the opening bracket only once a level has been written, so the
        // comma goes between levels and never before the first.
        if (out.size() > 1) out.push_back(',');
        char price[32];
        // to_chars writes the shortest text that reads back to the same double, so no reader can
        // differ by rounding. 6021.0 comes out as 6021, without a decimal point, so the readers
        // must also take an integer as a price. No terminating zero is written, hence the string
        // built from the range.
        const auto end = std::to_chars(price, price + sizeof price, *level.p).ptr;
        out += R"({"v":)" + std::to_string(*level.v) + R"(,"p":)" + std::string(price, end) + "}";
    }
    return out + "]";
}

// Built during static initialization, in order of definition, so it must stay above readers_agree,
// which reads it.
const std::string kDomFrame = [] {
    const mdd::VkmMarketDataDomPrice d = expected_dom();
    // The contract and the two price ids are written out by hand here and must match
    // expected_dom(); only the levels are generated from it.
    return R"({"type":"MarketDataDOMPrice","response_code":0,"result":{"contract_id":"SHFE\\ag\\202501","bid_dom":)" +
           dom_levels_text(d.bid_dom) + R"(,"offer_dom":)" + dom_levels_text(d.offer_dom) +
           R"(,"last_incremental_price_id":880123455,"incremental_price_id":880123456}})";
}();

// Mixes the cases a reader must tell apart: values, nulls ("price_2", "good_till_date", "idb",
// "fok_fak"), empty texts, zeros and a list of texts. Prices are texts here and stay texts in the
// record.
const std::string kOrderFrame =
    R"({"type":"pbOrderInfo","response_code":0,"result":{"api_id":"api-7","user_id":"trader-7",)"
    R"("trader_account":"ACC-001","exchange_name":"SHFE","contract_name":"ag",)"
    R"("contract_date":"202501","order_id":"O-123456","order_status":2,"order_type":1,)"
    R"("order_side":1,"lots":10,"amount_filled":4,"price_1":"6021.25","price_2":null,)"
    R"("average_price":"6021.0","non_exec_reason":"","process_status":1,)"
    R"("process_status_child_client_order_ids":["alice|1765960000001","alice|1765960000002"],)"
    R"("process_status_reason":"","process_status_updated_time":"2025-12-17T09:30:00.100",)"
    R"("last_updated_time":"2025-12-17T09:30:00.123","submit_time":"2025-12-17T09:29:59.900",)"
    R"("client_order_id":"alice|1765960000000","original_order_id":"N-42",)"
    R"("good_till_date":null,"open_close":0,"hedge_flag":1,"idb":null,"c_book":"book",)"
    R"("c_strategy":"","fok_fak":null,"min_volume":0,"trade_date":"20251217",)"
    R"("is_fixed_price":true,"remarks":"desk order","order_reference":"ticket-9",)"
    R"("broker_contract_symbol":"AG2501","exchange_update_time":"2025-12-17T09:30:00.120",)"
    R"("insert_time":"2025-12-17T09:29:59.950","related_order":"","related_order_id":"",)"
    R"("auto_close_price":"","auto_cancel_time":"","upstream_open_close":0,)"
    R"("original_user_id":"trader-7","prev_client_order_id":"","twap_start_time_utc":""}})";

// Fields not named below are those the frame sends as null, as an empty text or as 0
// ("min_volume", "upstream_open_close"). They are expected to equal what a default-constructed
// record holds.
ord::VkmTradeOrder expected_order() {
    ord::VkmTradeOrder t;
    t.api_id = "api-7";
    t.user_id = "trader-7";
    t.trader_account = "ACC-001";
    t.exchange_name = "SHFE";
    t.contract_name = "ag";
    t.contract_date = "202501";
    t.order_id = "O-123456";
    t.order_status = 2;
    t.order_type = 1;
    t.order_side = 1;
    t.lots = 10;
    t.amount_filled = 4;
    t.price_1 = "6021.25";
    t.average_price = "6021.0";
    t.process_status = 1;
    t.process_status_child_client_order_ids = {"alice|1765960000001", "alice|1765960000002"};
    t.process_status_updated_time = "2025-12-17T09:30:00.100";
    t.last_updated_time = "2025-12-17T09:30:00.123";
    t.submit_time = "2025-12-17T09:29:59.900";
    t.client_order_id = "alice|1765960000000";
    t.original_order_id = "N-42";
    t.open_close = 0;
    t.hedge_flag = 1;
    t.c_book = "book";
    t.trade_date = "20251217";
    t.is_fixed_price = true;
    t.remarks = "desk order";
    t.order_reference = "ticket-9";
    t.broker_contract_symbol = "AG2501";
    t.exchange_update_time = "2025-12-17T09:30:00.120";
    t.insert_time = "2025-12-17T09:29:59.950";
    t.original_user_id = "trader-7";
    return t;
}

// ---- ours: as the router reads a frame ------------------------------------------------------

// The frame read in its one pass, its "type" checked, the record taken through the decoding
// entry point for frames (the value tree only if the frame could not be read without one).
template <class Record, class Decode>
std::optional<Record> ours_read(std::string_view text, std::string_view type, Decode decode,
                                std::string_view code) {
    // The frame object stays alive until the decoder has returned, since both the envelope and the
    // decoder work from it. Every failure ends as nullopt, which time_ours turns into an abort and
    // readers_agree sees as a mismatch.
    pd::VkmFrame frame(text);
    const auto* envelope = frame.envelope();
    // The null test must come first, as the envelope is dereferenced next. Comparing the type
    // before decoding keeps a frame of another type away from this record's decoder.
    if (envelope == nullptr || envelope->type != type) return std::nullopt;
    auto record = decode(frame, code);
    if (!record) return std::nullopt;
    // `*record` is an lvalue, so without the move the record's texts and vectors would be copied,
    // and that copy would count in the measured time.
    return std::move(*record);
}

// Binds record, type, decoder and error code, leaving a callable that takes only the text: the
// shape time_ours expects. The two below do the same for their frames.
std::optional<mdp::VkmMarketDataPrice> ours_price(std::string_view frame) {
    return ours_read<mdp::VkmMarketDataPrice>(frame, "MarketDataPrice",
                                              pd::decode_vkm_frame_market_data_price, "VKM0002");
}
std::optional<mdd::VkmMarketDataDomPrice> ours_dom(std::string_view frame) {
    return ours_read<mdd::VkmMarketDataDomPrice>(frame, "MarketDataDOMPrice",
                                                 pd::decode_vkm_frame_market_data_dom, "VKM0002");
}
std::optional<ord::VkmTradeOrder> ours_order(std::string_view frame) {
    return ours_read<ord::VkmTradeOrder>(frame, "pbOrderInfo", pd::decode_vkm_frame_trade_order,
                                         "VKM1102");
}

// ---- nlohmann::json filling the same records -------------------------------------------------

using Json = nlohmann::json;

// A missing key and a null both empty the optional, so "sett":null gives no value while
// "vol":1234567 gives 1234567. A value of the wrong kind, such as a text where a number belongs,
// throws from get.
template <class T>
void nl_optional(const Json& j, const char* name, std::optional<T>& out) {
    const auto it = j.find(name);
    if (it == j.end() || it->is_null())
        out.reset();
    else
        out = it->get<T>();
}
// Unlike nl_optional, a missing key or a null leaves `out` as it was. The result is the field's
// default only because the callers pass a freshly constructed record.
template <class T>
void nl_defaulted(const Json& j, const char* name, T& out) {
    const auto it = j.find(name);
    if (it != j.end() && !it->is_null()) it->get_to(out);
}
// A price sent as a number or as a text holding one; a blank text reads as absent.
void nl_price(const Json& j, const char* name, std::optional<double>& out) {
    const auto it = j.find(name);
    // Emptied first, so that each early return below means "absent" and a throw leaves no old
    // price behind.
    out.reset();
    if (it == j.end() || it->is_null()) return;
    // True for integers and for fractions, so 6500 and 6500.0 both take this path.
    if (it->is_number()) {
        out = it->get<double>();
        return;
    }
    // A view of the text inside the parsed tree, so trimming it copies nothing. get_ref throws if
    // the value is neither number nor text, for example a boolean.
    std::string_view s = it->get_ref<const std::string&>();
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    if (s.empty()) return;
    double x = 0;
    // from_chars skips no leading blanks, which is why they were trimmed above: " 5500 " becomes
    // "5500" and reads as 5500.0. It stops at the first character it can't use, so the end must be
    // checked to refuse "5500x". It also accepts "inf" and "nan", which isfinite refuses.
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), x);
    if (ec != std::errc() || end != s.data() + s.size() || !std::isfinite(x))
        throw std::invalid_argument("price");
    out = x;
}
// Absent or null gives no level at all, whereas an empty object gives a level whose volume and
// price are both unset. The price goes through nl_price because a level may send it as a text, as
// "offer" does in kPriceFrame.
void nl_level(const Json& j, const char* name, std::optional<mdp::VkmPriceLevel>& out) {
    const auto it = j.find(name);
    if (it == j.end() || it->is_null()) {
        out.reset();
        return;
    }
    auto& level = out.emplace();
    nl_optional(*it, "v", level.v);
    nl_price(*it, "p", level.p);
}
// A missing key gives an empty list, but a null or any other value that is not an array throws
// from get_ref. Prices are read as plain numbers here, so a text price throws too, unlike in
// nl_level.
void nl_levels(const Json& j, const char* name, std::vector<mdd::VkmDomLevel>& out) {
    out.clear();
    const auto it = j.find(name);
    if (it == j.end()) return;
    for (const auto& element : it->get_ref<const Json::array_t&>()) {
        // The reference holds only until the next emplace_back, which may move the vector's
        // elements, so each level is filled before the next is added.
        auto& level = out.emplace_back();
        nl_optional(element, "v", level.v);
        nl_optional(element, "p", level.p);
    }
}

// The accepted frame's `result`: "type" as expected and "response_code" 0.
const Json& nl_result(const Json& message, std::string_view type) {
    // A missing key throws from at(), and a wrong type or a non-zero code throws invalid_argument,
    // so a refused frame never reaches the field reads.
    if (message.at("type").get_ref<const std::string&>() != type ||
        message.at("response_code").get<std::int64_t>() != 0)
        throw std::invalid_argument("envelope");
    // A reference into `message`, not a copy. The caller has to keep the parsed tree in a named
    // variable for as long as it uses the result.
    return message.at("result");
}

// Reports failure by throwing, where ours_price returns nullopt. Only "contract_id" is required;
// the other fields may be missing or null.
mdp::VkmMarketDataPrice nlohmann_price(std::string_view frame) {
    // The whole tree is built on every call, so its allocations are part of the time measured for
    // this reader.
    const Json message = Json::parse(frame);
    const Json& j = nl_result(message, "MarketDataPrice");
    mdp::VkmMarketDataPrice p;
    j.at("contract_id").get_to(p.contract_id);
    nl_optional(j, "instrument_status_value", p.instrument_status_value);
    nl_level(j, "last", p.last);
    nl_level(j, "bid", p.bid);
    nl_level(j, "offer", p.offer);
    // The two limits, like the prices in the levels, may come as a number or a text. The fields
    // from "o" to "sett" go through nl_optional and must be numbers.
    nl_price(j, "limit_up", p.limit_up);
    nl_price(j, "limit_down", p.limit_down);
    nl_optional(j, "o", p.o);
    nl_optional(j, "c", p.c);
    nl_optional(j, "h", p.h);
    nl_optional(j, "l", p.l);
    nl_optional(j, "prev_sett", p.prev_sett);
    nl_optional(j, "sett", p.sett);
    nl_optional(j, "vol", p.vol);
    nl_optional(j, "timestamp", p.timestamp);
    nl_optional(j, "tradeday", p.tradeday);
    nl_optional(j, "open_interest", p.open_interest);
    return p;
}

// Either side may be missing and then gives an empty list; "contract_id" must be present, as in
// nlohmann_price.
mdd::VkmMarketDataDomPrice nlohmann_dom(std::string_view frame) {
    const Json message = Json::parse(frame);
    const Json& j = nl_result(message, "MarketDataDOMPrice");
    mdd::VkmMarketDataDomPrice d;
    j.at("contract_id").get_to(d.contract_id);
    nl_levels(j, "bid_dom", d.bid_dom);
    nl_levels(j, "offer_dom", d.offer_dom);
    nl_optional(j, "last_incremental_price_id", d.last_incremental_price_id);
    nl_optional(j, "incremental_price_id", d.incremental_price_id);
    return d;
}

// Three kinds of field: those read with at() must be present and not null, those with nl_defaulted
// keep the record's default, and those with nl_optional become empty. Using the wrong helper can
// go unnoticed by readers_agree if the sample frame carries a value for that field.
ord::VkmTradeOrder nlohmann_order(std::string_view frame) {
    const Json message = Json::parse(frame);
    const Json& j = nl_result(message, "pbOrderInfo");
    ord::VkmTradeOrder t;
    nl_defaulted(j, "api_id", t.api_id);
    nl_defaulted(j, "user_id", t.user_id);
    nl_defaulted(j, "trader_account", t.trader_account);
    j.at("exchange_name").get_to(t.exchange_name);
    j.at("contract_name").get_to(t.contract_name);
    j.at("contract_date").get_to(t.contract_date);
    j.at("order_id").get_to(t.order_id);
    j.at("order_status").get_to(t.order_status);
    j.at("order_type").get_to(t.order_type);
    j.at("order_side").get_to(t.order_side);
    j.at("lots").get_to(t.lots);
    nl_defaulted(j, "amount_filled", t.amount_filled);
    nl_defaulted(j, "price_1", t.price_1);
    nl_optional(j, "price_2", t.price_2);
    nl_defaulted(j, "average_price", t.average_price);
    nl_defaulted(j, "non_exec_reason", t.non_exec_reason);
    nl_optional(j, "process_status", t.process_status);
    nl_defaulted(j, "process_status_child_client_order_ids",
                 t.process_status_child_client_order_ids);
    nl_defaulted(j, "process_status_reason", t.process_status_reason);
    nl_defaulted(j, "process_status_updated_time", t.process_status_updated_time);
    nl_defaulted(j, "last_updated_time", t.last_updated_time);
    nl_defaulted(j, "submit_time", t.submit_time);
    j.at("client_order_id").get_to(t.client_order_id);
    // Being present is not enough for this id: an empty text is refused as well.
    if (t.client_order_id.empty()) throw std::invalid_argument("client_order_id");
    nl_defaulted(j, "original_order_id", t.original_order_id);
    // Null in the sample frame, so the default stays; "idb" below is read the same way.
    nl_defaulted(j, "good_till_date", t.good_till_date);
    nl_defaulted(j, "open_close", t.open_close);
    nl_defaulted(j, "hedge_flag", t.hedge_flag);
    nl_defaulted(j, "idb", t.idb);
    nl_defaulted(j, "c_book", t.c_book);
    nl_defaulted(j, "c_strategy", t.c_strategy);
    nl_optional(j, "fok_fak", t.fok_fak);
    nl_defaulted(j, "min_volume", t.min_volume);
    nl_defaulted(j, "trade_date", t.trade_date);
    nl_defaulted(j, "is_fixed_price", t.is_fixed_price);
    nl_defaulted(j, "remarks", t.remarks);
    nl_defaulted(j, "order_reference", t.order_reference);
    nl_optional(j, "broker_contract_symbol", t.broker_contract_symbol);
    nl_optional(j, "exchange_update_time", t.exchange_update_time);
    nl_optional(j, "insert_time", t.insert_time);
    nl_defaulted(j, "related_order", t.related_order);
    nl_defaulted(j, "related_order_id", t.related_order_id);
    nl_defaulted(j, "auto_close_price", t.auto_close_price);
    nl_defaulted(j, "auto_cancel_time", t.auto_cancel_time);
    nl_defaulted(j, "upstream_open_close", t.upstream_open_close);
    nl_defaulted(j, "original_user_id", t.original_user_id);
    nl_defaulted(j, "prev_client_order_id", t.prev_client_order_id);
    nl_defaulted(j, "twap_start_time_utc", t.twap_start_time_utc);
    return t;
}

// ---- every reader agrees on the samples before anything is timed -----------------------------

template <class Record>
bool simdjson_reads(const std::string& frame, const Record& expected) {
    // Loads and reads once, as time_simdjson does before and inside its loop. A read that reports
    // success but fills a wrong record still fails, because both conditions are needed.
    SimdjsonPeer peer;
    peer.load(frame);
    Record out{};
    return peer.read(out) && out == expected;
}

// Runs during static initialization, before main. Objects in one source file are initialized in
// order of definition, so this must stay below the three frames; placed above them, it would read
// strings not yet constructed.
const bool readers_agree = [] {
    // Our readers return an optional, and an empty one never equals a record, so a refused frame
    // counts as a mismatch. A throw from an nlohmann reader leaves the initializer uncaught and
    // ends the program too.
    const bool ok =
        ours_price(kPriceFrame) == expected_price() &&
        nlohmann_price(kPriceFrame) == expected_price() &&
        simdjson_reads(kPriceFrame, expected_price()) && ours_dom(kDomFrame) == expected_dom() &&
        nlohmann_dom(kDomFrame) == expected_dom() && simdjson_reads(kDomFrame, expected_dom()) &&
        ours_order(kOrderFrame) == expected_order() &&
        nlohmann_order(kOrderFrame) == expected_order() &&
        simdjson_reads(kOrderFrame, expected_order());
    // Unlike assert, this also stops a build with NDEBUG, so no timings are printed for readers
    // that disagree.
    if (!ok) std::abort();
    return ok;
}();

// ---- the timed loops ------------------------------------------------------------------------

// Exceptions thrown per frame while the loop ran.
class ThrowCount {
public:
    // Takes the counter's value as a baseline, so exceptions thrown earlier, in the startup check
    // or in another benchmark, are left out. Construct it just before the loop.
    ThrowCount() : before_(ozmira_thrown_count()) {}
    void report(benchmark::State& state) const {
        // kAvgIterations divides the difference by the iterations run: 2,000 throws over 1,000
        // frames show as 2. Call it after the loop, when the count is complete.
        state.counters["exceptions"] =
            benchmark::Counter(static_cast<double>(ozmira_thrown_count() - before_),
                               benchmark::Counter::kAvgIterations);
    }

private:
    std::uint64_t before_;
};

template <class Read>
void time_ours(benchmark::State& state, const std::string& frame, Read read) {
    const ThrowCount thrown;
    for (auto _ : state) {
        auto record = read(frame);
        // A reader that gives up early would otherwise look fast. The test is inside the timed
        // loop, but is one branch per frame.
        if (!record) std::abort();
        // Makes the compiler treat the record as used; otherwise it could drop work whose result
        // nobody reads.
        benchmark::DoNotOptimize(record);
    }
    // Set after the loop, when iterations() is the number completed: 1,000 iterations of a
    // 600-byte frame count as 600,000 bytes.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * frame.size()));
    thrown.report(state);
}

// Needs no check of the result: these readers throw on a bad frame, and an uncaught exception ends
// the program.
template <class Read>
void time_nlohmann(benchmark::State& state, const std::string& frame, Read read) {
    const ThrowCount thrown;
    for (auto _ : state) {
        auto record = read(frame);
        benchmark::DoNotOptimize(record);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * frame.size()));
    thrown.report(state);
}

template <class Record>
void time_simdjson(benchmark::State& state, const std::string& frame) {
    SimdjsonPeer peer;
    // Loaded once outside the loop, so only read() is timed, and read() has to work repeatedly on
    // the same loaded frame.
    peer.load(frame);
    const ThrowCount thrown;
    for (auto _ : state) {
        // A new record each time, so no text or vector capacity carries over from the previous
        // iteration; the other two readers also return a fresh record per frame.
        Record record{};
        if (!peer.read(record)) std::abort();
        benchmark::DoNotOptimize(record);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * frame.size()));
    thrown.report(state);
}

void ours_price_frame(benchmark::State& s) {
    time_ours(s, kPriceFrame, ours_price);
}
void simdjson_price_frame(benchmark::State& s) {
    time_simdjson<mdp::VkmMarketDataPrice>(s, kPriceFrame);
}
void nlohmann_price_frame(benchmark::State& s) {
    time_nlohmann(s, kPriceFrame, nlohmann_price);
}
void ours_dom_frame(benchmark::State& s) {
    time_ours(s, kDomFrame, ours_dom);
}
void simdjson_dom_frame(benchmark::State& s) {
    time_simdjson<mdd::VkmMarketDataDomPrice>(s, kDomFrame);
}
void nlohmann_dom_frame(benchmark::State& s) {
    time_nlohmann(s, kDomFrame, nlohmann_dom);
}
void ours_order_frame(benchmark::State& s) {
    time_ours(s, kOrderFrame, ours_order);
}
void simdjson_order_frame(benchmark::State& s) {
    time_simdjson<ord::VkmTradeOrder>(s, kOrderFrame);
}
void nlohmann_order_frame(benchmark::State& s) {
    time_nlohmann(s, kOrderFrame, nlohmann_order);
}

// Registration also happens during static initialization, after readers_agree has passed. The
// function names are the row names in the output and what --benchmark_filter matches, so renaming
// a function changes both.
BENCHMARK(ours_price_frame);
BENCHMARK(simdjson_price_frame);
BENCHMARK(nlohmann_price_frame);
BENCHMARK(ours_dom_frame);
BENCHMARK(simdjson_dom_frame);
BENCHMARK(nlohmann_dom_frame);
BENCHMARK(ours_order_frame);
BENCHMARK(simdjson_order_frame);
BENCHMARK(nlohmann_order_frame);

}  // namespace

// Short blocks, interleaved, medians: unless the command line says otherwise.
int main(int argc, char** argv) {
    std::vector<char*> args(argv, argv + argc);
    // Writable arrays rather than literals, because Initialize takes char**. They live in main, so
    // the pointers in `args` stay valid for the whole run.
    char repetitions[] = "--benchmark_repetitions=15";
    // Seconds per repetition: with 15 repetitions each benchmark measures for about 0.75 s, and
    // the nine together for about 7 s.
    char min_time[] = "--benchmark_min_time=0.05";
    char interleave[] = "--benchmark_enable_random_interleaving=true";
    char aggregates[] = "--benchmark_report_aggregates_only=true";
    // Placed after the program name but before the caller's own arguments. Flags are parsed in
    // order and the last one wins, so --benchmark_repetitions=3 on the command line overrides the
    // 15 here.
    args.insert(args.begin() + 1, {repetitions, min_time, interleave, aggregates});
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());
    // Initialize removes the flags it knows and lowers `count`. Anything left besides the program
    // name, such as a misspelt flag, is reported and ends the run with status 1 before any timing.
    if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
