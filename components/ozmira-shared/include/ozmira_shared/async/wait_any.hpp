// One coroutine waiting on several of the kit's waits at once, parked in each primitive's own list:
//
//     std::vector<async::WaitSource> sources{state_rx.changed_source(), frames.ready_source()};
//     const std::size_t woke = co_await async::wait_any(sources);
//     // then look: borrow_and_update(), try_recv(), ...
//
// What select does for waits that take nothing (a queue's ready(), a watch's change, a
// deadline), without a child coroutine per branch: a select starts, cancels and unwinds every
// branch on every round, which a loop that waits on five things for each message it serves pays
// each time. Here each source's waiter is linked under its primitive's lock; the first to fire
// resumes the caller with its index, and the others are unlinked before the caller goes on.
//
// - Sources ready at once answer without suspending: the first ready one in order.
// - A source takes nothing: the caller looks at the primitive afterwards and may find nothing
//   there (another receiver was faster); it then simply waits again.
// - Cancellable as every wait of the kit (wait_list.hpp): the kit's own cancellation ends the
//   caller's thread, any other throws operation_aborted; either way every source is unlinked.
// - Each source serves one wait: make them anew for every wait.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstddef>
#include <span>

#include "ozmira_shared/async/detail/wait_list.hpp"

namespace ozmira_shared::async {

// What a primitive hands out for wait_any: Receiver::ready_source, WatchReceiver::changed_source,
// Clock::deadline_source.
using WaitSource = detail::AnySource;

boost::asio::awaitable<std::size_t> wait_any(std::span<WaitSource> sources);

}  // namespace ozmira_shared::async
