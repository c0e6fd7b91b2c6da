// The compiled-in front end beside the files it was built from, in the same run: every file
// fetched (found by path and Brotli-decompressed into a fresh buffer, as each page request does)
// against every plain file of the built folder read from disk, and the largest script alone
// (goal: under 20 ms). Usage: bench_front_end_fetch [Google Benchmark flags].
#include <benchmark/benchmark.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "lib/app_context/front_end_assets.hpp"

namespace {

namespace ac = ozmira_halvo::lib::app_context;
namespace fs = std::filesystem;

const ac::FrontendAssetProvider& provider() {
    static const ac::FrontendAssetProvider assets(ac::embedded_front_end());
    return assets;
}

std::vector<fs::path> plain_files() {
    std::vector<fs::path> files;
    for (const auto& [path, stored] : provider().list())
        files.push_back(fs::path(BENCH_FRONT_END_DIST) / std::string(path.substr(1)));
    return files;
}

void EmbeddedFetchOfEveryFile(benchmark::State& state) {
    std::size_t bytes = 0;
    for (auto _ : state) {
        for (const auto& [path, stored] : provider().list()) {
            auto plain = provider().fetch(path);
            bytes += plain ? plain->size() : 0;
            benchmark::DoNotOptimize(plain);
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}
BENCHMARK(EmbeddedFetchOfEveryFile)->Unit(benchmark::kMillisecond);

void DiskReadOfEveryPlainFile(benchmark::State& state) {
    const auto files = plain_files();
    std::size_t bytes = 0;
    for (auto _ : state) {
        for (const auto& file : files) {
            std::ifstream in(file, std::ios::binary);
            std::ostringstream content;
            content << in.rdbuf();
            bytes += content.str().size();
            benchmark::DoNotOptimize(content);
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}
BENCHMARK(DiskReadOfEveryPlainFile)->Unit(benchmark::kMillisecond);

void EmbeddedFetchOfTheLargestScript(benchmark::State& state) {
    std::string_view largest;
    std::size_t largest_size = 0;
    for (const auto& [path, stored] : provider().list()) {
        if (path.ends_with(".js") && stored.size() > largest_size) {
            largest = path;
            largest_size = stored.size();
        }
    }
    state.SetLabel(std::string(largest));
    for (auto _ : state) benchmark::DoNotOptimize(provider().fetch(largest));
}
BENCHMARK(EmbeddedFetchOfTheLargestScript)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
