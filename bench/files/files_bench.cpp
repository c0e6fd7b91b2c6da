// A workbook saved from a page, beside what its rewrite must at least cost, in the same run:
//   - `save_file_atomically` of a 20 MiB XLSX payload whose 40 parts are all stored: the archive
//     read from memory, every part Deflate-compressed at level 6 into the temporary file, synced
//     and renamed over the target;
//   - zlib's `deflate` (level 6, raw) of the same 40 parts into memory, then one plain `write` of
//     the result to a file and its sync (the least a compressed save can do).
// Goal: within 1.3x. Usage: bench_files [Google Benchmark flags].
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <minizip/zip.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "services/files_services/file_service.hpp"

namespace {

namespace fs = std::filesystem;

constexpr int kParts = 40;
constexpr std::size_t kPartBytes = std::size_t{512} * 1024;

fs::path bench_folder() {
    static const fs::path folder = [] {
        auto path = fs::temp_directory_path() / ("bench_files." + std::to_string(::getpid()));
        fs::create_directories(path);
        return path;
    }();
    return folder;
}

// Sheet-like rows: numbers and repeated markup, compressible as real sheets are.
std::vector<std::string> sheet_parts() {
    std::mt19937 random(7);
    std::vector<std::string> parts;
    for (int p = 0; p < kParts; ++p) {
        std::string part = "<?xml version=\"1.0\"?><worksheet><sheetData>";
        for (int row = 1; part.size() < kPartBytes; ++row) {
            part += "<row r=\"" + std::to_string(row) + "\"><c t=\"n\"><v>" +
                    std::to_string(random() % 1000000) + "</v></c><c t=\"s\"><v>" +
                    std::to_string(random() % 500) + "</v></c></row>";
        }
        part.resize(kPartBytes);
        parts.push_back(std::move(part));
    }
    return parts;
}

const std::vector<std::string>& parts() {
    static const std::vector<std::string> made = sheet_parts();
    return made;
}

// The workbook a page's builder makes without compression: every part stored.
const std::string& stored_workbook() {
    static const std::string workbook = [] {
        const fs::path file = bench_folder() / "stored.zip";
        zipFile zip = zipOpen64(file.c_str(), APPEND_STATUS_CREATE);
        for (int p = 0; p < kParts; ++p) {
            zip_fileinfo info{};
            const std::string name = "xl/worksheets/sheet" + std::to_string(p + 1) + ".xml";
            zipOpenNewFileInZip64(zip, name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, 0, 0,
                                  0);
            zipWriteInFileInZip(zip, parts()[p].data(), static_cast<unsigned>(parts()[p].size()));
            zipCloseFileInZip(zip);
        }
        zipClose(zip, nullptr);
        std::ifstream in(file, std::ios::binary);
        std::ostringstream bytes;
        bytes << in.rdbuf();
        fs::remove(file);
        return bytes.str();
    }();
    return workbook;
}

void SaveStoredWorkbook(benchmark::State& state) {
    const std::string& payload = stored_workbook();
    const fs::path target = bench_folder() / "export.xlsx";
    for (auto _ : state) {
        auto saved = ozmira_halvo::services::files_services::save_file_atomically(
            target, payload, ozmira_halvo::services::files_services::SaveFileFormat::xlsx);
        if (!saved) state.SkipWithError(saved.error().message().c_str());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * payload.size()));
    state.counters["saved_bytes"] = static_cast<double>(fs::file_size(target));
}
BENCHMARK(SaveStoredWorkbook)->Unit(benchmark::kMillisecond)->UseRealTime();

void DeflatePartsThenOneWrite(benchmark::State& state) {
    const fs::path target = bench_folder() / "peer.bin";
    std::size_t written = 0;
    for (auto _ : state) {
        std::string out;
        for (const auto& part : parts()) {
            z_stream stream{};
            deflateInit2(&stream, 6, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
            const std::size_t at = out.size();
            out.resize(at + deflateBound(&stream, part.size()));
            stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(part.data()));
            stream.avail_in = static_cast<uInt>(part.size());
            stream.next_out = reinterpret_cast<Bytef*>(out.data() + at);
            stream.avail_out = static_cast<uInt>(out.size() - at);
            deflate(&stream, Z_FINISH);
            out.resize(at + stream.total_out);
            deflateEnd(&stream);
        }
        const int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (fd < 0 || ::write(fd, out.data(), out.size()) != static_cast<ssize_t>(out.size()) ||
            ::fsync(fd) != 0)
            state.SkipWithError("the peer's write failed");
        if (fd >= 0) ::close(fd);
        written = out.size();
    }
    state.SetBytesProcessed(
        static_cast<std::int64_t>(state.iterations() * stored_workbook().size()));
    state.counters["saved_bytes"] = static_cast<double>(written);
}
BENCHMARK(DeflatePartsThenOneWrite)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::error_code error;
    fs::remove_all(bench_folder(), error);
    return 0;
}
