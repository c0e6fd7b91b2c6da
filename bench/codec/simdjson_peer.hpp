// simdjson On-Demand reading the benchmark's records: each member found by name
// (`find_field_unordered`), optional members absent when missing or null. Lenient, as simdjson is
// when asked only for what it reads: a skipped value is not checked, a repeated member or a second
// document is not refused, and errors carry no position. Kept out of the other files: simdjson.h
// alone takes seconds to compile.
#pragma once

#include <memory>
#include <string_view>

#include "records.hpp"

namespace bench {

class SimdjsonPeer {
public:
    SimdjsonPeer();
    ~SimdjsonPeer();

    // The text to read, padded the way simdjson wants it (once, outside any timing).
    void load(std::string_view text);
    bool read(Price& out);
    bool read(Order& out);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace bench
