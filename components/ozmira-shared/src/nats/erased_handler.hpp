// A completion handler with its type erased, for operations completed from the C library's
// threads. (Asio's own any_completion_handler of this version wraps itself endlessly when moved
// through a lambda capture, so we keep a plain virtual call instead.)
#pragma once

#include <memory>
#include <utility>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/post.hpp>

namespace ozmira_shared::nats::detail {
namespace asio = boost::asio;

// A completion handler with its type erased, completed once on the executor of the coroutine
// that waits for it, with the handler's cancellation slot detached first so that a late
// cancellation finds nothing to call.
template <class R>
struct ErasedHandler {
    virtual ~ErasedHandler() = default;
    virtual void complete(R value) = 0;
};

template <class R, class H>
struct ErasedHandlerImpl final : ErasedHandler<R> {
    ErasedHandlerImpl(H h, asio::any_io_executor ex) : handler(std::move(h)), executor(std::move(ex)) {}
    void complete(R value) override {
        asio::post(executor, [h = std::move(handler), v = std::move(value)]() mutable {
            auto slot = asio::get_associated_cancellation_slot(h);
            if (slot.is_connected()) slot.clear();
            std::move(h)(std::move(v));
        });
    }
    H handler;
    asio::any_io_executor executor;
};

template <class R, class H>
std::unique_ptr<ErasedHandler<R>> erase_handler(H handler, asio::any_io_executor executor) {
    return std::make_unique<ErasedHandlerImpl<R, H>>(std::move(handler), std::move(executor));
}

}  // namespace ozmira_shared::nats::detail
