// A scriptable worker stand-in for request tests: it answers requests on one subject from its own
// connection (the plain C client, independent of the code under test) as a script says. Its
// connections sign in as kLocalNatsUser with the given password (none when it is empty).
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "ozmira_shared/result.hpp"

namespace ozmira_shared::testing {

struct FakeReply {
    std::string body;
    std::chrono::milliseconds delay{0};
};

// Given a request's payload, the reply to send, or nothing to stay silent.
using FakeScript = std::function<std::optional<FakeReply>(const std::string& payload)>;

class FakeResponder {
public:
    // Subscribes and flushes, so the responder is in place when this returns.
    static Result<std::unique_ptr<FakeResponder>, std::string> start(const std::string& url,
                                                                     const std::string& password,
                                                                     const std::string& subject,
                                                                     FakeScript script);
    ~FakeResponder();

    // The payloads received so far, in order.
    std::vector<std::string> received() const;

    struct State;

private:
    FakeResponder() = default;
    std::shared_ptr<State> state_;
};

// Publishes one message from a connection of its own (for event tests).
Result<void, std::string> publish_raw(const std::string& url, const std::string& password,
                                      const std::string& subject, const std::string& payload);

}  // namespace ozmira_shared::testing
