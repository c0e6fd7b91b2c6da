/*
 * Binds the wire layer's generic frame functions to the worker's direction, server messages in and
 * client messages out; the two encoders differ only in where the bytes go, a growing vector or a
 * span of fixed size.
 */
#include "adapters/cqg/webapi/codec.hpp"

namespace tessaro::adapters::cqg::webapi {

ozmira_shared::Result<ServerMsg, DecodeError> decode_cqg_server_msg(
    std::span<const std::byte> frame) {
    return wire::decode_frame<ServerMsg>(frame);
}

ozmira_shared::Result<void, EncodeError> encode_cqg_client_msg(const ClientMsg& message,
                                                               std::vector<std::byte>& out) {
    return wire::encode_frame(message, out);
}

ozmira_shared::Result<std::size_t, EncodeError> encode_cqg_client_msg(const ClientMsg& message,
                                                                      std::span<std::byte> out) {
    return wire::encode_frame(message, out);
}

}  // namespace tessaro::adapters::cqg::webapi
