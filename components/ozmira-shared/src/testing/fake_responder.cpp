/*
 * Answers requests on one NATS subject from a test's script, and can publish a single message over
 * a connection of its own. After start has subscribed, the library calls on_request on its own
 * thread, which records the payload, runs the script and publishes the answer. The callbacks reach
 * the shared state through a raw pointer. The destructor therefore unsubscribes first and waits
 * for the completion callback before it frees anything.
 */
#include "ozmira_shared/testing/fake_responder.hpp"

#include <nats/nats.h>

#include <condition_variable>
#include <thread>

#include "ozmira_shared/nats/nats_client.hpp"

namespace ozmira_shared::testing {

// Held by a shared_ptr so that the destructor can keep it alive past the responder. The mutex does
// not cover script, which is set before the subscription exists and runs unlocked.
struct FakeResponder::State {
    FakeScript script;
    natsConnection* conn = nullptr;
    natsSubscription* sub = nullptr;
    mutable std::mutex mutex;
    std::vector<std::string> received;  // guarded by mutex
    std::condition_variable completed_signal;
    bool completed = false;  // guarded by mutex: no callback runs any more
};

namespace {

// Each step runs only if the one before succeeded, so the returned status is that of the first
// failure. An empty password means connecting without credentials.
natsStatus connect(natsConnection** conn, const std::string& url, const std::string& password) {
    natsOptions* options = nullptr;
    natsStatus s = natsOptions_Create(&options);
    if (s == NATS_OK) s = natsOptions_SetURL(options, url.c_str());
    if (s == NATS_OK && !password.empty()) {
        const std::string user(nats::nats_client::kLocalNatsUser);
        s = natsOptions_SetUserInfo(options, user.c_str(), password.c_str());
    }
    // Answer at once rather than when the library's flusher next runs.
    if (s == NATS_OK) s = natsOptions_SetSendAsap(options, true);
    if (s == NATS_OK) s = natsConnection_Connect(conn, options);
    // The connection works on its own copy of the options, so they can go whether or not it was
    // made.
    natsOptions_Destroy(options);
    return s;
}

void on_request(natsConnection* nc, natsSubscription*, natsMsg* msg, void* closure) {
    auto* state = static_cast<FakeResponder::State*>(closure);
    std::string payload(natsMsg_GetData(msg) ? natsMsg_GetData(msg) : "",
                        static_cast<std::size_t>(natsMsg_GetDataLength(msg)));
    const std::string reply = natsMsg_GetReply(msg) ? natsMsg_GetReply(msg) : "";
    // The callback owns the message. Payload and reply subject were copied out above because both
    // are needed after this.
    natsMsg_Destroy(msg);
    {
        // Held only for the append, so received() does not wait for a slow script or delay.
        // Recording comes before answering: a test that has its answer also finds the request in
        // the list.
        std::lock_guard lock(state->mutex);
        state->received.push_back(payload);
    }
    auto answer = state->script(payload);
    // Without an answer from the script the requester is left to its timeout. A message without a
    // reply subject is still recorded and shown to the script.
    if (!answer || reply.empty()) return;
    // Sleeps on the thread that delivers this subscription's messages, so later ones queue up:
    // with a delay of 200 ms, two simultaneous requests are answered after about 200 and 400 ms.
    if (answer->delay.count() > 0) std::this_thread::sleep_for(answer->delay);
    natsConnection_Publish(nc, reply.c_str(), answer->body.data(),
                           static_cast<int>(answer->body.size()));
}

void on_complete(void* closure) {
    auto* state = static_cast<FakeResponder::State*>(closure);
    // Signalled under the lock: the waiter destroys the state as soon as it sees the flag.
    std::lock_guard lock(state->mutex);
    state->completed = true;
    state->completed_signal.notify_all();
}

}  // namespace

Result<std::unique_ptr<FakeResponder>, std::string> FakeResponder::start(
    const std::string& url, const std::string& password, const std::string& subject,
    FakeScript script) {
    std::unique_ptr<FakeResponder> responder(new FakeResponder());
    responder->state_ = std::make_shared<State>();
    // Must be in place before subscribing, since a request can arrive from then on.
    responder->state_->script = std::move(script);
    natsStatus s = connect(&responder->state_->conn, url, password);
    if (s != NATS_OK) return Err(std::string(natsStatus_GetText(s)));
    s = natsConnection_Subscribe(&responder->state_->sub, responder->state_->conn, subject.c_str(),
                                 &on_request, responder->state_.get());
    if (s == NATS_OK)
        s = natsSubscription_SetOnCompleteCB(responder->state_->sub, &on_complete,
                                             responder->state_.get());
    // Waits for the server's reply, so the subscription is known there before start returns and a
    // request sent next from another connection is not missed.
    if (s == NATS_OK) s = natsConnection_FlushTimeout(responder->state_->conn, 5'000);
    if (s != NATS_OK) return Err(std::string(natsStatus_GetText(s)));
    return responder;
}

FakeResponder::~FakeResponder() {
    if (!state_) return;
    if (state_->sub != nullptr) {
        natsSubscription_Unsubscribe(state_->sub);
        // A request callback may still run on the library's thread, reading the state and the
        // test's script: wait until the library says none will run any more.
        std::unique_lock lock(state_->mutex);
        // Waiting releases the mutex, which the callbacks need. The predicate also covers a
        // completion signalled before the wait began; the limit keeps a stuck script from hanging
        // the test.
        const bool completed = state_->completed_signal.wait_for(lock, std::chrono::seconds(30),
                                                                 [&] { return state_->completed; });
        lock.unlock();
        if (!completed) {
            // Never free what a late callback could still touch.
            new std::shared_ptr<State>(state_);  // NOLINT: deliberately leaked
            return;
        }
        natsSubscription_Destroy(state_->sub);
    }
    // Null when start failed to connect.
    if (state_->conn != nullptr) {
        natsConnection_Close(state_->conn);
        natsConnection_Destroy(state_->conn);
    }
}

std::vector<std::string> FakeResponder::received() const {
    // The copy is made under the lock, as the library's thread may be appending.
    std::lock_guard lock(state_->mutex);
    return state_->received;
}

Result<void, std::string> publish_raw(const std::string& url, const std::string& password,
                                      const std::string& subject, const std::string& payload) {
    natsConnection* conn = nullptr;
    natsStatus s = connect(&conn, url, password);
    if (s == NATS_OK) {
        s = natsConnection_Publish(conn, subject.c_str(), payload.data(),
                                   static_cast<int>(payload.size()));
    }
    // Publishing may only fill a buffer; the flush makes sure the server has taken the message
    // before the connection closes.
    if (s == NATS_OK) s = natsConnection_FlushTimeout(conn, 5'000);
    if (conn != nullptr) {
        natsConnection_Close(conn);
        natsConnection_Destroy(conn);
    }
    if (s != NATS_OK) return Err(std::string(natsStatus_GetText(s)));
    return Ok;
}

}  // namespace ozmira_shared::testing
