#include "adapters/vkm/services/marketdata/ws_subscriptions.hpp"

#include <algorithm>

#include "adapters/vkm/services/session/ws_frames.hpp"
#include "adapters/vkm/state/websocket/ws_command_bus.hpp"
#include "ozmira_shared/async/async.hpp"
#include "ozmira_shared/codec/value.hpp"
#include "ozmira_shared/utils/logging.hpp"

namespace tessaro::adapters::vkm::services::marketdata::ws_subscriptions {
namespace {
namespace asio = boost::asio;
namespace logging = ozmira_shared::utils::logging;
namespace websocket = ::tessaro::adapters::vkm::state::websocket;
using ozmira_shared::codec::Value;
using state::ws_session_state::VkmWsSessionState;

Value md_subscription_data(const ContractIds& ids) {
    Value list = Value::array();
    for (const auto& id : ids) list.push_back(Value(id));
    Value data = Value::object();
    data.set("contract_id", std::move(list));
    return data;
}

Result<std::string, std::string> md_subscription_command(std::string_view event,
                                                         const ContractIds& ids) {
    return session::ws_frames::write_vkm_ws_envelope(event, md_subscription_data(ids));
}

// Both directions of one kind.
struct MdChangeKind {
    std::string_view target;
    std::string_view subscribe_event;
    std::string_view unsubscribe_event;
    std::string_view subscribe_log;
    std::string_view unsubscribe_log;
};

constexpr MdChangeKind kPriceChanges{kPriceTarget, "user:md_price:subscribe",
                                     "user:md_price:unsubscribe", "VKM MD: WS subscribe payload",
                                     "VKM MD: WS unsubscribe payload"};
constexpr MdChangeKind kDomChanges{
    kDomTarget, "user:md_price:subscribe:dom", "user:md_price:unsubscribe:dom",
    "VKM MD DOM: WS subscribe payload", "VKM MD DOM: WS unsubscribe payload"};

ozmira_shared::error::ApiError md_command_unbuilt(const std::string& why) {
    return websocket::ws_command_error("failed to build websocket command: " + why);
}

asio::awaitable<Result<void>> send_md_command(VkmWsSessionState& session, std::string_view target,
                                              std::string_view log_message, std::string_view event,
                                              const ContractIds& ids) {
    auto text = md_subscription_command(event, ids);
    if (!text) co_return Err(md_command_unbuilt(text.error()));
    if (logging::log_enabled(logging::Level::Info, target)) {
        const logging::LogField fields[] = {{"payload", *text}};
        logging::log_event(logging::Level::Info, target, log_message, fields);
    }
    auto sent = co_await websocket::submit_vkm_ws_command(session, websocket::kControlLane,
                                                          std::move(*text));
    co_return sent;
}

asio::awaitable<Result<void>> send_md_changes(VkmWsSessionState& session, const MdChangeKind& kind,
                                              ContractIds subscribe, ContractIds unsubscribe) {
    if (!subscribe.empty()) {
        auto sent = co_await send_md_command(session, kind.target, kind.subscribe_log,
                                             kind.subscribe_event, subscribe);
        if (!sent) co_return sent;
    }
    if (!unsubscribe.empty()) {
        auto sent = co_await send_md_command(session, kind.target, kind.unsubscribe_log,
                                             kind.unsubscribe_event, unsubscribe);
        if (!sent) co_return sent;
    }
    co_return Ok;
}

void sort_unique_ids(ContractIds& ids) {
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
}

}  // namespace

Result<std::string, std::string> build_vkm_price_subscribe_payload(const ContractIds& ids) {
    return md_subscription_command(kPriceChanges.subscribe_event, ids);
}
Result<std::string, std::string> build_vkm_price_unsubscribe_payload(const ContractIds& ids) {
    return md_subscription_command(kPriceChanges.unsubscribe_event, ids);
}
Result<std::string, std::string> build_vkm_dom_subscribe_payload(const ContractIds& ids) {
    return md_subscription_command(kDomChanges.subscribe_event, ids);
}
Result<std::string, std::string> build_vkm_dom_unsubscribe_payload(const ContractIds& ids) {
    return md_subscription_command(kDomChanges.unsubscribe_event, ids);
}

Result<std::vector<std::string>, std::string> build_vkm_topic_subscriptions(ContractIds prices,
                                                                            ContractIds depths) {
    // Members of every object in ascending key order, as the frame writer keeps them.
    Value account_info = Value::object();
    account_info.set("batch", Value(false));
    account_info.set("select_all", Value(true));
    account_info.set("trader_accounts", Value::array());
    Value account_positions = Value::object();
    account_positions.set("select_all", Value(true));
    account_positions.set("trader_accounts", Value::array());

    std::vector<std::pair<std::string_view, Value>> topics;
    topics.emplace_back("user:trade_order:subscribe", Value());
    topics.emplace_back("user:trade_fill:subscribe", Value());
    topics.emplace_back("user:trader_account_info:subscribe", std::move(account_info));
    topics.emplace_back("user:trader_account_positions:subscribe", std::move(account_positions));
    if (!prices.empty())
        topics.emplace_back(kPriceChanges.subscribe_event, md_subscription_data(prices));
    if (!depths.empty())
        topics.emplace_back(kDomChanges.subscribe_event, md_subscription_data(depths));

    std::vector<std::string> texts;
    texts.reserve(topics.size());
    for (const auto& [event, data] : topics) {
        auto text = session::ws_frames::write_vkm_ws_envelope(event, data);
        if (!text) return Err(std::move(text).error());
        texts.push_back(std::move(*text));
    }
    return texts;
}

asio::awaitable<Result<void>> send_vkm_price_subscription_changes(VkmWsSessionState& session,
                                                                  ContractIds subscribe,
                                                                  ContractIds unsubscribe) {
    co_return co_await send_md_changes(session, kPriceChanges, std::move(subscribe),
                                       std::move(unsubscribe));
}

asio::awaitable<Result<void>> send_vkm_dom_subscription_changes(VkmWsSessionState& session,
                                                                ContractIds subscribe,
                                                                ContractIds unsubscribe) {
    co_return co_await send_md_changes(session, kDomChanges, std::move(subscribe),
                                       std::move(unsubscribe));
}

asio::awaitable<Result<void>> VkmPriceSubscriptionSender::send_changes(ContractIds subscribe,
                                                                       ContractIds unsubscribe) {
    co_return co_await send_vkm_price_subscription_changes(session_, std::move(subscribe),
                                                           std::move(unsubscribe));
}

asio::awaitable<Result<void>> VkmDomSubscriptionSender::send_changes(ContractIds subscribe,
                                                                     ContractIds unsubscribe) {
    co_return co_await send_vkm_dom_subscription_changes(session_, std::move(subscribe),
                                                         std::move(unsubscribe));
}

asio::awaitable<Result<void>> send_vkm_topic_subscription_batch(VkmWsSessionState& session,
                                                                ContractIds prices,
                                                                ContractIds depths) {
    sort_unique_ids(prices);
    sort_unique_ids(depths);
    auto texts = build_vkm_topic_subscriptions(std::move(prices), std::move(depths));
    if (!texts) co_return Err(md_command_unbuilt(texts.error()));
    for (auto& text : *texts) {
        auto sent = co_await websocket::submit_vkm_ws_command(session, websocket::kControlLane,
                                                              std::move(text));
        if (!sent) co_return sent;
    }
    co_return Ok;
}

VkmSubscriptionReplay vkm_subscription_command_sender(VkmWsSessionState& session) {
    return [&session](ContractIds prices, ContractIds depths) {
        return send_vkm_topic_subscription_batch(session, std::move(prices), std::move(depths));
    };
}

}  // namespace tessaro::adapters::vkm::services::marketdata::ws_subscriptions
