#include "ozmira_shared/wire/envelope.hpp"

#include <fmt/format.h>

#include <array>
#include <ctime>

#include "ozmira_shared/codec/codec.hpp"
#include "ozmira_shared/platform/os_random.hpp"

OZMIRA_CODEC_INSTANTIATE(ozmira_shared::nats::NatsAck<ozmira_shared::nats::EmptyData>);
OZMIRA_CODEC_INSTANTIATE(ozmira_shared::nats::NatsEnvelope<ozmira_shared::nats::EmptyData>);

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

Result<std::string, std::string> new_request_id() {
    return platform::os_random::uuid_v4();
}

}  // namespace ozmira_shared::nats
