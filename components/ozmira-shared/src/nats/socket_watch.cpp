#include "socket_watch.hpp"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <boost/asio/execution_context.hpp>
#include <boost/asio/post.hpp>
#include <utility>
#include <vector>

namespace ozmira_shared::nats::nats_client::detail {
namespace asio = boost::asio;

// The watches of one execution context, shared by the context's service and each watch. A watch
// may be let go of on any thread (the last owner is often the teardown thread) while the context
// ends on another: whichever comes first does its part whole under `mutex`, so a watch never
// gives up its strand while the context's services are being ended and destroyed, and a watch
// already ended with its context touches none of them after.
struct SocketWatchRegistry {
    std::mutex mutex;
    bool ended = false;                 // guarded by mutex
    std::vector<SocketWatch*> watches;  // guarded by mutex: each alive while it is listed
};

// Ends the watches of one execution context with it: the context's own objects (a watch's
// descriptor and strand) must go before the context, and nothing may be posted to it after.
class SocketWatchService : public asio::execution_context::service {
public:
    static inline asio::execution_context::id id;  // NOLINT(readability-identifier-naming)

    explicit SocketWatchService(asio::execution_context& context) : service(context) {}

    std::shared_ptr<SocketWatchRegistry> registry() const { return registry_; }

private:
    void shutdown() override {
        std::lock_guard lock(registry_->mutex);
        registry_->ended = true;
        for (auto* watch : registry_->watches) watch->context_ended();
        registry_->watches.clear();
    }

    std::shared_ptr<SocketWatchRegistry> registry_ = std::make_shared<SocketWatchRegistry>();
};

namespace {

// Whether the socket can be read (data, its end or an error) or written at once. The poller
// reports a change only to a wait that is already queued, so what came before the wait is looked
// for here.
bool ready_now(int socket, short events) {
    pollfd watched{.fd = socket, .events = events, .revents = 0};
    return ::poll(&watched, 1, 0) > 0 && watched.revents != 0;
}

// Reads handled in one turn of the strand before it lets other work run.
constexpr int kReadsPerTurn = 16;

// The watch whose write the current thread makes itself once the library's call returns.
thread_local SocketWatch* writing_at_once = nullptr;

}  // namespace

std::shared_ptr<SocketWatch> SocketWatch::create(const asio::any_io_executor& executor,
                                                 std::function<void()> after_read) {
    auto watch = std::make_shared<SocketWatch>(executor);
    watch->after_read_ = std::move(after_read);
    auto registry =
        asio::use_service<SocketWatchService>(asio::query(executor, asio::execution::context))
            .registry();
    std::lock_guard lock(registry->mutex);
    if (registry->ended) {
        watch->context_ended();
    } else {
        registry->watches.push_back(watch.get());
    }
    watch->registry_ = std::move(registry);
    return watch;
}

SocketWatch::SocketWatch(const asio::any_io_executor& executor)
    : strand_(asio::make_strand(executor)) {}

// The descriptor and the strand belong to the context: given up here, under the registry's lock,
// unless the context has ended them already.
SocketWatch::~SocketWatch() {
    std::unique_lock<std::mutex> lock;
    if (registry_) {
        lock = std::unique_lock(registry_->mutex);
        std::erase(registry_->watches, this);
    }
    give_up_duplicate();
    descriptor_.reset();
    strand_.reset();
}

natsStatus SocketWatch::install(natsOptions* options) {
    return natsOptions_SetEventLoop(options, this, &on_attach, &on_read, &on_write, &on_detach);
}

// ---- the library's asks: any thread ----------------------------------------------------------

natsStatus SocketWatch::on_attach(void** user_data, void* loop, natsConnection* nc,
                                  natsSock socket) {
    auto* watch = static_cast<SocketWatch*>(loop);
    *user_data = watch;
    watch->nc_.store(nc);
    // Duplicated here, where the library's socket is surely open: its number may name another
    // file as soon as the library closes it.
    const int duplicate = ::fcntl(socket, F_DUPFD_CLOEXEC, 0);
    if (duplicate < 0) return NATS_ERR;
    std::lock_guard lock(watch->state_mutex_);
    if (watch->context_ended_) {
        ::close(duplicate);
        return NATS_ERR;
    }
    watch->give_up_duplicate();
    watch->duplicate_ = duplicate;
    watch->want_read_ = true;
    watch->detached_ = false;
    watch->schedule();
    return NATS_OK;
}

natsStatus SocketWatch::on_read(void* user_data, bool add) {
    auto* watch = static_cast<SocketWatch*>(user_data);
    std::lock_guard lock(watch->state_mutex_);
    watch->want_read_ = add;
    watch->schedule();
    return NATS_OK;
}

natsStatus SocketWatch::on_write(void* user_data, bool add) {
    auto* watch = static_cast<SocketWatch*>(user_data);
    std::lock_guard lock(watch->state_mutex_);
    watch->want_write_ = add;
    if (add && writing_at_once != watch) watch->schedule();
    return NATS_OK;
}

SocketWatch::WriteAtOnce::WriteAtOnce(SocketWatch* watch) : watch_(watch) {
    if (watch_ != nullptr) writing_at_once = watch_;
}

// The library's call has returned and holds no lock of its own. A write that cannot finish here
// (the socket full, the strand reading at this moment) is left to the strand.
SocketWatch::WriteAtOnce::~WriteAtOnce() {
    if (watch_ == nullptr) return;
    writing_at_once = nullptr;
    {
        std::lock_guard lock(watch_->state_mutex_);
        if (!watch_->want_write_) return;
    }
    std::unique_lock use(watch_->use_mutex_, std::try_to_lock);
    if (use.owns_lock()) {
        watch_->write_held();
        use.unlock();
    }
    std::lock_guard lock(watch_->state_mutex_);
    if (watch_->want_write_) watch_->schedule();
}

// The library may free the connection once this returns: a read or write under way is waited for,
// and none starts after.
natsStatus SocketWatch::on_detach(void* user_data) {
    auto* watch = static_cast<SocketWatch*>(user_data);
    {
        std::lock_guard use(watch->use_mutex_);
        watch->nc_.store(nullptr);
    }
    std::lock_guard lock(watch->state_mutex_);
    watch->detached_ = true;
    watch->want_read_ = false;
    watch->want_write_ = false;
    watch->schedule();
    return NATS_OK;
}

void SocketWatch::schedule() {
    if (scheduled_ || context_ended_) return;
    scheduled_ = true;
    asio::post(*strand_, [self = shared_from_this()] { self->apply(); });
}

// The context's threads have stopped, so nothing of the strand runs now. Its poller may be shut
// down already; a descriptor closed after that is only forgotten, as the context ends anyway.
void SocketWatch::context_ended() {
    std::lock_guard lock(state_mutex_);
    context_ended_ = true;
    give_up_duplicate();
    descriptor_.reset();
    strand_.reset();
}

void SocketWatch::give_up_duplicate() {
    if (duplicate_ >= 0) ::close(duplicate_);
    duplicate_ = -1;
}

// ---- the strand ---------------------------------------------------------------------------------

void SocketWatch::apply() {
    int duplicate = -1;
    bool want_read = false;
    bool want_write = false;
    bool stopped = false;
    {
        std::lock_guard lock(state_mutex_);
        scheduled_ = false;
        want_read = want_read_;
        want_write = want_write_;
        stopped = detached_ || (!want_read && !want_write);
        if (stopped) {
            give_up_duplicate();
        } else {
            // A new attachment's socket, when there is one.
            duplicate = std::exchange(duplicate_, -1);
        }
    }
    if (stopped) {
        // Stopped polling: the library closes its socket (or has), so the duplicate goes too,
        // and the server sees the connection end.
        descriptor_.reset();
        read_waiting_ = write_waiting_ = false;
        return;
    }
    if (duplicate >= 0) new_descriptor(duplicate);
    if (!descriptor_) return;
    if (want_write) write_ready(generation_);
    if (want_read && arm_read()) post_read(generation_);
}

void SocketWatch::new_descriptor(int duplicate) {
    descriptor_.reset();
    read_waiting_ = write_waiting_ = false;
    ++generation_;
    descriptor_.emplace(*strand_);
    boost::system::error_code failed;
    descriptor_->assign(duplicate, failed);
    if (failed) {
        // Not watched, the connection is not read: its pings go unanswered and the library's
        // reconnection gives it a new socket.
        ::close(duplicate);
        descriptor_.reset();
    }
}

bool SocketWatch::process(bool read) {
    std::lock_guard use(use_mutex_);
    if (nc_.load() == nullptr) return false;
    if (read)
        natsConnection_ProcessReadEvent(nc_.load());
    else
        write_held();
    return true;
}

// With use_mutex_ held. The library takes a write of nothing (the socket's answer of 0 bytes) for
// a closed connection, so it writes only while it holds something: from its ask for a write until
// the write that sent the last of it, which another thread may have made since the ask was seen.
void SocketWatch::write_held() {
    natsConnection* const nc = nc_.load();
    if (nc == nullptr) return;
    {
        std::lock_guard lock(state_mutex_);
        if (!want_write_) return;
    }
    natsConnection_ProcessWriteEvent(nc);
}

// An empty read is harmless (the library reads nothing and returns), so a wait that was woken
// for data a read has taken since costs only that.
void SocketWatch::read_ready(std::uint64_t generation, bool waited) {
    if (generation != generation_ || !descriptor_) return;
    if (waited) read_waiting_ = false;
    for (int turn = 0; turn < kReadsPerTurn; ++turn) {
        if (!process(true)) return;
        if (after_read_) after_read_();
        // The read may have ended this attachment (a lost connection, a reconnection).
        if (generation != generation_ || !descriptor_) return;
        {
            std::lock_guard lock(state_mutex_);
            if (!want_read_) return;
        }
        if (!arm_read()) return;
    }
    post_read(generation);
}

void SocketWatch::post_read(std::uint64_t generation) {
    asio::post(*strand_,
               [self = shared_from_this(), generation] { self->read_ready(generation, false); });
}

// Queues the wait for the next data, and says whether there is some already: what arrived
// before the wait was queued does not wake it.
bool SocketWatch::arm_read() {
    if (!descriptor_) return false;
    if (!read_waiting_) {
        read_waiting_ = true;
        const std::uint64_t generation = generation_;
        descriptor_->async_wait(asio::posix::stream_descriptor::wait_read,
                                [self = shared_from_this(), generation](boost::system::error_code) {
                                    self->read_ready(generation, true);
                                });
    }
    return ready_now(descriptor_->native_handle(), POLLIN);
}

void SocketWatch::write_ready(std::uint64_t generation) {
    if (generation != generation_ || !descriptor_) return;
    if (!process(false)) return;
    bool more = false;
    {
        std::lock_guard lock(state_mutex_);
        more = want_write_;
    }
    // The socket took only part: the rest goes when it can take more.
    if (more) arm_write();
}

void SocketWatch::arm_write() {
    if (write_waiting_ || !descriptor_) return;
    write_waiting_ = true;
    const std::uint64_t generation = generation_;
    descriptor_->async_wait(asio::posix::stream_descriptor::wait_write,
                            [self = shared_from_this(), generation](boost::system::error_code) {
                                if (generation == self->generation_) self->write_waiting_ = false;
                                self->write_ready(generation);
                            });
    if (ready_now(descriptor_->native_handle(), POLLOUT)) {
        asio::post(*strand_,
                   [self = shared_from_this(), generation] { self->write_ready(generation); });
    }
}

}  // namespace ozmira_shared::nats::nats_client::detail
