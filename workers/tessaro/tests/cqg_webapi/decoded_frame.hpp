// A message decoded as a frame's root, for tests of a body's own rules: a failed decode fails
// the test with the bytes and the error, and yields an empty message.
#pragma once

#include <gtest/gtest.h>

#include <utility>

#include "adapters/cqg/webapi/wire/frame.hpp"
#include "frame_bytes.hpp"

namespace tessaro::adapters::cqg::webapi::test_frames {

template <class M>
M decoded_as(const Bytes& bytes) {
    auto m = wire::decode_frame<M>(bytes);
    EXPECT_TRUE(m) << hex(bytes) << ": " << m.error().render();
    return m ? std::move(*m) : M{};
}

}  // namespace tessaro::adapters::cqg::webapi::test_frames
