/*
 * Declares a small record, describes it to the codec, then declares its instantiation extern, so
 * including files link to the one in separate_record.cpp.
 */
#pragma once

#include <string>

#include "ozmira_shared/codec/api.hpp"
#include "ozmira_shared/codec/declare.hpp"

namespace separate {
struct Tick {
    std::string symbol;
    double price = 0;
};
}  // namespace separate

template <>
struct ozmira_shared::codec::Describe<separate::Tick> {
    static constexpr auto decl = record<separate::Tick>("Tick").members(
        field("symbol", &separate::Tick::symbol), field("price", &separate::Tick::price));
};

OZMIRA_CODEC_EXTERN(separate::Tick);
