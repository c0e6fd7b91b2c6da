#include "domain/config_dm/adapter_profile_dm.hpp"

#include "ozmira_shared/codec/codec.hpp"

OZMIRA_CODEC_INSTANTIATE(ozmira_halvo::domain::config_dm::AdapterManagementFile);

namespace ozmira_halvo::domain::config_dm {

broker_connection_dm::BrokerConnectionRecord materialize_managed_profile(
    const ManagedAdapterProfile& profile, const AdapterInstanceConfig& instance) {
    using broker_connection_dm::TessaroKind;
    broker_connection_dm::BrokerConnectionRecord record;
    record.connection_id = instance.connection_id;
    record.adapter_kind =
        broker_connection_dm::adapter_type_kind(instance.adapter_type).value_or(TessaroKind::vkm);
    record.display_name = instance.display_name;
    record.broker_username = profile.broker_username;
    if (instance.endpoint) {
        record.api_endpoint = ozmira_shared::nats::nats_payload::NetworkEndpoint::make(
            instance.endpoint->host, instance.endpoint->port);
    }
    record.environment = profile.environment;
    if (record.adapter_kind == TessaroKind::vkm) {
        if (auto chosen = instance.configuration.find("environment");
            chosen != instance.configuration.end()) {
            if (chosen->second == "demo") record.environment = general_dm::AppEnvironment::demo;
            if (chosen->second == "production")
                record.environment = general_dm::AppEnvironment::production;
        }
    }
    record.credentials_ready = profile.credentials_ready;
    record.enabled = false;
    record.status = broker_connection_dm::BrokerConnectionStatus::configured;
    return record;
}

}  // namespace ozmira_halvo::domain::config_dm
