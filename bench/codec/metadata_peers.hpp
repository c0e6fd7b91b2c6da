// simdjson On-Demand, RapidJSON's Document and Boost.JSON reading two of the worker's metadata
// messages into the shared records the codec reads them into: a depth update and a product list.
// Lenient like the other peers: members are found by name, unknown ones skipped unchecked, a
// repeated member or a second document not refused, errors without a position. One file per
// peer, so no peer's headers reach another's.
#pragma once

#include <memory>
#include <string_view>
#include <vector>

#include "ozmira_shared/nats/nats_payload/instrument.hpp"
#include "ozmira_shared/nats/nats_payload/market_depth.hpp"

namespace bench {

namespace np = ozmira_shared::nats::nats_payload;

class SimdjsonMetadataPeer {
public:
    SimdjsonMetadataPeer();
    ~SimdjsonMetadataPeer();

    // The text to read, padded the way simdjson wants it (once, outside any timing).
    void load(std::string_view text);
    bool read(np::MarketDataDomPrice& out);
    bool read(std::vector<np::Product>& out);
    // The product list inside a worker's acknowledgement {"ok":true,"data":[...],"error":null}.
    bool read_ack(std::vector<np::Product>& out);

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

// A document on allocators kept from read to read, RapidJSON's recipe for many documents.
class RapidjsonMetadataPeer {
public:
    RapidjsonMetadataPeer();
    ~RapidjsonMetadataPeer();

    bool read(std::string_view text, np::MarketDataDomPrice& out);
    bool read(std::string_view text, std::vector<np::Product>& out);

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

namespace boost_json_metadata_peer {
bool read(std::string_view text, np::MarketDataDomPrice& out);
bool read(std::string_view text, std::vector<np::Product>& out);
}  // namespace boost_json_metadata_peer

}  // namespace bench
