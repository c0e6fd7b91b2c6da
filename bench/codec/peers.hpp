// RapidJSON and Boost.JSON reading and writing the benchmark's records member by member, each
// the way its users would: RapidJSON's Writer into a StringBuffer kept from one record to the
// next and its Document, Boost.JSON's value tree built and serialized, and parsed and read.
// Lenient like the simdjson peer: unknown members are skipped, errors carry no position. Each in
// a file of its own, so neither's headers reach the others.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "records.hpp"

namespace bench {

class RapidjsonPeer {
public:
    RapidjsonPeer();
    ~RapidjsonPeer();

    // The text of the record, valid until the next write.
    std::string_view write(const Price& p);
    std::string_view write(const Order& o);
    bool read(std::string_view text, Price& out);
    bool read(std::string_view text, Order& out);

    struct Impl;  // the buffer, writer and document, kept from call to call

private:
    std::unique_ptr<Impl> impl_;
};

namespace boost_json_peer {
std::string write(const Price& p);
std::string write(const Order& o);
bool read(std::string_view text, Price& out);
bool read(std::string_view text, Order& out);
}  // namespace boost_json_peer

}  // namespace bench
