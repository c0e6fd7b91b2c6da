// A callback record of the bridge stand-in waiting for its thread, owning its payload.
#pragma once

#include <cstdint>
#include <vector>

namespace ozmira_ctp_stand_in {

struct PendingRecord {
    std::uint64_t context = 0;
    std::int32_t kind = 0;
    std::int32_t api = 0;
    std::int32_t request_id = 0;
    std::int32_t last = 1;
    std::vector<unsigned char> payload;
    std::uint32_t payload_len = 0;
    bool null_payload = false;
};

}  // namespace ozmira_ctp_stand_in
