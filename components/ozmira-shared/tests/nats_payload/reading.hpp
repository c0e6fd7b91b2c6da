// Reading a record from JSON text in a test: the record (failing the test when it does not read),
// or the reader's message without its position (failing the test when it reads).
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "ozmira_shared/codec/api.hpp"

namespace ozmira_shared::testing {

template <class T>
T read_ok(const std::string& text) {
    auto r = codec::read_text<T>(text);
    EXPECT_TRUE(r) << text << ": " << (r ? "" : r.error().text());
    return r ? *r : T{};
}

template <class T>
std::string read_error(const std::string& text) {
    auto r = codec::read_text<T>(text);
    EXPECT_FALSE(r) << text;
    return r ? std::string() : r.error().message;
}

}  // namespace ozmira_shared::testing
