// The socket of one NATS connection, read and written on an executor of the program's own instead
// of the C library's reader thread: a message is parsed where the socket is read, and the
// subscriptions read after each read hand their messages on from there, with no thread between.
//
// The library asks, from whatever thread it is on (the connecting thread, its reconnect thread, a
// publishing caller, the teardown thread), for reads to start or stop, for a write, and for the
// end; each ask is recorded under a lock and carried out on the watch's strand. The watch
// watches a duplicate of the library's socket, so that a socket the library closes (and whose
// number the system may hand out again at once) is never the one taken out of the poller. Reads
// and writes go through the library (its read and write calls), under a lock that its end waits
// for, so the connection is never used after the library has let go of it.
//
// The executor's context may end before the connection does (a program's runtime goes first, and
// the connection is closed after it): the watch then gives up its socket with the context and
// asks nothing of it after.
#pragma once

#include <nats/nats.h>

#include <atomic>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/strand.hpp>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace ozmira_shared::nats::nats_client::detail {

struct SocketWatchRegistry;

class SocketWatch : public std::enable_shared_from_this<SocketWatch> {
public:
    // `after_read` runs on the strand after each read of the socket (the subscriptions' hand-on).
    static std::shared_ptr<SocketWatch> create(const boost::asio::any_io_executor& executor,
                                               std::function<void()> after_read);

    // Sets the options so that a connection made with them is watched here. The watch must outlive
    // that connection's close.
    natsStatus install(natsOptions* options);

    // Writes what the library holds for the socket at once, on the caller's thread, after a
    // publication of the caller's: a message goes out as it would without the watch, not on the
    // strand's next turn. Runs around the library's call to the publication.
    class WriteAtOnce {
    public:
        explicit WriteAtOnce(SocketWatch* watch);
        ~WriteAtOnce();
        WriteAtOnce(const WriteAtOnce&) = delete;
        WriteAtOnce& operator=(const WriteAtOnce&) = delete;

    private:
        SocketWatch* watch_;
    };

    // Holds off the socket's reads and writes while the library closes the connection, which
    // closes the socket under them otherwise.
    std::unique_lock<std::recursive_mutex> hold() { return std::unique_lock(use_mutex_); }

    SocketWatch(const SocketWatch&) = delete;
    SocketWatch& operator=(const SocketWatch&) = delete;
    ~SocketWatch();

    explicit SocketWatch(const boost::asio::any_io_executor& executor);

private:
    static natsStatus on_attach(void** user_data, void* loop, natsConnection* nc, natsSock socket);
    static natsStatus on_read(void* user_data, bool add);
    static natsStatus on_write(void* user_data, bool add);
    static natsStatus on_detach(void* user_data);

    friend class SocketWatchService;
    void context_ended();

    // Carried out on the strand.
    void schedule();  // with state_mutex_ held
    void apply();
    void read_ready(std::uint64_t generation, bool waited);
    void new_descriptor(int duplicate);
    void give_up_duplicate();  // with state_mutex_ held
    void write_ready(std::uint64_t generation);
    void post_read(std::uint64_t generation);
    bool arm_read();
    void arm_write();
    bool process(bool read);  // false once the library has let go
    void write_held();

    // The context's list of its watches, which ends this one with it (see there).
    std::shared_ptr<SocketWatchRegistry> registry_;
    // Given up with the context (see there); state_mutex_ guards its end.
    std::optional<boost::asio::strand<boost::asio::any_io_executor>> strand_;
    std::function<void()> after_read_;

    // Held while the library's read or write runs, and by its end, which then waits for it. The
    // library may end the connection from inside a read (a refused reconnection), hence recursive.
    // Its attachment runs under the connection's own lock, which a read may wait for, so the
    // attachment sets the connection without it.
    std::recursive_mutex use_mutex_;
    std::atomic<natsConnection*> nc_{nullptr};  // cleared under use_mutex_ once detached

    // What the library asked for; never held while calling into the library.
    std::mutex state_mutex_;
    int duplicate_ = -1;          // guarded by state_mutex_: the last attachment's, not yet watched
    bool want_read_ = false;      // guarded by state_mutex_
    bool want_write_ = false;     // guarded by state_mutex_
    bool detached_ = false;       // guarded by state_mutex_
    bool context_ended_ = false;  // guarded by state_mutex_
    bool scheduled_ = false;      // guarded by state_mutex_

    // The strand's own.
    std::optional<boost::asio::posix::stream_descriptor> descriptor_;
    std::uint64_t generation_ = 0;  // counts the descriptors, so a stale wait is told apart
    bool read_waiting_ = false;
    bool write_waiting_ = false;
};

}  // namespace ozmira_shared::nats::nats_client::detail
