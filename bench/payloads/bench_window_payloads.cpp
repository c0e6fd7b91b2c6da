// The largest records a window sends the back end, read by their own readers beside
// `codec::parse_value` of the same text in the same run: a layout save with 4,096 panels (the most
// a save may hold) and a panel data write with 10,000 rows. Goal: each record within 1.3 times the
// parse into a value tree. Run by hand from the bench preset; on a loaded machine interleave the
// runs so that both sides meet the same load:
//   build/bench/bench/payloads/bench_window_payloads --benchmark_repetitions=15
//     --benchmark_enable_random_interleaving=true --benchmark_report_aggregates_only=true
// (one command line).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "dtos/general_dtos/dockview_dto.hpp"
#include "dtos/general_dtos/panel_state_dto.hpp"
#include "ozmira_shared/codec/api.hpp"

namespace {

namespace codec = ozmira_shared::codec;
namespace gd = ozmira_halvo::dtos::general_dtos;

// One layout key holding every panel, as the dock library writes them.
const std::string& layout_text() {
    static const std::string text = [] {
        std::string panels;
        std::string views;
        for (int i = 0; i < 4096; ++i) {
            const std::string id = "panel-" + std::to_string(i);
            if (i) {
                panels += ',';
                views += ',';
            }
            panels += "\"" + id + "\":{\"id\":\"" + id +
                      "\",\"contentComponent\":\"orders\",\"title\":\"Orders " + std::to_string(i) +
                      "\",\"tabComponent\":\"EditableTab\",\"params\":{\"dockviewKey\":"
                      "\"dashboard\",\"panelTransferRevision\":\"rev-" +
                      std::to_string(i) + "\"}}";
            views += "\"" + id + "\"";
        }
        return R"({"label":"main","workspaceId":"Classic","dockviewLayouts":{"dashboard":)"
               R"({"activeGroup":"1","grid":{"width":1720,"height":940,"orientation":)"
               R"("HORIZONTAL","root":{"type":"leaf","size":1720,"data":{"id":"1","views":[)" +
               views + R"(],"activeView":"panel-0"}}},"panels":{)" + panels + "}}}}";
    }();
    return text;
}

// Rows as a blotter keeps them.
const std::string& rows_text() {
    static const std::string text = [] {
        std::string rows;
        for (int i = 0; i < 10000; ++i) {
            if (i) rows += ',';
            rows += R"({"orderId":"O-)" + std::to_string(i) +
                    R"(","contract":"SHFE\\ag\\202501","side":"buy","qty":3,"price":)" +
                    std::to_string(6930 + i % 50) + R"(.5,"open":true,"tags":["a","b"]})";
        }
        return R"({"writeRevision":"rev-1","label":"main","workspaceId":"Classic",)"
               R"("dockviewKey":"dashboard","panelId":"orders","componentName":"orders",)"
               R"("dataState":{"rows":[)" +
               rows + R"(]},"clearData":false})";
    }();
    return text;
}

template <class T>
void read_record(benchmark::State& s, const std::string& text) {
    for (auto _ : s) {
        auto r = codec::read_text<T>(text);
        if (!r) std::abort();
        benchmark::DoNotOptimize(r);
    }
    s.SetBytesProcessed(static_cast<std::int64_t>(s.iterations() * text.size()));
}

void parse_tree(benchmark::State& s, const std::string& text) {
    for (auto _ : s) {
        auto v = codec::parse_value(text);
        if (!v) std::abort();
        benchmark::DoNotOptimize(v);
    }
    s.SetBytesProcessed(static_cast<std::int64_t>(s.iterations() * text.size()));
}

void BM_layout_save_read(benchmark::State& s) {
    read_record<gd::DockviewLayoutDto>(s, layout_text());
}
void BM_layout_save_parse_value(benchmark::State& s) {
    parse_tree(s, layout_text());
}
void BM_panel_rows_read(benchmark::State& s) {
    read_record<gd::PanelStateDataUpdateDto>(s, rows_text());
}
void BM_panel_rows_parse_value(benchmark::State& s) {
    parse_tree(s, rows_text());
}

BENCHMARK(BM_layout_save_read);
BENCHMARK(BM_layout_save_parse_value);
BENCHMARK(BM_panel_rows_read);
BENCHMARK(BM_panel_rows_parse_value);

// The record must hold what the text holds before the speeds are compared.
const bool checked = [] {
    auto layout = codec::read_text<gd::DockviewLayoutDto>(layout_text());
    if (!layout || !layout->dockview_layouts ||
        layout->dockview_layouts->at("dashboard").find("panels")->as_object().size() != 4096)
        std::abort();
    auto rows = codec::read_text<gd::PanelStateDataUpdateDto>(rows_text());
    if (!rows || !rows->data_state || rows->data_state->rows->size() != 10000) std::abort();
    return true;
}();

}  // namespace

BENCHMARK_MAIN();
