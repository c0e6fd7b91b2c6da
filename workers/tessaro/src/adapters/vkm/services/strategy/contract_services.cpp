/*
 * Turns strategy contract requests into REST calls and the replies into results or coded errors.
 * The three changes first build and encode a JSON body, so a request that cannot be encoded ends
 * before a client is built, and then share one coroutine that posts, judges the reply and logs; a
 * constant record tells it which change it is running. Listing goes its own way: it fetches,
 * checks the reply, logs the raw result and normalises it. No state is kept between calls.
 */
#include "adapters/vkm/services/strategy/contract_services.hpp"

#include <cmath>

#include "adapters/vkm/domain/strategy/list_dm.hpp"
#include "adapters/vkm/infra/rest/pinned_client.hpp"
#include "adapters/vkm/infra/rest/response/error_response.hpp"
#include "ozmira_shared/async/async.hpp"
#include "ozmira_shared/codec/api.hpp"
#include "ozmira_shared/codec/codec.hpp"
#include "ozmira_shared/error/error_handler.hpp"
#include "ozmira_shared/utils/logging.hpp"

// One line for each body the header names with OZMIRA_CODEC_EXTERN; the two lists must stay the
// same.
OZMIRA_CODEC_INSTANTIATE(
    tessaro::adapters::vkm::services::strategy::contract_services::VkmStrategyContractBody);
OZMIRA_CODEC_INSTANTIATE(
    tessaro::adapters::vkm::services::strategy::contract_services::VkmStrategyContractUpdateBody);
OZMIRA_CODEC_INSTANTIATE(
    tessaro::adapters::vkm::services::strategy::contract_services::VkmStrategyContractDeleteBody);

namespace tessaro::adapters::vkm::services::strategy::contract_services {

namespace {

namespace asio = boost::asio;
namespace async = ozmira_shared::async;
namespace codec = ozmira_shared::codec;
namespace logging = ozmira_shared::utils::logging;
using ozmira_shared::error::api_error_from_code;

constexpr std::string_view kContractListServiceLog =
    "tessaro::adapters::vkm::services::strategy::contract_list_service";

void log_contract_service(std::string_view target, std::string_view message,
                          std::vector<logging::LogField> fields) {
    if (!logging::log_enabled(logging::Level::Info, target)) return;
    logging::log_event(logging::Level::Info, target, message, fields);
}

// What sets one change apart from the others. The views refer to literals, and run_vkm_mutation
// holds the record by reference across its awaits, so a record must outlive the call, as the
// constants below do.
struct VkmStrategyMutation {
    std::string_view code;       // ST0002, ST0003, ST0004
    // Used only in the log of a failed outcome; it reaches neither the URL nor the body.
    std::string_view operation;  // create, update, delete
    std::string_view path;
    std::string_view result_target;
    std::string_view result_message;
};

constexpr VkmStrategyMutation kStrategyCreateMutation{
    "ST0002", "create", "/user/strategy/contract/create",
    "tessaro::adapters::vkm::services::strategy::contract_create_service",
    "vkm strategy contract create result"};
constexpr VkmStrategyMutation kStrategyUpdateMutation{
    "ST0003", "update", "/user/strategy/contract/update",
    "tessaro::adapters::vkm::services::strategy::contract_update_service",
    "vkm strategy contract update result"};
constexpr VkmStrategyMutation kStrategyDeleteMutation{
    "ST0004", "delete", "/user/strategy/contract/delete",
    "tessaro::adapters::vkm::services::strategy::contract_delete_service",
    "vkm strategy contract delete result"};

// One create, update or delete: the POST under the deadline (any failure or the deadline is
// ST0007 at stage "request"), then the reply's acknowledgement (no integer `response_code` is
// ST0007 at stage "acknowledgement"; a rejection is the operation's own error).
asio::awaitable<Result<void, ApiError>> run_vkm_mutation(const VkmStrategyMutation& mutation,
                                                         NetworkEndpoint endpoint,
                                                         std::string token, std::string body,
                                                         std::chrono::milliseconds deadline) {
    const std::string url = infra::rest::join_vkm_url(endpoint, mutation.path);
    // Building the client is outside the deadline, and its error goes back unchanged: the change
    // has not been posted yet, so its outcome is not in doubt.
    auto client = co_await infra::rest::build_vkm_rest_client(endpoint);
    if (!client) co_return Err(std::move(client).error());

    std::optional<std::string> bearer(std::move(token));
    // The awaitable is handed to the timeout rather than awaited here, so the deadline covers the
    // whole POST. `client` and `url` are locals of this coroutine and so live until it ends.
    auto post = infra::rest::vkm_rest_post_json(*client, url, std::move(bearer), std::move(body));
    auto posted = co_await async::timeout(deadline, std::move(post));
    // The outer result fails when the deadline wins, the inner one when the POST fails; the outer
    // must be tested first. Both give the same ST0007, and the transport's own error is not passed
    // on.
    if (!posted || !*posted) {
        ApiError unknown = api_error_from_code("ST0007");
        infra::rest::response::log_vkm_rest_outcome(mutation.operation, url, "request", unknown);
        co_return Err(std::move(unknown));
    }
    // A rejection and a missing acknowledgement both come back as an error here and are logged
    // under the one stage.
    auto acknowledged = infra::rest::response::check_vkm_mutation_reply(**posted, mutation.code);
    if (!acknowledged) {
        infra::rest::response::log_vkm_rest_outcome(mutation.operation, url, "acknowledgement",
                                                    acknowledged.error());
        co_return Err(std::move(acknowledged).error());
    }
    log_contract_service(mutation.result_target, mutation.result_message,
                         {{"result", codec::value_text(acknowledged->result)}});
    co_return Ok;
}

}  // namespace

// Only the volume is checked; the other fields are copied as they came, `max_vol` as text. `code`
// picks the error of create or update, so both changes share this check.
Result<VkmStrategyContractBody, ApiError> build_vkm_strategy_contract_body(
    const payload::StrategyContract& contract, std::string_view code) {
    const double volume = contract.min_active_vol;
    // The range must hold before the cast below, since converting a double outside the int32 range
    // is undefined. 2147483647.0 passes, 0.5 fails the lower bound, and 2.5 fails because
    // truncation gives 2.
    if (!std::isfinite(volume) || volume < 1.0 || volume > 2147483647.0 ||
        volume != std::trunc(volume)) {
        return Err(api_error_from_code(code)
                       .with_key(std::string(code) + ".invalidMinActiveVolume")
                       .with_field("max", "2147483647")
                       .with_field("validation_field", "min_active_vol"));
    }
    VkmStrategyContractBody body;
    body.contract_name = contract.contract_name;
    body.contract_date = contract.contract_date;
    body.price_formula = contract.price_formula;
    body.tick_size = contract.tick_size;
    body.min_active_vol = static_cast<std::int32_t>(volume);
    body.max_vol = contract.max_vol;
    body.leg_contracts = contract.leg_contracts;
    return body;
}

// Takes no deadline, unlike the changes, and a failed step returns its own error instead of
// ST0007, as a listing leaves no change in doubt.
asio::awaitable<Result<payload::StrategyContractList, ApiError>> contract_list_service(
    NetworkEndpoint endpoint, std::string token) {
    const std::string url = infra::rest::join_vkm_url(endpoint, "/user/strategy/contract_list");
    auto client = co_await infra::rest::build_vkm_rest_client(endpoint);
    if (!client) co_return Err(std::move(client).error());
    auto reply = co_await infra::rest::vkm_rest_get(*client, url, std::move(token));
    if (!reply) co_return Err(std::move(reply).error());
    auto payload = infra::rest::response::parse_vkm_error_response(*reply, "ST0001");
    if (!payload) co_return Err(std::move(payload).error());
    // Logged before normalising, which moves the result out and may refuse it; where Info is on, a
    // refused list has then still been logged in its raw form.
    log_contract_service(kContractListServiceLog, "raw vkm strategy contract_list payload",
                         {{"raw_result", codec::value_text(payload->result)}});
    auto list =
        domain::strategy::list_dm::normalize_vkm_strategy_contract_list(std::move(payload->result));
    if (!list) co_return Err(std::move(list).error());
    log_contract_service(kContractListServiceLog, "decoded vkm strategy contract_list payload",
                         {{"strategy_contract_count", std::to_string(list->contracts.size())},
                          {"st_group", list->st_group.value_or("<none>")}});
    co_return std::move(*list);
}

asio::awaitable<Result<void, ApiError>> contract_create_service(
    NetworkEndpoint endpoint, payload::StrategyContractCreateRequest request,
    std::chrono::milliseconds deadline) {
    // A volume that does not pass ends here with ST0002 before anything is sent.
    auto body =
        build_vkm_strategy_contract_body(request.strategy_contract, kStrategyCreateMutation.code);
    if (!body) co_return Err(std::move(body).error());
    auto text = codec::write_text(*body);
    if (!text)
        co_return Err(api_error_from_code("ST0002").with_field("detail", text.error().text()));
    co_return co_await run_vkm_mutation(kStrategyCreateMutation, std::move(endpoint),
                                        std::move(request.token), std::move(*text), deadline);
}

asio::awaitable<Result<void, ApiError>> contract_update_service(
    NetworkEndpoint endpoint, payload::StrategyContractUpdateRequest request,
    std::chrono::milliseconds deadline) {
    auto contract = build_vkm_strategy_contract_body(request.modified_strategy_contract,
                                                     kStrategyUpdateMutation.code);
    if (!contract) co_return Err(std::move(contract).error());
    // Filled by position: the two leading members are both strings, so changing their order in the
    // struct would swap name and date without a compile error.
    VkmStrategyContractUpdateBody body{std::move(request.original_contract_name),
                                       std::move(request.original_contract_date),
                                       std::move(*contract)};
    auto text = codec::write_text(body);
    if (!text)
        co_return Err(api_error_from_code("ST0003").with_field("detail", text.error().text()));
    co_return co_await run_vkm_mutation(kStrategyUpdateMutation, std::move(endpoint),
                                        std::move(request.token), std::move(*text), deadline);
}

asio::awaitable<Result<void, ApiError>> contract_delete_service(
    NetworkEndpoint endpoint, payload::StrategyContractDeleteRequest request,
    std::chrono::milliseconds deadline) {
    // The names are not checked here: an empty list is encoded and posted like a full one.
    VkmStrategyContractDeleteBody body{std::move(request.strategy_contracts)};
    auto text = codec::write_text(body);
    if (!text)
        co_return Err(api_error_from_code("ST0004").with_field("detail", text.error().text()));
    co_return co_await run_vkm_mutation(kStrategyDeleteMutation, std::move(endpoint),
                                        std::move(request.token), std::move(*text), deadline);
}

}  // namespace tessaro::adapters::vkm::services::strategy::contract_services
