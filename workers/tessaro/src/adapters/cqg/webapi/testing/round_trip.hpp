// One message type's round trip through another implementation of the wire format: a seeded random
// value, written by our encoder (the worker's or the test-only one), read and written again by the
// peer, read back by our decoder, and compared (the bytes too). The generator lists every message
// of the schema with its check (all_message_checks() in messages/message_checks_testing.hpp), so a
// new family is checked without new test code.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>

#include "adapters/cqg/webapi/testing/random.hpp"
#include "adapters/cqg/webapi/wire/frame.hpp"

namespace tessaro::adapters::cqg::webapi::wire {

// The peer: reads `bytes` as the message of that full name and writes it again; nullopt when it
// cannot read them.
using Peer =
    std::function<std::optional<std::string>(std::string_view full_name, std::string_view bytes)>;

// Random message values nest at most this deep, so a message that holds its own type stays small.
inline constexpr int kRandomDepth = 3;

struct MessageCheck {
    std::string_view full_name;  // package and message, as the peer names it
    // "" when the value came back equal, else what went wrong (with the seed).
    std::string (*round_trip)(std::string_view full_name, std::uint64_t seed, const Peer& peer);
};

template <class M>
std::string check_round_trip(std::string_view full_name, std::uint64_t seed, const Peer& peer) {
    RandomSource random(seed);
    M value;
    fill_random(value, random, kRandomDepth);
    std::ostringstream failure;
    failure << full_name << ", seed " << seed << ": ";
    std::vector<std::byte> ours;
    if (!encode_frame(value, ours)) return failure.str() + "our encoder failed";
    const std::string_view bytes(reinterpret_cast<const char*>(ours.data()), ours.size());
    const std::optional<std::string> theirs = peer(full_name, bytes);
    if (!theirs) {
        failure << "the peer could not read our encoding of ";
        PrintTo(value, &failure);
        return failure.str();
    }
    // Both write fields in ascending number, each once, numbers unpacked unless the schema packs
    // them: the same value has the same bytes.
    if (*theirs != bytes) {
        failure << "the peer wrote other bytes for ";
        PrintTo(value, &failure);
        return failure.str();
    }
    const auto back = decode_frame<M>(
        std::span(reinterpret_cast<const std::byte*>(theirs->data()), theirs->size()));
    if (!back) {
        failure << "our decoder refused the peer's encoding: " << back.error().render();
        return failure.str();
    }
    if (!(*back == value)) {
        failure << "sent ";
        PrintTo(value, &failure);
        failure << "\n  came back ";
        PrintTo(*back, &failure);
        return failure.str();
    }
    return {};
}

}  // namespace tessaro::adapters::cqg::webapi::wire
