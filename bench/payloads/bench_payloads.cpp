// The payload records against nlohmann::json: a worker's price message and a full order event
// decoded from the same JSON text into the same structs (MarketDataPrice, Order). Beside them the
// same order and a fill inside the worker's event wrapper, with its route identity first, against
// the bare records: what holding the payload's members back costs (goal: within 1.5 times the
// bare read). Run by hand:
// build/<dir>/bench/payloads/bench_payloads
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "ozmira_shared/codec/api.hpp"
#include "ozmira_shared/nats/nats_payload/market_data_price.hpp"
#include "ozmira_shared/nats/nats_payload/order.hpp"
#include "ozmira_shared/nats/nats_payload/trade_fill.hpp"

namespace {

namespace codec = ozmira_shared::codec;
namespace np = ozmira_shared::nats::nats_payload;

// ---- nlohmann::json into the same structs ----------------------------------------------------

template <class T>
void opt(const nlohmann::json& j, const char* name, std::optional<T>& out) {
    // One lookup serves both tests. An absent key and an explicit null both clear `out`, so a
    // value it held before never survives. Zero, false and an empty string are present values and
    // are kept.
    const auto it = j.find(name);
    if (it == j.end() || it->is_null())
        out.reset();
    else
        out = it->get<T>();
}

}  // namespace

namespace ozmira_shared::nats::nats_payload {

// These tables sit in the enums' own namespace because nlohmann::json finds conversions by
// argument-dependent lookup. A string missing from a table does not fail: it reads as the table's
// first pair, so an unlisted side would decode as `buy`. Each enum value used in the samples
// therefore needs its row here.
NLOHMANN_JSON_SERIALIZE_ENUM(CanonicalOrderSide,
                             {{CanonicalOrderSide::buy, "buy"}, {CanonicalOrderSide::sell, "sell"}})
NLOHMANN_JSON_SERIALIZE_ENUM(OrderType, {{OrderType::market, "market"},
                                         {OrderType::limit, "limit"},
                                         {OrderType::stop, "stop"},
                                         {OrderType::stop_limit, "stop_limit"},
                                         {OrderType::twap, "twap"}})
NLOHMANN_JSON_SERIALIZE_ENUM(TimeInForce, {{TimeInForce::day, "day"},
                                           {TimeInForce::gtc, "gtc"},
                                           {TimeInForce::gtd, "gtd"}})
NLOHMANN_JSON_SERIALIZE_ENUM(CanonicalOpenClose, {{CanonicalOpenClose::open, "open"},
                                                  {CanonicalOpenClose::close, "close"},
                                                  {CanonicalOpenClose::close_today, "close_today"}})
NLOHMANN_JSON_SERIALIZE_ENUM(CanonicalHedgeFlag, {{CanonicalHedgeFlag::speculate, "speculate"},
                                                  {CanonicalHedgeFlag::hedge, "hedge"}})
NLOHMANN_JSON_SERIALIZE_ENUM(CanonicalOrderStatus,
                             {{CanonicalOrderStatus::working, "working"},
                              {CanonicalOrderStatus::part_filled, "part_filled"},
                              {CanonicalOrderStatus::filled, "filled"}})

void from_json(const nlohmann::json& j, PipelineTimestamps& l) {
    // Reached through `get_to(p.latency)` and `get_to(o.latency)` in the two record readers below.
    // Any stamp the text leaves out ends up empty, so a latency object with two stamps yields
    // exactly those two.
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

void from_json(const nlohmann::json& j, MarketDataPrice& p) {
    // `at` throws when the key is missing, which makes contract_id, last_price, change and volume
    // the required members of a price. The rest may be absent.
    j.at("contract_id").get_to(p.contract_id);
    // Members that are not optionals cannot go through `opt`. When the key is absent they keep the
    // value the struct was constructed with, rather than being cleared.
    if (auto it = j.find("latency"); it != j.end()) it->get_to(p.latency);
    j.at("last_price").get_to(p.last_price);
    if (auto it = j.find("last_price_available"); it != j.end()) it->get_to(p.last_price_available);
    j.at("change").get_to(p.change);
    j.at("volume").get_to(p.volume);
    if (auto it = j.find("volume_available"); it != j.end()) it->get_to(p.volume_available);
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

void from_json(const nlohmann::json& j, Order& o) {
    // The only required key of an order. Every other member tolerates absence, so an order text
    // may carry just the fields that are set.
    j.at("contract_id").get_to(o.contract_id);
    opt(j, "connection_id", o.connection_id);
    opt(j, "api_id", o.api_id);
    opt(j, "user_id", o.user_id);
    opt(j, "trader_account", o.trader_account);
    opt(j, "exchange_name", o.exchange_name);
    opt(j, "contract_name", o.contract_name);
    opt(j, "contract_date", o.contract_date);
    opt(j, "order_id", o.order_id);
    opt(j, "broker_order_id", o.broker_order_id);
    // For enum members `opt` ends in `get<T>()`, which uses the string tables above. The integer
    // codes further down, such as order_side and open_close, are read as plain values.
    opt(j, "side", o.side);
    opt(j, "qty", o.qty);
    opt(j, "price", o.price);
    opt(j, "price1", o.price1);
    opt(j, "price2", o.price2);
    opt(j, "order_type", o.order_type);
    opt(j, "time_in_force", o.time_in_force);
    opt(j, "canonical_open_close", o.canonical_open_close);
    opt(j, "canonical_hedge_flag", o.canonical_hedge_flag);
    opt(j, "status", o.status);
    opt(j, "status_code", o.status_code);
    opt(j, "order_side", o.order_side);
    opt(j, "lots", o.lots);
    opt(j, "amount_filled", o.amount_filled);
    opt(j, "remaining_qty", o.remaining_qty);
    opt(j, "average_price", o.average_price);
    opt(j, "non_exec_reason", o.non_exec_reason);
    opt(j, "process_status", o.process_status);
    opt(j, "process_status_child_client_order_ids", o.process_status_child_client_order_ids);
    opt(j, "process_status_reason", o.process_status_reason);
    opt(j, "process_status_updated_time", o.process_status_updated_time);
    opt(j, "client_order_id", o.client_order_id);
    opt(j, "original_order_id", o.original_order_id);
    opt(j, "good_till_date", o.good_till_date);
    opt(j, "open_close", o.open_close);
    opt(j, "hedge_flag", o.hedge_flag);
    opt(j, "upstream_open_close", o.upstream_open_close);
    opt(j, "c_book", o.c_book);
    opt(j, "c_strategy", o.c_strategy);
    opt(j, "is_fixed_price", o.is_fixed_price);
    opt(j, "remarks", o.remarks);
    opt(j, "idb", o.idb);
    opt(j, "min_volume", o.min_volume);
    opt(j, "order_reference", o.order_reference);
    opt(j, "related_order_id", o.related_order_id);
    opt(j, "auto_close_price", o.auto_close_price);
    opt(j, "auto_cancel_time", o.auto_cancel_time);
    opt(j, "broker_contract_symbol", o.broker_contract_symbol);
    opt(j, "trade_date", o.trade_date);
    opt(j, "original_user_id", o.original_user_id);
    opt(j, "prev_client_order_id", o.prev_client_order_id);
    opt(j, "timestamp", o.timestamp);
    opt(j, "last_updated_time", o.last_updated_time);
    opt(j, "submit_time", o.submit_time);
    opt(j, "scheduled_time_utc", o.scheduled_time_utc);
    // This member is not read through `opt`: a missing or null value leaves it as constructed, and
    // the null test comes first because converting null to a non-null type would throw.
    if (auto it = j.find("exchange_update_time"); it != j.end() && !it->is_null())
        it->get_to(o.exchange_update_time);
    opt(j, "insert_time", o.insert_time);
    if (auto it = j.find("latency"); it != j.end()) it->get_to(o.latency);
}

}  // namespace ozmira_shared::nats::nats_payload

namespace {

// Every price here is a multiple of 0.25, so each is exact in binary and has a short decimal form.
// That lets the check at the end compare whole records with `!=` without a tolerance. `settlement`
// stays unset, so the round trip also covers a member with no value.
np::MarketDataPrice sample_price() {
    np::MarketDataPrice p;
    // The C++ literal holds single backslashes, 14 characters in all. JSON must escape both of
    // them, so each reader has to unescape this string and cannot take its bytes as they stand.
    p.contract_id = "SHFE\\ag\\202501";
    // Millisecond stamps of this size do not fit in 32 bits, hence the ULL suffix. The second is 2
    // ms after the first.
    p.latency.vkm_received_ms = 1765960000123ULL;
    p.latency.sent_to_nats_ms = 1765960000125ULL;
    p.last_price = 6021.25;
    p.last_price_available = true;
    p.change = -12.5;
    p.volume = 1234567;
    p.last_vol = 3;
    p.bid_price = 6021.0;
    p.offer_price = 6021.25;
    p.bid_volume = 41;
    p.offer_volume = 17;
    p.open = 6030.5;
    p.close = 6033.75;
    p.high = 6040.0;
    p.low = 6010.25;
    p.limit_up = 6500.0;
    p.limit_down = 5500.0;
    p.prev_settlement = 6033.75;
    p.open_interest = 2500000;
    p.trading_day = "2025-12-17";
    p.timestamp = "2025-12-17T09:30:00.123";
    // Zero is a set value here and must come back as zero, not as an empty member.
    p.instrument_status_value = 0;
    p.instrument_status = true;
    return p;
}

np::Order sample_order() {
    np::Order o;
    o.connection_id = "vkm-main";
    o.contract_id = "SHFE\\ag\\202501";
    o.api_id = "api-7";
    o.user_id = "trader-7";
    o.trader_account = "ACC-001";
    o.exchange_name = "SHFE";
    o.contract_name = "ag";
    o.contract_date = "202501";
    o.order_id = "O-123456";
    o.broker_order_id = "B-998877";
    o.side = np::CanonicalOrderSide::buy;
    o.qty = 10;
    o.price = 6021.25;
    o.price1 = "6021.25";
    o.order_type = np::OrderType::limit;
    o.time_in_force = np::TimeInForce::day;
    o.canonical_open_close = np::CanonicalOpenClose::open;
    o.canonical_hedge_flag = np::CanonicalHedgeFlag::speculate;
    o.status = np::CanonicalOrderStatus::part_filled;
    o.status_code = 3;
    o.order_side = 1;
    // The quantities agree with the part_filled status: 4 filled and 6 remaining make the 10 lots.
    // Keep them in step when changing one.
    o.lots = 10;
    o.amount_filled = 4;
    o.remaining_qty = 6;
    o.average_price = 6021.0;
    o.client_order_id = "alice|1765960000000";
    o.original_order_id = "N-42";
    o.open_close = 0;
    o.hedge_flag = 1;
    o.c_book = "book";
    o.is_fixed_price = true;
    o.remarks = "desk order";
    o.order_reference = "ticket-9";
    o.broker_contract_symbol = "AG2501";
    o.trade_date = "2025-12-17";
    o.timestamp = "2025-12-17T09:30:00.123";
    o.submit_time = "2025-12-17T09:29:59.900";
    o.exchange_update_time = "2025-12-17T09:30:00.120";
    o.insert_time = "2025-12-17T09:29:59.950";
    o.latency.vkm_received_ms = 1765960000123ULL;
    o.latency.sent_to_nats_ms = 1765960000125ULL;
    return o;
}

// The result is built and destroyed inside the loop, so allocating and freeing the record's
// members is part of the time. Callers pass a text that already exists, which keeps writing it out
// of the measurement.
template <class T>
void codec_decode(benchmark::State& state, const std::string& text) {
    for (auto _ : state) {
        auto r = codec::read_text<T>(text);
        // A refused text stops the program, since an early failure would otherwise be timed as a
        // very fast decode.
        if (!r) std::abort();
        benchmark::DoNotOptimize(r);
    }
    // Total bytes are iterations times text length, from which the library derives a byte rate. An
    // event's text is longer than its bare record's, so for those pairs the ratio of byte rates
    // differs from the ratio of times per iteration.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

template <class T>
void nlohmann_decode(benchmark::State& state, const std::string& text) {
    for (auto _ : state) {
        // Two stages are timed together: parsing into a value tree, then `get<T>()`, which
        // default-constructs the record and fills it through the `from_json` above. The tree is a
        // temporary, so freeing it is timed too. Malformed text or a missing required key throws
        // instead of returning an error.
        T out = nlohmann::json::parse(text).get<T>();
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

const std::string& price_text() {
    // Built once, on the first call, and then shared, so both readers decode identical bytes. The
    // first call comes from `checked` below, before main runs, so no benchmark pays for the
    // writing.
    static const std::string text = *codec::write_text(sample_price());
    return text;
}

const std::string& order_text() {
    static const std::string text = *codec::write_text(sample_order());
    return text;
}

void BM_price_decode_codec(benchmark::State& s) {
    codec_decode<np::MarketDataPrice>(s, price_text());
}
void BM_price_decode_nlohmann(benchmark::State& s) {
    nlohmann_decode<np::MarketDataPrice>(s, price_text());
}
void BM_order_decode_codec(benchmark::State& s) {
    codec_decode<np::Order>(s, order_text());
}
void BM_order_decode_nlohmann(benchmark::State& s) {
    nlohmann_decode<np::Order>(s, order_text());
}
// A much smaller record than the order. Whatever fixed cost the event wrapper adds is a larger
// share of the total here, so the fill pair shows it more clearly than the order pair.
np::TradeFill sample_fill() {
    np::TradeFill f;
    f.connection_id = "vkm-main";
    f.contract_id = "SHFE\\ag\\202501";
    f.trader_account = "ACC-1";
    f.order_id = "O-12345";
    f.side = np::CanonicalOrderSide::buy;
    f.qty = 3;
    f.price = 6930.5;
    f.latency.vkm_received_ms = 1765960000123ULL;
    f.latency.sent_to_nats_ms = 1765960000125ULL;
    return f;
}

// Must stay above `checked`. Objects at namespace scope in one source file are initialized in the
// order they are defined, and `checked` builds the event texts, which copy this route.
const np::AuthDisconnectRequest kBenchRoute{"vkm", "vkm-main", 7};

const std::string& fill_text() {
    static const std::string text = *codec::write_text(sample_fill());
    return text;
}
const std::string& order_event_text() {
    static const std::string text = *codec::write_text(np::OrderEvent{kBenchRoute, sample_order()});
    return text;
}
const std::string& fill_event_text() {
    static const std::string text =
        *codec::write_text(np::TradeFillEvent{kBenchRoute, sample_fill()});
    return text;
}

// Compare with BM_order_decode_codec, which reads the same order without the wrapper. The events
// are timed with the codec alone, as no `from_json` is defined for them here.
void BM_order_event_decode_codec(benchmark::State& s) {
    codec_decode<np::OrderEvent>(s, order_event_text());
}
void BM_fill_decode_codec(benchmark::State& s) {
    codec_decode<np::TradeFill>(s, fill_text());
}
void BM_fill_event_decode_codec(benchmark::State& s) {
    codec_decode<np::TradeFillEvent>(s, fill_event_text());
}

void BM_price_round_to_tick(benchmark::State& s) {
    const np::MarketDataPrice price = sample_price();
    for (auto _ : s) {
        // Rounding works on the record in place, so each iteration starts from a fresh copy. The
        // time reported therefore includes copying the record, its strings among them.
        np::MarketDataPrice p = price;
        p.round_to_tick(0.25);
        benchmark::DoNotOptimize(p);
    }
}

BENCHMARK(BM_price_decode_codec);
BENCHMARK(BM_price_decode_nlohmann);
BENCHMARK(BM_order_decode_codec);
BENCHMARK(BM_order_decode_nlohmann);
BENCHMARK(BM_order_event_decode_codec);
BENCHMARK(BM_fill_decode_codec);
BENCHMARK(BM_fill_event_decode_codec);
BENCHMARK(BM_price_round_to_tick);

// Both readers must agree on the record before their speeds are compared.
const bool checked = [] {
    // This tests the hand-written `from_json` as well as the text. It notices a forgotten member
    // only if the sample sets that member, so a field added to the record needs both a line in
    // `from_json` and a value in the sample.
    if (nlohmann::json::parse(price_text()).get<np::MarketDataPrice>() != sample_price())
        std::abort();
    if (nlohmann::json::parse(order_text()).get<np::Order>() != sample_order()) std::abort();
    // The payload taken out of the wrapper must equal the bare sample, which shows that the
    // wrapped and bare timings build the same record.
    if (codec::read_text<np::OrderEvent>(order_event_text())->payload != sample_order())
        std::abort();
    if (codec::read_text<np::TradeFillEvent>(fill_event_text())->payload != sample_fill())
        std::abort();
    // The value itself carries no information. It gives the lambda a constant to initialize, so
    // the checks run during static initialization and a mismatch aborts before the first benchmark
    // starts.
    return true;
}();

}  // namespace

// Expands to the program's `main`, so it has to stand outside the unnamed namespace. It runs the
// benchmarks registered above.
BENCHMARK_MAIN();
