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
    std::array<unsigned char, 16> bytes{};
    if (auto filled = platform::os_random::fill(bytes); !filled)
        return Err(std::move(filled).error());
    bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);  // version 4
    bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);  // the standard variant
    static constexpr char kHex[] = "0123456789abcdef";
    std::string text;
    text.reserve(36);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) text += '-';
        text += kHex[bytes[i] >> 4];
        text += kHex[bytes[i] & 0x0F];
    }
    return text;
}

}  // namespace ozmira_shared::nats
