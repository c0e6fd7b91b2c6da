// Record codec against nlohmann::json: the same JSON text decoded into the same struct, and the
// same struct encoded to compact text. Run by hand: build/<dir>/bench/codec/bench_codec
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "ozmira_shared/codec/codec.hpp"

namespace {

namespace codec = ozmira_shared::codec;

struct Latency {
    std::optional<std::uint64_t> vkm_received_ms, sent_to_nats_ms, backend_received_ms;
    std::optional<double> chart_timestamp_ms;
    std::optional<std::uint64_t> chart_sequence, compute_started_ms, compute_finished_ms, backend_emitted_ms,
        frontend_received_ms, frontend_rendered_ms;
    friend bool operator==(const Latency&, const Latency&) = default;
};

struct Price {
    std::string contract_id;
    Latency latency;
    std::optional<double> last_price;
    std::optional<bool> last_price_available;
    std::optional<double> change;
    std::optional<std::uint64_t> volume;
    std::optional<bool> volume_available;
    std::optional<std::uint64_t> last_vol;
    std::optional<double> bid_price, offer_price;
    std::optional<std::uint64_t> bid_volume, offer_volume;
    std::optional<double> open, close, high, low, limit_up, limit_down, prev_settlement, settlement;
    std::optional<std::uint64_t> open_interest;
    std::optional<std::string> trading_day;
    std::optional<std::uint64_t> timestamp;
    std::optional<std::int32_t> instrument_status_value;
    std::optional<std::string> instrument_status;
    friend bool operator==(const Price&, const Price&) = default;
};

enum class Side : std::uint8_t { buy, sell };
enum class Status : std::uint8_t { working, part_filled, filled, cancelled, rejected };

struct Order {
    std::string contract_id, client_order_id, order_id, exchange_order_id, trader_account, routing_account;
    std::optional<std::string> parent_order_id, strategy_id, text, remarks;
    double qty = 0, price = 0;
    std::optional<double> stop_price, average_price, last_fill_price, trigger_price;
    std::int32_t status_code = 0, lots = 0, amount_filled = 0, remaining_qty = 0;
    std::optional<std::int32_t> min_volume, open_close, hedge_flag, process_status;
    Side side = Side::buy;
    Status status = Status::working;
    std::optional<std::string> exchange_name, product_name, contract_date, user_id;
    std::uint64_t create_time = 0, update_time = 0;
    std::optional<std::uint64_t> exchange_time, cancel_time;
    bool is_active = false;
    std::optional<bool> is_algo, is_strategy;
    std::vector<std::string> leg_contracts;
    std::string exchange_update_time;
    Latency latency;
    friend bool operator==(const Order&, const Order&) = default;
};

}  // namespace

template <>
struct ozmira_shared::codec::Describe<Latency> {
    using T = Latency;
    static constexpr auto decl = record<T>("PipelineTimestamps").members(
        field("vkm_received_ms", &T::vkm_received_ms).omit_when_absent().defaulted(),
        field("sent_to_nats_ms", &T::sent_to_nats_ms).omit_when_absent().defaulted(),
        field("backend_received_ms", &T::backend_received_ms).omit_when_absent().defaulted(),
        field("chart_timestamp_ms", &T::chart_timestamp_ms).omit_when_absent().defaulted(),
        field("chart_sequence", &T::chart_sequence).omit_when_absent().defaulted(),
        field("compute_started_ms", &T::compute_started_ms).omit_when_absent().defaulted(),
        field("compute_finished_ms", &T::compute_finished_ms).omit_when_absent().defaulted(),
        field("backend_emitted_ms", &T::backend_emitted_ms).omit_when_absent().defaulted(),
        field("frontend_received_ms", &T::frontend_received_ms).omit_when_absent().defaulted(),
        field("frontend_rendered_ms", &T::frontend_rendered_ms).omit_when_absent().defaulted());
};
template <>
struct ozmira_shared::codec::Describe<Price> {
    using T = Price;
    static constexpr auto decl = record<T>("MarketDataPrice").members(
        field("contract_id", &T::contract_id), field("latency", &T::latency).defaulted(),
        field("last_price", &T::last_price), field("last_price_available", &T::last_price_available),
        field("change", &T::change), field("volume", &T::volume), field("volume_available", &T::volume_available),
        field("last_vol", &T::last_vol), field("bid_price", &T::bid_price), field("offer_price", &T::offer_price),
        field("bid_volume", &T::bid_volume), field("offer_volume", &T::offer_volume), field("open", &T::open),
        field("close", &T::close), field("high", &T::high), field("low", &T::low), field("limit_up", &T::limit_up),
        field("limit_down", &T::limit_down), field("prev_settlement", &T::prev_settlement),
        field("settlement", &T::settlement), field("open_interest", &T::open_interest),
        field("trading_day", &T::trading_day), field("timestamp", &T::timestamp),
        field("instrument_status_value", &T::instrument_status_value),
        field("instrument_status", &T::instrument_status));
};
template <>
struct ozmira_shared::codec::Describe<Side> {
    static constexpr auto decl = enumeration<Side>("CanonicalOrderSide", {{Side::buy, "buy"}, {Side::sell, "sell"}});
};
template <>
struct ozmira_shared::codec::Describe<Status> {
    static constexpr auto decl = enumeration<Status>(
        "CanonicalOrderStatus", {{Status::working, "working"}, {Status::part_filled, "part_filled"}, {Status::filled, "filled"},
                                 {Status::cancelled, "cancelled"}, {Status::rejected, "rejected"}});
};
template <>
struct ozmira_shared::codec::Describe<Order> {
    using T = Order;
    static constexpr auto decl = record<T>("Order").members(
        field("contract_id", &T::contract_id), field("client_order_id", &T::client_order_id),
        field("order_id", &T::order_id), field("exchange_order_id", &T::exchange_order_id),
        field("trader_account", &T::trader_account), field("routing_account", &T::routing_account),
        field("parent_order_id", &T::parent_order_id), field("strategy_id", &T::strategy_id), field("text", &T::text),
        field("remarks", &T::remarks), field("qty", &T::qty), field("price", &T::price),
        field("stop_price", &T::stop_price), field("average_price", &T::average_price),
        field("last_fill_price", &T::last_fill_price), field("trigger_price", &T::trigger_price),
        field("status_code", &T::status_code), field("lots", &T::lots), field("amount_filled", &T::amount_filled),
        field("remaining_qty", &T::remaining_qty), field("min_volume", &T::min_volume),
        field("open_close", &T::open_close), field("hedge_flag", &T::hedge_flag),
        field("process_status", &T::process_status), field("side", &T::side), field("status", &T::status),
        field("exchange_name", &T::exchange_name), field("product_name", &T::product_name),
        field("contract_date", &T::contract_date), field("user_id", &T::user_id),
        field("create_time", &T::create_time), field("update_time", &T::update_time),
        field("exchange_time", &T::exchange_time), field("cancel_time", &T::cancel_time),
        field("is_active", &T::is_active), field("is_algo", &T::is_algo), field("is_strategy", &T::is_strategy),
        field("leg_contracts", &T::leg_contracts), field("exchange_update_time", &T::exchange_update_time),
        field("latency", &T::latency).defaulted());
};

// ---- nlohmann::json conversions of the same structs ------------------------------------------

namespace {

template <class T>
void opt(const nlohmann::json& j, const char* name, std::optional<T>& out) {
    auto it = j.find(name);
    if (it == j.end() || it->is_null()) out.reset();
    else out = it->template get<T>();
}
template <class T>
void put(nlohmann::json& j, const char* name, const std::optional<T>& v) {
    if (v) j[name] = *v;
    else j[name] = nullptr;
}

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
    j = nlohmann::json::object();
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
    j.at("contract_id").get_to(p.contract_id);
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
void to_json(nlohmann::json& j, const Price& p) {
    j = nlohmann::json::object();
    j["contract_id"] = p.contract_id;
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

NLOHMANN_JSON_SERIALIZE_ENUM(Side, {{Side::buy, "buy"}, {Side::sell, "sell"}})
NLOHMANN_JSON_SERIALIZE_ENUM(Status, {{Status::working, "working"}, {Status::part_filled, "part_filled"},
                                      {Status::filled, "filled"}, {Status::cancelled, "cancelled"},
                                      {Status::rejected, "rejected"}})

void from_json(const nlohmann::json& j, Order& o) {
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
    if (auto it = j.find("latency"); it != j.end()) it->get_to(o.latency);
}

Price sample_price() {
    Price p;
    p.contract_id = "F.US.EPZ26";
    p.latency.vkm_received_ms = 1765960000123ULL;
    p.latency.sent_to_nats_ms = 1765960000125ULL;
    p.last_price = 6021.25;
    p.last_price_available = true;
    p.change = -12.5;
    p.volume = 1234567;
    p.volume_available = true;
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
    p.open_interest = 2345678;
    p.trading_day = "20261217";
    p.timestamp = 1765960000120ULL;
    p.instrument_status_value = 2;
    p.instrument_status = "open";
    return p;
}

Order sample_order() {
    Order o;
    o.contract_id = "F.US.EPZ26";
    o.client_order_id = "c7d1a3e4-2b1f-4c55-9f0e-1d2c3b4a5e6f";
    o.order_id = "884213";
    o.exchange_order_id = "EX-99812231";
    o.trader_account = "TA-0042";
    o.routing_account = "RA-0042";
    o.text = "accepted by exchange";
    o.qty = 5;
    o.price = 6021.25;
    o.average_price = 6021.125;
    o.last_fill_price = 6021.25;
    o.status_code = 2;
    o.lots = 5;
    o.amount_filled = 2;
    o.remaining_qty = 3;
    o.open_close = 0;
    o.hedge_flag = 1;
    o.side = Side::sell;
    o.status = Status::part_filled;
    o.exchange_name = "CME";
    o.product_name = "E-mini S&P 500";
    o.contract_date = "202612";
    o.user_id = "trader.one";
    o.create_time = 1765960000000ULL;
    o.update_time = 1765960000456ULL;
    o.exchange_time = 1765960000400ULL;
    o.is_active = true;
    o.is_algo = false;
    o.leg_contracts = {"F.US.EPZ26", "F.US.EPH27"};
    o.exchange_update_time = "2026-12-17 08:26:40.400";
    o.latency.vkm_received_ms = 1765960000401ULL;
    return o;
}

const std::string price_text = *codec::write_text(sample_price());
const std::string order_text = *codec::write_text(sample_order());

template <class T>
void codec_decode(benchmark::State& state, const std::string& text) {
    for (auto _ : state) {
        auto r = codec::read_text<T>(text);
        benchmark::DoNotOptimize(r);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

template <class T>
void nlohmann_decode(benchmark::State& state, const std::string& text) {
    for (auto _ : state) {
        T out = nlohmann::json::parse(text).get<T>();
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

template <class T>
void codec_encode(benchmark::State& state, const T& value) {
    for (auto _ : state) {
        std::string s = *codec::write_text(value);
        benchmark::DoNotOptimize(s);
    }
}

template <class T>
void nlohmann_encode(benchmark::State& state, const T& value) {
    for (auto _ : state) {
        std::string s = nlohmann::json(value).dump();
        benchmark::DoNotOptimize(s);
    }
}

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

}  // namespace

// Both decoders must read the same record the sample was written from, or the figures mean nothing.
const bool samples_agree = [] {
    const bool ok = *codec::read_text<Price>(price_text) == sample_price() &&
                    nlohmann::json::parse(price_text).get<Price>() == sample_price() &&
                    *codec::read_text<Order>(order_text) == sample_order() &&
                    nlohmann::json::parse(order_text).get<Order>() == sample_order();
    if (!ok) std::abort();
    return ok;
}();

// Side by side in one run: each codec_* line next to its nlohmann_* line.
void codec_decode_price(benchmark::State& s) { codec_decode<Price>(s, price_text); }
void nlohmann_decode_price(benchmark::State& s) { nlohmann_decode<Price>(s, price_text); }
void codec_decode_order(benchmark::State& s) { codec_decode<Order>(s, order_text); }
void nlohmann_decode_order(benchmark::State& s) { nlohmann_decode<Order>(s, order_text); }
void codec_encode_price(benchmark::State& s) { codec_encode(s, sample_price()); }
void nlohmann_encode_price(benchmark::State& s) { nlohmann_encode(s, sample_price()); }
void codec_encode_order(benchmark::State& s) { codec_encode(s, sample_order()); }
void nlohmann_encode_order(benchmark::State& s) { nlohmann_encode(s, sample_order()); }

BENCHMARK(codec_decode_price);
BENCHMARK(nlohmann_decode_price);
BENCHMARK(codec_decode_order);
BENCHMARK(nlohmann_decode_order);
BENCHMARK(codec_encode_price);
BENCHMARK(nlohmann_encode_price);
BENCHMARK(codec_encode_order);
BENCHMARK(nlohmann_encode_order);

BENCHMARK_MAIN();
