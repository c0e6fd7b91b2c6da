// Record codec against simdjson On-Demand, RapidJSON, Boost.JSON and nlohmann::json: the same JSON
// text decoded into the same struct, and the same struct encoded to compact text. Every encoder's
// text is read back through the codec, and every decoder's record compared with the sample,
// before anything is timed. The codec decodes each record three ways beside them: read_text (the
// strict reader), read_text_as_tree (the value tree's answer, read straight from the text) and
// parse_value followed by read_value (the tree itself); and read_text once more on the price with
// members the record does not read, which the reader skips (codec_decode_price_unknown_members).
// Run by hand:
// build/bench/bench/codec/bench_codec --benchmark_repetitions=10
// --benchmark_report_aggregates_only
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "ozmira_shared/codec/codec.hpp"
#include "peers.hpp"
#include "records.hpp"
#include "simdjson_peer.hpp"

// ---- nlohmann::json conversions of the same structs ------------------------------------------

namespace bench {

namespace codec = ozmira_shared::codec;

// An absent key and a JSON null both leave out empty, so the caller cannot tell them apart. A
// value of the wrong kind is not treated as empty: get<T> throws. The explicit reset matters when
// out already holds a value.
template <class T>
void opt(const nlohmann::json& j, const char* name, std::optional<T>& out) {
    auto it = j.find(name);
    // The end test comes first because an end iterator must not be dereferenced for is_null().
    if (it == j.end() || it->is_null())
        out.reset();
    else
        out = it->template get<T>();
}
// Counterpart of opt: an empty optional still gets its key, with null as the value, and opt turns
// that null back into an empty optional. Latency's to_json drops the key instead.
template <class T>
void put(nlohmann::json& j, const char* name, const std::optional<T>& v) {
    if (v)
        j[name] = *v;
    else
        j[name] = nullptr;
}

// nlohmann::json finds from_json and to_json by argument-dependent lookup, so these overloads have
// to stay in the namespace of the records. Every member goes through opt, so an object with none
// of these keys, {}, reads as a Latency with all ten empty.
void from_json(const nlohmann::json& j, Latency& l) {
    opt(j, "vkm_received_ms", l.vkm_received_ms);
    opt(j, "sent_to_nats_ms", l.sent_to_nats_ms);
    opt(j, "backend_received_ms", l.backend_received_ms);
    opt(j, "chart_timestamp_ms", l.chart_timestamp_ms);
    opt(j, "chart_sequence", l.chart_sequence);
    opt(j, "compute_started_ms", l.compute_started_ms);
    opt(j, "compute_finished_ms", l.compute_finished_ms);
    opt(j, "backend_emitted_ms", l.backend_emitted_ms);
    opt(j, "frontend_received_ms", l.frontend_received_ms);
    opt(j, "frontend_rendered_ms", l.frontend_rendered_ms);
}
void to_json(nlohmann::json& j, const Latency& l) {
    // Makes j an object before any member is set. A default json is null, so without this a
    // Latency with nothing set would be written as null instead of {}.
    j = nlohmann::json::object();
    // Generic over the optional's type, and silent when it is empty: a Latency holding only
    // chart_sequence = 7 is written as {"chart_sequence":7}.
    auto o = [&](const char* n, const auto& v) {
        if (v) j[n] = *v;
    };
    o("vkm_received_ms", l.vkm_received_ms);
    o("sent_to_nats_ms", l.sent_to_nats_ms);
    o("backend_received_ms", l.backend_received_ms);
    o("chart_timestamp_ms", l.chart_timestamp_ms);
    o("chart_sequence", l.chart_sequence);
    o("compute_started_ms", l.compute_started_ms);
    o("compute_finished_ms", l.compute_finished_ms);
    o("backend_emitted_ms", l.backend_emitted_ms);
    o("frontend_received_ms", l.frontend_received_ms);
    o("frontend_rendered_ms", l.frontend_rendered_ms);
}

void from_json(const nlohmann::json& j, Price& p) {
    // The one required key of a price: at() throws when it is missing, while the opt calls below
    // accept its absence.
    j.at("contract_id").get_to(p.contract_id);
    // Without the key p.latency keeps what it had, which after get<Price>() is its default. There
    // is no null test here: a null reaches Latency's from_json, where find on a non-object returns
    // end, so every member is reset.
    if (auto it = j.find("latency"); it != j.end()) it->get_to(p.latency);
    opt(j, "last_price", p.last_price);
    opt(j, "last_price_available", p.last_price_available);
    opt(j, "change", p.change);
    opt(j, "volume", p.volume);
    opt(j, "volume_available", p.volume_available);
    opt(j, "last_vol", p.last_vol);
    opt(j, "bid_price", p.bid_price);
    opt(j, "offer_price", p.offer_price);
    opt(j, "bid_volume", p.bid_volume);
    opt(j, "offer_volume", p.offer_volume);
    opt(j, "open", p.open);
    opt(j, "close", p.close);
    opt(j, "high", p.high);
    opt(j, "low", p.low);
    opt(j, "limit_up", p.limit_up);
    opt(j, "limit_down", p.limit_down);
    opt(j, "prev_settlement", p.prev_settlement);
    opt(j, "settlement", p.settlement);
    opt(j, "open_interest", p.open_interest);
    opt(j, "trading_day", p.trading_day);
    opt(j, "timestamp", p.timestamp);
    opt(j, "instrument_status_value", p.instrument_status_value);
    opt(j, "instrument_status", p.instrument_status);
}
// Must name the same keys as from_json above, since a key spelled differently on one side reads
// back as an empty optional rather than as an error. The default nlohmann::json object sorts its
// keys, so the dumped text need not follow the order of these lines; that is one reason encoders
// are compared by the record read back and not by their bytes.
void to_json(nlohmann::json& j, const Price& p) {
    j = nlohmann::json::object();
    j["contract_id"] = p.contract_id;
    // Goes through Latency's to_json, so the nested object lists just the members that are set,
    // while the price's own empty members appear as null.
    j["latency"] = p.latency;
    put(j, "last_price", p.last_price);
    put(j, "last_price_available", p.last_price_available);
    put(j, "change", p.change);
    put(j, "volume", p.volume);
    put(j, "volume_available", p.volume_available);
    put(j, "last_vol", p.last_vol);
    put(j, "bid_price", p.bid_price);
    put(j, "offer_price", p.offer_price);
    put(j, "bid_volume", p.bid_volume);
    put(j, "offer_volume", p.offer_volume);
    put(j, "open", p.open);
    put(j, "close", p.close);
    put(j, "high", p.high);
    put(j, "low", p.low);
    put(j, "limit_up", p.limit_up);
    put(j, "limit_down", p.limit_down);
    put(j, "prev_settlement", p.prev_settlement);
    put(j, "settlement", p.settlement);
    put(j, "open_interest", p.open_interest);
    put(j, "trading_day", p.trading_day);
    put(j, "timestamp", p.timestamp);
    put(j, "instrument_status_value", p.instrument_status_value);
    put(j, "instrument_status", p.instrument_status);
}

// Each macro defines the to_json and from_json pair for its enum, and has to sit in the enum's
// namespace to be found. Without a to_json of its own an enum is written as its number. A string
// that is not in the table does not throw but decodes as the first pair, so the order of the pairs
// matters: an unlisted side becomes buy and an unlisted status becomes working.
NLOHMANN_JSON_SERIALIZE_ENUM(Side, {{Side::buy, "buy"}, {Side::sell, "sell"}})
NLOHMANN_JSON_SERIALIZE_ENUM(Status, {{Status::working, "working"},
                                      {Status::part_filled, "part_filled"},
                                      {Status::filled, "filled"},
                                      {Status::cancelled, "cancelled"},
                                      {Status::rejected, "rejected"}})

void from_json(const nlohmann::json& j, Order& o) {
    // Keys read with at() are required, and a missing one throws; those read with opt may be
    // absent or null. The split has to match to_json for Order further down, which assigns the
    // first kind directly and sends the second through put.
    j.at("contract_id").get_to(o.contract_id);
    j.at("client_order_id").get_to(o.client_order_id);
    j.at("order_id").get_to(o.order_id);
    j.at("exchange_order_id").get_to(o.exchange_order_id);
    j.at("trader_account").get_to(o.trader_account);
    j.at("routing_account").get_to(o.routing_account);
    opt(j, "parent_order_id", o.parent_order_id);
    opt(j, "strategy_id", o.strategy_id);
    opt(j, "text", o.text);
    opt(j, "remarks", o.remarks);
    j.at("qty").get_to(o.qty);
    j.at("price").get_to(o.price);
    opt(j, "stop_price", o.stop_price);
    opt(j, "average_price", o.average_price);
    opt(j, "last_fill_price", o.last_fill_price);
    opt(j, "trigger_price", o.trigger_price);
    j.at("status_code").get_to(o.status_code);
    j.at("lots").get_to(o.lots);
    j.at("amount_filled").get_to(o.amount_filled);
    j.at("remaining_qty").get_to(o.remaining_qty);
    opt(j, "min_volume", o.min_volume);
    opt(j, "open_close", o.open_close);
    opt(j, "hedge_flag", o.hedge_flag);
    opt(j, "process_status", o.process_status);
    // These two use the conversions the enum macros define, so the text carries names such as
    // "sell" and "filled".
    j.at("side").get_to(o.side);
    j.at("status").get_to(o.status);
    opt(j, "exchange_name", o.exchange_name);
    opt(j, "product_name", o.product_name);
    opt(j, "contract_date", o.contract_date);
    opt(j, "user_id", o.user_id);
    j.at("create_time").get_to(o.create_time);
    j.at("update_time").get_to(o.update_time);
    opt(j, "exchange_time", o.exchange_time);
    opt(j, "cancel_time", o.cancel_time);
    j.at("is_active").get_to(o.is_active);
    opt(j, "is_algo", o.is_algo);
    opt(j, "is_strategy", o.is_strategy);
    j.at("leg_contracts").get_to(o.leg_contracts);
    j.at("exchange_update_time").get_to(o.exchange_update_time);
    // Same rule as in Price: an absent latency leaves the default in place.
    if (auto it = j.find("latency"); it != j.end()) it->get_to(o.latency);
}

// Namespace-scope objects of one file are initialised from top to bottom, so these texts must stay
// above price_unknown_members_text, which is cut from price_text, and above samples_agree, which
// reads them all. The cut drops the closing brace, and the added piece starts with a comma and
// brings its own brace; that gives valid JSON because a price has at least one member before it.
const std::string price_text = *codec::write_text(sample_price());
const std::string order_text = *codec::write_text(sample_order());
// The same price with members the record does not read, nested as a newer sender's would be:
// what a reader skips, its form checked and its nesting counted.
const std::string price_unknown_members_text =
    price_text.substr(0, price_text.size() - 1) +
    R"(,"venue":{"segments":[{"id":1,"flags":[true,false,null]},{"id":2,"flags":[]}],)"
    R"("note":"outside hours"},"history":[[4500.25,12],[4500.5,3],[4499.75,40]]})";

// The result is not tested inside the loop; samples_agree has already read the same texts with the
// same function and compared the records.
template <class T>
void codec_decode(benchmark::State& state, const std::string& text) {
    // Google Benchmark times just the passes of this loop, so what stands before or after it is
    // not counted. Each r is destroyed within its pass, which makes freeing the record's strings
    // part of the figure.
    for (auto _ : state) {
        auto r = codec::read_text<T>(text);
        // Makes the compiler treat the result as used; otherwise it could drop work whose outcome
        // nobody reads.
        benchmark::DoNotOptimize(r);
    }
    // Total bytes over all passes, from which the library derives bytes per second: 1,000,000
    // passes over a 600-byte text give 600,000,000. The product is unsigned because size() is,
    // hence the cast to the signed type the call takes.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

// The same record read as its value tree reads it: straight from the text (read_text_as_tree),
// and through the tree itself (parse_value, then read_value).
template <class T>
void codec_decode_as_tree(benchmark::State& state, const std::string& text) {
    for (auto _ : state) {
        auto r = codec::read_text_as_tree<T>(text);
        benchmark::DoNotOptimize(r);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

// Both steps fall inside the timed pass, as does destroying the tree, so this row carries the
// whole cost of going through a tree.
template <class T>
void codec_decode_through_tree(benchmark::State& state, const std::string& text) {
    for (auto _ : state) {
        auto tree = codec::parse_value(text);
        // The tree is dereferenced on the next line, so a failed parse has to stop here. Aborting
        // ends the whole run instead of leaving a row that timed failures.
        if (!tree) std::abort();
        auto r = codec::read_value<T>(*tree);
        benchmark::DoNotOptimize(r);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

// Parses into a temporary json tree, then get<T>() default-constructs a T and fills it through
// from_json. The tree dies at the end of that statement, so building and freeing it are both
// timed. Errors arrive as exceptions, which is why there is no result to test.
template <class T>
void nlohmann_decode(benchmark::State& state, const std::string& text) {
    for (auto _ : state) {
        T out = nlohmann::json::parse(text).get<T>();
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

// Builds a new string on every pass, so its allocation and release are part of the figure. None of
// the encode benchmarks set a byte count; their rows report time per record and no throughput.
template <class T>
void codec_encode(benchmark::State& state, const T& value) {
    for (auto _ : state) {
        std::string s = *codec::write_text(value);
        benchmark::DoNotOptimize(s);
    }
}

// Into one string kept from record to record, as RapidJSON's row keeps its buffer.
template <class T>
void codec_encode_reused(benchmark::State& state, const T& value) {
    std::string s;
    for (auto _ : state) {
        // Drops the previous record's text. In common standard libraries clear() keeps the
        // capacity, so once the string has grown to fit the record, later passes need not allocate
        // for it.
        s.clear();
        if (!codec::write_text(s, value)) std::abort();
        benchmark::DoNotOptimize(s);
    }
}

// One peer serves all passes, so its construction is not timed and whatever it keeps between
// records is reused. The view does not own its characters, so it is used up before the next write.
template <class T>
void rapidjson_encode(benchmark::State& state, const T& value) {
    RapidjsonPeer peer;
    for (auto _ : state) {
        std::string_view s = peer.write(value);
        benchmark::DoNotOptimize(s);
    }
}

// The peer is shared by the passes but the record is not: a fresh T each time means no member left
// from the previous pass can stand in for one that was not read.
template <class T>
void rapidjson_decode(benchmark::State& state, const std::string& text) {
    RapidjsonPeer peer;
    for (auto _ : state) {
        T out{};
        if (!peer.read(text, out)) std::abort();
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

// There is no peer object here: write is a free function whose result is taken as an owned string,
// so this row is closer to codec_encode than to codec_encode_reused.
template <class T>
void boost_json_encode(benchmark::State& state, const T& value) {
    for (auto _ : state) {
        std::string s = boost_json_peer::write(value);
        benchmark::DoNotOptimize(s);
    }
}

template <class T>
void boost_json_decode(benchmark::State& state, const std::string& text) {
    for (auto _ : state) {
        T out{};
        if (!boost_json_peer::read(text, out)) std::abort();
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

// Converts the record to a json tree through to_json, then dumps it; without an indent argument
// dump() writes compact text. Both steps and the freeing of the tree are timed.
template <class T>
void nlohmann_encode(benchmark::State& state, const T& value) {
    for (auto _ : state) {
        std::string s = nlohmann::json(value).dump();
        benchmark::DoNotOptimize(s);
    }
}

// Stands below the template that needs it, which works because argument-dependent lookup happens
// when nlohmann_encode is instantiated; it still has to come before the first use with an Order. A
// member added to Order needs a line both here and in from_json, or the comparison in
// samples_agree fails as soon as the sample gives it a value other than its default.
void to_json(nlohmann::json& j, const Order& o) {
    j = nlohmann::json::object();
    j["contract_id"] = o.contract_id;
    j["client_order_id"] = o.client_order_id;
    j["order_id"] = o.order_id;
    j["exchange_order_id"] = o.exchange_order_id;
    j["trader_account"] = o.trader_account;
    j["routing_account"] = o.routing_account;
    put(j, "parent_order_id", o.parent_order_id);
    put(j, "strategy_id", o.strategy_id);
    put(j, "text", o.text);
    put(j, "remarks", o.remarks);
    j["qty"] = o.qty;
    j["price"] = o.price;
    put(j, "stop_price", o.stop_price);
    put(j, "average_price", o.average_price);
    put(j, "last_fill_price", o.last_fill_price);
    put(j, "trigger_price", o.trigger_price);
    j["status_code"] = o.status_code;
    j["lots"] = o.lots;
    j["amount_filled"] = o.amount_filled;
    j["remaining_qty"] = o.remaining_qty;
    put(j, "min_volume", o.min_volume);
    put(j, "open_close", o.open_close);
    put(j, "hedge_flag", o.hedge_flag);
    put(j, "process_status", o.process_status);
    j["side"] = o.side;
    j["status"] = o.status;
    put(j, "exchange_name", o.exchange_name);
    put(j, "product_name", o.product_name);
    put(j, "contract_date", o.contract_date);
    put(j, "user_id", o.user_id);
    j["create_time"] = o.create_time;
    j["update_time"] = o.update_time;
    put(j, "exchange_time", o.exchange_time);
    put(j, "cancel_time", o.cancel_time);
    j["is_active"] = o.is_active;
    put(j, "is_algo", o.is_algo);
    put(j, "is_strategy", o.is_strategy);
    j["leg_contracts"] = o.leg_contracts;
    j["exchange_update_time"] = o.exchange_update_time;
    j["latency"] = o.latency;
}

// The text is loaded once, ahead of the loop, so the cost of load is not in the figure. Each pass
// then reads the same loaded text again, which relies on read being repeatable after a single
// load.
template <class T>
void simdjson_decode(benchmark::State& state, const std::string& text) {
    SimdjsonPeer peer;
    peer.load(text);
    for (auto _ : state) {
        T out{};
        if (!peer.read(out)) std::abort();
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

}  // namespace bench

using namespace bench;

// Every decoder must read the same record the sample was written from, or the figures mean nothing.
template <class T>
bool simdjson_reads(const std::string& text, const T& expected) {
    // Same order as in the benchmark: load, then read. The comparison runs only if read reports
    // success, so a half-filled record is never compared.
    SimdjsonPeer peer;
    peer.load(text);
    T out{};
    return peer.read(out) && out == expected;
}
template <class T>
bool rapidjson_reads(const std::string& text, const T& expected) {
    RapidjsonPeer peer;
    T out{};
    return peer.read(text, out) && out == expected;
}
template <class T>
bool boost_json_reads(const std::string& text, const T& expected) {
    T out{};
    return boost_json_peer::read(text, out) && out == expected;
}
// And every encoder must write a text the codec reads back as the sample.
template <class T>
bool codec_reads(std::string_view text, const T& expected) {
    // Taking a string_view lets one check serve the strings of the other encoders and the view
    // RapidjsonPeer returns. A temporary string passed in lives until the caller's full expression
    // ends, so the view stays valid throughout this call.
    auto back = codec::read_text<T>(text);
    return back && *back == expected;
}
// Compares records rather than texts, because equal records may be spelled differently: nlohmann's
// output sorts its keys, for example. Both forms of the codec's write_text are covered, the one
// returning a string and the one filling reused.
template <class T>
bool encoders_agree(const T& sample) {
    RapidjsonPeer peer;
    std::string reused;
    return codec_reads(*codec::write_text(sample), sample) && codec::write_text(reused, sample) &&
           codec_reads(reused, sample) && codec_reads(nlohmann::json(sample).dump(), sample) &&
           codec_reads(peer.write(sample), sample) &&
           codec_reads(boost_json_peer::write(sample), sample);
}
// The lambda runs while the file's globals are initialised, before main and so before any
// benchmark. It has to stay below the three texts. The text with unknown members is compared with
// the plain sample, which shows that skipping them changes nothing in the record.
const bool samples_agree = [] {
    const bool ok =
        *codec::read_text<Price>(price_text) == sample_price() &&
        *codec::read_text<Price>(price_unknown_members_text) == sample_price() &&
        *codec::read_text_as_tree<Price>(price_text) == sample_price() &&
        *codec::read_value<Price>(*codec::parse_value(price_text)) == sample_price() &&
        nlohmann::json::parse(price_text).get<Price>() == sample_price() &&
        simdjson_reads(price_text, sample_price()) && rapidjson_reads(price_text, sample_price()) &&
        boost_json_reads(price_text, sample_price()) &&
        *codec::read_text<Order>(order_text) == sample_order() &&
        *codec::read_text_as_tree<Order>(order_text) == sample_order() &&
        *codec::read_value<Order>(*codec::parse_value(order_text)) == sample_order() &&
        nlohmann::json::parse(order_text).get<Order>() == sample_order() &&
        simdjson_reads(order_text, sample_order()) && rapidjson_reads(order_text, sample_order()) &&
        boost_json_reads(order_text, sample_order()) && encoders_agree(sample_price()) &&
        encoders_agree(sample_order());
    if (!ok) std::abort();
    return ok;
}();

// Side by side in one run: each codec_* line next to its peers' lines.
void codec_decode_price(benchmark::State& s) {
    // BENCHMARK needs a plain function taking a State and uses its name as the row's label, so
    // each wrapper fixes the record type and the text. Renaming one changes the label in the
    // reports and what a --benchmark_filter matches.
    codec_decode<Price>(s, price_text);
}
void codec_decode_price_unknown_members(benchmark::State& s) {
    // Runs the same template as codec_decode_price, so the difference in time per pass is the cost
    // of the extra members. Bytes per second are less comparable, as this row divides by a longer
    // text.
    codec_decode<Price>(s, price_unknown_members_text);
}
void codec_decode_as_tree_price(benchmark::State& s) {
    codec_decode_as_tree<Price>(s, price_text);
}
void codec_decode_through_tree_price(benchmark::State& s) {
    codec_decode_through_tree<Price>(s, price_text);
}
void simdjson_decode_price(benchmark::State& s) {
    simdjson_decode<Price>(s, price_text);
}
void rapidjson_decode_price(benchmark::State& s) {
    rapidjson_decode<Price>(s, price_text);
}
void boost_json_decode_price(benchmark::State& s) {
    boost_json_decode<Price>(s, price_text);
}
void nlohmann_decode_price(benchmark::State& s) {
    nlohmann_decode<Price>(s, price_text);
}
void codec_decode_order(benchmark::State& s) {
    codec_decode<Order>(s, order_text);
}
void codec_decode_as_tree_order(benchmark::State& s) {
    codec_decode_as_tree<Order>(s, order_text);
}
void codec_decode_through_tree_order(benchmark::State& s) {
    codec_decode_through_tree<Order>(s, order_text);
}
void simdjson_decode_order(benchmark::State& s) {
    simdjson_decode<Order>(s, order_text);
}
void rapidjson_decode_order(benchmark::State& s) {
    rapidjson_decode<Order>(s, order_text);
}
void boost_json_decode_order(benchmark::State& s) {
    boost_json_decode<Order>(s, order_text);
}
void nlohmann_decode_order(benchmark::State& s) {
    nlohmann_decode<Order>(s, order_text);
}
void codec_encode_price(benchmark::State& s) {
    // The sample is built before the call and, bound to a const reference, lives until it returns,
    // so building it is never timed.
    codec_encode(s, sample_price());
}
void codec_encode_reused_price(benchmark::State& s) {
    // Set against codec_encode_price, this shows what a new string per record costs.
    codec_encode_reused(s, sample_price());
}
void rapidjson_encode_price(benchmark::State& s) {
    rapidjson_encode(s, sample_price());
}
void boost_json_encode_price(benchmark::State& s) {
    boost_json_encode(s, sample_price());
}
void nlohmann_encode_price(benchmark::State& s) {
    nlohmann_encode(s, sample_price());
}
void codec_encode_order(benchmark::State& s) {
    codec_encode(s, sample_order());
}
void codec_encode_reused_order(benchmark::State& s) {
    codec_encode_reused(s, sample_order());
}
void rapidjson_encode_order(benchmark::State& s) {
    rapidjson_encode(s, sample_order());
}
void boost_json_encode_order(benchmark::State& s) {
    boost_json_encode(s, sample_order());
}
void nlohmann_encode_order(benchmark::State& s) {
    nlohmann_encode(s, sample_order());
}

// Registration happens during static initialisation, and the rows run in the order registered, so
// the order of these lines keeps each codec row next to its peers.
BENCHMARK(codec_decode_price);
BENCHMARK(codec_decode_price_unknown_members);
BENCHMARK(codec_decode_as_tree_price);
BENCHMARK(codec_decode_through_tree_price);
BENCHMARK(simdjson_decode_price);
BENCHMARK(rapidjson_decode_price);
BENCHMARK(boost_json_decode_price);
BENCHMARK(nlohmann_decode_price);
BENCHMARK(codec_decode_order);
BENCHMARK(codec_decode_as_tree_order);
BENCHMARK(codec_decode_through_tree_order);
BENCHMARK(simdjson_decode_order);
BENCHMARK(rapidjson_decode_order);
BENCHMARK(boost_json_decode_order);
BENCHMARK(nlohmann_decode_order);
// The encode rows follow all the decode rows, again price first and then order.
BENCHMARK(codec_encode_price);
BENCHMARK(codec_encode_reused_price);
BENCHMARK(rapidjson_encode_price);
BENCHMARK(boost_json_encode_price);
BENCHMARK(nlohmann_encode_price);
BENCHMARK(codec_encode_order);
BENCHMARK(codec_encode_reused_order);
BENCHMARK(rapidjson_encode_order);
BENCHMARK(boost_json_encode_order);
BENCHMARK(nlohmann_encode_order);

// Supplies main, which parses the --benchmark_ flags and runs every registered benchmark.
// bench_metadata_records.cpp registers rows but defines no main, so it must be linked with one
// such as this.
BENCHMARK_MAIN();
