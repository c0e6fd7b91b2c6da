// The packaged runtime configuration ("runtime.yaml"): the runtime's identity, the brand the front
// end shows, feature switches, the CQG product preload roots and the packaged adapter instances.
// Every member may be missing and takes its empty default; unknown members are skipped.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "ozmira_shared/codec/api.hpp"
#include "ozmira_shared/codec/declare.hpp"
#include "ozmira_shared/codec/value.hpp"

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
    // The adapter instances as written; the adapter configuration reads them.
    std::vector<ozmira_shared::codec::Value> adapter_instances;
    friend bool operator==(const RuntimeConfig&, const RuntimeConfig&) = default;
};

// The packaged identity that the compiled-in configuration carries (plug-in section "runtime").
struct ReleaseRuntimeIdentity {
    std::string runtime_id;
    std::string logo;
};

}  // namespace ozmira_halvo::domain::config_dm

template <>
struct ozmira_shared::codec::Describe<ozmira_halvo::domain::config_dm::Brand> {
    using T = ozmira_halvo::domain::config_dm::Brand;
    static constexpr auto decl = record<T>("Brand").members(field("name", &T::name).defaulted(),
                                                            field("product_name", &T::product_name).defaulted(),
                                                            field("logo", &T::logo).defaulted());
};

template <>
struct ozmira_shared::codec::Describe<ozmira_halvo::domain::config_dm::Feature> {
    using T = ozmira_halvo::domain::config_dm::Feature;
    static constexpr auto decl = record<T>("Feature").members(field("available", &T::available).defaulted());
};

template <>
struct ozmira_shared::codec::Describe<ozmira_halvo::domain::config_dm::RuntimeConfig> {
    using T = ozmira_halvo::domain::config_dm::RuntimeConfig;
    static constexpr auto decl = record<T>("RuntimeConfig")
                                     .members(field("runtime_id", &T::runtime_id).defaulted(),
                                              field("brand", &T::brand).defaulted(),
                                              field("cqg_preload_roots", &T::cqg_preload_roots).defaulted(),
                                              field("features", &T::features).defaulted(),
                                              field("adapter_instances", &T::adapter_instances).defaulted());
};

template <>
struct ozmira_shared::codec::Describe<ozmira_halvo::domain::config_dm::ReleaseRuntimeIdentity> {
    using T = ozmira_halvo::domain::config_dm::ReleaseRuntimeIdentity;
    static constexpr auto decl = record<T>("ReleaseRuntimeIdentity")
                                     .members(field("runtime_id", &T::runtime_id), field("logo", &T::logo));
};

OZMIRA_CODEC_EXTERN(ozmira_halvo::domain::config_dm::RuntimeConfig);
OZMIRA_CODEC_EXTERN(ozmira_halvo::domain::config_dm::ReleaseRuntimeIdentity);
