// The CQG WebAPI codec: every binary websocket message the server sends holds one ServerMsg, every
// one the worker sends one ClientMsg, with no framing around either. The messages are generated
// from schema/ at build time (tools/cqg_webapi_gen); decoding and encoding are pure functions of
// their input, safe on any thread.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

#include "adapters/cqg/webapi/messages/envelopes.hpp"
#include "adapters/cqg/webapi/wire/decode_error.hpp"
#include "adapters/cqg/webapi/wire/frame.hpp"
#include "ozmira_shared/result.hpp"

namespace tessaro::adapters::cqg::webapi {

using wire::DecodeError;
using wire::EncodeError;

// The whole payload of one received websocket message as a ServerMsg, or the first error with its
// (message, field) path; never a partly decoded message.
ozmira_shared::Result<ServerMsg, DecodeError> decode_cqg_server_msg(
    std::span<const std::byte> frame);

// Appends the encoding of `message` to `out` (fields in ascending number, required ones always,
// optional ones when set). Fails only when `out` cannot take that many more bytes, writing nothing.
ozmira_shared::Result<void, EncodeError> encode_cqg_client_msg(const ClientMsg& message,
                                                               std::vector<std::byte>& out);

// The same into fixed room at the start of `out`: the number of bytes written, or the error
// (required and remaining counts) with nothing written.
ozmira_shared::Result<std::size_t, EncodeError> encode_cqg_client_msg(const ClientMsg& message,
                                                                      std::span<std::byte> out);

}  // namespace tessaro::adapters::cqg::webapi
