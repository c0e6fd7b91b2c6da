// Two of the worker's metadata messages read into the shared records by the codec and, beside it
// in the same run, by simdjson On-Demand, RapidJSON's Document and Boost.JSON: a depth update of
// 20 levels a side (once per depth message, the hot one) and a product list of 5,000 products (a
// broker's whole product metadata). Every reader's record is compared with the sample before
// anything is timed. And the product preload's read: 20,000 products from the bytes of one worker
// acknowledgement, by the program's acknowledgement decoder beside simdjson On-Demand.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "metadata_peers.hpp"
#include "ozmira_shared/codec/api.hpp"
#include "ozmira_shared/wire/ack_decode.hpp"

namespace bench {
namespace {

namespace codec = ozmira_shared::codec;

// Builds the same book on every call, with bids falling and offers rising by 0.5 a level. Level 0
// is 3 at 7123.0 against 5 at 7123.5; level 19 is 136 at 7113.5 against 214 at 7133.0. Halves are
// exact in binary, so the readers can be compared with ==.
np::MarketDataDomPrice sample_depth() {
    np::MarketDataDomPrice d;
    // The string holds single backslashes, which JSON has to escape, so every reader must also
    // unescape this member.
    d.contract_id = "SHFE\\ag\\202501";
    d.latency.vkm_received_ms = 1766995200123;
    d.latency.sent_to_nats_ms = 1766995200125;
    for (int i = 0; i < 20; ++i) {
        d.bid_dom.push_back({static_cast<std::uint64_t>(3 + i * 7), 7123.0 - i * 0.5});
        d.offer_dom.push_back({static_cast<std::uint64_t>(5 + i * 11), 7123.5 + i * 0.5});
    }
    d.last_incremental_price_id = 884211;
    d.incremental_price_id = 884212;
    return d;
}

// Each member depends on i alone, so two calls with the same count give equal lists. For i = 5:
// multiplier 5, exchange GFEX, gtc off, an option of style ame, name "p5_o", type 2, tick 0.5,
// underlying "p5". For i = 7: multiplier 5, DCE, no option type, name "p7", type 1, tick 0.5 and
// an empty underlying.
std::vector<np::Product> sample_products(int count = 5000) {
    static constexpr const char* exchanges[] = {"SHFE", "DCE", "CZCE", "CFFEX", "INE", "GFEX"};
    std::vector<np::Product> list;
    list.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        np::Product p;
        p.contract_multiplier = (i % 4 == 0) ? 10 : 5;
        // The 6 is the length of exchanges; the two have to change together, or the index runs
        // past the array or leaves names out.
        p.exchange_name = exchanges[i % 6];
        p.gtc_enabled = i % 3 == 0;
        const bool option = i % 5 == 0;
        // Options are the multiples of 5, so odd ones such as 5 and 15 get ame and even ones such
        // as 0 and 10 get euro. For the other products the member keeps its default.
        if (option) p.option_type = (i % 2) ? np::OptionStyle::ame : np::OptionStyle::euro;
        p.product_name = "p" + std::to_string(i) + (option ? "_o" : "");
        p.product_type = option ? 2 : 1;
        p.tick_size = (i % 2) ? 0.5 : 1;
        p.underlying_product_name = option ? "p" + std::to_string(i) : "";
        list.push_back(std::move(p));
    }
    return list;
}

// Initialised from top to bottom: the samples first, then the texts written from them, then
// metadata_samples_agree, which needs both. Moving a text above its sample would encode an object
// not yet constructed.
const np::MarketDataDomPrice depth_sample = sample_depth();
const std::vector<np::Product> products_sample = sample_products();
const std::string depth_text = *codec::write_text(depth_sample);
const std::string products_text = *codec::write_text(products_sample);
const std::vector<np::Product> preload_sample = sample_products(20000);
// Wraps the written list in an acknowledgement envelope, so both readers of this text have to find
// data inside the outer object before they reach the products.
const std::string preload_ack_text =
    R"({"ok":true,"data":)" + *codec::write_text(preload_sample) + R"(,"error":null})";

// Each reader fills its own record, so one that reads nothing cannot pass on another's result. The
// chain stops at the first failure, and each record is compared only after its read succeeded.
template <class T>
bool all_metadata_readers_agree(const std::string& text, const T& sample) {
    SimdjsonMetadataPeer simdjson;
    simdjson.load(text);
    RapidjsonMetadataPeer rapidjson;
    T a{}, b{}, c{};
    const auto codec_read = codec::read_text<T>(text);
    return codec_read && *codec_read == sample && simdjson.read(a) && a == sample &&
           rapidjson.read(text, b) && b == sample && boost_json_metadata_peer::read(text, c) &&
           c == sample;
}

// Runs during static initialisation, before main starts any benchmark, and ends the process on a
// mismatch. The acknowledgement is decoded with the same arguments as in the timed loop, and
// from_ack is tested before it is dereferenced.
const bool metadata_samples_agree = [] {
    SimdjsonMetadataPeer ack_peer;
    ack_peer.load(preload_ack_text);
    std::vector<np::Product> from_peer;
    const auto from_ack = ozmira_shared::nats::decode_adapter_ack<std::vector<np::Product>>(
        preload_ack_text, "MD0004");
    const bool ok = all_metadata_readers_agree(depth_text, depth_sample) &&
                    all_metadata_readers_agree(products_text, products_sample) && from_ack &&
                    *from_ack == preload_sample && ack_peer.read_ack(from_peer) &&
                    from_peer == preload_sample;
    if (!ok) std::abort();
    return ok;
}();

// Tests every result, as the peers' loops do, so all rows carry the same small check. The record
// is destroyed inside the pass: for the product list, freeing 5,000 products is part of the time
// here and in the peers' rows alike.
template <class T>
void metadata_codec(benchmark::State& state, const std::string& text) {
    for (auto _ : state) {
        auto r = codec::read_text<T>(text);
        if (!r) std::abort();
        benchmark::DoNotOptimize(r);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

template <class T>
void metadata_simdjson(benchmark::State& state, const std::string& text) {
    SimdjsonMetadataPeer peer;
    // Loaded once and untimed; each pass reads this same loaded text again.
    peer.load(text);
    for (auto _ : state) {
        T out{};
        if (!peer.read(out)) std::abort();
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

template <class T>
void metadata_rapidjson(benchmark::State& state, const std::string& text) {
    RapidjsonMetadataPeer peer;
    for (auto _ : state) {
        // A new record for every pass, so no container capacity carries over and growing the
        // vectors is timed each time.
        T out{};
        if (!peer.read(text, out)) std::abort();
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

template <class T>
void metadata_boost_json(benchmark::State& state, const std::string& text) {
    for (auto _ : state) {
        T out{};
        if (!boost_json_metadata_peer::read(text, out)) std::abort();
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

using Depth = np::MarketDataDomPrice;
using Products = std::vector<np::Product>;

void codec_decode_depth(benchmark::State& s) {
    metadata_codec<Depth>(s, depth_text);
}
void simdjson_decode_depth(benchmark::State& s) {
    metadata_simdjson<Depth>(s, depth_text);
}
void rapidjson_decode_depth(benchmark::State& s) {
    metadata_rapidjson<Depth>(s, depth_text);
}
void boost_json_decode_depth(benchmark::State& s) {
    metadata_boost_json<Depth>(s, depth_text);
}
void codec_decode_product_list(benchmark::State& s) {
    metadata_codec<Products>(s, products_text);
}
void simdjson_decode_product_list(benchmark::State& s) {
    metadata_simdjson<Products>(s, products_text);
}
void rapidjson_decode_product_list(benchmark::State& s) {
    metadata_rapidjson<Products>(s, products_text);
}
void boost_json_decode_product_list(benchmark::State& s) {
    metadata_boost_json<Products>(s, products_text);
}

// Times the envelope and the 20,000 products together, and the byte count below covers the whole
// acknowledgement too.
void codec_decode_preload_ack(benchmark::State& state) {
    for (auto _ : state) {
        auto r = ozmira_shared::nats::decode_adapter_ack<Products>(preload_ack_text, "MD0004");
        if (!r) std::abort();
        benchmark::DoNotOptimize(r);
    }
    state.SetBytesProcessed(
        static_cast<std::int64_t>(state.iterations() * preload_ack_text.size()));
}
void simdjson_decode_preload_ack(benchmark::State& state) {
    SimdjsonMetadataPeer peer;
    peer.load(preload_ack_text);
    for (auto _ : state) {
        // Starts empty on each pass, so products from an earlier pass can neither remain nor add
        // to the list.
        Products out;
        if (!peer.read_ack(out)) std::abort();
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(
        static_cast<std::int64_t>(state.iterations() * preload_ack_text.size()));
}

// The functions sit in an unnamed namespace, so their names cannot clash with another file's at
// link time; the label of each row is still the bare function name.
BENCHMARK(codec_decode_depth);
BENCHMARK(simdjson_decode_depth);
BENCHMARK(rapidjson_decode_depth);
BENCHMARK(boost_json_decode_depth);
BENCHMARK(codec_decode_product_list);
BENCHMARK(simdjson_decode_product_list);
BENCHMARK(rapidjson_decode_product_list);
BENCHMARK(boost_json_decode_product_list);
BENCHMARK(codec_decode_preload_ack);
BENCHMARK(simdjson_decode_preload_ack);

}  // namespace
}  // namespace bench
