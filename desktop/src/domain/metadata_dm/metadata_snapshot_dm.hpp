// The product metadata the desktop program holds for one broker connection, as the front end
// receives it, and the front end's request for it.
//
// Neither record is stored or sent to a worker: the snapshot is only written (command replies,
// channel messages, the catalogue view), the request only read from a command's arguments.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ozmira_shared/codec/declare.hpp"
#include "ozmira_shared/codec/error.hpp"
#include "ozmira_shared/codec/value.hpp"
#include "ozmira_shared/nats/nats_payload/enum_mappings.hpp"
#include "ozmira_shared/nats/nats_payload/instrument.hpp"
#include "ozmira_shared/result.hpp"

namespace ozmira_halvo::domain::metadata_dm {

// `adapter_type`, `connection_id` and `enum_mappings` are left out when absent, never null.
struct MetadataSnapshot {
    std::optional<std::string> adapter_type;   // the adapter kind's token, e.g. "cqg"
    std::optional<std::string> connection_id;  // the adapter instance the products come from
    std::vector<ozmira_shared::nats::nats_payload::Product> products;  // in held order
    std::uint64_t revision = 0;  // of the connection's held product metadata; all digits written
    bool loading_complete = false;
    std::optional<ozmira_shared::nats::nats_payload::EnumMappings> enum_mappings;

    friend bool operator==(const MetadataSnapshot&, const MetadataSnapshot&) = default;
};

// Every member may be missing and takes its default; a member of another name is refused, so a
// misspelt flag never reads as "not set".
struct ProductMetadataRequest {
    std::optional<std::string> connection_id;  // none: the product service chooses
    bool cached_only = false;  // answer from held metadata only; takes precedence over `force`
    bool force = false;        // load afresh even when metadata is held

    friend bool operator==(const ProductMetadataRequest&, const ProductMetadataRequest&) = default;
};

// Compact JSON, members in declaration order. Fails only for a product whose `option_type` holds
// no declared style.
ozmira_shared::Result<std::string, ozmira_shared::codec::Error> serialize_metadata_snapshot(
    const MetadataSnapshot& snapshot);

// The request from a command call's parsed arguments, member "request": absent or null gives the
// default request; arguments that are no object hold no member.
ozmira_shared::Result<ProductMetadataRequest, ozmira_shared::codec::Error>
deserialize_product_metadata_request(const ozmira_shared::codec::Value& args);

}  // namespace ozmira_halvo::domain::metadata_dm

template <>
struct ozmira_shared::codec::Describe<ozmira_halvo::domain::metadata_dm::MetadataSnapshot> {
    using T = ozmira_halvo::domain::metadata_dm::MetadataSnapshot;
    static constexpr auto decl =
        record<T>("MetadataSnapshot")
            .declared_in("ozmira_halvo::domain::metadata_dm::metadata_snapshot_dm")
            .doc(" Centralized broker metadata snapshot used by VKM and other adapters.")
            .members(field("adapter_type", &T::adapter_type).omit_when_absent(),
                     field("connection_id", &T::connection_id).omit_when_absent(),
                     field("products", &T::products), field("revision", &T::revision),
                     field("loading_complete", &T::loading_complete),
                     field("enum_mappings", &T::enum_mappings).omit_when_absent());
};

template <>
struct ozmira_shared::codec::Describe<ozmira_halvo::domain::metadata_dm::ProductMetadataRequest> {
    using T = ozmira_halvo::domain::metadata_dm::ProductMetadataRequest;
    static constexpr auto decl =
        record<T>("ProductMetadataRequest")
            .declared_in("ozmira_halvo::domain::metadata_dm::metadata_snapshot_dm")
            .deny_unknown_members()
            .members(field("connection_id", &T::connection_id).defaulted(),
                     field("cached_only", &T::cached_only).defaulted(),
                     field("force", &T::force).defaulted());
};

OZMIRA_CODEC_EXTERN(ozmira_halvo::domain::metadata_dm::MetadataSnapshot);
OZMIRA_CODEC_EXTERN(ozmira_halvo::domain::metadata_dm::ProductMetadataRequest);
