#include "services/broker_connection_services/broker_connection_service.hpp"

#include <fmt/format.h>

#include <functional>
#include <utility>

#include "ozmira_shared/error/error_handler.hpp"
#include "services/application_services/adapter_login_slot.hpp"
#include "services/broker_services/adapter_runtime_supervisor.hpp"
#include "services/metadata_services/adapter_route_service.hpp"
#include "state/broker_connection_state/broker_connection_state.hpp"
#include "state/broker_state/metadata_route_fence_state.hpp"
#include "state/trading_account_state/account_registry_state.hpp"

namespace ozmira_halvo::services::broker_connection_services {

using domain::broker_connection_dm::BrokerConnectionStatus;
using state::trading_account_state::AccountOwnerKey;

namespace {

// Runs `step` after advancing the fence's route (or every route), inside the fence's lock; without
// a fence, runs it directly.
void through_fence(const ConnectionFence& fence, const std::function<void()>& step) {
    if (fence.fence == nullptr) {
        step();
    } else if (fence.route_key) {
        fence.fence->advance_route_with(*fence.route_key, step);
    } else {
        state::broker_state::advance_all_routes(*fence.fence, step);
    }
}

bool same_ignoring_ascii_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const auto lower = [](char c) {
            return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
        };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

bool work_is_current(const platform::shell::AppHandle& app, const ConnectionWork& work) {
    return application_services::adapter_revision_matches(
        app, work.connection_id, work.session_identity, work.adapter_revision);
}

}  // namespace

ozmira_shared::Result<void> mark_connection_connecting(
    const platform::shell::AppHandle& app, const ConnectionWork& work,
    BrokerConnectionRecord& record, state::broker_connection_state::BrokerConnectionState& records,
    const ConnectionFence& fence) {
    bool current = false;
    through_fence(fence, [&] {
        current = work_is_current(app, work);
        if (!current) return;
        record.status = BrokerConnectionStatus::connecting;
        record.enabled = true;
        record.last_error.reset();
        records.upsert(record);
    });
    if (!current)
        return ozmira_shared::Err(
            ozmira_shared::error::api_error_from_code("AM0001").with_key("AM0001.staleEdit"));
    return ozmira_shared::Ok;
}

bool apply_connection_outcome(const platform::shell::AppHandle& app, const ConnectionWork& work,
                              BrokerConnectionRecord& record,
                              state::broker_connection_state::BrokerConnectionState& records,
                              state::trading_account_state::TradingAccountState& accounts,
                              const ozmira_shared::Result<ConnectionOutcome>& result,
                              const ConnectionFence& fence) {
    bool applied = false;
    through_fence(fence, [&] {
        if (!work_is_current(app, work)) return;
        if (result) {
            record.status = BrokerConnectionStatus::connected;
            record.credentials_ready = true;
            record.enabled = true;
            record.rtt_ms = result->rtt_ms;
            record.discovered_accounts = result->account_ids;
            record.last_error.reset();
            accounts.trading_account_replace_all(
                AccountOwnerKey{AccountOwnerKey::Source::connection, record.adapter_kind,
                                record.connection_id, record.broker_username},
                result->account_ids);
        } else {
            record.status = BrokerConnectionStatus::failed;
            record.enabled = false;
            record.rtt_ms.reset();
            accounts.trading_account_remove_connection(record.connection_id);
            const auto& error = result.error();
            record.last_error = error.error_key.value_or(error.error_code);
        }
        records.upsert(record);
        applied = true;
    });
    return applied;
}

boost::asio::awaitable<
    ozmira_shared::Result<std::vector<ozmira_shared::nats::nats_payload::Product>>>
get_broker_connection_products(platform::shell::AppHandle app, std::string connection_id) {
    using metadata_services::AdapterRoutePurpose;
    const auto unavailable = [] {
        return ozmira_shared::Err(
            metadata_services::runtime_adapter_unavailable_error(AdapterRoutePurpose::metadata));
    };
    const auto source = metadata_services::current_metadata_route(app);
    if (!source || !same_ignoring_ascii_case(source->connection_id, connection_id) ||
        source->adapter_kind == domain::broker_connection_dm::tessaro_kind_name(
                                    domain::broker_connection_dm::TessaroKind::vkm))
        co_return unavailable();

    const auto record =
        app.state<state::broker_connection_state::BrokerConnectionState>()->get(connection_id);
    if (!record)
        co_return ozmira_shared::Err(
            ozmira_shared::error::api_error_from_code("KQ0003").with_message(
                fmt::format("Broker connection '{}' not found", connection_id)));

    auto fence = app.state<state::broker_state::MetadataRouteFenceState>();
    const state::broker_state::RouteIdentity route{
        connection_id,
        std::string(domain::broker_connection_dm::tessaro_kind_name(record->adapter_kind))};
    const auto ticket =
        metadata_services::with_current_route_for_connection_products(*fence, route, app);
    if (!ticket) co_return unavailable();

    auto runtimes = app.state<broker_services::TessaroRuntimeSupervisor>();
    auto products = co_await runtimes->product_list(connection_id);
    if (!products) co_return ozmira_shared::Err(std::move(products).error());

    if (!metadata_services::with_current_route_connection_products_checked(*fence, *ticket, app,
                                                                           *products))
        co_return unavailable();
    co_return std::move(*products);
}

}  // namespace ozmira_halvo::services::broker_connection_services
