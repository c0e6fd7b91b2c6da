// A catalogue mutation's cost beside the store's bare work on the same file, in one run:
//
//   mutation   `apply_product_mutation` of a batch of 2,000 updates (each adds a discovered
//              mapping) over a stored catalogue of 5,000 products and 2,000 contracts, against
//              20,000 contract source rows: load, checks, the edits, the retirement, checks, save
//   bare       `load_json_or_backup` of the same catalogue file and `save_json_atomic` of the
//              record it read
//
// Each round restores the stored file (not timed) and runs both sides, the first side alternating
// by round. Prints the median milliseconds of each side and the median of the rounds' ratios.
// Goal: the mutation within 3x of the bare load and save.
//
// Usage: bench_catalog [rounds] (default 15), from the bench preset's build.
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

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 15;
    char folder_template[] = "/tmp/bench_catalog.XXXXXX";
    const char* folder = ::mkdtemp(folder_template);
    if (!folder) return 2;
    const fs::path path = fs::path(folder) / "u" / "halvo_contracts.json";
    const auto stored = bench_stored_catalog();
    const auto rows = bench_rows();
    const auto mutation = bench_mutation();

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
