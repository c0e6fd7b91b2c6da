// Adapter instances as configured: in the packaged runtime configuration and in each user's
// adapter management file; and the packaged runtime configuration itself ("runtime.yaml").
//
// Every member may be missing and takes the value below; unknown members are skipped; a member
// given twice is refused; only the mapping (object) form is read; an optional member given as
// null is absent. The optional flags and endpoints are distinct from false and from an empty
// endpoint: the adapter services decide what an unset one means. The front end receives all of
// these records (the runtime configuration from "get_runtime_config", the instances in every
// adapter management snapshot) and mirrors their declared shapes.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "ozmira_shared/codec/declare.hpp"

namespace ozmira_halvo::domain::config_dm {

struct AdapterEndpointConfig {
    std::string host;
    std::uint16_t port = 0;

    friend bool operator==(const AdapterEndpointConfig&, const AdapterEndpointConfig&) = default;
};

struct AdapterInstanceConfig {
    std::string connection_id;
    std::string adapter_type;  // "vkm", "cqg", "ctp" or "tt" once validated
    std::string display_name;
    std::optional<bool> load_on_login;
    std::optional<bool> load_products_on_login;
    std::optional<AdapterEndpointConfig> endpoint;
    std::optional<AdapterEndpointConfig> market_data_endpoint;  // VKM and CTP only
    std::map<std::string, std::string> configuration;           // adapter-specific settings

    friend bool operator==(const AdapterInstanceConfig&, const AdapterInstanceConfig&) = default;
};

// Whether a saved connection of instance `a` must be told about `b`: they differ in `endpoint` or
// `market_data_endpoint` (presence, port, or host byte for byte) or in the "environment" entry of
// `configuration` (in one only, or another text). Names, load flags and other settings do not
// count.
bool endpoint_settings_differ(const AdapterInstanceConfig& a, const AdapterInstanceConfig& b);

}  // namespace ozmira_halvo::domain::config_dm

template <>
struct ozmira_shared::codec::Describe<ozmira_halvo::domain::config_dm::AdapterEndpointConfig> {
    using T = ozmira_halvo::domain::config_dm::AdapterEndpointConfig;
    static constexpr auto decl =
        record<T>("AdapterEndpointConfig")
            .object_only()
            .declared_at({"ozmira_halvo::domain::config_dm::runtime_config_dm",
                          "domain/config_dm/runtime_config_dm.hpp", 18, 1})
            .members(field("host", &T::host).defaulted(), field("port", &T::port).defaulted());
};

// `endpoint` is always written (null when unset), so the front end sees it as always present; the
// two flags and `market_data_endpoint` are left out when unset.
template <>
struct ozmira_shared::codec::Describe<ozmira_halvo::domain::config_dm::AdapterInstanceConfig> {
    using T = ozmira_halvo::domain::config_dm::AdapterInstanceConfig;
    static constexpr auto decl =
        record<T>("AdapterInstanceConfig")
            .object_only()
            .declared_at({"ozmira_halvo::domain::config_dm::runtime_config_dm",
                          "domain/config_dm/runtime_config_dm.hpp", 25, 1})
            .members(field("connection_id", &T::connection_id).defaulted(),
                     field("adapter_type", &T::adapter_type).defaulted(),
                     field("display_name", &T::display_name).defaulted(),
                     field("load_on_login", &T::load_on_login).omit_when_absent().defaulted(),
                     field("load_products_on_login", &T::load_products_on_login)
                         .omit_when_absent()
                         .defaulted(),
                     field("endpoint", &T::endpoint).defaulted(),
                     field("market_data_endpoint", &T::market_data_endpoint)
                         .omit_when_absent()
                         .defaulted(),
                     field("configuration", &T::configuration).defaulted());
};

OZMIRA_CODEC_EXTERN(ozmira_halvo::domain::config_dm::AdapterInstanceConfig);

// The packaged runtime configuration: the runtime's identity, the brand the front end shows,
// feature switches, the CQG product preload roots and the packaged adapter instances.
namespace ozmira_halvo::domain::config_dm {

struct Brand {
    std::string name;
    std::string product_name;
    std::string logo;
    friend bool operator==(const Brand&, const Brand&) = default;
};

struct Feature {
    bool available = false;
    friend bool operator==(const Feature&, const Feature&) = default;
};

struct RuntimeConfig {
    std::string runtime_id;
    Brand brand;
    std::vector<std::string> cqg_preload_roots;
    std::map<std::string, Feature> features;
    std::vector<AdapterInstanceConfig> adapter_instances;
    friend bool operator==(const RuntimeConfig&, const RuntimeConfig&) = default;
};

// The packaged identity that the compiled-in configuration carries (plug-in section "runtime"):
// exactly these two members, as an object or as the array [runtime_id, logo]; a member missing,
// unknown or given twice is refused.
struct ReleaseRuntimeIdentity {
    std::string runtime_id;
    std::string logo;
};

}  // namespace ozmira_halvo::domain::config_dm

template <>
struct ozmira_shared::codec::Describe<ozmira_halvo::domain::config_dm::Brand> {
    using T = ozmira_halvo::domain::config_dm::Brand;
    static constexpr auto decl =
        record<T>("Brand")
            .object_only()
            .declared_in("ozmira_halvo::domain::config_dm::runtime_config_dm")
            .members(field("name", &T::name).defaulted(),
                     field("product_name", &T::product_name).defaulted(),
                     field("logo", &T::logo).defaulted());
};

template <>
struct ozmira_shared::codec::Describe<ozmira_halvo::domain::config_dm::Feature> {
    using T = ozmira_halvo::domain::config_dm::Feature;
    static constexpr auto decl =
        record<T>("Feature")
            .object_only()
            .declared_in("ozmira_halvo::domain::config_dm::runtime_config_dm")
            .members(field("available", &T::available).defaulted());
};

template <>
struct ozmira_shared::codec::Describe<ozmira_halvo::domain::config_dm::RuntimeConfig> {
    using T = ozmira_halvo::domain::config_dm::RuntimeConfig;
    static constexpr auto decl =
        record<T>("RuntimeConfig")
            .object_only()
            .declared_in("ozmira_halvo::domain::config_dm::runtime_config_dm")
            .members(field("runtime_id", &T::runtime_id).defaulted(),
                     field("brand", &T::brand).defaulted(),
                     field("cqg_preload_roots", &T::cqg_preload_roots).defaulted(),
                     field("features", &T::features).defaulted(),
                     field("adapter_instances", &T::adapter_instances).defaulted());
};

template <>
struct ozmira_shared::codec::Describe<ozmira_halvo::domain::config_dm::ReleaseRuntimeIdentity> {
    using T = ozmira_halvo::domain::config_dm::ReleaseRuntimeIdentity;
    static constexpr auto decl =
        record<T>("ReleaseRuntimeIdentity")
            .deny_unknown_members()
            .members(field("runtime_id", &T::runtime_id), field("logo", &T::logo));
};

OZMIRA_CODEC_EXTERN(ozmira_halvo::domain::config_dm::RuntimeConfig);
OZMIRA_CODEC_EXTERN(ozmira_halvo::domain::config_dm::ReleaseRuntimeIdentity);
