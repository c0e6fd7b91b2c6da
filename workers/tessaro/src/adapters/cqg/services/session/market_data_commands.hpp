// How a change of the wanted market data reaches the CQG server: a reconciliation actor per kind
// (price, depth) turns the desktop program's wanted sets into two symbol lists, an applier bound
// to one session puts them on that session's second lane as one command, and inside the session
// the batch sender plans the change, resolves what has no contract yet and writes at most three
// subscription messages (price, depth, unsubscribe). After a new logon a restorer asks for
// everything the actor holds on the new session.
//
// The wanted map follows the wire: once a batch is written its symbols' entries are stored, so a
// later failure never leaves the map claiming less (or more) than the server was sent.
#pragma once

#include <atomic>
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "adapters/cqg/domain/metadata/contract_cache.hpp"
#include "adapters/cqg/services/session/cqg_session_context.hpp"
#include "infra/transport/bounded_sink.hpp"
#include "main/result.hpp"
#include "ozmira_shared/async/oneshot.hpp"
#include "ozmira_shared/async/queue.hpp"
#include "ozmira_shared/async/watch.hpp"
#include "ozmira_shared/error/api_error.hpp"
#include "ozmira_shared/nats/nats_payload/market_data_subscription.hpp"

namespace tessaro::adapters::cqg::services::session {

using ozmira_shared::error::ApiError;

enum class CqgMarketDataKind : std::uint8_t { price = 0, depth = 1 };

// --- commands on the session's lanes ---------------------------------------------------------

// Puts the command on its lane without waiting (kind 2 the first lane, every other the second);
// a full or closed lane hands it back.
Result<void, CqgSessionCommand> send_cqg_session_command(const CqgSessionHandles& handles,
                                                         CqgSessionCommand command);

// One price (depth) change through the session, waiting for its answer without a deadline of its
// own: MD2103 (MD2122) "...requestDropped" when the lane refused it or the runtime released it.
boost::asio::awaitable<Result<void>> apply_cqg_market_data_command(
    const CqgSessionHandles& handles, std::vector<std::string> to_subscribe,
    std::vector<std::string> to_unsubscribe);
boost::asio::awaitable<Result<void>> apply_cqg_dom_market_data_command(
    const CqgSessionHandles& handles, std::vector<std::string> to_subscribe,
    std::vector<std::string> to_unsubscribe);

// MD2122 "CQG DOM market-data session dropped before apply completed", key
// "MD2122.requestDropped".
ApiError cqg_dom_apply_dropped();

class CqgMarketDataApplier {
public:
    virtual ~CqgMarketDataApplier() = default;
    virtual boost::asio::awaitable<Result<void>> apply(std::vector<std::string> to_subscribe,
                                                       std::vector<std::string> to_unsubscribe) = 0;
};

class CqgMarketDataRestorer {
public:
    virtual ~CqgMarketDataRestorer() = default;
    virtual boost::asio::awaitable<Result<void>> restore(std::vector<std::string> symbols) = 0;
};

// The applier and restorer of a kind, each holding its own copy of the session's handles.
std::unique_ptr<CqgMarketDataApplier> make_cqg_market_data_applier(CqgMarketDataKind kind,
                                                                   CqgSessionHandles handles);
std::unique_ptr<CqgMarketDataRestorer> make_cqg_market_data_restorer(CqgMarketDataKind kind,
                                                                     CqgSessionHandles handles);

// --- reconciliation requests -------------------------------------------------------------------

// One entry of a reconciler's queue. `Reconcile` replaces one owner's wanted set (`symbols`, the
// owner's whole set) and has the difference applied through `sender`; `Resync`, sent after a new
// logon, subscribes every wanted symbol again through `sender` on the new session. Either way
// `reply` takes the outcome once the session has answered.
struct CqgReconcilerCommand {
    struct Reconcile {
        std::vector<std::string> symbols;
        ozmira_shared::nats::nats_payload::SubscriptionOwner owner =
            ozmira_shared::nats::nats_payload::SubscriptionOwner::halvo;
        std::unique_ptr<CqgMarketDataApplier> sender;
        ozmira_shared::async::OneshotSender<Result<void>> reply;
    };
    struct Resync {
        std::unique_ptr<CqgMarketDataRestorer> sender;
        ozmira_shared::async::OneshotSender<Result<void>> reply;
    };
    std::variant<Reconcile, Resync> step;
};

inline constexpr std::size_t kCqgReconcileQueue = 128;

// The actor of a kind, created on first use and kept for the context's life.
std::shared_ptr<CqgReconciliationActor> cqg_reconciliation_actor(CqgSessionContext& context,
                                                                 CqgMarketDataKind kind);
// The actor of a kind when one was created, else null (a restore needs none).
std::shared_ptr<CqgReconciliationActor> existing_cqg_reconciliation_actor(
    CqgSessionContext& context, CqgMarketDataKind kind);
// Queues the request without waiting: MD1002 "market-data reconciliation queue is full" or
// "market-data reconciliation actor is unavailable" (no key), the request released.
Result<void> enqueue_cqg_reconciliation(CqgReconciliationActor& actor,
                                        CqgReconcilerCommand command);
// MD1002 "market-data reconciliation actor is unavailable", no key.
ApiError cqg_reconciliation_unavailable();
// Shuts down both reconcilers that were created (shutdown_cqg_subscription_reconciler), waiting
// at most `limit` for each: the request being applied is answered "market-data reconciliation
// actor is shutting down", those still queued are dropped (their requesters see "unavailable").
boost::asio::awaitable<void> shutdown_cqg_reconciliation_actors(CqgSessionContext& context,
                                                                std::chrono::milliseconds limit);

// --- subscription batches inside the session ---------------------------------------------------

struct CqgSubscriptionFlags {
    bool price = false;
    bool dom = false;
    friend bool operator==(const CqgSubscriptionFlags&, const CqgSubscriptionFlags&) = default;
};
using CqgWantedSubscriptions =
    std::unordered_map<std::string, CqgSubscriptionFlags, domain::metadata::CqgSymbolKeyHash,
                       std::equal_to<>>;
// The depth publisher's sequence numbers by symbol.
using CqgDomSequences = std::unordered_map<std::string, std::uint64_t,
                                           domain::metadata::CqgSymbolKeyHash, std::equal_to<>>;

struct CqgSubscriptionPlan {
    CqgWantedSubscriptions wanted;
    std::vector<std::string> changed;  // ascending byte order, each symbol once
};

// The map after the change and the symbols whose flag it changes; `wanted` is not touched.
CqgSubscriptionPlan plan_cqg_subscription_change(const CqgWantedSubscriptions& wanted,
                                                 CqgMarketDataKind kind,
                                                 std::vector<std::string> to_subscribe,
                                                 std::vector<std::string> to_unsubscribe);

// The session's batch symbol resolution, lent by the runtime: the contracts it resolved, in the
// order resolved, or its error.
using CqgSymbolsBatchResolver = std::function<boost::asio::awaitable<
    Result<std::vector<domain::metadata::CqgResolvedContract>>>(std::vector<std::string>)>;

// What the runtime lends a batch run; all of it is the runtime task's own.
struct CqgSubscriptionSession {
    infra::transport::bounded_sink::WsSink& sink;
    std::string_view broker_instance;
    std::string_view username;
    domain::metadata::CqgContractCache& contracts;
    CqgWantedSubscriptions& wanted;
    CqgDomSequences& dom_sequences;
    std::atomic<std::uint32_t>& request_ids;
    const CqgSymbolsBatchResolver& resolve;
};

boost::asio::awaitable<Result<void>> send_cqg_subscription_batches(
    CqgSubscriptionSession& session, CqgMarketDataKind kind, std::vector<std::string> to_subscribe,
    std::vector<std::string> to_unsubscribe);

inline constexpr std::uint32_t kCqgLevelUnsubscribe = 0;
inline constexpr std::uint32_t kCqgLevelPrices = 3;
inline constexpr std::uint32_t kCqgLevelDepth = 4;

// One subscription message, an entry per contract id with a new request id each; nothing for no
// ids. MD2106 with "detail" when it cannot be encoded; the 2 s write's WS0002 when not written.
boost::asio::awaitable<Result<void>> write_cqg_subscription_batch(
    infra::transport::bounded_sink::WsSink& sink, std::optional<std::uint32_t> depth_marker,
    std::span<const std::uint32_t> contract_ids, std::uint32_t level,
    std::atomic<std::uint32_t>& request_ids);

}  // namespace tessaro::adapters::cqg::services::session
