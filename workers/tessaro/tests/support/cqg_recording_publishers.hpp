// The server-message handler's publishers as a test sees them: every call recorded in order, with
// the sizes of the lists it was given, and an optional probe run at each call (to look at what the
// earlier steps have done by then).
#pragma once

#include <boost/asio/awaitable.hpp>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "adapters/cqg/api/connection/server_msg.hpp"

namespace tessaro_test {

namespace cqg_connection = tessaro::adapters::cqg::api::connection;
namespace cqg_webapi = tessaro::adapters::cqg::webapi;

class RecordingCqgPublishers final : public cqg_connection::CqgServerMsgPublishers {
public:
    // Appends its text to the call's line ("orders 2/1 <probe>").
    std::function<std::string()> probe;
    std::vector<std::string> calls;

    void log_order_snapshot_progress(
        const cqg_connection::CqgServerMsgContext& /*context*/,
        const std::vector<cqg_webapi::OrderStatus>& statuses,
        const std::vector<cqg_webapi::TradeSnapshotCompletion>& completions) override {
        record("snapshot " + std::to_string(statuses.size()) + "/" +
               std::to_string(completions.size()));
    }
    boost::asio::awaitable<void> publish_order_events(
        const cqg_connection::CqgServerMsgContext& /*context*/,
        const std::vector<cqg_webapi::OrderStatus>& statuses,
        const std::vector<cqg_webapi::OrderRequestReject>& rejects) override {
        record("orders " + std::to_string(statuses.size()) + "/" + std::to_string(rejects.size()));
        co_return;
    }
    boost::asio::awaitable<void> publish_trade_fills(
        const cqg_connection::CqgServerMsgContext& /*context*/,
        const std::vector<cqg_webapi::OrderStatus>& statuses) override {
        record("fills " + std::to_string(statuses.size()));
        co_return;
    }
    boost::asio::awaitable<void> publish_market_data(
        const cqg_connection::CqgServerMsgContext& /*context*/,
        const cqg_webapi::ServerMsg& message) override {
        record("market " + std::to_string(message.market_data_subscription_statuses.size()) + "/" +
               std::to_string(message.real_time_market_data.size()));
        co_return;
    }

private:
    void record(std::string line) {
        if (probe) line += " " + probe();
        calls.push_back(std::move(line));
    }
};

}  // namespace tessaro_test
