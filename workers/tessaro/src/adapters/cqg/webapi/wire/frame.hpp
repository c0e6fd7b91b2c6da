// A whole frame: one message, no framing around it, in either direction. The codec's entry points
// (codec.hpp) and the test-only opposite direction instantiate these for their root messages.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <vector>

#include "adapters/cqg/webapi/wire/decode_error.hpp"
#include "adapters/cqg/webapi/wire/reader.hpp"
#include "adapters/cqg/webapi/wire/writer.hpp"
#include "ozmira_shared/result.hpp"

namespace tessaro::adapters::cqg::webapi::wire {

// The one failure of encoding: the output cannot take the message. Nothing was written.
struct EncodeError {
    std::size_t required = 0;
    std::size_t remaining = 0;

    // "failed to encode Protobuf message; insufficient buffer capacity (required: N, remaining: M)"
    [[nodiscard]] std::string render() const;
    friend bool operator==(const EncodeError&, const EncodeError&) = default;
};

// The whole of `bytes` as a message M, or the first error (nothing partial).
template <class M>
ozmira_shared::Result<M, DecodeError> decode_frame(std::span<const std::byte> bytes) {
    M message;
    if (Status s = decode_root(bytes, message); !s.ok())
        return ozmira_shared::Err(std::move(s).take_error());
    return message;
}

// Writes `message` at the start of `out`; the number of bytes written, or the error when `out` is
// too small (nothing written then).
template <class M>
ozmira_shared::Result<std::size_t, EncodeError> encode_frame(const M& message,
                                                             std::span<std::byte> out) {
    const std::size_t length = encoded_len(message);
    if (length > out.size()) return ozmira_shared::Err(EncodeError{length, out.size()});
    Writer writer(out.data());
    encode(message, writer);
    return length;
}

// Appends `message` to `out`.
template <class M>
ozmira_shared::Result<void, EncodeError> encode_frame(const M& message,
                                                      std::vector<std::byte>& out) {
    const std::size_t length = encoded_len(message);
    const std::size_t room = out.max_size() - out.size();
    if (length > room) return ozmira_shared::Err(EncodeError{length, room});
    const std::size_t start = out.size();
    out.resize(start + length);
    Writer writer(out.data() + start);
    encode(message, writer);
    return ozmira_shared::Ok;
}

}  // namespace tessaro::adapters::cqg::webapi::wire
