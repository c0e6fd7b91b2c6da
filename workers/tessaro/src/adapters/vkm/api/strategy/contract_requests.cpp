/*
 * Answers four kinds of strategy contract request through coroutines of one shape: drop a message
 * that cannot be answered, admit it, await the contract service, answer its outcome. Admission and
 * answering are shared templates; what differs per operation is a constant row of texts and the
 * request and data types. The answer comes either from the admission (a refusal) or from the last
 * step, so a handler that finds no admitted request returns at once. The result a handler ends
 * with tells how sending the answer went, not whether the operation succeeded.
 */
#include "adapters/vkm/api/strategy/contract_requests.hpp"

#include "adapters/vkm/services/strategy/contract_services.hpp"
#include "ozmira_shared/codec/api.hpp"
#include "ozmira_shared/codec/codec.hpp"
#include "ozmira_shared/nats/nats_payload/strategy_contract.hpp"

namespace tessaro::adapters::vkm::api::strategy {

namespace {

namespace asio = boost::asio;
namespace codec = ozmira_shared::codec;
namespace logging = ozmira_shared::utils::logging;
namespace nats = ozmira_shared::nats;
namespace payload = ozmira_shared::nats::nats_payload;
namespace contract_services = ::tessaro::adapters::vkm::services::strategy::contract_services;
using namespace request_support;
using ozmira_shared::error::api_error_from_code;
using ozmira_shared::error::ApiError;

// The texts of one operation.
struct StrategyRequestKind {
    // Builds the error of a refused admission and goes along with each answer, success included.
    // An error from the service is passed on as it came, not rebuilt from this code.
    std::string_view code;  // the operation's catalogue code
    std::string_view target;
    std::string_view name;  // "list", "create", ...
    // Goes to the log together with the decoder's error text; `invalid_message` is what the
    // requester gets, without that text.
    std::string_view invalid_log;
    std::string_view invalid_message;
    std::string_view no_endpoint_log;
    std::string_view failed_log;
    // Covers the answer to the service's outcome; a refusal in the admission uses its own fixed
    // texts.
    std::string_view send_failure;
};

// The rows are filled by position and all eight fields have the same type, so two swapped texts
// would still compile. Keep the order of the struct.
constexpr StrategyRequestKind kStrategyListRequest{
    "ST0001",
    "tessaro::adapters::vkm::api::strategy::contract_list",
    "strategy contract_list",
    "received invalid strategy contract list payload",
    "invalid strategy contract list payload",
    "no trade endpoint configured for strategy contract list request",
    "fetching strategy contract list failed",
    "Failed to send strategy contract list response"};
constexpr StrategyRequestKind kStrategyCreateRequest{
    "ST0002",
    "tessaro::adapters::vkm::api::strategy::contract_create",
    "strategy contract_create",
    "received invalid strategy contract create payload",
    "invalid strategy contract create payload",
    "no trade endpoint configured for strategy contract create",
    "creating strategy contract failed",
    "Failed to send strategy contract create response"};
constexpr StrategyRequestKind kStrategyUpdateRequest{
    "ST0003",
    "tessaro::adapters::vkm::api::strategy::contract_update",
    "strategy contract_update",
    "received invalid strategy contract update payload",
    "invalid strategy contract update payload",
    "no trade endpoint configured for strategy contract update",
    "updating strategy contract failed",
    "Failed to send strategy contract update response"};
constexpr StrategyRequestKind kStrategyDeleteRequest{
    "ST0004",
    "tessaro::adapters::vkm::api::strategy::contract_delete",
    "strategy contract_delete",
    "received invalid strategy contract delete payload",
    "invalid strategy contract delete payload",
    "no trade endpoint configured for strategy contract delete",
    "deleting strategy contracts failed",
    "Failed to send strategy contract delete response"};

// The steps before the back end: the body read, the endpoint present. Either the request and the
// endpoint, or the answer already given (and how giving it went).
template <class Request>
struct StrategyRequestAdmission {
    // Empty means the message has been refused and answered; this is the field the handlers test.
    std::optional<Request> request;
    // Holds a real endpoint only when `request` is set; on a refusal it is just
    // default-constructed.
    NetworkEndpoint endpoint;
    // Stays `Ok` for an admitted request too, so it cannot be used to tell a refusal from an
    // admission.
    BranchResult answered = Ok;
};

// Neither type can be deduced from the arguments, so each handler names both. `Data` serves only
// to form a refusal as the same `NatsAck<Data>` that a success of the operation would use.
template <class Request, class Data>
StrategyRequestAdmission<Request> admit_strategy_request(const StrategyRequestKind& kind,
                                                         const VkmRestRequestContext& context,
                                                         const NatsMessage& message) {
    using Ack = nats::NatsAck<Data>;
    StrategyRequestAdmission<Request> out;
    // The body is read before the endpoint is looked up, so a message with a bad body gets the
    // payload error even when no endpoint is stored.
    auto request = codec::read_text<Request>(message.payload);
    if (!request) {
        log_vkm_request(logging::Level::Warn, kind.target, kind.invalid_log,
                        {{"error", request.error().text()}});
        out.answered = answer_vkm_request(
            context, message.reply,
            Ack::failure(api_error_from_code(kind.code).with_message(kind.invalid_message)),
            kind.code, "Failed to send error response for invalid payload");
        return out;
    }
    // Taken once and carried in the result, so the service call uses the very endpoint that this
    // check saw.
    auto endpoint = context.trade_endpoint();
    if (!endpoint) {
        log_vkm_request(logging::Level::Warn, kind.target, kind.no_endpoint_log);
        out.answered = answer_vkm_request(
            context, message.reply,
            Ack::failure(api_error_from_code(kind.code).with_message(
                "no trade endpoint configured for tessaro")),
            kind.code, "Failed to send error response for missing trade endpoint");
        return out;
    }
    // The only place that sets `request`, reached after both checks, which is why its presence
    // implies a valid endpoint.
    out.request = std::move(*request);
    out.endpoint = std::move(*endpoint);
    return out;
}

// Answers the service's outcome: `data` on success, the error (logged) otherwise.
template <class Data>
BranchResult answer_strategy_outcome(const StrategyRequestKind& kind,
                                     const VkmRestRequestContext& context,
                                     const NatsMessage& message, Result<Data, ApiError> outcome) {
    using Ack = nats::NatsAck<Data>;
    if (!outcome) {
        // Logged first, because the next statement moves the error out of `outcome`.
        log_vkm_request_failure(kind.target, kind.failed_log, outcome.error());
        return answer_vkm_request(context, message.reply, Ack::failure(std::move(outcome).error()),
                                  kind.code, kind.send_failure);
    }
    return answer_vkm_request(context, message.reply, Ack::success(std::move(*outcome)), kind.code,
                              kind.send_failure);
}

}  // namespace

// The context and the message are taken by value, so the coroutine frame owns them and they are
// still there for the answer after the wait. The same holds for the other three handlers.
asio::awaitable<BranchResult> contract_list(VkmRestRequestContext context, NatsMessage message) {
    // Runs before the body is read, so a dropped message costs no decoding. `Ok` because no answer
    // was tried and so none failed.
    if (drop_unanswerable_vkm_request(message, kStrategyListRequest.target,
                                      kStrategyListRequest.name))
        co_return Ok;
    auto admitted =
        admit_strategy_request<payload::StrategyContractListRequest, payload::StrategyContractList>(
            kStrategyListRequest, context, message);
    // Covers both refusals. The value is the result of sending the refusal, so it can be `Ok`
    // although the request was turned down.
    if (!admitted.request) co_return std::move(admitted.answered);
    // The token is the only part of the request the service gets; unlike the three changing
    // operations, this call carries no mutation deadline.
    auto list = co_await contract_services::contract_list_service(
        std::move(admitted.endpoint), std::move(admitted.request->token));
    co_return answer_strategy_outcome(kStrategyListRequest, context, message, std::move(list));
}

// Answers a success with the contract from the request itself; whatever the service returns on
// success is not looked at, only whether it succeeded.
asio::awaitable<BranchResult> contract_create(VkmRestRequestContext context, NatsMessage message) {
    if (drop_unanswerable_vkm_request(message, kStrategyCreateRequest.target,
                                      kStrategyCreateRequest.name))
        co_return Ok;
    auto admitted =
        admit_strategy_request<payload::StrategyContractCreateRequest, payload::StrategyContract>(
            kStrategyCreateRequest, context, message);
    if (!admitted.request) co_return std::move(admitted.answered);
    // Copied before the whole request is moved into the service call below; read afterwards, it
    // would come from a moved-from object.
    payload::StrategyContract contract = admitted.request->strategy_contract;
    auto created = co_await contract_services::contract_create_service(
        std::move(admitted.endpoint), std::move(*admitted.request), context.mutation_deadline);
    // Swaps the service's success value for the saved contract and keeps its error. Both arms
    // spell out the full `Result` type because the conditional operator needs one common type.
    Result<payload::StrategyContract, ApiError> outcome =
        created ? Result<payload::StrategyContract, ApiError>(std::move(contract))
                : Result<payload::StrategyContract, ApiError>(Err(std::move(created).error()));
    co_return answer_strategy_outcome(kStrategyCreateRequest, context, message, std::move(outcome));
}

// Works as `contract_create` does, with the modified contract of the request as the answer.
asio::awaitable<BranchResult> contract_update(VkmRestRequestContext context, NatsMessage message) {
    if (drop_unanswerable_vkm_request(message, kStrategyUpdateRequest.target,
                                      kStrategyUpdateRequest.name))
        co_return Ok;
    auto admitted =
        admit_strategy_request<payload::StrategyContractUpdateRequest, payload::StrategyContract>(
            kStrategyUpdateRequest, context, message);
    if (!admitted.request) co_return std::move(admitted.answered);
    // A copy, not a move: the service still needs this contract inside the request.
    payload::StrategyContract contract = admitted.request->modified_strategy_contract;
    auto updated = co_await contract_services::contract_update_service(
        std::move(admitted.endpoint), std::move(*admitted.request), context.mutation_deadline);
    Result<payload::StrategyContract, ApiError> outcome =
        updated ? Result<payload::StrategyContract, ApiError>(std::move(contract))
                : Result<payload::StrategyContract, ApiError>(Err(std::move(updated).error()));
    co_return answer_strategy_outcome(kStrategyUpdateRequest, context, message, std::move(outcome));
}

// The data of the answer is the list of keys. There is no outcome per key: one error from the
// service replaces the whole list.
asio::awaitable<BranchResult> contract_delete(VkmRestRequestContext context, NatsMessage message) {
    if (drop_unanswerable_vkm_request(message, kStrategyDeleteRequest.target,
                                      kStrategyDeleteRequest.name))
        co_return Ok;
    auto admitted =
        admit_strategy_request<payload::StrategyContractDeleteRequest, std::vector<std::string>>(
            kStrategyDeleteRequest, context, message);
    if (!admitted.request) co_return std::move(admitted.answered);
    // Saved before the request is moved away. A request for the keys "a" and "b" is answered on
    // success with "a" and "b", in that order.
    std::vector<std::string> keys = admitted.request->strategy_contracts;
    auto deleted = co_await contract_services::contract_delete_service(
        std::move(admitted.endpoint), std::move(*admitted.request), context.mutation_deadline);
    Result<std::vector<std::string>, ApiError> outcome =
        deleted ? Result<std::vector<std::string>, ApiError>(std::move(keys))
                : Result<std::vector<std::string>, ApiError>(Err(std::move(deleted).error()));
    co_return answer_strategy_outcome(kStrategyDeleteRequest, context, message, std::move(outcome));
}

}  // namespace tessaro::adapters::vkm::api::strategy
