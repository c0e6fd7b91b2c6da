// A JSON text as a value tree, for the tables of this folder.
#pragma once

#include <gtest/gtest.h>

#include <string_view>

#include "ozmira_shared/codec/api.hpp"

namespace vkm_metadata_test {

inline ozmira_shared::codec::Value json(std::string_view text) {
    auto v = ozmira_shared::codec::parse_value(text);
    EXPECT_TRUE(v) << text;
    return v ? *v : ozmira_shared::codec::Value();
}

}  // namespace vkm_metadata_test
