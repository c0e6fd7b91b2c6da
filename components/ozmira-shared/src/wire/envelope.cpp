#include "ozmira_shared/wire/envelope.hpp"

#include <fmt/format.h>

#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/uuid_io.hpp>
#include <ctime>
#include <random>

namespace ozmira_shared::nats {

std::string envelope_timestamp(std::chrono::system_clock::time_point time) {
    using namespace std::chrono;
    const auto millis = floor<milliseconds>(time).time_since_epoch().count();
    std::int64_t seconds = millis / 1000;
    std::int64_t fraction = millis % 1000;
    if (fraction < 0) {
        fraction += 1000;
        seconds -= 1;
    }
    const std::time_t t = static_cast<std::time_t>(seconds);
    std::tm tm{};
    gmtime_r(&t, &tm);
    return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}Z", tm.tm_year + 1900,
                       tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, fraction);
}

std::string new_request_id() {
    try {
        // Reads the operating system's random source for every identifier.
        boost::uuids::random_generator generate;
        return boost::uuids::to_string(generate());
    } catch (...) {
        // The system refused random bytes (it practically never does); a reply must still go
        // out with an identifier of its own.
        std::random_device device;
        std::mt19937_64 engine((std::uint64_t{device()} << 32) ^ device() ^
                               static_cast<std::uint64_t>(
                                   std::chrono::steady_clock::now().time_since_epoch().count()));
        boost::uuids::basic_random_generator<std::mt19937_64> fallback(engine);
        return boost::uuids::to_string(fallback());
    }
}

}  // namespace ozmira_shared::nats
