// The adapter-connection queue's jobs: which listener entries a request borrows, what goes back
// to the registry, and that a job outlives a requester who gave up.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <stdexcept>

#include "../common/virtual_time.hpp"
#include "services/broker_connection_services/adapter_connection_coordinator.hpp"

namespace ozmira_halvo::services::broker_connection_services {
namespace {

using namespace std::chrono_literals;
using dtos::broker_connection_dtos::AdapterConnectionCompleted;
using test_support::Journal;
using test_support::VirtualRuntime;
namespace async = ozmira_shared::async;
namespace asio = boost::asio;
using dtos::broker_connection_dtos::ConnectRequest;
using dtos::broker_connection_dtos::DisconnectRequest;
using dtos::broker_connection_dtos::ManagementRequest;

std::string names(const AdapterListenerMap& map) {
    std::string out;
    for (const auto& [id, entry] : map) out += (out.empty() ? "" : ",") + id;
    return out;
}

std::string label(const AdapterConnectionRequest& r) {
    const auto keys = dtos::broker_connection_dtos::adapter_connection_request_key(r);
    if (!keys) return "all";
    std::string out;
    for (const auto& id : *keys) out += (out.empty() ? "" : ",") + id;
    return out;
}

// Stands in for the connection services' coordinator: records what each request borrowed and what
// the registry held meanwhile, waits at a gate when asked to, and changes the borrowed map as its
// script says.
class ScriptedCoordinator final : public AdapterConnectionCoordinator {
public:
    ScriptedCoordinator(std::shared_ptr<AdapterListenerRegistry> registry,
                        std::shared_ptr<Journal> journal)
        : registry_(std::move(registry)), journal_(std::move(journal)) {}

    std::map<std::string, std::function<void(AdapterListenerMap&)>> scripts;  // by label
    std::map<std::string, std::shared_ptr<async::Notify>> gates;              // by label
    std::set<std::string> failing;                                            // by label

    asio::awaitable<AdapterConnectionReply> apply(AdapterConnectionRequest request,
                                                  AdapterListenerMap& borrowed) override {
        const auto name = label(request);
        const auto in_registry =
            registry_->with_entries([](AdapterListenerMap& e) { return names(e); });
        journal_->add("apply " + name + " borrowed=" + names(borrowed) +
                      " registry=" + in_registry);
        if (auto found = gates.find(name); found != gates.end()) {
            auto gate = found->second;  // a gate holds one request
            gates.erase(found);
            co_await gate->notified();
        }
        if (failing.count(name)) throw std::runtime_error("connect workflow broke");
        if (auto script = scripts.find(name); script != scripts.end()) script->second(borrowed);
        journal_->add("applied " + name);
        co_return AdapterConnectionCompleted{};
    }

private:
    std::shared_ptr<AdapterListenerRegistry> registry_;
    std::shared_ptr<Journal> journal_;
};

struct ConnectionScenario {
    VirtualRuntime vt;
    std::shared_ptr<Journal> journal = std::make_shared<Journal>();
    std::shared_ptr<AdapterListenerRegistry> registry = std::make_shared<AdapterListenerRegistry>();
    std::shared_ptr<ScriptedCoordinator> coordinator =
        std::make_shared<ScriptedCoordinator>(registry, journal);
    std::shared_ptr<state::broker_connection_state::AdapterConnectionState> state;

    // An entry whose active flag the test keeps, to see when the entry is dropped.
    std::shared_ptr<std::atomic<bool>> add_entry(const std::string& id) {
        auto active = std::make_shared<std::atomic<bool>>(true);
        registry->with_entries(
            [&](AdapterListenerMap& e) { e.emplace(id, AdapterListenerEntry({}, active)); });
        return active;
    }
    std::string in_registry() {
        return registry->with_entries([](AdapterListenerMap& e) { return names(e); });
    }

    // Requests go through the real queue; replies are recorded as "reply <label> <outcome> @ms".
    void request(asio::any_io_executor ex, AdapterConnectionRequest r,
                 async::Clock::duration timeout = 120s) {
        async::spawn(
            ex,
            async::co_invoke([this, r = std::move(r), timeout]() mutable -> asio::awaitable<void> {
                const auto name = label(r);
                auto answer = co_await state->queue().request_reply(std::move(r), timeout);
                std::string text =
                    !answer ? std::string(infra::runtime::request_queue_error_name(answer.error()))
                    : !*answer ? answer->error().error_key.value_or("")
                               : "completed";
                journal->add("reply " + name + " " + text + " @" +
                             std::to_string(vt.now().count()));
            }))
            .detach();
    }

    void run(const std::function<asio::awaitable<void>(asio::any_io_executor)>& body) {
        ASSERT_TRUE(
            test_support::run_scenario(vt, [&](asio::any_io_executor ex) -> asio::awaitable<void> {
                state = new_adapter_connection_queue(ex, {coordinator, registry});
                co_await body(ex);
            }));
    }
};

AdapterConnectionRequest connect(std::string id) {
    return ConnectRequest{std::move(id), "", "alice-session", 1, {}};
}
AdapterConnectionRequest disconnect(std::string id) {
    return DisconnectRequest{std::move(id), "alice-session"};
}

TEST(AdapterConnectionQueueTask, KeylessRequestWithAnEmptyRegistryBorrowsNothing) {
    ConnectionScenario s;
    s.run([&](auto ex) -> asio::awaitable<void> {
        s.request(ex, AdapterConnectionRequest::retire_all());
        CO_EXPECT(co_await s.journal->wait_for("reply all completed @0"));
    });
    EXPECT_TRUE(s.journal->contains("apply all borrowed= registry="));
}

TEST(AdapterConnectionQueueTask, KeylessRequestBorrowsEveryEntryAndReturnsThem) {
    ConnectionScenario s;
    s.add_entry("c1");
    s.add_entry("c2");
    s.run([&](auto ex) -> asio::awaitable<void> {
        s.request(ex, AdapterConnectionRequest::retire_all());
        CO_EXPECT(co_await s.journal->wait_for("reply all completed @0"));
    });
    EXPECT_TRUE(s.journal->contains("apply all borrowed=c1,c2 registry="));
    EXPECT_EQ(s.in_registry(), "c1,c2");
}

// A keyed request borrows only its own connections; the others stay in the registry meanwhile.
TEST(AdapterConnectionQueueTask, KeyedRequestBorrowsOnlyItsConnections) {
    ConnectionScenario s;
    s.add_entry("c1");
    s.add_entry("c2");
    s.run([&](auto ex) -> asio::awaitable<void> {
        s.request(ex, ManagementRequest{
                          "alice", "alice-session",
                          dtos::broker_connection_dtos::DeleteAdapterInstances{3, {"c1", "c9"}}});
        CO_EXPECT(co_await s.journal->wait_for("reply c1,c9 completed @0"));
    });
    EXPECT_TRUE(s.journal->contains("apply c1,c9 borrowed=c1 registry=c2"));
    EXPECT_EQ(s.in_registry(), "c1,c2");
}

// Entries the operation adds appear in the registry afterwards; entries it removes are gone (and
// stopped), whatever the registry held.
TEST(AdapterConnectionQueueTask, AddedEntriesComeBackRemovedOnesDoNot) {
    ConnectionScenario s;
    auto old_c2 = s.add_entry("c2");
    auto new_c1 = std::make_shared<std::atomic<bool>>(true);
    s.coordinator->scripts["c1"] = [&](AdapterListenerMap& borrowed) {
        EXPECT_TRUE(borrowed.empty()) << "c1 had no entry";
        borrowed.emplace("c1", AdapterListenerEntry({}, new_c1));
    };
    s.coordinator->scripts["c2"] = [](AdapterListenerMap& borrowed) { borrowed.erase("c2"); };
    s.run([&](auto ex) -> asio::awaitable<void> {
        s.request(ex, connect("c1"));
        s.request(ex, disconnect("c2"));
        CO_EXPECT(co_await s.journal->wait_for("reply c1 completed @0"));
        CO_EXPECT(co_await s.journal->wait_for("reply c2 completed @0"));
    });
    EXPECT_EQ(s.in_registry(), "c1");
    EXPECT_TRUE(new_c1->load());
    EXPECT_FALSE(old_c2->load()) << "the removed entry was stopped";
}

// Someone put an entry under the borrowed id meanwhile: the returned entry replaces it, and the
// replaced one is stopped.
TEST(AdapterConnectionQueueTask, ReturnedEntryReplacesOneAddedMeanwhile) {
    ConnectionScenario s;
    auto borrowed_c1 = s.add_entry("c1");
    auto intruder = std::make_shared<std::atomic<bool>>(true);
    s.coordinator->scripts["c1"] = [&](AdapterListenerMap&) {
        s.registry->with_entries(
            [&](AdapterListenerMap& e) { e.emplace("c1", AdapterListenerEntry({}, intruder)); });
    };
    s.run([&](auto ex) -> asio::awaitable<void> {
        s.request(ex, connect("c1"));
        CO_EXPECT(co_await s.journal->wait_for("reply c1 completed @0"));
    });
    EXPECT_TRUE(borrowed_c1->load());
    EXPECT_FALSE(intruder->load());
    EXPECT_EQ(s.in_registry(), "c1");
}

// The requester gives up at its reply deadline while the job still runs: the job completes,
// returns its entries and frees the connection for the next request.
TEST(AdapterConnectionQueueTask, JobOfAGoneRequesterStillReturnsEntriesAndFreesTheKey) {
    ConnectionScenario s;
    auto c1 = s.add_entry("c1");
    auto gate = std::make_shared<async::Notify>();
    s.coordinator->gates["c1"] = gate;
    s.run([&](auto ex) -> asio::awaitable<void> {
        s.request(ex, connect("c1"), 5s);
        CO_EXPECT(co_await s.journal->wait_for("reply c1 ReplyTimedOut @5000"));
        EXPECT_EQ(s.in_registry(), "") << "the running job still holds the entry";
        s.request(ex, connect("c1"));
        gate->notify_one();
        CO_EXPECT(co_await s.journal->wait_for("reply c1 completed @5000"));
    });
    const auto& e = s.journal->events();
    const auto first_done = std::find(e.begin(), e.end(), "applied c1");
    ASSERT_NE(first_done, e.end());
    EXPECT_NE(std::find(first_done, e.end(), "apply c1 borrowed=c1 registry="), e.end())
        << "the next request of c1 started after the first and borrowed the returned entry";
    EXPECT_TRUE(c1->load());
}

// An operation that throws: its requester hears outcome unknown, and its entries still go back.
TEST(AdapterConnectionQueueTask, OperationThatThrowsIsOutcomeUnknownAndReturnsEntries) {
    ConnectionScenario s;
    auto c1 = s.add_entry("c1");
    s.coordinator->failing.insert("c1");
    s.run([&](auto ex) -> asio::awaitable<void> {
        s.request(ex, connect("c1"));
        CO_EXPECT(co_await s.journal->wait_for("reply c1 AM0001.outcomeUnknown @0"));
    });
    EXPECT_EQ(s.in_registry(), "c1");
    EXPECT_TRUE(c1->load());
}

}  // namespace
}  // namespace ozmira_halvo::services::broker_connection_services
