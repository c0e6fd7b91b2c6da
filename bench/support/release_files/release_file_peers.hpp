// What the updater's and the download's benchmarks share: a release file's bytes, and the peer
// both measure a signature check against, `openssl dgst -blake2b512` of the file as a process of
// its own.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>

#include "ozmira_shared/platform/process.hpp"

namespace ozmira_bench {

// `size` bytes of a seeded random stream: a release file's stand-in that no step can compress.
inline std::string random_release_bytes(std::size_t size, std::uint64_t seed) {
    std::string bytes(size, '\0');
    std::mt19937_64 random(seed);
    for (std::size_t i = 0; i + 8 <= bytes.size(); i += 8) {
        const auto word = random();
        std::memcpy(bytes.data() + i, &word, 8);
    }
    return bytes;
}

// BLAKE2b-512 of `file` by the usual tool, its output thrown away: empty, or what went wrong.
inline std::string openssl_blake2b512(const std::filesystem::path& file) {
    ozmira_shared::platform::process::ProcessSpec spec;
    spec.program = "openssl";
    spec.args = {"dgst", "-blake2b512", "-out", "/dev/null", file.string()};
    auto child = ozmira_shared::platform::process::spawn(spec);
    if (!child) return "openssl could not be started";
    auto status = child->wait_for(std::chrono::seconds(60));
    if (!status || !*status || !(*status)->success()) return "openssl failed";
    return {};
}

}  // namespace ozmira_bench
