// A CQG session's order and fill tables driven as the runtime drives them: each server message
// written and read by the real codec, then through the session's message steps and publishers
// (order events, fills) to a real nats-server, where one subscription over the worker's subjects
// sees every event in publication order. Run it inside a process of its own: it installs the
// worker's route (cqg, cqg-oe, generation 5).
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "adapters/cqg/services/session/cqg_session_loop.hpp"
#include "adapters/cqg/webapi/testing/frames.hpp"
#include "main/worker_identity.hpp"
#include "ozmira_shared/async/async.hpp"
#include "ozmira_shared/testing/nats_test_server.hpp"
#include "services/orders/operation_registry.hpp"
#include "state/accounts/account_state.hpp"
#include "state/accounts/cqg_account_feed.hpp"

namespace tessaro_test {

namespace cqg_os = tessaro::adapters::cqg;

inline constexpr std::uint64_t kOrderSessionNow = 1'798'545'600'000;
inline constexpr std::uint32_t kOrderSessionContract = 501;

class OrderSessionClock final : public ozmira_shared::async::WallClock {
public:
    std::uint64_t now_unix_ms() const override { return kOrderSessionNow; }
};

class OrderSessionSink final : public tessaro::infra::transport::bounded_sink::WsSink {
protected:
    boost::asio::awaitable<tessaro::Result<void, std::string>> do_send(
        tessaro::infra::transport::bounded_sink::WsFrame) override {
        co_return tessaro::Ok;
    }
    void do_close() override {}
};

// One event as a subscriber saw it.
struct SeenEvent {
    std::string kind;  // "received", "result", "order", "fill"
    std::string payload;
};

class CqgOrderSession {
public:
    CqgOrderSession() {
        EXPECT_TRUE(tessaro::services::orders::operation_registry::new_operation_registry(
            {"cqg", "cqg-oe", 5}));
        auto started = ozmira_shared::testing::NatsTestServer::start();
        EXPECT_TRUE(started) << started.error();
        server_ = std::move(*started);
        auto client =
            ozmira_shared::nats::nats_client::NatsClient::connect(server_->client_settings());
        EXPECT_TRUE(client) << client.error().text;
        nats.emplace(std::move(*client));
        auto closing =
            ozmira_shared::nats::nats_client::NatsClient::connect(server_->client_settings());
        EXPECT_TRUE(closing);
        closed.emplace(std::move(*closing));
        closed->close();
        auto scope = tessaro::build_worker_identity("cqg", "cqg-oe");
        EXPECT_TRUE(scope);
        subjects = cqg_os::services::session::build_cqg_session_subjects(*scope);
        result_subject = *ozmira_shared::nats::order_operation_result_evt_subject(*scope);
        auto all = nats->subscribe("broker.cqg.cqg-oe.>");
        EXPECT_TRUE(all);
        events_.emplace(std::move(*all));
        EXPECT_TRUE(nats->flush(std::chrono::seconds(10)));
        caches.accounts[7] = "ACC-7";
        caches.accounts[8] = "ACC-8";
        caches.contracts.contracts_by_id[kOrderSessionContract] = {
            "CME\\ES\\202603", "F.US.EPH26", "E-mini S&P", 0.25, 0.25, kOrderSessionContract, 2};
    }

    // The message through the codec and the session's message steps, published with `client`
    // (none: no client), with the session's subjects or none.
    void run(const cqg_os::webapi::ServerMsg& message,
             const ozmira_shared::nats::nats_client::NatsClient* client,
             bool with_subjects = true) {
        std::vector<std::byte> bytes;
        ASSERT_TRUE(cqg_os::webapi::encode_cqg_server_msg(message, bytes));
        auto decoded = cqg_os::webapi::decode_cqg_server_msg(bytes);
        ASSERT_TRUE(decoded);
        const cqg_os::services::session::CqgSessionSubjects none;
        cqg_os::services::session::CqgSessionRecord record{sink_,
                                                           "cqg-oe",
                                                           "ann",
                                                           std::nullopt,
                                                           clock_,
                                                           client,
                                                           with_subjects ? subjects : none,
                                                           caches,
                                                           publishers_,
                                                           feed_,
                                                           store_};
        ozmira_shared::async::Runtime rt;
        auto ran = rt.block_on(
            ozmira_shared::async::co_invoke([&]() -> boost::asio::awaitable<tessaro::Result<void>> {
                co_return co_await cqg_os::services::session::run_cqg_message_steps(
                    record, std::move(*decoded));
            }));
        ASSERT_TRUE(ran);
        EXPECT_TRUE(*ran);
    }
    void run(const cqg_os::webapi::ServerMsg& message) { run(message, &*nats); }

    // Every event published since the last call, in order: a marker sent on the same connection
    // comes after all of them.
    std::vector<SeenEvent> events() {
        EXPECT_TRUE(nats->publish("broker.cqg.cqg-oe.test.marker.evt", "end"));
        std::vector<SeenEvent> seen;
        ozmira_shared::async::Runtime rt;
        for (;;) {
            auto message = rt.block_on(
                ozmira_shared::async::timeout(std::chrono::seconds(30), events_->next()));
            if (!(message && *message && **message)) {
                ADD_FAILURE() << "the marker did not arrive";
                return seen;
            }
            const auto& received = ***message;
            if (received.subject == "broker.cqg.cqg-oe.test.marker.evt") return seen;
            std::string kind = "other";
            if (received.subject == result_subject) {
                kind = received.payload.find("\"kind\":\"provider_received\"") != std::string::npos
                           ? "received"
                           : "result";
            } else if (received.subject == subjects.order) {
                kind = "order";
            } else if (received.subject == subjects.fill) {
                kind = "fill";
            }
            seen.push_back({kind, received.payload});
        }
    }

    std::optional<ozmira_shared::nats::nats_client::NatsClient> nats;
    std::optional<ozmira_shared::nats::nats_client::NatsClient> closed;  // every publish fails
    cqg_os::services::session::CqgSessionSubjects subjects;
    std::string result_subject;
    cqg_os::services::session::CqgSessionCaches caches;

private:
    std::unique_ptr<ozmira_shared::testing::NatsTestServer> server_;
    std::optional<ozmira_shared::nats::nats_client::NatsSubscription> events_;
    OrderSessionSink sink_;
    OrderSessionClock clock_;
    ozmira_shared::async::SteadyClock steady_;
    tessaro::state::accounts::account_state::AccountStateStore store_{steady_};
    tessaro::state::accounts::cqg_account_feed::CqgAccountFeed feed_;
    cqg_os::services::session::CqgSessionPublishers publishers_;
};

// The kinds of a list of events, joined: "received result order".
inline std::string seen_kinds(const std::vector<SeenEvent>& events) {
    std::string out;
    for (const SeenEvent& event : events) out += (out.empty() ? "" : " ") + event.kind;
    return out;
}

// A pending order operation of account 7 ("ACC-7"), as the order commands register it.
inline cqg_os::state::orders::CqgPendingOperation pending_cqg_operation(
    ozmira_shared::domain::orders::OperationAction action, std::string cl_order_id,
    std::uint64_t generation = 5) {
    cqg_os::state::orders::CqgPendingOperation operation;
    operation.identity.operation_id = "op-" + cl_order_id;
    operation.identity.accounts = {"ACC-7"};
    operation.identity.action = action;
    operation.identity.target = {"cqg", "cqg-oe", generation};
    operation.cl_order_id = std::move(cl_order_id);
    operation.account_id = 7;
    return operation;
}

// An order status of a chain with its CQG order (client order id `cl`, contract `contract`).
inline cqg_os::webapi::OrderStatus cqg_order_status(
    std::int32_t account, std::string chain, std::string order_id, std::string cl,
    std::uint32_t contract = kOrderSessionContract) {
    cqg_os::webapi::OrderStatus status;
    status.account_id = account;
    status.chain_order_id = std::move(chain);
    status.order_id = std::move(order_id);
    status.status = 3;
    cqg_os::webapi::Order& order = status.order.get_or_emplace();
    order.cl_order_id = std::move(cl);
    order.contract_id = contract;
    order.account_id = account;
    order.side = 1;
    return status;
}

// A trade of `qty` (significand and exponent) under match id `match`.
inline cqg_os::webapi::Trade cqg_trade(std::optional<std::string> match, std::int64_t qty = 1,
                                       std::int32_t exponent = 0) {
    cqg_os::webapi::Trade trade;
    trade.trade_id = "TR-" + match.value_or("none");
    trade.trade_match_id = std::move(match);
    trade.contract_id = kOrderSessionContract;
    trade.trade_date = 20260315;
    trade.price_correct = 5000.25;
    trade.side = 1;
    auto& decimal = trade.qty.get_or_emplace();
    decimal.significand = qty;
    if (exponent != 0) decimal.exponent = exponent;
    return trade;
}

// A transaction of status `status` carrying `trades`.
inline cqg_os::webapi::TransactionStatus cqg_transaction(
    std::uint32_t status, std::string cl_order_id, std::vector<cqg_os::webapi::Trade> trades = {},
    std::optional<std::uint32_t> reject_code = std::nullopt) {
    cqg_os::webapi::TransactionStatus transaction;
    transaction.status = status;
    transaction.cl_order_id = std::move(cl_order_id);
    transaction.trades = std::move(trades);
    transaction.reject_code = reject_code;
    return transaction;
}

}  // namespace tessaro_test
