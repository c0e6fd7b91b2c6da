// Amendments by cancel and resubmit: route proofs, worker checks, the workflow, withdrawal and
// reconciliation.
#include "services/orders_services/order_amendment_service.hpp"

#include <algorithm>
#include <array>
#include <boost/asio/this_coro.hpp>
#include <utility>
#include <variant>

#include "adapters/worker_supervisor.hpp"
#include "lib/logging/structured_log.hpp"
#include "ozmira_shared/async/clock.hpp"
#include "ozmira_shared/async/runtime.hpp"
#include "ozmira_shared/async/select.hpp"
#include "ozmira_shared/codec/api.hpp"
#include "ozmira_shared/domain/orders/operation_errors.hpp"
#include "ozmira_shared/domain/orders/order_helpers.hpp"
#include "ozmira_shared/nats/request.hpp"
#include "ozmira_shared/nats/subject.hpp"
#include "ozmira_shared/platform/os_random.hpp"
#include "services/metadata_services/adapter_route_service.hpp"
#include "services/metadata_services/worker_event_routes.hpp"
#include "services/orders_services/order_operation_journal.hpp"
#include "services/orders_services/order_operation_service.hpp"
#include "services/orders_services/outright_order_service.hpp"
#include "services/orders_services/strategy_order_service.hpp"
#include "services/trading_account_services/order_routing.hpp"
#include "state/auth_state/session_state.hpp"
#include "state/broker_connection_state/broker_connection_state.hpp"
#include "state/broker_state/metadata_route_fence_state.hpp"
#include "state/config_state/runtime_config_state.hpp"
#include "state/orders_state/order_state.hpp"
#include "state/trading_account_state/account_registry_state.hpp"

namespace ozmira_halvo::services::orders_services {

using ozmira_shared::Err;
using ozmira_shared::Result;
namespace orders = ozmira_shared::domain::orders;
namespace np = ozmira_shared::nats::nats_payload;
namespace codec = ozmira_shared::codec;
using orders::AmendmentPhase;
using orders::OrderOperation;
using AmendApiError = ozmira_shared::error::ApiError;
using AmendmentOperations = std::vector<OrderOperation>;

namespace {

// Joins the "amendmentUnresolved" reason with the outcome-unknown mark, for refusals where an
// order may already stand at the broker. The bare `order_error("amendmentUnresolved")` is used
// where no configuration, record or chain is found.
AmendApiError amendment_unresolved_unknown() {
    return orders::with_outcome_unknown_field(orders::order_error("amendmentUnresolved"));
}

// The clock of the executor the calling coroutine runs on, so deadlines are measured on the same
// clock the workflow uses. The pointer refers to the executor's own clock: a re-check that keeps
// it must not outlive that executor.
boost::asio::awaitable<const ozmira_shared::async::WallClock*> amendment_wall_clock() {
    co_return &ozmira_shared::async::wall_clock_of(co_await boost::asio::this_coro::executor);
}

// The check's request. The server's no-responders answer names its cause in the same words as its
// kind, so the detail reads like every other failure of the check: the kind, ": ", the cause.
boost::asio::awaitable<Result<orders::AmendmentSnapshot>> ask_amendment_check(
    ozmira_shared::nats::nats_client::NatsClient client, std::string subject,
    orders::AmendmentCheckRequest body) {
    namespace request = ozmira_shared::nats::request;
    // The order error code goes into each of the three error paths below, so a failed encoding, a
    // failed request and a refusing answer all read as order errors.
    const std::string code(orders::kOrderErrorCode);
    auto text = codec::write_text(body);
    // A body that cannot be encoded ends here, before anything is sent, so the worker has reserved
    // nothing.
    if (!text) co_return Err(request::encode_failure_error(code, text.error().text()));
    auto reply =
        co_await client.request(std::move(subject), std::move(*text), kAmendmentCheckTimeout);
    if (!reply) {
        auto failure = std::move(reply).error();
        using ozmira_shared::nats::nats_client::NatsRequestErrorKind;
        // Only an empty cause is filled in. A cause the client did give is kept as it is.
        if (failure.kind == NatsRequestErrorKind::NoResponders && failure.cause.empty())
            failure.cause = "no responders";
        co_return Err(request::request_failure_error(code, failure));
    }
    co_return ozmira_shared::nats::decode_adapter_ack<orders::AmendmentSnapshot>(reply->payload,
                                                                                 code);
}

bool amendment_lists_id(const std::vector<std::string>& ids, std::string_view id) {
    return std::find(ids.begin(), ids.end(), id) != ids.end();
}

// True for filled, cancelled or rejected. The status is optional, and an order without one
// compares unequal to all three, so it counts as still open and a withdrawal goes on to cancel it.
bool amendment_order_ended(const np::Order& order) {
    using S = np::CanonicalOrderStatus;
    return order.status == S::filled || order.status == S::cancelled || order.status == S::rejected;
}

// What the child's read-back tells the chain: whether the child ended, and its native id. An
// answer without the native id keeps the one known: it is the chain's only link to the child for
// a later withdrawal.
void note_child_answer(orders::Amendment& amendment, const np::Order& child) {
    // The flag is only ever raised here: a later answer showing an open child does not clear a
    // `child_terminal` that was noted before.
    if (amendment_order_ended(child)) amendment.child_terminal = true;
    if (child.original_order_id) amendment.child_native_id = child.original_order_id;
}

// The outright request subject of the route's worker.
Result<std::string> amendment_ops_subject(const AmendmentRoute& route) {
    // The scope comes from the worker target held by the route, the same one the worker checks
    // use, so the cancel, the child and the checks address one worker.
    auto scope = amendment_check_scope(route.target());
    if (!scope) return Err(std::move(scope).error());
    return ozmira_shared::nats::outright_order_ops_req_subject(*scope);
}

// What the dispatch writes for an identity: the outright request body with that identity first.
OperationBodyWriter amendment_body_writer(orders::OutrightOrderOperationBody body) {
    // The lambda owns the body and stamps a fresh copy on each call, so it can be called again
    // with another identity. This matters in `send_amendment_step`, which changes the operation id
    // and deadline after the body was built: without the stamping the body would still carry the
    // id that `build_outright_operation` chose, while the journal waits on the reserved one.
    return [body = std::move(body)](const orders::OperationIdentity& id) -> Result<std::string> {
        auto copy = body;
        copy.operation = id;
        return operation_body_text(copy);
    };
}

// The scope of a cancel that names its order by the broker's id. The broker's updates of the
// order carry that id only as the order's original id and name the order by its own client order
// id, and only an update under one of an operation's own ids tells the operation's outcome: so the
// order's client order id is among the cancel's ids as well, as for a cancel the order command
// sends under an order's original id. Without it the update that confirms the cancellation
// settles nothing, and the chain waits out its deadline with its order already gone.
orders::OperationScope cancel_by_native_id_scope(const np::OutrightOrderRequest& cancel,
                                                 const std::string& client_order_id) {
    auto scope = orders::outright_operation_scope(cancel);
    scope.order_ids.push_back(client_order_id);
    return scope;
}

}  // namespace

// ---- route identity and record checks -----------------------------------------------------

codec::Value route_identity_value(
    const domain::config_dm::AdapterInstanceConfig& instance,
    const domain::broker_connection_dm::BrokerConnectionRecord& record) {
    // The parts are told apart by position alone, so their order and count belong to the format.
    // Their digest is stored in each amendment record and compared for equality later: a part
    // added, removed or moved here gives every route a new digest, and chains already in the
    // journal no longer match their route.
    codec::Value value = codec::Value::array();
    value.push_back(instance.connection_id);
    value.push_back(instance.adapter_type);
    if (instance.endpoint) {
        codec::Value endpoint = codec::Value::object();
        endpoint.set("host", instance.endpoint->host);
        endpoint.set("port", static_cast<unsigned>(instance.endpoint->port));
        value.push_back(std::move(endpoint));
    } else {
        // Null holds the place of a missing endpoint. Left out, the configuration would move from
        // the fourth place to the third, and the later parts with it.
        value.push_back(nullptr);
    }
    // The whole configuration of the instance is part of the identity, so changing a single entry
    // makes a different route, and chains begun before the change are no longer found under it.
    codec::Value configuration = codec::Value::object();
    for (const auto& [key, text] : instance.configuration) configuration.set(key, text);
    value.push_back(std::move(configuration));
    value.push_back(record.broker_username);
    // Two values only: whatever is not `demo` is written as "production".
    value.push_back(record.environment == domain::general_dm::AppEnvironment::demo ? "demo"
                                                                                   : "production");
    if (record.api_endpoint) {
        codec::Value endpoint = codec::Value::object();
        endpoint.set("ip", record.api_endpoint->ip);
        endpoint.set("port", static_cast<unsigned>(record.api_endpoint->port));
        value.push_back(std::move(endpoint));
    } else {
        value.push_back(nullptr);
    }
    return value;
}

// Digests what the running configuration and the connection record say at this moment. Both must
// know the connection: a missing state, configuration, instance or record gives
// "amendmentUnresolved" rather than a digest of half the facts, which could not be compared with a
// stored one.
Result<std::string> amendment_route_identity(const platform::shell::AppHandle& app,
                                             const std::string& connection_id) {
    auto config_state = app.try_state<state::config_state::RuntimeConfigState>();
    const auto config = config_state ? config_state->snapshot() : std::nullopt;
    if (!config) return Err(orders::order_error("amendmentUnresolved"));
    const auto& instances = config->adapter_instances;
    const auto instance = std::find_if(instances.begin(), instances.end(), [&](const auto& entry) {
        return entry.connection_id == connection_id;
    });
    if (instance == instances.end()) return Err(orders::order_error("amendmentUnresolved"));
    auto records = app.try_state<state::broker_connection_state::BrokerConnectionState>();
    const auto record = records ? records->get(connection_id) : std::nullopt;
    if (!record) return Err(orders::order_error("amendmentUnresolved"));
    return route_identity_digest(route_identity_value(*instance, *record));
}

// Compares owner, adapter type, connection, the single account and the stored route digest. The
// worker generation is left out, so a chain still matches once another generation of the worker
// serves the same connection. A true result also proves that `amendment` is set and that there is
// exactly one account; callers dereference both on the strength of it.
bool operation_matches_amendment_route(const OrderOperation& operation,
                                       std::string_view owner_profile,
                                       const np::AuthDisconnectRequest& target,
                                       std::string_view account, std::string_view route_identity) {
    const auto& identity = operation.identity;
    return identity.owner_profile == owner_profile &&
           identity.target.adapter_type == target.adapter_type &&
           identity.target.connection_id == target.connection_id && identity.accounts.size() == 1 &&
           identity.accounts.front() == account && operation.amendment &&
           operation.amendment->route_identity &&
           *operation.amendment->route_identity == route_identity;
}

// Turns the match into a result. A mismatch is reported with its outcome unknown, since the
// operation may have had an effect on a route other than the one at hand.
Result<void> ensure_amendment_route(const AmendmentRoute& route, const OrderOperation& operation) {
    if (operation_matches_amendment_route(operation, route.owner_profile(), route.target(),
                                          route.account, route.route_identity))
        return {};
    return Err(amendment_unresolved_unknown());
}

// Picks the one chain an order id belongs to, as a copy, because the pointer used in the search
// reaches into the caller's list. The id may be the amended order's client id, the child's client
// id, a native id of the chain or the child's native id.
std::optional<OrderOperation> find_amendment_operation(const AmendmentOperations& operations,
                                                       const AmendmentRoute& route,
                                                       std::string_view connection_id,
                                                       std::string_view account,
                                                       std::string_view client_order_id) {
    const OrderOperation* kept = nullptr;
    // Chains of unknown phase come first, then the newest. A chain left unknown at 100 ranks as
    // (true, 100) and beats one completed at 900, which ranks as (false, 900): the open question
    // is the one a reconcile has to answer.
    const auto rank = [](const OrderOperation& op) {
        return std::pair{op.amendment->phase == AmendmentPhase::unknown, op.identity.created_ms};
    };
    for (const auto& operation : operations) {
        // Must come before `rank` and the reads of `operation.amendment` below, which dereference
        // it without another test.
        if (!ensure_amendment_route(route, operation)) continue;
        const auto& identity = operation.identity;
        // The route check above compared with the route's own connection and account. This one
        // compares with the caller's arguments, which need not be the same.
        if (identity.target.connection_id != connection_id || identity.accounts.size() != 1 ||
            identity.accounts.front() != account)
            continue;
        const auto& a = *operation.amendment;
        const bool names_chain = a.original_id == client_order_id ||
                                 a.child_id == client_order_id ||
                                 amendment_lists_id(a.native_ids, client_order_id) ||
                                 (a.child_native_id && *a.child_native_id == client_order_id);
        if (!names_chain) continue;
        // Equal ranks: the later one in the list.
        if (!kept || rank(operation) >= rank(*kept)) kept = &operation;
    }
    if (!kept) return std::nullopt;
    return *kept;
}

// Gathers all that an amendment needs to act on one connection and account: the checked account,
// the route lease, the running worker, the route digest, the owner profile, the session key and
// the account revision. Later steps hand the resulting route to `operation_state_route_check`
// before and after their waits, so what is captured here is what "still the same route" means for
// the whole chain.
boost::asio::awaitable<Result<AmendmentRoute>> prepare_order_amendment_reconcile(
    platform::shell::AppHandle app, std::string connection_id, std::string account) {
    auto resolved = trading_account_services::resolve_order_account_checked(
        *app.state<state::trading_account_state::TradingAccountState>(), {account}, connection_id);
    if (!resolved) co_return Err(std::move(resolved).error());
    auth_services::OrderRouteSnapshot lease;
    lease.connection_id = resolved->connection_id;
    lease.adapter_kind = resolved->adapter_kind;
    // The connection and adapter kind are set on the lease first, because it is taken for them.
    if (auto taken = auth_services::take_order_route_lease(app, lease); !taken)
        co_return Err(std::move(taken).error());
    auto supervisor = app.try_state<infra::adapters::BrokerWorkerSupervisor>();
    auto worker = supervisor ? supervisor->find_worker(resolved->adapter_kind, lease.connection_id)
                             : std::nullopt;
    // Generation 0 is refused like a missing worker: answers are later matched by generation, so
    // the route needs a real one.
    if (!worker || worker->worker_generation == 0)
        co_return Err(orders::order_error("operationInvalid"));
    auto identity = amendment_route_identity(app, lease.connection_id);
    if (!identity) co_return Err(std::move(identity).error());
    auto owner = state::auth_state::operation_owner_profile(app);
    if (!owner) co_return Err(std::move(owner).error());
    // On success this call yields the session's key, despite its name; the error is its other
    // outcome.
    auto key =
        state::auth_state::session_unavailable_error(*app.state<state::auth_state::SessionState>());
    if (!key) co_return Err(std::move(key).error());
    // The lease must be complete before it is moved into the authority below. From there on, the
    // route is read through `route.authority` only.
    lease.target = std::move(*worker);
    lease.session_key = std::move(*key);
    lease.account_revision =
        app.state<state::trading_account_state::TradingAccountState>()->trading_account_get();
    OrderOperationAuthority authority{std::move(*owner), std::move(lease)};
    auto manager = app.state<ozmira_shared::nats::nats_client::NatsConnectionManager>();
    // The one wait in this function, placed after the route's facts were gathered.
    auto client = co_await manager->client();
    if (!client) co_return Err(std::move(client).error());
    AmendmentRoute route{std::move(*client), std::move(*identity), std::move(account),
                         std::move(authority)};
    // A sign-out or route change during the wait for the client would leave the gathered facts
    // stale, so they are checked once more before the route is handed out.
    auto current = operation_state_route_check(app, route);
    if (!current) co_return Err(std::move(current).error());
    co_return route;
}

// Lists the owner's operations between two route checks. The first spares the journal a question
// for a stale route; the second drops an answer that arrived after the route changed. The route is
// taken by reference, as in the other coroutines here, so the caller must keep it alive until the
// awaitable has finished.
boost::asio::awaitable<Result<AmendmentOperations>> list_amendment_operations(
    platform::shell::AppHandle app, const AmendmentRoute& route) {
    auto before = operation_state_route_check(app, route);
    if (!before) co_return Err(std::move(before).error());
    JournalCommand list = journal_command::ListOperations{};
    auto listed = co_await submit_journal_command(app, route.owner_profile(), std::move(list));
    if (!listed) co_return Err(std::move(listed).error());
    auto after = operation_state_route_check(app, route);
    if (!after) co_return Err(std::move(after).error());
    co_return std::move(*listed);
}

// Shows a recorded amendment again on its orders without touching the journal or the broker.
Result<void> replay_amendment_display(const platform::shell::AppHandle& app,
                                      const AmendmentRoute& route, OrderOperation operation) {
    // Put on the route's present worker before the checks, so that the outcome is routed to the
    // current generation and not to the one recorded. The chain check that follows then turns on
    // owner, account and route digest.
    operation.identity.target = route.target();
    if (auto chain = ensure_amendment_route(route, operation); !chain) return chain;
    if (auto current = operation_state_route_check(app, route); !current) return current;
    metadata_services::apply_operation_outcome_routed(app, route.owner_profile(), operation);
    return Result<void>{};
}

// Moves the journal's record from the phase of the caller's copy to `phase`. The whole amendment
// travels with it, so callers set `filled`, `child_native_id` or `child_terminal` on their copy
// first and this one write stores them together.
boost::asio::awaitable<Result<void>> apply_amendment_reconcile(platform::shell::AppHandle app,
                                                               const AmendmentRoute& route,
                                                               OrderOperation& operation,
                                                               AmendmentPhase phase,
                                                               std::optional<AmendApiError> error) {
    auto before = operation_state_route_check(app, route);
    if (!before) co_return Err(std::move(before).error());
    if (!operation.amendment) co_return Err(orders::order_error("amendmentInvalid"));
    orders::Amendment next = *operation.amendment;
    // Read before `next.phase` is overwritten: it tells the journal which phase this change starts
    // from, so a change based on an old copy can be refused.
    const AmendmentPhase expected = next.phase;
    next.phase = phase;
    JournalCommand update = journal_command::UpdateAmendment{
        expected, std::move(next), std::move(error), operation.identity.operation_id};
    auto committed = co_await submit_journal_command(app, route.owner_profile(), std::move(update));
    if (!committed) co_return Err(std::move(committed).error());
    // Without a record in the answer there is no telling which phase now stands, hence unknown
    // rather than failed.
    if (committed->empty()) co_return Err(orders::outcome_unknown_error());
    // The caller's copy becomes the journal's record, including what others wrote meanwhile.
    // `execute_amendment` relies on this to see a withdrawal that arrived during its own write.
    operation = std::move(committed->front());
    // The write is already done here. An error from this last check means the route went stale,
    // not that the phase was left unstored.
    co_return operation_state_route_check(app, route);
}

// ---- steps with the worker --------------------------------------------------------------------

boost::asio::awaitable<Result<orders::AmendmentSnapshot>> request_amendment_state(
    platform::shell::AppHandle app, const AmendmentRoute& route, std::string account,
    std::vector<std::string> native_ids, std::optional<np::NewOutrightOrder> candidate,
    bool reserve) {
    // Asks the worker for the present state of the orders named by `native_ids`. With a candidate
    // it also puts a new order to the worker, and with `reserve` set it asks for a native id for
    // that order, which comes back as the snapshot's `reservation`.
    auto before = operation_state_route_check(app, route);
    if (!before) co_return Err(std::move(before).error());
    auto scope = amendment_check_scope(route.target());
    if (!scope) co_return Err(std::move(scope).error());
    auto subject = ozmira_shared::nats::order_amendment_check_req_subject(*scope);
    if (!subject) co_return Err(std::move(subject).error());
    orders::AmendmentCheckRequest body;
    body.target = route.target();
    // Account and ids are copied into the body, not moved: the answer is compared with them below.
    body.payload.account = account;
    body.payload.reserve = reserve;
    body.payload.native_ids = native_ids;
    body.payload.candidate = std::move(candidate);
    auto snapshot =
        co_await ask_amendment_check(route.client, std::move(*subject), std::move(body));
    if (!snapshot) co_return Err(std::move(snapshot).error());
    // A route that went stale while the answer was awaited wins over the answer.
    auto after = operation_state_route_check(app, route);
    if (!after) co_return Err(std::move(after).error());
    const auto& target = route.target();
    // The answer must come from the same worker generation, echo the ids in the order asked, bring
    // one order per id and name this connection and account in each. Callers build on that order:
    // they read `orders.back()` as the chain's latest order. Anything else counts as an unknown
    // outcome, as it proves nothing about these orders.
    const bool answers =
        snapshot->target.worker_generation == target.worker_generation &&
        snapshot->target.adapter_type == target.adapter_type &&
        snapshot->target.connection_id == target.connection_id &&
        snapshot->orders.size() == native_ids.size() && snapshot->requested_ids == native_ids &&
        std::all_of(snapshot->orders.begin(), snapshot->orders.end(), [&](const np::Order& order) {
            return order.connection_id == target.connection_id && order.trader_account == account;
        });
    if (!answers) co_return Err(orders::outcome_unknown_error());
    co_return std::move(*snapshot);
}

// Tells a wait whether the chain's phase has already ended it. It judges only the chain's two
// reserved operations. The cancel sent by a withdrawal has an id of its own, so the wait for it
// goes on although the chain is "unknown"; otherwise no unknown chain could be withdrawn.
Result<void> amendment_withdrawn_result(const OrderOperation& record,
                                        std::string_view operation_id) {
    if (!record.amendment) return Err(orders::outcome_unknown_error());
    const auto& a = *record.amendment;
    if (operation_id != a.cancel_operation_id && operation_id != a.submit_operation_id) return {};
    if (a.phase == AmendmentPhase::withdrawn) return Err(orders::order_error("amendmentWithdrawn"));
    if (a.phase == AmendmentPhase::unknown) return Err(orders::outcome_unknown_error());
    return {};
}

// Polls the journal until the awaited operation is settled, the chain's phase rules it out, the
// route goes stale or the deadline passes. The outcome itself is written elsewhere, by whatever
// records the broker's answer; this function only reads it. `parent` supplies the chain's id and
// the deadline of the wait.
boost::asio::awaitable<Result<void>> await_operation_outcome(platform::shell::AppHandle app,
                                                             const AmendmentRoute& route,
                                                             OrderOperation parent,
                                                             std::string operation_id) {
    const auto* wall = co_await amendment_wall_clock();
    auto order_state = app.try_state<state::orders_state::OrderState>();
    for (;;) {
        // Tested first in every round, and the deadline itself already counts as passed: with a
        // deadline of 10000 the round that starts at 10000 stops. The operation may still succeed
        // at the broker, hence the unknown outcome.
        if (wall->now_unix_ms() >= parent.identity.deadline_ms)
            co_return Err(orders::outcome_unknown_error());
        // The original filled while its cancel was on the way: nothing left to cancel.
        if (parent.amendment && operation_id == parent.amendment->cancel_operation_id &&
            order_state && !parent.identity.accounts.empty()) {
            // Reads the local order book, not the journal, and applies only to the chain's own
            // cancel. Success here does not claim a cancellation: `execute_amendment` asks the
            // worker again afterwards and records the fill from that answer.
            auto original =
                order_state->find_by_order_id(parent.amendment->original_id, route.connection_id(),
                                              parent.identity.accounts.front());
            if (original && original->order.status == np::CanonicalOrderStatus::filled)
                co_return Result<void>{};
        }
        auto before = operation_state_route_check(app, route);
        if (!before) co_return Err(std::move(before).error());
        // Parent and awaited operation are fetched by one command, so the phase and the progress
        // judged below come from the same answer.
        JournalCommand get =
            journal_command::GetOperations{{parent.identity.operation_id, operation_id}};
        auto records = co_await submit_journal_command(app, route.owner_profile(), std::move(get));
        if (!records) co_return Err(std::move(records).error());
        auto after = operation_state_route_check(app, route);
        if (!after) co_return Err(std::move(after).error());
        const auto find = [&](const std::string& id) -> const OrderOperation* {
            for (const auto& record : *records)
                if (record.identity.operation_id == id) return &record;
            return nullptr;
        };
        const OrderOperation* parent_record = find(parent.identity.operation_id);
        // The parent was journaled before any step was sent, so its absence means that the chain's
        // state can no longer be told.
        if (!parent_record) co_return Err(orders::outcome_unknown_error());
        // Comes before the progress of the awaited step: a chain already withdrawn or unknown
        // stops the wait even if the step was accepted.
        auto phase_allows = amendment_withdrawn_result(*parent_record, operation_id);
        if (!phase_allows) co_return Err(std::move(phase_allows).error());
        // No record of the awaited operation is not an error; the loop asks again until the
        // deadline.
        if (const OrderOperation* awaited = find(operation_id)) {
            const auto& progress = awaited->progress;
            // A refusal by the worker or by the provider is final. The recorded error is
            // preferred, as it carries the reason; the general "operationRejected" stands in when
            // none was stored.
            if (progress.worker == orders::WorkerStage::rejected ||
                progress.provider == orders::ProviderStage::rejected)
                co_return Err(progress.error.value_or(orders::order_error("operationRejected")));
            // Only the provider's acceptance ends the wait with success. The worker having taken
            // the operation is not enough, since the broker can still refuse it.
            if (progress.provider == orders::ProviderStage::accepted) co_return Result<void>{};
            if (progress.provider == orders::ProviderStage::unknown)
                co_return Err(orders::outcome_unknown_error());
        }
        // Reached while the operation is still pending. Without the pause the loop would send the
        // journal one command after another.
        co_await ozmira_shared::async::sleep_for(kAmendmentOutcomePoll);
    }
}

// The check a dispatch carries for the chain's own two steps: the route is still current and the
// parent's deadline has not come.
HandoffRecheck recheck_operation_route_and_deadline(const platform::shell::AppHandle& app,
                                                    const AmendmentRoute& route,
                                                    std::uint64_t parent_deadline_ms,
                                                    const ozmira_shared::async::WallClock& clock) {
    // App and route are copied, so the check can outlive the caller's frame. The clock is held by
    // reference and must outlive the check; it belongs to the executor.
    return [app, route, parent_deadline_ms, &clock]() -> Result<void> {
        auto current = operation_state_route_check(app, route);
        if (!current) return current;
        if (clock.now_unix_ms() >= parent_deadline_ms) return Err(orders::outcome_unknown_error());
        return {};
    };
}

// The check for a withdrawal. It has no deadline test, because an unknown chain may be withdrawn
// long after its own deadline; with the test of `recheck_operation_route_and_deadline` such a
// cancel would be refused each time.
HandoffRecheck recheck_amendment_operation(const platform::shell::AppHandle& app,
                                           const AmendmentRoute& route, OrderOperation parent) {
    return [app, route, parent = std::move(parent)]() -> Result<void> {
        auto belongs = ensure_amendment_route(route, parent);
        if (!belongs) return belongs;
        return operation_state_route_check(app, route);
    };
}

// Makes sure the chain's child is no longer open: reads it back from the worker, and cancels it by
// its native id if it has not ended. Success means that the child had ended already or that the
// provider accepted the cancel. Nothing is written to the chain's phase here; the callers do that.
boost::asio::awaitable<Result<void>> withdraw_amendment_child(platform::shell::AppHandle app,
                                                              const AmendmentRoute& route,
                                                              OrderOperation operation) {
    auto belongs = ensure_amendment_route(route, operation);
    if (!belongs) co_return Err(std::move(belongs).error());
    const auto& amendment = *operation.amendment;
    // The child's client id stands in only when no native id was ever noted.
    const std::string child = amendment.child_native_id.value_or(amendment.child_id);
    // The route check above proved that there is exactly one account, which makes `front()` valid.
    const std::string account = operation.identity.accounts.front();
    std::vector<std::string> child_ids{child};
    auto asking =
        request_amendment_state(app, route, account, std::move(child_ids), std::nullopt, false);
    auto snapshot = co_await std::move(asking);
    if (!snapshot) co_return Err(std::move(snapshot).error());
    if (snapshot->orders.empty()) co_return Err(orders::outcome_unknown_error());
    const np::Order& reported = snapshot->orders.front();
    // A child that filled, was cancelled or was rejected leaves nothing to cancel, so the
    // withdrawal succeeds without sending anything.
    if (amendment_order_ended(reported)) co_return Result<void>{};
    // The cancel can name the order only by the id the broker knows. Without it the child may
    // still be open, so the outcome stays unknown.
    if (!reported.original_order_id) co_return Err(orders::outcome_unknown_error());

    np::OutrightOrderRequest request;
    request.connection_id = route.connection_id();
    request.routing_account = account;
    request.action = np::OutrightOrderAction{
        np::CancelOutrightOrder{*reported.original_order_id, reported.order_type}};
    // The child's client order id joins the scope, so the broker's update of the child settles
    // this cancel.
    auto scope = cancel_by_native_id_scope(request, amendment.child_id);
    const auto* wall = co_await amendment_wall_clock();
    auto built = build_outright_operation(route.owner_profile(),
                                          np::TargetedOutrightOrderRequest{route.target(), request},
                                          std::move(scope), route.target(), *wall);
    if (!built) co_return Err(std::move(built).error());
    // Copied out because `built` is moved into the body writer below, while the id is still needed
    // for the wait. Unlike the chain's two steps, this cancel keeps the id it was built with.
    const orders::OperationIdentity identity = built->operation;
    // The wait is bounded by the withdrawal's own deadline: a chain settled long after its own
    // deadline still gets the full window.
    OrderOperation working = operation;
    // Only the copy for the wait is changed. With a chain deadline of 10000, a withdrawal at 50000
    // would otherwise give up in its first round.
    working.identity.deadline_ms = identity.deadline_ms;
    auto subject = amendment_ops_subject(route);
    if (!subject) co_return Err(std::move(subject).error());
    DispatchContext context{route.client, recheck_amendment_operation(app, route, operation), {}};
    auto dispatching = dispatch_order_operation(app, route.owner_profile(), identity,
                                                amendment_body_writer(std::move(*built)),
                                                std::move(*subject), std::move(context));
    auto dispatched = co_await std::move(dispatching);
    // An error of the dispatch ends the withdrawal before any wait: the child is not reported as
    // gone.
    if (!dispatched) co_return Err(std::move(dispatched).error());
    auto waiting = await_operation_outcome(app, route, std::move(working), identity.operation_id);
    co_return co_await std::move(waiting);
}

// Clears up a chain of unknown phase after a cancel request: the child is withdrawn first, and
// only then is the chain recorded as withdrawn. If the withdrawal fails the phase stays unknown,
// so a later cancel or reconcile can try again.
boost::asio::awaitable<Result<void>> settle_unknown_amendment(platform::shell::AppHandle app,
                                                              const AmendmentRoute& route,
                                                              OrderOperation operation) {
    auto withdrawing = withdraw_amendment_child(app, route, operation);
    auto withdrawn = co_await std::move(withdrawing);
    if (!withdrawn) co_return Err(std::move(withdrawn).error());
    // Set on the copy that is about to be written, so the flag and the new phase reach the journal
    // together. The successful withdrawal has already proved that `amendment` is set.
    operation.amendment->child_terminal = true;
    auto recording =
        apply_amendment_reconcile(app, route, operation, AmendmentPhase::withdrawn, std::nullopt);
    co_return co_await std::move(recording);
}

// ---- the workflow -----------------------------------------------------------------------------

bool is_outcome_uncertain(const AmendApiError& error) {
    // Reasons that leave open whether the broker acted. The workflow turns them into the phase
    // "unknown", which a reconcile takes up, and the rest into "failed", which it leaves alone. A
    // new reason that can arise after an order was sent therefore has to be added here, together
    // with the array's size.
    static constexpr std::array<std::string_view, 13> kUncertainReasons = {
        "reconciliationRequired", "staleSession",     "connectionLost",
        "requestDisconnected",    "queryTimeout",     "queryFailed",
        "callbackOverflow",       "nativeTimeout",    "nativeFailure",
        "orderUnresolved",        "operationInvalid", "operationJournalUnavailable",
        "amendmentUnresolved"};
    // A catalogue error without a reason carries its bare code as key (a transport failure's
    // OR0001): it says nothing of what the broker did.
    if (!error.error_key || error.error_key->find('.') == std::string::npos) return true;
    const std::string_view key = *error.error_key;
    // Matched by the end of the key, so whatever stands before the reason does not matter. It also
    // means that a longer reason ending in one of these words would match.
    return std::any_of(kUncertainReasons.begin(), kUncertainReasons.end(),
                       [&](std::string_view reason) { return key.ends_with(reason); });
}

namespace {

// Selects three things in `send_amendment_step`: the reserved operation id, the ids in the scope
// and whether the request carries the amendment guard.
enum class AmendmentStep : std::uint8_t { cancel_original, submit_child };

// Builds the step's request and identity (the id the amendment reserved for it, a deadline no
// later than the parent's) and sends it through the dispatch with the route and deadline re-check.
boost::asio::awaitable<Result<void>> send_amendment_step(platform::shell::AppHandle app,
                                                         const AmendmentRoute& route,
                                                         const OrderOperation& operation,
                                                         AmendmentStep step,
                                                         np::OutrightOrderAction action) {
    // Takes action, identity and deadline from the record, so the record must already hold the
    // reserved ids. It returns the dispatch's result only; whether the broker accepted is for
    // `await_operation_outcome` to find out.
    if (!operation.amendment) co_return Err(orders::order_error("amendmentInvalid"));
    const auto& amendment = *operation.amendment;
    np::OutrightOrderRequest request;
    if (step == AmendmentStep::submit_child) {
        // The child may go out only under the native id the worker reserved. A reservation answer
        // that brought no id is stopped here, before anything is sent.
        if (!amendment.child_native_id) co_return Err(orders::order_error("amendmentInvalid"));
        // The guard sends the chain's native ids, its desired total and the reserved child id
        // along with the order, so the worker has the limits of the chain at hand when the child
        // reaches it.
        request.amendment = ozmira_shared::dtos::orders::AmendmentGuard{
            amendment.native_ids, amendment.desired_total, *amendment.child_native_id};
    }
    request.connection_id = route.connection_id();
    if (!operation.identity.accounts.empty())
        request.routing_account = operation.identity.accounts.front();
    request.action = std::move(action);
    // The cancel names its order by native id, so the client order id of the original is added.
    // The child is submitted under its own client id, and the usual scope covers it.
    auto scope = step == AmendmentStep::cancel_original
                     ? cancel_by_native_id_scope(request, amendment.original_id)
                     : orders::outright_operation_scope(request);
    const auto* wall = co_await amendment_wall_clock();
    auto built = build_outright_operation(route.owner_profile(),
                                          np::TargetedOutrightOrderRequest{route.target(), request},
                                          std::move(scope), route.target(), *wall);
    if (!built) co_return Err(std::move(built).error());
    orders::OperationIdentity identity = built->operation;
    // The reserved ids replace the built one. `amendment_withdrawn_result` recognises the chain's
    // steps by them, and a reconcile finds the child's submission through `submit_operation_id`.
    identity.operation_id = step == AmendmentStep::cancel_original ? amendment.cancel_operation_id
                                                                   : amendment.submit_operation_id;
    // A step may not outlast its chain: a step built to run until 12000 under a parent that ends
    // at 10000 goes out with 10000. A nearer deadline of its own is kept.
    identity.deadline_ms = std::min(identity.deadline_ms, operation.identity.deadline_ms);
    auto subject = amendment_ops_subject(route);
    if (!subject) co_return Err(std::move(subject).error());
    DispatchContext context{
        route.client,
        recheck_operation_route_and_deadline(app, route, operation.identity.deadline_ms, *wall),
        {}};
    auto dispatching = dispatch_order_operation(app, route.owner_profile(), std::move(identity),
                                                amendment_body_writer(std::move(*built)),
                                                std::move(*subject), std::move(context));
    co_return co_await std::move(dispatching);
}

// The journal's current copy of one operation of the owner.
boost::asio::awaitable<Result<OrderOperation>> reload_operation(platform::shell::AppHandle app,
                                                                const AmendmentRoute& route,
                                                                std::string operation_id) {
    // Goes through the listing to get its two route checks, then picks the record by id.
    auto listing = list_amendment_operations(app, route);
    auto listed = co_await std::move(listing);
    if (!listed) co_return Err(std::move(listed).error());
    for (auto& record : *listed)
        if (record.identity.operation_id == operation_id) co_return std::move(record);
    co_return Err(orders::outcome_unknown_error());
}

// A phase change without an error, for the steps that went as planned. The caller's operation is
// replaced by the stored record.
boost::asio::awaitable<Result<void>> persist_amendment_phase(platform::shell::AppHandle app,
                                                             const AmendmentRoute& route,
                                                             OrderOperation& operation,
                                                             AmendmentPhase phase) {
    co_return co_await apply_amendment_reconcile(std::move(app), route, operation, phase,
                                                 std::nullopt);
}

}  // namespace

// Runs the chain in a fixed order: check, cancel, check again, reserve, submit, confirm. Each
// phase is journaled before the step it announces, so a chain that stops midway can be judged from
// its record. `operation` and `requested` are references because the caller needs the state
// reached when an error ends the run.
boost::asio::awaitable<Result<void>> execute_amendment(platform::shell::AppHandle app,
                                                       const AmendmentRoute& route,
                                                       OrderOperation& operation,
                                                       np::NewOutrightOrder& requested) {
    if (!operation.amendment) co_return Err(orders::order_error("amendmentInvalid"));
    // Ids and totals are read from this copy throughout, as `operation` is replaced by the
    // journal's record at every phase change.
    const orders::Amendment starting = *operation.amendment;
    const std::string account = requested.trader_account;

    // Before the cancel: the chain's fills, and the child the worker would take.
    auto pre = co_await request_amendment_state(app, route, account, starting.native_ids,
                                                std::nullopt, false);
    if (!pre) co_return Err(std::move(pre).error());
    auto fills_before = orders::amendment_chain_filled_total(pre->orders);
    if (!fills_before) co_return Err(std::move(fills_before).error());
    // The desired total covers the whole chain, fills included. With fills of 2 and 1 the total
    // filled is 3: a wish for 2 is refused here, 3 leaves nothing to submit, and 5 needs a child
    // of 2 lots. The original has not been touched yet, so a refusal costs nothing.
    if (starting.desired_total < *fills_before)
        co_return Err(orders::order_error("amendmentBelowFills"));
    if (starting.desired_total > *fills_before) {
        np::NewOutrightOrder candidate = requested;
        candidate.lots = starting.desired_total - *fills_before;
        // Puts the child to the worker without reserving. A child it would refuse is thus found
        // out while the original still stands; after the cancel the account would be left with
        // neither order.
        auto checked = co_await request_amendment_state(app, route, account, starting.native_ids,
                                                        std::move(candidate), false);
        if (!checked) co_return Err(std::move(checked).error());
    }
    // Journaled before the cancel goes out. If the write is refused, no cancel is sent.
    auto cancelling =
        co_await persist_amendment_phase(app, route, operation, AmendmentPhase::cancelling);
    if (!cancelling) co_return cancelling;

    // The cancel of the chain's current order; its result is reported only after the chain is
    // checked again.
    if (starting.native_ids.empty()) co_return Err(orders::order_error("amendmentInvalid"));
    // The last native id is the order now at the broker: `start_order_amendment` appends it after
    // those of earlier links. The earlier ids stay in the list for their fills.
    np::OutrightOrderAction cancel{
        np::CancelOutrightOrder{starting.native_ids.back(), requested.order_type}};
    Result<void> cancel_result = co_await send_amendment_step(
        app, route, operation, AmendmentStep::cancel_original, std::move(cancel));
    // There is only something to wait for if the cancel was dispatched; otherwise the dispatch
    // error is kept as the result.
    if (cancel_result) {
        cancel_result =
            co_await await_operation_outcome(app, route, operation, starting.cancel_operation_id);
    }

    // Asked whether the cancel succeeded or not, because the original may have filled in the
    // meantime and the cancel's result alone does not show it.
    auto post = co_await request_amendment_state(app, route, account, starting.native_ids,
                                                 std::nullopt, false);
    if (!post) co_return Err(std::move(post).error());
    if (operation.amendment) {
        auto filled = orders::amendment_chain_filled_total(post->orders);
        if (!filled) co_return Err(std::move(filled).error());
        operation.amendment->filled = *filled;
    }
    // Comes before the cancel's own error: a cancel refused because the order had filled is no
    // failure of the chain. No child is submitted in this case.
    if (!post->orders.empty() && post->orders.back().status == np::CanonicalOrderStatus::filled) {
        co_return co_await persist_amendment_phase(app, route, operation,
                                                   AmendmentPhase::original_filled);
    }
    // The original was not filled and its cancel was not confirmed, so no child may follow: both
    // orders could be open at once.
    if (!cancel_result) co_return cancel_result;

    // Works out from the chain's orders after the cancel how many lots are still to be submitted.
    // With 5 desired and 3 filled before the cancel, one more fill during it leaves 1 and not 2,
    // which is why the earlier figure is not reused.
    auto resolved = orders::resolve_amendment(starting, post->orders);
    if (!resolved) co_return Err(std::move(resolved).error());
    if (operation.amendment) {
        auto filled = orders::amendment_chain_filled_total(post->orders);
        if (!filled) co_return Err(std::move(filled).error());
        operation.amendment->filled = *filled;
        operation.amendment->original_cancelled = true;
    }
    // Fills that came in during the cancel can reach the desired total. The chain then ends
    // without a child.
    if (resolved->remaining == 0) {
        co_return co_await persist_amendment_phase(app, route, operation,
                                                   AmendmentPhase::target_met);
    }

    // The child: reserved with the worker, journaled as "submitting" with its reserved id, sent.
    requested.lots = resolved->remaining;
    // `requested` now carries the remaining lots, so the worker checks and reserves exactly the
    // order that is sent below.
    auto reserved =
        co_await request_amendment_state(app, route, account, starting.native_ids, requested, true);
    if (!reserved) co_return Err(std::move(reserved).error());
    // Set before the phase change, so that the record marked "submitting" already names the child.
    // A withdrawal or reconcile needs this id to find an order whose submission was never
    // confirmed.
    if (operation.amendment) operation.amendment->child_native_id = reserved->reservation;
    auto submitting =
        co_await persist_amendment_phase(app, route, operation, AmendmentPhase::submitting);
    if (!submitting) co_return submitting;
    np::OutrightOrderAction add{requested};
    auto sent = co_await send_amendment_step(app, route, operation, AmendmentStep::submit_child,
                                             std::move(add));
    // Returned without a further phase change; the workflow task decides from the error whether
    // the chain is failed or unknown.
    if (!sent) co_return sent;
    auto accepted =
        co_await await_operation_outcome(app, route, operation, starting.submit_operation_id);
    if (!accepted) co_return accepted;

    // The local copy dates from before the wait. A cancel request may have marked the chain
    // withdrawn since, and the journal may have noted more about the child.
    auto reloaded = co_await reload_operation(app, route, operation.identity.operation_id);
    if (!reloaded) co_return Err(std::move(reloaded).error());
    operation = std::move(*reloaded);
    if (!operation.amendment || !operation.amendment->child_native_id)
        co_return Err(orders::outcome_unknown_error());
    // The child is read back even though the provider accepted it, to learn whether it has ended
    // already and which native id it really carries.
    std::vector<std::string> child_ids{*operation.amendment->child_native_id};
    auto child = co_await request_amendment_state(app, route, account, std::move(child_ids),
                                                  std::nullopt, false);
    if (!child) co_return Err(std::move(child).error());
    if (operation.amendment && !child->orders.empty())
        note_child_answer(*operation.amendment, child->orders.front());
    if (!operation.amendment->withdrawn) {
        auto completed =
            co_await persist_amendment_phase(app, route, operation, AmendmentPhase::completed);
        if (!completed) co_return completed;
        // A withdrawal that came while the child was on its way: the journal kept its record.
        if (!operation.amendment || !operation.amendment->withdrawn) co_return Result<void>{};
    }
    // Reached when the record says withdrawn, before or after the attempt to complete it. The
    // child is live by now, so it has to be cancelled before the chain may be called withdrawn.
    auto withdrawing = co_await withdraw_amendment_child(app, route, operation);
    if (!withdrawing) co_return withdrawing;
    co_return co_await persist_amendment_phase(app, route, operation, AmendmentPhase::withdrawn);
}

// Owns the route, the operation and the order for the whole run, since `execute_amendment` works
// on references to them. It bounds the run by the operation's deadline and gives a run that ends
// in an error its final phase.
boost::asio::awaitable<Result<void>> amendment_workflow_task(platform::shell::AppHandle app,
                                                             AmendmentRoute route,
                                                             OrderOperation operation,
                                                             np::NewOutrightOrder requested) {
    const auto executor = co_await boost::asio::this_coro::executor;
    auto& clock = ozmira_shared::async::clock_of(executor);
    const std::uint64_t now_ms = ozmira_shared::async::wall_clock_of(executor).now_unix_ms();
    const std::uint64_t deadline_ms = operation.identity.deadline_ms;
    // The comparison keeps the unsigned subtraction from wrapping: a deadline of 10000 seen at
    // 10400 gives 0, not a huge wait.
    const std::uint64_t left_ms = deadline_ms > now_ms ? deadline_ms - now_ms : 0;
    auto executing = execute_amendment(app, route, operation, requested);
    auto bounded = co_await ozmira_shared::async::timeout(clock, std::chrono::milliseconds(left_ms),
                                                          std::move(executing));
    // Running out of time says nothing of what the broker did with the orders already sent, so it
    // becomes an unknown outcome.
    Result<void> result = bounded ? std::move(*bounded) : Err(orders::outcome_unknown_error());
    if (result) co_return result;

    const AmendApiError error = result.error();
    const bool unknown = orders::has_unknown_outcome(error);
    // Logged before the closing write, so the phase shown is the one the chain had reached when it
    // stopped.
    lib::logging::log_fields(
        lib::logging::Level::Warn, kOrderAmendmentServiceLog, "Order amendment workflow stopped",
        {{"operation_id", operation.identity.operation_id},
         {"connection_id", route.connection_id()},
         {"phase", operation.amendment
                       ? std::string(codec::wire_name_of(operation.amendment->phase))
                       : std::string("None")},
         {"error_key", error.error_key.value_or("None")},
         {"outcome_unknown", unknown ? "true" : "false"}});
    // Either sign of doubt is enough for "unknown". An error ending in "queryTimeout" gives
    // unknown; "amendmentBelowFills" without the outcome-unknown mark gives failed. Calling a
    // doubtful chain failed would end it while its child might be open, as a reconcile acts on
    // unknown chains only.
    const AmendmentPhase phase =
        unknown || is_outcome_uncertain(error) ? AmendmentPhase::unknown : AmendmentPhase::failed;
    // Tried once; a refusal leaves the stored phase for the journal's sweep and the reconcile.
    auto recording = apply_amendment_reconcile(app, route, operation, phase, error);
    (void)co_await std::move(recording);
    // The caller gets the error that stopped the chain, whatever became of the write above.
    co_return Err(error);
}

// ---- the outright order command's two amendment paths ------------------------------------------

boost::asio::awaitable<Result<void>> start_order_amendment(platform::shell::AppHandle app,
                                                           np::OutrightOrderRequest request) {
    // Turns an amend request into a recorded chain and runs it. Everything up to the journal entry
    // is preparation and may fail without any order having been touched.
    const auto* amend = std::get_if<np::AmendOutrightOrder>(&request.action);
    if (!amend || !request.connection_id || !request.routing_account ||
        *request.routing_account != amend->trader_account)
        co_return Err(orders::order_error("amendmentInvalid"));
    // Copied, as `amend` points into the request.
    const np::AmendOutrightOrder payload = *amend;
    auto preparing =
        prepare_order_amendment_reconcile(app, *request.connection_id, *request.routing_account);
    auto route = co_await std::move(preparing);
    if (!route) co_return Err(std::move(route).error());
    // Only routes of kind `ctp` are amended by cancel and resubmit; the others are refused before
    // the order book or the journal is read.
    if (route->authority.route.adapter_kind != domain::broker_connection_dm::TessaroKind::ctp)
        co_return Err(orders::order_error("amendmentUnsupported"));

    auto order_state = app.try_state<state::orders_state::OrderState>();
    // The order as the book shows it: an outcome-unknown marker on it counts as its own error.
    auto found = order_state ? order_state->find_by_order_id(payload.client_order_id,
                                                             route->connection_id(), route->account)
                             : std::nullopt;
    const auto cached = found ? std::optional<np::Order>(std::move(found->order)) : std::nullopt;
    // The cached order is what the request is validated against, and it supplies the native id and
    // the default lots, so an order missing from the book cannot be amended.
    if (!cached) co_return Err(orders::order_error("amendmentInvalid"));

    auto listed = co_await list_amendment_operations(app, *route);
    if (!listed) co_return Err(std::move(listed).error());
    // The amendment that produced the order now being amended, if there is one. Its native ids,
    // desired total and chain id are carried on, so a second amendment continues the chain and
    // still counts the first one's fills.
    std::optional<orders::Amendment> earlier;
    for (const auto& operation : *listed) {
        if (!operation_matches_amendment_route(operation, route->owner_profile(), route->target(),
                                               route->account, route->route_identity))
            continue;
        const auto& a = *operation.amendment;
        // The test for a native id on the cached order is needed: both sides are optional, and two
        // empty ones would compare equal and tie the order to a chain that is not its own.
        if (a.child_id == payload.client_order_id ||
            (cached->original_order_id && a.child_native_id == cached->original_order_id)) {
            earlier = a;
            break;
        }
    }

    // The lots asked for, else the earlier link's total, else the order's own lots. An order of 10
    // that filled 4 was amended into a child of 6. If only the price is changed now, the total
    // stays 10 and, less the 4 filled, again gives 6. Taking the child's 6 as the total would
    // leave 2.
    std::optional<std::int32_t> desired = payload.lots;
    if (!desired && earlier) desired = earlier->desired_total;
    if (!desired) desired = cached->lots;
    if (!desired) co_return Err(orders::order_error("amendmentInvalid"));

    // The child's client order id is fixed before anything is sent, so the scope and the record
    // can already name it.
    auto child_id = ozmira_shared::platform::os_random::uuid_v4();
    if (!child_id)
        co_return Err(
            orders::order_error("amendmentInvalid").with_field("detail", child_id.error()));
    auto requested = orders::validate_amendment_request(*cached, payload, *child_id, *desired);
    if (!requested) co_return Err(std::move(requested).error());

    std::vector<std::string> native_ids =
        earlier ? earlier->native_ids : std::vector<std::string>{};
    // Without a native id there is nothing the cancel could name and nothing the worker could look
    // up.
    if (!cached->original_order_id) co_return Err(orders::order_error("amendmentInvalid"));
    // Must be appended last, because the last entry is the order the workflow cancels.
    native_ids.push_back(*cached->original_order_id);
    // Each further amendment of a chain adds one id, so a long chain is refused here once it
    // passes the limit.
    if (native_ids.size() > kMaxAmendmentNativeIds)
        co_return Err(orders::order_error("amendmentInvalid"));

    const auto* wall = co_await amendment_wall_clock();
    orders::OperationScope scope;
    scope.accounts = {payload.trader_account};
    scope.action = orders::OperationAction::amend;
    // The old client id, the child's client id and the native id: an update of either order can be
    // brought back to this operation.
    scope.order_ids = {payload.client_order_id, *child_id, *cached->original_order_id};
    auto identity = build_amend_operation(route->owner_profile(), payload, std::move(scope),
                                          route->target(), *wall);
    if (!identity) co_return Err(std::move(identity).error());

    // Both step ids are drawn now and stored with the intent. They are known to the journal before
    // the steps exist, so a reader of the record can look up either step.
    auto cancel_id = ozmira_shared::platform::os_random::uuid_v4();
    auto submit_id = ozmira_shared::platform::os_random::uuid_v4();
    // Written out while `requested` still holds the order; it is moved into the workflow task
    // below.
    auto requested_text = codec::write_text(*requested);
    if (!cancel_id || !submit_id || !requested_text)
        co_return Err(orders::order_error("amendmentInvalid"));

    orders::Amendment amendment;
    amendment.route_identity = route->route_identity;
    // The first native id of the chain's first order names the chain, and later links take it over
    // unchanged.
    amendment.chain_id = earlier ? earlier->chain_id : native_ids.front();
    amendment.original_id = payload.client_order_id;
    amendment.child_id = *child_id;
    amendment.native_ids = std::move(native_ids);
    amendment.desired_total = *desired;
    // What the total was before this change: the earlier link's desired total, or the order's own
    // lots for a first amendment.
    amendment.original_total =
        earlier ? std::optional<std::int32_t>(earlier->desired_total) : cached->lots;
    amendment.phase = AmendmentPhase::validating;
    amendment.cancel_operation_id = std::move(*cancel_id);
    amendment.submit_operation_id = std::move(*submit_id);
    amendment.requested_order = std::move(*requested_text);

    OrderOperation intent;
    intent.identity = std::move(*identity);
    intent.progress.milestones.backend = {true, true};
    intent.progress.worker = orders::WorkerStage::pending;
    intent.progress.provider = orders::ProviderStage::pending;
    intent.amendment = std::move(amendment);
    // The intent is journaled before the workflow starts. If it cannot be stored, no cancel and no
    // child is sent.
    JournalCommand record = journal_command::RecordIntent{intent};
    auto recorded = co_await submit_journal_command(app, route->owner_profile(), std::move(record));
    if (!recorded) co_return Err(std::move(recorded).error());
    // The journal's copy is preferred, since later phase changes start from what it holds.
    if (!recorded->empty()) intent = recorded->front();

    // Its own task: the chain goes on to its end even when the command's caller goes away.
    auto task = app.runtime().spawn(
        amendment_workflow_task(app, std::move(*route), std::move(intent), std::move(*requested)));
    auto joined = co_await task.join();
    // The task ended without giving a result, so what it had sent by then cannot be told.
    if (!joined) co_return Err(orders::outcome_unknown_error());
    co_return std::move(*joined);
}

// Settles what a cancel means for an order that is part of an amendment. `go_on` lets the usual
// cancel proceed, `settled` says that the child has been dealt with and no further cancel is
// needed, and an error stops the cancel.
boost::asio::awaitable<Result<AmendmentCancelCheck>> check_cancel_during_amendment(
    platform::shell::AppHandle app, np::OutrightOrderRequest request) {
    const auto* cancel = std::get_if<np::CancelOutrightOrder>(&request.action);
    // Not a cancel, or not tied to one connection and account: no chain can be looked up, so the
    // request takes its usual way.
    if (!cancel || !request.connection_id || !request.routing_account)
        co_return AmendmentCancelCheck::go_on;
    const std::string order_id = cancel->client_order_id;
    auto preparing =
        prepare_order_amendment_reconcile(app, *request.connection_id, *request.routing_account);
    auto route = co_await std::move(preparing);
    if (!route) co_return Err(std::move(route).error());
    // The journal marks the chain that the order belongs to as withdrawn and answers with the
    // operations concerned. A workflow still running sees the mark at its next look at the record
    // and acts on it.
    JournalCommand withdraw = journal_command::WithdrawAmendment{
        route->route_identity, *request.connection_id, *request.routing_account, order_id};
    auto changed =
        co_await submit_journal_command(app, route->owner_profile(), std::move(withdraw));
    if (!changed) co_return Err(std::move(changed).error());
    auto current = operation_state_route_check(app, *route);
    if (!current) co_return Err(std::move(current).error());
    for (const auto& operation : *changed) {
        if (!operation.amendment) continue;
        auto belongs = ensure_amendment_route(*route, operation);
        if (!belongs) co_return Err(std::move(belongs).error());
        const auto& a = *operation.amendment;
        // The child is on its way, so it can neither be called absent nor reliably cancelled from
        // here. The mark is set, and `execute_amendment` withdraws the child itself once it is
        // confirmed; the caller is told that the outcome is open.
        if (a.phase == AmendmentPhase::submitting) co_return Err(amendment_unresolved_unknown());
        // In the remaining phases this function has nothing to settle and leaves the order to the
        // usual cancel.
        if (a.phase != AmendmentPhase::unknown) continue;
        // Without the child's native id it cannot be shown whether a child exists at the broker,
        // so the chain is left unknown.
        if (!a.child_native_id) co_return Err(amendment_unresolved_unknown());
        auto settling = settle_unknown_amendment(app, *route, operation);
        auto settled = co_await std::move(settling);
        if (!settled) co_return Err(std::move(settled).error());
        // The withdrawal has covered the child. Sending the usual cancel as well would aim at an
        // order that is already gone.
        co_return AmendmentCancelCheck::settled;
    }
    co_return AmendmentCancelCheck::go_on;
}

// Settles a chain of unknown phase from what the worker reports now. It sends no order and no
// cancel: it reads the chain, then the child if one was submitted, and records the phase these
// facts support. Where they support none it returns an error and the chain stays unknown for
// another try.
boost::asio::awaitable<Result<void>> reconcile_order_amendment(platform::shell::AppHandle app,
                                                               std::string connection_id,
                                                               std::string account,
                                                               std::string client_order_id) {
    using S = np::CanonicalOrderStatus;
    auto preparing = prepare_order_amendment_reconcile(app, connection_id, account);
    auto route = co_await std::move(preparing);
    if (!route) co_return Err(std::move(route).error());
    auto listed = co_await list_amendment_operations(app, *route);
    if (!listed) co_return Err(std::move(listed).error());
    auto chosen =
        find_amendment_operation(*listed, *route, connection_id, account, client_order_id);
    if (!chosen) co_return Err(orders::order_error("amendmentUnresolved"));
    OrderOperation operation = std::move(*chosen);
    orders::Amendment& amendment = *operation.amendment;
    // Other phases are either still being worked on or already final, so calling this again for a
    // settled chain changes nothing.
    if (amendment.phase != AmendmentPhase::unknown) co_return Result<void>{};

    auto first = co_await request_amendment_state(app, *route, account, amendment.native_ids,
                                                  std::nullopt, false);
    if (!first) co_return Err(std::move(first).error());
    // Judged by the chain's last order, the one the cancel was meant for. It is stored with the
    // phase below.
    amendment.original_cancelled =
        !first->orders.empty() && first->orders.back().status == S::cancelled;
    auto filled = orders::amendment_chain_filled_total(first->orders);
    if (!filled) co_return Err(std::move(filled).error());
    amendment.filled = *filled;

    // Points into `listed`, which must stay in place until the last use.
    const OrderOperation* submission = nullptr;
    for (const auto& record : *listed)
        if (record.identity.operation_id == amendment.submit_operation_id) {
            submission = &record;
            break;
        }
    std::optional<AmendApiError> stop_error;
    // An error found here means that the submission itself was stopped, so there is no child to
    // ask for.
    if (submission) stop_error = orders::amendment_stopped_error(*submission);

    // The value that stands when the submission was stopped, as neither branch below is then
    // taken.
    AmendmentPhase phase = AmendmentPhase::failed;
    // The child is asked for only when it had a reserved id, its submission was journaled and
    // nothing stopped it. A reserved id alone does not prove that an order was sent.
    if (amendment.child_native_id && submission && !stop_error) {
        std::vector<std::string> child_ids{*amendment.child_native_id};
        auto second = co_await request_amendment_state(app, *route, account, std::move(child_ids),
                                                       std::nullopt, false);
        if (!second) co_return Err(std::move(second).error());
        if (second->orders.empty()) co_return Err(orders::outcome_unknown_error());
        const np::Order child = second->orders.front();
        const bool rejected = child.status == S::rejected;
        if (rejected && child.error) stop_error = child.error;
        // A missing or in-between status does not settle anything, so the chain stays unknown.
        const bool known = child.status == S::working || child.status == S::filled ||
                           child.status == S::cancelled || rejected ||
                           child.status == S::part_filled;
        if (!known) co_return Err(orders::outcome_unknown_error());
        // The user withdrew the chain but the child is still open. Recording "withdrawn" would
        // hide a live order; a further cancel of the order takes the path that withdraws it.
        if (amendment.withdrawn && (child.status == S::working || child.status == S::part_filled))
            co_return Err(amendment_unresolved_unknown());
        // The child's own outcome, as found, is recorded first.
        JournalCommand provider = journal_command::ProviderResult{
            operation.identity.target,
            orders::ProviderOperationResult{amendment.submit_operation_id, account, !rejected,
                                            false, child.error}};
        // If this write fails the chain's phase is left alone, so the next reconcile starts again
        // from "unknown".
        auto recorded =
            co_await submit_journal_command(app, route->owner_profile(), std::move(provider));
        if (!recorded) co_return Err(std::move(recorded).error());
        note_child_answer(amendment, child);
        // A withdrawal decides before a rejection: a withdrawn chain whose child was rejected ends
        // as withdrawn, not failed, and records no error.
        phase = amendment.withdrawn ? AmendmentPhase::withdrawn
                : rejected          ? AmendmentPhase::failed
                                    : AmendmentPhase::completed;
    } else if (!stop_error) {
        // No child to judge by, so the chain's last order decides, and it has to carry a status.
        if (first->orders.empty() || !first->orders.back().status)
            co_return Err(orders::outcome_unknown_error());
        const S last = *first->orders.back().status;
        if (last == S::filled) {
            // The original filled before its cancel took effect, the same ending the workflow
            // records in that case.
            phase = AmendmentPhase::original_filled;
        } else if (last == S::working || last == S::cancelled || last == S::rejected ||
                   last == S::part_filled) {
            // Whether the original still works or is gone, no replacement was submitted, so the
            // amendment did not take place.
            phase = AmendmentPhase::failed;
        } else {
            co_return Err(orders::outcome_unknown_error());
        }
    }
    std::optional<AmendApiError> recorded_error;
    // Only a failed chain carries an error: the one that stopped it if known, otherwise the
    // general "amendmentStopped".
    if (phase == AmendmentPhase::failed)
        recorded_error = stop_error.value_or(orders::order_error("amendmentStopped"));
    // The write also carries the fills, the cancelled flag and the child's details set on
    // `amendment` above, which refers into `operation`.
    auto applied = co_await apply_amendment_reconcile(app, *route, operation, phase,
                                                      std::move(recorded_error));
    if (!applied) co_return applied;

    // The chain's orders show the settled amendment at once, on the route's worker.
    operation.identity.target = route->target();
    // Uses the record returned by the journal, and only after the write succeeded, so the windows
    // do not show a phase that was not stored.
    metadata_services::apply_operation_outcome_routed(app, route->owner_profile(), operation);
    co_return Result<void>{};
}

// Bundles the two entry points as callables, so the outright order command can be given them
// without calling this file's functions by name.
OutrightAmendmentPaths outright_amendment_paths() {
    OutrightAmendmentPaths paths;
    paths.start_amendment =
        [](platform::shell::AppHandle app, np::OutrightOrderRequest request,
           OutrightAdmission admission) -> boost::asio::awaitable<Result<void>> {
        // The connection the command was admitted for replaces the one in the request, so a
        // request that named none can still be amended.
        request.connection_id = admission.route.connection_id;
        auto starting = start_order_amendment(std::move(app), std::move(request));
        co_return co_await std::move(starting);
    };
    paths.cancel_during_amendment =
        [](platform::shell::AppHandle app, np::OutrightOrderRequest request,
           OutrightAdmission admission) -> boost::asio::awaitable<std::optional<Result<void>>> {
        // An empty result means that this path has nothing to say and the usual cancel goes on.
        // For other kinds that is decided without asking the journal.
        if (admission.route.adapter_kind != domain::broker_connection_dm::TessaroKind::ctp)
            co_return std::nullopt;
        auto checking = check_cancel_during_amendment(std::move(app), std::move(request));
        auto checked = co_await std::move(checking);
        // A failed check is a final answer and not an empty one: otherwise the usual cancel would
        // be sent while the chain's state is open.
        if (!checked) co_return Result<void>(Err(std::move(checked).error()));
        // Success here ends the command, because the chain's withdrawal has already done the
        // cancel's work.
        if (*checked == AmendmentCancelCheck::settled) co_return Result<void>(ozmira_shared::Ok);
        co_return std::nullopt;
    };
    return paths;
}

}  // namespace ozmira_halvo::services::orders_services
