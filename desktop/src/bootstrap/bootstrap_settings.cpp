/*
 * Starts from the default settings and overwrites a field only when its variable holds a usable
 * number, reading through the reader it is given.
 */
#include "bootstrap/bootstrap_settings.hpp"

#include <charconv>
#include <limits>
#include <optional>
#include <string>

namespace ozmira_halvo::bootstrap {
namespace {

// The whole text must be one number that fits T: for a 16-bit port "5000" is read, while "5000x",
// " 5000" and "70000" give nullopt.
template <class T>
std::optional<T> number(const platform::shell::EnvironmentReader& environment, const char* name) {
    auto text = environment(name);
    if (!text || text->empty()) return std::nullopt;
    T value{};
    auto [end, ec] = std::from_chars(text->data(), text->data() + text->size(), value);
    if (ec != std::errc() || end != text->data() + text->size()) return std::nullopt;
    return value;
}

}  // namespace

BootstrapSettings BootstrapSettings::from_environment(
    const platform::shell::EnvironmentReader& environment) {
    BootstrapSettings settings;
    // A port of 0 parses but is dropped by the second test, so the default port stays.
    if (auto port = number<std::uint16_t>(environment, "OZMIRA_TEST_NATS_CLIENT_PORT");
        port && *port) {
        settings.nats.endpoints.client_port = *port;
    }
    if (auto port = number<std::uint16_t>(environment, "OZMIRA_TEST_NATS_MONITOR_PORT");
        port && *port) {
        settings.nats.endpoints.monitoring_port = *port;
    }
    // Zero is accepted here, unlike for the ports, and sets a fallback of 0 ms.
    if (auto ms = number<std::uint32_t>(environment, "OZMIRA_TEST_WINDOW_READY_FALLBACK_MS")) {
        settings.window_ready_fallback = std::chrono::milliseconds(*ms);
    }
    return settings;
}

}  // namespace ozmira_halvo::bootstrap
