// Decoding real-time market data frames: the worker's codec beside libprotobuf's generated parser
// for the same schema files, on the same bytes, in the same run, rounds interleaved so a drift of
// the machine's speed falls on all three alike.
//
// Frames: 50 updates (4 quotes each, one day's market values, 10 levels of order-by-order depth),
// a one-quote update, a symbol list report of 500 symbols each with its contract's metadata, 20
// order statuses (each with its order, two transactions of one trade each and one contract's
// metadata) and a one-fill status.
// Each decode builds its value from nothing and frees it, as the worker does per frame. Peers:
// ServerMsg::ParsePartialFromArray on a fresh message (no arena), and on a message created in a
// fresh arena.
//
// Encoding the worker's new-order message (an outright limit order with two extra attributes):
// ours into a fresh vector and into a reused one, beside ClientMsg::SerializePartialToArray of the
// same message into a fresh and a reused buffer.
//
// Copying one decoded order status (deeply) beside OrderStatus::CopyFrom into a fresh message.
//
// Prints per frame p50 and p99 in microseconds, MB/s at p50, and our p50 over each peer's.
// Goal: within 1.25x of libprotobuf without arena (decoding) and of SerializePartialToArray
// (encoding); within 1.5x of CopyFrom (copying).
#include <google/protobuf/arena.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "adapters/cqg/webapi/codec.hpp"
#include "adapters/cqg/webapi/testing/frames.hpp"
#include "envelopes.pb.h"

namespace {

namespace webapi = tessaro::adapters::cqg::webapi;
namespace oracle = tessaro::cqg::webapi;
using Clock = std::chrono::steady_clock;

webapi::Decimal decimal(std::int64_t significand, std::int32_t exponent) {
    webapi::Decimal d;
    d.significand = significand;
    d.exponent = exponent;
    return d;
}

webapi::RealTimeMarketData update(std::uint32_t contract, int quotes, bool values, int levels) {
    webapi::RealTimeMarketData u;
    u.contract_id = contract;
    for (int i = 0; i < quotes; ++i) {
        webapi::Quote& q = u.quotes.emplace_back();
        q.type = static_cast<std::uint32_t>(i % 3);
        q.quote_utc_time = 1'767'000'000'000 + i;
        q.scaled_price = 512'375 + i;
        q.scaled_volume = 12U + static_cast<std::uint64_t>(i);
        q.volume.emplace() = decimal(12 + i, 0);
        if (i == 0) q.indicators = {1, 4};
    }
    if (values) {
        webapi::MarketValues& v = u.market_values.emplace_back();
        v.scaled_open_price = 510'000;
        v.scaled_high_price = 515'250;
        v.scaled_low_price = 509'125;
        v.scaled_last_price = 512'375;
        v.scaled_yesterday_settlement = 509'500;
        v.scaled_total_volume = 184'213;
        v.trade_date = 1'767'000'000;
        v.total_volume.emplace() = decimal(184'213, 0);
        v.open_interest.emplace() = decimal(2'114'001, 0);
    }
    if (levels > 0) {
        webapi::DetailedDom& dom = u.detailed_dom.emplace();
        dom.is_snapshot = false;
        for (int i = 0; i < levels; ++i) {
            webapi::DetailedDomAtPrice& level = dom.price_levels.emplace_back();
            level.scaled_price = 512'375 + (i % 2 == 0 ? i : -i);
            level.side = static_cast<std::uint32_t>(1 + i % 2);
            webapi::DetailedDomOrder& order = level.orders.emplace_back();
            order.detailed_dom_order_id = "8231" + std::to_string(400'000 + contract * 10 + i);
            order.operation = 1;
            order.order_index = static_cast<std::uint32_t>(i);
            order.scaled_volume = 5;
            order.volume.emplace() = decimal(5, 0);
        }
    }
    return u;
}

// A symbol as the contract loader receives it: names, category and its contract's metadata.
webapi::Symbol listed_symbol(std::uint32_t n) {
    webapi::Symbol s;
    s.id = "S" + std::to_string(n);
    s.name = "ZCH" + std::to_string(27 + n % 10);
    s.description = "Corn, March " + std::to_string(2027 + n % 10);
    s.cfi_code = "FCAPSO";
    s.has_child_symbols = false;
    s.last_trading_date = 1'804'000'000 + n;
    s.category_ids = {"grains", "cbot"};
    webapi::ContractMetadata& m = s.contract_metadata.emplace();
    m.contract_id = 1000 + n;
    m.dialect_contract_symbol = "F.US.ZCEH" + std::to_string(27 + n % 10);
    m.correct_price_scale = 0.25;
    m.display_price_scale = 2;
    m.dialect_description = "Corn (Globex), Mar " + std::to_string(2027 + n % 10);
    m.dialect_title = "ZCEH" + std::to_string(27 + n % 10);
    m.tick_size = 0.25;
    m.currency = "USD";
    m.tick_value = 12.5;
    m.cfi_code = "FCAPSO";
    m.is_most_active = n == 0;
    m.instrument_group_name = "F.US.ZCE";
    m.session_info_id = 7;
    m.short_instrument_group_name = "ZCE";
    m.instrument_group_description = "Corn (Globex)";
    m.country_code = "US";
    return s;
}

std::vector<std::byte> encoded(const webapi::ServerMsg& m) {
    std::vector<std::byte> out;
    if (!webapi::encode_cqg_server_msg(m, out)) std::abort();
    return out;
}

webapi::Timestamp instant(std::int64_t seconds, std::int32_t nanos) {
    webapi::Timestamp t;
    t.seconds = seconds;
    t.nanos = nanos;
    return t;
}

// One working order's status as the order service receives it: its terms, an acknowledgement and
// `fills` fills of one trade each (the acknowledgement only when there are fewer than two), and
// its contract's metadata.
webapi::OrderStatus order_status(std::uint32_t n, int fills) {
    webapi::OrderStatus s;
    s.subscription_ids = {3};
    s.is_snapshot = false;
    s.status = fills > 0 ? 5U : 3U;
    s.order_id = "17782411" + std::to_string(10'000 + n);
    s.chain_order_id = s.order_id;
    s.exec_order_id = "X" + s.order_id;
    s.fill_cnt = static_cast<std::uint32_t>(fills);
    s.scaled_avg_fill_price = 51'225;
    s.entered_by_user = "trader-7";
    s.first_statement_date = 1'798'502'400'000;
    s.account_id = 16'958'204;
    s.status_utc_timestamp = instant(1'798'534'861, 250'000'000);
    s.submission_utc_timestamp = instant(1'798'534'800, 417'000'000);
    s.avg_fill_price_correct = 512.25;
    s.fill_qty.emplace() = decimal(fills, 0);
    s.remaining_qty.emplace() = decimal(3 - fills, 0);
    webapi::Order& order = s.order.emplace();
    order.account_id = 16'958'204;
    order.contract_id = 1042 + n % 4;
    order.cl_order_id = "OZH-20261229-" + std::to_string(100'000 + n);
    order.order_type = 2;
    order.duration = 1;
    order.side = 1 + n % 2;
    order.scaled_limit_price = 51'225;
    order.uint32_qty = 3;
    order.qty.emplace() = decimal(3, 0);
    order.when_utc_timestamp.emplace() = s.submission_utc_timestamp;
    order.extra_attributes.push_back({"OZM_SOURCE", "ladder", {}});
    const int transactions = fills < 2 ? fills + 1 : fills;
    for (int i = 0; i < transactions; ++i) {
        webapi::TransactionStatus& t = s.transaction_statuses.emplace_back();
        const bool fill = i >= transactions - fills;
        t.status = fill ? 6U : 2U;
        t.trans_id = 90'000'000'000ULL + n * 10U + static_cast<std::uint64_t>(i);
        t.cl_order_id = order.cl_order_id;
        t.trans_utc_timestamp = instant(1'798'534'800 + i, 500'000);
        t.order_qty.emplace() = decimal(3, 0);
        t.scaled_limit_price = 51'225;
        t.order_type = 2;
        t.duration = 1;
        if (!fill) continue;
        t.fill_qty.emplace() = decimal(1, 0);
        t.scaled_fill_price = 51'225;
        t.correct_fill_price = 512.25;
        webapi::Trade& trade = t.trades.emplace_back();
        trade.trade_id = "T" + s.order_id + "-" + std::to_string(i);
        trade.contract_id = order.contract_id;
        trade.statement_date = s.first_statement_date;
        trade.trade_date = s.first_statement_date;
        trade.scaled_price = 51'225;
        trade.side = *order.side;
        trade.trade_utc_timestamp = t.trans_utc_timestamp;
        trade.price_correct = 512.25;
        trade.qty.emplace() = decimal(1, 0);
    }
    webapi::ContractMetadata& m =
        s.contract_metadata.emplace_back(*listed_symbol(n).contract_metadata);
    m.contract_id = order.contract_id;
    return s;
}

struct Samples {
    std::vector<double> ns;
    double percentile(double p) {
        std::sort(ns.begin(), ns.end());
        return ns[static_cast<std::size_t>(p * static_cast<double>(ns.size() - 1))];
    }
};

volatile std::size_t g_sink = 0;

template <typename Decode>
void time_one(Samples& samples, int repeats, Decode&& decode) {
    for (int i = 0; i < repeats; ++i) {
        const auto start = Clock::now();
        g_sink = g_sink + decode();
        samples.ns.push_back(
            std::chrono::duration<double, std::nano>(Clock::now() - start).count());
    }
}

void run(const char* name, const std::vector<std::byte>& frame, int rounds, int repeats) {
    const auto* data = frame.data();
    const int size = static_cast<int>(frame.size());
    // All three must read the frame whole before they are timed.
    {
        oracle::ServerMsg check;
        if (!webapi::decode_cqg_server_msg(frame) || !check.ParsePartialFromArray(data, size))
            std::abort();
    }
    Samples ours, plain, arena;
    for (int r = 0; r < rounds; ++r) {
        time_one(ours, repeats, [&] {
            const auto m = webapi::decode_cqg_server_msg(frame);
            return m->real_time_market_data.size() + m->information_reports.size() +
                   m->order_statuses.size();
        });
        time_one(plain, repeats, [&] {
            oracle::ServerMsg m;
            m.ParsePartialFromArray(data, size);
            return static_cast<std::size_t>(m.real_time_market_data_size() +
                                            m.information_reports_size() + m.order_statuses_size());
        });
        time_one(arena, repeats, [&] {
            google::protobuf::Arena a;
            auto* m = google::protobuf::Arena::CreateMessage<oracle::ServerMsg>(&a);
            m->ParsePartialFromArray(data, size);
            return static_cast<std::size_t>(m->real_time_market_data_size() +
                                            m->information_reports_size() +
                                            m->order_statuses_size());
        });
    }
    std::printf("%s: %d bytes, %zu decodes each\n", name, size, ours.ns.size());
    const double ours_p50 = ours.percentile(0.5);
    for (auto& [label, s] : {std::pair<const char*, Samples*>{"ours", &ours},
                             {"libprotobuf", &plain},
                             {"libprotobuf+arena", &arena}}) {
        const double p50 = s->percentile(0.5);
        std::printf("  %-18s p50 %9.3f us  p99 %9.3f us  %8.1f MB/s  ours/this %.2f\n", label,
                    p50 / 1000.0, s->percentile(0.99) / 1000.0, size / p50 * 1000.0,
                    ours_p50 / p50);
    }
}

// The new-order message as the order path builds it for an outright limit order.
webapi::ClientMsg new_order_message() {
    webapi::ClientMsg message;
    webapi::OrderRequest& request = message.order_requests.emplace_back();
    request.request_id = 81'234;
    request.field_7 = "ZCEH27";
    request.field_23 = true;
    webapi::NewOrder& placed = request.new_order.get_or_emplace();
    placed.field_2 = false;
    webapi::Order& order = placed.order;
    order.account_id = 16'958'204;
    order.contract_id = 1042;
    order.cl_order_id = "OZH-20261229-000417";
    order.order_type = 2;
    order.duration = 1;
    order.side = 1;
    order.scaled_limit_price = 51'225;
    order.uint32_qty = 3;
    order.qty.emplace() = decimal(3, 0);
    order.when_utc_timestamp.emplace().seconds = 1'798'534'800;
    order.when_utc_timestamp->nanos = 417'000'000;
    order.extra_attributes.push_back({"OZM_SOURCE", "ladder", {}});
    order.extra_attributes.push_back({"OZM_WORKSPACE", "main-1", {}});
    return message;
}

void run_encode(int rounds, int repeats) {
    const webapi::ClientMsg message = new_order_message();
    std::vector<std::byte> bytes;
    if (!webapi::encode_cqg_client_msg(message, bytes)) std::abort();
    oracle::ClientMsg peer;
    const int size = static_cast<int>(bytes.size());
    // The peer must hold the same message: parsed from our bytes, it writes them back unchanged.
    std::vector<std::byte> peer_bytes(bytes.size());
    if (!peer.ParsePartialFromArray(bytes.data(), size) ||
        !peer.SerializePartialToArray(peer_bytes.data(), size) || peer_bytes != bytes)
        std::abort();
    Samples fresh, reused, plain_fresh, plain_reused;
    std::vector<std::byte> ours_buffer;
    ours_buffer.reserve(bytes.size());
    std::vector<std::byte> peer_buffer(bytes.size());
    for (int r = 0; r < rounds; ++r) {
        time_one(fresh, repeats, [&] {
            std::vector<std::byte> out;
            (void)webapi::encode_cqg_client_msg(message, out);
            return out.size();
        });
        time_one(reused, repeats, [&] {
            ours_buffer.clear();
            (void)webapi::encode_cqg_client_msg(message, ours_buffer);
            return ours_buffer.size();
        });
        time_one(plain_fresh, repeats, [&] {
            std::vector<std::byte> out(peer.ByteSizeLong());
            peer.SerializePartialToArray(out.data(), static_cast<int>(out.size()));
            return out.size();
        });
        time_one(plain_reused, repeats, [&] {
            peer.SerializePartialToArray(peer_buffer.data(), size);
            return static_cast<std::size_t>(peer_buffer[0]);
        });
    }
    std::printf("new order encode: %d bytes, %zu encodes each\n", size, fresh.ns.size());
    const double fresh_p50 = fresh.percentile(0.5);
    const double reused_p50 = reused.percentile(0.5);
    for (auto& [label, s] : {std::pair<const char*, Samples*>{"ours fresh", &fresh},
                             {"ours reused", &reused},
                             {"libprotobuf fresh", &plain_fresh},
                             {"libprotobuf reused", &plain_reused}}) {
        const double p50 = s->percentile(0.5);
        std::printf(
            "  %-18s p50 %9.3f us  p99 %9.3f us  ours fresh/this %.2f  ours reused/this %.2f\n",
            label, p50 / 1000.0, s->percentile(0.99) / 1000.0, fresh_p50 / p50, reused_p50 / p50);
    }
}

// A deep copy of one decoded status beside libprotobuf's CopyFrom of the same status.
void run_copy(int rounds, int repeats) {
    webapi::ServerMsg frame_message;
    frame_message.order_statuses.push_back(order_status(0, 1));
    const std::vector<std::byte> bytes = encoded(frame_message);
    const auto decoded = webapi::decode_cqg_server_msg(bytes);
    oracle::ServerMsg peer_frame;
    if (!decoded || !peer_frame.ParsePartialFromArray(bytes.data(), static_cast<int>(bytes.size())))
        std::abort();
    const webapi::OrderStatus& status = decoded->order_statuses[0];
    const oracle::OrderStatus& peer = peer_frame.order_statuses(0);
    Samples ours, plain;
    for (int r = 0; r < rounds; ++r) {
        time_one(ours, repeats, [&] {
            const webapi::OrderStatus copy = status;
            return copy.transaction_statuses.size();
        });
        time_one(plain, repeats, [&] {
            oracle::OrderStatus copy;
            copy.CopyFrom(peer);
            return static_cast<std::size_t>(copy.transaction_statuses_size());
        });
    }
    std::printf("order status copy: %zu copies each\n", ours.ns.size());
    const double ours_p50 = ours.percentile(0.5);
    for (auto& [label, s] :
         {std::pair<const char*, Samples*>{"ours", &ours}, {"libprotobuf CopyFrom", &plain}}) {
        const double p50 = s->percentile(0.5);
        std::printf("  %-20s p50 %9.3f us  p99 %9.3f us  ours/this %.2f\n", label, p50 / 1000.0,
                    s->percentile(0.99) / 1000.0, ours_p50 / p50);
    }
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 40;
    // A case's name ("20 order statuses", "copy", "encode") runs that case alone (for a
    // profiler); every case by default.
    const std::string only = argc > 2 ? argv[2] : "";
    const auto run_case = [&](const char* name, const std::vector<std::byte>& frame, int repeats) {
        if (only.empty() || only == name) run(name, frame, rounds, repeats);
    };
    webapi::ServerMsg big;
    for (std::uint32_t c = 0; c < 50; ++c)
        big.real_time_market_data.push_back(update(1000 + c, 4, true, 10));
    webapi::ServerMsg one;
    one.real_time_market_data.push_back(update(1000, 1, false, 0));
    run_case("50 updates", encoded(big), 50);
    run_case("one quote", encoded(one), 2000);
    webapi::ServerMsg symbols;
    webapi::InformationReport& report = symbols.information_reports.emplace_back();
    report.id = 12;
    for (std::uint32_t n = 0; n < 500; ++n)
        report.symbol_list_report.get_or_emplace().symbols.push_back(listed_symbol(n));
    run_case("500 symbols", encoded(symbols), 10);
    webapi::ServerMsg statuses;
    for (std::uint32_t n = 0; n < 20; ++n) statuses.order_statuses.push_back(order_status(n, 2));
    run_case("20 order statuses", encoded(statuses), 50);
    webapi::ServerMsg fill;
    fill.order_statuses.push_back(order_status(0, 1));
    run_case("one fill", encoded(fill), 1000);
    if (only.empty() || only == "copy") run_copy(rounds, 1000);
    if (only.empty() || only == "encode") run_encode(rounds, 3000);
    return 0;
}
