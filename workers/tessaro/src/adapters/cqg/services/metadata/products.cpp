#include "adapters/cqg/services/metadata/products.hpp"

#include <utility>

#include "adapters/cqg/services/session/symbol_resolution.hpp"
#include "ozmira_shared/error/error_handler.hpp"

namespace tessaro::adapters::cqg::services::metadata {

namespace {

namespace asio = boost::asio;
namespace async = ozmira_shared::async;
namespace bounded_sink = infra::transport::bounded_sink;
using ozmira_shared::error::api_error_from_code;
using ozmira_shared::error::api_error_with_detail;
using ozmira_shared::error::ApiError;

ApiError cqg_metadata_timed_out() {
    return api_error_from_code("MD2113")
        .with_message("CQG metadata request timed out")
        .with_key("MD2113.requestTimedOut");
}

ApiError cqg_metadata_closed(std::string message) {
    return api_error_from_code("MD2113").with_message(message).with_key("MD2113.websocketClosed");
}

}  // namespace

asio::awaitable<Result<void>> send_cqg_metadata_request(const CqgSymbolListRequest& request,
                                                        bounded_sink::WsSink& sink,
                                                        std::uint32_t request_id) {
    webapi::ClientMsg message;
    webapi::InformationRequest& information = message.information_requests.emplace_back();
    information.id = request_id;
    webapi::SymbolListRequest& list = information.symbol_list_request.emplace();
    list.field_1 = request.field_1;
    list.field_2 = request.field_2;
    list.field_3 = request.field_3;
    std::vector<std::byte> bytes;
    if (auto encoded = webapi::encode_cqg_client_msg(message, bytes); !encoded)
        co_return Err(api_error_with_detail("MD2113", encoded.error().render()));
    bounded_sink::WsFrame frame{
        bounded_sink::WsFrame::Kind::binary,
        std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size())};
    co_return co_await bounded_sink::write_cqg_ws_frame_bounded(
        sink, std::move(frame), bounded_sink::CqgWriteClass::control);
}

asio::awaitable<Result<webapi::ServerMsg>> await_cqg_metadata_response(
    async::Clock::time_point deadline, async::Receiver<session::CqgSessionRead>& frames,
    bounded_sink::WsSink& sink) {
    async::Clock& clock = async::clock_of(co_await asio::this_coro::executor);
    for (;;) {
        if (clock.now() >= deadline) co_return Err(cqg_metadata_timed_out());
        auto item = co_await session::read_cqg_session_item_until(frames, deadline);
        if (!item) co_return Err(cqg_metadata_timed_out());
        if (!*item) co_return Err(api_error_with_detail("WS0002", item->error()));
        if (!**item)
            co_return Err(cqg_metadata_closed("CQG websocket closed during metadata request"));
        bounded_sink::WsFrame& frame = ***item;
        switch (frame.kind) {
            case bounded_sink::WsFrame::Kind::close:
                co_return Err(cqg_metadata_closed(frame.payload.empty()
                                                      ? "CQG WebAPI closed during metadata request"
                                                      : frame.payload));
            case bounded_sink::WsFrame::Kind::ping: {
                bounded_sink::WsFrame pong{bounded_sink::WsFrame::Kind::pong, frame.payload};
                auto written = co_await bounded_sink::write_cqg_ws_frame_bounded(
                    sink, std::move(pong), bounded_sink::CqgWriteClass::keepalive);
                if (!written) co_return Err(std::move(written).error());
                continue;
            }
            case bounded_sink::WsFrame::Kind::binary:
                co_return session::decode_cqg_frame_payload(frame.payload);
            default:
                continue;
        }
    }
}

asio::awaitable<Result<void>> handle_cqg_msg_during_metadata_wait(
    const webapi::ServerMsg& message, session::CqgSessionRecord& session) {
    co_return co_await session::run_cqg_message_steps(session, message);
}

}  // namespace tessaro::adapters::cqg::services::metadata
