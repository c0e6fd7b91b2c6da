// The failures of the kit's operations, as plain values.
//
// Each operation names exactly the ways it can fail, so a caller can tell "full" from "closed"
// or "timed out" from "aborted" without string matching. Operations that fail while holding the
// caller's value hand it back inside the error, so nothing is lost on a failed send.
#pragma once

#include <string>
#include <utility>

namespace ozmira_shared::async {

// A deadline passed before the operation finished (`timeout`, `join_for`).
struct Elapsed {
    friend bool operator==(const Elapsed&, const Elapsed&) = default;
};

// The other side of a channel is gone, or the channel was closed.
struct Closed {
    friend bool operator==(const Closed&, const Closed&) = default;
};

// Why a spawned task (or a blocking job) produced no value.
struct JoinError {
    enum class Kind {
        Aborted,        // abort() was called before the task finished
        Panicked,       // the task ended with an exception; `detail` holds its text
        TimedOut,       // join_for's deadline passed; the task itself keeps running
        AlreadyJoined,  // the result was already taken by an earlier join
    };
    Kind kind = Kind::Aborted;
    std::string detail;

    bool is_aborted() const noexcept { return kind == Kind::Aborted; }
    bool is_panic() const noexcept { return kind == Kind::Panicked; }
    bool is_timeout() const noexcept { return kind == Kind::TimedOut; }

    friend bool operator==(const JoinError&, const JoinError&) = default;
};

const char* to_string(JoinError::Kind kind) noexcept;

// A non-waiting send that did not happen. The value comes back to the caller.
template <class T>
struct TrySendError {
    enum class Kind {
        Full,    // no free slot right now (or earlier waiters are queued for the slots)
        Closed,  // the channel is closed or every receiver is gone
    };
    Kind kind;
    T value;

    bool is_full() const noexcept { return kind == Kind::Full; }
    bool is_closed() const noexcept { return kind == Kind::Closed; }
};

// A waiting send that found the channel closed. The value comes back to the caller.
template <class T>
struct SendError {
    T value;
};

// A non-waiting receive that got nothing.
enum class TryRecvError {
    Empty,   // nothing queued yet, the senders are still there
    Closed,  // nothing queued and nothing will come
};

// A slot reservation that did not succeed within its deadline.
enum class ReserveError {
    Closed,
    TimedOut,
};

const char* to_string(TryRecvError error) noexcept;
const char* to_string(ReserveError error) noexcept;

}  // namespace ozmira_shared::async
