// Semaphore: a count of places that tasks take and give back, first come, first served.
//
//     async::Semaphore places(3);
//     auto place = co_await places.acquire();          // Err(Closed) once the semaphore closed
//     if (!place) return busy();
//     run(std::move(*place));                          // the place goes where the permit goes
//     // the permit gives its place back when it is dropped or released, on any thread
//
// A permit owns its place: it keeps the semaphore's state alive, so it may move into another
// task, outlive the function that took it and even the Semaphore object. Waiters are let in in
// the order they started waiting; `try_acquire` never overtakes a waiter (it reports NoPermits
// while anyone waits). `close()` (the destructor does it too) ends every wait with Closed and
// refuses every later take; permits held at that moment stay valid and give their place back as
// usual.
//
// Inside a select or a timeout the wait is safe: a waiter that loses, or whose deadline passes,
// gives a place it had just been handed to the next waiter (or back to the count), so no place is
// ever lost. Safe from any thread.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstddef>
#include <memory>

#include "ozmira_shared/async/errors.hpp"
#include "ozmira_shared/result.hpp"

namespace ozmira_shared::async {

namespace detail {
struct SemaphoreState;
}

// One place of a semaphore, given back when the permit is dropped or released. Move-only; a
// default-made or moved-from permit holds nothing.
class SemaphorePermit {
public:
    SemaphorePermit() = default;
    SemaphorePermit(SemaphorePermit&& other) noexcept;
    SemaphorePermit& operator=(SemaphorePermit&& other) noexcept;
    SemaphorePermit(const SemaphorePermit&) = delete;
    SemaphorePermit& operator=(const SemaphorePermit&) = delete;
    ~SemaphorePermit();

    // Whether the permit holds a place.
    explicit operator bool() const noexcept { return state_ != nullptr; }
    // Gives the place back now (to the first waiter, else to the count). Harmless when empty.
    void release() noexcept;

private:
    friend class Semaphore;
    explicit SemaphorePermit(std::shared_ptr<detail::SemaphoreState> state)
        : state_(std::move(state)) {}
    std::shared_ptr<detail::SemaphoreState> state_;
};

// Why a take without waiting got no place.
enum class TryAcquireError {
    NoPermits,  // every place is taken, or others are already waiting for one
    Closed,
};

const char* to_string(TryAcquireError error) noexcept;

class Semaphore {
public:
    explicit Semaphore(std::size_t permits);
    Semaphore(const Semaphore&) = delete;
    Semaphore& operator=(const Semaphore&) = delete;
    // Closes: tasks still waiting get Closed rather than waiting for ever.
    ~Semaphore();

    // A place now, or why not.
    Result<SemaphorePermit, TryAcquireError> try_acquire();
    // Waits for a place, behind every earlier waiter. Err(Closed) when the semaphore is closed
    // before or while waiting.
    boost::asio::awaitable<Result<SemaphorePermit, Closed>> acquire();

    // Ends every wait with Closed and refuses every later take.
    void close();
    bool is_closed() const;
    // Places free right now (not counting those being handed to waiters).
    std::size_t available_permits() const;
    // Tasks waiting for a place right now.
    std::size_t waiters() const;

private:
    std::shared_ptr<detail::SemaphoreState> state_;
};

}  // namespace ozmira_shared::async
