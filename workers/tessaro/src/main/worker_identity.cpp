/*
 * Builds the worker's two identities: one copies the configured texts unchanged and adds the
 * generation parsed from the environment, the other is left to the shared subject code. Every way
 * a generation can be unusable ends in the same error, so the caller cannot tell them apart by it.
 */
#include "main/worker_identity.hpp"

#include <cstdlib>
#include <limits>

#include "ozmira_shared/error/error_handler.hpp"

namespace tessaro {

ApiError runtime_not_configured_error() {
    return ozmira_shared::error::api_error_from_code("BW0001").with_key(
        "BW0001.tessaroRuntimeNotConfigured");
}

Result<std::uint64_t> parse_worker_generation(std::optional<std::string_view> value) {
    if (!value) return std::uint64_t{0};
    std::string_view digits = *value;
    if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
    // Catches both an empty value and a lone "+", which the loop below would otherwise pass as 0.
    if (digits.empty()) return Err(runtime_not_configured_error());
    std::uint64_t generation = 0;
    constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
    for (const char c : digits) {
        if (c < '0' || c > '9') return Err(runtime_not_configured_error());
        const auto digit = static_cast<std::uint64_t>(c - '0');
        // Tested before multiplying, since unsigned arithmetic would wrap silently. With
        // generation 1844674407370955161 a next digit 5 still fits and gives 2^64 - 1, while a 6
        // lowers the bound to 1844674407370955160 and is refused.
        if (generation > (kMax - digit) / 10) return Err(runtime_not_configured_error());
        generation = generation * 10 + digit;
    }
    return generation;
}

Result<WorkerRuntimeIdentity> read_worker_runtime_identity(const AppConfig& config) {
    const char* raw = std::getenv(std::string(kWorkerGenerationVariable).c_str());
    auto generation = parse_worker_generation(
        raw == nullptr ? std::nullopt : std::optional<std::string_view>(raw));
    if (!generation) return Err(std::move(generation).error());
    return WorkerRuntimeIdentity{config.tessaro, config.broker_instance, *generation};
}

Result<WorkerIdentity> build_worker_identity(std::string_view adapter, std::string_view instance) {
    return ozmira_shared::nats::broker_subject_scope("broker", adapter, instance);
}

}  // namespace tessaro
