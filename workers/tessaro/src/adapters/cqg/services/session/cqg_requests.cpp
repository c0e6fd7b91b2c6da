/*
 * Answers NATS requests for login, product and contract lists, price and depth sets, and outright
 * orders. A route checks the reply subject first; those that need the live session then fetch its
 * handles, hand over a command carrying a oneshot reply channel and wait for the result. The two
 * lists share one frame and the two market-data kinds share one route, with constant text tables
 * supplying what differs. Login needs no current session, and orders pass an admission step so
 * that their answer can settle a receipt. A refusal that reaches the requester normally counts as
 * success in the returned CqgRequestResult, whose text is for the caller's log.
 */
#include "adapters/cqg/services/session/cqg_requests.hpp"

#include <memory>
#include <utility>

#include "adapters/cqg/services/session/market_data_commands.hpp"
#include "api/orders/order_request_readers.hpp"
#include "ozmira_shared/async/oneshot.hpp"
#include "ozmira_shared/codec/api.hpp"
#include "ozmira_shared/codec/codec.hpp"
#include "ozmira_shared/error/error_handler.hpp"
#include "ozmira_shared/nats/nats_payload/instrument.hpp"
#include "ozmira_shared/nats/nats_payload/login_request.hpp"
#include "ozmira_shared/nats/nats_payload/login_success.hpp"
#include "ozmira_shared/nats/nats_payload/market_data_subscription.hpp"
#include "ozmira_shared/nats/reply.hpp"
#include "ozmira_shared/utils/logging.hpp"
#include "services/orders/operation_service.hpp"

// The envelopes only these routes reply with: their codecs compiled here, once.
OZMIRA_CODEC_INSTANTIATE(
    ozmira_shared::nats::NatsEnvelope<ozmira_shared::nats::nats_payload::LoginSuccess>);
OZMIRA_CODEC_INSTANTIATE(
    ozmira_shared::nats::NatsEnvelope<std::vector<ozmira_shared::nats::nats_payload::Product>>);
OZMIRA_CODEC_INSTANTIATE(
    ozmira_shared::nats::NatsEnvelope<ozmira_shared::nats::nats_payload::ContractsByProduct>);

namespace tessaro::adapters::cqg::services::session {

namespace {

namespace asio = boost::asio;
namespace async = ozmira_shared::async;
namespace codec = ozmira_shared::codec;
namespace logging = ozmira_shared::utils::logging;
namespace nats = ozmira_shared::nats;
namespace payload = ozmira_shared::nats::nats_payload;
namespace operation_service = ::tessaro::services::orders::operation_service;
using ozmira_shared::error::api_error_from_code;
using ozmira_shared::error::ApiError;
using EmptyAck = nats::NatsAck<nats::EmptyData>;

// The key comes before the message here, although the message is set first on the record. All
// three parameters are string views, so swapped arguments would still compile.
ApiError cqg_request_record(std::string_view code, std::string_view key, std::string_view message) {
    return api_error_from_code(code).with_message(message).with_key(key);
}

// The level check spares the log event, not the work of building `fields`: callers have already
// made those strings by the time this runs.
void log_cqg_request(logging::Level level, std::string_view message,
                     std::vector<logging::LogField> fields) {
    if (!logging::log_enabled(level, kCqgServiceTarget)) return;
    logging::log_event(level, kCqgServiceTarget, message, fields);
}

// With no subject to answer on, this warning is the trace such a request leaves; the routes that
// call it then return Ok, so that the caller does not log a second failure.
void log_cqg_missing_reply(std::string_view message, std::string_view broker_instance) {
    log_cqg_request(logging::Level::Warn, message,
                    {{"broker_instance", std::string(broker_instance)}});
}

// Takes the decoder's error text and not the payload, so the body itself is not written to the log
// by this helper.
void log_cqg_invalid_payload(std::string_view message, std::string error,
                             std::string_view broker_instance) {
    log_cqg_request(
        logging::Level::Warn, message,
        {{"error", std::move(error)}, {"broker_instance", std::string(broker_instance)}});
}

// Joins the route's text and the cause, for example "failed to send CQG product-list ack: "
// followed by the display form of the send error. The outcome describes the sending alone; whether
// the acknowledgement carried a success or a failure does not matter here.
CqgRequestResult cqg_reply_outcome(Result<void> sent, std::string_view failure_text) {
    if (sent) return Ok;
    return Err(std::string(failure_text) + ": " +
               ozmira_shared::error::to_display_string(sent.error()));
}

// Answers once; a reply that cannot go out is the failure `failure_text` with its cause.
template <class T>
CqgRequestResult cqg_answer(const NatsClient& client, const NatsMessage& message,
                            nats::NatsAck<T> ack, std::string_view code,
                            std::string_view failure_text) {
    // `code` goes to the reply helper apart from any error inside `ack`, and the two may differ: a
    // login without an endpoint carries AU0111 in its acknowledgement but passes AU0108 here.
    return cqg_reply_outcome(
        nats::reply::reply_with_payload(client, message.reply, std::move(ack), code), failure_text);
}

// Takes the answer by value so that a long product or contract list is moved into the envelope. A
// caller that still needs the error must read it before handing the result over.
template <class T>
nats::NatsAck<T> cqg_ack_of(Result<T> answer) {
    if (answer) return nats::NatsAck<T>::success(std::move(*answer));
    return nats::NatsAck<T>::failure(std::move(answer).error());
}

// Result<void> has no value to carry, so success is sent with an empty data object. The answer is
// only read, so the caller keeps it.
EmptyAck cqg_empty_ack_of(const Result<void>& answer) {
    if (answer) return EmptyAck::success({});
    return EmptyAck::failure(answer.error());
}

// --- the metadata routes ---------------------------------------------------------------------

struct CqgMetadataTexts {
    // Both tables below fill these members by position, and every member is a string view, so a
    // reordering here would compile and silently exchange texts. Change the struct and both tables
    // together.
    std::string_view missing_reply;
    std::string_view invalid_log;
    // Used twice for an unreadable body: as the code of the record the requester sees and as the
    // code given to the reply helper.
    std::string_view invalid_code;
    std::string_view invalid_key;
    std::string_view invalid_message;
    // The three `_failure` members reach the caller's log only when the reply itself could not be
    // sent.
    std::string_view invalid_failure;
    // There is no message member for this case because both lists use the same sentence, written
    // in start_cqg_metadata_request.
    std::string_view no_session_code;
    std::string_view no_session_key;
    std::string_view no_session_failure;
    // The dropped record covers two cases: the lane refuses the command, or the lane takes it and
    // the reply channel later closes without an answer.
    std::string_view dropped_code;
    std::string_view dropped_key;
    std::string_view dropped_message;
    // Handed to the reply helper for whatever the command step answers, including the dropped
    // record, which keeps its own code inside the acknowledgement.
    std::string_view answer_code;
    std::string_view answer_failure;
};

// With this table an unreadable body is refused as MD2110, a missing session as MD2111 and a lost
// command as MD2112, while MD2113 accompanies the final reply.
constexpr CqgMetadataTexts kCqgProductListTexts{
    "CQG product-list request missing reply subject",
    "received invalid CQG product-list payload",
    "MD2110",
    "MD2110.invalidPayload",
    "invalid CQG product-list payload",
    "failed to send CQG product-list payload error response",
    "MD2111",
    "MD2111.sessionNotConnected",
    "failed to send CQG product-list missing session error",
    "MD2112",
    "MD2112.requestDropped",
    "CQG metadata session dropped before product list completed",
    "MD2113",
    "failed to send CQG product-list ack",
};

constexpr CqgMetadataTexts kCqgContractListTexts{
    "CQG contract-list request missing reply subject",
    "received invalid CQG contract-list payload",
    "MD2114",
    "MD2114.invalidPayload",
    "invalid CQG contract-list payload",
    "failed to send CQG contract-list payload error response",
    "MD2115",
    "MD2115.sessionNotConnected",
    "failed to send CQG contract-list missing session error",
    "MD2116",
    "MD2116.requestDropped",
    "CQG metadata session dropped before contract list completed",
    "MD2114",
    "failed to send CQG contract-list ack",
};

// Goes to the caller's log only; the requester is told `dropped_message` from the route's table
// instead.
constexpr std::string_view kCqgMetadataLaneClosed =
    "CQG metadata session command channel is closed";

// The command with its reply channel on the second lane, then the session's answer. A lane that
// hands the command back is answered "requestDropped" at once (the requester would otherwise
// wait out its deadline for a refusal known now), and the route still fails for the log.
template <class Command, class Answer>
asio::awaitable<CqgRequestResult> run_cqg_metadata_command(const CqgMetadataTexts& texts,
                                                           const CqgSessionHandles& handles,
                                                           std::vector<std::string> roots,
                                                           const NatsClient& client,
                                                           const NatsMessage& message) {
    using Ack = nats::NatsAck<Answer>;
    // The sending half travels inside the command, so the session answers straight into this
    // coroutine. If the command is destroyed unanswered, the channel closes and recv() below
    // returns without a value.
    auto [reply_tx, reply_rx] = async::oneshot<Result<Answer>>();
    // Both list commands are built by position from the reply channel and then the roots, so a
    // further Command type used with this template must begin with the same two members.
    CqgSessionCommand command(Command{std::move(reply_tx), std::move(roots)});
    auto sent = send_cqg_session_command(handles, std::move(command));
    // Built before the branch because the refused lane and the closed reply channel both need it.
    const ApiError dropped =
        cqg_request_record(texts.dropped_code, texts.dropped_key, texts.dropped_message);
    // The result of this reply is discarded because the route returns an error either way, and the
    // closed lane is the more useful cause to log.
    if (!sent) {
        (void)nats::reply::reply_with_payload(client, message.reply, Ack::failure(dropped),
                                              texts.answer_code);
        co_return Err(std::string(kCqgMetadataLaneClosed));
    }
    // Two layers come back. No value means the channel closed and gives the dropped record; a
    // value holding an error is the session's own refusal and is passed on with its code and text
    // unchanged.
    auto answer = co_await reply_rx.recv();
    Ack ack = answer ? cqg_ack_of(std::move(*answer)) : Ack::failure(dropped);
    co_return cqg_answer(client, message, std::move(ack), texts.answer_code, texts.answer_failure);
}

// The frame both lists share up to the command: reply subject, body, session.
struct CqgMetadataStart {
    std::optional<CqgRequestResult> done;  // set: the route ended here
    GetMetaDataRequest request;
    // Set whenever the frame returns with `done` empty, which is what lets the routes dereference
    // it after testing `done` alone.
    std::optional<CqgSessionHandles> handles;
};

// Runs the shared checks in a fixed order and stops at the first that fails, leaving the outcome
// in `done`. Answer matters only for the type of the failure envelope, so that a refusal has the
// same shape as the list the requester expects.
template <class Answer>
asio::awaitable<CqgMetadataStart> start_cqg_metadata_request(
    const CqgMetadataTexts& texts, CqgSessionContext& context, const NatsClient& client,
    const NatsMessage& message, std::string_view broker_instance,
    std::optional<std::vector<std::string>>* roots_before_session) {
    using Ack = nats::NatsAck<Answer>;
    CqgMetadataStart start;
    if (message.reply.empty()) {
        log_cqg_missing_reply(texts.missing_reply, broker_instance);
        // Ok, because the warning has been written and there is no reply whose sending could fail.
        start.done = Ok;
        co_return start;
    }
    auto request = payload::parse_get_metadata_request(message.payload);
    if (!request) {
        log_cqg_invalid_payload(texts.invalid_log, request.error().text(), broker_instance);
        // `done` takes the result of sending the refusal: Ok once it went out, an error text if it
        // did not. Either way the route is over.
        start.done = cqg_answer(client, message,
                                Ack::failure(cqg_request_record(
                                    texts.invalid_code, texts.invalid_key, texts.invalid_message)),
                                texts.invalid_code, texts.invalid_failure);
        co_return start;
    }
    start.request = std::move(*request);
    // The product list passes null and checks its roots after the session. So with an unreadable
    // query and no session both lists report the missing session; with a session the product list
    // refuses the query, while the contract list carries on with no roots.
    if (roots_before_session != nullptr) {
        // The contract list reads its roots before the session: an unreadable query asks for all.
        auto roots = start.request.query
                         ? codec::read_text<std::vector<std::string>>(*start.request.query)
                         : Result<std::vector<std::string>, codec::Error>(std::in_place);
        // A query of ["A","B"] stores two roots. A missing query and an unreadable one both store
        // an empty vector, so the optional is filled from here on, even if the session lookup then
        // fails.
        roots_before_session->emplace(roots ? std::move(*roots) : std::vector<std::string>{});
    }
    // The handles are a snapshot. A session that ends after this point is noticed later, when its
    // lane refuses the command or the reply channel closes.
    auto handles = co_await current_cqg_session_handles(context);
    if (!handles) {
        start.done = cqg_answer(
            client, message,
            Ack::failure(cqg_request_record(texts.no_session_code, texts.no_session_key,
                                            "CQG metadata session is not connected yet")),
            texts.no_session_code, texts.no_session_failure);
        co_return start;
    }
    start.handles = std::move(handles);
    co_return start;
}

// --- the market-data routes ------------------------------------------------------------------

struct CqgMarketDataTexts {
    // Selects the reconciliation actor and the applier, so the texts and the kind in one table
    // must belong together.
    CqgMarketDataKind kind;
    std::string_view missing_reply;
    std::string_view invalid_log;
    // A function and not a stored record, so the ApiError is built only when a request is actually
    // refused.
    ApiError (*invalid)();
    std::string_view invalid_code;
    std::string_view invalid_failure;
    ApiError (*no_session)();
    std::string_view no_session_code;
    std::string_view no_session_failure;
    std::string_view answer_code;
    std::string_view answer_failure;
    // True for price and false for depth, so only price sets leave an info line after each
    // reconciliation.
    bool log_snapshot;
};

// Price records stay local to this file, unlike the depth ones, which the header declares for use
// elsewhere too.
ApiError cqg_price_invalid_payload() {
    return cqg_request_record("MD2101", "MD2101.invalidPayload", "invalid CQG market-data payload");
}

ApiError cqg_price_session_not_connected() {
    return cqg_request_record("MD2102", "MD2102.sessionNotConnected",
                              "CQG market-data session is not connected yet");
}

const CqgMarketDataTexts kCqgPriceTexts{
    CqgMarketDataKind::price,
    "CQG market-data request missing reply subject",
    "received invalid CQG market-data payload",
    &cqg_price_invalid_payload,
    "MD2101",
    "failed to send CQG market-data payload error response",
    &cqg_price_session_not_connected,
    "MD2102",
    "failed to send CQG reconciled market-data missing session error",
    "MD2100",
    "failed to send CQG reconciled market-data ack",
    true,
};

// Shares the whole route with the price table; the kind, the texts and codes, the two record
// makers and the log switch are the only differences between the two services.
const CqgMarketDataTexts kCqgDepthTexts{
    CqgMarketDataKind::depth,
    "CQG DOM market-data request missing reply subject",
    "received invalid CQG DOM market-data payload",
    &cqg_dom_invalid_payload,
    "MD2120",
    "failed to send CQG DOM market-data payload error response",
    &cqg_dom_session_not_connected,
    "MD2121",
    "failed to send CQG DOM market-data missing session error",
    "MD2120",
    "failed to send CQG DOM market-data ack",
    false,
};

// The owner's text as the subscription record writes it.
std::string cqg_owner_text(payload::SubscriptionOwner owner) {
    auto written = codec::write_text(owner);
    // The text is used for a log field only, so an owner that cannot be written gives a blank
    // field and not a failed request.
    if (!written) return {};
    std::string text = std::move(*written);
    // The codec writes a string value with its quotes, which are cut off here: the five characters
    // "abc" with quotes become the three characters abc. The size test comes first because front()
    // and back() need a non-empty string, and a lone quote must not count as a pair.
    if (text.size() >= 2 && text.front() == '"' && text.back() == '"')
        text = text.substr(1, text.size() - 2);
    return text;
}

// The wanted set through the actor of its kind, bound to the current session.
asio::awaitable<Result<void>> reconcile_cqg_market_data(
    CqgSessionContext& context, CqgMarketDataKind kind, const CqgSessionHandles& handles,
    const payload::ReconcileMarketDataService& wanted) {
    // Held by shared pointer for the whole wait, so the actor object cannot disappear between
    // queueing the command and receiving its answer.
    std::shared_ptr<CqgReconciliationActor> actor = cqg_reconciliation_actor(context, kind);
    if (!actor) co_return Err(cqg_reconciliation_unavailable());
    auto [reply_tx, reply_rx] = async::oneshot<Result<void>>();
    // Symbols and service are copied because `wanted` is const and the route reads the service
    // again for its log line. The applier is made from the handles this request looked up.
    CqgReconcilerCommand command{CqgReconcilerCommand::Reconcile{
        wanted.symbols, wanted.service, make_cqg_market_data_applier(kind, handles),
        std::move(reply_tx)}};
    auto queued = enqueue_cqg_reconciliation(*actor, std::move(command));
    // A command that could not be queued returns the queue's own error; waiting on the reply
    // channel would make no sense for it.
    if (!queued) co_return Err(std::move(queued).error());
    auto answer = co_await reply_rx.recv();
    // An actor that goes away without answering is reported exactly like one that could not be
    // obtained, so the requester sees one error for both.
    if (!answer) co_return Err(cqg_reconciliation_unavailable());
    co_return std::move(*answer);
}

// The route behind both market-data services. The checks run from cheap to costly: subject, body,
// session, and only then the reconciliation, so a refused request changes no subscriptions.
asio::awaitable<CqgRequestResult> serve_cqg_market_data_kind(const CqgMarketDataTexts& texts,
                                                             CqgSessionContext& context,
                                                             const NatsClient& client,
                                                             const NatsMessage& message,
                                                             std::string_view broker_instance) {
    if (message.reply.empty()) {
        log_cqg_missing_reply(texts.missing_reply, broker_instance);
        co_return Ok;
    }
    auto wanted = codec::read_text<payload::ReconcileMarketDataService>(message.payload);
    if (!wanted) {
        log_cqg_invalid_payload(texts.invalid_log, wanted.error().text(), broker_instance);
        co_return cqg_answer(client, message, EmptyAck::failure(texts.invalid()),
                             texts.invalid_code, texts.invalid_failure);
    }
    auto handles = co_await current_cqg_session_handles(context);
    if (!handles) {
        co_return cqg_answer(client, message, EmptyAck::failure(texts.no_session()),
                             texts.no_session_code, texts.no_session_failure);
    }
    // `handles` and `wanted` are passed by reference into the awaited coroutine; they live in this
    // frame, which stays suspended until the reconciliation returns.
    const Result<void> answer =
        co_await reconcile_cqg_market_data(context, texts.kind, *handles, *wanted);
    // Written after the reconciliation whether it succeeded or failed; the outcome itself goes
    // into the acknowledgement and not into this line.
    if (texts.log_snapshot) {
        log_cqg_request(logging::Level::Info, "processed CQG market-data service snapshot",
                        {{"broker_instance", std::string(broker_instance)},
                         {"service", cqg_owner_text(wanted->service)}});
    }
    co_return cqg_answer(client, message, cqg_empty_ack_of(answer), texts.answer_code,
                         texts.answer_failure);
}

// Every order answer after admission settles the operation's receipt when there is one.
asio::awaitable<CqgRequestResult> answer_cqg_order(
    const NatsClient& client, const NatsMessage& message,
    const std::shared_ptr<operation_service::OperationRecord>& operation, EmptyAck ack,
    std::string_view code, std::string_view failure_text) {
    // The operation goes along with the reply so that the answer and the receipt are settled in
    // one call. Sending an order answer through cqg_answer would leave the receipt out.
    auto sent = co_await operation_service::reply_order_operation(client, message.reply,
                                                                  std::move(ack), operation, code);
    co_return cqg_reply_outcome(std::move(sent), failure_text);
}

}  // namespace

Result<std::vector<std::string>> validate_cqg_product_roots(const GetMetaDataRequest& request) {
    // An absent query is a valid request for no particular roots, unlike a query that is present
    // but does not decode.
    if (!request.query) return std::vector<std::string>{};
    auto roots = codec::read_text<std::vector<std::string>>(*request.query);
    if (roots) return std::move(*roots);
    // The decoder's text is appended to the message, so the requester learns why the query was
    // refused. An unreadable request body, in contrast, is answered with a fixed sentence and its
    // detail goes to the log.
    return Err(cqg_request_record("MD2110", "MD2110.invalidRootQuery",
                                  "invalid CQG product-list root query: " + roots.error().text()));
}

ApiError cqg_order_invalid_payload() {
    return cqg_request_record("OR2101", "OR2101.invalidPayload",
                              "invalid CQG outright-order payload");
}

ApiError cqg_order_session_not_connected() {
    return cqg_request_record("OR2102", "OR2102.sessionNotConnected",
                              "CQG outright-order session is not connected yet");
}

// Stands for both a lane that refused the order and a session that closed the reply. In the second
// case the order had already been handed over, so this record does not prove that it was never
// applied.
ApiError cqg_order_request_dropped() {
    return cqg_request_record("OR2103", "OR2103.requestDropped",
                              "CQG outright-order session dropped before apply completed");
}

ApiError cqg_dom_invalid_payload() {
    return cqg_request_record("MD2120", "MD2120.invalidPayload",
                              "invalid CQG DOM market-data payload");
}

ApiError cqg_dom_session_not_connected() {
    return cqg_request_record("MD2121", "MD2121.sessionNotConnected",
                              "CQG DOM market-data session is not connected yet");
}

// The client is taken by value and lives in the coroutine frame, but the services, the endpoint
// source, the message and the instance name are only referred to. The caller must keep those alive
// until the awaitable finishes; for the message and the name this holds for the other routes too.
asio::awaitable<CqgRequestResult> serve_cqg_login(const CqgConnectServices& services,
                                                  const CqgTradeEndpointSource& endpoints,
                                                  NatsClient client, const NatsMessage& message,
                                                  std::string_view broker_instance) {
    using Ack = nats::NatsAck<LoginSuccess>;
    // Returned as an error for the caller to log, where the session routes write their own warning
    // and return Ok.
    if (message.reply.empty())
        co_return Err(std::string("CQG login request missing reply subject"));
    auto request = payload::parse_auth_login_request(message.payload);
    if (!request) {
        // The reader's error names positions and members, never the values read.
        log_cqg_request(logging::Level::Warn, "received invalid CQG login payload",
                        {{"error", request.error().text()}});
        co_return cqg_answer(client, message,
                             Ack::failure(cqg_request_record("AU0110", "AU0110.invalidLoginPayload",
                                                             "invalid login payload")),
                             "AU0108", "Failed to send CQG invalid login payload response");
    }
    // Calling an empty std::function throws, so the source is tested first. A missing source and a
    // source without a stored endpoint then end in the same AU0111 refusal.
    const std::optional<NetworkEndpoint> endpoint = endpoints ? endpoints() : std::nullopt;
    if (!endpoint) {
        co_return cqg_answer(
            client, message,
            Ack::failure(cqg_request_record("AU0111", "AU0111.missingTradeEndpoint",
                                            "no CQG WebAPI endpoint configured for tessaro")),
            "AU0108", "Failed to send CQG missing endpoint response");
    }
    // The password field is a fixed mask, independent of the real value and its length. Logging
    // `request` as a whole would break that.
    log_cqg_request(logging::Level::Info, "received CQG login request",
                    {{"broker_instance", std::string(broker_instance)},
                     {"username", request->username},
                     {"password", "********"},
                     {"host", endpoint->ip},
                     {"port", std::to_string(endpoint->port)}});
    auto connected = co_await connect_cqg_session(services, *request, *endpoint, broker_instance);
    if (!connected) {
        // `error` refers into `connected`, so the rejection must be logged before the result is
        // moved into the acknowledgement below.
        const ApiError& error = connected.error();
        log_cqg_request(logging::Level::Warn, "CQG login rejected",
                        {{"broker_instance", std::string(broker_instance)},
                         {"username", request->username},
                         {"code", error.error_code},
                         {"message", error.error_msg}});
    }
    co_return cqg_answer(client, message, cqg_ack_of(std::move(connected)), "AU0108",
                         "Failed to send CQG login response");
}

asio::awaitable<CqgRequestResult> serve_cqg_product_list(CqgSessionContext& context,
                                                         NatsClient client,
                                                         const NatsMessage& message,
                                                         std::string_view broker_instance) {
    using Answer = std::vector<payload::Product>;
    // Null, because this list refuses unreadable roots with an error of its own, which the shared
    // frame does not do.
    CqgMetadataStart start = co_await start_cqg_metadata_request<Answer>(
        kCqgProductListTexts, context, client, message, broker_instance, nullptr);
    if (start.done) co_return std::move(*start.done);
    // Reached only with a live session. An empty list from an absent query is valid and goes on to
    // the session; only a query that fails to decode stops here.
    auto roots = validate_cqg_product_roots(start.request);
    if (!roots) {
        co_return cqg_answer(client, message,
                             nats::NatsAck<Answer>::failure(std::move(roots).error()), "MD2110",
                             "failed to send CQG product-list query validation error");
    }
    co_return co_await run_cqg_metadata_command<CqgProductListCommand, Answer>(
        kCqgProductListTexts, *start.handles, std::move(*roots), client, message);
}

asio::awaitable<CqgRequestResult> serve_cqg_contract_list(CqgSessionContext& context,
                                                          NatsClient client,
                                                          const NatsMessage& message,
                                                          std::string_view broker_instance) {
    using Answer = payload::ContractsByProduct;
    // Filled by the shared frame through the pointer, before it asks for the session.
    std::optional<std::vector<std::string>> roots;
    CqgMetadataStart start = co_await start_cqg_metadata_request<Answer>(
        kCqgContractListTexts, context, client, message, broker_instance, &roots);
    if (start.done) co_return std::move(*start.done);
    // When `done` is empty the frame has already stored the roots, so the vector stays empty only
    // if the query was absent, unreadable or an empty array. None of these is refused on this
    // route.
    std::vector<std::string> wanted_roots;
    if (roots) wanted_roots = std::move(*roots);
    co_return co_await run_cqg_metadata_command<CqgContractListCommand, Answer>(
        kCqgContractListTexts, *start.handles, std::move(wanted_roots), client, message);
}

asio::awaitable<CqgRequestResult> serve_cqg_market_data(CqgSessionContext& context,
                                                        NatsClient client,
                                                        const NatsMessage& message,
                                                        std::string_view broker_instance) {
    co_return co_await serve_cqg_market_data_kind(kCqgPriceTexts, context, client, message,
                                                  broker_instance);
}

asio::awaitable<CqgRequestResult> serve_cqg_dom_market_data(CqgSessionContext& context,
                                                            NatsClient client,
                                                            const NatsMessage& message,
                                                            std::string_view broker_instance) {
    co_return co_await serve_cqg_market_data_kind(kCqgDepthTexts, context, client, message,
                                                  broker_instance);
}

// The steps are admission, decoding, session lookup, hand-over and answer. After admission every
// exit goes through answer_cqg_order, and a new early return must do the same or the operation's
// receipt stays unsettled.
asio::awaitable<CqgRequestResult> serve_cqg_outright_order(CqgSessionContext& context,
                                                           NatsClient client,
                                                           const NatsMessage& message,
                                                           std::string_view broker_instance) {
    // Checked before admission: an order nobody can be told about is never sent, so no receipt
    // may claim it was taken.
    if (message.reply.empty()) {
        log_cqg_missing_reply("CQG outright-order request missing reply subject", broker_instance);
        co_return Ok;
    }
    auto admitted = co_await operation_service::admit_order_operation(client, message, "OR2100");
    // The route sends no reply of its own when admission fails; the error text goes to the
    // caller's log.
    if (!admitted) co_return Err(ozmira_shared::error::to_display_string(admitted.error()));
    // Admission has already replied to this message, so going on would send the order and answer a
    // second time.
    if (admitted->kind == operation_service::AdmissionOutcome::Kind::Answered) co_return Ok;
    std::shared_ptr<operation_service::OperationRecord> operation = std::move(admitted->record);

    // Decoded after admission, so that an unreadable body also settles the receipt, with OR2101.
    auto request =
        ::tessaro::api::orders::order_request_readers::read_outright_order_request(message.payload);
    if (!request) {
        log_cqg_invalid_payload("received invalid CQG outright-order payload",
                                request.error().text(), broker_instance);
        EmptyAck refusal = EmptyAck::failure(cqg_order_invalid_payload());
        co_return co_await answer_cqg_order(
            client, message, operation, std::move(refusal), "OR2101",
            "failed to send CQG outright-order payload error response");
    }
    auto handles = co_await current_cqg_session_handles(context);
    if (!handles) {
        EmptyAck refusal = EmptyAck::failure(cqg_order_session_not_connected());
        co_return co_await answer_cqg_order(
            client, message, operation, std::move(refusal), "OR2102",
            "failed to send CQG outright-order missing session error");
    }
    auto [reply_tx, reply_rx] = async::oneshot<Result<void>>();
    // The work shares the operation record with this coroutine: the pointer is copied and not
    // moved, because answer_cqg_order still needs it after the session has taken the command.
    auto work = std::make_unique<CqgOutrightOrderWork>(
        CqgOutrightOrderWork{std::move(*request), operation});
    CqgSessionCommand command(CqgOutrightOrderCommand{std::move(reply_tx), std::move(work)});
    auto sent = send_cqg_session_command(*handles, std::move(command));
    // The branches only choose the outcome, so a refused lane, a closed reply and a real answer
    // all leave through the one reply at the end.
    Result<void> outcome = Ok;
    if (!sent) {
        outcome = Err(cqg_order_request_dropped());
    } else {
        auto replied = co_await reply_rx.recv();
        // No value means the session closed the channel without answering; otherwise the session's
        // own success or error is passed on as it is.
        outcome = replied ? std::move(*replied) : Result<void>(Err(cqg_order_request_dropped()));
    }
    EmptyAck ack = cqg_empty_ack_of(outcome);
    // Named first: g++ 12 copies a temporary argument of a coroutine byte by byte.
    co_return co_await answer_cqg_order(client, message, operation, std::move(ack), "OR2100",
                                        "failed to send CQG outright-order ack");
}

}  // namespace tessaro::adapters::cqg::services::session
