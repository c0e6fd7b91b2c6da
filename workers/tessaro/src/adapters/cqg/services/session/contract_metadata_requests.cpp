/*
 * Asks CQG for the metadata of a list of contracts in one binary frame and then notes each request
 * in the session's throttle table. Control runs straight through encoding, the awaited write and
 * the bookkeeping, and a failure in either of the first two returns before the table is touched.
 */
#include "adapters/cqg/services/session/contract_metadata_requests.hpp"

#include <cstddef>
#include <limits>
#include <string>

#include "adapters/cqg/services/session/contract_path.hpp"
#include "adapters/cqg/services/session/cqg_session_loop.hpp"
#include "ozmira_shared/error/error_handler.hpp"
#include "ozmira_shared/utils/logging.hpp"

namespace tessaro::adapters::cqg::services::session {

// The session, the id counter and the id list are held by reference across the awaited write, so
// the caller must keep them alive until the coroutine ends.
boost::asio::awaitable<Result<void>> send_cqg_contract_metadata_requests(
    CqgSessionRecord& session, std::atomic<std::uint32_t>& request_ids,
    const std::vector<std::uint32_t>& contract_ids, std::int64_t now_ms) {
    namespace bounded_sink = infra::transport::bounded_sink;
    namespace logging = ozmira_shared::utils::logging;
    if (contract_ids.empty()) co_return Ok;
    webapi::ClientMsg message;
    message.information_requests.reserve(contract_ids.size());
    for (const std::uint32_t id : contract_ids) {
        webapi::InformationRequest& request = message.information_requests.emplace_back();
        request.id = next_cqg_request_id(request_ids);
        request.contract_metadata_request.emplace().contract_id = id;
    }
    std::vector<std::byte> bytes;
    if (auto encoded = webapi::encode_cqg_client_msg(message, bytes); !encoded) {
        co_return Err(
            ozmira_shared::error::api_error_with_detail("MD2104", encoded.error().render()));
    }
    // The bytes are copied with an explicit length, so zero bytes inside the encoded message are
    // kept.
    bounded_sink::WsFrame frame{
        bounded_sink::WsFrame::Kind::binary,
        std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size())};
    auto written = co_await bounded_sink::write_cqg_ws_frame_bounded(
        session.sink, std::move(frame), bounded_sink::CqgWriteClass::control);
    if (!written) co_return Err(std::move(written).error());
    // Counted only once written: a request that never left is asked again at the next pass.
    std::string list = "[";
    for (const std::uint32_t id : contract_ids) {
        // Indexing creates the entry on a contract's first request. An id listed twice is sent
        // twice and counted twice.
        CqgMetadataRequestState& state = session.caches.contract_metadata_requests[id];
        // The count stops at 255, so an 8-bit counter cannot wrap round to 0 and look like a
        // contract never asked for.
        if (state.attempts < std::numeric_limits<std::uint8_t>::max()) ++state.attempts;
        state.last_requested_ms = now_ms;
        // A length above 1 means an id already follows the bracket, so 7 and 9 give "[7, 9]".
        if (list.size() > 1) list += ", ";
        list += std::to_string(id);
    }
    list += "]";
    if (logging::log_enabled(logging::Level::Info, kContractPathTarget)) {
        const std::vector<logging::LogField> fields = {
            {"broker_instance", std::string(session.broker_instance)},
            {"username", api::connection::cqg_quoted_username(session.username)},
            {"missing_contract_count", std::to_string(contract_ids.size())},
            {"contract_ids", std::move(list)}};
        logging::log_event(logging::Level::Info, kContractPathTarget,
                           "CQG missing contract metadata requests sent", fields);
    }
    co_return Ok;
}

}  // namespace tessaro::adapters::cqg::services::session
