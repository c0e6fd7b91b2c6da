// The CQG WebAPI decoder on arbitrary frames, as the server could send them: a frame decodes to a
// ServerMsg or fails with an error that renders; a decoded frame, written again by the test-only
// encoder, decodes to an equal message, and its second writing has the same bytes as the first.
// The same for the frame read as a ClientMsg through the test-only decoder and written by the
// worker's encoder. No crash, leak or undefined behaviour.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "adapters/cqg/webapi/codec.hpp"
#include "adapters/cqg/webapi/testing/frames.hpp"

namespace {

namespace webapi = tessaro::adapters::cqg::webapi;

void require_cqg(bool condition) {
    if (!condition) std::abort();
}

template <class M, class Decode, class Encode>
void check_frame(std::span<const std::byte> frame, Decode decode, Encode encode) {
    auto first = decode(frame);
    if (!first) {
        require_cqg(first.error().render().starts_with("failed to decode Protobuf message: "));
        return;
    }
    std::vector<std::byte> written;
    require_cqg(static_cast<bool>(encode(*first, written)));
    auto again = decode(written);
    require_cqg(again && *again == *first);
    std::vector<std::byte> rewritten;
    require_cqg(static_cast<bool>(encode(*again, rewritten)));
    require_cqg(rewritten == written);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::byte> frame(reinterpret_cast<const std::byte*>(data), size);
    check_frame<webapi::ServerMsg>(
        frame,
        [](std::span<const std::byte> bytes) { return webapi::decode_cqg_server_msg(bytes); },
        [](const webapi::ServerMsg& m, std::vector<std::byte>& out) {
            return webapi::encode_cqg_server_msg(m, out);
        });
    check_frame<webapi::ClientMsg>(
        frame,
        [](std::span<const std::byte> bytes) { return webapi::decode_cqg_client_msg(bytes); },
        [](const webapi::ClientMsg& m, std::vector<std::byte>& out) {
            return webapi::encode_cqg_client_msg(m, out);
        });
    return 0;
}
