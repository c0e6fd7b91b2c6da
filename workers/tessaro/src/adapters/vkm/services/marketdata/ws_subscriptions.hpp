// What the worker sends to subscribe the VKM back end's streams: the market-data subscribe and
// unsubscribe commands (one command per kind and direction, every contract id of the change in one
// array), the topic list put back after each authentication (trade orders, fills, account
// information, positions, then every wanted price and depth contract), and the senders that write
// them through the session's command bus. An acknowledgement is the socket write; nothing here
// waits for the back end's answer or keeps anything between calls.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "adapters/vkm/state/ws_session_state.hpp"
#include "main/result.hpp"

namespace tessaro::adapters::vkm::services::marketdata::ws_subscriptions {

inline constexpr std::string_view kPriceTarget =
    "tessaro::adapters::vkm::api::marketdata::market_data";
inline constexpr std::string_view kDomTarget =
    "tessaro::adapters::vkm::api::marketdata::market_data_dom";

using ContractIds = std::vector<std::string>;

// Each builder returns the compact command text {"data":{"contract_id":[ids in the order given]},
// "event":...,"request_guid":<a new version-4 UUID>}; it fails only when the system's random
// source refuses a UUID (the text of that failure).
Result<std::string, std::string> build_vkm_price_subscribe_payload(const ContractIds& ids);
Result<std::string, std::string> build_vkm_price_unsubscribe_payload(const ContractIds& ids);
Result<std::string, std::string> build_vkm_dom_subscribe_payload(const ContractIds& ids);
Result<std::string, std::string> build_vkm_dom_unsubscribe_payload(const ContractIds& ids);

// The topic subscriptions, each with its own UUID: trade orders and fills ("data" null), account
// information and positions (all accounts), then prices when `prices` is not empty, then depth when
// `depths` is not empty, each with its whole list as given.
Result<std::vector<std::string>, std::string> build_vkm_topic_subscriptions(ContractIds prices,
                                                                            ContractIds depths);

// One change set of one kind: what to subscribe and what to unsubscribe.
class VkmSubscriptionCommandSender {
public:
    virtual ~VkmSubscriptionCommandSender() = default;
    virtual boost::asio::awaitable<Result<void>> send_changes(ContractIds subscribe,
                                                              ContractIds unsubscribe) = 0;
};

// The subscribe command (when there is anything to subscribe) is written and acknowledged before
// the unsubscribe command is queued; the first failure is returned and nothing more is sent. Each
// command is logged at INFO with its whole text before it goes out; empty lists send and log
// nothing.
boost::asio::awaitable<Result<void>> send_vkm_price_subscription_changes(
    state::ws_session_state::VkmWsSessionState& session, ContractIds subscribe,
    ContractIds unsubscribe);
boost::asio::awaitable<Result<void>> send_vkm_dom_subscription_changes(
    state::ws_session_state::VkmWsSessionState& session, ContractIds subscribe,
    ContractIds unsubscribe);

class VkmPriceSubscriptionSender final : public VkmSubscriptionCommandSender {
public:
    explicit VkmPriceSubscriptionSender(state::ws_session_state::VkmWsSessionState& session)
        : session_(session) {}
    boost::asio::awaitable<Result<void>> send_changes(ContractIds subscribe,
                                                      ContractIds unsubscribe) override;

private:
    state::ws_session_state::VkmWsSessionState& session_;
};

class VkmDomSubscriptionSender final : public VkmSubscriptionCommandSender {
public:
    explicit VkmDomSubscriptionSender(state::ws_session_state::VkmWsSessionState& session)
        : session_(session) {}
    boost::asio::awaitable<Result<void>> send_changes(ContractIds subscribe,
                                                      ContractIds unsubscribe) override;

private:
    state::ws_session_state::VkmWsSessionState& session_;
};

// Sorts both lists byte-wise, drops repeats, builds the topic list and submits it on the control
// lane one command at a time, each acknowledged before the next is queued; the first failure is
// returned and the rest is not sent.
boost::asio::awaitable<Result<void>> send_vkm_topic_subscription_batch(
    state::ws_session_state::VkmWsSessionState& session, ContractIds prices, ContractIds depths);

// What the subscription session calls to put the whole standing set back: the price list and the
// depth list.
using VkmSubscriptionReplay =
    std::function<boost::asio::awaitable<Result<void>>(ContractIds prices, ContractIds depths)>;

// The replay over `session`'s command bus: `send_vkm_topic_subscription_batch`.
VkmSubscriptionReplay vkm_subscription_command_sender(
    state::ws_session_state::VkmWsSessionState& session);

}  // namespace tessaro::adapters::vkm::services::marketdata::ws_subscriptions
