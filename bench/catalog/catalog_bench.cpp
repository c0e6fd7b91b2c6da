// The catalogue's load and mutation beside the store's bare work on the same files, in one run:
//
//   load       `load_halvo_catalog` without a mutation over the stored catalogue of 5,000 products
//              and 2,000 contracts and a contract source file of 20,000 rows: both reads, the
//              checks, resolving, deriving and labelling
//   bare load  `load_json_or_backup` of the same two files
//   mutation   `apply_product_mutation` of a batch of 2,000 updates (each adds a discovered
//              mapping) over a stored catalogue of 5,000 products and 2,000 contracts, against
//              20,000 contract source rows: load, checks, the edits, the retirement, checks, save
//   bare       `load_json_or_backup` of the same catalogue file and `save_json_atomic` of the
//              record it read
//
// Each round runs both sides of a pair, the first side alternating by round; a mutation round
// first restores the stored file (not timed). Prints the p50 and p99 milliseconds of the loads
// and the median of each side of the mutation, each pair with the median of its rounds' ratios.
// Goals: the load within 3x of the bare loads, the mutation within 3x of the bare load and save.
//
// Usage: bench_catalog [mutation rounds] [load rounds] (defaults 15 and 101), from the bench
// preset's build.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "domain/metadata_dm/catalog_files_dm.hpp"
#include "infra/persistence/halvo_catalog_files.hpp"
#include "infra/persistence/persistence.hpp"

namespace {

namespace md = ozmira_halvo::domain::metadata_dm;
namespace persistence = ozmira_halvo::infra::persistence;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kProducts = 5000;
constexpr int kContracts = 2000;
constexpr int kRows = 20000;
constexpr int kEdits = 2000;

std::string bench_product_name(int i) {
    return "P" + std::to_string(i);
}

md::HalvoProduct bench_product(int i) {
    return {"CME\\" + bench_product_name(i),
            md::HalvoProductKind::future,
            {{"cqg", "CME", bench_product_name(i)}}};
}

md::HalvoContractsFile bench_stored_catalog() {
    md::HalvoContractsFile file;
    for (int i = 0; i < kProducts; ++i) file.products.push_back(bench_product(i));
    std::sort(file.products.begin(), file.products.end(),
              [](const auto& a, const auto& b) { return a.id < b.id; });
    // Hand-mapped contracts of the older form; those of the edited products retire.
    for (int i = 0; i < kContracts; ++i) {
        const int product = (i * 7) % kProducts;
        file.contracts.push_back(
            {"CME\\L" + std::to_string(i) + "\\202503",
             {{"cqg", "CME", bench_product_name(product), "202503", "V" + std::to_string(i)}}});
    }
    return file;
}

std::vector<md::ContractSourceRecord> bench_rows() {
    std::vector<md::ContractSourceRecord> rows;
    for (int i = 0; i < kRows; ++i) {
        const int product = i % kProducts;
        const bool cqg = (i / kProducts) % 2 == 0;
        rows.push_back({cqg ? "cqg" : "ctp", "c" + std::to_string(i % 3), "CME",
                        bench_product_name(product), "2025" + std::to_string(10 + i % 3),
                        "N" + std::to_string(i)});
    }
    std::sort(rows.begin(), rows.end());
    return rows;
}

md::HalvoProductMutation bench_mutation() {
    md::HalvoProductBatch batch;
    for (int i = 0; i < kEdits; ++i) {
        const int index = (i * 2) + 1;
        auto expected = bench_product(index);
        auto product = expected;
        product.mappings.push_back({"ctp", "CME", bench_product_name(index)});
        batch.changes.emplace_back(md::HalvoProductUpdate{std::move(expected), std::move(product)});
    }
    return batch;
}

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double percentile(std::vector<double> values, int percent) {
    std::sort(values.begin(), values.end());
    return values[(values.size() - 1) * static_cast<std::size_t>(percent) / 100];
}

double median(std::vector<double> values) {
    return percentile(std::move(values), 50);
}

// The view's load beside the bare loads of its two files; false when either side failed.
bool bench_load(const fs::path& catalog_path, const fs::path& sources_path, int rounds) {
    std::vector<double> load_ms;
    std::vector<double> bare_ms;
    std::vector<double> ratios;
    std::size_t contracts = 0;
    for (int round = 0; round < rounds; ++round) {
        double load = 0;
        double bare = 0;
        for (int side = 0; side < 2; ++side) {
            if ((side + round) % 2 == 0) {
                const auto start = Clock::now();
                auto view = persistence::load_halvo_catalog(catalog_path, sources_path, {});
                load = ms_since(start);
                if (!view) {
                    std::fprintf(stderr, "load refused: %s\n",
                                 view.error().error_key.value_or(view.error().error_code).c_str());
                    return false;
                }
                contracts = view->contracts.size();
            } else {
                const auto start = Clock::now();
                auto catalog =
                    persistence::load_json_or_backup<md::HalvoContractsFile>(catalog_path);
                auto sources =
                    persistence::load_json_or_backup<md::ContractSourcesFile>(sources_path);
                bare = ms_since(start);
                if (!catalog || !*catalog || !sources || !*sources) return false;
            }
        }
        load_ms.push_back(load);
        bare_ms.push_back(bare);
        ratios.push_back(load / bare);
    }
    std::printf(
        "load %.2f ms p50, %.2f ms p99; bare loads %.2f ms p50, %.2f ms p99; ratio %.2f "
        "(median of %d rounds, %zu contracts in the view)\n",
        percentile(load_ms, 50), percentile(load_ms, 99), percentile(bare_ms, 50),
        percentile(bare_ms, 99), median(ratios), rounds, contracts);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 15;
    const int load_rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 101;
    char folder_template[] = "/tmp/bench_catalog.XXXXXX";
    const char* folder = ::mkdtemp(folder_template);
    if (!folder) return 2;
    const fs::path path = fs::path(folder) / "u" / "halvo_contracts.json";
    const fs::path sources_path = fs::path(folder) / "u" / "contract_sources.json";
    const auto stored = bench_stored_catalog();
    const auto rows = bench_rows();
    const auto mutation = bench_mutation();

    if (!persistence::save_json_atomic(path, stored) ||
        !persistence::save_json_atomic(sources_path, md::ContractSourcesFile{rows}) ||
        !bench_load(path, sources_path, load_rounds)) {
        fs::remove_all(folder);
        return 6;
    }

    std::vector<double> mutation_ms;
    std::vector<double> bare_ms;
    std::vector<double> ratios;
    for (int round = 0; round < rounds; ++round) {
        double mutate = 0;
        double bare = 0;
        for (int side = 0; side < 2; ++side) {
            if (!persistence::save_json_atomic(path, stored)) return 3;
            if ((side + round) % 2 == 0) {
                auto edits = mutation;
                const auto start = Clock::now();
                auto applied = persistence::apply_product_mutation(path, rows, std::move(edits));
                mutate = ms_since(start);
                if (!applied) {
                    std::fprintf(stderr, "mutation refused: %s\n",
                                 applied.error().error_key.value_or("").c_str());
                    return 4;
                }
            } else {
                const auto start = Clock::now();
                auto loaded = persistence::load_json_or_backup<md::HalvoContractsFile>(path);
                if (!loaded || !*loaded || !persistence::save_json_atomic(path, **loaded)) return 5;
                bare = ms_since(start);
            }
        }
        mutation_ms.push_back(mutate);
        bare_ms.push_back(bare);
        ratios.push_back(mutate / bare);
    }
    fs::remove_all(folder);
    std::printf("mutation %.2f ms, bare load and save %.2f ms, ratio %.2f (median of %d rounds)\n",
                median(mutation_ms), median(bare_ms), median(ratios), rounds);
    return 0;
}
