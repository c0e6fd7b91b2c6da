// The checks and small updates of a broker connection around its connect: the CQG endpoint it may
// connect to, the subject scope of its worker, a product batch it reports, the order alerts left
// watching it when it is retired, and an order record the program itself applies to one of its
// workers' routes.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "domain/broker_connection_dm/broker_connection_dm.hpp"
#include "domain/config_dm/runtime_config_dm.hpp"
#include "ozmira_shared/nats/nats_payload/instrument.hpp"
#include "ozmira_shared/nats/nats_payload/order.hpp"
#include "ozmira_shared/nats/nats_payload/route_identity.hpp"
#include "ozmira_shared/nats/subject.hpp"
#include "ozmira_shared/result.hpp"
#include "platform/shell/app_handle.hpp"
#include "state/broker_state/broker_metadata_state.hpp"

namespace ozmira_halvo::services::broker_connection_services {

// A CQG record connected as CQG may only reach the WebAPI endpoint its configured instance names
// (the first instance of type cqg and the record's id, both ASCII case folded): the same port and
// the host, case folded, equal to the configured one trimmed of white space (the record's own host
// is taken as it stands). Otherwise, or with either endpoint missing, a "KQ0016" error saying
// which; no such instance: "BW0001.tessaroRuntimeNotConfigured". Any other kind passes.
ozmira_shared::Result<void> validate_cqg_profile_endpoint(
    domain::broker_connection_dm::TessaroKind requested_kind,
    const std::vector<domain::config_dm::AdapterInstanceConfig>& runtime_instances,
    const domain::broker_connection_dm::BrokerConnectionRecord& record);

// The subject scope of a connection's worker ("broker", the kind's token, the connection id), each
// segment normalised; the normaliser's error unchanged.
ozmira_shared::Result<ozmira_shared::nats::BrokerSubjectScope> connection_subject_scope(
    std::string_view adapter_kind, std::string_view connection_id);

// A product batch of `owner` made the live catalogue: merged into it when `owner` already owns
// it, replacing it otherwise. The caller holds the route fence and has found the route current.
void apply_product_batch(state::broker_state::BrokerMetadataState& metadata,
                         std::vector<ozmira_shared::nats::nats_payload::Product> products,
                         const state::broker_state::RouteIdentity& owner);

// Resolves every watching or active order alert of the connection as retired with it, pushes each
// ("trade-order-alert-update" on "trade:order-alerts") in store order, then queues the store for
// its file once; nothing at all when no alert was open.
void retire_connection_order_alerts(const platform::shell::AppHandle& app,
                                    const std::string& connection_id);

// Applies a copy of `order` as an update of the connection `target` names, exactly as a worker's
// order of that route is applied: stamped with the target's connection id, then booked under the
// route fence only while the target's worker is the one running for a current, connecting or
// connected and enabled record of the target's kind, with a session signed in; pushed as
// "trade-order-update" and handed to the operation journal under `owner_profile`, which is passed
// on as it stands. A stale target changes nothing. The record carries no adapter type or worker
// generation of its own: those travel with the route.
void apply_order_record_for_target(
    const platform::shell::AppHandle& app, const std::string& owner_profile,
    const ozmira_shared::nats::nats_payload::AuthDisconnectRequest& target,
    const ozmira_shared::nats::nats_payload::Order& order);

}  // namespace ozmira_halvo::services::broker_connection_services
