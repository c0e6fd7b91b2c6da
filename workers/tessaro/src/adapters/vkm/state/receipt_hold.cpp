#include "adapters/vkm/state/receipt_hold.hpp"

#include <algorithm>

#include "ozmira_shared/async/runtime.hpp"
#include "ozmira_shared/async/select.hpp"

namespace tessaro::adapters::vkm::state::receipt_hold {
namespace asio = boost::asio;
namespace async = ozmira_shared::async;

VkmReceiptHold::Guard VkmReceiptHold::hold(std::string operation_id,
                                           std::vector<std::string> client_order_ids) {
    std::lock_guard lock(mutex_);
    const std::uint64_t ticket = ++next_ticket_;
    held_.push_back(Held{ticket, std::move(operation_id), std::move(client_order_ids)});
    return Guard(this, ticket);
}

void VkmReceiptHold::release(std::uint64_t ticket) {
    {
        std::lock_guard lock(mutex_);
        const auto it = std::find_if(held_.begin(), held_.end(),
                                     [ticket](const Held& held) { return held.ticket == ticket; });
        if (it == held_.end()) return;
        held_.erase(it);
    }
    released_.send_modify([](std::uint64_t& count) { ++count; });
}

bool VkmReceiptHold::holds_operation(std::string_view operation_id) const {
    std::lock_guard lock(mutex_);
    return std::any_of(held_.begin(), held_.end(), [operation_id](const Held& held) {
        return held.operation_id == operation_id;
    });
}

bool VkmReceiptHold::holds_order(std::string_view client_order_id) const {
    std::lock_guard lock(mutex_);
    return std::any_of(held_.begin(), held_.end(), [client_order_id](const Held& held) {
        return std::find(held.client_order_ids.begin(), held.client_order_ids.end(),
                         client_order_id) != held.client_order_ids.end();
    });
}

template <class Holds>
asio::awaitable<void> VkmReceiptHold::until_released(Holds holds,
                                                     std::chrono::milliseconds limit) const {
    // Subscribed before the first look, so a release between the look and the wait still wakes.
    auto released = released_.subscribe();
    if (!holds()) co_return;
    auto waited = co_await async::timeout(limit, async::co_invoke([&]() -> asio::awaitable<void> {
                                              while (holds()) {
                                                  auto changed = co_await released.changed();
                                                  if (!changed) co_return;
                                              }
                                          }));
    (void)waited;
}

asio::awaitable<void> VkmReceiptHold::until_operation_released(
    std::string operation_id, std::chrono::milliseconds limit) const {
    co_await until_released([this, &operation_id] { return holds_operation(operation_id); }, limit);
}

asio::awaitable<void> VkmReceiptHold::until_order_released(std::string client_order_id,
                                                           std::chrono::milliseconds limit) const {
    co_await until_released([this, &client_order_id] { return holds_order(client_order_id); },
                            limit);
}

}  // namespace tessaro::adapters::vkm::state::receipt_hold
