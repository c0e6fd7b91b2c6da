// The desktop program's reader of a worker's reply (a bare acknowledgement or one inside an
// envelope) on arbitrary bytes: no crash, leak or undefined behaviour; a reply the acknowledgement
// reader accepts decodes to the same data; what reads as an acknowledgement or envelope writes and
// reads back to the same record.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "ozmira_shared/codec/codec.hpp"
#include "ozmira_shared/wire/ack_decode.hpp"
#include "round_trip.hpp"

namespace {

namespace codec = ozmira_shared::codec;
namespace nats = ozmira_shared::nats;
using Texts = std::vector<std::string>;
using Values = std::vector<codec::Value>;

// A bare acknowledgement that reads, with data, is what the decoder hands out.
template <class T>
void decode_agrees_with_the_bare_reading(std::string_view text) {
    auto decoded = nats::decode_adapter_ack<T>(text, "MD0004");
    auto bare = codec::read_text<nats::NatsAck<T>>(text);
    if (!bare || !bare->ok || !bare->data) return;
    if (!decoded || !(*decoded == *bare->data)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    decode_agrees_with_the_bare_reading<Texts>(text);
    decode_agrees_with_the_bare_reading<Values>(text);
    (void)nats::decode_adapter_ack<nats::EmptyData>(text, "MD0004");
    fuzz::round_trip<nats::NatsAck<Texts>>(text);
    fuzz::round_trip<nats::NatsEnvelope<Texts>>(text);
    fuzz::round_trip<nats::NatsEnvelope<nats::EmptyData>>(text);
    return 0;
}
