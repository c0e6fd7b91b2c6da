// The product preload of a CQG session and the metadata request exchange it is built from.
//
// The preload asks CQG for its category tree, keeps the categories of the allowed exchanges (the
// roots), asks for the products of each root one root after another, publishes them to the
// desktop program in batches of 100 while it goes (the last batch marked complete), records the
// category of every product for the contract loads, and returns the whole list, sorted.
//
// The metadata request exchange: one symbol list request put on the session's
// websocket, the wait for the next server message under the caller's fixed deadline, and the
// hand-on of every message read meanwhile to the session's ordinary handling, so that prices,
// orders and fills keep flowing while metadata loads. Matching a report to its request is the
// caller's work. Run on the session's runtime task, the only reader of its frames.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "adapters/cqg/services/metadata/contracts.hpp"
#include "adapters/cqg/services/session/cqg_session_loop.hpp"
#include "ozmira_shared/async/clock.hpp"
#include "ozmira_shared/async/queue.hpp"
#include "ozmira_shared/nats/nats_client.hpp"
#include "ozmira_shared/nats/nats_payload/instrument.hpp"

namespace tessaro::adapters::cqg::services::metadata {

// The three fields of CQG's symbol list request (information request field 22), as the caller
// fills them: the category ids, a depth, and a third text.
struct CqgSymbolListRequest {
    std::vector<std::string> field_1;
    std::optional<std::uint32_t> field_2;
    std::optional<std::string> field_3;
};

// One client message holding only this request under `request_id`, as one binary message through
// the bounded writer. MD2113 with "detail" when it cannot be encoded (nothing sent); the write's
// WS0002 when it is not written.
boost::asio::awaitable<Result<void>> send_cqg_metadata_request(
    const CqgSymbolListRequest& request, infra::transport::bounded_sink::WsSink& sink,
    std::uint32_t request_id);

// The next decoded server message before `deadline`. Pings are answered with the same payload
// (a failed pong is returned); text frames and pongs are dropped and the wait goes on under the
// same deadline. Errors: "MD2113.requestTimedOut" (also for a deadline already passed, without a
// read), "MD2113.websocketClosed" for the stream's end or a close (its reason, else "CQG WebAPI
// closed during metadata request"), WS0002 for a read error, AU0108 for an undecodable frame.
boost::asio::awaitable<Result<webapi::ServerMsg>> await_cqg_metadata_response(
    ozmira_shared::async::Clock::time_point deadline,
    ozmira_shared::async::Receiver<session::CqgSessionRead>& frames,
    infra::transport::bounded_sink::WsSink& sink);

// A message a wait returned, through the session's message steps as the runtime loop runs them
// (its order statuses cached, contracts its metadata reports resolve cached, the server-message
// handler); the message stays with the caller. The handler's error when it fails.
boost::asio::awaitable<Result<void>> handle_cqg_msg_during_metadata_wait(
    const webapi::ServerMsg& message, session::CqgSessionRecord& session);

inline constexpr std::string_view kCqgProductsTarget =
    "tessaro::adapters::cqg::services::metadata::products";
// The most products one batch on metadata.product.evt carries.
inline constexpr std::size_t kCqgProductBatchSize = 100;

// The products of the allowed roots (`allowed_roots` as the desktop program sent them: trimmed,
// ASCII case ignored, none or only blank ones for every root), free of duplicate product codes and
// sorted by exchange, then product name. Each wait, the category list's (one for all its reports)
// and each root's, ends `timeout` after its request went out. Every product read is recorded in
// `mapping` under its code with the category of the root that listed it (a later root wins), and
// in the session's product catalogue. Batches go out on the session's product subject as each
// root completes; only a preload that succeeds sends the batch marked complete, and what was
// published before an error stays published. Errors: MD2113 for CQG's failed report or a user
// message (CQG's text), the request exchange's MD2113, WS0002 and AU0108 unchanged.
boost::asio::awaitable<Result<std::vector<ozmira_shared::nats::nats_payload::Product>>>
preload_cqg_products(contracts::CqgContractLoadSession session,
                     contracts::CqgProductCategoryMappings& mapping,
                     std::vector<std::string> allowed_roots, std::chrono::nanoseconds timeout);

// Takes full batches of 100 off the front of `pending` while more than 99 wait and publishes them
// in order, not complete; when `final`, then the rest (possibly none), complete. Without a subject
// or a client nothing is published and `pending` stays as it is.
boost::asio::awaitable<void> publish_cqg_product_batches(
    std::vector<ozmira_shared::nats::nats_payload::Product>& pending,
    const std::optional<std::string>& subject,
    const ozmira_shared::nats::nats_client::NatsClient* nats, bool final);

// One batch on `subject` through the session's event publication; an empty batch that is not
// complete is not sent. A batch that cannot be written or published is logged at WARN ("CQG
// product batch serialization failed", "CQG product batch publish failed", with `subject` and
// `error`) and dropped; the preload goes on.
boost::asio::awaitable<void> publish_cqg_product_batch(
    ozmira_shared::nats::nats_payload::ProductBatchEvent batch, std::string_view subject,
    const ozmira_shared::nats::nats_client::NatsClient& nats);

}  // namespace tessaro::adapters::cqg::services::metadata
