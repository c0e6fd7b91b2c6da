// The updater's disk paths beside what they must at least cost, in the same run:
//   - `verify_release_file` of a 64 MiB package (BLAKE2b-512 over 64 KiB blocks, then the two
//     Ed25519 checks) beside `openssl dgst -blake2b512` of the same file, a whole process
//     (goal: within 1.2x);
//   - `append_update_runtime_log` of one phase (the record sorted, queued to the writer thread,
//     appended, the reply awaited) beside a bare open, write and close of the same line
//     (goal: p50 within 3x), and beside an empty task's round trip through the same runtime
//     (what the append's row spends before and after its own work).
// Usage: bench_updater [Google Benchmark flags].
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "infra/general/minisign.hpp"
#include "ozmira_shared/async/runtime.hpp"
#include "ozmira_shared/codec/api.hpp"
#include "platform/shell/app_handle.hpp"
#include "release_file_peers.hpp"
#include "release_sim.hpp"
#include "services/general_services/release_log_service.hpp"

namespace {

namespace fs = std::filesystem;
namespace general = ozmira_halvo::infra::general;
namespace codec = ozmira_shared::codec;

constexpr std::size_t kPackageBytes = std::size_t{64} * 1024 * 1024;
constexpr const char* kPackageName = "Ozmira Halvo_0.3.2_x64_en-US.msi";

fs::path bench_folder() {
    static const fs::path folder = [] {
        auto path = fs::temp_directory_path() / ("bench_updater." + std::to_string(::getpid()));
        fs::create_directories(path);
        return path;
    }();
    return folder;
}

struct Package {
    fs::path path;
    general::ReleaseSignatureCheck check;
};

const Package& package() {
    static const Package made = [] {
        const std::string bytes = ozmira_bench::random_release_bytes(kPackageBytes, 11);
        Package p;
        p.path = bench_folder() / kPackageName;
        std::ofstream(p.path, std::ios::binary)
            .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        auto check = general::prepare_release_signature_check(
            ozmira_sim::test_signer_public_key(),
            ozmira_sim::sign_release_file(kPackageName, bytes), kPackageName);
        if (!check) throw std::runtime_error(check.error());
        p.check = std::move(*check);
        return p;
    }();
    return made;
}

void VerifyReleaseFile(benchmark::State& state) {
    const auto& p = package();
    for (auto _ : state) {
        const int fd = ::open(p.path.c_str(), O_RDONLY | O_CLOEXEC);
        auto verified = general::verify_release_file(p.check, fd);
        ::close(fd);
        if (!verified) {
            state.SkipWithError(verified.error().c_str());
            break;
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kPackageBytes));
}
BENCHMARK(VerifyReleaseFile)->Unit(benchmark::kMillisecond)->UseRealTime();

// The hash alone by the usual tool, a process of its own, its output thrown away.
void OpensslDgstBlake2b512(benchmark::State& state) {
    const auto& p = package();
    for (auto _ : state) {
        if (const auto failed = ozmira_bench::openssl_blake2b512(p.path); !failed.empty()) {
            state.SkipWithError(failed.c_str());
            break;
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kPackageBytes));
}
BENCHMARK(OpensslDgstBlake2b512)->Unit(benchmark::kMillisecond)->UseRealTime();

// The run's handle with a data folder of its own: the log's writer starts on the first append.
struct LogDesk {
    ozmira_shared::async::Runtime runtime{{.worker_threads = 2, .blocking_threads = 2}};
    std::shared_ptr<ozmira_halvo::platform::shell::AppCore> core =
        std::make_shared<ozmira_halvo::platform::shell::AppCore>();
    ozmira_halvo::platform::shell::AppHandle app{core};
    LogDesk() {
        core->runtime = &runtime;
        core->folders.data = bench_folder() / "data";
    }
    ~LogDesk() {
        runtime.shutdown();
        core->states.clear();
    }
};

const codec::Value& phase_payload() {
    static const codec::Value payload = *codec::parse_value(
        R"({"version":"0.3.2","currentVersion":"0.3.1","diagnostics":{"processId":4242,)"
        R"("executablePath":"/opt/ozmira/ozmira_halvo","platform":"linux","arch":"x86_64",)"
        R"("installMode":"passive"},"progress":{"downloadedBytes":1048576,"contentLength":null}})");
    return payload;
}

// Each call's own time, for the median the goal is stated in.
void report_p50(benchmark::State& state, std::vector<double>& samples) {
    if (samples.empty()) return;
    std::sort(samples.begin(), samples.end());
    state.counters["p50_us"] = samples[samples.size() / 2];
    state.counters["p99_us"] = samples[samples.size() * 99 / 100];
}

void AppendUpdateRuntimeLog(benchmark::State& state) {
    LogDesk desk;
    std::vector<double> samples;
    for (auto _ : state) {
        const auto started = std::chrono::steady_clock::now();
        auto done = desk.runtime.block_on(
            ozmira_halvo::services::general_services::append_update_runtime_log(
                desk.app, "download-progress", phase_payload()));
        samples.push_back(
            std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - started)
                .count());
        if (!done || !*done) {
            state.SkipWithError("the append failed");
            break;
        }
    }
    report_p50(state, samples);
    // Kept below rotation's 2 MiB: a rotation is not what a phase costs.
    fs::remove(bench_folder() / "data" / "updater.log");
}
BENCHMARK(AppendUpdateRuntimeLog)->Unit(benchmark::kMicrosecond)->Iterations(2'000)->UseRealTime();

// What the append's own row spends on getting there and back: an empty task handed to the same
// runtime from this thread and its answer awaited, as every append above is.
void RuntimeRoundTrip(benchmark::State& state) {
    LogDesk desk;
    std::vector<double> samples;
    for (auto _ : state) {
        const auto started = std::chrono::steady_clock::now();
        auto done = desk.runtime.block_on([]() -> boost::asio::awaitable<int> { co_return 1; }());
        samples.push_back(
            std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - started)
                .count());
        if (!done) {
            state.SkipWithError("the task failed");
            break;
        }
    }
    report_p50(state, samples);
}
BENCHMARK(RuntimeRoundTrip)->Unit(benchmark::kMicrosecond)->Iterations(2'000)->UseRealTime();

void BareOpenWriteClose(benchmark::State& state) {
    const auto line = ozmira_halvo::services::general_services::updater_log_record(
        "download-progress", phase_payload(), 1'767'052'800'000);
    const fs::path path = bench_folder() / "bare.log";
    std::vector<double> samples;
    for (auto _ : state) {
        const auto started = std::chrono::steady_clock::now();
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        const auto written = ::write(fd, line->data(), line->size());
        ::close(fd);
        samples.push_back(
            std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - started)
                .count());
        if (written != static_cast<ssize_t>(line->size())) {
            state.SkipWithError("the write failed");
            break;
        }
    }
    report_p50(state, samples);
    fs::remove(path);
}
BENCHMARK(BareOpenWriteClose)->Unit(benchmark::kMicrosecond)->Iterations(2'000)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::error_code ignored;
    fs::remove_all(bench_folder(), ignored);
    return 0;
}
