/*
 * Formats envelope times as UTC text with milliseconds and takes new request ids from the
 * platform's UUID v4 source, whose result is passed on as it is.
 */
#include "ozmira_shared/wire/envelope.hpp"

#include "ozmira_shared/codec/codec.hpp"
#include "ozmira_shared/platform/os_random.hpp"
#include "ozmira_shared/utils/utc_timestamp.hpp"

OZMIRA_CODEC_INSTANTIATE(ozmira_shared::nats::NatsAck<ozmira_shared::nats::EmptyData>);
OZMIRA_CODEC_INSTANTIATE(ozmira_shared::nats::NatsEnvelope<ozmira_shared::nats::EmptyData>);

namespace ozmira_shared::nats {

std::string envelope_timestamp(std::chrono::system_clock::time_point time) {
    std::string out;
    // Three fraction digits make exactly 24 characters, from the year to the Z.
    out.reserve(24);
    utils::utc_timestamp::append_utc_timestamp(out, time, 3);
    return out;
}

Result<std::string, std::string> new_request_id() {
    return platform::os_random::uuid_v4();
}

}  // namespace ozmira_shared::nats
