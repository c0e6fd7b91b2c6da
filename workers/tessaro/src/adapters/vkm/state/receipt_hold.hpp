// The receipts of admitted order operations that are not published yet, and the wait for them.
//
// An outright operation's command frame is written before its receipt is published, so that the
// back end starts on it sooner; yet the desktop program's journal must see an operation's receipt
// before anything the back end says of it. So the operation is held from its admission until its
// receipt is out, and the publishers of the back end's answers (order updates by client order id,
// operation results by operation id) wait, before publishing, until what they publish is no
// longer held. A hold ends when its guard is released or destroyed, so an order whose handler
// ends early never holds anything up; the waits are bounded all the same.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ozmira_shared/async/watch.hpp"

namespace tessaro::adapters::vkm::state::receipt_hold {

// The longest a publisher waits for a receipt: past it, something went wrong with the order's
// handler, and holding the back end's answers any longer would only lose them for the desktop.
inline constexpr std::chrono::seconds kReceiptHoldLimit{10};

class VkmReceiptHold {
public:
    // Ends one hold once: at release() or when destroyed.
    class Guard {
    public:
        Guard() = default;
        Guard(Guard&& other) noexcept
            : hold_(std::exchange(other.hold_, nullptr)), ticket_(other.ticket_) {}
        Guard& operator=(Guard&& other) noexcept {
            if (this != &other) {
                release();
                hold_ = std::exchange(other.hold_, nullptr);
                ticket_ = other.ticket_;
            }
            return *this;
        }
        Guard(const Guard&) = delete;
        Guard& operator=(const Guard&) = delete;
        ~Guard() { release(); }
        void release() {
            if (auto* hold = std::exchange(hold_, nullptr)) hold->release(ticket_);
        }

    private:
        friend class VkmReceiptHold;
        Guard(VkmReceiptHold* hold, std::uint64_t ticket) : hold_(hold), ticket_(ticket) {}
        VkmReceiptHold* hold_ = nullptr;
        std::uint64_t ticket_ = 0;
    };

    VkmReceiptHold() : released_(std::uint64_t{0}) {}
    VkmReceiptHold(const VkmReceiptHold&) = delete;
    VkmReceiptHold& operator=(const VkmReceiptHold&) = delete;

    // Holds the operation and its client order ids until the guard ends. Any thread.
    Guard hold(std::string operation_id, std::vector<std::string> client_order_ids);

    bool holds_operation(std::string_view operation_id) const;
    bool holds_order(std::string_view client_order_id) const;

    // Ends once nothing holds the operation (or the client order id), or after `limit`.
    boost::asio::awaitable<void> until_operation_released(
        std::string operation_id, std::chrono::milliseconds limit = kReceiptHoldLimit) const;
    boost::asio::awaitable<void> until_order_released(
        std::string client_order_id, std::chrono::milliseconds limit = kReceiptHoldLimit) const;

private:
    struct Held {
        std::uint64_t ticket = 0;
        std::string operation_id;
        std::vector<std::string> client_order_ids;
    };
    void release(std::uint64_t ticket);
    template <class Holds>
    boost::asio::awaitable<void> until_released(Holds holds, std::chrono::milliseconds limit) const;

    mutable std::mutex mutex_;
    std::vector<Held> held_;  // a few at a time: the orders between admission and receipt
    std::uint64_t next_ticket_ = 0;
    // Moves on at every release; the waits follow it.
    ozmira_shared::async::Watch<std::uint64_t> released_;
};

}  // namespace tessaro::adapters::vkm::state::receipt_hold
