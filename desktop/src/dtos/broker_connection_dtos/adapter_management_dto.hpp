// What the three adapter-management commands exchange with the front end: the snapshot every one
// of them answers, the catalogue edit (`mutate_adapter_management`, "mutation"), the load or
// unload of one instance (`set_adapter_loaded`, "request"), the runtime phase of an instance, the
// broker login given with a new or edited instance, and the selectable CTP broker profiles.
//
// The requests are read strictly: from objects only, members of other names refused, every member
// required unless said otherwise, revisions within 32 bits. A request that does not read changes
// nothing: no revision check, file write or worker action happens for it.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "domain/broker_connection_dm/broker_connection_dm.hpp"
#include "domain/config_dm/runtime_config_dm.hpp"
#include "ozmira_shared/codec/declare.hpp"

namespace ozmira_halvo::dtos::broker_connection_dtos {

// The events after which the front end fetches a fresh snapshot (payload null).
inline constexpr std::string_view adapter_management_changed_event = "adapter-management-changed";
inline constexpr std::string_view adapter_preferences_changed_event = "adapter-preferences-changed";
// The orders, fills and positions of a deleted or re-pointed connection were dropped; the payload
// is the connection id as a JSON string.
inline constexpr std::string_view adapter_trade_records_cleared_event =
    "adapter-trade-records-cleared";

// The phase of an instance's worker runtime; only written.
enum class AdapterRuntimePhase : std::uint8_t { unloaded, loading, loaded, unloading, failed };

// Starts (`load`) or stops one instance's worker. `expected_revision` is the snapshot revision the
// caller last saw; `adapter_type` is exactly a kind's wire name ("vkm", "cqg", "ctp", "tt").
struct AdapterLifecycleRequest {
    std::uint32_t expected_revision = 0;
    std::string adapter_type;
    std::string connection_id;
    bool load = false;

    friend bool operator==(const AdapterLifecycleRequest&,
                           const AdapterLifecycleRequest&) = default;
};

// The whole adapter-management view. A consumer keeps the snapshot with the higher pair
// (`revision`, `runtime_revision`): phases change within one catalogue revision, and
// `runtime_revision` orders those. Only written; `cached_product_ids` left out when absent,
// `runtime_statuses` in ascending key order.
struct AdapterManagementSnapshot {
    std::optional<std::vector<std::string>> cached_product_ids;
    std::uint32_t revision = 0;
    std::uint64_t runtime_revision = 0;
    std::vector<domain::config_dm::AdapterInstanceConfig> instances;
    std::vector<domain::broker_connection_dm::BrokerConnectionRecord> profiles;
    std::vector<std::string> pending_ids;
    bool restart_required = false;
    std::map<std::string, AdapterRuntimePhase> runtime_statuses;
    std::vector<std::string> loadable_adapter_types;

    friend bool operator==(const AdapterManagementSnapshot&,
                           const AdapterManagementSnapshot&) = default;
};

// One selectable CTP broker profile; `label_key` is a localisation key of the front end.
struct BrokerProfileOption {
    std::string id;
    std::string label_key;

    friend bool operator==(const BrokerProfileOption&, const BrokerProfileOption&) = default;
};

// The profiles the instance editor offers (CTP_BROKER_PROFILES in the generated definitions). The
// worker keeps its own, fuller record of each.
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 1>
    ctp_broker_profile_options{{{"simnow", "adapterManagement.ctp.simnow"}}};

// The version of the terminal-information notice that a CTP instance's "notice_version" must name
// before the editor lets it connect (CTP_NOTICE_VERSION in the generated definitions). The worker
// refuses a login whose consent names another.
inline constexpr std::string_view ctp_notice_version = "ctp-6.7.13-terminal-info-v1";

// The broker login given with a created or edited instance. No password (absent or null) is not
// an empty one: an empty password is text.
struct AdapterLoginInput {
    std::string broker_username;
    std::optional<std::string> broker_password;

    friend bool operator==(const AdapterLoginInput&, const AdapterLoginInput&) = default;
};

// The variants of a catalogue edit, each read from the members beside the "operation" tag.
struct SetLoadProductsOnLogin {
    std::uint32_t expected_revision = 0;
    std::string connection_id;
    bool load_products_on_login = false;
    friend bool operator==(const SetLoadProductsOnLogin&, const SetLoadProductsOnLogin&) = default;
};

struct SetLoadOnLogin {
    std::uint32_t expected_revision = 0;
    std::string connection_id;
    bool load_on_login = false;
    friend bool operator==(const SetLoadOnLogin&, const SetLoadOnLogin&) = default;
};

// A new instance. Its broker login may also come as "cqg_login" (not both).
struct CreateAdapterInstance {
    std::uint32_t expected_revision = 0;
    domain::config_dm::AdapterInstanceConfig instance;
    std::optional<AdapterLoginInput> broker_login;
    friend bool operator==(const CreateAdapterInstance&, const CreateAdapterInstance&) = default;
};

// A replaced instance configuration, with the same members as a new one.
struct UpdateAdapterInstance {
    std::uint32_t expected_revision = 0;
    domain::config_dm::AdapterInstanceConfig instance;
    std::optional<AdapterLoginInput> broker_login;
    friend bool operator==(const UpdateAdapterInstance&, const UpdateAdapterInstance&) = default;
};

struct DeleteAdapterInstances {
    std::uint32_t expected_revision = 0;
    std::vector<std::string> connection_ids;
    friend bool operator==(const DeleteAdapterInstances&, const DeleteAdapterInstances&) = default;
};

struct DeleteAdapterInstance {
    std::uint32_t expected_revision = 0;
    std::string connection_id;
    friend bool operator==(const DeleteAdapterInstance&, const DeleteAdapterInstance&) = default;
};

// One edit of the instance catalogue, tagged by "operation" (wherever it stands in the object).
// Only read.
struct AdapterManagementMutation
    : std::variant<SetLoadProductsOnLogin, SetLoadOnLogin, CreateAdapterInstance,
                   UpdateAdapterInstance, DeleteAdapterInstances, DeleteAdapterInstance> {
    using variant::variant;
};

// The connection ids an edit names: the one connection of "set_load_products_on_login",
// "set_load_on_login" and "delete", the instance's of "create" and "update", every one of
// "delete_many" (in its order).
std::vector<std::string> adapter_management_mutation_keys(
    const AdapterManagementMutation& mutation);

}  // namespace ozmira_halvo::dtos::broker_connection_dtos

template <>
struct ozmira_shared::codec::Describe<
    ozmira_halvo::dtos::broker_connection_dtos::AdapterRuntimePhase> {
    using E = ozmira_halvo::dtos::broker_connection_dtos::AdapterRuntimePhase;
    static constexpr auto decl =
        enumeration<E>("AdapterRuntimePhase", {{E::unloaded, "unloaded"},
                                               {E::loading, "loading"},
                                               {E::loaded, "loaded"},
                                               {E::unloading, "unloading"},
                                               {E::failed, "failed"}})
            .declared_in("ozmira_halvo::dtos::broker_connection_dtos::adapter_management_dto");
};

template <>
struct ozmira_shared::codec::Describe<
    ozmira_halvo::dtos::broker_connection_dtos::AdapterLifecycleRequest> {
    using T = ozmira_halvo::dtos::broker_connection_dtos::AdapterLifecycleRequest;
    static constexpr auto decl =
        record<T>("AdapterLifecycleRequest")
            .declared_in("ozmira_halvo::dtos::broker_connection_dtos::adapter_management_dto")
            .object_only()
            .deny_unknown_members()
            .members(field("expected_revision", &T::expected_revision),
                     field("adapter_type", &T::adapter_type)
                         .with<ozmira_halvo::domain::broker_connection_dm::ExactTessaroKindText>(),
                     field("connection_id", &T::connection_id), field("load", &T::load));
};

template <>
struct ozmira_shared::codec::Describe<
    ozmira_halvo::dtos::broker_connection_dtos::AdapterManagementSnapshot> {
    using T = ozmira_halvo::dtos::broker_connection_dtos::AdapterManagementSnapshot;
    static constexpr auto decl =
        record<T>("AdapterManagementSnapshot")
            .declared_in("ozmira_halvo::dtos::broker_connection_dtos::adapter_management_dto")
            .members(field("cached_product_ids", &T::cached_product_ids).omit_when_absent(),
                     field("revision", &T::revision),
                     field("runtime_revision", &T::runtime_revision)
                         .doc(" Backend-process snapshot order; lifecycle status can change at the "
                              "same catalog revision.")
                         .described_optional_member(),
                     field("instances", &T::instances), field("profiles", &T::profiles),
                     field("pending_ids", &T::pending_ids),
                     field("restart_required", &T::restart_required),
                     field("runtime_statuses", &T::runtime_statuses).described_optional_member(),
                     field("loadable_adapter_types", &T::loadable_adapter_types)
                         .described_optional_member());
};

template <>
struct ozmira_shared::codec::Describe<
    ozmira_halvo::dtos::broker_connection_dtos::BrokerProfileOption> {
    using T = ozmira_halvo::dtos::broker_connection_dtos::BrokerProfileOption;
    static constexpr auto decl =
        record<T>("BrokerProfileOption")
            .declared_in("ozmira_halvo::dtos::broker_connection_dtos::adapter_management_dto")
            .members(field("id", &T::id), field("label_key", &T::label_key));
};

template <>
struct ozmira_shared::codec::Describe<
    ozmira_halvo::dtos::broker_connection_dtos::AdapterLoginInput> {
    using T = ozmira_halvo::dtos::broker_connection_dtos::AdapterLoginInput;
    static constexpr auto decl =
        record<T>("AdapterLoginInput")
            .declared_in("ozmira_halvo::dtos::broker_connection_dtos::adapter_management_dto")
            .object_only()
            .deny_unknown_members()
            .members(field("broker_username", &T::broker_username),
                     field("broker_password", &T::broker_password));
};

template <>
struct ozmira_shared::codec::Describe<
    ozmira_halvo::dtos::broker_connection_dtos::SetLoadProductsOnLogin> {
    using T = ozmira_halvo::dtos::broker_connection_dtos::SetLoadProductsOnLogin;
    static constexpr auto decl =
        record<T>("SetLoadProductsOnLogin")
            .object_only()
            .deny_unknown_members()
            .members(field("expected_revision", &T::expected_revision),
                     field("connection_id", &T::connection_id),
                     field("load_products_on_login", &T::load_products_on_login));
};

template <>
struct ozmira_shared::codec::Describe<ozmira_halvo::dtos::broker_connection_dtos::SetLoadOnLogin> {
    using T = ozmira_halvo::dtos::broker_connection_dtos::SetLoadOnLogin;
    static constexpr auto decl = record<T>("SetLoadOnLogin")
                                     .object_only()
                                     .deny_unknown_members()
                                     .members(field("expected_revision", &T::expected_revision),
                                              field("connection_id", &T::connection_id),
                                              field("load_on_login", &T::load_on_login));
};

template <>
struct ozmira_shared::codec::Describe<
    ozmira_halvo::dtos::broker_connection_dtos::CreateAdapterInstance> {
    using T = ozmira_halvo::dtos::broker_connection_dtos::CreateAdapterInstance;
    static constexpr auto decl =
        record<T>("CreateAdapterInstance")
            .object_only()
            .deny_unknown_members()
            .members(field("expected_revision", &T::expected_revision),
                     field("instance", &T::instance),
                     field("broker_login", &T::broker_login).alias("cqg_login"));
};

template <>
struct ozmira_shared::codec::Describe<
    ozmira_halvo::dtos::broker_connection_dtos::UpdateAdapterInstance> {
    using T = ozmira_halvo::dtos::broker_connection_dtos::UpdateAdapterInstance;
    static constexpr auto decl =
        record<T>("UpdateAdapterInstance")
            .object_only()
            .deny_unknown_members()
            .members(field("expected_revision", &T::expected_revision),
                     field("instance", &T::instance),
                     field("broker_login", &T::broker_login).alias("cqg_login"));
};

template <>
struct ozmira_shared::codec::Describe<
    ozmira_halvo::dtos::broker_connection_dtos::DeleteAdapterInstances> {
    using T = ozmira_halvo::dtos::broker_connection_dtos::DeleteAdapterInstances;
    static constexpr auto decl = record<T>("DeleteAdapterInstances")
                                     .object_only()
                                     .deny_unknown_members()
                                     .members(field("expected_revision", &T::expected_revision),
                                              field("connection_ids", &T::connection_ids));
};

template <>
struct ozmira_shared::codec::Describe<
    ozmira_halvo::dtos::broker_connection_dtos::DeleteAdapterInstance> {
    using T = ozmira_halvo::dtos::broker_connection_dtos::DeleteAdapterInstance;
    static constexpr auto decl = record<T>("DeleteAdapterInstance")
                                     .object_only()
                                     .deny_unknown_members()
                                     .members(field("expected_revision", &T::expected_revision),
                                              field("connection_id", &T::connection_id));
};

template <>
struct ozmira_shared::codec::Describe<
    ozmira_halvo::dtos::broker_connection_dtos::AdapterManagementMutation> {
    using T = ozmira_halvo::dtos::broker_connection_dtos::AdapterManagementMutation;
    static constexpr auto decl =
        internally_tagged<T>("AdapterManagementMutation", "operation",
                             {"set_load_products_on_login", "set_load_on_login", "create", "update",
                              "delete_many", "delete"})
            .declared_in("ozmira_halvo::dtos::broker_connection_dtos::adapter_management_dto");
};

OZMIRA_CODEC_EXTERN(ozmira_halvo::dtos::broker_connection_dtos::AdapterLifecycleRequest);
OZMIRA_CODEC_EXTERN(ozmira_halvo::dtos::broker_connection_dtos::AdapterManagementSnapshot);
OZMIRA_CODEC_EXTERN(ozmira_halvo::dtos::broker_connection_dtos::BrokerProfileOption);
OZMIRA_CODEC_EXTERN(ozmira_halvo::dtos::broker_connection_dtos::AdapterLoginInput);
OZMIRA_CODEC_EXTERN(ozmira_halvo::dtos::broker_connection_dtos::AdapterManagementMutation);
