// The test-only direction of the envelopes: a ClientMsg decoded (as the server would read it) and a
// ServerMsg encoded (as the server would write it), for tests and the CQG simulator. The worker
// never links this.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

#include "adapters/cqg/webapi/codec.hpp"
#include "adapters/cqg/webapi/messages/envelopes_testing.hpp"

namespace tessaro::adapters::cqg::webapi {

inline ozmira_shared::Result<ClientMsg, DecodeError> decode_cqg_client_msg(
    std::span<const std::byte> frame) {
    return wire::decode_frame<ClientMsg>(frame);
}

inline ozmira_shared::Result<void, EncodeError> encode_cqg_server_msg(const ServerMsg& message,
                                                                      std::vector<std::byte>& out) {
    return wire::encode_frame(message, out);
}

}  // namespace tessaro::adapters::cqg::webapi
